// The option table of an open scanner: the descriptors and defaults built at open, the
// change handlers that keep dependent options consistent, and the option values that
// act on the scanner itself.
#pragma once

#include <cstddef>

#include <sane/saneopts.h>

#include "NorvexRecords.h"

// Capability words of the table.
constexpr SANE_Int kCapSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
constexpr SANE_Int kCapReadOnly = SANE_CAP_SOFT_DETECT;
constexpr SANE_Int kCapAdvanced = SANE_CAP_ADVANCED;
constexpr SANE_Int kCapInactive = SANE_CAP_INACTIVE;
// The 0.01 mm step of the millimetre options.
constexpr SANE_Word kFixedStep = 655;
// The largest whole value a fixed-point option holds (millimetres or inches); a
// device's size past it is taken as this, so its ranges never wrap.
constexpr double kLargestFixedValue = 32767.0;
// The longest long-paper scan length offered (mm), whatever the device's long-page
// table allows. It has been 32 m since the option was built, a round bound below
// kLargestFixedValue; no other reason for the lower figure is known.
constexpr double kLongPaperLengthMaxMm = 32000.0;

// A crop adjustment (fixed-point millimetres) in dots at a resolution, truncated
// toward zero. The value is read as the 0.01 mm it stands for: its step is
// 655/65536 mm, so 2.54 mm is held as 2.5386 mm and would give 14 dots at 150 dpi.
long CropAdjustDots(SANE_Word fixedMillimetres, unsigned resolution);

// A title with its help text, for the options whose title follows another option's
// value; the table's row holds the pair at open.
struct OptionText {
  const char *title;
  const char *desc;
};
inline constexpr OptionText kBgSmoothModeText = {
    "Mode",
    "How Smooth evens the background: Auto, or Moire, which also removes the moire of printed pictures. "
    "Applies when Background processing is Smooth."};
inline constexpr OptionText kBgFillColorText = {
    "Fill Color",
    "The color Removal fills the background with: Custom (the Gray, Red, Green and Blue values) or Auto "
    "(taken from the page). Applies when Background processing is Removal."};
inline constexpr OptionText kBinarizationSensitivityText = {
    "Sensitivity", "The Dynamic Threshold's sensitivity, 1 to 30. Applies when Binarization is Dynamic Threshold."};
inline constexpr OptionText kBinarizationThresholdText = {
    "Threshold", SANE_DESC_THRESHOLD ", 0 to 255. Applies when Binarization is Fixed Processing."};
inline constexpr OptionText kCacheDefaultText = {
    "Default",
    "Keeps the default read-ahead: a sheet is fed only when the front-end asks for its page. Off, Memory "
    "Size sets how much the scanner may read ahead. Applies when Mode is Memory Size."};
inline constexpr OptionText kCacheInfiniteText = {
    "Infinite", "Lets the scanner read ahead without limit; off, Image Count sets the limit. Applies when Mode is None."};
inline constexpr OptionText kCacheMemorySizeText = {
    "Memory Size",
    "How much the scanner may read ahead, in MiB (up to the free memory). Applies when Mode is Memory Size and "
    "Default is off."};
inline constexpr OptionText kCachePageNumberText = {
    "Page Number", "How many pages the scanner may read ahead. Applies when Mode is Page Number."};
inline constexpr OptionText kCacheImageCountText = {
    "Image Count", "How many images the scanner may read ahead. Applies when Mode is None and Infinite is off."};
inline void Retitle(SANE_Option_Descriptor &o, const OptionText &text) {
  o.title = text.title;
  o.desc = text.desc;
}

// Process-wide string lists (null-terminated, constant).
extern const SANE_String_Const gColorDropout_list[], gAdvColorDropoutMode_list[], gColorMultistream_list[],
    gGrayMultistream_list[], gRotate_list[], gBinarization_list[], gGrayImageMode_list[], gCacheMode_list[],
    gAOMode_list[], gBGProcessMode_list[], gBgColor_list[], gBGProcessModeSettingType1_list[],
    gBGProcessModeSettingType2_list[], gColorMatch_list[], gAutoColorNonColorMode_list[], gAutoColorMode_list[],
    gSplitImageMode_list[], gAutoScanSourceSetting_list[], gFormLineRemovalMode_list[], gFilter_list[],
    gMergeImageMode_list[], gFlipSideRotationMode_list[], gEdgeCleanupColorMode_list[],
    gStopScanAfterMultifeedMode_list[], gBlankPageRemovalMode_list[], gBgSetting_list[],
    gUltrasonicSensitivity_list[];

