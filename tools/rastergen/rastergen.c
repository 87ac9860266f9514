/* Writes a CUPS raster file with exactly the page header fields asked for,
 * for the filter's tests; can also write damaged files.
 *
 *   qv_rastergen OUT [key=value ...]      (--help: this usage; OUT may not start with '-')
 *
 * pages=N  width=PX  height=PX  bpp=1|8|24  cspace=N (cups_cspace_t)  res=DPI
 * pagesize=WxH (points)  margins=L,B  bbox=L,B,R,T  media=N  tray=N  duplex=0|1
 * tumble=0|1  copies=N  collate=0|1  orientation=N  intN=V (cupsInteger[N])
 * fill=white|black|ramp  sizes=WxH/WxH/... (page size per page)
 * set=FIELD:VALUE  the first page header's 32-bit field FIELD (a name below) holds
 *                  VALUE as written, also values outside the field's enum (up to 8)
 * bad=none|sync|cut|truncate|bpl|huge|bits2|cut2|data2
 *   sync      a file that does not start with a raster sync word
 *   cut       the file ends inside the first page header
 *   truncate  the last page loses half its data
 *   bpl       the second page header has a wrong bytes-per-line value
 *   huge      one page header of 2^28 pixels width and no data
 *   bits2     the second page header says 0 bits per pixel
 *   cut2      the file ends inside the second page header
 *   data2     the file ends inside the second page's data
 * (bpl, bits2, cut2 and data2 write at least two pages, uncompressed.) */
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cups/raster.h>

typedef struct Options {
  int pages;
  unsigned width, height, bpp, cspace, res;
  unsigned pageW[64], pageH[64];
  int sizeCount;
  unsigned margins[2];
  unsigned bbox[4];
  unsigned media, tray, duplex, tumble, copies, collate, orientation;
  unsigned integers[16];
  char fill[16];
  char bad[16];
  int setCount;
  size_t setOffset[8];
  unsigned setValue[8];
} Options;

/* Header fields that set= may write. */
static const struct {
  const char* name;
  size_t offset;
} kFields[] = {
#define F(n) {#n, offsetof(cups_page_header2_t, n)}
    F(AdvanceMedia),  F(Collate),      F(CutMedia),     F(Duplex),         F(InsertSheet),
    F(Jog),           F(LeadingEdge),  F(ManualFeed),   F(MirrorPrint),    F(NegativePrint),
    F(Orientation),   F(OutputFaceUp), F(Separations),  F(TraySwitch),     F(Tumble),
    F(cupsColorOrder), F(cupsColorSpace), F(NumCopies), F(cupsBytesPerLine), F(cupsBitsPerPixel),
#undef F
};

static int ParseSet(Options* o, const char* text) {
  const char* colon = strchr(text, ':');
  if (!colon || o->setCount >= 8) return -1;
  for (size_t i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
    if (strlen(kFields[i].name) == (size_t)(colon - text) &&
        strncmp(kFields[i].name, text, (size_t)(colon - text)) == 0) {
      o->setOffset[o->setCount] = kFields[i].offset;
      o->setValue[o->setCount] = (unsigned)strtoul(colon + 1, NULL, 0);
      ++o->setCount;
      return 0;
    }
  }
  return -1;
}

static int ParseSizes(Options* o, const char* text) {
  int n = 0;
  const char* p = text;
  while (*p && n < 64) {
    unsigned w, h;
    if (sscanf(p, "%ux%u", &w, &h) != 2) return -1;
    o->pageW[n] = w;
    o->pageH[n] = h;
    ++n;
    p = strchr(p, '/');
    if (!p) break;
    ++p;
  }
  o->sizeCount = n;
  return 0;
}

static int ParseOption(Options* o, const char* arg) {
  const char* eq = strchr(arg, '=');
  if (!eq) return -1;
  size_t klen = (size_t)(eq - arg);
  const char* v = eq + 1;
  unsigned u = (unsigned)strtoul(v, NULL, 10);
#define KEY(name) (klen == strlen(name) && strncmp(arg, name, klen) == 0)
  if (KEY("pages")) o->pages = atoi(v);
  else if (KEY("width")) o->width = u;
  else if (KEY("height")) o->height = u;
  else if (KEY("bpp")) o->bpp = u;
  else if (KEY("cspace")) o->cspace = u;
  else if (KEY("res")) o->res = u;
  else if (KEY("pagesize") || KEY("sizes")) return ParseSizes(o, v);
  else if (KEY("margins")) return sscanf(v, "%u,%u", &o->margins[0], &o->margins[1]) == 2 ? 0 : -1;
  else if (KEY("bbox"))
    return sscanf(v, "%u,%u,%u,%u", &o->bbox[0], &o->bbox[1], &o->bbox[2], &o->bbox[3]) == 4 ? 0 : -1;
  else if (KEY("media")) o->media = u;
  else if (KEY("tray")) o->tray = u;
  else if (KEY("duplex")) o->duplex = u;
  else if (KEY("tumble")) o->tumble = u;
  else if (KEY("copies")) o->copies = u;
  else if (KEY("collate")) o->collate = u;
  else if (KEY("orientation")) o->orientation = u;
  else if (KEY("fill")) snprintf(o->fill, sizeof o->fill, "%s", v);
  else if (KEY("bad")) snprintf(o->bad, sizeof o->bad, "%s", v);
  else if (KEY("set")) return ParseSet(o, v);
  else if (klen > 3 && strncmp(arg, "int", 3) == 0) {
    int i = atoi(arg + 3);
    if (i < 0 || i > 15) return -1;
    o->integers[i] = u;
  } else return -1;
#undef KEY
  return 0;
}

