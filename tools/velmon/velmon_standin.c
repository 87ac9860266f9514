/* Stand-in for the printer status-monitor library, for tests. Its answers
 * come from the scenario file named by VELMON_SCENARIO; each call it receives
 * is appended as one line to the file named by VELMON_CALL_LOG.
 *
 * Scenario lines (one setting a line, '#' starts a comment):
 *   printer NAME PORT       a printer of the list (up to 70)
 *   list_rc N               result of GetPrinterList_s
 *   capability B0 B1        feature bytes (hex) answered to the query
 *   capability_fail N       the first N capability queries fail
 *   psm_running N           result of IsPSMRunning
 *   weakup_rc N             result of WeakupNetPrinter
 *   errors C1,C2,...        error codes of one status poll; one line per poll,
 *                           the last line repeats ("errors -" for none)
 *   cancel_after N          CancelSignal is set from the N-th shared-record read on
 *   supply N                toner cartridge level
 *   account ID PWD          answer of the accounting dialog
 * Built without VELMON_FULL it exports only GetPrinterList_s and IsPSMRunning. */
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmon.h"

/* Plays back a scripted printer from one static Scenario, which the first call that needs it fills
   from a text file. Such an entry point takes gLock, loads the scenario, copies its answer out,
   releases the lock and then logs the call. Counters beside the scenario remember how far playback
   has come, so the answers depend on the order and number of calls in the process. Data that
   callers write is logged but not stored, so later reads do not return it. */
#define MAX_POLLS 64

typedef struct Scenario {
  /* Set at the first load attempt, whether or not a file could be opened. */
  int loaded;
  PrinterAttribute printers[VELMON_MAX_PRINTERS];
  int printerCount;
  int listRc;
  unsigned char cap[2];
  int capFail;
  int psmRunning;
  int weakupRc;
  int errors[MAX_POLLS][16];
  /* Number of valid entries in the matching row of errors, 0 to 16. */
  int errorCount[MAX_POLLS];
  int polls;
  /* Negative means CancelSignal stays 0. */
  int cancelAfter;
  int supply;
  /* Room for 28 characters and the terminating NUL. */
  char accId[29];
  char accPwd[29];
} Scenario;

static Scenario gScenario;
/* Used only by the VELMON_FULL functions; the attribute keeps smaller builds free of an unused
   warning. */
__attribute__((unused)) static int gCapQueries;
/* Shared by QueryPrinterStatus and ReadWriteMemory reads, so both move through the same list of
   errors lines. */
static int gStatusPolls;
__attribute__((unused)) static int gRecordReads;
/* Guards gScenario and the three counters. */
static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;

/* Opens and closes the log for every line, so a line has left the stdio buffer before the logged
   call returns. It touches no shared state, so callers run it after releasing gLock; lines from
   concurrent threads may therefore appear in a different order than their answers were taken. */
