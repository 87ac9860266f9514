/* Loads the driver by its file name and runs its image-library edition through
 * the exported names, as an application that binds them at run time would.
 *   edition_client DRIVER decode IN.jpg OUT.pnm [STRIPLINES]
 *   edition_client DRIVER encode IN.pnm OUT.jpg QUALITYBYTE
 *   edition_client DRIVER edges IN.jpg
 *   edition_client DRIVER global LIBRARY IN.jpg DRIVERLOG LIBRARYLOG
 * "global" loads the image library with RTLD_GLOBAL first: the driver's own
 * calls must still reach the driver's edition. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/Pixmend.h"

typedef long (*InitLibFn)(const char *);
typedef long (*TermFn)(void);
typedef long (*DebugFn)(unsigned int, const char *);
typedef long (*FreeFn)(void *);
typedef long (*VersionFn)(long, char *);
typedef long (*CodecFn)(void *, void **, pLNIDATA, unsigned long *, long *);
typedef long (*ExifFn)(void *, void **, pLNIDATA, void *, unsigned long *, long *);
typedef long (*CropFn)(void *, void **, pLNIDATA, unsigned long *, long *, unsigned long, long *);
typedef long (*CropExFn)(void *, void **, pLNIDATA, pLDOCUMENTINFO, unsigned long *, long *, unsigned long, long *);

static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static struct {
  InitLibFn init;
  TermFn term;
  DebugFn debug;
  FreeFn freeMemory;
  VersionFn version;
  CodecFn decoder, encoder;
  ExifFn decoderExif;
  CropFn crop;
  CropExFn cropEx;
} E;

static void *bind(void *lib, const char *name) {
  void *f = dlsym(lib, name);
  if (!f) {
    fprintf(stderr, "missing export %s\n", name);
    exit(1);
  }
  return f;
}

static void *openDriver(const char *path, int flags) {
  void *lib = dlopen(path, flags);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    exit(1);
  }
  E.init = (InitLibFn)bind(lib, "InitializeLib");
  E.term = (TermFn)bind(lib, "TerminateLib");
  E.debug = (DebugFn)bind(lib, "SetDebugMode");
  E.freeMemory = (FreeFn)bind(lib, "FreeMemory");
  E.version = (VersionFn)bind(lib, "GetPixmendVersion");
  E.decoder = (CodecFn)bind(lib, "JpegDecoder");
  E.decoderExif = (ExifFn)bind(lib, "JpegDecoderEXIF");
  E.crop = (CropFn)bind(lib, "JpegCrop");
  E.encoder = (CodecFn)bind(lib, "JpegEncoder");
  E.cropEx = (CropExFn)bind(lib, "JpegCropEx");
  return lib;
}

static unsigned char *readFile(const char *path, unsigned long *size) {
  FILE *f = fopen(path, "rb");
  unsigned char *data = NULL;
  if (!f) return NULL;
  if (fseek(f, 0, SEEK_END) == 0) {
    long n = ftell(f);
    if (n > 0 && n < (1L << 28) && fseek(f, 0, SEEK_SET) == 0 && (data = malloc((size_t)n)) != NULL) {
      if (fread(data, 1, (size_t)n, f) != (size_t)n) {
        free(data);
        data = NULL;
      } else {
        *size = (unsigned long)n;
      }
    }
  }
  fclose(f);
  return data;
}

/* Binary PNM (P5/P6, maxval 255) without comments, as the tools write it. */
static unsigned char *readPnm(const char *path, unsigned *w, unsigned *h, unsigned *channels) {
  unsigned long size = 0;
  unsigned char *data = readFile(path, &size);
  if (!data) return NULL;
  char magic[3] = {0};
  unsigned maxval = 0;
  int used = 0;
  if (sscanf((const char *)data, "%2s %u %u %u%n", magic, w, h, &maxval, &used) != 4 || maxval != 255 ||
      (strcmp(magic, "P5") && strcmp(magic, "P6"))) {
    free(data);
    return NULL;
  }
  *channels = magic[1] == '5' ? 1 : 3;
  const unsigned long need = (unsigned long)*w * *h * *channels;
  if ((unsigned long)used + 1 + need > size) {
    free(data);
    return NULL;
  }
  unsigned char *px = malloc(need);
  if (px) memcpy(px, data + used + 1, need);
  free(data);
  return px;
}

