// Continuous form paper worker: collects the strips of one side in a line
// buffer, finds the paper top, edges and the cut row, and hands out one sheet
// (with the neighbours' overlaps) each time enough lines have arrived.
#include <cstring>
#include <mutex>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "geometry/CFPContFormPaper.h"
#include "toolkit/COMCommon.h"

namespace {

using cfp::Dist;

struct CFPSideState {
  int32_t active;    // 1 once the side's first strip set it up
  int32_t pages;     // sheets handed out, a count; counted but never read
  int32_t topFound;  // 1 once the paper's top was found
  uint8_t *buffer;  // head lines, then the data start
  uint8_t *data;    // the data start inside buffer
  int32_t channels, seq, width, stride;  // bytes a pixel, channel order code, pixels, bytes a line
  int32_t above;     // lines kept above the data start
  int32_t lines;     // lines buffered from the data start
  int32_t capacity;  // lines below the data start
  int32_t head;      // lines above the data start
};

CFPSideState g_sides[2];
// Calls for one side follow each other; the lock keeps a stray overlap from tearing the state.
std::mutex g_sideMutex[2];

void resetSide(CFPSideState &s) {
  if (s.buffer) FreeMemoryInternal(s.buffer);
  std::memset(&s, 0, sizeof s);
}

uint8_t *row(const CFPSideState &s, long r) { return s.data + static_cast<int64_t>(r) * s.stride; }

long imageShift(CFPSideState &s, const CFPInfo &info, long n) {
  if (!s.buffer || s.width <= 0 || s.stride <= 0 || (s.lines <= 0 && s.above <= 0)) {
    PMLOG(0x80000001, "Error!! Wrong parameters.\n");
    return COM_BADPARAM;
  }
  if (n == 0) return COM_OK;
  if (n > 0) {
    n = std::min<long>(n, s.lines);
    for (long r = -s.above; r < s.lines; ++r)
      if (r - n >= -info.nOverlappedT) std::memmove(row(s, r - n), row(s, r), static_cast<size_t>(s.stride));
    s.above = static_cast<int32_t>(std::min<long>(info.nOverlappedT, s.above + n));
    s.lines = static_cast<int32_t>(std::max<long>(0, s.lines - n));
  } else {
    n = std::max<long>(n, -info.nOverlappedT);
    for (long r = s.lines - 1; r >= -s.above; --r)
      if (r - n < s.capacity) std::memmove(row(s, r - n), row(s, r), static_cast<size_t>(s.stride));
    s.above = static_cast<int32_t>(std::max<long>(0, s.above + n));
    s.lines = static_cast<int32_t>(std::min<long>(s.capacity, s.lines - n));
  }
  return COM_OK;
}

int bytesOf(long seq) { return seq == 0 ? 1 : (seq == 1 || seq == 3 ? 3 : 4); }

bool seqsMatch(long a, long b) { return a >= 0 && a <= 5 && b >= 0 && b <= 5 && ((a != 0 && b != 0) || a == b); }

// One strip of the band as the caller hands it in.
// The caller's output page and what the worker writes into it.
struct CFPPage {
  long seq;           // channel sequence code of the output
  uint8_t *des;       // capacity bytes
  uint64_t capacity;  // bytes
  long produced = 0;  // 1 when a page was written
  long width = 0;     // pixels
  long height = 0;    // lines
  long stride = 0;    // bytes a line
};

// A buffer of head + capacity lines of stride bytes from comAllocateRetry; NULL when it cannot be had.
uint8_t *allocLines(int64_t lines, int64_t stride) {
  const uint64_t bytes = static_cast<uint64_t>(lines) * static_cast<uint64_t>(stride);
  if (lines <= 0 || bytes > UINT32_MAX) return nullptr;
  return static_cast<uint8_t *>(comAllocateRetry(nullptr, static_cast<uint32_t>(bytes)));
}

// The lines the side holds, as the band scans read them.
cfp::Band bandOf(const CFPSideState &s, const CFPStrip &in) {
  return cfp::Band{.data = s.data,
                   .channels = s.channels,
                   .seq = s.seq,
                   .width = s.width,
                   .stride = s.stride,
                   .lines = s.lines,
                   .resY = in.resY,
                   .resX = in.resX};
}

// The worker's call on one side's state; the caller resets the side after an error.
long work(CFPSideState &s, CFPInfo info, const CFPStrip &in, CFPPage &out) {
  const long inch = Dist(1, in.resY);
  if (info.nOverlappedT < 0 || info.nOverlappedT > inch || info.nOverlappedB < 0 || info.nOverlappedB > inch) {
    PMLOG(0x80000001, "Warning!! Reset the parameter.\n");
    info.nOverlappedT = std::max(0, std::min<int32_t>(info.nOverlappedT, static_cast<int32_t>(inch)));
    info.nOverlappedB = std::max(0, std::min<int32_t>(info.nOverlappedB, static_cast<int32_t>(inch)));
  }
  const long maxLength = Dist(14, in.resY);
  if (info.nPaperLength < inch || info.nPaperLength > maxLength ||
      info.nPaperLength + info.nOverlappedT + info.nOverlappedB > maxLength + 2 * inch) {
    PMLOG(0x80000001, "Error!! Wrong parameters.\n");
    return COM_BADPARAM;
  }
  bool holesOn = info.nPaperLength >= Dist(2.5, in.resY) && info.nHolesNum >= 5 && info.nHolesNum <= 50;
  if (!holesOn) PMLOG(0x80000001, "Disable hole detection, pInfo->nHolesNum=%d\n", info.nHolesNum);
  const int64_t extra = Dist(3, in.resY) + Dist(2, in.resY);
  if (!s.active) {
    resetSide(s);
    if (in.width < Dist(1, in.resX)) {
      PMLOG(0x80000001, "Error!! Wrong parameters.\n");
      return COM_BADPARAM;
    }
    s.channels = static_cast<int32_t>(in.channels);
    s.seq = static_cast<int32_t>(in.seq);
    s.width = static_cast<int32_t>(in.width);
    s.stride = static_cast<int32_t>(in.channels * in.width);
    const int64_t capacity =
        std::max<int64_t>(info.nOverlappedT + info.nPaperLength + info.nOverlappedB + extra, in.height);
    const int64_t head = Dist(2, in.resY) + info.nOverlappedT;
    s.buffer = allocLines(head + capacity, s.stride);
    if (!s.buffer) {
      PMLOG(0x80000001, "Error!! - Memory allocated. AllocatedSize=%u\n",
            static_cast<unsigned>((head + capacity) * s.stride));
      return COM_NOMEMORY;
    }
    std::memset(s.buffer, 0, static_cast<size_t>((head + capacity) * s.stride));
    s.head = static_cast<int32_t>(head);
    s.capacity = static_cast<int32_t>(capacity);
    s.data = s.buffer + head * s.stride;
    s.active = 1;
  } else if (static_cast<int64_t>(s.capacity) - info.nOverlappedT < static_cast<int64_t>(s.lines) + in.height) {
    const int64_t capacity = static_cast<int64_t>(s.lines) + in.height + info.nOverlappedT + info.nOverlappedB + extra;
    const int64_t total = s.head + capacity;
    uint8_t *grown = total <= INT32_MAX ? allocLines(total, s.stride) : nullptr;
    if (!grown) {
      PMLOG(0x80000001, "Error!! - Memory allocated. AllocatedSize=%u\n", static_cast<unsigned>(total * s.stride));
      return COM_NOMEMORY;
    }
    const int64_t old = static_cast<int64_t>(s.head + s.capacity) * s.stride;
    std::memcpy(grown, s.buffer, static_cast<size_t>(old));
    std::memset(grown + old, 0, static_cast<size_t>(total * s.stride - old));
    FreeMemoryInternal(s.buffer);
    s.buffer = grown;
    s.data = grown + static_cast<int64_t>(s.head) * s.stride;
    s.capacity = static_cast<int32_t>(capacity);
  }
  // A later strip may ask a larger top overlap (another resolution) than the
  // lines kept above the data start: it gets what the buffer holds.
  info.nOverlappedT = std::min<int32_t>(info.nOverlappedT, s.head);
  if (s.width < Dist(1.6, in.resX))
    PMLOG(0x80000001, "Warning!!Too small document. Disable cropping left/right sides.\n");
  // Lines of this strip, each cut to the buffer's line length.
  const long copy = std::min<long>(s.stride, std::min<long>(in.stride, in.channels * in.width));
  for (long y = 0; y < in.height; ++y) {
    uint8_t *dst = row(s, s.lines + y);
    std::memcpy(dst, in.src + static_cast<int64_t>(y) * in.stride, static_cast<size_t>(copy));
    if (copy < s.stride) std::memset(dst + copy, 0, static_cast<size_t>(s.stride - copy));
  }
  s.lines += static_cast<int32_t>(in.height);
  if (s.lines < inch) return COM_OK;

  const cfp::Band band = bandOf(s, in);
  long paperEnd = -1, rc;
  if (!s.topFound) {
    long found = 0, start = 0, end = 0;
    rc = cfp::PaperRows(band, &found, &start, &end);
    if (rc == COM_NOMEMORY) {
      PMLOG(0x80000001, "Warning!!Cropping Top failed! Use the default position. nMsg=%d\n", static_cast<int>(rc));
    } else if (rc != COM_OK) {
      return rc;
    } else if (found) {
      s.topFound = 1;
      if (start > 0 && (rc = imageShift(s, info, start)) != COM_OK) return rc;
      // Counted from the new data start.
      paperEnd = end - start;
    }
  }
  if (!info.nIsFinished && (!s.topFound || s.lines < info.nPaperLength + Dist(3, in.resY))) return COM_OK;
  if (s.lines <= 0) return COM_OK;

  const cfp::Band b = bandOf(s, in);
  long cropStart = 0, cropWidth = s.width, found = 0;
  rc = cfp::PaperColumns(b, info.nPaperLength, &found, &cropStart, &cropWidth);
  if (rc == COM_NOMEMORY) {
    PMLOG(0x80000001, "Warning!!Cropping Left and Right failed! Use the original width. nMsg=%d\n",
          static_cast<int>(rc));
    cropStart = 0, cropWidth = s.width;
  } else if (rc != COM_OK) {
    return rc;
  } else if (!found) {
    PMLOG(0x80000001, "Warning!!Cropping left and Right failed! Disable hole detection.\n");
    cropStart = 0, cropWidth = s.width, holesOn = false;
  } else if (cropWidth < Dist(1.2, in.resX)) {
    PMLOG(0x80000001, "Warning!!Cropping width is too small! Disable hole detection.\n");
    holesOn = false;
  }
  const long cropEnd = cropStart + cropWidth;
  const long margin24 = Dist(0.24, in.resY);
  long ws = std::max(0L, static_cast<long>(info.nPaperLength) - margin24);
  long we = std::min<long>(s.lines, info.nPaperLength + margin24);
  long holePos = 0, holeSize = 0, holeFound = 0;
  if (holesOn) {
    bool off = false;
    rc = cfp::HolePosition(b, info.nPaperLength, info.nHolesNum, cropStart, cropEnd, &holeFound, &holePos,
                           &holeSize, &off);
    if (rc == COM_NOMEMORY) {
      PMLOG(0x80000001, "Warning!!Detect hole failed! Use the default position. nMsg=%d\n", static_cast<int>(rc));
      holeFound = 0;
    } else if (rc != COM_OK) {
      return rc;
    }
  }
  if (holeFound) {
    const long e = Dist(0.12, in.resY);
    const long pitch = static_cast<long>(static_cast<double>(info.nPaperLength) / info.nHolesNum + 0.5);
    const long m = std::max(0L, pitch - 2 * e - (holeSize > 0 ? holeSize : Dist(0.21, in.resY)));
    ws = std::max(e, holePos - m);
    we = std::min<long>(holePos + m, s.lines - e);
  } else {
    long f = 0, start = 0, end = 0;
    rc = cfp::PaperRows(b, &f, &start, &end);
    if (rc == COM_NOMEMORY)
      PMLOG(0x80000001, "Warning!!Cropping Bottom failed! Use the default position. nMsg=%d\n", static_cast<int>(rc));
    else if (rc != COM_OK)
      return rc;
    else if (f)
      paperEnd = end;
  }
  long cut = 0;
  rc = cfp::CutRow(b, ws, we, paperEnd >= 0 ? paperEnd : s.lines, cropStart, cropEnd, info.nDisableCutting != 0,
                   &cut);
  if (rc == COM_NOMEMORY) {
    PMLOG(0x80000001, "Warning!!Cutting failed! Use the default position. nMsg=%d\n", static_cast<int>(rc));
    cut = std::min<long>(paperEnd >= 0 ? paperEnd : s.lines, (ws + we) / 2);
  } else if (rc != COM_OK) {
    return rc;
  }
  if (paperEnd >= 0 && info.nIsFinished && cut < paperEnd && paperEnd - cut <= Dist(0.2, in.resY)) cut = paperEnd;
  if (cut < 1 || (info.nDoCrop && cropWidth <= 0)) return COM_OK;

  // The page: top overlap, the sheet, bottom overlap.
  const long width = info.nDoCrop ? cropWidth : s.width;
  const long x0 = info.nDoCrop ? cropStart : 0;
  cut = std::min<long>(s.lines, cut);
  const long top = std::min<long>(info.nOverlappedT, s.above);
  long bottom = std::min<long>(info.nOverlappedB, s.lines - cut);
  const int outBytes = bytesOf(out.seq);
  const int64_t stride = static_cast<int64_t>(outBytes) * width;
  // Never past the end of the output: a longer page is cut at its height.
  const int64_t maxRows = stride > 0 ? static_cast<int64_t>(out.capacity / static_cast<uint64_t>(stride)) : 0;
  if (top + cut + bottom > maxRows) {
    bottom = std::min<long>(bottom, std::max<int64_t>(0, maxRows - top - cut));
    cut = std::min<int64_t>(cut, maxRows - top - bottom);
    if (cut < 1) return COM_OK;
  }
  const long height = top + cut + bottom;
  int32_t so[4] = {0, 0, 0, 0}, dof[4] = {0, 0, 0, 0};
  const bool plain = out.seq == s.seq;
  if (!plain) {
    comGetRGBChannelSequence(s.channels, static_cast<uint32_t>(s.seq), so);
    comGetRGBChannelSequence(outBytes, static_cast<uint32_t>(out.seq), dof);
  }
  for (long y = 0; y < height; ++y) {
    const uint8_t *src = row(s, y - top) + x0 * s.channels;
    uint8_t *dst = out.des + y * stride;
    if (plain) {
      std::memcpy(dst, src, static_cast<size_t>(stride));
      continue;
    }
    for (long x = 0; x < width; ++x, src += s.channels, dst += outBytes) {
      for (int c = 0; c < 3; ++c) dst[dof[c]] = src[so[c]];
      if (outBytes == 4) dst[dof[3]] = src[so[3]];
    }
  }
  ++s.pages;
  if ((rc = imageShift(s, info, cut)) != COM_OK) return rc;
  out.produced = 1;
  out.width = width;
  out.height = height;
  out.stride = static_cast<long>(stride);
  return COM_OK;
}

}  // namespace

