// The crop interface's keys in Pixmend.ini, read once per process in the
// order below (the side-specific keys after the general ones, so they win).
#include <cstdint>

#include "api/PMCropInterface.h"
#include "carriersheet/CarrierSheet.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"

// Fills the caller's settings from the ini through one reader built for the model. Keys that map
// straight onto a field go in by flag or value. Keys that need a conversion, or that feed two
// fields, pass through v, which is used only after get reports success. The carrier sheet type
// does not land in s at all: it goes to m2sSetCarrierSheetType, so a call also has an effect
// outside the structure.
void PMCropReadSettings(PMCropSettings &s, const char *model) {
  const PMSettingsReader r{model};
  int32_t v;
  r.flag("CDCResetSettings", &s.resetSettings);
  r.flag("DocumentAnalysisAdaptiveMode", &s.adaptiveMode);
  // One key writes both sides as 0 or 1, so a value of 5 stores 1 twice. It must stay ahead of the
  // side loop at the end.
  if (r.get("DisableCropWithCornersTop", &v)) s.disableCornersT[0] = s.disableCornersT[1] = v != 0;
  if (r.get("DisableCropWithCornersBottom", &v)) s.disableCornersB[0] = s.disableCornersB[1] = v != 0;
  r.flag("KeepShadow", &s.keepShadow);
  r.flag("SwitchBackground", &s.switchBackground);
  r.flag("PageMode", &s.pageMode);
  r.flag("IsDummyImage", &s.isDummyImage);
  r.flag("CDCUserDefinedBGColor", &s.userDefinedBGColor);
  r.flag("CDCNonuniformBlackBG", &s.nonuniformBlackBG);
  r.flag("CDCDetectBGOnBottomOnly", &s.detectBGOnBottomOnly);
  r.flag("UseBackgroundLum", &s.useBackgroundLum);
  r.flag("UseBackgroundChr", &s.useBackgroundChr);
  r.flag("FillBadPixels", &s.fillBadPixels);
  r.flag("EdgeCleanup_EnableAutoTear", &s.enableAutoTear);
  r.value("ExtraAdjCrop_Top", &s.extraTop);
  r.value("ExtraAdjCrop_Left", &s.extraLeft);
  r.value("ExtraAdjCrop_Right", &s.extraRight);
  r.value("ExtraAdjCrop_Bottom", &s.extraBottom);
  r.value("ExtraAdjCropCompensationDocMax", &s.extraCompensationDocMax);
  r.value("ExtraAdjCropCompensation", &s.extraCompensation);
  // The position of a name is the index of its value in s.shadow, so reordering the names would
  // move the margins.
  static const char *const kShadow[2][4] = {
      {"ShadowAdjCropFront_Top", "ShadowAdjCropFront_Left", "ShadowAdjCropFront_Right", "ShadowAdjCropFront_Bottom"},
      {"ShadowAdjCropRear_Top", "ShadowAdjCropRear_Left", "ShadowAdjCropRear_Right", "ShadowAdjCropRear_Bottom"}};
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < 4; ++i) r.value(kShadow[side][i], &s.shadow[side][i]);
  static const char *const kEdge[4] = {"EdgeCleanup_Top", "EdgeCleanup_Left", "EdgeCleanup_Right",
                                       "EdgeCleanup_Bottom"};
  for (int i = 0; i < 4; ++i) r.value(kEdge[i], &s.edgeFill[i]);
  // Only a positive value acts: 2 stores 1, while 0 or -1 leaves the field as it was.
  if (r.get("DetectTaiwanIDCardBorder", &v) && v > 0) s.detectIDCardBorder = 1;
  if (r.get("SupportCropTaiwanIDCardBorder", &v) && v > 0) s.supportCropIDCardBorder = 1;
  static const char *const kSteps[5] = {"BackgroundLumDiffStep", "BackgroundLumVDiffStep",
                                        "BlackBackgroundLumDiffStep", "BlackBackgroundLumVDiffStep",
                                        "BackgroundChrDiffStep"};
  for (int i = 0; i < 5; ++i) r.value(kSteps[i], &s.bgSteps[i]);
  if (r.get("CarrierSheetType", &v)) m2sSetCarrierSheetType(1, static_cast<unsigned>(v));
  r.flag("CSNotTopAlignedDoc", &s.notTopAligned);
  // The loop below picks the columns by number, so both rows must keep the same order.
  static const char *const kSide[2][5] = {
      {"BadPixelsAdaptiveMode_F", "BadPixelsSetRegionThr_F", "DetectSideRange_F", "DisableCropWithCornersTop_F",
       "DisableCropWithCornersBottom_F"},
      {"BadPixelsAdaptiveMode_R", "BadPixelsSetRegionThr_R", "DetectSideRange_R", "DisableCropWithCornersTop_R",
       "DisableCropWithCornersBottom_R"}};
  for (int side = 0; side < 2; ++side) {
    r.flag(kSide[side][0], &s.badAdaptive[side]);
    // A threshold outside 0 to 255 becomes 0 instead of wrapping: 300 would otherwise be stored as
    // 44.
    if (r.get(kSide[side][1], &v)) s.badRegionThr[side] = (v >= 0 && v <= 255) ? static_cast<uint8_t>(v) : 0;
    r.value(kSide[side][2], &s.detectSideRange[side]);
    r.flag(kSide[side][3], &s.disableCornersT[side]);
    r.flag(kSide[side][4], &s.disableCornersB[side]);
  }
}
