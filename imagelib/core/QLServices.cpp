// Writer slots of the form-lines toolkit, its dump names and its default
// writers (weak, so that a build may replace them). The tracked pools that
// the library's stop releases live in imagelib/formlines.
#include "core/QLServices.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMTiff.h"

namespace {
std::atomic<QLSaveImageExFunc> g_namedWriter{&QLDefaultSaveImageEx};
std::atomic<QLSaveImageFunc> g_plainWriter{&QLDefaultSaveImage};
}  // namespace

QLSaveImageExFunc QLSetSaveImageExCallback(QLSaveImageExFunc writer) {
  QLSaveImageExFunc w = writer ? writer : &QLDefaultSaveImageEx;
  g_namedWriter.store(w);
  return w;
}

QLSaveImageFunc QLSetSaveImageCallback(QLSaveImageFunc writer) {
  QLSaveImageFunc w = writer ? writer : &QLDefaultSaveImage;
  g_plainWriter.store(w);
  return w;
}

QLSaveImageExFunc QLGetSaveImageExCallback() { return g_namedWriter.load(); }
QLSaveImageFunc QLGetSaveImageCallback() { return g_plainWriter.load(); }

char *QLMakeDumpName(char *out, int nameKind, int number, const char *name) {
  out[0] = '\0';
  char folder[sizeof DebugPath];
  CopyDebugFolder(folder, sizeof folder);
  if (!folder[0]) return out;  // no debug folder: never the working directory
  const char *n = name ? name : "";
  int len;
  switch (nameKind) {
    case 1: len = snprintf(out, 256, "%.255s%s", folder, n); break;
    case 2: len = snprintf(out, 256, "%.255s%s_%s", folder, "", n); break;
    case 4:
    case 8: len = snprintf(out, 256, "%.255s%04d_%s", folder, number, n); break;
    default: len = 0; break;
  }
  if (len <= 0 || len >= 256) out[0] = '\0';  // a cut name would be another file
  return out;
}

__attribute__((weak)) long QLDefaultSaveImageEx(const void *data, int width, int lines, int resolution, int bits,
                                                int nameKind, int number, const char *name) {
  int bytesPerLine, samples;
  switch (bits) {
    case 1: bytesPerLine = (width + 7) / 8; samples = 1; break;
    case 8: bytesPerLine = width; samples = 1; break;
    case 24: bytesPerLine = 3 * width; samples = 3; break;
    default: return 0;
  }
  char path[256] = {};
  if (!QLMakeDumpName(path, nameKind, number, name)[0]) return 0;
  SaveTiffFile(data, width, lines, bytesPerLine, static_cast<int16_t>(bits), static_cast<int16_t>(samples),
               resolution, resolution, path);
  return 0;
}

// The plain writer has no file name, so it writes nothing.
__attribute__((weak)) long QLDefaultSaveImage(const void *, int, int, int, int) { return 0; }
