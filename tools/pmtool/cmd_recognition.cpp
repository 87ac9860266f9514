// Zone reader entries on PGM pages: binarisation, rotation, object labelling.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PnmImage.h"
#include "frame/PMMemory.h"
#include "recognition/MRDFloodFill.h"
#include "recognition/MRDPreprocess.h"

namespace {

bool readGray(const std::string &path, qvpnm::Image *img) {
  std::string err;
  if (!qvpnm::Read(path, img, &err)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
    return false;
  }
  if (img->bits != 8 || img->channels != 1) {
    std::fprintf(stderr, "%s: a PGM page is needed\n", path.c_str());
    return false;
  }
  return true;
}

// mrz-binarize IN.pgm OUT.pgm: ink 255, background 0.
int binarize(const std::vector<std::string> &args) {
  qvpnm::Image in;
  if (args.size() != 2 || !readGray(args[0], &in)) return 2;
  qvpnm::Image out = qvpnm::Make(in.width, in.height, 1);
  if (MRDAdaptiveBinarize(in.data.data(), out.data.data(), in.width, in.height) != 0) return 1;
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

// mrz-rotate IN.pgm OUT.pgm DEGREES
int rotate(const std::vector<std::string> &args) {
  qvpnm::Image in;
  if (args.size() != 3 || !readGray(args[0], &in)) return 2;
  uint8_t *px = nullptr;
  int32_t w = 0, h = 0;
  if (MRDRotateImage(in.data.data(), &px, in.width, in.height, &w, &h, std::strtod(args[2].c_str(), nullptr)) != 0)
    return 1;
  qvpnm::Image out = qvpnm::Make(w, h, 1);
  std::copy(px, px + static_cast<size_t>(w) * h, out.data.begin());
  FreeMemory(px);
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

// mrz-label IN.pgm: 8-connected objects of the non-zero pixels.
int label(const std::vector<std::string> &args) {
  qvpnm::Image in;
  if (args.size() != 1 || !readGray(args[0], &in)) return 2;
  MRDFloodFillContext ctx{};
  if (MRDFloodFillCreate(&ctx, in.width, in.height) != 0) return 1;
  MRDFloodFillLabel(&ctx, in.data.data(), in.width, in.height, 255);
  std::printf("objects=%d\n", ctx.objectCount);
  for (const MRDObject *o = ctx.usedHead; o; o = o->next)
    std::printf("object=%d,%d,%d,%d,%d,%d\n", o->label, o->left, o->top, o->right, o->bottom, o->pixelCount);
  MRDFloodFillRelease(&ctx);
  return 0;
}

}  // namespace

QV_PMTOOL_COMMAND("mrz-binarize", "IN.pgm OUT.pgm: local-mean binarisation (ink 255)", binarize);
QV_PMTOOL_COMMAND("mrz-rotate", "IN.pgm OUT.pgm DEGREES: bilinear rotation into a larger page", rotate);
QV_PMTOOL_COMMAND("mrz-label", "IN.pgm: 8-connected objects of the non-zero pixels", label);
