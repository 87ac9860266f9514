// The bounded reader on the files a hostile or careless user can put in a settings
// file's place: each is refused at once with a reason, never read without end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "BoundedFile.h"
#include "support/TestFiles.h"

namespace {

constexpr uint64_t kCap = 1024;

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Case {
  const char *name;
  void (*make)(const std::string &path);
  FileRead result;
  const char *reason;  // a part of the reason, "" when there is none
  size_t bytes;        // of a file read
};

const Case kCases[] = {
    {"regular file", [](const std::string &p) { WriteFile(p, "\"QZ58\" 3A5C 2ECD\n"); }, FileRead::kRead, "", 17},
    {"empty file", [](const std::string &p) { WriteFile(p, ""); }, FileRead::kRead, "", 0},
    {"exactly the cap", [](const std::string &p) { WriteFile(p, std::string(kCap, 'x')); }, FileRead::kRead, "",
     kCap},
    {"one byte over the cap", [](const std::string &p) { WriteFile(p, std::string(kCap + 1, 'x')); },
     FileRead::kRefused, "larger than 1024 bytes", 0},
    {"no file", [](const std::string &) {}, FileRead::kMissing, "No such file", 0},
    {"a pipe", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, FileRead::kRefused,
     "not a regular file", 0},
    {"a link to /dev/zero", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
     FileRead::kRefused, "not a regular file", 0},
    {"a folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, FileRead::kRefused,
     "not a regular file", 0},
    {"a dangling link", [](const std::string &p) { ASSERT_EQ(symlink("/nonexistent/qv", p.c_str()), 0); },
     FileRead::kMissing, "No such file", 0},
};

TEST(BoundedFile, ReadsRegularFilesUpToTheCapAndRefusesTheRest) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir("qv_bounded");
    const std::string path = dir.file("file");
    c.make(path);
    std::string text = "stale", reason = "stale";
    EXPECT_EQ(ReadBoundedFile(path.c_str(), kCap, &text, &reason), c.result);
    EXPECT_EQ(text.size(), c.bytes);
    if (*c.reason) EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    else EXPECT_EQ(reason, "");
  }
}

// A file a product keeps in a folder it checked is read by its name there, never
// through a link at that name (the other refusals are the path reader's, above).
TEST(BoundedFile, AtANameInAFolderFollowsNoLink) {
  struct AtCase {
    const char *name;
    void (*make)(const std::string &folder);
    const char *file;
    FileRead result;
    const char *reason;
  } cases[] = {
      {"regular file", [](const std::string &f) { WriteFile(f + "/note", "1234\n"); }, "note", FileRead::kRead, ""},
      {"no file", [](const std::string &) {}, "note", FileRead::kMissing, "No such file"},
      {"a link to a regular file", [](const std::string &f) {
         WriteFile(f + "/other", "1234\n");
         ASSERT_EQ(symlink((f + "/other").c_str(), (f + "/note").c_str()), 0);
       }, "note", FileRead::kRefused, "it is a symbolic link"},
      {"a dangling link", [](const std::string &f) { ASSERT_EQ(symlink("/nonexistent/qv", (f + "/note").c_str()), 0); },
       "note", FileRead::kRefused, "it is a symbolic link"},
      {"a pipe", [](const std::string &f) { ASSERT_EQ(mkfifo((f + "/note").c_str(), 0600), 0); }, "note",
       FileRead::kRefused, "not a regular file"},
      {"a name with a folder", [](const std::string &f) { WriteFile(f + "/note", "1234\n"); }, "../note",
       FileRead::kRefused, "no plain file name"},
  };
  for (const AtCase &c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir("qv_bounded");
    c.make(dir.path());
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string text = "stale", reason = "stale";
    EXPECT_EQ(ReadBoundedFileAt(folder, c.file, kCap, &text, &reason), c.result);
    close(folder);
    EXPECT_EQ(text, c.result == FileRead::kRead ? "1234\n" : "");
    if (*c.reason) EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    else EXPECT_EQ(reason, "");
  }
}

// A settings search reads FOLDER/name in folder after folder: a FOLDER that is a
// file holds no such file, as a missing folder does, and the search goes on.
TEST(BoundedFile, AFileWhereAFolderShouldBeHoldsNoFile) {
  qvtest::TempDir dir("qv_bounded");
  WriteFile(dir.file("notafolder"), "x");
  std::string text, reason;
  EXPECT_EQ(ReadBoundedFile((dir.file("notafolder") + "/file").c_str(), kCap, &text, &reason), FileRead::kMissing)
      << reason;
}

// Files whose size says 0 are read to their end, and still within the cap.
TEST(BoundedFile, HoldsTheCapWhereTheSizeSaysNothing) {
  std::string text, reason;
  EXPECT_EQ(ReadBoundedFile("/proc/self/status", 1 << 20, &text, &reason), FileRead::kRead) << reason;
  EXPECT_NE(text.find("Name:"), std::string::npos);
  EXPECT_EQ(ReadBoundedFile("/proc/self/status", 16, &text, &reason), FileRead::kRefused);
  EXPECT_TRUE(text.empty());
}

TEST(BoundedFile, FindsAByteOrderMark) {
  EXPECT_EQ(Utf8BomLength("\xEF\xBB\xBF{}", 5), 3u);
  EXPECT_EQ(Utf8BomLength("{}", 2), 0u);
  EXPECT_EQ(Utf8BomLength("\xEF\xBB", 2), 0u);
  EXPECT_EQ(Utf8BomLength("", 0), 0u);
}

}  // namespace
