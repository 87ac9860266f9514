// No exception leaves an export: every export runs once with each of its heap
// allocations failing in turn, and once with every module entry it reaches throwing.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../tests/support/FailingNewControl.h"
#include "frame/PMModuleEntries.h"
#include "frame/testing/LibraryFixture.h"

namespace exportexceptions_test {

// A gray page with its record and the out-arguments the exports fill.
struct Call {
  // One byte per pixel: 64 * 48 matches the width, height and 8 bits given to Page below and the
  // size field, so the buffers and the record change together.
  std::vector<uint8_t> page = std::vector<uint8_t>(64 * 48, 200);
  std::vector<uint8_t> second = std::vector<uint8_t>(64 * 48, 200);
  NIDATA ni = pmtest::Page(64, 48, NI_MODE_GRAY, 8, 200);
  DOCUMENTINFO doc{};
  void *des = nullptr, *des2 = nullptr;
  long status = 0x5a5a;  // not a code: shows whether the export wrote it
  // Receives whichever long an export returns beside its status: a length, an angle or a count,
  // depending on the row. No test reads it.
  long aux = 0;
  unsigned long size = 64 * 48;
  unsigned int ustatus = 0;
  char text[64] = {};
  std::string folder = DebugPath;  // the test's folder, not the buffer the exports write
  void *src() { return page.data(); }
  // Call has no destructor that frees des and des2, so each test calls this after a run. The
  // PMIsLibraryBlock check keeps FreeMemory away from a pointer the allocator did not hand out,
  // such as page's own storage if an export stored it there. Clearing the slots makes a second
  // call harmless.
  void release() {
    for (void **p : {&des, &des2}) {
      if (*p && PMIsLibraryBlock(*p)) FreeMemory(*p);
      *p = nullptr;
    }
  }
};

// hasStatus must be true only where the row passes &c.status. The tests read c.status for such
// rows, and a row that never hands it over would still show 0x5a5a and fail.
struct Row {
  const char *name;
  long (*run)(Call &);
  bool hasStatus;  // the export answers through a long status word
};

// The lambda captures nothing, so it converts to the plain function pointer in Row. The arguments
// are evaluated at each run against the Call passed in, which is why the rows spell them with c.
#define PM_ROW(name, hasStatus, ...) {#name, [](Call &c) -> long { return name(__VA_ARGS__); }, hasStatus}
// A void export has no code to return, so the row yields 0. Should such an export ever reach a
// throwing module entry, the code comparison in the second test would fail on that 0.
#define PM_VOID_ROW(name, ...) {#name, [](Call &c) -> long { (void)c; name(__VA_ARGS__); return 0; }, false}

// Rows run in table order within one process. FreeMemory gets a null pointer, because des is still
// empty in a new Call.
const Row kRows[] = {
    PM_ROW(FreeMemory, false, c.des),
    PM_VOID_ROW(SetPixmendINIPath, c.folder.c_str()),
    PM_ROW(InitializeLib, false, nullptr),
    PM_ROW(InitializeLibEx, false, nullptr, &c.ustatus),
    PM_ROW(InitializeLibEx2, false, nullptr, "vid_0000&pid_0000", nullptr, nullptr, &c.ustatus),
    PM_ROW(TerminateLib, false),
    PM_ROW(SetDebugMode, false, nDebugLevel.load(), c.folder.c_str()),
    PM_ROW(GetPixmendVersion, false, sizeof c.text, c.text),
    PM_ROW(IdentifyProductSetting, true, "1", nullptr, &c.status),
    PM_VOID_ROW(SetAndroidAssetManager),
    PM_VOID_ROW(Qorlo_UploadData_Interface, nullptr, 0, nullptr, nullptr, nullptr, 0),
    PM_ROW(lThreshold, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(BackgroundProcess, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(GrayQuality, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AutoContrast, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(JpegDecoder, true, c.src(), &c.des, &c.ni, &c.size, &c.status),
    PM_ROW(JpegDecoderEXIF, true, c.src(), &c.des, &c.ni, nullptr, &c.size, &c.status),
    PM_ROW(JpegEncoder, true, c.src(), &c.des, &c.ni, &c.size, &c.status),
    PM_ROW(JpegEncoderEXIF, true, c.src(), &c.des, &c.ni, nullptr, &c.size, &c.status),
    PM_ROW(JpegCrop, true, c.src(), &c.des, &c.ni, &c.size, &c.status, 64 * 48, &c.aux),
    PM_ROW(JpegCropEx, true, c.src(), &c.des, &c.ni, &c.doc, &c.size, &c.status, 64 * 48, &c.aux),
    PM_ROW(JpegCropCont, true, c.src(), &c.des, &c.ni, &c.size, &c.status, 64 * 48, nullptr, 0, 0, &c.aux),
    PM_ROW(JpegCropContEx, true, c.src(), &c.des, &c.ni, &c.doc, &c.size, &c.status, 64 * 48, nullptr, 0, 0, &c.aux),
    PM_ROW(DoFilter, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(DoDespeckle, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(BlankPageDetection, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(BlankPageDetectionIR, true, c.src(), c.second.data(), &c.des, &c.ni, nullptr, nullptr, &c.status),
    PM_ROW(AutoColorDetection, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(DocumentType, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(MultiStream, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(ColorRegistration, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AdvColorKeep, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AdvColorDrop, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AdvColorDrop2, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AdvColorDrop2_IR, true, c.src(), c.second.data(), &c.des, &c.ni, nullptr, nullptr, &c.status),
    PM_ROW(AdvColorDrop3, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(ImageMagnificationProofread, true, c.src(), &c.des, &c.ni, nullptr, nullptr, &c.status),
    PM_ROW(ImageMagnification, true, c.src(), &c.des, &c.ni, nullptr, nullptr, &c.status),
    PM_ROW(MachineReadableDetection, true, c.src(), nullptr, &c.ni, nullptr, &c.status),
    PM_ROW(MachineReadableDetectionFreeMemory, false, nullptr),
    PM_ROW(ContFormPaper, true, c.src(), &c.des, &c.ni, &c.aux, &c.status, 1, 0.0f, 0, 0.0f, 0.0f),
    PM_ROW(BookScanCorrection, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(BarcodeDetection, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(PatchCode, true, c.src(), &c.des, &c.ni, &c.aux, &c.status),
    PM_ROW(OMRCorrection, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(DetectChinaIDCard, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(DeskewCropCont, true, c.src(), &c.des, &c.ni, &c.doc, &c.status, &c.aux),
    PM_ROW(GetDeskewCropContImage, true, c.src(), &c.des, &c.ni, nullptr, &c.status, 0),
    PM_ROW(DeskewCrop, true, c.src(), &c.des, &c.ni, &c.doc, &c.status),
    PM_ROW(SwitchBackground, true, c.src(), &c.des, &c.ni, &c.doc, &c.status),
    PM_ROW(TaiwanIDCard, true, c.src(), c.second.data(), &c.des, &c.des2, &c.ni, 0, &c.status),
    PM_ROW(EdgeCleanup, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(DeskewCropOnlyDetectAngle, true, c.src(), &c.des, &c.ni, &c.aux, &c.status),
    PM_ROW(DeskewCropOnlyDetectAngle_MB, true, 0, nullptr, &c.des, &c.ni, &c.aux, &c.status),
    PM_ROW(Merge2Side, true, c.src(), &c.des, &c.ni, c.second.data(), &c.status),
    PM_ROW(DeskewCrop_FB_NoUpperCover, true, c.src(), nullptr, &c.des, &c.ni, &c.doc, 0, &c.status),
    PM_ROW(GetMultipleImage, true, c.src(), &c.des, &c.ni, &c.doc, &c.status),
    PM_ROW(FormLinesRemoval, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(PunchHoleRepair, true, c.src(), &c.des, &c.ni, nullptr, &c.status, nullptr),
    PM_ROW(PunchHoleDetection, true, c.src(), &c.des, &c.ni, nullptr, &c.status, nullptr),
    PM_ROW(PunchHoleRemoval, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AutoResolution, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AutoOrientation, true, c.src(), &c.des, &c.ni, nullptr, &c.status),
};

#undef PM_ROW
#undef PM_VOID_ROW

// The working entries of the frame's module table, replaced by ones that throw.
// Flag setters, stops and resets stay: they run in destructors and do not throw.
enum class Kind { BadAlloc, Other };
// The throwing entries are plain functions with no object behind them, so these globals tell them
// what to throw and count their calls. The second test sets both before every row.
Kind g_kind = Kind::BadAlloc;
int g_thrown = 0;

// R and A come from the type of the slot being replaced, so each distinct signature gets a
// matching function without writing one by hand.
template <class R, class... A>
struct Thrower {
  static R call(A...) {
    // Counted before the throw, so the test knows an entry was reached even when the library turns
    // the exception into a code.
    g_thrown++;
    if (g_kind == Kind::BadAlloc) throw std::bad_alloc();
    throw std::runtime_error("module failed");
  }
};
// Taking the slot by reference lets the compiler deduce its signature and lets the assignment
// change the table itself.
template <class R, class... A>
void throwFrom(R (*&slot)(A...)) {
  slot = &Thrower<R, A...>::call;
}

// A new working entry of the table belongs in this list, or exports that depend on it are not
// tested against its exceptions.
void throwFromWorkers(PMModuleCalls &m) {
#define PM_THROW(slot) throwFrom(m.slot);
  PM_THROW(bgpBackgroundProcess) PM_THROW(bgpColorDetection) PM_THROW(cfpReset) PM_THROW(DetectAngle)
  PM_THROW(DoVistrel) PM_THROW(SaveBWToG4Tiff) PM_THROW(GrayDocument) PM_THROW(PhotoGray) PM_THROW(fBlur)
  PM_THROW(fSharpen) PM_THROW(fUnsharpMask) PM_THROW(DoDespeckleBW) PM_THROW(DoAdvColorKeep) PM_THROW(DoAdvColorDrop)
  PM_THROW(DoAdvColorDrop_CustomMode) PM_THROW(AutoColorDropout) PM_THROW(AutoColor) PM_THROW(DoMultiStream)
  PM_THROW(MultiStreamFetch) PM_THROW(DoColorRegistration) PM_THROW(dtDTDocumentType)
  PM_THROW(dtDTDocumentType_Halvern) PM_THROW(blank_page2) PM_THROW(blank_page_IR) PM_THROW(blank_page)
  PM_THROW(jpgLibJPEGLoadLibrary) PM_THROW(FLRmain) PM_THROW(PHRPunchHoleDetection) PM_THROW(PHRPunchHoleRepair)
  PM_THROW(PHRPunchHoleRemoval) PM_THROW(ARAutoResolution) PM_THROW(MultiCropDeskew) PM_THROW(INT_EdgeCleanup)
#undef PM_THROW
}

class ExportExceptions : public pmtest::LibraryTest {};

// The first allocation of most exports is their entry log line: the logger's
// bad_alloc must come back as the low-memory code. Later failures may be
// answered inside the library; none may leave it.
TEST_F(ExportExceptions, EachAllocationFailureIsAnsweredNotThrown) {
  // Logging has to be on: without the entry line most exports would have no early allocation to
  // fail, and the floor at the end of this test would not be met.
  debugInto(0x3);
  int answeredAtEntry = 0;
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    long allocations = 0;
    {
      // A dry run in which nothing fails, made to learn how many allocations the export performs.
      // Call is built before the counter, so its own vectors and string are not counted.
      Call c;
      qvtest::FailingNew counting(-1);
      EXPECT_NO_THROW(row.run(c));
      allocations = counting.count();
      c.release();
    }
    // Caps the work per export: 5 counted allocations give tries 0 to 4, 200 give 0 to 63, and an
    // export that allocates nothing is not run again.
    const long tries = allocations < 64 ? allocations : 64;
    for (long n = 0; n < tries; n++) {
      SCOPED_TRACE(n);
      // A fresh Call for each try, built before failing starts, so that the failure hits the
      // export and not the test's own buffers, and status is 0x5a5a again.
      Call c;
      long r = 0;
      bool fired = false;
      {
        qvtest::FailingNew failing(n);
        try {
          r = row.run(c);
        } catch (...) {
          ADD_FAILURE() << "an exception left the export";
        }
        // Read inside the block, because failing is destroyed at its end; release and the checks
        // then run without it.
        fired = failing.fired();
      }
      c.release();
      // A first failure that the library absorbs is no error here, it merely does not count. The
      // status word is compared only when the low-memory code came back, since otherwise the
      // export may have gone on normally.
      if (n == 0 && fired && r == ERR_LOWMEMORY) {
        answeredAtEntry++;
        if (row.hasStatus) EXPECT_EQ(c.status, SS_LOWMEMORY);
      }
    }
    // Resets the recorder and its entries so that calls and state left by the failed runs do not
    // carry over to the next row.
    pmtest::Install();
    stopAll();
  }
  // A floor instead of an exact count: it keeps the test from passing when the injected failures
  // stop reaching the exports.
  EXPECT_GE(answeredAtEntry, 50);
}

// An exception from any module entry an export reaches becomes the export's
// code: low memory for bad_alloc, the general failure for anything else.
TEST_F(ExportExceptions, ModuleExceptionsBecomeTheExportsCodes) {
  const struct {
    Kind kind;
    long msg, status;
  } kinds[] = {{Kind::BadAlloc, ERR_LOWMEMORY, SS_LOWMEMORY}, {Kind::Other, ERR_UNKNOWN, SS_FAIL}};
  for (const auto &k : kinds) {
    int reached = 0;
    for (const Row &row : kRows) {
      SCOPED_TRACE(std::string(row.name) + (k.kind == Kind::BadAlloc ? " bad_alloc" : " other"));
      // The order matters: Install assigns several of the same slots, DetectAngle among them, and
      // would undo the throwers if it ran second.
      pmtest::Install();
      throwFromWorkers(PMModules());
      g_kind = k.kind;
      g_thrown = 0;
      Call c;
      long r = 0;
      try {
        r = row.run(c);
      } catch (...) {
        ADD_FAILURE() << "an exception left the export";
      }
      const int thrown = g_thrown;
      // Puts the recorder's entries back in their slots before release and stopAll call into the
      // library.
      pmtest::Install();
      c.release();
      // Exports that refuse the arguments or return before any replaced entry have nothing to
      // translate, so their codes are not compared.
      if (thrown == 0) continue;
      reached++;
      EXPECT_EQ(r, k.msg);
      if (row.hasStatus) EXPECT_EQ(c.status, k.status);
      stopAll();
    }
    // Checked once per kind, as reached restarts at 0; it stops the test from passing with nearly
    // every row skipped.
    EXPECT_GE(reached, 15);
  }
}

}  // namespace exportexceptions_test
