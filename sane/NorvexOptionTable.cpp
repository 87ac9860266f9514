// The option lists, the device's lists filled at open, and the helpers the handlers
// share; the options themselves are rows of NorvexOptionSpecs.cpp.
#include "NorvexOptionTable.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "NorvexConstrain.h"
#include "NorvexDebug.h"
#include "NorvexDriver.h"

const SANE_String_Const gColorDropout_list[] = {"No color dropout", "Red", "Green", "Blue", "Custom", "Auto", nullptr};
const SANE_String_Const gAdvColorDropoutMode_list[] = {"Normal", "Quality", nullptr};
// MultistreamListModeOf turns a position in this list into a mode through its kColourModes table,
// so both must keep the same order: "Color + BW" at index 2 reads as QV_MULTISTREAM_Color_BW.
const SANE_String_Const gColorMultistream_list[] = {"No Multi-Stream", "Color + Gray", "Color + BW",
                                                    "Color + Gray + BW", nullptr};
const SANE_String_Const gGrayMultistream_list[] = {"No Multi-Stream", "Gray + BW", nullptr};
// The page chain compares the rotation option with these exact texts ("90", "Auto Orientation");
// rewording one here alone makes its branch there stop matching, without an error.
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

// Puts a heap copy of name in the first empty slot, so entries stay in call order without gaps. A
// full list and a failed copy both return NO_MEM. No terminator is written: readers that stop at
// null rely on the slot after the last entry being null.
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

// "Disable" is added in either case and first, so it has index 0; without the feature it is the
// sole choice. Meant for empty slots: once both texts are in, a further call finds no room and
// returns NO_MEM.
SANE_Status statusList(SANE_String_Const *slots, bool enable) {
  SANE_Status st = addName(slots, 2, "Disable");
  if (st == SANE_STATUS_GOOD && enable) st = addName(slots, 2, "Enable");
  return st;
}

}  // namespace

size_t max_string_size(const SANE_String_Const *list) {
  size_t best = 0;
  // The added 1 is the terminating null: gFilter_list gives 8, from the seven letters of
  // "Sharpen".
  for (size_t i = 0; list && list[i]; ++i) best = std::max(best, strlen(list[i]) + 1);
  return best;
}

// Compares against the names add_source_mode stored and returns the mode at the same index. A null
// device, a null name or an unknown name gives QV_NORMAL, which a caller cannot tell from a real
// match; the log line is the sole difference.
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

// Name and mode share one index across the two arrays. The mode is written after the copy
// succeeded, so a failed copy leaves the slot empty and free for another try.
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

// The bound of 7 is also the search bound in match_source_mode; a longer list needs both changed,
// or the extra sources are never found.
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

// The new copy is complete before the old value is freed, so t may point into the current value,
// and running out of memory leaves that value in place. A null t stores an empty string. With a
// size of 5, "Color" is stored as "Colo".
SANE_Status SetStringValue(Norvex_Scanner *s, int i, const char *t) {
  // A size of zero or less still yields one byte, enough for the terminator; otherwise room - 1
  // below would wrap around.
  const size_t room = s->opt[i].size > 0 ? size_t(s->opt[i].size) : 1;
  const size_t len = strnlen(t ? t : "", room - 1);
  char *copy = static_cast<char *>(malloc(room));
  if (!copy) return SANE_STATUS_NO_MEM;
  memcpy(copy, t ? t : "", len);
  // Clears the whole remainder, not just one terminator, so that reading all of the option's size
  // finds no uninitialised bytes.
  memset(copy + len, 0, room - len);
  free(s->val[i].s);
  s->val[i].s = copy;
  return SANE_STATUS_GOOD;
}

long CropAdjustDots(SANE_Word fixedMillimetres, unsigned resolution) {
  // Rounding undoes the shortfall of the step: 2.54 mm is 254 x 655 = 166370, which unfixes to
  // about 2.5386, and 253.86 hundredths round to 254.
  const long long hundredths = std::llround(SANE_UNFIX(fixedMillimetres) * 100.0);
  constexpr long long kHundredthsPerInch = 2540;
  // The product is a signed long long, so a negative adjustment keeps its sign: -254 x 150 / 2540
  // is -15.
  return long(hundredths * resolution / kHundredthsPerInch);  // integer: 254 x 150 / 2540 is exactly 15
}

