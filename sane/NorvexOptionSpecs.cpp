// The backend's options, one row each in option order: name, title, description, type,
// unit, size, constraint, value at open and capability rule.
#include "NorvexOptionSpec.h"

namespace {

// Base word for advanced options that can be set from the moment the scanner is opened. A row
// whose settable state depends on a rule starts from kCapAdvanced alone and names the rule through
// SettableWhen, because the rule itself adds the soft-select or the read-only bit. Starting such a
// row from kAdv would leave the settable bits in place even while the rule fails.
constexpr SANE_Int kAdv = kCapAdvanced | kCapSettable;
// For advanced options that stay visible but cannot be changed in the state the scanner opens in.
// The blank-page mode, threshold and image size begin this way because blank-page-removal opens
// switched off, and the cache size does so because cachemode-use-default opens switched on. Where
// ActiveWhen is added, its rule decides on the inactive bit alone and the row remains read-only.
constexpr SANE_Int kAdvReadOnly = kCapAdvanced | kCapReadOnly;
// The inactive bit is part of the base here, so no rule in the row can take it away while the
// table is built. The edge-cleanup colour and range and edge-extend use it, next to an
// edge-cleanup switch that opens off.
constexpr SANE_Int kAdvFixed = kCapAdvanced | kCapReadOnly | kCapInactive;  // shown, never set

// Bounds and step are in SANE's 16.16 fixed point, so 100.0 is stored as 6553600 and the step of
// one percent as 65536. That makes it fit SANE_TYPE_FIXED rows alone: brightness, contrast and
// binarization-brightness. The rows keep its address, so one object serves the three of them and
// must outlive the table, which static storage ensures.
const SANE_Range kPercentRange = {SANE_FIX(-100.0), SANE_FIX(100.0), SANE_FIX(1.0)};
// The same unit as above but in whole numbers, for the blank-page threshold, which is a
// SANE_TYPE_INT. The two must not be swapped: read as fixed point, the 100 here would mean about
// 0.0015 percent.
const SANE_Range kPercentIntRange = {0, 100, 1};
// Limits for each word of the four gamma tables, not for one single value. A quant of 0 sets no
// step, so any whole number from 0 to 255 fits.
const SANE_Range kByteRange = {0, 255, 0};
// Has to be constexpr, unlike the ranges above: InRange copies it by value into
// Constraint::initial while the table is evaluated at compile time, whereas the others are merely
// pointed at. The rows that use it name a range member of the device, so each device range starts
// as its own copy of 0 to 255 in steps of 1 and a change to one leaves the others alone.
constexpr SANE_Range kByteStepRange = {0, 255, 1};

// A group header has no name: front-ends skip entries without one.
constexpr OptionSpec Group(Norvex_Option index, const char *title, SANE_Int cap) {
  // Leaves out constraint and value because RowConsistent rejects a group that has either. The
  // empty name is what lets many groups share the table, as NamesUnique skips rows whose name
  // starts with the terminator. `cap` is 0 or kCapAdvanced in the rows below, so that a heading
  // can be marked advanced together with the options under it.
  return {index, "", title, "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0, kNoConstraint, kNoValue, Caps(cap)};
}

// An array with static storage, so that its address can be stored in the constexpr table. The
// compiler joins the two literals without adding anything between them; the space at the end of
// the first keeps "channels" and "simultaneously" apart.
constexpr const char kGammaDesc[] =
    "Gamma-correction table.  In color mode this option equally affects the red, green, and blue channels "
    "simultaneously (i.e., it is an intensity gamma table).";
// One word for each possible 8-bit input level: 256 entries of 4 bytes make 1024 bytes. Gamma rows
// must give this size explicitly, since a size of 0 on an integer row stands for a single word.
constexpr SANE_Int kGammaSize = 256 * sizeof(SANE_Word);

using D = Norvex_Device;
// `auto` keeps the SANE_Value_Type of the enumerators, so the rows can use these names without a
// cast. One `auto` declaration can deduce just one type, so only value types can be added to this
// list.
constexpr auto kInt = SANE_TYPE_INT, kFixed = SANE_TYPE_FIXED, kBool = SANE_TYPE_BOOL, kText = SANE_TYPE_STRING,
               kButton = SANE_TYPE_BUTTON;
// Declared apart from the value types because these are SANE_Unit values and `auto` could not
// deduce both types in one declaration. The rarer units, dpi and percent, are written out in their
// rows.
constexpr auto kNone = SANE_UNIT_NONE, kMm = SANE_UNIT_MM;

}  // namespace

// A constexpr variable at namespace scope has internal linkage unless an earlier declaration says
// extern. With this declaration, outside the unnamed namespace, the table can be constexpr here
// and still be linked to from other files.
extern const OptionSpec kOptionSpecs[NUM_OPTIONS];
// Being constexpr lets the checks below read the rows at compile time. Order matters beyond
// numbering: capability rules look at rows already built, so mode and source must stay above the
// rows that depend on them. With the mode opening as "Color", When::Bw fails, so despeckle and
// binarization start read-only, while When::Color holds and color-match-type starts settable.
// UpToRangeTop(300) gives 300 on a device whose resolution range reaches 600, but 200 on one that
// ends at 200. The br-x and br-y rows take their range's top, so the whole area is selected at
// open.
constexpr OptionSpec kOptionSpecs[NUM_OPTIONS] = {
    {OPT_NUM_OPTS, "", "Number of options", "", kInt, kNone, 0, kNoConstraint, Value(NUM_OPTIONS),
     Caps(kCapReadOnly)},

    Group(OPT_MODE_GROUP, "Scan Mode", 0),
    {OPT_MODE, "mode", "Scan Mode", nullptr, kText, kNone, 0, OneOf(DeviceList::ColorModes), Text("Color"),
     Caps(kCapSettable)},
    {OPT_RESOLUTION, "resolution", "Scan Resolution", nullptr, kInt, SANE_UNIT_DPI, 0,
     InComputedRange(&D::dpi_range), UpToRangeTop(300), Caps(kCapSettable)},
    {OPT_PREVIEW, "preview", "Preview", nullptr, kBool, kNone, 0, kNoConstraint, kOff, Caps(kCapSettable)},
    {OPT_SOURCE, "source", "Scan Source", nullptr, kText, kNone, 0, OneOf(DeviceList::Sources),
     FromDevice(DeviceText::FirstSource), Caps(kCapSettable)},

    Group(OPT_GEOMETRY_GROUP, "Geometry", 0),
    {OPT_TL_X, "tl-x", "Top-left x", nullptr, kFixed, kMm, 0, InComputedRange(&D::x_range), Value(0),
     Caps(kCapSettable)},
    {OPT_TL_Y, "tl-y", "Top-left y", nullptr, kFixed, kMm, 0, InComputedRange(&D::y_range), Value(0),
     Caps(kCapSettable)},
    {OPT_BR_X, "br-x", "Bottom-right x", nullptr, kFixed, kMm, 0, InComputedRange(&D::x_range),
     kRangeTop, Caps(kCapSettable)},
    {OPT_BR_Y, "br-y", "Bottom-right y", nullptr, kFixed, kMm, 0, InComputedRange(&D::y_range),
     kRangeTop, Caps(kCapSettable)},
    {OPT_CENTER_ALIGNMENT, "center-alignment", "Center Alignment", nullptr, kBool, kNone, 0, kNoConstraint, kOn,
     Caps(kCapSettable)},
    {OPT_LONG_PAPER_SCAN, "long-paper-scan", "Long paper scan", nullptr, kBool, kNone, 0, kNoConstraint, kOff,
     ActiveWhen(kCapSettable, When::LongPaper)},

    Group(OPT_MULTIFEED_GROUP, "Multi-Feed Detection", kCapAdvanced),
    {OPT_ULTRASONIC, "ultrasonic", "Ultrasonic Detection", nullptr, kText, kNone, 0,
     OneOf(DeviceList::UltrasonicStates), Text("Disable"), SettableWhen(kCapAdvanced, When::UltrasonicSelectable)},
    {OPT_ULTRASONIC_SENSITIVITY, "ultrasonic-sensitivity", "Ultrasonic Detection Sensitivity", nullptr, kText, kNone,
     0, OneOf(gUltrasonicSensitivity_list), Text("Auto"), ActiveWhen(kAdvReadOnly, When::UltrasonicSensitivity)},
    {OPT_ADDITIONAL_LENGTH_DETECTION, "additional-length-detection", "Additional Length Detection", nullptr, kText,
     kNone, 0, OneOf(DeviceList::AdditionalLengthStates), Text("Disable"), Caps(kAdv)},
    {OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH, "additional-length-detection-length", "Length", nullptr, kFixed, kNone,
     0, InRange(&D::additional_length_detection_range, {0, 0, kFixedStep}), Value(0), Caps(kAdv | kCapInactive)},
    {OPT_STOP_SCANNING_AFTER_MULTIFEED, "stop-scanning-after-multifeed", "Stop Scanning after Multi-Feed", nullptr,
     kBool, kNone, 0, kNoConstraint, kOff, SettableWhen(kCapAdvanced, When::UltrasonicSelectable)},
    {OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, "stop-scanning-after-multifeed-mode",
     "Stop Scanning after Multi-Feed Mode", nullptr, kText, kNone, 0, OneOf(gStopScanAfterMultifeedMode_list),
     Text("Stop"), ActiveWhen(kAdvReadOnly, When::AskAfterMultifeed)},
    {OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS, "stop-scanning-after-multifeed-ask-mode-status", "Status",
     nullptr, kInt, kNone, 0, InRange(&D::multifeed_ask_mode_range, {0, 3, 1}), Value(0), Caps(kAdv | kCapInactive)},

    Group(OPT_POWERMANAGEMENT_GROUP, "Power Management", 0),
    {OPT_POWERSAVING, "powersaving", "Energy Saving", nullptr, kText, kNone, 0, OneOf(DeviceList::PowerSavingStates),
     FromDevice(DeviceText::PowerSaving), SettableWhen(0, When::PowerSavingSelectable)},
    {OPT_POWERSAVING_TIME, "powersaving-time", "Energy Saving [minute]", nullptr, kInt, kNone, 0,
     InRange(&D::powersavingtime_range, {1, 240, 1}), FromDevice(DeviceWord::PowerSavingTime),
     ActiveWhen(kCapSettable, When::PowerSavingOn)},
    {OPT_POWEROFF, "poweroff", "Power Off", nullptr, kText, kNone, 0, OneOf(DeviceList::PowerOffStates),
     FromDevice(DeviceText::PowerOff), SettableWhen(0, When::PowerOffSelectable)},
    // Never below the energy-saving time.
    {OPT_POWEROFF_TIME, "poweroff-time", "Power off [minute]", nullptr, kInt, kNone, 0,
     InComputedRange(&D::powerofftime_range), FromDevice(DeviceWord::PowerOffTime),
     ActiveWhen(kCapSettable, When::PowerOffOn)},

    Group(OPT_ENHANCEMENT_GROUP, "Enhancement", 0),
    {OPT_BRIGHTNESS, "brightness", "Brightness", nullptr, kFixed, SANE_UNIT_PERCENT, 0, InRange(&kPercentRange),
     Value(0), Caps(kCapSettable)},
    {OPT_CONTRAST, "contrast", "Contrast", nullptr, kFixed, SANE_UNIT_PERCENT, 0, InRange(&kPercentRange), Value(0),
     Caps(kCapSettable)},
    {OPT_GAMMA_VECTOR, "gamma-table", "Image intensity", kGammaDesc, kInt, kNone, kGammaSize, InRange(&kByteRange),
     GammaTable(0), Caps(kCapSettable)},
    {OPT_GAMMA_VECTOR_R, "red-gamma-table", "Red intensity", "Gamma-correction table for the red band.", kInt, kNone,
     kGammaSize, InRange(&kByteRange), GammaTable(1), Caps(kCapSettable)},
    {OPT_GAMMA_VECTOR_G, "green-gamma-table", "Green intensity", "Gamma-correction table for the green band.", kInt,
     kNone, kGammaSize, InRange(&kByteRange), GammaTable(2), Caps(kCapSettable)},
    {OPT_GAMMA_VECTOR_B, "blue-gamma-table", "Blue intensity", "Gamma-correction table for the blue band.", kInt,
     kNone, kGammaSize, InRange(&kByteRange), GammaTable(3), Caps(kCapSettable)},

    // The scanner's own facts: shown, never set.
    Group(OPT_SCANNER_INFO_GROUP, "Scanner Information", 0),
    {OPT_SCANNER_SN, "serial-number", "Serial Number", nullptr, kText, kNone, 0, kNoConstraint,
     FromDevice(DeviceText::Serial), Caps(kCapReadOnly)},
    {OPT_SCANNER_MODEL_NAME, "scanner-model-name", "Scanner Model", nullptr, kText, kNone, 0, kNoConstraint,
     FromDevice(DeviceText::Model), Caps(kCapReadOnly)},
    {OPT_DEVICE_INFO, "device-info", "Device Information", nullptr, kText, kNone, 0, kNoConstraint,
     FromDevice(DeviceText::DeviceInfo), Caps(kCapReadOnly)},
    {OPT_PADSCAN_COUNT, "padscan-count", "ADF Pad Count", nullptr, kInt, kNone, 0, kNoConstraint,
     FromDevice(DeviceWord::PadCount), ActiveWhen(kCapReadOnly, When::PadCountKnown)},
    {OPT_RESET_PADSCAN_COUNT, "reset-padscan-count", "Reset Pad Count", nullptr, kButton, kNone, 0, kNoConstraint,
     kNoValue, ActiveWhen(kCapSettable, When::PadCountKnown)},
    {OPT_ROLLER_COUNT, "roller-count", "ADF Roller Count", nullptr, kInt, kNone, 0, kNoConstraint,
     FromDevice(DeviceWord::RollerCount), ActiveWhen(kCapReadOnly, When::RollerCountKnown)},
    {OPT_RESET_ROLLER_COUNT, "reset-roller-count", "Reset Roller Count", nullptr, kButton, kNone, 0, kNoConstraint,
     kNoValue, ActiveWhen(kCapSettable, When::RollerCountKnown)},
    {OPT_REVERSE_ROLLER_COUNT, "reverse-roller-count", "Reverse Roller Count", nullptr, kInt, kNone, 0, kNoConstraint,
     FromDevice(DeviceWord::ReverseRollerCount), ActiveWhen(kCapReadOnly, When::ReverseRollerCountKnown)},
    {OPT_RESET_REVERSE_ROLLER_COUNT, "reset-reverse-roller-count", "Reset Reverse Roller Count", nullptr, kButton,
     kNone, 0, kNoConstraint, kNoValue, ActiveWhen(kCapSettable, When::ReverseRollerCountKnown)},
    {OPT_PICKUP_ROLLER_COUNT, "pickup-roller-count", "Pickup Roller Count", nullptr, kInt, kNone, 0, kNoConstraint,
     FromDevice(DeviceWord::PickupRollerCount), ActiveWhen(kCapReadOnly, When::PickupRollerCountKnown)},
    {OPT_RESET_PICKUP_ROLLER_COUNT, "reset-pickup-roller-count", "Reset Pickup Roller Count", nullptr, kButton, kNone,
     0, kNoConstraint, kNoValue, ActiveWhen(kCapSettable, When::PickupRollerCountKnown)},
    {OPT_ADF_SIMPLEX_COUNT, "adf-simplex-count", "ADF Simplex Count", nullptr, kInt, kNone, 0, kNoConstraint,
     FromDevice(DeviceWord::SimplexCount), ActiveWhen(kCapReadOnly, When::CountsSimplex)},
    {OPT_ADF_DUPLEX_COUNT, "adf-duplex-count", "ADF Duplex Count", nullptr, kInt, kNone, 0, kNoConstraint,
     FromDevice(DeviceWord::DuplexCount), ActiveWhen(kCapReadOnly, When::CountsDuplex)},
    {OPT_FLATBED_COUNT, "flatbed-count", "Flatbed Count", nullptr, kInt, kNone, 0, kNoConstraint,
     FromDevice(DeviceWord::FlatbedCount), ActiveWhen(kCapReadOnly, When::CountsFlatbed)},
    {OPT_GET_ADF_STATUS, "get-adf-status", "ADFStatus", nullptr, kInt, kNone, 0, kNoConstraint, Value(0),
     Caps(kCapReadOnly)},
    {OPT_GET_BORN_DATE, "get-born-date", "Born Date", nullptr, kText, kNone, 0, kNoConstraint,
     FromDevice(DeviceText::BornDate), Caps(kCapReadOnly)},

    Group(OPT_CALIBRATION_GROUP, "Calibration", 0),
    {OPT_CALIBRATION, "manual-calibration", "Calibration", nullptr, kButton, kNone, 0, kNoConstraint, kNoValue,
     ActiveWhen(kCapSettable, When::ManualCalibration)},

    Group(OPT_IMAGE_PROCESS_GROUP, "Image Processing", kCapAdvanced),
    {OPT_AUTO_CROP_DESKEW, "autocropdeskew", "Auto Crop Deskew", nullptr, kBool, kNone, 0, kNoConstraint, kOn,
     Caps(kAdv)},
    // An inch inward at most, outward as far as the device over-scans.
    {OPT_AUTO_CROP_DESKEW_ADJ_TOP, "crop-adjust-top", "Adjust Top", nullptr, kFixed, kMm, 0,
     InComputedRange(&D::crop_adj_top_range), Value(0), Caps(kAdv)},
    {OPT_AUTO_CROP_DESKEW_ADJ_BOTTOM, "crop-adjust-bottom", "Adjust Bottom", nullptr, kFixed, kMm, 0,
     InComputedRange(&D::crop_adj_bottom_range), Value(0), Caps(kAdv)},
    {OPT_AUTO_CROP_DESKEW_ADJ_LEFT, "crop-adjust-left", "Adjust Left", nullptr, kFixed, kMm, 0,
     InComputedRange(&D::crop_adj_left_range), Value(0), Caps(kAdv)},
    {OPT_AUTO_CROP_DESKEW_ADJ_RIGHT, "crop-adjust-right", "Adjust Right", nullptr, kFixed, kMm, 0,
     InComputedRange(&D::crop_adj_right_range), Value(0), Caps(kAdv)},
    {OPT_BAD_PIXEL_REMOVAL, "bad-pixel-removal", "Bad Pixel Removal", nullptr, kBool, kNone, 0, kNoConstraint, kOn,
     Caps(kAdv)},
    {OPT_FLATBED_MULTICROP, "flatbed-multi-crop", "Flatbed Multiple Crop", nullptr, kBool, kNone, 0, kNoConstraint,
     kOff, Caps(kAdv)},
    {OPT_BACKGROUND_SETTING, "bg-setting", "Background Setting", nullptr, kText, kNone, 0, OneOf(gBgSetting_list),
     Text("Automatic"), Caps(kAdv)},
    {OPT_ROTATION, "rotate", "Rotate", nullptr, kText, kNone, 0, OneOf(gRotate_list), Text("None"), Caps(kAdv)},
    {OPT_AUTO_ORIENTATION_MODE, "auto-orientation-mode", "Auto Orientation Mode", nullptr, kText, kNone, 0,
     OneOf(gAOMode_list), Text("Quick"), Caps(kAdv | kCapInactive)},
    {OPT_PUNCH_HOLE_REMOVAL, "punch-hole-removal", "Punch Hole Removal", nullptr, kBool, kNone, 0, kNoConstraint,
     kOff, Caps(kAdv)},
    {OPT_BLANKPAGE_REMOVAL, "blank-page-removal", "Blank Page Removal", nullptr, kBool, kNone, 0, kNoConstraint, kOff,
     Caps(kAdv)},
    {OPT_BLANKPAGE_REMOVAL_MODE, "blank-page-removal-mode", "Blank Page Removal Mode", nullptr, kText, kNone, 0,
     OneOf(gBlankPageRemovalMode_list), Text("Threshold"), Caps(kAdvReadOnly)},
    {OPT_BLANKPAGE_REMOVAL_THRESHOLD, "blank-page-threshold", "Blank Page Removal Threshold", nullptr, kInt,
     SANE_UNIT_PERCENT, 0, InRange(&kPercentIntRange), Value(50), Caps(kAdvReadOnly)},
    {OPT_BLANKPAGE_REMOVAL_IMAGE_SIZE, "blank-page-image-size", "Blank Page Removal Image Size (KB)",
     "With Image Size removal a page is blank when its black and white G4-coded size is below this "
     "size, stated for a 300 dpi page; at another resolution it scales as that size does, with the "
     "resolution (half at 150 dpi, twice at 600 dpi).",
     kFixed,
     kNone, 0, InComputedRange(&D::blank_page_removal_image_size_range), Value(SANE_FIX(3.0)), Caps(kAdvReadOnly)},
    {OPT_COLORDROPOUT, "color-dropout", "Color Dropout", nullptr, kText, kNone, 0, OneOf(gColorDropout_list),
     Text("No color dropout"), SettableWhen(kCapAdvanced, When::GrayOrBw)},
    {OPT_ADV_COLORDROPOUT, "adv-color-dropout", "Advanced Color Dropout", nullptr, kBool, kNone, 0, kNoConstraint,
     kOff, SettableWhen(kCapAdvanced, When::GrayOrBw)},
    {OPT_ADV_COLORDROPOUT_MODE, "adv-color-dropout-mode", "Mode", nullptr, kText, kNone, 0,
     OneOf(gAdvColorDropoutMode_list), Text("Normal"), SettableWhen(kCapAdvanced, When::DropoutInUse)},
    {OPT_ADV_COLORDROPOUT_Threshold, "adv-color-dropout-threshold", "Threshold", nullptr, kInt, kNone, 0,
     InRange(&D::adv_color_dropout_threshold_range, {0, 20, 1}), Value(10),
     SettableWhen(kCapAdvanced, When::DropoutInUse)},
    {OPT_COLORDROPOUT_CUSTOM_R, "color-dropout-custom-color-red", "Red", nullptr, kInt, kNone, 0,
     InRange(&D::color_dropout_custom_color_r_range, kByteStepRange), Value(128),
     SettableWhen(kCapAdvanced, When::DropoutInUse)},
    {OPT_COLORDROPOUT_CUSTOM_G, "color-dropout-custom-color-green", "Green", nullptr, kInt, kNone, 0,
     InRange(&D::color_dropout_custom_color_g_range, kByteStepRange), Value(128),
     SettableWhen(kCapAdvanced, When::DropoutInUse)},
    {OPT_COLORDROPOUT_CUSTOM_B, "color-dropout-custom-color-blue", "Blue", nullptr, kInt, kNone, 0,
     InRange(&D::color_dropout_custom_color_b_range, kByteStepRange), Value(128),
     SettableWhen(kCapAdvanced, When::DropoutInUse)},
    {OPT_DESPECKLE, "despeckle", "Despeckle", nullptr, kBool, kNone, 0, kNoConstraint, kOff,
     SettableWhen(kCapAdvanced, When::Bw)},
    {OPT_DESPECKLE_RATIO, "despeckle-ratio", "Noise Radius", nullptr, kInt, kNone, 0,
     InRange(&D::despeckle_ratio_range, {1, 30, 1}), Value(1), SettableWhen(kCapAdvanced, When::Bw)},
    {OPT_DESPECKLE_DOTSNUMBER, "despeckle-dotsnumber", "Noise Number", nullptr, kInt, kNone, 0,
     InRange(&D::despeckle_dots_range, {0, 8, 1}), Value(0), SettableWhen(kCapAdvanced, When::Bw)},
    {OPT_FORM_LINE_REMOVAL, "form-line-removal", "Line Removal", nullptr, kText, kNone, 0,
     OneOf(gFormLineRemovalMode_list), Text("None"), SettableWhen(kCapAdvanced, When::Bw)},
    {OPT_FORM_LINE_REMOVAL_LINE_LENGTH, "form-line-removal-line-length", "Line Removal Line Length (mm)", nullptr,
     kInt, kNone, 0, InRange(&D::form_line_removal_line_length_range, {10, 2500, 1}), Value(100),
     SettableWhen(kCapAdvanced, When::Bw)},
    {OPT_INVERT, "invert", "Invert", nullptr, kBool, kNone, 0, kNoConstraint, kOff, Caps(kAdv)},
    {OPT_DESCREEN, "descreen", "Descreen", nullptr, kBool, kNone, 0, kNoConstraint, kOff, Caps(kAdv)},
    {OPT_FILTER, "filter-mode", "Filter", nullptr, kText, kNone, 0, OneOf(gFilter_list), Text("None"), Caps(kAdv)},
    {OPT_MIRROR, "mirror", "Mirror", nullptr, kBool, kNone, 0, kNoConstraint, kOff, Caps(kAdv)},
    // Flatbed only; auto-crop chooses the background itself. The source and crop
    // handlers apply this rule again (hidden on a feeder: inactive and nothing else).
    {OPT_BG_COLOR_SETTING, "bg-color-setting", "Background Color Setting", nullptr, kText, kNone, 0,
     OneOf(gBgColor_list), Text("No processing"), HiddenWhen(kCapAdvanced, When::FeederSource, When::CropOff)},
    {OPT_SPLIT_IMAGE, "split-image", "Split Image", nullptr, kText, kNone, 0, OneOf(gSplitImageMode_list),
     Text("None"), Caps(kAdv)},
    {OPT_EDGE_CLEANUP, "edge-cleanup", "Edge Cleanup", nullptr, kBool, kNone, 0, kNoConstraint, kOff, Caps(kAdv)},
    {OPT_EDGE_CLEANUP_COLOR, "edge-cleanup-color", "Edge Cleanup Color", nullptr, kText, kNone, 0,
     OneOf(gEdgeCleanupColorMode_list), Text("White"), Caps(kAdvFixed)},
    // Up to half the scan area's shorter side (the scan-size handler).
    {OPT_EDGE_CLEANUP_RANGE, "edge-cleanup-range", "Edge Cleanup Range", nullptr, kInt, kMm, 0,
     InRange(&D::edge_cleanup_range, {1, 1, 1}), Value(1), Caps(kAdvFixed)},
    {OPT_EDGE_EXTEND, "edge-extend", "Edge Extend", nullptr, kBool, kNone, 0, kNoConstraint, kOff, Caps(kAdvFixed)},
    {OPT_BOOK_SCAN_CORRECTION, "book-scan-correction", "Book Scan Correction", nullptr, kBool, kNone, 0,
     kNoConstraint, kOff, HiddenWhen(kAdv, When::FeederSource)},

    Group(OPT_MERGE2SIDES_GROUP, "Merge Two Sides", kCapAdvanced),
    {OPT_MERGE2SIDES_MODE, "merge-two-sides-mode", "Merge Two Sides Mode", nullptr, kText, kNone, 0,
     OneOf(gMergeImageMode_list), Text("Merge Horizontally"), ActiveWhen(kAdv, When::MergeSource)},

    Group(OPT_BG_PROCESS_GROUP, "Background processing", kCapAdvanced),
    {OPT_BG_PROCESS, "background-processing", "Background processing", nullptr, kText, kNone, 0,
     OneOf(gBGProcessMode_list), Text("None"), SettableWhen(kCapAdvanced, When::ColorOrGray)},
    {OPT_BG_PROCESS_SENSITIVITY, "background-processing-sensitivity", "Sensitivity", nullptr, kInt, kNone, 0,
     InRange(&D::bg_process_sensitivity_range, {0, 4, 1}), Value(0),
     SettableWhen(kCapAdvanced | kCapInactive, When::ColorOrGray)},
    // The list of the other processing mode replaces this one.
    {OPT_BG_PROCESS_SETTING, "background-processing-setting", "Mode", nullptr, kText, kNone, 0,
     OneOf(gBGProcessModeSettingType1_list, gBGProcessModeSettingType2_list), Text("Auto"),
     SettableWhen(kCapAdvanced | kCapInactive, When::ColorOrGray)},
    {OPT_BG_PROCESS_FILLCOLOR_GRAY, "background-processing-fillcolor-gray", "Gray", nullptr, kInt, kNone, 0,
     InRange(&D::bg_process_fillcolor_gray_range, kByteStepRange), Value(255),
     SettableWhen(kCapAdvanced | kCapInactive, When::ColorOrGray)},
    {OPT_BG_PROCESS_FILLCOLOR_R, "background-processing-fillcolor-r", "Red", nullptr, kInt, kNone, 0,
     InRange(&D::bg_process_fillcolor_r_range, kByteStepRange), Value(255),
     SettableWhen(kCapAdvanced | kCapInactive, When::ColorOrGray)},
    {OPT_BG_PROCESS_FILLCOLOR_G, "background-processing-fillcolor-g", "Green", nullptr, kInt, kNone, 0,
     InRange(&D::bg_process_fillcolor_g_range, kByteStepRange), Value(255),
     SettableWhen(kCapAdvanced | kCapInactive, When::ColorOrGray)},
    {OPT_BG_PROCESS_FILLCOLOR_B, "background-processing-fillcolor-b", "Blue", nullptr, kInt, kNone, 0,
     InRange(&D::bg_process_fillcolor_b_range, kByteStepRange), Value(255),
     SettableWhen(kCapAdvanced | kCapInactive, When::ColorOrGray)},

    Group(OPT_PATCH_CODE_GROUP, "Patch Code", kCapAdvanced),
    {OPT_PATCH_CODE_DETECTION, "patch-code-detection", "Patch Code Detection", nullptr, kBool, kNone, 0,
     kNoConstraint, kOff, Caps(kAdv)},

    Group(OPT_DOCUMENT_TYPE_GROUP, "Document Type", 0),
    {OPT_GRAY_TYPE, "gray_doc_type", "Gray", nullptr, kText, kNone, 0, OneOf(gGrayImageMode_list), Text("Document"),
     SettableWhen(0, When::Gray)},
    {OPT_GRAY_THRESHOLD, "gray_doc_threshold", "Threshold", nullptr, kInt, kNone, 0,
     InRange(&D::gray_doc_threshold_range, kByteStepRange), Value(230), SettableWhen(0, When::Gray)},
    {OPT_BINARIZATION, "binarization", "Binarization", nullptr, kText, kNone, 0, OneOf(DeviceList::Binarizations),
     Text("Dynamic Threshold"), SettableWhen(kCapAdvanced, When::Bw)},
    {OPT_BINARIZATION_SENSITIVITY_THRESHOLD, "binarization-value", "Sensitivity", nullptr, kInt, kNone, 0,
     InRange(&D::binarization_sensitivity_threshold_range, {1, 30, 1}), Value(20),
     SettableWhen(kCapAdvanced, When::Bw)},
    {OPT_BINARIZATION_BRIGHTNESS, "binarization-brightness", "Brightness", nullptr, kFixed, SANE_UNIT_PERCENT, 0,
     InRange(&kPercentRange), Value(0), SettableWhen(kCapAdvanced, When::Bw)},

    Group(OPT_CACHE_MODE_GROUP, "Cache", kCapAdvanced),
    {OPT_CACHE_MODE, "cachemode", "Mode", nullptr, kText, kNone, 0, OneOf(gCacheMode_list), Text("Memory Size"),
     Caps(kAdv)},
    {OPT_CACHE_MODE_SETTING_1, "cachemode-use-default", "Default", nullptr, kBool, kNone, 0, kNoConstraint, kOn,
     Caps(kAdv)},
    // Up to the free memory in MiB.
    {OPT_CACHE_MODE_SETTING_2, "cachemode-value", "Memory Size", nullptr, kInt, kNone, 0,
     InComputedRange(&D::cache_mode_setting_2_range), Value(1), Caps(kAdvReadOnly)},

    Group(OPT_EXTRA_SCAN_SETTING_GROUP, "Extra Scan Settings", 0),
    {OPT_EJECT_TO_OPPOSITE, "eject-paper-opposite-side", "Eject paper to opposite side", nullptr, kBool, kNone, 0,
     kNoConstraint, kOff, ActiveWhen(kCapSettable, When::EjectToOpposite)},
    {OPT_STOP_EJECT_AFTER_SCAN_LENGTH, "stop-eject-after-scan-length", "Stop eject paper after scan length", nullptr,
     kBool, kNone, 0, kNoConstraint, kOff, ActiveWhen(kCapSettable, When::StopEjectLength)},
    {OPT_EJECTPAPER, "eject-paper", "Eject paper", nullptr, kButton, kNone, 0, kNoConstraint, kNoValue,
     ActiveWhen(kCapSettable, When::StopEjectLength)},

    Group(OPT_PREFEED_GROUP, "Feeding", 0),
    {OPT_PREFEED, "prefeed", "Pre-Feed", nullptr, kBool, kNone, 0, kNoConstraint, kOff,
     ActiveWhen(kCapSettable, When::Prefeed)},
    {OPT_PREFEED_TIME, "prefeed-time", "Pre-Feed time (seconds)", nullptr, kFixed, kNone, 0,
     InComputedRange(&D::prefeed_time_range), Value(SANE_FIX(2.0)), ActiveWhen(kCapSettable, When::Prefeed)},

    Group(OPT_MULTISTREAM_GROUP, "Multi-Stream", kCapAdvanced),
    // The grey modes' list replaces the colour list.
    {OPT_MULTISTREAM_LIST, "multistream-list", "Multi-Stream List", nullptr, kText, kNone, 0,
     OneOf(gColorMultistream_list, gGrayMultistream_list), Text("No Multi-Stream"), Caps(kAdv)},

    Group(OPT_COLOR_MATCH_GROUP, "Color Match", kCapAdvanced),
    {OPT_COLOR_MATCH, "color-match-type", "Color Match", nullptr, kText, kNone, 0, OneOf(DeviceList::ColorMatches),
     Text("Document"), SettableWhen(kCapAdvanced, When::Color)},

    Group(OPT_AUTO_COLOR_DETECTION_GROUP, "Auto Color Detection", 0),
    {OPT_AUTO_COLOR_FRONT_NON_COLOR_OUTMODE, "auto-color-front-noncolor-mode", "Front Page Non Color Output Mode",
     nullptr, kText, kNone, 0, OneOf(gAutoColorNonColorMode_list), Text("BW"), Caps(kCapReadOnly)},
    {OPT_AUTO_COLOR_FRONT_SENSITIVITY, "auto-color-front-sensitivity", "Front Page Auto Color Sensitivity", nullptr,
     kInt, kNone, 0, InRange(&D::auto_color_sensitivity_range, {1, 99, 1}), Value(37), Caps(kCapReadOnly)},
    {OPT_AUTO_COLOR_FRONT_MODE, "auto-color-front-mode", "Front Page Auto Color Mode", nullptr, kText, kNone, 0,
     OneOf(gAutoColorMode_list), Text("Normal"), Caps(kCapReadOnly)},
    {OPT_AUTO_COLOR_BACK_NON_COLOR_OUTMODE, "auto-color-back-noncolor-mode", "Back Page Non Color Output Mode",
     nullptr, kText, kNone, 0, OneOf(gAutoColorNonColorMode_list), Text("BW"), Caps(kCapReadOnly)},
    {OPT_AUTO_COLOR_BACK_SENSITIVITY, "auto-color-back-sensitivity", "Back Page Auto Color Sensitivity", nullptr,
     kInt, kNone, 0, InRange(&D::auto_color_sensitivity_range, {1, 99, 1}), Value(37), Caps(kCapReadOnly)},
    {OPT_AUTO_COLOR_BACK_MODE, "auto-color-back-mode", "Back Page Auto Color Mode", nullptr, kText, kNone, 0,
     OneOf(gAutoColorMode_list), Text("Normal"), Caps(kCapReadOnly)},

    Group(OPT_ADVANCED_SCAN_SOURCE_SETTING_GROUP, "Advanced Scan Source Setting", 0),
    {OPT_AUTO_SCAN_SOURCE_SETTING, "auto-scan-source-setting", "Auto Scan Source Setting", nullptr, kText, kNone, 0,
     OneOf(gAutoScanSourceSetting_list), Text("ADF Duplex"), ActiveWhen(kCapSettable, When::AutomaticSource)},

    Group(OPT_FLIP_SIDE_ROTATION_GROUP, "Flip Side Rotation", 0),
    {OPT_FLIP_SIDE_ROTATION, "flip-side-rotation", "Flip Side Rotation", nullptr, kText, kNone, 0,
     OneOf(gFlipSideRotationMode_list), Text("Book"), SettableWhen(0, When::FlipSide)},
};

namespace {

// Ties each row's position to its own index field, so that kOptionSpecs[OPT_X] is the row for
// OPT_X. Inserting an option in the enumeration without placing its row at the same spot shifts
// the later rows and makes this false.
constexpr bool RowsInOptionOrder() {
  // Runs to NUM_OPTIONS and not to the number of rows written, so a forgotten row is found too. If
  // one is left out at the end, the last element is zero-initialised and its index 0 differs from
  // NUM_OPTIONS - 1. One row too many does not get this far, as the array's fixed size already
  // rejects it.
  for (int i = 0; i < NUM_OPTIONS; ++i)
    if (kOptionSpecs[i].index != i) return false;
  // Reached only when no position disagreed with its row's index.
  return true;
}

// Written by hand because strcmp cannot be relied on in a constant expression. Both arguments must
// be non-null, terminated strings; a null pointer would stop the constant evaluation. Names meet
// this, but descriptions do not, since many rows have nullptr there.
constexpr bool SameText(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of `a`, so this one comparison covers
  // both outcomes. For "edge-cleanup" and "edge-cleanup-color" it stops with the terminator
  // against '-', so a name that is merely the start of another does not count as equal.
  return *a == *b;
}

// Names are the keys by which a front-end addresses options, so two rows with one name could not
// be told apart on a command line. Empty names are exempt because the group headers and the option
// count at index 0 all have one.
constexpr bool NamesUnique() {
  // `k` starts after `i`, so each pair is compared once and no row meets itself. Testing the first
  // name for emptiness is enough: if only the second is empty, SameText finds a difference at the
  // first character. The work grows with the square of NUM_OPTIONS and counts towards the
  // compiler's limit on constant evaluation.
  for (int i = 0; i < NUM_OPTIONS; ++i)
    for (int k = i + 1; k < NUM_OPTIONS; ++k)
      if (kOptionSpecs[i].name[0] && SameText(kOptionSpecs[i].name, kOptionSpecs[k].name)) return false;
  // No pair of non-empty names matched.
  return true;
}

// The constraint and the value suit the type (InRange and OneOf name one source each;
// addresses are not compared here: sanitizer builds do not fold them).
constexpr bool RowConsistent(const OptionSpec &r) {
  // Of the constraint, this function reads the type, the `computed` flag and the device range. The
  // contents of ranges and lists are not examined.
  const Constraint &c = r.constraint;
  // A computed range is worked out at open and needs a member of the device to be written to.
  // InComputedRange sets both fields together, so this catches a Constraint written out by hand
  // with `computed` but no deviceRange. It comes before the switch because it applies whatever the
  // option's type.
  if (c.computed && c.deviceRange == nullptr) return false;
  // The kind tells which field of the default carries meaning: `word` for numbers and enumerators,
  // `text` for literal strings. Most cases below need to look no further than this.
  const Default::Kind v = r.value.kind;
  // Has no default label, so a SANE type without a case drops out of the switch to the final
  // `return false`.
  switch (r.type) {
    // Shares the rule of buttons: a heading holds nothing that could be read, set or limited.
    case SANE_TYPE_GROUP:
    // A button triggers an action and stores nothing. The reset-roller-count row passes with
    // kNoConstraint and kNoValue; giving it kOff would make its kind Word and stop the build.
    case SANE_TYPE_BUTTON: return c.type == SANE_CONSTRAINT_NONE && v == Default::None;
    // A boolean takes no constraint because its type already limits it to two values.
    case SANE_TYPE_BOOL:
      // The kind is tested as well as the word because Text() leaves `word` at 0, which equals
      // SANE_FALSE. Without that test a boolean row with a text default would pass. Value(2) has
      // the right kind but fails on the word.
      return c.type == SANE_CONSTRAINT_NONE && v == Default::Word &&
             (r.value.word == SANE_FALSE || r.value.word == SANE_TRUE);
    // A string may stand without a constraint, as the serial number does, or be limited by a list,
    // as the mode is. A range makes no sense for text.
    case SANE_TYPE_STRING:
      // Numeric kinds are refused because they leave `text` null. The text is not looked up in the
      // row's list here, and lists filled by the device exist only once it is open, so a literal
      // such as "Dynamic Threshold" has to be spelled exactly as its list spells it.
      return c.type != SANE_CONSTRAINT_RANGE && (v == Default::Text || v == Default::FromDeviceText);
    // Integers and fixed-point values are both held in a SANE_Word and follow the same rules. The
    // scale is therefore up to the row: the blank-page image size gives SANE_FIX(3.0), which is
    // 196608, while a plain 3 would also pass and mean 3/65536. Zero is the same in both.
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
      // These two kinds take their value from the range's upper bound, so without a range there
      // would be nothing to read. Returning here also keeps them out of the list of kinds below,
      // which may go without a constraint.
      if (v == Default::UpTo || v == Default::RangeTop) return c.type == SANE_CONSTRAINT_RANGE;
      // A range is optional for the remaining kinds: roller-count has none and prefeed-time has
      // one. Only a list of strings is excluded. Default::None is missing from the kinds because a
      // numeric option must have a value at open. Whether that value lies within the range is not
      // tested, so a row whose limits are narrowed needs its default looked at as well.
      return c.type != SANE_CONSTRAINT_STRING_LIST &&
             (v == Default::Word || v == Default::FromDeviceWord || v == Default::GammaTable);
  }
  // Rejects types the switch does not name, so a new one has to be given a rule before a row can
  // use it.
  return false;
}

// Judges each row by itself. Anything that depends on two rows, such as order or repeated names,
// belongs in the two checks above.
constexpr bool RowsConsistent() {
  // Stops at the first row that breaks a rule. The result does not say which row that was, and
  // neither does the assertion's message.
  for (const OptionSpec &r : kOptionSpecs)
    if (!RowConsistent(r)) return false;
  // An empty result of the search: each row satisfied the rules for its type.
  return true;
}

}  // namespace
// The three assertions must follow the table, since its values can be read in a constant
// expression only after its definition. They cost nothing at run time. If this one fails, compare
// the position of the rows last added or moved with the Norvex_Option enumeration.
static_assert(RowsInOptionOrder(), "one row an option, in option order");
// Concerns non-empty names alone, and the comparison is case-sensitive.
static_assert(NamesUnique(), "option names are unique");
// Covers the pairing of type, constraint kind and default kind. Numbers against their bounds and
// texts against their lists are left to whoever edits a row.
static_assert(RowsConsistent(), "each row's constraint and value suit its type");

// The handlers set the options they govern as the values at open ask. They read the
// rows above; what they set on rows below is built afresh there.
const BuildStep kBuildSteps[] = {
    {OPT_BACKGROUND_SETTING, OnAutoCropDeskewChange},
    {OPT_DESPECKLE_DOTSNUMBER, OnDespeckleModeChange},
    {OPT_FORM_LINE_REMOVAL_LINE_LENGTH, OnFormLineRemovalChange},
    {OPT_BOOK_SCAN_CORRECTION, OnScanSizeChange},
};
// Has to be worked out here, where the array's initialiser gives it a size: the header declares
// kBuildSteps with empty brackets, so sizeof cannot be applied to it elsewhere. The four entries
// give 4, and an added step is counted without further edits. Such a step should name the last row
// its handler needs, as line removal does by waiting for its line-length row instead of running
// right after form-line-removal.
const size_t kBuildStepCount = sizeof kBuildSteps / sizeof kBuildSteps[0];