static void MakeHeader(const Options* o, int page, cups_page_header2_t* h) {
  memset(h, 0, sizeof *h);
  int s = o->sizeCount == 0 ? 0 : (page < o->sizeCount ? page : o->sizeCount - 1);
  h->PageSize[0] = o->sizeCount ? o->pageW[s] : 595;
  h->PageSize[1] = o->sizeCount ? o->pageH[s] : 842;
  h->HWResolution[0] = h->HWResolution[1] = o->res;
  h->Margins[0] = o->margins[0];
  h->Margins[1] = o->margins[1];
  memcpy(h->ImagingBoundingBox, o->bbox, sizeof o->bbox);
  h->cupsWidth = o->width;
  h->cupsHeight = o->height;
  h->cupsBitsPerPixel = o->bpp;
  h->cupsBitsPerColor = o->bpp == 24 ? 8 : o->bpp;
  h->cupsColorOrder = CUPS_ORDER_CHUNKED;
  h->cupsColorSpace = (cups_cspace_t)o->cspace;
  h->cupsBytesPerLine = (o->width * o->bpp + 7) / 8;
  h->cupsMediaType = o->media;
  h->MediaPosition = o->tray;
  h->Duplex = o->duplex;
  h->Tumble = o->tumble;
  h->NumCopies = o->copies;
  h->Collate = o->collate;
  h->Orientation = (cups_orient_t)o->orientation;
  memcpy(h->cupsInteger, o->integers, sizeof o->integers);
  snprintf(h->MediaClass, sizeof h->MediaClass, "PwgRaster");
}

static void FillLine(const Options* o, unsigned y, unsigned char* line, unsigned bpl) {
  if (strcmp(o->fill, "black") == 0) {
    memset(line, o->bpp == 1 ? 0xFF : 0x00, bpl);
  } else if (strcmp(o->fill, "ramp") == 0) {
    for (unsigned x = 0; x < bpl; ++x) line[x] = (unsigned char)((x + y) & 0xFF);
  } else {
    memset(line, o->bpp == 1 ? 0x00 : 0xFF, bpl);
  }
}

static int WritePages(const char* path, const Options* o, cups_mode_t mode, long* lastDataOffset) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -1;
  cups_raster_t* ras = cupsRasterOpen(fd, mode);
  if (!ras) {
    close(fd);
    return -1;
  }
  int rc = 0;
  for (int p = 0; p < o->pages && rc == 0; ++p) {
    cups_page_header2_t h;
    MakeHeader(o, p, &h);
    if (!cupsRasterWriteHeader2(ras, &h)) {
      rc = -1;
      break;
    }
    if (lastDataOffset) *lastDataOffset = lseek(fd, 0, SEEK_CUR);
    unsigned char* line = malloc(h.cupsBytesPerLine ? h.cupsBytesPerLine : 1);
    if (!line) {
      rc = -1;
      break;
    }
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      FillLine(o, y, line, h.cupsBytesPerLine);
      if (cupsRasterWritePixels(ras, line, h.cupsBytesPerLine) != h.cupsBytesPerLine) rc = -1;
    }
    free(line);
  }
  cupsRasterClose(ras);
  close(fd);
  return rc;
}

/* Patches a 32-bit field of the header of page `page` in an uncompressed file. */
static int PatchHeader(const char* path, const Options* o, int page, size_t offset, unsigned value) {
  cups_page_header2_t h;
  MakeHeader(o, 0, &h);
  long pageBytes = (long)sizeof h + (long)h.cupsBytesPerLine * h.cupsHeight;
  long at = 4 + pageBytes * page + (long)offset;
  int fd = open(path, O_WRONLY);
  if (fd < 0) return -1;
  int rc = pwrite(fd, &value, sizeof value, at) == (ssize_t)sizeof value ? 0 : -1;
  close(fd);
  return rc;
}

