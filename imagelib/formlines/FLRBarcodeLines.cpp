// Grouping of candidate lines that look like the bars of one barcode: pairs
// of parallel strokes of alike length side by side. Not reached by FLRmain.
#include <algorithm>
#include <vector>

#include "formlines/FLRDecide.h"
#include "formlines/FLRNodeLists.h"
#include "structure/QLLog.h"
#include "structure/QLMemory.h"
#include "structure/QLNumeric.h"
#include "structure/QLRecords.h"

namespace {

// Projects the ends of a onto b along a's normal and compares the extents in
// x (coordinate 1) or y (2); false when the projection fails.
bool extentsMatch(const ContourPoint a[2], const ContourPoint b[2], int32_t coordinate) {
  const ContourPoint normal{-(a[1].y - a[0].y), a[1].x - a[0].x};
  double p[2][2];
  for (int k = 0; k < 2; ++k)
    if (QLIntersectLines(a[k], normal, b[0], b[1], p[k]) != QL_SUCCESS) return false;
  const int c = coordinate - 1;
  const double ps = std::min(p[0][c], p[1][c]), pe = std::max(p[0][c], p[1][c]);
  const double bs = std::min<double>(c ? b[0].y : b[0].x, c ? b[1].y : b[1].x);
  const double be = std::max<double>(c ? b[0].y : b[0].x, c ? b[1].y : b[1].x);
  if (!(ps < be && pe > bs)) return false;
  // An extent that lies wholly inside the other is turned away, equal extents included; only two
  // that overlap and each reach past the other go on.
  if ((ps <= bs && pe >= be) || (bs <= ps && be >= pe)) return false;
  const double lp = pe - ps, lb = be - bs;
  // The bounds 0.8 and 1.25 are reciprocals, so swapping the lengths gives the same answer, and
  // the zero tests come first to keep the division defined. Extents 0..100 and 5..120 pass:
  // 100/115 is 0.87, and the overlap of 95 times 1.25 is 118.75, more than either length.
  if (lp <= 0 || lb <= 0 || lp / lb < 0.8 || lp / lb > 1.25) return false;
  const double overlap = std::min(pe, be) - std::max(ps, bs);
  return overlap * 1.25 >= lp && overlap * 1.25 >= lb;
}

// A diagonal of the node's box stands in for the stroke. Angles are in thousandths of a degree, so
// 45 up to but not including 90 degrees picks top left to bottom right.
void diagonal(const FLRCandidateNode *n, ContourPoint out[2]) {
  if (n->iAngle >= 45000 && n->iAngle < 90000) {
    out[0] = {n->iLeft, n->iTop};
    out[1] = {n->iRight, n->iBottom};
  } else {
    out[0] = {n->iLeft, n->iBottom};
    out[1] = {n->iRight, n->iTop};
  }
}

// On failure members and memberCount keep their old values, because both are written only after
// the larger block is there.
int32_t addMember(FLRGroup *g, int32_t index) {
  void *m = QLObtain(QL_POOL_FORMLINES, g->mode, g->owner, g->members, uint64_t(g->memberCount + 1) * 4, 0);
  if (!m) return QL_LOWMEMORY;
  g->members = static_cast<int32_t *>(m);
  g->members[g->memberCount++] = index;
  return QL_SUCCESS;
}

}  // namespace

// Tested both ways round, since one projection uses a's normal and the other b's. Bad arguments
// and a mismatch both return 0; QL_NODATA in status marks the bad arguments.
int32_t FLRBarcodePairTest(const ContourPoint a[2], const ContourPoint b[2], int32_t kind, int32_t type,
                           int32_t *status) {
  if (status) *status = QL_SUCCESS;
  if ((kind != 1 && kind != 2) || (type != 1 && type != 2) || !a || !b) {
    if (status) *status = QL_NODATA;
    return 0;
  }
  return extentsMatch(a, b, kind) && extentsMatch(b, a, type) ? 1 : 0;
}

// Groups grow by chains: if 0 matches 1 and 1 matches 2, all three share a group even when 0 and 2
// do not match. Members are positions in the node list, counted from 0.
int32_t FLRBarcodeLinesMatching(const FLRCandidateList *nodes, FLRListHead *groups) {
  QLLOG(" FLRBarcodeLinesMatching-->IN \n ");
  if (!nodes || !groups) return QL_PARAERROR;
  std::vector<const FLRCandidateNode *> list;
  int32_t left = nodes->count;
  for (const FLRCandidateNode *n = nodes->head; n && left > 0; n = n->next, --left) list.push_back(n);
  // Work grows with the square of the list, 11175 pairs for 150 nodes; a longer list is left
  // ungrouped and still counts as success.
  if (list.size() > 150) return QL_SUCCESS;
  std::vector<FLRGroup *> groupOf(list.size(), nullptr);
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t j = i + 1; j < list.size(); ++j) {
      ContourPoint a[2], b[2];
      diagonal(list[i], a);
      diagonal(list[j], b);
      const int32_t coordinate = std::abs(a[1].x - a[0].x) >= std::abs(a[1].y - a[0].y) ? 1 : 2;
      if (!FLRBarcodePairTest(a, b, coordinate, coordinate, nullptr)) continue;
      FLRGroup *gi = groupOf[i], *gj = groupOf[j];
      // Without this the merge below would append a group to itself, its count growing as fast as
      // the loop index.
      if (gi && gi == gj) continue;
      if (!gi && !gj) {
        FLRGroup *g = FLRAppendGroup(QL_POOL_FORMLINES, groups);
        if (!g) return QL_LOWMEMORY;
        g->angle = list[i]->iAngle;
        if (addMember(g, int32_t(i)) || addMember(g, int32_t(j))) return QL_LOWMEMORY;
        groupOf[i] = groupOf[j] = g;
      } else if (!gi || !gj) {
        FLRGroup *g = gi ? gi : gj;
        const size_t other = gi ? j : i;
        if (addMember(g, int32_t(other))) return QL_LOWMEMORY;
        groupOf[other] = g;
      } else {
        // The smaller group moves into the larger, and groupOf must follow for each moved index,
        // or later pairs would reach the unlinked group.
        FLRGroup *keep = gi->memberCount >= gj->memberCount ? gi : gj, *gone = keep == gi ? gj : gi;
        for (int32_t k = 0; k < gone->memberCount; ++k) {
          if (addMember(keep, gone->members[k])) return QL_LOWMEMORY;
          groupOf[size_t(gone->members[k])] = keep;
        }
        FLRGroup **link = reinterpret_cast<FLRGroup **>(&groups->first);
        FLRGroup *previous = nullptr;
        while (*link && *link != gone) {
          previous = *link;
          link = &(*link)->next;
        }
        if (!*link) return -4000;
        *link = gone->next;
        // When the tail is unlinked, last must step back to the node before it, or the next append
        // would hang on to a group outside the list.
        if (groups->last == gone) groups->last = previous;
      }
    }
  QLLOG(" FLRBarcodeLinesMatching-->OUT \n ");
  return QL_SUCCESS;
}
