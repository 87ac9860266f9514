// Crop of an image whole in memory: unchanged copy, conversion, crop and
// deskew through the crop engine (whole page or continuous), or the strip-wise
// crop for long pages and when memory for the whole page is short.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "jpeg/JPGCodec.h"
#include "jpeg/JPGCrop.h"
#include "jpeg/JPGCropCore.h"
#include "jpeg/JPGJpeg.h"

using jpgcrop::Result;

namespace {

long noHostCrop(void *, void **, NIDATA *, DOCUMENTINFO *, long *) { return ERR_NOTSUPPORT; }
long noHostFeed(void *, void **, NIDATA *, DOCUMENTINFO *, long *, long *, bool) { return ERR_NOTSUPPORT; }
long noHostRead(void *, void **, NIDATA *, void *, long *, long, bool) { return ERR_NOTSUPPORT; }
long noHostEdge(void *, void **, NIDATA *, void *, long *) { return ERR_NOTSUPPORT; }
long noHostCodec(void *, void **, pLNIDATA, unsigned long *, long *) { return ERR_NOTSUPPORT; }

constexpr JpgCropCalls kNoHost{.deskewCrop = noHostCrop,
                               .deskewCropCont = noHostFeed,
                               .getDeskewCropContImage = noHostRead,
                               .edgeCleanup = noHostEdge,
                               .decoder = noHostCodec,
                               .encoder = noHostCodec,
                               .cropWorkBytes = nullptr};
// Constant-initialised, so that a host registering during its own start-up
// finds them ready; written only then and by tests, before any crop runs.
JpgCropCalls g_host = kNoHost;
JpgCropCalls g_calls = kNoHost;

// Lines of the next page that the last document of each side took, by id.
struct RequestLines {
  std::mutex lock;                      // guards lines
  long lines[2][JPG_CROP_MAX_ID + 1] = {};  // lines, per side (0 front, 1 rear) and id
} g_request;

long takeRequest(int id, int rear) {
  std::lock_guard<std::mutex> g(g_request.lock);
  return g_request.lines[rear][id];
}
void putRequest(int id, int rear, long v) {
  std::lock_guard<std::mutex> g(g_request.lock);
  g_request.lines[rear][id] = v;
}

int sideOf(const NIINIMAGE &in) { return in.ScanType == 3 || (in.ScanType == 2 && in.CurPages % 2 == 0) ? 1 : 0; }

long seqOfScanMode(int mode) { return mode == 8 ? 2 : (mode == 16 ? 5 : 1); }

// Line copies and pixel moves between two channel layouts; the lines are
// converted from the last to the first, so that a buffer can be its own target.
void convertLines(const uint8_t *src, int64_t inBpl, int inBits, long inSeq, uint8_t *dst, int64_t outBpl, int outBits,
                  long outSeq, int32_t width, int32_t height) {
  const int inBpp = inBits / 8, outBpp = outBits / 8;
  int32_t ip[4], op[4];
  jpgGetRGBChannelSequence(inBpp, inSeq < 0 || inSeq > 5 ? 1 : static_cast<int>(inSeq), ip);
  jpgGetRGBChannelSequence(outBpp, outSeq < 0 || outSeq > 5 ? 1 : static_cast<int>(outSeq), op);
  const bool copy = inBpp == 1 || (inBpp == outBpp && std::equal(ip, ip + 3, op));
  if (copy) {
    if (src == dst) return;
    const size_t n = static_cast<size_t>(std::min(inBpl, outBpl));
    for (int32_t y = 0; y < height; ++y) std::memcpy(dst + y * outBpl, src + y * inBpl, n);
    return;
  }
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t *s = src + y * inBpl;
    uint8_t *d = dst + y * outBpl;
    for (int32_t x = width - 1; x >= 0; --x) {
      const uint8_t r = s[x * inBpp + ip[0]], g = s[x * inBpp + ip[1]], b = s[x * inBpp + ip[2]];
      d[x * outBpp + op[0]] = r;
      d[x * outBpp + op[1]] = g;
      d[x * outBpp + op[2]] = b;
    }
  }
}

struct Formats {
  long inSeq = 0, outSeq = 0;           // channel order of the input and of the output, 0 to 5
  int inBits = 8, outBits = 8;          // bits per input and output pixel
  bool jpegOut = false;                 // flag: hand out JFIF
  uint8_t quality = 0;                  // JPEG quality code of a JFIF output
};

