// Whether libjpeg is in use. There is no run-time libjpeg binding in this
// build, so the own codec takes every stream.
#include <atomic>

#include "jpeg/JPGCodec.h"

namespace {
std::atomic<int> libjpegFailed{0};
}

int jpgDoRunLibJPEG(int nMarkFailed) {
  if (nMarkFailed) libjpegFailed = 1;
  return 0;
}
