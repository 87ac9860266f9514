// Scan set-up against the emulated scanner through the USB transport and the
// emulator's test libusb: lamp check, calibration, gamma tables, colour matrix.
// The child process speaks to the devices; the parent checks what the devices
// received in their command logs, the gains against an independent numpy
// computation from the description and the samples.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device/CScannerManager.h"
#include "device/CScannerManagerScannerItem.h"
#include "transport/CUsbIO.h"
#include "base/QvIoSettings.h"
#include "transport/testing/StandInChild.h"
#include "job/ScanSetup.h"
#include "job/ScannerModels.h"

namespace {

// SetUp hands this id to CScannerManager and Opened passes the same one to CUsbIO::Create, so keep
// both on this constant.
const WORD kSetupCtrlId = 0x2B6E;

// One device for both processes: the parent writes the description and samples from it, the child
// takes serial, mode and filter. The sample file holds width * lines * sample bytes, 360 for
// CAL-GRAY1.
struct EmulatorCalCase {
  const char *serial;
  DWORD mode;
  BYTE filter;
  int width, sample, lines, byte8, flags;
  int targets[3];
  int outlierEvery;
};

// The order here is the order of the devices, so entry k is checked against log k. CAL-NONE, with
// byte8 at 3, is the entry for which no samples may be read and no gains sent.
const EmulatorCalCase kEmulatorCal[] = {
    {"CAL-GRAY1", 2, 0, 40, 1, 9, 0, 0, {200, 210, 220}, 7},
    {"CAL-RED2", 2, 1, 33, 2, 10, 0, 0, {200, 210, 220}, 5},
    {"CAL-BLUE2", 2, 3, 16, 2, 4, 0, 0, {200, 210, 0x3FF}, 3},
    {"CAL-RGB-ONE", 4, 0, 24, 2, 30, 0, 0, {200, 210, 220}, 11},
    {"CAL-RGB-EACH", 4, 0, 24, 1, 9, 0, 1, {200, 210, 220}, 4},
    {"CAL-RGB-BIT4", 4, 0, 8, 2, 12, 0, 0x10, {200, 210, 220}, 6},
    {"CAL-RED0", 4, 0, 8, 2, 12, 0, 1, {0, 210, 220}, 6},
    {"CAL-NONE", 4, 0, 8, 2, 12, 3, 0, {200, 210, 220}, 0},
};

struct LampCase {
  const char *serial;
  int state;
  bool canSwitch;
  int result;
  int32_t status;
  bool sent;
};

// State 1 passes. States 2 and 255 fail with -2009 and send nothing, even on LAMP-2, which can
// switch. State 0 fails with -2041 in both entries, but the lamp command goes out only if the
// device can switch.
const LampCase kLamp[] = {
    {"LAMP-1", 1, false, 1, 0, false},      {"LAMP-2", 2, true, 0, -2009, false},
    {"LAMP-255", 255, false, 0, -2009, false}, {"LAMP-0", 0, false, 0, -2041, false},
    {"LAMP-0S", 0, true, 0, -2041, true},
};

// The gamma store of the gamma device: 8 tables of t entries.
std::vector<BYTE> EmulatorGammaStore(DWORD t) {
  std::vector<BYTE> g(8 * t);
  // Entry i of table n is (n * 29 + i * 3) mod 256, so table 4 starts at 116 and its entry 100 is
  // 416 - 256 = 160. The eight tables start at different values, which shows up a block built from
  // the wrong one.
  for (DWORD n = 0; n < 8; ++n)
    for (DWORD i = 0; i < t; ++i) g[n * t + i] = BYTE(n * 29 + i * 3);
  return g;
}

struct GammaCase {
  std::vector<Device_Features> features;
  DWORD mode;
  BYTE filter;
  DWORD entries;
  std::vector<std::pair<BYTE, BYTE>> sent;  // channel, table
  bool inverted;
};

// Without features, colour takes tables 1 to 3 for channels 0 to 2, and a single filter f takes
// table f on channel f - 1. Feature 43 puts table 4 on all three channels, and feature 33 turns
// the bytes over.
const GammaCase kGamma[] = {
    {{43}, 4, 0, 256, {{0, 4}, {1, 4}, {2, 4}}, false},
    {{}, 2, 2, 256, {{1, 2}}, false},
    {{33}, 2, 1, 256, {{0, 1}}, true},
    {{}, 4, 0, 512, {{0, 1}, {1, 2}, {2, 3}}, false},
};

SCANPARAMETER_UNION Scan(DWORD mode, BYTE filter) {
  SCANPARAMETER_UNION u;
  memset(&u, 0, sizeof(u));
  SCANPARAMETER_VER200 &p = u.Ver200;
  p.Version = 200;
  p.Size = sizeof(u);
  p.Width = p.Length = 300;
  p.XRes = p.YRes = 300;
  p.PixelNum = p.LineNum = 300;
  p.ScanMode = mode;
  // Only a mode of exactly 4 gets 24 bits, which makes a line of 300 * 24 / 8 = 900 bytes; any
  // other value, 0x1000004 included, gets 8 bits and 300 bytes.
  p.BitsPerPixel = mode == 4 ? 24 : 8;
  p.BytesPerLine = p.PixelNum * p.BitsPerPixel / 8;
  p.ScanMethod = 1;
  p.ColorFilter = filter;
  return u;
}

// One open device with its model object and item.
struct Opened {
  // Opened owns the I/O object and the model, while item holds plain pointers to both. The item
  // must therefore not be used after its Opened is gone.
  std::unique_ptr<IoObject> io;
  std::unique_ptr<CScanner> model;
  CScannerManagerScannerItem item;

