// qv-merge compose FRONT.pnm REAR.pnm OUT [key=value ...]: stores the two
// sides in the carrier-sheet layer, lays them out and reads the merged image.
// Keys: vertical, front, rear and orient (0, 90, 180, 270), noflip (front not
// turned in a vertical merge), swap (rear first), fill=R,G,B and order (the
// destination channel order, 0 for gray sides). Writes PNM, or PAM for
// four-byte pixels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PnmImage.h"
#include "carriersheet/CDCSModule.h"

namespace {

// Dispatches the qv-merge subcommands and carries out compose itself; merge and sheet go to
// merge.cpp. Compose() loads both pages, then, between cdcRun() and cdcStop(), fills the layer's
// shared state, stores the sides, computes the layout and reads the merged pixels. That order
// matters because the layout decides the size of the output buffer. A failed step sets rc, which
// skips the later steps but not the cleanup. Exit status is 0 for success, 1 for a failed page or
// step and 2 for wrong usage.
long Option(const std::vector<std::string> &args, const char *key, long fallback) {
  const std::string k = std::string(key) + "=";
  // The first match wins, and the = in the prefix keeps a key from matching a longer one. A value
  // that is not a number reads as 0, not as the fallback.
  for (const std::string &a : args)
    if (a.compare(0, k.size(), k) == 0) return std::strtol(a.c_str() + k.size(), nullptr, 10);
  return fallback;
}

// A missing fill key is no error and leaves the caller's colour alone. False means the key is
// there without three numbers, as in fill=9,99.
bool Fill(const std::vector<std::string> &args, int rgb[3]) {
  for (const std::string &a : args)
    if (a.compare(0, 5, "fill=") == 0) return std::sscanf(a.c_str() + 5, "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3;
  return true;
}

bool WritePam(const std::string &path, const std::vector<uint8_t> &data, int w, int h) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose stands first so that the file is closed after a short write too; an error while
  // flushing also counts as failure.
  return std::fclose(f) == 0 && ok;
}

int Compose(const std::vector<std::string> &args) {
  if (args.size() < 3) {
    std::fprintf(stderr,
                 "usage: qv-merge compose FRONT.pnm REAR.pnm OUT [vertical=0] [front=0] [rear=0] [orient=0] "
                 "[noflip=0] [swap=0] [fill=R,G,B] [order=1]\n");
    return 2;
  }
  qvpnm::Image side[2];
  for (int k = 0; k < 2; k++) {
    std::string err;
    if (!qvpnm::Read(args[k], &side[k], &err) || side[k].bits != 8) {
      std::fprintf(stderr, "qv-merge: %s: %s\n", args[k].c_str(), err.empty() ? "not a gray or colour page" : err.c_str());
      return 1;
    }
  }
  // From here on one sample count, spp, describes both sides.
  if (side[0].channels != side[1].channels) {
    std::fprintf(stderr, "qv-merge: both sides need the same kind (gray or colour)\n");
    return 1;
  }
  int fill[3] = {255, 255, 255};
  if (!Fill(args, fill)) {
    std::fprintf(stderr, "qv-merge: fill=R,G,B\n");
    return 2;
  }
  const int spp = side[0].channels;
  const long order = Option(args, "order", spp == 1 ? 0 : 1);
  const int vertical = Option(args, "vertical", 0) != 0;
  cdcRun();
  CDCSState &st = cdcsState();
  CDCSInfo &info = st.info;
  info = CDCSInfo{};
  info.nDoMerge = 1;
  info.nSamplesPerPixel = spp, info.nChannelSeq = 0, info.nBitsPerSample = 8;
  info.nXResolution = info.nYResolution = 100;
  info.nFrontAngle = int(Option(args, "front", 0)), info.nRearAngle = int(Option(args, "rear", 0));
  info.nOrientationAngle = int(Option(args, "orient", 0));
  info.nFrontVerticalNoFlip = Option(args, "noflip", 0) != 0;
  info.IsCSInvert = Option(args, "swap", 0) != 0;
  info.nDoSetPaddedColor = 1;
  info.byFillR = fill[0], info.byFillG = fill[1], info.byFillB = fill[2];
  int rc = 0;
  for (int k = 0; k < 2 && rc == 0; k++) {
    std::vector<uint8_t *> rows;
    for (int y = 0; y < side[k].height; y++) rows.push_back(side[k].row(y));
    // Only a return of 1 counts as success, here and in the layout and read calls below.
    const int r = cdcsSetCSImage_2D(&st.image[k], rows.data(), spp, side[k].width, side[k].height,
                                    int(side[k].stride()), nullptr, 0);
    if (r != 1) std::fprintf(stderr, "qv-merge: storing side %d: %d\n", k + 1, r), rc = 1;
  }
  // Swapping exchanges the arguments, not the stored sides: with swap=1 the rear, image[1], is
  // laid out first.
  const int first = info.IsCSInvert ? 1 : 0;
  int r = rc ? 0 : cdcsGetCSSize(&info, &st.image[first], &st.image[1 - first], &st.merge, vertical);
  if (rc == 0 && r != 1) std::fprintf(stderr, "qv-merge: layout: %d\n", r), rc = 1;
  const int w = st.merge.nWidth, h = st.merge.nHeight;
  // Gray takes one byte a pixel; colour takes four in orders 2, 4 and 5 and otherwise three. A
  // colour line of 53 pixels is thus 212 or 159 bytes.
  const int dbpp = spp == 1 ? 1 : (order == 2 || order == 4 || order == 5) ? 4 : 3;
  std::vector<uint8_t> out(rc ? 0 : size_t(w) * size_t(h) * size_t(dbpp));
  if (rc == 0) {
    r = PMReadCDCSMergeImage(out.data(), nullptr, order, long(w) * dbpp, nullptr, nullptr, 0, nullptr, nullptr,
                             nullptr);
    if (r != 1) std::fprintf(stderr, "qv-merge: read: %d\n", r), rc = 1;
  }
  // Reached after errors as well. By now w, h and out are copies, so the file can be written once
  // the layer has stopped.
  cdcsResetCSImage(&st.image[0]);
  cdcsResetCSImage(&st.image[1]);
  cdcStop();
  if (rc) return rc;
  bool ok;
  if (dbpp == 4) {
    ok = WritePam(args[2], out, w, h);
  } else {
    qvpnm::Image img = qvpnm::Make(w, h, dbpp);
    // out has no padding, so this relies on the page storing exactly w * dbpp bytes a line.
    img.data = out;
    ok = qvpnm::Write(args[2], img);
  }
  if (!ok) {
    std::fprintf(stderr, "qv-merge: cannot write %s\n", args[2].c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Both are defined in merge.cpp and must stay outside the unnamed namespace to link.
int MergeSides(const std::vector<std::string> &args);
int FeedSheet(const std::vector<std::string> &args);

int main(int argc, char **argv) {
  // With no subcommand the range must be empty: argc 1 gives argv + 1 to argv + 1, where a fixed +
  // 2 would start past the end.
  const std::vector<std::string> rest(argv + (argc >= 2 ? 2 : argc), argv + argc);
  if (argc >= 2 && std::strcmp(argv[1], "compose") == 0) return Compose(rest);
  if (argc >= 2 && std::strcmp(argv[1], "merge") == 0) return MergeSides(rest);
  if (argc >= 2 && std::strcmp(argv[1], "sheet") == 0) return FeedSheet(rest);
  std::fprintf(stderr, "usage: qv-merge compose|merge|sheet ... (each without arguments prints its usage)\n");
  return 2;
}
