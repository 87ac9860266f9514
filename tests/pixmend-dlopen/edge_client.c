/* Loads libPixmend by its file name and runs the edge clean-up export bound by
 * name over drawn pages: the flag table's main roads and refusals.
 * Usage: pixmend_edge_client LIBRARY [FRONT.ppm REAR.ppm]
 * With the two pages (an ID card's front and a card-less rear) it runs the
 * duplex ID-card road instead: the front's card size carried to the rear. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../support/CCheck.h"
#include "core/Pixmend.h"

typedef long (*EdgeFn)(void *, void **, pLNIDATA, void *, long *);
typedef long (*FreeFn)(void *);

enum { W = 700, H = 700, DPI = 100 };

/* A light page with a dark plate band along every edge (8 pixels). */
static void drawPage(unsigned char *page, int stride) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int band = x < 8 || y < 8 || x >= W - 8 || y >= H - 8;
      page[(size_t)y * stride + x] = (unsigned char)(band ? 15 : 225 - ((x / 50 + y / 50) % 2) * 10);
    }
}

static void record(NIDATA *ni, int stride, int bits) {
  memset(ni, 0, sizeof *ni);
  ni->Size = sizeof *ni;
  ni->InImage.ScanType = 1;
  ni->InImage.ScanMode = bits == 1 ? NI_MODE_BW : NI_MODE_GRAY;
  ni->InImage.BitsPerPixel = (uint8_t)bits;
  ni->InImage.SamplePerPixel = 1;
  ni->InImage.Pixel = W;
  ni->InImage.Line = H;
  ni->InImage.BytesPerLine = stride;
  ni->InImage.XRes = ni->InImage.YRes = DPI;
  ni->InImage.CurPages = 1;
  ni->OutImage.OutMode = bits == 1 ? NI_MODE_BW : NI_MODE_GRAY;
  ni->OutImage.Gray.BackgroundColor = 200;
  ni->OutImage.Edge.Left = ni->OutImage.Edge.Top = ni->OutImage.Edge.Right = ni->OutImage.Edge.Bottom = 20;
}

/* A binary PPM of qv-pagegen: width, height and tight RGB rows. */
static unsigned char *readPpm(const char *path, int *w, int *h) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  int maxval = 0;
  unsigned char *px = NULL;
  if (fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && fgetc(f) != EOF && *w > 0 && *h > 0 &&
      *w < 10000 && *h < 10000) {
    const size_t n = (size_t)*w * (size_t)*h * 3;
    px = malloc(n);
    if (px && fread(px, 1, n, f) != n) {
      free(px);
      px = NULL;
    }
  }
  fclose(f);
  return px;
}

static void colourRecord(NIDATA *ni, int w, int h, uint16_t page, uint8_t autoCrop) {
  memset(ni, 0, sizeof *ni);
  ni->Size = sizeof *ni;
  ni->InImage.ScanType = 2;
  ni->InImage.CurPages = page;
  ni->InImage.ScanMode = NI_MODE_RGB;
  ni->InImage.BitsPerPixel = 24;
  ni->InImage.SamplePerPixel = 3;
  ni->InImage.Pixel = (uint32_t)w;
  ni->InImage.Line = (uint32_t)h;
  ni->InImage.BytesPerLine = (uint32_t)w * 3;
  ni->InImage.XRes = ni->InImage.YRes = 100;
  ni->OutImage.OutMode = NI_MODE_RGB;
  ni->OutImage.AutoCrop = autoCrop;
  ni->OutImage.EdgeCleanup = 0x0C; /* the bordered variant falls back to the plain card crop */
}

