/* A C program that scans from the emulated scanner through the driver loaded
 * with dlopen, as the SANE backend does, and checks every delivered page
 * byte for byte against the emulator's page manifest (SHA-256 by sha256sum).
 *
 *   qv-scan-client net DRIVER EMULATOR WORKDIR [CANCELS]
 *   qv-scan-client usb DRIVER WORKDIR [CANCELS]   (LD_LIBRARY_PATH selects the test libusb)
 *
 * CANCELS: how many cancels at random moments (default 100).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "api/QvDriverApi.h"

#define APID 0x4E560000u
#define MAX_PAGES 64

#include "../support/CCheck.h"

/* ---- the driver */

static struct {
  void *lib;
  long (*InitializeDriver)(DWORD);
  long (*TerminateDriver)(DWORD);
  long (*GetDeviceList)(DWORD, DEVLIST **, unsigned long *);
  long (*InitializeDevice)(DWORD, const char *, HDevice *);
  long (*TerminateDevice)(DWORD, HDevice *);
  long (*SetParameter)(DWORD, HDevice *, SCANPARAMETER_VER200 *);
  long (*SetHWProcess)(DWORD, HDevice *, HWIMAGEPROCPARAMETER_VER200 *, DWORD);
  long (*StartJob)(DWORD, HDevice *);
  long (*StartScan)(DWORD, HDevice *, ImageBackFunc, long);
  long (*StopScan)(DWORD, HDevice *, long);
  long (*StopJob)(DWORD, HDevice *);
  long (*SensorStatus)(DWORD, HDevice *, long *, BYTE *, int);
  long (*RequestImageInfo)(DWORD, HDevice *, void **);
  long (*MemFree)(DWORD, void *);
} api;

static int load(const char *path) {
  api.lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!api.lib) {
    fail(__FILE__, __LINE__, "dlopen %s: %s", path, dlerror());
    return 0;
  }
#define BIND(field, name)                                   \
  do {                                                      \
    *(void **)(&api.field) = dlsym(api.lib, name);          \
    CHECK(api.field != NULL, "the driver lacks %s", name); \
  } while (0)
  BIND(InitializeDriver, "QVInitializeDriver");
  BIND(TerminateDriver, "QVTerminateDriver");
  BIND(GetDeviceList, "QVGetDeviceList");
  BIND(InitializeDevice, "QVInitializeDevice");
  BIND(TerminateDevice, "QVTerminateDevice");
  BIND(SetParameter, "QVSetParameter");
  BIND(SetHWProcess, "QVSetHWProcess");
  BIND(StartJob, "QVStartJob");
  BIND(StartScan, "QVStartScan");
  BIND(StopScan, "QVStopScan");
  BIND(StopJob, "QVStopJob");
  BIND(SensorStatus, "QVSensorStatus");
  BIND(RequestImageInfo, "QVRequestImageInfo");
  BIND(MemFree, "QVMemFree");
#undef BIND
  return failures == 0;
}

/* ---- what the callback receives */

struct Page {
  unsigned char *data;
  size_t size, capacity;
  long status[6]; /* the last call's list */
  int ended;      /* a page end or an error was reported */
  long calls;
  long returnAt;  /* the call number that returns returnValue */
  long returnValue;
  pthread_t thread;
  long lines, pixels; /* of the last call */
  long sizedEarly;    /* data calls before the page's end that carried a size */
};

static pthread_mutex_t pageLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t pageCond = PTHREAD_COND_INITIALIZER;
static struct Page page;

static int isEnd(long code) { return code == -2022 || code == -2038 || code == -2045; }
/* Set when a multi-feed or skew stops the job: then it ends the page too. */
static int gFaultStops;

static long callback(DWORD apid, void *hdev, void *ptr, DWORD size, long lines, long pixels, void *list) {
  const STATUSLIST_VER200 *sl = list;
  long ret = 0;
  (void)hdev;
  pthread_mutex_lock(&pageLock);
  CHECK_EQ(apid, APID);
  page.thread = pthread_self();
  ++page.calls;
  if (ptr && size != (DWORD)-1 && size) {
    if (page.size + size > page.capacity) {
      size_t c = page.capacity ? page.capacity : 65536;
      while (c < page.size + size) c *= 2;
      page.data = realloc(page.data, c);
      page.capacity = c;
    }
    memcpy(page.data + page.size, ptr, size);
    page.size += size;
  }
  for (int i = 0; i < 6; ++i) {
    page.status[i] = sl->Status[i];
    if (sl->Status[i] && (isEnd(sl->Status[i]) || sl->Status[i] < -2000)) {
      if ((sl->Status[i] != -3101 && sl->Status[i] != -2033) || gFaultStops)
        if (sl->Status[i] != -2039) page.ended = 1;
    }
  }
  page.lines = lines;
  page.pixels = pixels;
  if (!page.ended && ptr && size && (lines != -1 || pixels != -1)) ++page.sizedEarly;
  if (page.returnAt && page.calls == page.returnAt) {
    ret = page.returnValue;
    page.ended = 1;
  }
  pthread_cond_broadcast(&pageCond);
  pthread_mutex_unlock(&pageLock);
  return ret;
}

static void resetPage(void) {
  pthread_mutex_lock(&pageLock);
  page.size = 0;
  page.ended = 0;
  page.calls = 0;
  page.returnAt = 0;
  page.lines = page.pixels = 0;
  page.sizedEarly = 0;
  memset(page.status, 0, sizeof(page.status));
  pthread_mutex_unlock(&pageLock);
}

/* Waits for the page end; false after the time limit. */
static int waitPage(int seconds) {
  struct timespec until;
  int ok = 1;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += seconds;
  pthread_mutex_lock(&pageLock);
  while (!page.ended && ok) ok = pthread_cond_timedwait(&pageCond, &pageLock, &until) == 0;
  pthread_mutex_unlock(&pageLock);
  return ok;
}

/* The page's call count and end, read under the lock. */
static long pageCalls(void) {
  long n;
  pthread_mutex_lock(&pageLock);
  n = page.ended ? -1 - page.calls : page.calls;
  pthread_mutex_unlock(&pageLock);
  return n;
}

static int hasCode(long code) {
  int found = 0;
  pthread_mutex_lock(&pageLock);
  for (int i = 0; i < 6; ++i)
    if (page.status[i] == code) found = 1;
  pthread_mutex_unlock(&pageLock);
  return found;
}

/* ---- SHA-256 by the outside tool */

static void sha256(const unsigned char *data, size_t size, const char *dir, char out[65]) {
  char path[512], line[256];
  int fds[2];
  pid_t pid;
  snprintf(path, sizeof(path), "%s/page.bin", dir);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  out[0] = 0;
  if (fd < 0) return;
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  close(fd);
  if (pipe(fds) != 0) return;
  pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execlp("sha256sum", "sha256sum", path, (char *)NULL);
    _exit(127);
  }
  close(fds[1]);
  ssize_t n = read(fds[0], line, sizeof(line) - 1);
  close(fds[0]);
  waitpid(pid, NULL, 0);
  if (n >= 64) {
    memcpy(out, line, 64);
    out[64] = 0;
  }
}

/* ---- the emulator's log */

struct Served {
  int sheet;
  char side[8];
  unsigned long long bytes;
  char sha[65];
};

/* The sides fed, in order, as far as the table holds; a run of cancelled jobs
   feeds as many sheets ahead as the device is fast, so past the table only the
   count and one watched side are kept. */
