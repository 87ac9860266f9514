// The end of an earlier job at a job's start, against a scanner that still
// holds the page a killed front-end was reading: its sheet stays open until a
// release ends it, and the next reservation goes on reading it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/QvStatus.h"
#include "job/EarlierJobEnd.h"
#include "transport/testing/MemoryTransport.h"

namespace {

using qvtest::Block;
using qvtest::MemoryTransport;
using qvtest::Reply;

constexpr size_t kHeldPageBytes = 64 * 1024;
constexpr DWORD kEarlierJobRead = 4096;  // bytes the earlier job got before it died
constexpr DWORD kFirstRead = 16;

std::vector<BYTE> HeldSense(BYTE key, BYTE asc, BYTE ascq) {
  std::vector<BYTE> s(44, 0);
  s[4] = 0x70;
  s[5] = key;
  s[7] = asc;
  s[8] = ascq;
  return s;
}

// What the scanner answers to a release.
enum class ReleaseAnswer { Good, Condition, LinkDown, NoStatus };

// A scanner with one page: a reservation (mode 0) opens its sheet unless one is
// open, an image read goes on where the last one stopped, a release (mode 1 or
// 2) ejects the sheet. Commands the test does not expect fail the test.
class HeldPageScanner {
public:
  explicit HeldPageScanner(MemoryTransport *io) : page(kHeldPageBytes) {
    for (size_t i = 0; i < page.size(); ++i) page[i] = BYTE(i * 7 + i / 251);
    io->device = [this](const Block &b) { return Answer(b); };
  }

  std::vector<BYTE> page;
  bool open = false;
  size_t pos = 0;
  ReleaseAnswer releaseAnswer = ReleaseAnswer::Good;
  std::vector<BYTE> releaseSense;  // sense data of a release answered with a condition
  bool releaseEjects = true;       // a release answered with a condition still ends the sheet
  std::vector<BYTE> modes;         // control byte of each release

private:
  Reply Answer(const Block &b) {
    Reply r;
    r.statusId = WORD((b[1] << 8) | b[2]);
    switch (b[0]) {
      case QV_OP_RESERVE_UNIT:
        if (b[11] == 0 && !open) {
          open = true;
          pos = 0;
        }
        break;
      case QV_OP_RELEASE_UNIT: return Release(b[11], r);
      case QV_OP_REQUEST_SENSE: r.data = pendingSense; break;
      case QV_OP_READ: {
        const DWORD n = DWORD(b[7]) << 24 | DWORD(b[8]) << 16 | DWORD(b[9]) << 8 | b[10];
        EXPECT_TRUE(open && pos + n <= page.size()) << "read with no page open";
        if (!open || pos + n > page.size()) {
          r.status = 0xFF;
          break;
        }
        r.data.assign(page.begin() + pos, page.begin() + pos + n);
        pos += n;
        break;
      }
      default: ADD_FAILURE() << "unexpected command 0x" << std::hex << int(b[0]);
    }
    return r;
  }
  Reply Release(BYTE mode, Reply r) {
    modes.push_back(mode);
    const bool ends = (mode == 1 || mode == 2) && (releaseAnswer == ReleaseAnswer::Good || releaseEjects);
    if (ends && releaseAnswer != ReleaseAnswer::LinkDown) open = false;
    switch (releaseAnswer) {
      case ReleaseAnswer::Good: break;
      case ReleaseAnswer::Condition:
        r.status = 2;
        pendingSense = releaseSense;
        break;
      case ReleaseAnswer::LinkDown: r.failCommand = true; break;
      case ReleaseAnswer::NoStatus: r.failStatus = true; break;
    }
    return r;
  }
  std::vector<BYTE> pendingSense = HeldSense(0, 0, 0);
};

// The earlier job: reserved, read part of the page, died without its job end.
void LeaveHalfReadPage(MemoryTransport *io) {
  std::vector<BYTE> got(kEarlierJobRead);
  ASSERT_TRUE(io->ReserveUnit(2));
  ASSERT_TRUE(io->ReserveUnit(0));
  ASSERT_TRUE(io->Read(got.data(), DWORD(got.size()), 0));
}

// The next job's first bytes of image.
std::vector<BYTE> NextJobFirstBytes(MemoryTransport *io) {
  std::vector<BYTE> got(kFirstRead);
  EXPECT_TRUE(io->ReserveUnit(2));
  EXPECT_TRUE(io->ReserveUnit(0));
  EXPECT_TRUE(io->Read(got.data(), DWORD(got.size()), 0));
  return got;
}

TEST(EarlierJobEnd, NextJobReadsItsPageFromTheTop) {
  {
    // Without it, the scanner hands the next job the rest of the old page.
    MemoryTransport io;
    HeldPageScanner scanner(&io);
    LeaveHalfReadPage(&io);
    const std::vector<BYTE> rest(scanner.page.begin() + kEarlierJobRead,
                                 scanner.page.begin() + kEarlierJobRead + kFirstRead);
    EXPECT_EQ(NextJobFirstBytes(&io), rest);
  }
  MemoryTransport io;
  HeldPageScanner scanner(&io);
  LeaveHalfReadPage(&io);
  EXPECT_EQ(EndEarlierJob(&io), 0);
  EXPECT_EQ(scanner.modes, std::vector<BYTE>{2}) << "the release of a job end";
  EXPECT_FALSE(scanner.open);
  EXPECT_EQ(NextJobFirstBytes(&io), std::vector<BYTE>(scanner.page.begin(), scanner.page.begin() + kFirstRead));
  // Nothing open: the device takes the release as it is.
  EXPECT_EQ(EndEarlierJob(&io), 0);
}

struct ReleaseCase {
  const char *name;
  ReleaseAnswer answer;
  std::vector<BYTE> sense;  // with a condition
  bool ejects;              // the device ended the sheet nonetheless
  long result;
};

TEST(EarlierJobEnd, TheReleaseAnswerDecidesWhetherTheJobStarts) {
  const ReleaseCase cases[] = {
      {"ended", ReleaseAnswer::Good, {}, true, 0},
      // Reports that come with the sheet ended.
      {"multi-feed at the release", ReleaseAnswer::Condition, HeldSense(0, 0x80, 0x05), true, 0},
      {"skew at the release", ReleaseAnswer::Condition, HeldSense(0, 0x80, 0x1C), true, 0},
      // The device may still hold the sheet: the job does not start.
      {"busy", ReleaseAnswer::Condition, HeldSense(0, 0x90, 0x00), false, -VORL_SCANNER_BUSY},
      {"an unlisted condition", ReleaseAnswer::Condition, HeldSense(5, 0x2C, 0x00), false, -VORL_UNKNOW_ERROR},
      {"a condition whose sense says nothing", ReleaseAnswer::Condition, HeldSense(0, 0, 0), true, 0},
      {"the link is down", ReleaseAnswer::LinkDown, {}, false, -VORL_SYSTEM_ERROR},
      {"no status comes", ReleaseAnswer::NoStatus, {}, true, -VORL_SYSTEM_ERROR},
  };
  for (const ReleaseCase &c : cases) {
    MemoryTransport io;
    HeldPageScanner scanner(&io);
    LeaveHalfReadPage(&io);
    scanner.releaseAnswer = c.answer;
    scanner.releaseSense = c.sense;
    scanner.releaseEjects = c.ejects;
    EXPECT_EQ(EndEarlierJob(&io), c.result) << c.name;
  }
}

}  // namespace
