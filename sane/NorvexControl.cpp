// sane_control_option: reads and changes the options of the open scanner, with the
// constraint check, the change handlers and the options that act on the device.
#include <cmath>
#include <cstring>

#include "NorvexConstrain.h"
#include "NorvexDebug.h"
#include "NorvexEntry.h"
#include "NorvexGlobals.h"
#include "NorvexOptionTable.h"
#include "NorvexStatus.h"

namespace {

constexpr SANE_Int kReloadBoth = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;

int indexIn(const SANE_String_Const *list, const char *v) {
  for (int i = 0; list && list[i]; ++i)
    if (strcmp(list[i], v) == 0) return i;
  return -1;
}

color_mode matchColorMode(const Norvex_Device *hw, const char *v) {
  for (int i = 0; i < 4; ++i) {
    if (hw->color_list[i] && strcmp(hw->color_list[i], v) == 0) {
      DBG(3, "match_color_mode: found at %d mode: %d", i, int(hw->color_list_num[i]));
      return hw->color_list_num[i];
    }
  }
  DBG(1, "match_color_mode: source mode invalid");
  return QV_GRAYSCALE;
}

void blankPageModeRule(Norvex_Scanner *s) {
  const bool threshold = ValueIs(s, OPT_BLANKPAGE_REMOVAL_MODE, "Threshold");
  SetSettable(s, OPT_BLANKPAGE_REMOVAL_THRESHOLD, threshold);
  SetSettable(s, OPT_BLANKPAGE_REMOVAL_IMAGE_SIZE, !threshold);
}

// The steps below each handle the options of one concern: they run the
// action of a set option (its value is stored already), add the reload bits
// the change needs to *bits, and return false for an option not theirs.

bool applyScanFrame(Norvex_Scanner *s, int option, const char *text, SANE_Int *bits) {
  switch (option) {
    case OPT_MODE:
      DBG(3, "Set OPT_MODE %s", text);
      s->c_mode = matchColorMode(s->hw, text);
      OnColorModeChange(s);
      *bits = kReloadBoth;
      return true;
    case OPT_RESOLUTION:
      UpdateScanLengthRange(s);
      *bits = s->val[OPT_LONG_PAPER_SCAN].b ? kReloadBoth : SANE_INFO_RELOAD_PARAMS;
      return true;
    case OPT_PREVIEW: *bits = SANE_INFO_RELOAD_PARAMS; return true;
    case OPT_SOURCE:
      DBG(3, "Set OPT_SOURCE %s", text);
      s->source_mode = match_source_mode(s->hw, text);
      OnSourceModeChange(s);
      *bits = kReloadBoth;
      return true;
    case OPT_TL_X:
    case OPT_TL_Y:
    case OPT_BR_X:
    case OPT_BR_Y:
      OnScanSizeChange(s);
      *bits = kReloadBoth;
      return true;
    case OPT_CENTER_ALIGNMENT: s->bCenterAlignment = s->val[option].b ? 1 : 0; return true;
    case OPT_LONG_PAPER_SCAN:
      UpdateScanLengthRange(s);
      *bits = kReloadBoth;
      return true;
    default: return false;
  }
}

bool applyMultifeedCheck(Norvex_Scanner *s, int option, const char *, SANE_Int *bits) {
  switch (option) {
    case OPT_ULTRASONIC: {
      const bool on = ValueIs(s, OPT_ULTRASONIC, "Enable");
      SetSettable(s, OPT_ULTRASONIC_SENSITIVITY, on);
      const bool any = on || ValueIs(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Enable");
      SetSettable(s, OPT_STOP_SCANNING_AFTER_MULTIFEED, any);
      if (!any) s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].b = SANE_FALSE;
      OnStopScanAfterMultifeedChange(s);
      break;
    }
    case OPT_ADDITIONAL_LENGTH_DETECTION: OnAdditionalLengthDetectionChange(s); break;
    case OPT_STOP_SCANNING_AFTER_MULTIFEED: OnStopScanAfterMultifeedChange(s); break;
    case OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE:
      SetActive(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS,
                s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].b && ValueIs(s, option, "Ask"));
      break;
    default: return false;
  }
  *bits = SANE_INFO_RELOAD_OPTIONS;
  return true;
}

