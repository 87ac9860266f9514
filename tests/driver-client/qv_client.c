/* A C program that drives the scanner driver the way the SANE backend does:
 * it loads the library with dlopen, binds the QV functions by name and works
 * an emulated scanner over the network link or over the test libusb. The
 * emulator's command log shows what reached the device.
 *
 *   qv-driver-client net DRIVER EMULATOR WORKDIR
 *   qv-driver-client usb DRIVER WORKDIR        (LD_LIBRARY_PATH selects the test libusb)
 *   qv-driver-client bits DRIVER WORKDIR       (the same; one child per batch of scanners)
 *
 * QV_CLIENT_EMULATOR names the emulator an i386 build runs its children under
 * (words separated by spaces, e.g. "qemu-i386 -L /").
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "api/QvDriverApi.h"

/* The two values go together: the driver calls here pass APID, and walk compares the ctrl field of
   each logged command with CTRL_ID, which is 0x4E560000 >> 16. */
#define APID 0x4E560000u /* low word 0: the control id is the high word */
#define CTRL_ID 0x4E56u

#include "../support/CCheck.h"

/* ---- the driver, bound by name */

struct Api {
  /* The dlopen handle, kept open until the process ends. */
  void *lib;
  /* dlsym returns untyped addresses, so the compiler cannot compare these prototypes with the
     driver. A signature that differs from the exported function still compiles and goes wrong only
     at the call. */
  long (*InitializeDriver)(DWORD);
  long (*TerminateDriver)(DWORD);
  long (*MemFree)(DWORD, void *);
  long (*GetDeviceList)(DWORD, DEVLIST **, unsigned long *);
  long (*InitializeDevice)(DWORD, const char *, HDevice *);
  long (*TerminateDevice)(DWORD, HDevice *);
  long (*GetDeviceAbility)(DWORD, HDevice *, void **);
  long (*DeviceStatus)(DWORD, HDevice *);
  long (*SetParameter)(DWORD, HDevice *, SCANPARAMETER_VER200 *);
  long (*SetHWProcess)(DWORD, HDevice *, HWIMAGEPROCPARAMETER_VER200 *, DWORD);
  long (*SetGamma)(DWORD, HDevice *, BYTE *, DWORD, DWORD, DWORD, DWORD);
  /* The record travels through a pointer to a pointer: walk and runUsb point it at a buffer of
     their own, while runNet passes a NULL record and expects it to stay NULL when the read fails. */
  long (*ReadNVMData)(DWORD, HDevice *, void **, long, long *);
  long (*WriteNVMData)(DWORD, HDevice *, long, long, void *, long);
  long (*TestNVM)(DWORD, HDevice *);
  long (*InitializeNVM)(DWORD, HDevice *, NVMINITPARAMETER_VER200 *);
  long (*GeneralOperation)(DWORD, HDevice *, BYTE, DWORD, DWORD, DWORD, void *);
  long (*GetImprinterAbility)(DWORD, HDevice *, void **);
  long (*SetImprinterParameter)(DWORD, HDevice *, ImprinterParameter *, BYTE *, BYTE *, BYTE *, BYTE *);
  long (*GetPixmendVersion)(long, char *);
};

/* A missing name is recorded as a failure and NULL comes back; load looks at the failure count
   only after the last name, so one run can report every export that is absent. */
static void *bind(void *lib, const char *name) {
  void *f = dlsym(lib, name);
  CHECK(f != NULL, "the driver lacks %s", name);
  return f;
}

/* Returns 1 on success and 0 on failure, the reverse of the run functions, whose result is the
   exit status. The test at the end reads the global failure count, so a failure recorded before
   the call, such as an emulator that did not start, also yields 0. */
static int load(struct Api *api, const char *path) {
  memset(api, 0, sizeof(*api));
  /* RTLD_NOW resolves the driver's undefined functions here, so a missing dependency shows up in
     the dlerror text and not at some later call. RTLD_LOCAL keeps the driver's symbols out of the
     lookups of libraries loaded afterwards. */
  api->lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!api->lib) {
    fail(__FILE__, __LINE__, "dlopen %s: %s", path, dlerror());
    return 0;
  }
/* ISO C has no conversion from an object pointer to a function pointer, so the address is stored
   through a void ** view of the field. This relies on both kinds of pointer having the same form,
   as POSIX requires for dlsym. */
#define BIND(field, name) *(void **)(&api->field) = bind(api->lib, name)
  BIND(InitializeDriver, "QVInitializeDriver");
  BIND(TerminateDriver, "QVTerminateDriver");
  BIND(MemFree, "QVMemFree");
  BIND(GetDeviceList, "QVGetDeviceList");
  BIND(InitializeDevice, "QVInitializeDevice");
  BIND(TerminateDevice, "QVTerminateDevice");
  BIND(GetDeviceAbility, "QVGetDeviceAbility");
  BIND(DeviceStatus, "QVDeviceStatus");
  BIND(SetParameter, "QVSetParameter");
  BIND(SetHWProcess, "QVSetHWProcess");
  BIND(SetGamma, "QVSetGamma");
  BIND(ReadNVMData, "QVReadNVMData");
  BIND(WriteNVMData, "QVWriteNVMData");
  BIND(TestNVM, "QVTestNVM");
  BIND(InitializeNVM, "QVInitializeNVM");
  BIND(GeneralOperation, "QVGeneralOperation");
  BIND(GetImprinterAbility, "QVGetImprinterAbility");
  BIND(SetImprinterParameter, "QVSetImprinterParameter");
  BIND(GetPixmendVersion, "GetPixmendVersion");
