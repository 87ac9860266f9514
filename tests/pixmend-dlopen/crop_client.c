/* Loads libPixmend by its file name and crops a drawn page through the crop
 * exports bound by name: a document turned 3 degrees clockwise on a dark
 * plate comes back upright at its size with its angle (sheet-fed and
 * flatbed), the continuous feed and read agree with each other, and the
 * calling protocol's refusals hold.
 * Usage: pixmend_crop_client LIBRARY */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../support/CCheck.h"
#include "core/Pixmend.h"

typedef long (*FeedFn)(void *, void **, pLNIDATA, pLDOCUMENTINFO, long *, long *);
typedef long (*ReadFn)(void *, void **, pLNIDATA, void *, long *, long);
typedef long (*WholeFn)(void *, void **, pLNIDATA, pLDOCUMENTINFO, long *);
typedef long (*FreeFn)(void *);

enum { W = 900, H = 1100, DOC_W = 600, DOC_H = 800, DPI = 200 };
static const double kAngle = 3.0; /* degrees, clockwise on the page */

/* A light document with dark bars, turned about the page centre, 4x4 samples a pixel. */
static void drawPage(unsigned char *page) {
  const double a = kAngle * 3.14159265358979323846 / 180.0, c = cos(a), s = sin(a);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int sum = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const double dx = x + (i + 0.5) / 4 - W / 2.0, dy = y + (j + 0.5) / 4 - H / 2.0;
          /* Back into the document's own frame. */
          const double u = dx * c + dy * s + DOC_W / 2.0, v = -dx * s + dy * c + DOC_H / 2.0;
          int level = 30;
          if (u >= 0 && v >= 0 && u < DOC_W && v < DOC_H) {
            level = 235;
            if (u > 60 && u < DOC_W - 60 - ((int)v / 40 % 3) * 80 && v > 60 && v < DOC_H - 60 && (int)v % 40 < 10)
              level = 40;
          }
          sum += level;
        }
      page[(size_t)y * W + x] = (unsigned char)((sum + 8) / 16);
    }
}

static void pageRecord(NIDATA *ni, int scanType) {
  memset(ni, 0, sizeof *ni);
  ni->Size = sizeof *ni;
  ni->InImage.ScanType = (uint8_t)scanType;
  ni->InImage.ScanMode = NI_MODE_GRAY;
  ni->InImage.BitsPerPixel = 8;
  ni->InImage.SamplePerPixel = 1;
  ni->InImage.Pixel = W;
  ni->InImage.Line = H;
  ni->InImage.BytesPerLine = W;
  ni->InImage.XRes = ni->InImage.YRes = DPI;
  ni->InImage.CurPages = 1;
  ni->InImage.BackgroundColor = 128;
  ni->OutImage.OutMode = NI_MODE_GRAY;
  ni->OutImage.AutoCrop = 0x11;
  ni->OutImage.Rotate = 1;
}

