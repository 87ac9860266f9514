// Multi-crop deskew pipeline: the process-wide result record, its release
// functions, the fixed-size stage and the document cut-out primitives.
#pragma once
#include <cstdint>

#include "LidColour.h"
#include "core/Pixmend.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MultiCrop.h"
#include "multicrop/MultiCropDeskewArgs.h"

// Results of the last run, drained by the hand-out callers. Unguarded: a run
// and the hand-out of its documents must not overlap with another run.
struct MultiCropResult {
  uint8_t **MCD_pOutImage;   // image of document i (may be NULL)
  uint64_t *MCD_pOutWidth;   // pixels
  uint64_t *MCD_pOutHeight;  // lines
  int MCD_OutNumber;         // documents in the arrays
  int MCD_OutIndex;          // next document to hand out; kept by the callers
  float *MCD_pAngle;         // skew of document i in degrees
};
extern MultiCropResult g_MultiCropResult;

// Copies the angle of document index into *out and returns 0; an index outside
// 0..MCD_OutNumber-1 (or no angle array) writes nothing and returns -1.
int MCDGetAngle(float *out, int index);

// Typed free-and-clear functions: release with FreeMemory, clear the pointer, return 0.
int MCDFreeSizeArray(uint64_t **pp);
int MCDFreePointArray(int64_t **pp);
int MCDFreeAngleArray(float **pp);
// Releases images 0..count-1 and then the array; a NULL array does nothing.
int MCDFreeImageArray(uint8_t ***pp, int count);

// Source rectangle of the fixed-size stage for one result (inclusive box of
// the detection for option 1 at the common exit; else NULL = whole image).
struct MCDFixSizeBox {
  long left, top, width, height;  // pixels
};

// Brings every result to OutImage.ImageWidth x ImageHeight, centred
// horizontally and top-aligned on the background colour. bytesPerPixel is
// the work size (1 or 3). On success the arrays are replaced (old ones
// released); returns 0, or 2 when memory is short (nothing replaced, the
// new arrays released).
int MCDFixSize(uint8_t ***pOutImage, uint64_t **pOutWidth, uint64_t **pOutHeight, int count, int bytesPerPixel,
               const NIDATA *pNi, const MCDFixSizeBox *box0);

// Cut-out primitives. None allocates; the caller owns and sizes the
// destination, whose rows are the box's width.

// The page a cut-out is taken from.
struct MCDSourcePage {
  const uint8_t *pixels;   // rows packed, pixelSize bytes a pixel
  uint64_t width, height;  // pixels
  int pixelSize;           // bytes a pixel: 1, 3 or 4
};
// A box on the page (crop) or in the straightened frame (deskew): start
// inclusive, end exclusive, pixels.
struct MCDCutBox {
  long x0, y0, x1, y1;  // pixels
};
// Levels of what a straightened cut-out takes from outside the page.
struct MCDFill {
  uint8_t red, green, blue;  // colour pages
  uint8_t gray;              // gray pages
};

int MCDCropOnly(const MCDSourcePage &page, const MCDCutBox &box, uint8_t *dst);
// The box of the frame turned by angle (radians) back onto the page.
int MCDDeskew(const MCDSourcePage &page, const MCDCutBox &box, double angle, const MCDFill &fill, uint8_t *dst,
              NIDATA *pNi);
// As MCDDeskew with the box moved by the offsets, leaving pixels off the page untouched.
int MCDDeskewOnly(const MCDSourcePage &page, const MCDCutBox &box, double angle, long xOffset, long yOffset,
                  uint8_t *dst, NIDATA *pNi);
// The corners of what a cut-out of box turned by angle (radians; 0 for a
// crop) takes from the page, in page pixel edges, as the cut maps them: the
// box's top left, top right, bottom right, bottom left as x, y pairs.
void MCDCutCorners(const MCDCutBox &box, double angle, double corners[8]);
// The turn a cut-out takes: its cosine and sine in the cut's fixed point
// (1/2048 steps), so a little off the angle's own. Box pixel (u, v) takes the
// page at (u c - v s, u s + v c), a pixel centre.
struct MCDCutTurn {
  double c, s;
};
MCDCutTurn MCDCutTurnOf(double angle);
// Copies the page pixels under the turned box into dst, a page-sized image.
int MCDChangeBackground(const MCDSourcePage &page, const MCDCutBox &box, double angle, uint8_t *dst);

// Box of the whole page straightened by theta (radians): corners at 0 and
// size - 1 taken into the rotated frame, sizes truncated, offsets the negative
// minima truncated toward zero. -1 for a NaN angle (nothing written).
int MCDDeskewedPageBox(uint64_t xsize, uint64_t ysize, double theta, uint64_t *width, uint64_t *height, long *xOffset,
                       long *yOffset);

