/*
 * Turns the marked columns of a two- or three-line text zone into character boxes by sliding
 * ready-made line templates over them. MRDBuildTemplates must fill the set before
 * MRDMatchTemplates runs, and MRDFreeTemplates gives its arrays back. The matcher estimates the
 * cell pitch, scores templates of a similar pitch at each shift, and confirms a candidate by
 * reading its first cell through the shared network bank, under the bank's lock. The winner's cell
 * borders then become the boxes in MRDWork. The two profile functions work on plain arrays and
 * share nothing with the matcher.
 */
#include "recognition/MRDZone.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/PMMemory.h"
#include "recognition/MRDClassify.h"
#include "recognition/MRDDatabase.h"

// Each pass computes scratch wholly from the old profile and only then copies back, so a smoothed
// row never feeds its neighbour within the same pass. scratch needs length entries. Fewer than two
// rows are left alone, because the end formulas read a neighbour. Divisions round down.
void MRDSmoothProfile(uint32_t *profile, uint32_t *scratch, int32_t passes, int32_t length) {
  if (length < 2) return;
  const int32_t last = length - 1;
  for (int32_t p = 0; p < passes; ++p) {
    scratch[0] = (2 * profile[0] + profile[1]) / 3;
    for (int32_t i = 1; i < last; ++i) scratch[i] = (profile[i - 1] + 2 * profile[i] + profile[i + 1]) / 4;
    scratch[last] = (2 * profile[last] + profile[last - 1]) / 3;
    // Empty rows stay empty: a line never grows into the rows around it.
    for (int32_t i = 0; i < length; ++i)
      if (profile[i] != 0) profile[i] = scratch[i];
  }
}

// A peak is recorded when the profile drops after a rise, at the middle of the plateau. In {0, 1,
// 5, 5, 5, 2, 0} start is 2 and the drop comes at i = 5, giving (2 + 5 - 1) / 2 = 3.
void MRDFindProfilePeaks(const uint32_t *profile, int32_t length, uint32_t *peaks, int32_t *count) {
  int32_t n = 0;
  uint32_t level = 0;
  uint32_t start = 0;
  bool rising = false;
  for (int32_t i = 0; i < length; ++i) {
    if (profile[i] > level) {
      level = profile[i];
      start = static_cast<uint32_t>(i);
      rising = true;
    } else if (profile[i] < level) {
      if (rising) peaks[n++] = (start + static_cast<uint32_t>(i) - 1) / 2;
      rising = false;
      // The level follows the profile down, so a later rise from a valley counts as a new peak
      // even when it stays below the previous one.
      level = profile[i];
    }
  }
  // A rise that no drop has closed is reported at the last row, not at its plateau's middle: {5,
  // 5, 5} gives 2.
  if (rising && length > 0) peaks[n++] = static_cast<uint32_t>(length - 1);
  *count = n;
}

namespace {

// These three arrays are parallel, indexed by family.
constexpr int32_t kFamilyCells[3] = {44, 36, 30};
// Line width in pixels of a family's narrowest template, 16 per cell; later ones grow by 4. The
// 44-cell family thus runs from 704 to 704 + 4 * 87 = 1052, a pitch of 16 to just under 24.
constexpr int32_t kFamilyBase[3] = {704, 576, 480};
// The sizes must add up to MRD_TEMPLATES, as MRDBuildTemplates fills the set's array without a
// further bound.
constexpr int32_t kFamilySize[3] = {MRD_FAMILY_44, MRD_FAMILY_36, MRD_FAMILY_30};

template <typename T>
T *AllocArray(int32_t count) {
  return static_cast<T *>(AllocateMemory(nullptr, static_cast<uint32_t>(count) * sizeof(T), 0));
}

// Skips null pointers and clears them afterwards, so it also handles a half-filled template and a
// repeated call.
void FreeTemplate(MRDLineTemplate *t) {
  for (void *p : {static_cast<void *>(t->edges), static_cast<void *>(t->edgeRecords),
                  static_cast<void *>(t->centres), static_cast<void *>(t->centreRecords)})
    if (p) FreeMemory(p);
  t->edges = nullptr;
  t->edgeRecords = nullptr;
  t->centres = nullptr;
  t->centreRecords = nullptr;
}

// On failure the arrays already obtained stay in the template for the caller to release.
bool FillTemplate(MRDLineTemplate *t, int32_t cells, int32_t lineWidth) {
  // Ten columns before the line, cells + 1 cell borders and ten columns after it. Positions run
  // from 0 to lineWidth + 19, which is span - 1.
  const int32_t edges = cells + 21;
  t->edgeCount = edges;
  t->cellCount = cells;
  t->span = lineWidth + 20;
  t->pitch = lineWidth / cells;
  t->edges = AllocArray<int32_t>(edges);
  t->edgeRecords = AllocArray<MRDEdge>(edges);
  t->centres = AllocArray<int32_t>(cells);
  t->centreRecords = AllocArray<MRDEdge>(cells);
  if (!t->edges || !t->edgeRecords || !t->centres || !t->centreRecords) return false;
  int32_t e = 0;
  for (int32_t i = 0; i < 10; ++i) t->edges[e++] = i;
  const double step = static_cast<double>(lineWidth) / cells;
  for (int32_t k = 0; k <= cells; ++k) t->edges[e++] = 10 + static_cast<int32_t>(k * step);
  for (int32_t i = 0; i < 10; ++i) t->edges[e++] = lineWidth + 10 + i;
  for (int32_t i = 0; i < edges; ++i) t->edgeRecords[i] = {t->edges[i], 0};
  for (int32_t k = 0; k < cells; ++k) {
    // Edge 10 is the left border of cell 0, hence the offsets. With borders 10 and 26 the first
    // centre is 18.
    t->centres[k] = (t->edges[10 + k] + t->edges[11 + k]) / 2;
    t->centreRecords[k] = {t->centres[k], 0};
  }
  return true;
}

}  // namespace

