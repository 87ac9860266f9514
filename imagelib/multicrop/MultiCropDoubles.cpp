// The doubles of this module's entries that tests of its callers put in place.
#include "multicrop/MultiCrop.h"

PMDouble<decltype(&MultiCropDeskew)> &MultiCropDeskewDouble() {
  static PMDouble<decltype(&MultiCropDeskew)> d;
  return d;
}
