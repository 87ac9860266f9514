#include "filter_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "job_state.h"
#include "platform.h"

char exePath[128];

namespace {

std::mutex gLogFolderLock;
std::string gLogFolder = "/tmp/cups";

void WriteAllBestEffort(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// The log folder and file are shared with other users: a line is appended
// only to our own plain file in a folder nobody else may change; false when
// the line must go elsewhere. Their checks may need memory: a line that tells
// memory ran out may find none, and then goes elsewhere too. No exception
// leaves here: lines are logged from inside the JBIG coder's C calls.
bool AppendToLogFile(const char* folder, const char* line, size_t len) noexcept {
  try {
    int dir = OpenSharedFolder(folder);
    if (dir < 0) return false;
    int fd = OpenSharedFile(dir, "printer.log", true);
    close(dir);
    if (fd < 0) return false;
    WriteAllBestEffort(fd, line, len);
    close(fd);
    return true;
  } catch (...) {
    return false;
  }
}

// Length of the line snprintf wrote into a buffer of size bytes (cut lines
// keep what fitted), with its line feed put in place of the last character
// when the line was cut.
size_t EndLine(char* line, size_t size, int written) {
  size_t len = written < 0 ? 0 : static_cast<size_t>(written);
  if (len > size - 2) len = size - 2;
  line[len++] = '\n';
  line[len] = '\0';
  return len;
}

}  // namespace

void SetLogFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(gLogFolderLock);
  gLogFolder = folder ? folder : "";
}

void DbgMessage(const char* funcName, const char* szMsgFormat, ...) noexcept {
  char msg[kMaxLogLine + 1];
  va_list ap;
  va_start(ap, szMsgFormat);
  vsnprintf(msg, sizeof msg, szMsgFormat, ap);
  va_end(ap);
  // Job texts (titles, user names) must not start lines of their own.
  for (char* p = msg; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 && *p != '\t') *p = ' ';

  char prefix[160];
  snprintf(prefix, sizeof prefix, "[---filter---][--%s--] ", funcName ? funcName : "");

  // No allocation here: the line may tell that memory ran out.
  char folder[PATH_MAX];
  {
    std::lock_guard<std::mutex> lock(gLogFolderLock);
    // A folder too long to copy is no folder (a cut one could be another's).
    CopyText(folder, sizeof folder, gLogFolder.size() < sizeof folder ? gLogFolder.c_str() : "");
  }
  // The longest line and its line feed.
  char line[kMaxLogLine + 2];
  if (folder[0]) {
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    const int n = snprintf(line, sizeof line, "[%04d/%02d/%02d %02d:%02d:%02d] [Job %d] %s%s",
                           tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
                           tmv.tm_sec, gJobID.load(), prefix, msg);
    if (AppendToLogFile(folder, line, EndLine(line, sizeof line, n))) return;
  }
  const int n = snprintf(line, sizeof line, "DEBUG: %s%s", prefix, msg);
  WriteAllBestEffort(STDERR_FILENO, line, EndLine(line, sizeof line, n));
}

