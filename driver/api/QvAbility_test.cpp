/*
 * Runs the driver's exported calls against fake scanners whose inquiry bytes each test sets, then
 * checks the records and stored values that come back. The first half covers the ability record:
 * bits, numbers, counted tables and texts. The second half covers scan parameters, hardware image
 * processing, gamma tables and image information. Inquiry bytes have to be in place before the
 * device is opened; a test that changes them later starts the driver and opens the device again.
 * The numbers used as indexes are byte positions in the inquiry data.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "api/testing/DriverFixture.h"
#include "job/CScanner.h"

namespace {

using namespace qvtest;

class Ability : public DriverTest {
protected:
  // Opens the scanner with the inquiry as set up and reads its ability record.
  DEVICEABILITY_VER200 Read(FakeScanner &s) {
    // Opening comes after the caller has set the inquiry bytes, since the model object works from
    // the data it keeps.
    HDevice h = Open();
    // Null asks the driver to allocate the record and its text buffers.
    void *p = nullptr;
    EXPECT_EQ(QVGetDeviceAbility(kAPID, &h, &p), 0);
    DEVICEABILITY_VER200 a;
    // Copies the record but not the texts: the pointers still lead to the driver's buffers, which
    // are not released here, so tests can compare them after the return.
    memcpy(&a, p, sizeof(a));
    return a;
  }
};

// Each inquiry bit in turn, and the capability bit it maps to.
struct BitCase {
  // The position in the inquiry data and the whole value stored there.
  BYTE byte, value;
  int word;  // 0..3: ScannerCapability0..3
  DWORD bits;
};

// Sets one inquiry byte per case and compares the four words in full, so a bit that shows up in
// the wrong word fails too. Several cases come in pairs: byte 99 at 0x80 gives 0x400, and at 0xC0
// gives 0x800 instead of both. Byte 91 at 0x20 gives 0x8000, but 0x60 gives only 0x10000, because
// the second bit blocks the first.
TEST_F(Ability, InquiryBitsMapToCapabilityBits) {
  const BitCase cases[] = {
      {89, 0x01, 0, 0x1},         {90, 0x10, 0, 0x2},         {98, 0x40, 0, 0x4},
      {98, 0xC0, 0, 0x8},         {98, 0x20, 0, 0x10},        {98, 0x10, 0, 0x20},
      {98, 0x08, 0, 0x40},        {98, 0x0C, 0, 0x80},        {98, 0x02, 0, 0x100},
      {98, 0x03, 0, 0x200},       {99, 0x80, 0, 0x400},       {99, 0xC0, 0, 0x800},
      {99, 0x20, 0, 0x1000},      {99, 0x30, 0, 0x2000},      {99, 0x08, 0, 0x4000},
      {99, 0x0C, 0, 0x8000},      {99, 0x02, 0, 0x10000},     {99, 0x03, 0, 0x20000},
      {100, 0x80, 0, 0x40000},    {100, 0xC0, 0, 0x80000},    {100, 0x20, 0, 0x100000},
      {100, 0x30, 0, 0x200000},   {101, 0x80, 0, 0x400000},   {101, 0xC0, 0, 0x800000},
      {100, 0x08, 0, 0x1000000},  {100, 0x0C, 0, 0x2000000},  {100, 0x02, 0, 0x4000000},
      {100, 0x03, 0, 0x8000000},  {101, 0x08, 0, 0x40000000}, {101, 0x0C, 0, 0x80000000u},
      {88, 0x80, 1, 0x1},         {88, 0x40, 1, 0x2},         {88, 0x20, 1, 0x4},
      {88, 0x04, 1, 0x8},         {88, 0x02, 1, 0x10},        {89, 0x80, 1, 0x20},
      {89, 0x40, 1, 0x40},        {89, 0x08, 1, 0x80},        {89, 0x10, 1, 0x100},
      {89, 0x02, 1, 0x200},       {89, 0x04, 1, 0x400},       {90, 0x20, 1, 0x800},
      {90, 0x08, 1, 0x1000},      {96, 0x10, 1, 0x2000},      {91, 0x40, 1, 0x10000},
      {91, 0x20, 1, 0x8000},      {91, 0x60, 1, 0x10000},     {96, 0x08, 1, 0x20000},
      {96, 0x04, 1, 0x40000},     {91, 0x02, 1, 0x80000},     {91, 0x01, 1, 0x100000},
      {92, 0x80, 1, 0x200000},    {92, 0x40, 1, 0x400000},    {92, 0x15, 1, 0x15u << 23},
      {97, 0x80, 1, 0x20000000},  {97, 0x40, 1, 0x40000000},  {97, 0x20, 1, 0x80000000u},
      {125, 0x20, 2, 0x8000000},  {125, 0x08, 2, 0x40000000}, {90, 0x80, 2, 0x20000000},
      {125, 0x10, 2, 0x10000000}, {102, 0x02, 2, 0x1000000},  {102, 0x03, 2, 0x2000000 | 0x0},
      {102, 0x08, 2, 0x400000},   {102, 0x0C, 2, 0x800000},   {120, 0x02, 2, 0x200000},
      {101, 0x02, 2, 0x80000},    {120, 0x01, 2, 0x40000},    {120, 0x04, 2, 0x20000},
      {120, 0x08, 2, 0x10000},    {97, 0x01, 2, 0x8000},      {97, 0x02, 2, 0x4000},
      {97, 0x04, 2, 0x2000},      {97, 0x08, 2, 0x1000},      {102, 0x50, 2, 0x500},
      {90, 0x05, 2, 0x5},         {91, 0x14, 2, 0x50},        {125, 0x02, 3, 0x1},
      {125, 0x03, 3, 0x2},
  };
  for (const BitCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << int(c.byte) << " = 0x" << std::hex << int(c.value));
    // Rebuilds the fixture for each case, so that no scanner or handle of the case before remains.
    // The framework's own TearDown then closes the last round.
    TearDown();
    SetUp();
    FakeScanner &s = Add();
    // Must precede the case's own value, since some cases set byte 89 themselves.
    s.inquiry[89] = 0;  // no NVM abilities: nothing else is read
    s.inquiry[c.byte] = c.value;
    DEVICEABILITY_VER200 a = Read(s);
    const DWORD caps[4] = {a.ScannerCapability0, a.ScannerCapability1, a.ScannerCapability2,
                           a.ScannerCapability3};
    // The words a case does not name have to be exactly 0.
    for (int w = 0; w < 4; ++w) EXPECT_EQ(caps[w], w == c.word ? c.bits : 0u) << "word " << w;
  }
}

TEST_F(Ability, ExtendedTableFeedsCapability3AndSlaveResolution) {
  FakeScanner &s = Add();
  // This bit announces the extended table; without it the table is not read.
  s.inquiry[125] = 0x80;
  s.SetWord(126, 1000);  // the table's position inside the inquiry data
  // Offsets 2 and 3 hold the resolution, 0x04B0 = 1200. The last byte, 0xF9, has six bits set, and
  // they appear as the six capability bits expected below.
  const BYTE table[7] = {7, 0, 0x04, 0xB0, 0, 0, 0xF9};
  memcpy(&s.inquiry[1000], table, sizeof(table));
  DEVICEABILITY_VER200 a = Read(s);
  EXPECT_EQ(+a.SlaveOpticalRes, 1200);
  EXPECT_EQ(+a.ScannerCapability3, 0x80u | 0x40 | 0x20 | 0x10 | 0x8 | 0x4);
}

TEST_F(Ability, WithoutExtendedTableNothingOfItShows) {
  FakeScanner &s = Add();
  // Position 1006 is where the last byte of the table lies in the test above, 1000 + 6.
  s.inquiry[1006] = 0xFF;  // table bytes present, but not announced
  DEVICEABILITY_VER200 a = Read(s);
  EXPECT_EQ(+a.SlaveOpticalRes, 0);
  // The mask leaves out the two lowest bits, which come from the plain inquiry and not from the
  // table.
  EXPECT_EQ(a.ScannerCapability3 & 0xFC, 0u);
}

TEST_F(Ability, FieldsAndCountedTablesFromTheInquiry) {
  FakeScanner &s = Add();
  s.SetWord(16, 300);
  s.inquiry[18] = 0x01;  // 24-bit width: 0x012345
  s.inquiry[19] = 0x23;
  s.inquiry[20] = 0x45;
  // Word 48 points to the long-page table, whose first byte is its count.
  s.SetWord(48, 700);
  s.inquiry[700] = 3;  // long-page entries
  // Bytes 51 to 53 form one 24-bit value, 0x011080.
  s.inquiry[51] = 0x01;
  s.inquiry[52] = 0x10;
  s.inquiry[53] = 0x80;
  s.SetWord(66, 800);
  s.inquiry[800] = 12;  // more than the record holds
  for (int i = 0; i < 12; ++i) s.inquiry[801 + size_t(i)] = BYTE(i + 1);
  // Position 0 stands for a missing table, so the error diffusion count must come out as 0.
  s.SetWord(68, 0);
  // Gray bound 4 and colour bound 3. Byte 78 is 0 and falls back to the gray bound, while byte 79
  // holds 9 and is used instead of the colour bound.
  s.inquiry[71] = 4;
  s.inquiry[72] = 3;
  s.inquiry[78] = 0;
  s.inquiry[79] = 9;
  s.SetWord(94, 100);
  s.inquiry[97] = 0x10;
  DEVICEABILITY_VER200 a = Read(s);
  // The unary plus passes a copy of the field; EXPECT_EQ would otherwise bind a reference to the
  // record's member.
  EXPECT_EQ(+a.Version, 200);
  EXPECT_EQ(+a.Size, sizeof(DEVICEABILITY_VER200));
  EXPECT_STREQ(a.pVendorName, "Norvex");
  EXPECT_STREQ(a.pModelName, "QZ58");
  EXPECT_STREQ(a.pFWVersion, "1.07");
  // This model does not have the feature that reports the port as USB, so the link's own name and
  // the device's id text appear.
  EXPECT_STREQ(a.pPortType, "usb");
  EXPECT_STREQ(a.pPortAddress, "usb:0x3A5C:0x2ECD:SN0001");
  EXPECT_EQ(+a.BaseRes, 300);
  EXPECT_EQ(+a.FlatbedMaxWidth, 0x012345u);
  EXPECT_EQ(+a.LongPageLengthIndex, 3);
  EXPECT_EQ(+a.ImageType, 0x011080u);
  EXPECT_EQ(+a.HalftoneNum, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.HalftoneIndex[i], i + 1);
  EXPECT_EQ(+a.ErrorDiffusionNum, 0);
  EXPECT_EQ(+a.Reserved2[0], 4);  // B78 of 0 gives the gray bound
  EXPECT_EQ(+a.Reserved2[1], 9);
  EXPECT_EQ(+a.MinimumRes, 100);
  EXPECT_EQ(+a.ApplyLearningData, 1);
}

TEST_F(Ability, TextsEndWithTheInquiryData) {
  FakeScanner &s = Add();
  // 1150 + 7 = 1157, so the text fills the data to its last byte.
  s.SetWord(8, 1150);
  memset(&s.inquiry[1150], 'V', 7);  // no terminator before the end of the data
  s.SetWord(10, 0);
  DEVICEABILITY_VER200 a = Read(s);
  EXPECT_STREQ(a.pVendorName, "VVVVVVV");
  EXPECT_STREQ(a.pModelName, "");
}

// Passing a record with buffers must fill those buffers, leave the pointers as they were and
// allocate nothing.
TEST_F(Ability, CallerRecordKeepsItsTextBuffers) {
  Add();
  HDevice h = Open();
  char v[64], m[64], f[64], t[64], ad[64];
  DEVICEABILITY_VER200 a = {};
  a.pVendorName = v;
  a.pModelName = m;
  a.pFWVersion = f;
  a.pPortType = t;
  a.pPortAddress = ad;
  void *p = &a;
  // The driver's record count before the call; an equal count afterwards shows that no new record
  // was made.
  const size_t before = Records();
  ASSERT_EQ(QVGetDeviceAbility(kAPID, &h, &p), 0);
  EXPECT_EQ(p, &a);
  EXPECT_EQ(+a.pModelName, m);
  EXPECT_STREQ(m, "QZ58");
  EXPECT_EQ(Records(), before);
}

// ---- parameters

class Parameters : public DriverTest {
protected:
  // The base SetUp has to run first, and the inquiry bytes have to be set before Open.
  void SetUp() override {
    DriverTest::SetUp();
    FakeScanner &s = Add();
    s.inquiry[53] = 0x38 | 0x80;  // gray and colour
    s.inquiry[55] = 0x50;         // feeder, no flatbed
    // Resolutions of 600 here and a minimum of 75 in word 94 are the limits the refused requests
    // step over.
    s.SetWord(58, 600);
    s.SetWord(60, 600);
    s.SetWord(62, 600);
    s.SetWord(94, 75);
    s.inquiry[70] = s.inquiry[71] = s.inquiry[72] = 1;
    s.inquiry[98] = 0x01;  // the device processes images
    h = Open();
  }
  // A request this device accepts: 2550 pixels at 300 dpi are 8.5 inches. Tests spoil one field of
  // it at a time.
  SCANPARAMETER_VER200 Scan() {
    SCANPARAMETER_VER200 p = {};
    p.Version = 200;
    p.Size = sizeof(p);
    p.XRes = p.YRes = 300;
    p.ScanMode = 4;
    p.ScanMethod = 1;
    p.BitsPerPixel = 24;
    p.PixelNum = 2550;
    return p;
  }
  CScanner *Model() { return Item(h)->pScanner; }
  HDevice h = 0;
};

TEST_F(Parameters, StoredWhenTheDeviceCanServeThem) {
  SCANPARAMETER_VER200 p = Scan();
  ASSERT_EQ(QVSetParameter(kAPID, &h, &p), 0);
  SCANPARAMETER_UNION stored;
  Model()->GetAPScanParameter(&stored);
  EXPECT_EQ(memcmp(&stored, &p, sizeof(p)), 0);

  // The lambdas capture nothing, so they convert to plain function pointers.
  const struct {
    const char *name;
    void (*change)(SCANPARAMETER_VER200 &);
  } refused[] = {
      {"version", [](SCANPARAMETER_VER200 &q) { q.Version = 100; }},
      {"mode", [](SCANPARAMETER_VER200 &q) { q.ScanMode = 1; }},
      {"unknown mode", [](SCANPARAMETER_VER200 &q) { q.ScanMode = 0x7000002; }},
      {"method", [](SCANPARAMETER_VER200 &q) { q.ScanMethod = 0; }},
      {"resolution", [](SCANPARAMETER_VER200 &q) { q.XRes = q.YRes = 1200; }},
      {"minimum", [](SCANPARAMETER_VER200 &q) { q.XRes = q.YRes = 50; }},
      {"x differs from y", [](SCANPARAMETER_VER200 &q) { q.YRes = 600; }},
      {"eject direction", [](SCANPARAMETER_VER200 &q) { q.ExtParam0 = 3; }},
      {"JPEG without the model's transfer", [](SCANPARAMETER_VER200 &q) { q.ScanMode = 0x4000004; }},
  };
  for (const auto &c : refused) {
    // A fresh valid request for each case, so the one changed field is the only cause of the
    // refusal.
    SCANPARAMETER_VER200 q = Scan();
    c.change(q);
    EXPECT_EQ(QVSetParameter(kAPID, &h, &q), -VORL_PARAMETER_CHECK_ERROR) << c.name;
  }
}

TEST_F(Parameters, UvIrIsStoredAsIrUv) {
  scanners[0]->inquiry[56] = 0x30;  // infrared and ultraviolet
  // The device was already opened in SetUp with the old byte, so the driver is started and the
  // device opened again.
  Start();
  h = Open();
  SCANPARAMETER_VER200 p = Scan();
  p.ScanMode = 0x8000007;
  EXPECT_EQ(QVSetParameter(kAPID, &h, &p), 0);
  SCANPARAMETER_UNION stored;
  Model()->GetAPScanParameter(&stored);
  // The accepted mode is not stored as sent: 0x8000007 becomes 0x9000006.
  EXPECT_EQ(+stored.Ver200.ScanMode, 0x9000006u);
}

TEST_F(Parameters, DuringAJobOnlyCompared) {
  SCANPARAMETER_VER200 p = Scan();
  ASSERT_EQ(QVSetParameter(kAPID, &h, &p), 0);
  // Set by hand to stand for a running job, and reset at the end so that teardown finds none.
  Item(h)->blJobRunning = 1;
  SCANPARAMETER_VER200 other = Scan();
  other.XRes = other.YRes = 9999;  // would fail the check
  // The call succeeds even with an impossible resolution, because a running job skips the check;
  // the stored 300 below shows that the values were not taken over.
  EXPECT_EQ(QVSetParameter(kAPID, &h, &other), 0);
  SCANPARAMETER_UNION stored;
  Model()->GetAPScanParameter(&stored);
  EXPECT_EQ(+stored.Ver200.XRes, 300);
  Item(h)->blJobRunning = 0;
}

// Side 1 sets the front, 2 the rear and 0 both. When reading back, index 0 is the front and 1 the
// rear.
TEST_F(Parameters, HardwareProcessBySide) {
  HWIMAGEPROCPARAMETER_VER200 p = {};
  p.Version = 200;
  p.Size = sizeof(p);
  p.Rotate = 1;
  const struct {
    DWORD side;
    bool front, rear;
  } cases[] = {{1, true, false}, {2, false, true}, {0, true, true}};
  for (const auto &c : cases) {
    HWIMAGEPROCPARAMETER_UNION zero = {};
    // Clears what the round before left behind: side 2 expects the front at 0, although side 1 has
    // just set it.
    Model()->SetAPHWImageProcParm(&zero, 0);
    ASSERT_EQ(QVSetHWProcess(kAPID, &h, &p, c.side), 0);
    HWIMAGEPROCPARAMETER_UNION front, rear;
    Model()->GetAPHWImageProcParm(&front, 0);
    Model()->GetAPHWImageProcParm(&rear, 1);
    EXPECT_EQ(+front.Ver200.Rotate, c.front ? 1 : 0) << c.side;
    EXPECT_EQ(+rear.Ver200.Rotate, c.rear ? 1 : 0) << c.side;
  }
  EXPECT_TRUE(Model()->blHWProcessSet);
  EXPECT_TRUE(Model()->blMayDeform);
  EXPECT_EQ(QVSetHWProcess(kAPID, &h, &p, 3), -VORL_PARAMETER_CHECK_ERROR);
  p.Version = 1;
  EXPECT_EQ(QVSetHWProcess(kAPID, &h, &p, 0), -VORL_PARAMETER_CHECK_ERROR);
  // With the version valid again afterwards, this cleared flag is the only reason left for the
  // last refusal.
  Item(h)->blHWImageProcess = 0;
  p.Version = 200;
  EXPECT_EQ(QVSetHWProcess(kAPID, &h, &p, 0), -VORL_PARAMETER_CHECK_ERROR);
}

// Whether the device processes images is read from its inquiry bytes 98-101 when
// it is opened; a device that does not gets the request refused.
TEST(HardwareProcessAbility, InquiryBytesDecide) {
  // The bit matters, not just a non-zero byte: byte 101 is refused with 3 and accepted with 4.
  const struct {
    int byte;
    BYTE value;
    long result;
  } cases[] = {{98, 0, -VORL_PARAMETER_CHECK_ERROR}, {98, 0x01, 0},  {99, 0x80, 0},
               {100, 0x0A, 0},                      {101, 3, -VORL_PARAMETER_CHECK_ERROR},
               {101, 4, 0}};
  for (const auto &c : cases) {
    qvtest::FakeScanners().clear();
    // This test has no fixture, so it installs the fake transport itself, before the driver is
    // initialized.
    SetTransportTable(qvtest::FakeTransportTable());
    qvtest::FakeScanner s;
    s.inquiry[size_t(c.byte)] = c.value;
    // The list holds a pointer to a local object, so it is cleared again before the round ends.
    qvtest::FakeScanners().push_back(&s);
    ASSERT_EQ(QVInitializeDriver(0x1234), 0);
    HDevice h = 0;
    ASSERT_EQ(QVInitializeDevice(0x1234, nullptr, &h), 0);
    HWIMAGEPROCPARAMETER_VER200 p = {};
    p.Version = 200;
    p.Size = sizeof(p);
    p.CropDeskew = 3;
    EXPECT_EQ(QVSetHWProcess(0x1234, &h, &p, 0), c.result) << "byte " << c.byte << " = " << int(c.value);
    // The driver is shut down while the fake transport and scanner still exist.
    QVTerminateDriver(0x1234);
    SetTransportTable(nullptr);
    qvtest::FakeScanners().clear();
  }
}

// Filter 0 and head 0 in the call address filters 1 to 3 of both heads; filter 0 of the stored
// table keeps its old content.
TEST_F(Parameters, GammaFillsFiltersOneToThreeOfBothHeads) {
  CScannerManagerScannerItem *item = Item(h);
  BYTE table[256];
  for (int i = 0; i < 256; ++i) table[i] = BYTE(255 - i);
  item->blGammaChanged = 0;
  ASSERT_EQ(QVSetGamma(kAPID, &h, table, 256, 8, 0, 0), 0);
  EXPECT_TRUE(item->blGammaChanged);
  for (int head = 0; head < 2; ++head)
    for (int filter = 0; filter < 4; ++filter) {
      // Each head takes 1024 bytes, four filters of 256. The inverted table has 245 at entry 10,
      // while the untouched filter 0 still holds 10.
      const BYTE *t = item->pGammaTable + 1024 * head + 256 * filter;
      EXPECT_EQ(t[10], filter == 0 ? 10 : 245) << head << "/" << filter;
    }
  item->blGammaChanged = 0;
  ASSERT_EQ(QVSetGamma(kAPID, &h, table, 256, 8, 2, 1), 0);  // equal: nothing changes
  EXPECT_FALSE(item->blGammaChanged);
  // Filter 4, head 3 and a table of 100 bytes are each one step outside what the call takes.
  EXPECT_EQ(QVSetGamma(kAPID, &h, table, 256, 8, 4, 1), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVSetGamma(kAPID, &h, table, 256, 8, 1, 3), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVSetGamma(kAPID, &h, table, 100, 8, 1, 1), -VORL_PARAMETER_CHECK_ERROR);
}

TEST_F(Parameters, EightBitGammaWidensForSixteenBitDevices) {
  scanners[0]->inquiry[120] = 0x10;
  Start();
  h = Open();
  CScannerManagerScannerItem *item = Item(h);
  // Four filters of 256 entries at two bytes each make 2048 bytes per head.
  ASSERT_EQ(item->wGammaHeadSize, 2048);
  BYTE table[256];
  // The exclusive or gives each entry a different value, so a misplaced entry shows.
  for (int i = 0; i < 256; ++i) table[i] = BYTE(i ^ 0x5A);
  ASSERT_EQ(QVSetGamma(kAPID, &h, table, 256, 8, 3, 2), 0);
  // The call counts heads from 1, so head 2 starts at 2048; filter 3 lies another 1536 bytes on.
  const BYTE *t = item->pGammaTable + 2048 + 512 * 3;
  for (int i = 0; i < 256; i += 17) {
    // The high byte comes first and is 0, the low byte is the 8-bit value: entry 17 is stored as
    // 0x00, 0x4B.
    EXPECT_EQ(t[2 * i], 0);
    EXPECT_EQ(t[2 * i + 1], BYTE(i ^ 0x5A));
  }
  EXPECT_EQ(QVSetGamma(kAPID, &h, table, 100, 8, 3, 2), -VORL_PARAMETER_CHECK_ERROR);  // too short
}

// Each device bit maps to one mode number; 4096 has no mode of its own and gives 0.
TEST_F(Parameters, ImageInformationModeFromTheDeviceBit) {
  const struct {
    DWORD bit, mode;
  } cases[] = {{1, 0}, {2, 1}, {4, 5}, {16, 2}, {256, 4}, {1024, 6}, {2048, 7}, {4096, 0}};
  for (const auto &c : cases) {
    Item(h)->PageImage = {100, 200, 20000, 100, c.bit, 8};
    IMAGEINFORMATION_VER200 info;
    // A non-null pointer makes the call fill this record; the null one after the loop makes it
    // allocate.
    void *p = &info;
    ASSERT_EQ(QVRequestImageInfo(kAPID, &h, &p), 0);
    EXPECT_EQ(+info.ScanMode, c.mode) << c.bit;
    EXPECT_EQ(+info.Size, 64);
    EXPECT_EQ(+info.Height, 200u);
    EXPECT_EQ(+info.JPEGDRI, 8);
  }
  void *allocated = nullptr;
  ASSERT_EQ(QVRequestImageInfo(kAPID, &h, &allocated), 0);
  EXPECT_NE(allocated, nullptr);
}

}  // namespace
