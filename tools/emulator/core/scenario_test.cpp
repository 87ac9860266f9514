// Scenario files: what they set, and the lines they refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "scenario.h"

namespace qvemu {
namespace {

// One text mixes many directives, so it also shows that handlers do not disturb each other's
// fields. It covers a full-line comment, a trailing comment and hex numbers.
TEST(Scenario, DirectivesSetTheDevice) {
  Scenario s;
  std::string err;
  ASSERT_TRUE(parse_scenario(
      "# a two-sheet duplex job\n"
      "serial SN42   # trailing comment\n"
      "usb-id 0x1234 0x5678\n"
      "nvm-version 1\n"
      "duplex-mode 7\n"
      "sheet front=gradient rear=skew:3.5 height=5.5 repeat=2\n"
      "sheet front=file:/tmp/x.pnm end=eos\n"
      "button press=1 buttons=1,2,3,4,5 func=9\n"
      "fault multifeed sheet=2\n"
      "fault stall sheet=1 at=4096 ms=200 drop\n"
      "fault bad-status cmd=7 value=9\n"
      "inquiry 125 0xA4\n",
      &s, &err))
      << err;
  EXPECT_EQ(s.serial, "SN42");
  EXPECT_EQ(s.usb_vendor, 0x1234);
  EXPECT_EQ(s.usb_product, 0x5678);
  EXPECT_EQ(s.nvm_version, 1);
  EXPECT_EQ(s.duplex_mode, 7);
  // The repeat=2 line gives two sheets and the next line a third. Index 1 below is therefore the
  // repeated copy, and index 2 the sheet read from a file.
  ASSERT_EQ(s.sheets.size(), 3u);
  EXPECT_EQ(s.sheets[1].rear.text, "skew:3.5");
  EXPECT_DOUBLE_EQ(s.sheets[1].height_in, 5.5);
  EXPECT_EQ(s.sheets[2].end, PageEnd::Eos);
  ASSERT_EQ(s.buttons.size(), 1u);
  EXPECT_EQ(s.buttons[0].index[4], 5);
  ASSERT_EQ(s.faults.size(), 3u);
  EXPECT_EQ(s.faults[1].kind, FaultKind::Stall);
  EXPECT_EQ(s.faults[1].at, 4096);
  // The word drop stands without '=', so this checks the flag path of parse_fault beside its
  // key=value options.
  EXPECT_TRUE(s.faults[1].drop);
  EXPECT_EQ(s.faults[2].value, 9);
  EXPECT_EQ(s.inquiry_override.at(125), 0xA4);
}

// An empty text has no lines to parse, so what comes out is the Scenario defaults, with the USB
// numbers taken from the build's macros.
TEST(Scenario, DefaultsUseTheBuildIdentifiers) {
  Scenario s;
  std::string err;
  ASSERT_TRUE(parse_scenario("", &s, &err));
  EXPECT_EQ(s.usb_vendor, QV_USB_VENDOR_ID);
  EXPECT_EQ(s.usb_product, QV_USB_PRODUCT_ID);
  EXPECT_TRUE(s.sheets.empty());
}

TEST(Scenario, EofDuplexEndsSidesWithEndOfFile) {
  Scenario s;
  std::string err;
  ASSERT_TRUE(parse_scenario("duplex-mode 6\nsheet\nsheet end=eop\n", &s, &err));
  // Both sheets hold Eop after their lines are read. Only the first becomes Eof, because the
  // second asked for its end explicitly.
  EXPECT_EQ(s.sheets[0].end, PageEnd::Eof);
  EXPECT_EQ(s.sheets[1].end, PageEnd::Eop);
}

TEST(Scenario, CalibrationAndLampDirectives) {
  Scenario s;
  std::string err;
  ASSERT_TRUE(parse_scenario("calibration-description width=40 sample=1 lines=9 byte8=0 flags=0x11 "
                             "targets=200,210,0x3FF\ncalibration-samples pattern outliers=7\nlamp state 255\n",
                             &s, &err))
      << err;
  EXPECT_EQ(s.cal.width, 40);
  EXPECT_EQ(s.cal.sample, 1);
  EXPECT_EQ(s.cal.lines, 9);
  EXPECT_EQ(s.cal.byte8, 0);
  EXPECT_EQ(s.cal.flags, 0x11);
  // The third target is in hex, which shows that list items go through the same number parser as
  // single values.
  EXPECT_EQ(s.cal.targets[2], 0x3FF);
  EXPECT_EQ(s.cal.outliers, 7);
  EXPECT_EQ(s.lamp_state, 255);
}

TEST(Scenario, BadLinesAreRefusedWithTheirNumber) {
  // Many entries sit just past a limit, such as offset 336, product code 0x10000, duplex mode 8
  // and lamp state 256. Others lack a required option or join an option to the wrong fault kind.
  const char* bad[] = {
      "colour red",
      "nvm-version 3",
      "sheet front=plaid",
      "sheet height=-1",
      "sheet repeat=0",
      "fault jam",                 // needs sheet=N
      "fault empty-page",          // needs sheet=N
      "fault bad-status value=1",  // needs cmd=N
      "fault stall sheet=1 ms=999999",
      "fault meteor sheet=1",
      "inquiry 336 1",
      "usb-id 0x10000 1",
      "serial 012345678901234567890123456789",
      "button buttons=1,2,3,4,5,6",
      "duplex-mode 8",
      "calibration-description width=70000",
      "calibration-description targets=1,2",
      "calibration-description colour=1",
      "calibration-samples plaid",
      "lamp state 256",
      "fault jam sheet=1 on=release",      // on= is for multi-feed and skew
      "fault multifeed sheet=0",           // sheet 0 only names the first media check
      "fault skew sheet=1 on=feeder",
      "fault media-fail",                  // needs sheet=N
      "fault multifeed sheet=1 code=0x8001",
      "fault jam sheet=1 side=rear",       // side= is for empty-page
      "fault empty-page sheet=1 side=top",
      "read-delay 70000",
      "jpeg-cache 17",
      "sheet end=never",
      "plate-side front=gradient:v",
      "plate-side middle=flat:1",
      "plate-side front=framed:1,2",
      "page-carry sometimes",
  };
  for (const char* line : bad) {
    Scenario s;
    std::string err;
    EXPECT_FALSE(parse_scenario(std::string("serial OK\n") + line + "\n", &s, &err)) << line;
    EXPECT_EQ(err.rfind("line 2:", 0), 0u) << line << " -> " << err;
  }
}

TEST(Scenario, PageFilesAreFoundBesideTheScenarioFile) {
  char dir[] = "/tmp/qvemu-scn-XXXXXX";
  // mkdtemp replaces the X characters in place, so dir must be a writable array and not a pointer
  // to a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/job.scn";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // load_scenario opens it.
  std::ofstream(path) << "sheet front=file:page.pnm rear=file:/abs/rear.pnm\nflatbed file:glass.pnm\n";
  Scenario s;
  std::string err;
  // A plain expectation lets the test go on to the cleanup after a failure. The file goes first,
  // since rmdir removes only empty directories.
  EXPECT_TRUE(load_scenario(path, &s, &err)) << err;
  std::remove(path.c_str());
  rmdir(dir);
  // Stops the test here if no sheet was loaded, because the lines below index sheets[0].
  ASSERT_EQ(s.sheets.size(), 1u);
  EXPECT_EQ(s.sheets[0].front.text, std::string("file:") + dir + "/page.pnm");
  EXPECT_EQ(s.sheets[0].rear.text, "file:/abs/rear.pnm");
  EXPECT_EQ(s.flatbed.text, std::string("file:") + dir + "/glass.pnm");
}

}  // namespace
}  // namespace qvemu
