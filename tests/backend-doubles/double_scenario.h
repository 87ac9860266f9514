// Scenario files and call logs of the backend's test doubles. A scenario is one
// directive a line ("name value..."; '#' starts a comment), read once from the file the
// environment variable names; the call log gets one line per call.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace qvdouble {

using Directive = std::vector<std::string>;

class Scenario {
 public:
  Scenario() = default;
  explicit Scenario(const char *envName) {
    const char *path = getenv(envName);
    if (!path || !*path) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      Directive d;
      std::string w;
      while (words >> w) d.push_back(w);
      if (!d.empty()) directives_.push_back(d);
    }
  }

  // The words after the first directive of that name, or null.
  const Directive *find(const std::string &name) const {
    for (const Directive &d : directives_)
      if (d[0] == name) return &d;
    return nullptr;
  }
  std::vector<const Directive *> all(const std::string &name) const {
    std::vector<const Directive *> out;
    for (const Directive &d : directives_)
      if (d[0] == name) out.push_back(&d);
    return out;
  }
  std::string text(const std::string &name, const std::string &fallback) const {
    const Directive *d = find(name);
    return d && d->size() > 1 ? (*d)[1] : fallback;
  }
  long number(const std::string &name, long fallback) const {
    const Directive *d = find(name);
    return d && d->size() > 1 ? strtol((*d)[1].c_str(), nullptr, 0) : fallback;
  }
  // "fail NAME [CODE]": the result NAME gives instead of success.
  bool fails(const std::string &function, long *code) const {
    for (const Directive &d : directives_)
      if (d[0] == "fail" && d.size() > 1 && d[1] == function) {
        if (code) *code = d.size() > 2 ? strtol(d[2].c_str(), nullptr, 0) : -2019;
        return true;
      }
    return false;
  }

 private:
  std::vector<Directive> directives_;
};

// Appends one line per call to the file of the scenario's "log PATH".
class CallLog {
 public:
  explicit CallLog(const Scenario &s) : path_(s.text("log", "")) {}
  CallLog &operator=(const CallLog &o) {
    path_ = o.path_;
    return *this;
  }
  void write(const std::string &line) {
    if (path_.empty()) return;
    std::lock_guard<std::mutex> lock(mu_);
    const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string l = line + "\n";
    ssize_t ignored = ::write(fd, l.data(), l.size());
    (void)ignored;
    close(fd);
  }

 private:
  std::string path_;
  std::mutex mu_;
};

}  // namespace qvdouble
