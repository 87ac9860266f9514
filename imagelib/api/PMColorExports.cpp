// Colour detection, document type, multi-stream and colour registration
// exports: argument checks around one worker each.
#include "api/PMColorExports.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "api/PMExportFrame.h"
#include "api/PMLibrary.h"
#include "core/PMPageCheck.h"
#include "color/Color.h"
#include "core/PMDebug.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"
#include "geometry/Geometry.h"

namespace {

constexpr int kDefaultPhotoThreshold = 68;
std::atomic<int> g_photoThreshold{kDefaultPhotoThreshold};
std::atomic<bool> g_photoThresholdRead{false};

// DTHALVERNPhotoThreshold of the record's model, read once per process.
void readPhotoThreshold(const NIDATA *ni, const char *func) {
  if (g_photoThresholdRead.exchange(true)) return;
  char model[sizeof ni->Model + 1];
  PMModelText(ni, model, sizeof model);
  int32_t value = 0;
  int size = sizeof value;
  if (ReadScannerSettings(PM_INI_DEFAULT_NAME, model, "DTHALVERNPhotoThreshold", &value, &size, 'i') != 0) return;
  if (value < 0 || value > 255) {
    PMLOG(0x80000001, "%s Warning!!Wrong INI value: DTHALVERNPhotoThreshold=%d, use the default value.\n", func,
          static_cast<int>(value));
    return;
  }
  g_photoThreshold.store(value);
}

// The entry checks after the buffers and the record, each export in its order.

bool colourModeOnly(PMFrame &f) {
  const int mode = f.ni->InImage.ScanMode & NI_MODE_MASK;
  return mode >= NI_MODE_RGB || PMFrameRefuse(f, ERR_BADVALUE, SS_COLORONLY, "pNi->InImage.ScanMode", mode);
}

// The colour detector reads three-byte pixels in rows BytesPerLine apart.
bool threeBytePixels(PMFrame &f) {
  const int bits = f.ni->InImage.BitsPerPixel;
  return bits == 24 || PMFrameRefuse(f, ERR_BADVALUE, SS_BITSUNSUPPORTED, "pNi->InImage.BitsPerPixel", bits);
}

// The detector holds hue, saturation and value of every pixel at once.
bool colourDetectionWorkFits(PMFrame &f) {
  return PMFrameNeedsWorkWithin(f, AutoColorWorkBytes(f.ni->InImage.Pixel, f.ni->InImage.Line));
}

// The multi-stream split takes gray or colour pages only.
bool multiStreamMode(PMFrame &f) {
  const int mode = f.ni->InImage.ScanMode & NI_MODE_MASK;
  return mode > NI_MODE_BW || PMFrameRefuse(f, ERR_BADVALUE, SS_ILLEGALPARAM, "pNi->InImage.ScanMode", mode);
}

bool grayOrThreeBytePixels(PMFrame &f) {
  const int bits = f.ni->InImage.BitsPerPixel;
  return bits == 8 || bits == 24 ||
         PMFrameRefuse(f, ERR_BADVALUE, SS_BITSUNSUPPORTED, "pNi->InImage.BitsPerPixel", bits);
}

// The gray conversions read packed rows of the mode's depth: padded rows
// would be read as pixels.
bool packedRows(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  return in.BytesPerLine == PMPageRowBytes(in) ||
         PMFrameRefuse(f, ERR_BADVALUE, SS_ILLEGALDATA, "pNi->InImage.BytesPerLine (not the packed row)",
                       static_cast<long>(in.BytesPerLine));
}

}  // namespace

int PMDocumentTypePhotoThreshold() { return g_photoThreshold.load(); }

void PMColorExportsResetState() {
  g_photoThreshold = kDefaultPhotoThreshold;
  g_photoThresholdRead = false;
}

void PMResetDocumentTypeSettings() {
  g_photoThreshold.store(kDefaultPhotoThreshold);
  g_photoThresholdRead.store(false);
}