// Output format by OutImage.OutMode (the low bits are rewritten).
void outputFormat(NIDATA &ni, Formats &f, bool jfifIn) {
  NIOUTIMAGE &out = ni.OutImage;
  const int bits = ni.InImage.BitsPerPixel;
  if (bits == 8 || bits == 1) {
    f.inSeq = f.outSeq = 0;
    f.inBits = f.outBits = bits;
    out.OutMode = static_cast<uint16_t>((out.OutMode & ~0x7F) | 2);
    return;
  }
  f.inBits = bits;
  f.inSeq = jfifIn ? 1 : seqOfScanMode(ni.InImage.ScanMode & 0x7F);
  switch (out.OutMode & 0x7F) {
    case 8: f.outSeq = 2, f.outBits = 32; break;
    case 16: f.outSeq = 5, f.outBits = 32; break;
    case 4: f.outSeq = 1, f.outBits = 24; break;
    default:
      out.OutMode = static_cast<uint16_t>((out.OutMode & ~0x7F) | 4);
      if (jfifIn)
        f.outSeq = 1, f.outBits = 24;
      else
        f.outSeq = f.inSeq, f.outBits = bits;
  }
}

// The output buffer for a JFIF stream made elsewhere (`made`, a library block).
void placeJfif(void **pDes, void *made) {
  if (*pDes && *pDes != made) {
    if (PMIsLibraryBlock(*pDes))
      FreeMemory(*pDes);
    else
      PMLOG(0x80000001, "Warning!!JFIF output goes to a new buffer: pDes[0]=%p\n", *pDes);
  }
  *pDes = made;
}

}  // namespace

void jpgCropSetHostCalls(const JpgCropCalls *calls) {
  g_host = calls ? *calls : kNoHost;
  g_calls = g_host;
}
JpgCropCalls &jpgCropCalls() { return g_calls; }
void jpgCropRestoreCalls() { g_calls = g_host; }
long jpgPMRequestLines(int id, int rear) { return takeRequest(id, rear ? 1 : 0); }

namespace {
bool edgeCleanup(NIDATA &ni, const Formats &f, void **pDes, uint8_t mask, Result &res);
}

long jpgPMEdgeCleanup(NIDATA &ni, int outBits, void **pDes, uint8_t mask, long *pStatus) {
  Formats f;
  f.outBits = outBits;
  Result res;
  edgeCleanup(ni, f, pDes, mask, res);
  *pStatus = res.status;
  return res.msg;
}

namespace {
// The edge clean-up of a raw output, in place; its new size goes to pNi.
bool edgeCleanup(NIDATA &ni, const Formats &f, void **pDes, uint8_t mask, Result &res) {
  NIDATA e;
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.Model, ni.Model, sizeof e.Model);
  NIINIMAGE &in = e.InImage;
  const NIOUTIMAGE &o = ni.OutImage;
  in.ScanType = ni.InImage.ScanType;
  in.ScanMode = static_cast<uint8_t>(o.OutMode & 0x7F);
  in.BitsPerPixel = static_cast<uint8_t>(f.outBits);
  in.SamplePerPixel = static_cast<uint8_t>((f.outBits + 7) / 8);
  in.Pixel = o.ImageWidth;
  in.Line = o.ImageHeight;
  in.CurPages = ni.InImage.CurPages;
  in.ScanTypeMaxWidth = ni.InImage.ScanTypeMaxWidth;
  in.XRes = ni.InImage.XRes;
  in.YRes = ni.InImage.YRes;
  in.BytesPerLine = static_cast<uint32_t>((static_cast<uint64_t>(o.ImageWidth) * f.outBits + 7) / 8);
  in.BackgroundColor = ni.InImage.BackgroundColor;
  NIOUTIMAGE &eo = e.OutImage;
  eo.OutMode = static_cast<uint16_t>(o.OutMode & 0x7F);
  eo.BW.BackgroundColor = o.BW.BackgroundColor;
  eo.Gray.BackgroundColor = o.Gray.BackgroundColor;
  eo.Color.BackgroundColorR = o.Color.BackgroundColorR;
  eo.Color.BackgroundColorG = o.Color.BackgroundColorG;
  eo.Color.BackgroundColorB = o.Color.BackgroundColorB;
  eo.AutoCrop = o.AutoCrop;
  eo.ImageWidth = o.ImageWidth;
  eo.ImageHeight = o.ImageHeight;
  eo.EdgeCleanup = static_cast<uint8_t>(o.EdgeCleanup & mask);
  eo.Edge = o.Edge;
  PMLOG(0x80000003, "Call EdgeCleanup().\n");
  long status = 0;
  void *const before = *pDes;
  long msg = g_calls.edgeCleanup(*pDes, pDes, &e, nullptr, &status);
  // A clean-up that hands back a new block leaves the page it cleaned to us.
  if (msg >= 0 && *pDes != before && before && PMIsLibraryBlock(before)) FreeMemory(before);
  if (msg < 0) {
    PMLOG(0x80000001, "Error!! Out=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(status));
    res.set(msg, status);
    return false;
  }
  if (eo.ImageWidth && eo.ImageHeight) {
    ni.OutImage.ImageWidth = eo.ImageWidth;
    ni.OutImage.ImageHeight = eo.ImageHeight;
  }
  return true;
}
}  // namespace

