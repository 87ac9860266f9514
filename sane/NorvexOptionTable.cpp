// The descriptors and defaults of the 135 options, built at open from the device's
// abilities and non-volatile memory.
#include "NorvexOptionTable.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NorvexConstrain.h"
#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexGlobals.h"

const SANE_String_Const gColorDropout_list[] = {"No color dropout", "Red", "Green", "Blue", "Custom", "Auto", nullptr};
const SANE_String_Const gAdvColorDropoutMode_list[] = {"Normal", "Quality", nullptr};
const SANE_String_Const gColorMultistream_list[] = {"No Multi-Stream", "Color + Gray", "Color + BW",
                                                    "Color + Gray + BW", nullptr};
const SANE_String_Const gGrayMultistream_list[] = {"No Multi-Stream", "Gray + BW", nullptr};
const SANE_String_Const gRotate_list[] = {"None", "90", "180", "270", "Auto Orientation", nullptr};
const SANE_String_Const gBinarization_list[] = {"Dynamic Threshold", "Fixed Processing", "Halftone 1", "Halftone 2",
                                                "Halftone 3", "Halftone 4", "Halftone 5", "Halftone 6",
                                                "Halftone 7", "Halftone 8", "Diffusion", nullptr};
const SANE_String_Const gGrayImageMode_list[] = {"Document", "Photo", "Normal", nullptr};
const SANE_String_Const gCacheMode_list[] = {"None", "Page Number", "Memory Size", nullptr};
const SANE_String_Const gAOMode_list[] = {"Quick", "Full text", "Complexity", nullptr};
const SANE_String_Const gBGProcessMode_list[] = {"None", "Smooth", "Removal", nullptr};
const SANE_String_Const gBgColor_list[] = {"No processing", "Black", "White", nullptr};
const SANE_String_Const gBGProcessModeSettingType1_list[] = {"Auto", "Moire", nullptr};
const SANE_String_Const gBGProcessModeSettingType2_list[] = {"Custom", "Auto", nullptr};
const SANE_String_Const gColorMatch_list[] = {"None", "Document", "Photo", "Mix", nullptr};
const SANE_String_Const gAutoColorNonColorMode_list[] = {"BW", "Gray", nullptr};
const SANE_String_Const gAutoColorMode_list[] = {"Normal", "Ignore Paper Color", nullptr};
const SANE_String_Const gSplitImageMode_list[] = {"None", "Horizontal", "Vertical", nullptr};
const SANE_String_Const gAutoScanSourceSetting_list[] = {"ADF Duplex", "ADF Front", nullptr};
const SANE_String_Const gFormLineRemovalMode_list[] = {"None", "Form", "Horizontal", "Vertical", nullptr};
const SANE_String_Const gFilter_list[] = {"None", "Blur", "Sharpen", nullptr};
const SANE_String_Const gMergeImageMode_list[] = {"Merge Horizontally", "Merge Vertically",
                                                  "Merge Horizontally (Backside Flip)",
                                                  "Merge Vertically (Backside Flip)", nullptr};
const SANE_String_Const gFlipSideRotationMode_list[] = {"Book", "Fanfold", nullptr};
const SANE_String_Const gEdgeCleanupColorMode_list[] = {"White", "Black", nullptr};
const SANE_String_Const gStopScanAfterMultifeedMode_list[] = {"Stop", "Ask", nullptr};
const SANE_String_Const gBlankPageRemovalMode_list[] = {"Threshold", "Image Size", nullptr};
const SANE_String_Const gBgSetting_list[] = {"White Background", "Black Background", "Automatic", nullptr};
const SANE_String_Const gUltrasonicSensitivity_list[] = {"Auto", "Low", "Medium", "High", nullptr};

namespace {

const SANE_Range percentage_range = {SANE_FIX(-100.0), SANE_FIX(100.0), SANE_FIX(1.0)};
const SANE_Range u8_range = {0, 255, 0};
const SANE_Range percentage_range_int = {0, 100, 1};

SANE_Word fixedMm(double mm) { return SANE_FIX(mm); }

SANE_Status addName(SANE_String_Const *slots, int n, const char *name) {
  for (int i = 0; i < n; ++i) {
    if (slots[i]) continue;
    char *copy = strdup(name);
    if (!copy) return SANE_STATUS_NO_MEM;
    slots[i] = copy;
    return SANE_STATUS_GOOD;
  }
  return SANE_STATUS_NO_MEM;
}

SANE_Status statusList(SANE_String_Const *slots, bool enable) {
  SANE_Status st = addName(slots, 2, "Disable");
  if (st == SANE_STATUS_GOOD && enable) st = addName(slots, 2, "Enable");
  return st;
}

bool listHas(const SANE_String_Const *list, const char *name) {
  for (int i = 0; list[i]; ++i)
    if (strcmp(list[i], name) == 0) return true;
  return false;
}

// One option's descriptor; the description is the title.
SANE_Option_Descriptor &describe(Norvex_Scanner *s, int i, const char *name, const char *title, SANE_Value_Type type,
                                 SANE_Unit unit, SANE_Int size, SANE_Int cap) {
  SANE_Option_Descriptor &o = s->opt[i];
  o.name = name;
  o.title = title;
  o.desc = title;
  o.type = type;
  o.unit = unit;
  o.size = size;
  o.cap = cap;
  o.constraint_type = SANE_CONSTRAINT_NONE;
  return o;
}

void group(Norvex_Scanner *s, int i, const char *title, SANE_Int cap) {
  SANE_Option_Descriptor &o = s->opt[i];
  o.name = "";  // front-ends skip entries without a name, group headers too
  o.title = title;
  o.desc = "";
  o.type = SANE_TYPE_GROUP;
  o.size = 0;
  o.cap = cap;
}

void boolean(Norvex_Scanner *s, int i, const char *name, const char *title, bool def, SANE_Int cap) {
  describe(s, i, name, title, SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word), cap);
  s->val[i].b = def ? SANE_TRUE : SANE_FALSE;
}

