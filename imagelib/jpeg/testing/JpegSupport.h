// Test helpers of the JPEG module: outside tools through the shared runner
// (libjpeg-turbo held to its scalar code), PNM parsing, page content and JPEG
// files made by cjpeg.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"

namespace jpgtest {

using qvtest::haveTool;

inline bool writeFile(const std::string &path, const std::vector<uint8_t> &d) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, d.data(), d.size()) == (ssize_t)d.size();
  close(fd);
  return ok;
}

// A private temporary folder, removed with its files.
struct TempDir {
  std::string path;
  std::vector<std::string> files;
  TempDir() {
    char tmpl[] = "/tmp/pmjpgtest-dir-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string file(const std::string &name) {
    files.push_back(path + "/" + name);
    return files.back();
  }
  ~TempDir() {
    for (auto &f : files) unlink(f.c_str());
    if (!path.empty()) rmdir(path.c_str());
  }
};

struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool did not run or end
  std::vector<uint8_t> out;
  std::string err;
};

// Runs a tool with libjpeg-turbo held to its scalar code (JSIMD_FORCENONE=1);
// `input`, when given, goes to a file named as the last argument.
inline ToolResult runTool(std::vector<std::string> argv, const std::vector<uint8_t> &input = {}) {
  static const int scalar = setenv("JSIMD_FORCENONE", "1", 1);
  (void)scalar;
  TempDir dir;
  if (!input.empty()) {
    argv.push_back(dir.file("input"));
    if (!writeFile(argv.back(), input)) return {};
  }
  qvtest::ToolResult r = qvtest::runTool(argv, 120);
  ToolResult res;
  res.status = r.status;
  res.out.assign(r.out.begin(), r.out.end());
  res.err = r.err;
  return res;
}

struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> px;
};

inline bool parsePnm(const std::vector<uint8_t> &d, Pnm *img) {
  if (d.size() < 3 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return false;
  img->channels = d[1] == '5' ? 1 : 3;
  size_t p = 2;
  long v[3];
  for (long &x : v) {
    while (p < d.size() && (d[p] == ' ' || d[p] == '\n' || d[p] == '\r' || d[p] == '\t')) ++p;
    x = 0;
    while (p < d.size() && d[p] >= '0' && d[p] <= '9') x = x * 10 + (d[p++] - '0');
  }
  ++p;
  img->width = (int)v[0];
  img->height = (int)v[1];
  size_t n = (size_t)img->width * img->height * img->channels;
  if (v[2] != 255 || d.size() < p + n) return false;
  img->px.assign(d.begin() + (long)p, d.begin() + (long)(p + n));
  return true;
}

inline std::vector<uint8_t> makePnm(int w, int h, int channels, const std::vector<uint8_t> &px) {
  std::string head = std::string(channels == 1 ? "P5" : "P6") + " " + std::to_string(w) + " " +
                     std::to_string(h) + " 255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), px.begin(), px.end());
  return out;
}

// Page-like content: smooth gradients, sharp edges and some noise.
inline std::vector<uint8_t> makeImage(int w, int h, int channels, uint32_t seed = 1) {
  std::vector<uint8_t> px((size_t)w * h * channels);
  uint32_t s = seed * 2654435761u + 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      int noise = (int)((s >> 16) & 15) - 8;
      bool edge = ((x / 13) + (y / 7)) % 3 == 0;
      for (int c = 0; c < channels; ++c) {
        int v = (x * (40 + 50 * c)) / (w + 1) + (y * (200 - 60 * c)) / (h + 1) + (edge ? 60 : 0) + noise;
        px[((size_t)y * w + x) * channels + c] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  return px;
}

// A JPEG of page-like content written by cjpeg with the given options.
inline std::vector<uint8_t> cjpegImage(int w, int h, int channels, std::vector<std::string> options,
                                       uint32_t seed = 1) {
  std::vector<std::string> argv{"cjpeg"};
  argv.insert(argv.end(), options.begin(), options.end());
  ToolResult r = runTool(argv, makePnm(w, h, channels, makeImage(w, h, channels, seed)));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A TIFF block as EXIF carries it, in either byte order: the header with the
// first directory at offset 8, then what the caller appends.
struct TiffBytes {
  explicit TiffBytes(bool motorolaOrder) : motorola(motorolaOrder) {
    bytes = motorola ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
    w16(42);
    w32(8);
  }
  void w16(uint32_t v) {
    if (motorola)
      bytes.insert(bytes.end(), {(uint8_t)(v >> 8), (uint8_t)v});
    else
      bytes.insert(bytes.end(), {(uint8_t)v, (uint8_t)(v >> 8)});
  }
  void w32(uint32_t v) {
    if (motorola) {
      w16(v >> 16);
      w16(v & 0xFFFF);
    } else {
      w16(v & 0xFFFF);
      w16(v >> 16);
    }
  }
  bool motorola;
  std::vector<uint8_t> bytes;
};

}  // namespace jpgtest
