/*
 * Keeps one log prefix per thread, storing the caller's pointer uncopied.
 */
#include "NorvexThreadLog.h"

namespace {
thread_local const char *t_prefix = "";
}

const char *ThreadLogPrefix() { return t_prefix; }
void SetThreadLogPrefix(const char *prefix) { t_prefix = prefix ? prefix : ""; }
