// Stroke decomposition of a one-pixel line image (PBM: 1 is a line pixel;
// PGM: any non-zero value): components labelled, strokes traced, each stroke
// printed with its class, point count and box.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "orientation/AOStrokeOps.h"
#include "toolkit/IMGRegionLabel.h"

namespace {

// With several inputs each one's lines follow a "file=" line; --marked S
// writes each input's line image after tracing (128, 60, 20) to IN + S.
const char kLinesUsage[] = "lines IN.pbm|IN.pgm... [--points] [--marked SUFFIX]";

// Turns each input page into a byte mask of line pixels, labels its connected components and hands
// both planes to the stroke tracer, whose strokes are printed as text. Lines parses the arguments
// and calls Decompose once per input in the order given, stopping at the first non-zero code. The
// mask is passed to the tracer writable and saved afterwards for --marked, so the tracing call has
// to come before the save.
int Decompose(const std::string &path, bool points, const std::string &suffix);

int Lines(const std::vector<std::string> &args) {
  bool points = false;
  std::string suffix;
  std::vector<std::string> inputs;
  // Options may stand before, between or after the inputs. A final --marked without a value falls
  // through to the "--" test and ends in the usage error.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--points")
      points = true;
    else if (args[i] == "--marked" && i + 1 < args.size())
      suffix = args[++i];
    else if (args[i].compare(0, 2, "--") == 0) return std::fprintf(stderr, "usage: %s\n", kLinesUsage), 2;
    else
      inputs.push_back(args[i]);
  }
  if (inputs.empty()) return std::fprintf(stderr, "usage: %s\n", kLinesUsage), 2;
  for (const std::string &in : inputs) {
    if (inputs.size() > 1) std::printf("file=%s\n", in.c_str());
    if (const int rc = Decompose(in, points, suffix)) return rc;
  }
  return 0;
}

int Decompose(const std::string &path, bool points, const std::string &suffix) {
  qvpnm::Image img;
  std::string err;
  if (!qvpnm::Read(path, &img, &err) || img.channels != 1) {
    std::fprintf(stderr, "qv-pmtool: %s: %s\n", path.c_str(), err.empty() ? "not a bilevel or gray page" : err.c_str());
    return 1;
  }
  if (img.width > AO_LINE_MAX || img.height > AO_LINE_MAX) {
    std::fprintf(stderr, "qv-pmtool: %s: larger than %d x %d\n", path.c_str(), AO_LINE_MAX, AO_LINE_MAX);
    return 1;
  }
  const int w = img.width, h = img.height;
  std::vector<uint8_t> line(size_t(w) * h), labels(line.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *row = img.row(y);
      // Bilevel rows are packed with the leftmost pixel in the highest bit: x = 10 reads byte 1
      // and shifts by 7 - 2 = 5.
      const bool on = img.bits == 1 ? ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0 : row[x] != 0;
      line[size_t(y) * w + x] = on ? AO_LINE_UNTRACED : 0;
    }
  imgRegionLabels ws{};
  // Labelling runs only once the workspace is set up, and a failure of either call goes through
  // the same free.
  if (imgInitRegionLabels(&ws, w, h) != 0 || imgLabelRegions(line.data(), w, h, AO_LINE_UNTRACED, &ws) != 0) {
    imgFreeRegionLabels(&ws);
    std::fprintf(stderr, "qv-pmtool: %s: labelling failed\n", path.c_str());
    return 1;
  }
  // Labels are bytes here: components beyond 255 share a label with an earlier one.
  for (size_t i = 0; i < line.size(); ++i) {
    const int32_t l = ws.labelMap[i];
    // Zero stays reserved for background, which a plain cast would also give to label 256. Here
    // 255 stays 255 and 256 becomes 255 % 255 + 1 = 1.
    labels[i] = l > 0 ? uint8_t((l - 1) % 255 + 1) : 0;
  }
  // Taken before the workspace is freed; this is the full count, not the wrapped one.
  const int32_t components = ws.count;
  imgFreeRegionLabels(&ws);

  std::unique_ptr<AOStroke[]> strokes(new AOStroke[AO_STROKE_SET]());
  AOWord word{};
  int32_t count = 0;
  StrokeDecomposeMaxDist(labels.data(), line.data(), strokes.get(), &count, &word, w, h, w);
  std::printf("components=%d\nstrokes=%d\n", components, count);
  for (int32_t i = 0; i < count; ++i) {
    const AOStroke &s = strokes[i];
    std::printf("%d ori=%d count=%d box=%d,%d,%d,%d", i, s.ori, s.count, s.min_x, s.min_y, s.max_x, s.max_y);
    // The loop is also bounded by the list size, so fewer points than count= may be printed.
    if (points)
      for (int32_t k = 0; k < s.count && k < AO_STROKE_POINTS; ++k) std::printf(" %d,%d", s.list_x[k], s.list_y[k]);
    std::printf("\n");
  }
  if (!suffix.empty()) {
    const std::string out = path + suffix;
    qvpnm::Image o = qvpnm::Make(w, h, 1, 8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) o.row(y)[x] = line[size_t(y) * w + x];
    if (!qvpnm::Write(out, o)) return std::fprintf(stderr, "qv-pmtool: %s: cannot write\n", out.c_str()), 1;
  }
  return 0;
}

}  // namespace

QV_PMTOOL_COMMAND("lines", kLinesUsage, Lines);
