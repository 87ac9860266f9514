// Builds the descriptors and values of an open scanner's options from the option table
// and what the device reports at open.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "NorvexConstrain.h"
#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexGlobals.h"
#include "NorvexOptionSpec.h"

namespace {

// What the rows read from the device, gathered once at open.
struct DeviceFacts {
  // Everything starts false, zero or empty, so a fact that is not gathered reads as not holding.
  bool holds[size_t(When::DeviceRuleCount)] = {};
  SANE_Word words[size_t(DeviceWord::Count)] = {};
  std::string texts[size_t(DeviceText::Count)];
  SANE_Int textSizes[size_t(DeviceText::Count)] = {};  // 0: the option's list decides

  void set(When w, bool on) { holds[size_t(w)] = on; }
  void set(DeviceWord w, SANE_Word value) { words[size_t(w)] = value; }
  // A null text is stored as an empty string, so an empty first slot in the source list does no
  // harm. A size of 0 leaves the option's size to sizeOf.
  void set(DeviceText t, const char *text, SANE_Int size = 0) {
    texts[size_t(t)] = text ? text : "";
    textSizes[size_t(t)] = size;
  }
};

// The defaults stand in when the device has the mode off or does not support it, so the time
// options show a usable number and not 0.
constexpr SANE_Word kPowerSavingMaxMinutes = 240, kPowerSavingDefaultMinutes = 15;
constexpr SANE_Word kPowerOffMaxMinutes = 480, kPowerOffDefaultMinutes = 240;
constexpr SANE_Int kMinResolutionDpi = 75;
// The tenth-second and tenth-kilobyte steps in fixed point (not exact).
constexpr SANE_Word kTenthStep = 6553;

// The list must not be null and must end in a null entry, since that entry is the only thing that
// stops the loop.
bool listHas(const SANE_String_Const *list, const char *name) {
  for (int i = 0; list[i]; ++i)
    if (strcmp(list[i], name) == 0) return true;
  return false;
}

// Checks all seven slots and skips null ones, so a name that follows a gap is still found, whereas
// listHas stops at the first null.
bool hasSource(const Norvex_Device *hw, const char *name) {
  for (int i = 0; i < 7; ++i)
    if (hw->source_list[i] && strcmp(hw->source_list[i], name) == 0) return true;
  return false;
}

void gatherAbilities(const Norvex_Scanner *s, DeviceFacts &f) {
  const NorvexDriver &driver = Driver();
  auto has = [&](DeviceCapability c) { return driver.Has(s, c); };
  const Norvex_Device *hw = s->hw;
  f.set(When::LongPaper, s->bSupportLongPageScan);
  // A state counts as selectable when its list offers "Enable"; a list holding only "Disable"
  // leaves the fact false.
  f.set(When::UltrasonicSelectable, listHas(hw->ultrasonic_status_list, "Enable"));
  f.set(When::UltrasonicSensitivity, has(DeviceCapability::UltrasonicSensitivity));
  f.set(When::AskAfterMultifeed, has(DeviceCapability::AskAfterMultiFeed));
  f.set(When::PowerSavingSelectable, listHas(hw->powersaving_status_list, "Enable"));
  f.set(When::PowerOffSelectable, listHas(hw->poweroff_status_list, "Enable"));
  f.set(When::ManualCalibration, has(DeviceCapability::ManualCalibration));
  f.set(When::EjectToOpposite, has(DeviceCapability::EjectToOpposite));
  f.set(When::StopEjectLength, has(DeviceCapability::StopEjectLength));
  f.set(When::Prefeed, has(DeviceCapability::Prefeed));
  const bool automatic = hasSource(hw, "Automatic");
  if (automatic) DBG(3, "\"%s\" found.", "Automatic");
  f.set(When::AutomaticSource, automatic);
  f.set(DeviceText::FirstSource, hw->source_list[0]);
}

void gatherPower(const Norvex_Scanner *s, const DeviceMemory &memory, DeviceFacts &f) {
  const WORD savingTime = memory.powerSavingTime, offTime = memory.powerOffTime;
  // A stored time of 0 means the mode is off, whatever the device supports.
  const bool savingOn = s->bSupportPowerSaving && savingTime != 0;
  const bool offOn = s->bSupportPoweroff && offTime != 0;
  f.set(When::PowerSavingOn, savingOn);
  f.set(When::PowerOffOn, offOn);
  f.set(DeviceText::PowerSaving, savingOn ? "Enable" : "Disable");
  f.set(DeviceText::PowerOff, offOn ? "Enable" : "Disable");
  // A stored time above the limit is cut to it, so 300 minutes becomes 240.
  const SANE_Word saving = savingOn ? std::min<SANE_Word>(savingTime, kPowerSavingMaxMinutes)
                                    : kPowerSavingDefaultMinutes;
  const SANE_Word off = offOn ? std::min<SANE_Word>(offTime, kPowerOffMaxMinutes) : kPowerOffDefaultMinutes;
  f.set(DeviceWord::PowerSavingTime, saving);
  // The saving time is also the minimum of powerofftime_range, so a smaller value would start
  // outside its own range. With saving at 90 and power-off at 60, the value becomes 90.
  f.set(DeviceWord::PowerOffTime, std::max(off, saving));  // never below the saving time
}

void gatherCounts(const Norvex_Scanner *s, const DeviceMemory &memory, DeviceFacts &f) {
  const NorvexDriver &driver = Driver();
  struct Counter {
    When known;       // the fact: the counter is known
    DeviceWord word;  // the word the counter's value goes into
    DWORD count;      // sheets counted
    bool available;   // the device keeps this counter
  };
  // The reverse and pickup counters exist only on devices that count by roller direction;
  // elsewhere their facts are false and their words 0.
  const bool byDirection = memory.hasRollerDirectionCounts;
  const Counter counters[] = {
      {When::PadCountKnown, DeviceWord::PadCount, memory.padScanCount, true},
      {When::RollerCountKnown, DeviceWord::RollerCount, memory.rollerCount, true},
      {When::ReverseRollerCountKnown, DeviceWord::ReverseRollerCount, memory.reverseRollerCount, byDirection},
      {When::PickupRollerCountKnown, DeviceWord::PickupRollerCount, memory.pickupRollerCount, byDirection},
  };
  for (const Counter &c : counters) {
    f.set(c.known, c.available && driver.CountKnown(c.count));
    // The word keeps the raw count even when CountKnown rejects it, so the matching fact has to be
    // consulted before the number is believed.
    f.set(c.word, SANE_Word(c.available ? c.count : 0));
  }
  const DeviceSources sources = driver.Sources(s);
  // The flatbed count needs both a flatbed that counts and a known value; when either fails, its
  // word is 0 as well. The simplex and duplex counts depend on the sources alone.
  const bool flatbed = sources.countsFlatbed && driver.CountKnown(memory.flatbedScanCount);
  f.set(When::CountsSimplex, sources.countsSimplex);
  f.set(When::CountsDuplex, sources.countsDuplex);
  f.set(When::CountsFlatbed, flatbed);
  f.set(DeviceWord::SimplexCount, sources.countsSimplex ? SANE_Word(memory.adfSimplexScanCount) : 0);
  f.set(DeviceWord::DuplexCount, sources.countsDuplex ? SANE_Word(memory.adfDuplexScanCount) : 0);
  f.set(DeviceWord::FlatbedCount, flatbed ? SANE_Word(memory.flatbedScanCount) : 0);
}

// The extra byte is the terminator, which SANE includes in the size of a string option.
SANE_Int sizeOfText(const char *t) { return SANE_Int(strlen(t) + 1); }

void gatherTexts(const Norvex_Scanner *s, const DeviceMemory &memory, DeviceFacts &f) {
  char serial[24];
  // Copies 23 bytes and adds the terminator itself, so the stored serial may fill its field
  // without one. The option's size is the full 24 bytes however short the serial is.
  memcpy(serial, memory.serial, sizeof serial - 1);
  serial[sizeof serial - 1] = '\0';
  f.set(DeviceText::Serial, serial, sizeof serial);
  const DeviceNames names = Driver().Names(s);
  f.set(DeviceText::Model, names.model.c_str(), names.modelSize);
  // The masks keep each id to four hex digits. The size below is measured on the finished buffer,
  // so it stays right if snprintf had to cut the text.
  snprintf(g_szDeviceInfo, sizeof g_szDeviceInfo, "%04X:%04X:%s:%s", unsigned(g_nVid) & 0xFFFF,
           unsigned(g_nPid) & 0xFFFF, g_szDriverVer, names.firmware.c_str());
  f.set(DeviceText::DeviceInfo, g_szDeviceInfo, sizeOfText(g_szDeviceInfo));
  const unsigned by = memory.bornYear, bm = memory.bornMonth, bd = memory.bornDay;
  // The remainders hold each field to its width whatever the device reports: 2021, 3 and 7 give
  // "2021/03/07", and a month of 123 would print as 23.
  snprintf(g_szBornDate, sizeof g_szBornDate, "%04u/%02u/%02u", by % 10000, bm % 100, bd % 100);
  f.set(DeviceText::BornDate, g_szBornDate, sizeOfText(g_szBornDate));
}

DeviceFacts gatherFacts(const Norvex_Scanner *s) {
  DeviceFacts f;
  // The device memory is read once and handed on, so the power, count and text facts all come from
  // the same snapshot.
  const DeviceMemory memory = Driver().Memory(s);
  gatherAbilities(s, f);
  gatherPower(s, memory, f);
  gatherCounts(s, memory, f);
  gatherTexts(s, memory, f);
  return f;
}

// A range in tenths on steps through its default, its maximum on the step nearest it.
SANE_Range tenthsRange(SANE_Word min, SANE_Word through, SANE_Word max) {
  // A range admits only its minimum plus whole steps. From 0.5 to 2.0 is 98304 units, but 15 steps
  // of 6553 make 98295, so steps counted from exactly 0.5 would miss a default of 2.0 by 9 units.
  // The minimum is moved to make the default land on a step.
  const SANE_Word gridMin = NorvexGridMinThrough(min, kTenthStep, through);
  return {.min = gridMin, .max = NorvexStepNearest(gridMin, kTenthStep, max), .quant = kTenthStep};
}

// The ranges the device's abilities decide, and the fixed ones the table gives.
void prepareRanges(Norvex_Scanner *s, const DeviceFacts &f) {
  Norvex_Device *hw = s->hw;
  for (const OptionSpec &row : kOptionSpecs) {
    const Constraint &c = row.constraint;
    // Rows marked computed are skipped because their range does not come from the table's initial
    // value.
    if (c.deviceRange && !c.computed) hw->*c.deviceRange = c.initial;
  }
  // Allows up to twice the optical resolution, so 600 dpi optics give 1200. The lower bound keeps
  // the maximum from falling below the minimum.
  hw->dpi_range = {.min = kMinResolutionDpi,
                   .max = SANE_Word(std::max(kMinResolutionDpi, 2 * OpticalResolution(s))),
                   .quant = 1};
  const DeviceSizes sz = GetDeviceSizes(s);
  // The feeder's size applies unless the source is the flatbed or automatic.
  double width = sz.adfWidth, length = sz.adfLength;
  if (s->source_mode == QV_NORMAL) {
    width = sz.flatbedWidth;
    length = sz.flatbedLength;
  } else if (s->source_mode == QV_AUTOMATIC) {
    // Each direction takes the larger of the two sizes on its own. A flatbed of 300 by 200 and a
    // feeder of 216 by 356 give 300 by 356, which may match neither.
    width = std::max(sz.flatbedWidth, sz.adfWidth);
    length = std::max(sz.flatbedLength, sz.adfLength);
  }
  hw->x_range = {.min = 0, .max = AreaLimit(width), .quant = kFixedStep};
  hw->y_range = {.min = 0, .max = AreaLimit(length), .quant = kFixedStep};
  hw->powerofftime_range = {
      .min = f.words[size_t(DeviceWord::PowerSavingTime)], .max = kPowerOffMaxMinutes, .quant = 1};
  // An inch inward at most, on steps through the default 0; outward no further than the
  // device's over-scan, on the last step inside it.
  const SANE_Word cropMin = NorvexGridMinThrough(SANE_FIX(-25.4), kFixedStep, 0);
  // Only the maximum of the over-scan range matters here; its minimum and step are not used.
  auto cropRange = [&](const SANE_Range &overscan) {
    return SANE_Range{
        .min = cropMin, .max = NorvexStepAtOrBelow(cropMin, kFixedStep, overscan.max), .quant = kFixedStep};
  };
  hw->crop_adj_top_range = cropRange(hw->overscan_top_range);
  hw->crop_adj_bottom_range = cropRange(hw->overscan_bottom_range);
  hw->crop_adj_left_range = cropRange(hw->overscan_left_range);
  hw->crop_adj_right_range = cropRange(hw->overscan_right_range);
  // Tenths in fixed point are not exact: the steps pass through the default instead, and
  // the maximum is the step nearest its tenths (the value is used rounded to tenths).
  hw->blank_page_removal_image_size_range = tenthsRange(kTenthStep, SANE_FIX(3.0), SANE_FIX(1000.0));
  hw->prefeed_time_range = tenthsRange(SANE_FIX(0.5), SANE_FIX(2.0), SANE_FIX(5.0));
  hw->cache_mode_setting_2_range = {.min = 1, .max = AvailableMemoryMiB(), .quant = 1};
}

// The device's binarization and colour-match lists: cut after its halftone patterns,
// and without Photo and Mix when the colour-matching library is missing.
void prepareLists(Norvex_Scanner *s) {
  Norvex_Device *hw = s->hw;
  const int halftones = HalftoneCount(s);
  // Clearing first leaves slots beyond the twelve copied names null, and a null entry is what ends
  // a SANE string list.
  memset(hw->binarization_list, 0, sizeof hw->binarization_list);
  for (int i = 0; i < 12; ++i) hw->binarization_list[i] = gBinarization_list[i];
  if (halftones <= 7) {
    // The names up to index halftones + 1 stay, "Diffusion" follows them and the rest become null.
    // With 4 patterns, entries 0 to 5 stay, entry 6 is "Diffusion" and 7 to 11 are null. From 8
    // patterns on, the full list is kept.
    hw->binarization_list[halftones + 2] = "Diffusion";
    for (int i = halftones + 3; i < 12; ++i) hw->binarization_list[i] = nullptr;
  }
  memset(hw->color_match_list, 0, sizeof hw->color_match_list);
  for (int i = 0; i < 5; ++i) hw->color_match_list[i] = gColorMatch_list[i];
  // A missing init status counts as a library that did not load. The null at index 2 ends the list
  // there, so readers see only the first two names.
  if (!g_pInitStatus || !g_pInitStatus->loadCM_success) hw->color_match_list[2] = hw->color_match_list[3] = nullptr;
}

// QV_NORMAL and QV_AUTOMATIC do not count as feeder sources.
bool feederSource(source_mode m) {
  return m == QV_ADF || m == QV_ADF_REAR || m == QV_ADF_DUPLEX || m == QV_MERGE_TWO_SIDES;
}

// Conditions come in two kinds: those with a case here are worked out from the scanner's current
// settings, the others are looked up in the facts. A new condition on settings needs its own case,
// because f.holds has room only for values below DeviceRuleCount.
bool holds(When w, const Norvex_Scanner *s, const DeviceFacts &f) {
  const bool gray = color_mode_has_gray(s, s->c_mode), bw = color_mode_has_bw(s, s->c_mode);
  switch (w) {
    case When::None: return true;
    case When::Color: return color_mode_has_color(s, s->c_mode);
    case When::Gray: return gray;
    case When::Bw: return bw;
    case When::GrayOrBw: return gray || bw;
    case When::ColorOrGray: return color_mode_has_color(s, s->c_mode) || gray;
    // Reads the option's current value, so during the build the answer depends on whether the
    // dropout row already has its default.
    case When::DropoutInUse: return (gray || bw) && !ValueIs(s, OPT_COLORDROPOUT, "No color dropout");
    case When::FeederSource: return feederSource(s->source_mode);
    case When::MergeSource: return s->source_mode == QV_MERGE_TWO_SIDES;
    case When::FlipSide: return s->source_mode == QV_ADF_DUPLEX || (s->source_mode == QV_AUTOMATIC && g_bSupportDuplex);
    // The values are zeroed before the build, so this holds until the crop option's own row has
    // been given its default.
    case When::CropOff: return !s->val[OPT_AUTO_CROP_DESKEW].b;
    default: return f.holds[size_t(w)];
  }
}

SANE_Int capabilities(int option, const CapRule &r, const Norvex_Scanner *s, const DeviceFacts &f) {
  // Hidden overrides the rest of the rule and returns at once, without the base bits. The test for
  // None is needed because holds answers true for None, which would hide every option that has no
  // such rule.
  if (r.hidden != When::None && holds(r.hidden, s, f)) return kCapInactive;
  SANE_Int cap = r.base;
  // Adds exactly one of the two sets of bits; with no settable rule, the base alone decides.
  if (r.settable != When::None) cap |= holds(r.settable, s, f) ? kCapSettable : kCapReadOnly;
  if (r.active != When::None && !holds(r.active, s, f)) cap |= kCapInactive;
  return KeptCapability(option, cap);
}

// A size given in the table wins. The descriptor's constraint must already be filled in, because a
// string option is measured by its list.
SANE_Int sizeOf(const OptionSpec &row, const SANE_Option_Descriptor &o, const DeviceFacts &f) {
  if (row.size > 0) return row.size;
  switch (row.type) {
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: return sizeof(SANE_Word);
    case SANE_TYPE_STRING: {
      SANE_Int size = 0;
      // The size must fit the longest entry, and also the longest of the values the row lists in
      // alsoFits.
      if (o.constraint_type == SANE_CONSTRAINT_STRING_LIST)
        size = SANE_Int(std::max(max_string_size(o.constraint.string_list), max_string_size(row.constraint.alsoFits)));
      // A size that came with a device text replaces the one measured from the list.
      if (row.value.kind == Default::FromDeviceText && f.textSizes[row.value.word] > 0)
        size = f.textSizes[row.value.word];
      // A string needs at least one byte, for its terminator.
      return size > 0 ? size : 1;
    }
    default: return 0;  // buttons and group headers hold no value
  }
}

void describe(Norvex_Scanner *s, const OptionSpec &row, const DeviceFacts &f) {
  SANE_Option_Descriptor &o = s->opt[row.index];
  o.name = row.name;
  o.title = row.title;
  o.desc = row.desc;
  o.type = row.type;
  o.unit = row.unit;
  o.cap = capabilities(row.index, row.cap, s, f);
  o.constraint_type = row.constraint.type;
  const Constraint &c = row.constraint;
  // A range or list given in the table comes before the device's own. The descriptor keeps a
  // pointer, not a copy, so later changes to a range in s->hw show through it and s->hw must
  // outlive the descriptor.
  if (o.constraint_type == SANE_CONSTRAINT_RANGE)
    o.constraint.range = c.range ? c.range : &(s->hw->*c.deviceRange);
  else if (o.constraint_type == SANE_CONSTRAINT_STRING_LIST)
    o.constraint.string_list = c.list ? c.list : DeviceListOf(s->hw, c.deviceList);
  // Comes last because sizeOf reads the type from the row but the string list from the descriptor
  // filled in above.
  o.size = sizeOf(row, o, f);
}

// Runs after describe for the same row, since UpTo and RangeTop read the range through the
// finished descriptor. Only the string kinds can fail.
SANE_Status setDefaultValue(Norvex_Scanner *s, const OptionSpec &row, const DeviceFacts &f) {
  Option_Value &v = s->val[row.index];
  const Default &d = row.value;
  switch (d.kind) {
    case Default::Word: v.w = d.word; break;
    // Lowers the default to the range's maximum when the device allows less: a default of 512 with
    // a maximum of 300 gives 300.
    case Default::UpTo: v.w = std::min(d.word, s->opt[row.index].constraint.range->max); break;
    case Default::RangeTop: v.w = s->opt[row.index].constraint.range->max; break;
    // Here d.word is an index into the gathered facts, not the value itself; FromDeviceText uses
    // it the same way.
    case Default::FromDeviceWord: v.w = f.words[d.word]; break;
    case Default::Text: return SetStringValue(s, row.index, d.text);
    case Default::FromDeviceText: return SetStringValue(s, row.index, f.texts[d.word].c_str());
    // The value points at the scanner's own table, so a write through the option changes
    // gamma_table directly.
    case Default::GammaTable: v.wa = s->gamma_table[d.word]; break;
    case Default::None: break;
  }
  return SANE_STATUS_GOOD;
}

// Runs each step registered for this option, in table order. A step can rely on this row and the
// earlier ones, but later rows have not been built yet.
void runBuildSteps(Norvex_Scanner *s, int option) {
  for (size_t i = 0; i < kBuildStepCount; ++i)
    if (kBuildSteps[i].after == option) kBuildSteps[i].run(s);
}

}  // namespace

