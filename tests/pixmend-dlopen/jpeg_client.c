/* Loads libPixmend by its file name, starts it, decodes a JPEG file through
 * the JpegDecoder export and writes the pixels, then stops it. MODE "libjpeg"
 * decodes through the libjpeg that the "libjpeg-turbo.so" link beside the
 * library names; "own" switches libjpeg off in the settings file so the
 * library's own decoder runs. The library's log shows which one was used.
 * Both editions (x86-64, i386) build this client; their pixels must be equal.
 * Usage: pixmend_jpeg_client LIBRARY MODE JPEG OUT */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/Pixmend.h"

typedef long (*InitLibFn)(const char *);
typedef long (*TermFn)(void);
typedef long (*DebugFn)(unsigned int, const char *);
typedef long (*FreeFn)(void *);
typedef void (*IniPathFn)(const char *);
typedef long (*DecoderFn)(void *, void **, pLNIDATA, unsigned long *, long *);

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static unsigned char *readFile(const char *path, unsigned long *size) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char *data = NULL;
  if (fseek(f, 0, SEEK_END) == 0) {
    long n = ftell(f);
    if (n > 0 && n < (1L << 26) && fseek(f, 0, SEEK_SET) == 0 && (data = malloc((size_t)n)) != NULL) {
      if (fread(data, 1, (size_t)n, f) != (size_t)n) {
        free(data);
        data = NULL;
      } else {
        *size = (unsigned long)n;
      }
    }
  }
  fclose(f);
  return data;
}

static int logHas(const char *dir, const char *text) {
  char path[512];
  snprintf(path, sizeof path, "%s/DebugLog.Log", dir);
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  char line[2048];
  int found = 0;
  while (!found && fgets(line, sizeof line, f)) found = strstr(line, text) != NULL;
  fclose(f);
  return found;
}

static void removeFolder(const char *dir) {
  DIR *d = opendir(dir);
  if (!d) return;
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    char path[512];
    snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    unlink(path);
  }
  closedir(d);
  rmdir(dir);
}

int main(int argc, char **argv) {
  if (argc != 5 || (strcmp(argv[2], "libjpeg") != 0 && strcmp(argv[2], "own") != 0)) {
    fprintf(stderr, "usage: %s LIBRARY libjpeg|own JPEG OUT\n", argv[0]);
    return 2;
  }
  const int useLibJpeg = strcmp(argv[2], "libjpeg") == 0;
  unsigned long jpegSize = 0;
  unsigned char *jpeg = readFile(argv[3], &jpegSize);
  if (!jpeg) {
    fprintf(stderr, "cannot read %s\n", argv[3]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  InitLibFn initLib = (InitLibFn)dlsym(lib, "InitializeLib");
  TermFn term = (TermFn)dlsym(lib, "TerminateLib");
  DebugFn setDebug = (DebugFn)dlsym(lib, "SetDebugMode");
  FreeFn freeMemory = (FreeFn)dlsym(lib, "FreeMemory");
  IniPathFn iniPath = (IniPathFn)dlsym(lib, "SetPixmendINIPath");
  DecoderFn decoder = (DecoderFn)dlsym(lib, "JpegDecoder");
  if (!initLib || !term || !setDebug || !freeMemory || !iniPath || !decoder) {
    fprintf(stderr, "an export is missing\n");
    return 1;
  }

  char dir[] = "/tmp/pmjpegclientXXXXXX";
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 1;
  }
  if (!useLibJpeg) {
    char ini[512];
    snprintf(ini, sizeof ini, "%s/Pixmend.ini", dir);
    FILE *f = fopen(ini, "w");
    CHECK(f != NULL);
    if (f) {
      fputs("[Pixmend]\nPMDisableLibJpeg=1\n", f);
      fclose(f);
    }
  }
  iniPath(dir);
  CHECK(setDebug(1, dir) == 0);
  CHECK(initLib(NULL) == 0);
  if (useLibJpeg)
    CHECK(logHas(dir, "Load libjpeg library success.") && logHas(dir, "/libjpeg-turbo.so"));
  else
    CHECK(logHas(dir, "User sets to disable LibJpeg."));

  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = 0x80 | NI_MODE_RGB;
  ni.OutImage.OutMode = 0; /* the mode of the JPEG data */
  void *des = NULL;
  unsigned long size = jpegSize;
  long status = 1;
  const long msg = decoder(jpeg, &des, &ni, &size, &status);
  CHECK(msg == 0 && status == 0 && des != NULL);
  if (msg == 0 && des) {
    const size_t bytes = (size_t)ni.InImage.BytesPerLine * ni.InImage.Line;
    CHECK(bytes > 0);
    FILE *out = fopen(argv[4], "wb");
    CHECK(out != NULL);
    if (out) {
      /* A header line names the geometry, so a different shape never compares equal. */
      fprintf(out, "%u %u %u %u\n", (unsigned)ni.InImage.Pixel, (unsigned)ni.InImage.Line,
              (unsigned)ni.InImage.BitsPerPixel, (unsigned)ni.InImage.BytesPerLine);
      CHECK(fwrite(des, 1, bytes, out) == bytes);
      CHECK(fclose(out) == 0);
    }
  } else {
    fprintf(stderr, "JpegDecoder: message %ld, status %ld\n", msg, status);
  }
  CHECK(freeMemory(des) == 0);
  CHECK(term() == 0);
  iniPath(NULL);
  CHECK(setDebug(0, NULL) == 0);
  /* No dlclose: unloading the OpenMP run-time library leaves a block of its own behind. */
  removeFolder(dir);
  free(jpeg);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
