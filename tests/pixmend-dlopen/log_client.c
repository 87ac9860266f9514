/* A client that keeps the library started and stopped with debug on, as a
 * scanning front-end does all day: the library's log restarts each time it
 * passes its 32 MiB bound, not only at the process's first line. The client
 * grows the log to just under the bound itself (a sparse file) instead of
 * logging 32 MiB, then calls the exports until the library restarts the log;
 * three times in one process. Usage: pixmend_log_client LIBRARY */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef long (*InitLibFn)(const char *);
typedef long (*TermFn)(void);
typedef long (*DebugFn)(unsigned int, const char *);

/* The library's log restarts once it is larger than this. */
#define LOG_BOUND (32L * 1024 * 1024)
/* Room the client leaves under the bound: some tens of start-and-stop calls' lines. */
#define HEADROOM (64L * 1024)
#define RESTARTS 3
/* Start-and-stop calls a restart may take: far more than HEADROOM needs. */
#define CALLS_PER_RESTART 1000

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static long fileSize(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? (long)st.st_size : -1;
}

static int startsWith(const char *path, const char *text) {
  char head[128] = "";
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(head, 1, sizeof head - 1, f);
  fclose(f);
  head[n] = '\0';
  return strncmp(head, text, strlen(text)) == 0;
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
  InitLibFn initLib = (InitLibFn)dlsym(lib, "InitializeLib");
  TermFn term = (TermFn)dlsym(lib, "TerminateLib");
  DebugFn setDebug = (DebugFn)dlsym(lib, "SetDebugMode");
  if (!initLib || !term || !setDebug) {
    fprintf(stderr, "exports missing\n");
    return 1;
  }
  char dir[] = "/tmp/pmlogclientXXXXXX";
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 1;
  }
  char path[512];
  snprintf(path, sizeof path, "%s/DebugLog.Log", dir);
  CHECK(setDebug(1, dir) == 0);
  CHECK(initLib(NULL) == 0);
  CHECK(term() == 0);
  /* The lines of one start and stop. */
  const long before = fileSize(path);
  CHECK(initLib(NULL) == 0);
  CHECK(term() == 0);
  const long callLines = fileSize(path) - before;
  CHECK(before > 0 && callLines > 0 && callLines < HEADROOM / 8);

  long largest = 0;
  for (int restart = 0; restart < RESTARTS && !failures; ++restart) {
    /* The day's lines so far: the log just under its bound. */
    int fd = open(path, O_WRONLY | O_NOFOLLOW);
    CHECK(fd >= 0 && ftruncate(fd, LOG_BOUND - HEADROOM) == 0);
    if (fd >= 0) close(fd);
    int restarted = 0;
    for (int call = 0; call < CALLS_PER_RESTART && !restarted; ++call) {
      CHECK(initLib(NULL) == 0);
      CHECK(term() == 0);
      const long size = fileSize(path);
      if (size > largest) largest = size;
      restarted = size >= 0 && size < LOG_BOUND - HEADROOM;
    }
    CHECK(restarted);
    CHECK(startsWith(path, "Delete the previous log data.\n\nStart time:\t"));
  }
  /* Sizes are seen between calls: at most one call's lines past the bound. */
  CHECK(largest > LOG_BOUND - HEADROOM && largest <= LOG_BOUND + callLines);
  struct stat st;
  CHECK(stat(path, &st) == 0 && (st.st_mode & 0777) == 0600);
  fprintf(stderr, "largest log %ld bytes, bound %ld, %ld bytes a call\n", largest, LOG_BOUND, callLines);

  CHECK(setDebug(0, NULL) == 0);
  /* No dlclose: unloading the OpenMP run-time library leaves a block of its own behind. */
  removeFolder(dir);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
