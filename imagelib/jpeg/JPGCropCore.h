// Shared parts of the strip-wise and whole-page crop: the page read in
// chunks, the content window and its placement, output rows, and the JFIF or
// raw output of a strip.
#pragma once
#include <cstdint>
#include <vector>

#include "core/PMDebug.h"
#include "jpeg/JPGCodec.h"
#include "jpeg/JPGCrop.h"

namespace jpgcrop {

struct Result {
  long msg = 0, status = 0;             // the call's message code (below 0: failed) and status word
  bool failed() const { return msg < 0; }
  void set(long m, long s) { msg = m, status = s; }
};

// Logs a crop's failure and sets its result.
inline void fail(Result &res, long msg, long status, const char *text = "Error!!Norvex Jpeg failed") {
  PMLOG(0x80000001, "%s: Out=%d, Status=%d\n", text, static_cast<int>(msg), static_cast<int>(status));
  res.set(msg, status);
}

// One stretch of the page: a JFIF stream, or raw lines `pitch` bytes apart.
struct Part {
  const uint8_t *data;  // the strip's JFIF bytes or raw lines
  uint64_t size;        // its bytes
  int32_t lines;        // its lines
  int64_t pitch;        // bytes from one raw line to the next
};

// The page's pixels as the crop reads them.
struct PageInfo {
  bool jpeg;         // the strips are JFIF (else raw lines)
  int32_t width;     // pixels per line
  int32_t height;    // lines
  int32_t channels;  // bytes per pixel: 1, 3 or 4
  int32_t seq;       // channel order, 0 to 5
  int32_t xres;      // dots per inch across
  int32_t yres;      // dots per inch down
  int64_t pitch;     // raw pitch, or the decoded line length, bytes
};

// One JFIF stream decoded chunk by chunk through libjpeg or the own codec.
class StreamDecoder {
 public:
  ~StreamDecoder() { close(); }
  // Opens a stream; bits, width and height of its header come back.
  bool open(const uint8_t *data, uint64_t size, long seq, long *bits, long *w, long *h, long *xres, long *yres,
            Result &res);
  // The next n lines (a multiple of 16 unless the stream ends) into dst.
  bool read(uint8_t *dst, int n, int64_t pitch, int bitsOut, Result &res);
  void close();

 private:
  bool lj_ = false, open_ = false;      // flag: libjpeg decodes the stream; flag: a stream is open
  uint8_t ljId_ = 0;                    // libjpeg slot id of the open stream
  int ownId_ = 0;                       // own decoder's id of the open stream
  long pos_ = 0, height_ = 0, seq_ = 0;  // next line to read, lines in the stream; seq_ stored, never read
};

// Reads the page in order from a given line, one chunk of at most 128 lines at
// a time; a chunk never crosses from one part into the next.
class PageReader {
 public:
  PageReader(const PageInfo &page, std::vector<Part> parts) : page_(page), parts_(std::move(parts)) {}
  bool seek(int32_t line, Result &res);
  // At most `max` lines from the current line on: *rows points at the first,
  // *n of them (0 at the page's end).
  bool next(const uint8_t **rows, int *n, int max, Result &res);
  int32_t line() const { return line_; }

 private:
  bool openPart(Result &res);
  PageInfo page_;                       // the page's layout
  std::vector<Part> parts_;             // the page's stored stretches, in order
  size_t part_ = 0;                     // index of the stretch being read
  int32_t partStart_ = 0, inPart_ = 0, line_ = 0;  // page line of the stretch's start; next line in it, on the page
  int bufOff_ = 0, bufLines_ = 0;  // decoded lines held in buf_
  StreamDecoder dec_;                   // decoder of a JFIF stretch
  std::vector<uint8_t> buf_;            // up to 128 decoded lines, page pitch apart
};

// Content window of the page (detection over the whole page) and its place
// on the output page.
struct Layout {
  int32_t top, left, right, bottom;              // the content window on the page, px (right, bottom past its end)
  int32_t desTop, desLeft, desRight, desBottom;  // where the window lands on the output, px
  int32_t desWidth, desHeight;                   // the output's size, px
  int32_t desBytesPerLine;                       // the output's row length, bytes
};
// Whole page as the window.
void layoutWholePage(const PageInfo &page, int outBpp, Layout &L);
// Finds the content window by counts of content pixels per column and row.
bool detectWindow(const PageInfo &page, const std::vector<Part> &parts, int outBpp, Layout &L, Result &res);
// Places the window on a page of W x H.
void placeFixed(int32_t W, int32_t H, int outBpp, Layout &L);

// Bytes per output pixel for the input's channels and the output sequence.
int outBytesPerPixel(int inChannels, long desSeq);

// Builds output rows: pad colour, then the window's pixels moved to their
// output byte positions.
class RowBuilder {
 public:
  bool init(const PageInfo &page, const Layout &L, int outBpp, long desSeq, const long *pad, Result &res);
  void padRow(uint8_t *dst) const;
  // The window's pixels of one input row into an output row (pad kept).
  void imageRow(const uint8_t *in, uint8_t *dst) const;

