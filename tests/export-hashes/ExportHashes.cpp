/*
 * Calls a loaded library's exported functions on test pages and prints one digest line per call.
 * Sweep picks the pages and CallEach runs every option set on each of them, hashing the result,
 * status, record, output and any change to the source before Run::Emit prints and counts the line.
 * SweepOp5 and CallOp5 wrap functions of the Op5 signature so that they take the same path. Run
 * carries the shared state: library handle, name filter, line counts and failures.
 * EveryExportCalled reads those counts, so it belongs after the sweeps.
 */
#include "ExportHashes.h"

#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>

#include "PageExports.h"
#include "StreamExports.h"

namespace exporthashes {

namespace {
// Exports whose calls are hashed on the line of another: {export, line}.
const char *const kOnLineOf[][2] = {{"GetDeskewCropContImage", "DeskewCropCont"}};
}  // namespace

// The filter matches any part of a name. It also selects a line that carries another export's
// hashes: "ContImage" is not in "DeskewCropCont", yet selects it through GetDeskewCropContImage.
bool Run::Selected(const char *exportName) const {
  if (filter_.empty() || std::string(exportName).find(filter_) != std::string::npos) return true;
  for (const auto &alias : kOnLineOf)
    if (std::string(exportName) == alias[1] && std::string(alias[0]).find(filter_) != std::string::npos) return true;
  return false;
}

// A null result means either filtered out or not exported, and only the second counts as a
// failure. Passing selected as true skips the filter test.
void *Run::Lookup(const char *name, bool selected) {
  if (!selected && !Selected(name)) return nullptr;
  void *fn = dlsym(lib_, name);
  if (!fn) {
    fprintf(stderr, "%s: not exported\n", name);
    ++failures_;
  }
  return fn;
}

// The tag is joined with a slash only when there is one: case "a/b" with tag "t" prints as
// "a/b/t".
void Run::Emit(const char *exportName, const std::string &caseName, CallDigest &d) {
  ++lines_[exportName];
  printf("%s %s%s%s %s\n", exportName, caseName.c_str(), tag_.empty() ? "" : "/", tag_.c_str(), d.Hex().c_str());
}

void Run::Free(void *block) {
  if (!block) return;
  // The library's own release function is looked up once, at the first non-null block, and kept.
  // If it is not exported, blocks stay allocated.
  static auto freeMemory = reinterpret_cast<long (*)(void *)>(dlsym(lib_, "FreeMemory"));
  if (freeMemory) freeMemory(block);
}

bool EveryExportCalled(Run &run) {
  std::vector<std::string> names;
  for (const hostile::ExportShape &e : hostile::kExports) names.push_back(e.name);
  for (const hostile::StreamExport &e : hostile::kStreamExports) names.push_back(e.name);
  bool all = true;
  // The name is a copy because an aliased export is looked up under the line that holds its
  // hashes. The loop goes on after a miss so that each uncalled export is reported. The filter is
  // not consulted, so exports skipped by it are reported too.
  for (std::string name : names) {
    for (const auto &alias : kOnLineOf)
      if (name == alias[0]) name = alias[1];
    if (run.Lines(name)) continue;
    fprintf(stderr, "%s: no call hashed\n", name.c_str());
    all = false;
  }
  return all;
}

// Everything not set here stays zero, and OutputBytes takes a zero output width or height to mean
// the input's.
NIDATA RecordFor(const TestPage &page) {
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage = page.in;
  ni.OutImage.OutMode = page.in.ScanMode;
  return ni;
}

namespace {
uint32_t BitsOfMode(unsigned mode) {
  switch (mode) {
    case NI_MODE_BW: return 1;
    case NI_MODE_GRAY: return 8;
    case NI_MODE_RGB: return 24;
    case NI_MODE_RGBA:
    case NI_MODE_ARGB: return 32;
    // An unknown mode gives zero bits, hence an output size of zero, and no output bytes are
    // hashed.
    default: return 0;
  }
}
}  // namespace

uint64_t OutputBytes(const NIDATA &ni) {
  const NIOUTIMAGE &out = ni.OutImage;
  unsigned mode = out.OutMode & NI_MODE_MASK;
  if (!mode) mode = ni.InImage.ScanMode & NI_MODE_MASK;
  const uint64_t w = out.ImageWidth ? out.ImageWidth : ni.InImage.Pixel;
  const uint64_t h = out.ImageHeight ? out.ImageHeight : ni.InImage.Line;
  // Compressed black and white data has no fixed row length, so its size comes from three byte
  // fields: high 1, median 2, low 3 make 65536 + 512 + 3 = 66051.
  if (mode == NI_MODE_BW && (out.BW.Compression == 1 || out.BW.Compression == 2))
    return uint64_t(out.BW.G4SizeHighByte) << 16 | uint64_t(out.BW.G4SizeMedianByte) << 8 | out.BW.G4SizeLowByte;
  // Rows round up to whole bytes: 1001 pixels at one bit take 126 bytes.
  uint64_t stride = (w * BitsOfMode(mode) + 7) / 8;
  // A row length given in the record wins, since it may include padding.
  if (mode == NI_MODE_BW && out.BW.BytesPerLine) stride = out.BW.BytesPerLine;
  return stride * h;
}

void HashOutput(Run &run, CallDigest &d, const NIDATA &ni, const void *des, uint64_t room, const char *exportName,
                const std::string &caseName) {
  // Null adds a 0 and a real block adds a 1 before its bytes, so no output and empty output hash
  // differently.
  if (!des) {
    d.Long(0);
    return;
  }
  uint64_t n = OutputBytes(ni);
  // A room of zero means the block came from the heap, and des must then be the start of a malloc
  // block. The usable size can be somewhat larger than the size requested.
  const uint64_t block = room ? room : malloc_usable_size(const_cast<void *>(des));
  if (n > block) {
    fprintf(stderr, "%s %s: record says %llu output bytes, the block holds %llu\n", exportName, caseName.c_str(),
            static_cast<unsigned long long>(n), static_cast<unsigned long long>(block));
    run.Fail();
    // Hashing n bytes would read past the block. The call is marked as failed and its line is
    // still printed, with no output bytes in it.
    n = 0;
  }
  d.Long(1);
  d.Bytes(des, n);
}

}  // namespace exporthashes

