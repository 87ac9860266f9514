/*
 * Walks a job stream once from front to back, checking the framing and collecting the settings and
 * pages, and later rebuilds a page's JBIG entity from what was collected. A cursor moves through
 * the optional start block, the page records and the close block in that order, and the first
 * mismatch ends the parse with a message and byte position. Pages are added to the job one by one
 * as they are completed, so those before a fault stay usable.
 */
#include "qvgdi_stream.h"

#include <cstring>

#include "jbig_header.h"

namespace {

const std::string kUEL = "\x1b%-12345X";
const std::string kCRLF = "\r\n";
// The literal is split after \x1b because E is a hex digit and would otherwise become part of the
// escape.
const std::string kCancelPreamble =
    "\x1b" "E" + kUEL + "@PJL CANCEL\r\n@PJL EOJ\r\n" + kUEL;
const std::string kEndOfJob = "\x1b" "E" + kUEL + "@PJL\r\n";
const std::string kHostCancelTail =
    "\x1b" "E" + kUEL + "@PJL HOST_CANCEL\r\n@PJL CANCEL\r\n@PJL EOJ\r\n" + kUEL;
const std::string kAlignment = "@PJL COMMENT DATA ALIGNMENT 512\r\n";
const std::string kEnterLanguage = "@PJL ENTER LANGUAGE=QVGDI";

// Cursor over a borrowed vector, which must outlive it. A call that fails leaves the position
// where it was, so the caller can try another text or report the place.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& s) : s_(s) {}
  size_t pos() const { return pos_; }
  // Cannot wrap, because the position moves only past bytes already found to be there.
  size_t left() const { return s_.size() - pos_; }
  bool Starts(const std::string& text) const {
    return left() >= text.size() && memcmp(&s_[pos_], text.data(), text.size()) == 0;
  }
  bool Take(const std::string& text) {
    if (!Starts(text)) return false;
    pos_ += text.size();
    return true;
  }
  bool Line(std::string* line) {
    // Written as i + 1 < size so that an empty stream does not underflow. A CR or LF on its own
    // does not end the line and stays in its text.
    for (size_t i = pos_; i + 1 < s_.size(); ++i) {
      if (s_[i] == '\r' && s_[i + 1] == '\n') {
        line->assign(reinterpret_cast<const char*>(&s_[pos_]), i - pos_);
        pos_ = i + 2;
        return true;
      }
    }
    return false;
  }
  // The pointer leads into the stream itself; nothing is copied. Null means fewer than n bytes are
  // left.
  const uint8_t* Bytes(size_t n) {
    if (left() < n) return nullptr;
    const uint8_t* p = &s_[pos_];
    pos_ += n;
    return p;
  }

 private:
  const std::vector<uint8_t>& s_;
  size_t pos_ = 0;
};

// Page data forms (CompMethod): raw rows, or JBIG without or with its image
// header (the chip variant), each JBIG form also with a checksum.
constexpr uint8_t kCompRaw = 0;
constexpr uint8_t kCompChipVariant = 2;
constexpr uint8_t kCompJbigChecksum = 3;
constexpr uint8_t kCompChipVariantChecksum = 4;
constexpr size_t kChecksumSize = 4;
constexpr char kJbigOptions = 8;  // typical prediction (TPBON)

bool HasChecksum(uint8_t compMethod) {
  return compMethod == kCompJbigChecksum || compMethod == kCompChipVariantChecksum;
}

bool Fail(std::string* error, const std::string& text, size_t at) {
  if (error) *error = text + " at byte " + std::to_string(at);
  return false;
}

}  // namespace

uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string QvgdiJbigEntity(const QvgdiPage& page) {
  const QvgdiPageHeader& h = page.header;
  if (h.compMethod == kCompRaw) return std::string();
  std::string data(page.data.begin(), page.data.end());
  // The checksum is the last 4 bytes of the data; shorter data is left as it is.
  if (HasChecksum(h.compMethod) && data.size() >= kChecksumSize) data.resize(data.size() - kChecksumSize);
  // These forms carry their own image header at the front, so a second one must not be added.
  if (h.compMethod == kCompChipVariant || h.compMethod == kCompChipVariantChecksum) return data;
  // Header of the filter's entities: one plane, one stripe of the whole
  // page, typical prediction with the three-line template.
  std::string bih(kBihSize, '\0');
  bih[kBihPlanesAt] = 1;
  const uint32_t width = h.width * h.bits;
  // The header stores numbers with the high byte first: a width of 1200 (0x4B0) becomes 00 00 04
  // B0. The stripe height equals the page height, which makes the page one stripe.
  for (int i = 0; i < 4; ++i) {
    const int shift = 24 - 8 * i;
    bih[kBihWidthAt + i] = static_cast<char>(width >> shift);
    bih[kBihHeightAt + i] = static_cast<char>(h.height >> shift);
    bih[kBihStripeRowsAt + i] = static_cast<char>(h.height >> shift);
  }
  bih[kBihOptionsAt] = kJbigOptions;
  return bih + data;
}

bool QvgdiJob::Setting(const std::string& key, std::string* value) const {
  bool found = false;
  for (const std::string& l : pjlLines) {
    // The loops do not stop at a match, so a later line replaces the value of an earlier one.
    // Without a match the caller's value is untouched.
    for (const std::string& prefix : {"@PJL SET " + key + "=", "@PJL " + key + "="}) {
      if (l.compare(0, prefix.size(), prefix) == 0) {
        *value = l.substr(prefix.size());
        found = true;
      }
    }
  }
  return found;
}

bool QvgdiJob::HasLine(const std::string& line) const {
  for (const std::string& l : pjlLines)
    if (l == line) return true;
  return false;
}

