// Writer slots of the form-lines toolkit and stand-ins for the toolkit's own
// entries. The stand-ins are weak: the toolkit's definitions take precedence
// once its memory layer and dumps are built into the library.
#include "frame/QLServices.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "frame/PMDebug.h"
#include "frame/PMTiff.h"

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
  char folder[sizeof DebugPath];
  CopyDebugFolder(folder, sizeof folder);
  if (!folder[0]) return 0;  // no debug folder: never the working directory
  const char *n = name ? name : "";
  int len;
  switch (nameKind) {
    case 1: len = snprintf(path, sizeof path, "%.255s%s", folder, n); break;
    case 2: len = snprintf(path, sizeof path, "%.255s%s_%s", folder, "", n); break;
    case 4:
    case 8: len = snprintf(path, sizeof path, "%.255s%04d_%s", folder, number, n); break;
    default: return 0;
  }
  if (len <= 0 || static_cast<size_t>(len) >= sizeof path) return 0;  // a cut name would be another file
  SaveTiffFile(data, width, lines, bytesPerLine, static_cast<int16_t>(bits), static_cast<int16_t>(samples),
               resolution, resolution, path);
  return 0;
}

// The plain writer has no file name, so it writes nothing.
__attribute__((weak)) long QLDefaultSaveImage(const void *, int, int, int, int) { return 0; }

// No pools exist until the toolkit's memory layer is built in.
__attribute__((weak)) long QLFreeAllPools() { return 0; }
