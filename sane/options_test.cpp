// Opening a scanner of the QV test driver, the option table, option control and the
// scanner's own settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cmath>
#include <chrono>
#include <mutex>
#include <thread>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "NorvexOptionSpec.h"
#include "NorvexOptionTable.h"
#include "NorvexStatus.h"
#include "sane_conformance.h"
#include "testing/SaneSupport.h"

namespace {

using sanetest::BackendTest;
using sanetest::readFile;
namespace fs = std::filesystem;

// A crop adjustment on its option's steps, in dots: the step a value lands on
// (655/65536 mm, a little under 0.01 mm) is read as the hundredths it stands for,
// then truncated toward zero as the device and the library take it.
TEST(CropAdjust, DotsOfTheHundredthsTheStepStandsFor) {
  const struct {
    double mm;
    unsigned dpi;
    long dots;
  } cases[] = {
      {2.54, 150, 15},   {-2.54, 150, -15}, {25.4, 300, 300}, {-25.4, 600, -600}, {0.0, 300, 0},
      {1.69, 150, 9},    {1.70, 150, 10},   {-0.01, 150, 0},  {5.08, 200, 40},    {2.53, 150, 14},
  };
  for (const auto &c : cases) {
    // The step nearest the value, as the option holds it.
    const SANE_Word onStep = SANE_Word(std::lround(SANE_FIX(c.mm) / double(kFixedStep))) * kFixedStep;
    EXPECT_EQ(CropAdjustDots(onStep, c.dpi), c.dots) << c.mm << " mm at " << c.dpi << " dpi";
    EXPECT_EQ(CropAdjustDots(SANE_FIX(c.mm), c.dpi), c.dots) << c.mm << " mm off the steps";
  }
}

const char *const kNameExceptions[] = {"gray_doc_type", "gray_doc_threshold", nullptr};

// A scan-area limit raised to the next 0.01 mm step (655 in fixed point).
SANE_Word stepUp(SANE_Word w) { return (w + 654) / 655 * 655; }

// Full reference device: flatbed and feeder with duplex, every capability, the
// colour-matching library missing only when a test says so.
const char kFullDevice[] =
    "ability DeviceType 0xB4\n"
    "ability ScanMethod 0xF0\n"
    "ability ScannerCapability0 0xFFFFFFFD\n"
    "ability ScannerCapability1 0x109811E2\n"
    "ability ScannerCapability2 0x20000004\n"
    "ability FlatbedMaxWidth 2550\nability FlatbedMaxLength 3508\n"
    "ability ADFMaxWidth 2550\nability ADFMaxLength 4200\n"
    "ability LongPageLengthIndex 3\n"
    "longpage 1 20 0x10000\nlongpage 1 30 0x20000\nlongpage 1 60 0x2000000\n"
    "general 1 60\ngeneral 2 30\ngeneral 3 60\ngeneral 4 30\n"
    "general 5 60\ngeneral 6 30\ngeneral 7 60\ngeneral 8 30\n"
    "nvm PowerSavingTime 30\nnvm PowerOffTime 120\nnvm PadScanCount 77\nnvm RollerCount 88\n"
    "nvm ReverseRollerCount 5\nnvm PickupRollerCount 6\n"
    "nvm FirstScanYear 2024\nnvm FirstScanMonth 1\nnvm FirstScanDay 2\n"
    "nvm BornYear 2023\nnvm BornMonth 12\nnvm BornDay 31\n";

// Small reference device: feeder with duplex only, no ultrasonic sensor, power saving or
// over-scan, two halftone patterns.
const char kSmallDevice[] =
    "ability DeviceType 0x14\nability ScanMethod 0x50\nability HalftoneNum 2\n"
    "ability ADFMaxWidth 2550\nability ADFMaxLength 4200\n"
    "nvm FirstScanYear 2024\nnvm FirstScanMonth 1\nnvm FirstScanDay 2\n";

const std::string kAbsurdSizes = std::string(kFullDevice) +
                                  "ability BaseRes 1\n"
                                  "ability FlatbedMaxWidth 16777215\nability FlatbedMaxLength 16777215\n"
                                  "ability ADFMaxWidth 16777215\nability ADFMaxLength 16777215\n";

class SaneOptions : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (!useLibraryWithQvDouble()) GTEST_SKIP() << "no image library in this build";
  }
  void TearDown() override {
    if (h_) NorvexClose(h_);
    h_ = nullptr;
    BackendTest::TearDown();
  }

  SANE_Status open(const std::string &scenario) {
    writeQvScenario(scenario);
    ensureXrl();
    return NorvexOpen("netscan:3A5C:2ECD", &h_);
  }
  Norvex_Scanner *s() { return static_cast<Norvex_Scanner *>(h_); }

  SANE_Status set(int o, SANE_Word w, SANE_Int *info = nullptr) {
    return NorvexControlOption(h_, o, SANE_ACTION_SET_VALUE, &w, info);
  }
  SANE_Status set(int o, const char *text, SANE_Int *info = nullptr) {
    std::vector<char> buf(text, text + strlen(text) + 1);
    buf.resize(std::max<size_t>(buf.size(), size_t(s()->opt[o].size)));
    return NorvexControlOption(h_, o, SANE_ACTION_SET_VALUE, buf.data(), info);
  }
  SANE_Status press(int o, SANE_Int *info = nullptr) {
    return NorvexControlOption(h_, o, SANE_ACTION_SET_VALUE, nullptr, info);
  }
  SANE_Word word(int o) {
    SANE_Word w = -1;
    EXPECT_EQ(NorvexControlOption(h_, o, SANE_ACTION_GET_VALUE, &w, nullptr), SANE_STATUS_GOOD) << o;
    return w;
  }
  std::string text(int o) {
    std::vector<char> buf(size_t(s()->opt[o].size) + 1);
    EXPECT_EQ(NorvexControlOption(h_, o, SANE_ACTION_GET_VALUE, buf.data(), nullptr), SANE_STATUS_GOOD) << o;
    return buf.data();
  }
  std::vector<std::string> list(int o) {
    std::vector<std::string> out;
    for (int i = 0; s()->opt[o].constraint.string_list[i]; ++i) out.push_back(s()->opt[o].constraint.string_list[i]);
    return out;
  }
  SANE_Int cap(int o) { return s()->opt[o].cap; }
  void conforms(const std::string &step) {
    char report[4096];
    // The checker calls as a front-end does, with the SANE prototype.
    const ConformanceControl control = [](SANE_Handle h, SANE_Int o, SANE_Action a, void *v, SANE_Int *i) {
      return NorvexControlOption(h, o, a, v, i);
    };
    const int faults =
        sane_conformance_check(h_, NorvexGetOptionDescriptor, control, kNameExceptions, 1, report, sizeof report);
    EXPECT_EQ(faults, 0) << step << "\n" << report;
  }

  SANE_Handle h_ = nullptr;
};

// Each descriptor is its table row: texts, type, unit, where the constraint points,
// and the fixed values at open (the handlers run at open keep them).
TEST_F(SaneOptions, DescriptorsFollowTheTable) {
  for (const char *device : {kFullDevice, kSmallDevice}) {
    ASSERT_EQ(open(device), SANE_STATUS_GOOD);
    for (const OptionSpec &row : kOptionSpecs) {
      const SANE_Option_Descriptor &o = s()->opt[row.index];
      SCOPED_TRACE(std::to_string(row.index) + " " + row.name);
      EXPECT_STREQ(o.name, row.name);
      EXPECT_STREQ(o.title, row.title);
      EXPECT_STREQ(o.desc, row.desc);
      EXPECT_EQ(o.type, row.type);
      EXPECT_EQ(o.unit, row.unit);
      EXPECT_EQ(o.constraint_type, row.constraint.type);
      if (row.constraint.type == SANE_CONSTRAINT_RANGE) {
        EXPECT_EQ(o.constraint.range,
                  row.constraint.range ? row.constraint.range : &(s()->hw->*row.constraint.deviceRange));
      } else if (row.constraint.type == SANE_CONSTRAINT_STRING_LIST) {
        EXPECT_EQ(o.constraint.string_list,
                  row.constraint.list ? row.constraint.list : DeviceListOf(s()->hw, row.constraint.deviceList));
      }
      if (row.size > 0) {
        EXPECT_EQ(o.size, row.size);
      }
      if (row.value.kind == Default::Word) {
        EXPECT_EQ(s()->val[row.index].w, row.value.word);
      } else if (row.value.kind == Default::Text) {
        EXPECT_STREQ(s()->val[row.index].s, row.value.text);
      } else if (row.value.kind == Default::RangeTop) {
        EXPECT_EQ(s()->val[row.index].w, o.constraint.range->max);
      }
    }
    NorvexClose(h_);
    h_ = nullptr;
  }
}