// An unset (null) value equals no text, not even an empty one.
bool ValueIs(const Norvex_Scanner *s, int i, const char *t) { return s->val[i].s && strcmp(s->val[i].s, t) == 0; }

int ListIndexOf(const SANE_String_Const *list, const char *text) {
  for (int i = 0; list && text && list[i]; ++i)
    if (strcmp(list[i], text) == 0) return i;
  return -1;
}

// A text that is missing from the list, or a null value, ends up as the first entry, so index 0
// should be a harmless default in lists read this way.
uint8_t ChoiceOf(const Norvex_Scanner *s, int option, const SANE_String_Const *list) {
  return uint8_t(std::max(0, ListIndexOf(list, s->val[option].s)));
}

// The list index is used as the mode number itself: "Document" is 0, "Photo" 1 and "Normal" 2, so
// the order of gGrayImageMode_list must not change.
uint8_t GrayQualityOf(const Norvex_Scanner *s) { return ChoiceOf(s, OPT_GRAY_TYPE, gGrayImageMode_list); }

bool MultistreamFromGray(const Norvex_Scanner *s) {
  // Compares addresses, not texts: the constraint has to point at gGrayMultistream_list itself,
  // and a copy with the same strings would count as the colour list.
  return s->opt[OPT_MULTISTREAM_LIST].constraint.string_list == gGrayMultistream_list;
}

uint8_t MultistreamListModeOf(const Norvex_Scanner *s) {
  if (MultistreamFromGray(s))
    return ValueIs(s, OPT_MULTISTREAM_LIST, "Gray + BW") ? QV_MULTISTREAM_Gray_BW : QV_MULTISTREAM_NONE;
  static const uint8_t kColourModes[] = {QV_MULTISTREAM_NONE, QV_MULTISTREAM_Color_Gray, QV_MULTISTREAM_Color_BW,
                                         QV_MULTISTREAM_Color_Gray_BW};
  const int i = ListIndexOf(gColorMultistream_list, s->val[OPT_MULTISTREAM_LIST].s);
  // The check keeps an unknown text, index -1, from reading in front of the table.
  return i >= 0 ? kColourModes[i] : uint8_t(QV_MULTISTREAM_NONE);
}

// Works from the source option's text, so it follows a change of source before any job has set
// page_settings. An unknown source resolves to QV_NORMAL and so counts as no merge.
bool MergesTwoSides(const Norvex_Scanner *s) {
  return match_source_mode(s->hw, s->val[OPT_SOURCE].s) == QV_MERGE_TWO_SIDES;
}

// Whatever is neither "None" nor "Page Number", an unset value included, counts as memory size.
uint8_t CacheModeOf(const Norvex_Scanner *s) {
  return ValueIs(s, OPT_CACHE_MODE, "None") ? 0 : ValueIs(s, OPT_CACHE_MODE, "Page Number") ? 1 : 2;
}

int ScanResolution(const Norvex_Scanner *s) {
  if (!PreviewScan(s)) return s->val[OPT_RESOLUTION].w;
  // A device whose lowest resolution is 100 dpi previews at 100, one that goes down to 50 at 75.
  return std::max<int>(kPreviewDpi, s->hw ? s->hw->dpi_range.min : kPreviewDpi);
}