#undef BIND
  {
    /* These exports only have to exist: the address is dropped, and no prototype is needed. */
    static const char *const edition[] = {"InitializeLib", "InitializeLibEx", "InitializeLibEx2",
                                          "TerminateLib", "SetDebugMode", "FreeMemory"};
    for (size_t i = 0; i < sizeof(edition) / sizeof(edition[0]); ++i) bind(api->lib, edition[i]);
  }
  return failures == 0;
}

/* ---- the emulator's command log */

struct Command {
  /* Room for the 15 characters that readLog's %15s accepts, plus the terminator. */
  char op[16];
  /* ctrl is parsed as hexadecimal, the other three as decimal. */
  unsigned ctrl, type, len, status;
  /* Two lower-case digits per byte, at most 1099 characters, so longer data is cut. It stays an
     empty string for a command logged without data. */
  char out[1100]; /* hex of the data sent, first bytes */
};

/* About 4.5 MB (4000 entries of 1132 bytes), hence static storage and not the stack. Each readLog
   overwrites it, so a pointer from lastCommand holds good only until the next readLog. */
static struct Command commands[4000];
static size_t commandCount;

/* Reads the whole log again from its start and replaces the earlier snapshot. A log that cannot be
   opened leaves zero commands, which makes the later lookups return NULL and their checks fail. */
static void readLog(const char *path) {
  FILE *f = fopen(path, "r");
  char line[4096];
  commandCount = 0;
  if (!f) return;
  while (fgets(line, sizeof(line), f) && commandCount < sizeof(commands) / sizeof(commands[0])) {
    struct Command *c = &commands[commandCount];
    const char *out;
    /* Anything but a command entry is passed over, including the remainder of a line too long for
       the buffer, which fgets hands over as a separate piece. */
    if (strncmp(line, "cmd=", 4) != 0) continue;
    memset(c, 0, sizeof(*c));
    /* The space in front of the key keeps it from matching the tail of a longer key. If no
       operation parses, commandCount stays put and the next entry reuses the slot, which is
       cleared first. */
    if (sscanf(strstr(line, " op="), " op=%15s", c->op) != 1) continue;
    sscanf(strstr(line, " ctrl="), " ctrl=%x", &c->ctrl);
    /* One format reads both numbers, so len has to follow type directly in the log line. */
    sscanf(strstr(line, " type="), " type=%u len=%u", &c->type, &c->len);
    sscanf(strstr(line, " status="), " status=%u", &c->status);
    out = strstr(line, " out=");
    if (out) sscanf(out, " out=%1099[0-9a-f]", c->out);
    ++commandCount;
  }
  fclose(f);
}

/* The last command of an operation and data type, or NULL; skip counts back. */
static const struct Command *lastCommand(const char *op, unsigned type, int skip) {
  /* Testing i before decrementing lets an unsigned index run down to 0 and stop, even with no
     commands. skip is decremented only when operation and type both match, so 0 gives the newest
     match and 1 the one before it. */
  for (size_t i = commandCount; i-- > 0;)
    if (strcmp(commands[i].op, op) == 0 && commands[i].type == type && skip-- == 0) return &commands[i];
  return NULL;
}

/* Counts within the snapshot of the last readLog; commands sent since then are not included. */
static size_t countCommands(const char *op, unsigned type) {
  size_t n = 0;
  for (size_t i = 0; i < commandCount; ++i)
    if (strcmp(commands[i].op, op) == 0 && commands[i].type == type) ++n;
  return n;
}

/* ---- files and the network emulator */

static void writeFile(const char *path, const char *text) {
  /* O_TRUNC drops what an earlier run left in the working directory, and O_NOFOLLOW makes the open
     fail if the last path component is a symbolic link. */
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  /* A short write counts as a failure too, since half a scenario would describe a different
     scanner. */
  if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text))
    fail(__FILE__, __LINE__, "cannot write %s", path);
  if (fd >= 0) close(fd);
}

/* Starts the emulator as a child and waits until its port file has content. The pid is returned
   even after a timeout, so the caller can still stop the process. */
static pid_t startEmulator(const char *emulator, const char *dir, const char *scenario) {
  char portFile[512], scenarioFile[512];
  pid_t pid;
  snprintf(portFile, sizeof(portFile), "%s/port", dir);
  snprintf(scenarioFile, sizeof(scenarioFile), "%s/net.scn", dir);
  /* A port file left by an earlier run would end the wait below at once, before the new emulator
     is ready. */
  unlink(portFile);
  writeFile(scenarioFile, scenario);
  pid = fork();
  if (pid == 0) {
    char *argv[] = {(char *)emulator, "--port", "0", "--port-file", portFile, "--home", (char *)dir,
                    "--scenario", scenarioFile, "--idle-timeout", "60", NULL};
    /* execv returns only on failure. _exit then leaves without running the parent's exit handlers
       or flushing its copied stdio buffers; the parent notices because the port file never
       appears. */
    execv(emulator, argv);
    _exit(127);
  }
  for (int i = 0; i < 1000; ++i) { /* at most ten seconds */
    struct stat st;
    /* The file can exist before its content is written, so its size is tested as well. */
    if (stat(portFile, &st) == 0 && st.st_size > 0) return pid;
    usleep(10000);
  }
  fail(__FILE__, __LINE__, "the emulator did not start");
  return pid;
}