// The device's timers are written at once; the power-off time never stays
// below the saving time.
bool applyPowerTimers(Norvex_Scanner *s, int option, const char *, SANE_Int *bits) {
  switch (option) {
    case OPT_POWERSAVING: {
      const bool on = !ValueIs(s, option, "Disable");
      SetActive(s, OPT_POWERSAVING_TIME, on);
      WritePowerSavingTime(on ? s->val[OPT_POWERSAVING_TIME].w : 0);
      break;
    }
    case OPT_POWERSAVING_TIME: {
      const SANE_Word t = s->val[option].w;
      s->hw->powerofftime_range.min = t;
      WritePowerSavingTime(t);
      if (s->val[OPT_POWEROFF_TIME].w < t) {
        s->val[OPT_POWEROFF_TIME].w = t;
        if (!ValueIs(s, OPT_POWEROFF, "Disable")) WritePowerOffTime(t);
      }
      break;
    }
    case OPT_POWEROFF: {
      const bool on = !ValueIs(s, option, "Disable");
      SetActive(s, OPT_POWEROFF_TIME, on);
      WritePowerOffTime(on ? s->val[OPT_POWEROFF_TIME].w : 0);
      break;
    }
    case OPT_POWEROFF_TIME: WritePowerOffTime(s->val[option].w); return true;
    default: return false;
  }
  *bits = SANE_INFO_RELOAD_OPTIONS;
  return true;
}

void resetCounter(Norvex_Scanner *s, int option) {
  if (option == OPT_RESET_PADSCAN_COUNT) OnResetPadScanCount();
  else if (option == OPT_RESET_ROLLER_COUNT) OnResetRollerCount();
  else if (option == OPT_RESET_REVERSE_ROLLER_COUNT) OnResetReverseRollerCount();
  else OnResetPickupRollerCount();
  SetActive(s, option, false);
  s->val[option - 1].w = 0;  // the count the button resets sits just before it
}

// Gamma tables, the maintenance buttons and the paper feed.
bool applyDeviceAction(Norvex_Scanner *s, int option, const char *, SANE_Int *bits) {
  switch (option) {
    case OPT_GAMMA_VECTOR:
    case OPT_GAMMA_VECTOR_R:
    case OPT_GAMMA_VECTOR_G:
    case OPT_GAMMA_VECTOR_B:
      DBG(3, "OPT_GAMMA_VECTOR(%d), option = %d", option - OPT_GAMMA_VECTOR, option);
      DBG(3, "AP Set gamma");
      if (option == OPT_GAMMA_VECTOR) g_bAPSetGamma = 1;
      else g_bAPSetRGBGamma = 1;
      return true;
    case OPT_RESET_PADSCAN_COUNT:
    case OPT_RESET_ROLLER_COUNT:
    case OPT_RESET_REVERSE_ROLLER_COUNT:
    case OPT_RESET_PICKUP_ROLLER_COUNT:
      resetCounter(s, option);
      *bits = SANE_INFO_RELOAD_OPTIONS;
      return true;
    case OPT_EJECTPAPER: OnEjectPaper(s); return true;
    case OPT_PREFEED:
      WritePrefeed(s->val[option].b);
      SetSettable(s, OPT_PREFEED_TIME, s->val[option].b);
      *bits = SANE_INFO_RELOAD_OPTIONS;
      return true;
    case OPT_PREFEED_TIME: WritePrefeedTime(s->val[option].w); return true;
    default: return false;
  }
}

void applyBlankPageRemoval(Norvex_Scanner *s, int option) {
  if (s->val[option].b) {
    SetSettable(s, OPT_BLANKPAGE_REMOVAL_MODE, true);
    blankPageModeRule(s);
  } else {
    for (int o = OPT_BLANKPAGE_REMOVAL_MODE; o <= OPT_BLANKPAGE_REMOVAL_IMAGE_SIZE; ++o) SetSettable(s, o, false);
  }
}

