/*
 * Turns a page source text ("flat:7", "skew:3", "file:/...") into scan data, either as a whole
 * RgbImage in memory or as a PageStream that makes its bytes when they are read. LineRenderer sits
 * under both: its init parses and checks the source and must succeed before line can give any row
 * as 8-bit RGB. RenderedStream sends each row through the lookup tables and then pack_line, which
 * lays it out as the Geometry asks. Pages to be cropped or turned go through render_processed_rgb
 * instead, and apply_lut and pack_rgb do the same last steps on the finished image.
 * InterleavedStream joins two sides by working out, for each position, which side holds the byte.
 */
#include "page.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace qvemu {
namespace {

// Bounds both sides of a PNM file and the width of a rendered page; the height of a rendered page
// has the larger kMaxLines.
constexpr uint32_t kMaxSide = 60000;
constexpr uint32_t kMaxLines = 600000;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Returns the first character that is neither blank nor inside a # comment, already taken from the
// file, or EOF. A comment leaves c at its newline, which the next round skips as a blank.
int skip_space(FILE* f) {
  int c = std::fgetc(f);
  for (;;) {
    if (c == '#') {
      while (c != '\n' && c != EOF) c = std::fgetc(f);
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      c = std::fgetc(f);
    } else {
      return c;
    }
  }
}

// Takes exactly one character past the last digit. The binary formats depend on this: after the
// last header number the file stands on the first raster byte.
bool read_number(FILE* f, uint32_t* v) {
  int c = skip_space(f);
  if (c < '0' || c > '9') return false;
  uint64_t r = 0;
  while (c >= '0' && c <= '9') {
    r = r * 10 + uint64_t(c - '0');
    // Checked after each digit, so r stays far below the 64-bit limit: 4294967295 is accepted,
    // 4294967296 refused.
    if (r > 0xFFFFFFFFu) return false;
    c = std::fgetc(f);
  }
  *v = uint32_t(r);
  return true;
}

// The weights add up to 1000 and the 500 rounds to nearest: white stays 255, pure red gives 76745
// / 1000 = 76.
uint8_t luminance(const uint8_t* p) { return uint8_t((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000); }

// The document of skew:DEG covers this share of the window each way.
constexpr double kSkewDocumentShare = 0.7;
// Backing at 24 and text at 40 lie below pack_line's threshold of 128 and paper at 236 above it,
// so a bilevel scan keeps the document's shape.
constexpr uint8_t kSkewBackground = 24;

// The skew document at (u, v) inches from its centre in its own upright frame (dw x dh
// inches): light paper with dark text bars; the background outside it.
uint8_t skew_document_value(double u, double v, double dw, double dh) {
  // Both comparisons are strict, so a point exactly on the paper's edge counts as background;
  // render_skew_document sizes its cut-out by the same rule.
  if (!(std::fabs(u) < dw / 2 && std::fabs(v) < dh / 2)) return kSkewBackground;
  // tv runs down from half an inch below the top edge, tu runs right from the left edge. Bars are
  // 0.08 inch high every 0.3 inch: tv = 0.35 leaves 0.05 and is text, tv = 0.4 leaves 0.1 and is
  // paper.
  double tv = v + dh / 2 - 0.5, tu = u + dw / 2;
  if (tv > 0 && tu > 0.5 && tu < dw - 0.5 && std::fmod(tv, 0.3) < 0.08) return 40;
  return 236;
}

// Samples above maxval are clamped, so the result fits a byte; the division rounds down (7 of 15
// gives 119). maxval must not be 0, and up to 65535 the product fits 32 bits.
uint8_t scale_sample(uint32_t v, uint32_t maxval) { return uint8_t(std::min(v, maxval) * 255 / maxval); }

// The binary rasters (P4-P6) a row at a time: n samples a pixel, 1 or 2 bytes a sample.
bool read_pnm_raster(FILE* fp, int type, uint32_t maxval, RgbImage* out, int n, const std::string& path,
                     std::string* err) {
  const uint32_t w = out->width;
  const size_t samples = size_t(w) * size_t(n);
  // Bilevel rows are padded to whole bytes, so 10 pixels take 2 bytes. Other rows have no padding,
  // and samples take two bytes once maxval exceeds 255.
  const size_t row_bytes = type == 4 ? (w + 7) / 8 : samples * (maxval > 255 ? 2 : 1);
  uint8_t scaled[256];  // 8-bit samples by table: a division a sample costs more than the read
  for (uint32_t v = 0; v < 256; ++v) scaled[v] = scale_sample(v, maxval);
  Bytes row(row_bytes);
  for (uint32_t y = 0; y < out->height; ++y) {
    if (std::fread(row.data(), 1, row_bytes, fp) != row_bytes) {
      *err = path + ": truncated";
      return false;
    }
    uint8_t* o = &out->rgb[size_t(y) * samples];
    if (type == 4) {
      // The leftmost pixel is the highest bit and a set bit is black: pixel 9 is bit 6 of the
      // second byte.
      for (uint32_t x = 0; x < w; ++x) o[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    } else if (maxval > 255) {
      // Two-byte samples are stored high byte first.
      for (size_t i = 0; i < samples; ++i) o[i] = scale_sample(uint32_t(row[2 * i]) << 8 | row[2 * i + 1], maxval);
    } else {
      for (size_t i = 0; i < samples; ++i) o[i] = scaled[row[i]];
    }
  }
  return true;
}

// Reads a PNM file at 8 bits a sample: gray and bilevel files one byte a pixel (a long
// gray sheet is not held three times over), colour files three; *channels says which.
bool read_pnm_samples(const std::string& path, RgbImage* out, int* channels, std::string* err) {
  // Closes the file on every return below.
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) { *err = "cannot open " + path; return false; }
  char magic[2];
  if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') {
    *err = path + ": not a PNM file";
    return false;
  }
  int type = magic[1] - '0';
  uint32_t w, h, maxval = 1;
  // Types 1 and 4 carry no maxval in their header, so it keeps its preset 1 and the range check
  // below still passes.
  if (!read_number(f.get(), &w) || !read_number(f.get(), &h) ||
      (type != 1 && type != 4 && !read_number(f.get(), &maxval))) {
    *err = path + ": bad header";
    return false;
  }
  // Counts three bytes a pixel for gray files too, because read_pnm may widen them to RGB later.
  // The 64-bit product cannot wrap at these side lengths.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || uint64_t(w) * h * 3 > kMaxPageBytes ||
      maxval == 0 || maxval > 65535) {
    *err = path + ": size or maxval out of range";
    return false;
  }
  const int n = (type == 3 || type == 6) ? 3 : 1;
  *channels = n;
  out->width = w;
  out->height = h;
  out->rgb.assign(size_t(w) * h * size_t(n), 0);
  FILE* fp = f.get();
  // read_number took the one whitespace that ends the header.
  if (type >= 4) return read_pnm_raster(fp, type, maxval, out, n, path, err);
  // The text rasters (P1-P3) hold each sample as a decimal number, read in row order.
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t px[3];
      for (int ch = 0; ch < n; ++ch) {
        uint32_t v;
        if (!read_number(fp, &v)) {
          *err = path + ": truncated";
          return false;
        }
        // In a bilevel file 1 means black, the reverse of the gray scale, hence the swap.
        px[ch] = type == 1 ? (v ? 0 : 255) : scale_sample(v, maxval);
      }
      std::memcpy(&out->rgb[(size_t(y) * w + x) * size_t(n)], px, size_t(n));
    }
  }
  return true;
}

}  // namespace

