// The option table's change rules (one a row that needs one; see NorvexChangeRules.h).
#include "NorvexChangeRules.h"

#include <cstring>

#include "NorvexDebug.h"
#include "NorvexGlobals.h"
#include "NorvexOptionTable.h"

namespace {

// A change that moves the frame's parameters; the caller finds out itself whether
// the options changed (RELOAD_OPTIONS).
SANE_Status reloadParams(SANE_Int *info) {
  *info |= SANE_INFO_RELOAD_PARAMS;
  return SANE_STATUS_GOOD;
}

// Looks v up in the four color_list slots and returns the mode at the same index of
// color_list_num. An empty slot is skipped rather than ending the search, so a list with gaps
// still works, and the first equal name wins.
color_mode matchColorMode(const Norvex_Device *hw, const char *v) {
  for (int i = 0; i < 4; ++i) {
    if (hw->color_list[i] && strcmp(hw->color_list[i], v) == 0) {
      DBG(3, "match_color_mode: found at %d mode: %d", i, int(hw->color_list_num[i]));
      return hw->color_list_num[i];
    }
  }
  DBG(1, "match_color_mode: source mode invalid");
  // An unknown name is not an error for the caller: the scan falls back to gray and the change
  // still succeeds.
  return QV_GRAYSCALE;
}

// Keeps exactly one of the two limits settable: the threshold in "Threshold" mode, the image size
// in any other. Shared by the removal switch and the mode option, so both leave the same state.
void blankPageModeRule(Norvex_Scanner *s) {
  const bool threshold = ValueIs(s, OPT_BLANKPAGE_REMOVAL_MODE, "Threshold");
  SetSettable(s, OPT_BLANKPAGE_REMOVAL_THRESHOLD, threshold);
  SetSettable(s, OPT_BLANKPAGE_REMOVAL_IMAGE_SIZE, !threshold);
}

}  // namespace

// Stores the mode in c_mode before OnColorModeChange runs, so the dependent options are worked out
// with the new mode already in place.
SANE_Status RuleColorMode(Norvex_Scanner *s, int option, SANE_Int *info) {
  DBG(3, "Set OPT_MODE %s", s->val[option].s);
  s->c_mode = matchColorMode(s->hw, s->val[option].s);
  OnColorModeChange(s);
  return reloadParams(info);
}

// Resolution, long paper and auto crop each call UpdateScanLengthRange, so the length range
// follows a change of any of them.
SANE_Status RuleResolution(Norvex_Scanner *s, int, SANE_Int *info) {
  UpdateScanLengthRange(s);
  return reloadParams(info);
}

// No other option depends on preview here; only the frame's parameters have to be read again.
SANE_Status RulePreview(Norvex_Scanner *, int, SANE_Int *info) { return reloadParams(info); }

// Same order as for the colour mode: source_mode is set first, then the options that follow it are
// updated.
SANE_Status RuleSource(Norvex_Scanner *s, int option, SANE_Int *info) {
  DBG(3, "Set OPT_SOURCE %s", s->val[option].s);
  s->source_mode = match_source_mode(s->hw, s->val[option].s);
  OnSourceModeChange(s);
  return reloadParams(info);
}

SANE_Status RuleScanArea(Norvex_Scanner *s, int, SANE_Int *info) {
  OnScanSizeChange(s);
  return reloadParams(info);
}

// Copies the option into the scanner's own flag as 1 or 0; the frame's parameters are not reported
// as moved.
SANE_Status RuleCenterAlignment(Norvex_Scanner *s, int option, SANE_Int *) {
  s->bCenterAlignment = s->val[option].b ? 1 : 0;
  return SANE_STATUS_GOOD;
}

SANE_Status RuleLongPaper(Norvex_Scanner *s, int, SANE_Int *info) {
  UpdateScanLengthRange(s);
  return reloadParams(info);
}

// The sensitivity follows the ultrasonic switch alone, but stopping after a multi-feed serves two
// detectors and stays settable while either is on. With ultrasonic off and length detection on,
// the stop choice is therefore kept.
SANE_Status RuleUltrasonic(Norvex_Scanner *s, int, SANE_Int *) {
  const bool on = ValueIs(s, OPT_ULTRASONIC, "Enable");
  SetSettable(s, OPT_ULTRASONIC_SENSITIVITY, on);
  const bool any = on || ValueIs(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Enable");
  SetSettable(s, OPT_STOP_SCANNING_AFTER_MULTIFEED, any);
  // With both detectors off the stop choice is cleared, and this comes before the call below so
  // that it runs with the stop already off.
  if (!any) s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].b = SANE_FALSE;
  OnStopScanAfterMultifeedChange(s);
  return SANE_STATUS_GOOD;
}