namespace exporthashes {

std::vector<const TestPage *> Pages(Run &run, std::initializer_list<const char *> kinds,
                                    std::initializer_list<int> resolutions) {
  std::vector<const TestPage *> pages;
  for (const char *kind : kinds)
    for (int dpi : resolutions) {
      // The vector keeps pointers to the pages that run.Page returns by reference, so those must
      // outlive it. Pages come out by kind, then resolution, which fixes the order of the printed
      // lines.
      const TestPage &p = run.Page(kind, dpi);
      if (!p.data.empty()) pages.push_back(&p);
    }
  return pages;
}

void HashSourceChange(CallDigest &d, const TestPage &page, const std::vector<uint8_t> &src) {
  const bool changed = src != page.data;
  // The flag is hashed even for an untouched source, while the bytes are added only after a
  // change.
  d.Long(changed);
  if (changed) d.Bytes(src.data(), src.size());
}

void CallEach(Run &run, const char *exportName, const TestPage &page, const std::vector<Options> &options,
              const Invoke &invoke, Output output) {
  for (const Options &o : options) {
    // Each option set gets a fresh copy of the page, so a function that writes to its source
    // cannot influence the next call.
    std::vector<uint8_t> src = page.data;
    std::vector<uint8_t> callerBuffer(output == Output::Caller ? page.data.size() : 0);
    NIDATA ni = RecordFor(page);
    o.set(ni);
    // With a caller's buffer the function gets a block as large as the source page; otherwise it
    // starts from null and may set the pointer itself.
    void *des = output == Output::Caller ? callerBuffer.data() : nullptr;
    long status = 0;
    Extra extra;
    const auto started = std::chrono::steady_clock::now();
    const long msg = invoke(src, &des, ni, &status, extra);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const std::string caseName = page.name + "/" + o.name;
    CallDigest d;
    d.Long(msg);
    d.Long(status);
    d.Record(ni);
    // The pointer left in des decides who owns the output. The source copy and the caller's buffer
    // belong to vectors and must not be freed here; any other block goes to Run::Free after
    // hashing.
    if (des == src.data()) {
      d.Long(2);  // worked in place: the source change below holds it
    } else if (des && des == callerBuffer.data()) {
      HashOutput(run, d, ni, des, callerBuffer.size(), exportName, caseName);
    } else {
      HashOutput(run, d, ni, des, 0, exportName, caseName);
      run.Free(des);
    }
    HashSourceChange(d, page, src);
    d.Bytes(extra.Held().data(), extra.Held().size());
    // The trace goes to stderr, leaving stdout to the digest lines. The elapsed time appears only
    // here, because it differs from run to run and would change the hash.
    if (run.Tracing())
      fprintf(stderr, "%s %s: result %ld, status %ld, %ux%u, output %llu bytes, extras %zu bytes, %.1f ms\n",
              exportName, caseName.c_str(), msg, status, unsigned(ni.OutImage.ImageWidth),
              unsigned(ni.OutImage.ImageHeight), static_cast<unsigned long long>(des ? OutputBytes(ni) : 0),
              extra.Held().size(), ms);
    run.Emit(exportName, caseName, d);
  }
}

void CallOp5(Run &run, const char *exportName, const TestPage &page, const std::vector<Options> &options,
             void *extra, Output output) {
  auto fn = run.Export<Op5>(exportName);
  if (!fn) return;
  CallEach(run, exportName, page, options, [fn, extra](std::vector<uint8_t> &src, void **des, NIDATA &ni,
                                                       long *status, Extra &) {
    return fn(src.data(), des, &ni, extra, status);
  }, output);
}

void Sweep(Run &run, const char *exportName, std::initializer_list<const char *> kinds,
           const std::vector<Options> &base, const std::vector<Options> &variants, const Invoke &invoke,
           Output output) {
  // Testing the filter first means no page is requested for an export that is not selected.
  if (!run.Selected(exportName)) return;
  for (const TestPage *p : Pages(run, kinds)) CallEach(run, exportName, *p, base, invoke, output);
  // Variants run on their own set of resolutions, apart from the default one used for the base
  // options.
  if (!variants.empty())
    for (const TestPage *p : Pages(run, kinds, PM_VARIANT_RESOLUTIONS))
      CallEach(run, exportName, *p, variants, invoke, output);
}

// The same extra pointer goes into each call, so it must stay valid for the whole sweep, and
// anything a function writes there is seen by the next call.
void SweepOp5(Run &run, const char *exportName, std::initializer_list<const char *> kinds,
              const std::vector<Options> &base, const std::vector<Options> &variants, void *extra, Output output) {
  auto fn = run.Export<Op5>(exportName);
  if (!fn) return;
  Sweep(
      run, exportName, kinds, base, variants,
      [fn, extra](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &) {
        return fn(src.data(), des, &ni, extra, status);
      },
      output);
}

}  // namespace exporthashes