/* One page through the export; its output size, or -1 × -1 on failure. */
static void runCard(EdgeFn edge, FreeFn release, unsigned char *page, int w, int h, uint16_t pageNo,
                    uint8_t autoCrop, long *ow, long *oh) {
  NIDATA ni;
  long status = 1;
  void *des = NULL;
  colourRecord(&ni, w, h, pageNo, autoCrop);
  *ow = *oh = -1;
  const long rc = edge(page, &des, &ni, NULL, &status);
  CHECK_EQ(rc, 0);
  CHECK(des != NULL, "no card output for page %d", pageNo);
  if (rc == 0) *ow = (long)ni.OutImage.ImageWidth, *oh = (long)ni.OutImage.ImageHeight;
  if (des) release(des);
}

/* Duplex ID card: the front's card size is forced on the following rear. */
static void cardCase(EdgeFn edge, FreeFn release, const char *frontPath, const char *rearPath) {
  int fw = 0, fh = 0, rw = 0, rh = 0;
  unsigned char *front = readPpm(frontPath, &fw, &fh), *rear = readPpm(rearPath, &rw, &rh);
  CHECK(front && rear, "cannot read %s or %s", frontPath, rearPath);
  if (front && rear) {
    long cw, ch, w, h;
    /* The front's card (3.14 x 1.89 inches at 100 dpi, 25 pixels from the edges). */
    runCard(edge, release, front, fw, fh, 1, 0x01, &cw, &ch);
    CHECK(cw >= 311 && cw <= 317 && ch >= 186 && ch <= 192, "front card %ld x %ld", cw, ch);
    /* The rear holds no card of its own: it takes the front's size. */
    runCard(edge, release, rear, rw, rh, 2, 0x01, &w, &h);
    CHECK_EQ(w, cw);
    CHECK_EQ(h, ch);
    /* A rear uses the carried size once: the next one finds only its page. */
    runCard(edge, release, rear, rw, rh, 2, 0x01, &w, &h);
    CHECK_EQ(w, rw);
    CHECK_EQ(h, rh);
    /* AutoCrop 0x40 on the rear drops the carried size. */
    runCard(edge, release, front, fw, fh, 1, 0x01, &cw, &ch);
    runCard(edge, release, rear, rw, rh, 2, 0x41, &w, &h);
    CHECK_EQ(w, rw);
    CHECK_EQ(h, rh);
    /* A front with AutoCrop 0x40 carries nothing. */
    runCard(edge, release, front, fw, fh, 1, 0x41, &cw, &ch);
    runCard(edge, release, rear, rw, rh, 2, 0x01, &w, &h);
    CHECK_EQ(w, rw);
    CHECK_EQ(h, rh);
  }
  free(front);
  free(rear);
}

