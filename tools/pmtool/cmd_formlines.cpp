// Structure toolkit entries of the form-lines module on PNM pages. PBM pages
// are 1 = black; the library's bilevel pages are 1 = white, so bits are
// inverted on the way in and out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PnmImage.h"
#include "formlines/FLRMain.h"
#include "formlines/FLRSkew.h"
#include "formlines/FLRTypes.h"
#include "structure/QLDebug.h"
#include "structure/QLFloodFill.h"
#include "structure/QLImageProcess.h"
#include "structure/QLMemory.h"
#include "structure/QLProjection.h"
#include "structure/QLRecords.h"
#include "structure/QLRegions.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"

namespace {

// Blocks allocated by the commands below under this key are released together by QLFreeOwner, so
// those commands need no separate release for each buffer.
QL_OWNER_KEY(kFormLinesToolKey);

// key=value words after the files; false on a malformed word.
bool numberOptions(const std::vector<std::string> &args, size_t from, std::map<std::string, long> *out) {
  // Scanning starts at from, which lets the caller skip its file arguments.
  for (size_t i = from; i < args.size(); ++i) {
    // The split is at the first equals sign, so a=b=c has the key a. Text that is not a number
    // gives 0, as in size=abc, and a repeated key keeps its last value.
    const size_t eq = args[i].find('=');
    if (eq == std::string::npos) return false;
    (*out)[args[i].substr(0, eq)] = std::strtol(args[i].c_str() + eq + 1, nullptr, 10);
  }
  return true;
}

// The fallback applies only when the key is absent; a given 0 is returned as 0. Keys that no
// command asks for are accepted and have no effect.
long opt(const std::map<std::string, long> &o, const char *key, long fallback) {
  auto it = o.find(key);
  return it == o.end() ? fallback : it->second;
}

// Both depth and channel count must match, so a PPM is refused even where 8 bits are wanted. The
// reason is printed here, and callers only return 2.
bool readKind(const std::string &path, int bits, qvpnm::Image *img) {
  std::string err;
  if (!qvpnm::Read(path, img, &err)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
    return false;
  }
  if (img->bits != bits || img->channels != 1) {
    std::fprintf(stderr, "%s: a %s page is needed\n", path.c_str(), bits == 1 ? "PBM" : "PGM");
    return false;
  }
  return true;
}

// formlines-regions IN.pbm: contour regions of the black pixels.
int regions(const std::vector<std::string> &args) {
  qvpnm::Image in;
  if (args.size() != 1 || !readKind(args[0], 1, &in)) return 2;
  QLRegion *outer = nullptr, *holes = nullptr;
  int32_t no = 0, nh = 0, lo = 0, lh = 0;
  // The page goes in with PBM's own polarity, black as set bits. expand and removeLines invert
  // their pages first, so this call must not be given an inverted one.
  if (QLExtractRegions(in.data.data(), int32_t(in.stride()), in.height, &outer, &no, &lo, &holes, &nh, &lh) != 0)
    return 1;
  std::printf("outer=%d\nholes=%d\nlargest_outer=%d\nlargest_hole=%d\n", no, nh, lo, lh);
  // The first pass prints the outer contours and the second the holes, both in the same line
  // format.
  for (int k = 0; k < 2; ++k)
    for (int32_t i = 0; i < (k ? nh : no); ++i) {
      const QLRegion &r = (k ? holes : outer)[i];
      std::printf("region=%d,%d,%d,%d,%d,%d\n", r.kind, r.left, r.top, r.right, r.bottom, r.pointCount);
    }
  // Each array is released with its own region count, so no and nh must stay unchanged until here.
  QLFreeRegionArray(outer, no);
  QLFreeRegionArray(holes, nh);
  return 0;
}

// formlines-expand IN.pbm OUT.pgm: white pixels become 128, black 0.
int expand(const std::vector<std::string> &args) {
  qvpnm::Image in;
  if (args.size() != 2 || !readKind(args[0], 1, &in)) return 2;
  // The library wants white as 1, so the PBM bits are flipped before the page is described to it.
  for (uint8_t &b : in.data) b = uint8_t(~b);
  QLImage src{in.data.data(), in.width, in.height, 300, 300, 1, int32_t(in.stride()), nullptr, 0};
  QLImage gray{};
  // Heap mode leaves gray.data to this function, which is why it is released with FreeMemory and
  // not through the owner key.
  gray.mode = QL_MODE_HEAP;
  if (QLBWTo2ValueGray(1, &src, &gray, in.width, 1) != 0) return 1;
  qvpnm::Image out = qvpnm::Make(in.width, in.height, 1);
  // One block copy is enough because the gray rows were requested with a stride of in.width, the
  // same tight layout as the one-channel output.
  std::memcpy(out.data.data(), gray.data, out.data.size());
  FreeMemory(gray.data);
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

// formlines-pack IN.pgm OUT.pbm [low=0] [high=32]: values in the range become black.
int pack(const std::vector<std::string> &args) {
  qvpnm::Image in;
  std::map<std::string, long> o;
  if (args.size() < 2 || !numberOptions(args, 2, &o) || !readKind(args[0], 8, &in)) return 2;
  // The width is passed on as a 16-bit value, where 65536 would turn into 0.
  if (in.width > 65535) return 2;
  qvpnm::Image out = qvpnm::Make(in.width, in.height, 1, 1);
  // The result goes straight into out's own storage, so the call is given the untracked key and
  // there is nothing to release afterwards.
  const int32_t r = QLGrayToBW_V2(1, in.data.data(), in.width, in.height, uint16_t(in.width), uint16_t(out.stride()),
                                  {uint8_t(opt(o, "low", 0)), uint8_t(opt(o, "high", 32))},
                                  {out.data.data(), int32_t(out.data.size()), 2}, QL_KEY_UNTRACKED);
  if (r != 0) return 1;
  // The library's bilevel result has white as 1; flipping it gives PBM polarity. This also sets
  // the padding bits, which the next step clears.
  for (uint8_t &b : out.data) b = uint8_t(~b);
  // A width of 10 leaves 2 used bits in the last byte, and the mask 0xFF << 6 keeps just those
  // two. A width divisible by 8 has to be skipped, because a shift by 8 would leave a zero mask
  // and erase 8 real pixels.
  const int rest = in.width % 8;
  if (rest)  // padding bits of PBM rows are 0
    for (int y = 0; y < out.height; ++y) out.row(y)[out.stride() - 1] &= uint8_t(0xFF << (8 - rest));
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

// formlines-dilate IN.pgm OUT.pgm [low=0] [high=0] [mark=255] [size=3]: range dilation with a full mask.
int dilate(const std::vector<std::string> &args) {
  qvpnm::Image in;
  std::map<std::string, long> o;
  if (args.size() < 2 || !numberOptions(args, 2, &o) || !readKind(args[0], 8, &in)) return 2;
  const long size = opt(o, "size", 3);
  // The size is bounded before it is squared for the mask, which keeps both the allocation and the
  // 32-bit cast in range.
  if (size < 1 || size > 31) return 2;
  // With all cells set to 1, the whole square takes part; size=3 gives 9 cells.
  std::vector<int32_t> mask(size_t(size * size), 1);
  uint8_t *out = nullptr;
  const int32_t r = QLDilateRange(1, in.data.data(), &out, in.width, in.height,
                                  {uint8_t(opt(o, "low", 0)), uint8_t(opt(o, "high", 0))}, int32_t(opt(o, "mark", 255)),
                                  mask.data(), int32_t(size), kFormLinesToolKey);
  // The owner key is released on failure as well, so no exit after the call keeps its blocks.
  if (r != 0) return QLFreeOwnerAndReturn(1, 1, kFormLinesToolKey);
  qvpnm::Image img = qvpnm::Make(in.width, in.height, 1);
  // out belongs to the owner key, so it has to be copied before QLFreeOwner.
  std::memcpy(img.data.data(), out, img.data.size());
  QLFreeOwner(1, kFormLinesToolKey);
  return qvpnm::Write(args[1], img) ? 0 : 1;
}

// formlines-thin IN.pgm OUT.pgm: thins the 0-valued pixels.
int thin(const std::vector<std::string> &args) {
  qvpnm::Image in;
  if (args.size() != 2 || !readKind(args[0], 8, &in)) return 2;
  uint8_t *out = nullptr;
  if (QLThin(in.data.data(), in.width, in.height, &out) != 0) return 1;
  // Thinning keeps the page size, so the result can replace the input pixels and in serves as the
  // output image. out is a heap block of its own and goes back through FreeMemory.
  std::memcpy(in.data.data(), out, in.data.size());
  FreeMemory(out);
  return qvpnm::Write(args[1], in) ? 0 : 1;
}

// formlines-dump IN.pgm FOLDER NAME [marker=64] [highlight=255] [factor=500]: the marked dump.
int dump(const std::vector<std::string> &args) {
  qvpnm::Image in;
  std::map<std::string, long> o;
  if (args.size() < 3 || !numberOptions(args, 3, &o) || !readKind(args[0], 8, &in)) return 2;
  // An empty folder is refused because back() below needs a character. The length is capped
  // because DebugPath is a fixed array.
  if (args[1].empty() || args[1].size() > 200) return 2;
  // The dump call receives only the file name, so the folder has to be in DebugPath beforehand. A
  // slash is added when the argument lacks one.
  std::snprintf(DebugPath, sizeof DebugPath, "%s%s", args[1].c_str(), args[1].back() == '/' ? "" : "/");
  // The marked copy is not read here. What the call allocated under the key is released right
  // after it, on success and failure alike.
  uint8_t *copy = nullptr;
  const int32_t r = QLDumpMarkedImage(
      1, 1, {in.data.data(), in.width, in.height, 300}, &copy,
      {int32_t(opt(o, "marker", 64)), int32_t(opt(o, "highlight", 255)), int32_t(opt(o, "factor", 500))}, 1,
      args[2].c_str(), kFormLinesToolKey);
  QLFreeOwner(1, kFormLinesToolKey);
  return r == 0 ? 0 : 1;
}

QV_PMTOOL_COMMAND("formlines-regions", "IN.pbm: contour regions (outer and holes) of the black pixels", regions);
QV_PMTOOL_COMMAND("formlines-expand", "IN.pbm OUT.pgm: bilevel to two-value gray (white 128, black 0)", expand);
QV_PMTOOL_COMMAND("formlines-pack", "IN.pgm OUT.pbm [low=0] [high=32]: values in range become black", pack);
QV_PMTOOL_COMMAND("formlines-dilate", "IN.pgm OUT.pgm [low=0] [high=0] [mark=255] [size=3]: range dilation",
                  dilate);
QV_PMTOOL_COMMAND("formlines-thin", "IN.pgm OUT.pgm: thinning of the black (0) pixels", thin);
QV_PMTOOL_COMMAND("formlines-dump", "IN.pgm FOLDER NAME [marker=64] [highlight=255] [factor=500]: marked dump",
                  dump);

// formlines-shear IN.pgm OUT.pgm angle=N [fill=128]
int shear(const std::vector<std::string> &args) {
  qvpnm::Image in;
  std::map<std::string, long> o;
  // A third word is required, but any key=value satisfies the count; without an angle key the
  // shear runs with 0.
  if (args.size() < 3 || !readKind(args[0], 8, &in) || !numberOptions(args, 2, &o)) return 2;
  QLImage src{in.data.data(), in.width, in.height, 300, 300, 8, int32_t(in.stride()), nullptr, 0};
  // The rectangle is given as left, right, top, bottom with inclusive ends, so a page of 100 by 50
  // pixels is 0, 99, 0, 49.
  const QLRect r{0, in.width - 1, 0, in.height - 1};
  QLImageBuffer dst{};
  // The result buffer is tied to the owner key before the call, so the QLFreeOwner at the end
  // covers both outcomes.
  QLImageBufferSetOwner(&dst, kFormLinesToolKey, QL_MODE_TRACKED);
  const int32_t rc = QLShearImage(1, &src, &r, int32_t(opt(o, "angle", 0)), &dst, nullptr,
                                  uint8_t(opt(o, "fill", 128)));
  int status = 1;
  if (rc == 0) {
    // The output takes its size from the sheared image and not from the input page.
    qvpnm::Image out = qvpnm::Make(dst.image.width, dst.image.height, 1);
    // Rows are copied one by one because bytesPerLine of the result can be larger than its width.
    // The 64-bit product keeps the row offset from overflowing on large pages.
    for (int32_t y = 0; y < dst.image.height; ++y)
      std::copy(dst.image.data + int64_t(y) * dst.image.bytesPerLine,
                dst.image.data + int64_t(y) * dst.image.bytesPerLine + dst.image.width, out.row(y));
    status = qvpnm::Write(args[1], out) ? 0 : 1;
  } else {
    std::fprintf(stderr, "shear failed: %d\n", rc);
  }
  QLFreeOwner(1, kFormLinesToolKey);
  return status;
}

// formlines-skew IN.pgm [dpi=300]: black (below 128) components with their box and angles.
int skew(const std::vector<std::string> &args) {
  qvpnm::Image in;
  std::map<std::string, long> opts;
  if (args.empty() || !readKind(args[0], 8, &in) || !numberOptions(args, 1, &opts)) return 2;
  const long dpi = opt(opts, "dpi", 300);
  if (dpi < 1 || dpi > 65535) return 2;
  // Pixel values in work record the progress: 0 is black not yet visited, 128 is background, 1 is
  // the component in hand and 16 is one already reported. Since 16 is neither 0 nor 1, a finished
  // component is not found again, nor confused with a neighbour whose box overlaps it.
  std::vector<uint8_t> work(size_t(in.width) * in.height);
  for (int32_t y = 0; y < in.height; ++y)
    for (int32_t x = 0; x < in.width; ++x) work[size_t(y) * in.width + x] = in.row(y)[x] < 128 ? 0 : 128;
  QLImage im{work.data(), in.width, in.height, int16_t(dpi), int16_t(dpi), 8, in.width, nullptr, 0};
  // Both buffers are reused by every flood fill and are released once, with the owner key, after
  // the loop.
  QLBuffer cur{}, nxt{};
  QLBufferSetOwner(&cur, kFormLinesToolKey, QL_MODE_TRACKED);
  QLBufferSetOwner(&nxt, kFormLinesToolKey, QL_MODE_TRACKED);
  int status = 0;
  // The scan runs in row order, so each component is entered at its first pixel in its topmost
  // row. For a width of 100, index 250 gives x = 50 and y = 2.
  for (size_t i = 0; i < work.size() && status == 0; ++i) {
    if (work[i] != 0) continue;
    FLRObject o;
    FLRInitObject(&o, kFormLinesToolKey, QL_MODE_TRACKED);
    QLRegionBox box{};
    // The fill turns the connected zeros into 1 and reports their box and pixel count.
    if (QLFloodFillEqual(1, &im, int32_t(i % in.width), int32_t(i / in.width), 1, &box, &cur, &nxt) != 0) {
      status = 1;
      // Leaving by break rather than return makes sure that the owner key is still released below.
      break;
    }
    o.iLeft = box.left, o.iRight = box.right, o.iTop = box.top, o.iBottom = box.bottom;
    o.iPixelNumber = box.pixelCount, o.iWidth = box.width, o.iHeight = box.height;
    double angles[FLR_SKEW_CAPACITY];
    int32_t n = 0;
    // The angles are measured while the component's pixels still hold 1, so the relabelling to 16
    // has to stay after this call.
    FLRMeasureObjectSkew(work.data(), in.width, uint16_t(dpi), &o, 1, angles, FLR_SKEW_CAPACITY, &n);
    // The n samples are condensed into at most FLR_MAX_ANGLES angles in o.iAngle, and the line
    // below prints the first of them along with the sample count.
    FLRAngleConsensus(angles, n, o.iAngle, FLR_MAX_ANGLES, &o.iNumOfAngles);
    std::printf("object left=%d right=%d top=%d bottom=%d pixels=%d angle=%d samples=%d\n", o.iLeft, o.iRight, o.iTop,
                o.iBottom, o.iPixelNumber, o.iAngle[0], n);
    // Done with this component: keep it out of the next search.
    for (int32_t y = o.iTop; y <= o.iBottom; ++y)
      for (int32_t x = o.iLeft; x <= o.iRight; ++x)
        if (work[size_t(y) * in.width + x] == 1) work[size_t(y) * in.width + x] = 16;
  }
  QLFreeOwner(1, kFormLinesToolKey);
  return status;
}

}  // namespace
QV_PMTOOL_COMMAND("formlines-shear", "IN.pgm OUT.pgm angle=N [fill=128]: sheared copy along angle (1/1000 degree)",
                  shear);
QV_PMTOOL_COMMAND("formlines-skew", "IN.pgm [dpi=300]: black components with their box and skew (1/1000 degree)",
                  skew);

namespace {

// formlines-remove IN.pbm OUT.pbm [type=3] [min=-1] [dpi=300]: the page without its ruling lines.
int removeLines(const std::vector<std::string> &args) {
  qvpnm::Image in;
  std::map<std::string, long> o;
  if (args.size() < 2 || !numberOptions(args, 2, &o) || !readKind(args[0], 1, &in)) return 2;
  const long type = opt(o, "type", 3), minimum = opt(o, "min", -1), dpi = opt(o, "dpi", 300);
  // The limits match the narrower types used in the call: 16 bits for dpi and signed 16 bits for
  // min. The value -1 is also the default for min.
  if (type < 1 || type > 3 || minimum < -1 || minimum > 32767 || dpi < 1 || dpi > 65535) return 2;
  // FLRmain works on pages with white as 1, so the bits are flipped here and flipped back after
  // the call.
  for (uint8_t &b : in.data) b = uint8_t(~b);
  qvpnm::Image out = qvpnm::Make(in.width, in.height, 1, 1);
  // The address of dst is passed, but the page is written from out, so the result has to land in
  // this buffer.
  uint8_t *dst = out.data.data();
  uint16_t stride = 0;
  const int r = FLRmain(in.data.data(), in.width, in.height, int32_t(in.stride()), uint16_t(dpi), &dst, &stride,
                        uint8_t(type), int16_t(minimum));
  if (r != 0) {
    std::fprintf(stderr, "form lines removal failed: %d\n", r);
    return 1;
  }
  for (uint8_t &b : out.data) b = uint8_t(~b);
  const int rest = in.width % 8;
  // Flipping the result has set the padding bits, and PBM wants them 0. As in pack, widths
  // divisible by 8 have no padding and must be skipped.
  if (rest)
    for (int y = 0; y < out.height; ++y) out.row(y)[out.stride() - 1] &= uint8_t(0xFF << (8 - rest));
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("formlines-remove", "IN.pbm OUT.pbm [type=3] [min=-1] [dpi=300]: ruling lines removed (type 1 "
                  "horizontal, 2 vertical, 3 both; min in pixels at 300 dpi)", removeLines);