static struct Served served[20000];
static size_t servedCount;
static size_t servedTotal;
static size_t watchedSide = (size_t)-1; /* the side (counted from 0) kept in watched */
static struct Served watched;
static size_t reserves[4], releases[4];
static size_t jobStarts; /* releases (2) with no job reservation held: a job start ends an earlier job's */

static void readLog(const char *path) {
  FILE *f = fopen(path, "r");
  char line[8192];
  servedCount = 0;
  servedTotal = 0;
  memset(reserves, 0, sizeof(reserves));
  memset(releases, 0, sizeof(releases));
  jobStarts = 0;
  int jobHeld = 0;
  if (!f) return;
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, "page ", 5) == 0) {
      struct Served s;
      if (sscanf(line, "page sheet=%d side=%7s bytes=%llu sha256=%64s", &s.sheet, s.side, &s.bytes, s.sha) != 4)
        continue;
      if (servedTotal == watchedSide) watched = s;
      ++servedTotal;
      if (servedCount < sizeof(served) / sizeof(served[0])) served[servedCount++] = s;
    } else if (strncmp(line, "cmd=", 4) == 0) {
      unsigned control = 0, status = 1;
      const char *c = strstr(line, " control=");
      const char *st = strstr(line, " status=");
      if (c) sscanf(c, " control=%u", &control);
      if (st) sscanf(st, " status=%u", &status);
      /* A release that reports a multi-feed or skew still releases. */
      if (control < 4 && status == 0 && strstr(line, " op=reserve")) {
        ++reserves[control];
        if (control == 2) jobHeld = 1;
      }
      if (control < 4 && (status == 0 || status == 2) && strstr(line, " op=release")) {
        if (control == 2 && !jobHeld)
          ++jobStarts;
        else
          ++releases[control];
        if (control == 2) jobHeld = 0;
      }
    }
  }
  fclose(f);
}

static size_t countOps(const char *path, const char *op) {
  FILE *f = fopen(path, "r");
  char line[8192], key[64];
  size_t n = 0;
  snprintf(key, sizeof(key), " op=%s ", op);
  if (!f) return 0;
  while (fgets(line, sizeof(line), f))
    if (strncmp(line, "cmd=", 4) == 0 && strstr(line, key)) ++n;
  fclose(f);
  return n;
}

/* ---- process resources */

static int countDir(const char *path) {
  DIR *d = opendir(path);
  int n = 0;
  struct dirent *e;
  if (!d) return -1;
  while ((e = readdir(d)))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - (strcmp(path, "/proc/self/fd") == 0); /* the directory's own descriptor */
}

/* A joined thread can stay listed for a moment while the kernel reaps it:
   wait up to 2 s for the count to come down before comparing. */
static int settledTasks(int expected) {
  int n = countDir("/proc/self/task");
  for (int i = 0; i < 200 && n > expected; ++i) {
    usleep(10000);
    n = countDir("/proc/self/task");
  }
  return n;
}

/* ---- scans */

struct Setup {
  const char *name;
  DWORD mode, bits, pixels, lines; /* lines 0xFFFFFFFF: unknown length */
  BYTE ctrl;                       /* bit 0 page mode, bit 1 fixed length */
  DWORD res;
  WORD method; /* 0: the feeder's front (1) */
};

static DWORD gJobPages;    /* 0: until the feeder is empty */
static DWORD gCacheSize;   /* the pipes' memory limit in bytes (0: the driver's own) */
static useconds_t gPause;  /* between pages: the application busy with the last one */
static int gPageSeconds = 60; /* a page's time limit; long pages in files under a sanitizer take longer */

static SCANPARAMETER_VER200 parameter(const struct Setup *s) {
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof(p));
  p.Version = QV_RECORD_VERSION;
  p.Size = sizeof(p);
  p.XRes = p.YRes = (WORD)s->res;
  p.Width = s->pixels * 300 / s->res;
  p.Length = s->lines == 0xFFFFFFFFu ? 0xFFFFFFFFu : s->lines * 300 / s->res;
  p.PixelNum = s->pixels;
  p.LineNum = s->lines;
  p.BytesPerLine = s->pixels * s->bits / 8;
  p.ScanMode = s->mode;
  p.ScanMethod = s->method ? s->method : 1;
  p.BitsPerPixel = (BYTE)s->bits;
  p.CtrlMode = s->ctrl;
  p.JobPages = gJobPages;
  p.CacheSize = gCacheSize;
  return p;
}

/* One job: pages until the feeder is empty, with the block size of each page
   from blocks (the last repeats). Returns the pages delivered; their hashes go
   to got[]. */
static int scanJob(HDevice *h, const struct Setup *s, const long *blocks, int nblocks, const char *dir,
                   char got[][65], unsigned long long *sizes, int maxPages) {
  SCANPARAMETER_VER200 p = parameter(s);
  int pages = 0;
  CHECK_EQ(api.SetParameter(APID, h, &p), 0);
  CHECK_EQ(api.StartJob(APID, h), 0);
  for (; pages < maxPages; ++pages) {
    long block = blocks[pages < nblocks ? pages : nblocks - 1];
    long r;
    BYTE paper = 0;
    long sensor = 0;
    resetPage();
    r = api.StartScan(APID, h, callback, block);
    if (r == -2015) break; /* the feeder is empty */
    CHECK(r == 0, "%s: page %d start %ld", s->name, pages + 1, r);
    if (r != 0) break;
    CHECK(waitPage(gPageSeconds), "%s: page %d did not end", s->name, pages + 1);
    r = api.StopScan(APID, h, 0);
    if (hasCode(-2015) || (r == -2015)) break; /* the job ended with no page */
    CHECK(r == 0, "%s: page %d stop %ld", s->name, pages + 1, r);
    sha256(page.data, page.size, dir, got[pages]);
    sizes[pages] = page.size;
    CHECK(hasCode(-2022) || hasCode(-2038) || hasCode(-2045), "%s: page %d has no end code", s->name, pages + 1);
    if (gPause) usleep(gPause);
    /* During a job the sensor answers from the job's last media check. */
    CHECK_EQ(api.SensorStatus(APID, h, &sensor, &paper, 0), 0);
    if (gJobPages && (DWORD)pages + 1 == gJobPages) {
      ++pages;
      break;
    }
  }
  CHECK_EQ(api.StopJob(APID, h), 0);
  return pages;
}

static char scenarioPath[512], logPath[512];

static void writeFile(const char *path, const char *text) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text))
    fail(__FILE__, __LINE__, "cannot write %s", path);
  if (fd >= 0) close(fd);
}

/* The device of the run: either a network emulator per scenario or the test
   libusb's device. */
static const char *gEmulator, *gDir;
static int gNet;
static pid_t gEmuPid;

static void stopEmulator(void) {
  if (gEmuPid > 0) {
    kill(gEmuPid, SIGTERM);
    waitpid(gEmuPid, NULL, 0);
  }
  gEmuPid = 0;
}

/* The run's process id: the serials it announces are its own, so that a driver of
   another run (another build tree, at the same time) that reaches this run's
   emulator fails the greeting's serial check instead of scanning its sheets. */
static pid_t gRunId;

/* Longest wait for an emulator to listen, in seconds. */
enum { kEmulatorStartSeconds = 300 };

static time_t monotonicSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

