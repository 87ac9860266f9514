// Print accounting: account dialog through the monitor, the accounting tool
// with its JSON job file, and the edition's codes.
#include "accounting.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filter_log.h"
#include "job_state.h"
#include "monitor_binding.h"
#include "platform.h"
#include "settings.h"
#include "stopwatch.h"
#include "velmon.h"

namespace {

// The position of a key here is its index in JsonJobInfo::entry and must equal its JsonField
// value: USERNAME stands at 1, as JSON_USERNAME does. A new key needs the same place in both
// lists.
constexpr const char* kJsonKeys[] = {"AUTHCODE", "USERNAME",  "ACCTPASS",        "DUPLEX",
                                     "DUPLEXTYPE", "NOTIFYURL", "CHECKAUTHCODEURL"};
constexpr size_t kCodeLength = 20;
constexpr DWORD kDialogPoll = 3000;
constexpr DWORD kWaitSlice = 100;

struct AccountingSettings {
  std::string toolPath = "/opt/Murelt/Pexa";
  std::string authCode = "QVAUTH00000000000000";
  std::string orderNo = "QVORDER0000000000000";
  DWORD toolTimeout = 120000;
  DWORD dialogTimeout = 300000;
};

std::mutex gSettingsLock;
AccountingSettings gSettings;
// Private folder of the tool's job file, while it exists.
std::string gJobFolder;
std::string gJobFile;

// Hands out a copy, so a caller can wait minutes on the tool or the dialog without holding the
// lock and keeps one consistent set meanwhile.
AccountingSettings Settings() {
  std::lock_guard<std::mutex> guard(gSettingsLock);
  return gSettings;
}

// Accepts 1 to 20 printable ASCII characters without a space; for null, empty, longer or other
// text the caller keeps its built-in code.
bool UsableCode(const char* v) {
  if (!v || !*v || strlen(v) > kCodeLength) return false;
  for (const char* p = v; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x21 || static_cast<unsigned char>(*p) > 0x7E) return false;
  return true;
}

// Copies a fixed monitor field that may lack its terminator.
void CopyField(char* dest, size_t destSize, const char* field, size_t fieldSize) {
  // strnlen stops at the field's end when no terminator is there. destSize must be at least 1: a
  // full 128-byte field copied to 128 bytes gives 127 characters and the terminator.
  size_t n = strnlen(field, fieldSize);
  if (n >= destSize) n = destSize - 1;
  memcpy(dest, field, n);
  dest[n] = '\0';
}

// Waits for the child; kills it when it outlives the time-out or the job is cancelled.
int WaitForTool(pid_t pid, DWORD timeout) {
  Stopwatch clock;
  int status = 0;
  for (;;) {
    // Polls without blocking so that a cancel or the time-out is seen between slices. The result
    // is the raw wait status, not the exit code: a child that leaves with 127 gives 32512 on
    // Linux.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (gCancelJob || clock.Millis() > timeout) {
      LOG("accounting tool stopped: %s", gCancelJob ? "job cancelled" : "time-out");
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    Sleep(kWaitSlice);
  }
}

// Keeps at most 12 digits, so the ID can't bring a slash or dot into the file name: "job-42a"
// gives "42". A null or digitless ID falls back to gJobID.
std::string JobDigits(const char* jobId) {
  std::string id;
  for (const char* p = jobId; p && *p && id.size() < 12; ++p)
    if (*p >= '0' && *p <= '9') id += *p;
  return id.empty() ? std::to_string(gJobID.load()) : id;
}

}  // namespace

// Fills a local set first and swaps it in under the lock, so no reader sees half of it. A code
// that is missing or unusable leaves the built-in value, and so does a tool path that is not
// absolute.
void ReadAccountingSettings(ppd_file_t* ppd) {
  AccountingSettings s;
  const char* tool = PpdAttrValue(ppd, "qvAccountingTool");
  if (tool && tool[0] == '/') s.toolPath = tool;
  const char* code = PpdAttrValue(ppd, "qvAuthCode");
  if (UsableCode(code)) s.authCode = code;
  const char* order = PpdAttrValue(ppd, "qvOrderNo");
  if (UsableCode(order)) s.orderNo = order;
  s.toolTimeout = PpdAttrNumber(ppd, "qvAccountingToolTimeout", 120000, 100, 3600000);
  s.dialogTimeout = PpdAttrNumber(ppd, "qvAccountDialogTimeout", 300000, 100, 3600000);
  LOG("accounting tool %s, waits %u / %u ms, codes %s", s.toolPath.c_str(), s.toolTimeout,
      s.dialogTimeout, code || order ? "from the PPD" : "built in");
  std::lock_guard<std::mutex> guard(gSettingsLock);
  gSettings = s;
}

