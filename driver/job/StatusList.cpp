/*
 * Flattens a device status and a message into six fixed list entries, then adds the end flags
 * while room remains. Codes from -60000 down are looked up in a table and expanded to its several
 * codes; an unlisted one adds nothing.
 */
#include "job/StatusList.h"

#include <cstring>

#include "QVJFIFWriter.h"

namespace {
constexpr long kEndOfScan = -2045;
constexpr long kEndOfFile = -2038;
constexpr int kListSize = 6;

bool IsCompound(long code) { return code < -59999; }

const MultipleErrorRow *FindRow(long code) {
  // The zero row ends the search, so it must stay last in the table.
  for (const MultipleErrorRow *row = MultipleErrorTable; row->lCode != 0; ++row) {
    if (row->lCode == code) return row;
  }
  return nullptr;
}
}  // namespace

const MultipleErrorRow MultipleErrorTable[] = {
    {-60000, 2, {-2022, -3101, 0, 0, 0, 0}},  // end of page with multi-feed
    {-60001, 2, {-2022, -2039, 0, 0, 0, 0}},  // end of page, blank paper
    {0, 0, {0, 0, 0, 0, 0, 0}},
};

void AnalyzeStatusToList(long status, long message, int eop, int eof, int eos, STATUSLIST_VER200 *list) {
  if (!list) return;
  memset(list, 0, sizeof *list);
  list->Version = 200;
  list->Size = sizeof *list;
  int n = 0;
  if (status != 0) {
    if (!IsCompound(status)) {
      list->Status[n++] = status;
    } else if (const MultipleErrorRow *row = FindRow(status)) {
      for (int i = 0; i < row->lCount && n < kListSize; ++i) list->Status[n++] = row->lCodes[i];
    }
  }
  if (message != 0 && n < kListSize) {
    if (!IsCompound(message)) {
      list->Status[n++] = message;
    } else if (const MultipleErrorRow *row = FindRow(message)) {
      // A row that does not fit takes the last entries.
      if (kListSize - n < row->lCount) n = kListSize - row->lCount;
      for (int i = 0; i < row->lCount; ++i) list->Status[n++] = row->lCodes[i];
    }
  }
  // Order decides what is lost: two expanded pairs leave two entries, so with all three flags set
  // the page end is dropped.
  if (eos && n < kListSize) list->Status[n++] = kEndOfScan;
  if (eof && n < kListSize) list->Status[n++] = kEndOfFile;
  if (eop && n < kListSize) list->Status[n++] = kEndOfPageStatus;
}

int AnalyzeQVJFIFWriterErr(int code) {
  switch (code) {
    case JTJMSG_WrongArg:
    case JTJMSG_NotSupport:
    case JTJMSG_InvalidMCUCount:
      return -2005;
    case JTJMSG_FileError:
    case JTJMSG_WrongCallingSequence:
    case JTJMSG_Error:
      return -2999;
    case JTJMSG_MemoryException:
    case JTJMSG_Reduplication:
      return -2006;
    default:
      return 0;
  }
}