static void *bindExport(void *lib, const char *name) {
  void *p = dlsym(lib, name);
  CHECK(p != NULL, "missing export %s", name);
  return p;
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
  FeedFn feed = (FeedFn)bindExport(lib, "DeskewCropCont");
  ReadFn read = (ReadFn)bindExport(lib, "GetDeskewCropContImage");
  WholeFn whole = (WholeFn)bindExport(lib, "DeskewCrop");
  FreeFn release = (FreeFn)bindExport(lib, "FreeMemory");
  WholeFn next = (WholeFn)bindExport(lib, "GetMultipleImage");
  if (!feed || !read || !whole || !release || !next) return 1;
  unsigned char *page = malloc((size_t)W * H);
  if (!page) return 1;
  drawPage(page);

  /* The whole page: upright, at its size less 0.02 inch a side, with its angle. */
  NIDATA ni;
  DOCUMENTINFO info;
  void *des = NULL;
  long status = 1;
  pageRecord(&ni, 1);
  memset(&info, 0, sizeof info);
  CHECK_EQ(whole(page, &des, &ni, &info, &status), 0);
  CHECK_EQ(status, 0);
  CHECK(fabs(info.fSkewedAngle - kAngle) <= 0.1, "angle %f", (double)info.fSkewedAngle);
  const long step = (long)(0.02 * DPI + 0.5);
  CHECK(labs((long)ni.OutImage.ImageWidth - (DOC_W - 2 * step)) <= 5, "width %u", ni.OutImage.ImageWidth);
  CHECK(labs((long)ni.OutImage.ImageHeight - (DOC_H - 2 * step)) <= 5, "height %u", ni.OutImage.ImageHeight);
  if (des) {
    /* Inside the document: no plate left, and the bars' rows run level. */
    const unsigned char *o = des;
    const long ow = ni.OutImage.ImageWidth, oh = ni.OutImage.ImageHeight;
    long dark = 0;
    for (long y = 10; y < oh - 10; ++y) CHECK(o[y * ow + 10] > 150 && o[y * ow + ow - 11] > 150, "edge at row %ld", y);
    for (long y = 0; y < oh; ++y) {
      const int a = o[y * ow + 70] < 128, b = o[y * ow + 300] < 128;
      dark += a != b;
    }
    /* Unturned, every bar row would differ (12 pixels of rise over 230); an edge row each side may. */
    CHECK(dark <= 40, "%ld rows where the bar's two ends differ", dark);
    release(des);
    des = NULL;
  }

  /* Continuous: reset, feed, read; the read gives what the feed announced. */
  long request = -7;
  CHECK_EQ(feed(NULL, NULL, &ni, NULL, &status, &request), 0);
  CHECK_EQ(request, -7);
  pageRecord(&ni, 1);
  CHECK_EQ(feed(page, &des, &ni, &info, &status, &request), 0);
  CHECK(request >= 0, "request lines %ld", request);
  const uint32_t fedW = ni.OutImage.ImageWidth, fedH = ni.OutImage.ImageHeight;
  CHECK(fedW > 0 && fedH > 0, "fed size %ux%u", fedW, fedH);
  CHECK_EQ(read(page, &des, &ni, NULL, &status, 0), 0);
  CHECK_EQ(ni.OutImage.ImageWidth, fedW);
  CHECK_EQ(ni.OutImage.ImageHeight, fedH);
  CHECK(des != NULL, "no image");
  /* A second read has no feed to consume; it resets the engine. */
  void *again = NULL;
  CHECK_EQ(read(page, &again, &ni, NULL, &status, 0), ERR_BADVALUE);
  CHECK_EQ(status, SS_ILLEGALDATA);
  CHECK(again == NULL, "no output on a refusal");
  if (des) release(des);
  des = NULL;

  /* Refusals. */
  CHECK_EQ(feed(page, &des, NULL, NULL, &status, &request), ERR_BADVALUE);
  CHECK_EQ(status, SS_BADVALUE);
  CHECK_EQ(feed(NULL, &des, &ni, NULL, &status, &request), ERR_ILLEGALINPUTBUFFER);
  CHECK_EQ(status, SS_ILLEGALINPUTBUFFER);
  pageRecord(&ni, 0);
  CHECK_EQ(feed(page, &des, &ni, NULL, &status, &request), ERR_NOTSUPPORT);
  CHECK_EQ(status, SS_ILLEGALDATA);
  /* A flatbed page: the one document comes back deskewed at its size, nothing waits. */
  CHECK_EQ(whole(page, &des, &ni, &info, &status), 0);
  CHECK_EQ(status, 0);
  CHECK(des != NULL, "no flatbed document");
  CHECK(labs((long)ni.OutImage.ImageWidth - DOC_W) <= 12, "flatbed width %u", ni.OutImage.ImageWidth);
  CHECK(labs((long)ni.OutImage.ImageHeight - DOC_H) <= 12, "flatbed height %u", ni.OutImage.ImageHeight);
  CHECK(fabs(fabs(info.fSkewedAngle) - kAngle) <= 0.3, "flatbed angle %f", (double)info.fSkewedAngle);
  if (des) release(des);
  des = NULL;
  CHECK_EQ(next(NULL, &des, &ni, NULL, &status), ERR_NOTAVAILABLE);
  CHECK_EQ(status, SS_ILLEGALPARAM);
  pageRecord(&ni, 1);
  ni.InImage.ScanMode = NI_MODE_BW;
  CHECK_EQ(whole(page, &des, &ni, NULL, &status), ERR_BADVALUE);
  CHECK_EQ(status, SS_BADMODE);
  CHECK(des == NULL, "no output on a refusal");
  free(page);
  /* No dlclose: unloading the OpenMP run-time library leaves a block of its own behind. */
  return failures ? 1 : 0;
}
