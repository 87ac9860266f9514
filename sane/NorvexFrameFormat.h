// Page descriptions after image-library calls, frame-width alignment and in-place JPEG
// decoding of transfer buffers.
#pragma once

#include "NorvexPmWrappers.h"
#include "NorvexRecords.h"

// The output geometry of a library call into the description. Lines hold at least
// ceil(width x depth / 8) bytes: a shorter line length from the library shrinks the width.
void UpdateImageInfo(const NIDATA *record, Image_Info *pImageInfo);
// After a binarization that keeps the page's geometry: the image library reports the
// bits of a whole line as the width, but the page still has `pixels` pixels; the bits
// past them pad the last byte and are no part of the frame.
void KeepPixelWidth(Image_Info *pImageInfo, DWORD pixels);
// Pixel count to which frame widths are aligned.
int get_pixel_boundary(const Norvex_Scanner *s);

struct JPEGRAWINFO {
  UINT nWidth;             // px
  UINT nHeight;            // lines
  UINT nJPEGBytesPerLine;  // bytes of a decoded line
  UINT nDPI;               // dpi
  UINT nBPP;               // bits per pixel: 8 or 24
};
// Decodes the nJPEGSize bytes of JPEG ending at the buffer's pData over themselves; the raw
// page must fit between the JPEG's start and the buffer's end. 1 success, 0 failure.
int DoRawJpegDecode(Norvex_Scanner *s, ScanTransferBuffer *pBuffer, JPEGRAWINFO jpegInfo, unsigned int nJPEGSize,
                    long *pStatus);
// The decode thread of the older driver interface (param: the handle). It decodes the
// pool's JPEG buffers in id order until the data thread is done or the scan is
// cancelled, then sets g_DoRawJpegDecodeThread_Ret_Status and _Done and returns, so the
// job's end joins it. Its waits are bounded and see a cancel within a tenth of a second.
void *DoRawJpegDecodeThreadProc(void *param);

// Converts a page of pImageInfo->Resolution to nDestRes from pSrc (a copy of the page) into
// pDest, which must hold the result (Width' x Height' pixels). The description follows.
void AlterImageResolution(const unsigned char *pSrc, unsigned char *pDest, Image_Info *pImageInfo, int nDestRes);
