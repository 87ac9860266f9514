// Test helpers of the JPEG module: outside tools run without a shell and with
// a bounded wait, PNM parsing and synthetic page content.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Lets tests pass bytes to command-line programs and compare what comes back with synthetic
// pixels. makeImage yields packed 8-bit samples, makePnm puts a header before them so that runTool
// can feed them to a program, and parsePnm takes a program's PNM output apart again. haveTool
// tells beforehand whether a program can be found. runTool copies environ for the child, and no
// state is kept between calls. TempDir and writeFile serve tests that need named files.
extern char **environ;

namespace jpgtest {

// Tries the PATH entries in order and counts only absolute ones, so an empty entry never stands
// for the current folder. With "/a:/b" start goes 0, 3, 6, and 6 is past the size 5, which ends
// the loop.
inline bool haveTool(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/' && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool did not run or end
  std::vector<uint8_t> out;
  std::string err;
};

// Runs argv[0] from PATH with `input` on standard input, libjpeg-turbo held to
// its scalar code (JSIMD_FORCENONE=1). Ends the tool after two minutes.
inline ToolResult runTool(const std::vector<std::string> &argv, const std::vector<uint8_t> &input = {}) {
  ToolResult res;
  // The input goes through a file and not a pipe, so the parent need not write while it reads the
  // output. Unlinking at once removes the name; the data lives as long as a descriptor is open.
  char inName[] = "/tmp/pmjpgtest-XXXXXX";
  int inFd = mkstemp(inName);
  if (inFd < 0) return res;
  unlink(inName);
  for (size_t done = 0; done < input.size();) {
    ssize_t n = write(inFd, input.data() + done, input.size() - done);
    if (n <= 0) {
      close(inFd);
      return res;
    }
    done += (size_t)n;
  }
  // The child's descriptor 0 shares this file offset; without the rewind the tool would start at
  // the end of its input.
  lseek(inFd, 0, SEEK_SET);
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) || pipe(errPipe)) {
    close(inFd);
    return res;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inFd, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  std::vector<std::string> env;
  // Drops an inherited setting so that the child sees exactly one; 16 is the length of the name
  // with its equals sign.
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "JSIMD_FORCENONE=", 16) != 0) env.emplace_back(*e);
  env.emplace_back("JSIMD_FORCENONE=1");
  std::vector<char *> envp, args;
  // These pointers reach into env's strings, so they are taken only after env has stopped growing.
  for (auto &s : env) envp.push_back(const_cast<char *>(s.c_str()));
  envp.push_back(nullptr);
  for (auto &s : argv) args.push_back(const_cast<char *>(s.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(inFd);
  // The parent must give up its write ends, or the pipes would never report their end and the loop
  // below would run until the deadline.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return res;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool timedOut = false;
  uint8_t buf[65536];
  // Both pipes are drained together, because a tool blocked on a full error pipe would never
  // finish its output.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    if (poll(fds, 2, (int)left.count()) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A finished pipe has fd -1, which poll ignores. A hang-up still leads to read, so buffered
      // bytes are collected before a result of 0 closes the entry.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else if (i == 0) {
        res.out.insert(res.out.end(), buf, buf + n);
      } else {
        res.err.append(reinterpret_cast<char *>(buf), (size_t)n);
      }
    }
  }
  for (auto &f : fds)
    if (f.fd >= 0) close(f.fd);
  // The kill has to come before waitpid, which would otherwise wait for the tool without a bound.
  if (timedOut) kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  res.status = (!timedOut && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return res;
}

struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> px;
};

// Accepts binary gray (P5) and RGB (P6) with a maximum of 255, one byte a sample. Bytes after the
// pixels are ignored. The size fields are set before the last check, so they mean something only
// on true.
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
  // Exactly one separator is skipped, since a first pixel of value 10 or 32 would look like white
  // space too.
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
      // One generator step a pixel gives its channels the same noise, -8 to 7, and the same seed
      // repeats the same picture.
      s = s * 1103515245u + 12345u;
      int noise = (int)((s >> 16) & 15) - 8;
      bool edge = ((x / 13) + (y / 7)) % 3 == 0;
      for (int c = 0; c < channels; ++c) {
        // Red rises mostly downwards (40 across, 200 down), blue mostly across (140 and 80). A
        // third of the 13 x 7 tiles get 60 more; red can then pass 255, hence the clamp.
        int v = (x * (40 + 50 * c)) / (w + 1) + (y * (200 - 60 * c)) / (h + 1) + (edge ? 60 : 0) + noise;
        px[((size_t)y * w + x) * channels + c] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  return px;
}

inline bool writeFile(const std::string &path, const std::vector<uint8_t> &d) {
  // O_EXCL makes an existing path an error instead of overwriting it.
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
  // Only notes the name and creates nothing. Files in the folder must be named through here,
  // because rmdir in the destructor removes only an empty folder.
  std::string file(const std::string &name) {
    files.push_back(path + "/" + name);
    return files.back();
  }
  ~TempDir() {
    for (auto &f : files) unlink(f.c_str());
    if (!path.empty()) rmdir(path.c_str());
  }
};

}  // namespace jpgtest
