// The doubles of this module's entries that tests of its callers put in place.
#include "jpeg/Jpeg.h"

// Hands out one lasting double for each replaceable entry. An accessor returns a reference to its
// own function-local static, so a test and the code it exercises reach the same object, and
// whatever state a test leaves there is still present for the next one. The type argument follows
// the entry's declared signature.
PMDouble<decltype(&jpgDoRunLibJPEG)> &jpgDoRunLibJPEGDouble() {
  // Built on the first call, so use during another file's static initialisation still finds a
  // constructed object.
  static PMDouble<decltype(&jpgDoRunLibJPEG)> d;
  return d;
}

PMDouble<decltype(&jpgPMIsLibJPEGLoaded)> &jpgPMIsLibJPEGLoadedDouble() {
  static PMDouble<decltype(&jpgPMIsLibJPEGLoaded)> d;
  return d;
}

PMDouble<decltype(&jpgLibJPEGLoadLibrary)> &jpgLibJPEGLoadLibraryDouble() {
  static PMDouble<decltype(&jpgLibJPEGLoadLibrary)> d;
  return d;
}

PMDouble<decltype(&jpgLibJPEGGetLibraryFileName)> &jpgLibJPEGGetLibraryFileNameDouble() {
  static PMDouble<decltype(&jpgLibJPEGGetLibraryFileName)> d;
  return d;
}

PMDouble<decltype(&jpgLibJPEGFreeLibrary)> &jpgLibJPEGFreeLibraryDouble() {
  static PMDouble<decltype(&jpgLibJPEGFreeLibrary)> d;
  return d;
}

PMDouble<decltype(&jpgEncoderStop)> &jpgEncoderStopDouble() {
  static PMDouble<decltype(&jpgEncoderStop)> d;
  return d;
}

PMDouble<decltype(&jpgDecoderStop)> &jpgDecoderStopDouble() {
  static PMDouble<decltype(&jpgDecoderStop)> d;
  return d;
}

PMDouble<decltype(&jpgPMReset)> &jpgPMResetDouble() {
  static PMDouble<decltype(&jpgPMReset)> d;
  return d;
}

PMDouble<decltype(&jpgReset)> &jpgResetDouble() {
  static PMDouble<decltype(&jpgReset)> d;
  return d;
}
