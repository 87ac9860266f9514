// The multi-crop benchmarks' common page: an A4 300 dpi colour page with three
// skewed documents, one MultiCropDeskew run on it, and the documents' boxes as
// ImageMagick crop geometries from the generator's truth.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "PageGen.h"
#include "multicrop/MCDPipeline.h"

inline bool MakeMultiCropBenchPage(pagegen::Page *p) {
  pagegen::Args args;
  std::string err;
  args.Parse({"dpi=300", "page_w=210", "page_h=297", "color=1", "content=text", "doc0=60,60,85,54,4",
              "doc1=150,90,85,54,-6", "doc2=100,200,150,100,3"},
             &err);
  if (!pagegen::Generate("multicrop_page", args, p, &err)) {
    std::fprintf(stderr, "page generation failed: %s\n", err.c_str());
    return false;
  }
  return true;
}

// One run of the given option; the documents found go to *docs, all results are released.
inline int RunMultiCropOnce(pagegen::Page &p, int option, int *docs) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = ni.OutImage.OutMode = 4;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  uint8_t **images = nullptr;
  uint64_t *widths = nullptr, *heights = nullptr;
  float *angles = nullptr;
  int64_t *xs = nullptr, *ys = nullptr;
  int count = 0;
  MultiCropDeskewArgs mcd;
  mcd.xsize = uint64_t(p.image.width), mcd.ysize = uint64_t(p.image.height), mcd.pInImage = p.image.data.data();
  mcd.mode = 4, mcd.resolution_X = 300, mcd.resolution_Y = 300, mcd.up_reduce_mm = 2, mcd.down_reduce_mm = 2;
  mcd.left_reduce_mm = 2, mcd.right_reduce_mm = 2, mcd.option = option, mcd.back_R = 255, mcd.back_G = 255;
  mcd.back_B = 255, mcd.back_gray_out = 255, mcd.pOutImageMirror = &images, mcd.pOutWidthMirror = &widths;
  mcd.pOutHeightMirror = &heights, mcd.IsAutoCrop = 0x80, mcd.pOutImage = &images, mcd.pOutWidth = &widths;
  mcd.pOutHeight = &heights, mcd.DocOutNumber = &count, mcd.pAngle = &angles, mcd.pNi = &ni, mcd.pInXpoint = &xs;
  mcd.pInYpoint = &ys;
  const int rc = MultiCropDeskew(&mcd);
  *docs = count;
  MCDFreeImageArray(&images, count);
  MCDFreeSizeArray(&widths);
  MCDFreeSizeArray(&heights);
  MCDFreeAngleArray(&angles);
  MCDFreePointArray(&xs);
  MCDFreePointArray(&ys);
  return rc;
}

// The documents' upright bounding boxes ("WxH+X+Y") from the generator's truth.
inline std::vector<std::string> TruthCropGeometries(const pagegen::Page &p) {
  std::vector<std::string> crops;
  for (int i = 0; p.truth.count("doc" + std::to_string(i)); ++i) {
    std::vector<double> v;
    std::stringstream ss(p.truth.at("doc" + std::to_string(i)));
    for (std::string s; std::getline(ss, s, ',');) v.push_back(std::stod(s));
    const double c = std::fabs(std::cos(v[4])), s = std::fabs(std::sin(v[4]));
    const double bw = v[2] * c + v[3] * s, bh = v[2] * s + v[3] * c;
    char geo[64];
    std::snprintf(geo, sizeof geo, "%dx%d+%d+%d", int(bw), int(bh), int(v[0] - bw / 2), int(v[1] - bh / 2));
    crops.push_back(geo);
  }
  return crops;
}