// The largest string length plus one over a null-terminated list; 0 for an empty list.
size_t max_string_size(const SANE_String_Const *list);
source_mode match_source_mode(const Norvex_Device *dev, const char *name);

// The device lists of the open sequence; NO_MEM when the slots are full or a copy fails.
SANE_Status add_color_mode(Norvex_Device *dev, color_mode mode, const char *name);
SANE_Status add_source_mode(Norvex_Device *dev, source_mode mode, const char *name);
SANE_Status Init_ultrasonic_status_list(Norvex_Device *dev, int bHaveUltraSonicSensor);
SANE_Status Init_powersaving_status_list(Norvex_Device *dev, int bSupportPowerSaving);
SANE_Status Init_poweroff_status_list(Norvex_Device *dev, int bSupportPowerOff);

// Fills every descriptor and default value from the option table (NorvexOptionSpecs.cpp);
// NO_MEM when a string value cannot be copied.
SANE_Status InitSANEOptions(Norvex_Scanner *s);
// Sets the option's capabilities by its table row's rule again, after a change of
// the source or of a value the rule reads. false (nothing changed) for a rule on the
// device, whose facts are read only at open.
bool ReapplyCapRule(Norvex_Scanner *s, int option);
// Frees the string values of the handle.
void FreeOptionValues(Norvex_Scanner *s);
// Replaces a string option's value with a copy cut to the option's size.
SANE_Status SetStringValue(Norvex_Scanner *s, int option, const char *text);
bool ValueIs(const Norvex_Scanner *s, int option, const char *text);
// The index of a text in a null-terminated list; -1 when it is not there.
int ListIndexOf(const SANE_String_Const *list, const char *text);
// A string option's value as its index in the list (0 when not there).
uint8_t ChoiceOf(const Norvex_Scanner *s, int option, const SANE_String_Const *list);

// Option values in the form the handlers and the job set-up compare, read from `val[]`.
uint8_t GrayQualityOf(const Norvex_Scanner *s);  // QV_GRAY_MODE_*
// The multi-stream list offers the gray mode's choices (else the colour mode's).
bool MultistreamFromGray(const Norvex_Scanner *s);
uint8_t MultistreamListModeOf(const Norvex_Scanner *s);  // QV_MULTISTREAM_*
bool MergesTwoSides(const Norvex_Scanner *s);            // the source merges front and rear
uint8_t CacheModeOf(const Norvex_Scanner *s);            // 0 none, 1 page number, 2 memory size

// A preview is a quick look at the whole page: at this resolution (or the device's
// lowest above it), one page, without the page operations.
constexpr int kPreviewDpi = 75;
inline bool PreviewScan(const Norvex_Scanner *s) { return s->val[OPT_PREVIEW].w != 0; }
// A long page comes only from the feeder, one side a frame: on the glass (the job's
// own source once it starts, also when "Automatic" finds the feeder empty) and in a
// two-side merge, where the option is read-only, its value is kept for a later
// feeder source and not used.
inline bool LongPaperScan(const Norvex_Scanner *s) {
  return s->val[OPT_LONG_PAPER_SCAN].w != 0 && s->source_mode != QV_NORMAL && !s->page_settings.MergeTwoSides;
}
// The resolution the job scans at: the option's, or the preview's.
int ScanResolution(const Norvex_Scanner *s);

// A setting of an operation or an output that applies only under another option's
// value (its switch: the mode, the source, an on/off option): it stays settable and
// keeps what it is given, so that a command line may name it before or after its
// switch; the switch decides, when the job starts, whether it is used.
bool KeptUntilItApplies(int option);
// The capability word with the soft-select bit such a setting keeps.
SANE_Int KeptCapability(int option, SANE_Int cap);

