// Crop-pipeline ids and their page records: assignment, reset, strip records
// and their growth.
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "jpeg/JPGCodec.h"
#include "jpeg/JPGCrop.h"

namespace {

// Module state: the records of ids 0 to 8 and their busy flags. The lock
// guards the flags and the assignment; a record is worked on by the caller
// that holds its id.
struct CropState {
  std::mutex lock;                      // guards busy and the id assignment
  int busy[JPG_CROP_MAX_ID + 1];        // flag per id: in use
  jpgCropRecord rec[JPG_CROP_MAX_ID + 1];  // record per id
};
CropState g_crop;

// The deliverable's sizes (the driver sets its own before its first crop) and
// a test's override of them (null: none).
std::atomic<const JpgCropEdition *> g_defaultEdition{&kJpgCropLibrary};
std::atomic<const JpgCropEdition *> g_edition{nullptr};

// Frees both buffers before the struct, because their pointers are stored in it.
void freeImage(jpgCropImage *img) {
  if (!img) return;
  jpgFree(img->pMemory);
  jpgFree(img->pHeaderKey);
  jpgFree(img);
}

// Releases what the record holds and clears it (lock held).
void clearRecord(int id) {
  jpgCropRecord &r = g_crop.rec[id];
  for (jpgCropImage *p = r.pFirst; p;) {
    // The successor is read before the free, since pNext lies in the memory about to go.
    jpgCropImage *next = p->pNext;
    freeImage(p);
    p = next;
  }
  jpgFree(r.pTailBuffer);
  // Zeroing also drops pFirst, so clearing the same id twice finds an empty list the second time.
  std::memset(&r, 0, sizeof r);
  g_crop.busy[id] = 0;
}

}  // namespace

const JpgCropEdition &jpgCropEdition() {
  // The override is loaded once into a local, so the null test and the use see the same pointer
  // even if another thread changes it in between.
  const JpgCropEdition *e = g_edition.load();
  return e ? *e : *g_defaultEdition.load();
}
// Null falls back to the library's sizes, which keeps the default pointer non-null for
// jpgCropEdition. Only the pointer is kept, so the object must outlive its use.
void jpgCropSetDefaultEdition(const JpgCropEdition *e) { g_defaultEdition = e ? e : &kJpgCropLibrary; }
void jpgCropSetEdition(const JpgCropEdition *e) { g_edition = e; }

// Checks the range only: a record comes back whether or not its id is busy, and without the lock.
jpgCropRecord *jpgPMRecord(int id) { return id >= 0 && id <= JPG_CROP_MAX_ID ? &g_crop.rec[id] : nullptr; }

int jpgPMIsBusy(int id) {
  std::lock_guard<std::mutex> g(g_crop.lock);
  return id >= 0 && id <= JPG_CROP_MAX_ID ? g_crop.busy[id] : 0;
}

// Largest multiple of 16 lines whose count of 8x8 blocks stays within 65535. Width 200 makes 25
// blocks a row, so 2621 rows or 20968 lines, rounded down to 20960. From width 262137 up only one
// block row fits, and the result is 0.
int32_t jpgPMTailHeightMax(int32_t width) {
  if (width < 1) return 0;
  const int32_t blocks = (width + 7) / 8;
  return (65535 / blocks) * 8 / 16 * 16;
}

