// An image library whose start fails, for the backend's open tests.
#include "core/Pixmend.h"

#define FAILING_EXPORT extern "C" __attribute__((visibility("default")))

FAILING_EXPORT long InitializeLibEx(const char *, unsigned int *) { return ERR_LOWMEMORY; }
FAILING_EXPORT long InitializeLibEx2(const char *, const char *, void *, void *, unsigned int *) {
  return ERR_LOWMEMORY;
}
FAILING_EXPORT long TerminateLib() { return 0; }
