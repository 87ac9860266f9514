// The calibration loop, the control exchange and the reads built on it, the
// pass-through calls, buttons, ultrasonic data and the host image transfer's
// calls, against a fake scanner that records commands and lock operations.
#include <gtest/gtest.h>

#include <cstring>

#include "api/QvHostTransfer.h"
#include "api/testing/DriverFixture.h"
#include "job/CScanner.h"

namespace {

using namespace qvtest;

// Builds a zeroed record and sets single bytes by offset: Record(8, {{7, 3}}) is seven zeros and a
// 3. Offsets are not checked, so each must lie below size.
std::vector<BYTE> Record(size_t size, std::initializer_list<std::pair<size_t, BYTE>> bytes) {
  std::vector<BYTE> r(size, 0);
  for (auto &b : bytes) r[b.first] = b.second;
  return r;
}

// In the event strings "[" is a lock start, "c" a command and "]" a lock end. "[cc]" is thus two
// commands under one lock, and an empty string means the device was left alone.
class ServiceCalls : public DriverTest {
protected:
  // Needs a scanner from Add and an open device, since the fake learns its transport only when the
  // manager creates it. The pointer is looked up on each call because a restart creates a new
  // transport.
  MemoryTransport &T() { return *scanners.front()->transport; }
  // Commands and lock operations since the mark.
  std::string EventsSince(size_t mark) { return T().events.substr(mark); }
  // The record of an image to send.
  static SENDIMAGEINFORMATION_VER200 ImageToSend(DWORD mode, BYTE bits, DWORD width, DWORD height) {
    // Size stays zero here; a test that cares about it sets it itself.
    SENDIMAGEINFORMATION_VER200 info;
    memset(&info, 0, sizeof(info));
    info.Version = 200;
    info.ImageMode = mode;
    info.BitsPerPixel = bits;
    info.ImageWidth = width;
    info.ImageHeight = height;
    return info;
  }
  // A gray image of 4 x 2 pixels to send: 8 bytes.
  static SENDIMAGEINFORMATION_VER200 SmallGrayImage() { return ImageToSend(2, 8, 4, 2); }
};

TEST_F(ServiceCalls, CalibrationRunsItsPassesInOneBracket) {
  FakeScanner &s = Add();
  // Byte 7 of record 111 comes back as the number of passes, here 3.
  s.records[111] = Record(8, {{7, 3}});
  s.records[109] = Record(8, {{4, 1}});
  HDevice h = Open();
  DWORD passes = 0;
  const size_t mark = T().events.size();
  ASSERT_EQ(QVResetCalibrationData(kAPID, &h, &passes), 0);
  EXPECT_EQ(passes, 3u);
  EXPECT_EQ(EventsSince(mark), "[c]");
  const size_t loop = T().events.size();
  for (int i = 0; i < 3; ++i) {
    // Byte 4 of record 109 is 1 for the first two passes and 0 for the third, which turns
    // blCalFinished to 1.
    if (i == 2) s.records[109] = Record(8, {});
    ASSERT_EQ(QVDoCalibrationData(kAPID, &h), 0) << i;
    EXPECT_EQ(Item(h)->Service.blCalFinished, i == 2 ? 1 : 0);
  }
  // One lock start, the start command, three status reads, one lock end.
  EXPECT_EQ(EventsSince(loop), "[cccc]");
  // The start command belongs to the first pass only; the later passes just read the status again.
  EXPECT_EQ(s.SentOf(96).size(), 1u);
  EXPECT_EQ(s.SentOf(96)[0], Record(8, {{3, 8}}));
  EXPECT_EQ(s.CountCommands(QV_OP_READ, 109), 3u);
  EXPECT_EQ(Item(h)->Service.blCalLockTaken, 0);
}

TEST_F(ServiceCalls, AFailingPassEndsTheBracket) {
  FakeScanner &s = Add();
  s.records[111] = Record(8, {{7, 3}});
  HDevice h = Open();
  DWORD passes = 0;
  ASSERT_EQ(QVResetCalibrationData(kAPID, &h, &passes), 0);
  // No record 109 is set, so the status reads as zeros. The bracket stays open all the same,
  // because passes of the announced three are still left.
  ASSERT_EQ(QVDoCalibrationData(kAPID, &h), 0);
  // Taken after the first pass, so the one extra lock end counted below belongs to the failing
  // call.
  const int ends = T().lockEnds;
  // The fake fails just the next command of this type and then counts down to zero, so the pass
  // after the failure succeeds without further setup.
  s.failType[109] = 1;
  s.sense[7] = 0x44;  // an internal failure
  EXPECT_EQ(QVDoCalibrationData(kAPID, &h), -VORL_CALIBRATION_ERROR);
  EXPECT_EQ(T().lockEnds, ends + 1);
  EXPECT_EQ(Item(h)->Service.blCalLockTaken, 0);
  EXPECT_EQ(Item(h)->Service.lCalPassesLeft, 0);
  EXPECT_EQ(Item(h)->pScanner->blCalibrationFlag, 0);
  // The next pass starts over: its own bracket and the start command again.
  const size_t mark = T().events.size();
  ASSERT_EQ(QVDoCalibrationData(kAPID, &h), 0);
  // No passes are left from the old sequence, so this call is a bracket of its own: lock start,
  // start command, one status read, lock end.
  EXPECT_EQ(EventsSince(mark), "[cc]");
}

// A lock start that fails without a transport status (the device could not be
// opened again) fails the call, and no command goes out.
TEST_F(ServiceCalls, LockStartFailureWithoutTransportStatus) {
  FakeScanner &s = Add();
  s.records[111] = Record(8, {{7, 3}});
  HDevice h = Open();
  struct Call {
    const char *name;
    long (*run)(HDevice *);
  } calls[] = {
      {"QVDoCalibrationData", [](HDevice *d) { return QVDoCalibrationData(kAPID, d); }},
      {"QVIOLock", [](HDevice *d) { return QVIOLock(kAPID, d); }},
  };
  // No calibration was reset before, so QVDoCalibrationData has to take the lock itself, just as
  // QVIOLock does. Both calls can therefore share the same checks.
  for (const Call &c : calls) {
    T().checkFailures = 1;
    T().openFails = true;
    const size_t commands = T().commands.size();
    EXPECT_EQ(c.run(&h), -VORL_SYSTEM_ERROR) << c.name;
    EXPECT_EQ(T().commands.size(), commands) << c.name;
    // The flag must stay clear after a failed start, or a later call would take the lock as held.
    EXPECT_EQ(Item(h)->Service.blCalLockTaken, 0) << c.name;
    // The transport is put right after each case, so the second call meets the same single failure
    // and the teardown a working device.
    T().openFails = false;
    T().checkFailures = 0;
  }
}

TEST_F(ServiceCalls, ANewSequenceEndsTheOpenBracket) {
  FakeScanner &s = Add();
  s.records[111] = Record(8, {{7, 3}});
  HDevice h = Open();
  DWORD passes = 0;
  ASSERT_EQ(QVResetCalibrationData(kAPID, &h, &passes), 0);
  ASSERT_EQ(QVDoCalibrationData(kAPID, &h), 0);
  // One pass of three has run, so one lock start has no end yet.
  EXPECT_EQ(T().lockStarts, T().lockEnds + 1);
  ASSERT_EQ(QVResetCalibrationData(kAPID, &h, &passes), 0);
  // The reset closes the open bracket as well as its own. With only its own closed, the starts
  // would still be one ahead.
  EXPECT_EQ(T().lockStarts, T().lockEnds);
  EXPECT_EQ(Item(h)->pScanner->blCalibrationFlag, 0);
}

TEST_F(ServiceCalls, ShadingRequestAndFlashSizes) {
  FakeScanner &s = Add();
  // The answer's first value is 2400 (big-endian on the wire), the second has its top bit.
  s.records[153] = Record(36, {{4, 0x09}, {5, 0x60}, {6, 0x80}, {7, 0x01}});
  HDevice h = Open();
  RAWDATACONTROL_VER200 control;
  memset(&control, 0, sizeof(control));
  control.Version = 100;
  // Only the version differs from the accepted record below, so the refusal is due to it.
  EXPECT_EQ(QVSendRawDataControl(kAPID, &h, &control), -VORL_PARAMETER_CHECK_ERROR);
  control.Version = 200;
  // The fields are set by byte offset: 4 to 11 are request data, 20 is the read mode and 21 the
  // pass.
  BYTE *c = reinterpret_cast<BYTE *>(&control);
  c[4] = 0x34;  // u16 at 4 = 0x1234
  c[5] = 0x12;
  for (int i = 6; i < 12; ++i) c[i] = BYTE(i);
  // Pass 3 goes out as 1; the other values tried here go out unchanged.
  const struct {
    BYTE pass, sent;
  } passes[] = {{5, 5}, {3, 1}, {0, 0}, {1, 1}};
  for (const auto &p : passes) {
    c[21] = p.pass;
    c[20] = 2;
    ASSERT_EQ(QVSendRawDataControl(kAPID, &h, &control), 0);
    ASSERT_EQ(QVShadingCalibration(kAPID, &h, 0x77), 0);
    // Sends pile up in the fake over the loop, so the last one belongs to this round.
    const std::vector<BYTE> sent = s.SentOf(147).back();
    ASSERT_EQ(sent.size(), 20u);
    EXPECT_EQ(sent[15], p.sent) << int(p.pass);
    EXPECT_EQ(sent[3], 20);
    EXPECT_EQ(sent[4], 0x12);  // big-endian on the wire
    EXPECT_EQ(sent[5], 0x34);
    EXPECT_EQ(sent[11], 11);
    EXPECT_EQ(sent[12], 2);
    EXPECT_EQ(sent[13], 0x77);
    EXPECT_EQ(sent[14], 1);
  }
  // Sizes follow from the answer's first value, 2400. Formats 0 and 1 give 2400 / 8 = 300 bytes,
  // formats 3 and 4 give 3 * 2400 = 7200, and the others tried give 2400.
  const struct {
    BYTE format;
    DWORD size;
  } sizes[] = {{0, 300}, {1, 300}, {3, 7200}, {4, 7200}, {2, 2400}, {9, 2400}};
  for (const auto &z : sizes) {
    c[20] = z.format;
    ASSERT_EQ(QVSendRawDataControl(kAPID, &h, &control), 0);
    FLASHRAMINFO_VER200 info;
    // The 0xEE fill shows up in any checked field the call fails to write.
    memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(QVReadFlashRAMInfo(kAPID, &h, &info), 0);
    // The unary plus hands the macro a plain value instead of a reference to the record's field,
    // and widens a BYTE to int.
    EXPECT_EQ(+info.DataSize, z.size) << int(z.format);
    EXPECT_EQ(+info.Version, 200);
    EXPECT_EQ(+info.Size, 44);
    EXPECT_EQ(+info.Marker, 0xAABBCCu);
    EXPECT_EQ(+info.Kind[0], 1);
    EXPECT_EQ(+info.Kind[1], 4);
  }
}

TEST_F(ServiceCalls, ControlAnswerInHostOrder) {
  FakeScanner &s = Add();
  s.records[153] = Record(36, {{4, 1}, {5, 2}, {12, 0xAB}, {13, 0xCD}, {20, 0x55}});
  HDevice h = Open();
  CONTROLRAWDATA_VER200 request;
  memset(&request, 0, sizeof(request));
  request.Version = 200;
  request.Size = 20;
  CONTROLRAWDATARESULT_VER200 result;
  memset(&result, 0xEE, sizeof(result));
  const size_t mark = T().events.size();
  ASSERT_EQ(QVSendControlRawData(kAPID, &h, &request, &result), 0);
  EXPECT_EQ(EventsSince(mark), "[cc]");
  EXPECT_EQ(+result.Version, 200);
  EXPECT_EQ(+result.Size, 20);
  // Value[i] comes from bytes 4 + 2 * i and 5 + 2 * i, high byte first: bytes 1 and 2 give 0x0102,
  // and Value[4] is read from bytes 12 and 13.
  EXPECT_EQ(+result.Value[0], 0x0102);
  EXPECT_EQ(+result.Value[4], 0xABCD);
  // Byte 20 of the answer was 0x55 and the result was filled with 0xEE, so a zero shows that the
  // call cleared the field itself.
  EXPECT_EQ(+result.Reserved[0], 0);  // the device's other bytes stay out
  s.failType[153] = 1;
  s.sense[7] = 0x44;
  const int ends = T().lockEnds;
  EXPECT_NE(QVSendControlRawData(kAPID, &h, &request, &result), 0);
  // The failed exchange still ends its lock exactly once.
  EXPECT_EQ(T().lockEnds, ends + 1);
}

// The raw read packs a planar colour block only when it lies inside the caller's buffer.
TEST_F(ServiceCalls, RawReadPacksPlanarColourInsideTheBuffer) {
  FakeScanner &s = Add();
  const int pixels = 4, lines = 2;
  // The answer's first value is the line width of 4 pixels; the second has its top bit set, as in
  // the colour sizes above.
  s.records[153] = Record(36, {{5, BYTE(pixels)}, {6, 0x80}});
  std::vector<BYTE> planar(64);
  // The bytes run from 1 to 64 without repeats, so a misplaced byte shows.
  for (size_t i = 0; i < planar.size(); ++i) planar[i] = BYTE(i + 1);
  // Type 154 is one of the reads in which the fake does not overwrite the first two bytes with the
  // status identifier, so the data can be compared from byte 0.
  s.records[154] = planar;
  HDevice h = Open();
  RAWDATACONTROL_VER200 control;
  memset(&control, 0, sizeof(control));
  control.Version = 200;
  reinterpret_cast<BYTE *>(&control)[20] = 4;  // read mode 4: colour packing
  ASSERT_EQ(QVSendRawDataControl(kAPID, &h, &control), 0);
  ASSERT_EQ(QVShadingCalibration(kAPID, &h, 0), 0);
  CONTROLRAWDATA_VER200 request;
  memset(&request, 0, sizeof(request));
  request.Version = 200;
  request.Size = 20;
  // Request starts at byte 4 of the record, so index 8 is byte 12 and index 10 is byte 14, the
  // line count.
  request.Request[8] = 4;  // byte 12
  request.Request[10] = BYTE(lines);  // byte 14
  CONTROLRAWDATARESULT_VER200 result;
  ASSERT_EQ(QVSendControlRawData(kAPID, &h, &request, &result), 0);

  std::vector<BYTE> buffer(64);
  ASSERT_EQ(QVReadRawData(kAPID, &h, buffer.data(), DWORD(buffer.size())), 0);
  // Each line holds 4 bytes per colour, 12 in all, and is packed on its own. For y = 1, x = 1, k =
  // 2, buffer[17] must be planar[21]: 12 + 3 + 2 against 12 + 8 + 1.
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < pixels; ++x)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(buffer[size_t(y * 3 * pixels + 3 * x + k)], planar[size_t(y * 3 * pixels + k * pixels + x)]);
  // Two lines take 24 bytes, so byte 40 lies behind the block and must arrive as the device sent
  // it.
  EXPECT_EQ(buffer[40], planar[40]);

