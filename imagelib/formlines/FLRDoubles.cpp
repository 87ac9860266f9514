// The doubles of this module's entries that tests of its callers put in place.
#include "formlines/FormLines.h"

PMDouble<decltype(&FLRmain)> &FLRmainDouble() {
  static PMDouble<decltype(&FLRmain)> d;
  return d;
}
