// The scan-link direct transport against a scripted endpoint on a loopback port.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "transport/CXRIO_DIRECTLINK.h"
#include "base/QvIoSettings.h"
#include "base/QvStatus.h"
#include "transport/XrlDeviceFile.h"
#include "transport/testing/LinkPeer.h"

namespace {

using qvtest::LinkPeer;
using qvtest::LinkRequest;
using Bytes = std::vector<uint8_t>;

// The id each transport object is built with. The scripted sense and status replies begin with the
// same two bytes, high byte first: 0x12, 0x34.
const WORD kCtrlId = 0x1234;

// A loopback port on which nobody listens.
WORD UnusedPort() {
  // Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
  // socket never listens and is closed at once, so a connect to that port finds no listener.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Each test scripts the peer, runs the client against it and joins the peer before looking at the
// requests it recorded, since the script runs beside the test. Closing the client's link first is
// what ends the scripts that loop on Next.
class DirectLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    CXRClient_DIRECTLINK::SetSettleDelayForTest(0);
    // Two seconds is less than the 2500 ms the silent peer sleeps in
    // RefusesRepliesThatDoNotAnswer, so there the client has to give up by itself.
    QvSetIoTimeouts(0, 2000);
  }
  void TearDown() override {
    // Set before the join: a script that still polls this flag would otherwise keep Join waiting.
    stopPeer = true;
    peer.Join();
    CXRClient_DIRECTLINK::SetSettleDelayForTest(1000);
    QvSetIoTimeouts(0, 0);
  }
  // The defaults match the greeting that Device sends, apart from the serial number's case.
  // Endpoints 1, 2 and 3 are the numbers the tests look for in the recorded requests.
  QvDrvDeviceInformation Record(WORD vid = 0xA1B2, WORD pid = 0xC3D4, const char *serial = "sn001",
                                DWORD limit = 131072) {
    QvDrvDeviceInformation r{};
    r.LinkType = QV_LINK_VIRTUAL;
    r.Block.Usb.wVID = vid;
    r.Block.Usb.wPID = pid;
    snprintf(r.szSerialNumber, sizeof(r.szSerialNumber), "%s", serial);
    snprintf(r.szLinkAddress, sizeof(r.szLinkAddress), "127.0.0.1");
    r.wLinkPort = peer.port();
    r.byBulkInEndpoint = 1;
    r.byBulkOutEndpoint = 2;
    r.byInterruptInEndpoint = 3;
    r.dwMaxTransferSize = limit;
    return r;
  }
  // Greets as the record's device, then runs the rest of the script.
  static LinkPeer::Script Device(std::function<void(int)> rest) {
    // The script keeps its own copy of rest, but rest often refers to locals of the test body.
    // Those must live until peer.Join() returns.
    return [rest](LinkPeer &, int fd) {
      if (LinkPeer::Greet(fd, "a1b2&c3d4&SN001")) rest(fd);
    };
  }
  std::atomic<bool> stopPeer{false};  // ends scripts that wait for it; outlives the peer
  LinkPeer peer;
};

