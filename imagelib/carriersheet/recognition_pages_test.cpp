// The recognisers on generated sleeve samples: type code, IsCSInvert, pattern
// ends, band height and the moved top; nothing on plain documents.
#include <cmath>
#include <string>

#include "PageGen.h"
#include "testing/CarrierSheetSupport.h"

using namespace cdcstest;

namespace {

// The true values are read from the luminance plane alone. A missing key throws from at(), which
// ends the test rather than passing as zero.
struct Sample {
  pagegen::Page lum, edge;
  int Truth(const char *key) const { return std::stoi(lum.truth.at(key)); }
  double Real(const char *key) const { return std::stod(lum.truth.at(key)); }
};

// Both planes come from the same keys, with only "plane" changed for the second, so they show the
// same page. A generator failure is recorded, but the sample is still returned.
Sample Make(int type, double angle, int mirror, const char *bed, int light = 0) {
  Sample s;
  std::map<std::string, std::string> keys = {{"type", std::to_string(type)},
                                             {"angle", std::to_string(angle)},
                                             {"mirror", std::to_string(mirror)},
                                             {"bed", bed},
                                             {"light", std::to_string(light)}};
  std::string err;
  EXPECT_TRUE(pagegen::Generate("carriersheet", pagegen::Args(keys), &s.lum, &err)) << err;
  keys["plane"] = "edge";
  EXPECT_TRUE(pagegen::Generate("carriersheet", pagegen::Args(keys), &s.edge, &err)) << err;
  return s;
}

// Puts the sample into the carrier-sheet set as the engine would leave it.
void Load(Sample &s, int side, double angle) {
  // CDCInfo is given bare pointers into the sample's pixels, so the sample must outlive every
  // recogniser call made on it.
  cdcSelectCSInfo(1);
  CDCInfo *I = cdcGetCDCInfo();
  I->SampleWidth = s.lum.image.width, I->SampleHeight = s.lum.image.height, I->SampleResolution = 100;
  I->pSmpImageLum = s.lum.image.data.data(), I->nSmpStep = s.lum.image.width;
  I->pEdge = nullptr;
  I->pEdgeOrigin = s.edge.image.data.data(), I->nEdgeStep = s.edge.image.width;
  I->dAngleLast[side] = angle;
  I->nBorderPos_T_X = s.Truth("border_t_x"), I->nBorderPos_T_Y = s.Truth("border_t_y");
  I->nBorderPos_L_X = s.Truth("border_l_x"), I->nBorderPos_L_Y = s.Truth("border_l_y");
  I->nBorderPos_R_X = s.Truth("border_r_x"), I->nBorderPos_R_Y = s.Truth("border_r_y");
  I->nBorderPos_B_X = s.Truth("border_b_x"), I->nBorderPos_B_Y = s.Truth("border_b_y");
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  bg->nDoGetBackground[side] = 1, bg->backgroundVal[side] = s.Truth("background");
}

// Starting at -1 tells a recogniser that wrote nothing from one that answered "no sheet" with 0.
// The black value is filled for type 6 only.
struct Found {
  int code = -1, invert = -1, black = -1, lx = 0, ly = 0, rx = 0, ry = 0;
  double ptn = 0;
  int result = 0;
};

// Type 6 is asked for a document of w by h inches.
void RecogniseT6(double w, double h, Found *f) {
  // The record is filled by position, so the order here must follow the fields of CDCSRecognised.
  // The current values go in too, and outputs the recogniser leaves alone come back unchanged.
  CDCSRecognised r{f->code, f->invert, f->lx, f->ly, f->rx, f->ry, f->ptn};
  const CDCSRecognitionCall c{0, 0, 0, 0x20};
  f->result = cdcsCSRecognition_T6(&c, w, h, &f->black, &r);
  f->code = r.nIsCarrierSheet, f->invert = r.nIsCSInvert, f->lx = r.nCSLeftX, f->ly = r.nCSLeftY;
  f->rx = r.nCSRightX, f->ry = r.nCSRightY, f->ptn = r.dCSPtnHeight;
}

// Picks the recogniser for the type and copies its record back into Found. The capability words
// are bit masks with type n at bit n-1: 5 stands for types 1 and 3, 8 for type 4, 0x11 for types 1
// and 5.
Found Recognise(int type, Sample &s) {
  Found f;
  if (type == 6) {
    RecogniseT6(s.Real("doc_width"), s.Real("doc_height"), &f);
    return f;
  }
  CDCSRecognised r{f.code, f.invert, f.lx, f.ly, f.rx, f.ry, f.ptn};
  if (type == 1 || type == 2 || type == 0) {
    // A plain document, type 0, has no recogniser of its own and is tried as type 1.
    const CDCSRecognitionCall c{0, 0, 0, type == 0 ? 1 : type};
    f.result = cdcsCSRecognition_T1T2(&c, &r);
  } else if (type == 3 || type == 4) {
    f.result = cdcsCSRecognition_T3T4(0, 0, type == 3 ? 5 : 8, &r);
  } else {
    const CDCSRecognitionCall c{0, 0, 0, 0x11};
    f.result = cdcsCSRecognition_T5(&c, &r);
  }
  f.code = r.nIsCarrierSheet, f.invert = r.nIsCSInvert, f.lx = r.nCSLeftX, f.ly = r.nCSLeftY;
  f.rx = r.nCSRightX, f.ry = r.nCSRightY, f.ptn = r.dCSPtnHeight;
  return f;
}

}  // namespace