SANE_Status RuleLengthDetection(Norvex_Scanner *s, int, SANE_Int *) {
  OnAdditionalLengthDetectionChange(s);
  return SANE_STATUS_GOOD;
}

SANE_Status RuleStopAfterMultifeed(Norvex_Scanner *s, int, SANE_Int *) {
  OnStopScanAfterMultifeedChange(s);
  return SANE_STATUS_GOOD;
}

// The ask status is active only when stopping is on and the mode is "Ask"; choosing "Ask" with
// stopping off leaves it inactive. It is the one option sane_control_option still changes during a
// scan.
SANE_Status RuleStopAfterMultifeedMode(Norvex_Scanner *s, int option, SANE_Int *) {
  SetActive(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS,
            s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].b && ValueIs(s, option, "Ask"));
  return SANE_STATUS_GOOD;
}

// Any value but "Disable" counts as on. Off is written to the scanner as a time of 0, while the
// stored time stays in its option and is written again when saving is switched back on.
SANE_Status RulePowerSaving(Norvex_Scanner *s, int option, SANE_Int *) {
  const bool on = !ValueIs(s, option, "Disable");
  SetActive(s, OPT_POWERSAVING_TIME, on);
  WritePowerSavingTime(on ? s->val[OPT_POWERSAVING_TIME].w : 0);
  return SANE_STATUS_GOOD;
}

// Raises the power-off time along with the saving time. With a power-off time of 15, a saving time
// of 20 lifts it to 20; a power-off time of 60 stays, and only the range's minimum moves.
SANE_Status RulePowerSavingTime(Norvex_Scanner *s, int option, SANE_Int *) {
  const SANE_Word t = s->val[option].w;
  s->hw->powerofftime_range.min = t;
  WritePowerSavingTime(t);
  if (s->val[OPT_POWEROFF_TIME].w < t) {
    s->val[OPT_POWEROFF_TIME].w = t;
    // While power-off is disabled the scanner holds the 0 that RulePowerOff wrote; writing t would
    // replace it. The raised value waits in the option until power-off is enabled.
    if (!ValueIs(s, OPT_POWEROFF, "Disable")) WritePowerOffTime(t);
  }
  return SANE_STATUS_GOOD;
}

// Works as RulePowerSaving does: 0 is written for off, and the stored time survives for the next
// enable.
SANE_Status RulePowerOff(Norvex_Scanner *s, int option, SANE_Int *) {
  const bool on = !ValueIs(s, option, "Disable");
  SetActive(s, OPT_POWEROFF_TIME, on);
  WritePowerOffTime(on ? s->val[OPT_POWEROFF_TIME].w : 0);
  return SANE_STATUS_GOOD;
}

SANE_Status RulePowerOffTime(Norvex_Scanner *s, int option, SANE_Int *) {
  WritePowerOffTime(s->val[option].w);
  return SANE_STATUS_GOOD;
}

// A table the front-end sets replaces the default one at the next job.
SANE_Status RuleGammaTable(Norvex_Scanner *, int option, SANE_Int *) {
  DBG(3, "OPT_GAMMA_VECTOR(%d), option = %d", option - OPT_GAMMA_VECTOR, option);
  DBG(3, "AP Set gamma");
  // The first table has a flag of its own; any other gamma option sets the one flag the colour
  // tables share.
  if (option == OPT_GAMMA_VECTOR) g_bAPSetGamma = 1;
  else g_bAPSetRGBGamma = 1;
  return SANE_STATUS_GOOD;
}

// The last branch takes whatever is not named above it, so a new reset button needs its own test
// here. Each button must also directly follow its count in the option numbering.
SANE_Status RuleResetCounter(Norvex_Scanner *s, int option, SANE_Int *) {
  if (option == OPT_RESET_PADSCAN_COUNT) OnResetPadScanCount();
  else if (option == OPT_RESET_ROLLER_COUNT) OnResetRollerCount();
  else if (option == OPT_RESET_REVERSE_ROLLER_COUNT) OnResetReverseRollerCount();
  else OnResetPickupRollerCount();
  // The pressed button goes inactive with its count at 0; nothing in this rule activates it again.
  SetActive(s, option, false);
  s->val[option - 1].w = 0;  // the count the button resets sits just before it
  return SANE_STATUS_GOOD;
}