TEST_F(DirectLinkTest, GreetingDecidesTheConnection) {
  struct Case {
    const char *name;
    std::string greeting;
    std::string serial;
    bool ok;
    int status;
  };
  // The text before the serial number, "a1b2&c3d4&", has 10 characters, and 10 + 115 = 125. The
  // cut therefore falls exactly before "TAIL", and what is left still matches the serial number
  // asked for.
  const std::string longSerial(115, 'S');
  const Case cases[] = {
      {"identification, serial in other case", "a1b2&c3d4&SN001", "sn001", true, 0},
      {"busy", "BUSY", "sn001", false, CXRClient_DIRECTLINK::CONNECT_BUSY},
      {"busy in other case", "Busy", "sn001", false, CXRClient_DIRECTLINK::CONNECT_BUSY},
      {"busy with a tail", "busy_42", "sn001", false, CXRClient_DIRECTLINK::CONNECT_BUSY},
      {"attached elsewhere", "HAVEREALDEVICEPLUGIN", "sn001", false,
       CXRClient_DIRECTLINK::CONNECT_ATTACHED},
      {"no scanner", "NODEVICE", "sn001", false, CXRClient_DIRECTLINK::CONNECT_NODEVICE},
      {"other serial", "a1b2&c3d4&SN002", "sn001", false, CXRClient_DIRECTLINK::CONNECT_FAIL},
      {"other product", "a1b2&c3d5&SN001", "sn001", false, CXRClient_DIRECTLINK::CONNECT_FAIL},
      {"not an identification", "hello", "sn001", false, CXRClient_DIRECTLINK::CONNECT_FAIL},
      {"over-long text", std::string(300, 'X'), "sn001", false, CXRClient_DIRECTLINK::CONNECT_FAIL},
      {"cut at 125 characters", "a1b2&c3d4&" + longSerial + "TAIL", longSerial, true, 0},
      {"closed without a greeting", "", "sn001", false, CXRClient_DIRECTLINK::CONNECT_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The script refers to the loop's case, which holds because each round joins the peer before
    // the next one begins.
    peer.Serve({[&c](LinkPeer &, int fd) { LinkPeer::Greet(fd, c.greeting); }});
    CXRClient_DIRECTLINK client;
    EXPECT_EQ(client.Connect("127.0.0.1", peer.port(), 0xA1B2, 0xC3D4, c.serial.c_str(), 3), c.ok);
    EXPECT_EQ(client.GetConnectStatus(), c.status);
    EXPECT_EQ(client.IsConnected(), c.ok);
    client.Disconnect();
    peer.Join();
  }
  // Nobody listening, and an address that is not one.
  CXRClient_DIRECTLINK client;
  EXPECT_FALSE(client.Connect("127.0.0.1", UnusedPort(), 0xA1B2, 0xC3D4, "sn001", 3));
  EXPECT_FALSE(client.Connect("localhost", peer.port(), 0xA1B2, 0xC3D4, "sn001", 3));
}

TEST_F(DirectLinkTest, ExchangesCommandsInHeaders) {
  Bytes sense(44, 0);
  sense[0] = 0x12, sense[1] = 0x34, sense[2] = 0x70;
  // A request with direction 0 carries data to the device, so its reply only confirms the length.
  // A read of 44 bytes gets the sense block, and the remaining reads get the 3-byte status that
  // closes an exchange.
  peer.Serve({Device([&](int fd) {
    LinkRequest q;
    while (LinkPeer::Next(fd, &q)) {
      peer.requests.push_back(q);
      if (q.direction == 0)
        LinkPeer::Reply(fd, q, 0, q.length, {});
      else if (q.length == 44)
        LinkPeer::Reply(fd, q, 0, 44, sense);
      else
        LinkPeer::Reply(fd, q, 0, 3, Bytes{0x12, 0x34, 0});
    }
  })});
  QvDrvDeviceInformation r = Record();
  std::unique_ptr<IoObject> io(CXRIO_DIRECTLINK::Create(&r, kCtrlId));
  ASSERT_NE(io, nullptr);
  ASSERT_TRUE(io->RequestSense(0));
  Bytes block(100, 0x77);
  ASSERT_TRUE(io->Send(block.data(), DWORD(block.size()), 0x103));
  // Destroying the transport closes the link, which ends the script's loop and lets Join return.
  io.reset();
  peer.Join();

  ASSERT_EQ(peer.requests.size(), 6u);
  // Two exchanges of three requests each: RequestSense sends a 12-byte command, reads 44 bytes and
  // reads the status; Send sends a command, writes its 100 bytes to endpoint 2 and reads the
  // status. Opening the device adds no request of its own.
  const struct {
    uint32_t direction, endpoint;
    uint16_t code;
    uint32_t length;
  } expected[] = {{0, 0, 23, 12}, {1, 1, 9, 44}, {1, 1, 9, 3}, {0, 0, 23, 12}, {0, 2, 9, 100}, {1, 1, 9, 3}};
  // Written out instead of using kXrlCommandSetup, so a change to that constant shows up here. The
  // bulk requests carry these bytes as well as the commands.
  const uint8_t setup[8] = {0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const LinkRequest &q = peer.requests[i];
    EXPECT_EQ(q.command, 1u);
    EXPECT_EQ(q.seq, i + 1);
    EXPECT_EQ(q.devid, 1u);
    EXPECT_EQ(q.direction, expected[i].direction);
    EXPECT_EQ(q.endpoint, expected[i].endpoint);
    EXPECT_EQ(q.code, expected[i].code);
    EXPECT_EQ(q.flags, 2u);
    EXPECT_EQ(q.length, expected[i].length);
    EXPECT_EQ(memcmp(q.setup, setup, 8), 0);
  }
  EXPECT_EQ(peer.requests[0].data[0], 0xE3);
  EXPECT_EQ(peer.requests[4].data, block);
}

TEST_F(DirectLinkTest, SplitsLongReadsAtTheTransferLimit) {
  peer.Serve({Device([&](int fd) {
    LinkRequest q;
    // The counter runs on from one reply to the next and wraps at 256, so byte i of the joined
    // data has to be i modulo 256; byte 131073, for example, is 1.
    uint8_t next = 0;
    while (LinkPeer::Next(fd, &q)) {
      peer.requests.push_back(q);
      Bytes d(q.length);
      for (auto &b : d) b = next++;
      LinkPeer::Reply(fd, q, 0, q.length, d);
    }
  })});
  QvDrvDeviceInformation r = Record();
  CXRIO_DIRECTLINK io(kCtrlId);
  ASSERT_TRUE(io.InitializeDevice(&r));
  // With a limit of 131072 this takes two full requests and a rest: 300000 - 2 * 131072 = 37856.
  Bytes data(300000);
  ASSERT_TRUE(io.GetClient()->Io(XRIO_BULK_IN, data.data(), DWORD(data.size())));
  io.TerminateDevice();
  peer.Join();
  ASSERT_EQ(peer.requests.size(), 3u);
  EXPECT_EQ(peer.requests[0].length, 131072u);
  EXPECT_EQ(peer.requests[1].length, 131072u);
  EXPECT_EQ(peer.requests[2].length, 37856u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(peer.requests[i].seq, i + 1);
  // FAIL leaves the test at the first wrong byte, where an EXPECT could report thousands of them.
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i] != uint8_t(i)) FAIL() << "byte " << i;
}

