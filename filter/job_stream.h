// The printer job stream: cancel preamble, PJL start block, page headers and
// the PJL close block.
#pragma once

#include <cstddef>
#include <string>

#include <cups/raster.h>

#include "job_info.h"
#include "qvtypes.h"

// Start block buffer; longer job texts are shortened to fit.
constexpr size_t kStartBlockSize = 2048;
// Zero bytes after the cancel preamble.
constexpr size_t kPreamblePadding = 512;
// The close block never leaves the job length on a multiple of this.
constexpr uint64_t kJobAlignment = 512;
constexpr size_t kPageHeaderSize = 32;

extern const char DrvCancelStr[];
extern const size_t DrvCancelStrLen;
extern const char EndOfJobStr[];
extern const size_t EndOfJobStrLen;
extern const char DrvCancelStr2[];
extern const size_t DrvCancelStr2Len;
extern const char UELStr[];

// Engine media code of a cupsMediaType; unknown types print as automatic media.
BYTE MediaTypeCode(unsigned cupsMediaType);
// Removes control characters and double quotes and keeps at most maxLen bytes.
std::string PjlText(const char* text, size_t maxLen);

struct StartJobText {
  const char* PrinterName;
  const char* szUserName;
  const char* szDocName;
  const char* szJsonFile;
  const char* PrinterLocation;
  const char* DriverVersion;
  const char* AccountName;
  const char* AccountPwd;
  const char* PrinterPortName;
};

BOOL PJL_WriteStartJobCmd(cups_page_header2_t* inheader, int numUP, const StartJobText& text,
                          BOOL bDriverDoCollate, const BYTE* Feature, DWORD DriverFeature);
BOOL PJL_WritePageHeader(JobInfo* lpJob, char* outbuf, DWORD CompressSize, DWORD blackDots);
BOOL PJL_WriteCloseJobCmd(const cups_page_header2_t* inheader, int cancel);
