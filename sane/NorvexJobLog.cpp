/*
 * Writes plain text logs of one scan job into the home folder. A page event appends a line to its
 * own log and one or two more to the combined result log, and the end-of-job summary adds the
 * totals. No file stays open and no state is kept between calls: append formats a line, opens the
 * file, writes and closes it again. JobLogStart has to run first in a job, because it alone
 * empties the files; without it the new lines would follow the earlier job's.
 */
#include "NorvexJobLog.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NorvexDebug.h"
#include "PrivateFile.h"

namespace norvexlog {
namespace {

constexpr char kMultiFeed[] = "MultiFeed_norvex_qz58.log";
constexpr char kPatchCode[] = "PatchCode_norvex_qz58.log";
constexpr char kBlankPage[] = "BlankPage_norvex_qz58.log";
constexpr char kResult[] = "Additional_Scan_Result.log";

// Compares addresses, not text, so it works only while callers pass the arrays above themselves. A
// copy with the same characters would get the last message, which is also the one for kResult.
const char *failureText(const char *name) {
  if (name == kMultiFeed) return "!pMultiFeedLogFile";
  if (name == kPatchCode) return "!pPatchCodeLogFile";
  if (name == kBlankPage) return "!pBlankPageLogFile";
  return "!pAdditionScanResultFile";
}

std::string homeDir() {
  const char *home = getenv("HOME");
  if (home && *home) return home;
  const passwd *pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// Opens a log for writing under the products' file rule (the user's own regular file
// with one link, never blocking). -1 when it cannot be opened.
int openLog(const char *name, bool truncate) {
  const std::string home = homeDir();
  if (home.empty()) return -1;
  const std::string path = home + "/" + name;
  DBG(3, "szLogFilePath = %s", path.c_str());
  std::string reason;
  const int fd = OpenPrivateFile(path.c_str(), truncate ? WriteStart::kEmpty : WriteStart::kAppend, &reason);
  if (fd < 0) {
    DBG(1, "%s", failureText(name));
    DBG(1, "%s is refused: %s", path.c_str(), reason.c_str());
  }
  return fd;
}

void append(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append(const char *name, const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // An empty line or a formatting error leaves the file unopened.
  if (n <= 0) return;
  const int fd = openLog(name, false);
  if (fd < 0) return;  // the lines are lost, the scan goes on
  // vsnprintf returns the length the full line would have had, not what fitted. A line of 600
  // characters gives n = 600, yet the buffer holds 511 and the closing zero, so 511 bytes are
  // written and the newline at the end is cut off too.
  const size_t len = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
  if (write(fd, line, len) < 0) DBG(3, "job log write failed");
  close(fd);
}

}  // namespace

void JobLogStart(bool multiFeed, bool patchCode) {
  const struct {
    const char *name;
    bool wanted;
  } logs[] = {{kMultiFeed, multiFeed}, {kPatchCode, patchCode}, {kBlankPage, true}, {kResult, true}};
  for (auto &l : logs) {
    // A log that is not wanted is skipped, not emptied: one left by an earlier job keeps its old
    // lines.
    if (!l.wanted) continue;
    const int fd = openLog(l.name, true);
    if (fd >= 0) close(fd);
  }
}

void JobLogMultiFeed(unsigned sheet) {
  append(kMultiFeed, "Multi-Feed Page Number: %u\n", sheet);
  append(kResult, "%s : %u\n", "MultiFeedPageNumber", sheet);
}

void JobLogPatchCode(unsigned page, const char *name) {
  append(kPatchCode, "Patch code Page Number: [ %u ], Type: [ %s ]\n", page, name);
  append(kResult, "%s : %u\n", "PatchCodePageNumber", page);
  append(kResult, "%s : \"%s\"\n", "PatchCodeType", name);
}

void JobLogBlankPage(unsigned page) {
  append(kBlankPage, "Blank Page Number: [ %u ]\n", page);
  append(kResult, "%s : %u\n", "BlankPagePageNumber", page);
}

void JobLogSummary(const JobCounts &c) {
  if (c.multiFeedSheets) {
    DBG(3, "MultiFeedCount = %u", c.multiFeedSheets);
    append(kMultiFeed, "Multi-Feed Count: %u\n", c.multiFeedSheets);
    append(kResult, "%s : %u\n", "MultiFeedTotalCount", c.multiFeedSheets);
  }
  if (c.patchCodes) {
    DBG(3, "PatchCodeCount = %u", c.patchCodes);
    append(kPatchCode, "Patch code Count: %u\n", c.patchCodes);
    append(kResult, "%s : %u\n", "PatchCodeTotalCount", c.patchCodes);
  }
  if (c.blankPages) {
    DBG(3, "BlankPageCount = %u", c.blankPages);
    append(kBlankPage, "BlankPageCount: %u\n", c.blankPages);
    append(kResult, "%s : %u\n", "BlankPageTotalCount", c.blankPages);
  }
  DBG(3, "Total scan pages = %u", c.pages);
  append(kBlankPage, "JobScanPages: %u\n", c.pages);
  append(kResult, "%s : %u\n", "JobScanPages", c.pages);
  if (c.fedSheets) {
    DBG(3, "FedSheets = %u, DeliveredSheets = %u", c.fedSheets, c.deliveredSheets);
    append(kResult, "%s : %u\n", "FedSheets", c.fedSheets);
    append(kResult, "%s : %u\n", "DeliveredSheets", c.deliveredSheets);
  }
}

}  // namespace norvexlog
