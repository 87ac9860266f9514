// Page images in the device's transfer layout, from files or patterns.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "bytes.h"
#include "scenario.h"

namespace qvemu {

// Image kinds of the window (low byte of the scan mode).
enum ImageKind { kLineart = 0, kHalftone = 1, kGray = 2, kLineartDynamic = 3, kColour = 4, kDiffusion = 5 };

struct Geometry {
  uint32_t pixels = 0;
  uint32_t lines = 0;
  int kind = kGray;
  int bits = 8;
  uint32_t xres = 300;
  uint32_t yres = 300;
  int filter = 0;  // one-channel pages: 1 red, 2 green, 3 blue, other values the weighted gray
  uint64_t bytes_per_line() const { return (uint64_t(bits) * pixels + 7) / 8; }
};

// Largest page the emulator renders whole (JPEG pages, render_page).
constexpr uint64_t kMaxPageBytes = 512ull << 20;
// Largest raw page it serves line by line (the page-end sense carries the size in 32 bits).
constexpr uint64_t kMaxStreamBytes = 0xFFFFFFFFull;

// A page in the device's transfer layout, read by position.
class PageStream {
 public:
  virtual ~PageStream() = default;
  virtual uint64_t size() const = 0;
  // Copies n bytes starting at pos; pos + n <= size().
  virtual void copy(uint64_t pos, uint8_t* out, size_t n) = 0;
};

struct RgbImage {
  uint32_t width = 0, height = 0;
  Bytes rgb;  // 3 bytes a pixel, rows top first (1 from read_pnm_samples for gray files)
};

// Reads a PNM file (P1-P6, maxval up to 65535) as 8-bit RGB.
bool read_pnm(const std::string& path, RgbImage* out, std::string* err);

// Renders a page source at the given geometry in the device's data layout:
// 1-bit kinds pack 8 pixels a byte, most significant bit first, 1 = black;
// 4-bit gray packs the left pixel in the high nibble; 16-bit samples are big-endian.
// lut: per-channel 256-entry tables applied to the RGB page first (null entries: none).
bool render_page(const PageSource& src, const Geometry& g, const uint8_t* const lut[3], Bytes* out,
                 std::string* err);

// The same page made a line at a time as it is read, so long pages never sit in memory whole.
bool open_page_stream(const PageSource& src, const Geometry& g, const uint8_t* const lut[3],
                      std::unique_ptr<PageStream>* out, std::string* err);
std::unique_ptr<PageStream> bytes_stream(Bytes data);
// A page kept whole elsewhere and served without a copy.
std::unique_ptr<PageStream> shared_bytes_stream(std::shared_ptr<const Bytes> data);
// Both sides in one stream: blocks of `block` bytes, front first (duplex transfer modes 1-3).
std::unique_ptr<PageStream> interleave_streams(std::unique_ptr<PageStream> front, std::unique_ptr<PageStream> rear,
                                               uint64_t block);
// The same where a short last pair (of equal sides) has its front piece padded with
// zero bytes to a whole block (duplex transfer mode 3); *filler gets their count.
std::unique_ptr<PageStream> interleave_streams_padded(std::unique_ptr<PageStream> front,
                                                      std::unique_ptr<PageStream> rear, uint64_t block,
                                                      uint64_t* filler);

// The same page as 8-bit RGB (what JPEG transfer encodes).
bool render_rgb(const PageSource& src, uint32_t width, uint32_t height, uint32_t xres, uint32_t yres,
                RgbImage* out, std::string* err);

void apply_lut(RgbImage* img, const uint8_t* const lut[3]);

// Processing the host asked the device to do itself (the hardware image-process block).
struct DeviceProcess {
  bool crop = false;        // crop and deskew: the document alone, upright
  int margin[4] = {};       // crop margins in pixels, outward positive: bottom, right, top, left
  bool orient = false;      // automatic orientation (the drawn documents are upright already)
  int quarter_turns = 0;    // clockwise quarter turns: 1 = 90, 2 = 180, 3 = 270 degrees
  bool changes_page() const { return crop || orient || quarter_turns != 0; }
};

// The page of a window (width x height at xres, yres) after the device's processing:
// with crop, the document the source draws (the turned document of skew:DEG) cut out
// upright with its margins; a source without a document of its own fills the window,
// so it stays whole; then the quarter turns.
bool render_processed_rgb(const PageSource& src, uint32_t width, uint32_t height, uint32_t xres, uint32_t yres,
                          const DeviceProcess& hw, RgbImage* out, std::string* err);

// An 8-bit RGB image in the device's data layout of g (g.pixels and g.lines its size).
void pack_rgb(const RgbImage& img, const Geometry& g, Bytes* out);

}  // namespace qvemu