// Returns the device's own array, so entries changed later are seen by whoever holds the pointer.
// None gives null.
const SANE_String_Const *DeviceListOf(const Norvex_Device *hw, DeviceList list) {
  switch (list) {
    case DeviceList::ColorModes: return hw->color_list;
    case DeviceList::Sources: return hw->source_list;
    case DeviceList::UltrasonicStates: return hw->ultrasonic_status_list;
    case DeviceList::AdditionalLengthStates: return hw->additional_length_detection_status_list;
    case DeviceList::PowerSavingStates: return hw->powersaving_status_list;
    case DeviceList::PowerOffStates: return hw->poweroff_status_list;
    case DeviceList::Binarizations: return hw->binarization_list;
    case DeviceList::ColorMatches: return hw->color_match_list;
    case DeviceList::None: break;
  }
  return nullptr;
}

// Works out an option's capabilities again after a setting has changed. It indexes the table by
// option number, so the rows must stand in option order.
bool ReapplyCapRule(Norvex_Scanner *s, int option) {
  const CapRule &r = kOptionSpecs[option].cap;
  // The device facts are not kept after the build, so a rule that rests on one cannot be worked
  // out here; the capabilities stay as they are and the caller gets false.
  for (When w : {r.settable, r.active, r.hidden})
    if (w != When::None && w < When::DeviceRuleCount) return false;
  // The empty facts are never looked at, since the loop above has turned away every rule that
  // would need them.
  s->opt[option].cap = capabilities(option, r, s, DeviceFacts{});
  return true;
}

