// Walks the exports of libPixmend whose source is JPEG data or a band list
// (StreamExports.h) with streams and bands a buggy caller or a damaged file
// could pass, each call in a child process with a hang limit. Fails when a
// child dies of a signal (a sanitizer report included), hangs,
// or an export returns success on a stream it cannot decode or a band list
// it must refuse. Source bytes end at an inaccessible page, so a read past
// the length given faults at once.
// Usage: pm_hostile_streams LIBRARY IMAGELIB_DIR [EXPORT [RECORD]]
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostileRunner.h"
#include "StreamExports.h"
#include "core/Pixmend.h"

namespace hostile_streams {

using hostile::kAcceptedRefused;
using hostile::kDone;
using hostile::kNoMap;
using hostile::StreamShape;
using Bytes = std::vector<uint8_t>;

// CPU seconds a call may use before it counts as a hang: far above the
// costliest call.
constexpr unsigned kCpuLimitSeconds = 600;
constexpr long kSuccessLimit = 0;  // message codes at or above it are success
constexpr long kMoreStrips = -1036;

// What an export must do with a stream.
enum class Refuse {
  None,    // anything but a crash or hang
  Decode,  // the image cannot be decoded: no success when pixels are asked for
  Header,  // not even the header can be read: no success at all
};

struct JpegRecord {
  std::string name;
  Bytes data;
  uint64_t length = 0;  // the length the caller gives
  Refuse refuse = Refuse::None;
  bool colour = false;
  // Page record changes for the crop exports.
  int mode = -1, bits = -1, res = -1;
  bool noSource = false, noRecord = false, noOutput = false, noSize = false;
};

struct Segment {
  size_t at;       // offset of the 0xFF
  uint8_t marker;  // second byte
};

// The marker segments from SOI through SOS, then EOI when the stream ends with it.
std::vector<Segment> segments(const Bytes &j) {
  std::vector<Segment> s;
  size_t p = 2;
  s.push_back({0, 0xD8});
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    const uint8_t m = j[p + 1];
    s.push_back({p, m});
    if (m == 0xDA) break;
    p += 2 + (size_t(j[p + 2]) << 8 | j[p + 3]);
  }
  if (j.size() >= 2 && j[j.size() - 2] == 0xFF && j.back() == 0xD9) s.push_back({j.size() - 2, 0xD9});
  return s;
}

size_t findMarker(const std::vector<Segment> &s, uint8_t m) {
  for (const Segment &g : s)
    if (g.marker == m) return g.at;
  return 0;
}

bool isSof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

void put16(Bytes &j, size_t at, uint16_t v) {
  j[at] = uint8_t(v >> 8);
  j[at + 1] = uint8_t(v);
}

