/* A check of an open SANE handle against the standard's rules for option descriptors
 * and option control. It works through the two entry points only, so it serves any
 * backend; every fault found is written, one line each, into the caller's buffer. */
#ifndef SANE_CONFORMANCE_H
#define SANE_CONFORMANCE_H

#include <sane/sane.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const SANE_Option_Descriptor *(*ConformanceGetDescriptor)(SANE_Handle, SANE_Int);
typedef SANE_Status (*ConformanceControl)(SANE_Handle, SANE_Int, SANE_Action, void *, SANE_Int *);

/* Returns the number of faults; `report` (of `size` bytes) receives their texts.
 * `name_exceptions` is a null-terminated list of option names allowed outside the
 * standard's character set (or null). With `probe_sets` nonzero the checker also sets
 * values (out-of-range words, unsettable options) and restores what it changed. */
int sane_conformance_check(SANE_Handle h, ConformanceGetDescriptor get, ConformanceControl control,
                           const char *const *name_exceptions, int probe_sets, char *report, size_t size);

#ifdef __cplusplus
}
#endif

#endif
