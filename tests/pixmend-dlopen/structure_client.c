/* Loads libPixmend by its file name and binds the flatbed, hand-out and
 * page-structure exports by name: refusals before the library is started, a
 * ruled line taken off a bilevel page, a clean page through the punch-hole
 * removal, and the orientation of a blank page.
 * Usage: pixmend_structure_client LIBRARY */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../support/CCheck.h"
#include "core/Pixmend.h"

typedef long (*OpFn)(void *, void **, pLNIDATA, void *, long *);
typedef long (*HoleFn)(void *, void **, pLNIDATA, void *, long *, void *);
typedef long (*NoCoverFn)(void *, void *, void **, pLNIDATA, pLDOCUMENTINFO, long, long *);
typedef long (*NextFn)(void *, void **, pLNIDATA, pLDOCUMENTINFO, long *);
typedef long (*InitFn)(const char *);
typedef long (*TermFn)(void);
typedef long (*FreeFn)(void *);

static void *bindExport(void *lib, const char *name) {
  void *p = dlsym(lib, name);
  CHECK(p != NULL, "missing export %s", name);
  return p;
}

static void pageRecord(NIDATA *ni, uint8_t mode, uint8_t bits, uint32_t width, uint32_t lines) {
  memset(ni, 0, sizeof *ni);
  ni->Size = sizeof *ni;
  ni->InImage.ScanMode = mode;
  ni->InImage.BitsPerPixel = bits;
  ni->InImage.SamplePerPixel = bits == 24 ? 3 : 1;
  ni->InImage.Pixel = width;
  ni->InImage.Line = lines;
  ni->InImage.BytesPerLine = (width * bits + 7) / 8;
  ni->InImage.XRes = ni->InImage.YRes = 300;
  ni->InImage.CurPages = 1;
  ni->OutImage.OutMode = mode;
}

