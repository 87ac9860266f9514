// The JPEG side of a job's start: the job's quantisation tables, the device's
// table exchange and the pipes of the JPEG thread plans.
#pragma once
#include <cstdint>

#include "base/QvTypes.h"

class CScannerManagerScannerItem;
class CExtPipe;
struct CExtPipeLimits;

// Plans with the JPEG decode thread (bit 5, 6 or 7 set).
inline bool JpegPlan(DWORD plan) { return (plan & 0xE0) != 0; }

// The JPEG plans this driver builds: simplex, or duplex with each side in its own packets.
bool JpegPlanSupported(DWORD plan);

// The job's tables for the device's JPEG (quality by resolution); false when
// the writer cannot size them.
bool JpegJobTables(CScannerManagerScannerItem *item, DWORD xres, DWORD ioScanMode, DWORD pixels, DWORD lines);

// The device thread's table exchange: the job's tables are sent when the job
// names its own (compression 0x84), else the device's are read; y and c
// receive the tables every page information carries.
bool ExchangeJpegTables(CScannerManagerScannerItem *item, WORD compression, BYTE y[64], BYTE c[64]);

// Creates the pipes of a JPEG plan after the front IO pipe (FIO) exists and sets
// their roles; throws on an allocation failure (the pipes made stay in the item).
using JobPipeMaker = CExtPipe *(*)(CScannerManagerScannerItem *, const CExtPipeLimits &, const char *, int64_t,
                                   int64_t);
void StartJpegPipes(CScannerManagerScannerItem *item, const CExtPipeLimits &limits, DWORD plan, int64_t T, int64_t E,
                    int64_t X, JobPipeMaker make);
