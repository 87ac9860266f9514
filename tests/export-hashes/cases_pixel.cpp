// Pixel operations: binarization, background, gray tone, contrast, filters,
// dot removal, blank pages and edge fill, with the option sets the backend
// passes (sane/NorvexPmWrappers.cpp) and the other roads the records select.
#include "ExportHashes.h"

namespace exporthashes {
namespace {

// Builds one binarization case. The int arguments are narrowed to bytes, so values have to stay
// within 0 to 255.
Options ThresholdOptions(const std::string &name, int mode, int dy, int filter, int compression) {
  return {name, [=](NIDATA &ni) {
            ni.OutImage.OutMode = NI_MODE_BW;
            ni.OutImage.BW.Mode = uint8_t(mode);
            ni.OutImage.BW.BWThreshold = 128;
            ni.OutImage.BW.DyThreshold = uint8_t(dy);
            ni.OutImage.BW.ColorFilter = uint8_t(filter);
            ni.OutImage.BW.Compression = uint8_t(compression);
            // Computed when the case runs, not when it is built, because the stride depends on the
            // page described by ni.
            ni.OutImage.BW.BytesPerLine = BilevelStride(ni);
          }};
}

void Threshold(Run &run) {
  std::vector<Options> variants;
  // The base case uses 20, so these values lie on both sides of it. Apart from stride_zero, each
  // variant differs from the base in a single field.
  for (int dy : {0, 10, 40}) variants.push_back(ThresholdOptions("dynamic" + std::to_string(dy), 1, dy, 0, 0));
  variants.push_back(ThresholdOptions("second_method", 10, 20, 0, 0));
  for (int filter : {1, 2, 3})
    variants.push_back(ThresholdOptions("channel" + std::to_string(filter), 1, 20, filter, 0));
  for (int g4 : {1, 2}) variants.push_back(ThresholdOptions("g4_" + std::to_string(g4), 1, 20, 0, g4));
  // Sets two fields and leaves the rest, BytesPerLine among them, as the record was prepared,
  // where ThresholdOptions would fill in a stride.
  variants.push_back({"stride_zero", [](NIDATA &ni) {
                        ni.OutImage.OutMode = NI_MODE_BW;
                        ni.OutImage.BW.Mode = 1;
                      }});
  SweepOp5(run, "lThreshold", {"text_gray", "text_rgb", "form_rgb"},
           {ThresholdOptions("dynamic20", 1, 20, 0, 0)}, variants, nullptr, Output::Caller);
}

// The case name prints the values in decimal, so 0x31 with sensitivity 3 becomes smooth49_s3.
// Changing a value therefore renames its case.
Options BackgroundOptions(int smooth, int sensitivity) {
  return {"smooth" + std::to_string(smooth) + "_s" + std::to_string(sensitivity), [=](NIDATA &ni) {
            ni.InImage.BackgroundColor = 255;
            // The sensitivity travels in the Mask field, which FilterOptions uses for its own
            // mask.
            ni.OutImage.Mask = uint8_t(sensitivity);
            ni.OutImage.BackgroundSmooth = uint8_t(smooth);
            ni.OutImage.Gray.BackgroundColor = 250;
            // The three channels differ on purpose of the check: a result that mixes them up gives
            // other bytes, which equal values would hide.
            ni.OutImage.Color.BackgroundColorR = 250;
            ni.OutImage.Color.BackgroundColorG = 245;
            ni.OutImage.Color.BackgroundColorB = 240;
          }};
}

void Background(Run &run) {
  std::vector<Options> variants;
  // These run at sensitivity 3 against the base of 0x30; the two cases after the loop hold 0x30
  // and move the sensitivity instead.
  for (int smooth : {0x31, 0x10, 0x20, 0x00, 0x34, 0x40, 0xC0, 0xC2, 0xF1, 0xF3})
    variants.push_back(BackgroundOptions(smooth, 3));
  variants.push_back(BackgroundOptions(0x30, 1));
  variants.push_back(BackgroundOptions(0x30, 9));
  SweepOp5(run, "BackgroundProcess", {"colour_doc", "text_gray"}, {BackgroundOptions(0x30, 3)}, variants);
}

// Builds one gray tone case; mode, level and filter all enter the name, so every combination below
// gets a name of its own.
Options GrayOptions(int mode, int level, int filter) {
  return {"mode" + std::to_string(mode) + "_level" + std::to_string(level) + "_f" + std::to_string(filter),
          [=](NIDATA &ni) {
            ni.OutImage.OutMode = NI_MODE_GRAY;
            ni.OutImage.Gray.Mode = uint8_t(mode);
            ni.OutImage.Gray.BackgroundColor = 255;
            ni.OutImage.Gray.BackgroundLevel = uint8_t(level);
            ni.OutImage.Gray.ColorFilter = uint8_t(filter);
          }};
}

void GrayTone(Run &run) {
  std::vector<Options> variants;
  for (int mode : {0, 1, 2})
    for (int level : {1, 0, 230})
      for (int filter : {0, 2, 3})
        if (mode || level != 1 || filter) variants.push_back(GrayOptions(mode, level, filter));
  auto gray = run.Export<long (*)(void *, void **, NIDATA *, long *, long *)>("GrayQuality");
  if (gray)
    Sweep(run, "GrayQuality", {"text_gray", "colour_doc"}, {GrayOptions(0, 1, 0)}, variants,
          [gray](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
            // An extra result this export has beside the image, which is why it needs a lambda of
            // its own and does not go through SweepOp5. It is hashed whether the call succeeds or
            // not.
            long autoContrast = 0;
            const long msg = gray(src.data(), des, &ni, &autoContrast, status);
            extra.Long(autoContrast);
            return msg;
          },
          Output::Caller);
  SweepOp5(run, "AutoContrast", {"text_gray", "colour_doc", "tilted_rgb"}, {{"plain", [](NIDATA &) {}}}, {}, nullptr,
           Output::Caller);
}

// Filter and mask are both put in the name, which keeps the eight variants and the base apart.
Options FilterOptions(int filter, int mask) {
  return {"filter" + std::to_string(filter) + "_mask" + std::to_string(mask), [=](NIDATA &ni) {
            ni.OutImage.Filter = uint8_t(filter);
            ni.OutImage.Mask = uint8_t(mask);
          }};
}

Options NoiseOptions(int ratio, int dots, int zeroBlack) {
  return {"ratio" + std::to_string(ratio) + "_dots" + std::to_string(dots) + "_zb" + std::to_string(zeroBlack),
          [=](NIDATA &ni) {
            // Narrowed to a signed byte, unlike the two counts after it.
            ni.OutImage.Noise.isZeroBlack = int8_t(zeroBlack);
            ni.OutImage.Noise.ratio = uint8_t(ratio);
            ni.OutImage.Noise.dotsNumber = uint8_t(dots);
          }};
}

void Filters(Run &run) {
  std::vector<Options> variants;
  for (int filter : {1, 2, 3})
    for (int mask : {1, 7, 15})
      if (filter != 2 || mask != 7) variants.push_back(FilterOptions(filter, mask));
  SweepOp5(run, "DoFilter", {"text_gray", "colour_doc"}, {FilterOptions(2, 7)}, variants);

  std::vector<Options> noise;
  for (int ratio : {1, 3, 7})
    for (int dots : {1, 2, 4})
      for (int zeroBlack : {1, 0})
        if (ratio != 3 || dots != 2 || zeroBlack != 1) noise.push_back(NoiseOptions(ratio, dots, zeroBlack));
  SweepOp5(run, "DoDespeckle", {"bilevel_text", "bilevel_form"}, {NoiseOptions(3, 2, 1)}, noise);
}

// Builds one blank page case; a reference of 0 is what the base and the threshold variants use.
Options BlankOptions(int threshold, uint32_t reference) {
  return {"threshold" + std::to_string(threshold) + "_ref" + std::to_string(reference), [=](NIDATA &ni) {
            ni.OutImage.BlankThreshold = uint8_t(threshold);
            ni.OutImage.RefBlankSize = reference;
          }};
}

void Blank(Run &run) {
  std::vector<Options> variants;
  // The threshold moves with the reference held at 0, then the reference moves with the threshold
  // held at 50, so a changed hash points at one field.
  for (int threshold : {1, 10, 90}) variants.push_back(BlankOptions(threshold, 0));
  for (uint32_t reference : {2000u, 20000u}) variants.push_back(BlankOptions(50, reference));
  SweepOp5(run, "BlankPageDetection",
           {"blank_gray", "blank_rgb", "nearblank_gray", "text_gray", "bilevel_text", "tilted_gray"},
           {BlankOptions(50, 0)}, variants);

  // The infrared image: the gray page itself (any 8-bit page of the size).
  using IR7 = long (*)(void *, void *, void **, NIDATA *, void *, void *, long *);
  auto ir = run.Export<IR7>("BlankPageDetectionIR");
  // Returns from the whole function, so a sweep added below this line would be lost whenever the
  // infrared export is absent.
  if (!ir) return;
  auto irOptions = [](int flags, int threshold) {
    return Options{"flags" + std::to_string(flags) + "_t" + std::to_string(threshold), [=](NIDATA &ni) {
                     // Set apart from the threshold, so the variants can change either one: 0x80
                     // at threshold 50, then 0 at threshold 10.
                     ni.OutImage.BlankPageDetect = uint8_t(flags);
                     ni.OutImage.BlankThreshold = uint8_t(threshold);
                   }};
  };
  Sweep(run, "BlankPageDetectionIR", {"blank_gray", "nearblank_gray", "text_gray"}, {irOptions(0, 50)},
        {irOptions(0x80, 50), irOptions(0, 10)},
        [ir](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &) {
          // A separate copy, so the call has two distinct buffers and a write through one pointer
          // does not show through the other.
          std::vector<uint8_t> infrared = src;
          return ir(src.data(), infrared.data(), des, &ni, nullptr, nullptr, status);
        });
}

// One margin is used for all four sides, and the flags must fit in a byte.
Options EdgeOptions(int flags, uint16_t margin) {
  return {"flags" + std::to_string(flags) + "_m" + std::to_string(margin), [=](NIDATA &ni) {
            ni.OutImage.EdgeCleanup = uint8_t(flags);
            ni.OutImage.Edge = NIEDGE{margin, margin, margin, margin};
            Fill(ni.OutImage, 255);
          }};
}

void Edges(Run &run) {
  // The fixed mode is tried with margins 0 and 60 around the base of 20; the other flag sets run
  // at a single margin of 10.
  std::vector<Options> variants = {EdgeOptions(EDGE_FIXMODE, 0), EdgeOptions(EDGE_FIXMODE, 60)};
  for (int flags : {EDGE_AUTOMODE, EDGE_AUTOMODE | EDGE_AUTOTEARMODE, EDGE_FILLROUNDCORNER, EDGE_FILLCORNER,
                    EDGE_FIXMODE | EDGE_DETECTDOCUMENTCOLOR, EDGE_FILLCORNER | EDGE_DETECTDOCUMENTCOLOR})
    variants.push_back(EdgeOptions(flags, 10));
  SweepOp5(run, "EdgeCleanup", {"tilted_gray", "tilted_rgb", "text_rgb", "bilevel_text"},
           {EdgeOptions(EDGE_FIXMODE, 20)}, variants);
}

}  // namespace

void PixelCases(Run &run) {
  Threshold(run);
  Background(run);
  GrayTone(run);
  Filters(run);
  Blank(run);
  Edges(run);
}

}  // namespace exporthashes
