/* Pages a scanner cuts or turns itself, asked for with QVSetHWProcess: the job
 * start sends the request, and each page comes back at the scanner's size, the
 * size told only with the page's end. Part of qv_scan_client.c. */
#ifndef QV_SCAN_HWPROCESS_CASES_H
#define QV_SCAN_HWPROCESS_CASES_H

struct HWProcessCase {
  struct Setup setup;
  const char *sheets;
  BYTE crop, rotate;
  DWORD width, height; /* the page the scanner makes */
};

/* Image-process requests in the command log (data type 152) that ask for a crop. */
static int cropRequests(const char *path) {
  FILE *f = fopen(path, "r");
  char line[8192];
  int n = 0;
  if (!f) return 0;
  while (fgets(line, sizeof(line), f)) {
    const char *out = strstr(line, " out=");
    /* Byte 16 of the block, two hex digits each. */
    if (strncmp(line, "cmd=", 4) == 0 && strstr(line, " op=send ") && strstr(line, " type=152 ") && out &&
        strlen(out + 5) >= 34 && strncmp(out + 5 + 32, "03", 2) == 0)
      ++n;
  }
  fclose(f);
  return n;
}

static void hwProcessCase(const void *arg) {
  const struct HWProcessCase *c = arg;
  const struct Setup *s = &c->setup;
  const DWORD bpl = c->width * s->bits / 8;
  char id[128];
  HDevice h = 0;
  int pages = 0;
  startDevice(c->sheets, "QVS-HWPROC", id, sizeof(id));
  if (openDevice(id, &h)) {
    SCANPARAMETER_VER200 p = parameter(s);
    HWIMAGEPROCPARAMETER_VER200 hw;
    memset(&hw, 0, sizeof(hw));
    hw.Version = QV_RECORD_VERSION;
    hw.Size = sizeof(hw);
    hw.CropDeskew = c->crop;
    hw.Rotate = c->rotate;
    CHECK_EQ(api.SetParameter(APID, &h, &p), 0);
    CHECK_EQ(api.StartJob(APID, &h), 0);
    /* As the backend does: after the job's start, before its first page. */
    CHECK_EQ(api.SetHWProcess(APID, &h, &hw, 0), 0);
    for (; pages < MAX_PAGES; ++pages) {
      void *record = NULL;
      long r;
      resetPage();
      r = api.StartScan(APID, &h, callback, 4096);
      if (r == -2015) break;
      CHECK(r == 0, "%s: page %d start %ld", s->name, pages + 1, r);
      if (r != 0) break;
      CHECK(waitPage(gPageSeconds), "%s: page %d did not end", s->name, pages + 1);
      r = api.StopScan(APID, &h, 0);
      if (hasCode(-2015) || r == -2015) break;
      CHECK(r == 0, "%s: page %d stop %ld", s->name, pages + 1, r);
      sha256(page.data, page.size, gDir, hashes[pages]);
      sizes[pages] = page.size;
      /* The blocks carry no size; the page's end carries the scanner's. */
      CHECK(page.sizedEarly == 0, "%s: page %d: %ld blocks sized before the end", s->name, pages + 1,
            page.sizedEarly);
      CHECK(page.pixels == (long)c->width && page.lines == (long)c->height,
            "%s: page %d ends with %ld x %ld, the scanner made %u x %u", s->name, pages + 1, page.pixels,
            page.lines, (unsigned)c->width, (unsigned)c->height);
      CHECK_EQ(api.RequestImageInfo(APID, &h, &record), 0);
      if (record) {
        const IMAGEINFORMATION_VER200 *info = record;
        CHECK_EQ(info->Width, c->width);
        CHECK_EQ(info->Height, c->height);
        CHECK_EQ(info->BytesPerLine, bpl);
        api.MemFree(APID, record);
      }
    }
    CHECK_EQ(api.StopJob(APID, &h), 0);
    compareManifest(s->name, pages, hashes, sizes);
    for (int i = 0; i < pages; ++i) CHECK_EQ(sizes[i], (unsigned long long)bpl * c->height);
    CHECK(cropRequests(logPath) == (c->crop ? 1 : 0), "%s: %d crop requests sent", s->name,
          cropRequests(logPath));
  }
  closeDevice(&h);
}

static void hwProcessCases(void) {
  /* The emulator's skew document covers 0.7 of the window each way (whole pixels). */
  static const struct HWProcessCase cases[] = {
      {{"device crop", 2, 8, 240, 300, 2, 150, 1}, "inquiry 100 0x0A\nsheet front=skew:6 repeat=2\n", 3, 0, 168, 210},
      {{"device crop, a quarter turn", 4, 24, 200, 260, 2, 150, 1},
       "inquiry 100 0x0A\nsheet front=skew:-4\n", 3, 1, 182, 140},
      {{"device crop, rear feeder", 2, 8, 240, 300, 2, 150, 5},
       "inquiry 100 0x0A\nsheet front=flat:200 rear=skew:3\n", 3, 0, 168, 210},
      {{"device turn alone", 2, 8, 96, 50, 2, 150, 1}, "inquiry 100 0x0A\nsheet front=pattern:60\n", 0, 3, 50, 96},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    if (!gNet || i == 0) inChild(hwProcessCase, &cases[i]);
}

#endif
