// The log folder and the save-copy folder are shared with every local user:
// files planted there by others (or left open to them) never receive job
// data, never block the filter, and never change the job stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <future>
#include <string>

#include "filter_log.h"
#include "filter_support/filter_run.h"
#include "port_output.h"

namespace {

constexpr uid_t kOtherUid = 54321;  // a user that is not us

enum class Plant { Nothing, FolderOfOther, OpenFolder, FileOfOther, Symlink, Fifo, HardLink };

struct PlantCase {
  const char* name;
  Plant plant;
  bool needsRoot;  // files of another owner can only be made as root
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

const PlantCase kCases[] = {
    {"folder owned by another user", Plant::FolderOfOther, true},
    {"folder writable by group and others", Plant::OpenFolder, false},
    {"planted file of another owner", Plant::FileOfOther, true},
    {"symbolic link", Plant::Symlink, false},
    {"FIFO", Plant::Fifo, false},
    {"hard link", Plant::HardLink, false},
};

// A private root holding the shared folder "shared" and a file "victim"
// that the planted name may point to.
class SharedFolder : public ::testing::TestWithParam<PlantCase> {
 protected:
  void SetUp() override {
    if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
    folder_ = root_.File("shared");
    victim_ = root_.File("victim");
    WriteFileText(victim_, "victim");
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  }
  void TearDown() override {
    SetLogFolder("/tmp/cups");
    CloseSaveCopy();
  }

  // Makes the case's trap around folder_/name.
  void PlantAt(const std::string& name) {
    const std::string path = folder_ + "/" + name;
    switch (GetParam().plant) {
      case Plant::Nothing: break;
      case Plant::FolderOfOther: ASSERT_EQ(chown(folder_.c_str(), kOtherUid, kOtherUid), 0); break;
      case Plant::OpenFolder: ASSERT_EQ(chmod(folder_.c_str(), 0777), 0); break;
      case Plant::FileOfOther:
        WriteFileText(path, "victim");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        ASSERT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
        victim_ = path;
        break;
      case Plant::Symlink: ASSERT_EQ(symlink(victim_.c_str(), path.c_str()), 0); break;
      case Plant::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        fifo_ = path;
        break;
      case Plant::HardLink: ASSERT_EQ(link(victim_.c_str(), path.c_str()), 0); break;
    }
  }

  // Runs op on a thread; true when it came back within a few seconds. A
  // writer stuck on the FIFO is released by opening its other end.
  bool ReturnsPromptly(const std::function<void()>& op) {
    auto done = std::async(std::launch::async, op);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
    if (!fifo_.empty()) {
      int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
      done.wait();
      if (fd >= 0) close(fd);
    }
    return false;
  }

  std::string FifoOrVictimText() { return fifo_.empty() ? ReadFileText(victim_) : "victim"; }

  TempDir root_;
  std::string folder_, victim_, fifo_;
};

TEST_P(SharedFolder, LogLinesGoToStandardErrorInstead) {
  PlantAt("printer.log");
  SetLogFolder(folder_.c_str());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ReturnsPromptly([] { DbgMessage("Job", "title %s", "payroll"); }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "DEBUG: [---filter---][--Job--] title payroll\n");
  EXPECT_EQ(FifoOrVictimText(), "victim");
}

TEST_P(SharedFolder, NoSaveCopyAndTheSameJobStream) {
  PlantAt("job42.prn");
  const std::string printerPath = root_.File("printer");
  FILE* printer = fopen(printerPath.c_str(), "wb");
  ASSERT_TRUE(printer);
  BOOL opened = TRUE;
  EXPECT_TRUE(ReturnsPromptly([&] { opened = OpenSaveCopy(folder_.c_str(), "42"); }));
  EXPECT_FALSE(opened);
  const char stream[] = "\x1b" "E page bytes";
  WritePort(stream, 1, sizeof stream, printer);
  CloseSaveCopy();
  fclose(printer);
  EXPECT_EQ(ReadFileText(printerPath), std::string(stream, sizeof stream));
  EXPECT_EQ(FifoOrVictimText(), "victim");
}

INSTANTIATE_TEST_SUITE_P(Planted, SharedFolder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlantCase>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// Our own folder and file are used as before.
TEST(SharedFolderOwn, OwnFolderIsUsed) {
  TempDir root;
  SetLogFolder(root.path().c_str());
  DbgMessage("Job", "line");
  SetLogFolder("/tmp/cups");
  EXPECT_NE(ReadFileText(root.File("printer.log")).find("[--Job--] line\n"), std::string::npos);
  EXPECT_TRUE(OpenSaveCopy(root.path().c_str(), "5"));
  CloseSaveCopy();
}

}  // namespace
