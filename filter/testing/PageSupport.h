// Helpers of the page path tests: outside tools, temporary folders, pages.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestFiles.h"
#include "filter_support/filter_run.h"
#include "../job_info.h"
#include "../page_slot.h"

namespace pagetest {

using ::TempDir;

// Runs a tool (no shell) with arguments; its exit status, -1 when it failed to run.
inline int RunTool(const std::vector<std::string>& args, std::string* output = nullptr) {
  return ::RunTool(args, output);
}

#define REQUIRE_TOOL(name)                                          \
  do {                                                              \
    if (!HaveTool(name)) GTEST_SKIP() << name << " missing";        \
  } while (0)

using qvtest::ReadFile;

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
