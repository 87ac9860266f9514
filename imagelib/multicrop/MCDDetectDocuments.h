// The detection chain of the multi-crop run: a gray working page is scaled to
// the 100-dpi test area, its margins cut, the background marked, the marks
// closed and the documents traced and measured. MultiCropDeskew runs it, and
// so do the tests and qv-pmtool, so that there is one chain.
#pragma once
#include <cstdint>

#include "multicrop/MCDLidModel.h"
#include "multicrop/MultiCrop.h"

// The working gray page the documents are found on.
struct MCDWorkingPage {
  const uint8_t *gray;     // one byte a pixel
  uint64_t width, height;  // pixels
  uint16_t resX, resY;     // dpi
};

// The caller's page behind the working page.
struct MCDCallerPage {
  uint16_t resX, resY;  // of the caller's page, dpi (label dump only)
  int isScale;          // 1 when the working page was scaled to 300 dpi
  double f300X, f300Y;  // working-to-page factors (0 unless isScale)
};

// Caller's page pixels a working-page (glass) pixel along one axis, from that
// axis's f300: a page scaled to 300 dpi for its working page is f300 times
// larger; an unscaled page (or no factor) is its own working page.
inline double MCDPagePerGlass(int isScale, double f300) { return isScale && f300 > 0 ? f300 : 1.0; }

// Test-area margins and the gap between documents.
struct MCDDetectDistances {
  double upMm, downMm, leftMm, rightMm;  // test-area margins, mm
  double betweenMm;                      // least gap between two documents, mm; 0 turns the merge of halves off
};

// Adjustments every crop box is widened by.
struct MCDCropAdjust {
  int top, bottom, left, right;  // working-page pixels, outwards
};

// What the run looks for on which bed.
struct MCDDetectMode {
  int option;            // the run's option
  uint8_t backgroundIn;  // the caller's background setting, gray level
  uint8_t isFlatbed;     // 1: the page holds one document
  int idCardMode;        // the marking's bed kind
  int isIDCard;          // 1 for an ID card
  int lightBedContrast;  // levels below a white lid a document pixel lies; 0 the marking's default
  int lightBedLid;       // the white lid's level when the glass has shown it; 0 from the test area
  const MCDLidModel *lid;  // the page's lid, measured once by the run; NULL: the marking measures the test area
};

// The run's record, log switch and memory bookkeeping.
struct MCDDetectContext {
  NIDATA *ni;                    // the run's record (input background level)
  int64_t debugWord;             // non-zero logs the documents found
  uint64_t *memory, *maxMemory;  // working memory counters, bytes
};

struct MCDDetectRequest {
  MCDWorkingPage work;           // the working page
  MCDCallerPage caller;          // the caller's page behind it
  MCDDetectDistances distances;  // margins and document gap
  MCDCropAdjust adjust;          // crop adjustments
  MCDDetectMode mode;            // option and document kind
  MCDDetectContext context;      // record, log and memory counters
};

enum class MCDDetectStatus {
  Traced,        // boundary following ran: see boundaryResult and found
  MarkFailed,    // the background could not be marked (may not be a black bed)
  PageFilled,    // marks along every edge: a document fills the page
  NoMemory,      // message names the buffer
  InputError,    // the margins leave no test area
};

// Results of one detection, released with the record. Coordinates are page
// pixels (working pixels scaled back by f300 when the page was scaled).
struct MCDDetection {
  int boundaryResult = 0;  // 0 found, 1 none, 2 no memory
  int found = 0;           // documents found, a count
  int markLevel = 0;       // threshold handed to the boundary following
  const char *message = nullptr;  // what failed, for the log, or NULL
  // Per document: box, pixels; label value in the label plane.
  int *max_x = nullptr, *max_y = nullptr, *min_x = nullptr, *min_y = nullptr, *area_color = nullptr;
  int *str_x = nullptr, *str_y = nullptr, *end_x = nullptr,
      *end_y = nullptr;  // per document: crop box in the straightened frame, pixels
  // Per document: four corners, pixels; angle, radians; four side lines (slope 1000 vertical).
  double *point_x = nullptr, *point_y = nullptr, *theta = nullptr, *slope = nullptr, *intercept = nullptr;
  // Working images, one byte a pixel: about 100 dpi, test area, background marks, closed marks.
  uint8_t *scale = nullptr, *reduce = nullptr, *mark = nullptr, *erosion = nullptr;

  MCDDetection() = default;
  MCDDetection(const MCDDetection &) = delete;
  MCDDetection &operator=(const MCDDetection &) = delete;
  // The working images; the lists stay.
  void ReleaseImages();
  // Trades every result and buffer with another detection.
  void Swap(MCDDetection &other);
  ~MCDDetection();
};

MCDDetectStatus MCDDetectDocuments(const MCDDetectRequest &req, MCDDetection *det);

// Settings of a gray page that is its own working image (no 300-dpi step):
// one resolution and the same margin on every side.
// The bed of such a page and the run's option.
struct MCDPageBed {
  int backgroundColor;  // the record's input background level: 0 black, 200 or more white
  int option;           // 20 with a white bed selects the white-bed boundary following
};

// What such a page is searched for.
struct MCDPageSearch {
  double marginMm;    // test-area margin on every side, mm
  double betweenMm;   // least gap between two documents, mm
  uint8_t singleDoc;  // 1: the page holds one document
  int isIDCard;       // 1 for an ID card
};

struct MCDPageSettings {
  const uint8_t *gray;     // one byte a pixel
  uint64_t width, height;  // pixels
  uint16_t dpi;            // both directions
  MCDPageBed bed;          // bed and option
  MCDPageSearch search;    // margins and document kind
  MCDCropAdjust adjust;    // crop adjustments
};

// The detection request of such a page with what it points to: a record with
// only the bed's background level set, and the memory counters.
struct MCDPageRequest {
  NIDATA ni;                           // the record the detection reads (background level only)
  uint64_t memory = 0, maxMemory = 0;  // bytes
  MCDDetectRequest request;            // the request handed to the detection

  explicit MCDPageRequest(const MCDPageSettings &s);
  MCDPageRequest(const MCDPageRequest &) = delete;
  MCDPageRequest &operator=(const MCDPageRequest &) = delete;
};
