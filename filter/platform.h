// Small helpers named after the Windows calls the printer code was written with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qvtypes.h"

// Bytes from malloc or calloc that free themselves.
struct FreeBytes {
  void operator()(void* p) const { free(p); }
};
using MallocBytes = std::unique_ptr<BYTE, FreeBytes>;

// Stores v at p as four bytes, least significant first.
inline void PutLE32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

DWORD GetTickCount();
void Sleep(DWORD msec);
void MoveMemory(void* dest, const void* src, size_t count);
void CopyMemory(void* dest, const void* src, size_t count);
void FillMemory(void* dest, size_t count, int fbyte);
void ZeroMemory(void* dest, size_t count);
BOOL DeleteFile(const char* fname);
void* GlobalAlloc(unsigned flags, size_t size);
void* GlobalLock(void* hmem);
BOOL GlobalUnlock(void* hmem);
void* GlobalFree(void* hmem);

// Available physical memory in bytes.
uint64_t getTotalSystemMemory();
// Value of the leading decimal digits; 0 when the text does not start with one.
int str2Int(const char* string);

// Copies at most size - 1 bytes of src and terminates; src may be null.
void CopyText(char* dest, size_t size, const char* src);

// Opens a folder shared with other users (the log and save-copy folders) for
// use with openat: only a real folder (never a link) owned by root or by us and
// not writable by group or others; -1 otherwise.
int OpenSharedFolder(const char* path);

// Opens name in that folder for writing (created with mode 0600 when missing)
// under the products' file rule: only a regular file of ours with one link, never
// through a link and without blocking on a FIFO; -1 otherwise, with *reason when
// given. O_APPEND when append, else emptied.
int OpenSharedFile(int dirFd, const char* name, bool append, std::string* reason = nullptr);

// Folder for the job's temporary files: CUPS's TMPDIR when it is an absolute
// path, else "/tmp".
std::string JobTempFolder();
