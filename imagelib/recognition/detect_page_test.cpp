// Whole documents through the export: random valid documents of every form
// (fields and check digits from the independent reference script), drawn in
// OCR-B at 300 dpi, also as JPEG (cjpeg -quality 85, djpeg) and turned by one
// degree; every field's readings must hold the document's own text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"
#include "recognition/MRDDatabase.h"
#include "recognition/MRDFields.h"
#include "recognition/MRDResult.h"

namespace {

#if defined(__has_feature)
#define QV_HAS_FEATURE(x) __has_feature(x)
#else
#define QV_HAS_FEATURE(x) 0
#endif
// Sanitizer and emulated trees read a smaller set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || QV_HAS_FEATURE(address_sanitizer) || \
    QV_HAS_FEATURE(thread_sanitizer) || defined(__i386__)
constexpr int kDocuments = 8;
#else
constexpr int kDocuments = 100;
#endif
#undef QV_HAS_FEATURE

const std::string kDir = std::string(QV_SOURCE_DIR) + "/imagelib/recognition";

struct Document {
  std::string form;
  std::vector<std::string> lines;
};

// The reference script's documents, kDocuments of each form.
std::vector<Document> Documents(int seed) {
  std::vector<Document> docs;
  const qvtest::ToolResult r = qvtest::runTool(
      {"/usr/bin/python3", kDir + "/mrz_check_reference.py", "documents", std::to_string(seed), std::to_string(kDocuments)});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string row;
  while (std::getline(in, row)) {
    std::istringstream words(row);
    Document d;
    words >> d.form;
    for (std::string w; words >> w;) d.lines.push_back(w);
    docs.push_back(d);
  }
  return docs;
}

std::vector<std::string> Readings(const MRDResult &r, int slot) {
  std::vector<std::string> out;
  const MRDResultSlot s = r.slots[slot];
  const auto *e = static_cast<const MRDResultEntry *>(s.pointer);
  for (int32_t i = 0; i < s.count; ++i) out.emplace_back(e[i].text, static_cast<size_t>(e[i].length));
  return out;
}

std::vector<std::string> NameParts(const std::string &name) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name + "<") {
    if (c != '<') {
      cur += c;
    } else if (!cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    }
  }
  return parts;
}

// What one document's fields must read: slot, its truth, whether the truth
// must be the only reading (sex) or one of them (every reading that passes a
// field's check stands, and fields without a check keep every one), and the
// check digit every reading must pass (0: none; 'c' a composite line).
struct Want {
  const char *field;
  int slot;
  std::string text;
  bool only;
  char check;
};

std::vector<Want> Wanted(const Document &d) {
  const std::string &a = d.lines[0], &b = d.lines[1];
  if (d.form == "td1")
    return {{"state", 5, a.substr(2, 3), false, 0},         {"document number", 9, a.substr(5, 9), false, a[14]},
            {"optional 1", 7, a.substr(15, 15), false, 0},   {"birth", 2, b.substr(0, 6), false, b[6]},
            {"sex", 3, b.substr(7, 1), true, 0},             {"expiry", 4, b.substr(8, 6), false, b[14]},
            {"nationality", 6, b.substr(15, 3), false, 0},   {"optional 2", 8, b.substr(18, 11), false, 0},
            {"composite", 10, b, false, 'c'}};
  std::vector<Want> w = {{"state", 5, a.substr(2, 3), false, 0},      {"document number", 1, b.substr(0, 9), false, b[9]},
                         {"nationality", 6, b.substr(10, 3), false, 0}, {"birth", 2, b.substr(13, 6), false, b[19]},
                         {"sex", 3, b.substr(20, 1), true, 0},          {"expiry", 4, b.substr(21, 6), false, b[27]}};
  if (d.form == "td3") {
    w.push_back({"personal number", 8, b.substr(28, 14), false, b[42]});
    w.push_back({"composite", 10, b, false, 'c'});
  } else {
    w.push_back({"optional", 8, b.substr(28), false, 0});
  }
  return w;
}

// A reading that fails its check digit is never handed out.
bool PassesCheck(const Want &w, const std::string &reading) {
  if (w.check == 0) return true;
  if (w.check != 'c') return MRDCheckDigit(reading.data(), static_cast<int32_t>(reading.size())) == MRDCharValue(w.check);
  const bool td3 = reading.size() == 44;
  const int32_t n = td3 ? 43 : 29;
  return MRDCompositeDigit(reading.data(), td3 ? MRDPassportCompositeWeights : MRDIdCardCompositeWeights, n) ==
         MRDCharValue(reading[static_cast<size_t>(n)]);
}

bool NameRead(const Document &d, const MRDResult &r) {
  const std::string name = d.form == "td1" ? d.lines[2] : d.lines[0].substr(5);
  const std::vector<std::string> truth = NameParts(name);
  if (r.slots[0].count != static_cast<int32_t>(truth.size())) return false;
  const auto *parts = static_cast<const MRDResultNamePart *>(r.slots[0].pointer);
  for (size_t p = 0; p < truth.size(); ++p) {
    bool found = false;
    for (int32_t i = 0; i < parts[p].count; ++i)
      found |= std::string(parts[p].first[i].text, static_cast<size_t>(parts[p].first[i].length)) == truth[p];
    if (!found) return false;
  }
  return true;
}

