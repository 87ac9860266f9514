// Spool file for duplex pairs and collated copies made by the filter.
//
// File layout (little-endian): pages (4), offset of the first record (4, = 8),
// then per page its length (4) and the page record exactly as it would have
// gone to the printer.
#pragma once

#include <string>

#include "qvtypes.h"

// Opens a new private spool file under the job's temporary folder; sets
// gSaveToFile when it is in use. FALSE leaves the job streaming.
BOOL SpoolOpen();
// Output thread: appends one page record and rewrites the file header.
BOOL SpoolAppend(const BYTE* record, DWORD length);

// Length of record index, 0 when there is no such record.
DWORD GetPageDataSize(DWORD index);
// Reads record index into lpOutBuf; FALSE for a bad index or a small buffer.
BOOL GetPageData(DWORD index, DWORD outBufSize, char* lpOutBuf);
// Pages in the spool file.
DWORD SpoolPages();

// Writes the spooled page records not yet sent; *finishpage counts them.
// With bDuplex the second page of each pair goes first.
BOOL PJL_FlushPage(DWORD* finishpage, int bDuplex, DWORD DriverFeature, BYTE* PrinterFeature);
// Writes the whole spool again for every further collated copy.
void SpoolReplayCopies(DWORD nCopies, BOOL bDriverDoCollate, int bDuplex, DWORD DriverFeature,
                       BYTE* PrinterFeature);
// Closes, overwrites and removes the spool file; clears gSaveToFile.
void SpoolClose();

// Overwrites a file with 0x01 bytes, then with 0x00 bytes, keeping its size.
BOOL CleanFileContent(const char* filename);

// Path of the open spool file (empty when none), for tests and logs.
std::string SpoolFileName();
