// Run-time binding of a libjpeg with the version-62 interface, the process-wide
// mark that says whether it may be used, and the error hooks of its objects.
#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "core/PMDebug.h"
#include "core/Pixmend.h"
#include "jpeg/JPGLibJPEGSlots.h"

// Loads a shared libjpeg, resolves its entry points into this table and turns libjpeg's fatal
// errors into codes that slot operations can return. The table is filled completely or left
// zeroed, and a non-null handle tells other code that it may be called. Loading, freeing and the
// queries first look for a replacement function and hand the call to it if there is one. During a
// libjpeg call, the exit hook stores text and codes in the slot and jumps back into jpgLJRun,
// after which jpgLJCheck reads and clears them.
JPGLJFunctions LibJPEG;

namespace {

// Stored after the last entry point is resolved, so a reader without the lock that sees a handle
// can rely on a full table.
std::atomic<void *> jpgLibJPEGHandle{nullptr};
// 1 while libjpeg may be used. Once cleared it stays 0 until jpgLibJPEGRestoreUseMark.
std::atomic<int> nDoLibJPEG{1};
// Keeps a load and a free from changing the table and the handle at the same time.
std::mutex bindLock;

const char kDefaultName[] = "libjpeg.so.62";

struct Entry {
  const char *name;                     // symbol name in libjpeg
  void **slot;                          // where its address goes
};

template <class T>
void **asSlot(T &fn) {
  // Lets one loop store dlsym results in pointers of different function types; this relies on
  // function and data pointers having the same size, as POSIX systems provide.
  return reinterpret_cast<void **>(&fn);
}

// Binding order of the entry points.
const Entry *entries() {
  // The slots point into the global table, so the list can be built once and reused for later
  // loads. The null name ends the loop.
  static const Entry kEntries[] = {
      {"jpeg_std_error", asSlot(LibJPEG.std_error)},
      {"jpeg_CreateCompress", asSlot(LibJPEG.CreateCompress)},
      {"jpeg_stdio_dest", asSlot(LibJPEG.stdio_dest)},
      {"jpeg_set_defaults", asSlot(LibJPEG.set_defaults)},
      {"jpeg_set_quality", asSlot(LibJPEG.set_quality)},
      {"jpeg_start_compress", asSlot(LibJPEG.start_compress)},
      {"jpeg_write_scanlines", asSlot(LibJPEG.write_scanlines)},
      {"jpeg_finish_compress", asSlot(LibJPEG.finish_compress)},
      {"jpeg_destroy_compress", asSlot(LibJPEG.destroy_compress)},
      {"jpeg_CreateDecompress", asSlot(LibJPEG.CreateDecompress)},
      {"jpeg_stdio_src", asSlot(LibJPEG.stdio_src)},
      {"jpeg_read_header", asSlot(LibJPEG.read_header)},
      {"jpeg_start_decompress", asSlot(LibJPEG.start_decompress)},
      {"jpeg_read_scanlines", asSlot(LibJPEG.read_scanlines)},
      {"jpeg_finish_decompress", asSlot(LibJPEG.finish_decompress)},
      {"jpeg_destroy_decompress", asSlot(LibJPEG.destroy_decompress)},
      {"jpeg_mem_dest", asSlot(LibJPEG.mem_dest)},
      {"jpeg_mem_src", asSlot(LibJPEG.mem_src)},
      {nullptr, nullptr},
  };
  return kEntries;
}

// The caller must hold bindLock. The handle is taken out before dlclose, so a concurrent query
// already sees the library as gone.
void freeLocked() {
  void *h = jpgLibJPEGHandle.exchange(nullptr);
  if (h) dlclose(h);
  std::memset(&LibJPEG, 0, sizeof LibJPEG);
}

// Codes of a libjpeg message number (message, status); false: none recorded.
void codesOf(int number, long *msg, long *status) {
  // Numbers not listed leave both outputs untouched. The group that sets just a status is treated
  // by jpgLJCheck as a warning, so the operation goes on.
  switch (number) {
    case 1: case 12: case 15: case 25: case 27:
      *msg = ERR_NOTSUPPORT, *status = SS_NOTSUPPORT;
      return;
    case 2: case 3: case 20: case 22: case 54:
      *msg = ERR_NOTAVAILABLE, *status = SS_FAIL;
      return;
    case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 13: case 14: case 16: case 17: case 18:
    case 19: case 23: case 26: case 124: case 125:
      *msg = ERR_BADVALUE, *status = SS_FAIL;
      return;
    case 21:
      *msg = ERR_PROCESSFAIL, *status = SS_FAIL;
      return;
    case 67: case 116: case 118: case 123: case 126: case 127:
      *status = SS_ILLEGALDATA;
      return;
    default:
      return;
  }
}

}  // namespace

