// INI reader and the three-level per-device lookup. Settings come from the INI
// folder set by the caller or from the library's own directory, never from the
// working directory, and only from files that the user or root owns and that
// others cannot write.
#include "core/PMSettings.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "BoundedFile.h"
#include "core/PMDebug.h"

namespace {

constexpr int kLineMax = 259;     // characters per line piece
constexpr int kPathMax = 260;     // joined file paths
constexpr int kFolderMax = 259;   // INI folder text
constexpr int kSectionMax = 261;  // cached section names
constexpr int kCacheSlots = 5;

std::mutex g_folderMutex;
std::string g_iniFolder;  // empty, or ends in "/" or "\"

struct SectionSlot {
  bool valid;                           // flag: the slot holds a section
  std::string path;     // the file the offset belongs to
  std::string section;                  // the section's name
  long offset;          // where the header line begins
};
std::mutex g_cacheMutex;
SectionSlot g_cache[kCacheSlots];

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A file is trusted when the user or root owns it and others cannot write it.
const char *untrusted(const struct stat &st) {
  if (st.st_uid != geteuid() && st.st_uid != 0) return "another user owns it";
  if (st.st_mode & S_IWOTH) return "others may write it";
  return nullptr;
}

// A trusted file of at most maxBytes, opened without blocking and checked before any
// byte is read; a file that is there but refused is logged with the reason.
FILE *openTrusted(const std::string &path, uint64_t maxBytes) {
  if (path.size() >= static_cast<size_t>(kPathMax)) return nullptr;
  FileRead verdict = FileRead::kRefused;
  std::string reason;
  const int fd = OpenBoundedFile(path.c_str(), maxBytes, &verdict, &reason, untrusted);
  if (verdict == FileRead::kRefused) PMLOG(0x80000001, "Ignored settings file %s: %s.\n", path.c_str(), reason.c_str());
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

FILE *findFile(const char *name, std::string *opened) {
  std::string tries[2];
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (!g_iniFolder.empty() && strcmp(name, PM_INI_DEFAULT_NAME) == 0) tries[n++] = g_iniFolder + name;
  }
  char dir[kPathMax];
  if (GetCurrentPath(sizeof dir, dir) > 0) tries[n++] = std::string(dir) + name;
  for (int i = 0; i < n; ++i) {
    if (FILE *f = openTrusted(tries[i], kSettingsFileMaxBytes)) {
      PMLOG(0x80000009, "Open INI file succeed! Path=%s\n", tries[i].c_str());
      *opened = tries[i];
      return f;
    }
    PMLOG(0x80000009, "Open INI file failed! Try next. Path=%s\n", tries[i].c_str());
  }
  // A full path as given; a bare name is never looked up in the working directory.
  if (name[0] == '/') {
    if (FILE *f = openTrusted(name, kSettingsFileMaxBytes)) {
      *opened = name;
      return f;
    }
  }
  return nullptr;
}

// Trailing blanks, tabs, carriage returns and newlines removed.
size_t trimmedLength(const char *s) {
  size_t n = strlen(s);
  while (n > 0 && (isBlank(s[n - 1]) || s[n - 1] == '\n')) --n;
  return n;
}

bool isHeader(const char *s, size_t n) { return n >= 2 && s[0] == '[' && s[n - 1] == ']'; }

bool isWantedHeader(const char *s, const char *section) {
  size_t n = trimmedLength(s);
  size_t want = strlen(section);
  return n >= 3 && isHeader(s, n) && n - 2 == want && strncasecmp(s + 1, section, want) == 0;
}

// Line-piece reader: at most kLineMax characters per piece; the rest of an
// over-long comment line is skipped.
class LineReader {
 public:
  explicit LineReader(FILE *f) : f_(f) {}
  // Next non-empty, non-comment piece with leading blanks skipped; NULL at the end.
  const char *next(long *startOffset) {
    for (;;) {
      long at = ftell(f_);
      // The file was checked small at open; one that grows since is read no further.
      if (at < 0 || static_cast<uint64_t>(at) > kSettingsFileMaxBytes) return nullptr;
      if (!fgets(buf_, sizeof buf_, f_)) return nullptr;
      size_t n = strlen(buf_);
      const bool whole = n > 0 && buf_[n - 1] == '\n';
      const bool continuation = inLongComment_;
      inLongComment_ = false;
      cut_ = !whole && !feof(f_);
      if (whole) buf_[--n] = '\0';
      if (n > 0 && buf_[n - 1] == '\r') buf_[--n] = '\0';
      if (continuation) {
        inLongComment_ = !whole && !feof(f_);
        continue;
      }
      if (n == 0) continue;
      const char *p = buf_;
      while (isBlank(*p)) ++p;
      if (*p == ';') {
        inLongComment_ = !whole && !feof(f_);
        continue;
      }
      if (*p == '\0') continue;
      if (startOffset) *startOffset = at;
      return p;
    }
  }