static const char kUsage[] =
    "usage: qv_rastergen OUT [key=value ...]\n"
    "  pages=N width=PX height=PX bpp=1|8|24 cspace=N res=DPI pagesize=WxH margins=L,B\n"
    "  bbox=L,B,R,T media=N tray=N duplex=0|1 tumble=0|1 copies=N collate=0|1\n"
    "  orientation=N intN=V fill=white|black|ramp sizes=WxH/WxH/... set=FIELD:VALUE\n"
    "  bad=none|sync|cut|truncate|bpl|huge|bits2|cut2|data2\n";

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stderr);
    return 0;
  }
  if (argc < 2) {
    fputs(kUsage, stderr);
    return 2;
  }
  /* An option taken for the output name would become a file of that name. */
  if (argv[1][0] == '-') {
    fprintf(stderr, "qv_rastergen: output name %s starts with '-' (write ./%s for such a file)\n", argv[1], argv[1]);
    return 2;
  }
  Options o;
  memset(&o, 0, sizeof o);
  o.pages = 1;
  o.width = 64;
  o.height = 32;
  o.bpp = 8;
  o.cspace = CUPS_CSPACE_W;
  o.res = 600;
  o.copies = 1;
  snprintf(o.fill, sizeof o.fill, "white");
  snprintf(o.bad, sizeof o.bad, "none");
  for (int i = 2; i < argc; ++i) {
    if (ParseOption(&o, argv[i]) != 0) {
      fprintf(stderr, "qv_rastergen: bad argument %s\n", argv[i]);
      return 2;
    }
  }
  const char* out = argv[1];
  if (strcmp(o.bad, "sync") == 0) {
    FILE* f = fopen(out, "wb");
    if (!f) return 1;
    fputs("NOTARASTERFILE-NOTARASTERFILE", f);
    fclose(f);
    return 0;
  }
  if (strcmp(o.bad, "huge") == 0) {
    o.width = 1u << 28;
    o.height = 1;
    o.pages = 1;
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 1;
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    cups_page_header2_t h;
    MakeHeader(&o, 0, &h);
    int ok = ras && cupsRasterWriteHeader2(ras, &h);
    if (ras) cupsRasterClose(ras);
    close(fd);
    return ok ? 0 : 1;
  }
  if (strcmp(o.bad, "bpl") == 0) {
    if (o.pages < 2) o.pages = 2;
    if (WritePages(out, &o, CUPS_RASTER_WRITE, NULL) != 0) return 1;
    return PatchHeader(out, &o, 1, offsetof(cups_page_header2_t, cupsBytesPerLine), 3) == 0 ? 0 : 1;
  }
  if (strcmp(o.bad, "bits2") == 0 || strcmp(o.bad, "cut2") == 0 || strcmp(o.bad, "data2") == 0) {
    if (o.pages < 2) o.pages = 2;
    if (WritePages(out, &o, CUPS_RASTER_WRITE, NULL) != 0) return 1;
    if (strcmp(o.bad, "bits2") == 0)
      return PatchHeader(out, &o, 1, offsetof(cups_page_header2_t, cupsBitsPerPixel), 0) == 0 ? 0 : 1;
    cups_page_header2_t h;
    MakeHeader(&o, 0, &h);
    const long second = 4 + (long)sizeof h + (long)h.cupsBytesPerLine * h.cupsHeight;
    const long keep = strcmp(o.bad, "cut2") == 0
                          ? second + 100
                          : second + (long)sizeof h + (long)h.cupsBytesPerLine * h.cupsHeight / 2;
    return truncate(out, keep) == 0 ? 0 : 1;
  }
  if (strcmp(o.bad, "truncate") == 0) {
    long lastData = 0;
    if (WritePages(out, &o, CUPS_RASTER_WRITE, &lastData) != 0) return 1;
    cups_page_header2_t h;
    MakeHeader(&o, o.pages - 1, &h);
    long keep = lastData + (long)h.cupsBytesPerLine * h.cupsHeight / 2;
    return truncate(out, keep) == 0 ? 0 : 1;
  }
  if (strcmp(o.bad, "cut") == 0) {
    if (WritePages(out, &o, CUPS_RASTER_WRITE, NULL) != 0) return 1;
    return truncate(out, 4 + 100) == 0 ? 0 : 1;
  }
  if (strcmp(o.bad, "none") != 0) {
    fprintf(stderr, "qv_rastergen: unknown damage %s\n", o.bad);
    return 2;
  }
  if (o.setCount > 0) {
    if (WritePages(out, &o, CUPS_RASTER_WRITE, NULL) != 0) return 1;
    for (int i = 0; i < o.setCount; ++i)
      if (PatchHeader(out, &o, 0, o.setOffset[i], o.setValue[i]) != 0) return 1;
    return 0;
  }
  return WritePages(out, &o, CUPS_RASTER_WRITE_COMPRESSED, NULL) == 0 ? 0 : 1;
}
