// Every export that takes a status word writes it on every way out: without a
// source, without a record, and on an ordinary page, whatever it answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/PMLibrary.h"
#include "api/testing/LibraryFixture.h"
#include "core/Pixmend.h"

namespace statusword_test {

// Not a code: the export left the word alone when it still holds it.
constexpr long kUnwritten = 0x5a5a5a;

// NoSource passes a null page, NoRecord a null record, and Ordinary passes both.
enum class Way { NoSource, NoRecord, Ordinary };

// The default branch covers Ordinary, so the function returns a name on each path.
const char *nameOf(Way w) {
  switch (w) {
    case Way::NoSource: return "no source";
    case Way::NoRecord: return "no record";
    default: return "ordinary page";
  }
}

// A gray page with its record and the out-arguments the exports fill; the way
// decides which of source and record the export gets.
struct Call {
  // Must stay the first member: the test builds a Call as Call c{way}, which fills the members in
  // order and leaves the rest at their defaults.
  Way way;
  std::vector<uint8_t> page = std::vector<uint8_t>(64 * 48, 200);
  // The second page for exports that take two, such as the infrared variants and TaiwanIDCard. It
  // is handed over whichever way is tested, so NoSource withholds the first page alone.
  std::vector<uint8_t> second = std::vector<uint8_t>(64 * 48, 200);
  NIDATA ni = pmtest::Page(64, 48, NI_MODE_GRAY, 8, 200);
  DOCUMENTINFO doc{};
  void *des = nullptr, *des2 = nullptr;
  // Starts at the marker, so any other value after the call proves a write.
  long status = kUnwritten;
  // Shared by the exports that want one more long to write to; its value is never checked.
  long aux = 0;
  // The byte count of the page, 64 * 48 = 3072. The JPEG decoders receive these plain gray bytes
  // too, which is fine because the test accepts whatever answer they give.
  unsigned long size = 64 * 48;
  void *src() { return way == Way::NoSource ? nullptr : page.data(); }
  NIDATA *rec() { return way == Way::NoRecord ? nullptr : &ni; }
  // IdentifyProductSetting takes a string instead of a page, so for it NoSource means a null
  // string; NoRecord and Ordinary make the same call.
  const char *model() { return way == Way::NoSource ? nullptr : "1"; }
  // Frees what the export handed out and clears the pointers, so a second release would do
  // nothing.
  void release() {
    for (void **p : {&des, &des2}) {
      if (*p) FreeMemory(*p);
      *p = nullptr;
    }
  }
};

// The lambdas in the table capture nothing, which is what lets them convert to a plain function
// pointer.
struct Row {
  const char *name;
  long (*run)(Call &);
};

// Builds the label and the call from one token, so a row cannot report another export's name. The
// arguments are evaluated when the row runs and must refer to the Call as c, the lambda's
// parameter.
#define PM_ROW(name, ...) {#name, [](Call &c) -> long { return name(__VA_ARGS__); }}

// An export is checked once it has a row here, so a new one with a status word needs its own.
// Position and type of the arguments differ between exports; what matters is that &c.status sits
// where the export expects it. DeskewCropOnlyDetectAngle_MB gets no page in any of the ways, so
// for it just the record varies.
const Row kRows[] = {
    PM_ROW(IdentifyProductSetting, c.model(), nullptr, &c.status),
    PM_ROW(lThreshold, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(BackgroundProcess, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(GrayQuality, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(AutoContrast, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(JpegDecoder, c.src(), &c.des, c.rec(), &c.size, &c.status),
    PM_ROW(JpegDecoderEXIF, c.src(), &c.des, c.rec(), nullptr, &c.size, &c.status),
    PM_ROW(JpegEncoder, c.src(), &c.des, c.rec(), &c.size, &c.status),
    PM_ROW(JpegEncoderEXIF, c.src(), &c.des, c.rec(), nullptr, &c.size, &c.status),
    PM_ROW(JpegCrop, c.src(), &c.des, c.rec(), &c.size, &c.status, 64 * 48, &c.aux),
    PM_ROW(JpegCropEx, c.src(), &c.des, c.rec(), &c.doc, &c.size, &c.status, 64 * 48, &c.aux),
    PM_ROW(JpegCropCont, c.src(), &c.des, c.rec(), &c.size, &c.status, 64 * 48, nullptr, 0, 0, &c.aux),
    PM_ROW(JpegCropContEx, c.src(), &c.des, c.rec(), &c.doc, &c.size, &c.status, 64 * 48, nullptr, 0, 0, &c.aux),
    PM_ROW(DoFilter, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(DoDespeckle, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(BlankPageDetection, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(BlankPageDetectionIR, c.src(), c.second.data(), &c.des, c.rec(), nullptr, nullptr, &c.status),
    PM_ROW(AutoColorDetection, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(DocumentType, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(MultiStream, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(ColorRegistration, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(AdvColorKeep, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(AdvColorDrop, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(AdvColorDrop2, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(AdvColorDrop2_IR, c.src(), c.second.data(), &c.des, c.rec(), nullptr, nullptr, &c.status),
    PM_ROW(AdvColorDrop3, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(ImageMagnificationProofread, c.src(), &c.des, c.rec(), nullptr, nullptr, &c.status),
    PM_ROW(ImageMagnification, c.src(), &c.des, c.rec(), nullptr, nullptr, &c.status),
    PM_ROW(MachineReadableDetection, c.src(), nullptr, c.rec(), nullptr, &c.status),
    PM_ROW(ContFormPaper, c.src(), &c.des, c.rec(), &c.aux, &c.status, 1, 0.0f, 0, 0.0f, 0.0f),
    PM_ROW(BookScanCorrection, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(BarcodeDetection, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(PatchCode, c.src(), &c.des, c.rec(), &c.aux, &c.status),
    PM_ROW(OMRCorrection, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(DetectChinaIDCard, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(DeskewCropCont, c.src(), &c.des, c.rec(), &c.doc, &c.status, &c.aux),
    PM_ROW(GetDeskewCropContImage, c.src(), &c.des, c.rec(), nullptr, &c.status, 0),
    PM_ROW(DeskewCrop, c.src(), &c.des, c.rec(), &c.doc, &c.status),
    PM_ROW(SwitchBackground, c.src(), &c.des, c.rec(), &c.doc, &c.status),
    PM_ROW(TaiwanIDCard, c.src(), c.second.data(), &c.des, &c.des2, c.rec(), 0, &c.status),
    PM_ROW(EdgeCleanup, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(DeskewCropOnlyDetectAngle, c.src(), &c.des, c.rec(), &c.aux, &c.status),
    PM_ROW(DeskewCropOnlyDetectAngle_MB, 0, nullptr, &c.des, c.rec(), &c.aux, &c.status),
    PM_ROW(Merge2Side, c.src(), &c.des, c.rec(), c.second.data(), &c.status),
    PM_ROW(DeskewCrop_FB_NoUpperCover, c.src(), nullptr, &c.des, c.rec(), &c.doc, 0, &c.status),
    PM_ROW(GetMultipleImage, c.src(), &c.des, c.rec(), &c.doc, &c.status),
    PM_ROW(FormLinesRemoval, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(PunchHoleRepair, c.src(), &c.des, c.rec(), nullptr, &c.status, nullptr),
    PM_ROW(PunchHoleDetection, c.src(), &c.des, c.rec(), nullptr, &c.status, nullptr),
    PM_ROW(PunchHoleRemoval, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(AutoResolution, c.src(), &c.des, c.rec(), nullptr, &c.status),
    PM_ROW(AutoOrientation, c.src(), &c.des, c.rec(), nullptr, &c.status),
};

#undef PM_ROW

class StatusWord : public pmtest::LibraryTest {};

TEST_F(StatusWord, WrittenOnEveryWayOut) {
  for (const Row &row : kRows) {
    for (Way way : {Way::NoSource, Way::NoRecord, Way::Ordinary}) {
      SCOPED_TRACE(std::string(row.name) + ", " + nameOf(way));
      // A fresh Call for each way: an export may write into the record, and neither that nor an
      // already written status may carry over.
      Call c{way};
      const long msg = row.run(c);
      // The answer itself is not judged, merely printed, since refusals and successes alike must
      // write the word.
      EXPECT_NE(c.status, kUnwritten) << "answer " << msg;
      c.release();
      // Ends what the call may have started in the library, so each combination begins from a
      // stopped state.
      stopAll();
    }
  }
}

}  // namespace statusword_test
