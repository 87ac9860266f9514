/*
 * Gathers what a job needs to know before printing: the PPD's settings, the user's options, the
 * printer's port and the printer's capability. CheckDevice decides through IgnorePSM whether the
 * monitor may be asked, and QueryCapability and CapabilityCachePath follow that decision. The
 * result code of QueryCapability then goes to SettleCapability, which saves a good answer or falls
 * back to the cached one, and adds the bits the driver feature word forces. Option values that may
 * be secret are masked before they reach the log.
 */
#include "settings.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "driver_feature.h"
#include "filter_log.h"
#include "monitor_binding.h"
#include "platform.h"

namespace {

// The text belongs to ppd and is valid only while ppd stays open. Null stands for a missing PPD,
// attribute or value alike.
const char* AttrValue(ppd_file_t* ppd, const char* name) {
  ppd_attr_t* attr = ppd ? ppdFindAttr(ppd, name, nullptr) : nullptr;
  return attr && attr->value ? attr->value : nullptr;
}

// Text after the number is ignored, so "612 pt" gives 612. Text without a number reads as 0 and
// takes the fallback, as do negative, infinite and NaN values and those from 1e6 up.
float ReadPoints(ppd_file_t* ppd, const char* name, float fallback) {
  const char* v = AttrValue(ppd, name);
  if (!v) return fallback;
  double d = strtod(v, nullptr);
  return std::isfinite(d) && d > 0 && d < 1e6 ? static_cast<float>(d) : fallback;
}

// An end of file before len bytes counts as failure, so a true result means the whole buffer is
// filled.
bool ReadAll(int fd, void* buf, size_t len) {
  auto* p = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t n = read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* buf, size_t len) {
  auto* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

std::string CacheFolder() { return JobTempFolder(); }

}  // namespace

const char* PpdAttrValue(ppd_file_t* ppd, const char* name) { return AttrValue(ppd, name); }

// Stricter than ReadPoints: the whole text must be a decimal number within low and high, so "90"
// is taken but "90s" is logged and replaced by the fallback. The empty text is caught first
// because strtoll would turn it into a valid 0.
DWORD PpdAttrNumber(ppd_file_t* ppd, const char* name, DWORD fallback, DWORD low, DWORD high) {
  const char* v = AttrValue(ppd, name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // reject a good number.
  errno = 0;
  long long n = strtoll(v, &end, 10);
  if (errno != 0 || *end != '\0' || n < low || n > high) {
    LOG("%s ignored: %s", name, v);
    return fallback;
  }
  return static_cast<DWORD>(n);
}

void ReadPpdSettings(ppd_file_t* ppd, PpdSettings* out) {
  *out = PpdSettings();
  out->MaxMediaWidth = ReadPoints(ppd, "MaxMediaWidth", 595.0f);
  out->MaxMediaHeight = ReadPoints(ppd, "MaxMediaHeight", 842.0f);
  CopyText(out->DriverVersion, sizeof out->DriverVersion, AttrValue(ppd, "DriverVersion"));
  CopyText(out->Toolfd, sizeof out->Toolfd, AttrValue(ppd, "Toolfd"));
  // The word is read as decimal and through a wider type, so that a value with the top bit set,
  // such as 2147483648, is kept.
  if (const char* v = AttrValue(ppd, "DriverFeature"))
    out->DriverFeature = static_cast<DWORD>(strtoll(v, nullptr, 10));
  LOG("MaxMediaWidth = %f", out->MaxMediaWidth);
  LOG("MaxMediaHeight = %f", out->MaxMediaHeight);
  LOG("DriverVersion = %s", out->DriverVersion);
  LOG("Toolfd = %s", out->Toolfd);
  LOG("DriverFeature = %08x", out->DriverFeature);
  LogDriverFeature(out->DriverFeature);
}

// Prints one line per named bit. A feature word of 320 is 256 + 64, bits 8 and 6, and so shows the
// status monitor disabled and the abort on error set.
void LogDriverFeature(DWORD f) {
  auto bit = [f](int n) { return static_cast<int>((f >> n) & 1u); };
  LOG("---------------------------------------------");
  LOG("Disable Compress = %d", bit(0));
  LOG("Border filter = %d", bit(3));
  LOG("KVD Mode 0 = %d", bit(4));
  LOG("KVD Mode 1 = %d", bit(5));
  LOG("Abort job when error = %d", bit(6));
  LOG("Disconnection detect = %d", bit(7));
  LOG("Disable status monitor = %d", bit(8));
  LOG("Hidden watermark = %d", bit(9));
  LOG("halftone red color = %d", bit(10));
  LOG("IMPR = %d", bit(11));
  LOG("KT9 Chip = %d", bit(24));
  LOG("A3 = %d", bit(25));
  LOG("Holstig = %d", bit(26));
  LOG("---------------------------------------------");
}

// A secret word counts anywhere in the name and in any case: AccountPassword matches "pass".
// Harmless names can match too, such as one with "Spine" in it, which costs only a masked log
// value.
bool IsSecretOption(const char* name) {
  if (!name) return false;
  static const char* const kSecretWords[] = {"pass", "pwd", "secret", "pin"};
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* w : kSecretWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

// The text is parsed and put together again, since a value can only be masked once its option name
// is known.
std::string OptionsForLog(const char* text) {
  cups_option_t* options = nullptr;
  int n = cupsParseOptions(text ? text : "", 0, &options);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (!out.empty()) out += ' ';
    out += options[i].name;
    out += '=';
    out += IsSecretOption(options[i].name) ? kHiddenSecret : options[i].value;
  }
  cupsFreeOptions(n, options);
  return out;
}

// The parsed options stay in out until FreeJobOptions releases them. Without a matching option the
// job has numUP 1 and no collation.
void ReadJobOptions(const char* text, ppd_file_t* ppd, JobOptions* out) {
  out->num_options = cupsParseOptions(text ? text : "", 0, &out->options);
  out->numUP = 1;
  out->bCollate = FALSE;
  LOG("num_options = %d", out->num_options);
  for (int i = 0; i < out->num_options; ++i) {
    const cups_option_t& o = out->options[i];
    LOG("option(%d): %s = %s", i, o.name, IsSecretOption(o.name) ? kHiddenSecret : o.value);
    if (strcasecmp(o.name, "number-up") == 0) out->numUP = str2Int(o.value);
    if (strcasecmp(o.name, "Collate") == 0 && strcasecmp(o.value, "true") == 0)
      out->bCollate = TRUE;
  }
  LOG("numUP = %d", out->numUP);
  LOG("bCollate = %d", out->bCollate);
  if (ppd) {
    // Defaults are marked first so that the job's options replace them; the other way round the
    // defaults would undo the user's choices.
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, out->num_options, out->options);
  }
}

void FreeJobOptions(JobOptions* opts) {
  cupsFreeOptions(opts->num_options, opts->options);
  // Clearing both fields makes a second call do nothing.
  opts->num_options = 0;
  opts->options = nullptr;
}

// PrinterPortName is written only when the queue is found and has a device URI, so the caller must
// set it beforehand.
void CheckDevice(const char* PrinterName, DWORD DriverFeature, char* PrinterPortName,
                 size_t portSize, int* IgnorePSM) {
  *IgnorePSM = PSM_USED;
  cups_dest_t* dests = nullptr;
  int num = cupsGetDests(&dests);
  // cupsGetDest takes a null name as the default printer, which would give the port of another
  // queue.
  cups_dest_t* dest = PrinterName ? cupsGetDest(PrinterName, nullptr, num, dests) : nullptr;
  if (dest) {
    const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options);
    if (uri) {
      LOG("device-uri = %s", uri);
      CopyText(PrinterPortName, portSize, uri);
      if (strstr(uri, "SaveFileBackend")) {
        *IgnorePSM = PSM_FILE_BACKEND;
        LOG("IgnorePSM");
      }
    }
  }
  cupsFreeDests(num, dests);
  // Tested last so that the feature word wins over the file backend found above.
  if (DriverFeature & DF_NO_STATUS_MONITOR) {
    *IgnorePSM = PSM_DISABLED;
    LOG("IgnorePSM");
  }
}