// Callers get three bytes a pixel whatever the file held; a gray file is widened here by repeating
// each sample. On failure out may already hold a size and part of the raster.
bool read_pnm(const std::string& path, RgbImage* out, std::string* err) {
  int channels = 3;
  if (!read_pnm_samples(path, out, &channels, err)) return false;
  if (channels == 1) {
    Bytes rgb(out->rgb.size() * 3);
    for (size_t i = 0; i < out->rgb.size(); ++i) std::memset(&rgb[i * 3], out->rgb[i], 3);
    out->rgb = std::move(rgb);
  }
  return true;
}

namespace {

// One page source, made a line at a time as 8-bit RGB.
class LineRenderer {
 public:
  bool init(const PageSource& src, uint32_t width, uint32_t height, uint32_t xres, uint32_t yres,
            std::string* err);
  // Needs a successful init, y below the height given there, and room for width * 3 bytes at rgb.
  // It changes no member, so rows can be asked for in any order.
  void line(uint32_t y, uint8_t* rgb) const;

 private:
  enum Kind { Flat, Gradient, GradientV, Skew, File, Pattern } kind_ = Flat;
  uint32_t width_ = 0, height_ = 0, xres_ = 300, yres_ = 300;
  // Starts white, which is all that "blank" relies on; init is therefore meant for a fresh object.
  int flat_[3] = {255, 255, 255};
  double deg_ = 0;
  uint32_t seed_ = 0;
  RgbImage file_;  // fileChannels_ bytes a pixel
  int fileChannels_ = 3;
  std::vector<size_t> fileColumns_;  // offset in a file row of each window pixel
};

bool LineRenderer::init(const PageSource& src, uint32_t width, uint32_t height, uint32_t xres, uint32_t yres,
                        std::string* err) {
  // Refusing zeros here is what lets line divide by the height and the resolutions without checks
  // of its own.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxLines || xres == 0 || yres == 0) {
    *err = "page size out of range";
    return false;
  }
  width_ = width;
  height_ = height;
  xres_ = xres;
  yres_ = yres;
  const std::string& s = src.text;
  if (s == "blank") {
    kind_ = Flat;
    return true;
  }
  if (s.rfind("flat:", 0) == 0) {
    kind_ = Flat;
    // One value is a gray level copied to all three channels, three are R, G and B; two are
    // refused.
    int n = std::sscanf(s.c_str() + 5, "%d,%d,%d", &flat_[0], &flat_[1], &flat_[2]);
    if (n == 1) flat_[1] = flat_[2] = flat_[0];
    else if (n != 3) { *err = "flat:V or flat:R,G,B"; return false; }
    for (int v : flat_)
      if (v < 0 || v > 255) { *err = "flat value out of range"; return false; }
    return true;
  }
  if (s == "gradient" || s == "gradient:v") {
    kind_ = s == "gradient" ? Gradient : GradientV;
    return true;
  }
  if (s == "pattern" || s.rfind("pattern:", 0) == 0) {
    kind_ = Pattern;
    // "pattern" and "pattern:" are both at most 8 characters long and keep seed 0; digits after
    // the colon replace it.
    if (s.size() > 8) {
      char* e = nullptr;
      unsigned long v = std::strtoul(s.c_str() + 8, &e, 10);
      if (*e || v > 0xFFFFFFFFul) { *err = "pattern:SEED (a number)"; return false; }
      seed_ = uint32_t(v);
    }
    return true;
  }
  if (s.rfind("skew:", 0) == 0) {
    char* e = nullptr;
    deg_ = std::strtod(s.c_str() + 5, &e);
    // Written as a negated "within" test so that NaN, which strtod accepts as text, is refused as
    // well.
    if (*e || !(std::fabs(deg_) <= 45)) { *err = "skew:DEGREES within +-45"; return false; }
    kind_ = Skew;
    return true;
  }
  if (s.rfind("file:", 0) == 0) {
    if (s.size() < 6 || s[5] != '/') {
      *err = "file: needs an absolute path (or one relative to the scenario file)";
      return false;
    }
    kind_ = File;
    if (!read_pnm_samples(s.substr(5), &file_, &fileChannels_, err)) return false;
    // Nearest-pixel scaling, worked out once per page instead of once per line. A file 100 pixels
    // wide in a window of 400 maps x = 399 to column 99, so the last column is reached but not
    // passed.
    fileColumns_.resize(width);
    for (uint32_t x = 0; x < width; ++x)
      fileColumns_[x] = size_t(uint64_t(x) * file_.width / width) * size_t(fileChannels_);
    return true;
  }
  *err = "unknown page source " + s;
  return false;
}

