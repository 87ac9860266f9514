// Decode and encode speed of the own JPEG codec on an A4 page at 300 dpi
// (2480 x 3508; 4:2:0, 4:4:4 and gray), one thread, beside libjpeg-turbo's
// scalar path (JSIMD_FORCENONE=1, fast integer DCT), both in process from
// and into memory on the same input. Prints megapixels per second and the
// ratio; the goal for the decoder is at least 1.0 of libjpeg-turbo's scalar
// speed in every layout.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "jpeg/JPGJpegLib.h"

namespace {

const int kW = 2480, kH = 3508, kRuns = 5;

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// A scanned page: white paper, lines of dark glyph strokes, a colour photo.
std::vector<uint8_t> page() {
  std::vector<uint8_t> px((size_t)kW * kH * 3);
  uint32_t s = 1;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      s = s * 1103515245u + 12345u;
      int n = (int)((s >> 16) & 7) - 4;
      uint8_t *p = &px[((size_t)y * kW + x) * 3];
      int r = 246 + n, g = 244 + n, b = 238 + n;
      const bool photo = y > 2200 && y < 3200 && x > 300 && x < 2180;
      if (photo) {
        r = 40 + (x * 180) / kW + ((y / 40) % 2) * 20 + n * 2;
        g = 90 + ((y - 2200) * 120) / 1000 + n * 2;
        b = 200 - ((x + y) % 300) / 3 + n * 2;
      } else if (y > 300 && y < 2100 && x > 250 && x < 2230 && (y % 60) < 34) {
        const int cx = (x * 7 + (y / 60) * 13) % 37, cy = y % 60;
        if ((cx < 4 || (cy > 12 && cy < 16) || (cx > 20 && cx < 24)) && cx < 30) r = g = b = 25 + n;
      }
      p[0] = (uint8_t)std::clamp(r, 0, 255);
      p[1] = (uint8_t)std::clamp(g, 0, 255);
      p[2] = (uint8_t)std::clamp(b, 0, 255);
    }
  }
  return px;
}

// libjpeg-turbo into and out of memory; jpeg_std_error's handler exits on a
// fault, which ends the benchmark.
std::vector<uint8_t> turboEncode(const std::vector<uint8_t> &px, int comps, bool subsample) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = comps;
  c.in_color_space = comps == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  c.dct_method = JDCT_IFAST;
  if (comps == 3 && !subsample) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t *>(&px[(size_t)c.next_scanline * kW * comps]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

void turboDecode(const std::vector<uint8_t> &jpeg, std::vector<uint8_t> &out) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&d);
  const size_t stride = (size_t)d.output_width * d.output_components;
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &out[(size_t)d.output_scanline * stride];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

template <class F>
double best(F f) {
  double b = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto t = std::chrono::steady_clock::now();
    if (!f()) return 0;
    b = std::min(b, seconds(t));
  }
  return b;
}

// Best times of two tasks run in turn, so that a burst of load on a shared
// machine falls on both rather than on one side of the ratio.
template <class F, class G>
bool bestOfPair(F f, G g, double *bf, double *bg) {
  *bf = *bg = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto t = std::chrono::steady_clock::now();
    if (!f()) return false;
    *bf = std::min(*bf, seconds(t));
    t = std::chrono::steady_clock::now();
    if (!g()) return false;
    *bg = std::min(*bg, seconds(t));
  }
  return true;
}

bool ownDecode(const std::vector<uint8_t> &jpeg, std::vector<uint8_t> &out, int comps) {
  int id = 0;
  JpgHeaderFacts facts = {};
  if (PMJPGWriteJFIF(&id, jpeg.data(), jpeg.size(), 0, &facts) != JPGMsg_Ok ||
      PMJPGJpegDecoder(&id, out.data(), 8 * comps, comps == 3 ? 1 : 0, (long)kW * comps) != JPGMsg_Ok) {
    std::fprintf(stderr, "own decoder failed\n");
    return false;
  }
  return true;
}

bool ownEncode(const std::vector<uint8_t> &px, int comps, long sampling, size_t *bytes) {
  int id = 0;
  unsigned long size = 0;
  const JpgEncodeSetup setup{0, sampling, 85, 8 * comps, comps == 3 ? 1 : 0, kW, kH, 300, 300};
  if (PMJPGJpegEncoderImage(&id, px.data(), (long)kW * comps, &setup, &size) != JPGMsg_Ok) {
    std::fprintf(stderr, "own encoder failed\n");
    return false;
  }
  std::vector<uint8_t> out(size);
  PMJPGReadJFIF(&id, out.data(), size);
  *bytes = size;
  return true;
}

struct Layout {
  const char *name;
  int comps;
  long sampling;  // the own encoder's code: 48 is 2x2 chroma subsampling
};

}  // namespace

int main() {
  // libjpeg-turbo reads this once, when it first picks its code path.
  setenv("JSIMD_FORCENONE", "1", 1);
  omp_set_num_threads(1);
  const double mp = (double)kW * kH / 1e6;
  const auto rgb = page();
  std::vector<uint8_t> gray((size_t)kW * kH);
  for (size_t i = 0; i < gray.size(); ++i)
    gray[i] = (uint8_t)((rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8);
  std::vector<uint8_t> out((size_t)kW * kH * 3);
  std::printf("A4 page %dx%d (%.2f MP), one thread, best of %d; libjpeg-turbo scalar = JSIMD_FORCENONE=1, both in "
              "process, memory to memory\n",
              kW, kH, mp, kRuns);
  std::printf("%-8s %-7s %12s %12s %8s\n", "layout", "task", "own MP/s", "turbo MP/s", "ratio");
  double worstDecodeRatio = 1e9;
  for (const Layout &l : {Layout{"4:2:0", 3, 48}, Layout{"4:4:4", 3, 0}, Layout{"gray", 1, 0}}) {
    const std::vector<uint8_t> &px = l.comps == 3 ? rgb : gray;
    const std::vector<uint8_t> jpeg = turboEncode(px, l.comps, l.sampling != 0);
    double ownDec = 0, turboDec = 0;
    if (!bestOfPair([&] { return ownDecode(jpeg, out, l.comps); },
                    [&] {
                      turboDecode(jpeg, out);
                      return true;
                    },
                    &ownDec, &turboDec))
      return 1;
    size_t ownBytes = 0;
    const double ownEnc = best([&] { return ownEncode(px, l.comps, l.sampling, &ownBytes); });
    const double turboEnc = best([&] { return !turboEncode(px, l.comps, l.sampling != 0).empty(); });
    if (!ownDec || !turboDec || !ownEnc || !turboEnc) return 1;
    const double decRatio = turboDec / ownDec, encRatio = turboEnc / ownEnc;
    worstDecodeRatio = std::min(worstDecodeRatio, decRatio);
    std::printf("%-8s %-7s %12.1f %12.1f %7.2fx\n", l.name, "decode", mp / ownDec, mp / turboDec, decRatio);
    std::printf("%-8s %-7s %12.1f %12.1f %7.2fx   (%zu bytes own, input %zu bytes)\n", l.name, "encode",
                mp / ownEnc, mp / turboEnc, encRatio, ownBytes, jpeg.size());
  }
  std::printf("decoder goal: >= 1.00x libjpeg-turbo scalar; worst decode ratio %.2fx: %s\n", worstDecodeRatio,
              worstDecodeRatio >= 1.0 ? "met" : "NOT met");
  return 0;
}