using RecognitionPagesTest = LayerTest;

// Types 3 and 4 run unmirrored only, and type 6 adds a light band, which makes 66 samples in all.
TEST_F(RecognitionPagesTest, FindsEveryTypeSkewedMirroredOnBothBeds) {
  for (int type = 1; type <= 6; type++)
    for (double angle : {-3.0, 0.0, 2.5})
      for (int mirror = 0; mirror < ((type == 3 || type == 4) ? 1 : 2); mirror++)
        for (const char *bed : {"black", "white"})
          for (int light = 0; light < (type == 6 ? 2 : 1); light++) {
            if (light && mirror) continue;  // a light band is never tried mirrored
            SCOPED_TRACE("type " + std::to_string(type) + " angle " + std::to_string(angle) + " mirror " +
                         std::to_string(mirror) + " bed " + bed + " light " + std::to_string(light));
            // Each round needs a fresh layer: the last one left pointers into a sample that is now
            // gone, and the recogniser may have moved the top border.
            ResetLayer();
            Sample s = Make(type, angle, mirror, bed, light);
            Load(s, 0, angle);
            const Found f = Recognise(type, s);
            EXPECT_EQ(f.result, 1);
            EXPECT_EQ(f.code, s.Truth("code"));
            EXPECT_EQ(f.invert, s.Truth("invert"));
            if (type == 6) {
              EXPECT_EQ(f.black, s.Truth("black_sheet"));
            }
            // Positions may be off by 2 pixels, 0.02 inch at 100 dpi. The band height below is in
            // inches, so its 0.03 is 3 pixels.
            EXPECT_NEAR(f.lx, s.Truth("left_x"), 2);
            EXPECT_NEAR(f.rx, s.Truth("right_x"), 2);
            EXPECT_NEAR(f.ly, s.Truth("left_y"), 2);
            EXPECT_NEAR(f.ry, s.Truth("right_y"), 2);
            EXPECT_NEAR(f.ptn, s.Real("ptn_height"), 0.03);
            // Load stored the border's top here. The recogniser must have replaced it with the top
            // of the sheet itself.
            EXPECT_NEAR(cdcGetCDCInfo()->nBorderPos_T_Y, s.Truth("top_y"), 2);
          }
}

TEST_F(RecognitionPagesTest, NothingOnPlainDocuments) {
  for (double angle : {-2.0, 1.5})
    for (const char *bed : {"black", "white"})
      for (int type = 1; type <= 6; type++) {
        SCOPED_TRACE(std::string(bed) + " recogniser " + std::to_string(type));
        ResetLayer();
        Sample s = Make(0, angle, 0, bed);
        Load(s, 0, angle);
        // Type 6 is asked as for a small document.
        Found f = Recognise(type, s);
        // The second call uses 3 by 5 inches, inside the size window of type 6, so the pattern
        // search really runs. For a larger document the recogniser would return without writing a
        // code.
        if (type == 6) RecogniseT6(3.0, 5.0, &f);
        // A result of 1 means the search ran without error, not that a sheet was found. The code
        // alone tells that.
        EXPECT_EQ(f.result, 1);
        EXPECT_EQ(f.code, 0);
      }
}

// The sample generator refuses sizes it cannot draw instead of aborting.
TEST(RecognitionSamples, GeneratorRefusesBadSizes) {
  // Each size is tried alone, with the other left at its default. 3000000000 is beyond a signed
  // 32-bit integer, so it tests the parsing as well as the range.
  for (const char *key : {"width", "height"})
    for (const char *value : {"0", "-5", "3000000000"}) {
      pagegen::Page p;
      std::string err;
      EXPECT_FALSE(pagegen::Generate("carriersheet", pagegen::Args(std::map<std::string, std::string>{{key, value}}),
                                     &p, &err))
          << key << "=" << value;
    }
}
