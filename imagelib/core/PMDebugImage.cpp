// Debug image dumps. Each tests the debug-image bit first, so a disabled dump
// costs one comparison.
#include "core/PMDebugImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/PMArray2D.h"
#include "core/PMDebug.h"
#include "core/PMDebugFile.h"
#include "core/PMTiff.h"

namespace {

// The image bit must be set and level must not exceed the low 16 bits of the word: 0x40000003
// passes level 3 but not 4. The default argument is evaluated at each call, so it reads the
// current debug word.
bool imageLevelPasses(uint16_t level, uint32_t word = nDebugLevel) {
  return (word & PM_DBG_IMAGES) && level <= static_cast<uint16_t>(word & 0xFFFF);
}

// DebugPath, a "/" when needed, then the name; false when it does not fit.
bool dumpPath(char *out, size_t size, const char *fileName, bool slashIfMissing) {
  if (!fileName || !*fileName) return false;
  char folder[sizeof DebugPath];
  // Another thread may change the folder, so the path is built from a copy taken under the log
  // lock.
  CopyDebugFolder(folder, sizeof folder);
  const size_t dirLen = strlen(folder);
  if (dirLen == 0) return false;  // never the working directory
  // Without slashIfMissing a slash is added even after a trailing one; "/tmp/" then gives
  // "/tmp//name", which names the same file.
  const bool slash = !slashIfMissing || folder[dirLen - 1] != '/';
  const int n = snprintf(out, size, "%s%s%s", folder, slash ? "/" : "", fileName);
  // snprintf returns the length it needed, so a value of size or more means the path was cut.
  return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

void MDBG_IMG(uint16_t level, const void *data, int width, int lines, int bytesPerLine, int colorMode, int xRes,
              int yRes, const char *fileName) {
  MDBG_IMGWithWord(nDebugLevel, level, data, width, lines, bytesPerLine, colorMode, xRes, yRes, fileName);
}

bool MDBG_IMGWanted(uint16_t level) { return imageLevelPasses(level); }

void MDBG_IMGWithWord(uint32_t word, uint16_t level, const void *data, int width, int lines, int bytesPerLine,
                      int colorMode, int xRes, int yRes, const char *fileName) {
  if (!data || width <= 0 || lines <= 0 || bytesPerLine <= 0 || !imageLevelPasses(level, word)) return;
  char path[600];
  if (!dumpPath(path, sizeof path, fileName, true)) return;
  int16_t bits, samples;
  // bits counts the whole pixel, not one sample: RGB is 24 bits in 3 samples.
  switch (colorMode) {
    case 1: bits = 1; samples = 1; break;
    case 2: bits = 8; samples = 1; break;
    case 4: bits = 24; samples = 3; break;
    default: return;
  }
  SaveTiffFile(data, width, lines, bytesPerLine, bits, samples, xRes, yRes, path);
}

void MDBG_IMG_2D(uint16_t level, uint8_t **rows, int width, int lines, int bytesPerLine, int colorMode, int xRes,
                 int yRes, const char *fileName) {
  // Tested before the copy is made, so a disabled dump allocates nothing.
  if (!imageLevelPasses(level) || !rows || lines <= 0 || bytesPerLine <= 0) return;
  uint8_t *copy = nullptr;
  // In 64 bits the product cannot overflow as an int would: 40000 bytes by 60000 lines is 2.4e9.
  const uint64_t stride = static_cast<uint64_t>(bytesPerLine);
  if (!AllocByteArray(stride * static_cast<uint64_t>(lines), &copy)) return;
  // Every row must have bytesPerLine readable bytes, since padding is copied too.
  for (int y = 0; y < lines; ++y) memcpy(copy + y * stride, rows[y], stride);
  MDBG_IMG(level, copy, width, lines, bytesPerLine, colorMode, xRes, yRes, fileName);
  FreeByteArray(&copy);
}

void MDBG_RAWLv(uint32_t level, const void *data, uint32_t size, const char *fileName) {
  // Read once, so all the tests below see the same word even if another thread changes it.
  const uint32_t word = nDebugLevel;
  if (word == 0 || !data || size == 0 || !(word & PM_DBG_IMAGES) || (word & PM_DBG_LEVEL_MASK) < level) return;
  char path[256];
  if (!dumpPath(path, sizeof path, fileName, false)) return;
  int fd = PMOpenDebugFile(path, WriteStart::kEmpty);
  if (fd < 0) return;
  const auto *p = static_cast<const uint8_t *>(data);
  // write may take only part of the data, so the loop goes on from the rest. An interrupted call
  // is retried; any other failure leaves the file short.
  for (uint32_t left = size; left > 0;) {
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<uint32_t>(w);
  }
  close(fd);
}