bool ParseQvgdiStream(const std::vector<uint8_t>& stream, QvgdiJob* job, std::string* error) {
  *job = QvgdiJob();
  job->length = stream.size();
  Reader r(stream);
  bool encrypted = false;

  // The start block is optional: without this preamble, parsing goes straight to the page records
  // or the close block.
  if (r.Take(kCancelPreamble)) {
    const uint8_t* zeros = r.Bytes(512);
    if (!zeros) return Fail(error, "preamble padding cut short", r.pos());
    for (int i = 0; i < 512; ++i)
      if (zeros[i] != 0) return Fail(error, "preamble padding not zero", r.pos());
    if (!r.Take(kUEL)) return Fail(error, "start block does not begin with UEL", r.pos());
    job->hasStartBlock = true;
    for (;;) {
      std::string line;
      if (!r.Line(&line)) return Fail(error, "start block without language switch", r.pos());
      if (line.compare(0, 4, "@PJL") != 0) return Fail(error, "not a PJL line: " + line, r.pos());
      // The cast keeps bytes from 0x80 up from counting as negative where char is signed. Tabs are
      // refused too.
      for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20) return Fail(error, "control byte in PJL line", r.pos());
      job->pjlLines.push_back(line);
      // Needs this exact spelling, with spaces around the equals sign.
      if (line == "@PJL SET ENCRYPTION = SSL") encrypted = job->encrypted = true;
      if (line == kEnterLanguage) break;
    }
    // Anything up to the first page or the close block is the PPD's JCL text.
    while (r.left() > 0 && !r.Starts("\x1b" "EGDI") && !r.Starts(kEndOfJob))
      job->jclBegin += static_cast<char>(*r.Bytes(1));
  }

  // The length of 6 keeps the zero byte after GDI in the comparison; a plain literal would end
  // before it.
  while (r.Starts(std::string("\x1b" "EGDI\0", 6))) {
    size_t at = r.pos();
    const uint8_t* h = r.Bytes(34);
    if (!h) return Fail(error, "page header cut short", at);
    // Skips ESC E, so the offsets below count from the G of GDI: 32 bytes, with the width at 4 and
    // the compression method at 31.
    h += 2;
    QvgdiPage page;
    QvgdiPageHeader& ph = page.header;
    ph.width = ReadLE32(h + 4);
    ph.height = ReadLE32(h + 8);
    ph.datasize = ReadLE32(h + 12);
    ph.compsize = ReadLE32(h + 16);
    ph.blackDots = ReadLE32(h + 20);
    ph.paperType = h[24];
    ph.mediaType = h[25];
    ph.mediaPosition = h[26];
    ph.outBin = h[27];
    ph.bits = h[28];
    ph.colors = h[29];
    ph.colorMode = h[30];
    ph.compMethod = h[31];
    if (ph.outBin != 0) return Fail(error, "OutBin not 0", at);
    if (ph.bits != 1 && ph.bits != 2) return Fail(error, "bad Bits", at);
    if (ph.colors != 1 && ph.colors != 2) return Fail(error, "bad Colors", at);
    if (ph.colorMode > 1) return Fail(error, "bad ColorMode", at);
    if (ph.compMethod > kCompChipVariantChecksum) return Fail(error, "bad CompMethod", at);
    // For 16 pixels of 1 bit this gives 2 bytes a row, so 2 rows need a datasize of 4. The 64-bit
    // arithmetic keeps a huge width from wrapping into a matching size.
    uint64_t rowBytes = (static_cast<uint64_t>(ph.width) * ph.bits + 7) / 8;
    if (static_cast<uint64_t>(ph.datasize) != rowBytes * ph.height)
      return Fail(error, "datasize is not height x row bytes", at);
    size_t dataLen = ph.compsize;
    if (encrypted) {
      const uint8_t* len = r.Bytes(4);
      if (!len) return Fail(error, "cipher length cut short", at);
      uint32_t cipher = ReadLE32(len);
      // Padding to 16-byte blocks adds 1 to 16 bytes: a compsize of 30 needs a cipher length of
      // 32, and 32 needs 48.
      if (cipher % 16 != 0 || cipher <= ph.compsize || cipher > ph.compsize + 16)
        return Fail(error, "cipher length does not fit compsize", at);
      // The length field stays in front of the cipher text, so the stored data is 4 bytes longer
      // than the cipher length.
      page.data.assign(len, len + 4);
      dataLen = cipher;
    } else if (ph.compMethod == kCompRaw && ph.compsize != ph.datasize) {
      return Fail(error, "raw page whose compsize is not datasize", at);
    }
    // Checked against the bytes left before anything is copied, so a huge compsize in a short
    // stream allocates nothing.
    const uint8_t* data = r.Bytes(dataLen);
    if (!data) return Fail(error, "page data cut short", at);
    page.data.insert(page.data.end(), data, data + dataLen);
    job->pages.push_back(std::move(page));
  }

  // Close block.
  size_t closeStart = r.pos();
  if (!r.Take(kEndOfJob)) return Fail(error, "no close block", r.pos());
  size_t beforeText = r.pos();
  // Only recorded here; whether the comment belongs depends on the total length, which is checked
  // at the end.
  job->alignmentComment = r.Take(kAlignment);
  size_t textStart = r.pos();
  if (!r.Take("@PJL SET TIMEOUT=5\r\n")) return Fail(error, "close block without TIMEOUT=5", r.pos());
  job->hostCancel = r.Take("@PJL HOST_CANCEL\r\n");
  if (!r.Take("@PJL EOJ\r\n") || !r.Take(kUEL)) return Fail(error, "close block without EOJ", r.pos());
  if (job->hostCancel && !r.Take(kHostCancelTail))
    return Fail(error, "cancelled close block without the cancel sequence", r.pos());
  if (r.left() != 0) return Fail(error, "bytes after the close block", r.pos());
  (void)closeStart;

  // The ESC in front of a JCL text is not counted by the sender.
  uint64_t counted = stream.size() - (job->jclBegin.empty() ? 0 : 1);
  uint64_t textLen = stream.size() - textStart;
  // Adding textLen back gives the job's length without the comment. If that is 1024, the 33-byte
  // comment is required and brings the job to 1057; if it is 1025, the comment must be absent.
  uint64_t countedBeforeText = counted - textLen - (job->alignmentComment ? kAlignment.size() : 0);
  bool needsAlignment = (countedBeforeText + textLen) % 512 == 0;
  if (needsAlignment != job->alignmentComment)
    return Fail(error, "alignment comment does not follow the 512-byte rule", beforeText);
  if (counted % 512 == 0) return Fail(error, "job length is a multiple of 512", r.pos());
  return true;
}
