/* Host image transfer and the calibration loop through the loaded driver,
 * against the emulator. Part of qv_scan_client.c (uses its device and page helpers). */
#ifndef QV_SCAN_SERVICE_CASES_H
#define QV_SCAN_SERVICE_CASES_H

/* Binds the driver's image-sending, reading and calibration entry points at run time, drives them
   against the emulator and counts the commands in its log. serviceCases passes each case to
   inChild through a small wrapper that fills the svc table first. The case runs only if that
   succeeded, because it calls through svc without testing for null. Image data flows from
   convertImage through two send calls into a job, then comes back through the page callback or as
   an information record. The calibration case takes its number of passes from the reset call. */
static struct {
  long (*SendImageInfo)(DWORD, HDevice *, SENDIMAGEINFORMATION_VER200 *);
  long (*StartSend)(DWORD, HDevice *);
  long (*SendImageData)(DWORD, HDevice *, BYTE *, long);
  long (*StopSend)(DWORD, HDevice *);
  long (*StartRead)(DWORD, HDevice *, ImageBackFunc, long);
  long (*StopRead)(DWORD, HDevice *);
  long (*ResetCalibrationData)(DWORD, HDevice *, DWORD *);
  long (*DoCalibrationData)(DWORD, HDevice *);
} svc;

/* api.lib must already hold the driver's handle, since each lookup searches it. */
static int loadService(void) {
/* Storing through a void ** avoids a direct cast from an object pointer to a function pointer,
   which ISO C leaves undefined. */
#define BIND(field, name)                                   \
  do {                                                      \
    *(void **)(&svc.field) = dlsym(api.lib, name);          \
    CHECK(svc.field != NULL, "the driver lacks %s", name); \
  } while (0)
  BIND(SendImageInfo, "QVSendImageInfo");
  BIND(StartSend, "QVStartSend");
  BIND(SendImageData, "QVSendImageData");
  BIND(StopSend, "QVStopSend");
  BIND(StartRead, "QVStartRead");
  BIND(StopRead, "QVStopRead");
  BIND(ResetCalibrationData, "QVResetCalibrationData");
  BIND(DoCalibrationData, "QVDoCalibrationData");
#undef BIND
  /* failures is not reset here, so a count that was already above zero also makes this return 0. */
  return failures == 0;
}

/* Commands of one operation and data type in the emulator's log. */
static size_t countTyped(const char *path, const char *op, unsigned type) {
  FILE *f = fopen(path, "r");
  char line[8192], opKey[64], typeKey[64];
  size_t n = 0;
  /* The spaces around each key make it match a whole field: type 15 does not match " type=154 ". */
  snprintf(opKey, sizeof(opKey), " op=%s ", op);
  snprintf(typeKey, sizeof(typeKey), " type=%u ", type);
  /* A missing log counts as zero commands, so a caller expecting one gets a failed check and not a
     crash. */
  if (!f) return 0;
  while (fgets(line, sizeof(line), f))
    if (strncmp(line, "cmd=", 4) == 0 && strstr(line, opKey) && strstr(line, typeKey)) ++n;
  fclose(f);
  return n;
}

/* A colour picture made by ImageMagick, as raw RGB bytes. */
static unsigned char *convertImage(const char *dir, DWORD width, DWORD height, size_t *size) {
  char path[512], geometry[32], out[600];
  unsigned char *data;
  struct stat st;
  pid_t pid;
  int status = 0, fd;
  snprintf(path, sizeof(path), "%s/readback.rgb", dir);
  snprintf(geometry, sizeof(geometry), "%ux%u", (unsigned)width, (unsigned)height);
  snprintf(out, sizeof(out), "rgb:%s", path);
  /* Removing the old file first means the size test below can only pass on output written after
     this point. */
  unlink(path);
  pid = fork();
  if (pid == 0) {
    execlp("convert", "convert", "-size", geometry, "plasma:fractal", "-seed", "7", "-depth", "8", out, (char *)NULL);
    /* Reached only if execlp fails. _exit keeps the child from running on into the test code and
       from flushing the parent's copied stdio buffers. */
    _exit(127);
  }
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return NULL;
  fd = open(path, O_RDONLY | O_NOFOLLOW);
  /* Raw RGB has no header, so the size must be exact: 40 x 30 pixels give 3600 bytes. */
  if (fd < 0 || fstat(fd, &st) != 0 || (size_t)st.st_size != (size_t)width * height * 3) {
    if (fd >= 0) close(fd);
    return NULL;
  }
  data = malloc((size_t)st.st_size);
  /* A short read counts as a failure, so the caller never gets a partly filled picture. */
  if (data && read(fd, data, (size_t)st.st_size) != st.st_size) {
    free(data);
    data = NULL;
  }
  close(fd);
  *size = (size_t)st.st_size;
  /* The caller owns the buffer and must free it. The size is set even when the allocation failed,
     so test the pointer. */
  return data;
}

/* The application sends an image in two parts and reads it back processed:
   the emulator returns it unchanged. Without a callback the device keeps the
   image and the driver reports its information. */