void LineRenderer::line(uint32_t y, uint8_t* p) const {
  switch (kind_) {
    case Flat:
      for (uint32_t x = 0; x < width_; ++x, p += 3) {
        p[0] = uint8_t(flat_[0]);
        p[1] = uint8_t(flat_[1]);
        p[2] = uint8_t(flat_[2]);
      }
      return;
    case Gradient:
    case GradientV:
      for (uint32_t x = 0; x < width_; ++x) {
        // The first row or column is 0 and the last exactly 255; a side of one pixel would divide
        // by zero and gives 0 instead. With at most kMaxLines rows, y * 255 fits 32 bits.
        uint32_t v = kind_ == GradientV ? (height_ > 1 ? y * 255 / (height_ - 1) : 0)
                                        : (width_ > 1 ? x * 255 / (width_ - 1) : 0);
        std::memset(p + size_t(x) * 3, int(v), 3);
      }
      return;
    case Pattern:
      // Every line differs from its neighbours and from itself shifted by a byte, so a
      // lost, doubled or shifted block changes the page's digest.
      for (uint32_t x = 0; x < width_; ++x, p += 3) {
        // Depends on x, y and the seed alone, with unsigned wrap-around intended, so the same
        // source gives the same bytes however the page is read.
        uint32_t h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ (seed_ * 0xC2B2AE3Du);
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        p[0] = uint8_t(h);
        p[1] = uint8_t(h >> 8);
        p[2] = uint8_t(h >> 16);
      }
      return;
    case Skew: {
      // A light document on the dark background, turned by deg about the page centre, with text bars.
      double wi = double(width_) / xres_, hi = double(height_) / yres_;
      double cx = wi / 2, cy = hi / 2, dw = wi * kSkewDocumentShare, dh = hi * kSkewDocumentShare;
      // The angle is negated because the page point is turned back into the document's upright
      // frame, where skew_document_value can test it.
      double a = -deg_ * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
      for (uint32_t x = 0; x < width_; ++x) {
        // Samples at pixel centres, in inches from the page centre, so differing x and y
        // resolutions still give a true rotation.
        double px = (x + 0.5) / xres_ - cx, py = (y + 0.5) / yres_ - cy;
        double u = px * ca - py * sa, v = px * sa + py * ca;
        std::memset(p + size_t(x) * 3, skew_document_value(u, v, dw, dh), 3);
      }
      return;
    }
    case File: {
      // Same nearest scaling as the columns: y stays below height_, so sy stays below the file's
      // height.
      uint32_t sy = uint32_t(uint64_t(y) * file_.height / height_);
      const uint8_t* row = &file_.rgb[size_t(sy) * file_.width * size_t(fileChannels_)];
      for (uint32_t x = 0; x < width_; ++x) {
        const uint8_t* px = row + fileColumns_[x];
        if (fileChannels_ == 1) std::memset(p + size_t(x) * 3, *px, 3);
        else std::memcpy(p + size_t(x) * 3, px, 3);
      }
      return;
    }
  }
}