// Returns 0 when the printer answered. Otherwise it returns the monitor's last error, or -1 when
// the monitor was not asked, and cap then holds no printer data.
int QueryCapability(PrinterAttribute* printer, int IgnorePSM, DWORD DriverFeature,
                    PrinterCapability* cap) {
  memset(cap, 0, sizeof *cap);
  int rc = -1;
  if (gMonitor.fnSendPrinterControl && IgnorePSM == PSM_USED) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      rc = gMonitor.fnSendPrinterControl(printer, PRINT_QUERY_CAPABILITY, cap, sizeof *cap);
      if (rc == 0) break;
      LOG("fail to get capability, try = %d", attempt);
    }
    LOG("Feature = %0x, %0x", cap->Feature[0], cap->Feature[1]);
  }
  if (rc != 0) {
    // A failed answer may have left bytes behind: nothing of it is kept.
    memset(cap, 0, sizeof *cap);
    LOG("rc = %d", rc);
    // Used only without an answer. A cache loaded later replaces the whole structure, this bit
    // included.
    if (DriverFeature & DF_DISABLE_COMPRESS) cap->Feature[0] |= CAP0_RAW_DATA;
  }
  return rc;
}

// Queue "q" gives "q.dat" in the job's folder. The name becomes part of a path, so slashes, dot
// names and overlong names give an empty path, which the save and load functions take as no cache.
std::string CapabilityCachePath(const char* PrinterName, int IgnorePSM) {
  std::string folder = CacheFolder();
  if (IgnorePSM != PSM_USED) return folder + "/PRN.dat";
  if (!PrinterName || !*PrinterName || strchr(PrinterName, '/') || strlen(PrinterName) > 120 ||
      strcmp(PrinterName, ".") == 0 || strcmp(PrinterName, "..") == 0)
    return std::string();
  return folder + "/" + PrinterName + ".dat";
}

