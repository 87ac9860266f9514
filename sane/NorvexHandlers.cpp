// Option dependencies: the change handlers keep capabilities, ranges and dependent
// values consistent with the values after every change, and GetAllSetting turns the
// options into the settings the image chain reads.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "NorvexConstrain.h"
#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexGlobals.h"
#include "NorvexOptionTable.h"

namespace {

// QV_AUTOMATIC is not in the list, so OnSourceModeChange leaves book correction active for it
// while still giving it the cache and alignment options.
bool isFeeder(source_mode m) {
  return m == QV_ADF || m == QV_ADF_REAR || m == QV_ADF_DUPLEX || m == QV_MERGE_TWO_SIDES;
}

// Rounds to a thousandth of a millimetre to drop the fixed-point residue: 25.4 is stored as
// 1664614 / 65536 = 25.39999 and comes back as 25.4.
double mm3(SANE_Word fixed) { return std::round(SANE_UNFIX(fixed) * 1000.0) / 1000.0; }

void settableActive(Norvex_Scanner *s, int o, bool on) {
  SetSettable(s, o, on);
  SetActive(s, o, on);
}

// Lowers or raises a word option into its range.
void clampToRange(Norvex_Scanner *s, int o) {
  const SANE_Range *r = s->opt[o].constraint.range;
  // An option without a range keeps its value.
  if (!r) return;
  if (s->val[o].w > r->max) s->val[o].w = r->max;
  // Tested last, so the minimum wins should a range's maximum lie below it.
  if (s->val[o].w < r->min) s->val[o].w = r->min;
}

// True for the plain colours; "Custom" and "Auto" are kept apart because they force the advanced
// switch on.
bool adfDropOutColour(const Norvex_Scanner *s) {
  return ValueIs(s, OPT_COLORDROPOUT, "Red") || ValueIs(s, OPT_COLORDROPOUT, "Green") ||
         ValueIs(s, OPT_COLORDROPOUT, "Blue");
}

// The threshold counts in "Quality" mode alone: dropOutSettings reads it there and otherwise keeps
// 10.
void dropOutModeAndThreshold(Norvex_Scanner *s) {
  SetSettable(s, OPT_ADV_COLORDROPOUT_MODE, true);
  SetSettable(s, OPT_ADV_COLORDROPOUT_Threshold, ValueIs(s, OPT_ADV_COLORDROPOUT_MODE, "Quality"));
}

// While advanced drop-out is on, it locks the gray and black-and-white conversion options; when it
// is off, they open again as far as their own choices allow. Callers must have settled the switch
// before this runs, since its value decides the branch.
void dropOutStep6(Norvex_Scanner *s) {
  const bool gray = color_mode_has_gray(s, s->c_mode), bw = color_mode_has_bw(s, s->c_mode);
  if (s->val[OPT_ADV_COLORDROPOUT].b) {
    if (gray) {
      SetSettable(s, OPT_GRAY_TYPE, false);
      SetSettable(s, OPT_GRAY_THRESHOLD, false);
    }
    if (bw) {
      SetSettable(s, OPT_BINARIZATION, false);
      SetSettable(s, OPT_BINARIZATION_SENSITIVITY_THRESHOLD, false);
      SetSettable(s, OPT_BINARIZATION_BRIGHTNESS, false);
    }
  } else {
    if (gray) {
      SetSettable(s, OPT_GRAY_TYPE, true);
      SetSettable(s, OPT_GRAY_THRESHOLD, GrayQualityOf(s) == QV_GRAY_MODE_DOCUMENT);
    }
    if (bw) OnBinarizationChange(s);
  }
}

}  // namespace

// Auto detection counts as colour, so that the gamma, brightness and colour-match options stay
// available in it.
SANE_Bool color_mode_has_color(const Norvex_Scanner *, color_mode m) {
  return m == QV_TRUECOLOR || m == QV_AUTO_DETECTION;
}

// Gray output comes from the mode itself or from an extra stream. The stream choice is read from
// the scanner, not from m, and is compared with the colour or the gray combinations depending on
// MultistreamFromGray.
SANE_Bool color_mode_has_gray(const Norvex_Scanner *s, color_mode m) {
  if (m == QV_GRAYSCALE) return SANE_TRUE;
  const uint8_t list = MultistreamListModeOf(s);
  if (!MultistreamFromGray(s)) return list == QV_MULTISTREAM_Color_Gray || list == QV_MULTISTREAM_Color_Gray_BW;
  return list == QV_MULTISTREAM_Gray_BW;
}

// Independent of the gray answer, not its opposite: colour with Color_Gray_BW makes both true, and
// callers then open both groups of options.
SANE_Bool color_mode_has_bw(const Norvex_Scanner *s, color_mode m) {
  if (m == QV_THRESHOLDED) return SANE_TRUE;
  const uint8_t list = MultistreamListModeOf(s);
  if (!MultistreamFromGray(s)) return list == QV_MULTISTREAM_Color_BW || list == QV_MULTISTREAM_Color_Gray_BW;
  return list == QV_MULTISTREAM_Gray_BW;
}

