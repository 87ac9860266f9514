// The device thread against the emulated scanner (through the test libusb),
// read at the packet level: the packets of its IO pipe and the image bytes of
// each page against the emulator's manifest. A device table entry opens the
// scanner as a model with other features (multi-feed forwarding, the bytes
// behind a continuous page end, stop at once on a cancel).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/Sha256.h"
#include "device/CScannerManagerScannerItem.h"
#include "device/DeviceDescription.h"
#include "api/QvDriverApi.h"
#include "device/QvDriverState.h"
#include "base/QvStatus.h"
#include "base/QvOs.h"
#include "transport/testing/StandInChild.h"
#include "job/PipeBlockPool.h"
#include "job/CExtPipe.h"
#include "job/CScanner.h"
#include "job/PipePacket.h"
#include "job/ScanJob.h"

namespace {

constexpr DWORD kAPID = 0x00004A54;
// The emulated scanner's own list, with multi-feed forwarding (34), without
// padding behind a continuous page end (37), with stop at once (61).
const Device_Features kForwarding[] = {QV_FEATURE_RESET_BACKGROUND_LINES,
                                       QV_FEATURE_CALIBRATE_EACH_SHEET,
                                       QV_FEATURE_CONTINUOUS_READ,
                                       QV_FEATURE_BACKGROUND_IO_WIDTH,
                                       QV_FEATURE_FORWARD_MULTIFEED,
                                       QV_FEATURE_LISTED_36,
                                       QV_FEATURE_NEXT_PAGE_READ_AHEAD,
                                       QV_FEATURE_DEMUX_BLOCK_PAIR,
                                       QV_FEATURE_INVERT_BILEVEL_PADDING,
                                       QV_FEATURE_PAGE_MODE_WAIT,
                                       QV_FEATURE_LIST_END};
const Device_Features kCarrying[] = {QV_FEATURE_RESET_BACKGROUND_LINES,
                                     QV_FEATURE_CALIBRATE_EACH_SHEET,
                                     QV_FEATURE_CONTINUOUS_READ,
                                     QV_FEATURE_BACKGROUND_IO_WIDTH,
                                     QV_FEATURE_LISTED_36,
                                     QV_FEATURE_DEMUX_BLOCK_PAIR,
                                     QV_FEATURE_INVERT_BILEVEL_PADDING,
                                     QV_FEATURE_PAGE_MODE_WAIT,
                                     QV_FEATURE_LIST_END};
const Device_Features kStopAtOnce[] = {QV_FEATURE_RESET_BACKGROUND_LINES,
                                       QV_FEATURE_CALIBRATE_EACH_SHEET,
                                       QV_FEATURE_CONTINUOUS_READ,
                                       QV_FEATURE_BACKGROUND_IO_WIDTH,
                                       QV_FEATURE_LISTED_36,
                                       QV_FEATURE_NEXT_PAGE_READ_AHEAD,
                                       QV_FEATURE_DEMUX_BLOCK_PAIR,
                                       QV_FEATURE_INVERT_BILEVEL_PADDING,
                                       QV_FEATURE_PAGE_MODE_WAIT,
                                       QV_FEATURE_CANCEL_AT_ONCE,
                                       QV_FEATURE_LIST_END};
// Releases the unit at each continuous page end (11) and sends the window again (15).
const Device_Features kReleasing[] = {QV_FEATURE_RESET_BACKGROUND_LINES,
                                      QV_FEATURE_CALIBRATE_EACH_SHEET,
                                      QV_FEATURE_LIFT_CONTINUOUS_LIMIT,
                                      QV_FEATURE_CONTINUOUS_READ,
                                      QV_FEATURE_CONTINUOUS_SET_WINDOW,
                                      QV_FEATURE_BACKGROUND_IO_WIDTH,
                                      QV_FEATURE_LISTED_36,
                                      QV_FEATURE_DEMUX_BLOCK_PAIR,
                                      QV_FEATURE_INVERT_BILEVEL_PADDING,
                                      QV_FEATURE_PAGE_MODE_WAIT,
                                      QV_FEATURE_LIST_END};
CScanner *Juniper() { return new CJuniper(); }
CScanner *Forwarding() { return new CJuniper(kForwarding); }
CScanner *Carrying() { return new CJuniper(kCarrying); }
CScanner *StopAtOnce() { return new CJuniper(kStopAtOnce); }
CScanner *Releasing() { return new CJuniper(kReleasing); }

enum class Act { None, Cancel, EndPage, PageWaitCancel, CancelStalled };

struct Case {
  const char *name;
  ScannerFactory model;
  const char *sheets;
  DWORD lines;      // 0xFFFFFFFF: unknown length
  BYTE ctrl;        // CtrlMode
  DWORD ext;        // ExtParam0
  Act act;          // after the first image packet
  const char *packets;  // the front pipe's packets, image runs as one "I"
  bool pages;       // the pages' bytes equal the manifest
  bool duplex = false;  // both sides: the rear pages are read from the rear pipe
  int64_t rearCap = 0;  // the rear pipe grows no further than this (not read then)
  uint32_t rearEndCut = 0;  // the rear pipe fails at its nth page information (not read then)
  DWORD cacheSize = 0;      // CacheSize; 0: the default pipe limits
};

// A packet as a word: its type, its status and message, "!" for the job's end.
std::string Word(const PIPE_PACKET_HEADER &h) {
  static const char kType[] = "IFSPR?JM";
  std::string w(1, h.type < 8 ? kType[h.type] : '?');
  char b[48];
  if (h.lStatusLong) snprintf(b, sizeof(b), "(s=%d)", int(h.lStatusLong)), w += b;
  if (h.lMessageStatusLong) snprintf(b, sizeof(b), "(m=%d)", int(h.lMessageStatusLong)), w += b;
  if (h.type == PACKET_IMAGE && h.dwSize == 0 && !h.lStatusLong && !h.lMessageStatusLong) w += "0";
  if (h.blJobFinished) w += "!";
  return w;
}

const Case kCases[] = {
    // A blank page: its data (the block that carried the page end, not an empty one), the
    // page information and an end with -2039.
    {"blank page", Juniper, "sheet front=gradient end=blank height=2\n", 0xFFFFFFFFu, 0, 0, Act::None,
     "I J P(m=-2039) R!", false},
    // Multi-feed going on: without feature 34 on the next image packet, with it on the release unit.
    {"multi-feed message", Juniper, "fault multifeed sheet=1 at=10000\nsheet front=gradient repeat=2\n", 3000, 2, 0x08,
     Act::None, "I(m=-3101) I J P R I J P R!", true},
    {"multi-feed forwarded message", Forwarding, "fault multifeed sheet=1 at=10000\nsheet front=gradient repeat=2\n",
     3000, 2, 0x08, Act::None, "I J P R(m=-3101) I J P R!", true},
    // Multi-feed stopping: a read error, or with feature 34 a page end and the status on the release unit.
    {"multi-feed stop", Juniper, "fault multifeed sheet=1 at=10000\nsheet front=gradient repeat=2\n", 3000, 2, 0x28,
     Act::None, "I(s=-3101) P R(s=-3101)!", false},
    {"multi-feed forwarded stop", Forwarding, "fault multifeed sheet=1 at=10000\nsheet front=gradient repeat=2\n", 3000,
     2, 0x28, Act::None, "I0 J P R(s=-3101)!", false},
    {"multi-feed at the page end forwarded", Forwarding, "fault multifeed sheet=1\nsheet front=gradient repeat=2\n", 3000,
     2, 0x08, Act::None, "I J P R(m=-3101) I J P R!", true},
    // A forwarded stop in the sided duplex modes ends the sheet at once: in mode 6
    // reading the stopped sheet's rear only failed, and that failure took the
    // multi-feed's place.
    {"duplex mode 6 multi-feed forwarded stop", Forwarding,
     "duplex-mode 6\nfault multifeed sheet=1 at=10000\nsheet front=gradient rear=gradient repeat=2\n", 3000, 2, 0x28,
     Act::None, "I0 J P R(s=-3101)!", false, true},
    {"duplex mode 7 multi-feed forwarded stop", Forwarding,
     "duplex-mode 7\nfault multifeed sheet=1 at=10000\nsheet front=gradient rear=gradient repeat=2\n", 3000, 2, 0x28,
     Act::None, "I0 J P R(s=-3101)!", false, true},
    // Continuous scanning is never forwarded.
    {"continuous multi-feed not forwarded", Forwarding,
     "page-carry never\nfault multifeed sheet=1 at=10000\nsheet front=gradient repeat=2\n", 3000, 6, 0x08, Act::None,
     "I(m=-3101) I J P I J P R!", true},
    // The sided modes: each side is a page of its own, whatever the device ended
    // it with (mode 6 ends every side with end of file).
    {"duplex mode 6 sides ended by end of file", Juniper, "duplex-mode 6\nsheet front=pattern:30 rear=pattern:31 repeat=2\n",
     400, 2, 0, Act::None, "I J P R I J P R!", true, true},
    {"duplex mode 7 sides ended by end of file", Juniper,
     "duplex-mode 7\nsheet front=pattern:32 rear=pattern:33 end=eof repeat=2\n", 400, 2, 0, Act::None,
     "I J P R I J P R!", true, true},
    // Continuous: one release unit at the end; a model without feature 37
    // takes the bytes behind a page end as the next page's first.
    {"continuous carried", Carrying, "sheet front=pattern:1 repeat=3\n", 400, 6, 0, Act::None, "I J P I J P I J P R!",
     true},
    {"continuous carried short pages", Carrying,
     "sheet front=pattern:2 height=0.9\nsheet front=pattern:3 height=1.2\nsheet front=pattern:4 height=1\n", 400, 6, 0,
     Act::None, "I J P I J P I J P R!", true},
    {"continuous released between pages", Releasing,
     "sheet front=pattern:5 height=4\nsheet front=pattern:6 height=5\nsheet front=pattern:7 height=4.5\n", 0xFFFFFFFFu, 4, 0,
     Act::None, "I J P I J P I J P R!", true},
    // A cancel without feature 61 reads the sheet to its end; with it the
    // sheet stops at the next read and its page is closed. The cancel follows
    // the first image packet read from the pipe: on a loaded machine the
    // thread may be into the second sheet by then, so the verdict is the tail.
    {"cancel reads the sheet on", Juniper, "read-delay 20\nsheet front=gradient repeat=2\n", 3000, 2, 0, Act::Cancel,
     "...I J P I(s=-2010)! R!", false},
    {"cancel at once", StopAtOnce, "read-delay 20\nsheet front=gradient repeat=2\n", 3000, 2, 0, Act::Cancel,
     "...I I(s=-2010)! P R!", false},
    // The application ending its page: the sheet ends there, the next one follows.
    {"page ended by the application", Juniper, "read-delay 20\nsheet front=gradient repeat=2\n", 3000, 2, 0,
     Act::EndPage, "I P R I J P R!", false},
    // Page mode: the next sheet waits for its page; a cancel there ends the job with a release unit only.
    {"cancel in the page-mode wait", Juniper, "sheet front=gradient repeat=2\n", 400, 3, 0, Act::PageWaitCancel,
     "I J P R R!", false},
    // Continuous duplex: the bytes behind each page end begin the next page of
    // the stream (mode 0: of the same channel; mode 6: the rear after its
    // front; mode 7: the next sheet after the rear).
    {"continuous duplex mode 0 carried", Carrying, "duplex-mode 0\nsheet front=pattern:8 rear=pattern:9 repeat=3\n", 400,
     6, 0, Act::None, "I J P I J P I J P R!", true, true},
    {"continuous duplex mode 6 carried", Carrying, "duplex-mode 6\nsheet front=pattern:10 rear=pattern:11 repeat=3\n", 400,
     6, 0, Act::None, "I J P I J P I J P R!", true, true},
    {"continuous duplex mode 7 carried", Carrying, "duplex-mode 7\nsheet front=pattern:12 rear=pattern:13 repeat=3\n", 400,
     6, 0, Act::None, "I J P I J P I J P R!", true, true},
    // A cancel breaks a read the device does not answer: the device thread
    // ends without waiting the stall out.
    {"cancel breaks a stalled read", Juniper, "fault stall sheet=1 at=0 ms=60000\nsheet front=gradient repeat=2\n", 3000, 2, 0,
     Act::CancelStalled, "I(s=-2010)! P R!", false},
    // The rear pipe cannot grow while nobody reads it: the sheet's page ends
    // with -2006 right after its cut image packet, and nothing more enters the rear pipe.
    {"rear pipe full", Juniper, "duplex-mode 0\nsheet front=pattern:18 rear=pattern:19 repeat=120\n", 400, 2, 0,
     Act::None, "... R I I(s=-2006) P R(s=-2006)!", false, true, 1},
    // The rear pipe fails on a continuous sheet's rear page end: that sheet
    // ends with -2006 and no further page end, and no sheet follows.
    {"continuous duplex mode 6 rear end cut", Carrying, "duplex-mode 6\nsheet front=pattern:20 rear=pattern:21 repeat=3\n",
     400, 6, 0, Act::None, "I J P I J P I(s=-2006) R(s=-2006)!", false, true, 0, 2},
    {"continuous duplex mode 7 rear end cut", Carrying, "duplex-mode 7\nsheet front=pattern:22 rear=pattern:23 repeat=3\n",
     400, 6, 0, Act::None, "I J P I J P I(s=-2006) R(s=-2006)!", false, true, 0, 2},
    {"continuous duplex mode 6 rear end cut released", Releasing,
     "duplex-mode 6\nsheet front=pattern:24 rear=pattern:25 repeat=3\n", 400, 6, 0, Act::None,
     "I J P I J P I(s=-2006) R(s=-2006)!", false, true, 0, 2},
    // Pipes too small for memory live in files: the rear bytes go through
    // the IO buffer and Write, no room being had in place.
    {"continuous duplex mode 0 carried in files", Carrying,
     "duplex-mode 0\nsheet front=pattern:26 rear=pattern:27 repeat=2\n", 400, 6, 0, Act::None, "I J P I J P R!", true,
     true, 0, 0, 0x10000},
    {"continuous duplex mode 0 carried unknown length", Carrying,
     "duplex-mode 0\nsheet front=pattern:14 rear=pattern:15 height=2.5\nsheet front=pattern:16 rear=pattern:17 height=3\n",
     0xFFFFFFFFu, 4, 0, Act::None, "I J P I J P R!", true, true},
};

struct Manifest {
  std::vector<std::string> sha, rearSha;  // front (or simplex) and rear pages
  std::vector<unsigned long long> bytes;
  size_t reserves = 0, releases = 0;  // of sheets (control 0)
};

Manifest ReadManifest(const std::string &path) {
  Manifest m;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return m;
  char line[8192], side[16], sha[65];
  int sheet;
  unsigned long long bytes;
  while (fgets(line, sizeof(line), f)) {
    if (sscanf(line, "page sheet=%d side=%15s bytes=%llu sha256=%64s", &sheet, side, &bytes, sha) == 4) {
      if (strcmp(side, "rear") == 0) {
        m.rearSha.push_back(sha);
        continue;
      }
      m.sha.push_back(sha);
      m.bytes.push_back(bytes);
    }
    if (strstr(line, " control=0 status=0 ")) {
      if (strstr(line, " op=reserve ")) ++m.reserves;
      if (strstr(line, " op=release ")) ++m.releases;
    }
  }
  fclose(f);
  return m;
}

// The free memory the job's pipes see: plenty for memory mode.
constexpr char kMemInfoName[] = "meminfo";
constexpr unsigned long long kPinnedAvailableKb = 4ull << 20;  // kB (4 GiB)

class IOThreadOnEmulator : public ::testing::TestWithParam<Case> {};

void RunCase(const Case &c) {
  const CDeviceDescription table[] = {
      CDeviceDescription(QV_LINK_USB, "CJuniper", c.model, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID),
      CDeviceDescription(),
  };
  SetDeviceTable(table);
  ASSERT_EQ(QVInitializeDriver(kAPID), 0);
  char id[96];
  snprintf(id, sizeof(id), "usb:0x%04X:0x%04X:IOT", unsigned(QV_USB_VENDOR_ID), unsigned(QV_USB_PRODUCT_ID));
  HDevice h = 0;
  ASSERT_EQ(QVInitializeDevice(kAPID, id, &h), 0);
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof(p));
  p.Version = QV_RECORD_VERSION;
  p.Size = sizeof(p);
  p.XRes = p.YRes = 300;
  p.PixelNum = 96;
  p.Width = 96;
  p.LineNum = c.lines;
  p.Length = c.lines;
  p.BytesPerLine = 96;
  p.ScanMode = 2;
  p.ScanMethod = c.duplex ? 4 : 1;
  p.BitsPerPixel = 8;
  p.CtrlMode = c.ctrl;
  p.ExtParam0 = c.ext;
  p.CacheSize = c.cacheSize;
  ASSERT_EQ(QVSetParameter(kAPID, &h, &p), 0);
  CScannerManagerScannerItem *item = FindScannerItem(&h);
  ASSERT_NE(item, nullptr);
  // The pipes' memory pinned, whatever the machine has free: memory or file
  // mode is the case's choice.
  const std::string log = getenv("QV_EMU_LOG");
  const std::string meminfo = log.substr(0, log.rfind('/')) + "/" + kMemInfoName;
  item->pszPipeMemInfoForTest = meminfo.c_str();
  // Armed before the job starts: the device thread may run sheets ahead at once.
  if (c.rearEndCut) {
    item->dwRearIOFailSizeForTest = sizeof(JPEG_INFO_PAYLOAD);
    item->dwRearIOFailNthForTest = c.rearEndCut;
  }
  const bool started = StartJob(item) == 1;
  item->dwRearIOFailNthForTest = 0;
  item->pszPipeMemInfoForTest = nullptr;
  ASSERT_TRUE(started) << item->lLastStatus;
  item->dwJobPageCount = 1;  // the first page is asked for

