// Usage upload against a recording HTTP listener on 127.0.0.1 (ephemeral port):
// exact request bytes, the opt-in rule, peers that close, refuse or never answer,
// and the token kept out of the log. Tests never connect to any other address.
#include <cstring>
#include <string>
#include <vector>

#include "api/QorloManager.h"
#include "api/testing/LibraryFixture.h"
#include "api/testing/UploadRecorder.h"

namespace {

// 64 lower-case hex digits, the form QorloReadSettings accepts; the refusal rows below are made
// from it by changing one property at a time.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Part of the expected request, so it is compared byte for byte: a change to the header the
// library sends has to be made here too.
const std::string kAgent =
    "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10.12; rv:53.0) Gecko/20100101 Firefox/53.0\r\n";

using UploadRecorder = pmtest::HttpRecorder;

// Uploads run with their settings in the test folder's ini file and their log in the same folder.
// A test writes keys with configure(), sends to an HttpRecorder, then compares what the listener
// received and what the log says. The listener's received() or connected() joins its thread, so
// the recorded bytes are complete when they are compared.
class Upload : public pmtest::LibraryTest {
 protected:
  // The base SetUp comes first: it creates the folder and zeroes the debug level and path, which
  // would undo an earlier debugInto().
  void SetUp() override {
    pmtest::LibraryTest::SetUp();
    QorloResetSettings();
    debugInto(3);
  }
  // Upload settings are process-wide, so they are reset here as well, or the next test would start
  // with this one's token and host.
  void TearDown() override {
    QorloResetSettings();
    pmtest::LibraryTest::TearDown();
  }
  // Short time limit: the tests wait for time-outs that end the calls.
  void configure(const std::string &keys) {
    // The file is replaced, not extended: each call starts from the 150 ms limit plus the given
    // keys. Each key needs its own line end.
    writeIni("[Pixmend]\nUploadTimeoutMs=150\n" + keys);
    QorloReadSettings();
  }
  std::string log() const { return pmtest::readFile(dir + "/DebugLog.Log"); }
  static size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character after a hit, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// The whole expected request. auth is either empty or a complete header line with its own line
// end, so that leaving it out leaves no blank line, which would end the headers early.
std::string Request(const std::string &line, const std::string &host, const std::string &auth, size_t length,
                    const std::string &body) {
  return "POST /debug/uploadlog?" + line + " HTTP/1.1\r\nHost: " + host + "\r\n" + auth + kAgent +
         "Content-Type: text/plain\r\nContent-length: " + std::to_string(length) + "\r\n\r\n" + body;
}

// Each row goes to an address given by the caller, so no UploadHost is needed. The rows cover
// names with characters to drop, a name that filters down to nothing, an empty body that is still
// sent, and a body with NUL, CR, LF and 0xff, which arrives whole only if the length is used
// instead of a terminator.
TEST_F(Upload, RequestBytesForCallerAddress) {
  configure("UploadToken=" + kToken + "\n");
  struct Case {
    const char *log, *file;
    std::string body;
    const char *line;
  } cases[] = {
      {"a b/c", "scan_01-x.tif", "hello", "logtype=abc&filename=scan_01-x.tif"},
      {"angle", "/?&= %", "x", "logtype=angle&filename="},
      {"empty", "f", "", "logtype=empty&filename=f"},
      {"bin", "b", std::string("\0\r\n\xff", 4), "logtype=bin&filename=b"},
  };
  for (const auto &c : cases) {
    // A listener serves one connection by default, so each row needs its own, with its own port in
    // the Host header.
    UploadRecorder server(UploadRecorder::Mode::Answer);
    const std::string ip = "127.0.0.1";
    Qorlo_UploadData_Interface(c.body.data(), static_cast<int>(c.body.size()), const_cast<char *>(c.log),
                               const_cast<char *>(c.file), const_cast<char *>(ip.c_str()), server.port());
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(server.received(),
              Request(c.line, host, "Authorization: Bearer " + kToken + "\r\n", c.body.size(), c.body))
        << c.log;
  }
  // Read after the loop, so the search for the token covers the log of all four uploads.
  const std::string text = log();
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_NE(text.find("Qorlo_UploadData_Interface In"), std::string::npos);
  EXPECT_NE(text.find("response: HTTP/1.1 200 OK"), std::string::npos);
}

// InitializeLib alone must read the settings here: neither configure() nor QorloReadSettings() is
// called. The token has the right length, but its last character is no hex digit. The address
// "1.2.3" has three groups and does not parse, so the configured host and port replace it and the
// caller's port 9.
TEST_F(Upload, ConfiguredHostReadByFirstStartWithoutToken) {
  UploadRecorder server(UploadRecorder::Mode::Answer);
  // A token of the wrong form is refused: no Authorization line.
  writeIni("[Pixmend]\nUploadTimeoutMs=150\nUploadHost=127.0.0.1\nUploadPort=" + std::to_string(server.port()) +
           "\nUploadToken=" + kToken.substr(0, 63) + "G\n");
  ASSERT_EQ(InitializeLib(nullptr), 0);
  const char body[] = "log text";
  Qorlo_UploadData_Interface(body, 8, const_cast<char *>("log"), const_cast<char *>("f.txt"),
                             const_cast<char *>("1.2.3"), 9);
  EXPECT_EQ(server.received(), Request("logtype=log&filename=f.txt", "127.0.0.1:" + std::to_string(server.port()),
                                       "", 8, "log text"));
  const std::string text = log();
  EXPECT_NE(text.find("szIP = DEFAULT"), std::string::npos);
  EXPECT_NE(text.find("UploadToken refused"), std::string::npos);
}

// The first two calls lack a destination: the ini file gives a port but no UploadHost, and the
// address is NULL or has five groups. The other three have a good address but bad input, and these
// alone log the failed input check, hence the count of 3.
TEST_F(Upload, NothingSentUnlessConfiguredOrAddressed) {
  UploadRecorder server(UploadRecorder::Mode::Answer);
  configure("UploadPort=" + std::to_string(server.port()) + "\n");
  const char body[] = "b";
  Qorlo_UploadData_Interface(body, 1, const_cast<char *>("l"), const_cast<char *>("f"), nullptr, server.port());
  Qorlo_UploadData_Interface(body, 1, const_cast<char *>("l"), const_cast<char *>("f"),
                             const_cast<char *>("127.0.0.1.5"), server.port());
  // A NULL body or name, or a negative length, sends nothing even to a given address.
  const char *ip = "127.0.0.1";
  Qorlo_UploadData_Interface(nullptr, 0, const_cast<char *>("l"), const_cast<char *>("f"), const_cast<char *>(ip),
                             server.port());
  Qorlo_UploadData_Interface(body, -1, const_cast<char *>("l"), const_cast<char *>("f"), const_cast<char *>(ip),
                             server.port());
  Qorlo_UploadData_Interface(body, 1, nullptr, const_cast<char *>("f"), const_cast<char *>(ip), server.port());
  // connected() tells the listener to stop, yet a connection already waiting is still accepted and
  // recorded, so a stray upload cannot slip by.
  EXPECT_FALSE(server.connected());
  EXPECT_EQ(count(log(), "input check failed"), 3u);
}

// The listener reads the complete request before closing, so the failure belongs to waiting for
// the answer and not to sending.
TEST_F(Upload, PeerThatClosesWithoutAnswerGivesOneRecvFailure) {
  configure("");
  UploadRecorder server(UploadRecorder::Mode::CloseSilently);
  const char body[] = "abc";
  Qorlo_UploadData_Interface(body, 3, const_cast<char *>("l"), const_cast<char *>("f"),
                             const_cast<char *>("127.0.0.1"), server.port());
  EXPECT_NE(server.received().find("\r\n\r\nabc"), std::string::npos);
  EXPECT_EQ(count(log(), "recv failed"), 1u);
}

TEST_F(Upload, PeerThatNeverAnswersIsLeftAfterTheTimeLimit) {
  configure("");
  UploadRecorder server(UploadRecorder::Mode::NeverAnswer);
  const char body[] = "abc";
  Qorlo_UploadData_Interface(body, 3, const_cast<char *>("l"), const_cast<char *>("f"),
                             const_cast<char *>("127.0.0.1"), server.port());
  EXPECT_TRUE(server.connected());
  // EAGAIN is what a socket receive reports when its time limit runs out, which tells this case
  // from a connection the peer closed.
  EXPECT_EQ(count(log(), "recv failed: " + std::to_string(EAGAIN)), 1u);
}

// The socket stays bound until the call is over, so no other process can take the port; without
// listen() the connection is refused.
TEST_F(Upload, RefusedConnectionIsLogged) {
  configure("");
  // A port that was just free: bound, never listened on.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  const char body[] = "abc";
  Qorlo_UploadData_Interface(body, 3, const_cast<char *>("l"), const_cast<char *>("f"),
                             const_cast<char *>("127.0.0.1"), ntohs(a.sin_port));
  close(fd);
  EXPECT_NE(log().find("connect failed: " + std::to_string(ECONNREFUSED)), std::string::npos);
}

TEST_F(Upload, PeerClosingDuringALargeBodyLeavesTheProcessAlive) {
  configure("");
  UploadRecorder server(UploadRecorder::Mode::CloseAtOnce);
  // 8 MiB against the listener's small receive window: the client is still sending when the peer
  // closes. Writing to a closed connection raises SIGPIPE by default, which would end the test
  // process.
  std::vector<char> body(8u << 20, 'x');
  Qorlo_UploadData_Interface(body.data(), static_cast<int>(body.size()), const_cast<char *>("l"),
                             const_cast<char *>("f"), const_cast<char *>("127.0.0.1"), server.port());
  EXPECT_TRUE(server.connected());
  EXPECT_NE(log().find("send failed"), std::string::npos) << log();
}

TEST_F(Upload, OversizeAndOddAnswersAreCutAndTerminated) {
  configure("");
  // 5000 bytes are cut to 1023, so no run of 1024 may appear in the log. The second answer is 19
  // bytes long with a NUL after the first 12, and the logged text ends there.
  struct Case {
    std::string answer, logged;
  } cases[] = {
      {std::string(5000, 'A'), "bytes received: 1023"},
      {std::string("HTTP/1.1 200\0hidden", 19), "response: HTTP/1.1 200\n"},
  };
  for (const auto &c : cases) {
    // A fresh log for each row, or the text of an earlier answer could satisfy the search.
    unlink((dir + "/DebugLog.Log").c_str());
    UploadRecorder server(UploadRecorder::Mode::Answer, c.answer);
    const char body[] = "abc";
    Qorlo_UploadData_Interface(body, 3, const_cast<char *>("l"), const_cast<char *>("f"),
                               const_cast<char *>("127.0.0.1"), server.port());
    server.received();
    const std::string text = log();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_EQ(text.find(std::string(1024, 'A')), std::string::npos);
  }
}

// A host of 200 characters is taken and one of 201 refused. Port 70000 falls back to 18080, while
// time limits are clamped: 5 becomes 100 and 999999 becomes 60000. Keys under another section have
// no effect.
TEST_F(Upload, SettingsBoundsAndDefaults) {
  struct Case {
    std::string keys;
    bool host;
    unsigned short port;
    int timeoutMs;
  } cases[] = {
      {"", false, 18080, 5000},
      {"[Pixmend]\nUploadHost=" + std::string(200, 'h') + "\nUploadPort=70000\nUploadTimeoutMs=5\n", true, 18080, 100},
      {"[Pixmend]\nUploadHost=" + std::string(201, 'h') + "\nUploadPort=8080\nUploadTimeoutMs=999999\n", false, 8080,
       60000},
      {"[Other]\nUploadHost=example\n", false, 18080, 5000},
  };
  for (const auto &c : cases) {
    writeIni(c.keys);
    QorloReadSettings();
    char host[QORLO_HOST_MAX + 1];
    unsigned short port = 0;
    EXPECT_EQ(QorloConfiguredHost(host, sizeof host, &port), c.host) << c.keys;
    EXPECT_EQ(QorloTimeoutMs(), c.timeoutMs) << c.keys;
    // The port is checked with a host that is sure to be present, as the row's own may be refused.
    // The row's section line is cut off; for the empty row find() gives npos, and npos + 1 wraps
    // to 0, leaving an empty string.
    writeIni("[Pixmend]\nUploadHost=h\n" + c.keys.substr(c.keys.find('\n') + 1));
    if (c.keys.rfind("[Pixmend]", 0) == 0) {
      QorloReadSettings();
      ASSERT_TRUE(QorloConfiguredHost(host, sizeof host, &port));
      EXPECT_EQ(port, c.port) << c.keys;
    }
  }
  char token[QORLO_TOKEN_LEN + 1];
  // One character short, one too many, upper-case digits, and a space in the last place.
  for (const std::string &t : {kToken.substr(1), kToken + "0", std::string(64, 'A'), kToken.substr(0, 63) + " "}) {
    writeIni("[Pixmend]\nUploadToken=" + t + "\n");
    QorloReadSettings();
    EXPECT_FALSE(QorloToken(token)) << t;
  }
  // Characters 1 to 62 are common to the three refused tokens made from kToken, so one search
  // covers them all.
  EXPECT_EQ(log().find(kToken.substr(1, 62)), std::string::npos);
}

// The result is 4 for an address and 0 for a refusal. An empty group counts as 0, so "1..2.3"
// gives 1, 0, 2, 3, but there must be exactly three dots.
TEST(UploadUnit, ParseIPv4) {
  struct Case {
    const char *text;
    int result;
    uint8_t bytes[4];
  } cases[] = {
      {"192.168.1.10", 4, {192, 168, 1, 10}},
      {nullptr, 0, {}},
      {"", 0, {}},
      {"1.2.3", 0, {}},
      {"1.2.3.4.5", 0, {}},
      {"256.1.1.1", 0, {}},
      {"1.1.1.256", 0, {}},
      {"123.123.123.1234", 0, {}},   // 16 characters, a group above 255
      {"100.100.100.1000", 0, {}},
      {"10.100.100.100.1", 0, {}},
      {"1.2.3.4x", 0, {}},
      {"111.111.111.1111", 0, {}},
      {"1.1.1.1         ", 0, {}},
      {"12345678901234567", 0, {}},  // 17 characters
      {"1..2.3", 4, {1, 0, 2, 3}},
      {"...", 4, {0, 0, 0, 0}},
      {"255.255.255.255", 4, {255, 255, 255, 255}},
      {"4294967296.1.1.1", 0, {}},   // would wrap to 0 in 32 bits
  };
  for (const auto &c : cases) {
    // Filled with 9, which no accepted row expects, so a byte left unwritten shows up.
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(Qorlo_ParseIPv4(c.text, out), c.result) << (c.text ? c.text : "NULL");
    if (c.result == 4) {
      EXPECT_EQ(memcmp(out, c.bytes, 4), 0) << c.text;
    }
  }
}

// Characters outside letters, digits, dot, hyphen and underscore are dropped, not replaced; both
// bytes of a UTF-8 letter go.
TEST(UploadUnit, FilterName) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"a b/c", "abc"}, {"A-z_0.9", "A-z_0.9"}, {"%&=?\xc3\xa9", ""}, {"", ""}};
  for (const auto &c : cases) {
    char buf[32];
    Qorlo_FilterName(c.in, buf);
    EXPECT_STREQ(buf, c.out);
  }
}

}  // namespace