// Capability helpers of the handlers. SetSettable(false) leaves a setting that is
// kept until it applies settable.
void SetSettable(Norvex_Scanner *s, int option, bool settable);
void SetActive(Norvex_Scanner *s, int option, bool active);
inline bool IsSettable(const Norvex_Scanner *s, int option) { return s->opt[option].cap & SANE_CAP_SOFT_SELECT; }
inline bool IsActive(const Norvex_Scanner *s, int option) { return !(s->opt[option].cap & SANE_CAP_INACTIVE); }

// Abilities of the bound driver generation, each at most kLargestFixedValue.
struct DeviceSizes {
  double flatbedWidth, flatbedLength, adfWidth, adfLength;  // millimetres
};
DeviceSizes GetDeviceSizes(const Norvex_Scanner *s);
// The largest scan-area value for a device size in millimetres: raised to the next step,
// so that the default full area lies on the grid and never loses a line.
SANE_Word AreaLimit(double mm);
int OpticalResolution(const Norvex_Scanner *s);
int HalftoneCount(const Norvex_Scanner *s);

// Output kinds of the current colour mode and multi-stream choice.
SANE_Bool color_mode_has_color(const Norvex_Scanner *s, color_mode mode);
SANE_Bool color_mode_has_gray(const Norvex_Scanner *s, color_mode mode);
SANE_Bool color_mode_has_bw(const Norvex_Scanner *s, color_mode mode);

// Change handlers.
void OnColorModeChange(Norvex_Scanner *s);
void OnColorDropoutChange(Norvex_Scanner *s);
void OnAdvColorDropoutChange(Norvex_Scanner *s);
void OnBinarizationChange(Norvex_Scanner *s);
void ApplyBinarizationRule(Norvex_Scanner *s);
void OnBGProcessChange(Norvex_Scanner *s);
void OnFormLineRemovalChange(Norvex_Scanner *s);
void OnDespeckleModeChange(Norvex_Scanner *s);
void OnScanSizeChange(Norvex_Scanner *s);
void OnStopScanAfterMultifeedChange(Norvex_Scanner *s);
void OnAdditionalLengthDetectionChange(Norvex_Scanner *s);
void OnAutoCropDeskewChange(Norvex_Scanner *s);
// The scan area options take effect only without crop and merge: those scan the
// device's whole range (the area options are then inactive).
bool ScanAreaFromOptions(const Norvex_Scanner *s);
void UpdateScanLengthRange(Norvex_Scanner *s);
void OnSourceModeChange(Norvex_Scanner *s);
void ApplyAutoColorRule(Norvex_Scanner *s);
// The sides automatic colour detection runs on for a source (none unless the mode
// is automatic colour).
struct AutoColorSides {
  bool front;  // the front side is tested
  bool back;   // the rear side is tested
};
AutoColorSides AutoColorSidesOf(const Norvex_Scanner *s, source_mode source);
void ApplyCacheRule(Norvex_Scanner *s);
void SetDespeckleDotsRange(Norvex_Scanner *s);
// The job's settings (`page_settings`) from the option values; run when a job starts.
void GetAllSetting(Norvex_Scanner *s);
// The free physical memory in MiB (at least 1).
SANE_Int AvailableMemoryMiB();

// The scanner's own settings and actions.
int ReadScannerNVRAM(Norvex_Scanner *s, SANE_Status *status);
void OnResetPadScanCount();
void OnResetRollerCount();
void OnResetReverseRollerCount();
void OnResetPickupRollerCount();
void WritePowerSavingTime(int minutes);
void WritePowerOffTime(int minutes);
void WritePrefeed(bool on);
void WritePrefeedTime(SANE_Word fixedSeconds);
SANE_Status OnDoCalibration(Norvex_Scanner *s);
SANE_Status OnEjectPaper(Norvex_Scanner *s);
SANE_Word ReadAdfStatus();
// The driver's sensor kinds.
constexpr long kSensorMedia = 0;
constexpr long kSensorLcdSelection = 2;
