// Magnification correction and chart measurement on PNM pages, through the
// library's two exports.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "core/PMDebug.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"

namespace {

// Two commands that pass a PNM page to the library: one writes a corrected page, the other
// measures a chart and writes no image itself. Both describe the page with the record built here
// and put their options into a zeroed MAGNIFICATIONPARAM. Path and debug settings are made before
// the library call, and the debug state is reset right after it, before the result is checked.
NIDATA pageRecord(const qvpnm::Image &img) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.Pixel = static_cast<uint32_t>(img.width);
  ni.InImage.Line = static_cast<uint32_t>(img.height);
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(8 * img.channels);
  ni.InImage.SamplePerPixel = static_cast<uint8_t>(img.channels);
  ni.InImage.ScanMode = img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.BytesPerLine = static_cast<uint32_t>(img.stride());
  return ni;
}

// magnify IN.pnm OUT.pnm INI_DIR [alg=1] [dpi=300] [calc=0] [side=0] [debug=DIR]
int magnify(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!pmtool::Load(args, 3, "magnify IN.pnm OUT.pnm INI_DIR [alg=1] [dpi=300] [calc=0] [side=0] [debug=DIR]", &img))
    return 2;
  // Must precede ImageMagnification, which gets no directory among its arguments.
  SetPixmendINIPath(args[2].c_str());
  for (const std::string &a : args)
    if (a.compare(0, 6, "debug=") == 0) SetDebugState(PM_DBG_IMAGES | 1, a.c_str() + 6);
  NIDATA ni = pageRecord(img);
  MAGNIFICATIONPARAM param;
  std::memset(&param, 0, sizeof param);
  param.AlgorithmID = static_cast<uint16_t>(pmtool::Option(args, "alg", 1));
  param.Resolution = static_cast<uint16_t>(pmtool::Option(args, "dpi", 300));
  param.wRevisionParam = static_cast<uint16_t>(pmtool::Option(args, "calc", 0));
  param.ImgSide = static_cast<uint16_t>(pmtool::Option(args, "side", 0));
  // Starting from a copy of the input gives the call a ready buffer of the input's size through
  // des, and gives the output the input's width and channels.
  qvpnm::Image out = img;
  void *des = out.data.data();
  long status = 0;
  const long msg = ImageMagnification(img.data.data(), &des, &ni, &param, nullptr, &status);
  SetDebugState(0, "");
  std::printf("result=%ld\nstatus=%ld\nwidth=%u\nheight=%u\n", msg, status, ni.OutImage.ImageWidth,
              ni.OutImage.ImageHeight);
  if (msg != 0) return 1;
  // Only the height is taken from the result. The stride stays that of the input, so the resize
  // works on whole rows at the end: going from 1000 to 990 rows drops the last 10.
  out.height = static_cast<int>(ni.OutImage.ImageHeight);
  out.data.resize(out.stride() * static_cast<size_t>(out.height));
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

// proofread IN.pnm OUT_DIR [dpi=300] [chart=1] [channel=1]: writes the ADF settings files into OUT_DIR.
int proofread(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!pmtool::Load(args, 2, "proofread IN.pnm OUT_DIR [dpi=300] [chart=1] [channel=1]", &img)) return 2;
  // The output directory is handed over only here, through the debug state, since the measuring
  // call does not receive it. It therefore has to be set first.
  SetDebugState(1, args[1].c_str());
  NIDATA ni = pageRecord(img);
  MAGNIFICATIONPARAM param;
  std::memset(&param, 0, sizeof param);
  param.ChartType = static_cast<uint8_t>(pmtool::Option(args, "chart", 1));
  param.wProofreadParam = static_cast<uint16_t>(pmtool::Option(args, "channel", 1));
  param.wProofreadResolution = static_cast<uint16_t>(pmtool::Option(args, "dpi", 300));
  // No page buffer is supplied, as this command has no image to write.
  void *des = nullptr;
  long status = 0;
  const long msg = ImageMagnificationProofread(img.data.data(), &des, &ni, &param, nullptr, &status);
  SetDebugState(0, "");
  std::printf("result=%ld\nstatus=%ld\n", msg, status);
  return msg == 0 ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("magnify", "IN.pnm OUT.pnm INI_DIR [alg=1|2] [dpi=300] [calc=0|1] [side=0|1] [debug=DIR]: chart-data correction",
                  magnify);
QV_PMTOOL_COMMAND("proofread", "IN.pnm OUT_DIR [dpi=300] [chart=1|2] [channel=1]: chart measurement into settings files",
                  proofread);