static void startDevice(const char *sheets, const char *name, char *id, size_t idSize) {
  char text[4096], portFile[512], serial[24];
  snprintf(serial, sizeof(serial), "%s-%d", name, (int)gRunId);
  snprintf(logPath, sizeof(logPath), "%s/%s.log", gDir, name);
  unlink(logPath);
  snprintf(text, sizeof(text), "serial %s\nvendor Norvex\nmodel QZ58\nlog %s\n%s", serial, logPath, sheets);
  snprintf(scenarioPath, sizeof(scenarioPath), "%s/%s.scn", gDir, name);
  writeFile(scenarioPath, text);
  snprintf(id, idSize, "%s:0x%04X:0x%04X:%s", gNet ? "virtual" : "usb", (unsigned)QV_USB_VENDOR_ID,
           (unsigned)QV_USB_PRODUCT_ID, serial);
  if (!gNet) {
    setenv("QV_EMU_SCENARIO", scenarioPath, 1);
    return;
  }
  snprintf(portFile, sizeof(portFile), "%s/port", gDir);
  unlink(portFile);
  gEmuPid = fork();
  if (gEmuPid == 0) {
    char *argv[] = {(char *)gEmulator, "--port", "0", "--port-file", portFile, "--home", (char *)gDir,
                    "--scenario", scenarioPath, "--idle-timeout", "60", NULL};
    execv(gEmulator, argv);
    _exit(127);
  }
  /* Reading a scenario of many sheets takes seconds on a loaded machine: wait for
     the port file or the emulator's end; the limit only catches a hang. */
  const time_t until = monotonicSeconds() + kEmulatorStartSeconds;
  while (monotonicSeconds() < until) {
    struct stat st;
    int status;
    if (stat(portFile, &st) == 0 && st.st_size > 0) return;
    if (waitpid(gEmuPid, &status, WNOHANG) == gEmuPid) {
      gEmuPid = 0;
      fail(__FILE__, __LINE__, "the emulator ended before it listened (status 0x%x)", status);
      return;
    }
    usleep(10000);
  }
  fail(__FILE__, __LINE__, "the emulator did not start in %d s", kEmulatorStartSeconds);
}

static int openDevice(const char *id, HDevice *h) {
  DEVLIST *list = NULL;
  unsigned long count = 0;
  CHECK_EQ(api.InitializeDriver(APID), 0);
  CHECK_EQ(api.GetDeviceList(APID, &list, &count), 0);
  if (list) api.MemFree(APID, list);
  long r = api.InitializeDevice(APID, id, h);
  CHECK(r == 0, "open %s: %ld", id, r);
  return r == 0;
}

static void closeDevice(HDevice *h) {
  CHECK_EQ(api.TerminateDevice(APID, h), 0);
  CHECK_EQ(api.TerminateDriver(APID), 0);
  stopEmulator();
}

/* Pages delivered equal the manifest's, in order. */
static void compareManifest(const char *name, int pages, char got[][65], const unsigned long long *sizes) {
  readLog(logPath);
  CHECK(pages > 0, "%s: no page", name);
  CHECK((size_t)pages == servedCount, "%s: %d pages delivered, %zu served", name, pages, servedCount);
  for (int i = 0; i < pages && (size_t)i < servedCount; ++i) {
    CHECK_EQ(sizes[i], served[i].bytes);
    CHECK(strcmp(got[i], served[i].sha) == 0, "%s: page %d differs from the served page", name, i + 1);
  }
  /* Duplex mode 4 releases the front and the rear of a reservation. */
  for (int c = 0; c < 4; ++c)
    CHECK(reserves[c] * (c == 0 && strstr(name, "mode 4") ? 2 : 1) == releases[c],
          "%s: %zu reservations (%d), %zu releases", name, reserves[c], c, releases[c]);
  /* Each job started by ending what an earlier one left. */
  CHECK(jobStarts == reserves[2], "%s: %zu job reservations, %zu job starts", name, reserves[2], jobStarts);
}

static char hashes[MAX_PAGES][65];
static unsigned long long sizes[MAX_PAGES];

static void pagesCase(const struct Setup *s, const char *sheets, const long *blocks, int nblocks) {
  char id[128];
  HDevice h = 0;
  startDevice(sheets, "QVS-PAGES", id, sizeof(id));
  if (openDevice(id, &h)) {
    int pages = scanJob(&h, s, blocks, nblocks, gDir, hashes, sizes, MAX_PAGES);
    void *record = NULL;
    compareManifest(s->name, pages, hashes, sizes);
    /* The last page's information. */
    CHECK_EQ(api.RequestImageInfo(APID, h ? &h : &h, &record), 0);
    if (record && pages > 0) {
      const IMAGEINFORMATION_VER200 *info = record;
      const DWORD bpl = s->pixels * s->bits / 8;
      CHECK_EQ(info->Width, s->pixels);
      CHECK_EQ(info->BytesPerLine, bpl);
      CHECK_EQ(info->ImageSize, sizes[pages - 1]);
      CHECK_EQ(info->Height, sizes[pages - 1] / bpl);
      CHECK_EQ(info->ScanMode, s->mode);
    }
    if (record) api.MemFree(APID, record);
  }
  closeDevice(&h);
}

static const char *gDriver;
static int gQuick; /* QV_SCAN_QUICK: fewer network cases (sanitizer trees) */

static void *warmUp(void *arg) { return arg; }

/* Each case runs in a child of its own: the test libusb reads its scenario
   once per process, and the process counts start clean. */
static void inChild(void (*fn)(const void *), const void *arg) {
  pid_t pid;
  int status = 0;
  fflush(stderr);
  pid = fork();
  if (pid == 0) {
    /* A sanitizer's helper thread starts with the first thread of the
       process: start one now, so that thread counts compare. */
    pthread_t warm;
    if (pthread_create(&warm, NULL, warmUp, NULL) == 0) pthread_join(warm, NULL);
    failures = 0;
    if (!load(gDriver)) _exit(1);
    fn(arg);
    if (failures && logPath[0]) {
      /* The next case with the same serial starts a new log: keep this one. */
      char kept[sizeof(logPath) + 32];
      snprintf(kept, sizeof(kept), "%s.failed-%d", logPath, (int)getpid());
      if (rename(logPath, kept) == 0) fprintf(stderr, "device log kept in %s\n", kept);
    }
    exit(failures ? 1 : 0); /* exit, not _exit: a leak checker runs at exit */
  }
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail(__FILE__, __LINE__, "a case failed (status 0x%x)", status);
}

#include "chain_cases.h"
#include "service_cases.h"

struct PagesCase {
  struct Setup setup;
  const char *sheets;
  long blocks[4];
  int nblocks;
  int net; /* also over the network link (each device start there costs seconds); 2: also in a quick run */
};

static void runPagesCase(const void *arg) {
  const struct PagesCase *c = arg;
  pagesCase(&c->setup, c->sheets, c->blocks, c->nblocks);
}

