// Whole-page crop: one page in one buffer (JFIF or raw lines) cropped to its
// content, placed on a fixed size when asked, and returned whole.
#include <climits>
#include <cstring>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "jpeg/JPGCropCore.h"
#include "jpeg/JPGJpeg.h"

using namespace jpgcrop;

namespace {

void fail(Result &res, long msg, long status, const char *text = "Error!!Norvex Jpeg failed") {
  PMLOG(0x80000001, "%s: Out=%d, Status=%d\n", text, static_cast<int>(msg), static_cast<int>(status));
  res.set(msg, status);
}

// A JFIF stream made by the own codec, released with the call.
struct OwnedJfif {
  uint8_t *p = nullptr;
  ~OwnedJfif() {
    if (p) FreeMemory(p);
  }
};

}  // namespace

extern "C" long JPGZIZuziCrop(long lNumThreads, long lDoCrop, long lDoFixedSizeCrop, long lDoInputJpeg,
                              const uint8_t *pSrc, unsigned long ulJpegSizeSrc, long lBitsPerPixel, long lChannelSeq,
                              long lSrcWidth, long lSrcHeight, long lSrcBytesPerLine, long lXResolution,
                              long lYResolution, long lDoOutputJpeg, long lQuality, uint8_t **pDes,
                              unsigned long *pulJpegSizeDes, long lDesRGBChannelSeq, const long *plDesImagePadVal,
                              long *plDesWidth, long *plDesHeight, long *plDesBytesPerLine, long *pStatus) {
  PMLOG(0x80000003, "In: Crop=%d, Fixed=%d, InJpeg=%d, OutJpeg=%d, W=%d, H=%d, Bits=%d\n", static_cast<int>(lDoCrop),
        static_cast<int>(lDoFixedSizeCrop), static_cast<int>(lDoInputJpeg), static_cast<int>(lDoOutputJpeg),
        static_cast<int>(lSrcWidth), static_cast<int>(lSrcHeight), static_cast<int>(lBitsPerPixel));
  Result res;
  if (lNumThreads < 1) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (!pDes || !pSrc || !plDesWidth || !pulJpegSizeDes || !plDesBytesPerLine || !plDesHeight ||
             (lDoFixedSizeCrop && !plDesImagePadVal)) {
    fail(res, ERR_BADVALUE, SS_BADVALUE);
  } else if (lDoInputJpeg && ulJpegSizeSrc == 0) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (!lDoInputJpeg && lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
    fail(res, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, "Error!!Norvex Jpeg unsupported");
  } else if (!lDoInputJpeg && (lSrcWidth < 1 || lSrcHeight < 1 || lSrcWidth > 65535 || lXResolution < 1 ||
                               lYResolution < 1 || lSrcBytesPerLine < lSrcWidth * lBitsPerPixel / 8)) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (!lDoInputJpeg && (lChannelSeq < 0 || lChannelSeq > 5)) {
    res.set(ERR_NOTSUPPORT, SS_BADMODE);
  } else if (lDesRGBChannelSeq < 0 || lDesRGBChannelSeq > 5) {
    res.set(ERR_NOTSUPPORT, SS_BADMODE);
  } else if (lDoOutputJpeg && lDoFixedSizeCrop && (*plDesWidth > 65535 || *plDesHeight > 65520)) {
    fail(res, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, "Error!!Norvex Jpeg unsupported");
  } else if (lDoOutputJpeg && (lQuality & 0x40)) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  }
  bool allocated = false;
  unsigned long jfifSize = 0;
  Layout L{};
  if (!res.failed()) {
    const uint8_t *src = pSrc;
    uint64_t srcSize = ulJpegSizeSrc;
    bool jpeg = lDoInputJpeg != 0;
    std::vector<uint8_t> copy;
    OwnedJfif made;
    if (*pDes == pSrc) {
      // The result is written over the input: read the page from a copy, or,
      // for a long raw page, from a JFIF made of it.
      if (jpeg) {
        copy.assign(pSrc, pSrc + ulJpegSizeSrc);
        src = copy.data();
      } else if (static_cast<double>(lSrcHeight) / static_cast<double>(lYResolution) < 32.0) {
        const uint64_t bytes = static_cast<uint64_t>(lSrcHeight) * static_cast<uint64_t>(lSrcBytesPerLine);
        copy.assign(pSrc, pSrc + bytes);
        src = copy.data();
      } else {
        PMLOG(0x80000003, "Convert RAW image into Jpeg format.\n");
        long st = 0;
        unsigned long size = 0;
        long msg = jpgEncoder(pSrc, &made.p, 1, 44, lBitsPerPixel, lChannelSeq, lSrcWidth, lSrcHeight,
                              lSrcBytesPerLine, lXResolution, lYResolution, &size, &st);
        if (msg < 0) {
          fail(res, msg, st);
        } else {
          src = made.p;
          srcSize = size;
          jpeg = true;
        }
      }
    }
    PageInfo page{};
    if (!res.failed() && jpeg) {
      StreamDecoder dec;
      long bits = 0, w = 0, h = 0, xr = 0, yr = 0;
      if (dec.open(src, srcSize, lChannelSeq, &bits, &w, &h, &xr, &yr, res)) {
        if ((bits != 8 && bits != 24 && bits != 32) || w < 1 || w > 65535 || h < 1 || h > 65535) {
          PMLOG(0x80000001, "Error!!Not supported mode: nBitsPerPixel=%d\n", static_cast<int>(bits));
          res.set(ERR_NOTSUPPORT, SS_NOTSUPPORT);
        } else if (h > 65520) {
          fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
        }
        const int ch = static_cast<int>(bits / 8);
        const bool dpi = densityUnits(src, srcSize) != 0;
        page = PageInfo{true, static_cast<int32_t>(w), static_cast<int32_t>(h), ch, ch == 1 ? 0 : 1,
                        static_cast<int32_t>(xr > 0 && dpi ? xr : lXResolution),
                        static_cast<int32_t>(yr > 0 && dpi ? yr : lYResolution),
                        static_cast<int64_t>(ch) * w};
      }
    } else if (!res.failed()) {
      page = PageInfo{false,
                      static_cast<int32_t>(lSrcWidth),
                      static_cast<int32_t>(lSrcHeight),
                      static_cast<int32_t>(lBitsPerPixel / 8),
                      static_cast<int32_t>(lChannelSeq),
                      static_cast<int32_t>(lXResolution),
                      static_cast<int32_t>(lYResolution),
                      lSrcBytesPerLine};
    }
    if (!res.failed()) {
      const std::vector<Part> parts{Part{src, srcSize, page.height, page.pitch}};
      const long desSeq = page.channels == 1 ? 0 : lDesRGBChannelSeq;
      const int outBpp = outBytesPerPixel(page.channels, desSeq);
      bool fixed = lDoFixedSizeCrop != 0;
      if (fixed && (*plDesWidth < 1 || *plDesHeight < 1 || *plDesBytesPerLine < 1 || *plDesWidth > INT32_MAX / 4 ||
                    *plDesHeight > INT32_MAX)) {
        PMLOG(0x80000001,
              "Warning!!Wrong arugments. Disable FixedSizeCrop mode. plDesWidth[0]=%d, plDesHeight[0]=%d, "
              "plDesBytesPerLine[0]=%d\n",
              static_cast<int>(*plDesWidth), static_cast<int>(*plDesHeight), static_cast<int>(*plDesBytesPerLine));
        fixed = false;
      }
      layoutWholePage(page, outBpp, L);
      if (!lDoCrop || detectWindow(page, parts, outBpp, L, res)) {
        if (fixed) placeFixed(static_cast<int32_t>(*plDesWidth), static_cast<int32_t>(*plDesHeight), outBpp, L);
        const int32_t image = L.bottom - L.top < L.desBottom - L.desTop ? L.bottom - L.top : L.desBottom - L.desTop;
        RowBuilder rb;
        if (lDoOutputJpeg && (L.desHeight > 65520 || L.desWidth > 65535)) {
          fail(res, ERR_NOTSUPPORT, SS_ILLEGALDATA, "Error!!Output image is too large. Norvex Jpeg unsupported");
        } else if (rb.init(page, L, outBpp, desSeq, plDesImagePadVal, res)) {
          if (lDoOutputJpeg) {
            JfifSink sink;
            uint8_t *given = *pDes;
            if (sink.init(page, L, outBpp, desSeq, lQuality, L.desHeight, res) &&
                produceRows(page, parts, rb, {L.top, L.desTop, image, L.desHeight}, {&sink, nullptr, 0, false}, res) &&
                sink.finish(res) && deliverJfif(sink.data(), sink.size(), pDes, res)) {
              jfifSize = static_cast<unsigned long>(sink.size());
              allocated = *pDes != given;
            }
          } else {
            const uint64_t bytes = static_cast<uint64_t>(L.desHeight) * static_cast<uint64_t>(L.desBytesPerLine);
            if (rawOutput(pDes, bytes, &allocated, res)) {
              if (allocated && outBpp == 4) std::memset(*pDes, 0, static_cast<size_t>(bytes));
              produceRows(page, parts, rb, {L.top, L.desTop, image, L.desHeight},
                          {nullptr, *pDes, L.desBytesPerLine, fixed}, res);
            }
          }
        }
      }
    }
  }
  if (res.failed() && allocated && pDes && *pDes) {
    FreeMemory(*pDes);
    *pDes = nullptr;
  }
  if (plDesWidth) *plDesWidth = res.failed() ? 0 : L.desWidth;
  if (plDesHeight) *plDesHeight = res.failed() ? 0 : L.desHeight;
  if (pulJpegSizeDes) *pulJpegSizeDes = lDoOutputJpeg && !res.failed() ? jfifSize : 0;
  if (plDesBytesPerLine) *plDesBytesPerLine = lDoOutputJpeg || res.failed() ? 0 : L.desBytesPerLine;
  if (pStatus) *pStatus = res.status;
  PMLOG(0x80000004, "Out: plDesWidth[0]=%d\n", plDesWidth ? static_cast<int>(*plDesWidth) : 0);
  PMLOG(0x80000004, "MSGOut: %d\n", static_cast<int>(res.msg));
  return res.msg;
}
