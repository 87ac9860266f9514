/*
 * Keeps the list of page generators and runs one by name, handing it arguments parsed from
 * key=value words. Registration fills the list during static initialisation; Generate then looks
 * up the name and calls its function.
 */
#include "PageGen.h"

#include <cstdio>
#include <cstdlib>

namespace pagegen {

bool Args::Parse(const std::vector<std::string> &words, std::string *err) {
  for (const std::string &w : words) {
    // Splits at the first '=', so "a=b=c" stores "b=c" under "a"; a repeated key keeps its last
    // value.
    size_t eq = w.find('=');
    if (eq == std::string::npos || eq == 0) {
      if (err) *err = "expected key=value, got \"" + w + "\"";
      return false;
    }
    values_[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return true;
}

long Args::Int(const std::string &key, long fallback) const {
  auto it = values_.find(key);
  // Base 0 reads "0x10" as 16 and "010" as 8.
  return it == values_.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 0);
}

double Args::Real(const std::string &key, double fallback) const {
  auto it = values_.find(key);
  return it == values_.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
}

std::string Args::Text(const std::string &key, const std::string &fallback) const {
  auto it = values_.find(key);
  return it == values_.end() ? fallback : it->second;
}

namespace {
std::vector<Generator> &registry() {
  // Built on first call, so registrations from other files' static initialisers work in whatever
  // order they run.
  static std::vector<Generator> all;
  return all;
}
}  // namespace

bool ReadRgb(const Args &a, const char *key, int fallback, int rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = fallback;
  const std::string t = a.Text(key, "");
  if (t.empty()) return true;
  return std::sscanf(t.c_str(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3;
}

bool Register(const Generator &g) {
  // Growing the vector can invalidate pointers Find returned earlier.
  registry().push_back(g);
  return true;
}

const std::vector<Generator> &All() { return registry(); }

const Generator *Find(const std::string &name) {
  for (const Generator &g : registry())
    if (name == g.name) return &g;
  return nullptr;
}

bool Generate(const std::string &name, const Args &args, Page *page, std::string *err) {
  const Generator *g = Find(name);
  if (!g) {
    if (err) *err = "no generator \"" + name + "\"";
    return false;
  }
  *page = Page();
  return g->fn(args, page, err);
}

}  // namespace pagegen