// Working images. Sizes in pixels; outputs allocated (zero-filled) when the
// caller's pointer is NULL, their size added to *memory. The scalers and the
// test-area cut return 0, or 2 when their output cannot be allocated.
// A gray page to scale.
struct MCDGrayPage {
  const uint8_t *pixels;   // one byte a pixel, rows packed
  uint64_t width, height;  // pixels
};
// A scaled page's size and its factors (source pixels per scaled pixel).
struct MCDScaledSize {
  uint64_t width, height;  // pixels
  double ratioX, ratioY;   // source pixels per scaled pixel
};
int MCDScaleImage_300dpi(const MCDGrayPage &src, const MCDScaledSize &size, uint8_t **out, uint64_t *memory);
// A coarse page scaled up to its working page, bilinear, each working pixel's
// centre laid where it lies on the page (page x + 0.5 = (working x + 0.5) *
// ratio), so that nothing moves: a page of bytesPerPixel bytes a pixel gives
// `channels` working channels from its byte firstChannel on (32-bit pages
// their three colours).
struct MCDUpscaleSource {
  const uint8_t *pixels;   // rows packed
  uint64_t width, height;  // pixels
  int bytesPerPixel;       // 1, 3 or 4
  int firstChannel;        // byte of a pixel the first working channel comes from
};
void MCDScaleUp(const MCDUpscaleSource &src, int channels, const MCDScaledSize &size, uint8_t *out);
// About 100 dpi: each axis divided by resolution / 100 (1.0 at 100 dpi or less); the size chosen goes to *size.
int MCDScaleImage(const MCDGrayPage &src, uint16_t resX, uint16_t resY, uint8_t **out, MCDScaledSize *size,
                  uint64_t *memory);
// How a colour page's pixels become working gray levels. On a dark bed (the
// record's background level 0) the largest channel, lifted by 20 for dark
// pixels with a colour cast: documents stand above the bed in some channel.
// On a gray or white lid the channel farthest from the lid's own colour, as
// the lid's working level (its largest channel) moved by that channel's
// difference: a pixel reads within n levels of the lid only when each of its
// channels lies within n of the lid's (above the lid, up to 255 less the lid's
// largest channel: a tinted lid's white reads nearer than its far channel),
// and a pixel as neutral as the lid reads as its largest channel did.
struct MCDColourRule {
  bool fromLid;    // judged against the lid's colour; else the largest channel
  uint8_t lid[3];  // the lid's colour: red, green, blue
  // The lid's level on the working page; 0: its largest channel. A lid whose
  // largest channel lies more than kMCDLidWindowLevels from the report (a
  // coloured mat, reported by its luma) is worked at the report, a pale or
  // dark gray lid at MCDWorkingLidLevel: the level its road was chosen by.
  uint8_t level;
  bool onEdges;  // the colour measured on the glass's edge band
  bool onPage;   // else measured on the whole page near the report; neither: the report's neutral
  // A neutral white lid: a pixel with a hue of its own against it reads farther
  // from the lid (MCDHueDistance), so that a pastel paper is found as a document.
  // The run clears it but for a second search of a page where nothing was found.
  bool hueOnWhite;
};
// A pixel's distance from a neutral white lid as the working page holds it:
// its farthest channel's distance, grown by two levels for each level its
// channels' differences from the lid disagree by past the lid's noise, to at
// most twice that distance and twice the white-lid marking's contrast (a pixel
// farther keeps its distance). A lid's shading and noise move every channel
// alike; a hue is the paper's own, so half that contrast tells it.
int MCDHueDistance(int distance, int hue);
// Rows of a colour page in the record's layout.
struct MCDColourRows {
  const uint8_t *pixels;  // rows packed
  uint64_t rows;
};
// The rule of a page given as parts one after another (the whole page, or its
// bands): the lid's colour where the lid lies, the glass's edge band
// (qvlevels::MeasureGlassLid, the backend's measure too), when its luma lies
// within qvlevels::kLidAgreeLevels of the scanner's report (the record's
// background level). Else (a document across the band) from the page's
// pixels, one a half millimetre each way: the most frequent largest channel
// within kMCDLidWindowLevels of the report, each channel's most frequent
// level among the pixels of about that largest channel, then the mean of the
// pixels near those levels in every channel; the report's neutral colour when
// no pixel's largest channel lies near it.
MCDColourRule MCDColourRuleOf(const NIDATA &ni, uint64_t width, const MCDColourRows *parts, int count);
// The page's working gray by the rule. Whole image when bandCount < 1, else
// band after band.
int MCDRGBToGray(const uint8_t *src, uint64_t width, uint64_t height, uint8_t *out, const NIDATA *pNi,
                 const MULTIBANDIMAGE *bands, int bandCount, const MCDColourRule &rule);