int MRDBuildTemplates(MRDTemplateSet *set) {
  // Null pointers let the cleanup below run over templates not yet filled. A set that still owns
  // arrays must be freed first, since this drops its pointers.
  std::memset(set, 0, sizeof *set);
  int32_t at = 0;
  for (int f = 0; f < 3; ++f) {
    set->familyCount[f] = kFamilySize[f];
    for (int32_t i = 0; i < kFamilySize[f]; ++i, ++at) {
      if (!FillTemplate(&set->templates[at], kFamilyCells[f], kFamilyBase[f] + 4 * i)) {
        MRDFreeTemplates(set);
        return ERR_LOWMEMORY;
      }
    }
  }
  return 0;
}

// Visits the whole array, so the set must have gone through MRDBuildTemplates or been zeroed.
void MRDFreeTemplates(MRDTemplateSet *set) {
  for (MRDLineTemplate &t : set->templates) FreeTemplate(&t);
}

// Splits the rows into marked and unmarked runs and measures between centres of every second run,
// which have the same colour. With 12 unmarked and 8 marked columns the centres are 6, 16, 26, and
// 26 - 6 + 1 = 21 is counted. The pitch is the middle of the fullest group of three bins, or 0
// when nothing was counted.
int MRDEstimatePitch(const uint8_t *marker, int32_t width, int32_t height, int32_t row1, int32_t row2,
                     int32_t row3, int32_t *pitch) {
  constexpr int32_t kMaxCentres = 1000;
  double centres[kMaxCentres];
  int32_t count = 0;
  bool inRun = false, marked = false;
  int64_t runLength = 0;
  for (int32_t row : {row1, row2, row3}) {
    if (row < 0 || row >= height) continue;
    const uint8_t *p = marker + static_cast<int64_t>(row) * width;
    for (int32_t x = 0; x < width; ++x) {
      const bool m = p[x] == MRD_MARK;
      if (inRun && m != marked) {
        // A run is recorded when the colour changes, so the last one is never stored. The run
        // state carries over from one row to the next.
        if (count < kMaxCentres) centres[count++] = x - runLength * 0.5;
        runLength = 0;
      }
      inRun = true;
      marked = m;
      ++runLength;
    }
  }
  int32_t bins[50] = {};
  bool any = false;
  for (int32_t k = 2; k < count; ++k) {
    const int64_t d = static_cast<int64_t>(centres[k] - centres[k - 2] + 1);
    // Where the walk passes to the next row the distance means nothing.
    if (d < 0) continue;
    // Distances of 49 and more share the last bin, which keeps the index inside the array.
    bins[std::min<int64_t>(d, 49)]++;
    any = true;
  }
  *pitch = 0;
  if (!any) return 0;
  int32_t best = -1;
  // The strict comparison below keeps the smallest k on a tie. This offsets the 1 added to each
  // distance: a spacing of 20 lands in bin 21 and is first covered by k = 20.
  for (int32_t k = 1; k <= 48; ++k) {
    const int32_t sum = bins[k - 1] + bins[k] + bins[k + 1];
    if (sum > best) {
      best = sum;
      *pitch = k;
    }
  }
  return 0;
}