extern "C" {

// A null path or an already loaded library changes nothing. The own path answers 0 even when
// loading fails, so a caller has to ask jpgPMIsLibJPEGLoaded for the outcome.
long jpgLibJPEGLoadLibrary(const char *path, long *pStatus) {
  if (const auto d = jpgLibJPEGLoadLibraryDouble().get()) return d(path, pStatus);
  std::lock_guard<std::mutex> lock(bindLock);
  if (!jpgLibJPEGHandle.load() && path) {
    freeLocked();
    // RTLD_LOCAL keeps these symbols out of the lookups of libraries loaded later, which may carry
    // another libjpeg.
    void *h = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (!h) {
      PMLOG(0x80000001, "Warning!!Load libjpeg library failed! %s\n", path);
    } else {
      bool all = true;
      for (const Entry *e = entries(); e->name; ++e) {
        *e->slot = dlsym(h, e->name);
        if (!*e->slot) all = false;
      }
      if (all) {
        jpgLibJPEGHandle.store(h);
        PMLOG(0x80000001, "Load libjpeg library success. %s\n", path);
      } else {
        PMLOG(0x80000001, "Warning!!Load libjpeg functions failed! %s\n", path);
        // The addresses point into the library about to be closed, so none of them may stay in the
        // table.
        std::memset(&LibJPEG, 0, sizeof LibJPEG);
        dlclose(h);
      }
    }
  }
  PMLOG(0x80000003, "Out: msg=%d, lStatus=%d\n", 0, 0);
  if (pStatus) *pStatus = 0;
  return 0;
}

void jpgLibJPEGFreeLibrary(void) {
  if (const auto d = jpgLibJPEGFreeLibraryDouble().get()) return d();
  std::lock_guard<std::mutex> lock(bindLock);
  freeLocked();
}

int jpgLibJPEGGetLibraryFileName(char *buf, int len) {
  if (const auto d = jpgLibJPEGGetLibraryFileNameDouble().get()) return d(buf, len);
  if (!buf) return 0;
  // The size counts the terminator: the name has 13 characters, so a length of 14 succeeds, while
  // 13 gives an empty string and 0.
  if (len < static_cast<int>(sizeof kDefaultName)) {
    if (len > 0) buf[0] = '\0';
    return 0;
  }
  std::memcpy(buf, kDefaultName, sizeof kDefaultName);
  return 1;
}

int jpgPMIsLibJPEGLoaded(void) {
  if (const auto d = jpgPMIsLibJPEGLoadedDouble().get()) return d();
  return jpgLibJPEGHandle.load() != nullptr;
}

int jpgDoRunLibJPEG(int flag) {
  if (const auto d = jpgDoRunLibJPEGDouble().get()) return d(flag);
  // The exchange returns 1 to just one caller, so the warning is logged once however many threads
  // report a failure. Flag 0 merely reads the mark.
  if (flag && nDoLibJPEG.exchange(0) == 1) PMLOG(0x80000001, "Warning!!LibJPEG throws exception.\n");
  return nDoLibJPEG.load();
}

// Records the error in the slot of the failing object and returns to the slot
// operation that made the call; libjpeg must not get control back.
void jpgLibJPEGError_Exit(j_common_ptr cinfo) {
  // libjpeg passes nothing but the object, so its address is compared with both objects of each
  // slot to find the owner.
  int id = 0;
  for (int i = 1; i <= 64 && !id; ++i) {
    if (cinfo == reinterpret_cast<j_common_ptr>(&ljSlot[i].jcs) ||
        cinfo == reinterpret_cast<j_common_ptr>(&ljSlot[i].jds))
      id = i;
  }
  if (!id) return;
  JPGLJSlot &s = ljSlot[id];
  char text[JMSG_LENGTH_MAX] = "";
  cinfo->err->format_message(cinfo, text);
  std::snprintf(s.lastErrorMsg, sizeof s.lastErrorMsg, "%s", text);
  const int number = cinfo->err->msg_code;
  PMLOG(0x80000001, "Warning/Error!!libjpeg Code=%d, Msg=%s\n", number, s.lastErrorMsg);
  // Higher numbers record no codes; after the jump jpgLJCheck then answers ERR_UNKNOWN.
  if (number <= 127) codesOf(number, &s.msgCode, &s.statusCode);
  // The cast holds only while the libjpeg manager is the first member of JPGLJError.
  JPGLJError *err = reinterpret_cast<JPGLJError *>(cinfo->err);
  // The jump target is set by jpgLJRun and is valid only while that function is active, so calls
  // that can fail have to go through it.
  longjmp(err->jump, 1);
}

// Replaces libjpeg's default, which prints messages to stderr.
void jpgLibJPEGError_Message(j_common_ptr) {}

}  // extern "C"

void jpgLibJPEGRestoreUseMark() { nDoLibJPEG.store(1); }