  Opened(const char *serial, CScanner *m) : model(m) {
    QvDrvDeviceInformation r{};
    r.LinkType = QV_LINK_USB;
    r.Block.Usb.wVID = QV_USB_VENDOR_ID;
    r.Block.Usb.wPID = QV_USB_PRODUCT_ID;
    snprintf(r.szSerialNumber, sizeof(r.szSerialNumber), "%s", serial);
    io.reset(CUsbIO::Create(&r, kSetupCtrlId));
    memset(static_cast<void *>(&item), 0, sizeof(item));
    item.pIoObject = io.get();
    item.pScanner = model.get();
    item.dColorWeight[0] = 0.299;
    item.dColorWeight[1] = 0.587;
    item.dColorWeight[2] = 0.114;
    // A failed open stops here with the model still lacking its inquiry data, so callers assert on
    // io before they go on.
    if (!io) return;
    EXPECT_TRUE(io->IoLockStart());
    EXPECT_TRUE(io->Inquiry(inquiry.data(), DWORD(inquiry.size()), table, sizeof(table)));
    EXPECT_TRUE(model->SetInquiryData(inquiry.data(), table));
  }
  // Another model object over the same device.
  void Use(CScanner *m) {
    // reset deletes the previous model, so the item must be pointed at the new one straight away.
    // The new object knows nothing of the device yet and gets the inquiry bytes kept from the
    // constructor, without asking the device again.
    model.reset(m);
    item.pScanner = m;
    EXPECT_TRUE(model->SetInquiryData(inquiry.data(), table));
  }
  // Member initializers run before the constructor body, so the buffer already has its 1157 bytes
  // when Inquiry fills it, although it is declared further down.
  std::vector<BYTE> inquiry = std::vector<BYTE>(1157);
  BYTE table[7] = {};
  ~Opened() {
    if (io) io->IoLockEnd();
  }
  void Set(DWORD mode, BYTE filter) {
    SCANPARAMETER_UNION p = Scan(mode, filter);
    model->SetAPScanParameter(&p);
    model->InitializeNewScanParameter();
  }
};

// The answered commands of a device's log: type and the bytes sent.
struct Logged {
  std::string op;
  int type;
  std::string out;
};

// Lines that do not begin with "cmd=" are skipped. A field is looked up with a space before its
// name, so a key cannot match the tail of a longer word. A missing field gives an empty string,
// and so type 0.
std::vector<Logged> SetupCommands(const std::string &path) {
  std::vector<Logged> all;
  std::istringstream in(qvtest::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("cmd=", 0) != 0) continue;
    auto field = [&](const char *key) {
      size_t at = line.find(std::string(" ") + key + "=");
      if (at == std::string::npos) return std::string();
      at += strlen(key) + 2;
      // For the last field on a line find returns npos; the length is then far too large and
      // substr cuts it at the end of the line.
      return line.substr(at, line.find(' ', at) - at);
    };
    all.push_back({field("op"), atoi(field("type").c_str()), field("out")});
  }
  return all;
}