extern "C" PM_EXPORT long AutoColorDetection(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  // pDes may be NULL (the answer is the status alone); the frame's buffer
  // test then sees a placeholder.
  void *noOutput = nullptr;
  PMFrame f = PMFrameOf("AutoColorDetection", nullptr, pSrc, pDes ? pDes : &noOutput, pNi);
  f.noRecordStatus = SS_ILLEGALDATA;
  long &msg = f.msg, &status = f.status;
  if (PMFrameEnterChecks(f, {PMFrameNeedsBuffers, PMFrameNeedsRecord, colourModeOnly, threeBytePixels, PMFrameNeedsRgbPage,
                             colourDetectionWorkFits})) {
    PMLOG(0x80000001, "ACThreshold=%d\n", pNi->OutImage.ACThreshold);
    uint8_t *out = pDes ? static_cast<uint8_t *>(*pDes) : nullptr;
    // The worker's G4 step would release the caller's buffer and its coded
    // data could not come back: this export gives uncompressed output only.
    NIDATA work = *pNi;
    work.OutImage.BW.Compression = 0;
    const long r = AutoColor(static_cast<const uint8_t *>(pSrc), out, &work, pNi->OutImage.ACThreshold, &status);
    pNi->OutImage.ImageWidth = work.OutImage.ImageWidth;
    pNi->OutImage.ImageHeight = work.OutImage.ImageHeight;
    pNi->OutImage.BW.BytesPerLine = work.OutImage.BW.BytesPerLine;
    if (r < 0) {
      msg = ERR_NOTAVAILABLE;
      status = PMNotAvailableStatus(msg, status);
    } else if (status == SS_ISCOLOR && out) {
      memcpy(out, pSrc, static_cast<size_t>(pNi->InImage.Line) * pNi->InImage.BytesPerLine);
    }
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long DocumentType(void *pSrc, void **, pLNIDATA pNi, void *, long *pStatus) try {
  // pDes is not read; the frame's buffer test sees a placeholder.
  void *noOutput = nullptr;
  PMFrame f = PMFrameOf("DocumentType", "DT", pSrc, &noOutput, pNi);
  if (PMFrameEnter(f) && PMFrameNeedsGrayOrColor(f) &&
      // The detector sizes pixels by the depth and the channel order by the mode.
      PMFrameNeedsPage(f, PM_PAGE_ANY_COLOUR, true)) {
    readPhotoThreshold(pNi, f.func);
    const NIINIMAGE &in = pNi->InImage;
    const NIEDGE &edge = pNi->OutImage.Edge;
    const int64_t width = static_cast<int64_t>(in.Pixel) - edge.Left - edge.Right;
    const int64_t height = static_cast<int64_t>(in.Line) - edge.Top - edge.Bottom;
    if (width <= 0 || height <= 0) {
      PMLOG(0x80000001,
            "NIDATA.OutImage.Edge range has covered the whole image. No need to check document type.\n");
    } else {
      const uint64_t row = PMStride(in);
      const uint64_t bits = in.BitsPerPixel;
      const uint8_t *start = static_cast<const uint8_t *>(pSrc) + (static_cast<uint64_t>(in.y) + edge.Top) * row +
                             (bits * in.x + 7) / 8 + (bits * edge.Left + 7) / 8;
      const long seq = PMChannelSeqOfMode(in.ScanMode & NI_MODE_MASK);
      long type = 0;
      if (PMFirmVariant()) {
        const DocTypePage page{.pixels = start,
                               .bitsPerPixel = in.BitsPerPixel,
                               .channelSeq = seq,
                               .width = static_cast<long>(width),
                               .height = static_cast<long>(height),
                               .bytesPerLine = static_cast<long>(row),
                               .xResolution = in.XRes,
                               .yResolution = in.YRes};
        f.msg = dtDTDocumentType_Halvern(&page, g_photoThreshold.load(), &type, &f.status);
        if (f.msg >= 0 && type == 2) f.status = SS_DOCTYPE_PHOTO;
      } else {
        f.msg = dtDTDocumentType(start, in.BitsPerPixel, seq, static_cast<long>(width), static_cast<long>(height),
                                 static_cast<long>(row), in.XRes, in.YRes, &type, &f.status);
        if (f.msg >= 0) {
          switch (type) {
            case 1: f.status = SS_DOCTYPE_TEXT; break;
            case 2: f.status = SS_DOCTYPE_PHOTO; break;
            case 3: f.status = SS_DOCTYPE_MIXED; break;
            case 4:
              PMLOG(0x80000001, "PMDTType_Card type image belongs to SS_DOCTYPE_MIXED.\n");
              f.status = SS_DOCTYPE_MIXED;
              break;
            default: break;
          }
        }
      }
      f.status = PMNotAvailableStatus(f.msg, f.status);
    }
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long MultiStream(void *pSrc, void **, pLNIDATA pNi, void *, long *pStatus) try {
  // pDes is not read; the frame's buffer test sees a placeholder.
  void *noOutput = nullptr;
  PMFrame f = PMFrameOf("MultiStream", nullptr, pSrc, &noOutput, pNi);
  long &msg = f.msg, &status = f.status;
  if (PMFrameEnterChecks(f, {PMFrameNeedsBuffers, PMFrameNeedsRecord, multiStreamMode, grayOrThreeBytePixels,
                             PMFrameNeedsGrayOrColorPage, packedRows})) {
    msg = DoMultiStream(static_cast<const uint8_t *>(pSrc), nullptr, pNi, &status);
    status = PMNotAvailableStatus(msg, status);
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long ColorRegistration(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  PMFrame f = PMFrameOf("ColorRegistration", nullptr, pSrc, pDes, pNi);
  f.noRecordStatus = SS_ILLEGALDATA;
  long &msg = f.msg, &status = f.status;
  if (PMFrameEnterChecks(f, {PMFrameNeedsBuffers, PMFrameNeedsRecord, colourModeOnly, PMFrameNeedsColourPage})) {
    msg = DoColorRegistration(static_cast<const uint8_t *>(pSrc), reinterpret_cast<uint8_t **>(pDes), pNi, 0, &status);
    status = PMNotAvailableStatus(msg, status);
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