TEST_F(SaneOptions, DefaultsAtOpen) {
  ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
  EXPECT_EQ(g_pCurrentScanner, s());
  EXPECT_EQ(NorvexGetOptionDescriptor(h_, NUM_OPTIONS), nullptr);
  EXPECT_EQ(NorvexGetOptionDescriptor(h_, -1), nullptr);
  EXPECT_EQ(word(OPT_NUM_OPTS), 135);
  int groups = 0;
  for (int i = 0; i < NUM_OPTIONS; ++i) groups += s()->opt[i].type == SANE_TYPE_GROUP;
  EXPECT_EQ(groups, 20);
  EXPECT_EQ(text(OPT_MODE), "Color");
  EXPECT_EQ(word(OPT_RESOLUTION), 300);
  EXPECT_EQ(text(OPT_SOURCE), "Automatic");  // both flatbed bits and a feeder
  EXPECT_EQ(list(OPT_SOURCE), (std::vector<std::string>{"Automatic", "Flatbed", "ADF Duplex", "ADF Front",
                                                        "ADF Back", "Merge Two Sides"}));
  EXPECT_EQ(word(OPT_AUTO_CROP_DESKEW), SANE_TRUE);
  EXPECT_EQ(text(OPT_COLOR_MATCH), "Document");
  EXPECT_EQ(list(OPT_COLOR_MATCH), (std::vector<std::string>{"None", "Document"}));  // no colour-matching library
  std::vector<SANE_Word> gamma(256);
  ASSERT_EQ(NorvexControlOption(h_, OPT_GAMMA_VECTOR, SANE_ACTION_GET_VALUE, gamma.data(), nullptr),
            SANE_STATUS_GOOD);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(gamma[i], i);
  // Memory and abilities.
  EXPECT_EQ(text(OPT_POWERSAVING), "Enable");
  EXPECT_EQ(word(OPT_POWERSAVING_TIME), 30);
  EXPECT_EQ(s()->hw->powerofftime_range.min, 30);
  EXPECT_EQ(word(OPT_POWEROFF_TIME), 120);
  EXPECT_EQ(word(OPT_PADSCAN_COUNT), 77);
  EXPECT_EQ(word(OPT_PICKUP_ROLLER_COUNT), 6);
  EXPECT_EQ(text(OPT_GET_BORN_DATE), "2023/12/31");
  EXPECT_EQ(text(OPT_SCANNER_SN), "DOUBLE0001");
  EXPECT_EQ(text(OPT_SCANNER_MODEL_NAME), "QVDOUBLE");
  EXPECT_EQ(s()->opt[OPT_SCANNER_MODEL_NAME].size, 9);
  EXPECT_EQ(list(OPT_BINARIZATION).size(), 11u);
  // Over-scan limits: 60 dots attach, 30 truncate at 600 dpi.
  // The last 0.01 mm step inside the over-scan.
  EXPECT_EQ(s()->hw->crop_adj_top_range.max, SANE_FIX(60 / 600.0 * 25.4) / kFixedStep * kFixedStep);
  EXPECT_EQ(s()->hw->overscan_top_range.min, SANE_FIX(-(30 / 600.0 * 25.4)));
  EXPECT_EQ(cap(OPT_AUTO_ORIENTATION_MODE) & SANE_CAP_INACTIVE, SANE_CAP_INACTIVE);
  conforms("at open");
}

TEST_F(SaneOptions, SmallDeviceEdgeCases) {
  ASSERT_EQ(open(kSmallDevice), SANE_STATUS_GOOD);
  EXPECT_EQ(text(OPT_SOURCE), "ADF Duplex");
  EXPECT_EQ(list(OPT_ULTRASONIC), std::vector<std::string>{"Disable"});
  EXPECT_EQ(cap(OPT_ULTRASONIC), kCapReadOnly | kCapAdvanced);
  EXPECT_EQ(cap(OPT_STOP_SCANNING_AFTER_MULTIFEED), kCapReadOnly | kCapAdvanced);
  EXPECT_EQ(text(OPT_POWERSAVING), "Disable");
  EXPECT_EQ(s()->hw->powerofftime_range.min, 15);
  EXPECT_EQ(NorvexControlOption(h_, OPT_POWERSAVING_TIME, SANE_ACTION_GET_VALUE, &s()->val[0].w, nullptr),
            SANE_STATUS_INVAL);  // inactive
  EXPECT_EQ(s()->hw->crop_adj_top_range.min, -(-SANE_FIX(-25.4) / 655 * 655));  // the last step inside an inch
  EXPECT_EQ(s()->hw->crop_adj_top_range.max, 0);
  EXPECT_EQ(list(OPT_BINARIZATION), (std::vector<std::string>{"Dynamic Threshold", "Fixed Processing", "Halftone 1",
                                                              "Halftone 2", "Diffusion"}));
  EXPECT_EQ(cap(OPT_BG_COLOR_SETTING), SANE_CAP_INACTIVE);
  EXPECT_EQ(cap(OPT_BOOK_SCAN_CORRECTION), SANE_CAP_INACTIVE);
  EXPECT_TRUE(cap(OPT_FLIP_SIDE_ROTATION) & SANE_CAP_SOFT_SELECT);
  EXPECT_EQ(s()->hw->edge_cleanup_range.max, 108);  // 216 mm by 356 mm
  conforms("small device");
  // The flatbed's background option stays hidden on a feeder, crop on or off.
  for (SANE_Word crop : {SANE_FALSE, SANE_TRUE}) {
    ASSERT_EQ(set(OPT_AUTO_CROP_DESKEW, crop), SANE_STATUS_GOOD);
    EXPECT_EQ(cap(OPT_BG_COLOR_SETTING), SANE_CAP_INACTIVE);
    conforms(crop ? "small device, crop on" : "small device, crop off");
  }
}

// The flatbed's background option follows the source and auto-crop each time
// either changes: hidden on a feeder, shown and settable on the flatbed (kept while
// crop is on, which chooses the background itself).
TEST_F(SaneOptions, BackgroundOptionFollowsSourceAndCrop) {
  ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
  struct Case {
    const char *source;
    SANE_Word crop;
    bool active, settable;
  } cases[] = {{"Flatbed", SANE_FALSE, true, true},    {"Flatbed", SANE_TRUE, true, true},
               {"ADF Duplex", SANE_FALSE, false, false}, {"Flatbed", SANE_FALSE, true, true},
               {"ADF Front", SANE_TRUE, false, false},  {"Flatbed", SANE_TRUE, true, true},
               {"Flatbed", SANE_FALSE, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << ", crop " << c.crop);
    ASSERT_EQ(set(OPT_SOURCE, c.source), SANE_STATUS_GOOD);
    ASSERT_EQ(set(OPT_AUTO_CROP_DESKEW, c.crop), SANE_STATUS_GOOD);
    EXPECT_EQ(SANE_OPTION_IS_ACTIVE(cap(OPT_BG_COLOR_SETTING)), c.active);
    EXPECT_EQ(SANE_OPTION_IS_SETTABLE(cap(OPT_BG_COLOR_SETTING)) != 0, c.settable);
    conforms(c.source);
  }
  // A rule on the device's facts, read only at open, is not applied again.
  const SANE_Int before = cap(OPT_LONG_PAPER_SCAN);
  EXPECT_FALSE(ReapplyCapRule(s(), OPT_LONG_PAPER_SCAN));
  EXPECT_EQ(cap(OPT_LONG_PAPER_SCAN), before);
  EXPECT_TRUE(ReapplyCapRule(s(), OPT_BG_COLOR_SETTING));
}

// One line per option: index, name, type, unit, size, constraint, value and capability.
std::string dumpTable(const Norvex_Scanner *s) {
  static const char *const types[] = {"bool", "int", "fixed", "string", "button", "group"};
  static const char *const units[] = {"none", "pixel", "bit", "mm", "dpi", "percent", "us"};
  std::string out;
  char buf[512];
  for (int i = 0; i < NUM_OPTIONS; ++i) {
    const SANE_Option_Descriptor &o = s->opt[i];
    std::string constraint = "none";
    if (o.constraint_type == SANE_CONSTRAINT_RANGE) {
      snprintf(buf, sizeof buf, "range %d..%d/%d", o.constraint.range->min, o.constraint.range->max,
               o.constraint.range->quant);
      constraint = buf;
    } else if (o.constraint_type == SANE_CONSTRAINT_STRING_LIST) {
      constraint = "list";
      for (int k = 0; o.constraint.string_list[k]; ++k) constraint += std::string(k ? "," : " ") + o.constraint.string_list[k];
    }
    std::string value = "-";
    if (o.type == SANE_TYPE_STRING) value = std::string("\"") + (s->val[i].s ? s->val[i].s : "") + "\"";
    else if ((o.type == SANE_TYPE_INT || o.type == SANE_TYPE_FIXED) && o.size > 4)
      value = "table " + std::to_string(s->val[i].wa[0]) + ".." + std::to_string(s->val[i].wa[255]);
    else if (o.type != SANE_TYPE_BUTTON && o.type != SANE_TYPE_GROUP) value = std::to_string(s->val[i].w);
    snprintf(buf, sizeof buf, "%d|%s|%s|%s|%s|%d|%s|%s|cap %d\n", i, o.name ? o.name : "(null)", o.title,
             types[o.type], units[o.unit], o.size, constraint.c_str(), value.c_str(), o.cap);
    out += buf;
  }
  return out;
}

// The options at open are those the open source gives: setting that source again
// leaves the whole table as it was (descriptors, ranges, values, capabilities), and a
// trip through any other source and back leaves every option's capabilities (the
// options the source governs among them: long paper, cache, centring, length
// detection, flatbed multi-crop, book correction...; values such as the area's may stay
// narrowed by the other source). One device a source opens with.
TEST_F(SaneOptions, StatesAtOpenAreThoseOfTheOpenSource) {
  const std::string full = kFullDevice, small = kSmallDevice;
  const struct {
    const char *source;  // the source the device opens with
    std::string device;
  } devices[] = {
      {"Automatic", full},
      {"Flatbed", full + "ability DeviceType 0x34\n"},                          // glass and feeder
      {"Flatbed", full + "ability DeviceType 0x20\nability ScanMethod 0x80\n"},  // glass only
      {"ADF Duplex", small},
      {"ADF Front", small + "ability DeviceType 0x10\nability ScanMethod 0x10\n"},
      {"ADF Back", small + "ability DeviceType 0x10\nability ScanMethod 0x20\n"},
      {"Transparence", full + "ability DeviceType 0x08\n"},
  };
  for (const auto &d : devices) {
    SCOPED_TRACE(testing::Message() << "opens with " << d.source);
    ASSERT_EQ(open(d.device), SANE_STATUS_GOOD);
    ASSERT_EQ(text(OPT_SOURCE), d.source);
    conforms(std::string("at open with ") + d.source);
    const std::string atOpen = dumpTable(s());
    std::vector<SANE_Int> capsAtOpen;
    for (int o = 0; o < NUM_OPTIONS; ++o) capsAtOpen.push_back(cap(o));
    ASSERT_EQ(set(OPT_SOURCE, d.source), SANE_STATUS_GOOD);
    EXPECT_EQ(dumpTable(s()), atOpen) << "the source set again";
    for (const std::string &other : list(OPT_SOURCE)) {
      ASSERT_EQ(set(OPT_SOURCE, other.c_str()), SANE_STATUS_GOOD);
      ASSERT_EQ(set(OPT_SOURCE, d.source), SANE_STATUS_GOOD);
      for (const OptionSpec &row : kOptionSpecs)
        EXPECT_EQ(cap(row.index), capsAtOpen[row.index]) << "through " << other << " and back: " << row.name;
    }
    NorvexClose(h_);
    h_ = nullptr;
  }
}