// Cropping, rotation, blank pages, dropout, despeckle and edge cleanup.
bool applyPageCleanup(Norvex_Scanner *s, int option, const char *, SANE_Int *bits) {
  switch (option) {
    case OPT_AUTO_CROP_DESKEW:
      OnAutoCropDeskewChange(s);
      UpdateScanLengthRange(s);
      break;
    case OPT_ROTATION:
      SetActive(s, OPT_AUTO_ORIENTATION_MODE,
                g_IMAGE_PROCESS_ENABLE_AUTO_ORIENTATION && ValueIs(s, option, gRotate_list[4]));
      break;
    case OPT_BLANKPAGE_REMOVAL: applyBlankPageRemoval(s, option); break;
    case OPT_BLANKPAGE_REMOVAL_MODE: blankPageModeRule(s); break;
    case OPT_COLORDROPOUT: OnColorDropoutChange(s); break;
    case OPT_ADV_COLORDROPOUT: OnAdvColorDropoutChange(s); break;
    case OPT_ADV_COLORDROPOUT_MODE:
      SetSettable(s, OPT_ADV_COLORDROPOUT_Threshold, ValueIs(s, option, "Quality"));
      break;
    case OPT_DESPECKLE: OnDespeckleModeChange(s); break;
    case OPT_DESPECKLE_RATIO: SetDespeckleDotsRange(s); break;
    case OPT_EDGE_CLEANUP:
      for (int o : {OPT_EDGE_CLEANUP_COLOR, OPT_EDGE_CLEANUP_RANGE, OPT_EDGE_EXTEND}) {
        SetSettable(s, o, s->val[option].b);
        SetActive(s, o, s->val[option].b);
      }
      break;
    default: return false;
  }
  *bits = SANE_INFO_RELOAD_OPTIONS;
  return true;
}

// The options kept as list indexes in the advanced settings.
bool applyListChoice(Norvex_Scanner *s, int option, const char *text, SANE_Int *bits) {
  auto &a = s->adv_setting;
  switch (option) {
    case OPT_FORM_LINE_REMOVAL:
      a.FormLineRemoval = uint8_t(std::max(0, indexIn(gFormLineRemovalMode_list, text)));
      OnFormLineRemovalChange(s);
      *bits = SANE_INFO_RELOAD_OPTIONS;
      return true;
    case OPT_FILTER: a.Filter = uint8_t(std::max(0, indexIn(gFilter_list, text))); return true;
    case OPT_SPLIT_IMAGE: a.SplitImage = uint8_t(std::max(0, indexIn(gSplitImageMode_list, text))); return true;
    case OPT_MERGE2SIDES_MODE:
      a.MergeTwoSidesMode = uint8_t(std::max(0, indexIn(gMergeImageMode_list, text)));
      return true;
    case OPT_COLOR_MATCH: {
      const int i = indexIn(gColorMatch_list, text);
      if (i >= 0 && (i < 2 || (g_pInitStatus && g_pInitStatus->loadCM_success))) a.Color.ColorMatch = uint8_t(i);
      return true;
    }
    default: return false;
  }
}

// The setting's title and choices follow the background mode.
void applyBackgroundMode(Norvex_Scanner *s, int option) {
  auto &bg = s->adv_setting.BackgroundProcess;
  SANE_Option_Descriptor &setting = s->opt[OPT_BG_PROCESS_SETTING];
  if (ValueIs(s, option, "Smooth")) {
    bg.BGProcess = 1;
    setting.title = setting.desc = "Mode";
    setting.constraint.string_list = gBGProcessModeSettingType1_list;
    SetStringValue(s, OPT_BG_PROCESS_SETTING, gBGProcessModeSettingType1_list[bg.Mode ? 1 : 0]);
  } else if (ValueIs(s, option, "Removal")) {
    bg.BGProcess = 2;
    setting.title = setting.desc = "Fill Color";
    setting.constraint.string_list = gBGProcessModeSettingType2_list;
    SetStringValue(s, OPT_BG_PROCESS_SETTING, gBGProcessModeSettingType2_list[bg.FillColor ? 1 : 0]);
  } else {
    bg.BGProcess = 0;
  }
  OnBGProcessChange(s);
}

