// Page slot of the page ring: one page from reading to output.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

#include <cups/raster.h>

#include "qvtypes.h"

constexpr int kPageSlots = 30;
constexpr int kMaxPageThreads = 5;

// Bits of JobInfo::flag.
constexpr DWORD SLOT_IN_USE = 1u << 0;
constexpr DWORD SLOT_PROCESSED = 1u << 1;
constexpr DWORD SLOT_PASS1_DONE = 1u << 2;

// Bytes in front of the page data in a page record: ESC "E" and the page header.
constexpr DWORD kPageRecordPrefix = 34;

struct JobInfo {
  DWORD PageIndex;
  char jobID[260];
  cups_raster_t* inras;
  cups_page_header2_t inheader;
  BYTE* lpbuf;
  DWORD page_width;
  DWORD page_height;
  DWORD linebyte;
  DWORD pagesize;
  DWORD linebyteLeft;
  std::atomic<DWORD> flag;
  pthread_t PageThreadId;
  DWORD writebytes;
  float MaxMediaWidth;
  float MaxMediaHeight;
  DWORD DriverFeature;
  DWORD CompressSize;
  DWORD blackDots;
  DWORD outLen;
  BYTE Feature[2];
  int SCALE1200;
  int Rotate90;
  // Page path: allocated size of lpbuf; lpbuf holds a finished page record;
  // a page thread was started and not yet joined.
  size_t lpbufSize;
  bool recordReady;
  bool threadRunning;
};
