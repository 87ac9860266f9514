// Walks every export of libPixmend that takes a page with records a buggy
// caller could pass, each call in a child process with a hang limit. Fails
// when a child dies of a signal (a sanitizer report included), hangs,
// or an export that checks its page returns success on a record the
// page check refuses. The list of exports comes from the modules' exports.txt:
// an export missing from both tables of PageExports.h and from the stream walk's table
// (StreamExports.h) fails the run, so a new export cannot go unwalked.
// Usage: pm_hostile_records LIBRARY IMAGELIB_DIR [EXPORT [RECORD]]
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "HostileRunner.h"
#include "PageExports.h"
#include "StreamExports.h"
#include "core/PMPageCheck.h"
#include "core/Pixmend.h"

namespace {

using hostile::bit;
using hostile::ExportShape;
using hostile::kExports;
using hostile::kNoPage;
using hostile::Rows;
using hostile::Shape;

// CPU seconds a call may use before it counts as a hang, far above the
// costliest call: punch-hole detection of a 64 x 48 page at 1 dpi works on a
// 12800 x 9600 copy at 200 dpi (about 20 s unsanitized), and sanitizer builds
// are several times slower.
constexpr unsigned kCpuLimitSeconds = 900;

struct Record {
  std::string name;
  NIINIMAGE in;
  bool noSource = false, noRecord = false, noOutput = false;
};

NIINIMAGE page(uint8_t mode, uint8_t bits, uint32_t width, uint32_t lines) {
  NIINIMAGE in{};
  in.ScanType = 1;
  in.ScanMode = mode;
  in.BitsPerPixel = bits;
  in.SamplePerPixel = static_cast<uint8_t>(bits >= 24 ? bits / 8 : 1);
  in.Pixel = width;
  in.Line = lines;
  in.BytesPerLine = static_cast<uint32_t>((uint64_t(width) * bits + 7) / 8);
  in.XRes = in.YRes = 300;
  in.CurPages = 1;
  in.BackgroundColor = 255;
  return in;
}

std::vector<Record> records() {
  std::vector<Record> r;
  auto add = [&](const std::string &name, NIINIMAGE in) { r.push_back(Record{name, in}); };
  add("gray page", page(NI_MODE_GRAY, 8, 64, 48));
  add("colour page", page(NI_MODE_RGB, 24, 64, 48));
  add("zero page", page(NI_MODE_GRAY, 8, 0, 0));
  add("1x1 gray", page(NI_MODE_GRAY, 8, 1, 1));
  add("1x1 colour", page(NI_MODE_RGB, 24, 1, 1));
  add("65535 wide", page(NI_MODE_GRAY, 8, 65535, 4));
  add("65535 tall", page(NI_MODE_GRAY, 8, 4, 65535));
  for (uint32_t n : {0x80000001u, 0xFFFFFFFFu}) {
    NIINIMAGE wide = page(NI_MODE_RGB, 24, n, 2);
    add("colour width " + std::to_string(n), wide);
    add("gray height " + std::to_string(n), page(NI_MODE_GRAY, 8, 4, n));
  }
  for (uint32_t bpl : {0u, 1u, 32u, 63u, 0x7FFFFFFFu}) {
    NIINIMAGE in = page(NI_MODE_GRAY, 8, 64, 48);
    in.BytesPerLine = bpl;
    add("BytesPerLine " + std::to_string(bpl), in);
  }
  // A letter page at 200 dpi whose rows are one byte short.
  NIINIMAGE letter = page(NI_MODE_GRAY, 8, 1700, 2200);
  letter.BytesPerLine = 1699;
  add("1700 x 2200 in rows of 1699", letter);
  for (uint16_t res : {uint16_t(0), uint16_t(1), uint16_t(65535)}) {
    NIINIMAGE in = page(NI_MODE_GRAY, 8, 64, 48);
    in.XRes = in.YRes = res;
    add("resolution " + std::to_string(res), in);
  }
  for (int mode : {NI_MODE_BW, NI_MODE_GRAY, NI_MODE_RGB, NI_MODE_RGBA, NI_MODE_ARGB})
    for (int bits : {1, 8, 24, 32})
      if (PMBitsOfMode(mode) != bits)
        add("mode " + std::to_string(mode) + " on " + std::to_string(bits) + " bits",
            page(uint8_t(mode), uint8_t(bits), 64, 48));
  for (uint8_t samples : {uint8_t(1), uint8_t(4)}) {
    NIINIMAGE in = page(NI_MODE_RGB, 24, 64, 48);
    in.SamplePerPixel = samples;
    add("colour page of " + std::to_string(samples) + " samples", in);
  }
  for (uint8_t samples : {uint8_t(0), uint8_t(3)}) {
    NIINIMAGE in = page(NI_MODE_GRAY, 8, 64, 48);
    in.SamplePerPixel = samples;
    add("gray page of " + std::to_string(samples) + " samples", in);
  }
  NIINIMAGE argbSamples = page(NI_MODE_ARGB, 32, 64, 48);
  argbSamples.SamplePerPixel = 3;
  add("ARGB page of 3 samples", argbSamples);
  add("mode 127 on 8 bits", page(0x7F, 8, 64, 48));
  Record nulls[] = {{"no source", page(NI_MODE_GRAY, 8, 64, 48)},
                    {"no record", page(NI_MODE_GRAY, 8, 64, 48)},
                    {"no output", page(NI_MODE_GRAY, 8, 64, 48)}};
  nulls[0].noSource = true, nulls[1].noRecord = true, nulls[2].noOutput = true;
  for (const Record &n : nulls) r.push_back(n);
  return r;
}

// Exactly the bytes the record claims (Line rows of BytesPerLine, or packed
// rows where BytesPerLine is 0), with an inaccessible page right after them,
// so a read past the caller's page faults at once.
uint8_t *mapPage(const NIINIMAGE &in) {
  const uint64_t stride = in.BytesPerLine ? in.BytesPerLine : PMPageRowBytes(in);
  uint64_t bytes = stride * in.Line;
  if (bytes > (uint64_t(1) << 36)) bytes = uint64_t(1) << 36;
  return hostile::mapGuarded(bytes);
}

using hostile::kAcceptedRefused;
using hostile::kDone;
using hostile::kNoMap;
using hostile::kNoted;

int callExport(void *fn, const ExportShape &e, const Record &rec) {
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage = rec.in;
  ni.OutImage.OutMode = rec.in.ScanMode & NI_MODE_MASK;
  uint8_t *src = mapPage(rec.in);
  if (!src) return kNoMap;
  static uint8_t scratch[1 << 16];  // zeroed extra records (box buffer, document info, lists)
  void *des = nullptr, *des2 = nullptr;
  long status = 0, lines = 0;
  void *s = rec.noSource ? nullptr : src;
  void **d = rec.noOutput ? nullptr : &des;
  NIDATA *n = rec.noRecord ? nullptr : &ni;
  long msg = 0;
  switch (e.shape) {
    case Shape::Op5:
      msg = reinterpret_cast<long (*)(void *, void **, NIDATA *, void *, long *)>(fn)(s, d, n, scratch, &status);
      break;
    case Shape::Op6:
      msg = reinterpret_cast<long (*)(void *, void **, NIDATA *, void *, void *, long *)>(fn)(s, d, n, scratch,
                                                                                             scratch, &status);
      break;
    case Shape::Merge:
      msg = reinterpret_cast<long (*)(void *, void **, NIDATA *, void *, long *)>(fn)(s, d, n, src, &status);
      break;
    case Shape::DesBuffer:
      msg = reinterpret_cast<long (*)(void *, void *, NIDATA *, void *, long *)>(fn)(
          s, rec.noOutput ? nullptr : scratch, n, nullptr, &status);
      break;
    case Shape::Hole6:
      msg = reinterpret_cast<long (*)(void *, void **, NIDATA *, void *, long *, void *)>(fn)(s, d, n, nullptr,
                                                                                             &status, scratch);
      break;
    case Shape::Feed6:
      msg = reinterpret_cast<long (*)(void *, void **, NIDATA *, void *, long *, long *)>(fn)(s, d, n, scratch,
                                                                                             &status, &lines);
      break;
    case Shape::Read6:
      msg = reinterpret_cast<long (*)(void *, void **, NIDATA *, void *, long *, long)>(fn)(s, d, n, nullptr,
                                                                                           &status, 0);
      break;
    case Shape::IR7:
      msg = reinterpret_cast<long (*)(void *, void *, void **, NIDATA *, void *, void *, long *)>(fn)(
          s, src, d, n, scratch, nullptr, &status);
      break;
    case Shape::NoCover7:
      msg = reinterpret_cast<long (*)(void *, void *, void **, NIDATA *, void *, long, long *)>(fn)(
          s, src, d, n, scratch, 0, &status);
      break;
    case Shape::Taiwan7:
      msg = reinterpret_cast<long (*)(void *, void *, void **, void **, NIDATA *, long, long *)>(fn)(
          s, src, d, &des2, n, 0, &status);
      break;
    case Shape::ContForm10:
      msg = reinterpret_cast<long (*)(void *, void **, NIDATA *, long *, long *, long, float, long, float, float)>(
          fn)(s, d, n, &lines, &status, 0, 11.0f, 0, 0.0f, 0.0f);
      break;
  }
  // Exports without a page check of their own: success on a record whose
  // depth, size or row length is wrong is noted, not failed.
  if (msg >= 0 && !e.strict && !rec.noSource && !rec.noRecord) {
    const PMPageFault f = PMCheckPage(rec.in, PMPageRule{PM_PAGE_ANY_COLOUR | NI_MODE_BW, 0, 0});
    if (f != PMPageFault::None && f != PMPageFault::Mode) return kNoted;
  }
  if (msg >= 0 && e.strict) {
    const PMPageRule rule{e.modes, 0, 0};
    const PMPageFault f =
        e.rows == Rows::Strided ? PMCheckStridedPage(rec.in, rule, false) : PMCheckPage(rec.in, rule);
    if (rec.noSource || rec.noRecord || (f != PMPageFault::None && (e.strict & bit(f)))) {
      fprintf(stderr, "%s: %s: result %ld, status %ld on a refused record\n", e.name, rec.name.c_str(), msg, status);
      return kAcceptedRefused;
    }
  }
  return kDone;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s LIBRARY IMAGELIB_DIR [EXPORT [RECORD]]\n", argv[0]);
    return 2;
  }
  int failures = 0;
  std::map<std::string, const ExportShape *> shapes;
  for (const ExportShape &e : kExports) shapes[e.name] = &e;
  std::set<std::string> notHere(std::begin(kNoPage), std::end(kNoPage));
  for (const hostile::StreamExport &e : hostile::kStreamExports) notHere.insert(e.name);
  const std::vector<std::string> names = hostile::exportList(argv[2]);
  if (names.empty()) {
    fprintf(stderr, "no exports.txt under %s\n", argv[2]);
    return 1;
  }
  for (const std::string &n : names)
    if (!shapes.count(n) && !notHere.count(n)) {
      fprintf(stderr, "%s: export neither walked here, nor by pm_hostile_streams, nor listed as taking no page\n", n.c_str());
      ++failures;
    }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto start = reinterpret_cast<long (*)(const char *)>(dlsym(lib, "InitializeLib"));
  const std::vector<Record> recs = records();
  std::vector<hostile::Call> calls;
  for (const std::string &n : names) {
    auto it = shapes.find(n);
    if (it == shapes.end() || (argc > 3 && n != argv[3])) continue;
    void *fn = dlsym(lib, n.c_str());
    if (!fn) {
      fprintf(stderr, "%s: not exported\n", n.c_str());
      ++failures;
      continue;
    }
    const ExportShape *e = it->second;
    for (const Record &r : recs)
      if (argc <= 4 || r.name == argv[4])
        calls.push_back(hostile::Call{n, r.name, [fn, e, &r] { return callExport(fn, *e, r); }});
  }
  failures += hostile::runCalls(calls, start, kCpuLimitSeconds);
  return failures ? 1 : 0;
}
