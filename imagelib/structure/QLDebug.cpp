// Debug dumps and logs of the structure toolkit.
#include "structure/QLDebug.h"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "structure/QLMemory.h"
#include "core/PMDebug.h"
#include "core/PMDebugFile.h"
#include "core/PMTiff.h"
#include "core/QLServices.h"

namespace {

// Room for converted names: 260 wide characters of 4 bytes.
constexpr size_t kWideRoom = 1040;

// BIG5 text to wide characters in at most kWideRoom bytes; 0, -17 or -18.
int32_t big5ToWide(const char *text, wchar_t *out, size_t outChars) {
  // Starts with an empty string so that the output is terminated on failing paths too.
  out[0] = L'\0';
  iconv_t cd = iconv_open("WCHAR_T", "BIG5");
  if (cd == reinterpret_cast<iconv_t>(-1)) return QL_ICONVOPEN;
  char *in = const_cast<char *>(text);
  size_t inLeft = strlen(text);
  char *o = reinterpret_cast<char *>(out);
  // Holds one character back for the terminator. Since iconv advances o, the terminator is later
  // written right after the last converted character.
  size_t room = (outChars - 1) * sizeof(wchar_t);
  if (room > kWideRoom - sizeof(wchar_t)) room = kWideRoom - sizeof(wchar_t);
  const size_t r = iconv(cd, &in, &inLeft, &o, &room);
  iconv_close(cd);
  // Input left over counts as failure, so a partly converted name is not used.
  if (r == size_t(-1) || inLeft != 0) {
    out[0] = L'\0';
    return QL_ICONVFAIL;
  }
  *reinterpret_cast<wchar_t *>(o) = L'\0';
  return QL_SUCCESS;
}

// Opens "<debug folder>/<name>" for appending; NULL without a folder or a usable name.
FILE *openLog(const char *name) {
  // Works on a local copy of the folder, sized like DebugPath.
  char folder[sizeof DebugPath];
  CopyDebugFolder(folder, sizeof folder);
  if (!folder[0] || !name || !name[0]) return nullptr;
  std::string path(folder);
  if (path.back() != '/') path += '/';
  path += name;
  return PMOpenDebugStream(path.c_str(), WriteStart::kAppend, "a");
}

// Opens and closes the log on every call, so each message is in the file when the call returns. It
// consumes ap; the callers do va_start and va_end.
int32_t logTo(const char *logName, const char *tag, int32_t tagFlag, bool newline, const char *format, va_list ap) {
  FILE *f = openLog(logName);
  if (!f) return QL_LOGOPEN;
  if (tagFlag) fprintf(f, "[%s_y] ", tag ? tag : "");
  vfprintf(f, format, ap);
  if (newline) fputc('\n', f);
  fclose(f);
  return QL_SUCCESS;
}

// Wide name to the locale's multibyte form, bounded.
bool wideToNarrow(const wchar_t *w, std::string *out) {
  char buf[kWideRoom];
  const size_t n = wcstombs(buf, w, sizeof buf - 1);
  // A result that fills the buffer may have been cut, so it is rejected along with characters the
  // current locale cannot represent.
  if (n == size_t(-1) || n >= sizeof buf - 1) return false;
  buf[n] = '\0';
  *out = buf;
  return true;
}

// Converts the folder from BIG5 to wide and then to the locale's encoding, because the path must
// be narrow to open the file. The first wide write makes the stream wide-oriented, so all output
// here has to use the wide functions.
int32_t logToW(const wchar_t *logName, const wchar_t *tag, int32_t tagFlag, bool newline, const wchar_t *format,
               va_list ap) {
  char debugFolder[sizeof DebugPath];
  CopyDebugFolder(debugFolder, sizeof debugFolder);
  if (!debugFolder[0] || !logName) return QL_LOGOPEN;
  wchar_t folder[kWideRoom / sizeof(wchar_t)];
  const int32_t r = big5ToWide(debugFolder, folder, sizeof folder / sizeof folder[0]);
  if (r != QL_SUCCESS) return r;
  std::string folderText, nameText;
  if (!wideToNarrow(folder, &folderText) || !wideToNarrow(logName, &nameText)) return QL_ICONVFAIL;
  std::string path = folderText;
  if (path.empty() || nameText.empty()) return QL_LOGOPEN;
  if (path.back() != '/') path += '/';
  path += nameText;
  FILE *f = PMOpenDebugStream(path.c_str(), WriteStart::kAppend, "a");
  if (!f) return QL_LOGOPEN;
  wchar_t line[1024];
  if (tagFlag) fwprintf(f, L"[%ls_y] ", tag ? tag : L"");
  // Unlike vsnprintf, vswprintf reports text that does not fit as an error rather than returning
  // the full length; the next line ensures a terminator at the end of the buffer.
  vswprintf(line, sizeof line / sizeof line[0], format, ap);
  line[sizeof line / sizeof line[0] - 1] = L'\0';
  fputws(line, f);
  if (newline) fputwc(L'\n', f);
  fclose(f);
  return QL_SUCCESS;
}

QL_OWNER_KEY(kChartKey);

}  // namespace