void apply_lut_line(uint8_t* p, size_t pixels, const uint8_t* const lut[3]) {
  // Either the whole array or single tables may be null; a channel without a table passes
  // unchanged.
  if (!lut || (!lut[0] && !lut[1] && !lut[2])) return;
  for (size_t i = 0; i < pixels * 3; i += 3)
    for (int c = 0; c < 3; ++c)
      if (lut[c]) p[i + size_t(c)] = lut[c][p[i + size_t(c)]];
}

// One RGB line in the device's data layout (out is bytes_per_line long).
void pack_line(const uint8_t* in, const Geometry& g, uint8_t* o) {
  // This layout equals the input, so the row is copied whole and the clearing below is not needed.
  if (g.kind == kColour && g.bits == 24) {
    std::memcpy(o, in, size_t(g.pixels) * 3);
    return;
  }
  // The 4-bit and 1-bit cases below only OR bits in, so leftovers from an earlier row would show
  // through.
  std::memset(o, 0, size_t(g.bytes_per_line()));
  for (uint32_t x = 0; x < g.pixels; ++x, in += 3) {
    if (g.kind == kColour) {
      if (g.bits == 48) {
        // Repeating the byte multiplies by 257 and spans the full 16-bit range (255 becomes
        // 65535), with the same result in either byte order.
        for (int c = 0; c < 3; ++c) { o[x * 6 + c * 2] = in[c]; o[x * 6 + c * 2 + 1] = in[c]; }
      } else {
        std::memcpy(o + x * 3, in, 3);
      }
      continue;
    }
    // A colour filter reads one channel: what that colour's light shows, the dropout of the colour.
    uint8_t l = g.filter >= 1 && g.filter <= 3 ? in[g.filter - 1] : luminance(in);
    if (g.kind == kGray && g.bits == 16) {
      o[x * 2] = l;
      o[x * 2 + 1] = l;
    } else if (g.kind == kGray && g.bits == 4) {
      // Keeps the upper four bits, with even pixels in the high half of the byte: 0xB7 at x = 1
      // puts 0xB in the low half.
      o[x / 2] |= uint8_t((l >> 4) << ((x & 1) ? 0 : 4));
    } else if (g.kind == kGray) {
      o[x] = l;
    } else if (l < 128) {
      // Dark pixels set their bit, leftmost pixel highest: x = 10 sets 0x20 in byte 1.
      o[x / 8] |= uint8_t(0x80 >> (x & 7));
    }
  }
}

