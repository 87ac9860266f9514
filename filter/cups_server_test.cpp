// The filter under a real CUPS server: a private cupsd on 127.0.0.1 with a
// file device, jobs sent with lp, cancelled with cancel, and the printer's
// attributes read back with ipptool.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver_feature.h"
#include "filter_support/filter_run.h"
#include "qvgdi_stream.h"

namespace {

constexpr const char* kCupsLib = "/usr/lib/cups";

// Binding with port 0 lets the kernel pick an unused port, which getsockname then reads back. The
// socket is closed before the return so that cupsd can listen on that port. The result is -1 when
// either call fails, which SetUp checks.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// True as soon as something listens on the loopback port; SetUp uses it to learn that cupsd is
// ready.
bool Connects(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A private cupsd, started and stopped by the test.
class CupsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here comes before the fork, so pid_ is still -1 and TearDown has nothing to stop.
    for (const char* tool : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/cancel",
                             "/usr/bin/lpstat", "/usr/bin/ipptool", "gs", "jbgtopbm"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    // mkdir makes one level at a time, so a parent such as "spool" has to stand before
    // "spool/tmp".
    for (const char* sub : {"conf", "spool", "spool/tmp", "log", "cache", "state", "bin", "bin/filter"})
      ASSERT_EQ(mkdir(dir_.File(sub).c_str(), 0755), 0) << sub;
    // Run as root, cupsd starts the filters as its unprivileged user, which
    // must reach the filter's files.
    chmod(dir_.path().c_str(), 0755);
    // ServerBin will point at the private bin folder, so the installed helpers are linked into it.
    // The filters are linked one by one because bin/filter must be a real folder that can also
    // take the filter under test.
    for (const char* sub : {"backend", "daemon", "cgi-bin", "driver", "monitor", "notifier"})
      symlink((std::string(kCupsLib) + "/" + sub).c_str(), dir_.File(std::string("bin/") + sub).c_str());
    if (DIR* d = opendir((std::string(kCupsLib) + "/filter").c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
          symlink((std::string(kCupsLib) + "/filter/" + e->d_name).c_str(),
                  dir_.File(std::string("bin/filter/") + e->d_name).c_str());
      closedir(d);
    }
    // The link's name is the program name in the server's log, which ErrorStateAndCancel searches
    // for.
    ASSERT_EQ(symlink(QV_FILTER_PROGRAM, dir_.File("bin/filter/rastertoqvgdi").c_str()), 0);

    const std::string root = dir_.path();
    // FileDevice permits the file: device that AddQueue sets. SetEnv hands the scenario's path to
    // the filters, so a test can rewrite that file after the server has started. TempDir is the
    // folder SpoolFilesLeft looks into.
    WriteFileText(dir_.File("conf/cups-files.conf"),
                  "FileDevice Yes\nServerRoot " + root + "/conf\nStateDir " + root +
                      "/state\nCacheDir " + root + "/cache\nServerBin " + root +
                      "/bin\nRequestRoot " + root + "/spool\nTempDir " + root +
                      "/spool/tmp\nAccessLog " + root + "/log/access_log\nErrorLog " + root +
                      "/log/error_log\nPageLog " + root + "/log/page_log\nSetEnv VELMON_SCENARIO " +
                      dir_.File("scenario") + "\nSetEnv LSAN_OPTIONS suppressions=" +
                      dir_.File("lsan.supp") + "\n");
    // In sanitizer builds: libcups keeps a few strings of its PPD cache when
    // job options are mapped; the filter's own leaks are checked by its direct runs.
    WriteFileText(dir_.File("lsan.supp"), "leak:libcups.so\n");
    // The tests search error_log for messages of the filter, so the level is debug, and a
    // MaxLogSize of 0 turns log rotation off, which keeps them in one file. JobKillDelay gives a
    // cancelled filter 20 seconds to end by itself before it is killed.
    WriteFileText(dir_.File("conf/cupsd.conf"),
                  "Listen 127.0.0.1:" + std::to_string(port_) +
                      "\nBrowsing Off\nWebInterface No\nLogLevel debug\nMaxLogSize 0\n"
                      "DefaultAuthType None\nPreserveJobHistory Yes\nJobKillDelay 20\n"
                      "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                      "<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n</Policy>\n");
    WriteFileText(dir_.File("scenario"), "printer qv usb://Norvex/QZ58\nsupply 42\n");

    // With -f cupsd stays in the foreground and remains the direct child, so pid_ can be waited
    // for and signalled. Its environment holds just the three variables listed, nothing from the
    // test's own.
    pid_ = fork();
    if (pid_ == 0) {
      const std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", home = "HOME=" + root;
      const std::string conf = dir_.File("conf/cupsd.conf"), files = dir_.File("conf/cups-files.conf");
      const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
      const char* envp[] = {path.c_str(), home.c_str(), "LANG=C", nullptr};
      execve("/usr/sbin/cupsd", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      // Reached only when execve fails. _exit leaves without running the test program's exit
      // handlers in the child, and the parent's loop sees the child end.
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    bool up = false;
    // Up to 200 tries with pauses of 100 ms, about 20 seconds. The child is checked before the
    // port, so a cupsd that rejects its configuration fails the test at once with its log.
    for (int i = 0; i < 200 && !up; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process is already reaped; TearDown must not signal that number again.
        pid_ = -1;
        FAIL() << "cupsd ended: " << ReadFileText(dir_.File("log/error_log")).substr(0, 3000);
      }
      up = Connects(port_);
      if (!up) Pause(100);
    }
    ASSERT_TRUE(up) << "cupsd did not listen";
  }

  // Allows about 10 seconds for a regular end, then kills. Either way the server is reaped before
  // dir_, which holds its files, is destroyed.
  void TearDown() override {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) return;
      Pause(100);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }

  // CUPS_SERVER directs the client tools to the private server instead of the system's.
  RunResult Client(std::vector<std::string> argv, int timeout = 30) {
    RunSpec spec;
    spec.program = argv[0];
    spec.argv = argv;
    spec.env = {"CUPS_SERVER=127.0.0.1:" + std::to_string(port_), "HOME=" + dir_.path(), "LANG=C"};
    spec.timeoutSeconds = timeout;
    return RunProgram(spec);
  }
  static std::string Text(const RunResult& r) { return std::string(r.out.begin(), r.out.end()) + r.err; }

  // The extra text is appended to the PPD, so it must be whole PPD lines. The queue prints to
  // qv.prn, which Output parses, and -E after -p enables it and lets it accept jobs.
  void AddQueue(DWORD driverFeature, const std::string& extra) {
    WriteFileText(dir_.File("qv.ppd"), PpdWith(QV_FILTER_PPD, QV_VELMON_DIR, driverFeature) + extra);
    RunResult r = Client({"/usr/sbin/lpadmin", "-p", "qv", "-E", "-v", "file://" + dir_.File("qv.prn"),
                          "-P", dir_.File("qv.ppd")});
    ASSERT_EQ(r.exitStatus, 0) << Text(r);
  }

  // A PDF of n pages; page k carries k black bars.
  std::string Document(int pages) {
    std::string ps = "%!PS\n";
    for (int k = 1; k <= pages; ++k) {
      // Bars are 30 high and start 60 apart, at 600, 540 and 480 for page 3, so they never
      // overlap. More bars mean more black dots, by which the tests tell the pages apart.
      for (int b = 0; b < k; ++b)
        ps += "72 " + std::to_string(600 - b * 60) + " 300 30 rectfill\n";
      ps += "showpage\n";
    }
    WriteFileText(dir_.File("doc.ps"), ps);
    const std::string pdf = dir_.File("doc" + std::to_string(pages) + ".pdf");
    EXPECT_EQ(RunTool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                       "-sOutputFile=" + pdf, dir_.File("doc.ps")}),
              0);
    return pdf;
  }

  std::string Submit(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/lp", "-d", "qv"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = Client(argv);
    EXPECT_EQ(r.exitStatus, 0) << Text(r);
    // "request id is qv-N (1 file(s))"
    std::string text = Text(r);
    size_t at = text.find("qv-");
    // Cuts from "qv-" to the next space, giving "qv-7" for job 7; the text is empty when lp
    // printed no id.
    return at == std::string::npos ? "" : text.substr(at, text.find(' ', at) - at);
  }

  // Waits (bounded) until the queue holds no unfinished job.
  bool WaitIdle(int seconds) {
    for (int i = 0; i < seconds * 5; ++i) {
      // A client that fails may print nothing too, so empty output counts as idle only with exit
      // status 0.
      RunResult r = Client({"/usr/bin/lpstat", "-o", "qv"});
      if (r.exitStatus == 0 && r.out.empty()) return true;
      Pause(200);
    }
    return false;
  }

  // ipptool puts the address from its command line in place of $uri. The reply comes back as text,
  // and the callers search it for attribute names and values.
  std::string PrinterAttributes() {
    WriteFileText(dir_.File("attrs.test"),
                  "{\nOPERATION Get-Printer-Attributes\nGROUP operation-attributes-tag\n"
                  "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                  "ATTR uri printer-uri $uri\nATTR keyword requested-attributes marker-levels,printer-state-reasons\n"
                  "STATUS successful-ok\nDISPLAY marker-levels\nDISPLAY printer-state-reasons\n}\n");
    RunResult r = Client({"/usr/bin/ipptool", "ipp://127.0.0.1:" + std::to_string(port_) + "/printers/qv",
                          dir_.File("attrs.test")});
    return Text(r);
  }

  // The end of the server's log, for failure messages.
  std::string LogTail() {
    const std::string log = ReadFileText(dir_.File("log/error_log"));
    return log.size() > 6000 ? log.substr(log.size() - 6000) : log;
  }

  // A stream that does not parse is recorded as a failure, yet the test goes on with whatever job
  // holds.
  QvgdiJob Output() {
    QvgdiJob job;
    std::string error;
    EXPECT_TRUE(ParseQvgdiStream(ReadFileBytes(dir_.File("qv.prn")), &job, &error)) << error;
    return job;
  }

  bool SpoolFilesLeft() {
    bool found = false;
    if (DIR* d = opendir(dir_.File("spool/tmp").c_str())) {
      while (dirent* e = readdir(d)) found |= strncmp(e->d_name, "qvspool", 7) == 0;
      closedir(d);
    }
    return found;
  }

  // Shared by the helpers: all files lie under dir_, and a pid_ of -1 means that no server is
  // running.
  TempDir dir_;
  int port_ = -1;
  pid_t pid_ = -1;
};

// Collated duplex copies made by the filter: 3 copies of 2, 1, blank, 3.
TEST_F(CupsServer, CollatedDuplexCopies) {
  AddQueue(0, "");
  const std::string pdf = Document(3);
  Submit({"-n", "3", "-o", "Collate=true", "-o", "sides=two-sided-long-edge", pdf});
  ASSERT_TRUE(WaitIdle(120)) << LogTail();
  QvgdiJob job = Output();
  // Three pages are padded to four sides, and 3 copies of 4 make 12.
  ASSERT_EQ(job.pages.size(), 12u) << LogTail();
  // The copies are already in the stream, so the printer must not multiply them again.
  EXPECT_TRUE(job.HasLine("@PJL SET COPIES=1"));
  EXPECT_TRUE(job.HasLine("@PJL SET DUPLEX=ON"));
  EXPECT_FALSE(job.hostCancel);
  // Compares side i of copies 1 and 2 with copy 0, for example pages 5 and 9 with page 1.
  for (size_t i = 0; i < 4; ++i)
    for (size_t copy = 1; copy < 3; ++copy)
      EXPECT_EQ(job.pages[i].header.blackDots, job.pages[copy * 4 + i].header.blackDots) << i;
  // Page 2 comes first in each copy, so index 0 holds two bars and index 1 holds one.
  const uint32_t d2 = job.pages[0].header.blackDots, d1 = job.pages[1].header.blackDots;
  const uint32_t blank = job.pages[2].header.blackDots, d3 = job.pages[3].header.blackDots;
  EXPECT_EQ(blank, 0u);
  EXPECT_LT(d1, d2);
  EXPECT_LT(d2, d3);
  // Every page decodes with the JBIG reference decoder.
  for (size_t i = 0; i < 4; ++i) {
    const std::string in = dir_.File("p" + std::to_string(i) + ".jbg");
    const std::string out = dir_.File("p" + std::to_string(i) + ".pbm");
    const std::string entity = QvgdiJbigEntity(job.pages[i]);
    WriteFileText(in, entity);
    EXPECT_EQ(RunTool({"jbgtopbm", in, out}), 0) << i;
    // "P4" opens a binary PBM file, so the decoder wrote an image.
    std::string header = ReadFileText(out).substr(0, 2);
    EXPECT_EQ(header, "P4") << i;
  }
  EXPECT_FALSE(SpoolFilesLeft());
  EXPECT_NE(PrinterAttributes().find("marker-levels"), std::string::npos);
}

// The printer reports an error: CUPS shows the filter's state reason and
// toner level; a cancel ends the job through the termination path.
TEST_F(CupsServer, ErrorStateAndCancel) {
  // Replaces SetUp's scenario, and has to be written before the job is submitted.
  WriteFileText(dir_.File("scenario"), "printer qv usb://Norvex/QZ58\nsupply 42\nerrors 7\n");
  AddQueue(DF_ABORT_ON_ERROR, "*qvStatusPoll: \"200\"\n*qvStatusTimeout: \"60000\"\n");
  const std::string id = Submit({"-o", "sides=two-sided-long-edge", "-n", "2", "-o", "Collate=true",
                                 Document(2)});
  ASSERT_FALSE(id.empty());
  std::string attrs;
  bool seen = false;
  for (int i = 0; i < 60 && !seen; ++i) {
    attrs = PrinterAttributes();
    // The reason and the toner level of the scenario must show up in the same reply.
    seen = attrs.find("other-error") != std::string::npos && attrs.find("42") != std::string::npos;
    if (!seen) Pause(200);
  }
  ASSERT_TRUE(seen) << attrs << LogTail();

  RunResult c = Client({"/usr/bin/cancel", id});
  EXPECT_EQ(c.exitStatus, 0) << Text(c);
  // A cancelled job can leave the queue while its filter is still closing down, so an idle queue
  // is not enough and the log is polled next, for about 30 seconds or more.
  ASSERT_TRUE(WaitIdle(60));
  // The filter finishes its close block before the server is stopped.
  bool ended = false;
  for (int i = 0; i < 150 && !ended; ++i) {
    const std::string log = ReadFileText(dir_.File("log/error_log"));
    ended = log.find("rastertoqvgdi) exited") != std::string::npos ||
            log.find("rastertoqvgdi) stopped") != std::string::npos ||
            log.find("rastertoqvgdi) crashed") != std::string::npos;
    if (!ended) Pause(200);
  }
  EXPECT_TRUE(ended);
  // The filter saw the signal: the reason is withdrawn and no spool file is left.
  bool cleared = false;
  for (int i = 0; i < 50 && !cleared; ++i) {
    cleared = PrinterAttributes().find("other-error") == std::string::npos;
    if (!cleared) Pause(200);
  }
  EXPECT_TRUE(cleared);
  EXPECT_FALSE(SpoolFilesLeft());
  const std::string log = ReadFileText(dir_.File("log/error_log"));
  // A "STATE:" message with a minus sign removes a reason from the printer, so this shows that the
  // filter itself withdrew it.
  EXPECT_NE(log.find("STATE: -other-error"), std::string::npos);
}

}  // namespace