SANE_Status InitSANEOptions(Norvex_Scanner *s) {
  DBG(2, "=>InitSANEOptions()");
  // Zeroed values matter beyond tidiness: conditions and build steps may read an option whose row
  // has not been reached.
  memset(s->opt, 0, sizeof s->opt);
  memset(s->val, 0, sizeof s->val);
  const DeviceFacts facts = gatherFacts(s);
  // The settings the values at open stand for, as the handlers read them.
  s->c_mode = QV_TRUECOLOR;
  s->source_mode = match_source_mode(s->hw, facts.texts[size_t(DeviceText::FirstSource)].c_str());
  s->bCenterAlignment = 1;
  s->bEnableLongPage = 0;
  s->bg_setting_kept = {.smoothMode = 0, .removalFill = 0};
  // Ranges and lists come before the rows, because sizes are measured from the lists and some
  // defaults are taken from the ranges.
  prepareRanges(s, facts);
  prepareLists(s);

  SANE_Status status = SANE_STATUS_GOOD;
  for (const OptionSpec &row : kOptionSpecs) {
    describe(s, row, facts);
    // A failure does not stop the loop, so the remaining options still get their descriptors.
    // Whatever the failed call returned, the caller sees SANE_STATUS_NO_MEM.
    if (setDefaultValue(s, row, facts) != SANE_STATUS_GOOD) status = SANE_STATUS_NO_MEM;
    // Runs once the row has both descriptor and default, so a step may adjust either.
    runBuildSteps(s, row.index);
  }

  DBG(2, "<=InitSANEOptions()");
  return status;
}