static void *bindExport(void *lib, const char *name) {
  void *p = dlsym(lib, name);
  CHECK(p != NULL, "missing export %s", name);
  return p;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: %s LIBRARY [FRONT.ppm REAR.ppm]\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  EdgeFn edge = (EdgeFn)bindExport(lib, "EdgeCleanup");
  FreeFn release = (FreeFn)bindExport(lib, "FreeMemory");
  if (!edge || !release) return 1;
  if (argc == 4) {
    cardCase(edge, release, argv[2], argv[3]);
    return failures ? 1 : 0;
  }
  const int padded = W + 12;
  unsigned char *page = malloc((size_t)padded * H);
  if (!page) return 1;
  drawPage(page, W);
  NIDATA ni;
  long status = 1;
  void *des = NULL;

  /* No flag: the size is written and nothing else happens. */
  record(&ni, W, 8);
  ni.OutImage.ImageWidth = ni.OutImage.ImageHeight = 1;
  CHECK_EQ(edge(page, &des, &ni, NULL, &status), 0);
  CHECK_EQ(status, 0);
  CHECK_EQ(ni.OutImage.ImageWidth, W);
  CHECK_EQ(ni.OutImage.ImageHeight, H);
  CHECK(des == NULL, "no output expected");

  /* Automatic with fixed margins: only the margins are painted. */
  record(&ni, W, 8);
  ni.OutImage.EdgeCleanup = 0x03;
  CHECK_EQ(edge(page, &des, &ni, NULL, &status), 0);
  CHECK(des != NULL, "no output");
  if (des) {
    const unsigned char *o = des;
    CHECK_EQ(o[5 * W + 350], 200);
    CHECK_EQ(o[350 * W + 25], page[350 * W + 25]);
    release(des);
    des = NULL;
  }

  /* Automatic alone: the plate band takes the page's colour. */
  record(&ni, W, 8);
  ni.OutImage.EdgeCleanup = 0x02;
  CHECK_EQ(edge(page, &des, &ni, NULL, &status), 0);
  CHECK_EQ(status, 0);
  unsigned char *auto100 = des;
  des = NULL;
  if (auto100) {
    for (int x = 20; x < W - 20; x += 37) CHECK(auto100[3 * W + x] > 150, "band left at column %d", x);
    CHECK_EQ(auto100[350 * W + 350], page[350 * W + 350]);
  }

  /* Resolution 0 stands for 300 dpi: the same as asking for 300. */
  record(&ni, W, 8);
  ni.OutImage.EdgeCleanup = 0x02;
  ni.InImage.XRes = ni.InImage.YRes = 0;
  CHECK_EQ(edge(page, &des, &ni, NULL, &status), 0);
  unsigned char *zero = des;
  des = NULL;
  record(&ni, W, 8);
  ni.OutImage.EdgeCleanup = 0x02;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  CHECK_EQ(edge(page, &des, &ni, NULL, &status), 0);
  CHECK(zero && des && memcmp(zero, des, (size_t)W * H) == 0, "0 dpi differs from 300 dpi");
  release(des);
  release(zero);
  release(auto100);
  des = NULL;

  /* Fixed margins over a padded stride: a tight output. */
  drawPage(page, padded);
  record(&ni, padded, 8);
  ni.OutImage.EdgeCleanup = 0x01;
  CHECK_EQ(edge(page, &des, &ni, NULL, &status), 0);
  if (des) {
    const unsigned char *o = des;
    for (int y = 30; y < H - 30; y += 61) CHECK_EQ(o[(size_t)y * W + 100], page[(size_t)y * padded + 100]);
    CHECK_EQ(o[(size_t)(H - 1) * W + W - 1], 200);
    release(des);
    des = NULL;
  }

  /* Bilevel with the document colour: the margins take the majority bit. */
  const int bwStride = (W + 7) / 8;
  unsigned char *bw = malloc((size_t)bwStride * H);
  if (!bw) return 1;
  memset(bw, 0xFF, (size_t)bwStride * H);
  for (int y = 0; y < 60; ++y) memset(bw + (size_t)y * bwStride, 0x00, (size_t)bwStride);
  record(&ni, bwStride, 1);
  ni.OutImage.EdgeCleanup = 0x41;
  ni.OutImage.BW.BackgroundColor = 0;
  CHECK_EQ(edge(bw, &des, &ni, NULL, &status), 0);
  if (des) {
    const unsigned char *o = des;
    CHECK_EQ(o[(size_t)5 * bwStride + 40], 0xFF);
    release(des);
    des = NULL;
  }
  /* Other steps on a bilevel page are refused. */
  ni.OutImage.EdgeCleanup = 0x02;
  CHECK_EQ(edge(bw, &des, &ni, NULL, &status), -4003);
  CHECK_EQ(status, -1006);

  /* JPEG input is refused. */
  record(&ni, W, 8);
  ni.InImage.ScanMode = NI_MODE_GRAY | 0x80;
  ni.OutImage.EdgeCleanup = 0x02;
  CHECK_EQ(edge(page, &des, &ni, NULL, &status), -4003);
  CHECK_EQ(status, -1014);
  /* No record or no status word: -4003. */
  CHECK_EQ(edge(page, &des, NULL, NULL, &status), -4003);
  CHECK_EQ(edge(page, &des, &ni, NULL, NULL), -4003);
  free(bw);
  free(page);
  /* No dlclose: unloading the OpenMP run-time library under its idle pool threads crashes. */
  return failures ? 1 : 0;
}
