#include "page.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qvemu {
namespace {

constexpr uint32_t kMaxSide = 60000;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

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

bool read_number(FILE* f, uint32_t* v) {
  int c = skip_space(f);
  if (c < '0' || c > '9') return false;
  uint64_t r = 0;
  while (c >= '0' && c <= '9') {
    r = r * 10 + uint64_t(c - '0');
    if (r > 0xFFFFFFFFu) return false;
    c = std::fgetc(f);
  }
  *v = uint32_t(r);
  return true;
}

uint8_t luminance(const uint8_t* p) { return uint8_t((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000); }

}  // namespace

bool read_pnm(const std::string& path, RgbImage* out, std::string* err) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) { *err = "cannot open " + path; return false; }
  char magic[2];
  if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') {
    *err = path + ": not a PNM file";
    return false;
  }
  int type = magic[1] - '0';
  uint32_t w, h, maxval = 1;
  if (!read_number(f.get(), &w) || !read_number(f.get(), &h) ||
      (type != 1 && type != 4 && !read_number(f.get(), &maxval))) {
    *err = path + ": bad header";
    return false;
  }
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || uint64_t(w) * h * 3 > kMaxPageBytes ||
      maxval == 0 || maxval > 65535) {
    *err = path + ": size or maxval out of range";
    return false;
  }
  out->width = w;
  out->height = h;
  out->rgb.assign(size_t(w) * h * 3, 0);
  FILE* fp = f.get();
  bool binary = type >= 4;
  // read_number took the one whitespace that ends the header.
  int channels = (type == 3 || type == 6) ? 3 : 1;
  for (uint32_t y = 0; y < h; ++y) {
    if (type == 4) {
      for (uint32_t x = 0; x < w; x += 8) {
        int c = std::fgetc(fp);
        if (c == EOF) { *err = path + ": truncated"; return false; }
        for (uint32_t b = 0; b < 8 && x + b < w; ++b) {
          uint8_t v = (c >> (7 - b)) & 1 ? 0 : 255;
          std::memset(&out->rgb[(size_t(y) * w + x + b) * 3], v, 3);
        }
      }
      continue;
    }
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t px[3];
      for (int ch = 0; ch < channels; ++ch) {
        uint32_t v;
        if (binary) {
          int c = std::fgetc(fp);
          if (c == EOF) { *err = path + ": truncated"; return false; }
          v = uint32_t(c);
          if (maxval > 255) {
            int c2 = std::fgetc(fp);
            if (c2 == EOF) { *err = path + ": truncated"; return false; }
            v = v << 8 | uint32_t(c2);
          }
        } else if (!read_number(fp, &v)) {
          *err = path + ": truncated";
          return false;
        }
        if (type == 1) v = v ? 0 : 255;
        else v = std::min<uint32_t>(v, maxval) * 255 / maxval;
        px[ch] = uint8_t(v);
      }
      if (channels == 1) px[1] = px[2] = px[0];
      std::memcpy(&out->rgb[(size_t(y) * w + x) * 3], px, 3);
    }
  }
  return true;
}

