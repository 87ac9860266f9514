// The backend's default page chain on pages held in memory: the image library
// loaded the way the backend loads it, crop and deskew with the backend's
// settings for a duplex colour scan, then the backend's default tone steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NorvexRecords.h"

namespace scanchain {

struct Side {
  std::vector<unsigned char> data;
  Image_Info info{};
  unsigned char background = 0;  // the feeder plate's level, as the device reports it
  bool front = true;
};

// Loads the image library from path and binds the backend's entries to it.
bool LoadLibrary(const std::string &path, std::string *err);

// One 300 dpi colour sheet of the paper size (pagegen's names), both sides
// (generated, a few degrees skewed).
bool MakeSheet(Side *front, Side *rear, std::string *err, const char *paper = "A4");

// Crop and deskew as the backend runs it by default; the result replaces *out.
long Crop(const Side &side, std::vector<unsigned char> *out, Image_Info *info);
// The same with the page copied into *work, a buffer the caller keeps across calls
// (the library's input, as the backend's page buffer).
long Crop(const Side &side, std::vector<unsigned char> *out, Image_Info *info, std::vector<unsigned char> *work);

// The backend's default tone on a colour page: the document curve, then gamma 1.8.
void Tone(std::vector<unsigned char> *page, const Image_Info &info);

// Digest of pages (64-bit FNV-1a), to show that results do not change.
constexpr uint64_t kFnvStart = 14695981039346656037ull;
inline uint64_t Fnv(const std::vector<unsigned char> &v, uint64_t h) {
  for (unsigned char c : v) h = (h ^ c) * 1099511628211ull;
  return h;
}

// CPU seconds of this process so far (every thread).
double CpuSeconds();
double WallSeconds();

}  // namespace scanchain
