// Shared frame of the sleeve recognisers: the sample image along the skew,
// the cell rows, the template match and the pattern ends. Internal to the
// module; tests reach the steps through it.
#pragma once
#include <cstdint>

#include "carriersheet/CDCSModule.h"

namespace cdcs {

// The side's sample image as the recognisers see it.
struct Frame {
  int W = 0, H = 0, R = 0;        // sample pixels, rows, dpi
  double s = 0, c = 1, t = 0;     // sine, cosine, tangent of the turn back by the skew
  int xc = 0, Yref = 0;           // reference column, (left + right border) / 4; the top's row there, sample pixels
  const uint8_t *lum = nullptr;   // compensated luminance sample plane
  int lumStep = 0;                // its bytes a row
  const uint8_t *edge = nullptr;  // edge plane
  int edgeStep = 0;               // its bytes a row
  const int *offset = nullptr;  // W row offsets along the skew
  bool invert = false;          // luminance read as 255 - value

  int Lum(int x, int y) const {
    const int v = lum[int64_t(y) * lumStep + x];
    return invert ? 255 - v : v;
  }
  // Edge pixels along the skewed row y that lie inside the image.
  int EdgeCount(int y) const;
};

// Fills the frame from the selected engine set for the side (false when the
// sample image is missing) and computes xc and Yref; the row offsets go into
// table (W ints), filled in parallel.
bool InitFrame(int side, Frame *f);
void FillOffsets(Frame *f, int *table);

// A row of cell codes; reads outside the sampled cells answer 0.
struct CellRow {
  int *cells = nullptr;  // cell codes, n of them
  int n = 0;  // sampled cells
  int Get(int64_t i) const { return i >= 0 && i < n ? cells[i] : 0; }
};

struct LineCounts {
  int marks = 0;        // marks on the line, a count
  int transitions = 0;  // mark/gap changes along it, a count
};

// Samples one line of cells at depth factor f·h below rowY; neighbours reads
// the columns either side of the cell instead of the cell's own two.
void SampleLine(const Frame &F, CellRow *row, int64_t pitch, double f, double h, int rowY, int thr,
                bool neighbours, LineCounts *counts);

struct Key {
  int cell;    // template cell
  int weight;  // score weight of a match there
  int line;    // 0 first, 1 second line of marks
};

struct Family {
  const char *name;        // the recogniser's name in the log
  int cells;               // template length
  const int8_t *tpl[2];    // first and second line
  const Key *keys;         // cells scored apart
  int nKeys;               // their count
  int rowExtra;            // cells a row holds beyond E
  double edgeInches;       // band edge: a straight edge longer than this
  double gapDepth;         // band heights below the band the gap level is read at
  int thrAdd;              // levels above the gap level a mark lies
  int thrMax;              // above it no sheet (type 6: none)
  bool blackSheet;         // a light band is read inverted (type 6)
  double depth[2];         // band heights below the band each line is read at
  bool neighbours;         // a cell also looks at its neighbours
  int marksMax;            // most marks a line of a sheet holds
  int transMax;            // most mark/gap transitions it holds
  int kA, kB, slack;       // acceptance of a match
  int foundAbove;          // best score needed (more than)
  bool forwardIsInvert;    // type 5 stores its template mirrored
  double rightAdd;         // right end beyond the last cell, inches
  bool snap;               // the ends snap to the band's edges
};

extern const Family kFamilyT1T2, kFamilyT5, kFamilyT6;

struct Match {
  // Best score, with its key bonus; its shift, cells; flag: mirrored.
  int best = 0, bestTotal = 0, shift = 0, inverted = 0;
};

// Scores of one shift in one direction.
void ScoreShift(const Family &fam, const CellRow rows[2], int sh, bool mirrored, int firstCell, int *S, int *K);
// The best shift over -8 … E-1; mirrored matches only when allowMirror.
Match MatchTemplate(const Family &fam, const CellRow rows[2], int E, int firstCell, bool allowMirror);
bool Plausible(const Family &fam, const LineCounts &c);
// A sheet needs a best score above the family's (type 2, scored without cell 0: two less).
inline bool SheetFound(const Family &fam, int best, int firstCell) { return best > fam.foundAbove - 2 * firstCell; }

struct Ends {
  int lx = 0, ly = 0, rx = 0, ry = 0;  // the band's left and right ends, sample pixels
};
// Moves both ends by the luminance step found near the end at half the band
// height (right end, or left end of a mirrored pattern).
void EndSnap(const Frame &F, int thr, double h, int inverted, Ends *e);

// Results of one pass, written through the caller's pointers by the end steps.
struct PassResult {
  int code = 0, invert = 0, black = 0;  // sleeve code (0: none); flags: lies the other way; a black sheet
  Ends ends;                            // the band's ends
  double h = 1;                         // band scale: the pattern is 0.835 h inches high
  int rowY = 0;                         // the band's reference row, sample pixels
  bool bandFound = false;               // flag: the band's edge was found
  bool ran = false;  // end steps run (outputs written)
};

// Where a recogniser writes its answer; any may be null.
struct Outputs {
  int *pIsCarrierSheet;                              // the sleeve's code, 0: none
  int *pIsCSInvert;                                  // 1: the sleeve lies the other way round
  int *pCheckIsBlackSheet;                           // 1: a black sheet was seen
  int *pCSLeftX, *pCSLeftY, *pCSRightX, *pCSRightY;  // the band's ends, sample pixels
  double *pCSPtnHeight;                              // the band's height, inches
};

// Writes the outputs, moves the top to the band when a sheet was found, logs.
void EndSteps(const char *name, const Frame &F, const PassResult &r, double ptnHeight, const Outputs &o);
// Memory failure: every output but the pattern height becomes 0.
void ZeroOutputs(const Outputs &o);

// One pass of the band-and-cells recognisers (types 1, 2, 5, 6).
int CellPass(const Family &fam, int pass, int side, int code, int firstCell, double endOffset, const Outputs &o,
             PassResult *r);

}  // namespace cdcs
