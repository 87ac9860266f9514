// Test helpers for the toolkit: colour and gray PNM files for the outside
// tools; the folder and the tool runner are the shared ones.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/testing/MagickCheck.h"

namespace tktest {

using TempDir = magick_check::TempDir;
using qvtest::haveTool;

// Exit status of the tool (-1 when it could not run); its standard output into *output.
inline int runTool(const std::vector<std::string> &args, std::string *output = nullptr) {
  qvtest::ToolResult r = qvtest::runTool(args);
  if (output) *output = r.out;
  return r.status;
}

// Binary PGM (channels 1) or PPM (channels 3).
inline bool writePnm(const std::string &path, int w, int h, int channels, const uint8_t *data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    return false;
  }
  fprintf(f, "P%d\n%d %d\n255\n", channels == 1 ? 5 : 6, w, h);
  size_t n = size_t(w) * size_t(h) * size_t(channels);
  bool ok = fwrite(data, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

inline bool readPnm(const std::string &path, int &w, int &h, int &channels, std::vector<uint8_t> &data) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  int kind = 0, maxv = 0;
  bool ok = fscanf(f, "P%d %d %d %d", &kind, &w, &h, &maxv) == 4 && (kind == 5 || kind == 6) && maxv == 255 &&
            fgetc(f) != EOF;
  if (ok) {
    channels = kind == 5 ? 1 : 3;
    data.resize(size_t(w) * size_t(h) * size_t(channels));
    ok = fread(data.data(), 1, data.size(), f) == data.size();
  }
  fclose(f);
  return ok;
}

}  // namespace tktest
