#include "port_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "filter_log.h"

namespace {
FILE* stdoutPRN = nullptr;
FILE* gPrinterOutput = nullptr;
}  // namespace

FILE* PrinterOutput() { return gPrinterOutput ? gPrinterOutput : stdout; }
void SetPrinterOutput(FILE* stream) { gPrinterOutput = stream; }

size_t WritePort(const void* ptr, size_t size, size_t nitems, FILE* stream) {
  if (!ptr || size == 0 || nitems == 0) return 0;
  if (stream) {
    fwrite(ptr, size, nitems, stream);
    fflush(stream);
  }
  if (!stdoutPRN) return 0;
  return fwrite(ptr, size, nitems, stdoutPRN);
}

BOOL OpenSaveCopy(const char* folder, const char* jobId) {
  CloseSaveCopy();
  if (!folder || !jobId || !*jobId || strchr(jobId, '/')) return FALSE;
  struct stat st;
  if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return FALSE;
  std::string path = std::string(folder) + "/job" + jobId + ".prn";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    LOG("save copy %s not opened", path.c_str());
    return FALSE;
  }
  // An existing file is reused only when it is our own plain file.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      ftruncate(fd, 0) != 0) {
    close(fd);
    LOG("save copy %s refused", path.c_str());
    return FALSE;
  }
  fchmod(fd, 0600);
  stdoutPRN = fdopen(fd, "w+b");
  if (!stdoutPRN) {
    close(fd);
    return FALSE;
  }
  return TRUE;
}

void CloseSaveCopy() {
  if (stdoutPRN) {
    fclose(stdoutPRN);
    stdoutPRN = nullptr;
  }
}

FILE* SaveCopy() { return stdoutPRN; }