static void stopEmulator(pid_t pid) {
  int status;
  /* kill treats 0 as the caller's own process group and -1 as every process it may signal, so a
     failed fork must not get that far. */
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  /* Waiting reaps the child and also guarantees that the emulator is gone on return, which runNet
     needs for its check of a vanished device. */
  waitpid(pid, &status, 0);
}

/* ---- checks */

static const DEVNODE *findNode(DEVLIST *list, const char *name) {
  /* A NULL list is treated as an empty one, so a failed device listing ends in a failed check and
     not in a crash. */
  for (const DEVNODE *n = list ? list->pNode : NULL; n; n = n->pNext)
    if (strcmp(n->DeviceName, name) == 0) return n;
  return NULL;
}

/* Builds the exact text that findNode compares with DeviceName and that InitializeDevice takes:
   prefix, vendor and product id as four upper-case hex digits each, then the serial, separated by
   colons. */
static void deviceName(char *out, size_t size, const char *prefix, const char *serial) {
  snprintf(out, size, "%s:0x%04X:0x%04X:%s", prefix, (unsigned)QV_USB_VENDOR_ID, (unsigned)QV_USB_PRODUCT_ID,
           serial);
}

/* A consistent letter-size colour page: 2550 / 300 = 8.5 inches by 3300 / 300 = 11 inches, with
   2550 x 3 = 7650 bytes per line at 24 bits per pixel. Fields not set here are zero. */
static SCANPARAMETER_VER200 scanParameter(void) {
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof(p));
  p.Version = QV_RECORD_VERSION;
  p.Size = sizeof(p);
  p.XRes = p.YRes = 300;
  p.Width = 2550;
  p.Length = 3300;
  p.PixelNum = 2550;
  p.LineNum = 3300;
  p.BytesPerLine = 2550 * 3;
  p.ScanMode = 4;
  p.ScanMethod = 1;
  p.BitsPerPixel = 24;
  return p;
}

