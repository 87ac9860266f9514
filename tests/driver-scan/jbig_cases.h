/* JBIG delivery through the loaded driver: each page reaches the application
 * as one complete stream that JBIG-KIT decodes to the page the emulator coded.
 * Part of qv_scan_client.c (uses its device and page helpers). */
#ifndef QV_SCAN_JBIG_CASES_H
#define QV_SCAN_JBIG_CASES_H

/* Runs argv; its standard output to outPath (NULL: discarded). True when it exited 0. */
static int runTo(char *const argv[], const char *outPath) {
  pid_t pid = fork();
  int status = 0;
  if (pid == 0) {
    int fd = open(outPath ? outPath : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    close(fd);
    execvp(argv[0], argv);
    _exit(127);
  }
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static int haveJbigKit(void) {
  char *argv[] = {"jbgtopbm", "-h", NULL};
  pid_t pid = fork();
  int status = 0;
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execvp(argv[0], argv);
    _exit(127);
  }
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

struct JbigCase {
  struct Setup setup;
  const char *sheets;
  long block; /* the application's block size (0: the whole stream in one call) */
};

static void writeBytes(const char *path, const unsigned char *data, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  size_t done = 0;
  while (fd >= 0 && done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  if (fd >= 0) close(fd);
  CHECK(done == size, "cannot write %s", path);
}

static void runJbigCase(const void *arg) {
  const struct JbigCase *c = arg;
  const struct Setup *s = &c->setup;
  char id[128], text[1024];
  HDevice h = 0;
  snprintf(text, sizeof(text), "inquiry 52 0xF1\n%s", c->sheets);
  startDevice(text, "QVS-JBIG", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  SCANPARAMETER_VER200 p = parameter(s);
  CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
  CHECK_EQ(api.StartJob(APID, &h), 0);
  int pages = 0;
  for (; pages < MAX_PAGES; ++pages) {
    char got[600], want[600], kept[600];
    resetPage();
    long r = api.StartScan(APID, &h, callback, c->block);
    if (r == -2015) break;
    CHECK(r == 0, "%s: page %d start %ld", s->name, pages + 1, r);
    if (r != 0) break;
    CHECK(waitPage(gPageSeconds), "%s: page %d did not end", s->name, pages + 1);
    r = api.StopScan(APID, &h, 0);
    if (r == -2015) break;
    CHECK(r == 0, "%s: page %d stop %ld", s->name, pages + 1, r);
    /* The delivered stream and the one the emulator kept, both through jbgtopbm. */
    snprintf(kept, sizeof(kept), "%s.sheet%d-front.jbg", logPath, pages + 1);
    snprintf(got, sizeof(got), "%s/delivered.pbm", gDir);
    snprintf(want, sizeof(want), "%s/served.pbm", gDir);
    {
      char stream[600];
      snprintf(stream, sizeof(stream), "%s/delivered.jbg", gDir);
      writeBytes(stream, page.data, page.size);
      char *dec[] = {"jbgtopbm", stream, NULL};
      char *ref[] = {"jbgtopbm", kept, NULL};
      char *cmp[] = {"cmp", got, want, NULL};
      CHECK(runTo(dec, got), "%s: page %d: jbgtopbm rejects the delivered stream", s->name, pages + 1);
      CHECK(runTo(ref, want), "%s: page %d: jbgtopbm rejects the served stream", s->name, pages + 1);
      char *same[] = {"cmp", stream, kept, NULL};
      CHECK(runTo(cmp, NULL), "%s: page %d differs from the emulator's page", s->name, pages + 1);
      /* The header the driver wrote is the one the device left out. */
      CHECK(runTo(same, NULL), "%s: page %d: the stream differs from the served one", s->name, pages + 1);
    }
  }
  readLog(logPath);
  CHECK(pages > 0 && (size_t)pages == servedCount, "%s: %d pages delivered, %zu served", s->name, pages,
        servedCount);
  CHECK_EQ(api.StopJob(APID, &h), 0);
  closeDevice(&h);
}

static void jbigCases(void) {
  /* The 1-bit kinds, fixed length off; one call per page or blocks of the application's size. */
  static const struct JbigCase cases[] = {
      {{"jbig lineart", 0x7000000, 1, 304, 300, 0, 300, 1}, "sheet front=pattern:71\nsheet front=pattern:72\n", 0},
      {{"jbig lineart blocks", 0x7000000, 1, 640, 500, 0, 300, 1}, "sheet front=pattern:73 height=1.2\n", 777},
      {{"jbig halftone", 0x7000001, 1, 320, 200, 0, 200, 1}, "sheet front=pattern:74\n", 4096},
      {{"jbig error diffusion", 0x7000005, 1, 320, 200, 0, 200, 1}, "sheet front=pattern:75\n", 0},
  };
  const char *one = getenv("QV_SCAN_CASE");
  if (!haveJbigKit()) {
    fprintf(stderr, "jbigkit-bin missing: JBIG cases skipped\n");
    return;
  }
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    if (!gNet && (!one || strstr(cases[i].setup.name, one))) inChild(runJbigCase, &cases[i]);
}

#endif