  // The piece returned last is not the end of its line.
  bool cut() const { return cut_; }
  // The rest of that line is skipped, not read as lines of its own.
  void skipRest() { inLongComment_ = cut_; }

 private:
  FILE *f_;                             // the open file
  char buf_[kLineMax + 1];              // the piece of the line read last
  bool inLongComment_ = false;          // flag: the rest of a long line is skipped
  bool cut_ = false;                    // flag: the piece returned last is not the end of its line
};

enum class Value { Read, Unreadable, BadType };

Value readValue(const char *v, void *out, int *ioSize, char type) {
  switch (type) {
    case 'd':
    case 'i': {
      int sign = 1;
      while (*v && !isdigit(static_cast<unsigned char>(*v))) {
        if (*v == '-') sign = -1;
        if (*v == '+') sign = 1;
        ++v;
      }
      if (!*v) return Value::Unreadable;
      int64_t n = 0;
      for (; isdigit(static_cast<unsigned char>(*v)); ++v)
        if (n <= INT32_MAX) n = n * 10 + (*v - '0');
      n *= sign;
      if (n > INT32_MAX) n = INT32_MAX;
      if (n < INT32_MIN) n = INT32_MIN;
      const int32_t value = static_cast<int32_t>(n);
      memcpy(out, &value, sizeof value);
      *ioSize = 4;
      return Value::Read;
    }
    case 'x':
    case 'X': {
      if (*ioSize != 8) return Value::BadType;
      while (*v && !isdigit(static_cast<unsigned char>(*v))) ++v;
      uint64_t n = 0;
      int digits = 0;
      if (strlen(v) >= 3 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        for (v += 2; isxdigit(static_cast<unsigned char>(*v)); ++v, ++digits)
          n = n * 16 + static_cast<uint64_t>(isdigit(static_cast<unsigned char>(*v)) ? *v - '0' : (tolower(*v) - 'a' + 10));
      } else {
        for (; isdigit(static_cast<unsigned char>(*v)); ++v, ++digits) n = n * 10 + static_cast<uint64_t>(*v - '0');
      }
      if (!digits) return Value::Unreadable;
      memcpy(out, &n, sizeof n);
      return Value::Read;
    }
    case 's': {
      size_t n = strlen(v);
      while (n > 0 && (v[n - 1] == '\r' || v[n - 1] == '\n')) --n;
      if (n == 0) return Value::Unreadable;
      if (*ioSize <= 0) return Value::BadType;
      // Cut to the caller's room, always terminated.
      if (n > static_cast<size_t>(*ioSize) - 1) n = static_cast<size_t>(*ioSize) - 1;
      memcpy(out, v, n);
      static_cast<char *>(out)[n] = '\0';
      *ioSize = static_cast<int>(n);
      return Value::Read;
    }
    default:
      return Value::BadType;
  }
}

// Finds the wanted header from the current position; fills a cache slot.
bool findSection(FILE *f, const char *section, int fillSlot, const std::string &path) {
  LineReader lines(f);
  long at = 0;
  while (const char *s = lines.next(&at)) {
    if (!isWantedHeader(s, section)) continue;
    if (fillSlot >= 0) {
      std::lock_guard<std::mutex> lock(g_cacheMutex);
      SectionSlot &slot = g_cache[fillSlot];
      if (!slot.valid) slot = SectionSlot{true, path, section, at};
    }
    PMLOG(0x8000000F, "[Section, pStrTag]=%s, nLength=%d\n", s, static_cast<int>(strlen(s)));
    return true;
  }
  return false;
}

long findKey(FILE *f, bool inSection, const char *key, void *out, int *ioSize, char type) {
  LineReader lines(f);
  const size_t keyLen = strlen(key);
  while (const char *s = lines.next(nullptr)) {
    size_t n = trimmedLength(s);
    if (isHeader(s, n)) {
      if (inSection) return SS_ILLEGALPARAM;
      continue;
    }
    const char *eq = nullptr;
    for (size_t i = 0; i < n; ++i)
      if (s[i] == '=') eq = s + i;
    if (!eq || static_cast<size_t>(eq - s) != keyLen || strncasecmp(s, key, keyLen) != 0) continue;
    PMLOG(0x8000000F, "[Key, pStrTag]=%s, nLength=%d\n", s, static_cast<int>(strlen(s)));
    if (type == 's' && lines.cut()) {
      // A text longer than a line would be taken cut short (a folder name
      // cut is another folder): the whole line is refused.
      PMLOG(0x80000001, "The line of %s is too long; ignored.\n", key);
      lines.skipRest();
      continue;
    }
    std::string value(eq + 1, s + n);  // trailing blanks of the line are not part of it
    if (type == 's') value.assign(eq + 1);
    switch (readValue(value.c_str(), out, ioSize, type)) {
      case Value::Read: return 0;
      case Value::BadType:
        PMLOG(0x80000009, "Using the wrong parameter.\n");
        return ERR_BADVALUE;
      case Value::Unreadable: break;  // a later line may still give it
    }
  }
  return SS_ILLEGALPARAM;
}

}  // namespace