/* Everything up to an open device, its records and its settings. */
static void walk(struct Api *api, const char *id, const char *serial, const char *log) {
  /* The steps below build on one another: later NVM values depend on earlier writes, and the log
     checks look at the latest matching command. bad is a made-up handle for the calls that must be
     refused; h starts at 0 so that the check after the open can tell it was set. */
  HDevice h = 0, bad = 77;
  void *record = NULL;
  NVMDATA_VER200 nvm;
  const struct Command *c;

  CHECK_EQ(api->InitializeDevice(APID, id, &h), 0);
  CHECK(h != 0, "no handle for %s", id);

  /* Ability and the texts of the inquiry data. */
  CHECK_EQ(api->GetDeviceAbility(APID, &h, &record), 0);
  if (record) {
    const DEVICEABILITY_VER200 *a = record;
    /* The 64-bit record is 242 - 222 = 20 bytes larger, as five pointers growing from 4 to 8 bytes
       would make it. BaseRes moves by the same 20 bytes (24 to 44), so all the growth lies before
       it. A pointer at offset 12 also shows that the record is packed, for 12 is not a multiple of
       8. */
    const int narrow = sizeof(void *) == 4; /* the i386 layout */
    CHECK_EQ(a->Version, 200);
    CHECK_EQ(a->Size, narrow ? 222 : 242);
    CHECK_EQ(sizeof(DEVICEABILITY_VER200), narrow ? 222 : 242);
    CHECK_EQ(offsetof(DEVICEABILITY_VER200, pModelName), narrow ? 8 : 12);
    CHECK_EQ(offsetof(DEVICEABILITY_VER200, BaseRes), narrow ? 24 : 44);
    CHECK_EQ(sizeof(DEVNODE), narrow ? 36 : 64);
    CHECK(strcmp(a->pVendorName, "Norvex") == 0, "vendor %s", a->pVendorName);
    CHECK(strcmp(a->pModelName, "QZ58") == 0, "model %s", a->pModelName);
    CHECK_EQ(a->BaseRes, 300);
    CHECK_EQ(a->SlaveOpticalRes, 600);
    /* The driver supplied this record, so it goes back through the driver's MemFree. The pointer
       is stale afterwards and gets a new value before the NVM read. */
    api->MemFree(APID, record);
  }

  /* NVM as the device keeps it, in host order. */
  record = &nvm;
  memset(&nvm, 0, sizeof(nvm));
  CHECK_EQ(api->ReadNVMData(APID, &h, &record, 0, NULL), 0);
  CHECK_EQ(nvm.Version, 200);
  CHECK_EQ(nvm.Size, 262);
  CHECK_EQ(nvm.PadScanCount, 1234);
  CHECK_EQ(nvm.BornYear, 2024);
  /* Only the serial's own length is compared, so whatever fills the rest of SN does not matter;
     %.24s bounds the output in case there is no terminator. */
  CHECK(memcmp(nvm.SN, serial, strlen(serial)) == 0, "NVM serial %.24s", (const char *)nvm.SN);

  /* Whole-record and tag writes. */
  nvm.FirstScanYear = 2025;
  CHECK_EQ(api->WriteNVMData(APID, &h, 0, 0, &nvm, 1), 0);
  {
    DWORD zero = 0;
    WORD date[3] = {12, 31, 2026};
    CHECK_EQ(api->WriteNVMData(APID, &h, 4, 3, &zero, 1), 0);
    CHECK_EQ(api->WriteNVMData(APID, &h, 3, 6, date, 1), 0);
  }
  /* The snapshot has to be taken after the writes, or the lookups below would not find them. */
  readLog(log);
  c = lastCommand("send", 133, 0);
  CHECK(c != NULL, "no whole-record write");
  if (c) {
    /* One byte more than the 262 of the host record. */
    CHECK_EQ(c->len, 263);
    CHECK_EQ(c->status, 0);
    /* The compared part ends in 000004d2, which is 1234: the pad counter read above, now in
       big-endian order. */
    CHECK(strncmp(c->out, "4e560201070014000004d2", 22) == 0, "write block %.22s", c->out);
  }
  c = lastCommand("send", 259, 0);
  CHECK(c && strcmp(c->out, "0000010400000000") == 0, "pad counter reset %s", c ? c->out : "-");
  c = lastCommand("send", 258, 0);
  /* After four leading bytes come the three date words in big-endian order: 12 = 000c, 31 = 001f,
     2026 = 07ea. */
  CHECK(c && strcmp(c->out, "00000106000c001f07ea") == 0, "first-scan date %s", c ? c->out : "-");
  /* Cleared so that the values checked next can only come from the read and not from the record
     that was written. */
  memset(&nvm, 0, sizeof(nvm));
  CHECK_EQ(api->ReadNVMData(APID, &h, &record, 0, NULL), 0);
  CHECK_EQ(nvm.PadScanCount, 0);
  CHECK_EQ(nvm.FirstScanYear, 2026);

  /* Tagged values and settings. */
  {
    WORD overscan = 0;
    LONGPAGELENGTHINDEX pages[4];
    /* Zeroed first, so a zero Length in the third entry shows that the driver reported no length
       beyond the second. */
    memset(pages, 0, sizeof(pages));
    CHECK_EQ(api->GeneralOperation(APID, &h, QV_GENERAL_READ, 1, 7, 1, &overscan), 0);
    /* 600 and 300 are the two resolutions the ability check expects; the driver has to scale the
       device's 32 to 64 and not pass it on as it is. */
    CHECK_EQ(overscan, 64); /* 0x20 x 600 / 300 */
    CHECK_EQ(api->GeneralOperation(APID, &h, QV_GENERAL_READ, 28, 2, sizeof(pages), pages), 0);
    CHECK_EQ(pages[0].ResDivideTen, 20);
    CHECK_EQ(pages[0].Length, 0x8A00);
    CHECK_EQ(pages[1].Length, 0x11400);
    CHECK_EQ(pages[2].Length, 0);
  }
  {
    SCANPARAMETER_VER200 p = scanParameter();
    HWIMAGEPROCPARAMETER_VER200 hw;
    BYTE gamma[256];
    /* A falling curve, 0 to 255 and 255 to 0, with one entry for each of the 256 values of 8 bits. */
    for (int i = 0; i < 256; ++i) gamma[i] = (BYTE)(255 - i);
    memset(&hw, 0, sizeof(hw));
    hw.Version = QV_RECORD_VERSION;
    CHECK_EQ(api->SetParameter(APID, &h, &p), 0);
    CHECK_EQ(api->SetGamma(APID, &h, gamma, sizeof(gamma), 8, 0, 0), 0);
    CHECK_EQ(api->SetHWProcess(APID, &h, &hw, 0), -2005); /* the device does no image processing */
    /* Only the version changes in a record that was accepted just before, so the refusal can have
       no other cause. */
    p.Version = 100;
    CHECK_EQ(api->SetParameter(APID, &h, &p), -2005);
  }
  {
    ImprinterParameter imp;
    /* record still points at the local nvm. Resetting it keeps a failed call from handing that
       stack buffer to MemFree below. */
    record = NULL;
    CHECK_EQ(api->GetImprinterAbility(APID, &h, &record), 0);
    if (record) CHECK_EQ(((IMPRINTERABILITY_VER200 *)record)->Size, 121);
    api->MemFree(APID, record);
    memset(&imp, 0, sizeof(imp));
    CHECK_EQ(api->SetImprinterParameter(APID, &h, &imp, NULL, NULL, NULL, NULL), 0);
    readLog(log);
    c = lastCommand("send", 515, 0);
    CHECK(c && strcmp(c->out, "0000010000000100") == 0, "imprinter mask %s", c ? c->out : "-");
  }

  /* Bad calls. */
  CHECK_EQ(api->GetDeviceAbility(APID, &bad, &record), -2019);
  CHECK_EQ(api->ReadNVMData(APID, &bad, &record, 0, NULL), -2019);
  CHECK_EQ(api->GetDeviceAbility(APID, &h, NULL), -2005);
  CHECK_EQ(api->ReadNVMData(APID, &h, &record, 23, NULL), -2005);
  CHECK_EQ(api->DeviceStatus(APID, &h), 0);

  /* A second open resets the device. */
  CHECK_EQ(api->TerminateDevice(APID, &h), 0);
  {
    /* The same id must yield the same handle, so TerminateDevice has to leave the caller's h
       unchanged for the comparison. again is not terminated here: walk returns with the device
       open, and runNet opens it once more. */
    HDevice again = 0;
    CHECK_EQ(api->InitializeDevice(APID, id, &again), 0);
    CHECK_EQ(again, h);
  }
  readLog(log);
  c = lastCommand("send", 255, 0);
  CHECK(c && c->len == 12 && strcmp(c->out, "0000010c0000000000000000") == 0, "reset record %s",
        c ? c->out : "-");

  /* Every command carried the control id. */
  CHECK(commandCount > 10, "only %zu commands logged", commandCount);
  for (size_t i = 0; i < commandCount; ++i)
    CHECK(commands[i].ctrl == CTRL_ID, "command %zu (%s) carried control id %04x", i + 1, commands[i].op,
          commands[i].ctrl);
}

