/* What a first touch of fresh memory costs on this machine: the CPU time to
 * write a fresh anonymous mapping faulted in 4 KiB pages, populated in one call
 * (MADV_POPULATE_WRITE) and in 2 MiB huge pages (MADV_HUGEPAGE). A one-sheet
 * job touches memory that a batch has already faulted in; these figures tell
 * how much of its extra CPU that can be. The minor faults of each way show
 * what the kernel gave (a huge page counts one).
 *
 *   onesheet_first_touch [MIB] [RUNS]     defaults: 12 MiB (a page's crop
 *                                         working set at 300 dpi), 5 runs */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 /* Linux 5.14 */
#endif

enum {
  kHugePageBytes = 2 << 20,
  kSmallPageBytes = 4096,
  kDefaultMib = 12,
  kMaxMib = 4096,
  kDefaultRuns = 5,
  kMaxRuns = 99,
  kNoAdvice = -1,
};

/* A way to touch: advice given before the clock starts, advice timed with the
 * writes (kNoAdvice for none). */
struct Way {
  const char *name;
  int adviceBefore;
  int adviceTimed;
};

static const struct Way kWays[] = {
    {.name = "4k", .adviceBefore = MADV_NOHUGEPAGE, .adviceTimed = kNoAdvice},
    {.name = "populate", .adviceBefore = MADV_NOHUGEPAGE, .adviceTimed = MADV_POPULATE_WRITE},
    {.name = "huge", .adviceBefore = MADV_HUGEPAGE, .adviceTimed = kNoAdvice},
};

struct Touch {
  double ms;    /* CPU milliseconds of the timed part */
  long faults;  /* minor faults of the timed part */
};

static double cpu_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * (double)t.tv_sec + 1e-6 * (double)t.tv_nsec;
}

static long minor_faults(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

/* Writes bytes of a fresh mapping, aligned to a huge page so that huge pages
 * can cover it whole. 0, or the errno of the mapping or an advice. */
static int touch_once(size_t bytes, const struct Way *way, struct Touch *out) {
  const size_t mapped = bytes + kHugePageBytes;
  uint8_t *raw = mmap(NULL, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return errno;
  uint8_t *p = (uint8_t *)(((uintptr_t)raw + kHugePageBytes - 1) & ~(uintptr_t)(kHugePageBytes - 1));
  int err = madvise(p, bytes, way->adviceBefore) == 0 ? 0 : errno;
  if (!err) {
    const double startMs = cpu_ms();
    const long startFaults = minor_faults();
    if (way->adviceTimed != kNoAdvice && madvise(p, bytes, way->adviceTimed) != 0) err = errno;
    memset(p, 1, bytes);
    out->ms = cpu_ms() - startMs;
    out->faults = minor_faults() - startFaults;
  }
  munmap(raw, mapped);
  return err;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(const double *sorted, long n) {
  return n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
}

/* A whole number in [low, high] from text, or -1. */
static long parse_count(const char *text, long low, long high) {
  char *end = NULL;
  errno = 0;
  const long v = strtol(text, &end, 10);
  return errno || end == text || *end || v < low || v > high ? -1 : v;
}

/* Runs one way; false when the kernel refuses it. */
static int report_way(const struct Way *way, size_t bytes, long runs) {
  double ms[kMaxRuns];
  long faults = 0;
  for (long r = 0; r < runs; r++) {
    struct Touch t = {.ms = 0, .faults = 0};
    const int err = touch_once(bytes, way, &t);
    if (err) {
      fprintf(stderr, "onesheet_first_touch: %s: %s\n", way->name, strerror(err));
      return 0;
    }
    ms[r] = t.ms;
    faults = t.faults;
  }
  qsort(ms, (size_t)runs, sizeof *ms, by_value);
  const double mid = median(ms, runs);
  printf("  %-8s  %7.1f ms  (%.1f-%.1f)  %5.2f us a 4 KiB page  %6ld faults\n", way->name, mid, ms[0],
         ms[runs - 1], 1e3 * mid / (double)(bytes / kSmallPageBytes), faults);
  return 1;
}

int main(int argc, char **argv) {
  const long mib = argc > 1 ? parse_count(argv[1], 1, kMaxMib) : kDefaultMib;
  const long runs = argc > 2 ? parse_count(argv[2], 1, kMaxRuns) : kDefaultRuns;
  if (mib < 0 || runs < 0 || argc > 3) {
    fprintf(stderr, "usage: onesheet_first_touch [MIB 1-%d] [RUNS 1-%d]\n", kMaxMib, kMaxRuns);
    return 2;
  }
  const size_t bytes = (size_t)mib << 20;
  printf("first touch of %ld MiB, %ld runs each (CPU: median, range; faults of the last run)\n", mib, runs);
  int status = 0;
  for (size_t w = 0; w < sizeof kWays / sizeof *kWays; w++)
    if (!report_way(&kWays[w], bytes, runs)) status = 1;
  return status;
}
