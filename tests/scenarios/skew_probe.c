/* Prints leptonica's skew of the text on a scanned page: "ANGLE CONFIDENCE". */
#include <leptonica/allheaders.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PAGE.pnm\n", argv[0]);
    return 2;
  }
  setLeptDebugOK(0);
  PIX *pix = pixRead(argv[1]);
  if (!pix) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  PIX *bin = pixConvertTo1(pix, 128);
  l_float32 angle = 0, conf = 0;
  /* A fine search: the residue after a deskew is a tenth of a degree or less. */
  const int rc = bin ? pixFindSkewSweepAndSearch(bin, &angle, &conf, 1, 1, 3.0f, 0.05f, 0.005f) : 1;
  pixDestroy(&bin);
  pixDestroy(&pix);
  if (rc != 0) {
    fprintf(stderr, "no skew found\n");
    return 1;
  }
  printf("%.4f %.3f\n", angle, conf);
  return 0;
}
