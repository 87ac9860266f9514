// The doubles of this module's entries that tests of its callers put in place.
#include "geometry/Geometry.h"

// Gives each listed entry one process-wide slot through which its calls can be diverted. Every
// accessor returns a reference to its own function-local static, built on the first call, so a
// test that sets a double and the entry that looks for one reach the same object. The slot's type
// follows the entry's signature by decltype, so changing a declaration in Geometry.h changes the
// double with it.
PMDouble<decltype(&Proofread_Main)> &Proofread_MainDouble() {
  static PMDouble<decltype(&Proofread_Main)> d;
  return d;
}

PMDouble<decltype(&IM_ImageMagnification)> &IM_ImageMagnificationDouble() {
  static PMDouble<decltype(&IM_ImageMagnification)> d;
  return d;
}

PMDouble<decltype(&OMRCorrect)> &OMRCorrectDouble() {
  static PMDouble<decltype(&OMRCorrect)> d;
  return d;
}

PMDouble<decltype(&BSCBookScanCorrection)> &BSCBookScanCorrectionDouble() {
  static PMDouble<decltype(&BSCBookScanCorrection)> d;
  return d;
}

PMDouble<decltype(&cfpReset)> &cfpResetDouble() {
  static PMDouble<decltype(&cfpReset)> d;
  return d;
}

PMDouble<decltype(&cfpContFormPaper)> &cfpContFormPaperDouble() {
  static PMDouble<decltype(&cfpContFormPaper)> d;
  return d;
}

PMDouble<decltype(&dtDTDocumentType)> &dtDTDocumentTypeDouble() {
  static PMDouble<decltype(&dtDTDocumentType)> d;
  return d;
}

PMDouble<decltype(&dtDTDocumentType_Halvern)> &dtDTDocumentType_HalvernDouble() {
  static PMDouble<decltype(&dtDTDocumentType_Halvern)> d;
  return d;
}

PMDouble<decltype(&ARAutoResolution)> &ARAutoResolutionDouble() {
  static PMDouble<decltype(&ARAutoResolution)> d;
  return d;
}
