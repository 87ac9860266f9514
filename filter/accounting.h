// Print accounting: the monitor's account dialog, the accounting tool and its
// JSON job file, and the edition's fixed credential codes.
#pragma once

#include <cstddef>

#include <cups/ppd.h>

#include "qvtypes.h"

constexpr int kJsonEntries = 50;
constexpr int kJsonEntryLength = 128;
enum JsonField {
  JSON_AUTHCODE = 0,
  JSON_USERNAME = 1,
  JSON_ACCTPASS = 2,
  JSON_DUPLEX = 3,
  JSON_DUPLEXTYPE = 4,
  JSON_NOTIFYURL = 5,
  JSON_CHECKAUTHCODEURL = 6,
};
struct JsonJobInfo {
  char entry[kJsonEntries][kJsonEntryLength];
};

// Size of the job's account name and password buffers.
constexpr size_t kAccountFieldSize = 128;
// Largest job file read.
constexpr size_t kMaxJsonFileSize = 64 * 1024;

// Tool path, codes and waits from the PPD; the built-in values otherwise.
void ReadAccountingSettings(ppd_file_t* ppd);

// Asks the monitor for the account (type 2: name and password, else name
// only) and waits for the answer, a cancel or the time-out.
BOOL AccountingDlg(const char* PrinterName, int type, char* accid, char* accpw);
// Starts the accounting tool for the job and waits for it; szJsonFile gets
// the name of the job file it writes (empty when there is none).
void RunAccountingTool(const char* szDocName, const char* jobId, char* szJsonFile, size_t size);
// Removes the job file of the accounting tool and its private folder.
void RemoveAccountingJobFile();
// 1 when the JSON object was read to its end; the fields are empty otherwise.
BOOL ParseJSON(const char* szJsonFileName, JsonJobInfo* outputJsonInfo);
// The same reader over text in memory.
BOOL ParseJSONText(const char* data, size_t size, JsonJobInfo* outputJsonInfo);

// The edition's authorisation code and order number (20 letters and digits each).
const char* EditionAuthCode();
const char* EditionOrderNo();
