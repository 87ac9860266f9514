/*
 * Samples a character box into a 16 x 16 grid and lets networks name the character. Classification
 * uses the aspect-kept sampler, scales the grid to 0..1 and gives that input to the lead network
 * or to five bank networks that vote. Class 0 counts as no answer.
 */
#include "recognition/MRDClassify.h"

#include <algorithm>
#include <cstring>

// Works in doubled coordinates around top + bottom, so the last shift halves and rounds: rows 0 to
// 31 are sampled at 1, 3, ... 31.
void MRDSampleCell16(const uint8_t *image, int32_t stride, int32_t height, int32_t left, int32_t top,
                     int32_t right, int32_t bottom, uint8_t grid[256]) {
  const int64_t w = static_cast<int64_t>(right) - left + 1;
  const int64_t h = static_cast<int64_t>(bottom) - top + 1;
  for (int j = 0; j < 16; ++j) {
    int64_t y = ((((2 * j - 15) * h) >> 4) + top + bottom + 1) >> 1;
    y = std::clamp<int64_t>(y, 0, height - 1);
    for (int k = 0; k < 16; ++k) {
      int64_t x = ((((2 * k - 15) * w) >> 4) + left + right + 1) >> 1;
      x = std::clamp<int64_t>(x, 0, stride - 1);
      grid[j * 16 + k] = image[y * stride + x];
    }
  }
}

void MRDSampleCellFit16(const uint8_t *image, int32_t stride, int32_t height, int32_t left, int32_t top,
                        int32_t right, int32_t bottom, uint8_t grid[256]) {
  std::memset(grid, 255, 256);
  const int64_t w = static_cast<int64_t>(right) - left + 1;
  const int64_t h = static_cast<int64_t>(bottom) - top + 1;
  // An inverted box leaves the grid white; this also keeps the divisions below from a zero
  // divisor.
  if (w < 1 || h < 1) return;
  int64_t nx = 16, ny = 16;
  if (w < h)
    nx = ((w * 32) / h + 1) >> 1;
  else
    ny = ((h * 32) / w + 1) >> 1;
  // A box far thinner than long would give no step on its short side.
  nx = std::max<int64_t>(nx, 1);
  ny = std::max<int64_t>(ny, 1);
  for (int j = 0; j < 16; ++j) {
    // Both axes step alike: a 10 x 20 box gives nx 8 and ny 16, 1.25 pixels each, so columns
    // beyond the box show its surroundings.
    const int64_t y = (((2 * j - 15) * h) / ny + top + bottom + 1) >> 1;
    if (y < 0 || y >= static_cast<int64_t>(height) - 1) continue;
    for (int k = 0; k < 16; ++k) {
      const int64_t x = (((2 * k - 15) * w) / nx + left + right + 1) >> 1;
      if (x < 0 || x >= static_cast<int64_t>(stride) - 1) continue;
      grid[j * 16 + k] = image[y * stride + x];
    }
  }
}

void MRDClassifyCell(const MRDCell &cell, const MRDClassifiers &nets, uint8_t mode, uint32_t *outClass,
                     double *outScore, const MRDCellVote &vote) {
  *outClass = 0;
  *outScore = 0;
  if (mode != 1 && (mode < 3 || mode > 5)) return;
  uint8_t grid[256];
  MRDSampleCellFit16(cell.image, cell.stride, cell.height, cell.left, cell.top, cell.right, cell.bottom, grid);
  double input[256];
  for (int i = 0; i < 256; ++i) input[i] = grid[i] / 255.0;

  if (mode == 1) {
    MRDRunNetwork(input, nets.lead, outClass, outScore);
    if (*outClass == 0) *outScore = 0;
    return;
  }

  const int group = mode - 3;
  int n = 0;
  for (int i = 0; i < MRD_GROUP_SIZE; ++i) {
    uint32_t c = 0;
    double s = 0;
    MRDRunNetwork(input, nets.bank[group * MRD_GROUP_SIZE + i], &c, &s);
    // Raw answers are packed at the front of the caller's array, so it needs room for the whole
    // group.
    if (c != 0) vote.classes[n++] = c;
  }
  if (n == 0) {
    *vote.count = 1;
    return;
  }
  // Abstaining networks don't dilute the score: answers 7, 0, 9, 7, 7 give n = 4 and shares 0.75
  // and 0.25.
  const double share = 1.0 / n;
  int distinct = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t c = vote.classes[i];
    int at = 0;
    while (at < distinct && vote.classes[at] != c) ++at;
    if (at == distinct) {
      // Merging in place works because distinct never passes i, so no unread answer is
      // overwritten.
      vote.classes[distinct] = c;
      vote.votes[distinct] = 0;
      vote.scores[distinct] = 0;
      ++distinct;
    }
    vote.votes[at]++;
    vote.scores[at] += share;
  }
  *vote.count = distinct;
  int best = 0;
  // Strict comparison: on a tie the class answered first wins.
  for (int i = 1; i < distinct; ++i)
    if (vote.scores[i] > vote.scores[best]) best = i;
  *outClass = vote.classes[best];
  *outScore = vote.scores[best];
}
