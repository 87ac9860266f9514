// Colour decisions and dropout: colour detection, document type, gray and
// bilevel streams of one page, fringe removal, colour keep and the dropouts,
// as the backend sets them (sane/NorvexPmWrappers.cpp) and the other roads.
#include "ExportHashes.h"

namespace exporthashes {
namespace {

// The sensitivity becomes part of the case name, which keeps sets with the same first name apart:
// gray_out with 1, 50 and 99 gives gray_out_ac1, gray_out_ac50 and gray_out_ac99.
Options ColourDetection(const std::string &name, uint16_t outMode, int sensitivity) {
  return {name + "_ac" + std::to_string(sensitivity), [=](NIDATA &ni) {
            ni.OutImage.OutMode = outMode;
            ni.OutImage.ACThreshold = uint8_t(sensitivity);
            ni.OutImage.BW.BWThreshold = 128;
            // Worked out when the set runs, since the row length needs the page's width: 1654
            // pixels give (1654 + 7) / 8 = 207 bytes. The InImage part of the record must
            // therefore be filled in before.
            ni.OutImage.BW.BytesPerLine = BilevelStride(ni);
          }};
}

void Detection(Run &run) {
  SweepOp5(run, "AutoColorDetection", {"text_rgb", "colour_doc", "form_rgb"},
           {ColourDetection("gray_out", 0x8000, 50), ColourDetection("bw_out", 0xC000, 50)},
           {ColourDetection("gray_out", 0x8000, 1), ColourDetection("gray_out", 0x8000, 99),
            ColourDetection("to_gray", 0x4000 | NI_MODE_GRAY, 50), ColourDetection("to_bw", 0x4000 | NI_MODE_BW, 50)});
  // The plain set changes nothing, so the export sees the record just as RecordFor built it, with
  // the input mode as OutMode.
  SweepOp5(run, "DocumentType", {"text_gray", "text_rgb", "colour_doc", "form_rgb"}, {{"plain", [](NIDATA &) {}}},
           {{"edges", [](NIDATA &ni) { ni.OutImage.Edge = NIEDGE{30, 30, 30, 30}; }}});
  SweepOp5(run, "ColorRegistration", {"colour_doc", "form_rgb"}, {{"plain", [](NIDATA &) {}}}, {});
}

// The four numbers make the case name: (3, 1, 2, 0) is out3_bw1_gray2_c0. The bilevel and gray
// fields are both filled in whatever outMode asks for.
Options StreamOptions(int outMode, int bwMode, int grayMode, int compression) {
  return {"out" + std::to_string(outMode) + "_bw" + std::to_string(bwMode) + "_gray" + std::to_string(grayMode) +
              "_c" + std::to_string(compression),
          [=](NIDATA &ni) {
            ni.OutImage.OutMode = uint16_t(outMode);
            ni.OutImage.BW.Mode = uint8_t(bwMode);
            ni.OutImage.BW.BWThreshold = 128;
            ni.OutImage.BW.DyThreshold = 20;
            ni.OutImage.BW.BackgroundColor = 255;
            ni.OutImage.BW.Compression = uint8_t(compression);
            ni.OutImage.BW.BytesPerLine = BilevelStride(ni);
            ni.OutImage.Gray.Mode = uint8_t(grayMode);
          }};
}

// MultiStream leaves its images for GetMultipleImage: each is fetched and
// hashed with the call.
void Streams(Run &run) {
  auto multi = run.Export<Op5>("MultiStream");
  using Get5 = long (*)(void *, void **, NIDATA *, DOCUMENTINFO *, long *);
  // Looked up as selected, so a filter that names MultiStream alone still finds it. Get5 differs
  // from Op5 in the type of the fourth pointer, and a NULL entry stays NULL through the cast for
  // the test below.
  auto get = reinterpret_cast<Get5>(run.Export<Op5>("GetMultipleImage", true));
  if (!multi || !get) return;
  constexpr int kMostStreams = 4;
  Sweep(run, "MultiStream", {"colour_doc", "text_gray"}, {StreamOptions(3, 0, 0, 0)},
        {StreamOptions(2, 0, 1, 0), StreamOptions(1, 1, 0, 0), StreamOptions(3, 1, 2, 0), StreamOptions(1, 0, 0, 1)},
        [&run, multi, get](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
          const long msg = multi(src.data(), des, &ni, nullptr, status);
          for (int k = 0; k < kMostStreams; ++k) {
            // Starts again from the record MultiStream wrote back. A fetch then neither inherits
            // fields from the one before nor changes ni, which belongs to the MultiStream call
            // itself.
            NIDATA fetch = ni;
            // Cleared so that the mode OutputBytes reads comes from the fetch; where it stays 0,
            // the input mode counts.
            fetch.OutImage.OutMode = 0;
            void *image = nullptr;
            long fetchStatus = 0;
            const long got = get(nullptr, &image, &fetch, nullptr, &fetchStatus);
            // Result, status and record go in before the test for an image, so the fetch that
            // finds nothing and ends the loop is part of the digest too.
            extra.Long(got);
            extra.Long(fetchStatus);
            extra.Bytes(&fetch, sizeof fetch);
            if (!image) break;
            extra.Bytes(image, OutputBytes(fetch));
            run.Free(image);
          }
          return msg;
        });
}

// Dropout to gray (target 8) or bilevel (target 1) as the backend sets it.
Options Drop(int target, int filter, int advMode, int threshold, int compression = 0) {
  // Drop(8, 1, 0, 128) is named to8_f1_adv0_t128_c0. The compression is in the name for both
  // targets but is set for bilevel only.
  return {"to" + std::to_string(target) + "_f" + std::to_string(filter) + "_adv" + std::to_string(advMode) + "_t" +
              std::to_string(threshold) + "_c" + std::to_string(compression),
          [=](NIDATA &ni) {
            // 0 gives 0x41, 1 gives 0x81 and anything else 0x01; the sets below use 0, 1 and 2.
            const uint8_t adv = advMode == 0 ? 0x41 : advMode == 1 ? 0x81 : 0x01;
            NIOUTIMAGE &out = ni.OutImage;
            // Just one half of OutImage is filled in, gray for 8 and bilevel for any other target.
            // The other half keeps what RecordFor left there.
            if (target == 8) {
              out.OutMode = NI_MODE_GRAY;
              out.Gray.AdvDrop = adv;
              out.Gray.ColorFilter = uint8_t(filter);
              out.Gray.BackgroundColor = 255;
              out.Gray.BackgroundLevel = 247;
              out.Gray.DropThreshold = uint8_t(threshold);
              out.Gray.RDropValue = 215, out.Gray.GDropValue = 40, out.Gray.BDropValue = 40;
              out.Gray.DropTolerance = 40;
            } else {
              out.OutMode = NI_MODE_BW;
              out.BW.AdvDrop = adv;
              out.BW.ColorFilter = uint8_t(filter);
              out.BW.BackgroundColor = 255;
              out.BW.BWThreshold = 128;
              out.BW.DropThreshold = uint8_t(threshold);
              out.BW.BytesPerLine = BilevelStride(ni);
              out.BW.Compression = uint8_t(compression);
              out.BW.RDropValue = 215, out.BW.GDropValue = 40, out.BW.BDropValue = 40;
              out.BW.DropTolerance = 40;
            }
          }};
}

// Ten sets, eleven with g4. Most change one thing against the base sets, which use filter 1,
// advMode 0 and threshold 128. The g4 set asks for compression 1, whose result replaces the
// caller's buffer with a library block (see Output).
std::vector<Options> DropVariants(bool g4) {
  std::vector<Options> v;
  for (int filter : {2, 3, 4, 5}) v.push_back(Drop(8, filter, 0, 128));
  for (int adv : {1, 2}) v.push_back(Drop(8, 1, adv, 128));
  v.push_back(Drop(8, 1, 0, 60));
  for (int filter : {3, 5}) v.push_back(Drop(1, filter, 0, 128));
  v.push_back(Drop(1, 1, 1, 200));
  if (g4) v.push_back(Drop(1, 1, 0, 128, 1));
  return v;
}

void Dropout(Run &run) {
  const std::vector<Options> base = {Drop(8, 1, 0, 128), Drop(1, 1, 0, 128)};
  SweepOp5(run, "AdvColorKeep", {"form_rgb", "colour_doc"}, base, DropVariants(false), nullptr, Output::Caller);
  SweepOp5(run, "AdvColorDrop", {"form_rgb", "colour_doc"}, base, DropVariants(true), nullptr, Output::Caller);
  // The custom colour list: the form's red, ended by white.
  static uint8_t colours[] = {215, 40, 40, 255, 255, 255};
  // The list is passed as a bare address without a count, so the white entry is what marks its
  // end.
  SweepOp5(run, "AdvColorDrop2", {"form_rgb", "colour_doc"}, base, DropVariants(true), colours, Output::Caller);
  using IR7 = long (*)(void *, void *, void **, NIDATA *, void *, void *, long *);
  // The lambda captures the entry point alone; colours is static and needs no capture.
  if (auto ir = run.Export<IR7>("AdvColorDrop2_IR"))
    Sweep(run, "AdvColorDrop2_IR", {"form_rgb"}, base, {Drop(8, 4, 0, 128)},
          [ir](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &) {
            // The infrared plane: the page's green samples.
            std::vector<uint8_t> infrared(uint64_t(ni.InImage.Pixel) * ni.InImage.Line);
            // Pixel i has its green at i * 3 + 1, so pixel 2 reads byte 7. This needs three bytes
            // a pixel and rows without padding, hence the colour page kind alone.
            for (size_t i = 0; i < infrared.size(); ++i) infrared[i] = src[i * 3 + 1];
            return ir(src.data(), infrared.data(), des, &ni, colours, nullptr, status);
          },
          Output::Caller);
  // Static and cleared, so fields not set below are zero. The first entry repeats the red,
  // tolerance and background level of Drop's gray sets.
  static CustomColorEntry entries[2] = {};
  entries[0].Drop_R = 215, entries[0].Drop_G = 40, entries[0].Drop_B = 40, entries[0].Tolerance = 40,
  entries[0].BackgroundLevel = 247;
  entries[1].Drop_R = 25, entries[1].Drop_G = 30, entries[1].Drop_B = 120, entries[1].Tolerance = 30,
  entries[1].BackgroundLevel = 247;
  // Both structures point at the same array and differ in the count: one stops after the red, two
  // takes in the blue as well.
  static CustomColorStructure one{entries, 1}, two{entries, 2};
  SweepOp5(run, "AdvColorDrop3", {"form_rgb", "colour_doc"}, base, DropVariants(true), &one, Output::Caller);
  // A sweep carries one extra pointer for all its calls, so the two-colour list needs calls of its
  // own. They reuse the first base set, dropout to gray, under another name. Testing the filter
  // first avoids drawing pages for nothing.
  if (run.Selected("AdvColorDrop3"))
    for (const TestPage *p : Pages(run, {"form_rgb"}, PM_VARIANT_RESOLUTIONS))
      CallOp5(run, "AdvColorDrop3", *p, {{"two_colours", base[0].set}}, &two, Output::Caller);
}

}  // namespace

void ColourCases(Run &run) {
  Detection(run);
  Streams(run);
  Dropout(run);
}

}  // namespace exporthashes
