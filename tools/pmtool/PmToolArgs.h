// Argument helpers shared by qv-pmtool commands.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PnmImage.h"

namespace pmtool {

// The value of key=N among the arguments, else fallback.
inline long Option(const std::vector<std::string> &args, const char *key, long fallback) {
  const std::string k = std::string(key) + "=";
  for (const std::string &a : args)
    if (a.compare(0, k.size(), k) == 0) return std::strtol(a.c_str() + k.size(), nullptr, 10);
  return fallback;
}

// The text of key=TEXT among the arguments, else fallback.
inline std::string Text(const std::vector<std::string> &args, const char *key, const std::string &fallback = "") {
  const std::string k = std::string(key) + "=";
  for (const std::string &a : args)
    if (a.compare(0, k.size(), k) == 0) return a.substr(k.size());
  return fallback;
}

// At least need arguments (else the usage line), then an 8-bit gray or colour
// page from args[0]; with grayOnly a colour page is refused too.
inline bool Load(const std::vector<std::string> &args, size_t need, const char *usage, qvpnm::Image *img,
                 bool grayOnly = false) {
  if (args.size() < need) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return false;
  }
  std::string err;
  if (!qvpnm::Read(args[0], img, &err) || img->bits != 8 || (grayOnly && img->channels != 1)) {
    std::fprintf(stderr, "qv-pmtool: %s: %s\n", args[0].c_str(),
                 err.empty() ? (grayOnly ? "not a gray page" : "not a gray or colour page") : err.c_str());
    return false;
  }
  return true;
}

// Any PNM page from path; the reason of a failure goes to the error output.
inline bool ReadPage(const std::string &path, qvpnm::Image *img) {
  std::string err;
  if (qvpnm::Read(path, img, &err)) return true;
  std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
  return false;
}

}  // namespace pmtool
