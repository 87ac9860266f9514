// The export hash run: the library under test, the generated pages and one
// digest per export call. Each cases_*.cpp adds the calls of a group of
// exports; every call prints "EXPORT CASE sha256" on standard output.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "../support/Sha256.h"
#include "core/Pixmend.h"

namespace exporthashes {

// A page as a caller hands it over: the bytes and the InImage record.
struct TestPage {
  std::string name;  // kind and resolution, e.g. "text_rgb@300"
  std::vector<uint8_t> data;
  NIINIMAGE in{};
};

// Everything one call gives back, hashed in the order it is added.
class CallDigest {
 public:
  void Long(long v) { Bytes(&v, sizeof v); }
  void Bytes(const void *p, uint64_t n) {
    const uint64_t size = n;
    sha_.Update(&size, sizeof size);
    if (n) sha_.Update(p, size_t(n));
  }
  void Record(const NIDATA &ni) { Bytes(&ni, sizeof ni); }
  std::string Hex() { return sha_.HexDigest(); }

 private:
  qvtest::Sha256 sha_;
};

class Run {
 public:
  explicit Run(void *library, std::string filter) : lib_(library), filter_(std::move(filter)) {}
  // The export's entry point, NULL (and a note) when missing; NULL too when
  // the filter leaves the export out, unless `selected` (a helper of another
  // export's call, looked up whatever the filter).
  template <class Fn>
  Fn Export(const char *name, bool selected = false) {
    return reinterpret_cast<Fn>(Lookup(name, selected));
  }
  // Added to every case name from now on ("" none).
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  // Prints the line of one call.
  void Emit(const char *exportName, const std::string &caseName, CallDigest &d);
  // A generated page, made once: kind names the generator road (pages.cpp).
  const TestPage &Page(const std::string &kind, int dpi);
  // Releases a block the library handed out.
  void Free(void *block);
  int Failures() const { return failures_; }
  // Lines printed for the export so far.
  int Lines(const std::string &exportName) const {
    auto it = lines_.find(exportName);
    return it == lines_.end() ? 0 : it->second;
  }
  void Fail() { ++failures_; }
  bool Selected(const char *exportName) const;
  // PM_EXPORT_HASHES_TRACE set: each call's result, status and sizes on stderr.
  bool Tracing() const { return tracing_; }

 private:
  void *Lookup(const char *name, bool selected);
  void *lib_;
  std::string filter_, tag_;
  std::map<std::string, TestPage> pages_;
  std::map<std::string, int> lines_;
  int failures_ = 0;
  bool tracing_ = getenv("PM_EXPORT_HASHES_TRACE") != nullptr;
};

// The resolutions every page kind is drawn at.
constexpr int kResolutions[] = {100, 150, 200, 300, 600};
// Checks that every export taking a page, JPEG data or a band list printed a
// line; false (and a note for each) when one did not.
bool EveryExportCalled(Run &run);

// Where the variant option sets of an export run.
#define PM_VARIANT_RESOLUTIONS {200}

// A NIDATA record for the page, OutImage cleared and OutMode the input mode.
NIDATA RecordFor(const TestPage &page);

// Bytes of the image an export left in *pDes, from the record it wrote back:
// OutImage.ImageWidth x ImageHeight (the input size where 0) in OutMode (the
// input mode where 0); bilevel rows BW.BytesPerLine apart when set. G4 output:
// the G4Size bytes.
uint64_t OutputBytes(const NIDATA &ni);

// Hashes the output image (OutputBytes of it, never past the block of
// `room` bytes, or the library block's size where 0). A block shorter than
// the record says is noted and fails the run.
void HashOutput(Run &run, CallDigest &d, const NIDATA &ni, const void *des, uint64_t room, const char *exportName,
                const std::string &caseName);

// The row length of the page as bilevel, as the backend sets BW.BytesPerLine.
inline uint16_t BilevelStride(const NIDATA &ni) { return uint16_t((ni.InImage.Pixel + 7) / 8); }

// The fill level of bilevel, gray and colour output.
inline void Fill(NIOUTIMAGE &out, uint8_t level) {
  out.BW.BackgroundColor = out.Gray.BackgroundColor = level;
  out.Color.BackgroundColorR = out.Color.BackgroundColorG = out.Color.BackgroundColorB = level;
}

// One option set of an export: a name for the case and the fields it sets
// on top of RecordFor's record.
struct Options {
  std::string name;
  std::function<void(NIDATA &)> set;
};

// What a call gives back besides result, status, record and image: arrays,
// sizes and second images, in the order the export fills them.
class Extra {
 public:
  void Long(long v) { Bytes(&v, sizeof v); }
  void Bytes(const void *p, uint64_t n) {
    Long64(n);
    const uint8_t *b = static_cast<const uint8_t *>(p);
    if (n) bytes_.insert(bytes_.end(), b, b + n);
  }
  const std::vector<uint8_t> &Held() const { return bytes_; }

 private:
  void Long64(uint64_t v) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&v);
    bytes_.insert(bytes_.end(), b, b + sizeof v);
  }
  std::vector<uint8_t> bytes_;
};

// Where the output goes: a block the library allocates (*pDes NULL on the
// call), or the caller's buffer of the page's size (*pDes set), which a G4
// result replaces with a library block.
enum class Output { Library, Caller };

// Makes one call: src is the caller's copy of the page, *des as Output says.
using Invoke = std::function<long(std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra)>;

// Calls the export on a copy of the page with each option set and prints a
// line per call: result, status, the record, the output image in *des (a
// block of the library, released after), the source when the export changed
// it, and the extras.
void CallEach(Run &run, const char *exportName, const TestPage &page, const std::vector<Options> &options,
              const Invoke &invoke, Output output = Output::Library);

// The common shape (src, &des, ni, extra, status).
using Op5 = long (*)(void *, void **, NIDATA *, void *, long *);
void CallOp5(Run &run, const char *exportName, const TestPage &page, const std::vector<Options> &options,
             void *extra = nullptr, Output output = Output::Library);

// The base option sets on the pages of the kinds at every resolution, the
// variants at kVariantResolutions only (the run stays short).
void Sweep(Run &run, const char *exportName, std::initializer_list<const char *> kinds,
           const std::vector<Options> &base, const std::vector<Options> &variants, const Invoke &invoke,
           Output output = Output::Library);
void SweepOp5(Run &run, const char *exportName, std::initializer_list<const char *> kinds,
              const std::vector<Options> &base, const std::vector<Options> &variants, void *extra = nullptr,
              Output output = Output::Library);

// The pages of the kinds at the resolutions, skipping any that failed to draw.
std::vector<const TestPage *> Pages(Run &run, std::initializer_list<const char *> kinds,
                                    std::initializer_list<int> resolutions = {100, 150, 200, 300, 600});

// Hashes the caller's source when the export changed it.
void HashSourceChange(CallDigest &d, const TestPage &page, const std::vector<uint8_t> &src);

// The calls of each group of exports.
void PixelCases(Run &run);
void ColourCases(Run &run);
void JpegCases(Run &run);
void CropCases(Run &run);
void StructureCases(Run &run);
void RecognitionCases(Run &run);

}  // namespace exporthashes