TEST_F(SaneOptions, ConformsAfterEachStepOfSetSequences) {
  ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
  struct Step {
    int option;
    const char *text;
    SANE_Word word;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{OPT_MODE, "Lineart", 0}, {OPT_MODE, "Gray", 0}, {OPT_MODE, "Auto Color Detection", 0}, {OPT_MODE, "Color", 0}},
      {{OPT_SOURCE, "Flatbed", 0}, {OPT_SOURCE, "ADF Duplex", 0}, {OPT_SOURCE, "ADF Front", 0},
       {OPT_SOURCE, "ADF Back", 0}, {OPT_SOURCE, "Merge Two Sides", 0}, {OPT_SOURCE, "Automatic", 0}},
      {{OPT_MODE, "Lineart", 0}, {OPT_BINARIZATION, "Fixed Processing", 0}, {OPT_BINARIZATION, "Halftone 3", 0},
       {OPT_BINARIZATION, "Halftone 8", 0}, {OPT_BINARIZATION, "Diffusion", 0},
       {OPT_BINARIZATION, "Dynamic Threshold", 0}},
      {{OPT_MODE, "Color", 0}, {OPT_MULTISTREAM_LIST, "Color + Gray + BW", 0}, {OPT_MODE, "Gray", 0},
       {OPT_MULTISTREAM_LIST, "Gray + BW", 0}},
      {{OPT_MODE, "Gray", 0}, {OPT_COLORDROPOUT, "Red", 0}, {OPT_ADV_COLORDROPOUT, nullptr, 1},
       {OPT_ADV_COLORDROPOUT_MODE, "Quality", 0}, {OPT_COLORDROPOUT, "Custom", 0}, {OPT_COLORDROPOUT, "Auto", 0}},
      {{OPT_SOURCE, "ADF Front", 0}, {OPT_CACHE_MODE, "None", 0}, {OPT_CACHE_MODE, "Page Number", 0},
       {OPT_CACHE_MODE, "Memory Size", 0}, {OPT_CACHE_MODE_SETTING_1, nullptr, 0}},
      {{OPT_SOURCE, "ADF Front", 0}, {OPT_LONG_PAPER_SCAN, nullptr, 1}, {OPT_RESOLUTION, nullptr, 600},
       {OPT_AUTO_CROP_DESKEW, nullptr, 0}, {OPT_LONG_PAPER_SCAN, nullptr, 0}},
      {{OPT_POWERSAVING_TIME, nullptr, 200}, {OPT_POWEROFF, "Disable", 0}, {OPT_POWEROFF, "Enable", 0},
       {OPT_POWERSAVING, "Disable", 0}},
      {{OPT_AUTO_CROP_DESKEW, nullptr, 0}, {OPT_SOURCE, "ADF Front", 0},
       {OPT_ADDITIONAL_LENGTH_DETECTION, "Enable", 0}, {OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH, nullptr, SANE_FIX(3)},
       {OPT_BR_Y, nullptr, SANE_FIX(100)}, {OPT_EDGE_CLEANUP, nullptr, 1}, {OPT_EDGE_CLEANUP_RANGE, nullptr, 50},
       {OPT_BR_X, nullptr, SANE_FIX(40)}},
  };
  for (size_t q = 0; q < sequences.size(); ++q) {
    for (const Step &step : sequences[q]) {
      const SANE_Status st = step.text ? set(step.option, step.text) : set(step.option, step.word);
      EXPECT_EQ(st, SANE_STATUS_GOOD) << "sequence " << q << " option " << step.option;
      conforms("sequence " + std::to_string(q) + " option " + std::to_string(step.option));
    }
  }
}

// Every range option, in states that make it settable: its maximum lies on the steps
// counted from its minimum, both ends are taken exactly, and a value between two steps
// comes back on a step with INEXACT. Each range option is walked in some state.
TEST_F(SaneOptions, RangeEndsLieOnTheirSteps) {
  struct Step {
    int option;
    const char *text;  // nullptr: `word` is the value
    SANE_Word word;
  };
  struct State {
    const char *what;
    const char *device;
    std::vector<Step> steps;
  } states[] = {
      {"full at open", kFullDevice, {}},
      {"full, feeder, extras on", kFullDevice,
       {{OPT_SOURCE, "ADF Front", 0}, {OPT_AUTO_CROP_DESKEW, nullptr, SANE_FALSE},
        {OPT_ADDITIONAL_LENGTH_DETECTION, "Enable", 0}, {OPT_BLANKPAGE_REMOVAL, nullptr, SANE_TRUE},
        {OPT_PREFEED, nullptr, SANE_TRUE}, {OPT_EDGE_CLEANUP, nullptr, SANE_TRUE},
        {OPT_CACHE_MODE, "Page Number", 0}, {OPT_POWEROFF, "Enable", 0}}},
      {"full, image-size blank pages", kFullDevice,
       {{OPT_BLANKPAGE_REMOVAL, nullptr, SANE_TRUE}, {OPT_BLANKPAGE_REMOVAL_MODE, "Image Size", 0}}},
      {"full, gray with drop-out", kFullDevice,
       {{OPT_MODE, "Gray", 0}, {OPT_COLORDROPOUT, "Custom", 0}, {OPT_ADV_COLORDROPOUT, nullptr, SANE_TRUE},
        {OPT_BG_PROCESS, "Removal", 0}}},
      {"full, lineart", kFullDevice,
       {{OPT_MODE, "Lineart", 0}, {OPT_DESPECKLE, nullptr, SANE_TRUE}, {OPT_FORM_LINE_REMOVAL, "Horizontal", 0},
        {OPT_BINARIZATION, "Fixed Processing", 0}}},
      {"full, asked after a multi-feed", kFullDevice,
       {{OPT_ULTRASONIC, "Enable", 0}, {OPT_STOP_SCANNING_AFTER_MULTIFEED, nullptr, SANE_TRUE},
        {OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, "Ask", 0}}},
      {"full, long paper", kFullDevice,
       {{OPT_SOURCE, "ADF Front", 0}, {OPT_AUTO_CROP_DESKEW, nullptr, SANE_FALSE},
        {OPT_LONG_PAPER_SCAN, nullptr, SANE_TRUE}}},
      {"small at open", kSmallDevice, {}},
      // The largest sizes the device's fields carry, at one dot an inch.
      {"absurd sizes, feeder, additional length", kAbsurdSizes.c_str(),
       {{OPT_SOURCE, "ADF Front", 0}, {OPT_AUTO_CROP_DESKEW, nullptr, SANE_FALSE},
        {OPT_ADDITIONAL_LENGTH_DETECTION, "Enable", 0}}},
      {"absurd sizes, flatbed", kAbsurdSizes.c_str(), {{OPT_SOURCE, "Flatbed", 0}}},
  };
  std::set<int> walked;
  for (const State &state : states) {
    SCOPED_TRACE(state.what);
    ASSERT_EQ(open(state.device), SANE_STATUS_GOOD);
    for (const Step &step : state.steps) {
      const SANE_Status st = step.text ? set(step.option, step.text) : set(step.option, step.word);
      ASSERT_EQ(st, SANE_STATUS_GOOD) << "option " << step.option;
    }
    for (int o = 1; o < NUM_OPTIONS; ++o) {
      const SANE_Option_Descriptor &d = s()->opt[o];
      if (d.constraint_type != SANE_CONSTRAINT_RANGE || d.size != SANE_Int(sizeof(SANE_Word))) continue;
      if (!SANE_OPTION_IS_ACTIVE(d.cap) || !SANE_OPTION_IS_SETTABLE(d.cap)) continue;
      SCOPED_TRACE(d.name);
      walked.insert(o);
      const SANE_Word old = word(o);
      // Copied: a set may re-range other options, never its own.
      const SANE_Range r = *d.constraint.range;
      if (r.quant > 0) {
        EXPECT_EQ((int64_t(r.max) - r.min) % r.quant, 0) << r.min << ".." << r.max << " / " << r.quant;
      }
      struct End {
        const char *which;
        SANE_Word value, want;
        bool inexact;
      };
      std::vector<End> ends = {
          {"minimum", r.min, r.min, false},
          {"maximum", r.max, r.max, false},
          {"between steps", r.min + r.quant / 3, r.min, r.quant > 1},
      };
      if (r.max < INT32_MAX) ends.push_back({"past the maximum", r.max + 1, r.max, true});
      for (const End &e : ends) {
        SANE_Int info = 0;
        ASSERT_EQ(set(o, e.value, &info), SANE_STATUS_GOOD) << e.which;
        EXPECT_EQ(word(o), e.want) << e.which;
        EXPECT_EQ((info & SANE_INFO_INEXACT) != 0, e.inexact) << e.which;
      }
      ASSERT_EQ(set(o, old), SANE_STATUS_GOOD);
    }
    conforms(state.what);
    NorvexClose(h_);
    h_ = nullptr;
  }
  for (const OptionSpec &row : kOptionSpecs) {
    if (row.constraint.type == SANE_CONSTRAINT_RANGE && row.size <= SANE_Int(sizeof(SANE_Word))) {
      EXPECT_TRUE(walked.count(row.index)) << row.name << " never settable in these states";
    }
  }
}

// What a front-end sees of each option, as text: the descriptor (with the range or
// list it points to), then the value.
struct SeenOption {
  std::string descriptor, value;
};
std::vector<SeenOption> seenOptions(const Norvex_Scanner *s) {
  std::vector<SeenOption> seen;
  for (int i = 0; i < NUM_OPTIONS; ++i) {
    const SANE_Option_Descriptor &d = s->opt[i];
    std::string desc = std::to_string(d.cap) + "|" + std::to_string(d.size) + "|" + (d.title ? d.title : "") + "|" +
                       (d.desc ? d.desc : "") + "|" + std::to_string(d.constraint_type);
    if (d.constraint_type == SANE_CONSTRAINT_RANGE) {
      desc += "|" + std::to_string(d.constraint.range->min) + ".." + std::to_string(d.constraint.range->max) + "/" +
              std::to_string(d.constraint.range->quant);
    } else if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST) {
      for (int k = 0; d.constraint.string_list[k]; ++k) desc += std::string("|") + d.constraint.string_list[k];
    }
    std::string value;
    if (d.type == SANE_TYPE_STRING) {
      value = s->val[i].s ? s->val[i].s : "";
    } else if (d.type != SANE_TYPE_GROUP && d.type != SANE_TYPE_BUTTON) {
      const int words = d.size / int(sizeof(SANE_Word));
      for (int k = 0; k < words; ++k) value += std::to_string(words > 1 ? s->val[i].wa[k] : s->val[i].w) + ",";
    }
    seen.push_back({desc, value});
  }
  return seen;
}