static void pageCases(void) {
  static const struct PagesCase cases[] = {
      {{"colour", 4, 24, 64, 40, 2, 300, 1}, "sheet front=gradient repeat=3\n", {0}, 1, 2},
      {{"gray block 1", 2, 8, 96, 50, 2, 300, 1}, "sheet front=gradient repeat=2\n", {1}, 1, 0},
      {{"gray block 7", 2, 8, 96, 50, 2, 300, 1}, "sheet front=gradient:v repeat=2\n", {7}, 1, 0},
      {{"colour block 65536", 4, 24, 64, 40, 2, 300, 1}, "sheet front=gradient repeat=2\n", {65536}, 1, 0},
      {{"block sizes change", 2, 8, 96, 50, 2, 300, 1}, "sheet front=gradient repeat=4\n", {7, 0, 65536, 1}, 4, 1},
      {{"page mode", 2, 8, 96, 50, 3, 300, 1}, "sheet front=gradient repeat=3\n", {0}, 1, 1},
      {{"unknown length", 2, 8, 48, 0xFFFFFFFFu, 0, 150, 1},
       "sheet front=gradient height=40\nsheet front=gradient:v height=3\n", {0}, 1, 1},
      {{"unknown length block 65536", 2, 8, 48, 0xFFFFFFFFu, 0, 150, 1}, "sheet front=gradient height=40\n", {65536}, 1, 0},
      {{"short fixed page", 2, 8, 96, 300, 2, 300, 1}, "sheet front=gradient height=0.5\n", {4096}, 1, 0},
      {{"duplex mode 0", 2, 8, 96, 50, 2, 300, 4}, "duplex-mode 0\nsheet front=gradient rear=gradient:v repeat=2\n", {0}, 1, 0},
      {{"duplex mode 0 blocks", 4, 24, 64, 40, 2, 300, 4}, "duplex-mode 0\nsheet front=gradient rear=gradient:v repeat=2\n", {7, 65536, 0, 1}, 4, 1},
      {{"duplex mode 6", 2, 8, 96, 50, 2, 300, 4}, "duplex-mode 6\nsheet front=gradient rear=gradient:v repeat=2\n", {0}, 1, 0},
      {{"duplex mode 6 blocks", 2, 8, 96, 50, 2, 300, 4}, "duplex-mode 6\nsheet front=gradient rear=gradient:v end=eof repeat=2\n", {1000}, 1, 1},
      {{"duplex mode 7", 2, 8, 96, 50, 2, 300, 4}, "duplex-mode 7\nsheet front=gradient rear=gradient:v repeat=2\n", {0}, 1, 0},
      {{"duplex mode 7 blocks", 4, 24, 64, 40, 2, 300, 4}, "duplex-mode 7\nsheet front=gradient rear=gradient:v repeat=3\n", {65536, 7}, 2, 2},
      {{"duplex unknown length", 2, 8, 48, 0xFFFFFFFFu, 0, 150, 4}, "duplex-mode 0\nsheet front=gradient rear=gradient:v height=12\n", {0}, 1, 0},
      {{"duplex mode 6 unknown length", 2, 8, 48, 0xFFFFFFFFu, 0, 150, 4}, "duplex-mode 6\nsheet front=gradient rear=gradient:v height=12\n", {0}, 1, 0},
      /* Interleaved streams: a short last pair (50 lines, chunks of 4), chunks that end the page. */
      {{"duplex mode 1", 2, 8, 96, 50, 2, 300, 4}, "duplex-mode 1 demux-lines 4\nsheet front=pattern:1 rear=pattern:2 repeat=2\n", {0}, 1, 0},
      {{"duplex mode 1 blocks", 4, 24, 64, 40, 2, 300, 4}, "duplex-mode 1 demux-lines 3\nsheet front=pattern:3 rear=pattern:4 repeat=2\n", {7, 65536, 0, 1}, 4, 1},
      {{"duplex mode 2", 2, 8, 96, 50, 2, 300, 4}, "duplex-mode 2 demux-lines 4\nsheet front=pattern:5 rear=pattern:6 repeat=2\n", {1000}, 1, 0},
      {{"duplex mode 3", 2, 8, 96, 50, 2, 300, 4}, "duplex-mode 3 demux-lines 5\nsheet front=pattern:7 rear=pattern:8 repeat=2\n", {0}, 1, 1},
      /* Mode 3 pads the short last pair's front piece (50 lines, chunks of 7). */
      {{"duplex mode 3 short last pair", 2, 8, 96, 50, 2, 300, 4}, "duplex-mode 3 demux-lines 7\nsheet front=pattern:37 rear=pattern:38 repeat=2\n", {0}, 1, 0},
      {{"duplex mode 1 unknown length", 2, 8, 48, 0xFFFFFFFFu, 0, 150, 4}, "duplex-mode 1 demux-lines 16\nsheet front=pattern:9 rear=pattern:10 height=12\n", {0}, 1, 0},
      /* The sides as sheets of their own. */
      {{"duplex mode 4", 2, 8, 96, 50, 2, 300, 4}, "duplex-mode 4\nsheet front=pattern:11 rear=pattern:12 repeat=3\n", {0}, 1, 1},
      {{"duplex mode 4 page mode", 2, 8, 96, 50, 3, 300, 4}, "duplex-mode 4\nsheet front=pattern:13 rear=pattern:14 repeat=2\n", {7, 0}, 2, 0},
      {{"duplex mode 5", 4, 24, 64, 40, 2, 300, 4}, "duplex-mode 5\nsheet front=pattern:15 rear=pattern:16 repeat=3\n", {65536, 1}, 2, 1},
      {{"duplex mode 5 unknown length", 2, 8, 48, 0xFFFFFFFFu, 0, 150, 4}, "duplex-mode 5\nsheet front=pattern:17 rear=pattern:18 height=12 repeat=2\n", {0}, 1, 0},
      {{"duplex mode 4 unknown length", 2, 8, 48, 0xFFFFFFFFu, 0, 150, 4}, "duplex-mode 4\nsheet front=pattern:19 rear=pattern:20 height=9\n", {4096}, 1, 0},
      /* Mode 2 ends a page with a mark: the rest of the block is the next sheet's start. */
      {{"duplex mode 2 end marks", 2, 8, 96, 300, 2, 300, 4},
       "duplex-mode 2 demux-lines 4\nsheet front=pattern:51 rear=pattern:52 height=0.7\nsheet front=pattern:53 rear=pattern:54 height=0.8\n"
       "sheet front=pattern:55 rear=pattern:56 height=0.7\n", {4096, 7}, 2, 0},
      {{"duplex mode 2 end marks unknown length", 2, 8, 48, 0xFFFFFFFFu, 0, 150, 4},
       "duplex-mode 2 demux-lines 4\nsheet front=pattern:57 rear=pattern:58 height=12\nsheet front=pattern:59 rear=pattern:60 height=11\n", {0}, 1, 0},
      /* Continuous scanning: the sheets follow each other in one reservation
         (this model takes no bytes behind a page end for the next page). */
      {{"continuous", 2, 8, 96, 50, 6, 300, 1}, "page-carry never\nsheet front=pattern:21 repeat=3\n", {0}, 1, 1},
      {{"continuous blocks", 4, 24, 64, 40, 6, 300, 1}, "page-carry never\nsheet front=pattern:22 repeat=4\n", {7, 65536, 0, 1}, 4, 0},
      {{"continuous short pages", 2, 8, 96, 300, 6, 300, 1},
       "page-carry never\nsheet front=pattern:23 height=0.5\nsheet front=pattern:24 height=0.3\n", {4096}, 1, 0},
      {{"continuous unknown length", 2, 8, 48, 0xFFFFFFFFu, 4, 150, 1},
       "page-carry never\nsheet front=pattern:25 height=40\nsheet front=pattern:26 height=3\n", {0}, 1, 0},
      /* Continuous duplex (rear batch): front and rear pages alternate. */
      {{"rear batch mode 0", 2, 8, 96, 50, 6, 300, 4}, "duplex-mode 0\npage-carry never\nsheet front=pattern:27 rear=pattern:28 repeat=3\n", {0}, 1, 1},
      {{"rear batch mode 0 blocks", 4, 24, 64, 40, 6, 300, 4}, "duplex-mode 0\npage-carry never\nsheet front=pattern:29 rear=pattern:30 repeat=2\n", {7, 65536, 0, 1}, 4, 0},
      {{"rear batch mode 6", 2, 8, 96, 50, 6, 300, 4}, "duplex-mode 6\npage-carry never\nsheet front=pattern:31 rear=pattern:32 repeat=3\n", {1000}, 1, 0},
      {{"rear batch mode 7", 4, 24, 64, 40, 6, 300, 4}, "duplex-mode 7\npage-carry never\nsheet front=pattern:33 rear=pattern:34 repeat=3\n", {65536, 7}, 2, 0},
      {{"rear batch unknown length", 2, 8, 48, 0xFFFFFFFFu, 4, 150, 4}, "duplex-mode 0\npage-carry never\nsheet front=pattern:35 rear=pattern:36 height=12 repeat=2\n", {0}, 1, 0},
  };
  const char *one = getenv("QV_SCAN_CASE"); /* one case by name (when working on it) */
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    if ((!gNet || cases[i].net > (gQuick ? 1 : 0)) && (!one || strstr(cases[i].setup.name, one)))
      inChild(runPagesCase, &cases[i]);
}

