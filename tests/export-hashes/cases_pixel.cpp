// Pixel operations: binarization, background, gray tone, contrast, filters,
// dot removal, blank pages and edge fill, with the option sets the backend
// passes (sane/NorvexPmWrappers.cpp) and the roads the records select.
#include "ExportHashes.h"

namespace exporthashes {
namespace {

uint16_t BilevelStride(const NIDATA &ni) { return uint16_t((ni.InImage.Pixel + 7) / 8); }

void Threshold(Run &run) {
  std::vector<Options> o;
  for (int dy : {0, 10, 20, 40})
    o.push_back({"dynamic" + std::to_string(dy), [dy](NIDATA &ni) {
                   ni.OutImage.OutMode = NI_MODE_BW;
                   ni.OutImage.BW.Mode = 1;
                   ni.OutImage.BW.BWThreshold = 128;
                   ni.OutImage.BW.DyThreshold = uint8_t(dy);
                   ni.OutImage.BW.BytesPerLine = BilevelStride(ni);
                 }});
  o.push_back({"second_method", [](NIDATA &ni) {
                 ni.OutImage.OutMode = NI_MODE_BW;
                 ni.OutImage.BW.Mode = 10;
                 ni.OutImage.BW.DyThreshold = 20;
                 ni.OutImage.BW.BytesPerLine = BilevelStride(ni);
               }});
  for (int filter : {1, 2, 3})
    o.push_back({"channel" + std::to_string(filter), [filter](NIDATA &ni) {
                   ni.OutImage.OutMode = NI_MODE_BW;
                   ni.OutImage.BW.Mode = 1;
                   ni.OutImage.BW.ColorFilter = uint8_t(filter);
                   ni.OutImage.BW.BytesPerLine = BilevelStride(ni);
                 }});
  for (int g4 : {1, 2})
    o.push_back({"g4_" + std::to_string(g4), [g4](NIDATA &ni) {
                   ni.OutImage.OutMode = NI_MODE_BW;
                   ni.OutImage.BW.Mode = 1;
                   ni.OutImage.BW.Compression = uint8_t(g4);
                   ni.OutImage.BW.BytesPerLine = BilevelStride(ni);
                 }});
  o.push_back({"stride_zero", [](NIDATA &ni) {
                 ni.OutImage.OutMode = NI_MODE_BW;
                 ni.OutImage.BW.Mode = 1;
               }});
  for (const TestPage *p : Pages(run, {"text_gray", "text_rgb", "form_rgb"})) CallOp5(run, "lThreshold", *p, o);
}

void Background(Run &run) {
  std::vector<Options> o;
  for (int smooth : {0x30, 0x31, 0x10, 0x20, 0x00, 0x34, 0x40, 0xC0, 0xC2, 0xF1, 0xF3})
    for (int sensitivity : {1, 5})
      o.push_back({"smooth" + std::to_string(smooth) + "_s" + std::to_string(sensitivity),
                   [smooth, sensitivity](NIDATA &ni) {
                     ni.InImage.BackgroundColor = 255;
                     ni.OutImage.Mask = uint8_t(sensitivity);
                     ni.OutImage.BackgroundSmooth = uint8_t(smooth);
                     ni.OutImage.Gray.BackgroundColor = 250;
                     ni.OutImage.Color.BackgroundColorR = 250;
                     ni.OutImage.Color.BackgroundColorG = 245;
                     ni.OutImage.Color.BackgroundColorB = 240;
                   }});
  for (const TestPage *p : Pages(run, {"colour_doc", "text_gray"})) CallOp5(run, "BackgroundProcess", *p, o);
}

void GrayTone(Run &run) {
  std::vector<Options> o;
  for (int mode : {0, 1, 2})
    for (int level : {1, 0, 230})
      for (int filter : {0, 2})
        o.push_back({"mode" + std::to_string(mode) + "_level" + std::to_string(level) + "_f" + std::to_string(filter),
                     [mode, level, filter](NIDATA &ni) {
                       ni.OutImage.OutMode = NI_MODE_GRAY;
                       ni.OutImage.Gray.Mode = uint8_t(mode);
                       ni.OutImage.Gray.BackgroundColor = 255;
                       ni.OutImage.Gray.BackgroundLevel = uint8_t(level);
                       ni.OutImage.Gray.ColorFilter = uint8_t(filter);
                     }});
  long autoContrast = 0;
  for (const TestPage *p : Pages(run, {"text_gray", "colour_doc"})) CallOp5(run, "GrayQuality", *p, o, &autoContrast);
  for (const TestPage *p : Pages(run, {"text_gray", "colour_doc", "tilted_rgb"}))
    CallOp5(run, "AutoContrast", *p, {{"plain", [](NIDATA &) {}}});
}

void Filters(Run &run) {
  std::vector<Options> o;
  for (int filter : {1, 2, 3})
    for (int mask : {1, 7, 15})
      o.push_back({"filter" + std::to_string(filter) + "_mask" + std::to_string(mask), [filter, mask](NIDATA &ni) {
                     ni.OutImage.Filter = uint8_t(filter);
                     ni.OutImage.Mask = uint8_t(mask);
                   }});
  for (const TestPage *p : Pages(run, {"text_gray", "colour_doc"})) CallOp5(run, "DoFilter", *p, o);

  std::vector<Options> noise;
  for (int ratio : {1, 3, 7})
    for (int dots : {1, 2, 4})
      for (int zeroBlack : {1, 0})
        noise.push_back({"ratio" + std::to_string(ratio) + "_dots" + std::to_string(dots) + "_zb" +
                             std::to_string(zeroBlack),
                         [ratio, dots, zeroBlack](NIDATA &ni) {
                           ni.OutImage.Noise.isZeroBlack = int8_t(zeroBlack);
                           ni.OutImage.Noise.ratio = uint8_t(ratio);
                           ni.OutImage.Noise.dotsNumber = uint8_t(dots);
                         }});
  for (const TestPage *p : Pages(run, {"bilevel_text", "bilevel_form"})) CallOp5(run, "DoDespeckle", *p, noise);
}

void Blank(Run &run) {
  std::vector<Options> o;
  for (int threshold : {1, 10, 50, 90})
    o.push_back({"threshold" + std::to_string(threshold), [threshold](NIDATA &ni) {
                   ni.OutImage.BlankThreshold = uint8_t(threshold);
                 }});
  for (uint32_t ref : {2000u, 20000u})
    o.push_back({"reference" + std::to_string(ref), [ref](NIDATA &ni) {
                   ni.OutImage.RefBlankSize = ref;
                   ni.OutImage.BlankThreshold = 50;
                 }});
  const auto pages = Pages(run, {"blank_gray", "blank_rgb", "nearblank_gray", "text_gray", "bilevel_text",
                                 "tilted_gray"});
  for (const TestPage *p : pages) CallOp5(run, "BlankPageDetection", *p, o);

  // The infrared image: the gray page itself (any 8-bit page of the size).
  using IR7 = long (*)(void *, void *, void **, NIDATA *, void *, void *, long *);
  auto ir = run.Export<IR7>("BlankPageDetectionIR");
  if (!ir) return;
  for (const TestPage *p : Pages(run, {"blank_gray", "nearblank_gray", "text_gray"}))
    for (int flags : {0x00, 0x80})
      for (int threshold : {10, 50}) {
        std::vector<uint8_t> src = p->data, infrared = p->data;
        NIDATA ni = RecordFor(*p);
        ni.OutImage.BlankPageDetect = uint8_t(flags);
        ni.OutImage.BlankThreshold = uint8_t(threshold);
        void *des = nullptr;
        long status = 0;
        CallDigest d;
        d.Long(ir(src.data(), infrared.data(), &des, &ni, nullptr, nullptr, &status));
        d.Long(status);
        d.Record(ni);
        const std::string name = p->name + "/flags" + std::to_string(flags) + "_t" + std::to_string(threshold);
        HashOutput(run, d, ni, des, "BlankPageDetectionIR", name);
        run.Emit("BlankPageDetectionIR", name, d);
      }
}

void Edges(Run &run) {
  std::vector<Options> o;
  for (int margin : {0, 20, 60})
    o.push_back({"fixed" + std::to_string(margin), [margin](NIDATA &ni) {
                   ni.OutImage.EdgeCleanup = EDGE_FIXMODE;
                   ni.OutImage.Edge = NIEDGE{uint16_t(margin), uint16_t(margin), uint16_t(margin), uint16_t(margin)};
                   ni.OutImage.Color.BackgroundColorR = 255;
                   ni.OutImage.Color.BackgroundColorG = 255;
                   ni.OutImage.Color.BackgroundColorB = 255;
                   ni.OutImage.Gray.BackgroundColor = ni.OutImage.BW.BackgroundColor = 255;
                 }});
  for (int flags : {EDGE_AUTOMODE, EDGE_AUTOMODE | EDGE_AUTOTEARMODE, EDGE_FILLROUNDCORNER, EDGE_FILLCORNER,
                    EDGE_FIXMODE | EDGE_DETECTDOCUMENTCOLOR, EDGE_FILLCORNER | EDGE_DETECTDOCUMENTCOLOR})
    o.push_back({"flags" + std::to_string(flags), [flags](NIDATA &ni) {
                   ni.OutImage.EdgeCleanup = uint8_t(flags);
                   ni.OutImage.Edge = NIEDGE{10, 10, 10, 10};
                   ni.OutImage.Color.BackgroundColorR = 255;
                   ni.OutImage.Color.BackgroundColorG = 255;
                   ni.OutImage.Color.BackgroundColorB = 255;
                   ni.OutImage.Gray.BackgroundColor = ni.OutImage.BW.BackgroundColor = 255;
                 }});
  for (const TestPage *p : Pages(run, {"tilted_gray", "tilted_rgb", "text_rgb", "bilevel_text"}))
    CallOp5(run, "EdgeCleanup", *p, o);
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