namespace {

// One call of the whole-image crop: the caller's arguments and what its steps
// find out, in the order the steps run.
struct WholeCropCall {
  // The caller's arguments.
  bool longPage;             // crop strip-wise whatever the page's length
  bool contScan;             // continuous scan: documents may run into the next page
  bool directJpegOut;        // unchanged JFIF input is copied, not re-encoded
  void *pSrc;                // the page: JFIF bytes or raw lines
  unsigned long ulSrcJFIFSize;  // its bytes when it is JFIF
  void *pSrcRequest;         // the next page's first lines (continuous scan)
  unsigned long ulSrcRequestJFIFSize;  // their bytes when they are JFIF
  long lSrcRequestLines;               // their lines
  void **pDes;                         // the output page
  unsigned long *pulDesJFIFSize;       // bytes of a JFIF output
  NIDATA &ni;                          // the export's page and output record
  pLDOCUMENTINFO pDocInfo;             // the document facts the crop writes

  // What the steps find.
  uint8_t id = 0;
  bool jfifIn = false;                  // flag: the page is JFIF
  int rear = 0;                         // page side: 0 front, 1 rear
  bool dpi = false;           // the stream gives a resolution, not only an aspect ratio
  Formats f{};                          // input and output pixel formats
  int64_t inBpl = 0;                    // bytes per input line
  int32_t width = 0, height = 0;        // px, lines
  int64_t outBpl = 0;                   // bytes per output line
  bool changes = false;       // crop, deskew or rotation asked for
  bool wholeImage = false;              // flag: the whole-page crop gives the page
  bool toStrip = false;       // the strip-wise crop gives the page
  bool stripMode = false;     // ... because memory for the whole page was short
  void *decoded = nullptr;    // JFIF input decoded whole
  Result res{};                         // the call's message code and status word

