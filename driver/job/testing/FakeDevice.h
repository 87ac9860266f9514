// A device double for the set-up and plate steps: answers reads by data type
// from a table, keeps every send, fails a chosen send.
#pragma once
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "transport/IoObject.h"

class FakeDevice : public IoObject {
public:
  std::map<WORD, std::vector<BYTE>> answers;
  std::vector<WORD> reads;
  std::vector<std::pair<WORD, std::vector<BYTE>>> received;
  int failSendAt = -1;  // index of the send that fails

  bool Read(BYTE *buffer, DWORD size, WORD type) override {
    reads.push_back(type);
    auto it = answers.find(type);
    if (it == answers.end() || it->second.size() != size) {
      SetLastStatus(-2003);
      return false;
    }
    memcpy(buffer, it->second.data(), size);
    return true;
  }
  bool Send(BYTE *buffer, DWORD size, WORD type) override {
    if (int(received.size()) == failSendAt) {
      SetLastStatus(-2004);
      return false;
    }
    received.emplace_back(type, std::vector<BYTE>(buffer, buffer + size));
    return true;
  }
  bool GetButtonStatus(BYTE *) override { return false; }

protected:
  bool CarrierSend(IoPhase, const BYTE *, DWORD) override { return false; }
  bool CarrierReceive(IoPhase, BYTE *, DWORD) override { return false; }
};
