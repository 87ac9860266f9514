// Synthetic pages with ground truth. A generator takes key=value arguments and
// returns a page plus the truth a test checks against (key=value lines, also
// written beside the page by qv-pagegen as <out>.truth).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PnmImage.h"

namespace pagegen {

class Args {
 public:
  Args() = default;
  explicit Args(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  // Parses "key=value" words; false on a word without '='.
  bool Parse(const std::vector<std::string> &words, std::string *err);
  long Int(const std::string &key, long fallback) const;
  double Real(const std::string &key, double fallback) const;
  std::string Text(const std::string &key, const std::string &fallback) const;
  void Set(const std::string &key, const std::string &value) { values_[key] = value; }

 private:
  std::map<std::string, std::string> values_;
};

// A colour as three levels 0..255.
struct Rgb {
  int r, g, b;
};

// v limited to a byte, 0..255.
inline uint8_t ClampByte(long v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Reads key as "r,g,b" into rgb; all three are fallback when the key is absent.
// False on text of another form.
bool ReadRgb(const Args &a, const char *key, int fallback, int rgb[3]);

struct Page {
  qvpnm::Image image;
  std::map<std::string, std::string> truth;
};

using GenerateFn = bool (*)(const Args &args, Page *page, std::string *err);

struct Generator {
  const char *name;
  const char *help;  // one line: what it draws and its keys
  GenerateFn fn;
};

// Registers at start-up; use through QV_PAGEGEN below.
bool Register(const Generator &g);
const std::vector<Generator> &All();
const Generator *Find(const std::string &name);

// Runs a generator by name (tests call this).
bool Generate(const std::string &name, const Args &args, Page *page, std::string *err = nullptr);

// Small private generator, so pages depend only on the "seed" key.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  uint64_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // Uniform in [lo, hi].
  long Range(long lo, long hi) { return lo + long(Next() % uint64_t(hi - lo + 1)); }

 private:
  uint64_t s_;
};

}  // namespace pagegen

#define QV_PAGEGEN_CAT2(a, b) a##b
#define QV_PAGEGEN_CAT(a, b) QV_PAGEGEN_CAT2(a, b)
// QV_PAGEGEN("name", "help", fn): registers fn under name. The counter keeps the
// names apart where files are compiled together in one batch.
#define QV_PAGEGEN(name, help, fn) \
  static const bool QV_PAGEGEN_CAT(pagegen_registered_, __COUNTER__) = ::pagegen::Register({name, help, fn})