  void releaseDecoded() {
    if (decoded) FreeMemoryInternal(decoded);
    decoded = nullptr;
  }
};

// The page's facts from the JFIF header, or the refusal of a raw layout the
// crop does not take.
void readInputFormat(WholeCropCall &c) {
  NIINIMAGE &in = c.ni.InImage;
  if (c.jfifIn) {
    if (c.ulSrcJFIFSize == 0 || (c.contScan && c.pSrcRequest && c.ulSrcRequestJFIFSize == 0)) {
      PMLOG(0x80000001, "Error!!Bad value: ulSrcJFIFSize=%u\n", static_cast<unsigned>(c.ulSrcJFIFSize));
      c.res.set(ERR_BADVALUE, SS_ILLEGALDATA);
      return;
    }
    if (!c.pSrcRequest) c.ulSrcRequestJFIFSize = 0;
    JpgHeaderFacts f = {};
    long st = 0;
    long msg = jpgGetJFIFImageInfo(static_cast<const uint8_t *>(c.pSrc), c.ulSrcJFIFSize, &f, &st);
    if (msg < 0) {
      PMLOG(0x80000001, "Error!! Out=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(st));
      c.res.set(msg, st);
      return;
    }
    in.BitsPerPixel = static_cast<uint8_t>(f.bitsPerPixel);
    in.ScanMode = static_cast<uint8_t>((in.ScanMode & 0x80) | (f.bitsPerPixel == 8 ? 2 : 4));
    outputFormat(c.ni, c.f, true);
    in.x = in.y = 0;
    in.Pixel = static_cast<uint32_t>(f.width);
    in.Line = static_cast<uint32_t>(f.height);
    if (f.xResolution > 0 && c.dpi) in.XRes = static_cast<uint16_t>(f.xResolution);
    if (f.yResolution > 0 && c.dpi) in.YRes = static_cast<uint16_t>(f.yResolution);
    in.SamplePerPixel = static_cast<uint8_t>(f.bitsPerPixel == 8 ? 1 : f.bitsPerPixel / 8);
    c.inBpl = (f.bitsPerPixel * f.width + 7) / 8;
  } else if ((in.ScanMode & 7) == 1 || (in.BitsPerPixel != 8 && in.BitsPerPixel != 24 && in.BitsPerPixel != 32)) {
    PMLOG(0x80000001, "Error!!Unsupport: ScanMode=%d\n", in.ScanMode);
    c.res.set(ERR_NOTSUPPORT, SS_NOTSUPPORT);
  } else if (in.Pixel > INT32_MAX || in.Line > INT32_MAX) {
    // The crop counts pixels and lines in int32_t; a larger side would wrap.
    PMLOG(0x80000001, "Error!!Bad value: Pixel=%u, Line=%u\n", static_cast<unsigned>(in.Pixel),
          static_cast<unsigned>(in.Line));
    c.res.set(ERR_BADVALUE, SS_ILLEGALDATA);
  }
}

// JPEG output by the compression asked for the page's depth.
void chooseJpegOutput(WholeCropCall &c) {
  const NIINIMAGE &in = c.ni.InImage;
  NIOUTIMAGE &out = c.ni.OutImage;
  Formats &f = c.f;
  if (in.BitsPerPixel == 8 && out.Gray.Compression == 2) {
    f.jpegOut = true, f.quality = out.Gray.JPEGQuality, f.outSeq = 0, f.outBits = 8;
    out.OutMode = static_cast<uint16_t>((out.OutMode & 0xFF00) | 0x82);
  } else if ((in.BitsPerPixel == 24 || in.BitsPerPixel == 32) && out.Color.Compression == 2) {
    f.jpegOut = true, f.quality = out.Color.JPEGQuality, f.outSeq = 1, f.outBits = 24;
    out.OutMode = static_cast<uint16_t>((out.OutMode & 0xFF00) | 0x84);
  } else if (out.OutMode & 0x80) {
    PMLOG(0x80000001,
          "Warning!! nDoOutputJpeg=%d, but pNi->OutImage.OutMode=%d has set with JPEGACCESS. Remove JPEGACCESS "
          "setting.\n",
          0, out.OutMode);
    out.OutMode = static_cast<uint16_t>(out.OutMode & ~0x80);
  }
  if (f.jpegOut && !c.pulDesJFIFSize) {
    PMLOG(0x80000001, "Error!!Bad pointer: pulDesJFIFSize=%p\n", static_cast<void *>(c.pulDesJFIFSize));
    c.res.set(ERR_BADVALUE, SS_BADVALUE);
  }
}

// Unchanged JFIF: the stream through its EOI (bytes the caller counts past it
// are not read), copied with room for a caller that grows it later.
void copyJfifUnchanged(WholeCropCall &c) {
  NIOUTIMAGE &out = c.ni.OutImage;
  c.ni.InImage.BytesPerLine = static_cast<uint32_t>(c.inBpl);
  const uint64_t length = jpgcrop::jfifLength(static_cast<const uint8_t *>(c.pSrc), c.ulSrcJFIFSize);
  const uint64_t size = length + jpgCropEdition().ulCopyExtra;
  if (*c.pDes != c.pSrc) {
    void *p = AllocateMemory64(nullptr, size, 0);
    if (!p) {
      PMLOG(0x80000001, "Low memory. Size=%u\n", static_cast<unsigned>(size));
      c.res.set(ERR_LOWMEMORY, SS_LOWMEMORY);
      return;
    }
    std::memcpy(p, c.pSrc, length);
    placeJfif(c.pDes, p);
  }
  out.OutMode |= 0x80;
  *c.pulDesJFIFSize = static_cast<unsigned long>(length);
  out.ImageWidth = static_cast<uint32_t>(c.width);
  out.ImageHeight = static_cast<uint32_t>(c.height);
}

// Unchanged raw lines: converted to the output layout, then edge-cleaned.
void convertRawUnchanged(WholeCropCall &c) {
  NIOUTIMAGE &out = c.ni.OutImage;
  const Formats &f = c.f;
  bool allocated = false;
  Result r2;
  uint8_t *dst = static_cast<uint8_t *>(*c.pDes);
  if (!jpgcrop::rawOutput(&dst, static_cast<uint64_t>(c.height) * c.outBpl, &allocated, r2)) {
    PMLOG(0x80000001, "Low memory. Size=%u\n", static_cast<unsigned>(c.height * c.outBpl));
    c.res = r2;
    return;
  }
  *c.pDes = dst;
  convertLines(static_cast<const uint8_t *>(c.pSrc), c.inBpl, f.inBits, f.inSeq, dst, c.outBpl, f.outBits, f.outSeq,
               c.width, c.height);
  out.ImageWidth = static_cast<uint32_t>(c.width);
  out.ImageHeight = static_cast<uint32_t>(c.height);
  uint8_t mask = 0xFF;
  if ((out.EdgeCleanup & 0x0C) == 0x0C) {
    PMLOG(0x80000001,
          "When JpegCrop works with fixed size scanning, don't support EDGE_TAIWANIDCARDBORDER mode. Change "
          "to EDGE_TAIWANIDCARD.\n");
    mask = static_cast<uint8_t>(~0x08);
  }
  if (out.EdgeCleanup) edgeCleanup(c.ni, f, c.pDes, mask, c.res);
}

// The route: an unchanged page is done here; others go whole or strip-wise.
void chooseRoute(WholeCropCall &c) {
  if (!c.changes && c.jfifIn == c.f.jpegOut) {
    if (c.jfifIn && c.directJpegOut)
      copyJfifUnchanged(c);
    else if (c.jfifIn)
      c.wholeImage = true;
    else
      convertRawUnchanged(c);
  } else if (static_cast<double>(c.height) / c.ni.InImage.YRes >= jpgCropEdition().dLongPageInches || c.longPage) {
    c.toStrip = true;
  } else {
    c.wholeImage = true;
  }
}

// JFIF input decoded whole; on success `source` and `srcBpl` point at it.
void decodeWholeJfif(WholeCropCall &c, const uint8_t *&source, int64_t &srcBpl) {
  NIINIMAGE &in = c.ni.InImage;
  NIOUTIMAGE &out = c.ni.OutImage;
  const uint64_t size = static_cast<uint64_t>(c.height) * c.inBpl;
  c.decoded = size <= 0xFFFFFFFFull ? AllocateMemoryInternal(nullptr, static_cast<uint32_t>(size), 0) : nullptr;
  if (!c.decoded) {
    PMLOG(0x80000001, "Low memory. Size=%u\n", static_cast<unsigned>(size));
    c.toStrip = c.stripMode = true;
    return;
  }
  NIDATA d = c.ni;
  d.OutImage.InternalUse = 0;
  d.OutImage.OutMode = c.f.inBits == 8 ? 2 : 4;
  d.OutImage.Jpeg.JPEGDecodeLines = d.OutImage.Jpeg.JPEGDecodePosY = 0;
  unsigned long jsize = c.ulSrcJFIFSize;
  long st = 0;
  long msg = g_calls.decoder(c.pSrc, &c.decoded, &d, &jsize, &st);
  if (msg == ERR_LOWMEMORY) {
    PMLOG(0x80000001, "Low memory.\n");
    c.toStrip = c.stripMode = true;
  } else if (msg < 0) {
    PMLOG(0x80000001, "Error!! Out=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(st));
    c.res.set(msg, st);
  } else {
    in.BytesPerLine = d.InImage.BytesPerLine;
    in.BitsPerPixel = d.InImage.BitsPerPixel;
    in.SamplePerPixel = d.InImage.SamplePerPixel;
    in.Pixel = d.InImage.Pixel;
    in.Line = d.InImage.Line;
    if (c.dpi) {
      in.XRes = d.InImage.XRes;
      in.YRes = d.InImage.YRes;
    }
    in.ScanMode = static_cast<uint8_t>(in.ScanMode & 0x7F);
    if (!(out.AutoCrop & 0x04)) {
      out.ImageWidth = d.OutImage.ImageWidth;
      out.ImageHeight = d.OutImage.ImageHeight;
    }
    source = static_cast<const uint8_t *>(c.decoded);
    srcBpl = in.BytesPerLine;
  }
}

// A page without crop or rotation, converted whole into *dest.
void convertWholeUnchanged(WholeCropCall &c, const uint8_t *source, int64_t srcBpl, void **dest) {
  NIINIMAGE &in = c.ni.InImage;
  NIOUTIMAGE &out = c.ni.OutImage;
  const Formats &f = c.f;
  out.ImageHeight = in.Line;
  out.ImageWidth = in.Pixel;
  bool ok;
  const uint64_t size = static_cast<uint64_t>(in.Line) * c.outBpl;
  if (f.jpegOut) {
    *dest = size <= 0xFFFFFFFFull ? AllocateMemoryInternal(nullptr, static_cast<uint32_t>(size), 0) : nullptr;
    ok = *dest != nullptr;
  } else {
    bool allocated = false;
    Result r2;
    uint8_t *d = static_cast<uint8_t *>(*dest);
    ok = jpgcrop::rawOutput(&d, size, &allocated, r2);
    if (ok) *dest = d;
  }
  if (!ok) {
    PMLOG(0x80000001, "Low memory. Size=%u\n", static_cast<unsigned>(size));
    c.toStrip = c.stripMode = true;
  }
  if (ok)
    convertLines(source, srcBpl, f.inBits, f.inSeq, static_cast<uint8_t *>(*dest), c.outBpl, f.outBits, f.outSeq,
                 static_cast<int32_t>(in.Pixel), static_cast<int32_t>(in.Line));
}

// The next page's first `request` lines, as raw lines in *reqData (decoded
// into a block of ours when *reqDecoded); `request` shrinks to what there is.
void takeNextPageLines(WholeCropCall &c, long &request, void *&reqData, bool &reqDecoded, long &msg, long &st) {
  if (c.jfifIn && request > 0) {
    NIDATA q;
    std::memset(&q, 0, sizeof q);
    q.OutImage.Jpeg.JPEGDecodeLines = static_cast<uint16_t>((request + 15) / 16 * 16);
    unsigned long qsize = c.ulSrcRequestJFIFSize;
    long qst = 0;
    long qmsg = g_calls.decoder(c.pSrcRequest, &reqData, &q, &qsize, &qst);
    NIDATA q2 = q;
    long q2st = 0;
    g_calls.decoder(nullptr, nullptr, &q2, nullptr, &q2st);  // releases the decode slot
    reqDecoded = reqData != nullptr;
    if (qmsg == ERR_LOWMEMORY) {
      PMLOG(0x80000001, "Low memory.\n");
      c.toStrip = c.stripMode = true;
    } else if (qmsg < 0) {
      PMLOG(0x80000001, "Error!! Out=%d, Status=%d\n", static_cast<int>(qmsg), static_cast<int>(qst));
      msg = qmsg, st = qst;
    } else {
      request = std::min<long>(request, q.OutImage.ImageHeight ? q.OutImage.ImageHeight : q.InImage.Line);
      if (!reqData) request = 0;
    }
  } else if (!c.jfifIn) {
    request = (!c.pSrcRequest || c.lSrcRequestLines < 1) ? 0 : std::min(request, c.lSrcRequestLines);
    reqData = c.pSrcRequest;
  }
}

// Continuous scan: the page after the lines the last document took; a
// document that runs on takes lines of the next page.
long cropContinuous(WholeCropCall &c, const uint8_t *source, int64_t srcBpl, void **dest, long &st) {
  NIINIMAGE &in = c.ni.InImage;
  const long r = takeRequest(c.id, c.rear);
  in.Line = static_cast<uint32_t>(in.Line - r);
  const uint8_t *page = source + r * srcBpl;
  long msg = 0;
  if (in.ScanType == 0) {
    msg = g_calls.deskewCrop(const_cast<uint8_t *>(page), dest, &c.ni, c.pDocInfo, &st);
    if (msg >= 0) putRequest(c.id, c.rear, 0);
  } else {
    long request = 0;
    msg = g_calls.deskewCropCont(const_cast<uint8_t *>(page), dest, &c.ni, c.pDocInfo, &st, &request, false);
    void *reqData = nullptr;
    bool reqDecoded = false;
    if (msg >= 0) {
      takeNextPageLines(c, request, reqData, reqDecoded, msg, st);
      if (msg >= 0 && !c.toStrip) {
        msg = g_calls.getDeskewCropContImage(const_cast<uint8_t *>(page), dest, &c.ni, reqData, &st, request, false);
        if (msg >= 0) putRequest(c.id, c.rear, request);
      }
    }
    if (reqDecoded) FreeMemory(reqData);
  }
  in.Line = static_cast<uint32_t>(in.Line + r);
  return msg;
}

// The cropped raw page `priv` encoded to the caller's JFIF output.
void encodeJpegOutput(WholeCropCall &c, void *priv) {
  NIOUTIMAGE &out = c.ni.OutImage;
  const Formats &f = c.f;
  NIDATA e = c.ni;
  NIINIMAGE &ei = e.InImage;
  e.OutImage.InternalUse = 0;
  ei.BitsPerPixel = static_cast<uint8_t>(f.outBits);
  ei.SamplePerPixel = static_cast<uint8_t>((f.outBits + 7) / 8);
  ei.x = ei.y = 0;
  ei.Pixel = out.ImageWidth;
  ei.Line = out.ImageHeight;
  ei.ScanMode = f.outBits == 8 ? 2 : (f.outSeq == 2 ? 8 : (f.outSeq == 5 ? 16 : 4));
  e.OutImage.OutMode = static_cast<uint16_t>((e.OutImage.OutMode & ~0xFF) | (f.outBits == 8 ? 2 : 4));
  ei.BytesPerLine = static_cast<uint32_t>((static_cast<uint64_t>(out.ImageWidth) * f.outBits + 7) / 8);
  void *made = nullptr;
  long est = 0;
  long emsg = g_calls.encoder(priv, &made, &e, c.pulDesJFIFSize, &est);
  if (emsg < 0) {
    PMLOG(0x80000001, "Error!! Out=%d, Status=%d\n", static_cast<int>(emsg), static_cast<int>(est));
    if (made) FreeMemory(made);
    c.res.set(emsg, est);
  } else {
    placeJfif(c.pDes, made);
    out.OutMode = e.OutImage.OutMode;
  }
}

// The whole page in memory: decoded, converted or cropped by the crop engine,
// encoded; short memory sends the page to the strip-wise crop instead.
// A page whose crop the engine would refuse for its working memory goes
// strip-wise, as that refusal would send it, before it is decoded whole.
bool engineRefusesPage(const WholeCropCall &c) {
  const NIINIMAGE &in = c.ni.InImage;
  if (!c.changes || !g_calls.cropWorkBytes) return false;
  if (g_calls.cropWorkBytes(in.Pixel, in.Line, in.XRes) <= kPMWorkMaxBytes) return false;
  PMLOG(0x80000001, "Low memory: the crop of %ux%u at %u dpi works past the limit.\n",
        static_cast<unsigned>(in.Pixel), static_cast<unsigned>(in.Line), static_cast<unsigned>(in.XRes));
  return true;
}

void cropWholeImage(WholeCropCall &c) {
  // locals: source and srcBpl follow a decoded page, keepId is the field's value to put back
  const uint8_t *source = static_cast<const uint8_t *>(c.pSrc);
  int64_t srcBpl = c.inBpl;
  if (c.jfifIn && engineRefusesPage(c))
    c.toStrip = c.stripMode = true;
  else if (c.jfifIn)
    decodeWholeJfif(c, source, srcBpl);
  void *priv = nullptr;
  void **dest = c.f.jpegOut ? &priv : c.pDes;
  if (!c.toStrip && !c.res.failed()) {
    long st = 0, msg = 0;
    const uint8_t keepId = c.ni.OutImage.InternalUse;
    if (!c.changes) {
      convertWholeUnchanged(c, source, srcBpl, dest);
    } else if (!c.contScan) {
      msg = g_calls.deskewCrop(const_cast<uint8_t *>(source), dest, &c.ni, c.pDocInfo, &st);
      c.ni.OutImage.InternalUse = keepId;
    } else {
      msg = cropContinuous(c, source, srcBpl, dest, st);
      c.ni.OutImage.InternalUse = keepId;
    }
    if (msg == ERR_LOWMEMORY) {
      PMLOG(0x80000001, "Low memory.\n");
      c.toStrip = c.stripMode = true;
    } else if (msg < 0) {
      PMLOG(0x80000001, "Error!! Out=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(st));
      c.res.set(msg, st);
    } else if (!c.toStrip) {
      c.res.status = st;  // e.g. the ID-card statuses
    }
    if (!c.toStrip && !c.res.failed() && c.f.jpegOut) encodeJpegOutput(c, priv);
  }
  if (priv) {
    if (!c.changes)
      FreeMemoryInternal(priv);
    else
      FreeMemory(priv);
  }
  if (c.toStrip) {
    // Whole-image work could not be had: the strip-wise crop gives the page.
    c.releaseDecoded();
    c.ni.InImage.Line = static_cast<uint32_t>(c.height);
    c.ni.InImage.Pixel = static_cast<uint32_t>(c.width);
    c.ni.InImage.BytesPerLine = static_cast<uint32_t>(c.inBpl);
    if (c.jfifIn) c.ni.InImage.ScanMode = static_cast<uint8_t>(c.ni.InImage.ScanMode | 0x80);
    c.res.status = 0;
  }
}

// The page cropped strip by strip from the input as the caller gave it.
void cropStripWise(WholeCropCall &c) {
  NIINIMAGE &in = c.ni.InImage;
  NIOUTIMAGE &out = c.ni.OutImage;
  const Formats &f = c.f;
  const bool fixed = (out.AutoCrop & 0x04) != 0;
  long pad[3];
  if (f.inBits == 8)
    pad[0] = pad[1] = pad[2] = out.Gray.BackgroundColor;
  else
    pad[0] = out.Color.BackgroundColorR, pad[1] = out.Color.BackgroundColorG, pad[2] = out.Color.BackgroundColorB;
  long W = fixed ? static_cast<long>(out.ImageWidth) : 0, H = fixed ? static_cast<long>(out.ImageHeight) : 0;
  long bpl = fixed ? (W * f.outBits + 7) / 8 : 0, st = 0;
  unsigned long size = 0;
  const long threads = std::max(1u, std::thread::hardware_concurrency());
  jpgEncoderRun();
  jpgDecoderRun();
  const JpgCropRun run{.lNumThreads = threads,
                       .lDoCrop = out.AutoCrop & 1,
                       .lDoFixedSizeCrop = fixed,
                       .lDoInputJpeg = c.jfifIn,
                       .lDoOutputJpeg = f.jpegOut,
                       .lQuality = f.quality,
                       .lDesRGBChannelSeq = f.outSeq,
                       .plDesImagePadVal = pad};
  // On i386 a row length past LONG_MAX turns negative: the crop refuses it.
  const long inBpl = static_cast<long>(c.inBpl);
  const JpgCropPage page{.pSrc = static_cast<const uint8_t *>(c.pSrc),
                         .ulJpegSizeSrc = c.ulSrcJFIFSize,
                         .lBitsPerPixel = f.inBits,
                         .lChannelSeq = f.inSeq,
                         .lSrcWidth = c.width,
                         .lSrcHeight = c.height,
                         .lSrcBytesPerLine = inBpl,
                         .lXResolution = in.XRes,
                         .lYResolution = in.YRes};
  const JpgCropAnswers answers{.pDes = reinterpret_cast<uint8_t **>(c.pDes),
                               .pulJpegSizeDes = &size,
                               .plDesWidth = &W,
                               .plDesHeight = &H,
                               .plDesBytesPerLine = &bpl,
                               .pStatus = &st};
  long msg = JPGZIZuziCrop(&run, &page, &answers);
  jpgEncoderStop();
  jpgDecoderStop();
  if (msg < 0) {
    PMLOG(0x80000001, "Error!! Out=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(st));
    c.res.set(msg, st);
    return;
  }
  if (f.jpegOut) {
    out.OutMode |= 0x80;
    *c.pulDesJFIFSize = size;
  }
  out.ImageWidth = static_cast<uint32_t>(W);
  out.ImageHeight = static_cast<uint32_t>(H);
  if (c.pDocInfo) c.pDocInfo->fSkewedAngle = 0.0f;
  if (!f.jpegOut && out.EdgeCleanup) {
    if (fixed) {
      PMLOG(0x80000001, "Warning!!Disable EdgeCleanup. EdgeCleanup doesn't work with FIXEDSIZECROP mode.\n");
    } else {
      PMLOG(0x80000001,
            "Warning!! When JpegCrop works on long page: nDoLongPage=%d, don't support EDGE_TAIWANIDCARD and "
            "EDGE_TAIWANIDCARDBORDER mode.\n",
            1);
      edgeCleanup(c.ni, f, c.pDes, static_cast<uint8_t>(~0x0C), c.res);
    }
  }
}

}  // namespace

extern "C" long jpgPMJpegCrop(const JpgCropRequest *pReq, void **pDes, unsigned long *pulDesJFIFSize, long *pStatus) {
  const JpgCropRequest &q = *pReq;
  if (!q.pNi) {
    PMLOG(0x80000001, "Error!!Bad value: pNi=%p\n", static_cast<void *>(q.pNi));
    if (pStatus) *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  NIDATA &ni = *q.pNi;
  NIINIMAGE &in = ni.InImage;
  NIOUTIMAGE &out = ni.OutImage;
  const uint8_t id = out.InternalUse;
  PMLOG(0x80000002, "In: ID=%d, AutoCrop=0x%X, Rotate=%d, EdgeCleanup=0x%X\n", id, out.AutoCrop, out.Rotate,
        out.EdgeCleanup);
  if (out.AutoCrop & 0x04)
    PMLOG(0x80000002, "In: FixedSizeCrop mode: ImageWidth=%d, ImageHeight=%d\n", static_cast<int>(out.ImageWidth),
          static_cast<int>(out.ImageHeight));
  if (id > JPG_CROP_MAX_ID) {
    PMLOG(0x80000001, "Error!!Illegal image Id: byId=%d\n", id);
    if (pStatus) *pStatus = SS_FAIL;
    return ERR_UNKNOWN;
  }
  if (!pDes || !q.pSrc) {
    PMLOG(0x80000001, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", q.pSrc, static_cast<void *>(pDes));
    if (pStatus) *pStatus = SS_ILLEGALINPUTBUFFER;
    return ERR_ILLEGALINPUTBUFFER;
  }
  WholeCropCall c{.longPage = q.lDoSetLongPage != 0,
                  .contScan = q.lIsContScan != 0,
                  .directJpegOut = q.lDoDirectJpegOutput != 0,
                  .pSrc = q.pSrc,
                  .ulSrcJFIFSize = q.ulSrcJFIFSize,
                  .pSrcRequest = q.pSrcRequest,
                  .ulSrcRequestJFIFSize = q.ulSrcRequestJFIFSize,
                  .lSrcRequestLines = q.lSrcRequestLines,
                  .pDes = pDes,
                  .pulDesJFIFSize = pulDesJFIFSize,
                  .ni = ni,
                  .pDocInfo = q.pDocInfo};
  c.id = id;
  c.jfifIn = (in.ScanMode & 0x80) != 0;
  c.rear = sideOf(in);
  outputFormat(ni, c.f, false);
  if (in.CurPages < 2) {
    putRequest(id, 0, 0);
    putRequest(id, 1, 0);
  }
  c.inBpl = in.BytesPerLine;
  // A stream that gives only an aspect ratio keeps the caller's resolution.
  c.dpi = c.jfifIn && jpgcrop::densityUnits(static_cast<const uint8_t *>(q.pSrc), q.ulSrcJFIFSize) != 0;

  readInputFormat(c);
  if (!c.res.failed()) chooseJpegOutput(c);
  c.width = static_cast<int32_t>(in.Pixel), c.height = static_cast<int32_t>(in.Line);
  c.outBpl = (static_cast<int64_t>(c.f.outBits) * c.width + 7) / 8;
  c.changes = (out.AutoCrop & 0x85) || out.Rotate != 0;
  if (!c.res.failed()) chooseRoute(c);
  if (c.wholeImage && !c.res.failed()) cropWholeImage(c);
  if (c.toStrip && !c.res.failed()) cropStripWise(c);

  c.releaseDecoded();
  if (!c.res.failed() && c.stripMode) c.res.status = SS_LOWMEMORYMODE;
  out.InternalUse = id;
  PMLOG(0x80000004, "Out: *pDes=%p\n", *pDes);
  PMLOG(0x80000004, "Out: *pulDesJFIFSize=%u\n", pulDesJFIFSize ? static_cast<unsigned>(*pulDesJFIFSize) : 0u);
  if (pStatus) *pStatus = c.res.status;
  return c.res.msg;
}