void MRDReadDocumentCode(const uint8_t *gray, int32_t width, int32_t height, int32_t left, int32_t top,
                         int32_t right, int32_t bottom, uint8_t *kind) {
  MRDBank &bank = MRDGetBank();
  // Taken before the loaded flag is read and held until return, so the check and the
  // classification happen under one lock.
  std::lock_guard lock(bank.mutex);
  if (bank.loaded != 1) return;
  uint32_t cls = 0, candidates[MRD_CANDIDATES_MAX];
  double score = 0, scores[MRD_CANDIDATES_MAX];
  int32_t votes[MRD_CANDIDATES_MAX], count = 0;
  MRDClassifyCell(
      MRDCell{
          .image = gray, .stride = width, .height = height, .left = left, .top = top, .right = right, .bottom = bottom},
      {&bank.lead[2], bank.entries}, 5, &cls, &score, {candidates, scores, votes, &count});
  static const char kLetters[] = "?ABCDEFGHIJKLMNOPQRSTUVWXYZ<";
  // The class indexes the letters, with 0 for '?': class 16 is 'P'. The array size includes the
  // closing null, so classes from 28 up are refused.
  if (cls >= sizeof kLetters - 1) return;
  switch (kLetters[cls]) {
    case 'P':
      *kind = MRD_KIND_PASSPORT;
      break;
    case 'V':
      *kind = MRD_KIND_VISA;
      break;
    case 'A':
    case 'C':
    case 'I':
      *kind = MRD_KIND_CARD;
      break;
    default:
      break;
  }
}

namespace {

// A null tmpl means no match. The pointer refers into the template set, which must outlive the
// winner.
struct Winner {
  const MRDLineTemplate *tmpl = nullptr;  // best template so far
  int32_t shift = 0;                      // its offset along the line, pixels
  int32_t total = 0;                      // its score, summed over edges and centres
};

// Tries every template of one family on the given centre rows; a position is
// taken when the first cell reads as one of the accepted kinds.
struct FamilySearch {
  int family;                // index into the set's families
  int32_t pitch;             // estimated cell pitch, pixels; templates within 2 of it are tried
  int32_t firstShift;        // leftmost shift tried, pixels
  uint8_t accept1, accept2;  // document kinds the first cell may read as
};

// The caller must have checked that the centre rows lie inside the image, as they are read here
// unchecked.
Winner MatchFamily(const MRDZoneImages &images, const MRDZoneLines &lines, int32_t rowCount, const MRDTemplateSet &set,
                   const FamilySearch &search) {
  const uint8_t *const marker = images.marker, *const gray = images.gray;
  const int32_t *const rows = lines.centre;
  const int32_t top1 = lines.top[0], bottom1 = lines.bottom[0];
  Winner best;
  int32_t first = 0;
  // Families lie one after another, so family 2 starts at 88 + 72 = 160.
  for (int f = 0; f < search.family; ++f) first += set.familyCount[f];
  for (int32_t t = first; t < first + set.familyCount[search.family]; ++t) {
    const MRDLineTemplate &tp = set.templates[t];
    if (tp.pitch < search.pitch - 2 || tp.pitch > search.pitch + 2 || search.firstShift >= images.width - tp.span)
      continue;
    for (int32_t s = search.firstShift; s < images.width - tp.span; ++s) {
      const uint8_t *line1 = marker + static_cast<int64_t>(rows[0]) * images.width;
      if (line1[s + tp.centres[0]] == MRD_MARK) continue;
      int32_t gap = 0, ink = 0;
      for (int32_t r = 0; r < rowCount; ++r) {
        const uint8_t *m = marker + static_cast<int64_t>(rows[r]) * images.width;
        for (int32_t e = 0; e < tp.edgeCount; ++e) gap += m[s + tp.edges[e]] == MRD_MARK ? 1 : -1;
        for (int32_t c = 0; c < tp.cellCount; ++c) ink += m[s + tp.centres[c]] != MRD_MARK ? 1 : -1;
      }
      // Hits count 1 and misses -1 over the rows together. For 44 cells on two rows, gap must
      // reach 65 out of 130 tests, so at least 98 must hit: about three quarters. With three rows
      // the same limit means two thirds.
      if (gap <= 0 || ink <= 0 || gap < tp.edgeCount || ink < tp.cellCount) continue;
      const int32_t total = gap + ink;
      // Comes before the classifier so that it runs only for a better score. On a tie the earlier
      // template and shift stay.
      if (total <= best.total) continue;
      const int32_t col = s + tp.centres[0], h = tp.pitch / 2;
      // Must restart at 0 for each candidate, because the reader leaves it untouched when it
      // recognises nothing. No search accepts 0, so nothing matches while the bank is not loaded.
      uint8_t kind = 0;
      MRDReadDocumentCode(gray, images.width, images.height, col - h, top1, col + h, bottom1, &kind);
      if (kind != search.accept1 && kind != search.accept2) continue;
      best = {&tp, s, total};
    }
  }
  return best;
}

// line->boxes must have room for the template's cellCount, and top must be a row of the image.
void LayBoxes(const uint8_t *marker, int32_t width, const Winner &w, MRDLine *line, int32_t top, int32_t bottom) {
  const MRDLineTemplate &tp = *w.tmpl;
  const uint8_t *row = marker + static_cast<int64_t>(top) * width;
  auto marked = [&](int32_t x) { return x >= 0 && x < width && row[x] == MRD_MARK; };
  // Moves a border by one column when exactly one neighbour is marked; otherwise it stays.
  // Neighbouring cells settle the same edge on the same row, so they keep a common border.
  auto settle = [&](int32_t x) {
    if (x < 0 || x >= width || marked(x)) return x;
    if (marked(x - 1) && !marked(x + 1)) return x - 1;
    if (marked(x + 1) && !marked(x - 1)) return x + 1;
    return x;
  };
  for (int32_t k = 0; k < tp.cellCount; ++k) {
    MRDCharBox &b = line->boxes[k];
    std::memset(&b, 0, sizeof b);
    b.left = settle(tp.edges[10 + k] + w.shift);
    b.right = settle(tp.edges[11 + k] + w.shift);
    b.top = top;
    b.bottom = bottom;
    // Must precede the narrow test, which reads the width and height cleared by the memset.
    MRDSetBoxGeometry(&b);
    b.narrow = (b.width < b.height && b.width > 5) ? 1 : 0;
  }
  line->boxCount = tp.cellCount;
  line->first = 0;
  line->last = tp.cellCount - 1;
}

}  // namespace

