// The scan-link service transport against a small service process started by
// the test: its own queues (keyed on a temporary device file) and areas and
// lock files under names of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/RunTool.h"
#include "transport/testing/ScannerIds.h"
#include "transport/CXRIO.h"
#include "base/QvIoSettings.h"
#include "base/QvStatus.h"
#include "transport/XrlDeviceFile.h"

namespace {

std::string DeviceFilePath() { return XrlDeviceFilePath(); }

// The status bytes built in Command() begin with 0x12 0x34, this id with its high byte first, so
// the two must change together.
const WORD kServiceCtrlId = 0x1234;
// One is the lowest type a message queue allows, and the service takes the lowest waiting type
// first, so a control message overtakes requests still in the queue.
constexpr long kTestControl = 1;  // test-to-service messages: 0 stop, 1 answer the held interrupt

// Uses the machine's own byte order, which both ends of a local queue share. The copy goes through
// memcpy because a payload offset need not be aligned for a DWORD.
DWORD Get32(const BYTE *p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}
void Put32(BYTE *p, DWORD v) { memcpy(p, &v, 4); }

// What the service saw, in memory shared with the test.
struct ServiceLog {
  // Raised after the entry is written, so a test that sees a new count finds that entry filled in.
  std::atomic<int> count;
  struct Entry {
    long type;
    DWORD size;
    BYTE wait;
  } entries[512];
  // Adds up the sizes stated in the bulk-out requests; the service does not look at the bytes
  // themselves.
  std::atomic<long> bytesReceived;
};

// Tests fill this by position, as in {2, false, 0, false, 0}, so the order of the fields matters.
// silentBulkIn is left out there and stays false.
struct ServiceConfig {
  int pendingBulkIn = 0;       // bulk-in requests answered "pending" first
  bool overCount = false;      // bulk-in replies claim more than was asked
  // Zero turns this off, since a queue message must have a type above zero.
  long failType = 0;           // requests of this type get a failure status
  bool holdInterrupt = false;  // answer interrupt requests only when told
  int emptyReplies = 0;        // bulk-in replies with no data, before the data
  bool silentBulkIn = false;   // bulk-in requests get no reply at all
};

class Service {
public:
  // The log is mapped before the fork, so both processes work on the same one. The child runs the
  // service while the constructor waits for its one-byte verdict; once ok is true, a client can
  // count on finding the queues and areas in place.
  Service(const std::string &suffix, const ServiceConfig &config) : suffix(suffix), cfg(config) {
    log = static_cast<ServiceLog *>(
        mmap(nullptr, sizeof(ServiceLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (log) ServiceLog();
    int ready[2];
    // Without a pipe there is no child: pid stays -1, ok stays false and the destructor sends no
    // stop message.
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      Run(ready[1]);
      // _exit skips the exit handlers and buffered output inherited from the test process, and the
      // child never returns into the test body.
      _exit(0);
    }
    // The parent has to drop its copy of the write end. Otherwise a child that died before writing
    // would leave the read below waiting for ever instead of seeing the end of the pipe.
    close(ready[1]);
    char c = 0;
    ok = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~Service() {
    // The wait matters as much as the stop message. Queue keys come from the device file, not from
    // the suffix, so the next service in the same test uses the same keys and could pick up queues
    // this child is about to remove.
    if (pid > 0) {
      Control(0);
      int status;
      waitpid(pid, &status, 0);
    }
    munmap(log, sizeof(ServiceLog));
  }
  void Control(BYTE what) {
    msgXR m{};
    m.mtype = kTestControl;
    m.payload[0] = what;
    msgsnd(QueueId(77), &m, sizeof(m.payload), 0);
  }
  // Flag 0 only looks a queue up and gives a negative result when there is none, which lets a test
  // check that the queues are gone.
  static int QueueId(int project) { return msgget(ftok(DeviceFilePath().c_str(), project), 0); }
  // Keeps the order of arrival, so a test can compare a whole run of transfer sizes.
  std::vector<ServiceLog::Entry> Requests(long type) const {
    std::vector<ServiceLog::Entry> r;
    for (int i = 0; i < log->count; ++i)
      if (log->entries[i].type == type) r.push_back(log->entries[i]);
    return r;
  }

  bool ok = false;
  ServiceLog *log = nullptr;

private:
  void *Map(int area) {
    const std::string name = std::string("/") + CXRClient::AreaName(area) + suffix;
    // O_EXCL turns a name already in use into an error, which reaches the test as ok == false,
    // instead of sharing an area left by something else.
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, CXRClient::AreaSize(area)) != 0) return nullptr;
    void *p = mmap(nullptr, CXRClient::AreaSize(area), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    return p == MAP_FAILED ? nullptr : p;
  }

  // The service: answers each request type as a scanner behind it would.
  void Run(int readyFd) {
    BYTE *area[XR_AREAS];
    for (int i = 0; i < XR_AREAS; ++i) area[i] = static_cast<BYTE *>(Map(i));
    const std::string path = DeviceFilePath();
    int requests = msgget(ftok(path.c_str(), 77), IPC_CREAT | 0600);
    int replies = msgget(ftok(path.c_str(), 78), IPC_CREAT | 0600);
    bool good = requests >= 0 && replies >= 0;
    for (BYTE *a : area) good = good && a;
    if (write(readyFd, good ? "y" : "n", 1) != 1 || !good) return;
    close(readyFd);

    // Data and status form one stream. A sense command gives 47 bytes: a read of 44 takes the data
    // and the next read of 3 takes the status.
    std::vector<BYTE> toHost;  // the device's answer to the last command
    size_t toHostAt = 0;
    int pending = cfg.pendingBulkIn, empty = cfg.emptyReplies;
    bool heldInterrupt = false;
    msgXR heldReply{};
    // Counts empty polls in a row, each at least 1 ms long, so a service whose test has died ends
    // by itself after 30 seconds or somewhat more.
    for (int idle = 0; idle < 30000;) {
      msgXR m;
      // The negative type accepts every type up to XRMSG_INTERRUPT_IN, and IPC_NOWAIT lets the
      // idle count go on while the queue is empty.
      if (msgrcv(requests, &m, sizeof(m.payload), -XRMSG_INTERRUPT_IN, IPC_NOWAIT) < 0) {
        usleep(1000);
        ++idle;
        continue;
      }
      idle = 0;
      // Handled ahead of the logging, so control messages do not appear among the requests a test
      // counts.
      if (m.mtype == kTestControl) {
        if (m.payload[0] == 0) break;
        if (heldInterrupt) msgsnd(replies, &heldReply, sizeof(heldReply.payload), 0);
        heldInterrupt = false;
        continue;
      }
      // Offset 8 carries the size in a request but the status in a reply; offset 12 of a reply
      // carries the byte count.
      const DWORD size = Get32(m.payload + 8);
      int n = log->count;
      if (n < 512) log->entries[n] = {m.mtype, size, m.payload[0]};
      log->count = n + 1;
      msgXR r = m;
      // A reply's type is its request's type plus five, which keeps replies to different kinds of
      // request apart in one queue.
      r.mtype = m.mtype + 5;
      Put32(r.payload + 8, XR_STATUS_DONE);
      Put32(r.payload + 12, 0);
      // Tested first, so a refused command is not carried out and a refused read takes nothing
      // from the stream.
      if (m.mtype == cfg.failType) {
        Put32(r.payload + 8, 0xC0000011);
      } else if (m.mtype == XRMSG_CONTROL_OUT) {
        Command(area[XR_CONTROL_OUT], &toHost);
        // Whatever was left unread of the previous answer is dropped with it.
        toHostAt = 0;
      } else if (m.mtype == XRMSG_BULK_OUT) {
        log->bytesReceived += size;
      } else if (m.mtype == XRMSG_BULK_IN) {
        // The request is already logged; leaving out the reply is what keeps the client waiting.
        if (cfg.silentBulkIn) continue;
        // Pending and empty answers do not move the stream on, so the data still arrives whole
        // once they have run out.
        if (pending > 0) {
          --pending;
          Put32(r.payload + 8, XR_STATUS_PENDING);
        } else if (empty > 0) {
          --empty;
        } else {
          DWORD count = DWORD(std::min<size_t>(size, toHost.size() - toHostAt));
          memcpy(area[XR_BULK_IN], toHost.data() + toHostAt, count);
          toHostAt += count;
          // Only the claimed count is too high. The copy above stays within what was asked for, so
          // the client has to notice the fault from the number alone.
          Put32(r.payload + 12, cfg.overCount ? size + 1 : count);
        }
      } else if (m.mtype == XRMSG_INTERRUPT_IN) {
        const BYTE report[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        memcpy(area[XR_INTERRUPT_IN], report, 8);
        Put32(r.payload + 12, 8);
        // The report is in the area by now, but the client waits for the reply message, which is
        // kept back until control message 1.
        if (cfg.holdInterrupt) {
          heldInterrupt = true;
          heldReply = r;
          continue;
        }
      }
      msgsnd(replies, &r, sizeof(r.payload), 0);
    }
    // These queues and named areas outlive the process that made them, so the service removes them
    // itself on the stop message or the idle limit.
    msgctl(requests, IPC_RMID, nullptr);
    msgctl(replies, IPC_RMID, nullptr);
    for (int i = 0; i < XR_AREAS; ++i)
      shm_unlink((std::string("/") + CXRClient::AreaName(i) + suffix).c_str());
  }

  // A scanner's answers: inquiry, sense and image reads, then good status.
  static void Command(const BYTE *cmd, std::vector<BYTE> *out) {
    out->clear();
    // Most significant byte first: 300,000 is 00 04 93 E0. The inquiry branch uses only the low
    // byte.
    const DWORD length = DWORD(cmd[7]) << 24 | DWORD(cmd[8]) << 16 | DWORD(cmd[9]) << 8 | cmd[10];
    if (cmd[0] == 0xE3) {
      out->assign(44, 0);
      (*out)[0] = 0x12, (*out)[1] = 0x34, (*out)[2] = 0x70;
    } else if (cmd[0] == 0xE2) {
      // Byte 4 steers the driver's second inquiry: it asks for 5 bytes, finds 30 here and then
      // asks for 30.
      out->assign(cmd[10], 0x20);
      (*out)[0] = 0x12, (*out)[1] = 0x34, (*out)[3] = 0, (*out)[4] = 30;
    } else if (cmd[0] == 0xA8) {
      // 251 does not divide the area size of 131072, so the second area starts with the value 50,
      // not 0, and a repeated or misplaced area shows in the comparison.
      for (DWORD i = 0; i < length; ++i) out->push_back(BYTE(i % 251));
    }
    // A command without data towards the host, such as a send, gets just these three bytes.
    out->insert(out->end(), {0x12, 0x34, 0});
  }

  std::string suffix;
  ServiceConfig cfg;
  pid_t pid = -1;
};

class ServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    QvSetIoTimeouts(3000, 0);
    char tmpl[] = "/tmp/qvsvcXXXXXX";
    home = mkdtemp(tmpl);
    const char *h = getenv("HOME");
    hadHome = h != nullptr;
    // Copied before setenv, which may make the pointer from getenv invalid.
    if (h) savedHome = h;
    setenv("HOME", home.c_str(), 1);
    mkdir((home + "/Documents").c_str(), 0700);
    mkdir((home + "/Documents/XRL").c_str(), 0700);
    // The file must exist because ftok makes the queue keys from it. The temporary stream closes
    // it at the end of the statement.
    std::ofstream(home + "/Documents/XRL/XRL.json") << "{}";
    NewSuffix();
  }
  // Names no other test (or test run) uses.
  void NewSuffix() {
    static int serial = 0;
    suffix = "_qvtest" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    // Kept because a lock file stays behind when its client closes; TearDown removes those of
    // every suffix in the list.
    suffixes.push_back(suffix);
  }
  void TearDown() override {
    for (const std::string &s : suffixes)
      for (int i = 0; i < XR_AREAS; ++i) unlink((std::string(CXRClient::LockPath(i)) + s).c_str());
    if (hadHome) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
    qvtest::runTool({"rm", "-rf", home});
    QvSetIoTimeouts(0, 0);
  }
  // Tests create the transport after the service, so it is destroyed first, while the service is
  // still there.
  std::unique_ptr<CXRIO> Open() {
    auto io = std::make_unique<CXRIO>(suffix.c_str(), kServiceCtrlId);
    QvDrvDeviceInformation r{};
    r.LinkType = QV_LINK_VIRTUAL;
    if (!io->InitializeDevice(&r)) return nullptr;
    return io;
  }
  std::string home, savedHome, suffix;
  std::vector<std::string> suffixes;
  bool hadHome = false;
};

TEST_F(ServiceTest, ExchangesCommandsThroughTheService) {
  Service service(suffix, {});
  ASSERT_TRUE(service.ok);
  auto io = Open();
  ASSERT_NE(io, nullptr);
  BYTE inquiry[64], table[7];
  ASSERT_TRUE(io->Inquiry(inquiry, sizeof(inquiry), table, sizeof(table)));
  EXPECT_EQ(inquiry[4], 30);
  ASSERT_TRUE(io->RequestSense(0));

  // 300,000 bytes come in areas' worth: 131072, 131072, 37856.
  std::vector<BYTE> image(300000);
  ASSERT_TRUE(io->Read(image.data(), DWORD(image.size()), 0));
  for (size_t i = 0; i < image.size(); ++i)
    if (image[i] != BYTE(i % 251)) FAIL() << "byte " << i;
  std::vector<DWORD> sizes;
  for (auto &e : service.Requests(XRMSG_BULK_IN)) sizes.push_back(e.size);
  // Inquiries of 5 and 30 bytes, a sense of 44 and the image, each followed by a 3-byte status.
  // That is four commands, although the image alone took three reads.
  const std::vector<DWORD> expected = {5, 3, 30, 3, 44, 3, 131072, 131072, 37856, 3};
  EXPECT_EQ(sizes, expected);
  EXPECT_EQ(service.Requests(XRMSG_CONTROL_OUT).size(), 4u);

  // Sends longer than an area go in several requests.
  std::vector<BYTE> block(200000, 0x5A);
  ASSERT_TRUE(io->Send(block.data(), DWORD(block.size()), 0x103));
  sizes.clear();
  for (auto &e : service.Requests(XRMSG_BULK_OUT)) sizes.push_back(e.size);
  EXPECT_EQ(sizes, (std::vector<DWORD>{131072, 68928}));
  EXPECT_EQ(service.log->bytesReceived, 200000);
}

TEST_F(ServiceTest, ServiceFaultsFailTheExchange) {
  // Three empty replies have to be tolerated, while a run of 1000 has to end in failure instead of
  // an endless loop.
  struct Case {
    const char *name;
    ServiceConfig config;
    bool ok;
  } cases[] = {
      {"pending, then data", {2, false, 0, false, 0}, true},
      {"a few empty replies", {0, false, 0, false, 3}, true},
      {"empty replies only", {0, false, 0, false, 1000}, false},
      {"more bytes than asked for", {0, true, 0, false, 0}, false},
      {"command refused", {0, false, XRMSG_CONTROL_OUT, false, 0}, false},
      {"read refused", {0, false, XRMSG_BULK_IN, false, 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NewSuffix();
    {
      Service service(suffix, c.config);
      ASSERT_TRUE(service.ok);
      auto io = Open();
      ASSERT_NE(io, nullptr);
      ASSERT_TRUE(io->IoLockStart());
      EXPECT_EQ(io->RequestSense(0), c.ok);
      EXPECT_EQ(io->GetLastStatus(), c.ok ? 0 : -VORL_SYSTEM_ERROR);
      if (c.config.pendingBulkIn) {
        // A pending reply repeats the request at once.
        EXPECT_EQ(service.Requests(XRMSG_BULK_IN).size(), 2u + c.config.pendingBulkIn);
      }
    }
  }
}

// Only the cancel can end these waits: the time limit is far away.
TEST_F(ServiceTest, CancelBreaksAWaitForTheService) {
  ServiceConfig pendingForever, silent;
  pendingForever.pendingBulkIn = 1 << 30;
  silent.silentBulkIn = true;
  for (const ServiceConfig &config : {pendingForever, silent}) {
    NewSuffix();
    Service service(suffix, config);
    ASSERT_TRUE(service.ok);
    auto io = Open();
    ASSERT_NE(io, nullptr);
    // Ten minutes, set after the open, so the first open still runs under the fixture's 3 seconds.
    QvSetIoTimeouts(600000, 0);
    ASSERT_TRUE(io->IoLockStart());
    // The delay gives RequestSense time to get into its wait. The thread uses io by reference, so
    // it is joined before io goes out of scope.
    std::thread canceller([&] {
      usleep(300000);
      io->CancelIo();
    });
    EXPECT_FALSE(io->RequestSense(0));
    EXPECT_EQ(io->GetLastStatus(), -VORL_SYSTEM_ERROR);
    canceller.join();
  }
}

TEST_F(ServiceTest, ButtonReadWaitsForTheOutstandingRequest) {
  ServiceConfig config;
  config.holdInterrupt = true;
  Service service(suffix, config);
  ASSERT_TRUE(service.ok);
  auto io = Open();
  ASSERT_NE(io, nullptr);
  BYTE report[8];
  // Marks what the driver leaves alone: the device sends eight bytes, but the caller's eighth must
  // still be 0xEE.
  memset(report, 0xEE, sizeof(report));
  // No event within a second: true, zeros, and the request stays outstanding.
  ASSERT_TRUE(io->GetButtonStatus(report));
  EXPECT_EQ(std::vector<BYTE>(report, report + 7), std::vector<BYTE>(7, 0));
  EXPECT_EQ(report[7], 0xEE);
  EXPECT_TRUE(io->GetClient()->InterruptOutstanding());
  // Sent only after the first read gave up, when the service already holds the request. Any
  // earlier it could overtake the request in the queue and find nothing to release.
  service.Control(1);  // the event happens
  ASSERT_TRUE(io->GetButtonStatus(report));
  EXPECT_EQ(std::vector<BYTE>(report, report + 7), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(io->GetClient()->InterruptOutstanding());
  auto requests = service.Requests(XRMSG_INTERRUPT_IN);
  ASSERT_EQ(requests.size(), 1u);  // the second read sent no new request
  EXPECT_EQ(requests[0].size, 8u);
  EXPECT_EQ(requests[0].wait, 1);
}

TEST_F(ServiceTest, LeavesTheServiceObjectsAlone) {
  {
    Service service(suffix, {});
    ASSERT_TRUE(service.ok);
    auto io = Open();
    ASSERT_NE(io, nullptr);
    io.reset();
    // The client went; the service's queues and areas stay.
    EXPECT_GE(Service::QueueId(77), 0);
    EXPECT_GE(Service::QueueId(78), 0);
    int fd = shm_open((std::string("/") + CXRClient::AreaName(XR_BULK_IN) + suffix).c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    struct stat st;
    // The lock file remains after the client has gone; lstat looks at the name itself and would
    // not follow a link.
    ASSERT_EQ(lstat((std::string(CXRClient::LockPath(XR_BULK_IN)) + suffix).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Without a service the open fails; the queues the client made are its own,
  // owner-only, and go with it.
  {
    // The service removed its areas at the end of the block above, so this client can make queues
    // but finds no shared memory to open.
    CXRClient client(suffix.c_str());
    ASSERT_TRUE(client.InitMsgQueue());
    msqid_ds ds;
    ASSERT_EQ(msgctl(client.GetRequestQueue(), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
    EXPECT_FALSE(client.InitSharedMemory());
  }
  EXPECT_LT(Service::QueueId(77), 0);
  EXPECT_LT(Service::QueueId(78), 0);
  auto io = std::make_unique<CXRIO>(suffix.c_str(), kServiceCtrlId);
  QvDrvDeviceInformation r{};
  EXPECT_FALSE(io->InitializeDevice(&r));
  EXPECT_EQ(io->GetLastStatus(), -VORL_SYSTEM_ERROR);
}

TEST_F(ServiceTest, RefusesALinkInPlaceOfALockFile) {
  Service service(suffix, {});
  ASSERT_TRUE(service.ok);
  const std::string target = home + "/target";
  std::ofstream(target) << "";
  // The target exists, so following the link would find a file to open; the refusal has to come
  // from the link itself.
  ASSERT_EQ(symlink(target.c_str(), (std::string(CXRClient::LockPath(XR_BULK_IN)) + suffix).c_str()), 0);
  EXPECT_EQ(Open(), nullptr);
}

TEST_F(ServiceTest, ListsTheDeviceOfTheFileWhenTheTableServesIt) {
  const std::string file = home + "/Documents/XRL/XRL.json";
  char ids[64];
  // VID is written with lower-case hex digits and PID with upper-case ones.
  snprintf(ids, sizeof(ids), "\"VID\": \"%04x\", \"PID\": \"%04X\"", unsigned(QV_USB_VENDOR_ID),
           unsigned(QV_USB_PRODUCT_ID));
  std::ofstream(file) << "{\"VendorName\": \"Norvex\", \"ProductName\": \"QZ58\", \"SerialNo\": \"S1\", "
                      << ids << ", \"IpAddr\": \"10.0.0.9\", \"ScSiPort\": 80}";
  QvDrvDeviceInformation *list = nullptr;
  unsigned long count = 0;
  CXRIO::GetDeviceList(&list, &count, qvtest::AcceptScannerIds);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list->LinkType, DWORD(QV_LINK_VIRTUAL));
  EXPECT_EQ(list->Block.Usb.wVID, QV_USB_VENDOR_ID);
  EXPECT_STREQ(list->szSerialNumber, "S1");
  EXPECT_STREQ(list->szLinkAddress, "10.0.0.9");
  delete[] list;

  std::ofstream(file) << "{\"VendorName\": \"Other\", \"ProductName\": \"X\", \"SerialNo\": \"S1\", "
                         "\"VID\": \"1111\", \"PID\": \"2222\", \"IpAddr\": \"10.0.0.9\", \"ScSiPort\": 80}";
  // The list still holds the freed pointer here, so the call has to set it to null itself.
  CXRIO::GetDeviceList(&list, &count, qvtest::AcceptScannerIds);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

TEST_F(ServiceTest, NeedsHomeAndTheDeviceFile) {
  unsetenv("HOME");
  CXRClient client(suffix.c_str());
  EXPECT_FALSE(client.InitMsgQueue());
  // Now there is a path but no file behind it, a separate way for the queue setup to fail.
  setenv("HOME", (home + "/missing").c_str(), 1);
  CXRClient other(suffix.c_str());
  EXPECT_FALSE(other.InitMsgQueue());
}

}  // namespace
