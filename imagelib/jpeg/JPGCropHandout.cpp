// Crop and hand-out of a stored page: short pages cropped whole through the
// crop engine, others record by record unchanged or through the strip-wise
// crop, a long fixed-size page in two passes.
#include <algorithm>
#include <cstring>
#include <thread>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "jpeg/JPGCodec.h"
#include "jpeg/JPGCrop.h"
#include "jpeg/JPGCropCore.h"
#include "jpeg/JPGJpeg.h"

namespace {

long threadCount() { return std::max(1u, std::thread::hardware_concurrency()); }

int channelSeqOfMode(int mode) { return mode == 8 ? 2 : (mode == 16 ? 5 : 1); }

struct Route {
  long msg = 0, status = 0;             // the call's message code (below 0: failed) and status word
  bool failed() const { return msg < 0; }
};

// The stored page described in a copy of the caller's record.
NIDATA storedPage(const NIDATA &ni, const jpgCropRecord &r, bool decodedWhole) {
  NIDATA c = ni;
  NIINIMAGE &in = c.InImage;
  in.x = in.y = 0;
  if (decodedWhole) {
    in.ScanMode = static_cast<uint8_t>((in.ScanMode & 0x78) | (r.nChannels == 1 ? 2 : 4));
    in.BitsPerPixel = r.nChannels == 1 ? 8 : 24;
    in.SamplePerPixel = r.nChannels == 1 ? 1 : 3;
  } else {
    const int mode = r.nChannels == 1 ? 2 : (r.nChannelSeq == 2 ? 8 : (r.nChannelSeq == 5 ? 16 : 4));
    in.ScanMode = static_cast<uint8_t>(mode | (r.nIsJpeg ? 0x80 : 0));
    in.BitsPerPixel = static_cast<uint8_t>(r.nChannels * r.nDepth);
    in.SamplePerPixel = static_cast<uint8_t>(r.nChannels);
    in.XRes = static_cast<uint16_t>(r.nResolutionX);
    in.YRes = static_cast<uint16_t>(r.nResolutionY);
  }
  in.Pixel = static_cast<uint32_t>(r.nImageWidth);
  in.Line = static_cast<uint32_t>(r.nImageHeight);
  in.BytesPerLine = static_cast<uint32_t>(r.nImageWidthStep);
  if (decodedWhole) {
    in.XRes = static_cast<uint16_t>(r.nResolutionX);
    in.YRes = static_cast<uint16_t>(r.nResolutionY);
  }
  return c;
}

// Hands out the stored record that holds the next line, unchanged or with
// its pixels moved to the output layout.
void passThrough(jpgCropRecord &r, bool jpegOut, int outBits, long outSeq, void **pDes, unsigned long *pSize,
                 long *plLines, Route &out) {
  int32_t base = 0;
  jpgCropImage *img = r.pFirst;
  while (img && base + img->nLines <= r.nNowPosOfImage) base += img->nLines, img = img->pNext;
  if (!img || !img->pMemory) {
    out.msg = ERR_BADVALUE, out.status = SS_ILLEGALDATA;
    PMLOG(0x80000001, "Error!! Out=%d, Status=%d\n", static_cast<int>(out.msg), static_cast<int>(out.status));
    return;
  }
  if (r.nNowPosOfImage == 0) {
    r.nTop = r.nLeft = 0;
    r.nRight = r.nImageWidth;
    r.nBottom = r.nImageHeight;
    r.nDesWidth = r.nImageWidth;
    r.nDesHeight = r.nImageHeight;
    r.nDesBytesPerLine = r.nImageWidthStep;
  }
  jpgcrop::Result res;
  if (jpegOut) {
    uint8_t *des = static_cast<uint8_t *>(*pDes);
    if (jpgcrop::deliverJfif(img->pMemory, static_cast<uint64_t>(img->nImageSize), &des, res)) {
      *pDes = des;
      *pSize = static_cast<unsigned long>(img->nImageSize);
    }
  } else {
    const int64_t outBpl = (static_cast<int64_t>(r.nDesWidth) * outBits + 7) / 8;
    uint8_t *des = static_cast<uint8_t *>(*pDes);
    bool allocated = false;
    if (jpgcrop::rawOutput(&des, static_cast<uint64_t>(img->nLines + 1) * outBpl, &allocated, res)) {
      *pDes = des;
      if (allocated) std::memset(des, 0, static_cast<size_t>(static_cast<uint64_t>(img->nLines + 1) * outBpl));
      int32_t ip[4], op[4];
      jpgGetRGBChannelSequence(r.nChannels, r.nChannelSeq, ip);
      jpgGetRGBChannelSequence(outBits / 8, outSeq, op);
      const int inBpp = r.nChannels, outBpp = outBits / 8;
      const bool copy = inBpp == 1 || (inBpp == outBpp && std::equal(ip, ip + 3, op));
      for (int32_t y = 0; y < img->nLines; ++y) {
        const uint8_t *s = img->pMemory + static_cast<int64_t>(y) * r.nImageWidthStep;
        uint8_t *d = des + y * outBpl;
        if (copy) {
          std::memcpy(d, s, static_cast<size_t>(std::min<int64_t>(r.nDesBytesPerLine, outBpl)));
          continue;
        }
        for (int32_t x = 0; x < r.nDesWidth; ++x) {
          d[x * outBpp + op[0]] = s[x * inBpp + ip[0]];
          d[x * outBpp + op[1]] = s[x * inBpp + ip[1]];
          d[x * outBpp + op[2]] = s[x * inBpp + ip[2]];
        }
      }
    }
  }
  if (res.failed()) {
    out.msg = res.msg, out.status = res.status;
    PMLOG(0x80000001, "Low memory!! Size=%u\n", static_cast<unsigned>(img->nImageSize));
    return;
  }
  *plLines = img->nLines;
  r.nNowPosOfImage += img->nLines;
  if (r.nNowPosOfImage < r.nDesHeight) {
    out.status = SS_MORESTRIPS;
  } else {
    r.nNowPosOfImage = r.nDesHeight;
    out.status = 0;
  }
}

}  // namespace

