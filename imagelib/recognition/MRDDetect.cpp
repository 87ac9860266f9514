// The detection flow of the zone reader: scaling, the page stage, the form,
// the decoder and checks of that form, and the caller's record; with the
// entries the frame's exports call.
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "recognition/MRDBlock.h"
#include "recognition/MRDClassify.h"
#include "recognition/MRDDatabase.h"
#include "recognition/MRDForms.h"
#include "recognition/MRDLog.h"
#include "recognition/Recognition.h"

// The limits are 749 by 499 in either orientation, ends included: 700 by 450 and 450 by 700 pass,
// 700 by 600 does not. MRDDetect uses the answer to decide how many lines must be found.
bool MRDCardSized(int32_t width, int32_t height) {
  return width <= 749 && (height <= 499 || (width <= 499 && height <= 749));
}

// Early exits of MRDDetect release a record that no stage has filled, so its pointers must start
// out null. The cast lets memset take a class type without a compiler warning.
void MRDClearWork(MRDWork *work) { std::memset(static_cast<void *>(work), 0, sizeof *work); }

void MRDReleaseWork(MRDWork *work) {
  MRDReleaseLines(work);
  for (int32_t form : {MRD_FORM_PASSPORT, MRD_FORM_VISA_LONG, MRD_FORM_IDCARD}) MRDReleaseFormLists(work, form);
}

// Classifies the first character of the first line and picks the form from that letter together
// with the line lengths. The ordered list must be filled before the call. Without a first box or a
// loaded bank the class stays 0 and the result is MRD_ERR_NOT_FOUND.
int MRDFormDetect(const uint8_t *gray, const uint8_t *, int32_t width, int32_t height, MRDWork *work) {
  int result = MRD_ERR_NOT_FOUND;
  const MRDCharBox *first = work->lines[0].ordered[0];
  uint32_t cls = 0;
  if (first) {
    MRDBank &bank = MRDGetBank();
    // MRDDetect already holds this mutex when it calls here, so it has to be one that the same
    // thread may lock again.
    std::lock_guard lock(bank.mutex);
    double score = 0, scores[MRD_CANDIDATES_MAX];
    uint32_t classes[MRD_CANDIDATES_MAX];
    int32_t votes[MRD_CANDIDATES_MAX], count = 0;
    if (bank.loaded == 1)
      MRDClassifyCell(MRDCell{.image = gray,
                              .stride = width,
                              .height = height,
                              .left = first->left,
                              .top = first->top,
                              .right = first->right,
                              .bottom = first->bottom},
                      {&bank.lead[2], bank.entries}, 5, &cls, &score, {classes, scores, votes, &count});
  }
  int32_t length[3];
  for (int l = 0; l < 3; ++l) {
    const MRDLine &line = work->lines[l];
    // Both ends count, so first 2 and last 45 give 44. A negative end marks a missing line, which
    // gets length 0.
    length[l] = line.first < 0 || line.last < 0 ? 0 : line.last - line.first + 1;
  }
  const char letter = cls == 0 ? '?' : MRDAlphabetChar(MRD_ALPHA_LETTER, cls);
  if (letter == 'P' && length[0] == 44) {
    if (length[1] == 44) result = MRD_FORM_PASSPORT;
  } else if (letter == 'A' || letter == 'C' || letter == 'I') {
    if (length[0] == 30 && length[1] == 30 && length[2] == 30) result = MRD_FORM_IDCARD;
  } else if (letter == 'V') {
    MRDVisaFields &v = work->visa;
    // Both visa sizes leave equal room outside these fields: 44 - 39 and 36 - 31 are 5, 44 - 16
    // and 36 - 8 are 28. They are stored before MRDDecodeVisa gets the record.
    if (length[0] == 44 && length[1] == 44) {
      result = MRD_FORM_VISA_LONG;
      v.lineLength = 44, v.name.length = 39, v.optionalLength = 16;
    } else if (length[0] == 36 && length[1] == 36) {
      result = MRD_FORM_VISA_SHORT;
      v.lineLength = 36, v.name.length = 31, v.optionalLength = 8;
    }
  }
  MRD_LOG("MRD Form detect is %d.\n", result);
  return result;
}

namespace {

// Everything a detection allocates, released on every exit.
struct Run {
  uint8_t *scaled = nullptr, *bilevel = nullptr, *gray = nullptr, *straight = nullptr;  // page copies, a byte a pixel
  MRDWork *work = nullptr;  // the working record
  ~Run() {
    for (uint8_t *p : {scaled, bilevel, gray, straight})
      if (p) FreeMemory(p);
    if (work) {
      // The lists hanging from the record go first, since nothing could reach them after the
      // delete.
      MRDReleaseWork(work);
      delete work;
    }
  }
};

// Points a found line's reading-order list at its boxes; false when the line is missing.
bool orderLine(MRDLine &line) {
  if (line.first < 0 || line.last < 0 || !line.boxes) return false;
  // Taken in 64 bits so that extreme ends cannot overflow. A last before first gives n of 0 or
  // less and a list of nulls.
  const int64_t n = static_cast<int64_t>(line.last) - line.first + 1;
  // The entries point into boxes, which must outlive the list. Boxes beyond MRD_LINE_CHARS are
  // left out.
  for (int64_t i = 0; i < MRD_LINE_CHARS; ++i) line.ordered[i] = i < n ? &line.boxes[line.first + i] : nullptr;
  return true;
}

}  // namespace