void LogTime(const char* jobID, const char* message) {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  DbgMessage(__func__, "Job %s,%s,%d/%d/%d-%d:%d:%d", jobID, message, tmv.tm_year + 1900,
             tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
}

void getFilePath() {
  if (!getcwd(exePath, sizeof exePath)) exePath[0] = '\0';
  DbgMessage(__func__, "Current working dir: %s", exePath);
}

void DisplayPageInfo(const cups_page_header2_t* h) {
  const char* f = __func__;
  DbgMessage(f, "DisplayPageInfo In");
  DbgMessage(f, "MediaClass = \"%.64s\"", h->MediaClass);
  DbgMessage(f, "MediaColor = \"%.64s\"", h->MediaColor);
  DbgMessage(f, "MediaType = \"%.64s\"", h->MediaType);
  DbgMessage(f, "OutputType = \"%.64s\"", h->OutputType);
  DbgMessage(f, "AdvanceDistance = %d", h->AdvanceDistance);
  DbgMessage(f, "AdvanceMedia = %d", h->AdvanceMedia);
  DbgMessage(f, "Collate = %d", h->Collate);
  DbgMessage(f, "cupsBitsPerColor = %d", h->cupsBitsPerColor);
  DbgMessage(f, "cupsBitsPerPixel = %d", h->cupsBitsPerPixel);
  DbgMessage(f, "cupsBytesPerLine = %d", h->cupsBytesPerLine);
  DbgMessage(f, "cupsColorOrder = %d", h->cupsColorOrder);
  DbgMessage(f, "cupsColorSpace = %d", h->cupsColorSpace);
  DbgMessage(f, "cupsCompression = %d", h->cupsCompression);
  DbgMessage(f, "cupsHeight = %d", h->cupsHeight);
  DbgMessage(f, "cupsInteger[0] = %d (TonerSave)", h->cupsInteger[0]);
  DbgMessage(f, "cupsInteger[1] = %d (Invert)", h->cupsInteger[1]);
  DbgMessage(f, "cupsInteger[2] = %d (Mirror)", h->cupsInteger[2]);
  DbgMessage(f, "cupsInteger[3] = %d (zero edge)", h->cupsInteger[3]);
  DbgMessage(f, "cupsInteger[4] = %d (ColorMode)", h->cupsInteger[4]);
  DbgMessage(f, "cupsInteger[5] = %d (ColorLevel)", h->cupsInteger[5]);
  DbgMessage(f, "cupsInteger[6] = %d (timeout)", h->cupsInteger[6]);
  DbgMessage(f, "cupsInteger[7] = %d (scaling)", h->cupsInteger[7]);
  DbgMessage(f, "cupsInteger[8] = %d (resolution)", h->cupsInteger[8]);
  DbgMessage(f, "cupsInteger[10] = %d (Quality mode)", h->cupsInteger[10]);
  DbgMessage(f, "cupsInteger[11] = %d (Density)", h->cupsInteger[11]);
  DbgMessage(f, "cupsInteger[12] = %d (Authentication mode)", h->cupsInteger[12]);
  DbgMessage(f, "cupsInteger[13] = %d (Fit to paper)", h->cupsInteger[13]);
  DbgMessage(f, "cupsString[0] = %.64s (Savetofile)", h->cupsString[0]);
  DbgMessage(f, "cupsMediaType = %d (MediaType)", h->cupsMediaType);
  DbgMessage(f, "cupsWidth = %d", h->cupsWidth);
  DbgMessage(f, "CutMedia = %d", h->CutMedia);
  DbgMessage(f, "Duplex = %d (Duplex)", h->Duplex);
  DbgMessage(f, "HWResolution = [ %d %d ]", h->HWResolution[0], h->HWResolution[1]);
  DbgMessage(f, "ImagingBoundingBox = [ %d %d %d %d ]", h->ImagingBoundingBox[0],
             h->ImagingBoundingBox[1], h->ImagingBoundingBox[2], h->ImagingBoundingBox[3]);
  DbgMessage(f, "cupsImagingBBox = [ %f %f %f %f ]", h->cupsImagingBBox[0],
             h->cupsImagingBBox[1], h->cupsImagingBBox[2], h->cupsImagingBBox[3]);
  DbgMessage(f, "InsertSheet = %d", h->InsertSheet);
  DbgMessage(f, "Jog = %d", h->Jog);
  DbgMessage(f, "LeadingEdge = %d", h->LeadingEdge);
  DbgMessage(f, "ManualFeed = %d", h->ManualFeed);
  DbgMessage(f, "Margins = [ %d %d ]", h->Margins[0], h->Margins[1]);
  DbgMessage(f, "MediaPosition = %d (Tray)", h->MediaPosition);
  DbgMessage(f, "MediaWeight = %d", h->MediaWeight);
  DbgMessage(f, "MirrorPrint = %d", h->MirrorPrint);
  DbgMessage(f, "NegativePrint = %d", h->NegativePrint);
  DbgMessage(f, "NumCopies = %d", h->NumCopies);
  DbgMessage(f, "Orientation = %d", h->Orientation);
  DbgMessage(f, "OutputFaceUp = %d", h->OutputFaceUp);
  DbgMessage(f, "PageSize = [ %d %d ]", h->PageSize[0], h->PageSize[1]);
  DbgMessage(f, "Separations = %d", h->Separations);
  DbgMessage(f, "TraySwitch = %d", h->TraySwitch);
  DbgMessage(f, "Tumble = %d (Duplex)", h->Tumble);
  DbgMessage(f, "DisplayPageInfo Out");
}