std::string Hex(const std::vector<BYTE> &b) {
  std::string s;
  char h[3];
  for (BYTE x : b) {
    snprintf(h, sizeof(h), "%02x", x);
    s += h;
  }
  return s;
}

class SetUpEmulatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    CScannerManager::SetCtrlID(kSetupCtrlId);
    QvSetIoTimeouts(2000, 0);
    char tmpl[] = "/tmp/qvsetupXXXXXX";
    // mkdtemp writes the chosen name into its argument, hence the writable array instead of a
    // string literal.
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    QvSetIoTimeouts(0, 0);
    qvtest::runTool({"rm", "-rf", dir});
  }
  std::string Write(const std::string &name, const std::string &text) {
    const std::string path = dir + "/" + name;
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before anyone is given the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir;
};

// The test runs twice. The parent writes the scenarios, starts the child and then reads the logs;
// the child takes the lower half and opens the devices by serial. Scenario order decides the log
// numbers: calibration 0 to 7, lamps 8 to 12, gamma 13, window 14. A new case shifts the later
// ones, which the running device counter follows.
TEST_F(SetUpEmulatorTest, CalibrationLampGammaAndMatrix) {
  if (!qvtest::InStandInChild()) {
    // Scenarios: one device per case; the samples of each calibration case in a file.
    std::string scenarios;
    // A fixed seed with plain remainders gives the same samples on each run, as the standard fixes
    // the output of mt19937.
    std::mt19937 rng(20);
    std::vector<std::string> sampleFiles;
    for (const EmulatorCalCase &c : kEmulatorCal) {
      std::string samples(size_t(c.width) * c.lines * c.sample, '\0');
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = char(0xB0 + rng() % 0x30);
      // With 0 the step below would be 0 and the loop would not end. Otherwise the last byte of a
      // sample is overwritten at each step: in CAL-GRAY1 samples 0, 7, 14 and so on up to 357.
      if (c.outlierEvery)
        for (size_t i = 0; i < samples.size(); i += size_t(c.outlierEvery) * c.sample)
          samples[i + c.sample - 1] = char(rng() % 2 ? 0x00 : 0xFF);
      // Pixel 1 of each line is cleared after the outliers are placed, so it stays 0 even where an
      // outlier fell on it.
      for (int col = 0; col < c.lines; ++col)  // a dead pixel: its level is 0
        memset(&samples[(size_t(col) * c.width + 1) * c.sample], 0, size_t(c.sample));
      sampleFiles.push_back(Write(std::string(c.serial) + ".raw", samples));
      char text[512];
      snprintf(text, sizeof(text),
               "serial %s\ncalibration-description width=%d sample=%d lines=%d byte8=%d flags=%d targets=%d,%d,%d\n"
               "calibration-samples file:%s\n",
               c.serial, c.width, c.sample, c.lines, c.byte8, c.flags, c.targets[0], c.targets[1], c.targets[2],
               sampleFiles.back().c_str());
      scenarios += (scenarios.empty() ? "" : ":") + Write(std::string(c.serial) + ".scn", text);
    }
    for (const LampCase &c : kLamp) {
      const std::string text = std::string("serial ") + c.serial + "\nlamp state " + std::to_string(c.state) +
                               "\ninquiry 88 " + (c.canSwitch ? "32" : "0") + "\n";
      scenarios += ":" + Write(std::string(c.serial) + ".scn", text);
    }
    scenarios += ":" + Write("gm.scn", "serial GAMMA\n");
    scenarios += ":" + Write("window.scn", "serial WINDOW\n");
    const std::string log = dir + "/set-up.log";
    qvtest::RunInStandInChild("SetUpEmulatorTest.CalibrationLampGammaAndMatrix", scenarios, log);
    // After a failed child run the logs may be missing or cut short, so nothing is compared.
    if (HasFailure()) return;

    size_t device = 0;
    auto logOf = [&](size_t n) { return n == 0 ? log : log + "." + std::to_string(n); };
    // The device number advances in the loop header, so the continue for CAL-NONE still moves on
    // to the next log.
    for (size_t k = 0; k < sizeof(kEmulatorCal) / sizeof(kEmulatorCal[0]); ++k, ++device) {
      const EmulatorCalCase &c = kEmulatorCal[k];
      std::vector<Logged> cmds = SetupCommands(logOf(device));
      std::vector<int> reads;
      std::vector<std::string> gains;
      for (const Logged &l : cmds) {
        if (l.op == "read") reads.push_back(l.type);
        if (l.op == "send" && l.type == 130) gains.push_back(l.out);
      }
      if (c.byte8 == 3) {
        EXPECT_EQ(std::vector<int>({96}), reads) << c.serial;
        EXPECT_TRUE(gains.empty()) << c.serial;
        continue;
      }
      const bool three = c.mode == 4;
      EXPECT_EQ(std::vector<int>({96, three ? 98 : 97}), reads) << c.serial;
      auto r = qvtest::runTool({"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/driver/job/calibration_reference.py",
                                std::to_string(c.width), std::to_string(c.sample), std::to_string(c.lines),
                                std::to_string(c.flags), std::to_string(c.targets[0]), std::to_string(c.targets[1]),
                                std::to_string(c.targets[2]), three ? "1" : "0", std::to_string(c.filter),
                                sampleFiles[k]});
      ASSERT_EQ(0, r.status) << r.err;
      std::istringstream lines(r.out);
      std::string line;
      size_t block = 0;
      while (std::getline(lines, line)) {
        // Stops before indexing past the blocks received; the opposite case, more blocks sent than
        // computed, is caught by the size check after the loop.
        ASSERT_LT(block, gains.size()) << c.serial;
        // The block: six zero bytes, the high byte of its length, W little-endian gains.
        const int length = 7 + 2 * c.width;
        char head[16];
        // A width of 40 gives 7 + 80 = 87 bytes and a high byte of 00. It would first become 01 at
        // width 125, with 257 bytes.
        snprintf(head, sizeof(head), "000000000000%02x", length >> 8);
        std::string expect = head;
        std::istringstream words(line);
        // The reference prints high byte first, so a word "1234" is expected as "3412".
        std::string w;
        while (words >> w) expect += w.substr(2, 2) + w.substr(0, 2);
        EXPECT_EQ(expect, gains[block]) << c.serial << " block " << block;
        ++block;
      }
      EXPECT_EQ(block, gains.size()) << c.serial;
      // Three blocks need both colour mode and flag bit 0. CAL-RGB-BIT4 has flags 0x10 and
      // therefore expects one.
      EXPECT_EQ(size_t(three && (c.flags & 1) ? 3 : 1), block) << c.serial;
    }
    for (const LampCase &c : kLamp) {
      int lampSends = 0;
      std::string out;
      for (const Logged &l : SetupCommands(logOf(device)))
        if (l.op == "send" && l.type == 160) {
          ++lampSends;
          out = l.out;
        }
      EXPECT_EQ(c.sent ? 1 : 0, lampSends) << c.serial;
      if (c.sent) {
        EXPECT_EQ("0000010501", out) << c.serial;
      }
      ++device;
    }
    // Gamma blocks, then the matrices, as the device received them.
    std::vector<std::string> gamma, matrix;
    for (const Logged &l : SetupCommands(logOf(device))) {
      if (l.op == "send" && l.type == 129) gamma.push_back(l.out);
      if (l.op == "send" && l.type == 131) matrix.push_back(l.out);
    }
    std::vector<std::string> expectGamma;
    for (const GammaCase &g : kGamma) {
      const std::vector<BYTE> store = EmulatorGammaStore(g.entries);
      for (auto [channel, table] : g.sent) {
        const DWORD t = g.entries;
        // The eight header bytes count in the length: 256 entries make 264, sent as 01 08, and 512
        // make 520, sent as 02 08.
        std::vector<BYTE> b = {0, 0, 1, BYTE((t + 8) >> 8), BYTE(t + 8), 0, channel, 8};
        for (DWORD i = 0; i < t; ++i) b.push_back(g.inverted ? BYTE(255 - store[table * t + i]) : store[table * t + i]);
        expectGamma.push_back(Hex(b));
      }
    }
    // Every set-window block of the grid was accepted.
    int windows = 0;
    for (const Logged &l : SetupCommands(logOf(device + 1)))
      if (l.op == "window") ++windows;
    EXPECT_EQ(int(kQvModelClassCount * 4), windows);
    EXPECT_EQ(8u, expectGamma.size());
    EXPECT_EQ(expectGamma, gamma);
    // Nine big-endian words per matrix, in the order of the child's modes. 012b, 024b and 0072 are
    // 299, 587 and 114, a thousand times the weights set in Opened. Mode 0x1000004 has them in its
    // first row, mode 4 has 0400 on the diagonal, and mode 2 repeats the weights in all rows.
    EXPECT_EQ(std::vector<std::string>({"012b024b007201f411a2105110a8114b01f4",
                                        "040000000000000004000000000000000400",
                                        "012b024b0072012b024b0072012b024b0072"}),
              matrix);
    return;
  }

  // The child: every device in turn.
  for (const EmulatorCalCase &c : kEmulatorCal) {
    Opened d(c.serial, new CJuniper());
    ASSERT_TRUE(d.io) << c.serial;
    d.Set(c.mode, c.filter);
    EXPECT_EQ(1, DoCalibration(&d.item, nullptr)) << c.serial;
  }
  for (const LampCase &c : kLamp) {
    Opened d(c.serial, new CJuniper());
    ASSERT_TRUE(d.io) << c.serial;
    // Cleared so that the status compared below is the one DoLightCheck leaves; LAMP-1 must leave
    // it at 0.
    d.item.lLastStatus = 0;
    EXPECT_EQ(c.result, DoLightCheck(&d.item)) << c.serial;
    EXPECT_EQ(c.status, d.item.lLastStatus) << c.serial;
  }
  {
    std::vector<std::unique_ptr<Opened>> opened;
    for (const GammaCase &g : kGamma) {
      std::vector<Device_Features> list = g.features;
      // CScanner gets only a pointer, so the list needs its closing 0.
      list.push_back(0);
      Opened d("GAMMA", new CScanner(list.data()));
      ASSERT_TRUE(d.io);
      d.Set(g.mode, g.filter);
      std::vector<BYTE> store = EmulatorGammaStore(g.entries);
      d.item.pGammaTable = store.data();
      // Half of the store's 8 * entries bytes: 1024 for 256 entries, 2048 for 512.
      d.item.wGammaHeadSize = WORD(4 * g.entries);
      EXPECT_EQ(1, DoSendGammaTable(&d.item));
    }
    Opened d("GAMMA", new CJuniper());
    ASSERT_TRUE(d.io);
    for (auto [mode, filter] : {std::pair<DWORD, BYTE>{0x1000004, 0}, {4, 0}, {2, 0}}) {
      d.Set(mode, filter);
      EXPECT_EQ(1, DoSendYCCMatrix(&d.item));
    }
  }
  // The set-window blocks of every class over a grid of scans, from the
  // device's own inquiry data.
  Opened d("WINDOW", new CJuniper());
  ASSERT_TRUE(d.io);
  for (size_t k = 0; k < kQvModelClassCount; ++k) {
    d.Use(kQvModelClasses[k].pfnCreate());
    const struct { DWORD mode; BYTE bpp; } kinds[] = {{0, 1}, {1, 1}, {2, 8}, {4, 24}};
    for (auto kind : kinds)
      {
        // The resolutions and methods turn with the class: every class and
        // kind is sent, each resolution and method for many classes.
        static const WORD kRes[] = {150, 200, 300, 600};
        const WORD res = kRes[(k + kind.mode) % 4];
        const WORD method = k % 2 ? 4 : 1;
          SCANPARAMETER_UNION p = Scan(kind.mode, 0);
          SCANPARAMETER_VER200 &v = p.Ver200;
          v.BitsPerPixel = kind.bpp;
          v.Width = 848;
          v.Length = 600;
          v.XRes = v.YRes = res;
          // Rounded down to a multiple of 8, so a one-bit line fills whole bytes: at 200 dpi 848 *
          // 200 / 300 is 565, which becomes 560 pixels or 70 bytes.
          v.PixelNum = DWORD(848) * res / 300 / 8 * 8;
          v.LineNum = DWORD(600) * res / 300;
          v.BytesPerLine = v.PixelNum * kind.bpp / 8;
          v.ScanMethod = method;
          v.JobPages = 3;
          v.DitherIndex = 1;
          d.model->SetAPScanParameter(&p);
          d.model->TransformScanParameter(&d.item);
          QV_WindowDataSet_VER2 block;
          d.model->GetWindowDescriptor(&d.item, &block);
          EXPECT_TRUE(d.io->SetWindow(block.abyData, sizeof(block.abyData)))
              << kQvModelClasses[k].pszName << " mode " << kind.mode << " at " << res << " method " << method;
        }
  }
}

}  // namespace
