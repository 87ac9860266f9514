// The doubles of this module's entries that tests of its callers put in place.
#include "recognition/Recognition.h"

// Keeps one replaceable double for each entry of the module and hands it out by reference. Each
// lives in a function-local static, so it is built on the first call, ready even if another
// translation unit asks during static initialisation, and the same object comes back from then on.
// What a test sets is therefore shared with the rest of the process until it is taken out.
PMDouble<decltype(&pcrClearRunning)> &pcrClearRunningDouble() {
  static PMDouble<decltype(&pcrClearRunning)> d;
  return d;
}

PMDouble<decltype(&pcrSetRunning)> &pcrSetRunningDouble() {
  static PMDouble<decltype(&pcrSetRunning)> d;
  return d;
}

PMDouble<decltype(&pcrPatchCodeCreator)> &pcrPatchCodeCreatorDouble() {
  static PMDouble<decltype(&pcrPatchCodeCreator)> d;
  return d;
}

PMDouble<decltype(&pcrPatchCodeReader)> &pcrPatchCodeReaderDouble() {
  static PMDouble<decltype(&pcrPatchCodeReader)> d;
  return d;
}

// The pointer type is spelled out here, so a changed entry signature must be followed by hand.
PMDouble<void (*)(void *)> &MRDDataInitializeDouble() {
  static PMDouble<void (*)(void *)> d;
  return d;
}

PMDouble<decltype(&MRDMain)> &MRDMainDouble() {
  static PMDouble<decltype(&MRDMain)> d;
  return d;
}

PMDouble<long (*)(void *)> &MRDCheckResultDouble() {
  static PMDouble<long (*)(void *)> d;
  return d;
}

PMDouble<long (*)(void *)> &MRDFreeMemoryDouble() {
  static PMDouble<long (*)(void *)> d;
  return d;
}

PMDouble<decltype(&BarcodeDetectionMain)> &BarcodeDetectionMainDouble() {
  static PMDouble<decltype(&BarcodeDetectionMain)> d;
  return d;
}

PMDouble<decltype(&DetectChinaIDCardMain)> &DetectChinaIDCardMainDouble() {
  static PMDouble<decltype(&DetectChinaIDCardMain)> d;
  return d;
}

PMDouble<decltype(&MRTDReaderTerminal)> &MRTDReaderTerminalDouble() {
  static PMDouble<decltype(&MRTDReaderTerminal)> d;
  return d;
}