void jpegRecords(const Bytes &base, bool colour, std::vector<JpegRecord> &r) {
  const std::string tag = colour ? "colour " : "gray ";
  auto add = [&](const std::string &name, const Bytes &d, Refuse refuse) {
    JpegRecord rec;
    rec.name = tag + name;
    rec.data = d;
    rec.length = d.size();
    rec.refuse = refuse;
    rec.colour = colour;
    r.push_back(rec);
    return &r.back();
  };
  const std::vector<Segment> seg = segments(base);
  size_t sof = 0;
  for (const Segment &g : seg)
    if (isSof(g.marker)) sof = g.at;
  const size_t sos = findMarker(seg, 0xDA), dht = findMarker(seg, 0xC4), dqt = findMarker(seg, 0xDB);
  if (!sof || !sos || !dht || !dqt) return;

  add("stream", base, Refuse::None);
  add("empty", Bytes(), Refuse::Header);
  // Cut just before each marker, and inside the scan.
  for (const Segment &g : seg) {
    if (g.at == 0) continue;  // the empty stream
    const Refuse refuse = g.at <= sof ? Refuse::Header : g.at <= sos ? Refuse::Decode : Refuse::None;
    add("cut before marker " + std::to_string(g.marker) + " at " + std::to_string(g.at),
        Bytes(base.begin(), base.begin() + long(g.at)), refuse);
  }
  add("cut inside the scan", Bytes(base.begin(), base.begin() + long(sos + (base.size() - sos) / 2)), Refuse::None);
  add("cut inside the frame header", Bytes(base.begin(), base.begin() + long(sof + 6)), Refuse::Header);

  // Frame header: length(2) precision(1) height(2) width(2) count(1), then per component id, HV, table.
  const uint16_t h0 = uint16_t(base[sof + 5] << 8 | base[sof + 6]), w0 = uint16_t(base[sof + 7] << 8 | base[sof + 8]);
  struct Size {
    uint16_t w, h;
    Refuse refuse;
  };
  for (const Size &s : {Size{0, h0, Refuse::Header}, Size{w0, 0, Refuse::Decode}, Size{0, 0, Refuse::Header},
                        Size{1, 1, Refuse::None}, Size{65535, h0, Refuse::None}, Size{w0, 65535, Refuse::None},
                        Size{65535, 65535, Refuse::None}}) {
    Bytes j = base;
    put16(j, sof + 5, s.h);
    put16(j, sof + 7, s.w);
    add("frame " + std::to_string(s.w) + " x " + std::to_string(s.h), j, s.refuse);
  }
  for (uint8_t hv : {uint8_t(0x00), uint8_t(0x50), uint8_t(0x05), uint8_t(0xFF)}) {
    Bytes j = base;
    j[sof + 11] = hv;
    add("sampling factors " + std::to_string(hv), j, Refuse::Decode);
  }
  for (uint8_t n : {uint8_t(0), uint8_t(2), uint8_t(4), uint8_t(255)}) {
    if (n == base[sof + 9]) continue;
    Bytes j = base;
    j[sof + 9] = n;
    add("component count " + std::to_string(n), j, Refuse::Decode);
  }
  for (uint8_t p : {uint8_t(0), uint8_t(12), uint8_t(255)}) {
    Bytes j = base;
    j[sof + 4] = p;
    add("sample precision " + std::to_string(p), j, p == 12 ? Refuse::None : Refuse::Decode);
  }
  {
    Bytes j = base;
    j[sof + 12] = 9;  // quantisation table of the first component
    add("frame names quant table 9", j, Refuse::Decode);
  }
  // Tables: the first Huffman table with every count 255 or a bad class and
  // id; the first quant table with a bad id or all zero.
  {
    Bytes j = base;
    for (int k = 0; k < 16; ++k) j[dht + 5 + size_t(k)] = 0xFF;
    add("Huffman counts past 256 codes", j, Refuse::Decode);
    j = base;
    j[dht + 4] = 0xFF;
    add("Huffman class and id 255", j, Refuse::Decode);
    j = base;
    for (int k = 0; k < 16; ++k) j[dht + 5 + size_t(k)] = 0;
    add("Huffman table without codes", j, Refuse::Decode);
    j = base;
    j[dqt + 4] = 0xFF;
    add("quant table id 255", j, Refuse::Decode);
    j = base;
    for (size_t k = 0; k < 64; ++k) j[dqt + 5 + k] = 0;
    add("quant table of zeros", j, Refuse::None);
  }
  {
    Bytes j = base;
    j[sos + 4] = 9;  // component count of the scan
    add("scan of 9 components", j, Refuse::Decode);
    j = base;
    j[sos + 6] = 0x77;  // Huffman tables of the first scan component
    add("scan names Huffman tables 7", j, Refuse::Decode);
  }
  // Segment lengths that lie.
  for (const Segment &g : seg) {
    if (g.marker == 0xD8 || g.marker == 0xD9) continue;
    for (uint16_t len : {uint16_t(0), uint16_t(1), uint16_t(0xFFFF)}) {
      Bytes j = base;
      put16(j, g.at + 2, len);
      // A decoder may step over an application or comment segment that is
      // too short to hold its length and find the next marker.
      const bool skippable = (g.marker >= 0xE0 && g.marker <= 0xEF) || g.marker == 0xFE;
      add("marker " + std::to_string(g.marker) + " length " + std::to_string(len), j,
          skippable && len < 2 ? Refuse::None : Refuse::Decode);
    }
  }
  // Buffer lengths that lie about a short real buffer.
  for (uint64_t len : {uint64_t(0), uint64_t(1), uint64_t(0x7FFFFFFF)}) {
    JpegRecord *rec = add("length " + std::to_string(len), base, len < 2 ? Refuse::Header : Refuse::None);
    rec->length = len;
  }
  // Page records of the crop exports that disagree with the stream.
  struct Page {
    const char *name;
    int mode, bits, res;
  };
  for (const Page &p : {Page{"mode gray on 24 bits", 2, 24, -1}, Page{"mode colour on 8 bits", 4, 8, -1},
                        Page{"mode bilevel on 8 bits", 1, 8, -1}, Page{"mode 0 on 32 bits", 0, 32, -1},
                        Page{"mode colour on 0 bits", 4, 0, -1}, Page{"resolution 0", -1, -1, 0},
                        Page{"resolution 1", -1, -1, 1}, Page{"resolution 65535", -1, -1, 65535}}) {
    JpegRecord *rec = add(p.name, base, Refuse::None);
    rec->mode = p.mode, rec->bits = p.bits, rec->res = p.res;
  }
  add("no source", base, Refuse::Header)->noSource = true;
  add("no record", base, Refuse::Header)->noRecord = true;
  add("no output", base, Refuse::None)->noOutput = true;
  add("no size", base, Refuse::None)->noSize = true;
}