bool applyBackground(Norvex_Scanner *s, int option, const char *, SANE_Int *bits) {
  auto &bg = s->adv_setting.BackgroundProcess;
  switch (option) {
    case OPT_BG_PROCESS:
      applyBackgroundMode(s, option);
      *bits = SANE_INFO_RELOAD_OPTIONS;
      return true;
    case OPT_BG_PROCESS_SETTING:
      OnBGProcessChange(s);
      if (bg.BGProcess == 1) bg.Mode = ValueIs(s, option, "Auto") ? 0 : 1;
      else if (bg.BGProcess == 2) bg.FillColor = ValueIs(s, option, "Custom") ? 0 : 1;
      *bits = SANE_INFO_RELOAD_OPTIONS;
      return true;
    case OPT_BG_PROCESS_SENSITIVITY: bg.Sensitivity = uint8_t(s->val[option].w); return true;
    case OPT_BG_PROCESS_FILLCOLOR_GRAY: bg.FillColor_Gray = uint8_t(s->val[option].w); return true;
    case OPT_BG_PROCESS_FILLCOLOR_R: bg.FillColor_R = uint8_t(s->val[option].w); return true;
    case OPT_BG_PROCESS_FILLCOLOR_G: bg.FillColor_G = uint8_t(s->val[option].w); return true;
    case OPT_BG_PROCESS_FILLCOLOR_B: bg.FillColor_B = uint8_t(s->val[option].w); return true;
    default: return false;
  }
}

// Gray quality and black-and-white conversion.
bool applyGrayAndBinary(Norvex_Scanner *s, int option, const char *text, SANE_Int *bits) {
  auto &a = s->adv_setting;
  switch (option) {
    case OPT_GRAY_TYPE:
      a.Gray.GrayQuality = uint8_t(std::max(0, indexIn(gGrayImageMode_list, text)));
      SetSettable(s, OPT_GRAY_THRESHOLD, a.Gray.GrayQuality == QV_GRAY_MODE_DOCUMENT);
      *bits = SANE_INFO_RELOAD_OPTIONS;
      return true;
    case OPT_GRAY_THRESHOLD: a.Gray.Threshold = uint8_t(s->val[option].w); return true;
    case OPT_BINARIZATION:
      OnBinarizationChange(s);
      ApplyBinarizationRule(s);
      *bits = SANE_INFO_RELOAD_OPTIONS;
      return true;
    case OPT_BINARIZATION_SENSITIVITY_THRESHOLD:
      if (a.BW.Binarization == 0) a.BW.Sensitivity = uint8_t(s->val[option].w);
      else if (a.BW.Binarization == 1) a.BW.Threshold = uint8_t(s->val[option].w);
      return true;
    case OPT_BINARIZATION_BRIGHTNESS: a.BW.Brightness = int16_t(s->val[option].w / 65536); return true;
    default: return false;
  }
}

void applyMultistreamList(Norvex_Scanner *s, int option, const char *text) {
  auto &a = s->adv_setting;
  if (a.MultistreamColorType == 1) {
    a.MultistreamListMode = ValueIs(s, option, "Gray + BW") ? QV_MULTISTREAM_Gray_BW : QV_MULTISTREAM_NONE;
  } else {
    static const uint8_t modes[] = {QV_MULTISTREAM_NONE, QV_MULTISTREAM_Color_Gray, QV_MULTISTREAM_Color_BW,
                                    QV_MULTISTREAM_Color_Gray_BW};
    const int i = indexIn(gColorMultistream_list, text);
    a.MultistreamListMode = i >= 0 ? modes[i] : 0;
  }
  g_bUpdateMultistreamInfo = 0;
  OnColorModeChange(s);
  g_bUpdateMultistreamInfo = 1;
}

