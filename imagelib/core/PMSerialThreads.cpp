// Builds without OpenMP (the i386 edition, the ThreadSanitizer tree): the loops' pragmas are not read,
// and the run-time queries the modules make answer for one thread here, so
// every module runs as on one core (results never depend on the thread count).
// Hidden like every name not listed for export.
#ifndef _OPENMP
#include <omp.h>

extern "C" {
void omp_set_num_threads(int) noexcept {}
int omp_get_num_threads() noexcept { return 1; }
int omp_get_max_threads() noexcept { return 1; }
int omp_get_thread_num() noexcept { return 0; }
int omp_get_num_procs() noexcept { return 1; }
}
#endif