// Margins of the test area, mm.
struct MCDMarginsMm {
  double top, bottom, left, right;  // mm
};
// A test area cut from a page: its size and what was cut off each side.
struct MCDTestArea {
  uint64_t width, height;                       // pixels
  double cutLeft, cutTop, cutRight, cutBottom;  // pixels, whole numbers
};
// Cuts the margins off; the output holds (new height + 2) x (new width + 2)
// bytes with the image packed at its start. Returns -1 when the margins do not
// fit or leave no row or column (nothing written).
int MCDReduceTestArea(const MCDGrayPage &src, const MCDMarginsMm &margins, int resX, int resY, uint8_t **out,
                      MCDTestArea *area);

// A bed (the record's input background level) of this level or more is a white
// lid: every option takes the light-bed road (the backend's white lid too).
constexpr int kMCDLightBedFrom = qvlevels::kWhiteLidFrom;
inline bool MCDIsLightBed(int backgroundColor) { return backgroundColor >= kMCDLightBedFrom; }
// The gray bed's marking finds no lid above kMCDGrayBedTop (gray_bed_limits_test),
// and a lid from there to the white lid is neither white nor dark enough to
// find documents by one side of it: such a pale lid is worked as a gray lid at
// kMCDMidGray, every working level moved by the same step, so white paper
// stands above it and print below.
inline bool MCDIsPaleLid(int backgroundColor) {
  return backgroundColor > kMCDGrayBedTop && backgroundColor < kMCDLightBedFrom;
}
// Nor does it find a lid from the dark bed's limit (the backend sends a lid
// from there as gray) to kMCDDarkGrayLidTop: the dark side of its edges
// averages above the marking's floor and its peak lies below the levels the
// marking takes without edges. Such a dark gray lid is worked at
// kMCDDarkGrayLidLevel, every working level moved by the same step; a small
// step, so that white paper is not clipped at 255 (its edges would blur into
// the clipped paper and tilt the frame a fifth of a degree). The range starts
// at the dark bed's limit, the level the backend sends a gray lid from, and
// not at 65 where the marking starts to lose the lid: a lid at 64 frames the
// same worked shifted or not, and one limit is not split into two.
constexpr int kMCDDarkGrayLidTop = 72;
constexpr int kMCDDarkGrayLidLevel = 90;
inline bool MCDIsDarkGrayLid(int backgroundColor) {
  return backgroundColor >= qvlevels::kDarkLidBelow && backgroundColor <= kMCDDarkGrayLidTop;
}
// A lid the gray bed's marking cannot find at its own level: worked at another.
inline bool MCDIsShiftedLid(int backgroundColor) {
  return MCDIsPaleLid(backgroundColor) || MCDIsDarkGrayLid(backgroundColor);
}
// The lid's level on the working page: the record's, or the level a shifted
// lid is worked at.
inline int MCDWorkingLidLevel(int backgroundColor) {
  return MCDIsPaleLid(backgroundColor)       ? kMCDMidGray
         : MCDIsDarkGrayLid(backgroundColor) ? kMCDDarkGrayLidLevel
                                             : backgroundColor;
}

// Light-bed marking (a bed of 200 or more): the lid is the most frequent level
// of the test area near reportedLid (the scanner's report of 200 or more; else
// the most frequent level above kMCDLightBedLidFrom), and every pixel more than
// kMCDLightBedContrast darker than it (at least below kMCDLightBedLevel) becomes
// 255 in the framed mark image ((width + 2) x (height + 2), frame untouched),
// all others 0; so a document is marked to its light parts, not only its dark
// ones. Returns the level, also the threshold handed on to the boundary following.
// A contrast other than 0 takes the place of kMCDLightBedContrast, and a
// knownLid other than 0 is the lid's level as the glass showed it (a pale
// document measured again against the lid and its own noise: a pale page of
// one level within the search window can outnumber the noisy lid's cells).
constexpr int kMCDLightBedLevel = 110;
constexpr int kMCDLightBedLidFrom = 150;
constexpr int kMCDLightBedContrast = 40;
constexpr double kMCDTestAreaDpi = 100;  // the test area's resolution, dpi
int MCDMarkLightBed(const uint8_t *reduce, uint64_t width, uint64_t height, uint8_t *mark, int reportedLid,
                    int contrast = 0, int knownLid = 0);

// A document no longer than this either way is a speck: dropped, never
// adjusted (a caller's adjustment that would leave its frame no longer is not
// applied).
constexpr double kMCDSmallestDocumentMm = 10;

// Margins of the test area in pixels, rounded (left, top, right, bottom);
// -1 when they do not fit width x height or leave no row or column.
int MCDTestAreaCuts(uint64_t width, uint64_t height, double top, double bottom, double left, double right, int resX,
                    int resY, uint64_t cut[4]);