// Hands the calibration's own status back, so a failure reaches the front-end as the result of
// pressing the button.
SANE_Status RuleCalibration(Norvex_Scanner *s, int, SANE_Int *) { return OnDoCalibration(s); }

// A refused eject is only logged.
SANE_Status RuleEjectPaper(Norvex_Scanner *s, int, SANE_Int *) {
  OnEjectPaper(s);
  return SANE_STATUS_GOOD;
}

// Writes the switch to the scanner at once and lets the prefeed time be set only while prefeed is
// on.
SANE_Status RulePrefeed(Norvex_Scanner *s, int option, SANE_Int *) {
  WritePrefeed(s->val[option].b);
  SetSettable(s, OPT_PREFEED_TIME, s->val[option].b);
  return SANE_STATUS_GOOD;
}

SANE_Status RulePrefeedTime(Norvex_Scanner *s, int option, SANE_Int *) {
  WritePrefeedTime(s->val[option].w);
  return SANE_STATUS_GOOD;
}

// The length range is updated last, from the options as the crop rule leaves them.
SANE_Status RuleAutoCropDeskew(Norvex_Scanner *s, int, SANE_Int *) {
  OnAutoCropDeskewChange(s);
  UpdateScanLengthRange(s);
  return SANE_STATUS_GOOD;
}

// The orientation mode needs both the image-process flag and the fifth entry of gRotate_list. The
// test goes by position, so reordering that list changes which choice activates it.
SANE_Status RuleRotation(Norvex_Scanner *s, int option, SANE_Int *) {
  SetActive(s, OPT_AUTO_ORIENTATION_MODE,
            g_IMAGE_PROCESS_ENABLE_AUTO_ORIENTATION && ValueIs(s, option, gRotate_list[4]));
  return SANE_STATUS_GOOD;
}

// Switching on opens the mode and then the one limit that mode uses; switching off closes the mode
// and both limits.
SANE_Status RuleBlankPageRemoval(Norvex_Scanner *s, int option, SANE_Int *) {
  if (s->val[option].b) {
    SetSettable(s, OPT_BLANKPAGE_REMOVAL_MODE, true);
    blankPageModeRule(s);
  } else {
    // Runs over option numbers, so an option inserted between these two would be closed as well.
    for (int o = OPT_BLANKPAGE_REMOVAL_MODE; o <= OPT_BLANKPAGE_REMOVAL_IMAGE_SIZE; ++o) SetSettable(s, o, false);
  }
  return SANE_STATUS_GOOD;
}

SANE_Status RuleBlankPageMode(Norvex_Scanner *s, int, SANE_Int *) {
  blankPageModeRule(s);
  return SANE_STATUS_GOOD;
}

SANE_Status RuleColorDropout(Norvex_Scanner *s, int, SANE_Int *) {
  OnColorDropoutChange(s);
  return SANE_STATUS_GOOD;
}

SANE_Status RuleAdvColorDropout(Norvex_Scanner *s, int, SANE_Int *) {
  OnAdvColorDropoutChange(s);
  return SANE_STATUS_GOOD;
}

// The threshold can be set only in "Quality" mode.
SANE_Status RuleAdvColorDropoutMode(Norvex_Scanner *s, int option, SANE_Int *) {
  SetSettable(s, OPT_ADV_COLORDROPOUT_Threshold, ValueIs(s, option, "Quality"));
  return SANE_STATUS_GOOD;
}

SANE_Status RuleDespeckle(Norvex_Scanner *s, int, SANE_Int *) {
  OnDespeckleModeChange(s);
  return SANE_STATUS_GOOD;
}

SANE_Status RuleDespeckleRatio(Norvex_Scanner *s, int, SANE_Int *) {
  SetDespeckleDotsRange(s);
  return SANE_STATUS_GOOD;
}