static void CallLog(const char* fmt, ...) {
  const char* path = getenv("VELMON_CALL_LOG");
  if (!path || !*path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

static void ParseErrors(const char* text, int poll) {
  int n = 0;
  if (strcmp(text, "-") != 0) {
    const char* p = text;
    while (*p && n < 16) {
      /* atoi stops at the comma: "12,40" stores 12, then strchr finds the comma and the next round
         stores 40. An empty item, as in "3,,5", counts as code 0. */
      gScenario.errors[poll][n++] = atoi(p);
      p = strchr(p, ',');
      if (!p) break;
      ++p;
    }
  }
  gScenario.errorCount[poll] = n;
}

/* The caller must hold gLock. Only the first call reads the file, so later changes to it or to the
   environment variable have no effect in this process. */
static void LoadScenario(void) {
  if (gScenario.loaded) return;
  gScenario.loaded = 1;
  /* Defaults that differ from zero must be set before the file is read, so that its lines can
     override them and they also hold without a file. */
  gScenario.cancelAfter = -1;
  gScenario.supply = 100;
  const char* path = getenv("VELMON_SCENARIO");
  FILE* f = path ? fopen(path, "r") : NULL;
  if (!f) return;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    char key[64], a[256], b[256];
    a[0] = b[0] = '\0';
    /* Words end at white space, so a printer name cannot contain a blank. A missing value leaves a
       or b empty, and words beyond the third are ignored. */
    if (line[0] == '#' || sscanf(line, "%63s %255s %255s", key, a, b) < 1) continue;
    /* Once the table is full, further printer lines match no branch and are dropped; errors lines
       beyond MAX_POLLS are treated likewise. */
    if (strcmp(key, "printer") == 0 && gScenario.printerCount < VELMON_MAX_PRINTERS) {
      PrinterAttribute* p = &gScenario.printers[gScenario.printerCount++];
      snprintf(p->PrinterName, sizeof p->PrinterName, "%.127s", a);
      snprintf(p->PortName, sizeof p->PortName, "%.127s", b);
    } else if (strcmp(key, "list_rc") == 0) {
      gScenario.listRc = atoi(a);
    } else if (strcmp(key, "capability") == 0) {
      gScenario.cap[0] = (unsigned char)strtoul(a, NULL, 16);
      gScenario.cap[1] = (unsigned char)strtoul(b, NULL, 16);
    } else if (strcmp(key, "capability_fail") == 0) {
      gScenario.capFail = atoi(a);
    } else if (strcmp(key, "psm_running") == 0) {
      gScenario.psmRunning = atoi(a);
    } else if (strcmp(key, "weakup_rc") == 0) {
      gScenario.weakupRc = atoi(a);
    } else if (strcmp(key, "errors") == 0 && gScenario.polls < MAX_POLLS) {
      ParseErrors(a, gScenario.polls++);
    } else if (strcmp(key, "cancel_after") == 0) {
      gScenario.cancelAfter = atoi(a);
    } else if (strcmp(key, "supply") == 0) {
      gScenario.supply = atoi(a);
    } else if (strcmp(key, "account") == 0) {
      snprintf(gScenario.accId, sizeof gScenario.accId, "%.28s", a);
      snprintf(gScenario.accPwd, sizeof gScenario.accPwd, "%.28s", b);
    }
  }
  fclose(f);
}

/* The caller must hold gLock, since this advances the shared poll counter. Without an errors line,
   the caller's status is left untouched and only the cartridge level is written. */
__attribute__((unused)) static void FillStatus(pErrorInfo* status, SuppliesInfo* supplies) {
  int poll = gStatusPolls++;
  if (gScenario.polls > 0) {
    /* With two errors lines, successive polls use rows 0, 1, 1, 1 and so on. */
    if (poll >= gScenario.polls) poll = gScenario.polls - 1;
    status->ErrNum = gScenario.errorCount[poll];
    /* Copies the whole row of 16 codes, so status->code needs that much room; entries beyond
       ErrNum are zero. */
    memcpy(status->code, gScenario.errors[poll], sizeof gScenario.errors[poll]);
  }
  supplies->UsageRemain[USAGE_REMAIN_CARTRIDGE] = gScenario.supply;
}

__attribute__((visibility("default"))) int GetPrinterList_s(PrinterAttribute* list, int max,
                                                            int* count) {
  pthread_mutex_lock(&gLock);
  LoadScenario();
  /* The count reported is the number copied, not the number configured: 5 printers with max 3 give
     3. List and count are filled even when list_rc is set to an error. */
  int n = gScenario.printerCount < max ? gScenario.printerCount : max;
  memcpy(list, gScenario.printers, sizeof(PrinterAttribute) * (size_t)n);
  *count = n;
  int rc = gScenario.listRc;
  pthread_mutex_unlock(&gLock);
  CallLog("GetPrinterList_s max=%d count=%d rc=%d", max, n, rc);
  return rc;
}

__attribute__((visibility("default"))) int IsPSMRunning(void) {
  pthread_mutex_lock(&gLock);
  LoadScenario();
  int rc = gScenario.psmRunning;
  pthread_mutex_unlock(&gLock);
  CallLog("IsPSMRunning rc=%d", rc);
  return rc;
}

#ifdef VELMON_FULL

__attribute__((visibility("default"))) int SendPrinterControl(PrinterAttribute* printer, int code,
                                                              void* buffer, int size) {
  pthread_mutex_lock(&gLock);
  LoadScenario();
  int rc = -1;
  if (code == PRINT_QUERY_CAPABILITY && size == (int)sizeof(PrinterCapability)) {
    /* Only queries with the right code and size reach this counter. With capability_fail 2, the
       counter reads 0 and 1 for the failing queries, and the third one succeeds. */
    if (gCapQueries++ >= gScenario.capFail) {
      PrinterCapability* cap = (PrinterCapability*)buffer;
      memset(cap, 0, sizeof *cap);
      cap->Feature[0] = gScenario.cap[0];
      cap->Feature[1] = gScenario.cap[1];
      rc = 0;
    } else {
      /* A failing query leaves rubbish behind. */
      memset(buffer, 0xEE, (size_t)size);
    }
  }
  pthread_mutex_unlock(&gLock);
  CallLog("SendPrinterControl printer=%s port=%s code=%d size=%d rc=%d", printer->PrinterName,
          printer->PortName, code, size, rc);
  return rc;
}

__attribute__((visibility("default"))) int QueryPrinterStatus(PrinterAttribute* printer,
                                                              pErrorInfo* status,
                                                              SuppliesInfo* supplies) {
  pthread_mutex_lock(&gLock);
  LoadScenario();
  FillStatus(status, supplies);
  pthread_mutex_unlock(&gLock);
  CallLog("QueryPrinterStatus printer=%s errors=%d", printer->PrinterName, status->ErrNum);
  return 0;
}

/* Needs neither scenario nor lock, because the log line is its only effect. */
__attribute__((visibility("default"))) int WriteCancelPrinterJob(PrinterAttribute* printer) {
  CallLog("WriteCancelPrinterJob printer=%s", printer->PrinterName);
  return 0;
}

__attribute__((visibility("default"))) int ReadWriteMemory(int mode, int what, char* PrinterName,
                                                           SMCancelJobStruc* record) {
  pthread_mutex_lock(&gLock);
  LoadScenario();
  if (mode == SDK_Read) {
    int reads = ++gRecordReads;
    FillStatus(&record->PInfo.status, &record->PInfo.supplies);
    /* With cancel_after 3, reads 1 and 2 give 0, and read 3 and later ones give 1. Writes do not
       advance the count. */
    record->CancelSignal = gScenario.cancelAfter >= 0 && reads >= gScenario.cancelAfter;
  }
  pthread_mutex_unlock(&gLock);
  CallLog("ReadWriteMemory mode=%d what=%d printer=%s job=%d cancelready=%d", mode, what,
          PrinterName, record->JobID, record->CancelReady);
  return 0;
}

__attribute__((visibility("default"))) int ReadWriteMemoryEx(int mode, int what,
                                                             char* PrinterName,
                                                             SMMemDataEx* record, int size) {
  pthread_mutex_lock(&gLock);
  LoadScenario();
  /* A write or a record of another size leaves the buffer unchanged, yet the call still returns 0. */
  if (mode == SDK_Read && size == (int)sizeof(SMMemDataEx)) {
    memcpy(record->AccID, gScenario.accId, sizeof record->AccID);
    memcpy(record->AccPwd, gScenario.accPwd, sizeof record->AccPwd);
  }
  pthread_mutex_unlock(&gLock);
  CallLog("ReadWriteMemoryEx mode=%d what=%d printer=%s size=%d type=%d", mode, what,
          PrinterName, size, record->AccDialogType);
  return 0;
}

__attribute__((visibility("default"))) int WeakupNetPrinter(char* PortName) {
  pthread_mutex_lock(&gLock);
  LoadScenario();
  int rc = gScenario.weakupRc;
  pthread_mutex_unlock(&gLock);
  CallLog("WeakupNetPrinter port=%s rc=%d", PortName, rc);
  return rc;
}

#endif
