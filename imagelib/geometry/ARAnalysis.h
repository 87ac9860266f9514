// Page content analysis: whether an 8-bit gray page holds only a few
// well-separated gray levels (text, line art) or picture-like content.
#pragma once
#include <cstdint>

extern "C" {

// 1 picture-like, 0 not, -2 out of memory. hist: the page's 256-level histogram.
long ARAnalyseContent(const uint8_t *image, long width, long height, const uint32_t *hist);
// 1 when at most three level clusters (samples at 0, 8, .., 248) each span at most 40 levels.
long ARIsClusteredHistogram(const uint32_t *hist);
// 1 when some 6 x 6 block is mixed; the first ignores white pixels.
long ARHasMixedBlock(const uint8_t *image, long width, long height);
long ARHasMixedBlockAll(const uint8_t *image, long width, long height);
// 0 (or a toolkit code); *flag 1 when some region's levels are not clustered.
long ARCheckRegions(const uint8_t *image, long width, long height, long *flag);

}  // extern "C"
