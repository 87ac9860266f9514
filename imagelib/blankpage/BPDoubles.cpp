// The doubles of this module's entries that tests of its callers put in place.
#include "blankpage/BlankPage.h"

// Each accessor hands out a reference to one function-local static, built on the first call. A
// test that sets a double and the entry that asks it, as SaveBWToG4Tiff does through get(),
// therefore reach the same object.
PMDouble<decltype(&SaveBWToG4Tiff)> &SaveBWToG4TiffDouble() {
  static PMDouble<decltype(&SaveBWToG4Tiff)> d;
  return d;
}

PMDouble<decltype(&BackgroundColor)> &BackgroundColorDouble() {
  static PMDouble<decltype(&BackgroundColor)> d;
  return d;
}

PMDouble<decltype(&DoG4Processing)> &DoG4ProcessingDouble() {
  static PMDouble<decltype(&DoG4Processing)> d;
  return d;
}

PMDouble<decltype(&blank_page2)> &blank_page2Double() {
  static PMDouble<decltype(&blank_page2)> d;
  return d;
}

PMDouble<decltype(&blank_page_IR)> &blank_page_IRDouble() {
  static PMDouble<decltype(&blank_page_IR)> d;
  return d;
}

PMDouble<decltype(&blank_page)> &blank_pageDouble() {
  static PMDouble<decltype(&blank_page)> d;
  return d;
}
