// An in-memory transport for the driver's unit tests: its device is a script
// of replies, one per command, or else a device function that answers each
// command and sees the data sent to it.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "transport/IoObject.h"

namespace qvtest {

const WORD kCtrlId = 0x1234;
using Block = std::array<BYTE, 12>;

// What the in-memory device answers to one command.
struct Reply {
  std::vector<BYTE> data;  // data phase towards the host (must cover what is asked)
  BYTE status = 0;
  WORD statusId = kCtrlId;
  bool failCommand = false, failData = false, failStatus = false;
};

// A transport whose device is a script of replies, one per command; with the
// script empty, the device function answers.
class MemoryTransport : public IoObject {
public:
  using IoObject::IoObject;
  std::deque<Reply> script;
  std::function<Reply(const Block &command)> device;
  std::function<void(const Block &command, const std::vector<BYTE> &data)> received;
  std::vector<Block> commands;
  std::vector<std::vector<BYTE>> dataOut;
  std::vector<DWORD> dataIn;  // bytes asked for in each data-in phase
  int checkFailures = 0, opens = 0, closes = 0;
  bool openFails = false;

  bool CheckDevice() override { return checkFailures-- <= 0; }
  bool InitializeDevice(const QvDrvDeviceInformation *info) override {
    ++opens;
    return !openFails && IoObject::InitializeDevice(info);
  }
  bool TerminateDevice() override {
    ++closes;
    return IoObject::TerminateDevice();
  }
  bool GetButtonStatus(BYTE *report) override {
    memcpy(report, buttonReport, sizeof(buttonReport));
    return true;
  }
  bool IoLockStart() override {
    ++lockStarts;
    events.push_back('[');
    return IoObject::IoLockStart();
  }
  bool IoLockEnd() override {
    ++lockEnds;
    events.push_back(']');
    return IoObject::IoLockEnd();
  }
  bool DoIoPass(QVUSBIOTYPE type, BYTE *buffer, DWORD size, DWORD timeout) override {
    passes.push_back({DWORD(type), size, timeout, buffer});
    return true;
  }

  struct Pass {
    DWORD type, size, timeout;
    const BYTE *buffer;
  };
  BYTE buttonReport[7] = {};
  int lockStarts = 0, lockEnds = 0;
  std::string events;  // '[' lock start, ']' lock end, 'c' command
  std::vector<Pass> passes;

protected:
  bool CarrierSend(IoPhase phase, const BYTE *d, DWORD n) override {
    if (phase == IoPhase::Command) {
      EXPECT_EQ(n, 12u);
      Block b;
      memcpy(b.data(), d, 12);
      commands.push_back(b);
      events.push_back('c');
      if (!script.empty()) {
        current = script.front();
        script.pop_front();
      } else if (device) {
        current = device(b);
      } else {
        ADD_FAILURE() << "unexpected command 0x" << std::hex << int(d[0]);
        return false;
      }
      return !current.failCommand;
    }
    dataOut.emplace_back(d, d + n);
    if (current.failData) return false;
    if (received) received(commands.back(), dataOut.back());
    return true;
  }
  bool CarrierReceive(IoPhase phase, BYTE *d, DWORD n) override {
    if (phase == IoPhase::Status) {
      if (current.failStatus) return false;
      EXPECT_EQ(n, 3u);
      d[0] = BYTE(current.statusId >> 8);
      d[1] = BYTE(current.statusId);
      d[2] = current.status;
      return true;
    }
    dataIn.push_back(n);
    if (current.failData || current.data.size() < n) return false;
    memcpy(d, current.data.data(), n);
    return true;
  }

private:
  Reply current;
};

}  // namespace qvtest