static int writePnm(const char *path, const unsigned char *px, unsigned w, unsigned h, unsigned channels,
                    unsigned long stride) {
  FILE *f = fopen(path, "wb");
  if (!f) return 0;
  fprintf(f, "P%c\n%u %u\n255\n", channels == 1 ? '5' : '6', w, h);
  for (unsigned y = 0; y < h; ++y) fwrite(px + y * stride, 1, (size_t)w * channels, f);
  return fclose(f) == 0;
}

static int libjpegMapped(void) {
  FILE *f = fopen("/proc/self/maps", "r");
  char line[1024];
  int found = 0;
  if (!f) return -1;
  while (!found && fgets(line, sizeof line, f)) found = strstr(line, "libjpeg.so") != NULL;
  fclose(f);
  return found;
}

static void startEdition(void) {
  CHECK(E.init(NULL) == 0);
}

/* Decodes the whole image, or in strips of `strip` lines joined into one page. */
static long decode(unsigned char *jpeg, unsigned long size, unsigned strip, NIDATA *ni, unsigned char **page) {
  memset(ni, 0, sizeof *ni);
  ni->Size = sizeof *ni;
  ni->InImage.ScanMode = 0x80;
  ni->OutImage.Jpeg.JPEGDecodeLines = (uint16_t)strip;
  void *des = NULL;
  unsigned long n = size;
  long status = 1;
  long msg = E.decoder(jpeg, &des, ni, &n, &status);
  if (msg != 0 || strip == 0) {
    *page = des;
    return msg != 0 ? msg : status;
  }
  /* The first call read one strip; the rest follow it. */
  const unsigned long stride = ni->InImage.BytesPerLine, lines = ni->InImage.Line;
  unsigned char *all = malloc(stride * lines > 0 ? stride * lines : 1);
  unsigned long y = 0;
  for (;;) {
    const unsigned long got = lines - y < strip ? lines - y : strip;
    memcpy(all + y * stride, des, got * stride);
    E.freeMemory(des);
    des = NULL;
    y += got;
    if (y >= lines) break;
    ni->OutImage.Jpeg.JPEGDecodePosY = (uint32_t)y;
    n = size;
    msg = E.decoder(jpeg, &des, ni, &n, &status);
    if (msg != 0 || status != 0) break;
  }
  *page = all;
  return msg != 0 ? msg : status;
}

static int runDecode(int argc, char **argv) {
  unsigned long size = 0;
  unsigned char *jpeg = argc > 3 ? readFile(argv[3], &size) : NULL;
  if (!jpeg || argc < 5) return 2;
  const unsigned strip = argc > 5 ? (unsigned)atoi(argv[5]) : 0;
  startEdition();
  NIDATA ni;
  unsigned char *page = NULL;
  const long r = decode(jpeg, size, strip, &ni, &page);
  CHECK(r == 0 && page != NULL);
  if (r == 0 && page) {
    CHECK(ni.InImage.BitsPerPixel == 8 || ni.InImage.BitsPerPixel == 24);
    CHECK(writePnm(argv[4], page, ni.InImage.Pixel, ni.InImage.Line, ni.InImage.BitsPerPixel / 8,
                   ni.InImage.BytesPerLine));
  }
  fprintf(stderr, "libjpeg mapped: %d\n", libjpegMapped());
  if (strip) free(page);
  else E.freeMemory(page);
  CHECK(E.term() == 0);
  free(jpeg);
  return failures ? 1 : 0;
}