// Serves bytes already in memory and shares their ownership, so several streams can use one
// buffer. copy does no range check: pos + n must stay within size().
class BytesStream : public PageStream {
 public:
  explicit BytesStream(std::shared_ptr<const Bytes> b) : b_(std::move(b)) {}
  uint64_t size() const override { return b_->size(); }
  void copy(uint64_t pos, uint8_t* out, size_t n) override {
    if (n) std::memcpy(out, b_->data() + pos, n);  // an empty page has no data at all
  }

 private:
  std::shared_ptr<const Bytes> b_;
};

// A page made line by line as it is read: only one line is held.
class RenderedStream : public PageStream {
 public:
  RenderedStream(const Geometry& g, const uint8_t* const lut[3]) : g_(g) {
    for (int c = 0; c < 3; ++c) {
      has_lut_[c] = lut && lut[c];
      // The tables are copied, so the caller's need not outlive the stream.
      if (has_lut_[c]) std::memcpy(lut_[c], lut[c], 256);
    }
    bpl_ = g.bytes_per_line();
    rgb_.assign(size_t(g.pixels) * 3, 0);
    packed_.assign(size_t(bpl_), 0);
  }
  bool init(const PageSource& src, std::string* err) {
    return lines_.init(src, g_.pixels, g_.lines, g_.xres, g_.yres, err);
  }
  uint64_t size() const override { return bpl_ * g_.lines; }
  void copy(uint64_t pos, uint8_t* out, size_t n) override {
    while (n > 0) {
      uint64_t y = pos / bpl_, off = pos % bpl_;
      make(uint32_t(y));
      size_t take = size_t(std::min<uint64_t>(n, bpl_ - off));
      std::memcpy(out, packed_.data() + off, take);
      out += take;
      pos += take;
      n -= take;
    }
  }

 private:
  void make(uint32_t y) {
    // Small reads in sequence hit the same line many times; keeping the last one avoids rendering
    // it again for each.
    if (y == cached_) return;
    lines_.line(y, rgb_.data());
    const uint8_t* lut[3] = {has_lut_[0] ? lut_[0] : nullptr, has_lut_[1] ? lut_[1] : nullptr,
                             has_lut_[2] ? lut_[2] : nullptr};
    // The tables act on 8-bit RGB, so they must come before pack_line reduces the row to gray or
    // single bits.
    apply_lut_line(rgb_.data(), g_.pixels, lut);
    pack_line(rgb_.data(), g_, packed_.data());
    cached_ = y;
  }

