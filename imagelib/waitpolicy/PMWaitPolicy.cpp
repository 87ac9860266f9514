// OpenMP threads of the image library sleep between parallel regions instead of
// spinning, unless the host has chosen a wait policy: a spinning team takes the
// cores a busy desktop needs and slows the page it works on. libgomp reads its
// settings once, in its own start-up; this object is listed after libgomp by
// libPixmend, so it starts just before libgomp, puts the setting in place,
// starts libgomp and takes the setting out of the host's environment again.
// When libgomp was started earlier by the host, the host's policy stays.
#include <dlfcn.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void PassiveWaitUnlessChosen() {
  if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
  if (setenv("OMP_WAIT_POLICY", "passive", 0) != 0) return;
  void *gomp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_LOCAL);
  unsetenv("OMP_WAIT_POLICY");
  if (gomp) dlclose(gomp);
}

}  // namespace