// Whether a front-end had to reload after a set of `option`: a descriptor changed, or
// another option's value.
bool reloadNeeded(const std::vector<SeenOption> &before, const std::vector<SeenOption> &after, int option) {
  for (int i = 0; i < NUM_OPTIONS; ++i) {
    if (before[size_t(i)].descriptor != after[size_t(i)].descriptor) return true;
    if (i != option && before[size_t(i)].value != after[size_t(i)].value) return true;
  }
  return false;
}

// The walk of SANE's backend tester, in states that make every option settable
// somewhere: each option is read and set to the value it holds (RELOAD_OPTIONS exactly
// when a descriptor or another option's value changed); a range option is set past
// both ends and a list option in other case, and the caller's value comes back as
// what was taken, with INEXACT. Every description says more than its title, also the
// titles the handlers switch to.
TEST_F(SaneOptions, WalkedAsSanesTesterWalks) {
  struct Step {
    int option;
    const char *text;  // nullptr: `word` is the value
    SANE_Word word;
  };
  const std::vector<std::vector<Step>> states = {
      {},
      {{OPT_SOURCE, "ADF Front", 0}, {OPT_AUTO_CROP_DESKEW, nullptr, SANE_FALSE}, {OPT_LONG_PAPER_SCAN, nullptr, 1},
       {OPT_ULTRASONIC, "Enable", 0}, {OPT_STOP_SCANNING_AFTER_MULTIFEED, nullptr, 1},
       {OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, "Ask", 0}, {OPT_CACHE_MODE_SETTING_1, nullptr, 0}},
      {{OPT_SOURCE, "ADF Duplex", 0}, {OPT_CACHE_MODE, "None", 0}, {OPT_CACHE_MODE_SETTING_1, nullptr, 0},
       {OPT_MODE, "Gray", 0}, {OPT_MULTISTREAM_LIST, "Gray + BW", 0}, {OPT_BG_PROCESS, "Smooth", 0}},
      {{OPT_CACHE_MODE, "Page Number", 0}, {OPT_MODE, "Lineart", 0}, {OPT_DESPECKLE, nullptr, 1},
       {OPT_FORM_LINE_REMOVAL, "Vertical", 0}, {OPT_BINARIZATION, "Fixed Processing", 0},
       {OPT_EDGE_CLEANUP, nullptr, 1}, {OPT_BLANKPAGE_REMOVAL, nullptr, 1}},
      {{OPT_MODE, "Gray", 0}, {OPT_COLORDROPOUT, "Red", 0}, {OPT_ADV_COLORDROPOUT, nullptr, 1},
       {OPT_ADV_COLORDROPOUT_MODE, "Quality", 0}, {OPT_BG_PROCESS, "Removal", 0},
       {OPT_BG_PROCESS_SETTING, "Custom", 0}, {OPT_ROTATION, "Auto Orientation", 0}},
      {{OPT_MODE, "Gray", 0}, {OPT_COLORDROPOUT, "Custom", 0}, {OPT_PREFEED, nullptr, 1}},
      {{OPT_SOURCE, "Flatbed", 0}, {OPT_AUTO_CROP_DESKEW, nullptr, SANE_FALSE}, {OPT_BLANKPAGE_REMOVAL, nullptr, 1},
       {OPT_BLANKPAGE_REMOVAL_MODE, "Image Size", 0}},
      {{OPT_MODE, "Auto Color Detection", 0}, {OPT_SOURCE, "Automatic", 0}},
  };
  std::set<std::string> keptWithoutReload;
  for (size_t q = 0; q < states.size(); ++q) {
    SCOPED_TRACE("state " + std::to_string(q));
    ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
    for (const Step &step : states[q]) {
      ASSERT_EQ(step.text ? set(step.option, step.text) : set(step.option, step.word), SANE_STATUS_GOOD)
          << "option " << step.option;
    }
    for (int o = 1; o < NUM_OPTIONS; ++o) {
      const SANE_Option_Descriptor &d = s()->opt[o];
      if (d.type == SANE_TYPE_GROUP) continue;
      SCOPED_TRACE(d.name);
      EXPECT_TRUE(d.desc && d.desc[0]) << "no description";
      EXPECT_STRNE(d.desc, d.title) << "the description only repeats the title";
      if (!SANE_OPTION_IS_ACTIVE(d.cap) || d.type == SANE_TYPE_BUTTON) continue;
      const size_t bytes = size_t(std::max<SANE_Int>(d.size, SANE_Int(sizeof(SANE_Word))));
      std::vector<char> held(bytes + 1, '\0');
      ASSERT_EQ(NorvexControlOption(h_, o, SANE_ACTION_GET_VALUE, held.data(), nullptr), SANE_STATUS_GOOD);
      if (!SANE_OPTION_IS_SETTABLE(d.cap)) continue;

      // The value it holds, set again.
      std::vector<char> same = held;
      const std::vector<SeenOption> before = seenOptions(s());
      SANE_Int info = 0;
      ASSERT_EQ(NorvexControlOption(h_, o, SANE_ACTION_SET_VALUE, same.data(), &info), SANE_STATUS_GOOD);
      const bool changed = reloadNeeded(before, seenOptions(s()), o);
      EXPECT_EQ((info & SANE_INFO_RELOAD_OPTIONS) != 0, changed) << "info " << info;
      EXPECT_EQ(info & SANE_INFO_INEXACT, 0);
      if (!changed) keptWithoutReload.insert(d.name);

      // Past the ends of a range (every word of an array), and a listed text in other case.
      if (d.constraint_type == SANE_CONSTRAINT_RANGE && d.type != SANE_TYPE_BOOL) {
        const SANE_Range r = *d.constraint.range;
        const size_t words = bytes / sizeof(SANE_Word);
        for (const auto &[past, taken] : {std::pair<int64_t, SANE_Word>{int64_t(r.min) - 1, r.min},
                                          std::pair<int64_t, SANE_Word>{int64_t(r.max) + 1, r.max}}) {
          if (past < INT32_MIN || past > INT32_MAX) continue;
          std::vector<SANE_Word> v(words, SANE_Word(past));
          info = 0;
          ASSERT_EQ(NorvexControlOption(h_, o, SANE_ACTION_SET_VALUE, v.data(), &info), SANE_STATUS_GOOD);
          EXPECT_EQ(info & SANE_INFO_INEXACT, SANE_INFO_INEXACT) << past;
          EXPECT_EQ(v, std::vector<SANE_Word>(words, taken)) << "the caller's value is what was taken";
        }
      } else if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST) {
        std::vector<char> other = held;
        for (char &c : other) c = char(isupper(static_cast<unsigned char>(c)) ? tolower(c) : toupper(c));
        if (strcmp(other.data(), held.data()) != 0) {
          info = 0;
          ASSERT_EQ(NorvexControlOption(h_, o, SANE_ACTION_SET_VALUE, other.data(), &info), SANE_STATUS_GOOD);
          EXPECT_EQ(info & SANE_INFO_INEXACT, SANE_INFO_INEXACT);
          EXPECT_STREQ(other.data(), held.data()) << "the caller's text is the listed one";
        }
      }
      ASSERT_EQ(NorvexControlOption(h_, o, SANE_ACTION_SET_VALUE, held.data(), nullptr), SANE_STATUS_GOOD);
    }
    conforms("walked state " + std::to_string(q));
    NorvexClose(h_);
    h_ = nullptr;
  }
  // The options front-ends were told to reload for when set to the value they held.
  for (const char *name : {"mode", "source", "long-paper-scan", "autocropdeskew", "rotate", "blank-page-removal",
                           "blank-page-removal-mode", "color-dropout", "adv-color-dropout", "adv-color-dropout-mode",
                           "despeckle", "form-line-removal", "edge-cleanup", "background-processing",
                           "background-processing-setting", "gray_doc_type", "binarization", "cachemode-use-default",
                           "multistream-list"}) {
    EXPECT_TRUE(keptWithoutReload.count(name)) << name << " never set to its own value without a change";
  }
}

TEST_F(SaneOptions, ControlRules) {
  ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
  SANE_Int info = 0;
  SANE_Word w = 0;
  EXPECT_EQ(NorvexControlOption(h_, OPT_RESOLUTION, SANE_ACTION_SET_AUTO, nullptr, &info), SANE_STATUS_INVAL);
  EXPECT_EQ(NorvexControlOption(h_, NUM_OPTIONS, SANE_ACTION_GET_VALUE, &w, &info), SANE_STATUS_INVAL);
  EXPECT_EQ(NorvexControlOption(reinterpret_cast<SANE_Handle>(&w), 0, SANE_ACTION_GET_VALUE, &w, &info),
            SANE_STATUS_INVAL);
  EXPECT_EQ(set(OPT_RESOLUTION, 5000, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(info, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS);
  EXPECT_EQ(word(OPT_RESOLUTION), 1200);
  EXPECT_EQ(set(OPT_MODE, "Sepia"), SANE_STATUS_INVAL);
  EXPECT_EQ(set(OPT_MODE, "gray", &info), SANE_STATUS_GOOD);  // a case-only difference is mended
  EXPECT_EQ(info & SANE_INFO_INEXACT, SANE_INFO_INEXACT);
  EXPECT_EQ(text(OPT_MODE), "Gray");
  // The cache mode set to its current value changes nothing.
  ASSERT_EQ(set(OPT_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
  EXPECT_EQ(set(OPT_CACHE_MODE, "Memory Size", &info), SANE_STATUS_GOOD);
  EXPECT_EQ(info, 0);
  // Despeckle ratio 2 gives dots 0 to 24.
  ASSERT_EQ(set(OPT_MODE, "Lineart"), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_DESPECKLE, SANE_TRUE), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_DESPECKLE_DOTSNUMBER, 8), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_DESPECKLE_RATIO, 2), SANE_STATUS_GOOD);
  EXPECT_EQ(s()->hw->despeckle_dots_range.max, 24);
  ASSERT_EQ(set(OPT_DESPECKLE_DOTSNUMBER, 24), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_DESPECKLE_RATIO, 1), SANE_STATUS_GOOD);
  EXPECT_EQ(word(OPT_DESPECKLE_DOTSNUMBER), 8);  // brought into the narrowed range
  // While scanning only option 20 changes; gamma sets are accepted and ignored.
  s()->scanning = SANE_TRUE;
  EXPECT_EQ(set(OPT_RESOLUTION, 300), SANE_STATUS_DEVICE_BUSY);
  std::vector<SANE_Word> zero(256, 0);
  EXPECT_EQ(NorvexControlOption(h_, OPT_GAMMA_VECTOR_R, SANE_ACTION_SET_VALUE, zero.data(), nullptr),
            SANE_STATUS_GOOD);
  EXPECT_EQ(s()->gamma_table[1][255], 255);
  s()->scanning = SANE_FALSE;
}

