// Accounting of this frame: no dialog answer, no job file; the start block
// then carries empty accounting values.
#include <cstring>

#include "accounting.h"
#include "filter_log.h"

BOOL AccountingDlg(const char* PrinterName, int type, char* accid, char* accpw) {
  LOG("Out. rc = %d", 1);
  return TRUE;
}

void RunAccountingTool(const char* szDocName, const char* jobId, char* szJsonFile, size_t size) {
  if (size > 0) szJsonFile[0] = '\0';
  LOG("accounting tool not run");
}

BOOL ParseJSON(const char* szJsonFileName, JsonJobInfo* outputJsonInfo) {
  memset(outputJsonInfo, 0, sizeof *outputJsonInfo);
  return FALSE;
}

const char* EditionAuthCode() { return "QVAUTH00000000000000"; }
const char* EditionOrderNo() { return "QVORDER0000000000000"; }
