// The status list that goes with every block handed to the application, and
// the mapping of JFIF writer results to driver status codes.
#pragma once
#include "base/QvDriverRecords.h"
#include "base/QvStatus.h"

// Status of a page end in the list.
constexpr long kEndOfPageStatus = -VORL_END_OF_PAGE;

// Device conditions that stand for several list entries.
struct MultipleErrorRow {
  int32_t lCode;  // 0 ends the table
  int32_t lCount;     // entries it stands for, 1..6
  int32_t lCodes[6];  // those entries' codes; the first lCount are used
};
extern const MultipleErrorRow MultipleErrorTable[];

void AnalyzeStatusToList(long status, long message, int eop, int eof, int eos, STATUSLIST_VER200 *list);
// Driver status for a JFIF writer result; 0 when it is none of its errors.
int AnalyzeQVJFIFWriterErr(int code);
