// The JBIG-KIT coder's allocation calls: blocks of one coding run kept in a
// ring, and the escape that ends a run whose allocation failed.
#include "jbig_memory.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>

#include "page_memory.h"

namespace {

// In front of every block of the coder: the blocks of one coding run form a
// ring, so that a run left by its escape can free them.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
};

struct CoderRun {
  std::jmp_buf escape;
  BlockHeader ring;
};

thread_local CoderRun* tRun = nullptr;

void Link(BlockHeader* h) {
  if (!tRun) {
    h->prev = h->next = nullptr;
    return;
  }
  BlockHeader* ring = &tRun->ring;
  h->prev = ring;
  h->next = ring->next;
  ring->next->prev = h;
  ring->next = h;
}

void Unlink(BlockHeader* h) {
  if (!h->next) return;
  h->prev->next = h->next;
  h->next->prev = h->prev;
  h->prev = h->next = nullptr;
}

BlockHeader* HeaderOf(void* p) { return static_cast<BlockHeader*>(p) - 1; }

}  // namespace

extern "C" void* qvjbig_malloc(size_t size) noexcept {
  if (size > SIZE_MAX - sizeof(BlockHeader) || !PageAllocationAllowed(page_step::kJbigCoder, size))
    return nullptr;
  auto* h = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + size));
  if (!h) {
    NotePageAllocationFailed(page_step::kJbigCoder, size);
    return nullptr;
  }
  Link(h);
  return h + 1;
}

extern "C" void* qvjbig_realloc(void* p, size_t size) noexcept {
  if (!p) return qvjbig_malloc(size);
  if (size > SIZE_MAX - sizeof(BlockHeader) || !PageAllocationAllowed(page_step::kJbigCoder, size))
    return nullptr;
  BlockHeader* h = HeaderOf(p);
  const bool linked = h->next != nullptr;
  Unlink(h);
  auto* moved = static_cast<BlockHeader*>(realloc(h, sizeof(BlockHeader) + size));
  if (!moved) {
    NotePageAllocationFailed(page_step::kJbigCoder, size);
    if (linked) Link(h);
    return nullptr;
  }
  if (linked) Link(moved);
  return moved + 1;
}

extern "C" void qvjbig_free(void* p) noexcept {
  if (!p) return;
  BlockHeader* h = HeaderOf(p);
  Unlink(h);
  free(h);
}

extern "C" void qvjbig_abort(void) noexcept {
  // The coder aborts only where an allocation failed (its assertions call
  // the C library's own abort).
  if (tRun) std::longjmp(tRun->escape, 1);
  abort();
}

bool RunJbigCoder(void (*code)(void* arg), void* arg) {
  CoderRun run;
  // The ring changes between setjmp and the escape: it is read back through
  // this pointer, never from a value kept across the jump.
  CoderRun* volatile current = &run;
  current->ring.prev = current->ring.next = &current->ring;
  CoderRun* const outer = tRun;
  tRun = current;
  volatile bool finished = false;
  if (setjmp(current->escape) == 0) {
    code(arg);
    finished = true;
  }
  tRun = outer;
  // After an escape the coder's state is dropped with its blocks; after a
  // finished run its free has left none.
  BlockHeader* const ring = &current->ring;
  while (ring->next != ring) {
    BlockHeader* h = ring->next;
    Unlink(h);
    if (!finished) free(h);
  }
  return finished;
}