// Replies that are not the answer to the request fail the exchange, and the
// link does not hang or read past what was asked for.
TEST_F(DirectLinkTest, RefusesRepliesThatDoNotAnswer) {
  using Reply = std::function<void(int, const LinkRequest &)>;
  struct Case {
    const char *name;
    Reply reply;
    bool linkSurvives;  // the stream stays in step for the next exchange
  };
  // The link survives when a reply is well formed and carries just the bytes it announces, even if
  // it reports an error or comes up short, because the next header then starts where the client
  // expects it. In the other cases that position is lost or no complete reply arrives, and the
  // client has to drop the link.
  const Case cases[] = {
      {"wrong sequence number",
       [](int fd, const LinkRequest &q) { LinkPeer::Reply(fd, q, 0, q.length, Bytes(q.length), q.seq - 1); }, false},
      {"error status", [](int fd, const LinkRequest &q) { LinkPeer::Reply(fd, q, 0xFFFFFFE0, 0, {}); }, true},
      {"short transfer",
       [](int fd, const LinkRequest &q) { LinkPeer::Reply(fd, q, 0, q.length / 2, Bytes(q.length / 2)); }, true},
      {"more than asked", [](int fd, const LinkRequest &q) { LinkPeer::Reply(fd, q, 0, q.length + 1, Bytes(q.length + 1)); }, false},
      {"not a reply header",
       [](int fd, const LinkRequest &) { LinkPeer::SendAll(fd, Bytes(52, 0xFF).data(), 52); }, false},
      {"closed mid-transfer",
       [](int fd, const LinkRequest &q) {
         // A hand-made reply header with a matching sequence number that announces all 1000 bytes,
         // of which 500 follow before the hang-up. In the short transfer case the header itself
         // says 500, so nothing is outstanding there.
         uint8_t h[52] = {};
         qvtest::PutBe32(h, 3);
         qvtest::PutBe32(h + 4, q.seq);
         qvtest::PutBe32(h + 28, q.length);
         LinkPeer::SendAll(fd, h, 52);
         LinkPeer::SendAll(fd, Bytes(q.length / 2).data(), q.length / 2);
         shutdown(fd, SHUT_RDWR);
       }, false},
      {"silent peer", [](int, const LinkRequest &) { usleep(2500 * 1000); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    peer.Serve({Device([&](int fd) {
      LinkRequest q;
      // Nothing to answer if the link closed before a request came in.
      if (!LinkPeer::Next(fd, &q)) return;
      c.reply(fd, q);
      // A second request, answered properly.
      if (LinkPeer::Next(fd, &q)) LinkPeer::Reply(fd, q, 0, q.length, Bytes(q.length, 0x42));
    })});
    QvDrvDeviceInformation r = Record();
    CXRIO_DIRECTLINK io(kCtrlId);
    ASSERT_TRUE(io.InitializeDevice(&r));
    Bytes data(1000, 0);
    EXPECT_FALSE(io.GetClient()->Io(XRIO_BULK_IN, data.data(), 1000));
    EXPECT_EQ(io.GetClient()->IsConnected(), c.linkSurvives);
    // The same client is used again without reconnecting: a surviving link must carry a full
    // exchange, and a dropped one must fail again.
    EXPECT_EQ(io.GetClient()->Io(XRIO_BULK_IN, data.data(), 1000), c.linkSurvives);
    io.TerminateDevice();
    peer.Join();
  }
}

TEST_F(DirectLinkTest, ExchangeFailuresGiveSystemError) {
  peer.Serve({Device([&](int fd) {
    LinkRequest q;
    LinkPeer::Next(fd, &q);  // the command, then nothing: the peer goes away
  })});
  QvDrvDeviceInformation r = Record();
  std::unique_ptr<IoObject> io(CXRIO_DIRECTLINK::Create(&r, kCtrlId));
  ASSERT_NE(io, nullptr);
  // The command goes out, but the script returns without a reply and the link ends, so the call
  // has to fail with a status the caller can read.
  EXPECT_FALSE(io->RequestSense(0));
  EXPECT_EQ(io->GetLastStatus(), -VORL_SYSTEM_ERROR);
  EXPECT_FALSE(io->RequestSense(0));  // the link stays down: no reconnect
  EXPECT_EQ(io->GetLastStatus(), -VORL_SYSTEM_ERROR);
  io.reset();
  peer.Join();

  // A greeting other than the record's device fails the open.
  peer.Serve({[](LinkPeer &, int fd) { LinkPeer::Greet(fd, "NODEVICE"); }});
  // A failed open yields a null pointer, so there is no object left to release.
  EXPECT_EQ(CXRIO_DIRECTLINK::Create(&r, kCtrlId), nullptr);
}

TEST_F(DirectLinkTest, CancelBreaksAStalledRead) {
  QvSetIoTimeouts(0, 600000);  // only the cancel can end this wait
  // The peer answers nothing until the link closes or the fixture says so;
  // it touches no local of this body, which may end early.
  peer.Serve({Device([this](int fd) {
    LinkRequest q;
    LinkPeer::Next(fd, &q);
    // Waking every 50 ms lets the loop notice stopPeer even when the client stays quiet. A
    // received byte is thrown away; a result of zero or less from recv means the link is gone.
    while (!stopPeer) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char b;
        if (recv(fd, &b, 1, MSG_DONTWAIT) <= 0) return;  // the link closed
      }
    }
  })});
  QvDrvDeviceInformation r = Record();
  CXRIO_DIRECTLINK io(kCtrlId);
  ASSERT_TRUE(io.InitializeDevice(&r));
  // The delay gives the main thread time to block in its read, so the cancel arrives from another
  // thread in the middle of a transfer. The thread starts after the last ASSERT, because leaving
  // the body with it unjoined would end the whole program.
  std::thread canceller([&] {
    usleep(300000);
    io.CancelIo();
  });
  Bytes data(64);
  EXPECT_FALSE(io.GetClient()->Io(XRIO_BULK_IN, data.data(), 64));
  // The thread uses io by reference, so it must finish before the device is shut down.
  canceller.join();
  io.TerminateDevice();
  peer.Join();
}