/* Bilevel pages of the library: 1 is white. */
static long blackBits(const unsigned char *p, size_t n) {
  long k = 0;
  for (size_t i = 0; i < n; ++i) k += 8 - __builtin_popcount(p[i]);
  return k;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  OpFn formLines = (OpFn)bindExport(lib, "FormLinesRemoval");
  HoleFn holeRepair = (HoleFn)bindExport(lib, "PunchHoleRepair");
  HoleFn holeDetection = (HoleFn)bindExport(lib, "PunchHoleDetection");
  OpFn holeRemoval = (OpFn)bindExport(lib, "PunchHoleRemoval");
  OpFn resolution = (OpFn)bindExport(lib, "AutoResolution");
  OpFn orientation = (OpFn)bindExport(lib, "AutoOrientation");
  NoCoverFn noCover = (NoCoverFn)bindExport(lib, "DeskewCrop_FB_NoUpperCover");
  NextFn next = (NextFn)bindExport(lib, "GetMultipleImage");
  InitFn init = (InitFn)bindExport(lib, "InitializeLib");
  TermFn term = (TermFn)bindExport(lib, "TerminateLib");
  FreeFn release = (FreeFn)bindExport(lib, "FreeMemory");
  if (!formLines || !holeRepair || !holeDetection || !holeRemoval || !resolution || !orientation || !noCover ||
      !next || !init || !term || !release)
    return 1;

  enum { W = 600, H = 200 };
  const uint32_t bpl = W / 8;
  unsigned char *page = malloc((size_t)bpl * H);
  unsigned char *gray = malloc((size_t)W * H);
  if (!page || !gray) return 1;
  memset(page, 0xFF, (size_t)bpl * H);
  memset(gray, 255, (size_t)W * H);
  NIDATA ni;
  long status = 0;
  void *des = NULL;

  /* Before the start: no orientation detector. */
  pageRecord(&ni, NI_MODE_GRAY, 8, W, H);
  CHECK_EQ(orientation(gray, &des, &ni, NULL, &status), ERR_NOTSUPPORT);
  CHECK_EQ(status, SS_NOTSUPPORT);
  ni.InImage.XRes = 200;
  CHECK_EQ(resolution(NULL, &des, &ni, NULL, &status), ERR_NOTSUPPORT);
  CHECK_EQ(status, SS_NOTSUPPORT);
  CHECK_EQ(holeDetection(gray, &des, &ni, NULL, NULL, NULL), ERR_BADVALUE);
  CHECK_EQ(holeRepair(gray, NULL, &ni, NULL, &status, NULL), ERR_ILLEGALINPUTBUFFER);
  CHECK_EQ(status, SS_ILLEGALINPUTBUFFER);
  CHECK_EQ(formLines(gray, &des, &ni, NULL, &status), ERR_BADVALUE);
  CHECK_EQ(status, SS_BITSUNSUPPORTED);
  CHECK_EQ(noCover(gray, gray, &des, &ni, NULL, 0, NULL), ERR_BADVALUE);
  ni.InImage.ScanType = 1;
  CHECK_EQ(noCover(gray, gray, &des, &ni, NULL, 0, &status), ERR_NOTSUPPORT);
  CHECK_EQ(status, SS_ILLEGALDATA);
  CHECK_EQ(next(NULL, &des, &ni, NULL, &status), ERR_NOTAVAILABLE);
  CHECK_EQ(status, SS_ILLEGALPARAM);
  CHECK(des == NULL, "no image without a waiting one");

  CHECK_EQ(init(NULL), 0);

  /* A ruled line 400 pixels long and 3 thick, and a short word-sized mark that stays. */
  for (int y = 100; y < 103; ++y)
    for (int x = 100; x < 500; ++x) page[y * bpl + x / 8] &= (unsigned char)~(0x80 >> (x % 8));
  for (int y = 150; y < 170; ++y)
    for (int x = 200; x < 212; ++x) page[y * bpl + x / 8] &= (unsigned char)~(0x80 >> (x % 8));
  pageRecord(&ni, NI_MODE_BW, 1, W, H);
  ni.OutImage.FormLineRemoval.byteLineTypeBeRemoved = 2;
  ni.OutImage.FormLineRemoval.sLinePixelLengthIn300Dpi = -1;
  CHECK_EQ(formLines(page, &des, &ni, NULL, &status), 0);
  CHECK_EQ(status, 0);
  CHECK_EQ(ni.OutImage.BW.BytesPerLine, bpl);
  if (des) {
    const unsigned char *o = des;
    CHECK(blackBits(o + 95 * bpl, 12 * bpl) < 40, "line left: %ld black pixels", blackBits(o + 95 * bpl, 12 * bpl));
    CHECK(blackBits(o + 150 * bpl, 20 * bpl) >= 200, "mark lost: %ld", blackBits(o + 150 * bpl, 20 * bpl));
    release(des);
    des = NULL;
  }

  /* A clean page has no holes: the removal hands the page back unchanged. */
  pageRecord(&ni, NI_MODE_GRAY, 8, W, H);
  ni.InImage.BackgroundColor = 255;
  CHECK_EQ(holeRemoval(gray, &des, &ni, NULL, &status), 0);
  CHECK_EQ(status, 0);
  CHECK_EQ(ni.OutImage.ImageWidth, W);
  if (des) {
    CHECK(memcmp(des, gray, (size_t)W * H) == 0, "clean page changed");
    release(des);
    des = NULL;
  }

  /* A blank page has no text direction: the copy comes back unturned, or the detector says it cannot tell. */
  const long msg = orientation(gray, &des, &ni, NULL, &status);
  if (msg == 0) {
    CHECK(status <= SS_ROTATE0 && status >= SS_NOTFOUND, "orientation status %ld", status);
    CHECK(des != NULL, "no orientation output");
  } else {
    CHECK_EQ(msg, ERR_NOTAVAILABLE);
    CHECK_EQ(status, SS_AOFAIL);
  }
  if (des) release(des);
  CHECK_EQ(term(), 0);
  free(page);
  free(gray);
  /* No dlclose: unloading the OpenMP run-time library leaves a block of its own behind. */
  return failures ? 1 : 0;
}