namespace {

// One hand-out call: the caller's arguments and what its steps find out.
struct HandoutCall {
  // The caller's arguments.
  long lDoSetLongPage;                 // 1: the page is handed out strip-wise
  long lIsContScan;                    // 1: a continuous scan
  void *pSrcRequest;                   // lines of the next page the crop asked for, or null
  unsigned long ulSrcRequestJFIFSize;  // their bytes when they are JFIF
  long lSrcRequestLines;               // their lines
  void **pDes;                         // the output strip
  unsigned long *pulDesJFIFSize;       // bytes of a JFIF output strip
  long *plDesStripHeight;              // lines of the output strip
  NIDATA &ni;                          // the export's page and output record
  pLDOCUMENTINFO pDocInfo;             // the document facts the crop writes

  // What the steps find.
  uint8_t id = 0;
  jpgCropRecord *rec = nullptr;         // the id's stored page
  bool fixed = false;          // fixed-size crop
  bool longFixed = false;      // ... of a long page: cropped whole first, then handed out strip-wise
  bool changes = false;        // crop, deskew or rotation asked for
  bool several = false;        // a JFIF page of several records, decoded whole
  bool one = false;            // a page of one record, cropped whole
  bool handed = false;         // the whole-page route gave the page
  void *firstPass = nullptr;   // raw output of a long fixed page's first pass
  NIDATA copy{};               // the stored page as the whole-page route saw it
  Route res{};                          // the call's message code and status word
};

// Several documents on a flatbed page are not cropped here.
bool multipleFlatbedAllowed(const NIDATA &ni, Route &res) {
  if ((ni.InImage.ScanType < 1 || ni.InImage.ScanType > 3) && (ni.OutImage.AutoCrop & 0x80)) {
    PMLOG(0x80000001, "Error!!Wrong parameters. Not support multiple FB cropping.\n");
    res.msg = ERR_NOTSUPPORT, res.status = SS_ILLEGALDATA;
    return false;
  }
  return true;
}

// The JFIF records of the page decoded one below the other into `src`.
bool decodeStoredRecords(const jpgCropRecord &rec, void *src) {
  bool ok = src != nullptr;
  int decodedRecords = 0;
  uint8_t *at = static_cast<uint8_t *>(src);
  for (jpgCropImage *p = rec.pFirst; p && ok; p = p->pNext) {
    NIDATA d;
    std::memset(&d, 0, sizeof d);
    d.OutImage.OutMode = rec.nChannels == 1 ? 2 : 4;
    void *dst = at;
    unsigned long n = static_cast<unsigned long>(p->nImageSize);
    long st = 0;
    if (jpgCropCalls().decoder(p->pMemory, &dst, &d, &n, &st) < 0 || dst != at) {
      PMLOG(0x80000001, "Jpeg failed! Don't support single cropping and deskewing.\n");
      ok = false;
      break;
    }
    at += static_cast<int64_t>(rec.nImageWidthStep) * p->nLines;
    ++decodedRecords;
  }
  if (ok && decodedRecords < rec.nImageStripNum) {
    PMLOG(0x80000001, "Don't support single cropping and deskewing.\n");
    ok = false;
  }
  return ok;
}

// The caller's record takes the geometry the whole-page crop gave.
void adoptWholeResult(HandoutCall &c) {
  NIOUTIMAGE &out = c.ni.OutImage;
  const jpgCropRecord &rec = *c.rec;
  out.OutMode = c.copy.OutImage.OutMode;
  out.ImageWidth = c.copy.OutImage.ImageWidth;
  out.ImageHeight = c.copy.OutImage.ImageHeight;
  *c.plDesStripHeight = c.copy.OutImage.ImageHeight;
  if (c.one) {
    NIINIMAGE &in = c.ni.InImage;
    in.x = in.y = 0;
    in.ScanMode = static_cast<uint8_t>((in.ScanMode & 0x80) | (c.copy.InImage.ScanMode & 0x7F));
    in.BitsPerPixel = c.copy.InImage.BitsPerPixel;
    in.SamplePerPixel = c.copy.InImage.SamplePerPixel;
    in.Pixel = static_cast<uint32_t>(rec.nImageWidth);
    in.Line = static_cast<uint32_t>(rec.nImageHeight);
    in.BytesPerLine = static_cast<uint32_t>(rec.nImageWidthStep);
    in.XRes = static_cast<uint16_t>(rec.nResolutionX);
    in.YRes = static_cast<uint16_t>(rec.nResolutionY);
  }
}

// Whole-page routes: the page decoded whole, or its one record, through the
// whole-image crop; a long fixed page's first pass goes to `firstPass`.
void cropStoredPageWhole(HandoutCall &c) {
  jpgCropRecord *rec = c.rec;
  void *src = nullptr;
  unsigned long srcSize = 0;
  bool ok = true;
  if (c.several) {
    const uint64_t size = static_cast<uint64_t>(rec->nImageHeight) * rec->nImageWidthStep;
    src = size <= 0xFFFFFFFFull ? AllocateMemoryInternal(nullptr, static_cast<uint32_t>(size), 0) : nullptr;
    PMLOG(0x80000003, "AllocateMemory. pSrcImageMem=%p, Size=%u.\n", src, static_cast<unsigned>(size));
    ok = decodeStoredRecords(*rec, src);
    c.copy = storedPage(c.ni, *rec, true);
  } else {
    src = rec->pFirst->pMemory;
    srcSize = static_cast<unsigned long>(rec->pFirst->nImageSize);
    c.copy = storedPage(c.ni, *rec, false);
  }
  if (ok) {
    long direct = rec->nDoDirectJpegOut;
    void **dest = c.pDes;
    unsigned long *size = c.pulDesJFIFSize;
    if (c.longFixed) {
      c.copy.OutImage.AutoCrop = static_cast<uint8_t>(c.copy.OutImage.AutoCrop & ~0x04);
      c.copy.OutImage.Gray.Compression = c.copy.OutImage.Color.Compression = 0;
      c.copy.OutImage.OutMode = static_cast<uint16_t>(c.copy.InImage.ScanMode & 0x7F);
      direct = 0;
      dest = &c.firstPass;
      size = nullptr;
      if (c.one) rec->nDoDirectJpegOut = 0;
    }
    DOCUMENTINFO doc;
    std::memset(&doc, 0, sizeof doc);
    long st = 0;
    const JpgCropRequest whole{.lDoSetLongPage = c.lDoSetLongPage,
                               .lIsContScan = c.lIsContScan,
                               .lDoDirectJpegOutput = direct,
                               .pSrc = src,
                               .ulSrcJFIFSize = srcSize,
                               .pSrcRequest = c.pSrcRequest,
                               .ulSrcRequestJFIFSize = c.ulSrcRequestJFIFSize,
                               .lSrcRequestLines = c.lSrcRequestLines,
                               .pNi = &c.copy,
                               .pDocInfo = &doc};
    long msg = jpgPMJpegCrop(&whole, dest, size, &st);
    if (msg < 0) {
      PMLOG(0x80000001, "%s\n", c.several ? "Don't support single cropping and deskewing."
                                          : "Don't support long page cropping on single strip.");
      if (c.firstPass) FreeMemory(c.firstPass);
      c.firstPass = nullptr;
    } else {
      if (c.pDocInfo) c.pDocInfo->fSkewedAngle = doc.fSkewedAngle;
      c.handed = true;
      c.res.status = st;
      if (!c.longFixed) adoptWholeResult(c);
    }
  }
  if (c.several && src) FreeMemoryInternal(src);
}

// Second pass: the first pass's raw output becomes a new stored page.
void storeFirstPassAsPage(HandoutCall &c) {
  NIDATA &ni = c.ni;
  NIOUTIMAGE &out = ni.OutImage;
  NIINIMAGE &in = ni.InImage;
  in.x = in.y = 0;
  out.AutoCrop = 4;
  out.Rotate = 0;
  out.Merge2Side = 0;
  out.EdgeCleanup = 0;
  out.BadPixelRemoval = 0;
  in.ScanMode = c.copy.InImage.ScanMode & 0x7F;
  in.BitsPerPixel = c.copy.InImage.BitsPerPixel;
  in.SamplePerPixel = c.copy.InImage.SamplePerPixel;
  in.Pixel = c.copy.OutImage.ImageWidth;
  in.Line = c.copy.OutImage.ImageHeight;
  in.BytesPerLine = static_cast<uint32_t>((static_cast<uint64_t>(in.BitsPerPixel) * in.Pixel + 7) / 8);
  in.XRes = static_cast<uint16_t>(c.rec->nResolutionX);
  in.YRes = static_cast<uint16_t>(c.rec->nResolutionY);
  const bool jpegOut = in.BitsPerPixel == 8 ? out.Gray.Compression == 2 : out.Color.Compression == 2;
  const uint8_t quality = jpegOut ? (in.BitsPerPixel == 8 ? out.Gray.JPEGQuality : out.Color.JPEGQuality) : 0;
  const long rear = in.ScanType == 3 || (in.ScanType == 2 && in.CurPages % 2 == 0);
  long st = 0;
  jpgPMReset(&out.InternalUse, 0);
  long msg = jpgPMAssignedImageId(&out.InternalUse, &st);
  if (msg >= 0) {
    JpgCropInput input{};
    input.jpegOut = jpegOut, input.quality = quality;
    input.src = static_cast<const uint8_t *>(c.firstPass);
    input.bits = in.BitsPerPixel, input.seq = in.BitsPerPixel != 8 ? 1 : 0;
    input.width = in.Pixel, input.height = in.Line, input.pitch = in.BytesPerLine;
    input.xres = in.XRes, input.yres = in.YRes;
    msg = jpgPMSetInput(&out.InternalUse, rear, &input, &st);
  }
  if (msg >= 0) msg = jpgPMFinishInput(&out.InternalUse, rear, jpegOut, quality, &st);
  if (c.firstPass) FreeMemory(c.firstPass);
  c.firstPass = nullptr;
  c.id = out.InternalUse;
  if (msg < 0) {
    PMLOG(0x80000001, "Error!!\n");
    c.res.msg = ERR_UNKNOWN, c.res.status = SS_FAIL;
  } else if (c.id > JPG_CROP_MAX_ID || c.id == 0) {
    PMLOG(0x80000001, "Error!!Illegal image Id: byId=%d\n", c.id);
    c.res.msg = ERR_UNKNOWN, c.res.status = SS_FAIL;
  } else if (multipleFlatbedAllowed(ni, c.res)) {
    c.rec = jpgPMRecord(c.id);
    c.handed = false;  // the strip route hands out the new page
  }
}

// The output layout of the strip-wise hand-out.
struct StripOutput {
  bool jpegOut = false;                 // flag: hand out JFIF
  uint8_t quality = 0;                  // JPEG quality code of a JFIF output
  int outBits = 8;                      // bits per output pixel
  long outSeq = 0;                      // output channel order, 0 to 5
};

// The caller's record describes the stored page; the output layout follows
// its channels and the caller's compression.
StripOutput describeStripOutput(HandoutCall &c) {
  const jpgCropRecord &r = *c.rec;
  NIINIMAGE &in = c.ni.InImage;
  NIOUTIMAGE &out = c.ni.OutImage;
  in.x = in.y = 0;
  in.BitsPerPixel = static_cast<uint8_t>(r.nDepth * r.nChannels);
  in.SamplePerPixel = static_cast<uint8_t>(r.nChannels);
  in.Pixel = static_cast<uint32_t>(r.nImageWidth);
  in.Line = static_cast<uint32_t>(r.nImageHeight);
  in.BytesPerLine = static_cast<uint32_t>(r.nImageWidthStep);
  in.XRes = static_cast<uint16_t>(r.nResolutionX);
  in.YRes = static_cast<uint16_t>(r.nResolutionY);
  StripOutput o;
  if (r.nChannels == 1 && out.Gray.Compression == 2)
    o.jpegOut = true, o.quality = out.Gray.JPEGQuality;
  else if (r.nChannels >= 3 && out.Color.Compression == 2)
    o.jpegOut = true, o.quality = out.Color.JPEGQuality;
  if (o.jpegOut && !c.pulDesJFIFSize) {
    PMLOG(0x80000001, "Error!!Bad value: pulDesJFIFSize=%p\n", static_cast<void *>(c.pulDesJFIFSize));
    c.res.msg = ERR_BADVALUE, c.res.status = SS_BADVALUE;
  } else if (!o.jpegOut && (out.OutMode & 0x80)) {
    PMLOG(0x80000001,
          "Warning!! nDoOutputJpeg=%d, but pNi->OutImage.OutMode=%d has set with JPEGACCESS. Remove JPEGACCESS "
          "setting.\n",
          0, out.OutMode);
    out.OutMode = static_cast<uint16_t>(out.OutMode & ~0x80);
  }
  if (r.nChannels == 1) {
    out.OutMode = static_cast<uint16_t>((out.OutMode & ~0x7F) | 2);
  } else if ((out.OutMode & 0x7F) == 8 || (out.OutMode & 0x7F) == 16) {
    o.outSeq = channelSeqOfMode(out.OutMode & 0x7F), o.outBits = 32;
  } else {
    o.outSeq = 1, o.outBits = 24;
    out.OutMode = static_cast<uint16_t>((out.OutMode & ~0x7F) | 4);
  }
  if (o.jpegOut && o.outBits == 32) o.outSeq = 1, o.outBits = 24;
  return o;
}

// The next strip of the stored page through the strip-wise crop.
void cropNextStrip(HandoutCall &c, const StripOutput &o, unsigned long &size, long &lines, long &W, long &H) {
  jpgCropRecord &r = *c.rec;
  const NIOUTIMAGE &out = c.ni.OutImage;
  long bpl = 0;
  long pad[3];
  if (r.nChannels == 1)
    pad[0] = pad[1] = pad[2] = out.Gray.BackgroundColor;
  else
    pad[0] = out.Color.BackgroundColorR, pad[1] = out.Color.BackgroundColorG, pad[2] = out.Color.BackgroundColorB;
  if (c.fixed) {
    W = out.ImageWidth, H = out.ImageHeight;
    bpl = (W * o.outBits + 7) / 8;
  }
  jpgEncoderRun();
  jpgDecoderRun();
  long st = 0;
  const JpgCropRun run{.lNumThreads = threadCount(),
                       .lDoCrop = out.AutoCrop & 1,
                       .lDoFixedSizeCrop = c.fixed,
                       .lDoInputJpeg = r.nIsJpeg,
                       .lDoOutputJpeg = o.jpegOut,
                       .lQuality = o.quality,
                       .lDesRGBChannelSeq = o.outSeq,
                       .plDesImagePadVal = pad};
  const JpgCropAnswers answers{.pDes = reinterpret_cast<uint8_t **>(c.pDes),
                               .pulJpegSizeDes = &size,
                               .plDesWidth = &W,
                               .plDesHeight = &H,
                               .plDesBytesPerLine = &bpl,
                               .pStatus = &st};
  long msg = JPGZIZuziCropStrip(&run, &r, o.jpegOut ? jpgCropEdition().nJpegOutStripMax : 0, &answers, &lines);
  jpgEncoderStop();
  jpgDecoderStop();
  if (msg < 0) {
    PMLOG(0x80000001, "Error!! Out=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(st));
    c.res.msg = msg, c.res.status = st;
  } else {
    c.res.status = st;
  }
}

// The caller's record takes the strip's geometry; a page handed out in one
// strip is edge-cleaned.
void finishStrip(HandoutCall &c, const StripOutput &o, unsigned long size, long lines, long W, long H) {
  NIOUTIMAGE &out = c.ni.OutImage;
  if (o.jpegOut) {
    out.OutMode |= 0x80;
    *c.pulDesJFIFSize = size;
  }
  *c.plDesStripHeight = lines;
  out.ImageWidth = static_cast<uint32_t>(W);
  out.ImageHeight = static_cast<uint32_t>(H);
  if (c.pDocInfo) c.pDocInfo->fSkewedAngle = 0.0f;
  if (o.jpegOut || !out.EdgeCleanup) return;
  if (c.fixed) {
    PMLOG(0x80000001, "Warning!!Disable EdgeCleanup. EdgeCleanup doesn't work with FIXEDSIZECROP mode.\n");
  } else if (lines >= 1 && lines == H) {
    PMLOG(0x80000001,
          "Warning!! When JpegCrop works on long page: nDoLongPageOnMultiStrip=%d, don't support "
          "EDGE_TAIWANIDCARD and EDGE_TAIWANIDCARDBORDER mode.\n",
          1);
    const long keep = c.res.status;
    long st = 0;
    long msg = jpgPMEdgeCleanup(c.ni, o.outBits, c.pDes, static_cast<uint8_t>(~0x0C), &st);
    if (msg < 0)
      c.res.msg = msg, c.res.status = st;
    else
      c.res.status = keep;
    if (msg >= 0) *c.plDesStripHeight = out.ImageHeight;
  }
}

// Strip route: the record that holds the next line handed out unchanged, or
// the next strip through the strip-wise crop.
void handOutStrip(HandoutCall &c) {
  jpgCropRecord &r = *c.rec;
  const StripOutput o = describeStripOutput(c);
  long lines = 0, W = 0, H = 0;
  unsigned long size = 0;
  if (!c.res.failed()) {
    const NIOUTIMAGE &out = c.ni.OutImage;
    const bool pass =
        !c.fixed && !(out.AutoCrop & 0x01) && r.nIsJpeg == (o.jpegOut ? 1 : 0) && (!r.nIsJpeg || r.nDoDirectJpegOut);
    if (pass) {
      passThrough(r, o.jpegOut, o.outBits, o.outSeq, c.pDes, &size, &lines, c.res);
      W = r.nDesWidth, H = r.nDesHeight;
    } else {
      cropNextStrip(c, o, size, lines, W, H);
    }
  }
  if (!c.res.failed()) finishStrip(c, o, size, lines, W, H);
}

}  // namespace

extern "C" long jpgPMJpegCropStrip(const JpgCropRequest *pReq, void **pDes, unsigned long *pulDesJFIFSize,
                                   long *plDesStripHeight, long *pStatus) {
  const JpgCropRequest &q = *pReq;
  if (!q.pNi) {
    PMLOG(0x80000001, "Error!!Bad value: pNi=%p\n", static_cast<void *>(q.pNi));
    if (pStatus) *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  NIDATA &ni = *q.pNi;
  NIOUTIMAGE &out = ni.OutImage;
  HandoutCall c{.lDoSetLongPage = q.lDoSetLongPage,
                .lIsContScan = q.lIsContScan,
                .pSrcRequest = q.pSrcRequest,
                .ulSrcRequestJFIFSize = q.ulSrcRequestJFIFSize,
                .lSrcRequestLines = q.lSrcRequestLines,
                .pDes = pDes,
                .pulDesJFIFSize = pulDesJFIFSize,
                .plDesStripHeight = plDesStripHeight,
                .ni = ni,
                .pDocInfo = q.pDocInfo};
  c.id = out.InternalUse;
  PMLOG(0x80000002, "In: ID=%d, AutoCrop=%d, Rotate=%d, EdgeCleanup=%d\n", c.id, out.AutoCrop, out.Rotate,
        out.EdgeCleanup);
  if (c.id > JPG_CROP_MAX_ID) {
    PMLOG(0x80000001, "Error!!Illegal image Id: byId=%d\n", c.id);
    if (pStatus) *pStatus = SS_FAIL;
    return ERR_UNKNOWN;
  }
  c.rec = jpgPMRecord(c.id);
  jpgCropRecord *rec = c.rec;
  if (multipleFlatbedAllowed(ni, c.res) && (!plDesStripHeight || !pDes)) {
    PMLOG(0x80000001, "Error!!Illegal input buffer: nImageStripNum=%d, pDes=%p\n", rec->nImageStripNum,
          static_cast<void *>(pDes));
    c.res.msg = ERR_ILLEGALINPUTBUFFER, c.res.status = SS_ILLEGALINPUTBUFFER;
  }
  if (c.res.failed()) {
    if (pStatus) *pStatus = c.res.status;
    return c.res.msg;
  }
  c.fixed = (out.AutoCrop & 0x04) != 0;
  c.longFixed = c.fixed && rec->nResolutionY > 0 &&
                static_cast<double>(out.ImageHeight) / rec->nResolutionY >= jpgCropEdition().dLongPageInches;
  c.changes = (out.AutoCrop & 0x85) || out.Rotate;
  const double inches = rec->nResolutionY > 0 ? static_cast<double>(rec->nImageHeight) / rec->nResolutionY : 0;

  // Whole-page routes: the page decoded whole, or its one record.
  // Only before the hand-out has begun: a page handed out in pieces (the
  // second pass of a long fixed page among them) goes on strip-wise.
  const bool fresh = rec->nNowPosOfImage == 0 && rec->nNowPosOfPage == 0;
  c.several = fresh && c.changes && rec->nImageStripNum >= 2 && rec->nIsJpeg == 1 && rec->nImageHeight <= 32768;
  c.one = fresh && rec->nImageStripNum == 1 && inches < jpgCropEdition().dLongPageInches;
  if (c.several || c.one) cropStoredPageWhole(c);
  if (c.handed && c.longFixed) storeFirstPassAsPage(c);
  if (!c.handed && !c.res.failed()) handOutStrip(c);

  PMLOG(0x80000004, "Out: *pDes=%p\n", pDes ? *pDes : nullptr);
  PMLOG(0x80000004, "Out: *pulDesJFIFSize=%u\n", pulDesJFIFSize ? static_cast<unsigned>(*pulDesJFIFSize) : 0u);
  PMLOG(0x80000004, "Out: *plDesStripHeight=%d\n", static_cast<int>(*plDesStripHeight));
  out.InternalUse = c.id;
  if (pStatus) *pStatus = c.res.status;
  return c.res.msg;
}
