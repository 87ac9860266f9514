/* Loads libPixmend by its file name, binds its exports by name as a client
 * does, starts it twice and stops it twice. The counted start and stop show in
 * the library's log: the module reset runs on the first start and on the last
 * stop only. Usage: pixmend_dlopen_client LIBRARY */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/Pixmend.h"

typedef long (*InitLibFn)(const char *);
typedef long (*InitLibExFn)(const char *, unsigned int *);
typedef long (*InitLibEx2Fn)(const char *, const char *, void *, void *, unsigned int *);
typedef long (*TermFn)(void);
typedef long (*DebugFn)(unsigned int, const char *);
typedef long (*VersionFn)(long, char *);
typedef long (*IdentifyFn)(const char *, const void *, long *);
typedef long (*FreeFn)(void *);
typedef void (*IniPathFn)(const char *);
typedef void (*VoidFn)(void);
typedef long (*OpFn)(void *, void **, pLNIDATA, void *, long *);
typedef long (*GrayFn)(void *, void **, pLNIDATA, long *, long *);

static int failures = 0;

#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

static void *bindExport(void *lib, const char *name) {
  void *p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "export missing: %s\n", name);
    ++failures;
  }
  return p;
}

/* Lines of the log that hold text. */
static int countInLog(const char *dir, const char *text) {
  char path[512];
  snprintf(path, sizeof path, "%s/DebugLog.Log", dir);
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  char line[2048];
  int n = 0;
  while (fgets(line, sizeof line, f))
    if (strstr(line, text)) ++n;
  fclose(f);
  return n;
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
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  InitLibFn initLib = (InitLibFn)bindExport(lib, "InitializeLib");
  InitLibExFn initLibEx = (InitLibExFn)bindExport(lib, "InitializeLibEx");
  InitLibEx2Fn initLibEx2 = (InitLibEx2Fn)bindExport(lib, "InitializeLibEx2");
  TermFn term = (TermFn)bindExport(lib, "TerminateLib");
  DebugFn setDebug = (DebugFn)bindExport(lib, "SetDebugMode");
  VersionFn version = (VersionFn)bindExport(lib, "GetPixmendVersion");
  IdentifyFn identify = (IdentifyFn)bindExport(lib, "IdentifyProductSetting");
  FreeFn freeMemory = (FreeFn)bindExport(lib, "FreeMemory");
  IniPathFn iniPath = (IniPathFn)bindExport(lib, "SetPixmendINIPath");
  VoidFn assetManager = (VoidFn)bindExport(lib, "SetAndroidAssetManager");
  OpFn threshold = (OpFn)bindExport(lib, "lThreshold");
  OpFn background = (OpFn)bindExport(lib, "BackgroundProcess");
  GrayFn gray = (GrayFn)bindExport(lib, "GrayQuality");
  OpFn autoContrast = (OpFn)bindExport(lib, "AutoContrast");
  CHECK(dlsym(lib, "INT_lThreshold") == NULL); /* translation functions stay inside */
  CHECK(dlsym(lib, "DoVistrel") == NULL);
  if (failures) return 1;

  char dir[] = "/tmp/pmclientXXXXXX";
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 1;
  }
  iniPath(dir); /* no settings file: the defaults */

  char text[32];
  CHECK(version(sizeof text, text) == 9);
  CHECK(strcmp(text, "1.2.202.0") == 0);
  CHECK(version(0, text) == ERR_BADVALUE);

  /* Debug settings made before the first start are kept by it. */
  CHECK(setDebug(1, dir) == 0);
  const char *reset = "Reset the algorithms";

  unsigned int status = 99;
  CHECK(initLibEx2(NULL, "vid_3A5C&pid_2ECD", NULL, NULL, &status) == 0);
  CHECK(status == 0);
  CHECK(countInLog(dir, reset) == 1);
  status = 99;
  CHECK(initLibEx(NULL, &status) == 0);
  CHECK(status == 0);
  CHECK(countInLog(dir, reset) == 1);

  long st = 5;
  CHECK(identify("3A5C2ECD", NULL, &st) == 0);
  CHECK(st == 0);
  assetManager();

  /* Bad input through the operations; a NULL status pointer is never written. */
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.SamplePerPixel = 1;
  ni.InImage.Pixel = 8;
  ni.InImage.Line = 2;
  ni.InImage.BytesPerLine = 8;
  unsigned char src[16] = {0}, out[16] = {0};
  void *des = out;
  st = 0;
  CHECK(threshold(src, &des, NULL, NULL, &st) == ERR_BADVALUE && st == SS_BADVALUE);
  CHECK(threshold(src, &des, NULL, NULL, NULL) == ERR_BADVALUE);
  CHECK(threshold(NULL, &des, &ni, NULL, &st) == ERR_ILLEGALINPUTBUFFER && st == SS_ILLEGALINPUTBUFFER);
  CHECK(background(src, NULL, &ni, NULL, &st) == ERR_ILLEGALINPUTBUFFER && st == SS_ILLEGALINPUTBUFFER);
  CHECK(gray(src, &des, NULL, NULL, NULL) == ERR_BADVALUE);
  CHECK(autoContrast(src, NULL, &ni, NULL, NULL) == ERR_ILLEGALINPUTBUFFER);
  ni.InImage.ScanMode = NI_MODE_BW;
  CHECK(background(src, &des, &ni, NULL, &st) == ERR_BADVALUE && st == SS_BADMODE);
  ni.InImage.ScanMode = NI_MODE_GRAY;
  /* The binarization: a light page comes back white, one byte a row. */
  ni.OutImage.OutMode = NI_MODE_BW;
  memset(src, 200, sizeof src);
  st = 0;
  CHECK(threshold(src, &des, &ni, NULL, &st) == 0 && st == 0);
  CHECK(ni.OutImage.BW.BytesPerLine == 1 && ni.OutImage.ImageWidth == 8 && ni.OutImage.ImageHeight == 2);
  CHECK(out[0] == 0xFF && out[1] == 0xFF && out[2] == 0);
  ni.OutImage.OutMode = 0;
  ni.OutImage.Gray.Mode = 2; /* the frame's own gray conversion */
  src[3] = 77;
  CHECK(gray(src, &des, &ni, NULL, &st) == 0 && st == 0 && out[3] == 77);

  /* Two starts: the first stop leaves the library started, the second resets. */
  CHECK(term() == 0);
  CHECK(countInLog(dir, reset) == 1);
  CHECK(countInLog(dir, "Out: TerminateLib, nPMInitializeCount = 1") == 1);
  CHECK(term() == 0);
  CHECK(countInLog(dir, reset) == 2);
  CHECK(countInLog(dir, "Out: TerminateLib, nPMInitializeCount = 0") == 1);

  /* A new first start and last stop reset again. */
  CHECK(initLib(NULL) == 0);
  CHECK(countInLog(dir, reset) == 3);
  CHECK(term() == 0);
  CHECK(countInLog(dir, reset) == 4);
  CHECK(freeMemory(NULL) == 0);

  iniPath(NULL);
  CHECK(setDebug(0, NULL) == 0);
  /* No dlclose: unloading the OpenMP run-time library leaves a block of its own behind. */
  removeFolder(dir);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