// The three edge options become settable and active together, or neither.
SANE_Status RuleEdgeCleanup(Norvex_Scanner *s, int option, SANE_Int *) {
  for (int o : {OPT_EDGE_CLEANUP_COLOR, OPT_EDGE_CLEANUP_RANGE, OPT_EDGE_EXTEND}) {
    SetSettable(s, o, s->val[option].b);
    SetActive(s, o, s->val[option].b);
  }
  return SANE_STATUS_GOOD;
}

SANE_Status RuleLineRemoval(Norvex_Scanner *s, int, SANE_Int *) {
  OnFormLineRemovalChange(s);
  return SANE_STATUS_GOOD;
}

// The setting's title and choices follow the background mode; each mode gets back
// the choice it had when last left.
SANE_Status RuleBackgroundMode(Norvex_Scanner *s, int option, SANE_Int *) {
  // RuleBackgroundSetting fills these; here they are only read. A mode other than "Smooth" or
  // "Removal" leaves the setting's title, list and value alone.
  const auto &kept = s->bg_setting_kept;
  SANE_Option_Descriptor &setting = s->opt[OPT_BG_PROCESS_SETTING];
  if (ValueIs(s, option, "Smooth")) {
    Retitle(setting, kBgSmoothModeText);
    setting.constraint.string_list = gBGProcessModeSettingType1_list;
    // The new list is in place before the value is stored, so the value belongs to the list shown.
    // A kept 0 selects entry 0, anything else entry 1.
    SetStringValue(s, OPT_BG_PROCESS_SETTING, gBGProcessModeSettingType1_list[kept.smoothMode ? 1 : 0]);
  } else if (ValueIs(s, option, "Removal")) {
    Retitle(setting, kBgFillColorText);
    setting.constraint.string_list = gBGProcessModeSettingType2_list;
    SetStringValue(s, OPT_BG_PROCESS_SETTING, gBGProcessModeSettingType2_list[kept.removalFill ? 1 : 0]);
  }
  // Runs after the setting has its new list and value, whichever mode was chosen.
  OnBGProcessChange(s);
  return SANE_STATUS_GOOD;
}

// Records the choice under the current mode for RuleBackgroundMode to restore. "Auto" and "Custom"
// are kept as 0, so each must stay entry 0 of its list or the wrong choice comes back.
SANE_Status RuleBackgroundSetting(Norvex_Scanner *s, int option, SANE_Int *) {
  auto &kept = s->bg_setting_kept;
  OnBGProcessChange(s);
  if (ValueIs(s, OPT_BG_PROCESS, "Smooth")) kept.smoothMode = ValueIs(s, option, "Auto") ? 0 : 1;
  else if (ValueIs(s, OPT_BG_PROCESS, "Removal")) kept.removalFill = ValueIs(s, option, "Custom") ? 0 : 1;
  return SANE_STATUS_GOOD;
}

// The gray threshold is settable only with the document gray quality.
SANE_Status RuleGrayType(Norvex_Scanner *s, int, SANE_Int *) {
  SetSettable(s, OPT_GRAY_THRESHOLD, GrayQualityOf(s) == QV_GRAY_MODE_DOCUMENT);
  return SANE_STATUS_GOOD;
}

SANE_Status RuleBinarization(Norvex_Scanner *s, int, SANE_Int *) {
  OnBinarizationChange(s);
  ApplyBinarizationRule(s);
  return SANE_STATUS_GOOD;
}

SANE_Status RuleCacheMode(Norvex_Scanner *s, int, SANE_Int *) {
  ApplyCacheRule(s);
  return SANE_STATUS_GOOD;
}

// The second cache setting is settable only while the default is switched off.
SANE_Status RuleCacheDefault(Norvex_Scanner *s, int option, SANE_Int *) {
  SetSettable(s, OPT_CACHE_MODE_SETTING_2, !s->val[option].b);
  return SANE_STATUS_GOOD;
}

// The list keeps the mode's outputs: the colour rules run again without resetting it.
SANE_Status RuleMultistreamList(Norvex_Scanner *s, int, SANE_Int *) {
  // Lowered only around this call. It must be raised again before returning, or later colour mode
  // changes would also run with it at 0.
  g_bUpdateMultistreamInfo = 0;
  OnColorModeChange(s);
  g_bUpdateMultistreamInfo = 1;
  return SANE_STATUS_GOOD;
}

SANE_Status RuleAutoScanSource(Norvex_Scanner *s, int, SANE_Int *) {
  ApplyAutoColorRule(s);
  return SANE_STATUS_GOOD;
}
