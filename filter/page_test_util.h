// Helpers of the page path tests: outside tools, temporary folders, pages.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job_info.h"
#include "page_slot.h"

extern char** environ;

namespace pagetest {

// A private folder removed with its files at the end.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qvpage-XXXXXX";
    const char* p = mkdtemp(tmpl);
    path_ = p ? p : "";
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::string cmd = path_;
    for (const auto& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string File(const std::string& name) {
    std::string f = path_ + "/" + name;
    files_.push_back(f);
    return f;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

inline bool ToolExists(const char* name) {
  static const char* const dirs[] = {"/usr/local/bin/", "/usr/bin/", "/bin/", "/usr/sbin/"};
  for (const char* d : dirs)
    if (access((std::string(d) + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a tool (no shell) with stdin and stdout from/to files; returns its exit status.
inline int RunTool(const std::vector<std::string>& args, const std::string& in = "",
                   const std::string& out = "") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!in.empty()) posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#define REQUIRE_TOOL(name)                                   \
  do {                                                       \
    if (!pagetest::ToolExists(name)) GTEST_SKIP() << name << " missing"; \
  } while (0)

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const void* data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// Writes a 1-bit image (rows of stride bytes, set bit = black) as a raw PBM.
inline void WritePbm(const std::string& path, const BYTE* bits, size_t width, size_t height, size_t stride) {
  std::string s = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  const size_t rb = (width + 7) / 8;
  for (size_t y = 0; y < height; ++y) s.append(reinterpret_cast<const char*>(bits + y * stride), rb);
  WriteFile(path, s.data(), s.size());
}

// Reads a raw PBM; rows packed to whole bytes. False when it is not one.
inline bool ReadPbm(const std::string& path, std::vector<BYTE>* bits, size_t* width, size_t* height) {
  std::string s = ReadFile(path);
  std::istringstream in(s);
  std::string magic;
  in >> magic >> *width >> *height;
  if (magic != "P4" || !in) return false;
  in.get();
  const size_t n = (*width + 7) / 8 * *height;
  const size_t at = static_cast<size_t>(in.tellg());
  if (s.size() < at + n) return false;
  bits->assign(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
  return true;
}

// A slot with a malloc'd page buffer holding a copy of data.
struct Slot {
  JobInfo job;
  Slot() {
    memset(static_cast<void*>(&job), 0, sizeof job);
    job.flag = 0;
  }
  ~Slot() { FreePageBuffer(&job); }
  void SetPage(const std::vector<BYTE>& data, DWORD width, DWORD height, DWORD linebyte) {
    BYTE* p = static_cast<BYTE*>(malloc(data.size() ? data.size() : 1));
    memcpy(p, data.data(), data.size());
    SetPageBuffer(&job, p, data.size());
    job.page_width = width;
    job.page_height = height;
    job.linebyte = linebyte;
    job.pagesize = linebyte * height;
  }
  // The whole page, all planes.
  std::vector<BYTE> Page() const {
    return std::vector<BYTE>(job.lpbuf, job.lpbuf + static_cast<size_t>(job.linebyte) * job.page_height);
  }
};

}  // namespace pagetest