namespace {

long readIniFile(const char *fileName, const char *section, const char *key, void *out, int *ioSize, char type) {
  if (!fileName) {
    PMLOG(0x80000001, "Error!! Wrong input filename=%s.\n", "(null)");
    return ERR_BADVALUE;
  }
  if (!*fileName) {
    PMLOG(0x80000001, "Warning!! No INI filename! Use default name. Original filename=%s.\n", fileName);
    fileName = PM_INI_DEFAULT_NAME;
  }
  PMLOG(0x80000009, "In: pInputFileName=%s\n", fileName);
  if ((key && (!out || !ioSize)) || (!key && !section)) {
    PMLOG(0x80000001, "Wrong input argv, Out=%d.\n", ERR_BADVALUE);
    return ERR_BADVALUE;
  }
  std::string path;
  std::unique_ptr<FILE, int (*)(FILE *)> file(findFile(fileName, &path), fclose);
  FILE *f = file.get();
  if (!f) {
    PMLOG(0x80000001, "Open INI file failed and can't get current path! Out=%d.\n", ERR_NOTAVAILABLE);
    return ERR_NOTAVAILABLE;
  }
  setvbuf(f, nullptr, _IOFBF, 1024);

  const bool hasSection = section && *section;
  long result = SS_ILLEGALPARAM;
  bool sectionFound = !hasSection;
  if (hasSection) {
    int fillSlot = -1;
    long cached = -1;
    if (strcmp(fileName, PM_INI_DEFAULT_NAME) == 0 && key && *key && strlen(section) <= kSectionMax) {
      std::lock_guard<std::mutex> lock(g_cacheMutex);
      for (int i = 0; i < kCacheSlots; ++i) {
        if (!g_cache[i].valid) {
          fillSlot = i;
          break;
        }
        if (g_cache[i].path == path && strcasecmp(g_cache[i].section.c_str(), section) == 0) {
          cached = g_cache[i].offset;
          break;
        }
      }
    }
    if (cached >= 0 && fseek(f, cached, SEEK_SET) == 0) sectionFound = findSection(f, section, -1, path);
    if (!sectionFound) {  // no cache entry, or the file changed under it
      rewind(f);
      sectionFound = findSection(f, section, fillSlot, path);
    }
    if (sectionFound && !key) result = 0;
  }
  if (sectionFound && key) result = findKey(f, hasSection, key, out, ioSize, type);
  PMLOG(0x80000009, "Out: lOut=%ld, nDoGetSection=%d, nDoGetKey=%d\n", result, sectionFound ? 1 : 0,
        result == 0 && key ? 1 : 0);
  return result;
}

}  // namespace

// Settings are read inside the library's C entries: no exception leaves here.
long ReadIniFile(const char *fileName, const char *section, const char *key, void *out, int *ioSize, char type) {
  try {
    return readIniFile(fileName, section, key, out, ioSize, type);
  } catch (const std::bad_alloc &) {
    PMLOG(0x80000001, "Out of memory reading settings.\n");
    return ERR_LOWMEMORY;
  }
}

