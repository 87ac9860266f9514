// Test support: runs ImageMagick's convert on 8-bit gray images so that the
// toolkit's filters can be compared with an outside implementation.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/RunTool.h"

namespace magick_check {

// A private folder, removed with its files.
class TempDir {
 public:
  // TMPDIR counts only when it is an absolute path; otherwise /tmp is used. mkdtemp overwrites the
  // X's in place, hence the writable, terminated copy. On failure path_ stays empty, which ok()
  // reports.
  TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && base[0] == '/' ? base : "/tmp") + "/pmtk.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  // rmdir takes an empty folder only, so the files go first; unlink of a name that was never
  // written simply fails.
  ~TempDir() {
    for (const auto &f : files_) unlink(f.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }
  // Creates no file: it joins the name to the folder and records it for removal, so the caller
  // needs ok() first.
  std::string File(const std::string &name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

inline bool WritePgm(const std::string &path, const std::vector<uint8_t> &pix, int w, int h) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    return false;
  }
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  bool ok = std::fwrite(pix.data(), 1, pix.size(), f) == pix.size();
  // fclose writes out buffered bytes, so its result counts too, and it runs even after a short
  // fwrite.
  return std::fclose(f) == 0 && ok;
}

inline bool ReadPgm(const std::string &path, std::vector<uint8_t> &pix, int w, int h) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int rw = 0, rh = 0, maxval = 0;
  // %d stops before the whitespace after 255 and fgetc takes that one byte; skipping more could
  // swallow pixels whose values look like spaces.
  bool ok = std::fscanf(f, "P5 %d %d %d", &rw, &rh, &maxval) == 3 && rw == w && rh == h && maxval == 255 &&
            std::fgetc(f) != EOF;
  pix.assign(static_cast<size_t>(w) * h, 0);
  ok = ok && std::fread(pix.data(), 1, pix.size(), f) == pix.size();
  std::fclose(f);
  return ok;
}

// convert in.pgm <ops...> -depth 8 out.pgm; false when the tool fails.
inline bool ConvertGray(const std::string &convert, const std::vector<uint8_t> &in, int w, int h,
                        const std::vector<std::string> &ops, std::vector<uint8_t> &out) {
  TempDir dir;
  if (!dir.ok()) return false;
  const std::string src = dir.File("in.pgm"), dst = dir.File("out.pgm");
  if (!WritePgm(src, in, w, h)) return false;
  std::vector<std::string> argv{convert, src};
  argv.insert(argv.end(), ops.begin(), ops.end());
  argv.insert(argv.end(), {"-depth", "8", "pgm:" + dst});
  // dst is read while dir still exists; its destructor removes both files on return.
  return qvtest::runTool(argv).status == 0 && ReadPgm(dst, out, w, h);
}

}  // namespace magick_check

// Skips the current test when ImageMagick's convert is missing.
#define REQUIRE_CONVERT(var)           \
  const std::string var = "convert";   \
  if (!qvtest::haveTool(var)) GTEST_SKIP() << "ImageMagick convert is not installed"
