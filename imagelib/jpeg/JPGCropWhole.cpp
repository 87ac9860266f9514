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

// A raw page is cropped through JPEG: compact stream, quality byte 0x2C
// (step 12, sampling bits 2: code 16).
constexpr long kRawPassCompact = 1;
constexpr long kRawPassQuality = 44;

// A JFIF stream made by the own codec, released with the call.
struct OwnedJfif {
  // The destructor frees the stream on every way out. The object must outlive the row production,
  // because the source pointer may refer to it.
  uint8_t *p = nullptr;                 // the stream; null for none
  ~OwnedJfif() {
    if (p) FreeMemory(p);
  }
};

}  // namespace

// Checks the arguments, settles where the page is read from, lays out the output, then writes rows
// to a JFIF or a raw buffer. Every step reports through `res`; later steps run only while it holds
// no failure, and the answers are written at the end in either case.
extern "C" long JPGZIZuziCrop(const JpgCropRun *pRun, const JpgCropPage *pPage, const JpgCropAnswers *pOut) {
  const JpgCropRun &run = *pRun;
  const JpgCropPage &in = *pPage;
  const JpgCropAnswers &out = *pOut;
  PMLOG(0x80000003, "In: Crop=%d, Fixed=%d, InJpeg=%d, OutJpeg=%d, W=%d, H=%d, Bits=%d\n",
        static_cast<int>(run.lDoCrop), static_cast<int>(run.lDoFixedSizeCrop), static_cast<int>(run.lDoInputJpeg),
        static_cast<int>(run.lDoOutputJpeg), static_cast<int>(in.lSrcWidth), static_cast<int>(in.lSrcHeight),
        static_cast<int>(in.lBitsPerPixel));
  Result res;
  // The first test that matches decides the code and status. The order matters: the pointers are
  // tested before later branches read the fixed size through them.
  if (run.lNumThreads < 1) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (!out.pDes || !in.pSrc || !out.plDesWidth || !out.pulJpegSizeDes || !out.plDesBytesPerLine ||
             !out.plDesHeight || (run.lDoFixedSizeCrop && !run.plDesImagePadVal)) {
    fail(res, ERR_BADVALUE, SS_BADVALUE);
  } else if (run.lDoInputJpeg && in.ulJpegSizeSrc == 0) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (!run.lDoInputJpeg && in.lBitsPerPixel != 8 && in.lBitsPerPixel != 24 && in.lBitsPerPixel != 32) {
    fail(res, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, "Error!!Norvex Jpeg unsupported");
  } else if (!run.lDoInputJpeg &&
             (in.lSrcWidth < 1 || in.lSrcHeight < 1 || in.lSrcWidth > 65535 || in.lXResolution < 1 ||
              in.lYResolution < 1 || in.lSrcBytesPerLine < in.lSrcWidth * in.lBitsPerPixel / 8)) {
    // The pitch must hold a full row, for example 900 bytes for 300 pixels of 24 bits. A
    // resolution of at least 1 also keeps the division by it further down valid. JFIF input skips
    // these tests, as its size comes from the stream.
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (!run.lDoInputJpeg && (in.lChannelSeq < 0 || in.lChannelSeq > 5)) {
    res.set(ERR_NOTSUPPORT, SS_BADMODE);
  } else if (run.lDesRGBChannelSeq < 0 || run.lDesRGBChannelSeq > 5) {
    // Checked for grey pages too, although they are later written with sequence 0.
    res.set(ERR_NOTSUPPORT, SS_BADMODE);
  } else if (run.lDoOutputJpeg && run.lDoFixedSizeCrop && (*out.plDesWidth > 65535 || *out.plDesHeight > 65520)) {
    // Only a requested size can be judged this early; a size that follows from the page or its
    // content is tested after the layout.
    fail(res, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, "Error!!Norvex Jpeg unsupported");
  } else if (run.lDoOutputJpeg && (run.lQuality & 0x40)) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  }
  // True once this call has made the output buffer itself. It decides at the end whether a failure
  // may free that buffer.
  bool allocated = false;
  unsigned long jfifSize = 0;
  Layout L{};
  if (!res.failed()) {
    const uint8_t *src = in.pSrc;
    uint64_t srcSize = in.ulJpegSizeSrc;
    bool jpeg = run.lDoInputJpeg != 0;
    // `copy` and `made` are declared outside the branches because `src` may point into either
    // until the last row is written.
    std::vector<uint8_t> copy;
    OwnedJfif made;
    if (*out.pDes == in.pSrc) {
      // The result is written over the input: read the page from a copy, or,
      // for a long raw page, from a JFIF made of it.
      if (jpeg) {
        // The size is replaced by the stream's own length, so the copy and the decoder work with
        // the same number of bytes.
        srcSize = jfifLength(in.pSrc, srcSize);
        copy.assign(in.pSrc, in.pSrc + srcSize);
        src = copy.data();
      } else if (static_cast<double>(in.lSrcHeight) / static_cast<double>(in.lYResolution) < 32.0) {
        // Taken below 32 inches: 319 lines at 10 per inch are 31.9 and get copied, 320 lines are
        // 32.0 and go through JPEG, which costs some accuracy but avoids holding a second raw
        // page.
        const uint64_t bytes = static_cast<uint64_t>(in.lSrcHeight) * static_cast<uint64_t>(in.lSrcBytesPerLine);
        copy.assign(in.pSrc, in.pSrc + bytes);
        src = copy.data();
      } else {
        PMLOG(0x80000003, "Convert RAW image into Jpeg format.\n");
        long st = 0;
        unsigned long size = 0;
        const JpgEncodeRequest request{.lCompactMode = kRawPassCompact,
                                       .lQuality = kRawPassQuality,
                                       .lBitsPerPixel = in.lBitsPerPixel,
                                       .lChannelSeq = in.lChannelSeq,
                                       .lWidth = in.lSrcWidth,
                                       .lHeight = in.lSrcHeight,
                                       .lBytesPerLine = in.lSrcBytesPerLine,
                                       .lXResolution = in.lXResolution,
                                       .lYResolution = in.lYResolution};
        long msg = jpgEncoder(in.pSrc, &request, &made.p, &size, &st);
        if (msg < 0) {
          fail(res, msg, st);
        } else {
          // From here on the page counts as JFIF input: its geometry and channel sequence are
          // taken from the stream and no longer from the arguments.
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
      if (dec.open(src, srcSize, in.lChannelSeq, &bits, &w, &h, &xr, &yr, res)) {
        if ((bits != 8 && bits != 24 && bits != 32) || w < 1 || w > 65535 || h < 1 || h > 65535) {
          PMLOG(0x80000001, "Error!!Not supported mode: nBitsPerPixel=%d\n", static_cast<int>(bits));
          res.set(ERR_NOTSUPPORT, SS_NOTSUPPORT);
        } else if (h > 65520) {
          fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
        }
        const int ch = static_cast<int>(bits / 8);
        // Density unit 0 in JFIF gives only an aspect ratio, so the stream's numbers count as a
        // resolution only with another unit and when above 0. Otherwise the caller's values are
        // used.
        const bool dpi = densityUnits(src, srcSize) != 0;
        // Decoded rows are packed, 960 bytes for 320 colour pixels, and the sequence is 1, or 0
        // for grey. After a refused size this is still filled in, but the check on `res` below
        // stops its use.
        page = PageInfo{.jpeg = true,
                        .width = static_cast<int32_t>(w),
                        .height = static_cast<int32_t>(h),
                        .channels = ch,
                        .seq = ch == 1 ? 0 : 1,
                        .xres = static_cast<int32_t>(xr > 0 && dpi ? xr : in.lXResolution),
                        .yres = static_cast<int32_t>(yr > 0 && dpi ? yr : in.lYResolution),
                        .pitch = static_cast<int64_t>(ch) * w};
      }
    } else if (!res.failed()) {
      page = PageInfo{.jpeg = false,
                      .width = static_cast<int32_t>(in.lSrcWidth),
                      .height = static_cast<int32_t>(in.lSrcHeight),
                      .channels = static_cast<int32_t>(in.lBitsPerPixel / 8),
                      .seq = static_cast<int32_t>(in.lChannelSeq),
                      .xres = static_cast<int32_t>(in.lXResolution),
                      .yres = static_cast<int32_t>(in.lYResolution),
                      .pitch = in.lSrcBytesPerLine};
    }
    if (!res.failed()) {
      // The row functions take a list of parts; a whole page is a list with a single one covering
      // all its lines.
      const std::vector<Part> parts{Part{.data = src, .size = srcSize, .lines = page.height, .pitch = page.pitch}};
      const long desSeq = page.channels == 1 ? 0 : run.lDesRGBChannelSeq;
      const int outBpp = outBytesPerPixel(page.channels, desSeq);
      bool fixed = run.lDoFixedSizeCrop != 0;
      // A wrong fixed size is not an error: the call goes on without placement. The width limit of
      // INT32_MAX / 4 keeps a row of four-byte pixels within 32 bits: 536870911 * 4 = 2147483644.
      if (fixed && (*out.plDesWidth < 1 || *out.plDesHeight < 1 || *out.plDesBytesPerLine < 1 ||
                    *out.plDesWidth > INT32_MAX / 4 || *out.plDesHeight > INT32_MAX)) {
        PMLOG(0x80000001,
              "Warning!!Wrong arugments. Disable FixedSizeCrop mode. plDesWidth[0]=%d, plDesHeight[0]=%d, "
              "plDesBytesPerLine[0]=%d\n",
              static_cast<int>(*out.plDesWidth), static_cast<int>(*out.plDesHeight),
              static_cast<int>(*out.plDesBytesPerLine));
        fixed = false;
      }
      // The order is fixed: the full page is laid out first, the detected window then narrows it,
      // and the placement works on that window.
      layoutWholePage(page, outBpp, L);
      if (!run.lDoCrop || detectWindow(page, parts, outBpp, L, res)) {
        if (fixed) placeFixed(static_cast<int32_t>(*out.plDesWidth), static_cast<int32_t>(*out.plDesHeight), outBpp, L);
        // The page rows to be written are the smaller of what the window has and what the output
        // takes: 200 lines on a height of 203 give 200, on a height of 197 they give 197.
        const int32_t image = L.bottom - L.top < L.desBottom - L.desTop ? L.bottom - L.top : L.desBottom - L.desTop;
        RowBuilder rb;
        // Repeats the size limit for heights and widths that came from the page, such as 65521
        // lines without a fixed size.
        if (run.lDoOutputJpeg && (L.desHeight > 65520 || L.desWidth > 65535)) {
          fail(res, ERR_NOTSUPPORT, SS_ILLEGALDATA, "Error!!Output image is too large. Norvex Jpeg unsupported");
        } else if (rb.init(page, L, outBpp, desSeq, run.plDesImagePadVal, res)) {
          if (run.lDoOutputJpeg) {
            JfifSink sink;
            // The pointer is remembered because delivery may replace it; a changed pointer means
            // the buffer was allocated here. The chain stops at its first failure, and the stream
            // has to be finished before its data and size are read.
            uint8_t *given = *out.pDes;
            if (sink.init(page, L, outBpp, desSeq, run.lQuality, L.desHeight, res) &&
                produceRows(page, parts, rb, {L.top, L.desTop, image, L.desHeight}, {&sink, nullptr, 0, false}, res) &&
                sink.finish(res) && deliverJfif(sink.data(), sink.size(), out.pDes, res)) {
              jfifSize = static_cast<unsigned long>(sink.size());
              allocated = *out.pDes != given;
            }
          } else {
            const uint64_t bytes = static_cast<uint64_t>(L.desHeight) * static_cast<uint64_t>(L.desBytesPerLine);
            if (rawOutput(out.pDes, bytes, &allocated, res)) {
              // A fresh buffer of four-byte pixels is cleared, so bytes that the rows leave alone
              // read 0. A buffer supplied by the caller is not cleared.
              if (allocated && outBpp == 4) std::memset(*out.pDes, 0, static_cast<size_t>(bytes));
              // The return value is not needed, because a failure is recorded in `res` and handled
              // below.
              produceRows(page, parts, rb, {L.top, L.desTop, image, L.desHeight},
                          {nullptr, *out.pDes, L.desBytesPerLine, fixed}, res);
            }
          }
        }
      }
    }
  }
  // Only a buffer made by this call is freed, and its pointer is set to null so that the caller
  // cannot free it again. The caller's own buffer stays, whatever was already written to it.
  if (res.failed() && allocated && out.pDes && *out.pDes) {
    FreeMemory(*out.pDes);
    *out.pDes = nullptr;
  }
  // Each pointer is tested again because a null one may be the very reason for the failure. The
  // fixed size passed in through these is overwritten, with 0 after an error.
  if (out.plDesWidth) *out.plDesWidth = res.failed() ? 0 : L.desWidth;
  if (out.plDesHeight) *out.plDesHeight = res.failed() ? 0 : L.desHeight;
  if (out.pulJpegSizeDes) *out.pulJpegSizeDes = run.lDoOutputJpeg && !res.failed() ? jfifSize : 0;
  // A JFIF has no line size, so this is 0 for JPEG output, just as the JFIF size is 0 for raw
  // output.
  if (out.plDesBytesPerLine) *out.plDesBytesPerLine = run.lDoOutputJpeg || res.failed() ? 0 : L.desBytesPerLine;
  if (out.pStatus) *out.pStatus = res.status;
  PMLOG(0x80000004, "Out: plDesWidth[0]=%d\n", out.plDesWidth ? static_cast<int>(*out.plDesWidth) : 0);
  PMLOG(0x80000004, "MSGOut: %d\n", static_cast<int>(res.msg));
  return res.msg;
}