// Rebuilds the option states that hang on the colour mode. The order matters: the stream list is
// settled first, then drop-out, and after that the gray and binarization options, which depend on
// both.
void OnColorModeChange(Norvex_Scanner *s) {
  const color_mode m = s->c_mode;
  // With the flag at zero, the present stream choice survives the mode change.
  if (g_bUpdateMultistreamInfo) {
    // A new colour mode starts without multi-stream output.
    if (m == QV_TRUECOLOR || m == QV_GRAYSCALE) {
      const SANE_String_Const *list = m == QV_TRUECOLOR ? gColorMultistream_list : gGrayMultistream_list;
      s->opt[OPT_MULTISTREAM_LIST].constraint.string_list = list;
      SetStringValue(s, OPT_MULTISTREAM_LIST, list[0]);
      SetSettable(s, OPT_MULTISTREAM_LIST, true);
    } else if (m == QV_THRESHOLDED) {
      SetSettable(s, OPT_MULTISTREAM_LIST, false);
    }
  }
  // Asked after the reset above, because the gray and black-and-white answers read the
  // multi-stream choice.
  const bool color = color_mode_has_color(s, m), gray = color_mode_has_gray(s, m), bw = color_mode_has_bw(s, m);
  for (int o = OPT_GAMMA_VECTOR_R; o <= OPT_GAMMA_VECTOR_B; ++o) SetActive(s, o, color);
  SetActive(s, OPT_GAMMA_VECTOR, color || gray);
  SetSettable(s, OPT_BRIGHTNESS, color || gray);
  SetSettable(s, OPT_CONTRAST, color || gray);
  if (gray || bw) {
    SetSettable(s, OPT_COLORDROPOUT, true);
  } else {
    // With colour output alone, drop-out has nothing to act on. The values return to the defaults
    // that dropOutSettings also uses, and clearing the advanced switch keeps it from locking the
    // conversion options in a later mode.
    SetStringValue(s, OPT_COLORDROPOUT, "No color dropout");
    s->val[OPT_ADV_COLORDROPOUT].b = SANE_FALSE;
    SetStringValue(s, OPT_ADV_COLORDROPOUT_MODE, "Normal");
    s->val[OPT_ADV_COLORDROPOUT_Threshold].w = 10;
    s->val[OPT_COLORDROPOUT_CUSTOM_R].w = s->val[OPT_COLORDROPOUT_CUSTOM_G].w = s->val[OPT_COLORDROPOUT_CUSTOM_B].w =
        128;
    for (int o = OPT_COLORDROPOUT; o <= OPT_COLORDROPOUT_CUSTOM_B; ++o) SetSettable(s, o, false);
  }
  // Must come before the gray test further down, as "Custom" and "Auto" turn the advanced switch
  // on in here.
  OnColorDropoutChange(s);
  if (bw) {
    // The parent option is opened first, then its handler decides about the dependent ones from
    // the value it holds.
    SetSettable(s, OPT_DESPECKLE, true);
    OnDespeckleModeChange(s);
    SetSettable(s, OPT_FORM_LINE_REMOVAL, true);
    OnFormLineRemovalChange(s);
  } else {
    SetSettable(s, OPT_DESPECKLE, false);
    SetSettable(s, OPT_FORM_LINE_REMOVAL, false);
    // The dependent options are closed directly, since their handlers look at the parent's value
    // and would open them again if despeckle or line removal was left on.
    settableActive(s, OPT_DESPECKLE_RATIO, false);
    settableActive(s, OPT_DESPECKLE_DOTSNUMBER, false);
    settableActive(s, OPT_FORM_LINE_REMOVAL_LINE_LENGTH, false);
  }
  if (gray && !s->val[OPT_ADV_COLORDROPOUT].b) {
    SetSettable(s, OPT_GRAY_TYPE, true);
    SetSettable(s, OPT_GRAY_THRESHOLD, GrayQualityOf(s) == QV_GRAY_MODE_DOCUMENT);
  } else {
    SetSettable(s, OPT_GRAY_TYPE, false);
    SetSettable(s, OPT_GRAY_THRESHOLD, false);
  }
  // Called in every mode, as it also does the locking when there is no black-and-white output.
  OnBinarizationChange(s);
  OnBGProcessChange(s);
  SetSettable(s, OPT_COLOR_MATCH, color);
  // Decides finally on the list: auto detection locks it, and black and white locks it only when
  // the flag asked for an update.
  SetSettable(s, OPT_MULTISTREAM_LIST, m != QV_AUTO_DETECTION && (m != QV_THRESHOLDED || !g_bUpdateMultistreamInfo));
  ApplyAutoColorRule(s);
}

// Tells which page sides auto colour detection works on; both are false in the other colour modes.
// The source is a parameter because ApplyAutoColorRule passes the stored mode, while
// conversionSettings passes the one matched from the option text.
AutoColorSides AutoColorSidesOf(const Norvex_Scanner *s, source_mode source) {
  AutoColorSides sides = {.front = false, .back = false};
  if (s->c_mode != QV_AUTO_DETECTION) return sides;
  bool &front = sides.front, &back = sides.back;
  switch (source) {
    case QV_NORMAL:
    case QV_ADF:
    // A merged page counts as a front, though two sides go into it.
    case QV_MERGE_TWO_SIDES: front = true; break;
    case QV_ADF_REAR: back = true; break;
    case QV_ADF_DUPLEX: front = back = true; break;
    case QV_AUTOMATIC:
      front = true;
      // The front is used by the flatbed and the feeder alike; the back needs the feeder part of
      // the automatic source to be duplex.
      back = ValueIs(s, OPT_AUTO_SCAN_SOURCE_SETTING, "ADF Duplex");
      break;
    default: break;
  }
  return sides;
}

// Locks the whole block first and then opens the sides in use, so a change from duplex to rear
// leaves no front option open. The three options of a side must keep consecutive numbers, because
// they are reached by offsets 0 to 2.
void ApplyAutoColorRule(Norvex_Scanner *s) {
  for (int o = OPT_AUTO_COLOR_FRONT_NON_COLOR_OUTMODE; o <= OPT_AUTO_COLOR_BACK_MODE; ++o) SetSettable(s, o, false);
  const AutoColorSides sides = AutoColorSidesOf(s, s->source_mode);
  for (int o = 0; o < 3; ++o) {
    if (sides.front) SetSettable(s, OPT_AUTO_COLOR_FRONT_NON_COLOR_OUTMODE + o, true);
    if (sides.back) SetSettable(s, OPT_AUTO_COLOR_BACK_NON_COLOR_OUTMODE + o, true);
  }
}