/* A short fixed-length page asked for whole is filled up to its size with the
   values of the background plate's middle half, per side; the plate comes in
   the read layout of the duplex mode. The page information gives the lines the
   device sent, so that a caller can leave the filler out. */
struct PlateCase {
  struct Setup setup;
  const char *sheets;
  BYTE front[3], rear[3];
};

static void runPlateCase(const void *arg) {
  const struct PlateCase *c = arg;
  const struct Setup *s = &c->setup;
  const size_t bpl = s->pixels * s->bits / 8, full = bpl * s->lines, pixel = s->bits / 8;
  char id[128], sha[65];
  HDevice h = 0;
  startDevice(c->sheets, "QVS-PLATE", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  SCANPARAMETER_VER200 p = parameter(s);
  CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
  CHECK_EQ(api.StartJob(APID, &h), 0);
  for (int side = 0; side < (s->method == 4 ? 2 : 1); ++side) {
    resetPage();
    CHECK_EQ(api.StartScan(APID, &h, callback, 0), 0);
    CHECK(waitPage(60), "%s: page %d did not end", s->name, side + 1);
    CHECK_EQ(api.StopScan(APID, &h, 0), 0);
    readLog(logPath);
    CHECK((size_t)side < servedCount, "%s: side %d not served", s->name, side);
    if ((size_t)side >= servedCount) break;
    const size_t n = served[side].bytes;
    const BYTE *v = side ? c->rear : c->front;
    CHECK_EQ(page.size, full);
    void *record = NULL;
    CHECK_EQ(api.RequestImageInfo(APID, &h, &record), 0);
    if (record) {
      const IMAGEINFORMATION_VER200 *info = record;
      CHECK_EQ(info->Height, n / bpl);
      CHECK_EQ(info->ImageSize, n);
      api.MemFree(APID, record);
    }
    if (page.size != full || n >= full) continue;
    sha256(page.data, n, gDir, sha);
    CHECK(strcmp(sha, served[side].sha) == 0, "%s: side %d differs from the served page", s->name, side);
    size_t wrong = 0;
    for (size_t i = n; i < full; ++i)
      if (page.data[i] != v[(i - n) % pixel]) ++wrong;
    CHECK(wrong == 0, "%s: side %d: %zu padding bytes are not the plate's", s->name, side, wrong);
  }
  CHECK_EQ(api.StopJob(APID, &h), 0);
  closeDevice(&h);
}

static void plateCases(void) {
  static const struct PlateCase cases[] = {
      {{"plate gray", 2, 8, 96, 300, 2, 300, 1}, "plate-side front=framed:40\nsheet front=pattern:41 height=0.5\n", {40}, {0}},
      {{"plate colour", 4, 24, 64, 300, 2, 300, 1}, "plate-side front=framed:10,120,230\nsheet front=pattern:42 height=0.5\n",
       {10, 120, 230}, {0}},
      {{"plate duplex mode 0", 2, 8, 96, 300, 2, 300, 4},
       "duplex-mode 0\nplate-side front=framed:40 rear=framed:200\nsheet front=pattern:43 rear=pattern:44 height=0.5\n", {40}, {200}},
      {{"plate duplex mode 6", 4, 24, 64, 300, 2, 300, 4},
       "duplex-mode 6\nplate-side front=framed:1,2,3 rear=framed:200,100,50\nsheet front=pattern:45 rear=pattern:46 height=0.5 end=eop\n",
       {1, 2, 3}, {200, 100, 50}},
      {{"plate duplex mode 1", 2, 8, 96, 300, 2, 300, 4},
       "duplex-mode 1 demux-lines 1\nplate-side front=framed:40 rear=flat:90\nsheet front=pattern:47 rear=pattern:48 height=0.5\n", {40}, {90}},
  };
  const char *one = getenv("QV_SCAN_CASE");
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    if (!gNet && (!one || strstr(cases[i].setup.name, one))) inChild(runPlateCase, &cases[i]);
}

/* A client with one buffer (a front-end above 600 dpi, long paper): each
   front page is read whole, the client pauses, then reads the rear. Rear
   sides larger than the rear pipe must not hold up the front. With a tiny
   memory limit the pipes live in files. */
struct OneBufferCase {
  struct PagesCase pages;
  DWORD cacheSize;
  int quick; /* also in a quick run (each case moves 17 MB) */
};

static void runOneBufferCase(const void *arg) {
  const struct OneBufferCase *c = arg;
  gPause = 200000;
  gPageSeconds = 500;
  gCacheSize = c->cacheSize;
  pagesCase(&c->pages.setup, c->pages.sheets, c->pages.blocks, c->pages.nblocks);
  gPause = 0;
  gCacheSize = 0;
}

static void oneBufferCases(void) {
  /* 40 inches at 300 dpi, 720 pixels of gray: 8.6 MB a side, more than a rear pipe holds. */
#define ONE_BUFFER(name, mode, cache, net, quick)                                                               \
  {{{name, 2, 8, 720, 0xFFFFFFFFu, 0, 300, 4},                                                                 \
    "duplex-mode " mode "\nsheet front=pattern:31 rear=pattern:32 height=40\n", {0}, 1, net},                  \
   cache, quick}
  static const struct OneBufferCase cases[] = {
      ONE_BUFFER("one buffer duplex mode 0", "0", 0, 1, 0),
      ONE_BUFFER("one buffer duplex mode 6", "6", 0, 0, 0),
      ONE_BUFFER("one buffer duplex mode 7", "7", 0, 0, 0),
      ONE_BUFFER("one buffer duplex mode 1", "1 demux-lines 16", 0, 0, 0),
      ONE_BUFFER("one buffer spill duplex mode 0", "0", 0x100000, 0, 0),
      ONE_BUFFER("one buffer spill duplex mode 6", "6", 0x100000, 0, 0),
      ONE_BUFFER("one buffer spill duplex mode 7", "7", 0x100000, 0, 1),
  };
#undef ONE_BUFFER
  const char *one = getenv("QV_SCAN_CASE");
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    if ((!gNet || cases[i].pages.net > (gQuick ? 1 : 0)) && (!gQuick || cases[i].quick) &&
        (!one || strstr(cases[i].pages.setup.name, one)))
      inChild(runOneBufferCase, &cases[i]);
}

/* Device faults: the job start's result, or the page's status list and the
   page end's result; afterwards the device scans again. */
struct FaultCase {
  const char *name, *scenario;
  long startCode; /* QVStartScan's result */
  long pageCode;  /* in the first page's status list and QVStopScan's result */
  int dropsLink;  /* over the network the broken transfer ends the connection */
  DWORD ext;      /* ExtParam0: multi-feed and skew detection and handling */
  long stopCode;  /* QVStopScan's result in cases with ext (else pageCode) */
  int pages;      /* pages the job delivers when the fault lets it go on (0: not checked) */
  BYTE ctrl;      /* CtrlMode (0: fixed length, batch) */
};

static void runFaultCase(const void *arg) {
  const struct FaultCase *c = arg;
  static const struct Setup gray = {"fault", 2, 8, 96, 400, 2, 300, 1};
  SCANPARAMETER_VER200 p = parameter(&gray);
  char id[128];
  HDevice h = 0;
  long r;
  startDevice(c->scenario, "QVS-FAULT", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  const int tasks = countDir("/proc/self/task");
  p.ExtParam0 = c->ext;
  if (c->ctrl) p.CtrlMode = c->ctrl;
  gFaultStops = c->ext && !c->pages;
  CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
  CHECK_EQ(api.StartJob(APID, &h), 0);
  resetPage();
  r = api.StartScan(APID, &h, callback, 0);
  CHECK(r == c->startCode, "%s: start %ld, expected %ld", c->name, r, c->startCode);
  if (r == 0) {
    const long stopCode = c->ext || c->stopCode ? c->stopCode : c->pageCode;
    CHECK(waitPage(60), "%s: the page did not end", c->name);
    CHECK(!c->pageCode || hasCode(c->pageCode), "%s: no %ld in the status list (%ld %ld %ld)", c->name, c->pageCode,
          page.status[0], page.status[1], page.status[2]);
    r = api.StopScan(APID, &h, 0);
    CHECK(r == stopCode, "%s: stop %ld, expected %ld", c->name, r, stopCode);
    /* A fault the job rides over leaves the rest of the feeder to scan. */
    for (int n = 1; c->pages && n < c->pages + 1; ++n) {
      resetPage();
      r = api.StartScan(APID, &h, callback, 0);
      if (n == c->pages) {
        CHECK(r == -2015, "%s: page %d start %ld, expected the empty feeder", c->name, n + 1, r);
        break;
      }
      CHECK(r == 0, "%s: page %d start %ld", c->name, n + 1, r);
      if (r != 0) break;
      CHECK(waitPage(60), "%s: page %d did not end", c->name, n + 1);
      r = api.StopScan(APID, &h, 0);
      CHECK(r == 0, "%s: page %d stop %ld", c->name, n + 1, r);
    }
  }
  r = api.StopJob(APID, &h);
  CHECK(r == 0 || r == c->pageCode, "%s: stop job %ld", c->name, r);
  CHECK(settledTasks(tasks) <= tasks, "%s: a thread is left", c->name);
  readLog(logPath);
  for (int k = 0; k < 4 && !(gNet && c->dropsLink); ++k)
    CHECK(reserves[k] == releases[k], "%s: %zu reservations (%d), %zu releases", c->name, reserves[k], k, releases[k]);
  closeDevice(&h);
}

/* A cancel while the device stalls ends the job once the device answers,
   and leaves no thread. */
static void stallCancel(const void *unused) {
  static const struct Setup gray = {"stall", 2, 8, 96, 400, 2, 300, 1};
  SCANPARAMETER_VER200 p = parameter(&gray);
  char id[128];
  HDevice h = 0;
  struct timespec t0, t1;
  (void)unused;
  startDevice("fault stall sheet=1 at=4000 ms=1500\nsheet front=gradient repeat=3\n", "QVS-STALL", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  const int tasks = countDir("/proc/self/task");
  CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
  CHECK_EQ(api.StartJob(APID, &h), 0);
  resetPage();
  CHECK_EQ(api.StartScan(APID, &h, callback, 4096), 0);
  usleep(300000);
  clock_gettime(CLOCK_MONOTONIC, &t0);
  long r = api.StopScan(APID, &h, 1);
  CHECK(r == 0 || r == -2010, "stall: stop %ld", r);
  r = api.StopJob(APID, &h);
  CHECK(r == 0 || r == -2010, "stall: stop job %ld", r);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  CHECK(t1.tv_sec - t0.tv_sec < 30, "stall: the cancel took %ld s", (long)(t1.tv_sec - t0.tv_sec));
  CHECK(settledTasks(tasks) <= tasks, "stall: a thread is left");
  readLog(logPath);
  for (int k = 0; k < 4; ++k)
    CHECK(reserves[k] == releases[k], "stall: %zu reservations (%d), %zu releases", reserves[k], k, releases[k]);
  closeDevice(&h);
}

/* The device's page-end kinds reach the status list. */
struct EndCase {
  const char *name, *sheet;
  long codes[2];
};

static void runEndCase(const void *arg) {
  const struct EndCase *c = arg;
  static const struct Setup gray = {"ends", 2, 8, 96, 0xFFFFFFFFu, 0, 300, 1};
  SCANPARAMETER_VER200 p = parameter(&gray);
  char id[128];
  HDevice h = 0;
  startDevice(c->sheet, "QVS-ENDS", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
  CHECK_EQ(api.StartJob(APID, &h), 0);
  resetPage();
  CHECK_EQ(api.StartScan(APID, &h, callback, 0), 0);
  CHECK(waitPage(60), "%s: the page did not end", c->name);
  for (int i = 0; i < 2; ++i)
    if (c->codes[i]) CHECK(hasCode(c->codes[i]), "%s: no %ld in the status list", c->name, c->codes[i]);
  api.StopScan(APID, &h, 0);
  {
    /* After an end of scan the device thread feeds on without a media check
       and meets the empty feeder, unless the stop reaches it first and
       cancels the feed (a loaded machine). */
    long r = api.StopJob(APID, &h);
    CHECK(r == 0 || r == -2015 || r == -2010, "%s: stop job %ld", c->name, r);
  }
  closeDevice(&h);
}

/* Asynchronous signals sent to the process during a scan reach the client's
   thread only: the driver's threads block them. */
static pthread_t signalThreads[600];
static volatile sig_atomic_t signalCount;
static void onSignal(int sig) {
  (void)sig;
  if (signalCount < (sig_atomic_t)(sizeof(signalThreads) / sizeof(signalThreads[0])))
    signalThreads[signalCount] = pthread_self();
  ++signalCount;
}

static void signalsDuringScan(const void *unused) {
  static const struct Setup gray = {"signals", 2, 8, 96, 400, 2, 300, 1};
  static const long block[] = {512};
  SCANPARAMETER_VER200 p = parameter(&gray);
  struct sigaction sa;
  char id[128];
  HDevice h = 0;
  (void)unused;
  (void)p;
  startDevice("sheet front=gradient repeat=3\n", "QVS-SIGNALS", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = onSignal;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, NULL);
  signalCount = 0;
  {
    /* The scan runs on its own thread; this one sends the signals. */
    pthread_t main = pthread_self();
    int sent = 0;
    CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
    CHECK_EQ(api.StartJob(APID, &h), 0);
    for (int pg = 0; pg < 3; ++pg) {
      resetPage();
      if (api.StartScan(APID, &h, callback, block[0]) != 0) break;
      while (pageCalls() >= 0 && sent < 500) {
        kill(getpid(), SIGUSR1);
        ++sent;
        usleep(200);
      }
      waitPage(60);
      api.StopScan(APID, &h, 0);
    }
    while (sent < 500) {
      kill(getpid(), SIGUSR1);
      ++sent;
    }
    api.StopJob(APID, &h);
    for (int i = 0; i < 200 && signalCount < 500; ++i) usleep(1000);
    CHECK_EQ(signalCount, 500);
    for (int i = 0; i < signalCount && i < 600; ++i)
      CHECK(pthread_equal(signalThreads[i], main), "signal %d ran on another thread", i);
  }
  signal(SIGUSR1, SIG_DFL);
  closeDevice(&h);
}

/* Closing the device, or the driver, in the middle of a page ends the job
   first: no thread or descriptor stays. */
static void midPageClose(const void *arg) {
  static const struct Setup gray = {"close", 2, 8, 96, 400, 2, 300, 1};
  SCANPARAMETER_VER200 p = parameter(&gray);
  const int driverOnly = *(const int *)arg;
  const int tasks = countDir("/proc/self/task"), fds = countDir("/proc/self/fd");
  char id[128];
  HDevice h = 0;
  startDevice("sheet front=gradient repeat=3\n", "QVS-CLOSE", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
  CHECK_EQ(api.StartJob(APID, &h), 0);
  resetPage();
  CHECK_EQ(api.StartScan(APID, &h, callback, 256), 0);
  for (int i = 0; i < 2000 && pageCalls() == 0; ++i) usleep(1000);
  if (!driverOnly) CHECK_EQ(api.TerminateDevice(APID, &h), 0);
  CHECK_EQ(api.TerminateDriver(APID), 0);
  stopEmulator();
  CHECK_EQ(settledTasks(tasks), tasks);
  /* The test libusb keeps its command log open. */
  CHECK_EQ(countDir("/proc/self/fd") - (gNet ? 0 : 1), fds);
}

static void faultCases(void) {
  static const struct EndCase ends[] = {
      {"blank page", "sheet front=gradient end=blank height=2\n", {-2039, -2022}},
      {"end of file", "sheet front=gradient end=eof height=2\n", {-2038, 0}},
      {"end of scan", "sheet front=gradient end=eos height=2\n", {-2045, 0}},
  };
  const char *one = getenv("QV_SCAN_CASE"); /* one fault case by name (when working on it) */
  if (one) goto faults;
  for (size_t i = 0; i < sizeof(ends) / sizeof(ends[0]); ++i) inChild(runEndCase, &ends[i]);
  inChild(signalsDuringScan, NULL);
  {
    static const int deviceFirst = 0, driverOnly = 1;
    inChild(midPageClose, &deviceFirst);
    inChild(midPageClose, &driverOnly);
  }
faults:;
  static const struct FaultCase cases[] = {
      {"busy", "fault busy count=1\nsheet front=gradient\n", -2001, 0, 0, 0, 0, 0, 0},
      {"no paper", "fault no-paper\nsheet front=gradient\n", -2015, 0, 0, 0, 0, 0, 0},
      {"jam", "fault jam sheet=1\nsheet front=gradient\n", 0, -2013, 0, 0, 0, 0, 0},
      {"abort", "fault abort sheet=1\nsheet front=gradient\n", 0, -2010, 0, 0, 0, 0, 0},
      {"stall with drop", "fault stall sheet=1 ms=200 drop\nsheet front=gradient\n", 0, -2023, 1, 0, 0, 0, 0},
      /* Multi-feed (-3101) and skew (-2033) by the job's handling: ExtParam0
         0x08 detects and goes on, 0x18 stops and ejects, 0x28 stops; 0x40
         detects skew and goes on, 0x80 stops. */
      {"multi-feed read, go on", "fault multifeed sheet=1 at=10000\nsheet front=gradient repeat=2\n", 0, -3101, 0, 0x08, 0, 2, 0},
      {"multi-feed read, stop and eject", "fault multifeed sheet=1 at=10000\nsheet front=gradient repeat=2\n", 0, -3101, 0, 0x18, -3101, 0, 0},
      {"multi-feed read, stop", "fault multifeed sheet=1 at=10000\nsheet front=gradient repeat=2\n", 0, -3101, 0, 0x28, -3101, 0, 0},
      {"multi-feed page end, go on", "fault multifeed sheet=1\nsheet front=gradient repeat=2\n", 0, -3101, 0, 0x08, 0, 2, 0},
      {"multi-feed page end, stop", "fault multifeed sheet=1\nsheet front=gradient repeat=2\n", 0, -3101, 0, 0x28, -3101, 0, 0},
      /* Open length (CtrlMode 1): the page fills the whole-page block before its end
         is read; the multi-feed still comes with the page's end. */
      {"multi-feed read, go on, open length", "fault multifeed sheet=1 at=10000\nsheet front=gradient repeat=2\n", 0, -3101, 0, 0x08, 0, 2, 1},
      {"multi-feed page end, go on, open length", "fault multifeed sheet=1\nsheet front=gradient repeat=2\n", 0, -3101, 0, 0x08, 0, 2, 1},
      {"multi-feed release, go on", "fault multifeed sheet=1 on=release\nsheet front=gradient repeat=2\n", 0, 0, 0, 0x08, -3101, 2, 0},
      {"multi-feed release, stop", "fault multifeed sheet=1 on=release\nsheet front=gradient repeat=2\n", 0, 0, 0, 0x28, -3101, 0, 0},
      {"multi-feed media check, go on", "fault multifeed sheet=1 on=media\nsheet front=gradient repeat=2\n", 0, 0, 0, 0x08, -3101, 2, 0},
      {"skew read, go on", "fault skew sheet=1\nsheet front=gradient repeat=2\n", 0, -2033, 0, 0x40, 0, 2, 0},
      {"skew read, stop", "fault skew sheet=1\nsheet front=gradient repeat=2\n", 0, -2033, 0, 0x80, -2033, 0, 0},
      {"skew release, stop", "fault skew sheet=1 on=release\nsheet front=gradient repeat=2\n", 0, 0, 0, 0x80, -2033, 0, 0},
      {"media check fails", "fault media-fail sheet=1\nsheet front=gradient repeat=2\n", 0, 0, 0, 0, -2013, 0, 0},
      /* Continuous scanning: a fault ends the job with its code. */
      {"continuous jam", "page-carry never\nfault jam sheet=1\nsheet front=gradient repeat=2\n", 0, -2013, 0, 0, 0, 0, 6},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    /* The job's fault handling does not depend on the link: the handling
       cases run on the test libusb only (each network device start costs
       seconds). */
    const struct FaultCase *c = &cases[i];
    if (gNet && (c->ext || c->stopCode || c->ctrl)) continue;
    if (!one || strstr(c->name, one)) inChild(runFaultCase, c);
  }
  if (one) return;
  inChild(stallCancel, NULL);
}

/* A job after another job on the same open device. */
static void secondJob(const void *unused) {
  (void)unused;
  static const long block0[] = {0};
  static const struct Setup gray = {"second job", 2, 8, 96, 50, 2, 300, 1};
  char id[128];
  HDevice h = 0;
  startDevice("sheet front=gradient repeat=4\n", "QVS-TWICE", id, sizeof(id));
  if (openDevice(id, &h)) {
    int first;
    gJobPages = 2;
    first = scanJob(&h, &gray, block0, 1, gDir, hashes, sizes, MAX_PAGES);
    gJobPages = 0;
    CHECK_EQ(first, 2);
    const size_t windows = countOps(logPath, "window"), reserveCount = countOps(logPath, "reserve");
    int second = scanJob(&h, &gray, block0, 1, gDir, hashes + first, sizes + first, MAX_PAGES - first);
    CHECK(countOps(logPath, "window") > windows, "the second job sent no window");
    CHECK(countOps(logPath, "reserve") > reserveCount, "the second job reserved nothing");
    compareManifest("second job", first + second, hashes, sizes);
  }
  closeDevice(&h);
}

/* Cancels at random moments; afterwards no thread or descriptor is left and a
   last job gives the served page. */
static unsigned long long rng = 0x9E3779B97F4A7C15ull;
static unsigned next(unsigned bound) {
  rng ^= rng << 13;
  rng ^= rng >> 7;
  rng ^= rng << 17;
  return (unsigned)(rng % bound);
}

struct CancelRun {
  int count;
  struct Setup setup;
  const char *device; /* scenario lines before the sheets */
  DWORD pad;          /* zero bytes after each line: the jobs run through stage chains */
};

static void cancels(const void *arg) {
  const struct CancelRun *run = arg;
  const int count = run->count;
  const struct Setup gray = run->setup;
  char id[128], sheets[256];
  HDevice h = 0;
  /* The emulator's largest stack: before a cancel reaches it the device thread
     reads ahead as far as the job's pipes hold, tens of these small pages
     through a stage chain when the machine is busy. */
  snprintf(sheets, sizeof(sheets), "%ssheet front=gradient rear=gradient:v repeat=100000\n", run->device);
  startDevice(sheets, "QVS-CANCEL", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  SCANPARAMETER_VER200 p = parameter(&gray);
  p.BytesPerLine += run->pad;
  int tasks = countDir("/proc/self/task"), fds = countDir("/proc/self/fd");
  gJobPages = 2;
  for (int i = 0; i < count && failures == 0; ++i) {
    const unsigned how = next(4);
    long r;
    if (i == 1) {
      /* After a first job: a sanitizer's helper thread starts with the first thread. */
      tasks = countDir("/proc/self/task");
      fds = countDir("/proc/self/fd");
    }
    resetPage();
    CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
    CHECK_EQ(api.StartJob(APID, &h), 0);
    pthread_mutex_lock(&pageLock);
    if (how == 1) {
      page.returnAt = 1 + next(3);
      page.returnValue = 2;
    }
    pthread_mutex_unlock(&pageLock);
    r = api.StartScan(APID, &h, callback, 1 + next(4000));
    CHECK(r == 0, "%s %d: start %ld", gray.name, i, r);
    if (how == 0) {
      r = api.StopScan(APID, &h, 1); /* before the first block */
    } else if (how == 1) {
      waitPage(60);
      r = api.StopScan(APID, &h, 0);
    } else if (how == 2) {
      usleep(next(3000));
      r = api.StopScan(APID, &h, 1);
    } else {
      /* between pages: one page whole, then cancel before the next */
      waitPage(60);
      r = api.StopScan(APID, &h, 0);
    }
    (void)r;
    r = api.StopJob(APID, &h);
    CHECK(r == 0 || r == -2010, "%s %d: stop job %ld", gray.name, i, r);
  }
  gJobPages = 0;
  CHECK_EQ(settledTasks(tasks), tasks);
  CHECK_EQ(countDir("/proc/self/fd"), fds);
  readLog(logPath);
  for (int c = 0; c < 4; ++c) CHECK(reserves[c] == releases[c], "%s: %zu reservations (%d), %zu releases", gray.name, reserves[c], c, releases[c]);
  {
    /* The last job still gives the served page. */
    static const long block0[] = {0};
    readLog(logPath);
    const size_t before = servedTotal;
    int pages;
    gJobPages = 1;
    pages = scanJob(&h, &gray, block0, 1, gDir, hashes, sizes, 1);
    gJobPages = 0;
    watchedSide = before;
    readLog(logPath);
    watchedSide = (size_t)-1;
    CHECK_EQ(pages, 1);
    CHECK(servedTotal > before, "no page served for the last job");
    if (pages == 1 && servedTotal > before) {
      CHECK_EQ(sizes[0], watched.bytes);
      CHECK(strcmp(hashes[0], watched.sha) == 0, "the last job's page differs");
    }
  }
  closeDevice(&h);
}

#include "jbig_cases.h"
#include "hwprocess_cases.h"

int main(int argc, char **argv) {
  int cancelCount = 100;
  if (argc >= 5 && strcmp(argv[1], "net") == 0) {
    gNet = 1;
    gEmulator = argv[3];
    gDir = argv[4];
    if (argc >= 6) cancelCount = atoi(argv[5]);
  } else if (argc >= 4 && strcmp(argv[1], "usb") == 0) {
    gDir = argv[3];
    if (argc >= 5) cancelCount = atoi(argv[4]);
  } else {
    fprintf(stderr, "usage: %s net DRIVER EMULATOR DIR [CANCELS] | usb DRIVER DIR [CANCELS]\n", argv[0]);
    return 2;
  }
  setenv("HOME", gDir, 1);
  gRunId = getpid();
  gDriver = argv[2];
  gQuick = getenv("QV_SCAN_QUICK") != NULL;
  /* QV_SCAN_ONLY=pages|faults|chain|service|jbig|jobs: one group (when working on it). */
  const char *only = getenv("QV_SCAN_ONLY");
  if (!only || !strcmp(only, "pages")) pageCases();
  if (!only || !strcmp(only, "pages")) oneBufferCases();
  if (!only || !strcmp(only, "pages")) plateCases();
  if (!only || !strcmp(only, "pages")) hwProcessCases();
  if (!only || !strcmp(only, "faults")) faultCases();
  if (!only || !strcmp(only, "chain")) chainCases();
  if (!only || !strcmp(only, "service")) serviceCases();
  if (!only || !strcmp(only, "jbig")) jbigCases();
  if (!only || !strcmp(only, "jobs")) {
    inChild(secondJob, NULL);
    /* Simplex; both channels at once; an interleaved duplex stream (the
       de-interleave thread); the sides as sheets with one reservation for both. */
    const struct CancelRun runs[] = {
        {cancelCount, {"cancel", 2, 8, 96, 200, 2, 300, 1}, "", 0},
        {cancelCount / 10, {"cancel duplex mode 0", 2, 8, 96, 200, 2, 300, 4}, "duplex-mode 0\n", 0},
        {cancelCount / 10, {"cancel duplex mode 1", 2, 8, 96, 200, 2, 300, 4}, "duplex-mode 1 demux-lines 4\n", 0},
        {cancelCount / 10, {"cancel duplex mode 5", 2, 8, 96, 200, 2, 300, 4}, "duplex-mode 5\n", 0},
        {cancelCount / 10, {"cancel continuous", 2, 8, 96, 200, 6, 300, 1}, "page-carry never\n", 0},
        {cancelCount / 10, {"cancel rear batch", 2, 8, 96, 200, 6, 300, 4}, "duplex-mode 6\npage-carry never\n", 0},
        /* Through stage chains: both sides in step, split first, each side's own packets. */
        {cancelCount / 10, {"cancel chain", 2, 8, 96, 200, 2, 300, 1}, "", 3},
        {cancelCount / 10, {"cancel chain duplex mode 0", 2, 8, 96, 200, 2, 300, 4}, "duplex-mode 0\n", 3},
        {cancelCount / 10, {"cancel chain duplex mode 1", 2, 8, 96, 200, 2, 300, 4}, "duplex-mode 1 demux-lines 4\n", 3},
        {cancelCount / 10, {"cancel chain duplex mode 7", 2, 8, 96, 200, 2, 300, 4}, "duplex-mode 7\n", 3},
    };
    for (size_t i = 0; i < sizeof(runs) / sizeof(runs[0]); ++i)
      if (runs[i].count > 0 && (!getenv("QV_SCAN_CASE") || strstr(runs[i].setup.name, getenv("QV_SCAN_CASE"))))
        inChild(cancels, &runs[i]);
  }
  if (failures) fprintf(stderr, "%d failures\n", failures);
  return failures ? 1 : 0;
}