// Returns 0 or the code of the stage that stopped the run. The caller's record is handed only to
// MRDTransformData, so an earlier exit leaves it as it was.
int MRDDetect(const uint8_t *page, int32_t width, int32_t height, int32_t resolution, int32_t mode,
              MRDResult *result) {
  MRD_LOG("Machine Readable Detection start.\n");
  Run run;
  run.work = new (std::nothrow) MRDWork;
  if (!run.work) {
    MRD_LOG("Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  MRDWork &work = *run.work;
  MRDClearWork(&work);
  // The networks are neither loaded nor released while a detection reads with them.
  MRDBank &bank = MRDGetBank();
  // Held until the return, through classification, decoding and checks. Declared after run, the
  // lock is let go before run frees its buffers.
  std::lock_guard lock(bank.mutex);
  if (bank.loaded != 1) {
    MRD_LOG("Database load in failed.\n");
    return ERR_NOTAVAILABLE;
  }
  MRD_LOG("MRD method Scale Image.\n");
  int32_t sw = 0, sh = 0;
  MRDScaleImage(page, width, height, resolution, mode, &run.scaled, &sw, &sh);
  const bool card = MRDCardSized(sw, sh);

  MRD_LOG("MRD method Preprocess Image.\n");
  int32_t stripWidth = 0, stripHeight = 0, straightWidth = 0, straightHeight = 0, lineBoxes[12] = {};
  MRDPreprocessImage(
      MRDSourcePage{.image = run.scaled, .width = sw, .height = sh, .resolution = resolution, .mode = mode},
      card ? 1 : 0, &work,
      MRDPreprocessOutput{.bilevelStrip = &run.bilevel,
                          .grayStrip = &run.gray,
                          .stripWidth = &stripWidth,
                          .stripHeight = &stripHeight,
                          .straightened = &run.straight,
                          .straightWidth = &straightWidth,
                          .straightHeight = &straightHeight,
                          .lineBoxes = lineBoxes});
  static const char *const kMissing[3] = {"First", "Second", "Third"};
  // A card-sized page must show three lines, a larger one two.
  for (int l = 0; l < (card ? 3 : 2); ++l) {
    if (!orderLine(work.lines[l])) {
      MRD_LOG("MRD %s Line fail.\n", kMissing[l]);
      return MRD_ERR_NOT_FOUND;
    }
  }

  MRD_LOG("MRD method Form Detection.\n");
  const int form = MRDFormDetect(run.gray, run.bilevel, stripWidth, stripHeight, &work);
  if (form < 0) {
    MRD_LOG("MRD Form detect fail log is %d.\n", form);
    return form;
  }
  work.formCode = form;
  MRD_LOG("MRD method Form Detection is %d.\n", form);
  MRD_LOG("MRD method Info detection start.\n");
  // Each branch decodes first, because the two calls after it get only the work record and no
  // pixels. MRDFormDetect returns one of four forms here, so default means MRD_FORM_IDCARD.
  switch (form) {
    case MRD_FORM_PASSPORT:
      MRDDecodePassport(run.gray, stripWidth, stripHeight, &work);
      MRDPRF(&work);
      MRDPRSF(&work);
      break;
    case MRD_FORM_VISA_LONG:
    case MRD_FORM_VISA_SHORT:
      MRDDecodeVisa(run.gray, stripWidth, stripHeight, &work);
      MRDVRF(&work);
      MRDVRSF(&work);
      break;
    default:
      MRDDecodeIDCard(run.gray, stripWidth, stripHeight, &work);
      MRDIDCRF(&work);
      MRDIDCRSF(&work);
      break;
  }

  MRD_LOG("MRD method Info tranform.\n");
  MRDCountResult(&work);
  const int rc = MRDTransformData(result, work);
  if (rc != 0) {
    if (form == MRD_FORM_PASSPORT)
      MRD_LOG("MRD P-type transform data fail log is %d.\n", rc);
    else if (form == MRD_FORM_IDCARD)
      MRD_LOG("MRD C-type transform data fail log is %d.\n", rc);
    else
      MRD_LOG("MRD V-type transform data fail log is %d.\n", rc);
    return rc;
  }
  MRD_LOG("MRD method Info detection end.\n");
  MRD_LOG("Machine Readable Detection end.\n");
  return 0;
}

// The frame's entries: the record is the caller's MRDResult.
extern "C" {

void MRDDataInitialize(void *result) {
  // A function held by the double takes the call over, with the arguments as they came.
  if (const auto d = MRDDataInitializeDouble().get()) return d(result);
  // The cast selects the MRDResult overload; with the plain void pointer this function would call
  // itself without end.
  MRDDataInitialize(static_cast<MRDResult *>(result));
}

long MRDMain(const uint8_t *pSrc, long width, long height, long resolution, long mode, void *result) {
  if (const auto d = MRDMainDouble().get()) return d(pSrc, width, height, resolution, mode, result);
  // Sizes beyond 32 bits, and a resolution beyond 16, are no page the scaling can take.
  auto fit = [](long v, long max) { return v < 0 || v > max ? 0 : static_cast<int32_t>(v); };
  // A resolution of 300 stays 300, while 70000 is passed on as 0. Mode must lie in 0 to 255: 256
  // masks to 0, differs from the original and becomes -1.
  return MRDDetect(pSrc, fit(width, INT32_MAX), fit(height, INT32_MAX), fit(resolution, 65535),
                   static_cast<int32_t>(mode & 0xFF) == mode ? static_cast<int32_t>(mode) : -1,
                   static_cast<MRDResult *>(result));
}

long MRDCheckResult(void *result) {
  if (const auto d = MRDCheckResultDouble().get()) return d(result);
  return MRDCheckResult(static_cast<MRDResult *>(result));
}

long MRDFreeMemory(void *result) {
  if (const auto d = MRDFreeMemoryDouble().get()) return d(result);
  return MRDFreeMemory(static_cast<MRDResult *>(result));
}

}  // extern "C"