int MRDMatchTemplates(const MRDZoneImages &images, const MRDZoneLines &lines, const MRDTemplateSet &set, MRDWork *work,
                      uint8_t threeLines, uint8_t knownKind, int32_t hint) {
  const uint8_t *const marker = images.marker;
  const int32_t centre1 = lines.centre[0], centre2 = lines.centre[1], centre3 = lines.centre[2];
  int32_t pitch = 0;
  MRDEstimatePitch(marker, images.width, images.height, centre1, centre2, centre3, &pitch);
  // A template's first cell starts at its column 10, so the search begins one pitch left of the
  // hint: hint 100 and pitch 20 give shift 70, with the cell at 80. An unknown hint of -1 gives 0.
  const int32_t s0 = std::max(0, hint - pitch - 10);
  const int32_t *const rows = lines.centre;
  for (int32_t r = 0; r < (threeLines ? 3 : 2); ++r)
    if (rows[r] < 0 || rows[r] >= images.height) return MRD_ERR_NOT_FOUND;

  // Families of the set: 0 the 44-cell lines, 1 the 36-cell lines, 2 the 30-cell card lines.
  Winner win;
  if (threeLines) {
    win = MatchFamily(
        images, lines, 3, set,
        FamilySearch{
            .family = 2, .pitch = pitch, .firstShift = s0, .accept1 = MRD_KIND_CARD, .accept2 = MRD_KIND_CARD});
  } else {
    const Winner w44 = MatchFamily(
        images, lines, 2, set,
        FamilySearch{
            .family = 0, .pitch = pitch, .firstShift = s0, .accept1 = MRD_KIND_VISA, .accept2 = MRD_KIND_PASSPORT});
    Winner w36;
    // A known passport leaves w36 empty, so the 44-cell result stands alone.
    if (knownKind != MRD_KIND_PASSPORT)
      w36 = MatchFamily(
          images, lines, 2, set,
          FamilySearch{
              .family = 1, .pitch = pitch, .firstShift = s0, .accept1 = MRD_KIND_VISA, .accept2 = MRD_KIND_VISA});
    // Scales by the best possible score on two rows, since longer lines collect more points: 218
    // for 44 cells, 186 for 36. Thus 170 of 186 beats 180 of 218. A tie goes to the 36-cell line.
    auto ratio = [](const Winner &w) {
      return w.total / (2.0 * (w.tmpl->cellCount + w.tmpl->edgeCount));
    };
    if (w36.tmpl && (!w44.tmpl || ratio(w36) >= ratio(w44)))
      win = w36;
    else
      win = w44;
  }
  if (!win.tmpl) return MRD_ERR_NOT_FOUND;

  const int32_t *const tops = lines.top, *const bottoms = lines.bottom;
  // Reached only after a match, so a failed search leaves work as it was. Lines skipped below keep
  // -1 as first and last.
  for (MRDLine &line : work->lines) line.first = line.last = -1;
  for (int32_t l = 0; l < (threeLines ? 3 : 2); ++l) {
    MRDLine &line = work->lines[l];
    if (!line.boxes || tops[l] < 0 || tops[l] >= images.height) continue;
    LayBoxes(marker, images.width, win, &line, tops[l], bottoms[l]);
  }
  return 0;
}