static int runEncode(int argc, char **argv) {
  unsigned w = 0, h = 0, channels = 0;
  unsigned char *px = argc > 5 ? readPnm(argv[3], &w, &h, &channels) : NULL;
  if (!px) return 2;
  startEdition();
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = channels == 1 ? NI_MODE_GRAY : NI_MODE_RGB;
  ni.InImage.BitsPerPixel = (uint8_t)(channels * 8);
  ni.InImage.SamplePerPixel = (uint8_t)channels;
  ni.InImage.Pixel = w;
  ni.InImage.Line = h;
  ni.InImage.BytesPerLine = w * channels;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
  ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = (uint8_t)strtoul(argv[5], NULL, 0);
  void *des = NULL;
  unsigned long size = 0;
  long status = 1;
  CHECK(E.encoder(px, &des, &ni, &size, &status) == 0 && status == 0 && size > 0);
  CHECK((ni.OutImage.OutMode & 0x80) != 0 && ni.OutImage.ImageWidth == w && ni.OutImage.ImageHeight == h);
  FILE *f = fopen(argv[4], "wb");
  CHECK(f && des && fwrite(des, 1, size, f) == size);
  if (f) CHECK(fclose(f) == 0);
  E.freeMemory(des);
  CHECK(E.term() == 0);
  free(px);
  return failures ? 1 : 0;
}

static void encodeFails(unsigned bits, unsigned char mode, long wantMsg, long wantStatus) {
  unsigned char px[64 * 8 * 2];
  memset(px, 0x80, sizeof px);
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = mode;
  ni.InImage.BitsPerPixel = (uint8_t)bits;
  ni.InImage.Pixel = 64;
  ni.InImage.Line = 8;
  ni.InImage.BytesPerLine = (64 * bits + 7) / 8;
  ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
  void *des = NULL;
  unsigned long size = 0;
  long status = 0;
  CHECK(E.encoder(px, &des, &ni, &size, &status) == wantMsg);
  CHECK(status == wantStatus);
  CHECK(des == NULL);
}

static int runEdges(int argc, char **argv) {
  unsigned long size = 0;
  unsigned char *jpeg = argc > 3 ? readFile(argv[3], &size) : NULL;
  if (!jpeg) return 2;
  /* Two starts, one stop: libjpeg stays; the second stop lets it go. */
  CHECK(E.init(NULL) == 0);
  CHECK(E.init(NULL) == 0);
  CHECK(libjpegMapped() == 1);
  CHECK(E.term() == 0);
  CHECK(libjpegMapped() == 1);

  char buf[32];
  memset(buf, 'x', sizeof buf);
  CHECK(E.version(4, buf) == 4 && memcmp(buf, "1.2.", 4) == 0 && buf[4] == 'x');
  CHECK(E.version(16, buf) == 9 && strcmp(buf, "1.2.174.2") == 0);
  CHECK(E.version(16, NULL) == 0);

  /* Strips must be whole MCU rows of 16 lines. */
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = 0x80;
  ni.OutImage.Jpeg.JPEGDecodeLines = 20;
  void *des = NULL;
  unsigned long n = size;
  long status = 0;
  CHECK(E.decoder(jpeg, &des, &ni, &n, &status) == -4003 && status == -1007 && des == NULL);
  /* No destination: the header alone fills the geometry. */
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = 0x80;
  status = 1;
  CHECK(E.decoder(jpeg, NULL, &ni, &n, &status) == 0 && status == 0);
  CHECK(ni.InImage.Pixel > 0 && ni.InImage.Line > 0 && ni.InImage.BitsPerPixel >= 8);
  CHECK(ni.InImage.BytesPerLine == (ni.InImage.Pixel * ni.InImage.BitsPerPixel + 7) / 8);

  encodeFails(1, NI_MODE_BW, -4003, -1006);
  encodeFails(16, NI_MODE_GRAY, -4002, -1014);

  /* Crop and deskew asked for: this edition keeps the page and the setting. */
  unsigned char page[64 * 48];
  for (unsigned i = 0; i < sizeof page; ++i) page[i] = (unsigned char)(i * 7);
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.SamplePerPixel = 1;
  ni.InImage.Pixel = 64;
  ni.InImage.Line = 48;
  ni.InImage.BytesPerLine = 64;
  ni.InImage.XRes = ni.InImage.YRes = 200;
  ni.OutImage.AutoCrop = 0x01;
  ni.OutImage.OutMode = NI_MODE_GRAY;
  unsigned long outSize = 0;
  long strip = 0;
  des = NULL;
  status = 1;
  CHECK(E.cropEx(page, &des, &ni, NULL, &outSize, &status, 0, &strip) == 0 && status == 0);
  CHECK(ni.OutImage.AutoCrop == 0x01);
  CHECK(ni.OutImage.ImageWidth == 64 && ni.OutImage.ImageHeight == 48 && strip == 48);
  CHECK(des != NULL && memcmp(des, page, sizeof page) == 0);
  E.freeMemory(des);

  CHECK(E.term() == 0);
  CHECK(libjpegMapped() == 0);
  free(jpeg);
  return failures ? 1 : 0;
}

