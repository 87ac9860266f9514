// Memory of the JBIG-KIT coder. Its allocation helpers call abort() when
// malloc fails; the filter links the coder with malloc, realloc, free and
// abort renamed to the functions below (filter/CMakeLists.txt), so that a
// failed allocation ends the coding of one page instead of the process.
#pragma once

#include <cstddef>

// Called from the coder's C code: no exception may leave them.
extern "C" {
void* qvjbig_malloc(size_t size) noexcept;
void* qvjbig_realloc(void* p, size_t size) noexcept;
void qvjbig_free(void* p) noexcept;
[[noreturn]] void qvjbig_abort(void) noexcept;
}

// Runs code(arg), which calls into the coder (from its init to its free).
// False when an allocation inside the coder failed: the call was left at that
// point and every block the coder had allocated in it is freed; the coder's
// state must not be used again. code must hold no object with a destructor.
bool RunJbigCoder(void (*code)(void* arg), void* arg);
