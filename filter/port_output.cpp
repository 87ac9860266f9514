// Printer output: each block checked as it goes out, and the save copy of the stream.
#include "port_output.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "filter_log.h"
#include "job_state.h"
#include "platform.h"

namespace {
FILE* stdoutPRN = nullptr;
FILE* gPrinterOutput = nullptr;
// Set by the first write to the printer that failed; written by the main and
// the output thread.
std::atomic<bool> gPrinterWriteFailed{false};

void PrinterWriteFailed(FILE* stream, int err, uint64_t asked, uint64_t taken) {
  // What stdio still holds of the stream must not go out later (at exit).
  __fpurge(stream);
  if (gPrinterWriteFailed.exchange(true)) return;
  char text[128];
  const char* reason = err ? strerror_r(err, text, sizeof text) : "short write";
  LOG("printer output failed (stdio took %llu of %llu bytes): %s", static_cast<unsigned long long>(taken),
      static_cast<unsigned long long>(asked), reason);
  SetJobFailureText(kPrinterWriteFailure, "%s (%s)", kPrinterWriteFailure, reason);
}

// nitems when stream took the whole block and pushed it out; 0 otherwise (how
// much of a failed block reached the printer is not known).
size_t SendToPrinter(const void* ptr, size_t size, size_t nitems, FILE* stream) {
  if (gPrinterWriteFailed) return 0;
  const char* bytes = static_cast<const char*>(ptr);
  const uint64_t total = static_cast<uint64_t>(size) * nitems;
  uint64_t taken = 0;
  // The cancel's SIGTERM handler does not restart calls: a write it interrupts
  // before a byte moved is not a failed write, and the close block must still go.
  for (;;) {
    errno = 0;
    taken += fwrite(bytes + taken, 1, total - taken, stream);
    if (taken == total && fflush(stream) == 0) return nitems;
    if (errno != EINTR) break;
    clearerr(stream);
  }
  PrinterWriteFailed(stream, errno, total, taken);
  return 0;
}

}  // namespace

FILE* PrinterOutput() { return gPrinterOutput ? gPrinterOutput : stdout; }
void SetPrinterOutput(FILE* stream) { gPrinterOutput = stream; }

void ResetPrinterOutput() { gPrinterWriteFailed = false; }

size_t WritePort(const void* ptr, size_t size, size_t nitems, FILE* stream) {
  if (!ptr || size == 0 || nitems == 0) return 0;
  // The save copy holds what went out to the printer.
  const size_t sent = stream ? SendToPrinter(ptr, size, nitems, stream) : nitems;
  if (!stdoutPRN || sent == 0) return 0;
  return fwrite(ptr, size, sent, stdoutPRN);
}

bool WritePrinterOnly(const void* data, size_t len, FILE* stream) {
  return len == 0 || SendToPrinter(data, 1, len, stream) == len;
}

bool FlushPrinterOutput(FILE* stream) {
  if (gPrinterWriteFailed) return false;
  for (;;) {
    errno = 0;
    if (fflush(stream) == 0 && !ferror(stream)) return true;
    if (errno != EINTR) break;
    clearerr(stream);  // interrupted, not failed: what stdio holds goes out next time
  }
  PrinterWriteFailed(stream, errno, 0, 0);
  return false;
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
