// No exception leaves an export: every export runs once with each of its first
// 64 heap allocations failing in turn, and once with every module entry it
// reaches throwing.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/FailingNew.h"  // this program's failing operator new
#include "api/PMLibrary.h"
#include "api/testing/LibraryFixture.h"
#include "formlines/FormLines.h"
#include "multicrop/MultiCrop.h"
#include "punchhole/PunchHole.h"

namespace exportexceptions_test {

// A gray page with its record and the out-arguments the exports fill.
struct Call {
  // Both buffers match the record below: 64 by 48 gray pixels of one byte each, 3072 bytes, so an
  // export that trusts the record stays inside them.
  std::vector<uint8_t> page = std::vector<uint8_t>(64 * 48, 200);
  std::vector<uint8_t> second = std::vector<uint8_t>(64 * 48, 200);
  NIDATA ni = pmtest::Page(64, 48, NI_MODE_GRAY, 8, 200);
  DOCUMENTINFO doc{};
  void *des = nullptr, *des2 = nullptr;
  long status = 0x5a5a;  // not a code: shows whether the export wrote it
  long aux = 0;
  // Starts at the page's 3072 bytes, because the JPEG exports take this word by address along with
  // the page.
  unsigned long size = 64 * 48;
  unsigned int ustatus = 0;
  char text[64] = {};
  std::string folder = DebugPath;  // the test's folder, not the buffer the exports write
  void *src() { return page.data(); }
  // Outputs start NULL: whatever an export put there is the library's.
  void release() {
    // Clearing each pointer after its release means a second call finds nothing to free.
    for (void **p : {&des, &des2}) {
      if (*p) FreeMemory(*p);
      *p = nullptr;
    }
  }
};

// How an export's failures show in its status word.
enum Status { kNoStatus, kFailureStatus, kStatusZero };

// One export with fixed arguments. The run pointer takes a lambda without captures, so a row can
// reach nothing but its Call and globals.
struct Row {
  const char *name;
  long (*run)(Call &);
  Status status;
};

// The lambda's parameter is named c, which is why the argument lists in the table can say c.src()
// or &c.des. The arguments are variadic because their number differs from export to export.
#define PM_ROW(name, status, ...) {#name, [](Call &c) -> long { return name(__VA_ARGS__); }, status}
// A void export has no code to report, so the row answers 0 and the allocation test compares 0
// with 0. The cast to void covers rows whose arguments never mention c.
#define PM_VOID_ROW(name, ...) {#name, [](Call &c) -> long { (void)c; name(__VA_ARGS__); return 0; }, kNoStatus}

// The status column says what a caught module exception must leave in c.status: nothing to check,
// the failure code, or 0 for the two blank page exports. A new export belongs here with its true
// kind, since both sweeps walk this table.
const Row kRows[] = {
    PM_ROW(FreeMemory, kNoStatus, c.des),
    PM_VOID_ROW(SetPixmendINIPath, c.folder.c_str()),
    PM_ROW(InitializeLib, kNoStatus, nullptr),
    PM_ROW(InitializeLibEx, kNoStatus, nullptr, &c.ustatus),
    PM_ROW(InitializeLibEx2, kNoStatus, nullptr, "vid_0000&pid_0000", nullptr, nullptr, &c.ustatus),
    PM_ROW(TerminateLib, kNoStatus),
    PM_ROW(SetDebugMode, kNoStatus, nDebugLevel.load(), c.folder.c_str()),
    PM_ROW(GetPixmendVersion, kNoStatus, sizeof c.text, c.text),
    PM_ROW(IdentifyProductSetting, kFailureStatus, "1", nullptr, &c.status),
    PM_VOID_ROW(SetAndroidAssetManager),
    PM_VOID_ROW(Qorlo_UploadData_Interface, nullptr, 0, nullptr, nullptr, nullptr, 0),
    PM_ROW(lThreshold, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(BackgroundProcess, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(GrayQuality, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AutoContrast, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(JpegDecoder, kFailureStatus, c.src(), &c.des, &c.ni, &c.size, &c.status),
    PM_ROW(JpegDecoderEXIF, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.size, &c.status),
    PM_ROW(JpegEncoder, kFailureStatus, c.src(), &c.des, &c.ni, &c.size, &c.status),
    PM_ROW(JpegEncoderEXIF, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.size, &c.status),
    PM_ROW(JpegCrop, kFailureStatus, c.src(), &c.des, &c.ni, &c.size, &c.status, 64 * 48, &c.aux),
    PM_ROW(JpegCropEx, kFailureStatus, c.src(), &c.des, &c.ni, &c.doc, &c.size, &c.status, 64 * 48, &c.aux),
    PM_ROW(JpegCropCont, kFailureStatus, c.src(), &c.des, &c.ni, &c.size, &c.status, 64 * 48, nullptr, 0, 0, &c.aux),
    PM_ROW(JpegCropContEx, kFailureStatus, c.src(), &c.des, &c.ni, &c.doc, &c.size, &c.status, 64 * 48, nullptr, 0, 0, &c.aux),
    PM_ROW(DoFilter, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(DoDespeckle, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(BlankPageDetection, kStatusZero, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(BlankPageDetectionIR, kStatusZero, c.src(), c.second.data(), &c.des, &c.ni, nullptr, nullptr, &c.status),
    PM_ROW(AutoColorDetection, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(DocumentType, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(MultiStream, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(ColorRegistration, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AdvColorKeep, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AdvColorDrop, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AdvColorDrop2, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AdvColorDrop2_IR, kFailureStatus, c.src(), c.second.data(), &c.des, &c.ni, nullptr, nullptr, &c.status),
    PM_ROW(AdvColorDrop3, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(ImageMagnificationProofread, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, nullptr, &c.status),
    PM_ROW(ImageMagnification, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, nullptr, &c.status),
    PM_ROW(MachineReadableDetection, kFailureStatus, c.src(), nullptr, &c.ni, nullptr, &c.status),
    PM_ROW(MachineReadableDetectionFreeMemory, kNoStatus, nullptr),
    PM_ROW(ContFormPaper, kFailureStatus, c.src(), &c.des, &c.ni, &c.aux, &c.status, 1, 0.0f, 0, 0.0f, 0.0f),
    PM_ROW(BookScanCorrection, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(BarcodeDetection, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(PatchCode, kFailureStatus, c.src(), &c.des, &c.ni, &c.aux, &c.status),
    PM_ROW(OMRCorrection, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(DetectChinaIDCard, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(DeskewCropCont, kFailureStatus, c.src(), &c.des, &c.ni, &c.doc, &c.status, &c.aux),
    PM_ROW(GetDeskewCropContImage, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status, 0),
    PM_ROW(DeskewCrop, kFailureStatus, c.src(), &c.des, &c.ni, &c.doc, &c.status),
    PM_ROW(SwitchBackground, kFailureStatus, c.src(), &c.des, &c.ni, &c.doc, &c.status),
    PM_ROW(TaiwanIDCard, kFailureStatus, c.src(), c.second.data(), &c.des, &c.des2, &c.ni, 0, &c.status),
    PM_ROW(EdgeCleanup, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(DeskewCropOnlyDetectAngle, kFailureStatus, c.src(), &c.des, &c.ni, &c.aux, &c.status),
    PM_ROW(DeskewCropOnlyDetectAngle_MB, kFailureStatus, 0, nullptr, &c.des, &c.ni, &c.aux, &c.status),
    PM_ROW(Merge2Side, kFailureStatus, c.src(), &c.des, &c.ni, c.second.data(), &c.status),
    PM_ROW(DeskewCrop_FB_NoUpperCover, kFailureStatus, c.src(), nullptr, &c.des, &c.ni, &c.doc, 0, &c.status),
    PM_ROW(GetMultipleImage, kFailureStatus, c.src(), &c.des, &c.ni, &c.doc, &c.status),
    PM_ROW(FormLinesRemoval, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(PunchHoleRepair, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status, nullptr),
    PM_ROW(PunchHoleDetection, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status, nullptr),
    PM_ROW(PunchHoleRemoval, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AutoResolution, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
    PM_ROW(AutoOrientation, kFailureStatus, c.src(), &c.des, &c.ni, nullptr, &c.status),
};

#undef PM_ROW
#undef PM_VOID_ROW

// The modules' working entries, replaced by doubles that throw.
// Flag setters, stops and resets stay: they run in destructors and do not throw.
enum class Kind { BadAlloc, Other };
// Read when a double is called, not when it is installed, so one set of doubles serves both kinds
// of exception.
Kind g_kind = Kind::BadAlloc;
// Raised before the throw, so an exception that the library swallows on its way out is still
// counted.
int g_thrown = 0;

// Generates a function with exactly the signature of the slot it replaces. Each call ends in a
// throw, so no value of type R is ever needed.
template <class R, class... A>
struct Thrower {
  static R call(A...) {
    g_thrown++;
    if (g_kind == Kind::BadAlloc) throw std::bad_alloc();
    throw std::runtime_error("module failed");
  }
};
// Deduces the return and argument types from the slot itself, so the list of workers below needs
// names and no signatures.
template <class R, class... A>
void throwFrom(PMDoubleScope &scope, PMDouble<R (*)(A...)> &entry) {
  scope.set(entry, &Thrower<R, A...>::call);
}

void throwFromWorkers(PMDoubleScope &scope) {
// Pastes the accessor's name together: PM_THROW(fBlur) becomes throwFrom(scope, fBlurDouble()).
#define PM_THROW(slot) throwFrom(scope, slot##Double())
  PM_THROW(bgpBackgroundProcess);
  PM_THROW(BGPColorDetection);
  PM_THROW(cfpReset);
  PM_THROW(DetectAngle);
  PM_THROW(DTVistrel);
  PM_THROW(SaveBWToG4Tiff);
  PM_THROW(GDGrayDocument);
  PM_THROW(PGPhotoGray);
  PM_THROW(fBlur);
  PM_THROW(fSharpen);
  PM_THROW(fUnsharpMask);
  PM_THROW(DoDespeckleBW);
  PM_THROW(DoAdvColorKeep);
  PM_THROW(DoAdvColorDrop);
  PM_THROW(DoAdvColorDrop_CustomMode);
  PM_THROW(AutoColorDropout);
  PM_THROW(AutoColor);
  PM_THROW(DoMultiStream);
  PM_THROW(MultiStreamFetch);
  PM_THROW(DoColorRegistration);
  PM_THROW(dtDTDocumentType);
  PM_THROW(dtDTDocumentType_Halvern);
  PM_THROW(blank_page2);
  PM_THROW(blank_page_IR);
  PM_THROW(blank_page);
  PM_THROW(jpgLibJPEGLoadLibrary);
  PM_THROW(FLRmain);
  PM_THROW(PHRPunchHoleDetection);
  PM_THROW(PHRPunchHoleRepair);
  PM_THROW(PHRPunchHoleRemoval);
  PM_THROW(ARAutoResolution);
  PM_THROW(MultiCropDeskew);
  PM_THROW(INT_EdgeCleanup);
#undef PM_THROW
}

class ExportExceptions : public pmtest::LibraryTest {};

// A failed allocation anywhere in an export gives its usual answer (the failure
// was absorbed, a log line dropped for example) or the low-memory code, never an
// exception and never a third answer.
TEST_F(ExportExceptions, EachAllocationFailureIsAnsweredNotThrown) {
  debugInto(0x3);
  pmtest::Restore();  // the library's own modules; the recording doubles allocate
  // Counts the runs whose low-memory answer differs from the usual one, as proof that injected
  // failures reached the exports' handlers.
  int lowMemory = 0;
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    long allocations = 0, usual = 0;
    {
      // The Call is built before the allocator is hooked, so its own vectors and string are not
      // counted as the export's allocations.
      Call c;
      qvtest::FailingNew counting(-1);
      EXPECT_NO_THROW(usual = row.run(c));
      // Read before release, so the number covers the export's run alone.
      allocations = counting.count();
      c.release();
    }
    // Rows such as InitializeLib leave the library started. Stopping it after each run gives the
    // next one the same starting point, without which the usual answer could not be compared.
    stopAll();
    // An export with 10 allocations is run 10 times, with n from 0 to 9; one with 200 is run 64
    // times, with n from 0 to 63.
    const long tries = allocations < 64 ? allocations : 64;
    for (long n = 0; n < tries; n++) {
      SCOPED_TRACE(n);
      // A fresh Call for each try, because the run before may have changed the record or left
      // outputs behind.
      Call c;
      long r = 0;
      {
        // The hook lives in this inner block only, so the release, the stop and the test's own
        // messages below run with normal allocation.
        qvtest::FailingNew failing(n);
        try {
          r = row.run(c);
        } catch (...) {
          // Catching here records the escape and lets the sweep go on with the remaining
          // allocations and rows.
          ADD_FAILURE() << "an exception left the export";
        }
      }
      c.release();
      stopAll();
      EXPECT_TRUE(r == usual || r == ERR_LOWMEMORY) << r << " beside " << usual;
      // A row that answers low memory even without an injected failure proves nothing, so it is
      // left out of the count.
      if (r != ERR_LOWMEMORY || r == usual) continue;
      lowMemory++;
    }
  }
  // Without this the sweep could pass with each run giving its usual answer and no low-memory path
  // ever taken.
  EXPECT_GT(lowMemory, 0);
}

// An exception from any module entry an export reaches becomes the export's
// code: low memory for bad_alloc, the general failure for anything else.
TEST_F(ExportExceptions, ModuleExceptionsBecomeTheExportsCodes) {
  // Pairs each exception kind with the two codes it must turn into: msg is the export's return
  // value, status the word written through its pointer.
  const struct {
    Kind kind;
    long msg, status;
  } kinds[] = {{Kind::BadAlloc, ERR_LOWMEMORY, SS_LOWMEMORY}, {Kind::Other, ERR_UNKNOWN, SS_FAIL}};
  for (const auto &k : kinds) {
    int reached = 0;
    for (const Row &row : kRows) {
      SCOPED_TRACE(std::string(row.name) + (k.kind == Kind::BadAlloc ? " bad_alloc" : " other"));
      pmtest::Install();
      Call c;
      long r = 0;
      int thrown = 0;
      {
        PMDoubleScope throwing;
        // The throwing workers go in after Install, on top of the recording doubles, so the
        // entries not listed there keep their recorders.
        throwFromWorkers(throwing);
        g_kind = k.kind;
        g_thrown = 0;
        try {
          r = row.run(c);
        } catch (...) {
          ADD_FAILURE() << "an exception left the export";
        }
        // Copied inside the block, so the reinstall and release that follow cannot change what is
        // judged.
        thrown = g_thrown;
      }
      pmtest::Install();
      c.release();
      // A row that met no throwing worker has no exception to translate, so its answer is not
      // judged here.
      if (thrown == 0) continue;
      reached++;
      EXPECT_EQ(r, k.msg);
      if (row.status != kNoStatus) {
        // Call starts the status at 0x5a5a, so an export that returns the right code but never
        // writes its status fails here, also where 0 is expected.
        EXPECT_EQ(c.status, row.status == kStatusZero ? 0 : k.status);
      }
      stopAll();
    }
    // Keeps the loop from passing because rows stopped short of the workers: at least 15 must have
    // met a throwing one, for each kind.
    EXPECT_GE(reached, 15);
  }
}

// A start that an exception stops is no start: the count stays where it was,
// so the caller, who will not stop it, leaves the library as never started.
TEST_F(ExportExceptions, AFailedStartCountsNothing) {
  // The library must be stopped first, because the reset that is made to throw belongs to the
  // first start only.
  stopAll();
  pmtest::Install();
  long r = 0;
  {
    PMDoubleScope throwing;
    throwing.set(bgpClearRunningDouble(), &Thrower<void>::call);  // the first start's module reset
    g_kind = Kind::BadAlloc;
    g_thrown = 0;
    r = InitializeLib(nullptr);
  }
  pmtest::Install();
  // Exactly one throw shows that the start ended at the reset and did not call it again.
  EXPECT_EQ(g_thrown, 1);
  EXPECT_EQ(r, ERR_LOWMEMORY);
  EXPECT_LE(GetInitializeStatus(), 0);
  // The next start is the first again and succeeds.
  EXPECT_EQ(InitializeLib(nullptr), 0);
  // A count of 1, not 2, shows that the failed start left nothing behind.
  EXPECT_EQ(GetInitializeStatus(), 1);
  stopAll();
}

}  // namespace exportexceptions_test
