// Shared parts of the strip-wise and whole-page crop.
#include "jpeg/JPGCropCore.h"

#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "jpeg/JPGJpeg.h"
#include "jpeg/JPGJpegLib.h"
#include "core/PMLuma.h"

namespace jpgcrop {

// StreamDecoder asks once in open and keeps the answer in lj_, so one stream is read and closed by
// the codec that opened it; JfifSink asks again for each block.
bool useLibJpeg() { return jpgDoRunLibJPEG(0) && jpgPMIsLibJPEGLoaded(); }

namespace {
void codecFailed(const char *what, int id, long msg, long status, Result &res) {
  PMLOG(0x80000001, "Error!!Jpeg failed: ImageId=%d, Out=%d, Status=%d (%s)\n", id, static_cast<int>(msg),
        static_cast<int>(status), what);
  res.set(msg, status);
}
}  // namespace

// ---- StreamDecoder

bool StreamDecoder::open(const uint8_t *data, uint64_t size, long seq, long *bits, long *w, long *h, long *xres,
                         long *yres, Result &res) {
  close();
  lj_ = useLibJpeg();
  long status = 0, msg;
  if (lj_) {
    msg = jpgLibJPEGDecoderInitialize(&ljId_, data, size, seq, bits, w, h, xres, yres, &status);
  } else {
    JpgHeaderFacts facts = {};
    msg = jpgGetPMMessage(PMJPGWriteJFIF(&ownId_, data, size, 0, &facts), &status);
    *bits = facts.bitsPerPixel, *w = facts.width, *h = facts.height;
    *xres = facts.xResolution, *yres = facts.yResolution;
  }
  // codecFailed comes before close because close clears the ids it logs.
  if (msg < 0) {
    codecFailed("open", lj_ ? ljId_ : ownId_, msg, status, res);
    close();
    return false;
  }
  open_ = true;
  pos_ = 0;
  height_ = *h;
  seq_ = seq;
  return true;
}

bool StreamDecoder::read(uint8_t *dst, int n, int64_t pitch, int bitsOut, Result &res) {
  if (!open_ || n < 1) return true;
  // Cuts the request at the end of the stream without telling the caller; PageReader stays within
  // it because openPart refuses a stream with fewer lines than its part.
  if (pos_ + n > height_) n = static_cast<int>(height_ - pos_);
  long status = 0, msg;
  if (lj_) {
    uint8_t *p = dst;
    msg = jpgLibJPEGDecoderReadStrip(&ljId_, &p, n, static_cast<long>(pitch), &status);
  } else {
    msg = jpgGetPMMessage(PMJPGJpegDecoderStrip(&ownId_, dst, bitsOut, bitsOut == 8 ? 0 : 1, pos_, n,
                                                static_cast<long>(pitch)),
                          &status);
  }
  if (msg < 0) {
    codecFailed("read", lj_ ? ljId_ : ownId_, msg, status, res);
    return false;
  }
  pos_ += n;
  return true;
}

// Clears both ids, so a second call finds nothing to release. A failed reset of the own decoder is
// only logged.
void StreamDecoder::close() {
  if (lj_ && ljId_) {
    long st = 0;
    jpgLibJPEGDecoderFinish(&ljId_, &st);
    jpgReset(&ljId_, 0);
  }
  if (ownId_ && PMJPGResetJpeg(&ownId_) < 1)
    PMLOG(0x80000001, "Warning!!Jpeg Decoder reset failed, still continue: Msg=%d\n", 0);
  ljId_ = 0;
  ownId_ = 0;
  open_ = false;
}

// ---- PageReader

bool PageReader::openPart(Result &res) {
  const Part &p = parts_[part_];
  inPart_ = 0;
  if (!page_.jpeg) return true;
  long bits = 0, w = 0, h = 0, xr = 0, yr = 0;
  if (!dec_.open(p.data, p.size, page_.channels == 1 ? 0 : 1, &bits, &w, &h, &xr, &yr, res)) return false;
  // The stream must match the page's width and depth. It may hold more lines than the part, which
  // then stay unread; fewer would leave the page short.
  if (w != page_.width || bits != 8 * page_.channels || h < p.lines) {
    PMLOG(0x80000001, "Error!!Not supported mode: nBitsPerPixel=%d\n", static_cast<int>(bits));
    res.set(ERR_NOTSUPPORT, SS_NOTSUPPORT);
    return false;
  }
  buf_.resize(static_cast<size_t>(page_.pitch) * 128);
  return true;
}

bool PageReader::seek(int32_t line, Result &res) {
  part_ = 0;
  partStart_ = 0;
  bufOff_ = bufLines_ = 0;
  while (part_ < parts_.size() && partStart_ + parts_[part_].lines <= line) partStart_ += parts_[part_++].lines;
  line_ = partStart_;
  if (part_ >= parts_.size()) {
    line_ = line;
    return true;
  }
  if (!openPart(res)) return false;
  if (!page_.jpeg) {
    inPart_ = line - partStart_;
    line_ = line;
    return true;
  }
  // A stream is decoded from its first line; the lines before `line` are dropped.
  while (line_ < line) {
    const uint8_t *rows;
    int n;
    if (!next(&rows, &n, line - line_, res)) return false;
    if (n == 0) break;
  }
  return true;
}

// Hands out a run of at most max lines, which can be shorter at the end of a part or of the
// buffer, so callers loop. Success with n at 0 for a max of 1 or more means the end of the page.
// JFIF rows point into buf_ and are overwritten by a later call.
bool PageReader::next(const uint8_t **rows, int *n, int max, Result &res) {
  *n = 0;
  if (max < 1) return true;
  if (page_.jpeg && bufOff_ < bufLines_) {
    const int k = bufLines_ - bufOff_ < max ? bufLines_ - bufOff_ : max;
    *rows = buf_.data() + static_cast<size_t>(bufOff_) * page_.pitch;
    bufOff_ += k;
    line_ += k;
    *n = k;
    return true;
  }
  while (part_ < parts_.size() && inPart_ >= parts_[part_].lines) {
    partStart_ += parts_[part_].lines;
    if (++part_ < parts_.size() && !openPart(res)) return false;
  }
  if (part_ >= parts_.size()) return true;
  const Part &p = parts_[part_];
  int k = p.lines - inPart_ < 128 ? p.lines - inPart_ : 128;
  if (page_.jpeg) {
    if (!dec_.read(buf_.data(), k, page_.pitch, 8 * page_.channels, res)) return false;
    // inPart_ counts lines decoded, line_ lines handed out. k is at least 1 here, so the call
    // below finds buffered lines and goes no deeper.
    inPart_ += k;
    bufOff_ = 0;
    bufLines_ = k;
    return next(rows, n, max, res);
  }
  // Raw lines are not copied. The callers step through them by the page's pitch, so a raw part's
  // own pitch has to be the same.
  if (k > max) k = max;
  *rows = p.data + static_cast<int64_t>(inPart_) * p.pitch;
  inPart_ += k;
  line_ += k;
  *n = k;
  return true;
}

// ---- Layout

int outBytesPerPixel(int inChannels, long desSeq) {
  if (inChannels == 1) return 1;
  if (desSeq == 0) return inChannels;
  return (desSeq == 2 || desSeq == 4 || desSeq == 5) ? 4 : 3;
}

void layoutWholePage(const PageInfo &page, int outBpp, Layout &L) {
  L.top = L.left = 0;
  L.right = page.width;
  L.bottom = page.height;
  L.desTop = L.desLeft = 0;
  L.desRight = L.desWidth = page.width;
  L.desBottom = L.desHeight = page.height;
  L.desBytesPerLine = outBpp * page.width;
}

// Page lines the window detection reads and counts at a time.
constexpr int kDetectStripLines = 128;

bool detectWindow(const PageInfo &page, const std::vector<Part> &parts, int outBpp, Layout &L, Result &res) {
  PMLOG(0x80000003, "Do cropping...\n");
  int radius;
  double f;
  if (page.yres <= 150)
    radius = 1, f = 0.8;
  else if (page.yres <= 400)
    radius = 3, f = 2.4;
  else
    radius = 5, f = 4.0;
  const int W = page.width, H = page.height;
  // One allocation holds three counter arrays, for columns, lines and background, with 32 zeroed
  // entries between them and 16 at each end. The offsets on the next line repeat these sizes, so
  // both change together.
  std::vector<int32_t> counts(static_cast<size_t>(16 + W + 32 + H + 32 + W + 16), 0);
  int32_t *cols = counts.data() + 16, *lines = cols + W + 32, *bg = lines + H + 32;
  std::vector<uint8_t> chunk(static_cast<size_t>(page.pitch) * kDetectStripLines);
  PageReader reader(page, parts);
  if (!reader.seek(0, res)) return false;
  for (int y = 0; y < H;) {
    const int want = H - y < kDetectStripLines ? H - y : kDetectStripLines;
    int have = 0;
    while (have < want) {
      const uint8_t *rows;
      int n;
      if (!reader.next(&rows, &n, want - have, res)) return false;
      if (n == 0) {
        PMLOG(0x80000001, "Error!!Norvex Jpeg failed: Out=%d, Status=%d\n", ERR_BADVALUE, SS_ILLEGALDATA);
        res.set(ERR_BADVALUE, SS_ILLEGALDATA);
        return false;
      }
      std::memcpy(chunk.data() + static_cast<size_t>(have) * page.pitch, rows, static_cast<size_t>(n) * page.pitch);
      have += n;
    }
    // A page of 300 lines is read as 128, 128 and 44. nStripLines stays 128 for the last strip;
    // nLinePos and nHeight show where the page ends.
    const JpgPositionStrip strip{.pData = chunk.data(),
                                 .nBits = 8,
                                 .nChannels = page.channels,
                                 .nChannelSeq = page.seq,
                                 .nWidth = W,
                                 .nHeight = H,
                                 .nStride = static_cast<int>(page.pitch),
                                 .nResolutionX = page.xres,
                                 .nResolutionY = page.yres,
                                 .nLinePos = y,
                                 .nStripLines = kDetectStripLines,
                                 .nGap = radius};
    int r = jpgPositionHistogram(strip, {.pColumnHits = cols, .pLineHits = lines, .pBackground = bg});
    if (r < 1) {
      PMLOG(0x80000001, "Error!!Failed: nMsg=%d\n", r);
      res.set(ERR_NOTAVAILABLE, SS_FAIL);
      return false;
    }
    y += want;
  }
  int left = 0, right = W, top = 0, bottom = H;
  // The fourth argument grows with the resolution: at 300 dpi, f is 2.4 and 300 * 2.4 + 0.5 gives
  // 720. f is picked from yres but scales both directions.
  if (jpgGetPosition(cols, W, radius, static_cast<int>(page.xres * f + 0.5), page.xres, &left, &right) < 1 ||
      jpgGetPosition(lines, H, radius, static_cast<int>(page.yres * f + 0.5), page.yres, &top, &bottom) < 1) {
    PMLOG(0x80000001, "Error!!Failed: nMsg=%d\n", JPGMsg_BadParam);
    res.set(ERR_NOTAVAILABLE, SS_FAIL);
    return false;
  }
  // right and bottom lie one past the content, so a left of 100 and a right of 1800 make 1700
  // pixels, 5100 bytes at three per pixel.
  L.top = top, L.left = left, L.right = right, L.bottom = bottom;
  L.desTop = L.desLeft = 0;
  L.desRight = L.desWidth = right - left;
  L.desBottom = L.desHeight = bottom - top;
  L.desBytesPerLine = outBpp * (right - left);
  return true;
}

// Expects L to hold the content size in desWidth and desHeight, as detectWindow leaves it. Content
// 1000 wide on W 800 loses 100 columns on each side; on W 1200 it lands at 100 to 1100. Vertically
// it starts at the top and loses only bottom lines.
void placeFixed(int32_t W, int32_t H, int outBpp, Layout &L) {
  const int32_t cw = L.desWidth, ch = L.desHeight;
  if (W < cw) {
    L.desLeft = 0;
    L.desRight = W;
    L.left += (cw - W) >> 1;
    L.right = L.left + W;
  } else {
    L.desLeft = (W - cw) >> 1;
    L.desRight = L.desLeft + cw;
  }
  L.desWidth = W;
  L.desBytesPerLine = outBpp * W;
  if (H < ch) {
    L.bottom = L.top + H;
    L.desBottom = H;
  } else {
    L.desBottom = ch;
  }
  L.desTop = 0;
  L.desHeight = H;
}

// ---- RowBuilder

bool RowBuilder::init(const PageInfo &page, const Layout &L, int outBpp, long desSeq, const long *pad, Result &res) {
  inBpp_ = page.channels;
  outBpp_ = outBpp;
  int r = jpgGetRGBChannelSequence(inBpp_, page.seq, inPos_);
  if (r >= 1) r = jpgGetRGBChannelSequence(outBpp_, outBpp_ == 1 ? 0 : desSeq, outPos_);
  if (r < 1) {
    long status = 0;
    long msg = jpgGetPMMessage(r, &status);
    PMLOG(0x80000001, "Error!!Jpeg failed: Out=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(status));
    res.set(msg, status);
    return false;
  }
  // Compares the whole position arrays, so a colour row is copied unchanged only when both orders
  // agree. Grey input is copied as well, which relies on outBpp being 1.
  copy_ = inBpp_ == 1 || (inBpp_ == outBpp_ && std::memcmp(inPos_, outPos_, sizeof inPos_) == 0);
  left_ = L.left;
  desLeft_ = L.desLeft;
  n_ = L.desRight - L.desLeft;
  pad_.assign(static_cast<size_t>(L.desBytesPerLine), 0);
  const long R = pad ? pad[0] : 255, G = pad ? pad[1] : 255, B = pad ? pad[2] : 255;
  if (outBpp_ == 1) {
    std::memset(pad_.data(), static_cast<int>(kLumaBt601Float.Of(R, G, B) + 0.5) & 0xFF, pad_.size());
  } else {
    for (int32_t x = 0; x < L.desWidth; ++x) {
      uint8_t *px = pad_.data() + static_cast<size_t>(x) * outBpp_;
      px[outPos_[0]] = static_cast<uint8_t>(R);
      px[outPos_[1]] = static_cast<uint8_t>(G);
      px[outPos_[2]] = static_cast<uint8_t>(B);
    }
  }
  return true;
}

void RowBuilder::padRow(uint8_t *dst) const { std::memcpy(dst, pad_.data(), pad_.size()); }

// Writes only the n_ content pixels from desLeft_ on, and in the reordering loop three bytes of
// each. Margins and a fourth byte come from an earlier padRow, so that call must come first where
// they matter.
void RowBuilder::imageRow(const uint8_t *in, uint8_t *dst) const {
  const uint8_t *s = in + static_cast<size_t>(left_) * inBpp_;
  uint8_t *d = dst + static_cast<size_t>(desLeft_) * outBpp_;
  if (copy_) {
    std::memcpy(d, s, static_cast<size_t>(n_) * inBpp_);
    return;
  }
  for (int32_t x = 0; x < n_; ++x, s += inBpp_, d += outBpp_) {
    d[outPos_[0]] = s[inPos_[0]];
    d[outPos_[1]] = s[inPos_[1]];
    d[outPos_[2]] = s[inPos_[2]];
  }
}

// ---- JfifSink

JfifSink::~JfifSink() { jpgJFIFFree(&jfif_); }

bool JfifSink::init(const PageInfo &page, const Layout &L, int outBpp, long desSeq, long quality, int32_t lines,
                    Result &res) {
  // Bits 4 to 6 of quality pick the sampling and values 4 to 7 are refused, which keeps both
  // kSampling lookups in range. 0x1A has 1 there, and its low four bits later give 25 + 5 * 10 =
  // 75 in flush.
  const int s = static_cast<int>((quality >> 4) & 7);
  if (s >= 4) {
    PMLOG(0x80000001, "Error!!Norvex Jpeg failed: Out=%d, Status=%d\n", ERR_BADVALUE, SS_ILLEGALDATA);
    res.set(ERR_BADVALUE, SS_ILLEGALDATA);
    return false;
  }
  static const int kSampling[4] = {32, 0, 16, 48};
  quality_ = quality;
  desSeq_ = outBpp == 1 ? 0 : desSeq;
  bits_ = 8 * outBpp;
  width_ = L.desWidth;
  xres_ = page.xres;
  yres_ = page.yres;
  rowLen_ = L.desBytesPerLine;
  block_.assign(static_cast<size_t>(rowLen_) * 128, 0);
  seg_.resize(static_cast<size_t>(rowLen_) * 128 * 2 + (1u << 20));
  std::memset(&jfif_, 0, sizeof jfif_);
  jfif_.nBitPerPixel = outBpp == 1 ? 8 : 24;
  jfif_.nWidth = L.desWidth;
  jfif_.nHeight = lines;
  jfif_.nHeightStrip = lines <= 128 ? lines : 128;
  jfif_.nResolutionX = page.xres;
  jfif_.nResolutionY = page.yres;
  jfif_.nSampling = kSampling[s];
  jfif_.nDRI = lines > 128 ? -1 : 0;
  return true;
}

// Counts the row the caller has just filled through row(). For 300 rows, blocks are coded at rows
// 128 and 256, and finish codes the last 44.
bool JfifSink::push(Result &res) {
  if (++rows_ < 128) return true;
  return flush(res);
}

bool JfifSink::flush(Result &res) {
  if (rows_ == 0) return true;
  const int n = rows_;
  rows_ = 0;
  long status = 0, msg = 0;
  unsigned long size = 0;
  if (useLibJpeg()) {
    uint8_t slot = 0;
    uint8_t *seg = seg_.data();
    size = seg_.size();
    msg = jpgLibJPEGEncoderInitialize(&slot, quality_, desSeq_, bits_, width_, n, xres_, yres_, &status);
    if (msg >= 0) msg = jpgLibJPEGEncoderWriteStrip(&slot, block_.data(), n, static_cast<long>(rowLen_), &status);
    if (msg >= 0)
      msg = jpgLibJPEGEncoderFinish(&slot, &seg, &size, &status);
    else
      jpgReset(&slot, 0);
  } else {
    static const int kSampling[4] = {32, 0, 16, 48};
    int id = 0;
    int r = PMJPGJpegEncoder(&id, 0, kSampling[(quality_ >> 4) & 3], 25 + 5 * (quality_ & 15), bits_, desSeq_,
                             width_, n, xres_, yres_);
    if (r >= 1) r = PMJPGWriteStrip(&id, block_.data(), 0, n, static_cast<long>(rowLen_), &size);
    // Checked before PMJPGReadJFIF fills seg_, whose size was fixed in init.
    if (r >= 1 && (size == 0 || size > seg_.size())) r = JPGMsg_NoMemory;
    if (r >= 1) r = PMJPGReadJFIF(&id, seg_.data(), size);
    if (id) PMJPGResetJpeg(&id);
    msg = r >= 1 ? 0 : jpgGetPMMessage(r, &status);
  }
  // A codec that reports success but no bytes counts as a failure too.
  if (msg < 0 || size == 0) {
    codecFailed("encode", 0, msg < 0 ? msg : ERR_UNKNOWN, msg < 0 ? status : SS_FAIL, res);
    return false;
  }
  const int r = jpgJFIFWrite(&jfif_, seg_.data(), static_cast<int>(size), 0);
  if (r < 1) {
    PMLOG(0x80000001, "Error!!Failed: nMsg=%d\n", r);
    res.set(r == JPGMsg_NoMemory ? ERR_LOWMEMORY : ERR_NOTAVAILABLE, r == JPGMsg_NoMemory ? SS_LOWMEMORY : SS_FAIL);
    return false;
  }
  std::memset(block_.data(), 0, block_.size());
  return true;
}

bool JfifSink::finish(Result &res) {
  if (!flush(res)) return false;
  const int r = jpgJFIFWrite(&jfif_, nullptr, 0, 1);
  if (r < 1) {
    PMLOG(0x80000001, "Error!!Failed: nMsg=%d\n", r);
    res.set(ERR_NOTAVAILABLE, SS_FAIL);
    return false;
  }
  return true;
}

// ---- Output buffers

bool deliverJfif(const uint8_t *data, uint64_t size, uint8_t **pDes, Result &res) {
  // A library block is resized and may move, so data must not lie inside it. A caller's own buffer
  // is neither written nor released: the stream goes to a new block and *pDes is replaced. On
  // failure *pDes is unchanged.
  const uint64_t total = size + jpgCropEdition().ulJfifOutExtra;
  uint8_t *p;
  if (*pDes && PMIsLibraryBlock(*pDes)) {
    p = static_cast<uint8_t *>(AllocateMemory64(*pDes, total, 0));
  } else {
    if (*pDes)
      PMLOG(0x80000001, "Warning!!JFIF output goes to a new buffer: pDes[0]=%p\n", static_cast<void *>(*pDes));
    p = static_cast<uint8_t *>(AllocateMemory64(nullptr, total, 0));
  }
  if (!p) {
    PMLOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %llu\n", ERR_LOWMEMORY,
          static_cast<unsigned long long>(total));
    res.set(ERR_LOWMEMORY, SS_LOWMEMORY);
    return false;
  }
  std::memcpy(p, data, static_cast<size_t>(size));
  *pDes = p;
  return true;
}

// A caller's own buffer is used as it is and its size is not checked here, so it must already hold
// `bytes`. allocated turns true only where *pDes was null; it is set before *pDes is overwritten,
// and a resized library block reports false.
bool rawOutput(uint8_t **pDes, uint64_t bytes, bool *allocated, Result &res) {
  *allocated = false;
  if (*pDes && !PMIsLibraryBlock(*pDes)) return true;
  uint8_t *p = static_cast<uint8_t *>(AllocateMemory64(*pDes, bytes ? bytes : 1, 0));
  if (!p) {
    PMLOG(0x80000001, "Error!!Memory allocated failed, size=%llu\n", static_cast<unsigned long long>(bytes));
    res.set(ERR_LOWMEMORY, SS_LOWMEMORY);
    return false;
  }
  *allocated = *pDes == nullptr;
  *pDes = p;
  return true;
}

}  // namespace jpgcrop

