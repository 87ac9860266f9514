/* The leptonica reference of the crop benchmark: read a colour or gray page,
 * binarize it, measure the skew and turn the page by it.
 * Usage: cdc_lept_deskew IN.ppm OUT.ppm */
#include <leptonica/allheaders.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN.ppm OUT.ppm\n", argv[0]);
    return 2;
  }
  PIX *pix = pixRead(argv[1]);
  if (!pix) return 1;
  PIX *gray = pixGetDepth(pix) == 8 ? pixClone(pix) : pixConvertRGBToLuminance(pix);
  PIX *bin = pixThresholdToBinary(gray, 128);
  l_float32 angle = 0, conf = 0;
  pixFindSkew(bin, &angle, &conf);
  PIX *turned = pixRotate(pix, -angle * 3.14159265f / 180.0f, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
  const int ok = turned && pixWrite(argv[2], turned, IFF_PNM) == 0;
  printf("%.3f\n", angle);
  pixDestroy(&turned);
  pixDestroy(&bin);
  pixDestroy(&gray);
  pixDestroy(&pix);
  return ok ? 0 : 1;
}