// The scanner's own facts are shown, never set: a set is refused and changes nothing.
TEST_F(SaneOptions, ScannerFactsAreReadOnly) {
  ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
  for (int o : {OPT_SCANNER_SN, OPT_SCANNER_MODEL_NAME, OPT_DEVICE_INFO, OPT_GET_BORN_DATE}) {
    SCOPED_TRACE(s()->opt[o].name);
    EXPECT_EQ(cap(o), SANE_CAP_SOFT_DETECT);
    const std::string before = text(o);
    SANE_Int info = 0;
    EXPECT_EQ(set(o, "X1", &info), SANE_STATUS_INVAL);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(text(o), before);
  }
}

TEST_F(SaneOptions, DependencyEdgeCases) {
  ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
  // Drop-out colour kept between gray and lineart, reset on colour.
  ASSERT_EQ(set(OPT_MODE, "Gray"), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_COLORDROPOUT, "Green"), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_ADV_COLORDROPOUT, SANE_TRUE), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_MODE, "Lineart"), SANE_STATUS_GOOD);
  EXPECT_EQ(text(OPT_COLORDROPOUT), "Green");
  ASSERT_EQ(set(OPT_MODE, "Color"), SANE_STATUS_GOOD);
  EXPECT_EQ(text(OPT_COLORDROPOUT), "No color dropout");
  EXPECT_EQ(word(OPT_ADV_COLORDROPOUT), SANE_FALSE);
  EXPECT_EQ(word(OPT_ADV_COLORDROPOUT_Threshold), 10);
  EXPECT_EQ(word(OPT_COLORDROPOUT_CUSTOM_R), 128);
  // "Gray + BW" counts as gray and black-and-white.
  ASSERT_EQ(set(OPT_MODE, "Gray"), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_MULTISTREAM_LIST, "Gray + BW"), SANE_STATUS_GOOD);
  for (int o : {OPT_COLORDROPOUT, OPT_DESPECKLE, OPT_FORM_LINE_REMOVAL, OPT_BINARIZATION, OPT_GRAY_TYPE})
    EXPECT_TRUE(cap(o) & SANE_CAP_SOFT_SELECT) << o;
  // Custom drop-out holds the advanced switch on and sends the custom colour.
  ASSERT_EQ(set(OPT_COLORDROPOUT, "Custom"), SANE_STATUS_GOOD);
  EXPECT_EQ(word(OPT_ADV_COLORDROPOUT), SANE_TRUE);
  ASSERT_EQ(set(OPT_ADV_COLORDROPOUT, SANE_FALSE), SANE_STATUS_GOOD);
  EXPECT_EQ(word(OPT_ADV_COLORDROPOUT), SANE_TRUE);
  ASSERT_EQ(set(OPT_COLORDROPOUT_CUSTOM_G, 40), SANE_STATUS_GOOD);
  GetAllSetting(s());
  EXPECT_EQ(+s()->page_settings.Gray.ColorDropOut, QV_DROPOUT_CUSTOM);
  EXPECT_EQ(+s()->page_settings.Gray.GreenDropValue, 40);
  // Blank-page size 1.27 KB is the step 1.3, that is 1.3 x 1024 bytes.
  ASSERT_EQ(set(OPT_BLANKPAGE_REMOVAL, SANE_TRUE), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_BLANKPAGE_REMOVAL_MODE, "Image Size"), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_BLANKPAGE_REMOVAL_IMAGE_SIZE, SANE_FIX(1.27)), SANE_STATUS_GOOD);
  GetAllSetting(s());
  EXPECT_EQ(+s()->page_settings.BlankPageImageSize, 1331u);
  // Merge of two sides forces crop and deskew; the flatbed frees it again.
  ASSERT_EQ(set(OPT_AUTO_CROP_DESKEW, SANE_FALSE), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_SOURCE, "Merge Two Sides"), SANE_STATUS_GOOD);
  EXPECT_EQ(word(OPT_AUTO_CROP_DESKEW), SANE_TRUE);
  EXPECT_FALSE(cap(OPT_AUTO_CROP_DESKEW) & SANE_CAP_SOFT_SELECT);
  ASSERT_EQ(set(OPT_SOURCE, "Flatbed"), SANE_STATUS_GOOD);
  EXPECT_TRUE(cap(OPT_AUTO_CROP_DESKEW) & SANE_CAP_SOFT_SELECT);
}

// The job's settings are derived from the option values when it starts: each case
// sets options as a front-end would and reads what the job takes from them.
TEST_F(SaneOptions, JobSettingsFollowTheOptionValues) {
  ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
  const Norvex_PageSettings &job = s()->page_settings;
  struct Step {
    int option;
    const char *text;  // nullptr: `word` is the value
    SANE_Word word;
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
    std::function<int()> used;
    int want;
  } cases[] = {
      {"colour streams", {{OPT_MULTISTREAM_LIST, "Color + Gray + BW", 0}},
       [&] { return +job.MultistreamListMode; }, QV_MULTISTREAM_Color_Gray_BW},
      {"gray streams", {{OPT_MODE, "Gray", 0}, {OPT_MULTISTREAM_LIST, "Gray + BW", 0}},
       [&] { return job.MultistreamColorType * 16 + job.MultistreamListMode; }, 16 + QV_MULTISTREAM_Gray_BW},
      {"gray quality", {{OPT_GRAY_TYPE, "Normal", 0}}, [&] { return +job.Gray.GrayQuality; }, QV_GRAY_MODE_NORMAL},
      {"gray threshold", {{OPT_GRAY_TYPE, "Document", 0}, {OPT_GRAY_THRESHOLD, nullptr, 200}},
       [&] { return +job.Gray.Threshold; }, 200},
      {"fixed threshold",
       {{OPT_MODE, "Lineart", 0},
        {OPT_BINARIZATION, "Fixed Processing", 0},
        {OPT_BINARIZATION_SENSITIVITY_THRESHOLD, nullptr, 100}},
       [&] { return job.BW.Binarization * 1000 + job.BW.Threshold; }, 1100},
      {"dynamic sensitivity",
       {{OPT_BINARIZATION, "Dynamic Threshold", 0}, {OPT_BINARIZATION_SENSITIVITY_THRESHOLD, nullptr, 7}},
       [&] { return job.BW.Binarization * 1000 + job.BW.Sensitivity; }, 7},
      {"black-and-white brightness",
       {{OPT_BINARIZATION, "Fixed Processing", 0}, {OPT_BINARIZATION_BRIGHTNESS, nullptr, SANE_FIX(-20)}},
       [&] { return +job.BW.Brightness; }, -20},
      {"removal fill kept across modes",
       {{OPT_MODE, "Color", 0},
        {OPT_BG_PROCESS, "Removal", 0},
        {OPT_BG_PROCESS_SETTING, "Auto", 0},
        {OPT_BG_PROCESS, "Smooth", 0},
        {OPT_BG_PROCESS, "Removal", 0}},
       [&] { return job.BackgroundProcess.BGProcess * 10 + job.BackgroundProcess.FillColor; }, 21},
      {"smoothing mode", {{OPT_BG_PROCESS, "Smooth", 0}, {OPT_BG_PROCESS_SETTING, "Moire", 0}},
       [&] { return job.BackgroundProcess.BGProcess * 10 + job.BackgroundProcess.Mode; }, 11},
      {"removal fill colour",
       {{OPT_BG_PROCESS, "Removal", 0}, {OPT_BG_PROCESS_SETTING, "Custom", 0}, {OPT_BG_PROCESS_FILLCOLOR_G, nullptr, 40}},
       [&] { return +job.BackgroundProcess.FillColor_G; }, 40},
      {"split", {{OPT_SPLIT_IMAGE, "Vertical", 0}}, [&] { return +job.SplitImage; }, QV_SPLIT_IMAGE_VERTICAL},
      {"line removal", {{OPT_MODE, "Lineart", 0}, {OPT_FORM_LINE_REMOVAL, "Horizontal", 0}},
       [&] { return +job.FormLineRemoval; }, QV_FORMLINE_REMOVAL_HORIZONTAL},
      {"colour match", {{OPT_MODE, "Color", 0}, {OPT_COLOR_MATCH, "None", 0}},
       [&] { return +job.Color.ColorMatch; }, QV_COLORMATCH_NONE},
      {"merge", {{OPT_SOURCE, "Merge Two Sides", 0}, {OPT_MERGE2SIDES_MODE, "Merge Vertically", 0}},
       [&] { return job.MergeTwoSides * 10 + job.MergeTwoSidesMode; }, 10 + QV_MERGE_IMAGE_VERTICAL},
      {"no merge from the feeder", {{OPT_SOURCE, "ADF Front", 0}}, [&] { return +job.MergeTwoSides; }, 0},
      {"page-number cache", {{OPT_CACHE_MODE, "Page Number", 0}, {OPT_CACHE_MODE_SETTING_2, nullptr, 5}},
       [&] { return job.CacheMode.Mode * 100 + job.CacheMode.PageNumber; }, 105},
      {"automatic colour on the front", {{OPT_MODE, "Auto Color Detection", 0}},
       [&] { return job.FrontAutoColorDetection * 10 + job.BackAutoColorDetection; }, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const Step &step : c.steps)
      ASSERT_EQ(step.text ? set(step.option, step.text) : set(step.option, step.word), SANE_STATUS_GOOD)
          << step.option;
    GetAllSetting(s());
    EXPECT_EQ(c.used(), c.want);
  }
}

