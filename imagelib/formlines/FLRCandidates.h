// The candidate-line step shared by the object, whole-object and partial
// analyses: candidate bands of one direction, their erasing and decisions.
#pragma once
#include <cstdint>

#include "formlines/FLRAnalysis.h"

enum FLRCaller : int32_t { FLR_BY_OBJECTS = 0, FLR_BY_WHOLE = 1, FLR_BY_PARTIAL = 2 };
enum FLRStepOutcome : int32_t {
  FLR_STEP_CLOSE = 0,    // decided: the caller's closing rule
  FLR_STEP_NEXT = 1,     // next angle (whole, partial) or next pixel (objects)
  FLR_STEP_WHOLE = 2,    // objects: nothing erased, to the whole-object analysis
  FLR_STEP_NONE = 3,     // objects: no candidate band
  FLR_STEP_RETURN = 4,   // whole: lines erased, done
};

// The object a step works on.
struct FLRStepObject {
  FLRCandidateList *nodes;  // nodes appended for later passes (may be NULL)
  uint8_t value;            // the object's mark in the map
  int32_t seedX, seedY;     // the object's seed, pixels
};
// Who runs the step.
struct FLRStepRole {
  QLOwnerKey key;  // owner of the step's allocations
  int32_t caller;  // which analysis runs the step (an FLRCaller)
};
struct FLRStepContext {
  FLRRemoval run;        // page, candidate lines, parameters, request and buffers
  FLRStepObject object;  // the object and where its findings go
  FLRMaxima m;           // projection maxima, filled by the step
  FLRLengths len;        // lengths at the page's resolution
  FLRStepRole step;      // the running analysis and its allocation owner
};

// direction 1: horizontal candidate lines, 2: vertical. An outcome, or a negative code.
int32_t FLRCandidateLinesStep(FLRStepContext *ctx, FLRObject *o, int32_t direction);
// Both directions (a grid-like object): 0, or 1 when FLRDenseGrid took the whole object.
int32_t FLRGridStep(FLRStepContext *ctx, FLRObject *o, bool dropRejected, int32_t requestBits, int32_t *pixels);
