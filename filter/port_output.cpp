#include "port_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "filter_log.h"
#include "platform.h"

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
  int dir = OpenSharedFolder(folder);
  if (dir < 0) return FALSE;  // missing, or open to others: no copy
  std::string name = std::string("job") + jobId + ".prn";
  // An existing file is reused only when it is our own plain file with one link.
  std::string reason;
  int fd = OpenSharedFile(dir, name.c_str(), false, &reason);
  close(dir);
  if (fd < 0) {
    LOG("save copy %s/%s refused: %s", folder, name.c_str(), reason.c_str());
    return FALSE;
  }
  fchmod(fd, 0600);
  stdoutPRN = fdopen(fd, "wb");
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