namespace jpgcrop {

bool produceRows(const PageInfo &page, const std::vector<Part> &parts, const RowBuilder &rb, const StripRows &strip,
                 const RowTarget &to, Result &res) {
  PageReader reader(page, parts);
  if (strip.image > 0 && !reader.seek(strip.start, res)) return false;
  const uint8_t *rows = nullptr;
  int held = 0;
  for (int32_t i = 0; i < strip.lines; ++i) {
    uint8_t *dst = to.sink ? to.sink->row() : to.raw + static_cast<int64_t>(i) * to.pitch;
    const bool isImage = i >= strip.topPad && i < strip.topPad + strip.image;
    // Image rows get the padding first because imageRow leaves the margins alone. A raw target
    // without padRaw keeps what its buffer held there.
    if (to.sink || to.padRaw || !isImage) rb.padRow(dst);
    if (isImage) {
      if (held == 0) {
        if (!reader.next(&rows, &held, strip.topPad + strip.image - i, res)) return false;
        if (held == 0) {
          PMLOG(0x80000001, "Error!!Norvex Jpeg failed: Out=%d, Status=%d\n", ERR_BADVALUE, SS_ILLEGALDATA);
          res.set(ERR_BADVALUE, SS_ILLEGALDATA);
          return false;
        }
      }
      rb.imageRow(rows, dst);
      rows += page.pitch;
      --held;
    }
    if (to.sink && !to.sink->push(res)) return false;
  }
  return true;
}

}  // namespace jpgcrop

