// Free memory for the pipes' mode choice, read from a meminfo file by key.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "job/CExtPipe.h"

namespace {

constexpr size_t kMaxMemInfoBytes = 1 << 20;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The number after "key:" and blanks; false when none.
bool ParseValue(const char *p, const char *end, uint64_t *value) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p == end || *p < '0' || *p > '9') return false;
  uint64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      v = std::numeric_limits<uint64_t>::max();
    } else {
      v = v * 10 + digit;
    }
  }
  *value = v;
  return true;
}

}  // namespace

bool QvReadMemInfoAvailableKb(const char *path, uint64_t *kb) {
  if (!path || !kb) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  while (text.size() < kMaxMemInfoBytes) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);

  struct Key {
    const char *name;  // the meminfo key
    bool found;        // the file has it
    uint64_t value;    // its value, kB
  } keys[] = {{"MemAvailable", false, 0}, {"MemFree", false, 0}, {"Buffers", false, 0}, {"Cached", false, 0}};
  const char *p = text.data();
  const char *end = p + text.size();
  while (p < end) {
    const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(eol - p)));
    if (colon) {
      size_t keyLength = static_cast<size_t>(colon - p);
      for (Key &k : keys) {
        if (!k.found && strlen(k.name) == keyLength && memcmp(k.name, p, keyLength) == 0) {
          k.found = ParseValue(colon + 1, eol, &k.value);
        }
      }
    }
    p = eol + 1;
  }
  if (keys[0].found) {
    *kb = keys[0].value;
    return true;
  }
  if (!keys[1].found) return false;
  uint64_t sum = keys[1].value;
  if (keys[2].found) sum = SaturatingAdd(sum, keys[2].value);
  if (keys[3].found) sum = SaturatingAdd(sum, keys[3].value);
  *kb = sum;
  return true;
}

int64_t QvPipeMemoryThreshold(const char *path, uint32_t divider, int64_t hardLimit) {
  uint64_t kb = 0;
  if (!QvReadMemInfoAvailableKb(path, &kb)) return hardLimit;
  // Bytes per kB of the pipe's share: 512 for divider 2, 256 for divider 4.
  const uint64_t factor = divider ? 1024u / divider : 1024u;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t product;
  if (factor == 0) {
    // A share below one byte per kB: still a share of the memory, not none.
    product = kb / divider * 1024u + kb % divider * 1024u / divider;
  } else {
    product = kb > limit / factor ? limit : kb * factor;
  }
  // Compared unsigned: a negative hard limit counts as no limit.
  return static_cast<uint64_t>(hardLimit) < product ? hardLimit : static_cast<int64_t>(product);
}