void OnColorDropoutChange(Norvex_Scanner *s) {
  const bool gray = color_mode_has_gray(s, s->c_mode), bw = color_mode_has_bw(s, s->c_mode);
  if (!gray && !bw) {
    // OPT_COLORDROPOUT itself is not in this loop; OnColorModeChange locks it. Returning here also
    // skips the last step, which has nothing to do without gray or black-and-white output.
    for (int o = OPT_ADV_COLORDROPOUT; o <= OPT_COLORDROPOUT_CUSTOM_B; ++o) SetSettable(s, o, false);
    return;
  }
  auto customs = [s](bool on) {
    for (int o = OPT_COLORDROPOUT_CUSTOM_R; o <= OPT_COLORDROPOUT_CUSTOM_B; ++o) SetSettable(s, o, on);
  };
  if (ValueIs(s, OPT_COLORDROPOUT, "Custom")) {
    // Custom values work through advanced drop-out, so it is forced on and the user cannot turn it
    // off. Mode and threshold give way to the three custom levels.
    s->val[OPT_ADV_COLORDROPOUT].b = SANE_TRUE;
    SetSettable(s, OPT_ADV_COLORDROPOUT, false);
    SetSettable(s, OPT_ADV_COLORDROPOUT_MODE, false);
    SetSettable(s, OPT_ADV_COLORDROPOUT_Threshold, false);
    customs(true);
  } else if (ValueIs(s, OPT_COLORDROPOUT, "Auto")) {
    // Forced on as for "Custom", but here the mode stays a choice and the custom levels are
    // locked.
    s->val[OPT_ADV_COLORDROPOUT].b = SANE_TRUE;
    SetSettable(s, OPT_ADV_COLORDROPOUT, false);
    dropOutModeAndThreshold(s);
    customs(false);
  } else if (adfDropOutColour(s)) {
    // For a plain colour the advanced switch is the user's, and its mode and threshold open only
    // while it is on.
    SetSettable(s, OPT_ADV_COLORDROPOUT, true);
    if (s->val[OPT_ADV_COLORDROPOUT].b) {
      dropOutModeAndThreshold(s);
    } else {
      SetSettable(s, OPT_ADV_COLORDROPOUT_MODE, false);
      SetSettable(s, OPT_ADV_COLORDROPOUT_Threshold, false);
    }
    customs(false);
  } else {  // "No color dropout"
    SetSettable(s, OPT_ADV_COLORDROPOUT, true);
    for (int o = OPT_ADV_COLORDROPOUT_MODE; o <= OPT_COLORDROPOUT_CUSTOM_B; ++o) SetSettable(s, o, false);
  }
  // Last, because the branches above may have changed the switch that it reads.
  dropOutStep6(s);
}

void OnAdvColorDropoutChange(Norvex_Scanner *s) {
  // "Custom" and "Auto" hold it on, also when it was set off before the mode gave gray.
  const bool output = color_mode_has_gray(s, s->c_mode) || color_mode_has_bw(s, s->c_mode);
  if (output && (ValueIs(s, OPT_COLORDROPOUT, "Custom") || ValueIs(s, OPT_COLORDROPOUT, "Auto")))
    s->val[OPT_ADV_COLORDROPOUT].b = SANE_TRUE;
  // With the switch off, or without a plain colour, mode and threshold are locked.
  if (adfDropOutColour(s) && s->val[OPT_ADV_COLORDROPOUT].b) {
    dropOutModeAndThreshold(s);
  } else {
    SetSettable(s, OPT_ADV_COLORDROPOUT_MODE, false);
    SetSettable(s, OPT_ADV_COLORDROPOUT_Threshold, false);
  }
  dropOutStep6(s);
}

// Opens the binarization options that the chosen method uses. Advanced drop-out locks them all,
// just as a mode without black-and-white output does. Values stay untouched here;
// ApplyBinarizationRule is the one that resets them.
void OnBinarizationChange(Norvex_Scanner *s) {
  if (!color_mode_has_bw(s, s->c_mode) || s->val[OPT_ADV_COLORDROPOUT].b) {
    SetSettable(s, OPT_BINARIZATION, false);
    SetSettable(s, OPT_BINARIZATION_SENSITIVITY_THRESHOLD, false);
    SetSettable(s, OPT_BINARIZATION_BRIGHTNESS, false);
    return;
  }
  SetSettable(s, OPT_BINARIZATION, true);
  const bool dynamic = ValueIs(s, OPT_BINARIZATION, "Dynamic Threshold");
  // This one option holds the sensitivity of the dynamic method or the threshold of the fixed one;
  // halftones and error diffusion use neither.
  SetSettable(s, OPT_BINARIZATION_SENSITIVITY_THRESHOLD, dynamic || ValueIs(s, OPT_BINARIZATION, "Fixed Processing"));
  SetSettable(s, OPT_BINARIZATION_BRIGHTNESS, !dynamic);
}

// Gives the shared level option the range, text and default of the chosen method: 1 to 30 starting
// at 20 for the dynamic threshold, 0 to 255 starting at 128 for the rest. Each call overwrites the
// user's level and brightness, so it belongs to a change of method and not to a mere refresh.
void ApplyBinarizationRule(Norvex_Scanner *s) {
  SANE_Range &r = s->hw->binarization_sensitivity_threshold_range;
  SANE_Option_Descriptor &o = s->opt[OPT_BINARIZATION_SENSITIVITY_THRESHOLD];
  // A null value is read as empty text and so takes the threshold branch.
  const char *v = s->val[OPT_BINARIZATION].s ? s->val[OPT_BINARIZATION].s : "";
  if (strcmp(v, "Dynamic Threshold") == 0) {
    r = {1, 30, 1};
    Retitle(o, kBinarizationSensitivityText);
    s->val[OPT_BINARIZATION_SENSITIVITY_THRESHOLD].w = 20;
  } else {
    r = {0, 255, 1};
    Retitle(o, kBinarizationThresholdText);
    s->val[OPT_BINARIZATION_SENSITIVITY_THRESHOLD].w = 128;
  }
  s->val[OPT_BINARIZATION_BRIGHTNESS].w = 0;
}

