/*
 * Runs the software processing of one scanned page held in the handle's ip_buffer. DoImageProcess
 * picks the steps from the option values and page_settings and runs them in a fixed order, from
 * background switch and patch codes through blur, crop and turning to the clean-up steps. Most are
 * lambdas around an image library call that LibraryStep carries out with the shared Image_Info. A
 * failed library step is logged and the chain goes on; just a blur without memory ends it.
 * Automatic colour detection stands apart and tests the page without replacing it.
 */
#include "NorvexPageChain.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexGlassLid.h"
#include "NorvexGlobals.h"
#include "NorvexImageOps.h"
#include "NorvexJobLog.h"
#include "NorvexLibraryStep.h"
#include "NorvexOptionTable.h"
#include "NorvexStatus.h"

namespace {

bool is(Norvex_Scanner *s, int option, const char *text) { return ValueIs(s, option, text); }

// A crop adjustment as pixels at res.
int16_t adjustPixels(SANE_Word fixed, unsigned res) { return int16_t(CropAdjustDots(fixed, res)); }

// The work happens while the caller evaluates the ret argument, so this line is logged after the
// step has finished. The result goes no further than the log.
void step(const char *name, long ret) { DBG(3, "<=%s(), ret = %ld", name, ret); }

// Patch code: found codes go to the job logs; the page is not changed.
void patchCode(Norvex_Scanner *s, const Image_Info &info) {
  NIDATA ni;
  InitialNiData(s, &ni, info);
  long status = 0;
  DBG(3, "=>PM_PatchCode()");
  const long ret = PM_PatchCode(s->ip_buffer.pBuffer, &ni, &status);
  DBG(3, "<=PM_PatchCode(), status = %ld, %ld", ret, status);
  // Statuses from -1025 down to -1034 name a patch code; with any other, or a failed call, the
  // logs and the counter stay untouched.
  if (ret != 0 || status > -1025 || status < -1034) return;
  DBG(3, "Patch code found !! ");
  char name[32];
  // Maps the status to 1 to 10: -1025 gives 1 and -1034 gives 10.
  snprintf(name, sizeof name, "Patch code %ld", -(status + 1024));
  norvexlog::JobLogPatchCode(s->page + 1, name);
  ++s->dwPatchCodeCount;
}

// Blurs into a temporary buffer and copies the result back, so the source stays unaltered while
// DoBlur reads it and ip_buffer keeps its address for the next steps.
SANE_Status blur(Norvex_Scanner *s, const Image_Info &info) {
  // Widened before multiplying, so a large page does not overflow 32 bits.
  const uint64_t size = uint64_t(info.Height) * info.BytesPerLine;
  DBG(3, "=>%sDoBlur()", s->val[OPT_DESCREEN].w ? "Descreen - " : "");
  // An empty page still asks for one byte, so a null result means that memory ran out. The
  // unique_ptr frees the buffer on either return.
  std::unique_ptr<unsigned char, decltype(&free)> tmp(static_cast<unsigned char *>(calloc(size ? size : 1, 1)), &free);
  if (!tmp) return SANE_STATUS_NO_MEM;
  DoBlur(tmp.get(), s->ip_buffer.pBuffer, 7, &info);
  memcpy(s->ip_buffer.pBuffer, tmp.get(), size);
  return SANE_STATUS_GOOD;
}

// "Automatic" crops against the lid the glass shows; the reported one is its first guess.
uint8_t lidOfPage(const CropArgs &c, const void *page, const NIINIMAGE &in) {
  // With a fixed background setting the level from GetCropArgs stands and the page's pixels are
  // not examined.
  if (c.bBgMode != QV_BG_SETTING_MODE_AUTO) return c.bLidLevel;
  const int glass = GlassEdgeLevel(static_cast<const uint8_t *>(page), in);
  const uint8_t lid = AutomaticLidLevel(c.nReportedLid, glass);
  if (lid != c.bLidLevel)
    DBG(1, "flatbed crop: the glass's edges show a lid of level %d, the scanner reports %d: cropping against "
           "lid level %d", glass, c.nReportedLid, lid);
  return lid;
}

// Both global switches and the option must agree. GetCropArgs and DoImageProcess share this test,
// so the crop's orientation arguments and the separate orientation step follow the same condition.
bool autoOrientationOn(Norvex_Scanner *s) {
  return g_IMAGE_PROCESS_ENABLE_AUTO_ORIENTATION && g_SWImageProcess_AutoOrientation &&
         is(s, OPT_ROTATION, "Auto Orientation");
}

}  // namespace

