// The glass-coverage check of a multi-crop detection: the frames the
// detection found, laid on the working page, and what the glass shows
// outside them.
#pragma once
#include "multicrop/MCDDetectDocuments.h"
#include "multicrop/MCDGlassCoverage.h"

struct MCDGlassAround {
  MCDLid lid;         // the lid as the glass shows it
  MCDGlassLeft left;  // what differs from it outside every frame
};

// The detection's frames (each document's crop box turned by its angle) on
// the working page of req, and the cells outside them that are not lid.
// A document whose box could not be measured has no frame.
MCDGlassAround MCDCheckGlassAroundDocuments(const MCDDetectRequest &req, const MCDDetection &d);