void OnBGProcessChange(Norvex_Scanner *s) {
  const bool any = color_mode_has_color(s, s->c_mode) || color_mode_has_gray(s, s->c_mode);
  // Both start false, so the options below are hidden unless a branch asks for them.
  bool sensitivity = false, fill = false;
  if (!any) {
    SetSettable(s, OPT_BG_PROCESS, false);
  } else {
    SetSettable(s, OPT_BG_PROCESS, true);
    if (ValueIs(s, OPT_BG_PROCESS, "Smooth")) {
      sensitivity = true;
    } else if (ValueIs(s, OPT_BG_PROCESS, "Removal")) {
      sensitivity = true;
      // Fill colours are shown for "Removal" with "Custom"; "Smooth" can hold "Custom" too, but
      // has no fill colour.
      fill = ValueIs(s, OPT_BG_PROCESS_SETTING, "Custom");
    }
  }
  SetActive(s, OPT_BG_PROCESS_SENSITIVITY, sensitivity);
  SetActive(s, OPT_BG_PROCESS_SETTING, sensitivity);
  for (int o = OPT_BG_PROCESS_FILLCOLOR_GRAY; o <= OPT_BG_PROCESS_FILLCOLOR_B; ++o) SetActive(s, o, fill);
}

// The line length has a meaning for the two directions alone, so another choice hides and locks
// it.
void OnFormLineRemovalChange(Norvex_Scanner *s) {
  settableActive(s, OPT_FORM_LINE_REMOVAL_LINE_LENGTH,
                 ValueIs(s, OPT_FORM_LINE_REMOVAL, "Horizontal") || ValueIs(s, OPT_FORM_LINE_REMOVAL, "Vertical"));
}

void OnDespeckleModeChange(Norvex_Scanner *s) {
  const bool on = s->val[OPT_DESPECKLE].b != SANE_FALSE;
  settableActive(s, OPT_DESPECKLE_RATIO, on);
  settableActive(s, OPT_DESPECKLE_DOTSNUMBER, on);
}

// The limit is a square of side 2r + 1 less one pixel: a ratio of 1 gives 8 and 3 gives 48. Going
// from 3 to 1 therefore lowers a stored 40 to 8, which is why the value is clamped after the range
// changes.
void SetDespeckleDotsRange(Norvex_Scanner *s) {
  const SANE_Word r = s->val[OPT_DESPECKLE_RATIO].w;
  s->hw->despeckle_dots_range = {0, (2 * r + 1) * (2 * r + 1) - 1, 1};
  clampToRange(s, OPT_DESPECKLE_DOTSNUMBER);
}

// Recomputes the two ranges that depend on the scan area, the extra detection length and the edge
// clean-up width, and pulls their values inside. Run it after a change to a corner.
void OnScanSizeChange(Norvex_Scanner *s) {
  const double top = mm3(s->val[OPT_TL_Y].w), bottom = mm3(s->val[OPT_BR_Y].w);
  if (!ValueIs(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Disable")) {
    const DEVICEABILITY_VER200 a = Driver().Ability(s);
    // A base resolution of 0 would make the height 0, so 300 stands in for it.
    const double r = a.BaseRes ? +a.BaseRes : 300;
    const long height = long(bottom * r / 25.4 - top * r / 25.4);
    const double adfLength = a.ADFMaxLength;
    // What the feeder length leaves beyond the area: at 300 dots per inch a 254 mm area is about
    // 3000 lines, and a limit of 4200 leaves 14 - 10 = 4. The cap keeps SANE_FIX from overflowing.
    const double extra = std::min(adfLength / 300.0 - height / 300.0, kLargestFixedValue);
    const SANE_Range &range = s->hw->additional_length_detection_range;
    // If nothing is left, the maximum falls to the minimum, so the range does not turn inside out.
    s->hw->additional_length_detection_range.max =
        extra > 0 ? NorvexStepAtOrBelow(range.min, range.quant, SANE_FIX(extra)) : range.min;
    clampToRange(s, OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH);
  }
  const double left = mm3(s->val[OPT_TL_X].w), right = mm3(s->val[OPT_BR_X].w);
  const double width = std::round(right - left), height = std::round(bottom - top);
  // At most half the shorter side, so that strips from opposite edges cannot overlap: 210 by 297
  // mm gives 105. This runs with length detection disabled too.
  const SANE_Word half = SANE_Word(std::min(width, height) / 2);
  s->hw->edge_cleanup_range.max = half < 1 ? 1 : half;  // the range keeps its minimum of 1
  clampToRange(s, OPT_EDGE_CLEANUP_RANGE);
}

void OnStopScanAfterMultifeedChange(Norvex_Scanner *s) {
  if (s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].b) {
    SetSettable(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, true);
    SetActive(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS,
              ValueIs(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, "Ask"));
  } else {
    SetSettable(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, false);
    // Put back to "Stop" so that an old "Ask" does not return when the option is turned on again.
    SetStringValue(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, "Stop");
    SetActive(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS, false);
  }
}

