/* Worked example of libPixmend: read a scanned page (binary PGM or PPM), crop and deskew it,
 * test it for blank and save it as a CCITT Group 4 TIFF file.
 *
 *   cc -std=c11 deskew_page.c $(pkg-config --cflags --libs Pixmend) -o deskew_page
 *   ./deskew_page page.pnm 300 page.tif
 *
 * Prints one line: "page WIDTH HEIGHT ANGLE", or "blank" (no file is written then).
 * Exit status 0 on success, 1 on a failure (the reason goes to standard error). */
#include <Pixmend.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Largest page this example reads: A3 at 600 dpi in colour is about 210 MB. */
#define MAX_PAGE_BYTES (512u * 1024u * 1024u)
/* The feeder's backing behind the sheet is dark; the library fills the corners left
 * by the deskew with white. */
#define BACKING_LEVEL 0
#define FILL_WHITE 255

struct page {
  uint8_t *pixels;
  uint32_t width, height, channels; /* channels 1 (PGM) or 3 (PPM) */
};

/* Reads one whitespace-separated header number of a PNM file, skipping comments. */
static int read_number(FILE *f, uint32_t *value) {
  int c;
  do {
    c = getc(f);
    if (c == '#')
      while (c != '\n' && c != EOF) c = getc(f);
  } while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  uint64_t v = 0;
  int digits = 0;
  for (; c >= '0' && c <= '9' && digits < 10; c = getc(f), digits++) v = v * 10 + (uint64_t)(c - '0');
  if (digits == 0 || v > UINT32_MAX) return -1;
  *value = (uint32_t)v; /* c, the one whitespace after the number, is consumed */
  return 0;
}

static int read_pnm(const char *path, struct page *p) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "%s: %s\n", path, strerror(errno));
    return -1;
  }
  char magic[2] = {0};
  uint32_t maxval = 0;
  int ok = fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6') &&
           read_number(f, &p->width) == 0 && read_number(f, &p->height) == 0 && read_number(f, &maxval) == 0 &&
           maxval == 255 && p->width > 0 && p->height > 0;
  p->channels = magic[1] == '6' ? 3 : 1;
  const uint64_t bytes = (uint64_t)p->width * p->height * p->channels;
  ok = ok && p->width <= UINT16_MAX && bytes <= MAX_PAGE_BYTES;
  p->pixels = ok ? malloc((size_t)bytes) : NULL;
  ok = p->pixels && fread(p->pixels, 1, (size_t)bytes, f) == bytes;
  fclose(f);
  if (!ok) {
    fprintf(stderr, "%s: not an 8-bit binary PGM or PPM page of at most %u bytes\n", path, MAX_PAGE_BYTES);
    free(p->pixels);
    p->pixels = NULL;
  }
  return ok ? 0 : -1;
}

/* Describes an unpadded gray or colour image of width x height pixels as the input. */
static void describe_input(NIDATA *ni, uint32_t width, uint32_t height, uint32_t channels) {
  ni->InImage.ScanMode = channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  ni->InImage.BitsPerPixel = (uint8_t)(8 * channels);
  ni->InImage.SamplePerPixel = (uint8_t)channels;
  ni->InImage.x = 0;
  ni->InImage.y = 0;
  ni->InImage.Pixel = width;
  ni->InImage.Line = height;
  ni->InImage.BytesPerLine = width * channels;
}

static int write_file(const char *path, const void *data, size_t size) {
  FILE *f = fopen(path, "wb");
  int ok = f && fwrite(data, 1, size, f) == size;
  if (f && fclose(f) != 0) ok = 0;
  if (!ok) fprintf(stderr, "%s: cannot write\n", path);
  return ok ? 0 : -1;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PAGE.pnm DPI OUT.tif\n", argv[0]);
    return 1;
  }
  const int dpi = atoi(argv[2]);
  struct page in = {0};
  if (dpi < 50 || dpi > 1200 || read_pnm(argv[1], &in) != 0) return 1;

  InitializeLib(NULL); /* counted: pair every start with one TerminateLib */
  int rc = 1;
  long status = 0, msg;
  uint8_t *page = NULL; /* the library's block: released with FreeMemory */
  uint32_t width, height;
  size_t tiff_bytes;

  /* The page as the scanner delivered it. */
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  describe_input(&ni, in.width, in.height, in.channels);
  ni.InImage.ScanType = 1; /* feeder front side: the sheet lies on the dark backing */
  ni.InImage.CurPages = 1;
  ni.InImage.XRes = ni.InImage.YRes = (uint16_t)dpi;
  ni.InImage.ScanTypeMaxWidth = (uint16_t)in.width;
  ni.InImage.BackgroundColor = BACKING_LEVEL;

  /* Crop to the sheet (AutoCrop 0x01) and deskew it (Rotate 1): without Rotate 1 the
   * page comes back as the tilted sheet's bounding box. */
  ni.OutImage.OutMode = ni.InImage.ScanMode;
  ni.OutImage.AutoCrop = 0x01;
  ni.OutImage.Rotate = 1;
  ni.OutImage.Gray.BackgroundColor = FILL_WHITE;
  ni.OutImage.Color.BackgroundColorR = ni.OutImage.Color.BackgroundColorG = ni.OutImage.Color.BackgroundColorB =
      FILL_WHITE;
  DOCUMENTINFO doc;
  memset(&doc, 0, sizeof doc);
  msg = DeskewCrop(in.pixels, (void **)&page, &ni, &doc, &status);
  if (msg != ERR_SUCCESS || status == SS_BLANKPAGE || !page) {
    /* SS_BLANKPAGE here: no sheet was found on the backing. */
    fprintf(stderr, "DeskewCrop: result %ld, status %ld\n", msg, status);
    goto done;
  }
  width = ni.OutImage.ImageWidth;
  height = ni.OutImage.ImageHeight;

  /* The cropped page is the input of the next steps: packed rows of the output mode. */
  describe_input(&ni, width, height, in.channels);
  ni.OutImage.BlankThreshold = 50; /* the backend's default sensitivity */
  msg = BlankPageDetection(page, NULL, &ni, NULL, &status);
  if (msg != ERR_SUCCESS) {
    fprintf(stderr, "BlankPageDetection: result %ld, status %ld\n", msg, status);
    goto done;
  }
  if (status == SS_BLANKPAGE) {
    printf("blank\n");
    rc = 0;
    goto done;
  }

  /* Bilevel by the dynamic threshold, then G4 in a TIFF file (BW.Compression 1). The
   * binarization works in place; the G4 step puts a new block into page and releases the
   * old one, which was the library's own. */
  ni.OutImage.OutMode = NI_MODE_BW;
  ni.OutImage.BW.BytesPerLine = (uint16_t)((width + 7) / 8);
  ni.OutImage.BW.Compression = 1;
  msg = lThreshold(page, (void **)&page, &ni, NULL, &status);
  if (msg != ERR_SUCCESS) {
    fprintf(stderr, "lThreshold: result %ld, status %ld\n", msg, status);
    goto done;
  }
  tiff_bytes = (size_t)ni.OutImage.BW.G4SizeHighByte << 16 |
               (size_t)ni.OutImage.BW.G4SizeMedianByte << 8 | ni.OutImage.BW.G4SizeLowByte;
  if (write_file(argv[3], page, tiff_bytes) != 0) goto done;
  /* The sign of fSkewedAngle: positive for a sheet turned clockwise. */
  printf("page %u %u %.2f\n", width, height, doc.fSkewedAngle);
  rc = 0;

done:
  FreeMemory(page);
  free(in.pixels);
  TerminateLib();
  return rc;
}
