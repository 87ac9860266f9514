/*
 * Times thresholding, gray conversion and quarter turns of a full page with Google Benchmark. Each
 * benchmark fills its source with random bytes and sets up its parameters before the state loop,
 * so the loop times the library call alone. Results go to buffers that are reused across
 * iterations.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/PMMemory.h"
#include "core/PMPixel.h"

namespace {

constexpr uint32_t kW = 2480, kH = 3508;  // A4 at 300 dpi

// The default-like fixed seed makes the bytes identical in every run.
std::vector<uint8_t> page(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  std::mt19937 rng(1);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_Gray2BW(benchmark::State &st) {
  const auto gray = page(size_t(kW) * kH);
  // 2480 is a multiple of 8, so kW / 8 is exactly 310 bytes a row with no rounding up.
  std::vector<uint8_t> bw(size_t(kW / 8) * kH);
  for (auto _ : st) Gray2BW(bw.data(), gray.data(), kH, kW, kW / 8, 128, 255);
}

void BM_Color2BW(benchmark::State &st) {
  const auto rgb = page(size_t(kW) * 3 * kH);
  std::vector<uint8_t> bw(size_t(kW / 8) * kH);
  for (auto _ : st) Color2BW(bw.data(), rgb.data(), kH, 3 * kW, kW / 8, 128, 255, 2);
}

void BM_Color2Gray(benchmark::State &st) {
  const auto rgb = page(size_t(kW) * 3 * kH);
  std::vector<uint8_t> gray(size_t(kW) * kH);
  NIDATA ni{};
  ni.InImage.Pixel = kW;
  ni.InImage.Line = kH;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  for (auto _ : st) Color2Gray(gray.data(), rgb.data(), &ni);
}

// Argument: bits per pixel.
void BM_RotateQuarter(benchmark::State &st) {
  const int bits = static_cast<int>(st.range(0));
  // At 24 bits a row takes 2480 * 24 / 8 = 7440 bytes.
  const long bpl = bits == 1 ? kW / 8 : long(kW) * bits / 8;
  const auto src = page(size_t(bpl) * kH);
  uint8_t *out = nullptr;
  long outBpl, outW, outH;
  for (auto _ : st)
    RotateImageByAngle(src.data(), &out, bits, kW, kH, bpl, &outBpl, &outW, &outH, PM_ANGLE_90);
  FreeMemory(out);
}

}  // namespace

BENCHMARK(BM_Gray2BW)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Color2BW)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Color2Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateQuarter)->Arg(1)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
