// The file and folder rules against what a hostile or careless user leaves where a
// product writes: each is refused at once with a reason, and what a link leads to
// is left as it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#include "PrivateFile.h"
#include "support/TestFiles.h"

namespace {

// An open that blocks fails here; the test then opens the FIFO's other end to free it.
constexpr std::chrono::seconds kHangLimit{30};
constexpr uid_t kOtherUser = 65534;  // nobody
const std::string kOld = "the user's other file\n";

void PutText(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file the user made earlier, private as the products make theirs.
void PutOwn(const std::string &path, const std::string &text) {
  PutText(path, text);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

struct Place {
  std::string path;   // where the product writes
  std::string other;  // a file a link leads to ("" when none)
};

struct FileCase {
  const char *name;
  void (*make)(const Place &p);
  WriteStart start;
  const char *reason;  // a part of the reason, "" when the file is used
};

const FileCase kFileCases[] = {
    {"new file, emptied", [](const Place &) {}, WriteStart::kEmpty, ""},
    {"own file, appended", [](const Place &p) { PutOwn(p.path, "old\n"); }, WriteStart::kAppend, ""},
    {"own file, emptied", [](const Place &p) { PutOwn(p.path, "old\n"); }, WriteStart::kEmpty, ""},
    {"new file, made new", [](const Place &) {}, WriteStart::kNew, ""},
    {"a FIFO, appended", [](const Place &p) { ASSERT_EQ(mkfifo(p.path.c_str(), 0600), 0); }, WriteStart::kAppend,
     "not a regular file"},
    {"a FIFO, emptied", [](const Place &p) { ASSERT_EQ(mkfifo(p.path.c_str(), 0600), 0); }, WriteStart::kEmpty,
     "not a regular file"},
    {"a hard link, emptied", [](const Place &p) { ASSERT_EQ(link(p.other.c_str(), p.path.c_str()), 0); },
     WriteStart::kEmpty, "2 links"},
    {"a hard link, appended", [](const Place &p) { ASSERT_EQ(link(p.other.c_str(), p.path.c_str()), 0); },
     WriteStart::kAppend, "2 links"},
    {"a symbolic link, emptied", [](const Place &p) { ASSERT_EQ(symlink(p.other.c_str(), p.path.c_str()), 0); },
     WriteStart::kEmpty, "symbolic link"},
    {"a link to /dev/null", [](const Place &p) { ASSERT_EQ(symlink("/dev/null", p.path.c_str()), 0); },
     WriteStart::kAppend, "symbolic link"},
    {"a folder", [](const Place &p) { ASSERT_EQ(mkdir(p.path.c_str(), 0700), 0); }, WriteStart::kAppend,
     "cannot be opened"},
    {"an existing file, made new", [](const Place &p) { PutText(p.path, "old\n"); }, WriteStart::kNew, "exists"},
};

// Opens with the rule on another thread, so that an open which blocks fails the case
// instead of the whole program.
int OpenWithinLimit(const std::string &path, WriteStart start, std::string *reason) {
  auto opened = std::async(std::launch::async, [&] { return OpenPrivateFile(path.c_str(), start, reason); });
  if (opened.wait_for(kHangLimit) == std::future_status::ready) return opened.get();
  ADD_FAILURE() << "the open still blocks after " << kHangLimit.count() << " s";
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  const int fd = opened.get();
  if (reader >= 0) close(reader);
  if (fd >= 0) close(fd);
  return -1;
}

TEST(PrivateFile, UsesOnlyTheUsersOwnRegularFileWithOneLink) {
  for (const FileCase &c : kFileCases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir("qv_private");
    const Place place{dir.file("job.log"), dir.file("other.txt")};
    PutText(place.other, kOld);
    c.make(place);
    std::string reason = "stale";
    const int fd = OpenWithinLimit(place.path, c.start, &reason);
    EXPECT_EQ(qvtest::ReadFile(place.other), kOld) << "a linked file was changed";
    if (*c.reason) {
      EXPECT_LT(fd, 0);
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      if (fd >= 0) close(fd);
      continue;
    }
    ASSERT_GE(fd, 0) << reason;
    EXPECT_EQ(reason, "");
    ASSERT_EQ(write(fd, "new\n", 4), 4);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    EXPECT_EQ(qvtest::ReadFile(place.path), c.start == WriteStart::kAppend ? "old\nnew\n" : "new\n");
  }
}

TEST(PrivateFile, RefusesAFileOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  qvtest::TempDir dir("qv_private");
  const std::string path = dir.file("job.log");
  PutText(path, kOld);
  ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
  std::string reason;
  EXPECT_LT(OpenPrivateFile(path.c_str(), WriteStart::kEmpty, &reason), 0);
  EXPECT_NE(reason.find("another user"), std::string::npos) << reason;
  EXPECT_EQ(qvtest::ReadFile(path), kOld);
}

TEST(PrivateFile, AtRefusesANameWithAFolder) {
  qvtest::TempDir dir("qv_private");
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  std::string reason;
  EXPECT_LT(OpenPrivateFileAt(folder, "../x.log", WriteStart::kAppend, &reason), 0);
  const int fd = OpenPrivateFileAt(folder, "x.log", WriteStart::kAppend, &reason);
  EXPECT_GE(fd, 0) << reason;
  if (fd >= 0) close(fd);
  close(folder);
}

// A replaced file is a new private file renamed over the name: whatever stood there
// (the old file, a link, a FIFO) is replaced, never written through, and no
// temporary file is left behind.
TEST(PrivateFile, ReplaceMakesANewPrivateFileAtTheName) {
  struct ReplaceCase {
    const char *name;
    void (*plant)(const std::string &path, const std::string &other);
  } cases[] = {
      {"no file", [](const std::string &, const std::string &) {}},
      {"the old file", [](const std::string &p, const std::string &) { PutOwn(p, "old\n"); }},
      {"a link to another file", [](const std::string &p, const std::string &o) {
         ASSERT_EQ(symlink(o.c_str(), p.c_str()), 0);
       }},
      {"a hard link to another file", [](const std::string &p, const std::string &o) {
         ASSERT_EQ(link(o.c_str(), p.c_str()), 0);
       }},
      {"a FIFO", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const ReplaceCase &c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir("qv_private");
    const std::string other = dir.file("other");
    PutOwn(other, kOld);
    c.plant(dir.file("note"), other);
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    std::string reason;
    EXPECT_EQ(ReplacePrivateFileAt(folder, "note", "new\n", &reason), 0) << reason;
    EXPECT_LT(ReplacePrivateFileAt(folder, "../note", "new\n", &reason), 0);
    close(folder);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("note").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(qvtest::ReadFile(dir.file("note")), "new\n");
    EXPECT_EQ(qvtest::ReadFile(other), kOld);
    int names = 0;
    if (DIR *d = opendir(dir.path().c_str())) {
      while (dirent *e = readdir(d)) names += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
      closedir(d);
    }
    EXPECT_EQ(names, 2) << "a temporary file was left";
  }
}

struct FolderCase {
  const char *name;
  mode_t mode;
  uid_t owner;      // kOtherUser needs root
  bool linked;      // the product's name is a symbolic link to the folder
  const char *reason;  // "" when the folder is used
};

const FolderCase kFolderCases[] = {
    {"own folder 0700", 0700, 0, false, ""},
    {"own folder 0755", 0755, 0, false, ""},
    {"own folder 0770 (the group may write)", 0770, 0, false, "others may write"},
    {"own folder 0730 (the group may write)", 0730, 0, false, "others may write"},
    {"own folder 0777", 0777, 0, false, "others may write"},
    {"own sticky folder 01770", 01770, 0, false, ""},
    {"own sticky folder 01777", 01777, 0, false, ""},
    {"own sticky folder 01700", 01700, 0, false, ""},
    {"another user's folder 0777", 0777, kOtherUser, false, "another user"},
    {"another user's folder 0700", 0700, kOtherUser, false, "another user"},
    {"another user's sticky folder 01777", 01777, kOtherUser, false, "another user"},
    {"a link to the own folder", 0700, 0, true, "symbolic link"},
};

TEST(PrivateFile, FoldersFollowTheSaveFolderRule) {
  for (const FolderCase &c : kFolderCases) {
    SCOPED_TRACE(c.name);
    if (c.owner == kOtherUser && geteuid() != 0) continue;  // cannot give a folder away
    qvtest::TempDir dir("qv_private");
    const std::string real = dir.file("real"), named = c.linked ? dir.file("PM_LOG") : real;
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    if (c.owner == kOtherUser) {
      ASSERT_EQ(chown(real.c_str(), kOtherUser, kOtherUser), 0);
    }
    if (c.linked) {
      ASSERT_EQ(symlink(real.c_str(), named.c_str()), 0);
    }
    // Owned by root or the user: root owns the "own" folders when the test runs as root.
    const uid_t me = geteuid();
    for (const std::string &given : {named, named + "/"}) {
      std::string reason;
      const int folder = OpenPrivateFolder(given.c_str(), me, &reason);
      if (*c.reason) {
        EXPECT_LT(folder, 0) << given;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      } else {
        EXPECT_GE(folder, 0) << given << ": " << reason;
      }
      if (folder >= 0) close(folder);
    }
    std::string reason;
    const std::string log = named + "/DebugLog.Log";
    const int fd = OpenPrivateFileInFolder(log.c_str(), me, WriteStart::kAppend, &reason);
    EXPECT_EQ(fd >= 0, !*c.reason) << reason;
    if (fd >= 0) close(fd);
    struct stat st;
    EXPECT_EQ(lstat((real + "/DebugLog.Log").c_str(), &st) == 0, !*c.reason) << "a file in a refused folder";
  }
}

// What another process does to the product's name between the open and the
// checks. The name starts as a hard link to the user's other file.
struct RaceCase {
  const char *name;
  void (*act)(const Place &p);
  const char *reason;  // a part of the reason, "" when the file is used
};

const RaceCase kRaceCases[] = {
    {"the link removed", [](const Place &p) { EXPECT_EQ(unlink(p.path.c_str()), 0); }, "replaced"},
    {"a new file renamed over the link",
     [](const Place &p) {
       PutOwn(p.path + ".new", "");
       EXPECT_EQ(rename((p.path + ".new").c_str(), p.path.c_str()), 0);
     },
     "replaced"},
    {"the link moved to another name",
     [](const Place &p) { EXPECT_EQ(rename(p.path.c_str(), (p.path + ".moved").c_str()), 0); }, "links"},
    {"the link removed and made again",
     [](const Place &p) {
       EXPECT_EQ(unlink(p.path.c_str()), 0);
       EXPECT_EQ(link(p.other.c_str(), p.path.c_str()), 0);
     },
     "2 links"},
    // The product's name is then the file's only name: the file is the log's alone.
    {"the other file's own name removed", [](const Place &p) { EXPECT_EQ(unlink(p.other.c_str()), 0); }, ""},
};

const Place *g_racePlace = nullptr;
void (*g_raceAct)(const Place &) = nullptr;

// Acts once, on the product's own name only.
void RaceAfterOpen(int, const char *name) {
  if (!g_raceAct || !g_racePlace) return;
  const std::string &path = g_racePlace->path;
  const std::string base = path.substr(path.rfind('/') + 1);
  if (name != path && name != base) return;
  auto act = g_raceAct;
  g_raceAct = nullptr;
  act(*g_racePlace);
}

TEST(PrivateFile, ALinkDroppedAfterTheOpenLeavesTheOtherFileAlone) {
  for (const RaceCase &c : kRaceCases) {
    for (const WriteStart start : {WriteStart::kAppend, WriteStart::kEmpty}) {
      for (const bool inFolder : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (start == WriteStart::kAppend ? ", appended" : ", emptied") +
                     (inFolder ? ", in its folder" : ", by path"));
        qvtest::TempDir dir("qv_private"), elsewhere("qv_private");
        const Place place{dir.file("job.log"), elsewhere.file("other.txt")};
        PutOwn(place.other, kOld);
        ASSERT_EQ(link(place.other.c_str(), place.path.c_str()), 0);
        struct stat before;
        ASSERT_EQ(stat(place.other.c_str(), &before), 0);
        g_racePlace = &place;
        g_raceAct = c.act;
        SetPrivateFileOpenedHook(RaceAfterOpen);
        std::string reason;
        const int fd = inFolder ? OpenPrivateFileInFolder(place.path.c_str(), geteuid(), start, &reason)
                                : OpenPrivateFile(place.path.c_str(), start, &reason);
        SetPrivateFileOpenedHook(nullptr);
        EXPECT_EQ(g_raceAct, nullptr) << "the race did not run";
        g_raceAct = nullptr;
        g_racePlace = nullptr;
        if (fd >= 0) {
          EXPECT_EQ(write(fd, "new\n", 4), 4);
          struct stat st;
          EXPECT_EQ(fstat(fd, &st), 0);
          EXPECT_EQ(st.st_nlink, 1u);
          close(fd);
        }
        EXPECT_EQ(fd >= 0, !*c.reason) << reason;
        if (*c.reason) {
          EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
        // Refused: under whatever name it now has, the other file is as it was.
        if (!*c.reason) continue;
        for (const std::string &name : {place.other, place.path, place.path + ".moved"}) {
          struct stat now;
          if (stat(name.c_str(), &now) == 0 && now.st_ino == before.st_ino) {
            EXPECT_EQ(qvtest::ReadFile(name), kOld) << "a line reached the other file through " << name;
          }
        }
      }
    }
  }
}

}  // namespace
