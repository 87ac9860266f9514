/* Pages through the stage chain thread (the application's lines differ from
 * the device's), each against an expectation that numpy makes from the same
 * page scanned without a chain. Part of qv_scan_client.c. */
#ifndef QV_SCAN_CHAIN_CASES_H
#define QV_SCAN_CHAIN_CASES_H

/* Runs the expectation script on a page; the expected page's hash, or "" when it failed. */
static void expectPage(const unsigned char *data, size_t size, const char *args[], size_t *outSize, char out[65]) {
  char in[512], res[512];
  const char *script = getenv("QV_SCAN_EXPECT");
  const char *argv[12];
  unsigned char *expected;
  struct stat st;
  int status = 0, fd, n = 0;
  pid_t pid;
  out[0] = 0;
  *outSize = 0;
  if (!script) return;
  snprintf(in, sizeof(in), "%s/served.bin", gDir);
  snprintf(res, sizeof(res), "%s/expected.bin", gDir);
  fd = open(in, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0 || write(fd, data, size) != (ssize_t)size) {
    if (fd >= 0) close(fd);
    return;
  }
  close(fd);
  unlink(res);
  argv[n++] = "/usr/bin/python3";
  argv[n++] = script;
  argv[n++] = args[0];
  argv[n++] = in;
  argv[n++] = res;
  for (int i = 1; args[i] && n < 11; ++i) argv[n++] = args[i];
  argv[n] = NULL;
  pid = fork();
  if (pid == 0) {
    execv(argv[0], (char *const *)argv);
    _exit(127);
  }
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return;
  fd = open(res, O_RDONLY | O_NOFOLLOW);
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  expected = malloc((size_t)st.st_size + 1);
  if (expected && read(fd, expected, (size_t)st.st_size) == st.st_size) {
    *outSize = (size_t)st.st_size;
    sha256(expected, (size_t)st.st_size, gDir, out);
  }
  free(expected);
  close(fd);
}

/* The page of the first job is the served one (manifest); the pages of the
   second job, whose lines are padded, equal it padded by numpy. */