// Formats the text, then doubles each '%' so that the result can itself serve as a format string.
// At most 255 characters of formatted text are considered, and the result is terminated within
// len.
char *QLFormatEscaped(char *buf, int32_t len, const char *format, ...) {
  if (!buf || len <= 0) return nullptr;
  char text[256] = {};
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format ? format : "", ap);
  va_end(ap);
  int32_t room = len, o = 0;
  for (const char *p = text; *p && room > 1; ++p) {
    if (*p == '%') {
      // A pair needs two places plus the terminator and is not split: "a%b" with len 4 gives
      // "a%%", with len 3 just "a".
      if (room <= 2) break;
      buf[o++] = '%';
      buf[o++] = '%';
      room -= 2;
    } else {
      buf[o++] = *p;
      --room;
    }
  }
  buf[o] = '\0';
  return buf;
}

// Wide counterpart with the same escaping rule, len in characters and room for 1023 characters of
// formatted text.
wchar_t *QLFormatEscapedW(wchar_t *buf, int32_t len, const wchar_t *format, ...) {
  if (!buf || len <= 0) return nullptr;
  wchar_t text[1024] = {};
  va_list ap;
  va_start(ap, format);
  vswprintf(text, 1024, format ? format : L"", ap);
  va_end(ap);
  text[1023] = L'\0';
  int32_t room = len, o = 0;
  for (const wchar_t *p = text; *p && room > 1; ++p) {
    if (*p == L'%') {
      if (room <= 2) break;
      buf[o++] = L'%';
      buf[o++] = L'%';
      room -= 2;
    } else {
      buf[o++] = *p;
      --room;
    }
  }
  buf[o] = L'\0';
  return buf;
}

// Saves a copy of a gray page with one marker value recoloured and the other values scaled,
// leaving the page itself untouched. The rows must lie without padding, as the size is width times
// height.
int32_t QLDumpMarkedImage(int32_t enable, int32_t pool, const QLGrayPage &page, uint8_t **copy,
                          const QLMarkStyle &style, int32_t kind, const char *name, QLOwnerKey key) {
  if (enable != 1) return QL_NOTHING;
  if (!page.pixels || !copy || page.width <= 0 || page.height <= 0) return QL_PARAERROR;
  const uint64_t size = uint64_t(page.width) * uint64_t(page.height);
  if (size > UINT32_MAX) return QL_PARAERROR;
  void *block = *copy;
  // A refused copy leaves *copy as it was: a block of unknown size, never written.
  const int32_t r = QLCopyBuffer(pool, page.pixels, uint32_t(size), &block, kind, key);
  if (r != QL_SUCCESS && block) return r;
  *copy = static_cast<uint8_t *>(block);
  // QLCopyBuffer stores NULL when the allocation fails, so *copy is NULL as well in this case.
  if (!block) return QL_LOWMEMORY;
  // One entry per gray value saves the division per pixel. A factor of 500 turns 200 into 100;
  // results above 255 keep their low 8 bits, so a factor of 1500 turns 200 into 300 and stores 44.
  uint8_t map[256];
  for (int b = 0; b < 256; ++b)
    map[b] =
        b == uint8_t(style.marker) ? uint8_t(style.highlight) : uint8_t(uint64_t(b) * uint32_t(style.factor) / 1000);
  uint8_t *p = *copy;
  for (uint64_t i = 0; i < size; ++i) p[i] = map[p[i]];
  QLDefaultSaveImageEx(p, page.width, page.height, page.resolution, 8, 4, 0, name);
  return QL_SUCCESS;
}