// The record's stream, ending at an inaccessible page after `length` bytes.
uint8_t *mapStream(const JpegRecord &rec) {
  uint8_t *p = hostile::mapGuarded(rec.length);
  const size_t n = size_t(rec.length < rec.data.size() ? rec.length : rec.data.size());
  if (p && n) memcpy(p, rec.data.data(), n);
  return p;
}

NIDATA jpegPage(const JpegRecord &rec, uint32_t width, uint32_t lines) {
  NIDATA ni{};
  ni.Size = sizeof ni;
  const int bits = rec.bits >= 0 ? rec.bits : rec.colour ? 24 : 8;
  const int mode = rec.mode >= 0 ? rec.mode : rec.colour ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = uint8_t(mode | 0x80);
  ni.InImage.BitsPerPixel = uint8_t(bits);
  ni.InImage.SamplePerPixel = uint8_t(bits >= 24 ? bits / 8 : 1);
  ni.InImage.Pixel = width;
  ni.InImage.Line = lines;
  ni.InImage.BytesPerLine = uint32_t((uint64_t(width) * uint64_t(bits) + 7) / 8);
  ni.InImage.XRes = ni.InImage.YRes = uint16_t(rec.res >= 0 ? rec.res : 200);
  ni.InImage.CurPages = 1;
  ni.OutImage.OutMode = uint16_t(mode);
  ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
  ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = 0x0F;
  return ni;
}

// How a JPEG export is driven.
enum class Drive {
  Header,   // decoder: geometry only
  Whole,    // decoder: the whole image; crop: both buffers in one call
  Strip,    // decoder: the first 16 lines; crop: fed, then handed out strip by strip
  PassOn,   // crop without cropping: the stream may go out as it came
};

int failIfAccepted(const char *exportName, const JpegRecord &rec, long msg, long status, bool refused) {
  if (msg < kSuccessLimit || !refused) return kDone;
  fprintf(stderr, "%s: %s: result %ld, status %ld on a stream it cannot use\n", exportName, rec.name.c_str(), msg,
          status);
  return kAcceptedRefused;
}

int callDecoder(void *fn, const hostile::StreamExport &e, const JpegRecord &rec, Drive drive) {
  uint8_t *src = mapStream(rec);
  if (!src) return kNoMap;
  NIDATA ni = jpegPage(rec, 0, 0);
  ni.InImage.ScanMode = 0;
  if (drive == Drive::Strip) ni.OutImage.Jpeg.JPEGDecodeLines = 16;
  void *des = nullptr;
  unsigned long size = rec.length;
  long status = 0;
  static uint8_t exif[512];
  void *s = rec.noSource ? nullptr : src;
  void **d = drive == Drive::Header || rec.noOutput ? nullptr : &des;
  NIDATA *n = rec.noRecord ? nullptr : &ni;
  unsigned long *z = rec.noSize ? nullptr : &size;
  long msg;
  if (e.shape == StreamShape::Decoder)
    msg = reinterpret_cast<long (*)(void *, void **, NIDATA *, unsigned long *, long *)>(fn)(s, d, n, z, &status);
  else
    msg = reinterpret_cast<long (*)(void *, void **, NIDATA *, void *, unsigned long *, long *)>(fn)(s, d, n, exif, z,
                                                                                                    &status);
  // Without either buffer the call only releases the slot.
  const bool refused = rec.noRecord || (rec.noSource ? d != nullptr
                                                     : rec.refuse == Refuse::Header || (d && rec.refuse == Refuse::Decode));
  return failIfAccepted(e.name, rec, msg, status, refused);
}