static int logHas(const char *path, const char *text) {
  FILE *f = fopen(path, "r");
  char line[4096];
  int found = 0;
  if (!f) return 0;
  while (!found && fgets(line, sizeof line, f)) found = strstr(line, text) != NULL;
  fclose(f);
  return found;
}

static int runGlobal(int argc, char **argv, const char *driver) {
  if (argc < 7) return 2;
  void *library = dlopen(argv[3], RTLD_NOW | RTLD_GLOBAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  DebugFn libraryDebug = (DebugFn)bind(library, "SetDebugMode");
  CHECK(libraryDebug(1, argv[6]) == 0);
  openDriver(driver, RTLD_NOW | RTLD_LOCAL);
  CHECK(E.debug(1, argv[5]) == 0);
  unsigned long size = 0;
  unsigned char *jpeg = readFile(argv[4], &size);
  if (!jpeg) return 2;
  startEdition();
  /* The crop pipeline calls the decoder and the encoder inside the driver. */
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = 0x80;
  ni.OutImage.AutoCrop = 0x04; /* a fixed size: decoded, cut and encoded again */
  ni.OutImage.ImageWidth = 120;
  ni.OutImage.ImageHeight = 100;
  ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
  ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = 0x2A;
  void *des = NULL;
  unsigned long outSize = 0;
  long strip = 0, status = 1;
  CHECK(E.crop(jpeg, &des, &ni, &outSize, &status, size, &strip) == 0 && status == 0);
  CHECK(des != NULL && outSize > 0 && ni.OutImage.ImageWidth == 120 && ni.OutImage.ImageHeight == 100);
  E.freeMemory(des);
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = 0x80;
  des = NULL;
  outSize = size;
  status = 1;
  CHECK(E.decoderExif(jpeg, &des, &ni, NULL, &outSize, &status) == 0 && status == 0 && des != NULL);
  E.freeMemory(des);
  CHECK(E.term() == 0);
  CHECK(E.debug(0, "/tmp/") == 0);
  CHECK(libraryDebug(0, "/tmp/") == 0);
  char path[600];
  snprintf(path, sizeof path, "%s/PMJPGDebugLog.Log", argv[5]);
  /* Each line names the edition's source and the operation. */
  CHECK(logHas(path, "[./Interface.c:") && logHas(path, "] JpegCropEx In") && logHas(path, "] JpegDecoder In"));
  snprintf(path, sizeof path, "%s/DebugLog.Log", argv[6]);
  CHECK(!logHas(path, "JpegDecoder") && !logHas(path, "JpegEncoder") && !logHas(path, "JpegCrop") && !logHas(path, "InitializeLib"));
  free(jpeg);
  return failures ? 1 : 0;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s DRIVER decode|encode|edges|global ...\n", argv[0]);
    return 2;
  }
  const char *mode = argv[2];
  int r;
  if (!strcmp(mode, "global")) {
    r = runGlobal(argc, argv, argv[1]);
  } else {
    openDriver(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!strcmp(mode, "decode")) r = runDecode(argc, argv);
    else if (!strcmp(mode, "encode")) r = runEncode(argc, argv);
    else if (!strcmp(mode, "edges")) r = runEdges(argc, argv);
    else r = 2;
  }
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return r;
}