// A setting named before the switch that makes it apply is taken and kept: the job
// does not use it while the switch is off, and uses its value once the switch is on.
TEST_F(SaneOptions, SettingsKeptUntilTheirSwitchApplies) {
  ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
  struct Case {
    const char *what;
    std::function<SANE_Status()> setting, turnOn;
    std::function<int()> used;  // what the job's settings take from it
    int whileOff, once;
  } cases[] = {
      {"blank-page threshold", [&] { return set(OPT_BLANKPAGE_REMOVAL_THRESHOLD, 30); },
       [&] { return set(OPT_BLANKPAGE_REMOVAL, SANE_TRUE); }, [&] { return +s()->page_settings.BlankPageThreshold; },
       50, 30},
      {"drop-out colour in colour mode", [&] { return set(OPT_COLORDROPOUT, "Green"); },
       [&] { return set(OPT_MODE, "Gray"); }, [&] { return +s()->page_settings.Gray.ColorDropOut; }, 0, 2},
      {"gray quality in colour mode", [&] { return set(OPT_GRAY_TYPE, "Photo"); },
       [&] { return set(OPT_MODE, "Gray"); }, [&] { return +s()->page_settings.Gray.GrayQuality; }, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.setting(), SANE_STATUS_GOOD);
    conforms(c.what);
    GetAllSetting(s());
    EXPECT_EQ(c.used(), c.whileOff);
    ASSERT_EQ(c.turnOn(), SANE_STATUS_GOOD);
    GetAllSetting(s());
    EXPECT_EQ(c.used(), c.once);
  }
  // A preview scans at its own resolution and leaves every page in.
  ASSERT_EQ(set(OPT_PREVIEW, SANE_TRUE), SANE_STATUS_GOOD);
  EXPECT_EQ(ScanResolution(s()), kPreviewDpi);
  GetAllSetting(s());
  EXPECT_EQ(+s()->page_settings.BlankPageRemoval, 0);
  ASSERT_EQ(set(OPT_PREVIEW, SANE_FALSE), SANE_STATUS_GOOD);
  EXPECT_EQ(ScanResolution(s()), 300);
}

TEST_F(SaneOptions, LongPageEntryByResolution) {
  ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_AUTO_CROP_DESKEW, SANE_FALSE), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_LONG_PAPER_SCAN, SANE_TRUE), SANE_STATUS_GOOD);
  // Entries: 200 dpi 0x10000, 300 dpi 0x20000, 600 dpi 0x2000000 dots.
  const struct {
    int res;
    double mm;
  } cases[] = {{100, 0x10000 * 25.4 / 200}, {300, 0x20000 * 25.4 / 300},
               {400, 0x2000000 * 25.4 / 600}, {800, 0x2000000 * 25.4 / 600}};
  for (const auto &c : cases) {
    ASSERT_EQ(set(OPT_RESOLUTION, c.res), SANE_STATUS_GOOD);
    EXPECT_EQ(s()->hw->y_range.max, stepUp(SANE_FIX(std::min(c.mm, kLongPaperLengthMaxMm)))) << c.res;
    EXPECT_EQ(word(OPT_BR_Y), s()->hw->y_range.max);
  }
  // With crop and deskew on, never more than 216 inches.
  ASSERT_EQ(set(OPT_AUTO_CROP_DESKEW, SANE_TRUE), SANE_STATUS_GOOD);
  EXPECT_EQ(s()->hw->y_range.max, stepUp(0x156E6666));
  ASSERT_EQ(set(OPT_LONG_PAPER_SCAN, SANE_FALSE), SANE_STATUS_GOOD);
  EXPECT_EQ(s()->hw->y_range.max, stepUp(SANE_FIX(4200 * 25.4 / 300)));
}

TEST_F(SaneOptions, DeviceWritesReachTheDriver) {
  ASSERT_EQ(open(std::string(kFullDevice) + "nvm-version 100\n"), SANE_STATUS_GOOD);
  EXPECT_EQ(+s()->newNvmdata200.Version, 200);
  EXPECT_EQ(+s()->newNvmdata200.PadScanCount, 77u);
  EXPECT_EQ(+s()->newNvmdata200.PowerOffTime, 120);
  EXPECT_EQ(+s()->newNvmdata200.ReverseRollerCount, 0u);
  SANE_Int info = 0;
  ASSERT_EQ(press(OPT_RESET_PADSCAN_COUNT, &info), SANE_STATUS_GOOD);
  EXPECT_EQ(info, SANE_INFO_RELOAD_OPTIONS);
  EXPECT_EQ(word(OPT_PADSCAN_COUNT), 0);
  EXPECT_EQ(press(OPT_RESET_PADSCAN_COUNT), SANE_STATUS_INVAL);  // inactive now
  ASSERT_EQ(press(OPT_RESET_ROLLER_COUNT), SANE_STATUS_GOOD);
  ASSERT_EQ(set(OPT_POWERSAVING_TIME, 150), SANE_STATUS_GOOD);
  EXPECT_EQ(word(OPT_POWEROFF_TIME), 150);  // raised with the saving time
  ASSERT_EQ(set(OPT_PREFEED, SANE_TRUE), SANE_STATUS_GOOD);
  // 1.27 s lies between two steps of the range: the set comes back as 1.3 s, INEXACT.
  ASSERT_EQ(set(OPT_PREFEED_TIME, SANE_FIX(1.27), &info), SANE_STATUS_GOOD);
  EXPECT_EQ(info & SANE_INFO_INEXACT, SANE_INFO_INEXACT);
  EXPECT_EQ(word(OPT_PREFEED_TIME), s()->hw->prefeed_time_range.min + 8 * 6553);
  EXPECT_NEAR(SANE_UNFIX(word(OPT_PREFEED_TIME)), 1.3, 0.001);
  // The conversion itself: milliseconds rounded, tenths truncated.
  WritePrefeedTime(SANE_FIX(1.25));
  const std::string log = readFile(qvLog());
  EXPECT_NE(log.find("QVWriteNVMData tag=4 type=3 bytes=0,0,0,0 ret=0"), std::string::npos) << log;
  EXPECT_NE(log.find("QVWriteNVMData tag=5 type=3 bytes=0,0,0,0 ret=0"), std::string::npos);
  EXPECT_NE(log.find("QVWriteNVMData tag=6 type=2 bytes=150,0 ret=0"), std::string::npos);
  EXPECT_NE(log.find("QVWriteNVMData tag=7 type=2 bytes=150,0 ret=0"), std::string::npos);
  EXPECT_NE(log.find("QVWriteNVMData tag=8 type=1 bytes=1 ret=0"), std::string::npos);
  EXPECT_NE(log.find("QVWriteNVMData tag=9 type=1 bytes=13 ret=0"), std::string::npos) << log;
  EXPECT_NE(log.find("QVWriteNVMData tag=9 type=1 bytes=12 ret=0"), std::string::npos) << log;
  EXPECT_EQ(log.find("QVWriteNVMData tag=3 "), std::string::npos) << log;  // the first-scan date is set  // the first-scan date is set already
}

// A feeder device that calibrates on request (bits 1 and 4), ejects on request (bit 28)
// and to the opposite side (bit 23).
const char kActionDevice[] =
    "ability DeviceType 0x14\nability ScanMethod 0x50\nability ScannerCapability1 0x10800012\n"
    "ability ADFMaxWidth 2550\nability ADFMaxLength 4200\n"
    "nvm FirstScanYear 2024\nnvm FirstScanMonth 1\nnvm FirstScanDay 2\n";