void word(Norvex_Scanner *s, int i, const char *name, const char *title, SANE_Value_Type type, SANE_Unit unit,
          const SANE_Range *range, SANE_Word def, SANE_Int cap) {
  SANE_Option_Descriptor &o = describe(s, i, name, title, type, unit, sizeof(SANE_Word), cap);
  if (range) {
    o.constraint_type = SANE_CONSTRAINT_RANGE;
    o.constraint.range = range;
  }
  s->val[i].w = def;
}

void button(Norvex_Scanner *s, int i, const char *name, const char *title, SANE_Int cap) {
  describe(s, i, name, title, SANE_TYPE_BUTTON, SANE_UNIT_NONE, 0, cap);
}

bool g_noMemory = false;

void text(Norvex_Scanner *s, int i, const char *name, const char *title, const SANE_String_Const *list,
          const char *def, SANE_Int cap, SANE_Int size = 0) {
  SANE_Option_Descriptor &o = describe(s, i, name, title, SANE_TYPE_STRING, SANE_UNIT_NONE, 0, cap);
  if (list) {
    o.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    o.constraint.string_list = list;
    o.size = SANE_Int(max_string_size(list));
  }
  if (size > 0) o.size = size;
  if (o.size <= 0) o.size = 1;
  if (SetStringValue(s, i, def ? def : "") != SANE_STATUS_GOOD) g_noMemory = true;
}

SANE_Int sizeOfText(const char *t) { return SANE_Int(strlen(t) + 1); }

}  // namespace

size_t max_string_size(const SANE_String_Const *list) {
  size_t best = 0;
  for (size_t i = 0; list && list[i]; ++i) best = std::max(best, strlen(list[i]) + 1);
  return best;
}

source_mode match_source_mode(const Norvex_Device *dev, const char *name) {
  DBG(3, "match_source_mode: %s", name ? name : "(null)");
  for (int i = 0; dev && name && i < 7; ++i) {
    if (dev->source_list[i] && strcmp(dev->source_list[i], name) == 0) {
      DBG(3, "match_source_mode: found at %d mode: %d", i, int(dev->source_list_num[i]));
      return dev->source_list_num[i];
    }
  }
  DBG(1, "match_source_mode: source mode invalid");
  return QV_NORMAL;
}

SANE_Status add_color_mode(Norvex_Device *dev, color_mode mode, const char *name) {
  for (int i = 0; i < 4; ++i) {
    if (dev->color_list[i]) continue;
    if (!(dev->color_list[i] = strdup(name))) return SANE_STATUS_NO_MEM;
    dev->color_list_num[i] = mode;
    return SANE_STATUS_GOOD;
  }
  DBG(1, "add_color_mode: failed");
  return SANE_STATUS_NO_MEM;
}

SANE_Status add_source_mode(Norvex_Device *dev, source_mode mode, const char *name) {
  for (int i = 0; i < 7; ++i) {
    if (dev->source_list[i]) continue;
    if (!(dev->source_list[i] = strdup(name))) return SANE_STATUS_NO_MEM;
    dev->source_list_num[i] = mode;
    return SANE_STATUS_GOOD;
  }
  DBG(1, "add_source_mode: failed");
  return SANE_STATUS_NO_MEM;
}

SANE_Status Init_ultrasonic_status_list(Norvex_Device *dev, int on) {
  return statusList(dev->ultrasonic_status_list, on != 0);
}
SANE_Status Init_powersaving_status_list(Norvex_Device *dev, int on) {
  return statusList(dev->powersaving_status_list, on != 0);
}
SANE_Status Init_poweroff_status_list(Norvex_Device *dev, int on) {
  return statusList(dev->poweroff_status_list, on != 0);
}

SANE_Status SetStringValue(Norvex_Scanner *s, int i, const char *t) {
  const size_t room = s->opt[i].size > 0 ? size_t(s->opt[i].size) : 1;
  const size_t len = strnlen(t ? t : "", room - 1);
  char *copy = static_cast<char *>(malloc(room));
  if (!copy) return SANE_STATUS_NO_MEM;
  memcpy(copy, t ? t : "", len);
  memset(copy + len, 0, room - len);
  free(s->val[i].s);
  s->val[i].s = copy;
  return SANE_STATUS_GOOD;
}

long CropAdjustDots(SANE_Word fixedMillimetres, unsigned resolution) {
  const long long hundredths = std::llround(SANE_UNFIX(fixedMillimetres) * 100.0);
  constexpr long long kHundredthsPerInch = 2540;
  return long(hundredths * resolution / kHundredthsPerInch);  // integer: 254 x 150 / 2540 is exactly 15
}

bool ValueIs(const Norvex_Scanner *s, int i, const char *t) { return s->val[i].s && strcmp(s->val[i].s, t) == 0; }

void SetSettable(Norvex_Scanner *s, int i, bool on) {
  if (on) s->opt[i].cap |= SANE_CAP_SOFT_SELECT;
  else s->opt[i].cap &= ~SANE_CAP_SOFT_SELECT;
}

void SetActive(Norvex_Scanner *s, int i, bool on) {
  if (on) s->opt[i].cap &= ~SANE_CAP_INACTIVE;
  else s->opt[i].cap |= SANE_CAP_INACTIVE;
}

void FreeOptionValues(Norvex_Scanner *s) {
  for (int i = 0; i < NUM_OPTIONS; ++i) {
    if (s->opt[i].type == SANE_TYPE_STRING) {
      free(s->val[i].s);
      s->val[i].s = nullptr;
    }
  }
}

DeviceSizes GetDeviceSizes(const Norvex_Scanner *s) {
  DeviceSizes d{};
  const DEVICEABILITY_VER200 a = Driver().Ability(s);
  const double r = a.BaseRes ? +a.BaseRes : 300;
  d.flatbedWidth = a.FlatbedMaxWidth * 25.4 / r;
  d.flatbedLength = a.FlatbedMaxLength * 25.4 / r;
  d.adfWidth = a.ADFMaxWidth * 25.4 / r;
  d.adfLength = a.ADFMaxLength * 25.4 / r;
  return d;
}