long cropCall(void *fn, StreamShape shape, void *src, void **des, NIDATA *ni, unsigned long *desSize, long *status,
              unsigned long srcSize, long *lines) {
  static DOCUMENTINFO doc;
  switch (shape) {
    case StreamShape::Crop:
      return reinterpret_cast<long (*)(void *, void **, NIDATA *, unsigned long *, long *, unsigned long, long *)>(
          fn)(src, des, ni, desSize, status, srcSize, lines);
    case StreamShape::CropEx:
      return reinterpret_cast<long (*)(void *, void **, NIDATA *, DOCUMENTINFO *, unsigned long *, long *,
                                       unsigned long, long *)>(fn)(src, des, ni, &doc, desSize, status, srcSize, lines);
    case StreamShape::CropCont:
      return reinterpret_cast<long (*)(void *, void **, NIDATA *, unsigned long *, long *, unsigned long, void *,
                                       unsigned long, long, long *)>(fn)(src, des, ni, desSize, status, srcSize,
                                                                         nullptr, 0, 0, lines);
    default:
      return reinterpret_cast<long (*)(void *, void **, NIDATA *, DOCUMENTINFO *, unsigned long *, long *,
                                       unsigned long, void *, unsigned long, long, long *)>(fn)(
          src, des, ni, &doc, desSize, status, srcSize, nullptr, 0, 0, lines);
  }
}

int callCrop(void *fn, const hostile::StreamExport &e, const JpegRecord &rec, Drive drive) {
  uint8_t *src = mapStream(rec);
  if (!src) return kNoMap;
  // The seeds are 33 x 20; a page record that disagrees with the frame is one of the hostile cases.
  NIDATA ni = jpegPage(rec, 33, 20);
  if (drive != Drive::PassOn) {
    ni.OutImage.AutoCrop = 0x11;
    ni.OutImage.Rotate = 1;
  }
  void *des = nullptr;
  unsigned long desSize = 0;
  long status = 0, lines = 0;
  void *s = rec.noSource ? nullptr : src;
  void **d = rec.noOutput ? nullptr : &des;
  NIDATA *n = rec.noRecord ? nullptr : &ni;
  unsigned long *z = rec.noSize ? nullptr : &desSize;
  long msg;
  if (drive == Drive::Strip) {
    msg = cropCall(fn, e.shape, s, nullptr, n, z, &status, rec.length, &lines);
    if (msg < kSuccessLimit || !d) return kDone;
    for (int k = 0; k < 64; ++k) {
      msg = cropCall(fn, e.shape, nullptr, d, n, z, &status, 0, &lines);
      if (msg < kSuccessLimit || status != kMoreStrips) break;
      des = nullptr;  // the strip is left to the child's end
    }
  } else {
    msg = cropCall(fn, e.shape, s, d, n, z, &status, rec.length, &lines);
  }
  // Without a record the call resets every page; without output it only
  // feeds; a page left as it came need not be decoded.
  const bool refused = d && !rec.noRecord && !rec.noSource &&
                       (rec.refuse == Refuse::Header || (drive != Drive::PassOn && rec.refuse == Refuse::Decode));
  return failIfAccepted(e.name, rec, msg, status, refused);
}

// ---- Band lists ----

struct BandRecord {
  std::string name;
  uint8_t scanType = 1;
  int mode = NI_MODE_GRAY, bits = 8;
  uint32_t width = 64, lines = 48, stride = 64;
  uint16_t x = 0, y = 0;
  std::vector<uint32_t> bandLines{24, 24};
  bool countGiven = false;
  long count = 0;  // the count given, else the number of bands
  int nullBand = -1;
  long maxRecords = 4;
  bool noBands = false, noDes = false, noDesBuffer = false, noRecord = false;
  bool refuse = false;
};