bool render_rgb(const PageSource& src, uint32_t width, uint32_t height, uint32_t xres, uint32_t yres,
                RgbImage* out, std::string* err) {
  if (width == 0 || height == 0 || width > kMaxSide || height > 10 * kMaxSide ||
      uint64_t(width) * height * 3 > kMaxPageBytes || xres == 0 || yres == 0) {
    *err = "page size out of range";
    return false;
  }
  out->width = width;
  out->height = height;
  out->rgb.assign(size_t(width) * height * 3, 0);
  const std::string& s = src.text;
  uint8_t* p = out->rgb.data();
  if (s == "blank" || s.rfind("flat:", 0) == 0) {
    int c[3] = {255, 255, 255};
    if (s != "blank") {
      int n = std::sscanf(s.c_str() + 5, "%d,%d,%d", &c[0], &c[1], &c[2]);
      if (n == 1) c[1] = c[2] = c[0];
      else if (n != 3) { *err = "flat:V or flat:R,G,B"; return false; }
      for (int& v : c)
        if (v < 0 || v > 255) { *err = "flat value out of range"; return false; }
    }
    for (size_t i = 0; i < out->rgb.size(); i += 3) {
      p[i] = uint8_t(c[0]);
      p[i + 1] = uint8_t(c[1]);
      p[i + 2] = uint8_t(c[2]);
    }
    return true;
  }
  if (s == "gradient" || s == "gradient:v") {
    bool vertical = s == "gradient:v";
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t v = vertical ? (height > 1 ? y * 255 / (height - 1) : 0) : (width > 1 ? x * 255 / (width - 1) : 0);
        std::memset(p + (size_t(y) * width + x) * 3, int(v), 3);
      }
    return true;
  }
  if (s.rfind("skew:", 0) == 0) {
    char* e = nullptr;
    double deg = std::strtod(s.c_str() + 5, &e);
    if (*e || !(std::fabs(deg) <= 45)) { *err = "skew:DEGREES within +-45"; return false; }
    // A light document on the dark background, turned by deg about the page centre, with text bars.
    double wi = double(width) / xres, hi = double(height) / yres;
    double cx = wi / 2, cy = hi / 2, dw = wi * 0.7, dh = hi * 0.7;
    double a = -deg * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        double px = (x + 0.5) / xres - cx, py = (y + 0.5) / yres - cy;
        double u = px * ca - py * sa, v = px * sa + py * ca;
        uint8_t val = 24;
        if (std::fabs(u) < dw / 2 && std::fabs(v) < dh / 2) {
          val = 236;
          double tv = v + dh / 2 - 0.5, tu = u + dw / 2;
          if (tv > 0 && tu > 0.5 && tu < dw - 0.5 && std::fmod(tv, 0.3) < 0.08) val = 40;
        }
        std::memset(p + (size_t(y) * width + x) * 3, val, 3);
      }
    return true;
  }
  if (s.rfind("file:", 0) == 0) {
    if (s.size() < 6 || s[5] != '/') {
      *err = "file: needs an absolute path (or one relative to the scenario file)";
      return false;
    }
    RgbImage img;
    if (!read_pnm(s.substr(5), &img, err)) return false;
    for (uint32_t y = 0; y < height; ++y) {
      uint32_t sy = uint32_t(uint64_t(y) * img.height / height);
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t sx = uint32_t(uint64_t(x) * img.width / width);
        std::memcpy(p + (size_t(y) * width + x) * 3, &img.rgb[(size_t(sy) * img.width + sx) * 3], 3);
      }
    }
    return true;
  }
  *err = "unknown page source " + s;
  return false;
}

void apply_lut(RgbImage* img, const uint8_t* const lut[3]) {
  if (!lut || (!lut[0] && !lut[1] && !lut[2])) return;
  uint8_t* p = img->rgb.data();
  for (size_t i = 0; i < img->rgb.size(); i += 3)
    for (int c = 0; c < 3; ++c)
      if (lut[c]) p[i + size_t(c)] = lut[c][p[i + size_t(c)]];
}

bool render_page(const PageSource& src, const Geometry& g, const uint8_t* const lut[3], Bytes* out,
                 std::string* err) {
  uint64_t bpl = g.bytes_per_line();
  if (bpl * g.lines > kMaxPageBytes) { *err = "page too large"; return false; }
  RgbImage img;
  if (!render_rgb(src, g.pixels, g.lines, g.xres, g.yres, &img, err)) return false;
  apply_lut(&img, lut);
  out->assign(size_t(bpl * g.lines), 0);
  for (uint32_t y = 0; y < g.lines; ++y) {
    const uint8_t* in = &img.rgb[size_t(y) * g.pixels * 3];
    uint8_t* o = out->data() + size_t(y) * bpl;
    for (uint32_t x = 0; x < g.pixels; ++x, in += 3) {
      if (g.kind == kColour) {
        if (g.bits == 48) {
          for (int c = 0; c < 3; ++c) { o[x * 6 + c * 2] = in[c]; o[x * 6 + c * 2 + 1] = in[c]; }
        } else {
          std::memcpy(o + x * 3, in, 3);
        }
        continue;
      }
      uint8_t l = luminance(in);
      if (g.kind == kGray && g.bits == 16) {
        o[x * 2] = l;
        o[x * 2 + 1] = l;
      } else if (g.kind == kGray && g.bits == 4) {
        o[x / 2] |= uint8_t((l >> 4) << ((x & 1) ? 0 : 4));
      } else if (g.kind == kGray) {
        o[x] = l;
      } else if (l < 128) {
        o[x / 8] |= uint8_t(0x80 >> (x & 7));
      }
    }
  }
  return true;
}

}  // namespace qvemu