int OpticalResolution(const Norvex_Scanner *s) {
  return Driver().Ability(s).OpticalRes;
}

int HalftoneCount(const Norvex_Scanner *s) {
  return Driver().Ability(s).HalftoneNum;
}

SANE_Word AreaLimit(double mm) { return NorvexStepAtOrAbove(0, kFixedStep, SANE_FIX(mm)); }

SANE_Int AvailableMemoryMiB() {
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  const long long mib = pages > 0 && size > 0 ? (long long)pages * size / (1 << 20) : 1;
  return SANE_Int(std::max(1LL, std::min(mib, 0x7FFFFFFFLL)));
}

SANE_Status InitSANEOptions(Norvex_Scanner *s) {
  DBG(2, "=>InitSANEOptions()");
  Norvex_Device *hw = s->hw;
  const NorvexDriver &driver = Driver();
  auto has = [&](DeviceCapability c) { return driver.Has(s, c); };
  const DeviceMemory memory = driver.Memory(s);
  g_noMemory = false;
  memset(s->opt, 0, sizeof s->opt);
  memset(s->val, 0, sizeof s->val);

  // ---- 0 to 12: count, mode, geometry
  SANE_Option_Descriptor &count = describe(s, OPT_NUM_OPTS, "", "Number of options", SANE_TYPE_INT, SANE_UNIT_NONE,
                                           sizeof(SANE_Word), kCapReadOnly);
  count.desc = "";
  s->val[OPT_NUM_OPTS].w = NUM_OPTIONS;
  group(s, OPT_MODE_GROUP, "Scan Mode", 0);
  text(s, OPT_MODE, "mode", "Scan Mode", hw->color_list, "Color", kCapSettable);
  s->c_mode = QV_TRUECOLOR;
  hw->dpi_range = {75, SANE_Word(std::max(75, 2 * OpticalResolution(s))), 1};
  word(s, OPT_RESOLUTION, "resolution", "Scan Resolution", SANE_TYPE_INT, SANE_UNIT_DPI, &hw->dpi_range, 300,
       kCapSettable);
  if (s->val[OPT_RESOLUTION].w > hw->dpi_range.max) s->val[OPT_RESOLUTION].w = hw->dpi_range.max;
  boolean(s, OPT_PREVIEW, "preview", "Preview", false, kCapSettable);
  text(s, OPT_SOURCE, "source", "Scan Source", hw->source_list, hw->source_list[0], kCapSettable);
  s->source_mode = match_source_mode(hw, s->val[OPT_SOURCE].s);

  group(s, OPT_GEOMETRY_GROUP, "Geometry", 0);
  const DeviceSizes sz = GetDeviceSizes(s);
  double width = sz.adfWidth, length = sz.adfLength;
  if (s->source_mode == QV_NORMAL) {
    width = sz.flatbedWidth;
    length = sz.flatbedLength;
  } else if (s->source_mode == QV_AUTOMATIC) {
    width = std::max(sz.flatbedWidth, sz.adfWidth);
    length = std::max(sz.flatbedLength, sz.adfLength);
  }
  hw->x_range = {0, AreaLimit(width), kFixedStep};
  hw->y_range = {0, AreaLimit(length), kFixedStep};
  word(s, OPT_TL_X, "tl-x", "Top-left x", SANE_TYPE_FIXED, SANE_UNIT_MM, &hw->x_range, 0, kCapSettable);
  word(s, OPT_TL_Y, "tl-y", "Top-left y", SANE_TYPE_FIXED, SANE_UNIT_MM, &hw->y_range, 0, kCapSettable);
  word(s, OPT_BR_X, "br-x", "Bottom-right x", SANE_TYPE_FIXED, SANE_UNIT_MM, &hw->x_range, hw->x_range.max,
       kCapSettable);
  word(s, OPT_BR_Y, "br-y", "Bottom-right y", SANE_TYPE_FIXED, SANE_UNIT_MM, &hw->y_range, hw->y_range.max,
       kCapSettable);
  boolean(s, OPT_CENTER_ALIGNMENT, "center-alignment", "Center Alignment", true, kCapSettable);
  s->bCenterAlignment = 1;
  boolean(s, OPT_LONG_PAPER_SCAN, "long-paper-scan", "Long paper scan", false,
          s->bSupportLongPageScan ? kCapSettable : kCapSettable | kCapInactive);
  s->bEnableLongPage = 0;

  // ---- 13 to 20: multi-feed detection
  group(s, OPT_MULTIFEED_GROUP, "Multi-Feed Detection", kCapAdvanced);
  const bool ultrasonicEnable = listHas(hw->ultrasonic_status_list, "Enable");
  text(s, OPT_ULTRASONIC, "ultrasonic", "Ultrasonic Detection", hw->ultrasonic_status_list, "Disable",
       kCapAdvanced | (ultrasonicEnable ? kCapSettable : kCapReadOnly));
  const bool sensitivity = has(DeviceCapability::UltrasonicSensitivity);
  text(s, OPT_ULTRASONIC_SENSITIVITY, "ultrasonic-sensitivity", "Ultrasonic Detection Sensitivity",
       gUltrasonicSensitivity_list, "Auto", kCapAdvanced | kCapReadOnly | (sensitivity ? 0 : kCapInactive));
  text(s, OPT_ADDITIONAL_LENGTH_DETECTION, "additional-length-detection", "Additional Length Detection",
       hw->additional_length_detection_status_list, "Disable", kCapAdvanced | kCapSettable);
  hw->additional_length_detection_range = {0, 0, kFixedStep};
  word(s, OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH, "additional-length-detection-length", "Length", SANE_TYPE_FIXED,
       SANE_UNIT_NONE, &hw->additional_length_detection_range, 0, kCapAdvanced | kCapSettable | kCapInactive);
  boolean(s, OPT_STOP_SCANNING_AFTER_MULTIFEED, "stop-scanning-after-multifeed", "Stop Scanning after Multi-Feed",
          false, kCapAdvanced | (ultrasonicEnable ? kCapSettable : kCapReadOnly));
  const bool ask = has(DeviceCapability::AskAfterMultiFeed);
  text(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, "stop-scanning-after-multifeed-mode",
       "Stop Scanning after Multi-Feed Mode", gStopScanAfterMultifeedMode_list, "Stop",
       kCapAdvanced | kCapReadOnly | (ask ? 0 : kCapInactive));
  hw->multifeed_ask_mode_range = {0, 3, 1};
  word(s, OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS, "stop-scanning-after-multifeed-ask-mode-status",
       "Status", SANE_TYPE_INT, SANE_UNIT_NONE, &hw->multifeed_ask_mode_range, 0,
       kCapAdvanced | kCapSettable | kCapInactive);

  // ---- 21 to 25: power
  group(s, OPT_POWERMANAGEMENT_GROUP, "Power Management", 0);
  const WORD savingTime = memory.powerSavingTime, offTime = memory.powerOffTime;
  const bool savingOn = s->bSupportPowerSaving && savingTime != 0;
  const bool offOn = s->bSupportPoweroff && offTime != 0;
  text(s, OPT_POWERSAVING, "powersaving", "Energy Saving", hw->powersaving_status_list,
       savingOn ? "Enable" : "Disable", listHas(hw->powersaving_status_list, "Enable") ? kCapSettable : kCapReadOnly);
  hw->powersavingtime_range = {1, 240, 1};
  word(s, OPT_POWERSAVING_TIME, "powersaving-time", "Energy Saving [minute]", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->powersavingtime_range, savingOn ? std::min<SANE_Word>(savingTime, 240) : 15,
       kCapSettable | (savingOn ? 0 : kCapInactive));
  text(s, OPT_POWEROFF, "poweroff", "Power Off", hw->poweroff_status_list, offOn ? "Enable" : "Disable",
       listHas(hw->poweroff_status_list, "Enable") ? kCapSettable : kCapReadOnly);
  hw->powerofftime_range = {s->val[OPT_POWERSAVING_TIME].w, 480, 1};
  SANE_Word off = offOn ? std::min<SANE_Word>(offTime, 480) : 240;
  if (off < hw->powerofftime_range.min) off = hw->powerofftime_range.min;  // never below the saving time
  word(s, OPT_POWEROFF_TIME, "poweroff-time", "Power off [minute]", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->powerofftime_range, off, kCapSettable | (offOn ? 0 : kCapInactive));

  // ---- 26 to 32: enhancement
  group(s, OPT_ENHANCEMENT_GROUP, "Enhancement", 0);
  word(s, OPT_BRIGHTNESS, "brightness", "Brightness", SANE_TYPE_FIXED, SANE_UNIT_PERCENT, &percentage_range, 0,
       kCapSettable);
  word(s, OPT_CONTRAST, "contrast", "Contrast", SANE_TYPE_FIXED, SANE_UNIT_PERCENT, &percentage_range, 0,
       kCapSettable);
  static const char *const gammaNames[4] = {"gamma-table", "red-gamma-table", "green-gamma-table",
                                            "blue-gamma-table"};
  static const char *const gammaTitles[4] = {"Image intensity", "Red intensity", "Green intensity",
                                             "Blue intensity"};
  static const char *const gammaDescs[4] = {
      "Gamma-correction table.  In color mode this option equally affects the red, green, and blue channels "
      "simultaneously (i.e., it is an intensity gamma table).",
      "Gamma-correction table for the red band.", "Gamma-correction table for the green band.",
      "Gamma-correction table for the blue band."};
  for (int k = 0; k < 4; ++k) {
    SANE_Option_Descriptor &o = describe(s, OPT_GAMMA_VECTOR + k, gammaNames[k], gammaTitles[k], SANE_TYPE_INT,
                                         SANE_UNIT_NONE, 256 * sizeof(SANE_Word), kCapSettable);
    o.desc = gammaDescs[k];
    o.constraint_type = SANE_CONSTRAINT_RANGE;
    o.constraint.range = &u8_range;
    s->val[OPT_GAMMA_VECTOR + k].wa = s->gamma_table[k];
  }

  // ---- 33 to 49: scanner information
  group(s, OPT_SCANNER_INFO_GROUP, "Scanner Information", 0);
  char serial[24];
  memcpy(serial, memory.serial, 23);
  serial[23] = '\0';
  // The scanner's own facts: shown, never set.
  text(s, OPT_SCANNER_SN, "serial-number", "Serial Number", nullptr, serial, kCapReadOnly, 24);
  const DeviceNames names = driver.Names(s);
  text(s, OPT_SCANNER_MODEL_NAME, "scanner-model-name", "Scanner Model", nullptr, names.model.c_str(), kCapReadOnly,
       names.modelSize);
  snprintf(g_szDeviceInfo, sizeof g_szDeviceInfo, "%04X:%04X:%s:%s", unsigned(g_nVid) & 0xFFFF,
           unsigned(g_nPid) & 0xFFFF, g_szDriverVer, names.firmware.c_str());
  text(s, OPT_DEVICE_INFO, "device-info", "Device Information", nullptr, g_szDeviceInfo, kCapReadOnly,
       sizeOfText(g_szDeviceInfo));

  struct Counter {
    int value, reset;
    const char *name, *title, *resetName, *resetTitle;
    DWORD count;
    bool available;
  };
  const bool byDirection = memory.hasRollerDirectionCounts;
  const Counter counters[] = {
      {OPT_PADSCAN_COUNT, OPT_RESET_PADSCAN_COUNT, "padscan-count", "ADF Pad Count", "reset-padscan-count",
       "Reset Pad Count", memory.padScanCount, true},
      {OPT_ROLLER_COUNT, OPT_RESET_ROLLER_COUNT, "roller-count", "ADF Roller Count", "reset-roller-count",
       "Reset Roller Count", memory.rollerCount, true},
      {OPT_REVERSE_ROLLER_COUNT, OPT_RESET_REVERSE_ROLLER_COUNT, "reverse-roller-count", "Reverse Roller Count",
       "reset-reverse-roller-count", "Reset Reverse Roller Count", memory.reverseRollerCount, byDirection},
      {OPT_PICKUP_ROLLER_COUNT, OPT_RESET_PICKUP_ROLLER_COUNT, "pickup-roller-count", "Pickup Roller Count",
       "reset-pickup-roller-count", "Reset Pickup Roller Count", memory.pickupRollerCount, byDirection},
  };
  for (const Counter &c : counters) {
    const bool valid = c.available && driver.CountKnown(c.count);
    word(s, c.value, c.name, c.title, SANE_TYPE_INT, SANE_UNIT_NONE, nullptr,
         SANE_Word(c.available ? c.count : 0), kCapReadOnly | (valid ? 0 : kCapInactive));
    button(s, c.reset, c.resetName, c.resetTitle, kCapSettable | (valid ? 0 : kCapInactive));
  }
  const DeviceSources sources = driver.Sources(s);
  const bool simplex = sources.countsSimplex, duplex = sources.countsDuplex;
  const DWORD flatbedCount = memory.flatbedScanCount;
  const bool flatbed = sources.countsFlatbed && driver.CountKnown(flatbedCount);
  word(s, OPT_ADF_SIMPLEX_COUNT, "adf-simplex-count", "ADF Simplex Count", SANE_TYPE_INT, SANE_UNIT_NONE, nullptr,
       simplex ? SANE_Word(memory.adfSimplexScanCount) : 0,
       kCapReadOnly | (simplex ? 0 : kCapInactive));
  word(s, OPT_ADF_DUPLEX_COUNT, "adf-duplex-count", "ADF Duplex Count", SANE_TYPE_INT, SANE_UNIT_NONE, nullptr,
       duplex ? SANE_Word(memory.adfDuplexScanCount) : 0,
       kCapReadOnly | (duplex ? 0 : kCapInactive));
  word(s, OPT_FLATBED_COUNT, "flatbed-count", "Flatbed Count", SANE_TYPE_INT, SANE_UNIT_NONE, nullptr,
       flatbed ? SANE_Word(flatbedCount) : 0, kCapReadOnly | (flatbed ? 0 : kCapInactive));
  word(s, OPT_GET_ADF_STATUS, "get-adf-status", "ADFStatus", SANE_TYPE_INT, SANE_UNIT_NONE, nullptr, 0,
       kCapReadOnly);
  const unsigned by = memory.bornYear, bm = memory.bornMonth, bd = memory.bornDay;
  snprintf(g_szBornDate, sizeof g_szBornDate, "%04u/%02u/%02u", by % 10000, bm % 100, bd % 100);
  text(s, OPT_GET_BORN_DATE, "get-born-date", "Born Date", nullptr, g_szBornDate, kCapReadOnly,
       sizeOfText(g_szBornDate));

  group(s, OPT_CALIBRATION_GROUP, "Calibration", 0);
  const bool calibration = has(DeviceCapability::ManualCalibration);
  button(s, OPT_CALIBRATION, "manual-calibration", "Calibration", kCapSettable | (calibration ? 0 : kCapInactive));

  // ---- 52 to 90: image processing
  const SANE_Int adv = kCapAdvanced | kCapSettable;
  group(s, OPT_IMAGE_PROCESS_GROUP, "Image Processing", kCapAdvanced);
  boolean(s, OPT_AUTO_CROP_DESKEW, "autocropdeskew", "Auto Crop Deskew", true, adv);
  // An inch inward at most, on steps through the default 0.
  const SANE_Word cropMin = NorvexGridMinThrough(fixedMm(-25.4), kFixedStep, 0);
  hw->crop_adj_top_range = {cropMin, hw->overscan_top_range.max, kFixedStep};
  hw->crop_adj_bottom_range = {cropMin, hw->overscan_bottom_range.max, kFixedStep};
  hw->crop_adj_left_range = {cropMin, hw->overscan_left_range.max, kFixedStep};
  hw->crop_adj_right_range = {cropMin, hw->overscan_right_range.max, kFixedStep};
  word(s, OPT_AUTO_CROP_DESKEW_ADJ_TOP, "crop-adjust-top", "Adjust Top", SANE_TYPE_FIXED, SANE_UNIT_MM,
       &hw->crop_adj_top_range, 0, adv);
  word(s, OPT_AUTO_CROP_DESKEW_ADJ_BOTTOM, "crop-adjust-bottom", "Adjust Bottom", SANE_TYPE_FIXED, SANE_UNIT_MM,
       &hw->crop_adj_bottom_range, 0, adv);
  word(s, OPT_AUTO_CROP_DESKEW_ADJ_LEFT, "crop-adjust-left", "Adjust Left", SANE_TYPE_FIXED, SANE_UNIT_MM,
       &hw->crop_adj_left_range, 0, adv);
  word(s, OPT_AUTO_CROP_DESKEW_ADJ_RIGHT, "crop-adjust-right", "Adjust Right", SANE_TYPE_FIXED, SANE_UNIT_MM,
       &hw->crop_adj_right_range, 0, adv);
  boolean(s, OPT_BAD_PIXEL_REMOVAL, "bad-pixel-removal", "Bad Pixel Removal", true, adv);
  boolean(s, OPT_FLATBED_MULTICROP, "flatbed-multi-crop", "Flatbed Multiple Crop", false, adv);
  text(s, OPT_BACKGROUND_SETTING, "bg-setting", "Background Setting", gBgSetting_list, "Automatic", adv);
  s->adv_setting.BgSetting = QV_BG_SETTING_MODE_AUTO;
  // The edge clean-up range and the feeder-only options below are read by the handler.
  hw->edge_cleanup_range = {1, 1, 1};
  OnAutoCropDeskewChange(s);

  text(s, OPT_ROTATION, "rotate", "Rotate", gRotate_list, "None", adv);
  text(s, OPT_AUTO_ORIENTATION_MODE, "auto-orientation-mode", "Auto Orientation Mode", gAOMode_list, "Quick",
       adv | kCapInactive);
  boolean(s, OPT_PUNCH_HOLE_REMOVAL, "punch-hole-removal", "Punch Hole Removal", false, adv);
  boolean(s, OPT_BLANKPAGE_REMOVAL, "blank-page-removal", "Blank Page Removal", false, adv);
  text(s, OPT_BLANKPAGE_REMOVAL_MODE, "blank-page-removal-mode", "Blank Page Removal Mode",
       gBlankPageRemovalMode_list, "Threshold", kCapAdvanced | kCapReadOnly);
  word(s, OPT_BLANKPAGE_REMOVAL_THRESHOLD, "blank-page-threshold", "Blank Page Removal Threshold", SANE_TYPE_INT,
       SANE_UNIT_PERCENT, &percentage_range_int, 50, kCapAdvanced | kCapReadOnly);
  // Tenths in fixed point are not exact: the steps pass through the default instead.
  hw->blank_page_removal_image_size_range = {NorvexGridMinThrough(6553, 6553, SANE_FIX(3.0)), SANE_FIX(1000.0), 6553};
  word(s, OPT_BLANKPAGE_REMOVAL_IMAGE_SIZE, "blank-page-image-size", "Blank Page Removal Image Size (KB)",
       SANE_TYPE_FIXED, SANE_UNIT_NONE, &hw->blank_page_removal_image_size_range, SANE_FIX(3.0),
       kCapAdvanced | kCapReadOnly);
  const bool color = color_mode_has_color(s, s->c_mode);
  const bool gray = color_mode_has_gray(s, s->c_mode);
  const bool bw = color_mode_has_bw(s, s->c_mode);
  const SANE_Int dropCap = kCapAdvanced | ((gray || bw) ? kCapSettable : kCapReadOnly);
  text(s, OPT_COLORDROPOUT, "color-dropout", "Color Dropout", gColorDropout_list, "No color dropout", dropCap);
  boolean(s, OPT_ADV_COLORDROPOUT, "adv-color-dropout", "Advanced Color Dropout", false, dropCap);
  const SANE_Int dropDependent =
      kCapAdvanced | ((gray || bw) && !ValueIs(s, OPT_COLORDROPOUT, "No color dropout") ? kCapSettable : kCapReadOnly);
  text(s, OPT_ADV_COLORDROPOUT_MODE, "adv-color-dropout-mode", "Mode", gAdvColorDropoutMode_list, "Normal",
       dropDependent);
  hw->adv_color_dropout_threshold_range = {0, 20, 1};
  word(s, OPT_ADV_COLORDROPOUT_Threshold, "adv-color-dropout-threshold", "Threshold", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->adv_color_dropout_threshold_range, 10, dropDependent);
  hw->color_dropout_custom_color_r_range = hw->color_dropout_custom_color_g_range =
      hw->color_dropout_custom_color_b_range = {0, 255, 1};
  word(s, OPT_COLORDROPOUT_CUSTOM_R, "color-dropout-custom-color-red", "Red", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->color_dropout_custom_color_r_range, 128, dropDependent);
  word(s, OPT_COLORDROPOUT_CUSTOM_G, "color-dropout-custom-color-green", "Green", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->color_dropout_custom_color_g_range, 128, dropDependent);
  word(s, OPT_COLORDROPOUT_CUSTOM_B, "color-dropout-custom-color-blue", "Blue", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->color_dropout_custom_color_b_range, 128, dropDependent);
  const SANE_Int bwCap = kCapAdvanced | (bw ? kCapSettable : kCapReadOnly);
  boolean(s, OPT_DESPECKLE, "despeckle", "Despeckle", false, bwCap);
  hw->despeckle_ratio_range = {1, 30, 1};
  word(s, OPT_DESPECKLE_RATIO, "despeckle-ratio", "Noise Radius", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->despeckle_ratio_range, 1, bwCap);
  hw->despeckle_dots_range = {0, 8, 1};
  word(s, OPT_DESPECKLE_DOTSNUMBER, "despeckle-dotsnumber", "Noise Number", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->despeckle_dots_range, 0, bwCap);
  OnDespeckleModeChange(s);
  text(s, OPT_FORM_LINE_REMOVAL, "form-line-removal", "Line Removal", gFormLineRemovalMode_list, "None", bwCap);
  hw->form_line_removal_line_length_range = {10, 2500, 1};
  word(s, OPT_FORM_LINE_REMOVAL_LINE_LENGTH, "form-line-removal-line-length", "Line Removal Line Length (mm)",
       SANE_TYPE_INT, SANE_UNIT_NONE, &hw->form_line_removal_line_length_range, 100, bwCap);
  OnFormLineRemovalChange(s);

  boolean(s, OPT_INVERT, "invert", "Invert", false, adv);
  boolean(s, OPT_DESCREEN, "descreen", "Descreen", false, adv);
  text(s, OPT_FILTER, "filter-mode", "Filter", gFilter_list, "None", adv);
  boolean(s, OPT_MIRROR, "mirror", "Mirror", false, adv);
  const bool feeder = s->source_mode == QV_ADF || s->source_mode == QV_ADF_REAR ||
                      s->source_mode == QV_ADF_DUPLEX || s->source_mode == QV_MERGE_TWO_SIDES;
  text(s, OPT_BG_COLOR_SETTING, "bg-color-setting", "Background Color Setting", gBgColor_list, "No processing",
       feeder ? kCapInactive : adv);
  text(s, OPT_SPLIT_IMAGE, "split-image", "Split Image", gSplitImageMode_list, "None", adv);
  boolean(s, OPT_EDGE_CLEANUP, "edge-cleanup", "Edge Cleanup", false, adv);
  text(s, OPT_EDGE_CLEANUP_COLOR, "edge-cleanup-color", "Edge Cleanup Color", gEdgeCleanupColorMode_list, "White",
       kCapAdvanced | kCapReadOnly | kCapInactive);
  word(s, OPT_EDGE_CLEANUP_RANGE, "edge-cleanup-range", "Edge Cleanup Range", SANE_TYPE_INT, SANE_UNIT_MM,
       &hw->edge_cleanup_range, 1, kCapAdvanced | kCapReadOnly | kCapInactive);
  boolean(s, OPT_EDGE_EXTEND, "edge-extend", "Edge Extend", false, kCapAdvanced | kCapReadOnly | kCapInactive);
  boolean(s, OPT_BOOK_SCAN_CORRECTION, "book-scan-correction", "Book Scan Correction", false,
          adv | (feeder ? kCapInactive : 0));
  // Both options were built after the auto-crop handler ran at its place in the table.
  if (!feeder) SetSettable(s, OPT_BG_COLOR_SETTING, !s->val[OPT_AUTO_CROP_DESKEW].b);
  if (feeder) s->opt[OPT_BOOK_SCAN_CORRECTION].cap = kCapInactive;
  OnScanSizeChange(s);

  group(s, OPT_MERGE2SIDES_GROUP, "Merge Two Sides", kCapAdvanced);
  text(s, OPT_MERGE2SIDES_MODE, "merge-two-sides-mode", "Merge Two Sides Mode", gMergeImageMode_list,
       "Merge Horizontally", adv | (s->source_mode == QV_MERGE_TWO_SIDES ? 0 : kCapInactive));

  group(s, OPT_BG_PROCESS_GROUP, "Background processing", kCapAdvanced);
  const SANE_Int bgCap = kCapAdvanced | ((color || gray) ? kCapSettable : kCapReadOnly);
  text(s, OPT_BG_PROCESS, "background-processing", "Background processing", gBGProcessMode_list, "None", bgCap);
  hw->bg_process_sensitivity_range = {0, 4, 1};
  word(s, OPT_BG_PROCESS_SENSITIVITY, "background-processing-sensitivity", "Sensitivity", SANE_TYPE_INT,
       SANE_UNIT_NONE, &hw->bg_process_sensitivity_range, 0, bgCap | kCapInactive);
  text(s, OPT_BG_PROCESS_SETTING, "background-processing-setting", "Mode", gBGProcessModeSettingType1_list, "Auto",
       bgCap | kCapInactive, SANE_Int(std::max(max_string_size(gBGProcessModeSettingType1_list),
                                               max_string_size(gBGProcessModeSettingType2_list))));
  hw->bg_process_fillcolor_gray_range = hw->bg_process_fillcolor_r_range = hw->bg_process_fillcolor_g_range =
      hw->bg_process_fillcolor_b_range = {0, 255, 1};
  word(s, OPT_BG_PROCESS_FILLCOLOR_GRAY, "background-processing-fillcolor-gray", "Gray", SANE_TYPE_INT,
       SANE_UNIT_NONE, &hw->bg_process_fillcolor_gray_range, 255, bgCap | kCapInactive);
  word(s, OPT_BG_PROCESS_FILLCOLOR_R, "background-processing-fillcolor-r", "Red", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->bg_process_fillcolor_r_range, 255, bgCap | kCapInactive);
  word(s, OPT_BG_PROCESS_FILLCOLOR_G, "background-processing-fillcolor-g", "Green", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->bg_process_fillcolor_g_range, 255, bgCap | kCapInactive);
  word(s, OPT_BG_PROCESS_FILLCOLOR_B, "background-processing-fillcolor-b", "Blue", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->bg_process_fillcolor_b_range, 255, bgCap | kCapInactive);
  s->adv_setting.BackgroundProcess.BGProcess = 0;
  s->adv_setting.BackgroundProcess.FillColor_Gray = s->adv_setting.BackgroundProcess.FillColor_R =
      s->adv_setting.BackgroundProcess.FillColor_G = s->adv_setting.BackgroundProcess.FillColor_B = 255;

  group(s, OPT_PATCH_CODE_GROUP, "Patch Code", kCapAdvanced);
  boolean(s, OPT_PATCH_CODE_DETECTION, "patch-code-detection", "Patch Code Detection", false, adv);

  group(s, OPT_DOCUMENT_TYPE_GROUP, "Document Type", 0);
  text(s, OPT_GRAY_TYPE, "gray_doc_type", "Gray", gGrayImageMode_list, "Document",
       gray ? kCapSettable : kCapReadOnly);
  hw->gray_doc_threshold_range = {0, 255, 1};
  word(s, OPT_GRAY_THRESHOLD, "gray_doc_threshold", "Threshold", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->gray_doc_threshold_range, 230, gray ? kCapSettable : kCapReadOnly);
  s->adv_setting.Gray.GrayQuality = 0;
  s->adv_setting.Gray.Threshold = 230;
  // The binarization list of this device: cut after its halftone patterns.
  const int halftones = HalftoneCount(s);
  memset(hw->binarization_list, 0, sizeof hw->binarization_list);
  for (int i = 0; i < 12; ++i) hw->binarization_list[i] = gBinarization_list[i];
  if (halftones <= 7) {
    hw->binarization_list[halftones + 2] = "Diffusion";
    for (int i = halftones + 3; i < 12; ++i) hw->binarization_list[i] = nullptr;
  }
  text(s, OPT_BINARIZATION, "binarization", "Binarization", hw->binarization_list, "Dynamic Threshold", bwCap);
  hw->binarization_sensitivity_threshold_range = {1, 30, 1};
  word(s, OPT_BINARIZATION_SENSITIVITY_THRESHOLD, "binarization-value", "Sensitivity", SANE_TYPE_INT,
       SANE_UNIT_NONE, &hw->binarization_sensitivity_threshold_range, 20, bwCap);
  word(s, OPT_BINARIZATION_BRIGHTNESS, "binarization-brightness", "Brightness", SANE_TYPE_FIXED, SANE_UNIT_PERCENT,
       &percentage_range, 0, bwCap);
  s->adv_setting.BW.Binarization = 0;
  s->adv_setting.BW.Sensitivity = 20;

  group(s, OPT_CACHE_MODE_GROUP, "Cache", kCapAdvanced);
  text(s, OPT_CACHE_MODE, "cachemode", "Mode", gCacheMode_list, "Memory Size", adv);
  boolean(s, OPT_CACHE_MODE_SETTING_1, "cachemode-use-default", "Default", true, adv);
  hw->cache_mode_setting_2_range = {1, AvailableMemoryMiB(), 1};
  word(s, OPT_CACHE_MODE_SETTING_2, "cachemode-value", "Memory Size", SANE_TYPE_INT, SANE_UNIT_NONE,
       &hw->cache_mode_setting_2_range, 1, kCapAdvanced | kCapReadOnly);
  s->adv_setting.CacheMode.Mode = 2;

  group(s, OPT_EXTRA_SCAN_SETTING_GROUP, "Extra Scan Settings", 0);
  const bool opposite = has(DeviceCapability::EjectToOpposite);
  const bool stopEject = has(DeviceCapability::StopEjectLength);
  boolean(s, OPT_EJECT_TO_OPPOSITE, "eject-paper-opposite-side", "Eject paper to opposite side", false,
          kCapSettable | (opposite ? 0 : kCapInactive));
  boolean(s, OPT_STOP_EJECT_AFTER_SCAN_LENGTH, "stop-eject-after-scan-length", "Stop eject paper after scan length",
          false, kCapSettable | (stopEject ? 0 : kCapInactive));
  button(s, OPT_EJECTPAPER, "eject-paper", "Eject paper", kCapSettable | (stopEject ? 0 : kCapInactive));

  group(s, OPT_PREFEED_GROUP, "Feeding", 0);
  const bool prefeed = has(DeviceCapability::Prefeed);
  boolean(s, OPT_PREFEED, "prefeed", "Pre-Feed", false, kCapSettable | (prefeed ? 0 : kCapInactive));
  hw->prefeed_time_range = {NorvexGridMinThrough(0x8000, 6553, SANE_FIX(2.0)), 0x50000, 6553};
  word(s, OPT_PREFEED_TIME, "prefeed-time", "Pre-Feed time (seconds)", SANE_TYPE_FIXED, SANE_UNIT_NONE,
       &hw->prefeed_time_range, SANE_FIX(2.0), kCapSettable | (prefeed ? 0 : kCapInactive));

  group(s, OPT_MULTISTREAM_GROUP, "Multi-Stream", kCapAdvanced);
  text(s, OPT_MULTISTREAM_LIST, "multistream-list", "Multi-Stream List", gColorMultistream_list, "No Multi-Stream",
       adv, SANE_Int(std::max(max_string_size(gColorMultistream_list), max_string_size(gGrayMultistream_list))));
  s->adv_setting.MultistreamColorType = 0;
  s->adv_setting.MultistreamListMode = 0;

  group(s, OPT_COLOR_MATCH_GROUP, "Color Match", kCapAdvanced);
  memset(hw->color_match_list, 0, sizeof hw->color_match_list);
  for (int i = 0; i < 5; ++i) hw->color_match_list[i] = gColorMatch_list[i];
  if (!g_pInitStatus || !g_pInitStatus->loadCM_success) hw->color_match_list[2] = hw->color_match_list[3] = nullptr;
  text(s, OPT_COLOR_MATCH, "color-match-type", "Color Match", hw->color_match_list, "Document",
       kCapAdvanced | (color ? kCapSettable : kCapReadOnly));
  s->adv_setting.Color.ColorMatch = QV_COLORMATCH_DOCUMENT;

  group(s, OPT_AUTO_COLOR_DETECTION_GROUP, "Auto Color Detection", 0);
  hw->auto_color_sensitivity_range = {1, 99, 1};
  text(s, OPT_AUTO_COLOR_FRONT_NON_COLOR_OUTMODE, "auto-color-front-noncolor-mode",
       "Front Page Non Color Output Mode", gAutoColorNonColorMode_list, "BW", kCapReadOnly);
  word(s, OPT_AUTO_COLOR_FRONT_SENSITIVITY, "auto-color-front-sensitivity", "Front Page Auto Color Sensitivity",
       SANE_TYPE_INT, SANE_UNIT_NONE, &hw->auto_color_sensitivity_range, 37, kCapReadOnly);
  text(s, OPT_AUTO_COLOR_FRONT_MODE, "auto-color-front-mode", "Front Page Auto Color Mode", gAutoColorMode_list,
       "Normal", kCapReadOnly);
  text(s, OPT_AUTO_COLOR_BACK_NON_COLOR_OUTMODE, "auto-color-back-noncolor-mode", "Back Page Non Color Output Mode",
       gAutoColorNonColorMode_list, "BW", kCapReadOnly);
  word(s, OPT_AUTO_COLOR_BACK_SENSITIVITY, "auto-color-back-sensitivity", "Back Page Auto Color Sensitivity",
       SANE_TYPE_INT, SANE_UNIT_NONE, &hw->auto_color_sensitivity_range, 37, kCapReadOnly);
  text(s, OPT_AUTO_COLOR_BACK_MODE, "auto-color-back-mode", "Back Page Auto Color Mode", gAutoColorMode_list,
       "Normal", kCapReadOnly);

  group(s, OPT_ADVANCED_SCAN_SOURCE_SETTING_GROUP, "Advanced Scan Source Setting", 0);
  bool automatic = false;
  for (int i = 0; i < 7; ++i)
    if (hw->source_list[i] && strcmp(hw->source_list[i], "Automatic") == 0) automatic = true;
  if (automatic) DBG(3, "\"%s\" found.", "Automatic");
  text(s, OPT_AUTO_SCAN_SOURCE_SETTING, "auto-scan-source-setting", "Auto Scan Source Setting",
       gAutoScanSourceSetting_list, "ADF Duplex", kCapSettable | (automatic ? 0 : kCapInactive));

  group(s, OPT_FLIP_SIDE_ROTATION_GROUP, "Flip Side Rotation", 0);
  const bool flip = s->source_mode == QV_ADF_DUPLEX || (s->source_mode == QV_AUTOMATIC && g_bSupportDuplex);
  text(s, OPT_FLIP_SIDE_ROTATION, "flip-side-rotation", "Flip Side Rotation", gFlipSideRotationMode_list, "Book",
       flip ? kCapSettable : kCapReadOnly);
  DBG(2, "<=InitSANEOptions()");
  return g_noMemory ? SANE_STATUS_NO_MEM : SANE_STATUS_GOOD;
}