static int runNet(const char *driver, const char *emulator, const char *dir) {
  struct Api api;
  char scenario[1024], log[512], netId[128], usbId[128];
  DEVLIST *list = NULL;
  unsigned long count = 0;
  pid_t emu;
  HDevice h = 0;
  void *record = NULL;

  snprintf(log, sizeof(log), "%s/net.log", dir);
  /* Starts without a log, so commands of an earlier run cannot be counted. */
  unlink(log);
  snprintf(scenario, sizeof(scenario), "serial QVC-NET\nvendor Norvex\nmodel QZ58\nlog %s\n", log);
  emu = startEmulator(emulator, dir, scenario);
  /* The same directory the emulator received as --home. Like the scenario variable below, it is
     set before the driver is loaded. */
  setenv("HOME", dir, 1);
  /* One scanner on the test libusb too: USB devices are listed first. */
  {
    char usbScenario[512];
    snprintf(usbScenario, sizeof(usbScenario), "%s/usb-side.scn", dir);
    writeFile(usbScenario, "serial QVC-USB\nvendor Norvex\nmodel QZ58\n");
    setenv("QV_EMU_SCENARIO", usbScenario, 1);
  }
  if (!load(&api, driver)) return 1;
  CHECK_EQ(api.InitializeDriver(APID), 0);
  CHECK_EQ(api.GetDeviceList(APID, &list, &count), 0);
  deviceName(netId, sizeof(netId), "virtual", "QVC-NET");
  deviceName(usbId, sizeof(usbId), "usb", "QVC-USB");
  CHECK_EQ(count, 2);
  if (list && list->pNode) {
    const DEVNODE *n = list->pNode;
    CHECK(strcmp(n->DeviceName, usbId) == 0, "first node %s", n->DeviceName);
    CHECK(n->pNext && strcmp(n->pNext->DeviceName, netId) == 0, "second node");
    if (n->pNext) {
      CHECK(strcmp(n->pNext->Interface, "virtual") == 0, "interface %s", n->pNext->Interface);
      /* The list must end after two nodes, and the network node carries no Address. */
      CHECK(n->pNext->pNext == NULL && n->pNext->Address == NULL, "last node");
      CHECK_EQ(n->pNext->VID, QV_USB_VENDOR_ID);
    }
  }
  CHECK(findNode(list, netId) != NULL, "no %s", netId);
  walk(&api, netId, "QVC-NET", log);
  CHECK_EQ(api.InitializeDevice(APID, netId, &h), 0);
  CHECK_EQ(api.TestNVM(APID, &h), 0); /* the device keeps what is written; the record comes back */

  /* The scanner goes away mid-session. */
  stopEmulator(emu);
  /* The read must not only fail but also leave this NULL alone, so no half-made record reaches the
     caller. */
  record = NULL;
  CHECK(api.ReadNVMData(APID, &h, &record, 0, NULL) < 0, "a gone device answered");
  CHECK(record == NULL, "a record from a gone device");
  /* Shutting down has to succeed although h is still open on a device that no longer exists. */
  CHECK_EQ(api.TerminateDriver(APID), 0);
  /* The driver stays loaded, as in the backend: its libraries keep process-wide state. */
  return failures != 0;
}