// Collects what the crop needs from options, job settings and driver; info supplies just the
// resolution. Without automatic orientation bAOMode stays 0 from the initialiser, the same value
// "Quick" gets.
CropArgs GetCropArgs(Norvex_Scanner *s, const Image_Info &info) {
  CropArgs a{};
  if (autoOrientationOn(s)) {
    a.bRotate = 2;
    a.bAOMode = is(s, OPT_AUTO_ORIENTATION_MODE, "Full text")    ? 1
                : is(s, OPT_AUTO_ORIENTATION_MODE, "Complexity") ? 6
                                                                 : 0;
  } else {
    a.bRotate = 1;
  }
  // The adjustments are converted at the page's own resolution: 2.54 mm is 30 dots at 300 dpi and
  // 15 at 150.
  a.adjcrop.Left = adjustPixels(s->val[OPT_AUTO_CROP_DESKEW_ADJ_LEFT].w, info.Resolution);
  a.adjcrop.Top = adjustPixels(s->val[OPT_AUTO_CROP_DESKEW_ADJ_TOP].w, info.Resolution);
  a.adjcrop.Right = adjustPixels(s->val[OPT_AUTO_CROP_DESKEW_ADJ_RIGHT].w, info.Resolution);
  a.adjcrop.Bottom = adjustPixels(s->val[OPT_AUTO_CROP_DESKEW_ADJ_BOTTOM].w, info.Resolution);
  a.bEnableBadPixelRemoval = s->val[OPT_BAD_PIXEL_REMOVAL].w ? 1 : 0;
  a.bBgMode = s->page_settings.BgSetting;
  a.bLidLevel = FlatbedLidLevel(s);
  a.nReportedLid = Driver().FlatbedBackground(s);
  return a;
}

// Returns the library's result unchanged; for a page from the glass it also settles the lid level
// first and logs afterwards when nothing was cropped.
long DeskewCropPage(const CropArgs &c, void *pInData, void **pOutData, NIDATA *ni, int bFlatbedMultiCrop,
                    long *pStatus) {
  const bool flatbed = ni->InImage.ScanType == 0;
  const uint8_t lid = flatbed ? lidOfPage(c, pInData, ni->InImage) : c.bLidLevel;
  // Must be set before the library call, which receives the level through ni.
  if (flatbed) ni->InImage.BackgroundColor = lid;
  // Remembered from before the call, to compare with the output size afterwards.
  const uint32_t width = ni->InImage.Pixel, height = ni->InImage.Line;
  const long ret = PM_DeskewCrop(pInData, pOutData, ni, c.bRotate, c.bAOMode, c.adjcrop, c.bEnableBadPixelRemoval,
                                 bFlatbedMultiCrop, c.bBgMode, pStatus);
  if (!flatbed) return ret;
  // An error and an output as large as the input are told apart in the log only; the caller sees
  // the difference through ret.
  if (ret != 0)
    DBG(1, "flatbed crop: the image library did not crop (%ld, detail %ld, lid level %d); the whole glass goes out",
        ret, *pStatus, lid);
  else if (ni->OutImage.ImageWidth == width && ni->OutImage.ImageHeight == height)
    DBG(1, "flatbed crop: no document found on the glass (lid level %d); the whole glass goes out", lid);
  return ret;
}

