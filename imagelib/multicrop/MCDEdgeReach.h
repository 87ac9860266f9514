// A frame's sides reach out to its document's edge. The sides are placed on
// the coarse test area and refined from there, and one can stop a fraction
// of a millimetre inside the document: closer than the glass check's cells
// and its slack can see. Each side is moved out over the pixels beside it
// for as long as they still show the document rather than what lies around
// it.
#pragma once
#include <cstdint>

#include "multicrop/MCDDetectDocuments.h"
#include "multicrop/MCDGlassCoverage.h"

// How far a side may move out, mm: past this the glass check's cells see
// what a frame left out.
constexpr double kMCDEdgeReachMaxMm = 1.5;

// The working page under the frames and how page pixels lie on it.
struct MCDEdgeReachPage {
  MCDPageScale scale;      // the caller's page against the working page
  uint64_t pageW, pageH;   // the page the frames' boxes are held to, pixels
};

// What the reach did: sides moved and the farthest move, mm.
struct MCDEdgeReach {
  int sides;
  double farthestMm;
};

// Levels a document and what lies beside it must lie apart for its edge to show.
constexpr int kMCDEdgeContrast = 40;

// Every measured frame of d, each side moved out to its document's edge where
// that edge shows and the document passes the side by more than a working
// pixel; a side moves kMCDEdgeReachMaxMm at most. The page boxes only grow.
MCDEdgeReach MCDReachDocumentEdges(const MCDGlassImage &glass, const MCDEdgeReachPage &page, MCDDetection *d);
