// Page header fields typed as enums carry any 32-bit number in a raster file:
// the filter maps them to defined values and treats Duplex the same way
// everywhere. The one-page reproducer rasters are kept in testdata/enum.
#include "page_header.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "driver_feature.h"
#include "testing/JobRunSupport.h"

namespace {

// Each name serves as part of a fixture's file name, as the generator's key and as a gtest
// parameter name. A new entry therefore needs letters, digits or underscores only, and one fixture
// for each value in kOddValues.
const char* const kEnumFields[] = {
    "AdvanceMedia", "Collate",      "CutMedia",       "Duplex",        "InsertSheet",
    "Jog",          "LeadingEdge",  "ManualFeed",     "MirrorPrint",   "NegativePrint",
    "Orientation",  "OutputFaceUp", "Separations",    "TraySwitch",    "Tumble",
    "cupsColorOrder", "cupsColorSpace",
};
// Kept as text because the values go into file names and arguments. The second is 2^32 - 1, every
// bit set. For cupsColorSpace, 9 is a defined value, so only the second is unknown there.
const char* const kOddValues[] = {"9", "4294967295"};

// Field "Duplex" and value "9" give .../filter/testdata/enum/Duplex-9.ras.
std::string FixturePath(const std::string& field, const std::string& value) {
  return std::string(QV_SOURCE_DIR) + "/filter/testdata/enum/" + field + "-" + value + ".ras";
}

// The arguments of qv_rastergen that make a fixture.
std::vector<std::string> FixtureArgs(const std::string& field, const std::string& value) {
  // Only the named field departs from an ordinary small page, so a failure points at that field.
  return {"width=32", "height=32", "pagesize=8x8", "set=" + field + ":" + value};
}

// Copies the bytes instead of reading the member: loading a number outside an enum's range is
// undefined in C++ and would itself trip a sanitizer.
uint32_t Word(const cups_page_header2_t& h, size_t offset) {
  uint32_t v;
  memcpy(&v, reinterpret_cast<const unsigned char*>(&h) + offset, sizeof v);
  return v;
}
void SetWord(cups_page_header2_t* h, size_t offset, uint32_t v) {
  memcpy(reinterpret_cast<unsigned char*>(h) + offset, &v, sizeof v);
}

TEST(PageHeader, UnknownEnumValuesGetOneMeaning) {
  // An offset instead of a member lets one table cover fields of different enum types.
  struct Case {
    size_t offset;
    uint32_t in, out;
  };
#define AT(f) offsetof(cups_page_header2_t, f)
  // Where a range ends, the last defined value and the next one are both tried: Orientation 3
  // stays 3 and 4 becomes 0, cupsColorSpace 62 stays and 63 becomes 0.
  const Case cases[] = {
      {AT(Duplex), 9, 1},          {AT(Duplex), 0xFFFFFFFFu, 1}, {AT(Duplex), 0, 0},
      {AT(Tumble), 2, 1},          {AT(Collate), 7, 1},          {AT(MirrorPrint), 1, 1},
      {AT(Orientation), 3, 3},     {AT(Orientation), 4, 0},      {AT(Orientation), 0xFFFFFFFFu, 0},
      {AT(AdvanceMedia), 4, 4},    {AT(AdvanceMedia), 5, 0},     {AT(CutMedia), 9, 0},
      {AT(Jog), 3, 3},             {AT(Jog), 4, 0},              {AT(LeadingEdge), 3, 3},
      {AT(LeadingEdge), 4, 0},     {AT(cupsColorOrder), 2, 2},   {AT(cupsColorOrder), 3, 0},
      {AT(cupsColorSpace), 62, 62}, {AT(cupsColorSpace), 63, 0}, {AT(cupsColorSpace), 9, 9},
  };
  for (const Case& c : cases) {
    cups_page_header2_t h;
    memset(&h, 0, sizeof h);
    // One copy is within bounds, so the false result below shows that mapping an enum field is not
    // reported as capping.
    h.NumCopies = 1;
    SetWord(&h, c.offset, c.in);
    EXPECT_FALSE(NormalizePageHeader(&h));
    EXPECT_EQ(Word(h, c.offset), c.out) << "offset " << c.offset << " value " << c.in;
  }
  // This header is deliberately not normalized: IsDuplex has to give the right answer on raw
  // values too.
  cups_page_header2_t h;
  memset(&h, 0, sizeof h);
  SetWord(&h, AT(Duplex), 9);
  EXPECT_TRUE(IsDuplex(h));
#undef AT
}

TEST(PageHeader, CopiesAreBoundedToOneToTheCupsMaximum) {
  // Raising 0 to 1 is not reported as capped; 10000 is the first count that is.
  struct {
    unsigned asked, printed;
    bool capped;
  } const cases[] = {{0, 1, false}, {1, 1, false}, {9999, 9999, false}, {10000, 9999, true},
                     {0xFFFFFFFFu, 9999, true}};
  for (const auto& c : cases) {
    cups_page_header2_t h;
    memset(&h, 0, sizeof h);
    h.NumCopies = c.asked;
    EXPECT_EQ(NormalizePageHeader(&h), c.capped) << c.asked;
    EXPECT_EQ(h.NumCopies, c.printed) << c.asked;
  }
}

class EnumRaster : public JobRun {
 protected:
  // No status thread: its poll would only slow the many short jobs down.
  void SetUp() override { Configure("printer q usb://Norvex/QZ58\n", DF_NO_STATUS_MONITOR); }
  RunResult RunFile(const std::string& raster) {
    RunSpec spec = Spec({});
    // The last argument is the raster path, so replacing it swaps the input and keeps the rest of
    // the job.
    spec.argv.back() = raster;
    return RunProgram(spec);
  }
};

// The committed fixtures are what the raster generator makes today.
TEST_F(EnumRaster, FixturesAreCurrent) {
  for (const char* field : kEnumFields)
    for (const char* value : kOddValues) {
      std::vector<std::string> args = {QV_RASTERGEN_PROGRAM, dir_.File("made.ras")};
      for (const std::string& a : FixtureArgs(field, value)) args.push_back(a);
      // made.ras is reused by each round, so going on after a failed run could compare the file
      // left by the round before.
      ASSERT_EQ(RunTool(args), 0);
      EXPECT_EQ(ReadFileBytes(dir_.File("made.ras")), ReadFileBytes(FixturePath(field, value)))
          << field << " " << value << ": run filter/testdata/enum/make_fixtures.sh";
    }
}

class EnumField : public EnumRaster, public ::testing::WithParamInterface<const char*> {};

// Each field with an unknown value: a valid job, no sanitizer report (the
// sanitizer trees fail the run on one).
TEST_P(EnumField, OddValuesGiveAValidJob) {
  const char* field = GetParam();
  for (const char* value : kOddValues) {
    RunResult r = RunFile(FixturePath(field, value));
    ASSERT_EQ(r.exitStatus, 0) << field << " " << value << "\n" << r.err.substr(0, 3000);
    QvgdiJob job = Parse(r);
    // A zero exit status alone does not show that anything was printed, so the output must also
    // hold a start block and at least one page, and no cancel.
    EXPECT_TRUE(job.hasStartBlock) << field << " " << value;
    EXPECT_FALSE(job.pages.empty()) << field << " " << value;
    EXPECT_FALSE(job.hostCancel) << field << " " << value;
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, EnumField, ::testing::ValuesIn(kEnumFields),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           // Names the tests after their field, as in
                           // Fields/EnumField.OddValuesGiveAValidJob/Jog, instead of by index.
                           return std::string(i.param);
                         });

// Duplex 9 is duplex for the printer's settings and for the pages alike.
TEST_F(EnumRaster, OddDuplexActsAsDuplex) {
  // The reference job has the fixture's dimensions and an ordinary duplex value, so the two runs
  // should differ only in the Duplex number.
  RunSpec one = Spec({"width=32", "height=32", "pagesize=8x8", "duplex=1"});
  RunResult r1 = RunProgram(one);
  RunResult r9 = RunFile(FixturePath("Duplex", "9"));
  ASSERT_EQ(r1.exitStatus, 0);
  ASSERT_EQ(r9.exitStatus, 0);
  QvgdiJob j1 = Parse(r1), j9 = Parse(r9);
  std::string d1, d9;
  ASSERT_TRUE(j1.Setting("DUPLEX", &d1));
  ASSERT_TRUE(j9.Setting("DUPLEX", &d9));
  // Pins the reference first; otherwise two jobs that both had duplex off would pass as equal.
  EXPECT_EQ(d1, "ON");
  EXPECT_EQ(d9, d1);
  EXPECT_EQ(j9.pages.size(), j1.pages.size());
}

}  // namespace