class MRDDocumentPages : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    SetPixmendINIPath((kDir + "/data").c_str());
    ASSERT_EQ(0, MRTDReaderInitialize());
  }
  void TearDown() override {
    MRTDReaderTerminal();
    SetPixmendINIPath(nullptr);
  }

  // Reads a page through the export; the record's arrays released after the checks.
  static void Read(const qvpnm::Image &page, int dpi, const Document &d, std::map<std::string, int> *misses,
                   std::string *detail) {
    NIDATA ni{};
    ni.Size = sizeof ni;
    ni.InImage.ScanMode = NI_MODE_GRAY;
    ni.InImage.BitsPerPixel = 8;
    ni.InImage.SamplePerPixel = 1;
    ni.InImage.Pixel = static_cast<uint32_t>(page.width);
    ni.InImage.Line = static_cast<uint32_t>(page.height);
    ni.InImage.BytesPerLine = static_cast<uint32_t>(page.width);
    ni.InImage.XRes = ni.InImage.YRes = static_cast<uint16_t>(dpi);
    MRDResult r{};
    long status = 1;
    const long rc = MachineReadableDetection(const_cast<uint8_t *>(page.data.data()), &r, &ni, nullptr, &status);
    const std::map<std::string, int> codes = {{"td3", 6001}, {"mrva", 6002}, {"mrvb", 6003}, {"td1", 6004}};
    if (rc != 0 || r.formCode != codes.at(d.form)) {
      ++(*misses)["form"];
      *detail += " rc " + std::to_string(rc) + " form " + std::to_string(r.formCode);
    } else {
      for (const Want &w : Wanted(d)) {
        const std::vector<std::string> got = Readings(r, w.slot);
        for (const std::string &g : got) EXPECT_TRUE(PassesCheck(w, g)) << w.field << " " << g;
        const bool ok = w.only ? got == std::vector<std::string>{w.text}
                               : std::find(got.begin(), got.end(), w.text) != got.end();
        if (!ok) {
          ++(*misses)[w.field];
          *detail += std::string(" ") + w.field + ":" + w.text + "/" + std::to_string(got.size()) +
                     (got.empty() ? "" : ":" + got[0]);
        }
      }
      if (!NameRead(d, r)) {
        ++(*misses)["name"];
        *detail += " name";
      }
    }
    MachineReadableDetectionFreeMemory(&r);
  }
};

// Every document plain; every fourth also turned and as JPEG.
TEST_P(MRDDocumentPages, FieldsReadAsDrawn) {
  const std::string form = GetParam();
  std::vector<Document> docs;
  for (const Document &d : Documents(65))
    if (d.form == form) docs.push_back(d);
  ASSERT_EQ(docs.size(), static_cast<size_t>(kDocuments));
  const bool jpeg = qvtest::haveTool("cjpeg") && qvtest::haveTool("djpeg");
  qvtest::TempDir dir("mrzdoc");
  std::map<std::string, std::map<std::string, int>> misses;  // copy, field
  std::map<std::string, int> copies;
  std::string details;
  int seed = 1;
  for (const Document &d : docs) {
    std::map<std::string, std::string> args = {{"kind", d.form}, {"dpi", "300"}, {"seed", std::to_string(seed++)}};
    for (size_t l = 0; l < d.lines.size(); ++l) args["line" + std::to_string(l + 1)] = d.lines[l];
    pagegen::Page page;
    std::string err;
    if (!pagegen::Generate("mrz_page", pagegen::Args(args), &page, &err)) GTEST_SKIP() << err;
    std::string detail;
    ++copies["plain"];
    Read(page.image, 300, d, &misses["plain"], &detail);
    if (seed % 4 == 2) {
      args["skew"] = seed % 8 == 2 ? "1" : "-1";
      pagegen::Page turned;
      ASSERT_TRUE(pagegen::Generate("mrz_page", pagegen::Args(args), &turned, &err)) << err;
      ++copies["turned"];
      Read(turned.image, 300, d, &misses["turned"], &detail);
      if (jpeg) {
        const std::string pgm = dir.file("page.pgm"), jpg = dir.file("page.jpg"), back = dir.file("back.pgm");
        ASSERT_TRUE(qvpnm::Write(pgm, page.image));
        ASSERT_EQ(0, qvtest::runTool({"cjpeg", "-quality", "85", "-outfile", jpg, pgm}).status);
        ASSERT_EQ(0, qvtest::runTool({"djpeg", "-grayscale", "-pnm", "-outfile", back, jpg}).status);
        qvpnm::Image decoded;
        ASSERT_TRUE(qvpnm::Read(back, &decoded));
        ++copies["jpeg"];
        Read(decoded, 300, d, &misses["jpeg"], &detail);
      }
    }
    if (!detail.empty()) details += d.lines[0] + " " + d.lines[1] + ":" + detail + "\n";
  }
  // The form and every field, the composite line and the name read in at
  // least 95% of the documents of each copy: misses at most 5%, rounded down
  // (2 of 25 turned copies would be 92%).
  for (const auto &[copy, fields] : misses)
    for (const auto &[field, n] : fields)
      EXPECT_LE(n, copies[copy] * 5 / 100)
          << copy << ": " << field << " wrong in " << n << " of " << copies[copy];
  if (HasFailure()) ADD_FAILURE() << details;
}

INSTANTIATE_TEST_SUITE_P(Forms, MRDDocumentPages, ::testing::Values("td3", "mrva", "mrvb", "td1"));

}  // namespace
