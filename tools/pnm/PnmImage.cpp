/*
 * Converts pages between memory and the binary PNM formats P4, P5 and P6. Reading gathers the
 * whole file into bytes and hands them to the parser, which checks the header and the length
 * before it copies pixels; writing encodes the whole page first and then stores it in one call.
 * Pixel bytes are never converted on the way, since the in-memory layout is that of the file.
 * Failures come back as false, with a reason on the reading side if the caller passed a string.
 */
#include "PnmImage.h"

#include <cstdio>
#include <limits>

namespace qvpnm {

Image Make(int width, int height, int channels, int bits) {
  Image img;
  img.width = width;
  img.height = height;
  img.channels = channels;
  img.bits = bits;
  // A negative height gives an empty page instead of a huge allocation. A 13 by 5 page at 1 bit
  // gets 2 * 5 = 10 bytes.
  img.data.assign(img.stride() * size_t(height > 0 ? height : 0), bits == 1 ? 0 : 255);
  return img;
}

namespace {

bool fail(std::string *err, const char *why) {
  if (err) *err = why;
  return false;
}

// Next header number; skips white space and comments.
bool number(const std::vector<uint8_t> &b, size_t &pos, long &value) {
  // Loops because white space and comments may alternate any number of times before the digits.
  for (;;) {
    while (pos < b.size() && (b[pos] == ' ' || b[pos] == '\t' || b[pos] == '\n' || b[pos] == '\r')) pos++;
    // Stops on the newline without consuming it; the next pass skips it as white space.
    if (pos < b.size() && b[pos] == '#') {
      while (pos < b.size() && b[pos] != '\n') pos++;
      continue;
    }
    break;
  }
  if (pos >= b.size() || b[pos] < '0' || b[pos] > '9') return false;
  value = 0;
  while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9') {
    value = value * 10 + (b[pos++] - '0');
    // Keeps the later narrowing to int exact. With a 64-bit long, 99999999999 is refused at its
    // tenth digit.
    if (value > std::numeric_limits<int>::max()) return false;
  }
  return true;
}

}  // namespace

bool Parse(const std::vector<uint8_t> &b, Image *out, std::string *err) {
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '4' && b[1] != '5' && b[1] != '6'))
    return fail(err, "not a binary PBM, PGM or PPM file");
  size_t pos = 2;
  long w = 0, h = 0, maxval = 1;
  if (!number(b, pos, w) || !number(b, pos, h)) return fail(err, "bad header");
  // PBM headers have no maxval, so reading one for P4 would eat into the pixels.
  if (b[1] != '4' && (!number(b, pos, maxval) || maxval != 255)) return fail(err, "maxval must be 255");
  if (w <= 0 || h <= 0) return fail(err, "empty image");
  // Skips exactly one byte, because the first pixel may itself have the value of a space or
  // newline.
  pos++;  // the one white-space byte after the header
  Image img;
  img.width = int(w);
  img.height = int(h);
  img.channels = b[1] == '6' ? 3 : 1;
  img.bits = b[1] == '4' ? 1 : 8;
  unsigned long long need = static_cast<unsigned long long>(img.stride()) * static_cast<unsigned long long>(h);
  // The first test also protects the second: a file ending right after its header has pos one past
  // the size, and the unsigned subtraction would wrap. Extra bytes after the pixels are ignored.
  if (pos > b.size() || need > b.size() - pos) return fail(err, "file shorter than its header says");
  img.data.assign(b.begin() + long(pos), b.begin() + long(pos + need));
  *out = std::move(img);
  return true;
}

bool Read(const std::string &path, Image *out, std::string *err) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(err, "cannot open file");
  std::vector<uint8_t> bytes;
  // A whole page in one read into one allocation; a stream of unknown size
  // (or one that grows) goes on in blocks.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    std::rewind(f);
    if (size > 0) {
      bytes.resize(size_t(size));
      // Shrinks to what was really read, in case the file got shorter since its size was taken.
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    }
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return Parse(bytes, out, err);
}

std::vector<uint8_t> Encode(const Image &img) {
  std::string head = img.bits == 1 ? "P4\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n"
                                   : std::string(img.channels == 3 ? "P6\n" : "P5\n") + std::to_string(img.width) +
                                         " " + std::to_string(img.height) + "\n255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), img.data.begin(), img.data.end());
  return out;
}

bool Write(const std::string &path, const Image &img) {
  std::vector<uint8_t> bytes = Encode(img);
  FILE *f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Standard output is flushed rather than closed, as it belongs to the process.
  if (f == stdout) return std::fflush(f) == 0 && ok;
  // Closing comes first in the expression so that it happens even after a short write; buffered
  // data may fail only at this point.
  return std::fclose(f) == 0 && ok;
}

}  // namespace qvpnm
