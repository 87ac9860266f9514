// The answer of an export that an exception stopped.
#pragma once

// The handler of every export's function-try-block: no exception reaches the
// caller's C code. bad_alloc gives ERR_LOWMEMORY with status SS_LOWMEMORY, any
// other exception ERR_UNKNOWN with status SS_FAIL; the status goes through
// pStatus when given. Call it only inside a catch.
long PMExportFailure(const char *func, long *pStatus) noexcept;