  if (c.act == Act::CancelStalled) {
    // Once the device thread waits in its first read, one cancel.
    bool reading = false;
    for (int i = 0; i < 2000 && !reading; ++i) {
      EnterQvCriticalSection(&item->csCancel);
      reading = item->blReadBreakable != 0;
      LeaveQvCriticalSection(&item->csCancel);
      if (!reading) usleep(10000);
    }
    ASSERT_TRUE(reading);
    usleep(200000);
    DoCancel(item);
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      LockQvMutex(&item->mtxPageEvent);
      TimedWaitQvCondition(&item->condPageEvent, &item->mtxPageEvent, 100);
      ended = item->blDeviceThreadEnded != 0;
      UnlockQvMutex(&item->mtxPageEvent);
    }
    EXPECT_TRUE(ended) << "the device thread still waits in the stalled read";
  }
  CExtPipe *pipe = item->pFrontIOPipe;
  CExtPipe *rear = item->pRearIOPipe;
  // Both channels at once: the rear bytes follow each front image packet bare.
  const bool cut = c.rearCap || c.rearEndCut;
  const bool bareRear = c.duplex && !item->blEOFDuplexMode && !item->blGL310DuplexMode && !cut;
  if (c.rearCap) rear->SetGrowing(true, c.rearCap);
  std::string words;
  std::vector<std::string> pages, rearPages;
  qvtest::Sha256 sha, rearSha;
  bool acted = false;
  int64_t imagePacketBytes = 0;  // headers and data of the front pipe's image packets
  for (int guard = 0; guard < 100000; ++guard) {
    PIPE_PACKET_HEADER hd;
    if (!ReadPacketHeader(pipe, &hd)) break;
    std::vector<BYTE> data(hd.dwSize);
    ASSERT_TRUE(hd.dwSize == 0 || ReadPacketData(pipe, hd, data.data(), data.size()));
    if (hd.type == PACKET_IMAGE && hd.lStatusLong == 0) imagePacketBytes += int64_t(sizeof hd) + hd.dwSize;
    const std::string w = Word(hd);
    const bool plainImage = w == "I";
    if (!(plainImage && words.size() >= 1 && words.substr(words.size() - 1) == "I")) words += (words.empty() ? "" : " ") + w;
    const size_t image = std::min<size_t>(hd.dwEffectiveSize, data.size());
    if (hd.type == PACKET_IMAGE && image) sha.Update(data.data(), image);
    if (bareRear && hd.type == PACKET_IMAGE && hd.dwSize) {
      std::vector<BYTE> bare(hd.dwSize);
      ASSERT_TRUE(rear->Read(hd.dwSize, bare.data()));
      rearSha.Update(bare.data(), bare.size());
    }
    if (IsEndPacket(hd)) {
      pipe->DecreasePageCount();
      pages.push_back(sha.HexDigest());
      sha = qvtest::Sha256();
      if (bareRear) {
        rearPages.push_back(rearSha.HexDigest());
        rearSha = qvtest::Sha256();
      }
    }
    if (!acted && hd.type == PACKET_IMAGE && c.act == Act::Cancel) {
      acted = true;
      DoCancel(item);
    } else if (!acted && hd.type == PACKET_IMAGE && c.act == Act::EndPage) {
      acted = true;
      EnterQvCriticalSection(&item->csCancel);
      item->dwEndingPage = 1;
      LeaveQvCriticalSection(&item->csCancel);
    } else if (!acted && hd.type == PACKET_RELEASE_UNIT && c.act == Act::PageWaitCancel) {
      acted = true;
      // The thread waits for the next page's request.
      for (int i = 0; i < 500; ++i) {
        LockQvMutex(&item->mtxPageEvent);
        const bool waiting = item->blPageWaiting != 0;
        UnlockQvMutex(&item->mtxPageEvent);
        if (waiting) break;
        usleep(10000);
      }
      DoCancel(item);
    }
    if (hd.type == PACKET_RELEASE_UNIT && hd.blJobFinished) break;
  }
  if (strncmp(c.packets, "...", 3) == 0) {
    const std::string tail = c.packets + 3;
    EXPECT_EQ(words.substr(words.size() - std::min(words.size(), tail.size())), tail) << c.name;
  } else {
    EXPECT_EQ(words, c.packets) << c.name;
  }
  if (cut) {
    EXPECT_TRUE(rear->GrowFailed()) << "the rear pipe never failed";
    // Nobody read the rear pipe: it counts the pages whose end went in.
    if (c.rearEndCut) {
      EXPECT_EQ(rear->GetPageCount(), c.rearEndCut - 1);
      // No sheet is reserved past the cut one; each reservation is released.
      const Manifest m = ReadManifest(getenv("QV_EMU_LOG"));
      EXPECT_EQ(m.reserves, m.releases);
      if (c.model == Releasing) {
        EXPECT_EQ(m.reserves, size_t(c.rearEndCut));
      }
    }
    // Nothing went in behind the cut packet: the pipe is shut.
    BYTE byte = 0;
    rear->SetNoWait(true);
    while (rear->Read(1, &byte)) {
    }
    rear->SetNoWait(false);
    EXPECT_FALSE(rear->Write(1, &byte));
  } else if (c.duplex && !bareRear) {
    // Each side has its packets: the rear pages from the rear pipe's own.
    for (int guard = 0; guard < 100000; ++guard) {
      PIPE_PACKET_HEADER hd;
      if (!ReadPacketHeader(rear, &hd)) break;
      std::vector<BYTE> data(hd.dwSize);
      ASSERT_TRUE(hd.dwSize == 0 || ReadPacketData(rear, hd, data.data(), data.size()));
      const size_t image = std::min<size_t>(hd.dwEffectiveSize, data.size());
      if (hd.type == PACKET_IMAGE && image) rearSha.Update(data.data(), image);
      if (IsEndPacket(hd)) {
        rear->DecreasePageCount();
        rearPages.push_back(rearSha.HexDigest());
        rearSha = qvtest::Sha256();
      }
      if (hd.type == PACKET_RELEASE_UNIT && hd.blJobFinished) break;
    }
  }
  if (bareRear) {
    // In memory the device read every rear byte straight into the rear pipe;
    // a file ring gives no room, so they all went through Write.
    const CExtPipe::Counters k = rear->GetCounters();
    EXPECT_GT(k.written, 0) << c.name;
    EXPECT_EQ(k.diskMode, c.cacheSize != 0) << c.name;
    EXPECT_EQ(k.committed, k.diskMode ? 0 : k.written) << c.name;
  }
  {
    // In memory the device read every front block straight into the front pipe,
    // its packet's header ahead of it.
    const CExtPipe::Counters k = pipe->GetCounters();
    EXPECT_EQ(k.committed, k.diskMode ? 0 : imagePacketBytes) << c.name;
  }
  if (c.pages) {
    const Manifest m = ReadManifest(getenv("QV_EMU_LOG"));
    EXPECT_EQ(pages, m.sha) << c.name;
    if (c.duplex) {
      EXPECT_EQ(rearPages, m.rearSha) << c.name;
    }
    if (c.model == Releasing) {
      // A reservation for each page, each released.
      EXPECT_EQ(m.reserves, 3u);
      EXPECT_EQ(m.releases, 3u);
    }
  }
  EndJob(item);
  // The job's pipe blocks (file rings have none) and work blocks wait for the
  // next job; the device's close gives them back.
  if (!c.cacheSize) {
    EXPECT_GT(qvpipe::KeptBlockCount(), 0u) << c.name;
  }
  EXPECT_GT(qvpipe::KeptJobBlockCount(), 0u) << c.name;
  EXPECT_EQ(QVTerminateDevice(kAPID, &h), 0);
  EXPECT_EQ(qvpipe::KeptBlockCount(), 0u) << c.name;
  EXPECT_EQ(qvpipe::KeptJobBlockCount(), 0u) << c.name;
  QVTerminateDriver(kAPID);
  SetDeviceTable(nullptr);
}

TEST_P(IOThreadOnEmulator, PacketsAndPages) {
  const Case &c = GetParam();
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  if (!qvtest::InStandInChild()) {
    char dir[] = "/tmp/qviotXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string scn = std::string(dir) + "/a.scn", log = std::string(dir) + "/a.log";
    const std::string meminfo = std::string(dir) + "/" + kMemInfoName;
    FILE *f = fopen(scn.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "serial IOT\nvendor Norvex\nmodel QZ58\n%s", c.sheets);
    fclose(f);
    f = fopen(meminfo.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "MemAvailable: %llu kB\n", kPinnedAvailableKb);
    fclose(f);
    qvtest::RunInStandInChild("*IOThreadOnEmulator.PacketsAndPages/" + name.substr(name.find('/') + 1), scn, log);
    unlink(scn.c_str());
    unlink(log.c_str());
    unlink(meminfo.c_str());
    rmdir(dir);
    return;
  }
  RunCase(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, IOThreadOnEmulator, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                           std::string n = i.param.name;
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
