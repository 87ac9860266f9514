// Whether the device can serve the application's scan parameters.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "job/CScanner.h"
#include "job/CheckScanParameter.h"
#include "job/testing/ScannerSupport.h"

namespace {

// A device with gray and colour, every scan method, 50-600 dpi.
std::vector<BYTE> CheckInquiry() {
  // Two-byte fields are stored high byte first: 600 is 0x0258, so byte 60 becomes 0x02 and byte 61
  // becomes 0x58.
  std::vector<BYTE> q = TestInquiry();
  q[52] = 0x03;
  q[53] = 0x3F;
  QvWriteBE16(q.data() + 54, 0x00FF);
  QvWriteBE16(q.data() + 58, 600);
  QvWriteBE16(q.data() + 60, 600);
  QvWriteBE16(q.data() + 62, 600);
  // The lowest resolution. The two 75 dpi rows of the table write 100 here instead, which puts 75
  // below the range.
  QvWriteBE16(q.data() + 94, 50);
  return q;
}

// Returns CheckScanParameter's answer for one case, 1 for accepted and 0 for refused. That
// function is given just the item, so features, inquiry record and scan parameters must be in the
// model, and the model in the item, before the call.
int Check(const std::vector<Device_Features> &features, const std::vector<BYTE> &q, const SCANPARAMETER_UNION &p) {
  std::vector<Device_Features> list = features;
  // CScanner gets a bare pointer with no length, so a 0 has to end the list. A case without
  // features passes {0}.
  list.push_back(0);
  CScanner model(list.data());
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return no value and do not compile in
  // a function returning int.
  EXPECT_TRUE(model.SetInquiryData(q.data(), nullptr));
  model.SetAPScanParameter(&p);
  CScannerManagerScannerItem item;
  memset(static_cast<void *>(&item), 0, sizeof(item));
  item.pScanner = &model;
  return CheckScanParameter(&item);
}

}  // namespace

TEST(CheckScanParameter, Cases) {
  struct Case {
    const char *name;
    std::vector<Device_Features> features;
    // May be null, which leaves the inquiry record as built; scan must be given, since the loop
    // calls it untested.
    void (*device)(std::vector<BYTE> &);
    void (*scan)(SCANPARAMETER_VER200 &);
    // Many rows stand on either side of a limit. Compression 4 and 129 pass, while 5, 128 and 133
    // fail. An eject value n from 4 to 7 needs bit n-1 of byte 92: 0x77 has bit 3 clear, so 4
    // fails, and 0xBF has bit 6 clear, so 7 fails.
    int result;
  } cases[] = {
      {"gray JPEG 8 bits without bit", {65}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x6000002; }, 1},
      {"gray JPEG 4 bits without bit", {65}, nullptr,
       [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x6000002; p.BitsPerPixel = 4; }, 0},
      {"gray JPEG 4 bits with bit", {65}, [](std::vector<BYTE> &q) { q[51] = 1; },
       [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x6000002; p.BitsPerPixel = 4; }, 1},
      {"JPEG without the feature", {}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x6000002; }, 0},
      {"quality 4", {65}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x6000002; p.Compression = 4; }, 1},
      {"quality 129", {65}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x6000002; p.Compression = 129; }, 1},
      {"quality 5", {65}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x6000002; p.Compression = 5; }, 0},
      {"quality 128", {65}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x6000002; p.Compression = 128; }, 0},
      {"quality 133", {65}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x6000002; p.Compression = 133; }, 0},
      {"colour JPEG 24 without bit", {65}, nullptr,
       [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x4000004; p.BitsPerPixel = 24; }, 1},
      {"colour JPEG 8 without bit", {65}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x4000004; }, 0},
      {"feature 70 above maximum, ADF", {70}, nullptr,
       [](SCANPARAMETER_VER200 &p) { p.XRes = p.YRes = 1200; p.ScanMethod = 1; }, 1},
      {"feature 70 above maximum, flatbed", {70}, nullptr,
       [](SCANPARAMETER_VER200 &p) { p.XRes = p.YRes = 1200; p.ScanMethod = 0; }, 0},
      {"above maximum without 70", {}, nullptr, [](SCANPARAMETER_VER200 &p) { p.XRes = p.YRes = 1200; }, 0},
      {"feature 67 at 75 dpi", {67}, [](std::vector<BYTE> &q) { QvWriteBE16(q.data() + 94, 100); },
       [](SCANPARAMETER_VER200 &p) { p.XRes = p.YRes = 75; }, 1},
      {"75 dpi without 67", {}, [](std::vector<BYTE> &q) { QvWriteBE16(q.data() + 94, 100); },
       [](SCANPARAMETER_VER200 &p) { p.XRes = p.YRes = 75; }, 0},
      {"duplex unknown length", {}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ScanMethod = 4; p.LineNum = 0xFFFFFFFF; }, 1},
      {"duplex 0x80000000 lines", {}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ScanMethod = 4; p.LineNum = 0x80000000; }, 0},
      {"simplex 0x80000000 lines", {}, nullptr, [](SCANPARAMETER_VER200 &p) { p.LineNum = 0x80000000; }, 1},
      {"simplex unknown length", {}, nullptr, [](SCANPARAMETER_VER200 &p) { p.LineNum = 0xFFFFFFFF; }, 1},
      {"eject 0", {}, nullptr, [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 0; }, 1},
      {"eject 4 without bit 3", {}, [](std::vector<BYTE> &q) { q[92] = 0x77; },
       [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 4; }, 0},
      {"eject 4 with bit 3", {}, [](std::vector<BYTE> &q) { q[92] = 0x08; }, [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 4; }, 1},
      {"eject 5 with bit 4", {}, [](std::vector<BYTE> &q) { q[92] = 0x10; }, [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 5; }, 1},
      {"eject 6 with bit 5", {}, [](std::vector<BYTE> &q) { q[92] = 0x20; }, [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 6; }, 1},
      {"eject 7 with bit 6", {}, [](std::vector<BYTE> &q) { q[92] = 0x40; }, [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 7; }, 1},
      {"eject 7 without bit 6", {}, [](std::vector<BYTE> &q) { q[92] = 0xBF; }, [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 7; }, 0},
  };
  for (const Case &c : cases) {
    std::vector<BYTE> q = CheckInquiry();
    if (c.device) c.device(q);
    // Record and parameters are built anew for each row, so no change carries over. A row states
    // just its differences: the first one sets ScanMode and relies on the 8 bits given here.
    SCANPARAMETER_UNION p = TestScan(2, 8, 300);
    c.scan(p.Ver200);
    EXPECT_EQ(c.result, Check(c.features, q, p)) << c.name;
  }
}
