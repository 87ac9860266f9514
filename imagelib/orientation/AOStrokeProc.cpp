// Stroke procedure: one word's strokes in four quarter turns, each judged by
// the word rules; accepted turns become votes.
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "orientation/AOStroke.h"

// Turns the accepted set and the angle reported for it into a vote slot from 0 to 3. Set 1 with
// angle 0 gives 270 / 90 = slot 3. Set 3 with angle 180 gives -90, and adding 360 before the
// second remainder brings it to 270, so the index cannot go negative.
int32_t StrokeVoteCounter(int32_t set, int32_t angle) {
  static const int32_t kK[4] = {360, 270, 180, 90};
  return (((kK[set & 3] - angle) % 360 + 360) % 360) / 90;
}

int32_t StrokeProc(const uint8_t *image, uint8_t *work, int32_t strokeWidth, int32_t width, int32_t rows,
                   int32_t stride, AOWord *word, int32_t votes[4]) {
  MDBG(10, "", "", "[%s:%d] %s in \n", "AOstroke", __LINE__, "StrokeProc");
  const uint32_t setSize = uint32_t(sizeof(AOStroke)) * AO_STROKE_SET;
  AOStroke *sets[4] = {};
  for (auto &s : sets) s = static_cast<AOStroke *>(AllocateMemory(nullptr, setSize, PM_ALLOC_ZERO));
  if (!sets[0] || !sets[1] || !sets[2] || !sets[3]) {
    // Without the sets there is nothing to judge; no votes.
    MDBG(1, "", "", "[%s:%d] %s Allocate memory failed.\n", "AOstroke", __LINE__, "StrokeProc");
    // Some of the four requests may have succeeded, so those are given back before leaving.
    for (auto &s : sets)
      if (s) FreeMemory(s);
    return 0;
  }
  int32_t count = AO_STROKE_SET, angle = 0;
  int32_t result = StrokeExtract(image, work, sets[0], &count, word, width, rows, stride, strokeWidth);
  AOWord turned[3];
  // Each set is turned from the one before it, so the order matters. The last argument is the
  // column extent of the source set, hence width, rows, width.
  RotateStrokeSet90(sets[0], sets[1], word, &turned[0], count, rows, width);
  RotateStrokeSet90(sets[1], sets[2], &turned[0], &turned[1], count, width, rows);
  RotateStrokeSet90(sets[2], sets[3], &turned[1], &turned[2], count, rows, width);
  static const struct {
    int a_is_width, code, result;
  } kSets[4] = {{1, 0, 1}, {0, 3, 4}, {1, 2, 3}, {0, 1, 2}};
  const AOWord *words[4] = {word, &turned[0], &turned[1], &turned[2]};
  for (int k = 0; k < 4; ++k) {
    const int32_t a = kSets[k].a_is_width ? width : rows, b = kSets[k].a_is_width ? rows : width;
    // The judge writes the angle that the vote uses. Votes add up over the accepted turns, while
    // result keeps the code of the last one accepted, or the value from StrokeExtract if none was.
    if (DecideWordOri(sets[k], words[k], count, a, b, kSets[k].code, &angle) > 0) {
      votes[StrokeVoteCounter(k, angle)] += 3;
      result = kSets[k].result;
    }
  }
  MDBG(10, "", "", "[%s:%d] %s out\n", "AOstroke", __LINE__, "StrokeProc");
  for (auto &s : sets) FreeMemory(s);
  return result;
}