std::vector<BandRecord> bandRecords() {
  std::vector<BandRecord> r;
  for (uint8_t scanType : {uint8_t(1), uint8_t(0)}) {
    const std::string tag = scanType ? "sheet-fed " : "flatbed ";
    auto add = [&](const std::string &name, bool refuse) {
      BandRecord b;
      b.name = tag + name;
      b.scanType = scanType;
      b.refuse = refuse;
      r.push_back(b);
      return &r.back();
    };
    add("two bands", false);
    add("one band", false)->bandLines = {48};
    BandRecord *c = add("colour in three bands", false);
    c->mode = NI_MODE_RGB, c->bits = 24, c->stride = 64 * 3, c->bandLines = {16, 16, 16};
    for (long n : {0L, -1L, LONG_MIN, 31L, 1L << 40, LONG_MAX}) {
      BandRecord *b = add("band count " + std::to_string(n) + " of two", n <= 0);
      b->countGiven = true, b->count = n;
    }
    add("no band list", true)->noBands = true;
    add("second band pointer NULL", true)->nullBand = 1;
    add("first band pointer NULL", true)->nullBand = 0;
    // The page is all there; the sheet-fed row table takes no empty band.
    add("band of 0 lines", scanType != 0)->bandLines = {24, 0, 24};
    add("bands shorter than the page", true)->bandLines = {10, 10};
    add("bands summing past 2^31", false)->bandLines = {0x7FFFFFFFu, 0x7FFFFFFFu, 48};
    add("bands summing past 2^32", false)->bandLines = {0xFFFFFFFFu, 0xFFFFFFFFu, 2};
    add("bands summing to 2^32", false)->bandLines = {0x80000000u, 0x80000000u};
    add("page of 2^31 lines", false)->lines = 0x80000000u;
    for (uint32_t stride : {0u, 1u, 63u, 65u, 0x7FFFFFFFu}) add("stride " + std::to_string(stride), false)->stride = stride;
    for (uint32_t w : {0u, 1u, 0x80000001u, 0xFFFFFFFFu}) add("width " + std::to_string(w), w == 0)->width = w;
    add("height 0", true)->lines = 0;
    struct ModeBits {
      int mode, bits;
    };
    for (const ModeBits &m : {ModeBits{NI_MODE_GRAY, 24}, ModeBits{NI_MODE_RGB, 8}, ModeBits{NI_MODE_BW, 8},
                              ModeBits{NI_MODE_BW, 1}, ModeBits{NI_MODE_GRAY, 1}, ModeBits{NI_MODE_RGB, 32},
                              ModeBits{0, 8}, ModeBits{NI_MODE_ARGB, 24}}) {
      BandRecord *b = add("mode " + std::to_string(m.mode) + " on " + std::to_string(m.bits) + " bits",
                          m.mode == 0 || m.mode == NI_MODE_BW);
      b->mode = m.mode, b->bits = m.bits;
    }
    add("window x at the width", scanType != 0)->x = 64;
    add("window y at the height", scanType != 0)->y = 48;
    BandRecord *far = add("window at 65535, 65535", scanType != 0);
    far->x = far->y = 65535;
    BandRecord *in = add("window 32, 40", false);
    in->x = 32, in->y = 40;
    add("no record buffer", true)->noDes = true;
    add("record buffer NULL", true)->noDesBuffer = true;
    add("no page record", false)->noRecord = true;
    add("record capacity 0", true)->maxRecords = 0;
    add("record capacity -1", true)->maxRecords = -1;
  }
  return r;
}

int callBands(void *fn, const hostile::StreamExport &e, const BandRecord &b) {
  const uint64_t row = (uint64_t(b.width) * uint64_t(b.bits) + 7) / 8;
  const uint64_t stride = b.stride > row ? b.stride : row;
  // Two spare records past the list, then a guard: a count past them faults.
  const size_t records = b.bandLines.size() + 2;
  auto *bands = reinterpret_cast<MULTIBANDIMAGE *>(hostile::mapGuarded(records * sizeof(MULTIBANDIMAGE)));
  if (!bands) return kNoMap;
  for (size_t k = 0; k < b.bandLines.size(); ++k) {
    uint64_t bytes = stride * b.bandLines[k];
    if (bytes > (uint64_t(1) << 36)) bytes = uint64_t(1) << 36;
    bands[k].unLines = b.bandLines[k];
    if (int(k) == b.nullBand) continue;
    bands[k].pData = hostile::mapGuarded(bytes);
    if (!bands[k].pData) return kNoMap;
    // A white start, so the first rows are not all black.
    memset(bands[k].pData, 255, size_t(bytes < 4096 ? bytes : 4096));
  }
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanType = b.scanType;
  ni.InImage.ScanMode = uint8_t(b.mode);
  ni.InImage.BitsPerPixel = uint8_t(b.bits);
  ni.InImage.SamplePerPixel = uint8_t(b.bits >= 24 ? b.bits / 8 : 1);
  ni.InImage.Pixel = b.width;
  ni.InImage.Line = b.lines;
  ni.InImage.BytesPerLine = b.stride;
  ni.InImage.x = b.x;
  ni.InImage.y = b.y;
  ni.InImage.XRes = ni.InImage.YRes = 200;
  ni.InImage.BackgroundColor = 255;
  ni.OutImage.OutMode = uint16_t(b.mode);
  static DETECTANGLEINFO found[8];
  void *des = b.noDesBuffer ? nullptr : found;
  long max = b.maxRecords, status = 0;
  const long count = b.countGiven ? b.count : long(b.bandLines.size());
  const long msg = reinterpret_cast<long (*)(long, MULTIBANDIMAGE *, void **, NIDATA *, long *, long *)>(fn)(
      count, b.noBands ? nullptr : bands, b.noDes ? nullptr : &des, b.noRecord ? nullptr : &ni, &max, &status);
  if (msg >= kSuccessLimit && b.refuse) {
    fprintf(stderr, "%s: %s: result %ld, status %ld on a band list it must refuse\n", e.name, b.name.c_str(), msg,
            status);
    return kAcceptedRefused;
  }
  return kDone;
}

