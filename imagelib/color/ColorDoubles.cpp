// The doubles of this module's entries that tests of its callers put in place.
#include "color/Color.h"

// Gives each entry named here one holder for a replacement function of the same type. The holder
// is a function-local static, so it is built on the first call, once even with several threads,
// and every caller shares it through the returned reference. Entries such as fBlur and
// DoDespeckleBW ask get() before their own parameter checks; when it yields a function they pass
// their arguments on and return its result. The type comes from decltype, so a changed entry
// signature changes the holder with it.
PMDouble<decltype(&fBlur)> &fBlurDouble() {
  static PMDouble<decltype(&fBlur)> d;
  return d;
}

PMDouble<decltype(&fSharpen)> &fSharpenDouble() {
  static PMDouble<decltype(&fSharpen)> d;
  return d;
}

PMDouble<decltype(&fUnsharpMask)> &fUnsharpMaskDouble() {
  static PMDouble<decltype(&fUnsharpMask)> d;
  return d;
}

PMDouble<decltype(&DoDespeckleBW)> &DoDespeckleBWDouble() {
  static PMDouble<decltype(&DoDespeckleBW)> d;
  return d;
}

PMDouble<decltype(&DoAdvColorKeep)> &DoAdvColorKeepDouble() {
  static PMDouble<decltype(&DoAdvColorKeep)> d;
  return d;
}

PMDouble<decltype(&DoAdvColorDrop)> &DoAdvColorDropDouble() {
  static PMDouble<decltype(&DoAdvColorDrop)> d;
  return d;
}

PMDouble<decltype(&DoAdvColorDrop_CustomMode)> &DoAdvColorDrop_CustomModeDouble() {
  static PMDouble<decltype(&DoAdvColorDrop_CustomMode)> d;
  return d;
}

PMDouble<decltype(&AutoColorDropout)> &AutoColorDropoutDouble() {
  static PMDouble<decltype(&AutoColorDropout)> d;
  return d;
}

PMDouble<decltype(&AutoColor)> &AutoColorDouble() {
  static PMDouble<decltype(&AutoColor)> d;
  return d;
}

PMDouble<decltype(&DoMultiStream)> &DoMultiStreamDouble() {
  static PMDouble<decltype(&DoMultiStream)> d;
  return d;
}

PMDouble<decltype(&DoColorRegistration)> &DoColorRegistrationDouble() {
  static PMDouble<decltype(&DoColorRegistration)> d;
  return d;
}

PMDouble<decltype(&MultiStreamFetch)> &MultiStreamFetchDouble() {
  static PMDouble<decltype(&MultiStreamFetch)> d;
  return d;
}