// The cache, the output streams and the automatic colour choice.
bool applyOutputRule(Norvex_Scanner *s, int option, const char *text, SANE_Int *bits) {
  switch (option) {
    case OPT_CACHE_MODE: ApplyCacheRule(s); break;
    case OPT_CACHE_MODE_SETTING_1: SetSettable(s, OPT_CACHE_MODE_SETTING_2, !s->val[option].b); break;
    case OPT_MULTISTREAM_LIST: applyMultistreamList(s, option, text); break;
    case OPT_AUTO_SCAN_SOURCE_SETTING: ApplyAutoColorRule(s); break;
    default: return false;
  }
  *bits = SANE_INFO_RELOAD_OPTIONS;
  return true;
}

using ChangeStep = bool (*)(Norvex_Scanner *s, int option, const char *text, SANE_Int *bits);
constexpr ChangeStep kChangeSteps[] = {
    applyScanFrame,  applyMultifeedCheck, applyPowerTimers,   applyDeviceAction, applyPageCleanup,
    applyListChoice, applyBackground,     applyGrayAndBinary, applyOutputRule,
};

// Runs the action of a set option; the value is stored already.
SANE_Status afterSet(Norvex_Scanner *s, int option, SANE_Int *info) {
  if (option == OPT_CALIBRATION) return OnDoCalibration(s);
  SANE_Int bits = 0;
  const char *text = s->opt[option].type == SANE_TYPE_STRING ? s->val[option].s : "";
  for (ChangeStep step : kChangeSteps)
    if (step(s, option, text, &bits)) break;
  if (info) *info |= bits;
  return SANE_STATUS_GOOD;
}

SANE_Status getValue(Norvex_Scanner *s, int option, void *value) {
  const SANE_Option_Descriptor &o = s->opt[option];
  switch (o.type) {
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
      if (o.size > SANE_Int(sizeof(SANE_Word))) {
        memcpy(value, s->val[option].wa, size_t(o.size));
      } else {
        if (option == OPT_GET_ADF_STATUS) s->val[option].w = ReadAdfStatus();
        *static_cast<SANE_Word *>(value) = __atomic_load_n(&s->val[option].w, __ATOMIC_SEQ_CST);
      }
      break;
    case SANE_TYPE_STRING: {
      // At most the option's size, terminated within it.
      const size_t room = size_t(o.size);
      const char *v = s->val[option].s ? s->val[option].s : "";
      const size_t len = strnlen(v, room - 1);
      memcpy(value, v, len);
      static_cast<char *>(value)[len] = '\0';
      break;
    }
    default: break;
  }
  return SANE_STATUS_GOOD;
}

