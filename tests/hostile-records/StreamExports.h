// The exports whose source is JPEG data or a band list, walked by
// pm_hostile_streams; the page walk counts them as walked.
#pragma once

namespace hostile {

enum class StreamShape {
  Decoder,      // (src, &des, ni, &size, status)
  DecoderEXIF,  // (src, &des, ni, exif, &size, status)
  Crop,         // (src, &des, ni, &desSize, status, srcSize, &height)
  CropEx,       // (src, &des, ni, docinfo, &desSize, status, srcSize, &height)
  CropCont,     // (src, &des, ni, &desSize, status, srcSize, request, requestSize, requestLines, &height)
  CropContEx,   // (src, &des, ni, docinfo, &desSize, status, srcSize, request, requestSize, requestLines, &height)
  Bands,        // (bandCount, bands, &des, ni, &maxRecords, status)
};

struct StreamExport {
  const char *name;
  StreamShape shape;
};

constexpr StreamExport kStreamExports[] = {
    {"JpegDecoder", StreamShape::Decoder},
    {"JpegDecoderEXIF", StreamShape::DecoderEXIF},
    {"JpegCrop", StreamShape::Crop},
    {"JpegCropEx", StreamShape::CropEx},
    {"JpegCropCont", StreamShape::CropCont},
    {"JpegCropContEx", StreamShape::CropContEx},
    {"DeskewCropOnlyDetectAngle_MB", StreamShape::Bands},
};

}  // namespace hostile
