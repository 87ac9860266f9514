// Patch-code reader core: vertical sample lines ("strips") across the top of
// the page, in groups of four, decoded in parallel and voted on in strip order.
#include <memory>
#include <vector>

#include "bgp/BGPModule.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "recognition/PCRPatchCode.h"

namespace {

// Must differ from the patterns 0 to 15 and from the negative error codes, since the vote loop
// skips this value before it takes a negative entry as an error.
constexpr int kNoStrip = -1000000;  // strip not decoded (skipped or no leading edge)

struct FreeInternal {
  void operator()(int *p) const { FreeMemoryInternal(p); }
};

}  // namespace

// Bit p of 0x7EE8 is set for the ten four-bit patterns with two or three wide bars, so 12 (1100)
// passes while 8 (1000) and 15 (1111) do not. The range test keeps the shift within 0 to 15.
int pcrIsPatchPattern(int pattern) { return pattern >= 0 && pattern < 16 && ((0x7EE8 >> pattern) & 1); }

int PMPCRPatchCodeReader(int *type, const uint8_t *src, int bitsPerSample, int samplesPerPixel, int channelSeq,
                         int width, int height, int bytesPerLine, int xres, int yres) {
  if (!type || !src) {
    PMLOG(0x80000001, "Error!! Wrong parameters!!\n");
    return PCR_NOBUFFER;
  }
  if (!pcrLayoutSupported(bitsPerSample, samplesPerPixel, channelSeq) || xres < 50 || yres < 50) {
    PMLOG(0x80000001, "Error!! Not support!!\n");
    return PCR_NOTSUPPORT;
  }
  const int64_t packed = (static_cast<int64_t>(bitsPerSample) * samplesPerPixel * width + 7) / 8;
  if (height < 1 || width < 1 || bytesPerLine < 1 || bytesPerLine < packed) {
    PMLOG(0x80000001, "Error!! Wrong parameters!!\n");
    return PCR_BADPARAM;
  }
  if (width < pcrPixels(1, xres) || height < pcrPixels(1, yres)) return PCR_TOOSMALL;
  const int c = pcrPixels(0.6, xres), b = pcrPixels(0.4, xres);
  // Rounds the strip count up to whole groups, then drops one group if the last would pass the
  // right edge. With c = 120, b = 80 and width 1000, 760 / 80 = 9 becomes 12; 120 + 960 >= 1000,
  // so 8 remain.
  int strips = ((width - 2 * c) / b + 3) / 4 * 4;
  if (static_cast<int64_t>(c) + static_cast<int64_t>(strips) * b >= width) strips -= 4;
  if (strips <= 0) return PCR_TOOSMALL;

  int threshold = PCR_DEFAULT_THRESHOLD;
  if (bitsPerSample == 8) {
    int32_t found = 0, t = 0;
    const int32_t r = PMBGPAutoThreshold(BGPPageIn{.pixels = src,
                                                   .bitsPerSample = 8,
                                                   .samplesPerPixel = samplesPerPixel,
                                                   .channelSeq = static_cast<uint32_t>(channelSeq),
                                                   .width = width,
                                                   .height = height,
                                                   .bytesPerLine = bytesPerLine,
                                                   .xRes = xres,
                                                   .yRes = yres},
                                         0, 0, &found, &t);
    if (r < 1) return r;
    if (r == 1 && found) {
      if (t > 255) t = 255;
      // A value outside 65 to 136 leaves the default in place. A 1-bit page skips the search, as
      // its samples become 0 or 255.
      if (t >= 65 && t <= 136) {
        threshold = t;
        PMLOG(0x80000003, "Set background threshold of PMPCRPatchCodeReader, BGThreshold=%d.\n", threshold);
      }
    }
  }

  const int groups = strips / 4;
  const uint64_t bytes = static_cast<uint64_t>(groups + 1) * PCR_LINE_SAMPLES * sizeof(int);
  // The allocator takes a 32-bit size, so a larger request becomes null here instead of being cut
  // to a small block.
  std::unique_ptr<int, FreeInternal> work(
      bytes <= UINT32_MAX ? static_cast<int *>(AllocateMemoryInternal(nullptr, static_cast<uint32_t>(bytes), 0))
                          : nullptr);
  if (!work) {
    PMLOG(0x80000001, "Error!! - Memory allocated failed. AllocatedSize=%u\n", static_cast<unsigned>(bytes));
    return PCR_NOMEMORY;
  }

  // Each group decodes its strips on its own line buffer; the votes are then
  // counted in strip order, so the result is that of one thread whatever the
  // team size (the strips are independent).
  std::vector<int> decoded(static_cast<size_t>(strips), kNoStrip);
  const PCRPage page = {.src = src,
                        .bits = bitsPerSample,
                        .samples = samplesPerPixel,
                        .channelSeq = channelSeq,
                        .width = width,
                        .height = height,
                        .bytesPerLine = bytesPerLine,
                        .yres = yres};
  const PCRLineSampling sampling = {.count = PCR_LINE_SAMPLES,
                                    .lead = PCR_LEAD_SAMPLES,
                                    .sampleRes = PCR_SAMPLE_RES,
                                    .edgeDiff = PCR_EDGE_DIFF,
                                    .threshold = threshold};
#pragma omp parallel for schedule(dynamic) if (groups > 1)
  // Group g writes its own line buffer and the elements 4g to 4g + 3 of decoded, so no two groups
  // write the same element. Errors are stored because an OpenMP loop cannot be left by return.
  for (int g = 0; g < groups; ++g) {
    int *runs = work.get() + static_cast<size_t>(g) * PCR_LINE_SAMPLES;
    bool noneSoFar = true;
    for (int k = g * 4; k < g * 4 + 4; ++k) {
      // Rounded down to the first pixel of a byte, so 250 becomes 248; on 1-bit pages the line
      // then samples pixel 255, the last of that byte.
      const int column = (c + b / 2 + k * b) & ~7;
      const int r = pcrGetLineProjectData(page, column, runs, sampling);
      if (r < 0) {
        decoded[static_cast<size_t>(k)] = r;
        break;
      }
      if (r != PCR_OK) continue;
      int pattern = 0;
      const int rc = pcrCheckPatchCode(&pattern, runs, PCR_LINE_SAMPLES, PCR_SAMPLE_RES, PCR_MIN_UNIT,
                                       PCR_MAX_UNIT, PCR_PITCH_TOL, PCR_LEN_TOL);
      if (rc < 0) {
        decoded[static_cast<size_t>(k)] = rc;
        break;
      }
      decoded[static_cast<size_t>(k)] = pattern;
      const bool isCode = pcrIsPatchPattern(pattern) != 0;
      // A second strip without an edge has already gone on at the continue, so this stop needs a
      // decoded second strip.
      if (k == g * 4 + 1 && !isCode && noneSoFar) break;  // two blank strips: next group
      if (isCode) noneSoFar = false;
    }
  }

  int votes[16] = {};
  int accepted = 0, previous = -1;
  for (int k = 0; k < strips && !accepted; ++k) {
    const int v = decoded[static_cast<size_t>(k)];
    if (v == kNoStrip) continue;
    if (v < 0) return v;
    if (!pcrIsPatchPattern(v)) continue;
    // Accepts a pattern at its fourth vote or when two successive code strips agree. Strips
    // without a code leave previous alone, so 12, 0, 12 gives 12; errors behind the accepted strip
    // are not reached.
    if (++votes[v] > 3 || v == previous) accepted = v;
    previous = v;
  }
  *type = accepted;
  PMLOG(0x80000002, "Patch Code Type: %d\n", accepted);
  return PCR_OK;
}
