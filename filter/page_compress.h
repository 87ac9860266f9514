// Page record: toner saving, dot count, checksum, JBIG or raw data, AES frame.
#pragma once

#include <cstddef>

#include "page_slot.h"
#include "qvtypes.h"

// A malloc'd buffer that grows on demand (the page record's allocations);
// never written past its size.
struct GrowBuffer {
  BYTE* p = nullptr;
  size_t size = 0;
  bool failed = false;
  // Makes room for at least need bytes; false when memory ran out.
  bool Reserve(size_t need);
};

// Carried through the encoder's user pointer to OutJBIGData.
struct JbigOutContext {
  GrowBuffer* out;   // the page record
  size_t offset;     // start of the page data area in it
  DWORD* usr_len;    // bytes kept so far
  DWORD* usr_count;  // callback calls so far
  int usr_rmheader;  // drop the first block (the 20-byte image header)
};

// Replaces the page by its record; FALSE when memory ran out on the way: no
// record is made, and the page must not be sent.
BOOL ImageCompress(JobInfo* lpJob);

// Encodes one page into out from offset on; the bytes kept. out->failed tells
// that memory ran out, in the coder or in out.
DWORD Tarvo_JBIGCompression(DWORD width, DWORD height, BYTE* bitmap, GrowBuffer* out, size_t offset,
                            DWORD* usr_len, DWORD* usr_count, int order, int options, int usr_rmheader);
void OutJBIGData(unsigned char* start, size_t len, void* context);
// Status of an image larger than the printers' largest page (the JBIG
// library's statuses are never negative).
constexpr int kBieLargerThanPrinterPage = -1;
// Status of an image whose decoding ran out of memory.
constexpr int kBieNoMemory = -2;
// Decodes one complete image entity; copies imageSize bytes of the plane
// on success. Returns the decoder status (0 when complete).
int Tarvo_BIEDecoding(BYTE* image, const BYTE* inBuf, DWORD imageSize, DWORD inBufLen);

DWORD DataPatternChkSum_new(JobInfo* lpJob);
DWORD DataPatternChkSum(JobInfo* lpJob);