// Draws the values as black bars on a white bitmap with grid lines, hands it to the save callback
// and frees it.
int32_t QLDrawChart(int32_t enable, int32_t pool, const QLChartRequest *c) {
  if (enable != 1) return QL_NOCHART;
  if (!c || !c->values || c->count < 1) return QL_PARAERROR;
  // locals: the chart's size and grid start from the request, and the size mode overrides them.
  int32_t width = c->width, height = c->height;
  // Later tests win: bit 4 overrides bit 1 for the width, and bit 0x20, which takes the largest
  // value as height, overrides bit 8.
  if (c->sizeMode & 1) width = 1001;
  if (c->sizeMode & 4) width = c->count;
  if (c->sizeMode & 8) height = 1001;
  if (c->sizeMode & 0x20) {
    height = c->values[0];
    for (int32_t i = 1; i < c->count; ++i)
      if (c->values[i] > height) height = c->values[i];
  }
  // Also catches values that are all zero or negative when the height is taken from them.
  if (width <= 0 || height <= 0) return QL_NODATA;
  int32_t gx = c->gridX, gy = c->gridY;
  if (c->gridMode & 1) gx = 100;
  // Aims at about ten divisions but no step below 10: a width of 250 gives 25, a width of 80 gives
  // 10.
  if (c->gridMode & 4) gx = width >= 110 ? width / 10 : 10;
  if (c->gridMode & 8) gy = 100;
  if (c->gridMode & 0x20) gy = height >= 110 ? height / 10 : 10;
  int64_t low = c->low, high = c->high;
  // Needs both bits. The range then equals the height, so one unit of value is one pixel.
  if ((c->rangeMode & 0x28) == 0x28) {
    low = 0;
    high = height - 1;
  }
  const uint64_t size = uint64_t(width) * uint64_t(height);
  // With high >= low the divisor high - low + 1 used for the bars is at least 1.
  if (size > UINT32_MAX || high < low) return QL_PARAERROR;
  auto *chart = static_cast<uint8_t *>(QLAllocate(pool, nullptr, uint32_t(size), 0, kChartKey));
  if (!chart) return QL_LOWMEMORY;
  memset(chart, 255, size);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if ((gx > 0 && x % gx == 0) || (gy > 0 && (height - 1 - y) % gy == 0))
        chart[int64_t(y) * width + x] = uint8_t(c->gridValue);
  // Number of values from first to last, both included.
  const int64_t span = int64_t(c->last) - c->first + 1;
  for (int32_t i = 0; i < width; ++i) {
    // With bit 1 or 4 each column shows the value of the same index; otherwise the columns are
    // spread over the span with rounding. Width 10 and values 0 to 99 give column 3 the index (5 +
    // 300) / 10 = 30.
    int64_t index = (c->columnMode & 5) ? i : c->first + (width / 2 + i * span) / width;
    // Rounding can go one past last: width 1000 over 100 values gives column 999 the index 100.
    // Such a column keeps only background and grid.
    if (index < 0 || index >= c->count) continue;
    // Scales in 64 bits: with range 0 to 99 and height 200, the value 49 gives a bar of 98. Values
    // below low draw nothing, and values above high are cut to the full height.
    int64_t bar = (int64_t(c->values[index]) - low) * height / (high - low + 1);
    if (bar > height) bar = height;
    for (int64_t k = 0; k < bar; ++k) chart[(height - 1 - k) * width + i] = 0;
  }
  // The chart is freed right after this call, so the callback must not keep the pointer.
  QLGetSaveImageExCallback()(chart, width, height, 100, 8, 4, 0, c->name);
  QLFreeBlock(pool, chart);
  return QL_SUCCESS;
}