namespace jpgcrop {

// Walks the header segments to the JFIF one and returns its units byte; directly after the two
// start bytes that is d[13]. Gives -1 for other data, or when image data, the end marker or a
// length below 2 comes first.
int densityUnits(const uint8_t *d, uint64_t n) {
  if (!d || n < 20 || d[0] != 0xFF || d[1] != 0xD8) return -1;
  uint64_t p = 2;
  while (p + 4 <= n && d[p] == 0xFF) {
    const uint8_t tag = d[p + 1];
    const uint64_t len = (uint64_t(d[p + 2]) << 8) | d[p + 3];
    if (tag == 0xE0 && len >= 14 && p + 2 + len <= n && std::memcmp(d + p + 4, "JFIF\0", 5) == 0) return d[p + 11];
    if (tag == 0xDA || tag == 0xD9 || len < 2) break;
    p += 2 + len;
  }
  return -1;
}

// Returns the length up to and including the end marker, so an end marker at bytes 5000 and 5001
// gives 5002 and trailing data is left out. Damaged or cut-off streams return n, the whole input.
// Segments are stepped over by length, so an end marker inside an embedded thumbnail does not
// count.
uint64_t jfifLength(const uint8_t *d, uint64_t n) {
  if (!d || n < 4 || d[0] != 0xFF || d[1] != 0xD8) return n;
  uint64_t p = 2;
  bool entropy = false;  // inside a scan's entropy-coded data
  while (p < n) {
    if (entropy) {
      // Every 0xFF there is stuffed (FF 00), a restart marker or a fill byte
      // before the marker that ends the data.
      const void *hit = std::memchr(d + p, 0xFF, n - p);
      if (!hit) return n;
      p = static_cast<uint64_t>(static_cast<const uint8_t *>(hit) - d);
      if (p + 1 >= n) return n;
      const uint8_t next = d[p + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        p += 2;
        continue;
      }
      if (next == 0xFF) {
        // Steps one byte, not two, since the next 0xFF may begin the marker.
        ++p;
        continue;
      }
      entropy = false;
    }
    if (d[p] != 0xFF) return n;
    while (p < n && d[p] == 0xFF) ++p;
    if (p >= n) return n;
    const uint8_t tag = d[p++];
    if (tag == 0xD9) return p;
    // These markers carry no length field, so reading one here would misplace p.
    if (tag == 0x01 || (tag >= 0xD0 && tag <= 0xD8)) continue;
    if (p + 2 > n) return n;
    const uint64_t len = (uint64_t(d[p]) << 8) | d[p + 1];
    if (len < 2 || len > n - p) return n;
    p += len;
    if (tag == 0xDA) entropy = true;
  }
  return n;
}

}  // namespace jpgcrop