// The static string keeps the text alive after the return; the pointer holds until the next call,
// which assigns the string anew.
const char* EditionAuthCode() {
  static std::string code;
  code = Settings().authCode;
  return code.c_str();
}

const char* EditionOrderNo() {
  static std::string order;
  order = Settings().orderNo;
  return order.c_str();
}

// Returns TRUE whether or not an answer came; rc only goes to the log. Without an answer accid and
// accpw stay untouched, so the caller must set them beforehand. Each must hold kAccountFieldSize
// bytes.
BOOL AccountingDlg(const char* PrinterName, int type, char* accid, char* accpw) {
  auto record = std::make_unique<SMMemDataEx>();
  memset(record.get(), 0, sizeof *record);
  record->job.JobID = gJobID;
  record->AccDialogType = type == 2 ? 2 : 1;
  LOG("in");
  LOG("JobID = %d", record->job.JobID);
  LOG("AccDialogType = %d", record->AccDialogType);
  int rc = 0;
  if (gMonitor.fnReadWriteMemoryEx) {
    char name[256];
    CopyText(name, sizeof name, PrinterName);
    const int size = static_cast<int>(sizeof(SMMemDataEx));
    gMonitor.fnReadWriteMemoryEx(SDK_Write, Write_JobID, name, record.get(), size);
    gMonitor.fnReadWriteMemoryEx(SDK_Write, Write_AccDiaType, name, record.get(), size);
    const DWORD timeout = Settings().dialogTimeout;
    Stopwatch clock;
    for (;;) {
      // The read gets the whole record as its buffer, so the requested type is saved and put back;
      // it decides below which fields make the answer complete.
      const int dialogType = record->AccDialogType;
      gMonitor.fnReadWriteMemoryEx(SDK_Read, Read_None, name, record.get(), size);
      record->AccDialogType = dialogType;
      const bool haveId = record->AccID[0] != '\0';
      const bool havePwd = record->AccPwd[0] != '\0';
      if (dialogType == 2 ? haveId && havePwd : haveId) {
        CopyField(accid, kAccountFieldSize, record->AccID, sizeof record->AccID);
        LOG("ID = %s", accid);
        if (dialogType == 2) {
          CopyField(accpw, kAccountFieldSize, record->AccPwd, sizeof record->AccPwd);
          LOG("Password = %s", kHiddenSecret);
        }
        rc = 1;
        break;
      }
      // The next read after kDialogPoll, unless the job ends first.
      bool stop = false;
      // Sleeps up to 30 slices of 100 ms rather than 3000 ms at once, so a cancel or a short
      // time-out ends the dialog within about a slice.
      for (DWORD slept = 0; slept < kDialogPoll && !stop; slept += kWaitSlice) {
        Sleep(kWaitSlice);
        stop = gCancelJob || clock.Millis() > timeout;
      }
      if (stop) {
        LOG("account dialog ended: %s", gCancelJob ? "job cancelled" : "time-out");
        break;
      }
    }
  }
  LOG("Out. rc = %d", rc);
  return TRUE;
}

