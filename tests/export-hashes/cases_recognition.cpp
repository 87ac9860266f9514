// Recognition and page geometry: barcodes, patch codes, mark sheets, ID
// cards, machine-readable zones, magnification, book spreads and continuous
// forms.
#include <cstring>

#include "ExportHashes.h"
#include "recognition/Barcode.h"
#include "recognition/MRDResult.h"

namespace exporthashes {
namespace {

constexpr int32_t kMostFindings = 64;  // bound on the counts read back
constexpr float kHolesPerInch = 2;     // sprocket holes of continuous form paper, half an inch apart
constexpr long kFewestHoles = 5;       // the fewest the export takes

// One case that leaves the prepared record untouched, for exports where the page is the only thing
// that varies.
const std::vector<Options> kPlain = {{"plain", [](NIDATA &) {}}};

void Barcodes(Run &run) {
  using Fn = long (*)(void *, void **, NIDATA *, BARCODEREGION *, long *);
  auto find = run.Export<Fn>("BarcodeDetection");
  if (!find) return;
  Sweep(run, "BarcodeDetection", {"patch_gray", "text_gray"}, kPlain, {},
        [&run, find](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
          // Set up anew for each call, because the export gets a non-const pointer and could leave
          // changes for the next page.
          BARCODEREGION region{0, 0, -1, -1, 0, 0};
          const long msg = find(src.data(), des, &ni, &region, status);
          if (*des) {
            const auto *found = static_cast<const BarcodeResults *>(*des);
            // The count is hashed as reported, even above the bound: a count of 100 is recorded as
            // 100 while 64 results are read.
            extra.Long(found->count);
            for (int32_t i = 0; i < found->count && i < kMostFindings; ++i) {
              const BarcodeResult &r = found->results[i];
              // Stops short of the text pointer. An address changes from run to run, and hashing
              // it would make the result unrepeatable.
              extra.Bytes(&r, offsetof(BarcodeResult, text));
              // The characters are hashed in place of the pointer, without the terminator, so the
              // text must be zero-terminated.
              if (r.text) extra.Bytes(r.text, strlen(r.text));
              // Each text is a block of its own and is reached through *des, so it has to be
              // released before the holder is freed below.
              run.Free(r.text);
            }
            run.Free(*des);
            *des = nullptr;
          }
          return msg;
        });
}

void Patches(Run &run) {
  using Fn = long (*)(void *, void **, NIDATA *, long *, long *);
  auto patch = run.Export<Fn>("PatchCode");
  if (!patch) return;
  Sweep(run, "PatchCode", {"patch_gray", "text_gray"}, kPlain, {},
        [patch](std::vector<uint8_t> &src, void **, NIDATA &ni, long *status, Extra &) {
          // The output record is cleared because this export produces no image; what it finds
          // shows in the return value, status and ni.
          std::memset(&ni.OutImage, 0, sizeof ni.OutImage);
          return patch(src.data(), nullptr, &ni, nullptr, status);
        });
}

void MarkSheets(Run &run) {
  using Fn = long (*)(void *, void **, NIDATA *, const char *, long *);
  auto omr = run.Export<Fn>("OMRCorrection");
  if (!omr) return;
  // No template is drawn: the sheet goes through the template check only.
  Sweep(run, "OMRCorrection", {"omr_gray"}, kPlain, {},
        [omr](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &) {
          // The path has to be one that no machine holds. An existing file would take the call
          // further and tie the hash to the machine.
          return omr(src.data(), des, &ni, "/nonexistent/template.omr", status);
        });
}

void Cards(Run &run) {
  SweepOp5(run, "DetectChinaIDCard", {"card_front", "card_rear", "text_rgb"}, kPlain, {});
}

void Entries(Extra &extra, const MRDResultEntry *e, int32_t count) {
  // Hashed even when the array is null or the count is negative; the loop below then reads
  // nothing.
  extra.Long(count);
  for (int32_t i = 0; e && i < count && i < kMostFindings; ++i) {
    extra.Long(e[i].type);
    extra.Long(e[i].length);
    // The text is taken by its length field, not up to a terminator, and a zero or negative length
    // is passed over.
    if (e[i].text && e[i].length > 0) extra.Bytes(e[i].text, uint64_t(e[i].length));
  }
}

void Zones(Run &run) {
  using Fn = long (*)(void *, void *, NIDATA *, void *, long *);
  using FreeFn = long (*)(void *);
  auto read = run.Export<Fn>("MachineReadableDetection");
  auto release = run.Export<FreeFn>("MachineReadableDetectionFreeMemory", true);
  // Both exports are needed: without the release there would be no way to give back what the
  // reading allocates.
  if (!read || !release) return;
  Sweep(run, "MachineReadableDetection", {"mrz_gray"}, kPlain, {},
        [read, release](std::vector<uint8_t> &src, void **, NIDATA &ni, long *status, Extra &extra) {
          // Zeroed, because the slots are read below whatever msg says. A slot the call leaves
          // alone then shows a null pointer and count 0.
          MRDResult result{};
          const long msg = read(src.data(), &result, &ni, nullptr, status);
          extra.Long(result.formCode);
          // Slot 0 has one level more than the others: it points to name parts, each with its own
          // array of entries, while slots from 1 on point to entries directly.
          const auto *parts = static_cast<const MRDResultNamePart *>(result.slots[0].pointer);
          extra.Long(result.slots[0].count);
          for (int32_t i = 0; parts && i < result.slots[0].count && i < kMostFindings; ++i)
            Entries(extra, parts[i].first, parts[i].count);
          for (int s = 1; s < MRD_RESULT_SLOTS; ++s)
            Entries(extra, static_cast<const MRDResultEntry *>(result.slots[s].pointer), result.slots[s].count);
          // Has to follow the last read of the slots, as it frees the memory they point to.
          release(&result);
          return msg;
        });
}

// Runs two exports with the same signature over the same three parameter sets. The sets go through
// an extra argument, not the record, so the option itself does nothing but supply a name.
void Magnification(Run &run) {
  using Fn = long (*)(void *, void **, NIDATA *, MAGNIFICATIONPARAM *, void *, long *);
  struct Param {
    const char *name;
    uint16_t algorithm;
    uint8_t chart;
    bool base;  // at every resolution, else at the variant ones
  };
  constexpr Param kParams[] = {{"algorithm1", 1, 1, true}, {"algorithm2", 2, 1, false}, {"chart2", 1, 2, false}};
  for (const char *name : {"ImageMagnification", "ImageMagnificationProofread"}) {
    auto fn = run.Export<Fn>(name);
    // Moves on to the other name, so each export is tested even if its sibling is absent.
    if (!fn) continue;
    const bool proofread = std::strcmp(name, "ImageMagnificationProofread") == 0;
    for (const Param &p : kParams) {
      const std::vector<Options> options = {{p.name, [](NIDATA &) {}}};
      // The single option goes into either the base or the variant place and the other stays
      // empty: algorithm1 runs as a base, algorithm2 and chart2 as variants.
      Sweep(run, name, {"text_gray", "colour_doc"}, p.base ? options : std::vector<Options>{},
            p.base ? std::vector<Options>{} : options,
            [fn, proofread, p](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &) {
              MAGNIFICATIONPARAM param{};
              param.AlgorithmID = p.algorithm;
              param.Resolution = ni.InImage.XRes;
              // The chart type goes to the proofread export alone; for ImageMagnification both
              // fields stay at zero.
              if (proofread) {
                param.ChartType = p.chart;
                param.wProofreadResolution = ni.InImage.XRes;
              }
              return fn(src.data(), des, &ni, &param, nullptr, status);
            });
    }
  }
}

void Books(Run &run) { SweepOp5(run, "BookScanCorrection", {"book_gray", "book_rgb"}, kPlain, {}); }

// A page fed in strips of an inch on the front side, the last one finishing
// it; the pieces handed out are hashed, then both sides are reset.
void ContinuousForms(Run &run) {
  using Fn = long (*)(void *, void **, NIDATA *, long *, long *, long, float, long, float, float);
  auto form = run.Export<Fn>("ContFormPaper");
  if (!form) return;
  auto options = [](const std::string &n, int autoCrop) {
    return Options{n, [=](NIDATA &ni) { ni.OutImage.AutoCrop = uint8_t(autoCrop); }};
  };
  Sweep(run, "ContFormPaper", {"text_gray", "colour_doc"}, {options("cut", 1)}, {options("uncut", 0)},
        [&run, form](std::vector<uint8_t> &src, void **, NIDATA &ni, long *status, Extra &extra) {
          // As many lines as YRes make one inch. YRes must not be 0, since it is both the divisor
          // below and the loop's step.
          const uint32_t lines = ni.InImage.Line, strip = ni.InImage.YRes;
          const float inches = float(lines) / float(ni.InImage.YRes);
          // Truncated to whole holes, then raised to the minimum: 11 inches give 22, while 2
          // inches would give 4 and are passed as 5.
          const long holes = long(inches * kHolesPerInch) < kFewestHoles ? kFewestHoles : long(inches * kHolesPerInch);
          long msg = 0;
          for (uint32_t y = 0; y < lines; y += strip) {
            // Every strip starts from the same record, so what the call writes for one piece is
            // not carried into the next.
            NIDATA piece = ni;
            // A page of 1000 lines at 300 per inch is fed as 300, 300, 300 and 100 lines.
            piece.InImage.Line = lines - y < strip ? lines - y : strip;
            void *out = nullptr;
            long get = 0;
            // True for the last strip only. In the same page 600 + 300 is below 1000, and 900 +
            // 300 reaches it.
            const long finished = y + strip >= lines;
            msg = form(src.data() + uint64_t(y) * ni.InImage.BytesPerLine, &out, &piece, &get, status, finished,
                       inches, holes, 0.0f, 0.0f);
            extra.Long(msg);
            extra.Long(*status);
            extra.Long(get);
            extra.Bytes(&piece.OutImage, sizeof piece.OutImage);
            if (out) {
              // The pixels count only when the call says there is something to get, but the block
              // is freed in either case.
              if (get) extra.Bytes(out, OutputBytes(piece));
              run.Free(out);
            }
            if (msg < 0) break;
          }
          // The export gathers strips across calls, so it is reset here even when the loop broke
          // off. Otherwise the next page would continue this one.
          form(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0f, 0, 0.0f, 0.0f);
          return msg;
        });
}

}  // namespace

void RecognitionCases(Run &run) {
  Barcodes(run);
  Patches(run);
  MarkSheets(run);
  Cards(run);
  Zones(run);
  Magnification(run);
  Books(run);
  ContinuousForms(run);
}

}  // namespace exporthashes