  Geometry g_;
  LineRenderer lines_;
  uint64_t bpl_ = 0;
  uint8_t lut_[3][256];
  bool has_lut_[3] = {false, false, false};
  Bytes rgb_, packed_;
  // No line has this number, as init limits the height to kMaxLines, so the first read renders.
  uint32_t cached_ = 0xFFFFFFFFu;
};

// Two sides in one stream: blocks of `block` bytes, front first, the longer side's rest at the end.
class InterleavedStream : public PageStream {
 public:
  InterleavedStream(std::unique_ptr<PageStream> f, std::unique_ptr<PageStream> r, uint64_t block, bool pad)
      : f_(std::move(f)), r_(std::move(r)), block_(block) {
    // A short last pair of equal sides: its front piece padded to a whole block.
    const uint64_t fs = f_->size(), rs = r_->size();
    // With blocks of 100 and two sides of 250, the last front piece has 50 bytes and gap_ becomes
    // 50, so the rear's last piece again starts on a block boundary.
    if (pad && fs == rs && fs % block_) gap_ = block_ - fs % block_;
  }
  uint64_t size() const override { return f_->size() + r_->size() + gap_; }
  uint64_t filler() const { return gap_; }
  void copy(uint64_t pos, uint8_t* out, size_t n) override {
    while (n > 0) {
      PageStream* side;
      uint64_t at, left;
      locate(pos, &side, &at, &left);
      // Each round stays within one run found by locate; a null side stands for filler, written as
      // zeros.
      size_t take = size_t(std::min<uint64_t>(n, left));
      if (side) side->copy(at, out, take);
      else std::memset(out, 0, take);
      out += take;
      pos += take;
      n -= take;
    }
  }

 private:
  // Where byte pos of the stream lives: side, offset in it, bytes of that run from there.
  void locate(uint64_t pos, PageStream** side, uint64_t* at, uint64_t* left) const {
    uint64_t fs = f_->size(), rs = r_->size();
    // With sides of 250, blocks of 100 and a gap of 50, bytes 0-399 are two whole pairs, 400-449
    // the front's rest, 450-499 filler and 500-549 the rear's rest.
    uint64_t pairs = std::min(fs, rs) / block_;  // whole block pairs
    if (pos < pairs * 2 * block_) {
      // k is the pair and in the place within it. With blocks of 100, position 350 gives k = 1 and
      // in = 150: the rear side at offset 150, with 50 bytes left in the run.
      uint64_t k = pos / (2 * block_), in = pos % (2 * block_);
      *side = in < block_ ? f_.get() : r_.get();
      uint64_t o = in % block_;
      *at = k * block_ + o;
      *left = block_ - o;
      return;
    }
    // Past the whole pairs: the front's rest (at most a block when rear remains), then the rear's.
    uint64_t base = pairs * 2 * block_, fp = pairs * block_, rp = pairs * block_;
    // Capped at one block, so a much longer front still lets the rear's last piece follow. With
    // front 450, rear 150 and blocks of 100, the front gives 100 bytes here, the rear its last 50,
    // and the front's other 250 come at the end.
    uint64_t a = std::min(block_, fs - fp);
    if (pos < base + a) {
      *side = f_.get();
      *at = fp + (pos - base);
      *left = a - (pos - base);
      return;
    }
    base += a;
    fp += a;
    if (pos < base + gap_) {  // the filler
      *side = nullptr;
      *at = 0;
      *left = base + gap_ - pos;
      return;
    }
    base += gap_;
    // Zero when the rear ended with the whole pairs; the position then falls through to the
    // front's remaining bytes.
    uint64_t b = std::min(block_, rs - rp);
    if (pos < base + b) {
      *side = r_.get();
      *at = rp + (pos - base);
      *left = b - (pos - base);
      return;
    }
    base += b;
    rp += b;
    // Only one side can have bytes left now.
    if (fp < fs) {
      *side = f_.get();
      *at = fp + (pos - base);
      *left = fs - *at;
    } else {
      *side = r_.get();
      *at = rp + (pos - base);
      *left = rs - *at;
    }
  }

