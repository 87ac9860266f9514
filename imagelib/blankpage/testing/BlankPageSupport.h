// Test support of the blank-page module: a private folder for dumps and logs,
// bilevel pages in the library's form (set bit white) and small TIFF reading.
#pragma once
#include <dirent.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PageGen.h"
#include "PnmImage.h"
#include "support/TestFiles.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"

namespace bptest {

inline constexpr auto &removeTree = qvtest::RemoveTree;

inline constexpr auto &readFile = qvtest::ReadFile;

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
inline bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Names come in readdir order, unsorted. A folder that can't be opened gives an empty list, just
// as an empty one does.
inline std::vector<std::string> listDir(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// The debug level, path and names are process-wide, so they are reset on both sides of a test and
// nothing leaks into the next one.
class TempDirTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/pmblankXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    nDebugLevel = 0;
    DebugPath[0] = '\0';
    MDBGResetNames();
  }
  void TearDown() override {
    nDebugLevel = 0;
    DebugPath[0] = '\0';
    MDBGResetNames();
    removeTree(dir);
  }
  // The slash is added here, so folder comes without one. The folder is not created.
  void debugInto(uint32_t word, const std::string &folder) {
    nDebugLevel = word;
    snprintf(DebugPath, sizeof DebugPath, "%s/", folder.c_str());
  }
};

// A bilevel page as the library holds it: rows of bpl bytes, set bit white.
struct BwPage {
  int w = 0, h = 0;
  size_t bpl = 0;
  std::vector<uint8_t> data;
  BwPage() = default;
  // A stride of 0 picks the shortest rows: width 10 gives (10 + 7) / 8 = 2 bytes. The page starts
  // all white, padding bits included.
  BwPage(int width, int height, size_t stride = 0) : w(width), h(height) {
    bpl = stride ? stride : (size_t(width) + 7) / 8;
    data.assign(bpl * size_t(height), 0xFF);
  }
  bool black(int x, int y) const { return !((data[size_t(y) * bpl + size_t(x) / 8] >> (7 - x % 8)) & 1); }
  // The leftmost pixel is the high bit: x = 10 is byte 1, mask 0x20. There is no range check, so
  // callers must stay inside the page.
  void set(int x, int y, bool isBlack) {
    uint8_t &b = data[size_t(y) * bpl + size_t(x) / 8];
    const uint8_t m = uint8_t(0x80 >> (x % 8));
    b = isBlack ? uint8_t(b & ~m) : uint8_t(b | m);
  }
  void run(int y, int x0, int n, bool isBlack) {
    for (int x = x0; x < x0 + n; ++x) set(x, y, isBlack);
  }
  // The page as PBM (1 black).
  qvpnm::Image pbm() const {
    // Only black pixels are written, so this relies on Make returning zeroed rows.
    qvpnm::Image img = qvpnm::Make(w, h, 1, 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (black(x, y)) img.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
    return img;
  }
  static BwPage FromPbm(const qvpnm::Image &img) {
    BwPage p(img.width, img.height);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) p.set(x, y, (img.row(y)[x / 8] >> (7 - x % 8)) & 1);
    return p;
  }
};

// args is a copy, so forcing one bit per pixel, which FromPbm needs, leaves the caller's map
// alone.
inline BwPage generated(const std::string &name, std::map<std::string, std::string> args) {
  args["bits"] = "1";
  pagegen::Page page;
  std::string err;
  EXPECT_TRUE(pagegen::Generate(name, pagegen::Args(args), &page, &err)) << err;
  return BwPage::FromPbm(page.image);
}

// Fields and the first strip of a TIFF file (both byte orders).
struct TiffFile {
  // Set only once the strip is known to lie inside the file; the maps may be filled even when this
  // is false.
  bool ok = false;
  std::map<uint16_t, uint32_t> fields;  // first value of each tag
  std::map<uint16_t, uint32_t> counts;
  std::string strip;
};

inline TiffFile parseTiff(const std::string &b) {
  TiffFile t;
  if (b.size() < 8) return t;
  const bool be = b[0] == 'M';
  // Reads past the end give 0, so a truncated file can't cause an access outside the buffer.
  auto u16 = [&](size_t at) -> uint32_t {
    if (at + 2 > b.size()) return 0;
    const auto *p = reinterpret_cast<const uint8_t *>(b.data() + at);
    return be ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    if (at + 4 > b.size()) return 0;
    return be ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at));
  };
  const uint32_t ifd = u32(4);
  const uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n; ++i) {
    // A directory is a 2-byte count followed by 12-byte entries: with ifd = 8, entry 1 starts at
    // 22.
    const size_t e = ifd + 2 + 12 * size_t(i);
    const uint16_t tag = uint16_t(u16(e)), type = uint16_t(u16(e + 2));
    const uint32_t count = u32(e + 4);
    t.counts[tag] = count;
    // Shorts sit at the front of the 4-byte value field; read as 32 bits, a big-endian 1 would
    // become 65536. Values too long for the field leave their file offset here.
    t.fields[tag] = (type == 3 && count <= 2) ? u16(e + 8) : u32(e + 8);
  }
  // Tags 273 and 279 are the strip's offset and byte count. Looking up a missing tag inserts it as
  // 0.
  const uint32_t off = t.fields[273], len = t.fields[279];
  // The sum is taken in 64 bits so that a huge offset can't wrap round and pass.
  if (off + uint64_t(len) > b.size()) return t;
  t.strip = b.substr(off, len);
  t.ok = true;
  return t;
}

// Allocation hooks over the heap: count the releases of one block and fail
// the n-th allocation.
struct Hooks {
  static inline const void *watched = nullptr;
  static inline int watchedFrees = 0;
  static inline int allocations = 0;
  static inline int failAt = 0;  // 0: never
  static void *alloc(uint32_t size) {
    // The count goes up first and is shared with realloc_, so failAt = 1 fails the very next
    // request after install and later ones succeed.
    if (++allocations == failAt) return nullptr;
    // Asking for at least one byte keeps null as a sign of failure only.
    return malloc(size ? size : 1);
  }
  static void free_(void *p) {
    if (p && p == watched) ++watchedFrees;
    free(p);
  }
  static void *realloc_(void *p, uint32_t size) {
    // As with realloc itself, the old block stays valid and owned by the caller on failure.
    if (++allocations == failAt) return nullptr;
    return realloc(p, size ? size : 1);
  }
  static uint32_t size(void *p) { return uint32_t(malloc_usable_size(p)); }
  // Clears the settings too, so set failAt and watched after this call.
  static void install() {
    watchedFrees = allocations = failAt = 0;
    watched = nullptr;
    SetAllocFunctions(alloc, free_, realloc_, size);
  }
  // The counters keep their values and can still be checked afterwards.
  static void remove() { SetAllocFunctions(nullptr, nullptr, nullptr, nullptr); }
};

}  // namespace bptest
