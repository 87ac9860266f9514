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

// At least need arguments (else the usage line), then an 8-bit gray or colour page from args[0].
inline bool Load(const std::vector<std::string> &args, size_t need, const char *usage, qvpnm::Image *img) {
  if (args.size() < need) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return false;
  }
  std::string err;
  if (!qvpnm::Read(args[0], img, &err) || img->bits != 8) {
    std::fprintf(stderr, "qv-pmtool: %s: %s\n", args[0].c_str(), err.empty() ? "not a gray or colour page" : err.c_str());
    return false;
  }
  return true;
}

}  // namespace pmtool