static int runUsb(const char *driver, const char *dir) {
  struct Api api;
  char a[512], b[512], both[1100], logA[512], logB[512], text[1024], idA[128], idB[128];
  DEVLIST *list = NULL;
  unsigned long count = 0;
  HDevice h = 0;

  snprintf(a, sizeof(a), "%s/usb-a.scn", dir);
  snprintf(b, sizeof(b), "%s/usb-b.scn", dir);
  snprintf(logA, sizeof(logA), "%s/usb-a.log", dir);
  snprintf(logB, sizeof(logB), "%s/usb-b.log", dir);
  unlink(logA);
  unlink(logB);
  snprintf(text, sizeof(text), "serial QVC-A\nvendor Norvex\nmodel QZ58\nlog %s\n", logA);
  writeFile(a, text);
  snprintf(text, sizeof(text), "serial QVC-B\nvendor Norvex\nmodel QZ58\nnvm-version 1\nnvm-readonly\nlog %s\n",
           logB);
  /* This scanner differs from the first in two ways that the checks below rely on: it holds the
     older NVM record and does not keep what is written. */
  writeFile(b, text);
  /* The test libusb takes several scenarios separated by colons. Two paths of at most 511
     characters, the colon and the terminator need 1024 bytes, which fit in both. */
  snprintf(both, sizeof(both), "%s:%s", a, b);
  setenv("QV_EMU_SCENARIO", both, 1);
  setenv("HOME", dir, 1); /* no scan-link device file there */

  if (!load(&api, driver)) return 1;
  CHECK_EQ(api.InitializeDriver(APID), 0);
  CHECK_EQ(api.GetDeviceList(APID, &list, &count), 0);
  CHECK_EQ(count, 2);
  deviceName(idA, sizeof(idA), "usb", "QVC-A");
  deviceName(idB, sizeof(idB), "usb", "QVC-B");
  CHECK(findNode(list, idA) != NULL, "no %s", idA);
  CHECK(findNode(list, idB) != NULL, "no %s", idB);
  if (list && list->pNode) CHECK(strcmp(list->pNode->Interface, "usb") == 0, "interface");
  /* Each scanner has its own log, so walk's checks of the commands and control ids see this one
     only. */
  walk(&api, idA, "QVC-A", logA);

  /* The other scanner keeps NVM version 1 and ignores writes. */
  CHECK_EQ(api.InitializeDevice(APID, idB, &h), 0);
  {
    NVMDATA_VER100 nvm;
    void *record = &nvm;
    CHECK_EQ(api.ReadNVMData(APID, &h, &record, 0, NULL), 0);
    CHECK_EQ(nvm.Version, 100);
    /* Success here means that the write was accepted, not that it was kept. TestNVM below finds
       the difference and returns -2999, where the network scanner gave 0. */
    CHECK_EQ(api.WriteNVMData(APID, &h, 0, 0, &nvm, 1), 0);
    CHECK_EQ(api.WriteNVMData(APID, &h, 11, 3, &nvm.PadScanCount, 1), -2005); /* a version 2 tag */
  }
  CHECK_EQ(api.TestNVM(APID, &h), -2999);
  /* Replaces the first scanner's commands, so the count below covers this scanner alone. */
  readLog(logB);
  {
    const struct Command *c = lastCommand("send", 133, 0);
    CHECK(c && c->len == 134, "version 1 write of %u bytes", c ? c->len : 0);
    /* the plain write, the test's dates, then the restoring write */
    CHECK_EQ(countCommands("send", 133), 3);
  }
  CHECK_EQ(api.TerminateDevice(APID, &h), 0);
  CHECK_EQ(api.TerminateDriver(APID), 0);
  /* The driver stays loaded, as in the backend: its libraries keep process-wide state. */
  return failures != 0;
}

/* ---- ability bits: one inquiry bit (or pair) at a time */

struct BitCase {
  /* Inquiry byte numbers; a 0 ends the list early, which is how runBits knows when to stop. */
  unsigned short byte[3];
  BYTE value[3];
  int word; /* ScannerCapability0..3, -1 none */
  /* Expected value of the chosen word. The other words must be 0, and with word -1 all four must
     be. */
  DWORD bits;
};

/* Each scenario clears these bytes first. A byte added to kRows belongs here as well, or its
   default content could show up in the results of other cases. */
static const unsigned short kAbilityBytes[] = {88, 89, 90, 91, 92, 96, 97, 98, 99, 100, 101, 102, 120, 125};

/* Single bits: per byte, the capability word and bit of each of its bits. */
struct BitRow {
  unsigned short byte;
  /* Indexed by bit number, lowest bit first. -1 means that the bit alone must set no capability,
     -2 that buildCases leaves it out. */
  signed char word[8];
  DWORD bits[8];
};

/* For example, the second entry of the first row says that inquiry byte 88 = 0x02 must give
   ScannerCapability1 = 0x10 and zero in the other three words. */