BOOL SaveCapabilityCache(const std::string& path, const PrinterCapability& cap) {
  if (path.empty()) return FALSE;
  // A new private file replaces the old one in one step.
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    LOG("fopen fail! errno = %d", errno);
    return FALSE;
  }
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, &cap, sizeof cap);
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = close(fd) == 0 && ok;
  // On failure the old cache file stays as it was and only the temporary one is removed.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    LOG("fopen fail! errno = %d", errno);
    unlink(tmp.c_str());
    return FALSE;
  }
  LOG("write Feature = %0x, %0x", cap.Feature[0], cap.Feature[1]);
  return TRUE;
}

BOOL LoadCapabilityCache(const std::string& path, PrinterCapability* cap) {
  if (path.empty()) return FALSE;
  // O_NOFOLLOW refuses a symbolic link as the last path part, and O_NONBLOCK keeps the open from
  // hanging on a FIFO.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    LOG("fopen fail! errno = %d", errno);
    return FALSE;
  }
  struct stat st;
  PrinterCapability read_cap;
  // The checks are made on the open descriptor, so they hold for the very file that is read. The
  // exact size also refuses a cache written with another structure layout. Unless all pass, cap
  // keeps what it held.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
            st.st_size == static_cast<off_t>(sizeof read_cap) &&
            ReadAll(fd, &read_cap, sizeof read_cap);
  close(fd);
  if (!ok) {
    LOG("cache %s refused", path.c_str());
    return FALSE;
  }
  *cap = read_cap;
  LOG("read Feature = %0x, %0x", cap->Feature[0], cap->Feature[1]);
  return TRUE;
}

void SettleCapability(int queryRc, const std::string& cachePath, int IgnorePSM,
                      DWORD DriverFeature, PrinterCapability* cap) {
  // Saved before the feature word adds its bits, so that the cache holds the printer's own answer.
  // A failed save does not stop the job.
  if (queryRc == 0) SaveCapabilityCache(cachePath, *cap);
  else LoadCapabilityCache(cachePath, cap);
  if (((DriverFeature & DF_CHIP_VARIANT) && (DriverFeature & DF_A3)) ||
      (DriverFeature & DF_IMPR)) {
    cap->Feature[0] |= CAP0_IMPR;
    LOG("Setting IMPR");
  }
  if (IgnorePSM == PSM_FILE_BACKEND) LOG("Feature = %0x, %0x", cap->Feature[0], cap->Feature[1]);
  LogCapability(*cap);
}

// Takes each flag by byte and bit: Feature bytes 20 and 01 (hexadecimal) show IMPR, bit 5 of the
// first, and SSL, bit 0 of the second.
void LogCapability(const PrinterCapability& cap) {
  auto bit = [&cap](int byte, int n) { return (cap.Feature[byte] >> n) & 1; };
  LOG("Jbig = %d", bit(0, 0));
  LOG("storage job = %d", bit(0, 1));
  LOG("QTY = %d", bit(0, 2));
  LOG("LSU = %d", bit(0, 3));
  LOG("Checksum = %d", bit(0, 4));
  LOG("IMPR = %d", bit(0, 5));
  LOG("raw data = %d", bit(0, 6));
  LOG("two bit 600 = %d", bit(0, 7));
  LOG("SSL = %d", bit(1, 0));
  LOG("SW tonersave = %d", bit(1, 1));
  LOG("600 RET = %d", bit(1, 2));
  LOG("Accounting = %d", bit(1, 3));
  LOG("S3 = %d", bit(1, 4));
  LOG("1200*1200 = %d", bit(1, 5));
  LOG("Disable auto = %d", bit(1, 6));
}