void RunAccountingTool(const char* szDocName, const char* jobId, char* szJsonFile, size_t size) {
  if (size > 0) szJsonFile[0] = '\0';
  RemoveAccountingJobFile();
  const AccountingSettings s = Settings();

  std::string folder = JobTempFolder() + "/qvacct-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable, terminated
  // buffer. The folder it makes is open to its owner only.
  std::vector<char> name(folder.begin(), folder.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    LOG("job file folder not created, errno = %d", errno);
    return;
  }
  gJobFolder = name.data();
  gJobFile = gJobFolder + "/job" + JobDigits(jobId) + ".txt";
  // The terminator needs a byte too: a name of 128 characters doesn't fit a size of 128, one of
  // 127 does.
  if (gJobFile.size() >= size) {
    LOG("job file name too long");
    RemoveAccountingJobFile();
    return;
  }
  const std::string title = szDocName ? szDocName : "";
  LOG("szJsonFile = %s", gJobFile.c_str());
  LOG("command = %s -f %s -n %s", s.toolPath.c_str(), gJobFile.c_str(), title.c_str());

  // Everything the child needs is made before the fork.
  std::vector<std::string> args = {s.toolPath, "-f", gJobFile, "-n", title};
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until the exec. No shell takes
  // part, so the title remains one argument whatever characters it has.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) {
    LOG("/dev/null not opened");
    RemoveAccountingJobFile();
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Standard input carries the raster and standard output the job stream:
    // the tool gets neither.
    dup2(devnull, 0);
    dup2(2, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(devnull);
  if (pid < 0) {
    LOG("fork failed, errno = %d", errno);
  } else {
    int status = WaitForTool(pid, s.toolTimeout);
    LOG("accounting tool status = %d", status);
  }
  // The name goes back even after a failed start, a time-out or a bad status; ParseJSON then finds
  // out whether a usable file is there.
  CopyText(szJsonFile, size, gJobFile.c_str());
}

void RemoveAccountingJobFile() {
  // The file goes before the folder, as rmdir takes only an empty one. Clearing the names
  // afterwards makes a second call do nothing.
  if (!gJobFile.empty()) unlink(gJobFile.c_str());
  if (!gJobFolder.empty() && rmdir(gJobFolder.c_str()) != 0)
    LOG("job file folder %s not removed, errno = %d", gJobFolder.c_str(), errno);
  gJobFile.clear();
  gJobFolder.clear();
}

BOOL ParseJSON(const char* szJsonFileName, JsonJobInfo* outputJsonInfo) {
  memset(outputJsonInfo, 0, sizeof *outputJsonInfo);
  LOG("In, szJsonFileName = %s", szJsonFileName ? szJsonFileName : "");
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a symbolic link as
  // the last path part.
  int fd = szJsonFileName && *szJsonFileName
               ? open(szJsonFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
               : -1;
  if (fd < 0) {
    LOG("Open file failed, errno = %d, %s", errno, strerror(errno));
    return FALSE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxJsonFileSize) {
    LOG("job file refused: not a plain file of at most %zu bytes", kMaxJsonFileSize);
    close(fd);
    return FALSE;
  }
  const size_t dataSize = static_cast<size_t>(st.st_size);
  LOG("dataSize = %d", static_cast<int>(dataSize));
  std::vector<char> data(dataSize);
  size_t got = 0;
  while (got < dataSize) {
    ssize_t n = read(fd, data.data() + got, dataSize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  LOG("Close file");
  close(fd);
  if (got != dataSize) {
    LOG("fread failed, incorrect elements = %d", static_cast<int>(got));
    return FALSE;
  }
  return ParseJSONText(data.data(), dataSize, outputJsonInfo);
}

BOOL ParseJSONText(const char* data, size_t size, JsonJobInfo* out) {
  memset(out, 0, sizeof *out);
  Stopwatch clock;
  // Only quoted strings count; the first kJsonEntries are kept, each cut to
  // one entry; a string without its closing quote ends the data.
  std::vector<std::string> list;
  bool started = false, ended = false;
  for (size_t i = 0; i < size && !ended; ++i) {
    const char c = data[i];
    if (!started) {
      if (c == '{') {
        started = true;
        LOG("JSON_START");
      }
      continue;
    }
    if (c == '"') {
      const void* close = memchr(data + i + 1, '"', size - i - 1);
      if (!close) break;
      const size_t end = static_cast<size_t>(static_cast<const char*>(close) - data);
      std::string s(data + i + 1, end - i - 1);
      if (s.size() >= static_cast<size_t>(kJsonEntryLength)) s.resize(kJsonEntryLength - 1);
      if (list.size() < static_cast<size_t>(kJsonEntries)) list.push_back(s);
      // Stops on the closing quote, and the loop's ++i steps past it; braces inside a string are
      // thus not taken as structure.
      i = end;
    } else if (c == '}') {
      LOG("JSON_END");
      ended = true;
    }
  }
  if (ended) {
    // Numbers aren't kept, so a key may stand at an odd or even place and each string with a
    // follower is tried: {"n": 5, "USERNAME": "bob"} gives n, USERNAME, bob, and the match at k =
    // 1 takes bob. When a key comes twice, the later one wins.
    for (size_t k = 0; k + 1 < list.size(); ++k)
      for (size_t key = 0; key < sizeof kJsonKeys / sizeof kJsonKeys[0]; ++key)
        if (strcasecmp(list[k].c_str(), kJsonKeys[key]) == 0)
          CopyText(out->entry[key], kJsonEntryLength, list[k + 1].c_str());
  }
  LOG("Out, using = %d, rc = %d", static_cast<int>(clock.Millis()), ended ? 1 : 0);
  return ended ? TRUE : FALSE;
}
