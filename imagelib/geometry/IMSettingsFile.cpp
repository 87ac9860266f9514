// Magnification settings files: a count file per scan path and a block file
// per resolution, INI text. Each file is read in one pass (a block file holds
// six tables of up to a million keys); written files replace the old one
// through a private temporary file.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/PMDebug.h"
#include "core/PMSettings.h"
#include "geometry/IMMagnification.h"

namespace im {
namespace {

// The position in this array is the table index into BlockData::t for both reading and writing, so
// the order must follow the im::k... table constants.
const char *const kTableNames[kTables] = {"BIX", "BIY", "BWX", "BHY", "HVD", "VVD"};

struct FileCloser {
  void operator()(FILE *f) const {
    if (f) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Counting \r as blank lets files with CRLF line ends parse like plain ones.
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void trim(std::string *s) {
  size_t b = 0, e = s->size();
  while (b < e && isBlank((*s)[b])) ++b;
  while (e > b && isBlank((*s)[e - 1])) --e;
  *s = s->substr(b, e - b);
}

// Integer value as the settings reader takes it: sign, digits, clamped to 32 bits.
bool parseInt(const char *v, int32_t *out) {
  int sign = 1;
  // Text before the first digit is skipped, and the last sign seen there wins, so "x-12" gives
  // -12. Without a digit *out stays untouched.
  while (*v && !isdigit(static_cast<unsigned char>(*v))) {
    if (*v == '-') sign = -1;
    if (*v == '+') sign = 1;
    ++v;
  }
  if (!*v) return false;
  int64_t n = 0;
  // Accumulation stops once n passes INT32_MAX, which keeps it far below the 64-bit limit however
  // many digits follow. "99999999999" stops at 9999999999 and is clamped to 2147483647.
  for (; isdigit(static_cast<unsigned char>(*v)); ++v)
    if (n <= INT32_MAX) n = n * 10 + (*v - '0');
  n *= sign;
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  *out = static_cast<int32_t>(n);
  return true;
}

// Calls fn(section, key, value) for every key line, in file order.
template <class Fn>
void scanIni(FILE *f, Fn fn) {
  // The section carries over from line to line; keys ahead of the first header are reported with
  // an empty section.
  std::string section, line;
  char buf[512];
  while (fgets(buf, sizeof buf, f)) {
    line.append(buf);
    // A line longer than the buffer arrives in pieces; line is not cleared here, so the next piece
    // is appended to it.
    if (!line.empty() && line.back() != '\n' && !feof(f)) continue;
    trim(&line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (!line.empty() && line[0] != ';' && line[0] != '#') {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) {
        std::string key = line.substr(0, eq);
        trim(&key);
        // The value is untrimmed and points into line, so fn must copy what it wants to keep
        // beyond the call. Only the first '=' splits, later ones stay in the value.
        fn(section, key, line.c_str() + eq + 1);
      }
    }
    line.clear();
  }
}

// Writes text to folder + name through a private temporary file in that folder.
long replaceFile(const char *folder, const char *name, const std::string &text) {
  // The names are simply joined, so folder has to end with its separator.
  const std::string path = std::string(folder) + name;
  std::string tmp = path + ".XXXXXX";
  // mkstemp overwrites the X's in tmp with the name it chose, which rename and unlink need later.
  // Being in the same folder keeps the rename within one file system.
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    PMLOG(0x80000001, "Cannot create %s\n", path.c_str());
    return ERR_FILEACCESS;
  }
  fchmod(fd, 0600);
  size_t done = 0;
  // write may accept only part of the text, so the loop continues from the bytes already done.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The descriptor is closed even after a short write, and an error first reported by close also
  // counts as a failure.
  const bool closed = close(fd) == 0;
  const bool ok = done == text.size() && closed;
  // rename runs only when the whole text was written; on any failure the old file stays as it was
  // and the temporary one is removed.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    PMLOG(0x80000001, "Cannot write %s\n", path.c_str());
    return ERR_FILEACCESS;
  }
  return 0;
}

}  // namespace

// Rounds up to the next class, so 151 gives 200, while everything from 401 to 32000 gives 600. 0
// means out of range.
int ResolutionClass(long resolution) {
  if (resolution >= 1 && resolution <= 150) return 150;
  if (resolution >= 151 && resolution <= 200) return 200;
  if (resolution >= 201 && resolution <= 300) return 300;
  if (resolution >= 301 && resolution <= 400) return 400;
  if (resolution >= 401 && resolution <= 32000) return 600;
  return 0;
}

const char *CountFileName(bool adf) { return adf ? "KelmorIMPD.ini" : "KelmorIMPDFB.ini"; }

void BlockFileName(bool adf, int dpi, char *out, size_t size) {
  snprintf(out, size, "%s%d.ini", adf ? "KelmorIMPD" : "KelmorIMPDFB", dpi);
}

// True means only that the file could be opened. Fields whose key is absent or has no digits keep
// the caller's values, so preset them. For dpi 300 the section is IMP300 and a key is
// XpositionCnt300.
bool ReadCountData(bool adf, int dpi, CountData *out) {
  File f(PMOpenSettingsDataFile(CountFileName(adf)));
  if (!f) return false;
  char want[16], keys[5][40];
  snprintf(want, sizeof want, "IMP%d", dpi);
  const char *names[5] = {"XpositionCnt", "YpositionCnt", "StdBlockChartWidth", "StdBlockChartHeight",
                          "VariationDataCnt"};
  int32_t *fields[5] = {&out->xCnt, &out->yCnt, &out->sbcw, &out->sbch, &out->varCnt};
  bool seen[5] = {};
  for (int k = 0; k < 5; ++k) snprintf(keys[k], sizeof keys[k], "%s%d", names[k], dpi);
  scanIni(f.get(), [&](const std::string &section, const std::string &key, const char *value) {
    if (strcasecmp(section.c_str(), want) != 0) return;
    for (int k = 0; k < 5; ++k)
      if (!seen[k] && strcasecmp(key.c_str(), keys[k]) == 0) seen[k] = parseInt(value, fields[k]);
  });
  return true;
}

bool ReadBlockData(bool adf, int dpi, int32_t varCnt, BlockData *out) {
  out->varCnt = varCnt;
  // Tables are sized and zeroed before the file is opened, so they are usable even when false is
  // returned, and missing keys read as 0.
  for (auto &t : out->t) t.assign(static_cast<size_t>(varCnt > 0 ? varCnt : 0), 0);
  char name[32];
  BlockFileName(adf, dpi, name, sizeof name);
  File f(PMOpenSettingsDataFile(name));
  if (!f) return false;
  char sections[kTables][24];
  for (int k = 0; k < kTables; ++k) snprintf(sections[k], sizeof sections[k], "%s%dG", kTableNames[k], dpi);
  // Separate flags are needed because 0 is also a valid stored value.
  std::vector<uint8_t> seen[kTables];
  for (auto &s : seen) s.assign(static_cast<size_t>(varCnt > 0 ? varCnt : 0), 0);
  int current = -1;
  std::string lastSection;
  scanIni(f.get(), [&](const std::string &section, const std::string &key, const char *value) {
    // The section name is matched only when it changes, which spares up to six comparisons for
    // every key.
    if (section != lastSection) {
      lastSection = section;
      current = -1;
      for (int k = 0; k < kTables; ++k)
        if (strcasecmp(section.c_str(), sections[k]) == 0) current = k;
    }
    // Nine digits at most keep the index within 32 bits, and digits alone rule out negative ones.
    if (current < 0 || key.empty() || key.size() > 9) return;
    for (char c : key)
      if (!isdigit(static_cast<unsigned char>(c))) return;
    const long index = strtol(key.c_str(), nullptr, 10);
    if (index >= varCnt) return;
    int32_t v = 0;
    // The first line of a key counts, as the settings reader takes it.
    if (!seen[current][index] && parseInt(value, &v)) {
      out->t[current][index] = v;
      seen[current][index] = 1;
    }
  });
  return true;
}

// Rebuilds the file from the other sections' key lines, then appends this resolution's section.
// Comments and sections without keys are not carried over.
long WriteCountData(const char *folder, int dpi, const CountData &counts) {
  char want[16];
  snprintf(want, sizeof want, "IMP%d", dpi);
  // Other resolutions' sections of an existing file are kept.
  std::string text, kept;
  const std::string path = std::string(folder) + CountFileName(true);
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    File f(fdopen(fd, "r"));
    // Once fdopen succeeds the File owns the descriptor; only on failure must it be closed here.
    if (!f) close(fd);
    struct stat st;
    // Only a regular file owned by the effective user is merged; otherwise its contents are left
    // out of the new text.
    if (f && fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
      std::string section;
      scanIni(f.get(), [&](const std::string &s, const std::string &key, const char *value) {
        if (strcasecmp(s.c_str(), want) == 0) return;
        // Keys without a section match the initial empty name, so they get no header and stay at
        // the top.
        if (s != section) {
          section = s;
          kept += "[" + s + "]\n";
        }
        std::string v(value);
        trim(&v);
        kept += key + "=" + v + "\n";
      });
    }
  }
  char body[256];
  snprintf(body, sizeof body,
           "[%s]\nXpositionCnt%d=%d\nYpositionCnt%d=%d\nStdBlockChartWidth%d=%d\nStdBlockChartHeight%d=%d\n"
           "VariationDataCnt%d=%d\n",
           want, dpi, counts.xCnt, dpi, counts.yCnt, dpi, counts.sbcw, dpi, counts.sbch, dpi, counts.varCnt);
  text = kept + body;
  return replaceFile(folder, CountFileName(true), text);
}

// The file holds a single resolution and is replaced whole. varCnt must not be negative, and each
// table needs at least that many entries.
long WriteBlockData(const char *folder, int dpi, const BlockData &data) {
  std::string text;
  // A size estimate of 12 bytes a line for six tables, to avoid repeated regrowth; longer lines
  // still fit because the string grows.
  text.reserve(static_cast<size_t>(data.varCnt) * 6 * 12 + 64);
  char line[48];
  for (int k = 0; k < kTables; ++k) {
    snprintf(line, sizeof line, "[%s%dG]\n", kTableNames[k], dpi);
    text += line;
    for (int32_t i = 0; i < data.varCnt; ++i) {
      snprintf(line, sizeof line, "%d=%d\n", i, data.t[k][static_cast<size_t>(i)]);
      text += line;
    }
  }
  char name[32];
  BlockFileName(true, dpi, name, sizeof name);
  return replaceFile(folder, name, text);
}

}  // namespace im
