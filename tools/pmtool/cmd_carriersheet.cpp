// Carrier-sheet layer: the sleeve recognisers on a 100-dpi sample (luminance
// and edge map as PGM, as qv-pagegen's carriersheet generator writes them),
// with the border points the crop engine would report given as keys.
#include <cstdio>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "carriersheet/CDCSModule.h"

namespace {

using pmtool::Load;
using pmtool::Option;

// An omitted right_x falls back to the map's width, the other border keys to 0.
const char kCarrierUsage[] =
    "cs-recognise LUM.pgm EDGE.pgm recogniser=12|34|5|6 [type=1] [capability=63] [angle_milli=0] [side=0] "
    "[duplex=0] [front_code=0] top_x= top_y= left_x= right_x= [bg=-1] [doc_w_milli=0] [doc_h_milli=0]";

int Recognise(const std::vector<std::string> &args) {
  qvpnm::Image lum, edge;
  if (!Load(args, 2, kCarrierUsage, &lum)) return 2;
  // Dropping the first word puts EDGE.pgm at the front, where LUM.pgm stood for the first Load.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (!Load(rest, 1, kCarrierUsage, &edge)) return 2;
  if (lum.channels != 1 || edge.channels != 1 || lum.width != edge.width || lum.height != edge.height) {
    std::fprintf(stderr, "cs-recognise: needs two gray maps of one size\n");
    return 1;
  }
  // Any nonzero value becomes 1, since side indexes the per-side arrays below.
  const int side = Option(args, "side", 0) ? 1 : 0;
  cdcRun();
  cdcSelectCSInfo(1);
  CDCInfo *I = cdcGetCDCInfo();
  // Taken before the fields are overwritten, because the pointers set below refer to lum and edge,
  // which end with this function.
  const CDCInfo kept = *I;
  I->SampleWidth = lum.width, I->SampleHeight = lum.height, I->SampleResolution = 100;
  I->pSmpImageLum = lum.data.data(), I->nSmpStep = lum.width;
  I->pEdgeOrigin = edge.data.data(), I->nEdgeStep = edge.width;
  // The key counts thousandths: angle_milli=-1500 gives -1.5.
  I->dAngleLast[side] = Option(args, "angle_milli", 0) / 1000.0;
  I->nRestartPage[side] = 0;
  I->nBorderPos_T_X = int(Option(args, "top_x", 0)), I->nBorderPos_T_Y = int(Option(args, "top_y", 0));
  I->nBorderPos_L_X = int(Option(args, "left_x", 0)), I->nBorderPos_R_X = int(Option(args, "right_x", lum.width));
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  const long level = Option(args, "bg", -1);
  // bg=0 is a real level of 0; only a negative value clears the flag.
  bg->nDoGetBackground[side] = level >= 0;
  bg->backgroundVal[side] = level >= 0 ? int(level) : 0;
  int code = int(Option(args, "front_code", 0)), invert = 0, black = 0, lx = 0, ly = 0, rx = 0, ry = 0;
  double ptn = 0;
  const int duplex = int(Option(args, "duplex", 0)), cap = int(Option(args, "capability", 63));
  // Carries values both ways: front_code goes in as the carrier-sheet code, and the recogniser's
  // answer is read back from the same fields.
  CDCSRecognised found{code, invert, lx, ly, rx, ry, ptn};
  const CDCSRecognitionCall call{0, side, duplex, cap};
  int r;
  switch (Option(args, "recogniser", 12)) {
    case 34: r = cdcsCSRecognition_T3T4(side, duplex, cap, &found); break;
    case 5: r = cdcsCSRecognition_T5(&call, &found); break;
    case 6:
      r = cdcsCSRecognition_T6(&call, Option(args, "doc_w_milli", 0) / 1000.0, Option(args, "doc_h_milli", 0) / 1000.0,
                               &black, &found);
      break;
    // Takes 12 and also every number without a case, so recogniser=7 runs T1T2 too. This call
    // passes type in the last slot, where T5 and T6 get the capability.
    default: {
      const CDCSRecognitionCall typed{0, side, duplex, int(Option(args, "type", 1))};
      r = cdcsCSRecognition_T1T2(&typed, &found);
      break;
    }
  }
  code = found.nIsCarrierSheet, invert = found.nIsCSInvert, lx = found.nCSLeftX, ly = found.nCSLeftY;
  rx = found.nCSRightX, ry = found.nCSRightY, ptn = found.dCSPtnHeight;
  // Read before the restore, which would bring back the row from before the run.
  const int top = I->nBorderPos_T_Y;
  *I = kept;  // the sample buffers are this command's
  cdcSelectCSInfo(0);
  cdcStop();
  std::printf("result=%d\nIsCarrierSheet=%d\nIsCSInvert=%d\nCheckIsBlackSheet=%d\nCSLeftX=%d\nCSLeftY=%d\n"
              "CSRightX=%d\nCSRightY=%d\nCSPtnHeight=%.3f\nTopY=%d\n",
              r, code, invert, black, lx, ly, rx, ry, ptn, top);
  // The exit code reports only whether the call failed; a page that is no carrier sheet still
  // gives 0 when r is not negative.
  return r < 0 ? 1 : 0;
}

}  // namespace

QV_PMTOOL_COMMAND("cs-recognise", kCarrierUsage, Recognise);