  std::unique_ptr<PageStream> f_, r_;
  // Must not be 0, since locate divides by it; the functions that build this stream turn 0 into 1.
  uint64_t block_;
  uint64_t gap_ = 0;  // filler behind a short last front piece
};

}  // namespace

namespace {

bool skew_source(const PageSource& src) { return src.text.rfind("skew:", 0) == 0; }

// The skew document cut out upright with its margins (outward positive, in pixels).
bool render_skew_document(uint32_t width, uint32_t height, uint32_t xres, uint32_t yres, const int margin[4],
                          RgbImage* out, std::string* err) {
  const double dw = double(width) / xres * kSkewDocumentShare, dh = double(height) / yres * kSkewDocumentShare;
  // Whole pixels of paper only (a pixel whose centre lies on the edge is backing).
  const int64_t w = int64_t(std::floor(dw * xres + 1e-6)) + margin[1] + margin[3];
  // The 1e-6 keeps a product that lands just under a whole number from losing a pixel. The sums
  // are signed, so negative margins that eat up the page reach the check below as zero or less.
  const int64_t h = int64_t(std::floor(dh * yres + 1e-6)) + margin[0] + margin[2];
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxLines || uint64_t(w) * uint64_t(h) * 3 > kMaxPageBytes) {
    *err = "cropped page size out of range";
    return false;
  }
  out->width = uint32_t(w);
  out->height = uint32_t(h);
  out->rgb.assign(size_t(w) * size_t(h) * 3, 0);
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* p = &out->rgb[size_t(y) * size_t(w) * 3];
    // Subtracting margin[2] and margin[3] makes them the bands above and left of the paper;
    // margin[0] and margin[1] fall below and to the right. A positive margin shows backing, a
    // negative one cuts into the paper.
    const double v = (double(y - margin[2]) + 0.5) / yres - dh / 2;
    for (int64_t x = 0; x < w; ++x) {
      const double u = (double(x - margin[3]) + 0.5) / xres - dw / 2;
      std::memset(p + size_t(x) * 3, skew_document_value(u, v, dw, dh), 3);
    }
  }
  return true;
}

// Clockwise quarter turns.
void turn(RgbImage* img, int quarters) {
  // Brings any count into 0-3, negative ones too: -1 becomes 3 and 5 becomes 1.
  quarters &= 3;
  if (quarters == 0) return;
  const uint32_t w = img->width, h = img->height;
  const uint32_t nw = quarters == 2 ? w : h, nh = quarters == 2 ? h : w;
  Bytes o(img->rgb.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t nx, ny;
      // For an image 4 wide and 3 high, a single turn moves the top left pixel (0, 0) to (2, 0),
      // the top right of the new 3 by 4 image.
      if (quarters == 1) nx = h - 1 - y, ny = x;
      else if (quarters == 2) nx = w - 1 - x, ny = h - 1 - y;
      else nx = y, ny = w - 1 - x;
      std::memcpy(&o[(size_t(ny) * nw + nx) * 3], &img->rgb[(size_t(y) * w + x) * 3], 3);
    }
  img->rgb = std::move(o);
  img->width = nw;
  img->height = nh;
}

}  // namespace

bool render_processed_rgb(const PageSource& src, uint32_t width, uint32_t height, uint32_t xres, uint32_t yres,
                          const DeviceProcess& hw, RgbImage* out, std::string* err) {
  if (hw.crop && skew_source(src)) {
    // render_skew_document does not read the source text or use its angle, so without this a
    // malformed skew value would pass when cropping.
    LineRenderer check;  // the same checks as an unprocessed page
    if (!check.init(src, width, height, xres, yres, err)) return false;
    if (!render_skew_document(width, height, xres, yres, hw.margin, out, err)) return false;
  } else if (!render_rgb(src, width, height, xres, yres, out, err)) {
    return false;
  }
  turn(out, hw.quarter_turns);
  return true;
}

