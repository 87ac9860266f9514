// Page structure: punch holes found, repaired and removed, the automatic
// resolution, orientation, and form lines out of bilevel pages.
#include "ExportHashes.h"
#include "punchhole/PHRModule.h"

namespace exporthashes {
namespace {

using HoleFn = long (*)(void *, void **, NIDATA *, void *, long *, void *);

// Hashes the four counts first and then the boxes, so a count is recorded even when its array is
// not read.
void HoleBoxes(Extra &extra, const PunchHoleBoxBuffer &holes) {
  extra.Long(holes.squareCount), extra.Long(holes.circleCount);
  extra.Long(holes.ellipseCount), extra.Long(holes.doubleCount);
  auto boxes = [&extra](const void *p, int32_t n, size_t size) {
    // An array is read only for a count from 1 to PHR_MAX_HOLES with a pointer set, so an odd
    // count cannot lead the hash past the array's end.
    if (p && n > 0 && n <= PHR_MAX_HOLES) extra.Bytes(p, uint64_t(n) * size);
  };
  boxes(holes.square, holes.squareCount, sizeof(PunchHoleBox));
  boxes(holes.circle, holes.circleCount, sizeof(PunchHoleBox));
  boxes(holes.ellipse, holes.ellipseCount, sizeof(PunchHoleBox));
  boxes(holes.doublePunch, holes.doubleCount, sizeof(DoublePunchBox));
}

// Releases the four arrays, then clears pointers and counts together so none is left pointing at
// freed memory. Call it after HoleBoxes, and not on a buffer another call has released.
void FreeHoles(Run &run, PunchHoleBoxBuffer &holes) {
  run.Free(holes.square), run.Free(holes.circle), run.Free(holes.ellipse), run.Free(holes.doublePunch);
  holes = PunchHoleBoxBuffer{};
}

// Builds one punch hole case. The same pair of cases serves detection, repair and removal, which
// is why HoleRemoval is set throughout.
Options Plain(const std::string &name, uint8_t background) {
  return {name, [=](NIDATA &ni) {
            ni.InImage.BackgroundColor = background;
            ni.OutImage.HoleRemoval = 1;
          }};
}

void PunchHoles(Run &run) {
  auto detect = run.Export<HoleFn>("PunchHoleDetection");
  auto repair = run.Export<HoleFn>("PunchHoleRepair");
  const std::vector<Options> base = {Plain("dark_bed", 20)};
  const std::vector<Options> variants = {Plain("white_bed", 255)};
  const auto kinds = {"punched_gray", "punched_rgb", "text_gray"};
  if (detect)
    Sweep(run, "PunchHoleDetection", kinds, base, variants,
          [&run, detect](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
            // Starts empty, so a detection that fails early leaves null arrays and zero counts to
            // hash.
            PunchHoleBoxBuffer holes{};
            const long msg = detect(src.data(), des, &ni, nullptr, status, &holes);
            HoleBoxes(extra, holes);
            FreeHoles(run, holes);
            return msg;
          });
  // The repair takes the holes the detection found, as the callers do.
  if (detect && repair)
    Sweep(run, "PunchHoleRepair", kinds, base, variants,
          [detect, repair](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
            PunchHoleBoxBuffer holes{};
            // The detection gets its own record and status, so ni and *status show the repair's
            // work and nothing left by the step before it.
            NIDATA found = ni;
            long foundStatus = 0;
            extra.Long(detect(src.data(), des, &found, nullptr, &foundStatus, &holes));
            // The boxes must be hashed before the repair is called, because it takes the arrays
            // over and frees them.
            HoleBoxes(extra, holes);
            // The repair releases the arrays: only the counts are left to read.
            const long msg = repair(src.data(), des, &ni, nullptr, status, &holes);
            // The pointers in holes are stale by now. FreeHoles must not be called here, as it
            // would free the arrays a second time.
            extra.Long(holes.squareCount), extra.Long(holes.circleCount);
            extra.Long(holes.ellipseCount), extra.Long(holes.doubleCount);
            return msg;
          });
  // Stands outside the tests above, so it is tried even when detection or repair is absent.
  SweepOp5(run, "PunchHoleRemoval", kinds, base, variants);
}

void Resolution(Run &run) {
  SweepOp5(run, "AutoResolution", {"text_gray", "wide_gray", "colour_doc"}, {{"plain", [](NIDATA &) {}}}, {});
}

// Takes the AO mode before the rotation, both as int: detect_only passes 0 and 6, while ao6 passes
// 6 and 0. Swapping them would compile and silently exchange the cases.
Options Orientation(const std::string &name, int aoMode, int rotate) {
  return {name, [=](NIDATA &ni) {
            ni.OutImage.AO.AOMode = uint8_t(aoMode);
            ni.OutImage.Rotate = uint8_t(rotate);
          }};
}

void Orient(Run &run) {
  SweepOp5(run, "AutoOrientation",
           {"text_gray", "text_gray_turn1", "text_gray_turn2", "text_rgb_turn3", "bilevel_text_turn2"},
           {Orientation("turn", 0, 0)},
           {Orientation("detect_only", 0, 6), Orientation("ao1", 1, 0), Orientation("ao6", 6, 0)});
}

// Type and length both enter the name, so a length of -1 gives type1_len-1.
Options FormLines(int type, int length) {
  return {"type" + std::to_string(type) + "_len" + std::to_string(length), [=](NIDATA &ni) {
            ni.OutImage.FormLineRemoval.byteLineTypeBeRemoved = uint8_t(type);
            // Cast to a signed 16-bit value, so -1 stays negative and lengths must not exceed
            // 32767.
            ni.OutImage.FormLineRemoval.sLinePixelLengthIn300Dpi = int16_t(length);
          }};
}

void Lines(Run &run) {
  // The base is type 1 with length 100. Two variants change the type at that length, and three
  // change the length at type 1, with a negative, a zero and a long value.
  SweepOp5(run, "FormLinesRemoval", {"bilevel_form", "bilevel_text"}, {FormLines(1, 100)},
           {FormLines(2, 100), FormLines(3, 100), FormLines(1, -1), FormLines(1, 0), FormLines(1, 600)});
}

}  // namespace

void StructureCases(Run &run) {
  PunchHoles(run);
  Resolution(run);
  Orient(run);
  Lines(run);
}

}  // namespace exporthashes
