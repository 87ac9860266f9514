// The module's tests run with no host above: the library's codec exports
// serve as the host's codec; the route tests stand in for the crop engine.
#include "core/Pixmend.h"
#include "jpeg/JPGCrop.h"

namespace {

JpgCropCalls testHost() {
  JpgCropCalls calls = jpgCropCalls();
  calls.decoder = JpegDecoder;
  calls.encoder = JpegEncoder;
  return calls;
}

const JpgCropCalls kTestHost = testHost();
[[maybe_unused]] const bool kRegistered = (jpgCropSetHostCalls(&kTestHost), true);

}  // namespace