long ReadScannerSettings(const char *fileName, const char *deviceSection, const char *key, void *out,
                         int *ioSize, char type) {
  PMLOG(0x80000009, "In: strFileName=%s, strPIDVID=%s, strKeyName=%s, cType=%c\n", fileName ? fileName : "",
        deviceSection ? deviceSection : "", key ? key : "", type);
  if (!out || !key || !ioSize) {
    PMLOG(0x80000001, "Wrong input argv, Out=%d.\n", ERR_ILLEGALINPUTBUFFER);
    return ERR_ILLEGALINPUTBUFFER;
  }
  long result = SS_ILLEGALPARAM;
  if (deviceSection && *deviceSection) {
    char series[kPathMax] = "";
    int room = sizeof series;
    const bool haveSeries =
        ReadIniFile(fileName, deviceSection, "ModelSeries", series, &room, 's') == 0 && series[0] != '\0';
    result = ReadIniFile(fileName, deviceSection, key, out, ioSize, type);
    if (result != 0 && haveSeries) result = ReadIniFile(fileName, series, key, out, ioSize, type);
  }
  if (result != 0) result = ReadIniFile(fileName, PM_INI_MAIN_SECTION, key, out, ioSize, type);
  if (result == 0)
    PMLOG(0x80000003, "Out: lOut=%ld, strPIDVID=%s, strKeyName=%s, cType=%c, nDoGetKey=%d\n", result,
          deviceSection ? deviceSection : "", key, type, 1);
  else
    PMLOG(0x80000009, "Out: lOut=%ld, strPIDVID=%s, strKeyName=%s, cType=%c, nDoGetKey=%d\n", result,
          deviceSection ? deviceSection : "", key, type, 0);
  return result;
}

FILE *PMOpenSettingsDataFile(const char *name) {
  if (!name || !*name || strchr(name, '/')) return nullptr;
  try {
    std::string folder;
    {
      std::lock_guard<std::mutex> lock(g_folderMutex);
      folder = g_iniFolder;
    }
    if (!folder.empty())
      if (FILE *f = openTrusted(folder + name, kSettingsDataFileMaxBytes)) return f;
    char dir[kPathMax];
    if (GetCurrentPath(sizeof dir, dir) > 0)
      if (FILE *f = openTrusted(std::string(dir) + name, kSettingsDataFileMaxBytes)) return f;
  } catch (const std::bad_alloc &) {
  }
  return nullptr;
}

void PMSetIniFolder(const char *folder) {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  g_iniFolder.clear();
  if (!folder || !*folder) return;
  const size_t n = strlen(folder);
  if (n > static_cast<size_t>(kFolderMax)) return;  // would be cut to another folder: stay on the default
  try {
    g_iniFolder = folder;
    if (n <= 257 && folder[n - 1] != '/' && folder[n - 1] != '\\') g_iniFolder += '/';
  } catch (const std::bad_alloc &) {
    g_iniFolder.clear();  // no memory for the folder: the default stays
  }
}

uint32_t ParseUnsignedNumber(const char *text) {
  if (!text) return 0;
  const size_t n = strlen(text);
  if (n >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (n < 3 || n > 10) return 0;
    uint32_t v = 0;
    for (size_t i = 2; i < n; ++i) {
      const char c = text[i];
      if (c >= '0' && c <= '9')
        v = v * 16 + static_cast<uint32_t>(c - '0');
      else if (c >= 'A' && c <= 'F')
        v = v * 16 + static_cast<uint32_t>(c - 'A' + 10);
      else if (c >= 'a' && c <= 'f')
        v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
      else
        return 0;
    }
    return v;
  }
  if (n < 1 || n > 10) return 0;
  for (size_t i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  if (n == 10 && strcmp(text, "4294967295") > 0) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<uint32_t>(text[i] - '0');
  return v;
}

long ReadDeviceValue(const char *, const char *, void *out, int, unsigned size) {
  if (out) memset(out, 0, size);
  return 0;
}

void PMModelText(const NIDATA *ni, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!ni) return;
  const size_t n = strnlen(ni->Model, sizeof ni->Model);
  snprintf(out, size, "%.*s", static_cast<int>(n), ni->Model);
}
