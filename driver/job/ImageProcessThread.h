// The image-processing thread of a job whose device lines differ from the
// application's (plans with a stage chain).
#pragma once
#include <cstdint>

#include "base/QvDriverRecords.h"
#include "base/QvTypes.h"
#include "job/PipePacket.h"

struct CScannerManagerScannerItem;

// The scan-mode code of the page information for an application scan mode
// and pixel depth (0: none).
DWORD ScanModeCode(DWORD scanMode, DWORD bitsPerPixel);
// The page information in the application's format: its width and line size,
// the processed page's size and height (zero when pageBytes is zero) and the
// scan-mode code.
void RewritePageInformation(JPEG_INFO_PAYLOAD *info, const SCANPARAMETER_VER200 &ap, uint64_t pageBytes);
// Thread body; the argument is the item.
void *ImageProcesingThread(void *item);
// The bodies for two sides read in step (front packets with the rear bytes of
// each image packet on a second pipe).
void ImageProcessingThread_Duplex(CScannerManagerScannerItem *item);
// The body of an infrared/ultraviolet scan (normal, infrared and ultraviolet
// images in turn on one pipe).
void ImageProcessingThread_SimplexWithIRUV(CScannerManagerScannerItem *item);
