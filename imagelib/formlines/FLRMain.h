// Form lines removal: the bilevel page without its ruling lines.
#pragma once
#include <cstdint>

#include "formlines/FLRNodeLists.h"
#include "formlines/FLRTypes.h"
#include "formlines/FormLines.h"

// The object analysis of a working image (0 black, 128 white); marks in place.
int32_t FLRObjectsAnalysis(QLImage *work, FLRParameters *p, const FLRLineRequest *req, FLRCandidateList *nodes);
