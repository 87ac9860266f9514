// Copies of buffers and images into blocks obtained by kind or record mode.
#include <malloc.h>

#include <climits>
#include <cstring>

#include "structure/QLMemory.h"
#include "structure/QLRecords.h"
#include "core/PMMemory.h"

// Copies bytes or a whole image into a block obtained for the destination, and reports the usable
// size of heap blocks. Kind 2 offers the old *dst to the allocator, while kind 1 ignores it. Once
// the arguments are accepted, *dst takes the allocator's result, so it is NULL after QL_LOWMEMORY.
int32_t QLCopyBuffer(int32_t pool, const void *src, uint32_t length, void **dst, int32_t kind, QLOwnerKey key) {
  if (kind != 1 && kind != 2) return QL_PARAERROR;
  if (!dst || (!src && length)) return QL_PARAERROR;
  void *old = kind == 2 ? *dst : nullptr;
  void *p = QLAllocate(pool, old, length ? length : 1, QL_ALLOC_ZERO, key, __LINE__, __FILE__);
  *dst = p;
  if (!p) return QL_LOWMEMORY;
  if (length) memcpy(p, src, length);
  return QL_SUCCESS;
}

int32_t QLCopyImage(int32_t pool, const QLImage *src, QLImage *dst) {
  if (!src || !dst) return QL_PARAERROR;
  if (src->height < 0 || src->bytesPerLine < 0) return QL_PARAERROR;
  const uint64_t size = uint64_t(src->height) * uint64_t(src->bytesPerLine);
  if (size > UINT32_MAX) return QL_PARAERROR;
  if (size && !src->data) return QL_PARAERROR;
  // Obtained before any field of dst is written, so a failure leaves its header unchanged.
  void *p = QLObtain(pool, dst->mode, dst->owner, dst->data, size ? size : 1, 0);
  if (!p) return QL_LOWMEMORY;
  dst->width = src->width;
  dst->height = src->height;
  dst->xResolution = src->xResolution;
  dst->yResolution = src->yResolution;
  dst->bitsPerPixel = src->bitsPerPixel;
  dst->bytesPerLine = src->bytesPerLine;
  dst->data = static_cast<uint8_t *>(p);
  if (size) memcpy(p, src->data, size);
  return QL_SUCCESS;
}

// The result can exceed the size once requested, and the block must come from malloc or its
// relatives.
int32_t QLUsableSize(const void *block) {
  if (!block) return 0;
  const size_t n = malloc_usable_size(const_cast<void *>(block));
  return n > size_t(INT32_MAX) ? INT32_MAX : int32_t(n);
}
