// The exports of libPixmend that take a page, with the shape of their
// arguments and the checks of their page, and those that take no page.
// Shared by the hostile-record walk and the export hash run.
#pragma once
#include "core/PMPageCheck.h"
#include "core/Pixmend.h"

namespace hostile {

// How an export takes its arguments.
enum class Shape {
  Op5,        // (src, &des, ni, extra, status)
  Op6,        // (src, &des, ni, extra, extra, status)
  Merge,      // (src, &des, ni, src2, status)
  DesBuffer,  // (src, des record, ni, extra, status)
  Hole6,      // (src, &des, ni, extra, status, holes)
  Feed6,      // (src, &des, ni, docinfo, status, &requestLines)
  Read6,      // (src, &des, ni, request, status, requestLines)
  IR7,        // (src, ir, &des, ni, extra, extra, status)
  NoCover7,   // (src, lightOff, &des, ni, docinfo, long, status)
  Taiwan7,    // (src1, src2, &des1, &des2, ni, long, status)
  ContForm10, // (src, &des, ni, &get, status, finished, length, holes, top, bottom)
};

// Faults of the page check on which an export must not report success.
constexpr unsigned bit(PMPageFault f) { return 1u << static_cast<unsigned>(f); }
constexpr unsigned kLayout = bit(PMPageFault::Mode) | bit(PMPageFault::Depth) | bit(PMPageFault::Samples);
constexpr unsigned kEveryFault =
    kLayout | bit(PMPageFault::Empty) | bit(PMPageFault::Stride) | bit(PMPageFault::Size);
// The crop engine gives an empty page its own answer.
constexpr unsigned kCrop = kEveryFault & ~bit(PMPageFault::Empty);

// How the export lays out rows.
enum class Rows {
  Exact,    // BytesPerLine apart: 0 is a short row
  Strided,  // at the larger of BytesPerLine and the packed row: 0 stands for packed rows
};

struct ExportShape {
  const char *name;
  Shape shape;
  unsigned modes;   // the modes the export takes (for its page check)
  unsigned strict;  // faults refused by the export's page check; 0: only crashes and time
  Rows rows;
};

// Every export that takes a page.
const ExportShape kExports[] = {
    {"lThreshold", Shape::Op5, PM_PAGE_ANY_COLOUR, kEveryFault, Rows::Exact},
    {"BackgroundProcess", Shape::Op5, PM_PAGE_ANY_COLOUR, kEveryFault, Rows::Strided},
    {"GrayQuality", Shape::Op5, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Strided},
    {"AutoContrast", Shape::Op5, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Strided},
    {"JpegEncoder", Shape::Op5, PM_PAGE_ANY_COLOUR, kEveryFault, Rows::Strided},
    {"JpegEncoderEXIF", Shape::Op6, PM_PAGE_ANY_COLOUR, kEveryFault, Rows::Strided},
    {"DoFilter", Shape::Op5, PM_PAGE_ANY_COLOUR, kEveryFault, Rows::Strided},
    {"DoDespeckle", Shape::Op5, NI_MODE_BW, kLayout | bit(PMPageFault::Empty), Rows::Exact},
    {"BlankPageDetection", Shape::Op5, PM_PAGE_ANY_COLOUR | NI_MODE_BW, kEveryFault, Rows::Exact},
    {"BlankPageDetectionIR", Shape::IR7, PM_PAGE_ANY_COLOUR | NI_MODE_BW, kEveryFault, Rows::Exact},
    {"AutoColorDetection", Shape::Op5, NI_MODE_RGB, kEveryFault, Rows::Exact},
    {"DocumentType", Shape::Op5, PM_PAGE_ANY_COLOUR, kEveryFault, Rows::Strided},
    {"MultiStream", Shape::Op5, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"ColorRegistration", Shape::Op5, PM_PAGE_COLOUR, kEveryFault, Rows::Exact},
    {"AdvColorKeep", Shape::Op5, NI_MODE_RGB, kEveryFault, Rows::Exact},
    {"AdvColorDrop", Shape::Op5, NI_MODE_RGB, kEveryFault, Rows::Exact},
    {"AdvColorDrop2", Shape::Op5, PM_PAGE_COLOUR, kEveryFault, Rows::Exact},
    {"AdvColorDrop2_IR", Shape::IR7, PM_PAGE_COLOUR, kEveryFault, Rows::Exact},
    {"AdvColorDrop3", Shape::Op5, PM_PAGE_COLOUR, kEveryFault, Rows::Exact},
    {"ImageMagnificationProofread", Shape::Op6, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"ImageMagnification", Shape::Op6, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"MachineReadableDetection", Shape::DesBuffer, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"ContFormPaper", Shape::ContForm10, 0, 0, Rows::Exact},
    {"BookScanCorrection", Shape::Op5, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"BarcodeDetection", Shape::Op5, PM_PAGE_ANY_COLOUR | NI_MODE_BW, kEveryFault, Rows::Strided},
    {"PatchCode", Shape::Op5, PM_PAGE_ANY_COLOUR | NI_MODE_BW, kEveryFault, Rows::Strided},
    {"OMRCorrection", Shape::Op5, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"DetectChinaIDCard", Shape::Op5, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"DeskewCropCont", Shape::Feed6, PM_PAGE_ANY_COLOUR, kCrop, Rows::Strided},
    {"GetDeskewCropContImage", Shape::Read6, PM_PAGE_ANY_COLOUR, kCrop, Rows::Strided},
    {"DeskewCrop", Shape::Op5, PM_PAGE_ANY_COLOUR, kCrop, Rows::Strided},
    {"SwitchBackground", Shape::Op5, PM_PAGE_ANY_COLOUR, kCrop, Rows::Strided},
    {"TaiwanIDCard", Shape::Taiwan7, 0, 0, Rows::Exact},
    {"EdgeCleanup", Shape::Op5, PM_PAGE_ANY_COLOUR | NI_MODE_BW, kEveryFault, Rows::Strided},
    {"DeskewCropOnlyDetectAngle", Shape::Op5, PM_PAGE_ANY_COLOUR, kEveryFault, Rows::Strided},
    {"Merge2Side", Shape::Merge, PM_PAGE_ANY_COLOUR, kEveryFault, Rows::Strided},
    {"DeskewCrop_FB_NoUpperCover", Shape::NoCover7, PM_PAGE_ANY_COLOUR, kCrop, Rows::Strided},
    {"GetMultipleImage", Shape::Op5, 0, 0, Rows::Exact},
    {"FormLinesRemoval", Shape::Op5, NI_MODE_BW, kEveryFault, Rows::Exact},
    {"PunchHoleRepair", Shape::Hole6, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"PunchHoleDetection", Shape::Hole6, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"PunchHoleRemoval", Shape::Op5, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"AutoResolution", Shape::Op5, PM_PAGE_GRAY_OR_RGB, kEveryFault, Rows::Exact},
    {"AutoOrientation", Shape::Op5, PM_PAGE_ANY_COLOUR | NI_MODE_BW, kEveryFault, Rows::Exact},
};

// Exports that take no page record. Those whose source is JPEG data or a band
// list are walked by pm_hostile_streams (StreamExports.h).
const char *const kNoPage[] = {
    "FreeMemory", "SetPixmendINIPath", "InitializeLib", "InitializeLibEx", "InitializeLibEx2", "TerminateLib",
    "SetDebugMode", "GetPixmendVersion", "IdentifyProductSetting", "SetAndroidAssetManager",
    "MachineReadableDetectionFreeMemory", "Qorlo_UploadData_Interface", "MRTDReaderInitialize", "MRTDReaderTerminal",
};

}  // namespace hostile