size_t countIn(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(SaneOptions, CalibrationChecksThePaperAndMapsFailures) {
  struct Case {
    const char *name, *device, *scenario;
    SANE_Status status;
    size_t sensorReads, resets, passes;
  } cases[] = {
      {"two passes", kActionDevice, "calibration-passes 2\n", SANE_STATUS_GOOD, 1, 1, 2},
      {"no pass", kActionDevice, "calibration-passes 0\n", SANE_STATUS_GOOD, 1, 1, 0},
      {"no paper", kActionDevice, "pages 0\n", SANE_STATUS_NO_DOCS, 1, 0, 0},
      {"sensor fails", kActionDevice, "fail QVSensorStatus -2013\n", SANE_STATUS_NO_DOCS, 1, 0, 0},
      {"reset fails", kActionDevice, "fail QVResetCalibrationData -2014\n", SANE_STATUS_COVER_OPEN, 1, 1, 0},
      {"pass fails", kActionDevice, "calibration-passes 3\nfail QVDoCalibrationData -2013\n", SANE_STATUS_JAMMED, 1,
       1, 1},
      {"device count out of bounds", kActionDevice, "calibration-passes 100000\n", SANE_STATUS_IO_ERROR, 1, 1, 0},
      // The option is offered (bit 1), but only bit 4 lets the sequence run.
      {"no request calibration", kFullDevice, "", SANE_STATUS_GOOD, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(open(std::string(c.device) + c.scenario), SANE_STATUS_GOOD);
    EXPECT_FALSE(cap(OPT_CALIBRATION) & SANE_CAP_INACTIVE);
    const size_t sensorBefore = countIn(readFile(qvLog()), "QVSensorStatus");
    EXPECT_EQ(press(OPT_CALIBRATION), c.status);
    const std::string log = readFile(qvLog());
    EXPECT_EQ(countIn(log, "QVSensorStatus") - sensorBefore, c.sensorReads) << log;
    EXPECT_EQ(countIn(log, "QVResetCalibrationData"), c.resets) << log;
    EXPECT_EQ(countIn(log, "QVDoCalibrationData"), c.passes) << log;
    NorvexClose(h_);
    h_ = nullptr;
    fs::remove(qvLog());
  }
}

// The older generation: its own request bit, feeder check and status; after a failed pass
// a driver that says so is polled while it reports busy, and one more pass ends the run.
TEST_F(SaneOptions, OlderDriverCalibration) {
  writeDeviceList(std::string("\"") + sanetest::kLegacyModel + "\" 3A5C 2ECD\n");
  const std::string device = "ability ScanMethod 0x54\nability ADFMaxWidth 2550\nability ADFMaxLength 4200\n"
                             "ability ScannerCapability2 0x40000000\n";
  struct Case {
    const char *name, *scenario;
    SANE_Status status;
    size_t resets, passes, statusReads;
  } cases[] = {
      {"two passes", "ability ScannerCapability 0x100\ncalibration-passes 2\n", SANE_STATUS_GOOD, 1, 2, 0},
      {"no paper", "ability ScannerCapability 0x100\npages 0\n", SANE_STATUS_NO_DOCS, 0, 0, 0},
      {"reset fails", "ability ScannerCapability 0x100\nfail ResetCalibrationData\nstatus 2014\n",
       SANE_STATUS_COVER_OPEN, 1, 0, 1},
      {"busy, then one more pass", "ability ScannerCapability 0x100\nability DriverFunctionSupport2 0x80000\n"
       "calibration-passes 3\nfail DoCalibrationData\ncalibration-busy 2\n", SANE_STATUS_GOOD, 1, 2, 3},
      {"failed passes without the busy report", "ability ScannerCapability 0x100\ncalibration-passes 2\n"
       "fail DoCalibrationData\ncalibration-busy 2\n", SANE_STATUS_GOOD, 1, 2, 0},
      {"no request calibration", "", SANE_STATUS_GOOD, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeLegacyScenario(device + c.scenario);
    ASSERT_EQ(NorvexOpen("netscan:3A5C:2ECD", &h_), SANE_STATUS_GOOD);
    ASSERT_EQ(BoundGeneration(), DriverGeneration::Legacy);
    EXPECT_FALSE(cap(OPT_CALIBRATION) & SANE_CAP_INACTIVE);
    const size_t statusBefore = countIn(readFile(legacyLog()), "GetLastStatusCode");
    EXPECT_EQ(press(OPT_CALIBRATION), c.status);
    const std::string log = readFile(legacyLog());
    EXPECT_EQ(countIn(log, "ResetCalibrationData"), c.resets) << log;
    EXPECT_EQ(countIn(log, "DoCalibrationData"), c.passes) << log;
    EXPECT_EQ(countIn(log, "GetLastStatusCode") - statusBefore, c.statusReads) << log;
    NorvexClose(h_);
    h_ = nullptr;
    fs::remove(legacyLog());
  }
}

TEST_F(SaneOptions, EjectAndFeederSensor) {
  struct Case {
    const char *name, *scenario;
    SANE_Bool opposite;
    const char *release;
    SANE_Word adf;
  } cases[] = {
      {"eject out", "", SANE_FALSE, "QVReleasePaper dir=2 pages=-1 extra=0 ret=0", 1},
      {"eject to the opposite side", "", SANE_TRUE, "QVReleasePaper dir=1 pages=-1 extra=0 ret=0", 1},
      // A refused eject is only logged; an empty feeder reads 0.
      {"eject refused", "fail QVReleasePaper -2013\npages 0\n", SANE_FALSE,
       "QVReleasePaper dir=2 pages=-1 extra=0 ret=-2013", 0},
      {"sensor fails", "fail QVSensorStatus -2013\n", SANE_FALSE, "QVReleasePaper dir=2", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(open(std::string(kActionDevice) + c.scenario), SANE_STATUS_GOOD);
    ASSERT_EQ(set(OPT_EJECT_TO_OPPOSITE, c.opposite), SANE_STATUS_GOOD);
    EXPECT_EQ(press(OPT_EJECTPAPER), SANE_STATUS_GOOD);
    EXPECT_NE(readFile(qvLog()).find(c.release), std::string::npos) << readFile(qvLog());
    EXPECT_EQ(word(OPT_GET_ADF_STATUS), c.adf);
    NorvexClose(h_);
    h_ = nullptr;
    fs::remove(qvLog());
  }
}

TEST_F(SaneOptions, FirstScanDateWrittenWhenEmpty) {
  ASSERT_EQ(open(kSmallDevice + std::string("nvm FirstScanYear 0\n")), SANE_STATUS_GOOD);
  EXPECT_NE(readFile(qvLog()).find("QVWriteNVMData tag=3 type=6"), std::string::npos);
}

TEST_F(SaneOptions, DescriptorLookupWaitsForOpenOrClose) {
  // Open and close change the handle under the binding lock; a lookup from
  // another thread waits for them rather than reading the handle meanwhile.
  ASSERT_EQ(open(kSmallDevice), SANE_STATUS_GOOD);
  const SANE_Handle h = h_;
  std::atomic<bool> done{false};
  const SANE_Option_Descriptor *seen = nullptr;
  std::thread lookup;
  {
    std::lock_guard<std::recursive_mutex> changing(g_BindingLock);
    lookup = std::thread([&] {
      seen = NorvexGetOptionDescriptor(h, 0);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
  }
  lookup.join();
  EXPECT_EQ(seen, &s()->opt[0]);
  NorvexClose(h_);
  h_ = nullptr;
  EXPECT_EQ(NorvexGetOptionDescriptor(h, 0), nullptr);
}

TEST_F(SaneOptions, OpenFailures) {
  // One open scanner per process.
  ASSERT_EQ(open(kSmallDevice), SANE_STATUS_GOOD);
  SANE_Handle second = nullptr;
  EXPECT_EQ(NorvexOpen("netscan:3A5C:2ECD", &second), SANE_STATUS_DEVICE_BUSY);
  NorvexClose(h_);
  h_ = nullptr;
  // The driver reports its device busy.
  EXPECT_EQ(open(std::string(kSmallDevice) + "fail QVInitializeDevice -2000\n"), SANE_STATUS_DEVICE_BUSY);
  EXPECT_EQ(g_pCurrentScanner, nullptr);
  EXPECT_EQ(open(std::string(kSmallDevice) + "fail QVReadNVMData -2019\n"), LLDToSaneErrorCode(-2019));
  EXPECT_EQ(g_pCurrentScanner, nullptr);
  // A network name with no scan-link file (or one without a serial number) names no
  // scanner: the driver's first device is not opened in its place.
  for (const char *xrl : {"", "{\n  \"SerialNo\": \"\",\n  \"VID\": \"0x3A5C\",\n  \"PID\": \"0x2ECD\"\n}\n"}) {
    if (*xrl) writeXrl(xrl);
    else fs::remove(home_ + "/Documents/XRL/XRL.json");
    writeQvScenario(kSmallDevice);
    const size_t before = readFile(qvLog()).size();
    EXPECT_EQ(NorvexOpen("netscan:3A5C:2ECD", &h_), SANE_STATUS_INVAL) << xrl;
    EXPECT_EQ(h_, nullptr);
    const std::string log = readFile(qvLog());
    EXPECT_EQ(log.find("QVInitializeDevice", before), std::string::npos) << log;
  }
  // Names: unknown ones, an over-long prefix.
  EXPECT_EQ(NorvexOpen("netscan:1234:5678", &h_), SANE_STATUS_INVAL);
  EXPECT_EQ(NorvexOpen(("norvex_qz58:" + std::string(300, 'A') + ":1:2").c_str(), &h_), SANE_STATUS_INVAL);
  EXPECT_EQ(NorvexOpen("libusb:999:999", &h_), SANE_STATUS_INVAL);
  // The driver missing.
  writeDeviceList("\"NODRIVER\" 3A5C 2ECD\n");
  EXPECT_EQ(open(kSmallDevice), SANE_STATUS_INVAL);
  EXPECT_EQ(h_, nullptr);
}

// A failed open stops and unloads what it started, so that the next open starts the
// driver once more and its close stops it: as many stops as starts.
TEST_F(SaneOptions, FailedOpenReleasesWhatItStarted) {
  EXPECT_EQ(open(std::string(kSmallDevice) + "fail QVInitializeDevice -2000\n"), SANE_STATUS_DEVICE_BUSY);
  EXPECT_EQ(g_hDLL, nullptr);
  EXPECT_EQ(g_hPixmendLib, nullptr);
  ASSERT_EQ(open(kSmallDevice), SANE_STATUS_GOOD);
  NorvexClose(h_);
  h_ = nullptr;
  EXPECT_EQ(g_hDLL, nullptr);
  const std::string log = readFile(qvLog());
  size_t starts = 0, stops = 0;
  for (size_t at = log.find("QVInitializeDriver"); at != std::string::npos; at = log.find("QVInitializeDriver", at + 1))
    ++starts;
  for (size_t at = log.find("QVTerminateDriver"); at != std::string::npos; at = log.find("QVTerminateDriver", at + 1))
    ++stops;
  // Two opens and the one serial check of the scan-link scanner.
  EXPECT_EQ(starts, 3u);
  EXPECT_EQ(stops, 3u) << log;
}

// An open while another thread lists the devices (with a scan-link scanner to check)
// finishes: both take the device list's lock and the binding lock in one order.
TEST_F(SaneOptions, OpenWhileListingDoesNotDeadlock) {
  writeXrl("{\n  \"VendorName\": \"NORVEX\",\n  \"ProductName\": \"NetOne\",\n  \"SerialNo\": \"NET01\",\n"
           "  \"VID\": \"0x3A5C\",\n  \"PID\": \"0x2ECD\",\n  \"IpAddr\": \"127.0.0.1\",\n  \"ScSiPort\": 9100\n}\n");
  writeQvScenario(std::string(kSmallDevice) + "device usb:0x3a5c:0x2ecd:NET01 NET01\n");
  EXPECT_EXIT(
      {
        alarm(20);  // a deadlock ends the child here
        std::atomic<bool> done{false};
        std::thread lister([&done] {
          for (int i = 0; i < 100; ++i) {
            const SANE_Device **list = nullptr;
            NorvexGetDevices(&list, SANE_FALSE);
          }
          done = true;
        });
        while (!done) {
          SANE_Handle h = nullptr;
          NorvexOpen("libusb:999:999", &h);
        }
        lister.join();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The scan-link file is judged once, by one reader: a damaged file neither lists its
// scanner nor opens it (the open then starts no device), a whole one does both.
TEST_F(SaneOptions, DamagedScanLinkFileNeitherListsNorOpens) {
  const std::string good =
      "{\n  \"VendorName\": \"NORVEX\",\n  \"ProductName\": \"NetOne\",\n  \"SerialNo\": \"NET01\",\n"
      "  \"VID\": \"0x3A5C\",\n  \"PID\": \"0x2ECD\",\n  \"IpAddr\": \"127.0.0.1\",\n  \"ScSiPort\": 9100\n}\n";
  const struct {
    const char *name;
    std::string text;
    bool whole;
  } cases[] = {
      {"whole", good, true},
      {"64 zero bytes at the end", good + std::string(64, '\0'), false},
      {"a zero byte inside", good.substr(0, 20) + '\0' + good.substr(20), false},
      {"cut before the closing brace", good.substr(0, good.rfind('}')), false},
      {"cut inside a key", good.substr(0, good.find("IpAddr") + 3), false},
      {"empty", "", false},
      {"a byte-order mark only", "\xEF\xBB\xBF", false},
      {"no port", good.substr(0, good.find(",\n  \"ScSiPort\"")) + "\n}\n", false},
      {"an empty serial number", good.substr(0, good.find("NET01")) + good.substr(good.find("NET01") + 5), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    writeXrl(c.text);
    writeQvScenario(std::string(kSmallDevice) + "device usb:0x3a5c:0x2ecd:NET01 NET01\n");
    const std::vector<std::string> names = listedNames();
    const bool listed = std::find(names.begin(), names.end(), "netscan:3A5C:2ECD") != names.end();
    EXPECT_EQ(listed, c.whole);
    const size_t before = readFile(qvLog()).size();
    EXPECT_EQ(NorvexOpen("netscan:3A5C:2ECD", &h_), c.whole ? SANE_STATUS_GOOD : SANE_STATUS_INVAL);
    const std::string log = readFile(qvLog());
    EXPECT_EQ(log.find("QVInitializeDevice", before) != std::string::npos, c.whole) << log;
    if (h_) NorvexClose(h_);
    h_ = nullptr;
  }
}

// The driver's version comes from the settings folders, SANE_CONFIG_DIR first.
TEST_F(SaneOptions, DriverVersionFromTheSettingsFolder) {
  sanetest::writeFile(config_ + "/DriverInfo_norvex.conf", "9.8.7\n");
  ASSERT_EQ(open(kSmallDevice), SANE_STATUS_GOOD);
  EXPECT_EQ(text(OPT_DEVICE_INFO).rfind("3A5C:2ECD:9.8.7:", 0), 0u) << text(OPT_DEVICE_INFO);
}

// A pipe in the driver-information file's place is refused at once: the open goes on
// with the version unknown.
TEST_F(SaneOptions, DriverVersionFromAPipeIsRefused) {
  const std::string path = config_ + "/DriverInfo_norvex.conf";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  sanetest::PipeRescue rescue(path);
  ASSERT_EQ(open(kSmallDevice), SANE_STATUS_GOOD);
  EXPECT_FALSE(rescue.rescued());
  EXPECT_EQ(text(OPT_DEVICE_INFO).rfind("3A5C:2ECD:NULL:", 0), 0u) << text(OPT_DEVICE_INFO);
}

// An image library whose start fails: IO_ERROR, nothing published.
TEST_F(SaneOptions, ImageLibraryStartFails) {
  const std::string lib = backend_ + "norvex_qz58/libPixmend.so_x64_1.0_norvex_qz58";
  fs::remove(lib);
  fs::create_symlink(NORVEX_FAILING_PIXMEND, lib);
  EXPECT_EQ(open(kSmallDevice), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(h_, nullptr);
  EXPECT_EQ(g_pCurrentScanner, nullptr);
}

// Exit with the handle still open closes it and releases what the open loaded.
TEST_F(SaneOptions, ExitWithTheHandleOpen) {
  ASSERT_EQ(open(kFullDevice), SANE_STATUS_GOOD);
  h_ = nullptr;  // exit closes it
  NorvexExit();
  EXPECT_EQ(g_pCurrentScanner, nullptr);
  EXPECT_EQ(g_hDLL, nullptr);
  EXPECT_EQ(g_hPixmendLib, nullptr);
  EXPECT_NE(readFile(qvLog()).find("QVTerminateDriver"), std::string::npos);
  ASSERT_EQ(NorvexInit(nullptr, nullptr), SANE_STATUS_GOOD);  // for the fixture's own exit
}

// A library once loaded stays known to the loader by its path, so this test opens
// nothing before.
TEST_F(SaneOptions, ImageLibraryMissing) {
  fs::remove(backend_ + "norvex_qz58/libPixmend.so_x64_1.0_norvex_qz58");
  EXPECT_EQ(open(kSmallDevice), SANE_STATUS_INVAL);
  EXPECT_EQ(h_, nullptr);
  EXPECT_EQ(g_pCurrentScanner, nullptr);
}

// The scan-link scanner is picked by the serial number of the scan-link file; while it is
// open, get-devices names it without starting the driver again.
TEST_F(SaneOptions, ScanLinkScannerOpenWhileListing) {
  writeXrl("{\n  \"VendorName\": \"NORVEX\",\n  \"ProductName\": \"NetOne\",\n  \"SerialNo\": \"NET02\",\n"
           "  \"VID\": \"0x3A5C\",\n  \"PID\": \"0x2ECD\",\n  \"IpAddr\": \"127.0.0.1\",\n  \"ScSiPort\": 9100\n}\n");
  ASSERT_EQ(open(std::string(kSmallDevice) + "device usb:0x3a5c:0x2ecd:NET01 NET01\n" +
                 "device usb:0x3a5c:0x2ecd:NET02 NET02\n"),
            SANE_STATUS_GOOD);
  EXPECT_NE(readFile(qvLog()).find("QVInitializeDevice usb:0x3a5c:0x2ecd:NET02 ret=0"), std::string::npos)
      << readFile(qvLog());
  EXPECT_EQ(text(OPT_SCANNER_SN), "NET02");
  const size_t before = readFile(qvLog()).size();
  bool listed = false;
  for (const std::string &n : listedNames()) listed |= n == "netscan:3A5C:2ECD";
  EXPECT_TRUE(listed);
  EXPECT_EQ(readFile(qvLog()).substr(before).find("QVInitializeDriver"), std::string::npos);
  EXPECT_EQ(text(OPT_MODE), "Color");  // the open scanner keeps working
}


// An older driver whose start fails without a status code: the open fails all the same.
TEST_F(SaneOptions, OlderDriverFailingWithoutCodeFailsTheOpen) {
  writeDeviceList(std::string("\"") + sanetest::kLegacyModel + "\" 3A5C 2ECD\n");
  for (const char *function : {"InitializeDriver", "InitializeScanner", "GetScannerAbilityEx"}) {
    writeLegacyScenario("ability ScanMethod 0x54\nability ADFMaxWidth 2550\nability ADFMaxLength 4200\n"
                        "fail " + std::string(function) + "\n");
    EXPECT_EQ(NorvexOpen("netscan:3A5C:2ECD", &h_), SANE_STATUS_IO_ERROR) << function;
    EXPECT_EQ(g_pCurrentScanner, nullptr) << function;
    if (g_pCurrentScanner) NorvexClose(g_pCurrentScanner);
    h_ = nullptr;
  }
}
// The older driver generation: its abilities and memory fill the same table.
TEST_F(SaneOptions, OlderDriverGeneration) {
  writeDeviceList(std::string("\"") + sanetest::kLegacyModel + "\" 3A5C 2ECD\n");
  writeLegacyScenario("ability ScanMethod 0x54\nability ADFMaxWidth 2550\nability ADFMaxLength 4200\n"
                      "ability OpticalRes 600\nability HalftoneNum 4\n");
  ASSERT_EQ(NorvexOpen("netscan:3A5C:2ECD", &h_), SANE_STATUS_GOOD);
  EXPECT_EQ(BoundGeneration(), DriverGeneration::Legacy);
  EXPECT_EQ(list(OPT_SOURCE), (std::vector<std::string>{"ADF Duplex", "ADF Front", "ADF Back", "Merge Two Sides"}));
  EXPECT_EQ(word(OPT_RESOLUTION), 300);
  EXPECT_EQ(s()->hw->dpi_range.max, 1200);
  EXPECT_EQ(s()->hw->x_range.max, stepUp(SANE_FIX(2550 * 25.4 / 300)));
  EXPECT_TRUE(cap(OPT_REVERSE_ROLLER_COUNT) & SANE_CAP_INACTIVE);
  EXPECT_FALSE(cap(OPT_ADF_DUPLEX_COUNT) & SANE_CAP_INACTIVE);
  EXPECT_EQ(list(OPT_BINARIZATION).size(), 7u);
  ASSERT_EQ(press(OPT_RESET_REVERSE_ROLLER_COUNT), SANE_STATUS_INVAL);  // inactive with this generation
  conforms("older driver");
}

// The table of both reference devices against the reviewed fixtures. The cache size
// maximum depends on the machine and is left out.
TEST_F(SaneOptions, TableOfTheReferenceDevices) {
  for (const auto &device : {std::make_pair("full", kFullDevice), std::make_pair("small", kSmallDevice)}) {
    ASSERT_EQ(open(device.second), SANE_STATUS_GOOD);
    s()->hw->cache_mode_setting_2_range.max = 0;
    const std::string table = dumpTable(s());
    const std::string path = std::string(NORVEX_TESTDATA) + "/option_table_" + device.first + ".txt";
    if (getenv("NORVEX_WRITE_FIXTURES")) sanetest::writeFile(path, table);
    EXPECT_EQ(table, readFile(path)) << device.first;
    NorvexClose(h_);
    h_ = nullptr;
  }
}

}  // namespace
