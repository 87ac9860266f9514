// Operations on the final 1-bit page (set bit = printed dot): software toner
// saving, black-dot count and widening to two bits per pixel.
#pragma once

#include "page_slot.h"
#include "qvtypes.h"

void Prnt_SimulateTonerSaving(JobInfo* lpJob);
DWORD Prnt_CountBlackDots(const unsigned char* inbuf, long ByteNo);
// New buffer of 2 * length bytes (caller frees with free()), or null.
BYTE* Prnt_AdjustData(const BYTE* data, long length);
BYTE* Prnt_CreateBkDotsTbl();

// The byte substitutions, exposed for tests.
BYTE TonerSave1200(BYTE b);
BYTE TonerSave600(BYTE b);