// GOOD does not mean that each step succeeded, since library failures are only logged. The order
// matters: a fixed turn works on the cropped page, and the later steps on the turned one.
SANE_Status DoImageProcess(Norvex_Scanner *s, Image_Info *info) {
  DBG(3, "=>DoImageProcess()");
  if (PreviewScan(s)) return SANE_STATUS_GOOD;  // a quick look: the page as scanned
  const Norvex_PageSettings &a = s->page_settings;
  const bool flatbed = s->source_mode == QV_NORMAL;
  const bool crop = s->val[OPT_AUTO_CROP_DESKEW].w != 0;
  // Applies to the glass without crop. Of the processing choices "White" fills with 0xFF, and any
  // other text with 0x00.
  if (!is(s, OPT_BG_COLOR_SETTING, "No processing") && !crop && flatbed) {
    const unsigned char colour = is(s, OPT_BG_COLOR_SETTING, "White") ? 0xFF : 0x00;
    DBG(3, "BgColorMode = %d", colour);
    step("PM_SwitchBackground", LibraryStep(s, info, [&](void *p, void **out, NIDATA *ni, long *st) {
           return PM_SwitchBackground(p, out, ni, colour, st);
         }));
  }
  // Comes before blur, crop and turning, so the codes are looked for on the page before those
  // steps alter it.
  if (s->val[OPT_PATCH_CODE_DETECTION].w) patchCode(s, *info);
  // Descreen and the blur filter share this one pass, so with both on the page is blurred once.
  // Pages of other depths, such as 1 bit, are skipped.
  if ((s->val[OPT_DESCREEN].w || a.Filter == QV_FILTER_MODE_BLUR) &&
      (info->BitsPerPixel == 24 || info->BitsPerPixel == 8)) {
    const SANE_Status st = blur(s, *info);
    if (st != SANE_STATUS_GOOD) return st;
  }
  // Blank page removal, a two-side merge and flatbed multi-crop each rule out the crop here. JPEG
  // transfer and long paper do so only together: a long page without JPEG is still cropped.
  const bool cropRuns = !a.BlankPageRemoval && crop && g_SWImageProcess_Crop && !a.MergeTwoSides &&
                        !a.FlatbedMultiCrop && !(a.JpegTransferInfo.JpegScan && LongPaperScan(s));
  if (cropRuns) {
    const CropArgs c = GetCropArgs(s, *info);
    DBG(3, "=>PM_DeskewCrop(), bRotate = %d, bAOMode = %d, bEnableBadPixelRemoval = %d, bFlatbedMultiCrop = %d, "
           "bBgMode = %d", c.bRotate, c.bAOMode, c.bEnableBadPixelRemoval, 0, c.bBgMode);
    // A sheet-fed page's crop lands in the block the last page's crop left.
    const StepOutput output = flatbed ? StepOutput::kCopied : StepOutput::kAdopted;
    // The multi-crop argument is a constant 0 because cropRuns already excludes that case.
    step("PM_DeskewCrop",
         LibraryStep(
             s, info, [&](void *p, void **out, NIDATA *ni, long *st) { return DeskewCropPage(c, p, out, ni, 0, st); },
             output));
  }
  // One branch at most runs. The fixed turns get the buffer and info directly, without
  // LibraryStep. Automatic orientation is left out when crop is switched on, as GetCropArgs hands
  // its mode to the crop, and also in a two-side merge.
  if (g_SWImageProcess_Rotate && is(s, OPT_ROTATION, "90")) {
    step("RotateCW90Image", RotateCW90Image(s->ip_buffer.pBuffer, info));
  } else if (g_SWImageProcess_Rotate && is(s, OPT_ROTATION, "180")) {
    step("Rotate180Image", Rotate180Image(s->ip_buffer.pBuffer, info));
  } else if (g_SWImageProcess_Rotate && is(s, OPT_ROTATION, "270")) {
    step("RotateCCW90Image", RotateCCW90Image(s->ip_buffer.pBuffer, info));
  } else if (autoOrientationOn(s) && !(crop && g_SWImageProcess_Crop) && !a.MergeTwoSides) {
    // Borrows GetCropArgs for its mapping of the mode text, so "Full text" means 1 and
    // "Complexity" 6 here as in the crop.
    const unsigned char mode = GetCropArgs(s, *info).bAOMode;
    DBG(3, "=>PM_AutoOrientation(), AOMode = %d", mode);
    step("PM_AutoOrientation", LibraryStep(s, info, [&](void *p, void **out, NIDATA *ni, long *st) {
           return PM_AutoOrientation(p, out, ni, mode, st);
         }));
  }
  if (s->val[OPT_PUNCH_HOLE_REMOVAL].w)
    step("PM_PunchHoleRemoval", LibraryStep(s, info, [&](void *p, void **out, NIDATA *ni, long *st) {
           return PM_PunchHoleRemoval(p, out, ni, st);
         }));
  // Kept while the output has neither colour nor gray; applies only to those.
  if (!is(s, OPT_BG_PROCESS, "None") &&
      (color_mode_has_color(s, s->c_mode) || color_mode_has_gray(s, s->c_mode))) {
    // The option decides whether the step runs, but its parameters come from page_settings, which
    // GetAllSetting must have filled for this job.
    const auto &b = a.BackgroundProcess;
    DBG(3, "s->page_settings.BackgroundProcess.BGProcess = %d", b.BGProcess);
    step("PM_BackgroundProcess", LibraryStep(s, info, [&](void *p, void **out, NIDATA *ni, long *st) {
           return PM_BackgroundProcess(p, out, ni, b.BGProcess, b.Sensitivity, b.Mode, b.FillColor, b.FillColor_Gray,
                                       b.FillColor_R, b.FillColor_G, b.FillColor_B, st);
         }));
  }
  // Runs last and for the glass alone; a feeder page skips it even with the option on.
  if (flatbed && s->val[OPT_BOOK_SCAN_CORRECTION].w)
    step("PM_BookScanCorrection", LibraryStep(s, info, [&](void *p, void **out, NIDATA *ni, long *st) {
           return PM_BookScanCorrection(p, out, ni, st);
         }));
  DBG(3, "<=DoImageProcess(), status = %s", "SANE_STATUS_GOOD");
  return SANE_STATUS_GOOD;
}