// SetSettable cannot lock an option listed here. Code that uses such a value must therefore test
// the switch itself, as DoImageProcess does when it checks for colour or gray output before the
// background process.
bool KeptUntilItApplies(int option) {
  switch (option) {
    case OPT_FLATBED_MULTICROP:  // the glass
    case OPT_BLANKPAGE_REMOVAL_MODE:
    case OPT_BLANKPAGE_REMOVAL_THRESHOLD:
    case OPT_BLANKPAGE_REMOVAL_IMAGE_SIZE:
    case OPT_COLORDROPOUT:  // gray or black-and-white output
    case OPT_ADV_COLORDROPOUT:
    case OPT_ADV_COLORDROPOUT_MODE:
    case OPT_ADV_COLORDROPOUT_Threshold:
    case OPT_COLORDROPOUT_CUSTOM_R:
    case OPT_COLORDROPOUT_CUSTOM_G:
    case OPT_COLORDROPOUT_CUSTOM_B:
    case OPT_DESPECKLE:  // black-and-white output
    case OPT_FORM_LINE_REMOVAL:
    case OPT_BG_COLOR_SETTING:  // the glass without crop
    case OPT_BG_PROCESS:        // colour or gray output
    case OPT_BG_PROCESS_SENSITIVITY:
    case OPT_BG_PROCESS_SETTING:
    case OPT_BG_PROCESS_FILLCOLOR_GRAY:
    case OPT_BG_PROCESS_FILLCOLOR_R:
    case OPT_BG_PROCESS_FILLCOLOR_G:
    case OPT_BG_PROCESS_FILLCOLOR_B:
    case OPT_GRAY_TYPE:  // gray output
    case OPT_GRAY_THRESHOLD:
    case OPT_BINARIZATION:  // black-and-white output
    case OPT_CACHE_MODE_SETTING_2:
    case OPT_COLOR_MATCH:                         // colour output
    case OPT_AUTO_COLOR_FRONT_NON_COLOR_OUTMODE:  // automatic colour detection
    case OPT_AUTO_COLOR_FRONT_SENSITIVITY:
    case OPT_AUTO_COLOR_FRONT_MODE:
    case OPT_AUTO_COLOR_BACK_NON_COLOR_OUTMODE:
    case OPT_AUTO_COLOR_BACK_SENSITIVITY:
    case OPT_AUTO_COLOR_BACK_MODE:
    case OPT_AUTO_SCAN_SOURCE_SETTING:  // the automatic source
    case OPT_FLIP_SIDE_ROTATION:        // both sides
      return true;
    default: return false;
  }
}

// Adds the soft-select bit at most and clears nothing; a word without soft-detect, or an option
// outside the kept group, comes back as it was.
SANE_Int KeptCapability(int option, SANE_Int cap) {
  // Only a shown option's word: one that is only inactive stays so.
  if (KeptUntilItApplies(option) && (cap & SANE_CAP_SOFT_DETECT)) cap |= SANE_CAP_SOFT_SELECT;
  return cap;
}

// Switching off clears the bit and then lets KeptCapability put it back, so IsSettable may still
// be true after a call with false.
void SetSettable(Norvex_Scanner *s, int i, bool on) {
  if (on) s->opt[i].cap |= SANE_CAP_SOFT_SELECT;
  else s->opt[i].cap = KeptCapability(i, s->opt[i].cap & ~SANE_CAP_SOFT_SELECT);
}

// Touches the inactive bit alone, so an option can be inactive and settable at once.
void SetActive(Norvex_Scanner *s, int i, bool on) {
  if (on) s->opt[i].cap &= ~SANE_CAP_INACTIVE;
  else s->opt[i].cap |= SANE_CAP_INACTIVE;
}

// The descriptor's type decides whether a value is a pointer to free, so the descriptors must
// still be intact here. Nulling each pointer makes a second call harmless.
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
  // A base resolution of 0 would divide by zero below; 300 takes its place.
  const double r = a.BaseRes ? +a.BaseRes : 300;
  // Dots at the base resolution become millimetres: 2550 dots at 300 give 215.9 mm. The cap keeps
  // the result within what SANE_FIX can represent.
  const auto mm = [r](DWORD dots) { return std::min(dots * 25.4 / r, kLargestFixedValue); };
  d.flatbedWidth = mm(a.FlatbedMaxWidth);
  d.flatbedLength = mm(a.FlatbedMaxLength);
  d.adfWidth = mm(a.ADFMaxWidth);
  d.adfLength = mm(a.ADFMaxLength);
  return d;
}

int OpticalResolution(const Norvex_Scanner *s) {
  return Driver().Ability(s).OpticalRes;
}

int HalftoneCount(const Norvex_Scanner *s) {
  return Driver().Ability(s).HalftoneNum;
}

// 215.9 mm is the word 14149222, between steps 21601 and 21602 of 655, so the limit becomes 21602
// x 655 = 14149310, about 215.901 mm.
SANE_Word AreaLimit(double mm) { return NorvexStepAtOrAbove(0, kFixedStep, SANE_FIX(mm)); }

SANE_Int AvailableMemoryMiB() {
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  // The cast comes before the multiplication so the byte count is computed in 64 bits: 262144
  // pages of 4096 bytes are 1024 MiB. A failed sysconf returns -1 and leads to 1.
  const long long mib = pages > 0 && size > 0 ? (long long)pages * size / (1 << 20) : 1;
  // Less than a whole MiB truncates to 0 and is raised to 1; the upper bound is the largest
  // SANE_Int, so the cast cannot turn negative.
  return SANE_Int(std::max(1LL, std::min(mib, 0x7FFFFFFFLL)));
}