static const struct BitRow kRows[] = {
    {88, {-1, 1, 1, -1, -1, 1, 1, 1}, {0, 0x10, 0x8, 0, 0, 0x4, 0x2, 0x1}},
    {89, {0, 1, 1, 1, 1, -1, 1, 1}, {0x1, 0x200, 0x400, 0x80, 0x100, 0, 0x40, 0x20}},
    {90, {2, 2, 2, 1, 0, 1, -1, 2}, {0x1, 0x2, 0x4, 0x1000, 0x2, 0x800, 0, 0x20000000}},
    {91, {1, 1, 2, 2, 2, 1, 1, -1}, {0x100000, 0x80000, 0x10, 0x20, 0x40, 0x8000, 0x10000, 0}},
    {92, {1, 1, 1, 1, 1, 1, 1, 1}, {1u << 23, 1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 28, 0x400000, 0x200000}},
    {96, {-1, -1, 1, 1, 1, -1, -1, -1}, {0, 0, 0x40000, 0x20000, 0x2000, 0, 0, 0}},
    {97, {2, 2, 2, 2, -1, 1, 1, 1}, {0x8000, 0x4000, 0x2000, 0x1000, 0, 0x80000000u, 0x40000000, 0x20000000}},
    {98, {-1, 0, -1, 0, 0, 0, 0, -1}, {0, 0x100, 0, 0x40, 0x20, 0x10, 0x4, 0}},
    {99, {-1, 0, -1, 0, -1, 0, -1, 0}, {0, 0x10000, 0, 0x4000, 0, 0x1000, 0, 0x400}},
    {100, {-1, 0, -1, 0, -1, 0, -1, 0}, {0, 0x4000000, 0, 0x1000000, 0, 0x100000, 0, 0x40000}},
    {101, {-1, 2, -1, 0, -1, -1, -1, 0}, {0, 0x80000, 0, 0x40000000, 0, 0, 0, 0x400000}},
    {102, {-1, 2, -1, 2, 2, 2, 2, 2}, {0, 0x1000000, 0, 0x400000, 0x100, 0x200, 0x400, 0x800}},
    {120, {2, 2, 2, 2, -2, -2, -2, -2}, {0x40000, 0x200000, 0x20000, 0x10000, 0, 0, 0, 0}},
    {125, {-1, 3, -2, 2, 2, 2, -1, -2}, {0, 0x1, 0, 0x40000000, 0x10000000, 0x8000000, 0, 0}},
};

/* Pairs and the one three-byte condition. */
static const struct BitCase kCombined[] = {
    {{98}, {0xC0}, 0, 0x8},          {{98}, {0x0C}, 0, 0x80},        {{98}, {0x03}, 0, 0x200},
    {{99}, {0xC0}, 0, 0x800},        {{99}, {0x30}, 0, 0x2000},      {{99}, {0x0C}, 0, 0x8000},
    {{99}, {0x03}, 0, 0x20000},      {{100}, {0xC0}, 0, 0x80000},    {{100}, {0x30}, 0, 0x200000},
    {{100}, {0x0C}, 0, 0x2000000},   {{100}, {0x03}, 0, 0x8000000},  {{101}, {0xC0}, 0, 0x800000},
    {{101}, {0x0C}, 0, 0x80000000u}, {{102}, {0x03}, 2, 0x2000000},  {{102}, {0x0C}, 2, 0x800000},
    {{125}, {0x03}, 3, 0x2},         {{91}, {0x60}, 1, 0x10000},
    {{101, 100}, {0x02, 0x01}, 2, 0x100000},
};

/* The position of a case is its identity: runBits writes serial BIT-005 for case 5, and the child
   builds the table again and expects case 5 behind that serial. Both sides must therefore get the
   same order and pass the same capacity. */
static size_t buildCases(struct BitCase *out, size_t capacity) {
  size_t n = 0;
  for (size_t r = 0; r < sizeof(kRows) / sizeof(kRows[0]); ++r)
    for (int bit = 0; bit < 8; ++bit) {
      if (kRows[r].word[bit] == -2 || n == capacity) continue; /* a bit with other duties */
      memset(&out[n], 0, sizeof(out[n]));
      out[n].byte[0] = kRows[r].byte;
      out[n].value[0] = (BYTE)(1u << bit);
      out[n].word = kRows[r].word[bit];
      out[n].bits = kRows[r].bits[bit];
      ++n;
    }
  /* Combined cases follow the single bits. Two bits together need not give the sum of both: in
     byte 98, 0x01 alone gives nothing, 0x02 gives 0x100, but 0x03 must give 0x200 without 0x100. */
  for (size_t i = 0; i < sizeof(kCombined) / sizeof(kCombined[0]) && n < capacity; ++i) out[n++] = kCombined[i];
  return n;
}

/* Scanners per child process. The path list in runBits is sized from it, with 300 characters for
   each scanner. */
#define BATCH 16

/* Runs in a child started by runBits, whose environment already names this batch's scenarios. The
   test against n shortens the last batch, as the parent passes the full BATCH each time. */