// Converts the BIG5 name to the locale's encoding and draws through a shallow copy, so the
// caller's request is not altered.
int32_t QLDrawChartBig5(int32_t enable, int32_t pool, const QLChartRequest *chart) {
  if (enable != 1) return QL_NOCHART;
  if (!chart || !chart->name) return QL_PARAERROR;
  wchar_t wide[kWideRoom / sizeof(wchar_t)];
  const int32_t r = big5ToWide(chart->name, wide, sizeof wide / sizeof wide[0]);
  if (r != QL_SUCCESS) return r;
  std::string name;
  if (!wideToNarrow(wide, &name)) return QL_ICONVFAIL;
  QLChartRequest copy = *chart;
  // The string outlives the call below, so the borrowed pointer stays valid while the chart is
  // drawn.
  copy.name = name.c_str();
  return QLDrawChart(enable, pool, &copy);
}

// Appends the formatted text without a newline, so several calls can build up one line. A nonzero
// tagFlag puts the tag in front.
int32_t QLLogToFile(const char *logName, const char *tag, int32_t tagFlag, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int32_t r = logTo(logName, tag, tagFlag, false, format, ap);
  va_end(ap);
  return r;
}

// Same path through logTo, with a newline added after the text.
int32_t QLLogLineToFile(const char *logName, const char *tag, int32_t tagFlag, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int32_t r = logTo(logName, tag, tagFlag, true, format, ap);
  va_end(ap);
  return r;
}

// Wide form through logToW; besides QL_LOGOPEN it can return the conversion errors of the folder
// or log name.
int32_t QLLogToFileW(const wchar_t *logName, const wchar_t *tag, int32_t tagFlag, const wchar_t *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int32_t r = logToW(logName, tag, tagFlag, false, format, ap);
  va_end(ap);
  return r;
}

int32_t QLLogLineToFileW(const wchar_t *logName, const wchar_t *tag, int32_t tagFlag, const wchar_t *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int32_t r = logToW(logName, tag, tagFlag, true, format, ap);
  va_end(ap);
  return r;
}

// Writes an image record as a TIFF file under a generated name. Depths other than 1, 8 and 24 bits
// are skipped and still return QL_SUCCESS.
int32_t QLSaveImageRecord(const QLImage *image, int32_t nameKind, int32_t number, const char *name) {
  if (!image || !image->data || image->width <= 0 || image->height <= 0) return QL_PARAERROR;
  int64_t packed;
  int16_t samples;
  switch (image->bitsPerPixel) {
    // Fewest bytes a row can occupy: a width of 10 needs 2 bytes at 1 bit, 10 at 8 bits and 30 at
    // 24 bits.
    case 1: packed = (int64_t(image->width) + 7) / 8; samples = 1; break;
    case 8: packed = image->width; samples = 1; break;
    case 24: packed = 3 * int64_t(image->width); samples = 3; break;
    default: return QL_SUCCESS;
  }
  // The record's own stride, so that padded rows are read as they lie.
  if (image->bytesPerLine < packed) return QL_PARAERROR;
  char path[256];
  // An empty generated name means there is nothing to save and is not treated as an error.
  if (!QLMakeDumpName(path, nameKind, number, name)[0]) return QL_SUCCESS;
  SaveTiffFile(image->data, image->width, image->height, image->bytesPerLine, image->bitsPerPixel,
               samples, image->xResolution, image->yResolution, path);
  return QL_SUCCESS;
}