static void readBackCase(const void *arg) {
  const int withCallback = *(const int *)arg;
  const DWORD width = 40, height = 30;
  char id[128];
  HDevice h = 0;
  size_t size = 0;
  unsigned char *image = convertImage(gDir, width, height, &size);
  CHECK(image != NULL, "convert made no image");
  if (!image) return;
  startDevice("", withCallback ? "QVS-READBACK" : "QVS-NOSCAN", id, sizeof(id));
  if (openDevice(id, &h)) {
    struct Setup s = {"read-back", 4, 24, width, height, 2, 300, 1};
    SCANPARAMETER_VER200 p = parameter(&s);
    SENDIMAGEINFORMATION_VER200 info;
    void *record = NULL;
    memset(&info, 0, sizeof(info));
    info.Version = QV_RECORD_VERSION;
    info.Size = sizeof(info);
    info.ImageMode = 4;
    info.ImageWidth = width;
    info.ImageHeight = height;
    info.BitsPerPixel = 24;
    p.JobPages = 1; /* one image; the feeder is not used */
    CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
    CHECK_EQ(svc.SendImageInfo(APID, &h, &info), 0);
    CHECK_EQ(svc.StartSend(APID, &h), 0);
    CHECK_EQ(svc.SendImageData(APID, &h, image, 1000), 0);
    /* The cut at 1000 lies inside a row: rows are 120 bytes, so the first part ends 40 bytes into
       the ninth row, in the middle of a pixel. The second part carries the other 2600 bytes. */
    CHECK_EQ(svc.SendImageData(APID, &h, image + 1000, (long)size - 1000), 0);
    CHECK_EQ(svc.StopSend(APID, &h), 0);
    CHECK_EQ(api.StartJob(APID, &h), 0);
    /* The page state must be reset before StartRead, because the callback may deliver data from
       then on. */
    resetPage();
    CHECK_EQ(svc.StartRead(APID, &h, withCallback ? callback : NULL, 0), 0);
    if (withCallback) {
      CHECK(waitPage(gPageSeconds), "read-back: the page did not end");
      pthread_mutex_lock(&pageLock);
      CHECK_EQ(page.size, size);
      /* Comparing the sizes first keeps memcmp from reading past the shorter buffer. */
      CHECK(page.size == size && memcmp(page.data, image, size) == 0, "read-back: the image differs");
      pthread_mutex_unlock(&pageLock);
    } else {
      /* The information the device reports for the image it kept. */
      CHECK_EQ(api.RequestImageInfo(APID, &h, &record), 0);
      if (record) {
        const IMAGEINFORMATION_VER200 *ri = record;
        CHECK_EQ(ri->Width, width);
        CHECK_EQ(ri->Height, height);
        CHECK_EQ(ri->ImageSize, size);
        /* Rows are expected without padding: 40 pixels take 120 bytes, and 30 such rows make the
           3600 bytes checked above. */
        CHECK_EQ(ri->BytesPerLine, width * 3);
        CHECK_EQ(ri->ScanMode, 4);
        /* The driver handed out this record, so it goes back through the driver's MemFree and not
           free(). */
        api.MemFree(APID, record);
      }
    }
    CHECK_EQ(svc.StopRead(APID, &h), 0);
    CHECK_EQ(api.StopJob(APID, &h), 0);
    /* The log is read after StopJob so that it covers the whole job. */
    readLog(logPath);
    CHECK_EQ(countTyped(logPath, "send", 154), 1);
    CHECK_EQ(reserves[3], 1);
    CHECK_EQ(releases[3], 1);
    /* countTyped prints the type in decimal, so this looks for type=67. The read is expected only
       on the path that asked for the image information. */
    CHECK_EQ(countTyped(logPath, "read", 0x43), withCallback ? 0 : 1);
  }
  closeDevice(&h);
  free(image);
}

/* The calibration loop: one start command and one status read per pass. */
static void calibrationLoopCase(const void *unused) {
  char id[128];
  HDevice h = 0;
  (void)unused;
  startDevice("calibration-loop passes=3 busy=2\n", "QVS-CALLOOP", id, sizeof(id));
  if (openDevice(id, &h)) {
    DWORD passes = 0;
    CHECK_EQ(svc.ResetCalibrationData(APID, &h, &passes), 0);
    CHECK_EQ(passes, 3);
    for (DWORD i = 0; i < passes; ++i) CHECK_EQ(svc.DoCalibrationData(APID, &h), 0);
    CHECK_EQ(countTyped(logPath, "send", 96), 1);
    /* Only this count follows the three passes; the commands checked before and after it are
       expected once for the whole loop. */
    CHECK_EQ(countTyped(logPath, "read", 109), 3);
    CHECK_EQ(countTyped(logPath, "read", 111), 1);
  }
  closeDevice(&h);
}

static void runCalibrationLoop(const void *arg) {
  if (loadService()) calibrationLoopCase(arg);
}
static void runReadBack(const void *arg) {
  if (loadService()) readBackCase(arg);
}

static void serviceCases(void) {
  /* The flags travel by address through a const void *, and static storage keeps those addresses
     valid for the life of the process. */
  static const int withCallback = 1, withoutCallback = 0;
  inChild(runReadBack, &withCallback);
  inChild(runReadBack, &withoutCallback);
  inChild(runCalibrationLoop, NULL);
}

#endif