static int runBitsBatch(const char *driver, size_t first, size_t total) {
  struct BitCase cases[256];
  struct Api api;
  const size_t n = buildCases(cases, 256);
  if (!load(&api, driver)) return 1;
  CHECK_EQ(api.InitializeDriver(APID), 0);
  for (size_t i = first; i < first + total && i < n; ++i) {
    char serial[32], id[128];
    HDevice h = 0;
    void *record = NULL;
    snprintf(serial, sizeof(serial), "BIT-%03zu", i);
    deviceName(id, sizeof(id), "usb", serial);
    CHECK_EQ(api.InitializeDevice(APID, id, &h), 0);
    if (api.GetDeviceAbility(APID, &h, &record) != 0 || !record) {
      fail(__FILE__, __LINE__, "no ability for %s", id);
      /* One scanner without an ability record does not keep the rest of the batch from being
         checked. */
      continue;
    }
    {
      const DEVICEABILITY_VER200 *a = record;
      const DWORD caps[4] = {a->ScannerCapability0, a->ScannerCapability1, a->ScannerCapability2,
                             a->ScannerCapability3};
      for (int w = 0; w < 4; ++w) {
        /* Comparing all four words also catches a bit that lands in the wrong word or sets an
           extra capability. */
        const DWORD want = w == cases[i].word ? cases[i].bits : 0;
        CHECK(caps[w] == want, "inquiry byte %u = 0x%02x: ScannerCapability%d = 0x%08x, expected 0x%08x",
              cases[i].byte[0], cases[i].value[0], w, (unsigned)caps[w], (unsigned)want);
      }
    }
    api.MemFree(APID, record);
  }
  CHECK_EQ(api.TerminateDriver(APID), 0);
  /* The driver stays loaded, as in the backend: its libraries keep process-wide state. */
  return failures != 0;
}

/* The driver stays loaded for the life of a process, so each batch gets a process of its own with
   its own scenario list. The batches run one after another. */
static int runBits(const char *self, const char *driver, const char *dir) {
  struct BitCase cases[256];
  const size_t n = buildCases(cases, 256);
  for (size_t first = 0; first < n; first += BATCH) {
    char list[BATCH * 300] = "", path[512], text[1024], firstText[24], countText[24];
    size_t used = 0;
    pid_t pid;
    int status = 0;
    for (size_t i = first; i < first + BATCH && i < n; ++i) {
      int len;
      snprintf(path, sizeof(path), "%s/bit-%03zu.scn", dir, i);
      len = snprintf(text, sizeof(text), "serial BIT-%03zu\n", i);
      /* Every ability byte cleared, then the case's bits. */
      for (size_t k = 0; k < sizeof(kAbilityBytes) / sizeof(kAbilityBytes[0]); ++k)
        len += snprintf(text + len, sizeof(text) - (size_t)len, "inquiry %u 0\n", kAbilityBytes[k]);
      /* These lines come after the zero line for the same byte, so the later value has to win:
         case 1 holds "inquiry 88 0" and further down "inquiry 88 2". */
      for (int k = 0; k < 3 && cases[i].byte[k]; ++k)
        len += snprintf(text + len, sizeof(text) - (size_t)len, "inquiry %u %u\n", cases[i].byte[k],
                        cases[i].value[k]);
      writeFile(path, text);
      /* The colon goes in front of every path but the first, so the list has no empty entry. */
      used += (size_t)snprintf(list + used, sizeof(list) - used, "%s%s", used ? ":" : "", path);
    }
    snprintf(firstText, sizeof(firstText), "%zu", first);
    snprintf(countText, sizeof(countText), "%d", BATCH);
    pid = fork();
    if (pid == 0) {
      char emulator[256] = "", *argv[16];
      int argc = 0;
      const char *e = getenv("QV_CLIENT_EMULATOR");
      /* strtok cuts its input into pieces, so it works on a copy and leaves the environment string
         whole. */
      snprintf(emulator, sizeof(emulator), "%s", e ? e : "");
      /* At most 10 words, for argv has 16 places: 10 words, five arguments and the closing NULL. */
      for (char *w = strtok(emulator, " "); w && argc < 10; w = strtok(NULL, " ")) argv[argc++] = w;
      argv[argc++] = (char *)self;
      argv[argc++] = "bits-batch";
      argv[argc++] = (char *)driver;
      argv[argc++] = firstText;
      argv[argc++] = countText;
      argv[argc] = NULL;
      /* Set after the fork, so the parent's environment stays as it was while the new program
         inherits the list. */
      setenv("QV_EMU_SCENARIO", list, 1);
      setenv("HOME", dir, 1);
      /* argv[0] is the first word of the emulator command if there is one, otherwise this program
         itself. */
      execv(argv[0], argv);
      _exit(127);
    }
    /* A child ended by a signal counts as failed, just like one with a non-zero exit status; the
       remaining batches still run. */
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      fail(__FILE__, __LINE__, "batch from case %zu failed", first);
  }
  return failures != 0;
}

/* Exit status 0 means that all checks passed, 1 that something failed, and 2 that the arguments
   fit no mode. */
int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "net") == 0) return runNet(argv[2], argv[3], argv[4]);
  if (argc == 4 && strcmp(argv[1], "usb") == 0) return runUsb(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "bits") == 0) return runBits(argv[0], argv[2], argv[3]);
  /* Internal mode that runBits uses when it starts this program again, and therefore absent from
     the usage text. */
  if (argc == 5 && strcmp(argv[1], "bits-batch") == 0)
    return runBitsBatch(argv[2], (size_t)strtoul(argv[3], NULL, 10), (size_t)strtoul(argv[4], NULL, 10));
  fprintf(stderr, "usage: %s net DRIVER EMULATOR DIR | usb DRIVER DIR | bits DRIVER DIR\n", argv[0]);
  return 2;
}