extern "C" long PMCFPContFormPaper(const CFPInfo *pInfo, const CFPStrip *strip, long nColorSeqDes,
                                   long *pnDoGetDesImage, uint8_t **pDes, uint64_t desCapacity, long *pnDesWidth,
                                   long *pnDesHeight, long *pnDesWidthStep) {
  if (!pInfo || !strip || strip->height < 0 || (strip->height > 0 && !strip->src) || !pnDoGetDesImage || !pDes ||
      !*pDes || !pnDesWidth || !pnDesHeight || !pnDesWidthStep || pInfo->nSide < 0 || pInfo->nSide > 1) {
    PMLOG(0x80000001, "Error!! Wrong parameters.\n");
    return COM_BADPARAM;
  }
  *pnDoGetDesImage = 0;
  *pnDesWidth = *pnDesHeight = *pnDesWidthStep = 0;
  // The source sequence's offsets must lie inside a pixel of `channels` bytes.
  if (strip->depth != 8 || (strip->channels != 1 && strip->channels != 3 && strip->channels != 4) ||
      !seqsMatch(strip->seq, nColorSeqDes) || bytesOf(strip->seq) != strip->channels || strip->resX < 50 ||
      strip->resY < 50 || strip->width <= 0 || strip->stride < strip->channels * strip->width ||
      strip->width > INT32_MAX / 4 || strip->resY > 32000 || strip->resX > 32000 || strip->height > INT32_MAX / 2) {
    PMLOG(0x80000001, "Error!! Not support mode.\n");
    return -4;
  }
  const long side = pInfo->nSide;
  std::lock_guard<std::mutex> lock(g_sideMutex[side]);
  CFPSideState &s = g_sides[side];
  CFPPage out{nColorSeqDes, *pDes, desCapacity};
  const long rc = work(s, *pInfo, *strip, out);
  const long produced = out.produced;
  if (rc < 1) {
    PMLOG(0x80000001, "Error!! Reset the %ld side.\n", side);
    resetSide(s);
  } else if (!produced && pInfo->nIsFinished == 1 && strip->height == 0) {
    PMLOG(0x80000001, "Finished!! Reset the %ld side.\n", side);
    resetSide(s);
  }
  *pnDoGetDesImage = produced;
  *pnDesWidth = out.width;
  *pnDesHeight = out.height;
  *pnDesWidthStep = out.stride;
  return rc;
}

extern "C" long PMCFPReset(long side) {
  if (side < 0 || side > 1) {
    PMLOG(0x80000001, "Error!! Wrong parameters.\n");
    return COM_BADPARAM;
  }
  std::lock_guard<std::mutex> lock(g_sideMutex[side]);
  resetSide(g_sides[side]);
  return COM_OK;
}

extern "C" long PMCFPCheckImage(long side) {
  if (side < 0 || side > 1) {
    PMLOG(0x80000001, "Error!! Wrong parameters.\n");
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_sideMutex[side]);
  return g_sides[side].active;
}