void OnAdditionalLengthDetectionChange(Norvex_Scanner *s) {
  if (ValueIs(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Disable")) {
    SetActive(s, OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH, false);
  } else {
    SetActive(s, OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH, true);
    // The length limit is not kept up to date while detection is disabled, so it is computed now.
    OnScanSizeChange(s);
  }
  // Stopping after a multifeed needs a detector that can report one, ultrasonic or by length.
  // Without either, the switch is cleared before the handler below reads it.
  const bool any = ValueIs(s, OPT_ULTRASONIC, "Enable") || ValueIs(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Enable");
  SetSettable(s, OPT_STOP_SCANNING_AFTER_MULTIFEED, any);
  if (!any) s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].b = SANE_FALSE;
  OnStopScanAfterMultifeedChange(s);
}

// The corner options count unless auto-crop or side merging decides the area.
bool ScanAreaFromOptions(const Norvex_Scanner *s) { return !s->val[OPT_AUTO_CROP_DESKEW].w && !MergesTwoSides(s); }

void OnAutoCropDeskewChange(Norvex_Scanner *s) {
  // Shown inactive so that a front-end does not offer an area the scan would ignore.
  for (int o : {OPT_TL_X, OPT_TL_Y, OPT_BR_X, OPT_BR_Y}) SetActive(s, o, ScanAreaFromOptions(s));
  if (s->val[OPT_AUTO_CROP_DESKEW].b) {
    for (int o : {OPT_AUTO_CROP_DESKEW_ADJ_TOP, OPT_AUTO_CROP_DESKEW_ADJ_BOTTOM, OPT_AUTO_CROP_DESKEW_ADJ_LEFT,
                  OPT_AUTO_CROP_DESKEW_ADJ_RIGHT, OPT_BAD_PIXEL_REMOVAL, OPT_BACKGROUND_SETTING})
      settableActive(s, o, true);
    const bool flatbed = s->source_mode == QV_NORMAL || s->source_mode == QV_AUTOMATIC;
    // Active again as at open: turning crop off made it inactive, and it would stay so.
    SetActive(s, OPT_FLATBED_MULTICROP, true);
    SetSettable(s, OPT_FLATBED_MULTICROP, flatbed);
    // Multi-crop is cleared as well as locked for a feeder source, as a locked option would
    // otherwise keep its old "on".
    if (!flatbed) s->val[OPT_FLATBED_MULTICROP].b = SANE_FALSE;
    SetSettable(s, OPT_CENTER_ALIGNMENT, false);
    SetSettable(s, OPT_ADDITIONAL_LENGTH_DETECTION, false);
    SetSettable(s, OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH, false);
    // Auto-crop and length detection exclude each other. The handler called next hides the length
    // and, if ultrasonic detection is not enabled either, also turns off the stop after a
    // multifeed.
    SetStringValue(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Disable");
    OnAdditionalLengthDetectionChange(s);
  } else {
    // Runs over consecutive option numbers, so an option inserted between these two is closed
    // along with them.
    for (int o = OPT_AUTO_CROP_DESKEW_ADJ_TOP; o <= OPT_BACKGROUND_SETTING; ++o) settableActive(s, o, false);
    // On the flatbed these options stay as OnSourceModeChange locked them.
    if (s->source_mode != QV_NORMAL) {
      SetSettable(s, OPT_CENTER_ALIGNMENT, true);
      SetSettable(s, OPT_ADDITIONAL_LENGTH_DETECTION, true);
      SetSettable(s, OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH, true);
      OnAdditionalLengthDetectionChange(s);
    }
  }
  ReapplyCapRule(s, OPT_BG_COLOR_SETTING);  // flatbed only, settable while auto-crop is off
}

// Switches the vertical range between normal and long paper. bEnableLongPage remembers that the
// range was widened, so the normal length is restored once on leaving and a plain call does not
// disturb the user's bottom edge.
void UpdateScanLengthRange(Norvex_Scanner *s) {
  SANE_Range &y = s->hw->y_range;
  if (s->val[OPT_LONG_PAPER_SCAN].b && IsSettable(s, OPT_LONG_PAPER_SCAN)) {
    double maxMm = 0;
    // Without a limit from the driver, range, edge and flag all stay as they were.
    if (!Driver().LongPageLimit(s, &maxMm)) return;
    // 0x156E6666 is 5486.4 in 16.16 fixed point (0x156E is 5486), and reported limits from there
    // to just under 5486.5 use it. Other limits are capped and then brought onto the fixed step.
    y.max = NorvexStepAtOrAbove(
        0, kFixedStep, maxMm >= 5486.4 && maxMm < 5486.5 ? 0x156E6666 : SANE_FIX(std::min(maxMm, kLongPaperLengthMaxMm)));
    // The bottom edge moves to the new limit, replacing the user's value, so the full long page is
    // scanned unless it is set again.
    s->val[OPT_BR_Y].w = y.max;
    s->bEnableLongPage = 1;
  } else if (s->bEnableLongPage) {
    const DeviceSizes d = GetDeviceSizes(s);
    const double len = s->source_mode == QV_NORMAL      ? d.flatbedLength
                       : s->source_mode == QV_AUTOMATIC ? std::max(d.flatbedLength, d.adfLength)
                                                        : d.adfLength;
    y.max = AreaLimit(len);
    s->val[OPT_BR_Y].w = y.max;
    s->bEnableLongPage = 0;
  }
  // The top edge has to follow when the range shrinks; the ranges derived from the area are then
  // computed from the corrected corners.
  if (s->val[OPT_TL_Y].w > y.max) s->val[OPT_TL_Y].w = y.max;
  OnScanSizeChange(s);
}

// Applies a new source: sizes and area first, then the options tied to the source, and then the
// crop and long-paper handlers, which build on what was opened or locked before them.
void OnSourceModeChange(Norvex_Scanner *s) {
  const source_mode m = s->source_mode;
  SetSettable(s, OPT_AUTO_SCAN_SOURCE_SETTING, m == QV_AUTOMATIC);
  const DeviceSizes d = GetDeviceSizes(s);
  double w = d.adfWidth, l = d.adfLength;
  if (m == QV_NORMAL) {
    w = d.flatbedWidth;
    l = d.flatbedLength;
  } else if (m == QV_AUTOMATIC) {
    // Each dimension takes the larger device: a 216 by 297 flatbed with a 210 by 356 feeder gives
    // 216 by 356.
    w = std::max(d.flatbedWidth, d.adfWidth);
    l = std::max(d.flatbedLength, d.adfLength);
  }
  s->hw->x_range.max = AreaLimit(w);
  s->hw->y_range.max = AreaLimit(l);
  // The limits must be in place before this, as a smaller source has to pull the old corners in.
  for (int o : {OPT_TL_X, OPT_BR_X, OPT_TL_Y, OPT_BR_Y}) clampToRange(s, o);
  if (m != QV_NORMAL) {
    SetSettable(s, OPT_CACHE_MODE, true);
    SetSettable(s, OPT_CACHE_MODE_SETTING_1, true);
    // A page number does not use the switch of setting 1; the other cache modes need that switch
    // off before a number can be entered.
    SetSettable(s, OPT_CACHE_MODE_SETTING_2,
                ValueIs(s, OPT_CACHE_MODE, "Page Number") || !s->val[OPT_CACHE_MODE_SETTING_1].b);
    SetSettable(s, OPT_CENTER_ALIGNMENT, true);
    SetSettable(s, OPT_LONG_PAPER_SCAN, m != QV_MERGE_TWO_SIDES);
    SetActive(s, OPT_MERGE2SIDES_MODE, m == QV_MERGE_TWO_SIDES);
  } else {
    for (int o : {OPT_CACHE_MODE, OPT_CACHE_MODE_SETTING_1, OPT_CACHE_MODE_SETTING_2, OPT_CENTER_ALIGNMENT,
                  OPT_LONG_PAPER_SCAN})
      SetSettable(s, o, false);
    SetActive(s, OPT_MERGE2SIDES_MODE, false);
  }
  ApplyAutoColorRule(s);
  ReapplyCapRule(s, OPT_BG_COLOR_SETTING);  // flatbed only, settable while auto-crop is off
  if (isFeeder(m)) {
    SetActive(s, OPT_BOOK_SCAN_CORRECTION, false);
    SetSettable(s, OPT_ADDITIONAL_LENGTH_DETECTION, true);
    SetSettable(s, OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH, true);
  } else {
    SetActive(s, OPT_BOOK_SCAN_CORRECTION, true);
    SetSettable(s, OPT_ADDITIONAL_LENGTH_DETECTION, m != QV_NORMAL);
    SetSettable(s, OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH, m != QV_NORMAL);
    // Set before the handler below, which would otherwise keep the length shown for the flatbed.
    if (m == QV_NORMAL) SetStringValue(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Disable");
  }
  OnAdditionalLengthDetectionChange(s);
  if (m == QV_MERGE_TWO_SIDES) {
    // Merging needs cropped sides, so crop is forced on and taken out of the user's hands.
    SetSettable(s, OPT_AUTO_CROP_DESKEW, false);
    s->val[OPT_AUTO_CROP_DESKEW].b = SANE_TRUE;
  } else {
    SetSettable(s, OPT_AUTO_CROP_DESKEW, true);
  }
  // Comes after the length-detection rules because, with crop on, it locks again what they have
  // just opened.
  OnAutoCropDeskewChange(s);
  if (s->val[OPT_AUTO_CROP_DESKEW].b) OnAutoCropDeskewChange(s);
  SetSettable(s, OPT_FLIP_SIDE_ROTATION, m == QV_ADF_DUPLEX || (m == QV_AUTOMATIC && g_bSupportDuplex));
  // Last, since the range was set to the normal length above and long paper must widen it again;
  // it also depends on whether that option is settable for this source.
  UpdateScanLengthRange(s);
}

// Setting 2 holds an image count, a page number or a size in MiB, so its range, text and value
// change with the mode. The user's former number is lost at each call.
void ApplyCacheRule(Norvex_Scanner *s) {
  SANE_Option_Descriptor &one = s->opt[OPT_CACHE_MODE_SETTING_1], &two = s->opt[OPT_CACHE_MODE_SETTING_2];
  SANE_Range &r = s->hw->cache_mode_setting_2_range;
  if (ValueIs(s, OPT_CACHE_MODE, "None")) {
    Retitle(two, kCacheImageCountText);
    Retitle(one, kCacheInfiniteText);
    r = {1, 100, 1};
    s->val[OPT_CACHE_MODE_SETTING_1].b = SANE_TRUE;
    s->val[OPT_CACHE_MODE_SETTING_2].w = 1;
  } else if (ValueIs(s, OPT_CACHE_MODE, "Page Number")) {
    Retitle(two, kCachePageNumberText);
    r = {1, 25, 1};
    // The switch is cleared as well as hidden, so that nothing takes the page number for a
    // default.
    s->val[OPT_CACHE_MODE_SETTING_1].b = SANE_FALSE;
    s->val[OPT_CACHE_MODE_SETTING_2].w = 3;
    SetActive(s, OPT_CACHE_MODE_SETTING_1, false);
    SetSettable(s, OPT_CACHE_MODE_SETTING_2, true);
    return;
  } else {
    Retitle(two, kCacheMemorySizeText);
    Retitle(one, kCacheDefaultText);
    r = {1, AvailableMemoryMiB(), 1};
    s->val[OPT_CACHE_MODE_SETTING_1].b = SANE_TRUE;
    s->val[OPT_CACHE_MODE_SETTING_2].w = 1;
  }
  // "Page Number" may have hidden the switch. Both branches that reach this point set it, so the
  // number starts locked until the user clears it.
  SetActive(s, OPT_CACHE_MODE_SETTING_1, true);
  SetSettable(s, OPT_CACHE_MODE_SETTING_2, !s->val[OPT_CACHE_MODE_SETTING_1].b);
}

namespace {

// A template because the gray and the black-and-white settings are filled alike but have types of
// their own.
template <typename Side>
void dropOutSettings(const Norvex_Scanner *s, Side &side, bool output) {
  // Defaults come first, so a side without output, or an unknown choice, carries nothing over from
  // an earlier scan.
  side.ColorDropOut = 0;
  side.AdvanceDrop = 0;
  side.AdvanceDropMode = 0;
  side.FilterThreshold = 10;
  side.RedDropValue = side.GreenDropValue = side.BlueDropValue = 128;
  if (!output) return;
  const bool adv = s->val[OPT_ADV_COLORDROPOUT].b != SANE_FALSE;
  const bool quality = ValueIs(s, OPT_ADV_COLORDROPOUT_MODE, "Quality");
  // Without this feature the plain colour number is still set, but the advanced fields keep their
  // defaults.
  const bool full = g_IMAGE_PROCESS_ENABLE_ADV_COLORDROPOUT_2 != 0;
  auto qualityRule = [&] {
    if (quality) {
      side.AdvanceDropMode = 1;
      side.FilterThreshold = uint8_t(s->val[OPT_ADV_COLORDROPOUT_Threshold].w);
    }
  };
  if (ValueIs(s, OPT_COLORDROPOUT, "No color dropout")) {
    if (full) side.AdvanceDrop = adv;
  } else if (adfDropOutColour(s)) {
    side.ColorDropOut = ValueIs(s, OPT_COLORDROPOUT, "Red") ? 1 : ValueIs(s, OPT_COLORDROPOUT, "Green") ? 2 : 3;
    if (full) {
      side.AdvanceDrop = adv;
      qualityRule();
    }
  } else if (ValueIs(s, OPT_COLORDROPOUT, "Custom")) {
    side.ColorDropOut = QV_DROPOUT_CUSTOM;
    if (full) {
      // Set to 1 without looking at the option, in line with OnColorDropoutChange, which forces it
      // on for this choice.
      side.AdvanceDrop = 1;
      side.RedDropValue = uint8_t(s->val[OPT_COLORDROPOUT_CUSTOM_R].w);
      side.GreenDropValue = uint8_t(s->val[OPT_COLORDROPOUT_CUSTOM_G].w);
      side.BlueDropValue = uint8_t(s->val[OPT_COLORDROPOUT_CUSTOM_B].w);
    }
  } else if (ValueIs(s, OPT_COLORDROPOUT, "Auto")) {
    side.ColorDropOut = QV_DROPOUT_AUTO;
    if (full) {
      side.AdvanceDrop = 1;
      qualityRule();
    }
  }
}

// The two states are set separately, so an option can be settable while hidden; it counts only
// with both.
bool usable(const Norvex_Scanner *s, int o) { return IsActive(s, o) && IsSettable(s, o); }

}  // namespace

namespace {

// The black-and-white method: 0 dynamic threshold, 1 fixed, 2-6 halftone patterns,
// 7 error diffusion.
uint8_t binarizationOf(const Norvex_Scanner *s) {
  const char *v = s->val[OPT_BINARIZATION].s ? s->val[OPT_BINARIZATION].s : "";
  if (strcmp(v, "Dynamic Threshold") == 0) return 0;
  if (strcmp(v, "Fixed Processing") == 0) return 1;
  // The character after the prefix picks the pattern: "Halftone 1" gives 2, "Halftone 4" gives 5,
  // and a higher one gives 6.
  if (strncmp(v, "Halftone ", 9) == 0) return v[9] <= '4' ? uint8_t(2 + v[9] - '1') : 6;
  return 7;
}

void conversionSettings(const Norvex_Scanner *s, Norvex_PageSettings &a) {
  a.Gray.GrayQuality = GrayQualityOf(s);
  a.Gray.Threshold = uint8_t(s->val[OPT_GRAY_THRESHOLD].w);
  a.BW.Binarization = binarizationOf(s);
  const uint8_t level = uint8_t(s->val[OPT_BINARIZATION_SENSITIVITY_THRESHOLD].w);
  // The shared level goes to the field of the method in force and the other gets its default:
  // "Fixed Processing" at 90 gives sensitivity 20 and threshold 90.
  a.BW.Sensitivity = a.BW.Binarization == 0 ? level : 20;
  a.BW.Threshold = a.BW.Binarization == 1 ? level : 128;
  // Fixed point to whole steps, cut toward zero: -1.5 becomes -1.
  a.BW.Brightness = int16_t(s->val[OPT_BINARIZATION_BRIGHTNESS].w / 65536);
  const int match = ListIndexOf(gColorMatch_list, s->val[OPT_COLOR_MATCH].s);
  // Entries 0 and 1 work without the colour-matching library; later ones need it loaded, or the
  // document setting is used instead.
  const bool matchLoaded = match >= 0 && (match < 2 || (g_pInitStatus && g_pInitStatus->loadCM_success));
  a.Color.ColorMatch = uint8_t(matchLoaded ? match : int(QV_COLORMATCH_DOCUMENT));
  a.MultistreamColorType = MultistreamFromGray(s) ? 1 : 0;
  a.MultistreamListMode = MultistreamListModeOf(s);
  const AutoColorSides sides = AutoColorSidesOf(s, match_source_mode(s->hw, s->val[OPT_SOURCE].s));
  a.FrontAutoColorDetection = sides.front;
  a.BackAutoColorDetection = sides.back;
}

void pageOperationSettings(const Norvex_Scanner *s, Norvex_PageSettings &a) {
  a.FormLineRemoval = ChoiceOf(s, OPT_FORM_LINE_REMOVAL, gFormLineRemovalMode_list);
  a.Filter = ChoiceOf(s, OPT_FILTER, gFilter_list);
  a.SplitImage = ChoiceOf(s, OPT_SPLIT_IMAGE, gSplitImageMode_list);
  a.MergeTwoSides = MergesTwoSides(s);
  a.MergeTwoSidesMode = ChoiceOf(s, OPT_MERGE2SIDES_MODE, gMergeImageMode_list);
  auto &bg = a.BackgroundProcess;
  bg.BGProcess = ValueIs(s, OPT_BG_PROCESS, "Smooth") ? 1 : ValueIs(s, OPT_BG_PROCESS, "Removal") ? 2 : 0;
  bg.Sensitivity = uint8_t(s->val[OPT_BG_PROCESS_SENSITIVITY].w);
  // The setting's value stands for the mode in force; the other mode's choice is kept.
  bg.Mode = bg.BGProcess == 1 ? (ValueIs(s, OPT_BG_PROCESS_SETTING, "Auto") ? 0 : 1) : s->bg_setting_kept.smoothMode;
  // The two fields count in opposite ways: "Custom" gives Mode 1 under "Smooth" but FillColor 0
  // under "Removal".
  bg.FillColor =
      bg.BGProcess == 2 ? (ValueIs(s, OPT_BG_PROCESS_SETTING, "Custom") ? 0 : 1) : s->bg_setting_kept.removalFill;
  bg.FillColor_Gray = uint8_t(s->val[OPT_BG_PROCESS_FILLCOLOR_GRAY].w);
  bg.FillColor_R = uint8_t(s->val[OPT_BG_PROCESS_FILLCOLOR_R].w);
  bg.FillColor_G = uint8_t(s->val[OPT_BG_PROCESS_FILLCOLOR_G].w);
  bg.FillColor_B = uint8_t(s->val[OPT_BG_PROCESS_FILLCOLOR_B].w);
}

// The feeder's read-ahead: an image count, a page number or a memory size in MiB.
void cacheSettings(const Norvex_Scanner *s, Norvex_PageSettings &a) {
  auto &cache = a.CacheMode;
  cache.Mode = CacheModeOf(s);
  // Cleared together, so at most one of them ends up non-zero; all stay 0 when the default switch
  // is on in modes 0 and 2.
  cache.ImageCount = cache.PageNumber = cache.MemorySize = 0;
  const uint32_t cacheValue = uint32_t(s->val[OPT_CACHE_MODE_SETTING_2].w);
  const bool cacheDefault = s->val[OPT_CACHE_MODE_SETTING_1].w != 0;
  if (cache.Mode == 0 && !cacheDefault) cache.ImageCount = cacheValue;
  else if (cache.Mode == 1) cache.PageNumber = cacheValue;
  else if (cache.Mode == 2 && !cacheDefault) cache.MemorySize = cacheValue;
}

}  // namespace

// Takes a snapshot of the options into page_settings, so a later option change shows up there only
// after another call. The handlers must have run before, because some fields depend on which
// options are settable and active.
void GetAllSetting(Norvex_Scanner *s) {
  DBG(2, "=>GetAllSetting()");
  Norvex_PageSettings &a = s->page_settings;
  conversionSettings(s, a);
  pageOperationSettings(s, a);
  cacheSettings(s, a);
  // Gray and black and white are filled separately, as a multi-stream scan can deliver both.
  dropOutSettings(s, a.Gray, color_mode_has_gray(s, s->c_mode) != SANE_FALSE);
  dropOutSettings(s, a.BW, color_mode_has_bw(s, s->c_mode) != SANE_FALSE);
  DBG(3, "Gray.ColorDropOut = %d", a.Gray.ColorDropOut);
  DBG(3, "BW.ColorDropOut = %d", a.BW.ColorDropOut);
  a.FlipSide = ValueIs(s, OPT_FLIP_SIDE_ROTATION, "Fanfold") ? 1 : 0;
  a.EdgeCleanup = 0;
  a.EdgeFillColor = 255;
  a.EdgeFillRange = 0.0;
  a.EdgeExtend = 0;
  if (s->val[OPT_EDGE_CLEANUP].b) {
    a.EdgeCleanup = 1;
    if (ValueIs(s, OPT_EDGE_CLEANUP_COLOR, "Black")) a.EdgeFillColor = 0;
    a.EdgeFillRange = s->val[OPT_EDGE_CLEANUP_RANGE].w;
    a.EdgeExtend = s->val[OPT_EDGE_EXTEND].b ? 1 : 0;
  }
  // A locked or hidden option counts as off here, whatever value it still holds.
  a.StopScanMultifeed =
      usable(s, OPT_STOP_SCANNING_AFTER_MULTIFEED) && s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].b ? 1 : 0;
  a.StopScanMultifeedMode = usable(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE) &&
                                    ValueIs(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, "Ask")
                                ? 1
                                : 0;
  a.ShowSelectionsLCD =
      (Driver().Ability(s).ShowSelectionsLCD & 0x8000) && a.StopScanMultifeedMode ? 1 : 0;
  a.BlankPageRemoval = 0;
  a.BlankPageRemovalMode = 0;
  // Both limits get defaults, and the chosen mode then replaces its own.
  a.BlankPageThreshold = 50;
  a.BlankPageImageSize = 3072;
  if (s->val[OPT_BLANKPAGE_REMOVAL].b && !PreviewScan(s)) {  // a preview keeps every page
    a.BlankPageRemoval = 1;
    if (ValueIs(s, OPT_BLANKPAGE_REMOVAL_MODE, "Image Size")) {
      a.BlankPageRemovalMode = 1;
      // Rounded to a tenth of a KB before the change to bytes: 2.3 gives 2355.
      const double kb = std::round(SANE_UNFIX(s->val[OPT_BLANKPAGE_REMOVAL_IMAGE_SIZE].w) * 10.0) / 10.0;
      a.BlankPageImageSize = uint32_t(kb * 1024.0);
    } else {
      a.BlankPageThreshold = uint8_t(s->val[OPT_BLANKPAGE_REMOVAL_THRESHOLD].w);
    }
  }
  a.BgSetting = ValueIs(s, OPT_BACKGROUND_SETTING, "White Background")   ? 0
                : ValueIs(s, OPT_BACKGROUND_SETTING, "Black Background") ? 1
                                                                          : 2;
  a.UltrasonicSensitivity = 0;
  if (usable(s, OPT_ULTRASONIC_SENSITIVITY)) {
    // Entry 0 is not searched, so it gives 0 just as a text without a match does.
    for (uint8_t k = 1; k <= 3; ++k)
      if (ValueIs(s, OPT_ULTRASONIC_SENSITIVITY, gUltrasonicSensitivity_list[k])) a.UltrasonicSensitivity = k;
  }
  DBG(3, "BlankPageImageSize = %u", a.BlankPageImageSize);
  DBG(2, "<=GetAllSetting()");
}
