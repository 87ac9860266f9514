/* What a first touch of fresh memory costs on this machine: the CPU time to
 * write a fresh anonymous mapping faulted in 4 KiB pages, populated in one call
 * (MADV_POPULATE_WRITE) and in 2 MiB huge pages (MADV_HUGEPAGE). A one-sheet
 * job touches memory a batch has already faulted in; these figures tell how
 * much of its extra CPU that can be.
 *
 *   onesheet_first_touch [MIB] [RUNS]     defaults: 12 MiB (a page's crop
 *                                         working set at 300 dpi), 6 runs */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 /* Linux 5.14 */
#endif

enum { kHugePageBytes = 2 << 20, kSmallPageBytes = 4096, kMaxRuns = 99 };

static double cpu_seconds(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

/* CPU seconds to write bytes of a fresh mapping in the given way; < 0 when the
 * kernel refuses it. The mapping is aligned to a huge page so that the huge
 * pages cover it whole. */
static double touch_once(size_t bytes, const char *way) {
  const size_t mapped = bytes + kHugePageBytes;
  uint8_t *raw = mmap(NULL, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return -1;
  uint8_t *p = (uint8_t *)(((uintptr_t)raw + kHugePageBytes - 1) & ~(uintptr_t)(kHugePageBytes - 1));
  double spent = -1;
  if (strcmp(way, "huge") == 0 && madvise(p, bytes, MADV_HUGEPAGE) != 0) goto out;
  if (strcmp(way, "4k") == 0 && madvise(p, bytes, MADV_NOHUGEPAGE) != 0) goto out;
  const double start = cpu_seconds();
  if (strcmp(way, "populate") == 0 && madvise(p, bytes, MADV_POPULATE_WRITE) != 0) goto out;
  memset(p, 1, bytes);
  spent = cpu_seconds() - start;
out:
  munmap(raw, mapped);
  return spent;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  const long mib = argc > 1 ? strtol(argv[1], NULL, 10) : 12;
  const long runs = argc > 2 ? strtol(argv[2], NULL, 10) : 6;
  if (mib < 1 || mib > 4096 || runs < 1 || runs > kMaxRuns) {
    fprintf(stderr, "usage: onesheet_first_touch [MIB 1-4096] [RUNS 1-%d]\n", kMaxRuns);
    return 2;
  }
  const size_t bytes = (size_t)mib << 20;
  const char *ways[] = {"4k", "populate", "huge"};
  printf("first touch of %ld MiB, %ld runs each (CPU ms: median, range; per 4 KiB page)\n", mib, runs);
  for (size_t w = 0; w < sizeof ways / sizeof *ways; w++) {
    double ms[kMaxRuns];
    for (long r = 0; r < runs; r++) {
      const double s = touch_once(bytes, ways[w]);
      if (s < 0) {
        printf("  %-8s  refused by this kernel\n", ways[w]);
        goto next;
      }
      ms[r] = 1e3 * s;
    }
    qsort(ms, (size_t)runs, sizeof *ms, by_value);
    printf("  %-8s  %7.1f ms  (%.1f-%.1f)  %5.2f us a page\n", ways[w], ms[runs / 2], ms[0], ms[runs - 1],
           1e3 * ms[runs / 2] / (double)(bytes / kSmallPageBytes));
  next:;
  }
  return 0;
}
