// The device-list file, the scan-link file, vendor names and the scan-link serial check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "NorvexConfig.h"
#include "NorvexDeviceList.h"
#include "XrlDeviceText.h"
#include "testing/SaneSupport.h"

namespace {

using sanetest::BackendTest;
using sanetest::PipeRescue;
using sanetest::kLegacyModel;
using sanetest::kQvModel;
using sanetest::readFile;

// Each row is one line of the file and what the parser must make of it. Without a type the entry
// gets "Scanner", and without a display name it gets the model name. In the QZ61 row the empty
// type ends the parse, so "Shown" is not taken and the display name is "QZ61". The quote of the
// model must be the line's first character: a leading blank or "#" makes it no entry.
TEST(SaneDeviceListLine, Fields) {
  struct Case {
    const char *line;
    bool entry;
    const char *model, *type, *display;
    // Zeros in the rows that are no entry are fillers and are not compared.
    UINT vid, pid;
  } cases[] = {
      {"\"QZ58\" 3A5C 2ECD \"Document Scanner\" \"Norvex QZ58\"", true, "QZ58", "Document Scanner", "Norvex QZ58",
       0x3A5C, 0x2ECD},
      {"\"QZ60\" 3a5c 2ece", true, "QZ60", "Scanner", "QZ60", 0x3A5C, 0x2ECE},
      {"\"QZ61\" 3A5C 2ECF \"\" \"Shown\"", true, "QZ61", "Scanner", "QZ61", 0x3A5C, 0x2ECF},  // empty type ends it
      {"\"QZ62\" 3A5C 2ED0 \"Flatbed\"", true, "QZ62", "Flatbed", "QZ62", 0x3A5C, 0x2ED0},
      {"\"QZ63\" 3A5C 2ED1 \"Flatbed\" \"\"", true, "QZ63", "Flatbed", "QZ63", 0x3A5C, 0x2ED1},
      {" \"QZ58\" 3A5C 2ECD", false, "", "", "", 0, 0},
      {"# \"QZ58\" 3A5C 2ECD", false, "", "", "", 0, 0},
      {"\"QZ58\" 3A5C", false, "", "", "", 0, 0},
      {"\"\" 3A5C 2ECD", false, "", "", "", 0, 0},
  };
  for (const Case &c : cases) {
    // Fresh for each row, so that fields left by the row before cannot pass for this one's.
    Device_NameInfo info{};
    UINT vid = 0, pid = 0;
    EXPECT_EQ(ParseDeviceListLine(c.line, &info, &vid, &pid), c.entry) << c.line;
    // What the parser leaves in its outputs after a refused line is not pinned down here.
    if (!c.entry) continue;
    EXPECT_STREQ(info.devModelName, c.model);
    EXPECT_STREQ(info.devType, c.type);
    EXPECT_STREQ(info.devDisplayName, c.display);
    EXPECT_EQ(vid, c.vid);
    EXPECT_EQ(pid, c.pid);
  }
}

// The two kinds of overlong text are treated differently: a model name of 200 characters rejects
// the whole line, while a display name of 300 is cut and the entry stays valid.
TEST(SaneDeviceListLine, OverLongFieldsAreNoEntry) {
  const std::string longModel = "\"" + std::string(200, 'M') + "\" 3A5C 2ECD";
  Device_NameInfo info{};
  UINT vid = 0, pid = 0;
  EXPECT_FALSE(ParseDeviceListLine(longModel.c_str(), &info, &vid, &pid));
  // Text fields after the identifiers are cut to their 127 characters.
  const std::string longName = "\"QZ58\" 3A5C 2ECD \"Scanner\" \"" + std::string(300, 'D') + "\"";
  ASSERT_TRUE(ParseDeviceListLine(longName.c_str(), &info, &vid, &pid));
  // Comparing whole strings checks the length as well as the characters, so a cut one character
  // early or late fails.
  EXPECT_EQ(std::string(info.devDisplayName), std::string(127, 'D'));
}

// The vendor line of usb.ids for an identifier, read independently: "vvvv  Name".
std::string usbIdsVendor(const char *hex) {
  // When the file cannot be opened the loop ends at once and the result is "", which the caller
  // takes as a sign to skip.
  std::ifstream in("/usr/share/misc/usb.ids");
  std::string line, name;
  // The identifier fills columns 0 to 3 and two blanks follow, so the name starts at column 6.
  // Device lines in usb.ids begin with a tab and therefore cannot match at column 0. If several
  // lines match, the last one is kept.
  while (std::getline(in, line))
    if (line.compare(0, 4, hex) == 0 && line.size() > 6 && line[4] == ' ') name = line.substr(6);
  return name;
}

// The maker's name is checked before the skip, because it must come out right even on a machine
// without usb.ids. The other expectations need the file.
TEST(SaneVendorNames, MakerForeignAndUnknown) {
  EXPECT_EQ(UsbVendorName(QV_USB_VENDOR_ID), "Norvex, Inc.");
  const std::string canon = usbIdsVendor("04a9");
  if (canon.empty()) GTEST_SKIP() << "usb.ids (package usb.ids) is not installed";
  EXPECT_EQ(UsbVendorName(0x04A9), canon);
  EXPECT_EQ(UsbVendorName(0x1D6B), usbIdsVendor("1d6b"));
  EXPECT_EQ(UsbVendorName(0xFFFE), "Norvex, Inc.");  // no such line
}

// Adds nothing to BackendTest; it only gives these tests a suite name of their own.
class SaneDeviceListFile : public BackendTest {};

TEST_F(SaneDeviceListFile, FirstEntryWinsAndOtherLinesAreIgnored) {
  // Three of the four lines carry the wanted identifiers after a quoted model, but the first of
  // them is indented and so is no entry. Of the remaining two, "First" wins over "Second" by its
  // place in the file, although their models differ.
  writeDeviceList("# comment\n  \"QZ58\" 3A5C 2ECD \"Indented\" \"No\"\n\"QZ58\" 3A5C 2ECD \"First\" \"One\"\n"
                  "\"QZ59\" 3A5C 2ECD \"Second\" \"Two\"\n");
  Device_NameInfo info{};
  ASSERT_EQ(GetConnectedScannerName(&info, 0x3A5C, 0x2ECD), 1);
  EXPECT_STREQ(info.devType, "First");
  EXPECT_STREQ(info.devDisplayName, "One");
  // A matching vendor identifier alone is not enough; the product identifier must match too.
  EXPECT_EQ(GetConnectedScannerName(&info, 0x3A5C, 0x1111), 0);
  // Null is a permitted argument and counts as not found, even for identifiers the file has.
  EXPECT_EQ(GetConnectedScannerName(nullptr, 0x3A5C, 0x2ECD), 0);
}

TEST_F(SaneDeviceListFile, ConfigFolders) {
  writeDeviceList("\"QZ58\" 3A5C 2ECD\n");
  Device_NameInfo info{};
  // A relative folder is never searched, the listed folders are.
  setenv("SANE_CONFIG_DIR", ("cfg:" + config_).c_str(), 1);
  EXPECT_EQ(GetConnectedScannerName(&info, 0x3A5C, 0x2ECD), 1);
  // The colon at the end asks for the default folders after the listed ones: home_, then
  // /etc/sane.d, then /usr/local/etc/sane.d, which makes three.
  setenv("SANE_CONFIG_DIR", (home_ + ":").c_str(), 1);
  std::vector<std::string> folders = NorvexConfigFolders();
  // Has to stop the test on failure, since the next lines index into the vector.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[1], "/etc/sane.d");
  EXPECT_EQ(folders[2], "/usr/local/etc/sane.d");
  // Without the colon at the end the defaults are left out and home_ is the only folder. The list
  // written to config_ is then out of reach, so the lookup below gives 0.
  setenv("SANE_CONFIG_DIR", home_.c_str(), 1);
  EXPECT_EQ(NorvexConfigFolders().size(), 1u);
  EXPECT_EQ(GetConnectedScannerName(&info, 0x3A5C, 0x2ECD), 0);
}

// The path may have at most 127 characters, and "/Documents/XRL/XRL.json" takes 23 of them. A home
// folder of 1 + 104 = 105 characters gives 128, which is refused with "" instead of being cut; one
// of 104 gives exactly 127 and fits. A relative or empty HOME gives no path either.
TEST_F(SaneDeviceListFile, ScanLinkFileNameFitsOrThereIsNone) {
  EXPECT_EQ(XrlDeviceFilePath(), home_ + "/Documents/XRL/XRL.json");
  setenv("HOME", ("/" + std::string(104, 'h')).c_str(), 1);
  EXPECT_EQ(XrlDeviceFilePath(), "");
  setenv("HOME", ("/" + std::string(103, 'h')).c_str(), 1);
  EXPECT_EQ(XrlDeviceFilePath().size(), 127u);
  for (const char *relative : {".", "home", ""}) {
    setenv("HOME", relative, 1);
    EXPECT_EQ(XrlDeviceFilePath(), "") << relative;
  }
}

// The scan-link serial check, against the scripted driver and the older stand-in.
class SaneScanLink : public BackendTest {
 protected:
  // Writes both files so that they agree on the identifiers 3A5C and 2ECD: the device list ties
  // them to the model, and the scan-link file ties them to the serial number. The model decides
  // which driver the check runs against, so callers pass kQvModel or kLegacyModel. The scenario
  // with the driver's own serial number is written separately.
  void useModel(const char *model, const char *serial) {
    writeDeviceList(std::string("\"") + model + "\" 3A5C 2ECD \"Document Scanner\" \"Shown\"\n");
    writeXrl(std::string("{\n  \"VendorName\": \"NORVEX\",\n  \"ProductName\": \"NetOne\",\n  \"SerialNo\": \"") +
             serial + "\",\n  \"VID\": \"0x3A5C\",\n  \"PID\": \"0x2ECD\",\n  \"IpAddr\": \"127.0.0.1\",\n"
             "  \"ScSiPort\": 9100\n}\n");
  }
  // The name holds only the identifiers, not the serial number. A true result therefore says that
  // some scan-link scanner is offered, not which one.
  bool listed() {
    for (const std::string &n : listedNames())
      if (n == "netscan:3A5C:2ECD") return true;
    return false;
  }
};

TEST_F(SaneScanLink, SerialChecksOutWithEachRecordVersion) {
  for (const char *version : {"200", "100"}) {
    writeQvScenario(std::string("device usb:0x3a5c:0x2ecd:NET01 NET01\nnvm-version ") + version + "\n");
    useModel(kQvModel, "NET01");
    EXPECT_TRUE(listed()) << version;
    const SANE_Device **list = nullptr;
    ASSERT_EQ(NorvexGetDevices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    ASSERT_TRUE(list[0]);
    // Vendor and model come from the scan-link file, while the type comes from the device-list
    // entry. The display name "Shown" of that entry is not used for a scan-link scanner, as
    // display_model shows.
    EXPECT_STREQ(list[0]->vendor, "NORVEX");
    EXPECT_STREQ(list[0]->model, "NetOne");
    EXPECT_STREQ(list[0]->type, "Document Scanner");
    EXPECT_STREQ(g_pDeviceListEx[0]->display_model, "NetOne");
  }
  // The log is read after both rounds, so the read with version 100 must turn up in it. The
  // terminate call shows that the check does not leave the driver running.
  const std::string log = readFile(qvLog());
  EXPECT_NE(log.find("QVReadNVMData version=100"), std::string::npos);
  EXPECT_NE(log.find("QVTerminateDriver"), std::string::npos);
}

// Each row spoils one thing the check depends on, and that must be enough to keep the scanner out.
// Serial numbers are compared exactly, so "net01" does not match "NET01".
TEST_F(SaneScanLink, LeftOut) {
  struct Case {
    const char *scenario, *serial;
  } cases[] = {
      {"device usb:0x3a5c:0x2ecd:NET01 NET01\n", "NET02"},              // another scanner
      {"device usb:0x3a5c:0x2ecd:NET01 NET01\n", "net01"},              // differs in case
      {"device a NET01\nnvm-version 7\n", "NET01"},                      // unknown record version
      {"fail QVInitializeDriver -2023\n", "DOUBLE0001"},                 // driver does not start
      {"fail QVInitializeDevice -2019\n", "DOUBLE0001"},                 // device does not open
      {"fail QVReadNVMData -2005\n", "DOUBLE0001"},                      // memory not readable
      {"device a NET01\n", ""},                                          // no serial in the file
  };
  for (const Case &c : cases) {
    writeQvScenario(c.scenario);
    useModel(kQvModel, c.serial);
    EXPECT_FALSE(listed()) << c.scenario << c.serial;
  }
}

// Valid JSON in any of its whitespace names the same scanner, which the serial check then
// accepts: tabs, CR LF line ends, a pair split over lines.
TEST_F(SaneScanLink, FilesInAnyJsonWhitespace) {
  writeDeviceList(std::string("\"") + kQvModel + "\" 3A5C 2ECD \"Document Scanner\" \"Shown\"\n");
  writeQvScenario("device usb:0x3a5c:0x2ecd:NET01 NET01\n");
  // The last text is the hardest: tabs around colons, values on the line after their key, several
  // pairs on one line, and identifiers in lower case without "0x".
  const char *const files[] = {
      "{\n\t\"VendorName\": \"NORVEX\",\n\t\"ProductName\": \"NetOne\",\n\t\"SerialNo\": \"NET01\",\n"
      "\t\"VID\": \"0x3A5C\",\n\t\"PID\": \"0x2ECD\",\n\t\"IpAddr\": \"127.0.0.1\",\n\t\"ScSiPort\": 9100\n}\n",
      "{\r\n  \"VendorName\": \"NORVEX\",\r\n  \"ProductName\": \"NetOne\",\r\n  \"SerialNo\": \"NET01\",\r\n"
      "  \"VID\": \"0x3A5C\",\r\n  \"PID\": \"0x2ECD\",\r\n  \"IpAddr\": \"127.0.0.1\",\r\n  \"ScSiPort\": 9100\r\n}\r\n",
      "{\r\n\t\"VendorName\"\t:\t\"NORVEX\" ,\r\n\t\"ProductName\":\r\n\t\t\"NetOne\",\n  \"SerialNo\"\n:\n\"NET01\","
      "\t\"VID\":\"3a5c\", \"PID\" : \"2ecd\",\n\"IpAddr\"\t:\"127.0.0.1\" ,\"ScSiPort\":\r\n9100 }",
  };
  for (const char *file : files) {
    SCOPED_TRACE(file);
    writeXrl(file);
    EXPECT_TRUE(listed());
    const SANE_Device **list = nullptr;
    ASSERT_EQ(NorvexGetDevices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    ASSERT_TRUE(list[0]);
    // listed() sees only the identifiers, so these two lines are what show that the other values
    // were also read correctly.
    EXPECT_STREQ(list[0]->vendor, "NORVEX");
    EXPECT_STREQ(list[0]->model, "NetOne");
  }
}

// A file whose scanner cannot work is refused with its reason, before any driver loads.
TEST(SaneXrlFile, RefusedEntriesGiveTheirReason) {
  // The valid text from which the rows are made; each differs from it by one change, so the reason
  // given can only come from that change.
  const std::string good =
      "{ \"VendorName\": \"NORVEX\", \"ProductName\": \"NetOne\", \"SerialNo\": \"NET01\", "
      "\"VID\": \"0x3A5C\", \"PID\": \"2ECD\", \"IpAddr\": \"127.0.0.1\", \"ScSiPort\": 9100 }";
  // Replaces the first occurrence of from in a copy of the valid text. The text must contain it:
  // otherwise find gives npos and replace throws.
  auto with = [&](const std::string &from, const std::string &to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // good.substr(2) drops the opening "{ " so that another key can be put in front. An unquoted PID
  // of 11981 is out of range because its digits are read as hexadecimal: 0x11981 is more than
  // 0xFFFF, although decimal 11981 would be 0x2ECD. An unquoted 0x3A5C is no JSON value at all, so
  // there the whole text is refused.
  const struct {
    std::string text, reason;  // the reason's beginning; "" for none (the file offers NET01)
  } cases[] = {
      {good, ""},
      // Another key is never taken for one it begins.
      {"{\"S\": \"evil\", " + good.substr(2), ""},
      {"{\"\": \"evil\", " + good.substr(2), ""},
      {"{\"Serial\": \"evil\", \"SerialNoX\": \"evil\", " + good.substr(2), ""},
      {with("\"PID\": \"2ECD\"", "\"PID\": \"2ECD\", \"PIDs\": [\"0x1\"]"), ""},
      // An object, an array, true, false or null is refused, not read as its text.
      {with("\"NET01\"", "{\"SerialNo\": \"NET01\"}"), "SerialNo = {\"SerialNo\": \"NET01\"} is not a JSON string or number"},
      {with("\"NET01\"", "[\"NET01\"]"), "SerialNo = [\"NET01\"] is not a JSON string or number"},
      {with("\"NET01\"", "false"), "SerialNo = false is not a JSON string or number"},
      {with("\"NORVEX\"", "true"), "VendorName = true is not a JSON string or number"},
      {with("\"127.0.0.1\"", "null"), "IpAddr = null is not a JSON string or number"},
      {with("\"2ECD\"", "11981"), "PID = 11981 is out of range"},
      {with("9100", "\"9100\""), ""},  // a port may be written as a string of digits
      {with("9100", "[9100]"), "ScSiPort = [9100] is not a JSON string or number"},
      {with("9100", "{\"ScSiPort\": 9100}"), "ScSiPort = {\"ScSiPort\": 9100} is not a JSON string or number"},
      {with("\"IpAddr\": \"127.0.0.1\", ", ""), "it has no IpAddr"},
      {with(", \"ScSiPort\": 9100", ""), "it has no ScSiPort"},
      {with("127.0.0.1", "localhost"), "IpAddr = localhost is not a dotted IPv4 address"},
      {with("127.0.0.1", "127.0.0.256"), "IpAddr = 127.0.0.256 is not a dotted IPv4 address"},
      {with("\"0x3A5C\"", "0x3A5C"), "it is no complete JSON object"},
      {with("\"0x3A5C\"", "\"3A5G\""), "VID = 3A5G is not a number"},
      {with("\"2ECD\"", "\"0x12ECD\""), "PID = 0x12ECD is out of range"},
      {with("\"2ECD\"", "\"-1\""), "PID = -1 is out of range"},
      {with("\"2ECD\"", "\"\""), "PID =  is not a number"},
      {with("\"SerialNo\": \"NET01\", ", ""), "it has no SerialNo"},
      {with("NET01", ""), "SerialNo is empty"},
      {with("NET01", std::string(128, 'S')), "SerialNo is longer than 127 characters"},
      {with("NORVEX", std::string(200, 'V')), "VendorName is longer than 63 characters"},
      {good.substr(0, good.size() - 1), "it is no complete JSON object"},
      {"\"SerialNo\": \"NET01\", \"VID\": \"3A5C\", \"PID\": \"2ECD\"", "it is no complete JSON object"},
      {good + std::string(64, '\0'), "it holds a zero byte at byte " + std::to_string(good.size())},
      {" \t\r\n" + good + "\r\n", ""},
  };
  for (const auto &c : cases) {
    // Cut to 160 characters because some rows hold very long values.
    SCOPED_TRACE(c.text.substr(0, 160));
    XRL_Device_Info info{};
    std::string reason;
    XrlInfoFromText(c.text, &info, &reason);
    // An empty reason alone would not notice a value taken from the wrong key, so the serial
    // number must be NET01 and not "evil".
    if (c.reason.empty()) {
      EXPECT_EQ(reason, "");
      EXPECT_STREQ(info.xrlDevSerialNumber, "NET01");
    } else {
      // Searching backwards from position 0 can only match at the start, so this tests for a
      // prefix and leaves the rest of the message free.
      EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    }
  }
}

// What stands in a settings file's place: each is refused without being read.
struct HostileFile {
  const char *name;
  // Creates the object at path. Only the last kind writes entry; the others have no content of
  // their own to hold it. An ASSERT inside ends only this function, so the check still runs
  // afterwards.
  void (*make)(const std::string &path, const std::string &entry);
  // A part of the refusal text. The device-list test ignores it, since GetConnectedScannerName
  // returns no reason.
  const char *reason;
};

const HostileFile kHostileFiles[] = {
    {"a pipe", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
     "it is not a regular file"},
    {"a link to /dev/zero",
     [](const std::string &p, const std::string &) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
     "it is not a regular file"},
    {"a folder", [](const std::string &p, const std::string &) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
     "it is not a regular file"},
    // Its entry is whole; the megabytes of one endless line behind it are not read.
    {"an entry and 2 MiB behind it",
     [](const std::string &p, const std::string &entry) {
       std::ofstream(p, std::ios::binary) << entry << std::string(2 << 20, 'x');
     },
     "it is larger than"},
};

// Puts each hostile file at the path in turn, around its entry, and runs the check,
// which must not block on it.
template <typename Check>
void withEachHostileFile(const std::string &path, const std::string &entry, Check check) {
  for (const HostileFile &h : kHostileFiles) {
    SCOPED_TRACE(h.name);
    // The object of the round before has to go first: mkfifo, symlink and mkdir fail on an
    // existing path, and writing would go into whatever stands there. For a link, remove deletes
    // the link and not its target.
    std::filesystem::remove(path);
    h.make(path, entry);
    // Set up once the object exists and before the check starts, so that it covers the whole
    // check. The expectation after the check fails if it had to step in.
    PipeRescue rescue(path);
    check(h);
    EXPECT_FALSE(rescue.rescued());
  }
}

TEST_F(SaneDeviceListFile, HostileFilesAreRefusedAtOnce) {
  // The entry carries exactly the identifiers asked for. In the case with 2 MiB behind it, a
  // result of 0 therefore shows that the whole file was refused, since reading just its first line
  // would have found the scanner.
  withEachHostileFile(config_ + "/DeviceList_norvex_qz58.conf", "\"QZ58\" 3A5C 2ECD\n", [](const HostileFile &) {
    Device_NameInfo info{};
    EXPECT_EQ(GetConnectedScannerName(&info, 0x3A5C, 0x2ECD), 0);
  });
}

TEST_F(SaneScanLink, HostileFilesAreRefusedWithTheirReason) {
  const std::string path = home_ + "/Documents/XRL/XRL.json";
  // The folder must be made here because this test puts its objects in place itself, without
  // writeXrl.
  std::filesystem::create_directories(home_ + "/Documents/XRL");
  withEachHostileFile(path, "{ \"SerialNo\": \"NET01\", \"VID\": \"3A5C\", \"PID\": \"2ECD\" }\n",
                      [&](const HostileFile &h) {
                        XRL_Device_Info info{};
                        std::string refusal;
                        EXPECT_FALSE(ReadXrlFile(path.c_str(), &info, &refusal));
                        EXPECT_NE(refusal.find(h.reason), std::string::npos) << refusal;
                      });
}

// A byte-order mark (Windows editors write one) is no part of the text; a file cut short
// is refused by the backend, which names it, rather than by the driver alone.
TEST_F(SaneScanLink, ByteOrderMarkIsReadAndACutFileRefused) {
  writeQvScenario("device n NET01\n");
  useModel(kQvModel, "NET01");
  const std::string text = readFile(home_ + "/Documents/XRL/XRL.json");
  // The three bytes EF BB BF are the UTF-8 form of the mark.
  writeXrl("\xEF\xBB\xBF" + text);
  EXPECT_TRUE(listed());
  // Removes the calls of the accepted file, so that the log read at the end can only hold calls
  // caused by the cut ones.
  unlink(qvLog().c_str());
  // One cut loses just the closing brace; the other ends after the comma before "PID", with the
  // serial number still readable. Neither may be used in part.
  for (const std::string &cut : {text.substr(0, text.rfind('}')), text.substr(0, text.find("\"PID\""))}) {
    SCOPED_TRACE(cut);
    writeXrl(cut);
    XRL_Device_Info info{};
    std::string refusal;
    ASSERT_FALSE(ReadXrlFile((home_ + "/Documents/XRL/XRL.json").c_str(), &info, &refusal));
    EXPECT_EQ(refusal.rfind("it is no complete JSON object", 0), 0u) << refusal;
    EXPECT_FALSE(listed());
  }
  // No log text means that the refusal came before any call into the driver.
  EXPECT_EQ(readFile(qvLog()), "");
}

// The same setup is accepted first, which shows that only the changed address causes the refusal.
// The earlier success for NET01 does not help, because the file is judged before the serial check.
TEST_F(SaneScanLink, RefusedFileLoadsNoDriver) {
  writeQvScenario("device n NET01\n");
  useModel(kQvModel, "NET01");
  EXPECT_TRUE(listed());
  unlink(qvLog().c_str());
  const std::string text = readFile(home_ + "/Documents/XRL/XRL.json");
  writeXrl(text.substr(0, text.find("127.0.0.1")) + "localhost" + text.substr(text.find("127.0.0.1") + 9));
  EXPECT_FALSE(listed());
  EXPECT_EQ(readFile(qvLog()), "");
}

TEST_F(SaneScanLink, SeveralDevicesOpenTheNodeWithTheSerialNumber) {
  // The wanted scanner is second on purpose: opening the driver's first device would read USB01
  // and fail the check.
  writeQvScenario("device usb:0x3a5c:0x2ecd:USB01 USB01\ndevice tcpip:127.0.0.1:NET01 NET01\n");
  useModel(kQvModel, "NET01");
  EXPECT_TRUE(listed());
  EXPECT_NE(readFile(qvLog()).find("QVInitializeDevice tcpip:127.0.0.1:NET01 ret=0"), std::string::npos);
}

TEST_F(SaneScanLink, WhileADeviceIsOpenTheDriverStaysUntouched) {
  writeQvScenario("device n NET01\n");
  useModel(kQvModel, "NET01");
  EXPECT_TRUE(listed());  // a successful check is remembered
  unlink(qvLog().c_str());
  // From here on the list has to be answered without driver calls. NET01 is still offered thanks
  // to the remembered check, while NET02 has none and is left out.
  g_pInitStatus->loadLLD_success = SANE_TRUE;  // as the open sequence leaves it
  EXPECT_TRUE(listed());
  useModel(kQvModel, "NET02");
  EXPECT_FALSE(listed());
  // ... or it is the device open in this process.
  g_OpenNetworkDevice.isOpen = true;
  // Identifiers and serial number are all filled in to match the file, so NET02 is now offered
  // without having been checked through the driver.
  g_OpenNetworkDevice.vid = 0x3A5C;
  g_OpenNetworkDevice.pid = 0x2ECD;
  snprintf(g_OpenNetworkDevice.serial, sizeof g_OpenNetworkDevice.serial, "NET02");
  EXPECT_TRUE(listed());
  EXPECT_EQ(readFile(qvLog()), "");
  // These globals outlive the test, so both are put back for the tests that follow.
  g_pInitStatus->loadLLD_success = SANE_FALSE;
  g_OpenNetworkDevice = OpenNetworkDevice{};
}

TEST_F(SaneScanLink, UnsafeModelNamesLoadNothing) {
  // Separators, blanks, ".." and the empty name are refused; dots, hyphens and underscores within
  // a name are allowed, as the next line shows.
  for (const char *model : {"../QVDOUBLE", "a/b", "QV DOUBLE", "..", ""}) EXPECT_FALSE(IsSafeModelName(model)) << model;
  EXPECT_TRUE(IsSafeModelName("QZ58-v2.1_x"));
  writeQvScenario("device n NET01\n");
  // Puts a loadable library under the name the entry points to, so that the scanner is not left
  // out merely because there is nothing to load.
  std::filesystem::create_symlink(NORVEX_QV_DOUBLE, root_ + "/evil_x64.so.1.0");
  writeDeviceList("\"../../evil\" 3A5C 2ECD\n");
  // Complete and valid, which leaves the model name as the reason for the refusal.
  writeXrl("{\"VendorName\": \"V\", \"ProductName\": \"P\", \"SerialNo\": \"NET01\",\n\"VID\": \"3A5C\",\n"
           "\"PID\": \"2ECD\", \"IpAddr\": \"127.0.0.1\", \"ScSiPort\": 9100}\n");
  EXPECT_FALSE(listed());
  EXPECT_EQ(readFile(qvLog()), "");
}

// In this generation's log a return value of 1 means success, whereas the newer driver logs 0.
TEST_F(SaneScanLink, OlderGenerationIsBoundByNameAndChecked) {
  writeLegacyScenario("serial OLD01\n");
  useModel(kLegacyModel, "OLD01");
  EXPECT_TRUE(listed());
  const std::string log = readFile(legacyLog());
  for (const char *call : {"InitializeDriver ret=1", "InitializeScanner ret=1", "ReadNVMData ret=1",
                           "TerminateDriver ret=1"})
    EXPECT_NE(log.find(call), std::string::npos) << call;
  useModel(kLegacyModel, "OLD02");
  EXPECT_FALSE(listed());
  // The serial number matches again and was accepted earlier in this test, yet a scanner that
  // fails to initialize must still be left out.
  writeLegacyScenario("serial OLD01\nfail InitializeScanner\n");
  useModel(kLegacyModel, "OLD01");
  EXPECT_FALSE(listed());
}

TEST_F(SaneScanLink, NoDeviceListEntryOrNoFile) {
  writeQvScenario("device n NET01\n");
  useModel(kQvModel, "NET01");
  // Replaces the list written by useModel with an entry for the same vendor but another product,
  // so the scan-link file's identifiers find no model.
  writeDeviceList("\"QVDOUBLE\" 3A5C 1111\n");
  EXPECT_FALSE(listed());
  useModel(kQvModel, "NET01");
  // Now the list file itself is gone. In both cases there is no model name to load a driver by, so
  // the log below stays empty.
  unlink((config_ + "/DeviceList_norvex_qz58.conf").c_str());
  EXPECT_FALSE(listed());
  EXPECT_EQ(readFile(qvLog()), "");
  // No scanner anywhere: GOOD and a list holding only its terminating null.
  const SANE_Device **list = nullptr;
  ASSERT_EQ(NorvexGetDevices(&list, SANE_FALSE), SANE_STATUS_GOOD);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
}

}  // namespace