SANE_Status setValue(Norvex_Scanner *s, int option, void *value, SANE_Int *info) {
  SANE_Option_Descriptor &o = s->opt[option];
  if (!IsSettable(s, option)) return SANE_STATUS_INVAL;
  if (o.type != SANE_TYPE_BUTTON && o.type != SANE_TYPE_GROUP && !value) return SANE_STATUS_INVAL;
  if (o.type == SANE_TYPE_STRING) {
    // A front-end's buffer is read only within the option's size.
    char copy[256];
    const size_t room = std::min(sizeof copy, size_t(o.size));
    const char *in = static_cast<const char *>(value);
    const size_t len = strnlen(in, room - 1);
    memcpy(copy, in, len);
    copy[len] = '\0';
    DBG(3, "Type : SANE_TYPE_STRING, val = [ %s ]", copy);
    SANE_Int inexact = 0;
    if (o.constraint_type == SANE_CONSTRAINT_STRING_LIST) {
      SANE_Option_Descriptor bounded = o;
      bounded.size = SANE_Int(room);
      const SANE_Status st = NorvexConstrainValue(&bounded, copy, &inexact);
      if (st != SANE_STATUS_GOOD) return st;
    }
    if (option == OPT_CACHE_MODE && ValueIs(s, option, copy)) return SANE_STATUS_GOOD;
    if (SetStringValue(s, option, copy) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
    if (info) *info |= inexact;
    return afterSet(s, option, info);
  }
  if (o.type == SANE_TYPE_BUTTON) return afterSet(s, option, info);
  if (o.size > SANE_Int(sizeof(SANE_Word))) {
    SANE_Word table[256];
    const size_t n = std::min(sizeof table, size_t(o.size));
    memcpy(table, value, n);
    SANE_Int inexact = 0;
    const SANE_Status st = NorvexConstrainValue(&o, table, &inexact);
    if (st != SANE_STATUS_GOOD) return st;
    memcpy(s->val[option].wa, table, n);
    if (info) *info |= inexact;
    return afterSet(s, option, info);
  }
  SANE_Word w = *static_cast<SANE_Word *>(value);
  if (o.type == SANE_TYPE_BOOL) DBG(3, "Type : SANE_TYPE_BOOL, val = [ %s ]", w ? "SANE_TRUE" : "SANE_FALSE");
  else DBG(3, "Type : %s, val = [ %d ]", o.type == SANE_TYPE_FIXED ? "SANE_TYPE_FIXED" : "SANE_TYPE_INT", w);
  SANE_Int inexact = 0;
  const SANE_Status st = NorvexConstrainValue(&o, &w, &inexact);
  if (st != SANE_STATUS_GOOD) return st;
  if (inexact) *static_cast<SANE_Word *>(value) = w;
  // Atomic: the data thread polls option 20 while the front-end answers.
  __atomic_store_n(&s->val[option].w, w, __ATOMIC_SEQ_CST);
  if (info) *info |= inexact;
  return afterSet(s, option, info);
}

}  // namespace

SANE_Status NorvexControlOption(SANE_Handle handle, SANE_Int option, SANE_Int action, void *value,
                                SANE_Int *info) {
  auto *s = static_cast<Norvex_Scanner *>(handle);
  if (info) *info = 0;
  SANE_Status st = SANE_STATUS_INVAL;
  std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
  if (!s || s != g_pCurrentScanner) {
    DBG(1, "sane_control_option: not the open handle");
  } else if (action != SANE_ACTION_GET_VALUE && action != SANE_ACTION_SET_VALUE && action != SANE_ACTION_SET_AUTO) {
    DBG(1, "sane_control_option: no such action %d", action);
  } else if (option < 0 || option >= NUM_OPTIONS) {
    st = SANE_STATUS_INVAL;
  } else {
    DBG(2, "=>sane_control_option(), option = %d, name = %s, %s", option,
        s->opt[option].name ? s->opt[option].name : "", action == SANE_ACTION_GET_VALUE ? "SANE_ACTION_GET_VALUE"
                                                                                        : "SANE_ACTION_SET_VALUE");
    if (s->scanning && action != SANE_ACTION_GET_VALUE && option != OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS) {
      if (option >= OPT_GAMMA_VECTOR && option <= OPT_GAMMA_VECTOR_B) {
        DBG(3, "It is scanning, but XSane is still doing this.");
        st = SANE_STATUS_GOOD;
      } else {
        DBG(1, "It is scanning. The value cannot be set.");
        st = SANE_STATUS_DEVICE_BUSY;
      }
    } else if (!IsActive(s, option)) {
      st = SANE_STATUS_INVAL;
    } else if (action == SANE_ACTION_GET_VALUE) {
      st = s->opt[option].type == SANE_TYPE_GROUP || s->opt[option].type == SANE_TYPE_BUTTON || value
               ? getValue(s, option, value)
               : SANE_STATUS_INVAL;
    } else if (action == SANE_ACTION_SET_VALUE) {
      st = setValue(s, option, value, info);
    } else {
      // No option can be set automatically.
      st = SANE_STATUS_INVAL;
    }
  }
  DBG(2, "<=sane_control_option(), status = %s", get_error_string(st));
  return st;
}
