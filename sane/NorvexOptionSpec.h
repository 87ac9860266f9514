// The option table as data: one row an option, in option order, from which the
// descriptors and default values of an open scanner are built.
#pragma once

#include "NorvexOptionTable.h"

// A rule on the device or on the values built so far (the rows above).
enum class When : unsigned char {
  None,  // no rule
  // The device's abilities and memory, read once at open.
  LongPaper,
  UltrasonicSelectable,
  UltrasonicSensitivity,
  AskAfterMultifeed,
  PowerSavingSelectable,
  PowerSavingOn,
  PowerOffSelectable,
  PowerOffOn,
  PadCountKnown,
  RollerCountKnown,
  ReverseRollerCountKnown,
  PickupRollerCountKnown,
  CountsSimplex,
  CountsDuplex,
  CountsFlatbed,
  ManualCalibration,
  EjectToOpposite,
  StopEjectLength,
  Prefeed,
  AutomaticSource,
  DeviceRuleCount,
  // The colour mode, the source and the values of the rows above.
  Color = DeviceRuleCount,
  Gray,
  Bw,
  GrayOrBw,
  ColorOrGray,
  DropoutInUse,  // grey or bilevel output and a colour chosen for dropout
  FeederSource,
  MergeSource,
  FlipSide,  // both sides of the feeder may be scanned
  CropOff,
};

// The capability word: base, plus SOFT_SELECT or read-only by `settable`, plus INACTIVE
// unless `active` holds; only INACTIVE while `hidden` holds.
struct CapRule {
  SANE_Int base;               // SANE_CAP_* bits that always hold
  When settable = When::None;  // soft-select while this holds, else read-only
  When active = When::None;    // inactive unless this holds
  When hidden = When::None;    // only the inactive bit while this holds
};
constexpr CapRule Caps(SANE_Int cap) { return {.base = cap}; }
constexpr CapRule SettableWhen(SANE_Int base, When w) { return {.base = base, .settable = w}; }
constexpr CapRule ActiveWhen(SANE_Int base, When w) { return {.base = base, .active = w}; }
constexpr CapRule HiddenWhen(SANE_Int base, When hidden, When settable = When::None) {
  return {.base = base, .settable = settable, .hidden = hidden};
}

// Lists the device fills at open.
enum class DeviceList : unsigned char {
  None,
  ColorModes,
  Sources,
  UltrasonicStates,
  AdditionalLengthStates,
  PowerSavingStates,
  PowerOffStates,
  Binarizations,  // cut after the device's halftone patterns
  ColorMatches,   // without Photo and Mix when the colour-matching library is missing
};

struct Constraint {
  SANE_Constraint_Type type;  // the SANE constraint type
  const SANE_Range *range = nullptr;                 // a range of the backend's own
  SANE_Range Norvex_Device::*deviceRange = nullptr;  // or one of the device
  SANE_Range initial = {0, 0, 0};                    // its value at open, unless `computed`
  bool computed = false;                             // from the device's abilities
  const SANE_String_Const *list = nullptr;           // a list of the backend's own
  DeviceList deviceList = DeviceList::None;          // or one of the device
  const SANE_String_Const *alsoFits = nullptr;       // a list the handlers switch to: the size fits it too
};
constexpr Constraint kNoConstraint = {.type = SANE_CONSTRAINT_NONE};
constexpr Constraint InRange(const SANE_Range *r) { return {.type = SANE_CONSTRAINT_RANGE, .range = r}; }
constexpr Constraint InRange(SANE_Range Norvex_Device::*r, SANE_Range initial) {
  return {.type = SANE_CONSTRAINT_RANGE, .deviceRange = r, .initial = initial};
}
constexpr Constraint InComputedRange(SANE_Range Norvex_Device::*r) {
  return {.type = SANE_CONSTRAINT_RANGE, .deviceRange = r, .computed = true};
}
constexpr Constraint OneOf(const SANE_String_Const *list, const SANE_String_Const *alsoFits = nullptr) {
  return {.type = SANE_CONSTRAINT_STRING_LIST, .list = list, .alsoFits = alsoFits};
}
constexpr Constraint OneOf(DeviceList list) { return {.type = SANE_CONSTRAINT_STRING_LIST, .deviceList = list}; }

// Values read from the device at open.
enum class DeviceWord : unsigned char {
  PowerSavingTime,
  PowerOffTime,
  PadCount,
  RollerCount,
  ReverseRollerCount,
  PickupRollerCount,
  SimplexCount,
  DuplexCount,
  FlatbedCount,
  Count
};
enum class DeviceText : unsigned char {
  FirstSource,
  PowerSaving,
  PowerOff,
  Serial,
  Model,
  DeviceInfo,
  BornDate,
  Count
};

struct Default {
  enum Kind : unsigned char { None, Word, UpTo, RangeTop, Text, FromDeviceWord, FromDeviceText, GammaTable } kind;
  SANE_Word word;    // the value (for UpTo capped at the range's top), the DeviceWord or DeviceText, or
                     // the gamma channel
  const char *text;  // the value of a string option
};
constexpr Default kNoValue = {Default::None, 0, nullptr};
constexpr Default Value(SANE_Word w) { return {Default::Word, w, nullptr}; }
constexpr Default UpToRangeTop(SANE_Word w) { return {Default::UpTo, w, nullptr}; }
constexpr Default kRangeTop = {Default::RangeTop, 0, nullptr};
constexpr Default Text(const char *t) { return {Default::Text, 0, t}; }
constexpr Default FromDevice(DeviceWord w) { return {Default::FromDeviceWord, SANE_Word(w), nullptr}; }
constexpr Default FromDevice(DeviceText t) { return {Default::FromDeviceText, SANE_Word(t), nullptr}; }
constexpr Default GammaTable(int channel) { return {Default::GammaTable, channel, nullptr}; }
constexpr Default kOn = Value(SANE_TRUE), kOff = Value(SANE_FALSE);

// What a change of an option's value does besides storing it: the options it
// activates, deactivates, narrows or moves, and what it writes to the scanner. It runs
// after the value is stored, adds RELOAD_PARAMS to *info when the frame may change and
// answers the status of sane_control_option (which finds RELOAD_OPTIONS itself).
using ChangeRule = SANE_Status (*)(Norvex_Scanner *s, int option, SANE_Int *info);

struct OptionSpec {
  Norvex_Option index;         // the option's index
  const char *name;            // the command-line name; "" for a group
  const char *title;           // shown by front-ends
  const char *desc;            // help text: what it does, its unit, the option that makes it apply
  SANE_Value_Type type;  // the SANE value type
  SANE_Unit unit;        // the SANE unit
  SANE_Int size = 0;  // bytes; 0: a word, a button's 0, or a string's widest list entry or device text
  Constraint constraint;          // the allowed values
  Default value;                  // at open
  CapRule cap;                    // the capability word and when it changes
  ChangeRule onChange = nullptr;  // nullptr: the value is only stored
};

extern const OptionSpec kOptionSpecs[NUM_OPTIONS];

// A change handler run once its option and those it governs are built.
struct BuildStep {
  Norvex_Option after;  // the option after whose building it runs
  void (*run)(Norvex_Scanner *s);
};
extern const BuildStep kBuildSteps[];
extern const size_t kBuildStepCount;

// The device list a row names, as the device holds it.
const SANE_String_Const *DeviceListOf(const Norvex_Device *hw, DeviceList list);
