// JPEG pages of the emulated device: coded whole, served as the complete
// stream or as its bare entropy-coded data; optionally kept for reuse.
#include <algorithm>
#include <cstdio>

#include "device_internal.h"
#include "jpeg_out.h"

namespace qvemu {

using namespace detail;

namespace {

// Everything a coded page depends on.
std::string coded_page_key(const PageSource& src, const Geometry& g, const uint8_t* const lut[3], int variant,
                           bool bare, const uint8_t* quant_y, const uint8_t* quant_c) {
  std::string key = page_key(src, g, lut) + std::to_string(variant) + (bare ? " bare|" : " whole|");
  key.append(reinterpret_cast<const char*>(quant_y), 64);
  key.append(reinterpret_cast<const char*>(quant_c), 64);
  return key;
}

}  // namespace

bool Device::make_jpeg_page(const PageSource& src, const Geometry& g, const uint8_t* const lut[3], Image* img,
                            std::string* err, RgbImage* drawn) {
  // Inquiry byte 96 bits 0-1 = 1: complete streams; otherwise the bare
  // entropy-coded data with a restart marker after each MCU row.
  const bool bare = (inquiry_[96] & 3) != 1;
  coded_pages_.set_capacity(size_t(sc_.jpeg_cache));
  // A file may change between sheets: only drawn pages are kept.
  const bool keep = sc_.jpeg_cache > 0 && src.text.rfind("file:", 0) != 0 && !drawn;
  std::string key;
  std::shared_ptr<const CodedPage> page;
  if (keep) {
    key = coded_page_key(src, g, lut, win_.variant, bare, quant_y_, quant_c_);
    page = coded_pages_.find(key);
  }
  if (!page) {
    RgbImage rgb;
    if (drawn) rgb = std::move(*drawn);
    else if (!render_rgb(src, g.pixels, g.lines, g.xres, g.yres, &rgb, err)) return false;
    apply_lut(&rgb, lut);
    JpegSettings js;
    js.gray = win_.variant == 4;
    // Variants 1-3 are modes 0x3000004 (4:2:0), 0x4000004 (4:2:2) and 0x5000004 (4:4:4).
    js.h_samp = win_.variant == 3 ? 1 : 2;
    js.v_samp = win_.variant == 1 ? 2 : 1;
    js.quant_y = quant_y_;
    js.quant_c = quant_c_;
    if (bare) {
      const uint32_t mcu = js.gray ? 8 : uint32_t(8 * js.h_samp);
      js.restart_interval = uint16_t(std::min<uint32_t>((g.pixels + mcu - 1) / mcu, 65535));
    }
    auto made = std::make_shared<CodedPage>();
    if (!encode_jpeg(rgb, js, &made->whole, err)) return false;
    if (bare) {
      if (!entropy_data(made->whole, &made->served)) {
        *err = "no scan in the coded page";
        return false;
      }
      made->dri = js.restart_interval;
    }
    made->sha256 = sha256_hex(bare ? made->served : made->whole);
    page = made;
    if (keep) coded_pages_.put(std::move(key), page);
  }
  img->sha256 = page->sha256;
  if (bare) {
    img->fields.dri = page->dri;
    img->whole_jpeg = std::shared_ptr<const Bytes>(page, &page->whole);
    img->data = shared_bytes_stream(std::shared_ptr<const Bytes>(page, &page->served));
  } else {
    img->data = shared_bytes_stream(std::shared_ptr<const Bytes>(page, &page->whole));
  }
  return true;
}

}  // namespace qvemu