Bytes readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace hostile_streams

int main(int argc, char **argv) {
  using namespace hostile_streams;
  if (argc < 3) {
    fprintf(stderr, "usage: %s LIBRARY IMAGELIB_DIR [EXPORT [RECORD]]\n", argv[0]);
    return 2;
  }
  const std::string imagelib = argv[2];
  int failures = 0;
  const std::vector<std::string> names = hostile::exportList(imagelib);
  for (const hostile::StreamExport &e : hostile::kStreamExports)
    if (std::find(names.begin(), names.end(), e.name) == names.end()) {
      fprintf(stderr, "%s: walked here but in no exports.txt\n", e.name);
      ++failures;
    }
  std::vector<JpegRecord> jpegs;
  jpegs.reserve(512);
  const Bytes gray = readFile(imagelib + "/jpeg/fuzz-corpus/seed-gray.jpg");
  const Bytes colour = readFile(imagelib + "/jpeg/fuzz-corpus/seed-s22.jpg");
  jpegRecords(gray, false, jpegs);
  jpegRecords(colour, true, jpegs);
  // A progressive frame with its scan header cut short in the last 8 bytes.
  JpegRecord cutScan;
  cutScan.name = "progressive, scan header cut at the end";
  cutScan.data = readFile(imagelib + "/jpeg/fuzz-corpus/regress-progressive-scan-at-end.jpg");
  cutScan.length = cutScan.data.size();
  cutScan.refuse = Refuse::Header;
  jpegs.push_back(cutScan);
  if (gray.empty() || colour.empty() || cutScan.data.empty() || jpegs.size() < 100) {
    fprintf(stderr, "seed streams missing or unparsed under %s/jpeg/fuzz-corpus\n", argv[2]);
    return 1;
  }
  const std::vector<BandRecord> bandRecs = bandRecords();
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto start = reinterpret_cast<long (*)(const char *)>(dlsym(lib, "InitializeLib"));
  std::vector<hostile::Call> calls;
  auto wanted = [&](const std::string &exportName, const std::string &record) {
    return (argc <= 3 || exportName == argv[3]) && (argc <= 4 || record == argv[4]);
  };
  struct Named {
    Drive drive;
    const char *name;
  };
  for (const hostile::StreamExport &e : hostile::kStreamExports) {
    void *fn = dlsym(lib, e.name);
    if (!fn) {
      fprintf(stderr, "%s: not exported\n", e.name);
      ++failures;
      continue;
    }
    const hostile::StreamExport *ep = &e;
    if (e.shape == StreamShape::Bands) {
      for (const BandRecord &b : bandRecs)
        if (wanted(e.name, b.name)) calls.push_back({e.name, b.name, [fn, ep, &b] { return callBands(fn, *ep, b); }});
      continue;
    }
    const bool decoder = e.shape == StreamShape::Decoder || e.shape == StreamShape::DecoderEXIF;
    const std::vector<Named> drives =
        decoder ? std::vector<Named>{{Drive::Header, "header"}, {Drive::Whole, "whole"}, {Drive::Strip, "strip"}}
                : std::vector<Named>{{Drive::Whole, "one pass"}, {Drive::Strip, "fed"}, {Drive::PassOn, "pass on"}};
    for (const JpegRecord &rec : jpegs)
      for (const Named &dr : drives) {
        const std::string name = rec.name + ", " + dr.name;
        if (!wanted(e.name, name) && !wanted(e.name, rec.name)) continue;
        const Drive drive = dr.drive;
        calls.push_back({e.name, name, [fn, ep, &rec, drive, decoder] {
                           return decoder ? callDecoder(fn, *ep, rec, drive) : callCrop(fn, *ep, rec, drive);
                         }});
      }
  }
  failures += hostile::runCalls(calls, start, kCpuLimitSeconds);
  return failures ? 1 : 0;
}