// Steps through the image by its own width but packs g.pixels from each row, so the image must
// have at least g.pixels columns and g.lines rows; extra ones are left out.
void pack_rgb(const RgbImage& img, const Geometry& g, Bytes* out) {
  const uint64_t bpl = g.bytes_per_line();
  out->assign(size_t(bpl * g.lines), 0);
  for (uint32_t y = 0; y < g.lines; ++y)
    pack_line(&img.rgb[size_t(y) * img.width * 3], g, out->data() + size_t(bpl * y));
}

bool render_rgb(const PageSource& src, uint32_t width, uint32_t height, uint32_t xres, uint32_t yres,
                RgbImage* out, std::string* err) {
  // Checked before anything is allocated; the 64-bit product keeps a huge size from wrapping to a
  // small one.
  if (uint64_t(width) * height * 3 > kMaxPageBytes) {
    *err = "page size out of range";
    return false;
  }
  LineRenderer lines;
  if (!lines.init(src, width, height, xres, yres, err)) return false;
  out->width = width;
  out->height = height;
  out->rgb.assign(size_t(width) * height * 3, 0);
  for (uint32_t y = 0; y < height; ++y) lines.line(y, &out->rgb[size_t(y) * width * 3]);
  return true;
}

void apply_lut(RgbImage* img, const uint8_t* const lut[3]) {
  // Rows lie back to back with no padding, so the whole image can be treated as one long line.
  apply_lut_line(img->rgb.data(), size_t(img->width) * img->height, lut);
}

bool open_page_stream(const PageSource& src, const Geometry& g, const uint8_t* const lut[3],
                      std::unique_ptr<PageStream>* out, std::string* err) {
  // Must come before the stream is built: its constructor allocates a line and its copy divides by
  // the line length. On failure *out is left as it was.
  if (g.bytes_per_line() == 0 || g.bytes_per_line() * g.lines > kMaxStreamBytes) {
    *err = "page too large";
    return false;
  }
  auto s = std::make_unique<RenderedStream>(g, lut);
  if (!s->init(src, err)) return false;
  *out = std::move(s);
  return true;
}

std::unique_ptr<PageStream> bytes_stream(Bytes data) {
  return std::make_unique<BytesStream>(std::make_shared<const Bytes>(std::move(data)));
}

std::unique_ptr<PageStream> shared_bytes_stream(std::shared_ptr<const Bytes> data) {
  return std::make_unique<BytesStream>(std::move(data));
}

std::unique_ptr<PageStream> interleave_streams(std::unique_ptr<PageStream> front, std::unique_ptr<PageStream> rear,
                                               uint64_t block) {
  // A block of 0 becomes 1, which alternates single bytes, because the stream divides by the block
  // size.
  return std::make_unique<InterleavedStream>(std::move(front), std::move(rear), block ? block : 1, false);
}

std::unique_ptr<PageStream> interleave_streams_padded(std::unique_ptr<PageStream> front,
                                                      std::unique_ptr<PageStream> rear, uint64_t block,
                                                      uint64_t* filler) {
  // *filler receives the number of zero bytes put in, 0 when the sides differ in length or end on
  // a whole block.
  auto s = std::make_unique<InterleavedStream>(std::move(front), std::move(rear), block ? block : 1, true);
  *filler = s->filler();
  return s;
}

bool render_page(const PageSource& src, const Geometry& g, const uint8_t* const lut[3], Bytes* out,
                 std::string* err) {
  // The whole page is held in memory here, so it has its own limit besides the stream's; one copy
  // from position 0 then renders every line in order.
  if (g.bytes_per_line() * g.lines > kMaxPageBytes) { *err = "page too large"; return false; }
  std::unique_ptr<PageStream> s;
  if (!open_page_stream(src, g, lut, &s, err)) return false;
  out->assign(size_t(s->size()), 0);
  s->copy(0, out->data(), out->size());
  return true;
}

}  // namespace qvemu