  // A device count past the caller's length: the data arrives unpacked.
  request.Request[10] = 200;
  // 200 lines of 12 bytes would be 2400 bytes, far more than the 64 in the buffer.
  ASSERT_EQ(QVSendControlRawData(kAPID, &h, &request, &result), 0);
  ASSERT_EQ(QVReadRawData(kAPID, &h, buffer.data(), DWORD(buffer.size())), 0);
  EXPECT_EQ(buffer, planar);
  // The flash read zeroes first and reads the same way.
  std::vector<BYTE> flash(16, 0xEE);
  s.records[154] = std::vector<BYTE>(8, 0x11);
  ASSERT_EQ(QVReadFlashRAMData(kAPID, &h, flash.data(), DWORD(flash.size())), 0);
  EXPECT_EQ(flash, Record(16, {{0, 0x11}, {1, 0x11}, {2, 0x11}, {3, 0x11}, {4, 0x11}, {5, 0x11}, {6, 0x11},
                               {7, 0x11}}));
}

TEST_F(ServiceCalls, PassThrough) {
  Add();
  HDevice h = Open();
  SCSICOMMAND_PARAMETER none;
  memset(&none, 0, sizeof(none));
  size_t mark = T().events.size();
  // With no buffers there is nothing to pass on, yet the call still takes and ends the lock.
  EXPECT_EQ(QVSCSICommand(kAPID, &h, none), 0);
  EXPECT_EQ(EventsSince(mark), "[]");
  EXPECT_TRUE(T().passes.empty());
  // Lengths without buffers are never touched; the phases go in order.
  BYTE cmd[6] = {1, 2, 3, 4, 5, 6}, status[3] = {};
  SCSICOMMAND_PARAMETER p = none;
  p.pCmd = cmd;
  p.CmdSize = 6;
  p.CmdIOType = 1;
  p.DataSize = 100;  // no data buffer
  p.pStatus = status;
  p.StatusSize = 3;
  p.StatusIOType = 2;
  EXPECT_EQ(QVSCSICommand(kAPID, &h, p), 0);
  // The data phase is skipped for lack of a buffer despite its size of 100, so the status phase
  // directly follows the command.
  ASSERT_EQ(T().passes.size(), 2u);
  EXPECT_EQ(T().passes[0].buffer, cmd);
  EXPECT_EQ(T().passes[0].size, 6u);
  EXPECT_EQ(T().passes[0].timeout, 30u);
  EXPECT_EQ(T().passes[1].buffer, status);
  EXPECT_EQ(T().passes[1].type, 2u);

  T().passes.clear();
  BYTE data[4] = {};
  USBBYPASS_PARAMETER b;
  memset(&b, 0, sizeof(b));
  // Direct matters for pipe 1 only, where it chooses between types 3 and 4. Pipe 3 succeeds
  // without any transfer.
  const struct {
    BYTE pipe;
    DWORD direct;
    int type;  // -1: no pass-through
  } cases[] = {{0, 0, 2}, {1, 1, 3}, {1, 0, 4}, {2, 0, 5}, {3, 0, -1}};
  for (const auto &c : cases) {
    T().passes.clear();
    b.PipeType = c.pipe;
    // Control and Pipe share a union, so only the member that belongs to the pipe type is filled.
    if (c.pipe == 0) {
      b.u.Control.dwDataSize = 4;
      b.u.Control.dwTimeOut = 9;
    } else {
      b.u.Pipe.Direct = c.direct;
      b.u.Pipe.dwDataSize = 4;
      b.u.Pipe.dwTimeOut = 9;
    }
    mark = T().events.size();
    EXPECT_EQ(QVUSBBypass(kAPID, &h, b, data), 0) << int(c.pipe);
    // Unlike QVSCSICommand, this call takes no lock; the caller brackets it with QVIOLock and
    // QVIOUnlock if needed.
    EXPECT_EQ(EventsSince(mark), "");
    if (c.type < 0) {
      EXPECT_TRUE(T().passes.empty());
    } else {
      ASSERT_EQ(T().passes.size(), 1u);
      EXPECT_EQ(T().passes[0].type, DWORD(c.type));
      EXPECT_EQ(T().passes[0].size, 4u);
      EXPECT_EQ(T().passes[0].timeout, 9u);
    }
  }
  // The parameter still holds pipe 3 from the last case, which transfers nothing, so the missing
  // buffer is refused whatever the pipe.
  EXPECT_EQ(QVUSBBypass(kAPID, &h, b, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  mark = T().events.size();
  EXPECT_EQ(QVIOLock(kAPID, &h), 0);
  EXPECT_EQ(QVIOUnlock(kAPID, &h), 0);
  EXPECT_EQ(EventsSince(mark), "[]");
}

TEST_F(ServiceCalls, NoItemAndRunningJob) {
  Add();
  HDevice h = Open();
  HDevice none = 0x7777;
  DWORD passes;
  BYTE buffer[8];
  SCSICOMMAND_PARAMETER p;
  memset(&p, 0, sizeof(p));
  USBBYPASS_PARAMETER b;
  memset(&b, 0, sizeof(b));
  // The unknown handle comes first, while no job runs; then the open device is marked busy by
  // hand. The calls must refuse before they lock, hence the empty event string. QVReadPushButton
  // is absent because it succeeds during a job.
  for (HDevice *d : {&none, &h}) {
    const long want = d == &none ? -VORL_NOT_FOUND_SCANNER : -VORL_SCANNER_BUSY;
    if (d == &h) Item(h)->blJobRunning = 1;
    const size_t mark = T().events.size();
    EXPECT_EQ(QVResetCalibrationData(kAPID, d, &passes), want);
    EXPECT_EQ(QVDoCalibrationData(kAPID, d), want);
    EXPECT_EQ(QVShadingCalibration(kAPID, d, 0), want);
    EXPECT_EQ(QVReadRawData(kAPID, d, buffer, 8), want);
    EXPECT_EQ(QVReadFlashRAMData(kAPID, d, buffer, 8), want);
    EXPECT_EQ(QVReadUltraSonicRawData(kAPID, d, buffer, 8), want);
    EXPECT_EQ(QVSCSICommand(kAPID, d, p), want);
    EXPECT_EQ(QVUSBBypass(kAPID, d, b, buffer), want);
    EXPECT_EQ(QVIOLock(kAPID, d), want);
    EXPECT_EQ(EventsSince(mark), "");
  }
  Item(h)->blJobRunning = 0;
}

TEST_F(ServiceCalls, Buttons) {
  FakeScanner &s = Add();
  // Byte 2 is the version, 4 the press state, 5 to 9 the button indexes, 10 the function number
  // and 11 to 19 reserved.
  s.records[161] = Record(20, {{2, 7}, {4, 1}, {5, 2}, {9, 6}, {10, 9}, {11, 0x5A}, {19, 0x5A}});
  HDevice h = Open();
  T().buttonReport[0] = 1;
  T().buttonReport[6] = 4;
  // A null pointer makes the driver supply the record and return its address; a pointer to a
  // caller's record, as below, has that record filled.
  void *record = nullptr;
  size_t mark = T().events.size();
  ASSERT_EQ(QVReadPushButton(kAPID, &h, &record), 0);
  ASSERT_NE(record, nullptr);
  auto *r = static_cast<READBUTTONINDEX_VER200 *>(record);
  EXPECT_EQ(+r->Version, 200);  // no bulk-read ability: the transport's report
  EXPECT_EQ(+r->Size, 20);
  EXPECT_EQ(+r->Button.PressState, 1);
  EXPECT_EQ(+r->Button.FuncNum, 4);
  EXPECT_EQ(EventsSince(mark), "");

  // The ability bit is part of the inquiry data, so the driver is started and the device opened
  // again to pick it up.
  s.inquiry[125] |= 0x20;
  Start();
  h = Open();
  mark = T().events.size();
  READBUTTONINDEX_VER200 own;
  memset(&own, 0xEE, sizeof(own));
  void *p = &own;
  ASSERT_EQ(QVReadPushButton(kAPID, &h, &p), 0);
  EXPECT_EQ(EventsSince(mark), "[c]");
  EXPECT_EQ(+own.Version, 7);  // the device record's version byte
  // The device record has 0 in byte 3, so the size is set by the driver while the version is
  // passed through.
  EXPECT_EQ(+own.Size, 20);
  EXPECT_EQ(+own.Button.PressState, 1);
  EXPECT_EQ(+own.Button.ButtonIndex[0], 2);
  EXPECT_EQ(+own.Button.ButtonIndex[4], 6);
  EXPECT_EQ(+own.Button.FuncNum, 9);
  // The device sent 0x5A in the first and last reserved bytes, and neither may reach the caller.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(+own.Button.Reserved[i], 0) << i;

  // During a job: a zeroed record and no device command.
  Item(h)->blJobRunning = 1;
  memset(&own, 0xEE, sizeof(own));
  mark = T().events.size();
  ASSERT_EQ(QVReadPushButton(kAPID, &h, &p), 0);
  EXPECT_EQ(EventsSince(mark), "");
  const READBUTTONINDEX_VER200 zero = {};
  EXPECT_EQ(memcmp(&own, &zero, sizeof(own)), 0);
  Item(h)->blJobRunning = 0;
}

TEST_F(ServiceCalls, UltraSonicRead) {
  FakeScanner &s = Add();
  s.records[156] = Record(12, {{5, 0x42}});
  HDevice h = Open();
  BYTE buffer[12];
  memset(buffer, 0xEE, sizeof(buffer));
  const size_t mark = T().events.size();
  ASSERT_EQ(QVReadUltraSonicRawData(kAPID, &h, buffer, sizeof(buffer)), 0);
  EXPECT_EQ(EventsSince(mark), "[c]");
  // Byte 5 is checked because the fake writes the status identifier over the first two bytes of
  // this type.
  EXPECT_EQ(buffer[5], 0x42);
}

TEST_F(ServiceCalls, SendImageInfoModesAndCounts) {
  // A code of 0 marks a depth the mode does not support, such as 12 bits in mode 2 or 16 bits in
  // mode 4.
  const struct {
    DWORD mode;
    BYTE bits;
    DWORD code;
  } codes[] = {{0, 1, 1},  {3, 8, 1},   {1, 1, 2},   {2, 4, 8},   {2, 8, 16},  {2, 16, 32}, {2, 12, 0},
               {4, 8, 64}, {4, 24, 128}, {4, 32, 256}, {4, 48, 512}, {4, 16, 0}, {5, 1, 4}};
  for (const auto &c : codes) EXPECT_EQ(SendImageModeCode(c.mode, c.bits), c.code) << c.mode << " " << int(c.bits);

  Add();
  HDevice h = Open();
  SENDIMAGEINFORMATION_VER200 info = ImageToSend(4, 24, 100, 10);
  info.Size = 36;
  ASSERT_EQ(QVSendImageInfo(kAPID, &h, &info), 0);
  // This points into the live state, so the comparison at the end also sees what the refused calls
  // did to it.
  const BYTE *rec = Item(h)->Service.abySendImageHeader;
  // Numbers are big-endian: code 128 for 24-bit colour, width 100, height 10, and 100 * 10 * 24 /
  // 8 = 3000 bytes, which is 0x0BB8.
  const BYTE want[20] = {0, 0, 100, 36, 0, 0, 0, 128, 0, 0, 0, 100, 0, 0, 0, 10, 0, 0, 0x0B, 0xB8};
  EXPECT_EQ(memcmp(rec, want, sizeof(want)), 0);

  SENDIMAGEINFORMATION_VER200 bad = info;
  bad.ImageMode = 6;
  EXPECT_EQ(QVSendImageInfo(kAPID, &h, &bad), -VORL_PARAMETER_CHECK_ERROR);
  bad = info;
  bad.Version = 100;
  EXPECT_EQ(QVSendImageInfo(kAPID, &h, &bad), -VORL_PARAMETER_CHECK_ERROR);
  // A byte count past 32 bits cannot be announced.
  bad = info;
  // 65536 * 65536 pixels of one byte are 2 to the power of 32, just one more than 32 bits can
  // hold; a 32-bit product would wrap to 0.
  bad.ImageWidth = 0x10000;
  bad.ImageHeight = 0x10000;
  bad.BitsPerPixel = 8;
  EXPECT_EQ(QVSendImageInfo(kAPID, &h, &bad), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(memcmp(rec, want, sizeof(want)), 0);  // the last good record stands
}

TEST_F(ServiceCalls, PendingImageBytes) {
  Add();
  HDevice h = Open();
  SENDIMAGEINFORMATION_VER200 info = SmallGrayImage();
  ASSERT_EQ(QVSendImageInfo(kAPID, &h, &info), 0);
  BYTE a[3] = {1, 2, 3}, b[5] = {4, 5, 6, 7, 8};
  ASSERT_EQ(QVStartSend(kAPID, &h), 0);
  ASSERT_EQ(QVSendImageData(kAPID, &h, a, 3), 0);
  // An empty block is accepted and adds nothing, so the bytes of a and b still join to 1 to 8.
  ASSERT_EQ(QVSendImageData(kAPID, &h, b, 0), 0);
  ASSERT_EQ(QVSendImageData(kAPID, &h, b, 5), 0);
  const QvServiceState &s = Item(h)->Service;
  ASSERT_EQ(s.qwSendDataSize, 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.pSendData[i], i + 1);
  // Past the described image, or a negative size: refused, the pending bytes stay.
  EXPECT_EQ(QVSendImageData(kAPID, &h, a, 1), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVSendImageData(kAPID, &h, a, -1), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(s.qwSendDataSize, 8u);
  // Stopping the send changes nothing; starting a new one empties the buffer.
  const QvServiceState before = s;
  EXPECT_EQ(QVStopSend(kAPID, &h), 0);
  EXPECT_EQ(memcmp(&before, &s, sizeof(s)), 0);
  ASSERT_EQ(QVStartSend(kAPID, &h), 0);
  EXPECT_EQ(s.qwSendDataSize, 0u);
  EXPECT_EQ(s.pSendData, nullptr);
  HDevice none = 0x7777;
  EXPECT_EQ(QVStopSend(kAPID, &none), -VORL_NOT_FOUND_SCANNER);
  // Left pending: the driver stop frees it.
  ASSERT_EQ(QVSendImageData(kAPID, &h, a, 3), 0);
}

// A read-back whose image is not all sent: the job start sends nothing of it
// (the record would announce bytes that never come) and refuses the read.
TEST_F(ServiceCalls, IncompleteImageIsNotSent) {
  FakeScanner &s = Add();
  HDevice h = Open();
  SENDIMAGEINFORMATION_VER200 info = SmallGrayImage();
  ASSERT_EQ(QVSendImageInfo(kAPID, &h, &info), 0);
  BYTE a[3] = {1, 2, 3};
  ASSERT_EQ(QVStartSend(kAPID, &h), 0);
  ASSERT_EQ(QVSendImageData(kAPID, &h, a, 3), 0);
  // The job itself starts with 3 of the 8 bytes pending; the refusal comes with the read.
  ASSERT_EQ(QVStartJob(kAPID, &h), 0);
  EXPECT_EQ(QVStartRead(kAPID, &h, [](DWORD, void *, void *, DWORD, long, long, void *) -> long { return 0; }, 0),
            -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_TRUE(s.SentOf(154).empty());
  // The partial image is dropped, so it cannot mix with a later send.
  EXPECT_EQ(Item(h)->Service.qwSendDataSize, 0u);
  QVStopJob(kAPID, &h);
}

TEST_F(ServiceCalls, AFailedStartReadLeavesNoReadBackMode) {
  Add();
  HDevice h = Open();
  // No job runs, so the read cannot start; the next scan is an ordinary one.
  EXPECT_NE(QVStartRead(kAPID, &h, nullptr, 0), 0);
  // Both flags must be clear on the failure path too, since they would outlive the call.
  EXPECT_EQ(Item(h)->Service.blReadBackMode, 0);
  EXPECT_EQ(Item(h)->Service.blReadBackNoScan, 0);
}

// The device-type word at 54-55: 0x80 flatbed, 0x70 the feeders. Only a
// flatbed without feeder answers the paper sensor without asking the device.
TEST_F(ServiceCalls, PaperSensorOfAFlatbedOnlyDevice) {
  const struct {
    const char *name;
    WORD deviceType;
    bool asksDevice;
  } cases[] = {
      {"flatbed only", 0x0080, false},
      {"flatbed and feeder", 0x00D0, true},
      {"feeder only", 0x0050, true},
      {"flatbed bit in the high byte", 0x8050, true},
  };
  FakeScanner &s = Add();
  HDevice h = Open();
  for (const auto &c : cases) {
    // 0x00D0 is the flatbed bit 0x80 plus feeder bits 0x50. In 0x8050 the 0x80 sits in the high
    // byte and does not count, which leaves a feeder only.
    s.SetWord(54, c.deviceType);
    // The changed inquiry block is handed to the open scanner directly, so the cases need no
    // restart.
    ASSERT_TRUE(Item(h)->pScanner->SetInquiryData(s.inquiry.data(), nullptr)) << c.name;
    // Commands pile up over the cases, so only the difference tells whether this call asked the
    // device.
    const size_t before = s.CountCommands(QV_OP_MEDIA_CHECK);
    long sensor = 0;
    BYTE value = 0xEE;
    const long ret = QVSensorStatus(kAPID, &h, &sensor, &value, 0);
    EXPECT_EQ(s.CountCommands(QV_OP_MEDIA_CHECK) - before, c.asksDevice ? 1u : 0u) << c.name;
    if (c.asksDevice) continue; // the fake has no answer to a media check
    EXPECT_EQ(ret, 0) << c.name;
    EXPECT_EQ(value, 1) << c.name;
  }
}

}  // namespace