// Writes isColour on success only, so on an error the caller's value is unchanged. Any successful
// status other than SS_NOTCOLOR counts as colour. The side chooses which pair of sensitivity and
// mode options is read.
SANE_Status DoAutoColorDetection(Norvex_Scanner *s, const Image_Info &info, bool front, bool *isColour) {
  DBG(3, "=>DoAutoColorDetection()");
  NIDATA ni;
  InitialNiData(s, &ni, info);
  // Keeps the low byte: 50 stays 50, while 300 would become 44.
  const int sensitivity = (front ? s->val[OPT_AUTO_COLOR_FRONT_SENSITIVITY].w : s->val[OPT_AUTO_COLOR_BACK_SENSITIVITY].w) & 0xFF;
  const int mode = is(s, front ? OPT_AUTO_COLOR_FRONT_MODE : OPT_AUTO_COLOR_BACK_MODE, "Ignore Paper Color") ? 1 : 0;
  long status = 0;
  const long ret = PM_AutoColorDetection(s->ip_buffer.pBuffer, nullptr, &ni, sensitivity, mode, &status);
  // Tested ahead of the general failure, so the caller can tell a library without this test from a
  // test that failed.
  if (ret == PM_MISSING_EXPORT) {  // the export, or the module behind it, is missing
    DBG(1, "automatic colour detection: the image library has no colour test");
    return SANE_STATUS_UNSUPPORTED;
  }
  if (ret != 0) {
    // The detail status is preferred for the translation to a SANE status; ret stands in when the
    // detail is 0.
    long code = status ? status : ret;
    const SANE_Status st = GetSaneStatus(ERR_TYPE_PIXMEND, &code);
    DBG(3, "<=DoAutoColorDetection(), status = %s", get_error_string(st));
    return st;
  }
  *isColour = status != SS_NOTCOLOR;
  DBG(3, *isColour ? "The image is Color." : "The image is not Color.");
  return SANE_STATUS_GOOD;
}