static void paddedLinesCase(const void *unused) {
  const DWORD pixels = 96, lines = 60, pad = 7;
  const long plain[] = {0}, growing[] = {0, 1000, 5000};
  struct Setup s = {"padded lines", 2, 8, pixels, lines, 2, 300, 1};
  char id[128], want[65] = "";
  HDevice h = 0;
  (void)unused;
  startDevice("sheet front=pattern:5 height=0.2 repeat=4\n", "QVS-PADDED", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  gJobPages = 1;
  int pages = scanJob(&h, &s, plain, 1, gDir, hashes, sizes, 1);
  CHECK_EQ(pages, 1);
  readLog(logPath);
  CHECK(servedCount >= 1 && strcmp(hashes[0], served[0].sha) == 0, "padded lines: the plain page differs");
  pthread_mutex_lock(&pageLock);
  const size_t plainSize = page.size;
  unsigned char *served0 = malloc(plainSize ? plainSize : 1);
  if (served0) memcpy(served0, page.data, plainSize);
  pthread_mutex_unlock(&pageLock);
  char width[16], padded[16];
  snprintf(width, sizeof(width), "%u", (unsigned)pixels);
  snprintf(padded, sizeof(padded), "%u", (unsigned)(pixels + pad));
  const char *args[] = {"pad", width, padded, NULL};
  size_t wantSize = 0;
  if (served0) expectPage(served0, plainSize, args, &wantSize, want);
  CHECK(want[0] != 0, "padded lines: no expectation (numpy)");
  CHECK_EQ(wantSize, (size_t)lines * (pixels + pad));
  free(served0);

  /* The same page with padded lines, whole and in blocks that grow between pages. */
  gJobPages = 3;
  {
    SCANPARAMETER_VER200 p = parameter(&s);
    p.BytesPerLine = pixels + pad;
    CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
    CHECK_EQ(api.StartJob(APID, &h), 0);
    for (int i = 0; i < 3; ++i) {
      char got[65];
      long r;
      resetPage();
      r = api.StartScan(APID, &h, callback, growing[i]);
      CHECK(r == 0, "padded lines: page %d start %ld", i + 1, r);
      if (r != 0) break;
      CHECK(waitPage(gPageSeconds), "padded lines: page %d did not end", i + 1);
      CHECK_EQ(api.StopScan(APID, &h, 0), 0);
      sha256(page.data, page.size, gDir, got);
      CHECK_EQ(page.size, wantSize);
      CHECK(strcmp(got, want) == 0, "padded lines: page %d differs from the padded served page", i + 1);
      CHECK(hasCode(-2022) || hasCode(-2038) || hasCode(-2045), "padded lines: page %d has no end code", i + 1);
    }
    void *record = NULL;
    CHECK_EQ(api.RequestImageInfo(APID, &h, &record), 0);
    if (record) {
      const IMAGEINFORMATION_VER200 *info = record;
      CHECK_EQ(info->BytesPerLine, pixels + pad);
      CHECK_EQ(info->ImageSize, wantSize);
      CHECK_EQ(info->Height, lines);
      api.MemFree(APID, record);
    }
    CHECK_EQ(api.StopJob(APID, &h), 0);
  }
  gJobPages = 0;
  closeDevice(&h);
}

/* CacheMode 1 keeps at most two pages in the device's pipe; ten fixed-length
   pages go through the chain, the application stops reading the fourth
   early, and every page still arrives (the page counts balance). */
static void cachedPagesCase(const void *unused) {
  const DWORD pixels = 96, lines = 60, pad = 4;
  struct Setup s = {"cached pages", 2, 8, pixels, lines, 2, 300, 1};
  SCANPARAMETER_VER200 p = parameter(&s);
  char id[128];
  HDevice h = 0;
  int pages = 0;
  (void)unused;
  startDevice("sheet front=flat:77 height=0.2 repeat=10\n", "QVS-CACHED", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  p.BytesPerLine = pixels + pad;
  p.CacheMode = 1;
  p.CacheSize = 2;
  p.JobPages = 0;
  CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
  CHECK_EQ(api.StartJob(APID, &h), 0);
  for (int i = 0; i < 12; ++i) {
    long r;
    resetPage();
    if (i == 3) {
      pthread_mutex_lock(&pageLock);
      page.returnAt = 2;
      page.returnValue = 1; /* stop this page */
      pthread_mutex_unlock(&pageLock);
    }
    r = api.StartScan(APID, &h, callback, 1000);
    if (r == -2015) break;
    CHECK(r == 0, "cached pages: page %d start %ld", i + 1, r);
    if (r != 0) break;
    CHECK(waitPage(gPageSeconds), "cached pages: page %d did not end", i + 1);
    r = api.StopScan(APID, &h, 0);
    if (hasCode(-2015) || r == -2015) break;
    CHECK(r == 0, "cached pages: page %d stop %ld", i + 1, r);
    ++pages;
    if (i == 3) continue;
    pthread_mutex_lock(&pageLock);
    CHECK_EQ(page.size, (size_t)lines * (pixels + pad));
    for (size_t k = 0; k < page.size; ++k) {
      const unsigned char want = k % (pixels + pad) < pixels ? 77 : 0;
      if (page.data[k] != want) {
        fail(__FILE__, __LINE__, "cached pages: page %d byte %zu is %d", i + 1, k, page.data[k]);
        break;
      }
    }
    pthread_mutex_unlock(&pageLock);
  }
  CHECK_EQ(pages, 10);
  CHECK_EQ(api.StopJob(APID, &h), 0);
  closeDevice(&h);
}

/* One duplex job: every page's bytes kept (the caller frees them). */
static int keepPagesJob(HDevice *h, const SCANPARAMETER_VER200 *p, long block, unsigned char **kept, size_t *keptSize,
                        int maxPages) {
  SCANPARAMETER_VER200 q = *p;
  int pages = 0;
  CHECK_EQ(api.SetParameter(APID, h, &q), 0);
  CHECK_EQ(api.StartJob(APID, h), 0);
  for (; pages < maxPages; ++pages) {
    long r;
    resetPage();
    r = api.StartScan(APID, h, callback, block);
    if (r == -2015) break;
    CHECK(r == 0, "duplex chain: page %d start %ld", pages + 1, r);
    if (r != 0) break;
    CHECK(waitPage(gPageSeconds), "duplex chain: page %d did not end", pages + 1);
    r = api.StopScan(APID, h, 0);
    if (hasCode(-2015) || r == -2015) break;
    CHECK(r == 0, "duplex chain: page %d stop %ld", pages + 1, r);
    pthread_mutex_lock(&pageLock);
    kept[pages] = malloc(page.size ? page.size : 1);
    keptSize[pages] = page.size;
    if (kept[pages]) memcpy(kept[pages], page.data, page.size);
    pthread_mutex_unlock(&pageLock);
  }
  CHECK_EQ(api.StopJob(APID, h), 0);
  return pages;
}

struct DuplexChainCase {
  const char *name, *sheets;
  DWORD lines; /* 0xFFFFFFFF: unknown length */
  long block;
  BYTE ctrl; /* CtrlMode; 0: fixed length (or unknown), batch */
};

/* Duplex pages through both sides' chains (padded lines): the plain job's
   pages equal the emulator's front and rear pages (manifest), the padded
   job's pages equal them padded by numpy, front and rear alike. */
static void duplexChainCase(const void *arg) {
  const struct DuplexChainCase *c = arg;
  enum { kPages = 4 };
  const DWORD pixels = 96, pad = 5;
  struct Setup s = {c->name, 2, 8, pixels, c->lines, c->ctrl ? c->ctrl : c->lines == 0xFFFFFFFFu ? 0 : 2,
                    c->lines == 0xFFFFFFFFu ? 150 : 300, 4};
  unsigned char *plain[kPages] = {0}, *padded[kPages] = {0};
  size_t plainSize[kPages] = {0}, paddedSize[kPages] = {0};
  char id[128], width[16], wide[16];
  HDevice h = 0;
  startDevice(c->sheets, "QVS-DUPCHAIN", id, sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  SCANPARAMETER_VER200 p = parameter(&s);
  p.JobPages = kPages; /* the emulator feeds ahead: the job ends at its pages */
  const int n = keepPagesJob(&h, &p, c->block, plain, plainSize, kPages);
  for (int i = 0; i < n; ++i) {
    sha256(plain[i], plainSize[i], gDir, hashes[i]);
    sizes[i] = plainSize[i];
  }
  compareManifest(c->name, n, hashes, sizes);
  p.BytesPerLine = pixels + pad;
  const int m = keepPagesJob(&h, &p, c->block, padded, paddedSize, kPages);
  CHECK(m == n, "%s: %d padded pages, %d plain", c->name, m, n);
  snprintf(width, sizeof(width), "%u", (unsigned)pixels);
  snprintf(wide, sizeof(wide), "%u", (unsigned)(pixels + pad));
  for (int i = 0; i < m && i < n; ++i) {
    const char *args[] = {"pad", width, wide, NULL};
    char want[65], got[65];
    size_t wantSize = 0;
    expectPage(plain[i], plainSize[i], args, &wantSize, want);
    CHECK(want[0] != 0, "%s: no expectation (numpy)", c->name);
    sha256(padded[i], paddedSize[i], gDir, got);
    CHECK_EQ(paddedSize[i], wantSize);
    CHECK(strcmp(got, want) == 0, "%s: padded page %d (%s) differs from the padded served page", c->name, i + 1,
          i % 2 ? "rear" : "front");
  }
  for (int i = 0; i < kPages; ++i) {
    free(plain[i]);
    free(padded[i]);
  }
  closeDevice(&h);
}

/* A continuous job ends by itself at the empty feeder with one release of
   the unit; its status (a skew at that release, which stops the job) comes
   with the last page's end when the delivery met it already, else from
   QVStopJob: once, also when a stage chain stands before the read pipe. */
static void continuousEndCase(const void *arg) {
  const DWORD pad = *(const DWORD *)arg;
  struct Setup s = {"continuous end", 2, 8, 96, 50, 6, 300, 1};
  SCANPARAMETER_VER200 p = parameter(&s);
  char id[128];
  HDevice h = 0;
  long last = 0, job;
  startDevice("page-carry never\nfault skew sheet=2 on=release\nsheet front=pattern:85 repeat=2\n", "QVS-CONTEND", id,
              sizeof(id));
  if (!openDevice(id, &h)) {
    closeDevice(&h);
    return;
  }
  p.BytesPerLine += pad;
  p.ExtParam0 = 0x80;
  CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
  CHECK_EQ(api.StartJob(APID, &h), 0);
  for (int i = 0; i < 2; ++i) {
    long r;
    resetPage();
    r = api.StartScan(APID, &h, callback, 0);
    CHECK(r == 0, "continuous end (pad %u): page %d start %ld", (unsigned)pad, i + 1, r);
    if (r != 0) break;
    CHECK(waitPage(gPageSeconds), "continuous end: page %d did not end", i + 1);
    CHECK_EQ(page.size, (size_t)50 * (96 + pad));
    last = api.StopScan(APID, &h, 0);
    CHECK(last == 0 || i == 1, "continuous end (pad %u): page %d stop %ld", (unsigned)pad, i + 1, last);
  }
  job = api.StopJob(APID, &h);
  CHECK((last == -2033 && job == 0) || (last == 0 && job == -2033),
        "continuous end (pad %u): last page stop %ld, job stop %ld: the release's skew once", (unsigned)pad, last, job);
  closeDevice(&h);
}

static void chainCases(void) {
  static const struct DuplexChainCase duplex[] = {
      {"chain duplex mode 0", "duplex-mode 0\nsheet front=pattern:61 rear=pattern:62 repeat=4\n", 50, 0, 0},
      {"chain duplex mode 1", "duplex-mode 1 demux-lines 4\nsheet front=pattern:63 rear=pattern:64 repeat=4\n", 50, 1000, 0},
      {"chain duplex mode 2", "duplex-mode 2 demux-lines 4\nsheet front=pattern:65 rear=pattern:66 repeat=4\n", 50, 0, 0},
      {"chain duplex mode 3", "duplex-mode 3 demux-lines 5\nsheet front=pattern:67 rear=pattern:68 repeat=4\n", 50, 0, 0},
      {"chain duplex mode 6", "duplex-mode 6\nsheet front=pattern:69 rear=pattern:70 repeat=4\n", 50, 0, 0},
      {"chain duplex mode 7", "duplex-mode 7\nsheet front=pattern:71 rear=pattern:72 repeat=4\n", 50, 4096, 0},
      {"chain duplex mode 1 unknown length", "duplex-mode 1 demux-lines 16\nsheet front=pattern:73 rear=pattern:74 height=12 repeat=4\n",
       0xFFFFFFFFu, 0, 0},
      /* Continuous duplex (rear batch): each front's rear follows it as a page of its own. */
      {"chain rear batch mode 0", "duplex-mode 0\npage-carry never\nsheet front=pattern:75 rear=pattern:76 repeat=4\n", 50, 0, 6},
      {"chain rear batch mode 6", "duplex-mode 6\npage-carry never\nsheet front=pattern:77 rear=pattern:78 repeat=4\n", 50, 1000, 6},
      {"chain rear batch mode 7", "duplex-mode 7\npage-carry never\nsheet front=pattern:79 rear=pattern:80 repeat=4\n", 50, 4096, 6},
      {"chain rear batch mode 1", "duplex-mode 1 demux-lines 4\npage-carry never\nsheet front=pattern:81 rear=pattern:82 repeat=4\n",
       50, 0, 6},
      {"chain rear batch unknown length",
       "duplex-mode 0\npage-carry never\nsheet front=pattern:83 rear=pattern:84 height=12 repeat=4\n", 0xFFFFFFFFu, 0, 4},
  };
  static const DWORD pads[] = {0, 3}; /* 3: padded lines, through a chain */
  inChild(paddedLinesCase, NULL);
  for (size_t i = 0; i < sizeof(pads) / sizeof(pads[0]); ++i)
    if (!gNet) inChild(continuousEndCase, &pads[i]);
  inChild(cachedPagesCase, NULL);
  for (size_t i = 0; i < sizeof(duplex) / sizeof(duplex[0]); ++i)
    if (!gNet || (!gQuick && (i == 1 || i == 5))) inChild(duplexChainCase, &duplex[i]);
}

#endif