TEST_F(DirectLinkTest, ReadsTheButtonBlock) {
  peer.Serve({Device([&](int fd) {
    LinkRequest q;
    while (LinkPeer::Next(fd, &q)) {
      peer.requests.push_back(q);
      Bytes b(20);
      // Each byte holds its own position, so the report shows which part of the block was taken:
      // bytes 4 to 10 of the 20.
      for (size_t i = 0; i < 20; ++i) b[i] = uint8_t(i);
      LinkPeer::Reply(fd, q, 0, 20, b);
    }
  })});
  QvDrvDeviceInformation r = Record();
  CXRIO_DIRECTLINK io(kCtrlId);
  ASSERT_TRUE(io.InitializeDevice(&r));
  BYTE report[8];
  // The fill value reveals a write past the seventh byte.
  memset(report, 0xEE, sizeof(report));
  ASSERT_TRUE(io.GetButtonStatus(report));
  EXPECT_EQ(Bytes(report, report + 7), (Bytes{4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(report[7], 0xEE);  // the report is 7 bytes
  io.TerminateDevice();
  peer.Join();
  // One plain read of 20 bytes from bulk-in endpoint 1 does it, with no command before it and no
  // use of interrupt endpoint 3.
  ASSERT_EQ(peer.requests.size(), 1u);
  EXPECT_EQ(peer.requests[0].direction, 1u);
  EXPECT_EQ(peer.requests[0].endpoint, 1u);
  EXPECT_EQ(peer.requests[0].length, 20u);
}

// Builds an interface descriptor of 9 bytes followed by 7 bytes per endpoint. Each pair is an
// endpoint's address and type: {0x81, 2} is bulk endpoint 1 towards the host, {0x02, 2} bulk
// endpoint 2 away from it, and type 3 is interrupt.
Bytes Interface(uint8_t cls, std::vector<std::pair<uint8_t, uint8_t>> endpoints) {
  Bytes b = {9, 4, 0, 0, uint8_t(endpoints.size()), cls, 0, 0, 0};
  for (auto &e : endpoints) b.insert(b.end(), {7, 5, e.first, e.second, 0x00, 0x02, 0});
  return b;
}

Bytes Configuration(std::vector<Bytes> interfaces) {
  Bytes c = {9, 2, 0, 0, uint8_t(interfaces.size()), 1, 0, 0x80, 50};
  for (auto &i : interfaces) c.insert(c.end(), i.begin(), i.end());
  // The total length is known only once the interfaces are appended, and goes in low byte first.
  // The scanner alone gives 9 + 9 + 3 * 7 = 39.
  c[2] = uint8_t(c.size()), c[3] = uint8_t(c.size() >> 8);
  return c;
}

TEST(DirectLinkDiscovery, FindsTheScannerInterfaceEndpoints) {
  const Bytes scanner = Interface(0xFF, {{0x81, 2}, {0x02, 2}, {0x83, 3}});
  const Bytes printer = Interface(7, {{0x84, 2}, {0x05, 2}});
  struct Case {
    const char *name;
    Bytes config;
    int declared;  // interfaces the head declares; -1: as built
    BYTE in, out, interrupt;
  } cases[] = {
      {"scanner only", Configuration({scanner}), -1, 1, 2, 3},
      {"printer then scanner", Configuration({printer, scanner}), -1, 1, 2, 3},
      {"printer only", Configuration({printer}), -1, 0, 0, 0},
      {"fewer interfaces declared", Configuration({printer, scanner}), 1, 0, 0, 0},
      {"cut inside the endpoints", Configuration({scanner}), -1, 1, 0, 0},
      {"endpoint count beyond the data", Configuration({Interface(0xFF, {{0x81, 2}})}), -1, 1, 0, 0},
  };
  // Of 39 bytes 29 remain: 18 for the two heads, 7 for the first endpoint and 4 of the second.
  // Only the bulk-in endpoint is complete, so the other two must come back as 0.
  cases[4].config.resize(cases[4].config.size() - 10);
  // Byte 4 of the interface, behind the 9-byte configuration head, is its endpoint count. It now
  // claims 200 where one follows, so the parser has to stop at the end of the data.
  cases[5].config[9 + 4] = 200;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at 9, which no case expects, proves that a 0 was written by the parser and not left
    // over.
    BYTE in = 9, out = 9, interrupt = 9;
    BYTE declared = c.declared < 0 ? c.config[4] : BYTE(c.declared);
    CXRIO_DIRECTLINK::ParseConfiguration(c.config.data(), DWORD(c.config.size()), declared, &in,
                                         &out, &interrupt);
    EXPECT_EQ(in, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(interrupt, c.interrupt);
  }
}

// A printer interface, then the scanner's with unusual endpoint numbers.
Bytes ScannerConfiguration() {
  // The scanner's endpoints come out as 2, 1 and 5, unlike the 1, 2 and 3 used elsewhere, so
  // numbers that were assumed and not read would show. The printer's endpoint 4 must not be picked
  // up.
  return Configuration({Interface(7, {{0x84, 2}}), Interface(0xFF, {{0x82, 2}, {0x01, 2}, {0x85, 3}})});
}

// Listing: the device file names the endpoint, which must answer as that
// device and give its descriptors.
class DirectLinkListTest : public DirectLinkTest {
protected:
  void SetUp() override {
    DirectLinkTest::SetUp();
    // mkdtemp writes the final name into this buffer, so it has to be a writable array. The new
    // folder becomes HOME, which keeps the user's own device file out of the test.
    char tmpl[] = "/tmp/qvlinkXXXXXX";
    home = mkdtemp(tmpl);
    const char *h = getenv("HOME");
    if (h) savedHome = h;
    setenv("HOME", home.c_str(), 1);
    mkdir((home + "/Documents").c_str(), 0700);
    mkdir((home + "/Documents/XRL").c_str(), 0700);
  }
  void TearDown() override {
    setenv("HOME", savedHome.c_str(), 1);
    qvtest::runTool({"rm", "-rf", home});
    DirectLinkTest::TearDown();
  }
  // The argument is raw JSON placed after the port, so it is either empty or starts with a comma.
  // One identifier has a 0x prefix and the other has none; both forms must be read as hexadecimal.
  void WriteDeviceFile(const std::string &deviceType) {
    std::ofstream(home + "/Documents/XRL/XRL.json")
        << "{\"VendorName\": \"Norvex\", \"ProductName\": \"QZ58\", \"SerialNo\": \"SN001\", "
           "\"VID\": \"a1b2\", \"PID\": \"0xC3D4\", \"IpAddr\": \"127.0.0.1\", \"ScSiPort\": "
        << peer.port() << deviceType << "}\n";
  }
  // Answers descriptor reads; `lie` makes one reply's actual length wrong.
  LinkPeer::Script Descriptors(int lie = -1) {
    return Device([this, lie](int fd) {
      const Bytes config = ScannerConfiguration();
      const Bytes device = {18, 1, 0, 2, 0, 0, 0, 64, 0xB2, 0xA1, 0xD4, 0xC3, 0, 1, 1, 2, 3, 1};
      LinkRequest q;
      int n = 0;
      while (LinkPeer::Next(fd, &q)) {
        peer.requests.push_back(q);
        // The length asked for is in setup bytes 6 and 7, low byte first, and byte 3 is 1 for the
        // device descriptor. Cutting to that length makes one configuration serve both the 9-byte
        // head and the full read.
        uint32_t want = uint32_t(q.setup[6]) | uint32_t(q.setup[7]) << 8;
        Bytes d = q.setup[3] == 1 ? device : config;
        d.resize(want);
        // Requests count from 0 on each link: device descriptor, configuration head, whole
        // configuration. The shortened reply announces its true length, so the framing stays
        // intact and only the descriptor is incomplete.
        if (n++ == lie) d.pop_back();
        LinkPeer::Reply(fd, q, 0, uint32_t(d.size()), d);
      }
    });
  }
  std::string home, savedHome;
};

TEST_F(DirectLinkListTest, ListsTheDeviceOfTheFile) {
  WriteDeviceFile("");
  peer.Serve({Descriptors()});
  QvDrvDeviceInformation *list = nullptr;
  unsigned long count = 0;
  CXRIO_DIRECTLINK::GetDeviceList(&list, &count, nullptr);
  peer.Join();
  ASSERT_EQ(count, 1u);
  // The list comes from new[] and belongs to the caller, so it needs the array form of delete.
  std::unique_ptr<QvDrvDeviceInformation[]> owner(list);
  EXPECT_EQ(list->LinkType, DWORD(QV_LINK_VIRTUAL));
  EXPECT_EQ(list->Block.Usb.wVID, 0xA1B2);
  EXPECT_EQ(list->Block.Usb.wPID, 0xC3D4);
  EXPECT_STREQ(list->szSerialNumber, "SN001");
  EXPECT_STREQ(list->szLinkAddress, "127.0.0.1");
  EXPECT_EQ(list->wLinkPort, peer.port());
  EXPECT_EQ(list->byBulkInEndpoint, 2);
  EXPECT_EQ(list->byBulkOutEndpoint, 1);
  EXPECT_EQ(list->byInterruptInEndpoint, 5);
  EXPECT_EQ(list->dwMaxTransferSize, 131072u);
  ASSERT_EQ(peer.requests.size(), 3u);
  // The configuration is 9 + 16 + 30 = 55 bytes long, which fits the low length byte. The third
  // request must ask for exactly the total that the 9-byte head announced.
  const uint8_t total = uint8_t(ScannerConfiguration().size());
  const uint8_t setups[3][8] = {{0x80, 6, 0, 1, 0, 0, 18, 0}, {0x80, 6, 0, 2, 0, 0, 9, 0},
                                {0x80, 6, 0, 2, 0, 0, total, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(peer.requests[i].seq, uint32_t(i + 1));
    EXPECT_EQ(peer.requests[i].code, 11);
    EXPECT_EQ(peer.requests[i].direction, 1u);
    EXPECT_EQ(peer.requests[i].endpoint, 0u);
    EXPECT_EQ(memcmp(peer.requests[i].setup, setups[i], 8), 0) << i;
  }

  // With this device type the listing reports half the transfer limit, 65536 in place of 131072.
  // The first list still belongs to owner, so list can be reused for the second.
  WriteDeviceFile(", \"DeviceType\": 1");
  peer.requests.clear();
  peer.Serve({Descriptors()});
  CXRIO_DIRECTLINK::GetDeviceList(&list, &count, nullptr);
  peer.Join();
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list->dwMaxTransferSize, 65536u);
  delete[] list;
}

TEST_F(DirectLinkListTest, ListsNothingWhenTheEndpointDoesNotAnswerAsTheDevice) {
  struct Case {
    const char *name;
    LinkPeer::Script script;
  };
  const Case cases[] = {
      {"busy", [](LinkPeer &, int fd) { LinkPeer::Greet(fd, "BUSY"); }},
      {"other device", [](LinkPeer &, int fd) { LinkPeer::Greet(fd, "a1b2&c3d4&SN999"); }},
      {"short device descriptor", Descriptors(0)},
      {"short configuration", Descriptors(2)},
  };
  // The file is valid and the same for each case, so an empty listing can only be due to the
  // endpoint's answers.
  WriteDeviceFile("");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    peer.Serve({c.script});
    // Neither start value is a valid result, so the checks below prove that a failed listing
    // resets both the pointer and the count.
    QvDrvDeviceInformation *list = reinterpret_cast<QvDrvDeviceInformation *>(1);
    unsigned long count = 7;
    CXRIO_DIRECTLINK::GetDeviceList(&list, &count, nullptr);
    peer.Join();
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
  }
}

}  // namespace
