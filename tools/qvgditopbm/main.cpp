// qvgditopbm: splits a QVGDI job stream (what rastertoqvgdi sends to the
// printer) into its printed pages, one PBM file a page.
//   qvgditopbm [STREAM [PREFIX]]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "page_bitmap.h"
#include "qvgdi_stream.h"

namespace {

constexpr const char* kUsage =
    "Usage: qvgditopbm [STREAM [PREFIX]]\n"
    "Splits a QVGDI job stream (rastertoqvgdi's output; standard input when STREAM\n"
    "is - or left out) into its pages PREFIX-1.pbm, PREFIX-2.pbm, ... (PREFIX\n"
    "\"page\" by default). Prints one line a page, then \"pages=N copies=C\": C is\n"
    "the number of copies the printer makes of each page.\n";

// Largest stream read, in bytes.
constexpr uint64_t kMaxStreamBytes = 1ull << 30;
// The buffer grows by this much before each read, so memory follows the bytes that arrive, not a
// size asked for up front.
constexpr size_t kReadBlock = 1 << 16;

constexpr int kExitOk = 0;
// Returned when the stream or a single page fails, even if other pages were written.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A named stream must be a regular file; standard input may be a pipe.
bool ReadStream(const std::string& name, std::vector<uint8_t>* bytes, std::string* error) {
  // Descriptor 0 is standard input and stays the value for "-"; the close at the end leaves it
  // open for that reason.
  int fd = 0;
  if (name != "-") {
    // O_NONBLOCK keeps open() from waiting for a writer when the name is a FIFO, which the S_ISREG
    // check then refuses.
    fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      *error = name + ": " + strerror(errno);
      // Closed only after the message is built, since close() may change errno.
      if (fd >= 0) close(fd);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = name + ": not a regular file";
      close(fd);
      return false;
    }
  }
  bool ok = true;
  for (;;) {
    const size_t at = bytes->size();
    // Grow by a block, read into the new part, then trim to what came: at 65536 with 100 bytes
    // read, the size ends at 65636. A failed read trims back to the old size, so the retry after
    // EINTR leaves no gap.
    bytes->resize(at + kReadBlock);
    const ssize_t n = read(fd, bytes->data() + at, kReadBlock);
    bytes->resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = name + ": " + strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // Tested after the block is added, so the buffer can pass the limit by at most one block; a
    // stream of exactly the limit is accepted.
    if (bytes->size() > kMaxStreamBytes) {
      *error = name + ": larger than " + std::to_string(kMaxStreamBytes) + " bytes";
      ok = false;
      break;
    }
  }
  if (fd != 0) close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc > 3) {
    fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string streamName = argc > 1 ? argv[1] : "-";
  const std::string prefix = argc > 2 ? argv[2] : "page";

  std::vector<uint8_t> stream;
  std::string error;
  if (!ReadStream(streamName, &stream, &error)) {
    fprintf(stderr, "qvgditopbm: %s\n", error.c_str());
    return kExitFailed;
  }
  // Pages before a fault in the stream are still written.
  QvgdiJob job;
  // Kept apart from error, which a failing page overwrites before the stream's fault is printed.
  std::string streamError;
  const bool whole = ParseQvgdiStream(stream, &job, &streamError);
  int status = kExitOk;
  for (size_t i = 0; i < job.pages.size(); ++i) {
    const std::string path = prefix + "-" + std::to_string(i + 1) + ".pbm";
    PageBitmap bitmap;
    // A failed page does not stop the others, and files are numbered by position: if page 2 of 3
    // fails, files 1 and 3 are written.
    if (!DecodeQvgdiPage(job.pages[i], job.encrypted, &bitmap, &error) || !WritePbm(path, bitmap, &error)) {
      fprintf(stderr, "qvgditopbm: page %zu: %s\n", i + 1, error.c_str());
      status = kExitFailed;
      continue;
    }
    printf("%s %ux%u\n", path.c_str(), bitmap.width, bitmap.height);
  }
  // Setting leaves the value alone when no line matches, so the default of one copy stands.
  std::string copies = "1";
  job.Setting("COPIES", &copies);
  printf("pages=%zu copies=%s\n", job.pages.size(), copies.c_str());
  if (!whole && !job.hasStartBlock && job.pages.empty()) {
    // A document or an empty file rather than a damaged stream.
    fprintf(stderr, "qvgditopbm: %s: not a QVGDI job stream (%s)\n", streamName.c_str(),
            streamError.c_str());
    status = kExitFailed;
  } else if (!whole) {
    fprintf(stderr, "qvgditopbm: %s: %s\n", streamName.c_str(), streamError.c_str());
    status = kExitFailed;
  } else if (job.pages.empty()) {
    // A stream with correct framing but no pages still counts as a failure.
    fprintf(stderr, "qvgditopbm: %s: no page in the stream\n", streamName.c_str());
    status = kExitFailed;
  }
  return status;
}