 private:
  std::vector<uint8_t> pad_;            // one pad row of the output, bytes
  int32_t inPos_[4], outPos_[4];        // byte offsets of R, G, B in an input and an output pixel
  int inBpp_ = 1, outBpp_ = 1;          // bytes per input and output pixel
  bool copy_ = false;                   // flag: rows are copied as they are (same pixel layout)
  int32_t left_ = 0, desLeft_ = 0, n_ = 0;  // window's first input column, its output column, its width; px
};

// One JFIF output stream of 128-row segments joined with restart markers.
class JfifSink {
 public:
  ~JfifSink();
  bool init(const PageInfo &page, const Layout &L, int outBpp, long desSeq, long quality, int32_t lines,
            Result &res);
  uint8_t *row() { return block_.data() + static_cast<size_t>(rows_) * rowLen_; }
  // Takes the row built at row(); a full block becomes one segment.
  bool push(Result &res);
  bool finish(Result &res);
  const uint8_t *data() const { return jfif_.pJFIF; }
  uint64_t size() const { return static_cast<uint64_t>(jfif_.nJFIFSize); }

 private:
  bool flush(Result &res);
  JFIF jfif_{};                         // the joined output stream
  std::vector<uint8_t> block_, seg_;    // 128 rows waiting to be coded; one coded segment
  int64_t rowLen_ = 0;                  // bytes per output row
  int rows_ = 0;                        // rows waiting in block_
  long quality_ = 0, desSeq_ = 0, bits_ = 8;  // JPEG quality code, output channel order, bits per pixel
  int32_t width_ = 0, xres_ = 0, yres_ = 0;  // px, dots per inch
};

// Hands a finished JFIF stream out in pDes[0]: a new block when it is NULL or a
// caller's own buffer, the same block grown when the library allocated it.
bool deliverJfif(const uint8_t *data, uint64_t size, uint8_t **pDes, Result &res);
// A raw output buffer of `bytes`: the caller's own as it is, a library block
// grown, or a new block.
bool rawOutput(uint8_t **pDes, uint64_t bytes, bool *allocated, Result &res);

bool useLibJpeg();

}  // namespace jpgcrop

namespace jpgcrop {

// The rows of one output strip: `topPad` pad rows, `image` rows of the
// window from input line `start` on, then pad rows up to `lines`.
struct StripRows {
  int32_t start;   // input line of the first image row
  int32_t topPad;  // pad rows above the image rows
  int32_t image;   // image rows
  int32_t lines;   // rows of the strip in all
};

// Where a strip's rows go: the JFIF sink, or raw rows `pitch` bytes apart
// (the pad colour written first when `padRaw`).
struct RowTarget {
  JfifSink *sink;  // the JFIF coder taking the rows, or null for raw rows
  uint8_t *raw;    // the first raw row when sink is null
  int64_t pitch;   // raw row stride, bytes
  bool padRaw;     // raw rows get the pad colour before the image is copied in
};

// Output rows [0, rows.lines) of a strip.
bool produceRows(const PageInfo &page, const std::vector<Part> &parts, const RowBuilder &rb, const StripRows &rows,
                 const RowTarget &to, Result &res);

}  // namespace jpgcrop

namespace jpgcrop {
// Density units of a stream's JFIF APP0 segment (0 aspect ratio only, 1 dots
// per inch, 2 per cm), or -1 without one. With 0 the stream's "resolution" is
// an aspect ratio and the caller's resolution stands.
int densityUnits(const uint8_t *d, uint64_t n);
// Bytes of the stream through its EOI: marker segments are stepped over by
// their lengths and entropy-coded data is searched for the next marker, so no
// byte past the EOI is read, however long the caller says the data is. n when
// the stream ends without an EOI or cannot be walked.
uint64_t jfifLength(const uint8_t *d, uint64_t n);
}  // namespace jpgcrop