extern "C" {

long jpgPMReset(uint8_t *pbyJPGImageId, int nResetAll) {
  // A callable supplied here replaces the whole reset, before the lock is taken.
  if (const auto d = jpgPMResetDouble().get()) return d(pbyJPGImageId, nResetAll);
  std::lock_guard<std::mutex> g(g_crop.lock);
  if (nResetAll) {
    PMLOG(0x80000002, "Reset all.\n");
    for (int i = 0; i <= JPG_CROP_MAX_ID; ++i) clearRecord(i);
  } else {
    // Null or an id above 8 changes nothing, and the caller's value stays as it was.
    if (!pbyJPGImageId || *pbyJPGImageId > JPG_CROP_MAX_ID) return 0;
    clearRecord(*pbyJPGImageId);
  }
  if (pbyJPGImageId) *pbyJPGImageId = 0;
  return 0;
}

long jpgPMAssignedImageId(uint8_t *pbyJPGImageId, long *pStatus) {
  long status = 0, msg = 0;
  if (!pbyJPGImageId) {
    PMLOG(0x80000001, "Error!!Illegal pointer=%p\n", static_cast<void *>(pbyJPGImageId));
    msg = ERR_ILLEGALINPUTBUFFER, status = SS_BADVALUE;
  } else {
    // Must come before the lock below: jpgPMReset takes the same mutex, which is not recursive.
    jpgPMReset(pbyJPGImageId, 0);
    std::lock_guard<std::mutex> g(g_crop.lock);
    int found = 0;
    // Starts at 1, so 0 can mean "no id", and takes the lowest free one.
    for (int j = 1; j <= JPG_CROP_MAX_ID && !found; ++j)
      if (!g_crop.busy[j]) found = j;
    if (found) {
      // clearRecord also drops the busy flag, so the flag has to be set after it.
      clearRecord(found);
      g_crop.busy[found] = 1;
      *pbyJPGImageId = static_cast<uint8_t>(found);
    } else {
      PMLOG(0x80000001, "Error!!Busy...\n");
      msg = ERR_UNKNOWN, status = SS_FAIL;
    }
  }
  if (pStatus) *pStatus = status;
  return msg;
}

jpgCropImage *jpgPMCreateImage(uint8_t byJPGImageId, int64_t nImageSize, jpgCropImage *pImage) {
  // The upper bound keeps nImageSize + 1024 within the 32-bit size passed to the allocator.
  if (nImageSize < 1 || byJPGImageId > JPG_CROP_MAX_ID || nImageSize > 0xFFFFFFFFll - 1024) return nullptr;
  auto *img = static_cast<jpgCropImage *>(jpgAllocateRetry(nullptr, sizeof(jpgCropImage)));
  if (!img) {
    PMLOG(0x80000001, "Jpeg low memory. Size = %d.\n", static_cast<int>(sizeof(jpgCropImage)));
    return nullptr;
  }
  std::memset(img, 0, sizeof *img);
  img->pMemory = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, static_cast<uint32_t>(nImageSize + 1024)));
  if (!img->pMemory) {
    PMLOG(0x80000001, "Low memory. Size = %lld.\n", static_cast<long long>(nImageSize + 1024));
    jpgFree(img);
    return nullptr;
  }
  // The 1024 extra bytes are left out, so jpgPMDoJpegResize does not count them as room.
  img->nMemorySize = nImageSize;
  jpgCropRecord &r = g_crop.rec[byJPGImageId];
  // Links the new image in front of pImage; with null, or an image not in the list, it goes to the
  // end.
  jpgCropImage **link = &r.pFirst;
  while (*link && *link != pImage) link = &(*link)->pNext;
  img->pNext = *link;
  *link = img;
  return img;
}

int jpgPMDoJpegResize(jpgCropImage *pImage, int64_t nAddSize) {
  if (nAddSize < 0 || !pImage) {
    PMLOG(0x80000001, "Wrong parameters or input.\n");
    return 0;
  }
  if (pImage->nMemorySize < pImage->nImageSize) {
    PMLOG(0x80000001, "Wrong size. nImageSize=%lld, nMemorySize=%lld\n", static_cast<long long>(pImage->nImageSize),
          static_cast<long long>(pImage->nMemorySize));
    return 0;
  }
  const int64_t room = pImage->nMemorySize - pImage->nImageSize;
  // With 100 of 120 bytes used, adding 50 gives a new size of 150, while adding 10 keeps the
  // buffer. Adding 0 reallocates to exactly the used size.
  const int64_t newSize = room < nAddSize ? pImage->nImageSize + nAddSize : pImage->nImageSize;
  if (nAddSize == 0 || newSize > pImage->nMemorySize) {
    uint8_t *p = newSize + 1024 <= 0xFFFFFFFFll
                     ? static_cast<uint8_t *>(jpgAllocateRetry(nullptr, static_cast<uint32_t>(newSize + 1024)))
                     : nullptr;
    if (!p) {
      PMLOG(0x80000001, "Memory allocated failed, use the original buffer.\n");
      return 0;
    }
    // The old buffer is freed only after the copy; a failed allocation above leaves it and both
    // sizes as they were. Pointers into the old buffer end here.
    if (pImage->nImageSize) std::memcpy(p, pImage->pMemory, static_cast<size_t>(pImage->nImageSize));
    jpgFree(pImage->pMemory);
    pImage->pMemory = p;
    pImage->nMemorySize = newSize;
    PMLOG(0x80000009, "Allocate Memory. pImage->pMemory=%p, Size=%u.\n", static_cast<void *>(p),
          static_cast<unsigned>(newSize));
  }
  return 1;
}

}  // extern "C"
