// Spool file: the output thread appends finished page records, the main
// thread sends them in duplex order and replays them for collated copies.
#include "spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "driver_feature.h"
#include "filter_log.h"
#include "jbig_header.h"
#include "job_state.h"
#include "page_compress.h"
#include "page_memory.h"
#include "page_slot.h"
#include "platform.h"
#include "port_output.h"
#include "printer_page.h"
#include "stopwatch.h"

namespace {

// Two four-byte words, the page count and the offset of the first record; the first record's
// length word therefore starts at byte 8.
constexpr DWORD kSpoolHeaderSize = 8;
// Offset, counted from the start of a page record, of the little-endian data size that SendDecoded
// rewrites.
constexpr size_t kCompSizeAt = 18;

// The index of the spool file is held in memory, and records are found through it without parsing
// the file. offsets, lengths and pages grow together, one entry for each complete record, and end
// is where the next length word goes. Records of 100 and 50 bytes get offsets 8 and 112 and leave
// end at 166.
struct SpoolState {
  std::mutex lock;  // guards everything below
  int fd = -1;
  std::string path;
  DWORD pages = 0;
  DWORD bfOffBits = kSpoolHeaderSize;
  std::vector<uint64_t> offsets;  // file offset of each record's length word
  std::vector<DWORD> lengths;
  uint64_t end = kSpoolHeaderSize;
};
SpoolState gSpool;

// pwrite may store only part of the data, so the loop goes on from where it stopped and retries
// after a signal. The position is passed in, so the descriptor's own file offset plays no part.
bool WriteAt(int fd, const void* buf, size_t len, uint64_t at) {
  auto* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = pwrite(fd, p, len, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAt(int fd, void* buf, size_t len, uint64_t at) {
  auto* p = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t n = pread(fd, p, len, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early; that counts as failure, so a caller never takes a partly
    // filled buffer for a record.
    if (n <= 0) return false;
    p += n;
    at += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteHeader(SpoolState& s) {
  BYTE header[kSpoolHeaderSize];
  PutLE32(header, s.pages);
  PutLE32(header + 4, s.bfOffBits);
  return WriteAt(s.fd, header, sizeof header, 0);
}

// Callers hold the lock (or run after the output thread has ended).
DWORD RecordSize(const SpoolState& s, DWORD index) {
  if (index >= s.pages) {
    LOG("Page Index %d Error, Total pages %d", static_cast<int>(index), static_cast<int>(s.pages));
    return 0;
  }
  return s.lengths[index];
}

bool ReadRecord(const SpoolState& s, DWORD index, DWORD outBufSize, char* out) {
  const DWORD dataLen = RecordSize(s, index);
  // A length of 0 can mean a bad index or an empty record, and only the bad index is an error
  // here.
  if (dataLen == 0 && index >= s.pages) return false;
  if (outBufSize < dataLen) {
    LOG("Page [%d] Buffer too Small %d / %d", static_cast<int>(index), static_cast<int>(outBufSize),
        static_cast<int>(dataLen));
    return false;
  }
  LOG("dataLen = %d", static_cast<int>(dataLen));
  // The stored offset points at the length word, so the record itself starts four bytes later.
  return ReadAt(s.fd, out, dataLen, s.offsets[index] + 4);
}

// Both plain and decoded records leave the spool through here, which keeps the two byte counters
// in step.
void SendSpooled(const void* data, size_t len) {
  WritePort(data, 1, len, PrinterOutput());
  count_bytes += len;
  gOutputSize += len;
}

// Raw-data printers get the spooled JBIG page decoded back to its bitmap.
// A page that cannot be sent whole fails the job.
void SendDecoded(const BYTE* record, DWORD length, DWORD index) {
  // This has to come before the header is read. It also keeps the subtraction of the prefix from
  // length, further down, from wrapping.
  if (length < kPageRecordPrefix + kBihSize) {
    LOG("record of %d bytes holds no image", static_cast<int>(length));
    FailPageStep(index + 1, "A spooled page holds no image");
    return;
  }
  // The JBIG image header follows the record prefix.
  const DWORD width = GetBE32(record + kPageRecordPrefix + kBihWidthAt);
  const DWORD height = GetBE32(record + kPageRecordPrefix + kBihHeightAt);
  LOG("width = %d", static_cast<int>(width));
  LOG("height = %d", static_cast<int>(height));
  // The record holds both planes of a black-and-red page one under the other.
  const std::string refusal = PrinterPageRefusal(width, height, kMaxColourPlanes);
  if (width == 0 || height == 0 || !refusal.empty()) {
    LOG("image size out of range: %s", refusal.c_str());
    // A page left out is a job that did not print.
    FailPageStep(index + 1, refusal.empty() ? "A spooled page holds no image"
                                            : "A page is larger than the printer can print");
    return;
  }
  // One bit per pixel, so 1024 x 1024 pixels take 131072 bytes. The cast comes before the
  // multiplication so that the product is formed in 64 bits.
  const uint64_t imageSize = static_cast<uint64_t>(height) * (width / 8);
  LOG("ImageSize = %llu", static_cast<unsigned long long>(imageSize));
  std::unique_ptr<BYTE, decltype(&free)> out(PageCalloc(page_step::kSpoolDecode, kPageRecordPrefix + imageSize),
                                              &free);
  if (!out) {
    LOG("no memory for the decoded page");
    FailPageStep(index + 1, "A spooled page could not be decoded");
    return;
  }
  memcpy(out.get(), record, kPageRecordPrefix);
  // The prefix is copied from the compressed record, so its size field must be changed to the
  // length of the bitmap that now follows it.
  PutLE32(out.get() + kCompSizeAt, static_cast<DWORD>(imageSize));
  int rc = Tarvo_BIEDecoding(out.get() + kPageRecordPrefix, record + kPageRecordPrefix,
                             static_cast<DWORD>(imageSize), length - kPageRecordPrefix);
  if (rc != 0) {
    LOG("Tarvo_BIEDecoding fail, rc = %d", rc);
    FailPageStep(index + 1, "A spooled page could not be decoded");
    return;
  }
  LOG("Tarvo_BIEDecoding success");
  SendSpooled(out.get(), kPageRecordPrefix + imageSize);
}

// Reads record index and writes it to the printer.
void SendRecord(const SpoolState& s, DWORD index, bool rawData) {
  const DWORD pageSize = RecordSize(s, index);
  LOG("Page[%d] pageSize = %d", static_cast<int>(index), static_cast<int>(pageSize));
  // A missing or empty record sends nothing and is not recorded as a job failure.
  if (pageSize == 0) return;
  std::unique_ptr<char, decltype(&free)> buf(reinterpret_cast<char*>(PageMalloc(page_step::kSpoolRecord, pageSize)),
                                              &free);
  if (!buf) {
    LOG("Page[%d] no memory", static_cast<int>(index));
    FailPageStep(index + 1, "A spooled page could not be read");
    return;
  }
  if (!ReadRecord(s, index, pageSize, buf.get())) {
    FailPageStep(index + 1, "Unable to read the spool file");
    return;
  }
  if (rawData) SendDecoded(reinterpret_cast<const BYTE*>(buf.get()), pageSize, index);
  else SendSpooled(buf.get(), pageSize);
}

// Asked between records, so a record already being written is finished before a cancel or failure
// takes effect.
bool JobStopped() { return gCancelJob || JobFailure(); }

bool RawData(const BYTE* PrinterFeature) {
  return PrinterFeature && (PrinterFeature[0] & CAP0_RAW_DATA);
}

}  // namespace

BOOL SpoolOpen() {
  std::lock_guard<std::mutex> guard(gSpool.lock);
  // A second call while a spool is open keeps the current file and its records.
  if (gSpool.fd >= 0) return TRUE;
  std::string path = JobTempFolder() + "/qvspool" + std::to_string(gJobID.load()) + "-XXXXXX";
  // mkostemp writes the final name over the X characters, so it needs a writable, null-terminated
  // copy. That finished name is stored for the later overwrite and removal.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    LOG("spool file %s not created, errno = %d", path.c_str(), errno);
    return FALSE;
  }
  fchmod(fd, 0600);
  gSpool.fd = fd;
  gSpool.path = name.data();
  gSpool.pages = 0;
  gSpool.bfOffBits = kSpoolHeaderSize;
  gSpool.offsets.clear();
  gSpool.lengths.clear();
  gSpool.end = kSpoolHeaderSize;
  LOG("Spool File name %s", gSpool.path.c_str());
  LOG("gSpoolFileHeader size = %d", static_cast<int>(kSpoolHeaderSize));
  // Not fatal: SpoolAppend rewrites the header after each record, and reading relies on the index
  // in memory.
  if (!WriteHeader(gSpool)) LOG("spool header not written, errno = %d", errno);
  // Set last, once the descriptor and the emptied index are in place.
  gSaveToFile = 1;
  return TRUE;
}

BOOL SpoolAppend(const BYTE* record, DWORD length) {
  std::lock_guard<std::mutex> guard(gSpool.lock);
  if (gSpool.fd < 0 || !record) return FALSE;
  LOG("gSaveToFile = 1, gSpoolPageHeader.dataLen = %d", static_cast<int>(length));
  try {
    // Room in the index first: a record the index cannot hold is not written.
    gSpool.offsets.reserve(gSpool.offsets.size() + 1);
    // With room reserved in both vectors, the push_back calls after the write cannot throw, so the
    // file and the index cannot drift apart.
    gSpool.lengths.reserve(gSpool.lengths.size() + 1);
  } catch (const std::bad_alloc&) {
    NotePageAllocationFailed(page_step::kSpoolRecord, sizeof(uint64_t) + sizeof(DWORD));
    return FALSE;
  }
  BYTE word[4];
  PutLE32(word, length);
  const uint64_t at = gSpool.end;
  // end has not moved yet, so after a failed write the next append starts at the same offset and
  // overwrites the partial bytes.
  if (!WriteAt(gSpool.fd, word, sizeof word, at) || !WriteAt(gSpool.fd, record, length, at + 4)) {
    // The failed record is left out; the file header still counts the good ones.
    LOG("spool write failed, errno = %d", errno);
    return FALSE;
  }
  gSpool.offsets.push_back(at);
  gSpool.lengths.push_back(length);
  gSpool.end = at + 4 + length;
  gSpool.pages += 1;
  gSpool.bfOffBits = kSpoolHeaderSize;
  // The header follows the record, so the count in the file never includes a record that was not
  // fully written.
  WriteHeader(gSpool);
  LOG("gSaveToFile = 1, gSpoolFileHeader.pages = %d", static_cast<int>(gSpool.pages));
  return TRUE;
}

// The public readers take the lock and leave the work to the helpers, which must not lock again.
DWORD GetPageDataSize(DWORD index) {
  std::lock_guard<std::mutex> guard(gSpool.lock);
  return RecordSize(gSpool, index);
}

BOOL GetPageData(DWORD index, DWORD outBufSize, char* lpOutBuf) {
  std::lock_guard<std::mutex> guard(gSpool.lock);
  if (!lpOutBuf) return FALSE;
  return ReadRecord(gSpool, index, outBufSize, lpOutBuf) ? TRUE : FALSE;
}

DWORD SpoolPages() {
  std::lock_guard<std::mutex> guard(gSpool.lock);
  return gSpool.pages;
}

// *finishpage is both input and output: the index of the first unsent record, kept by the caller
// between calls. The lock is held throughout, so SpoolAppend waits until the flush is over.
BOOL PJL_FlushPage(DWORD* finishpage, int bDuplex, DWORD DriverFeature, BYTE* PrinterFeature) {
  std::lock_guard<std::mutex> guard(gSpool.lock);
  Stopwatch clock;
  LOG("In");
  LOG("CompressOff = %d", (DriverFeature & DF_DISABLE_COMPRESS) ? 1 : 0);
  DWORD PagesInFile = gSpool.pages;
  // An odd last page waits for its partner. With 3 pages spooled, 2 are sent now and the third
  // goes out in a later call, once a fourth has been appended.
  if (bDuplex) PagesInFile &= ~1u;
  LOG("Total pages %d", static_cast<int>(PagesInFile));
  LOG("startpage %d", static_cast<int>(*finishpage));
  const bool raw = RawData(PrinterFeature);
  while (*finishpage < PagesInFile) {
    if (JobStopped()) break;
    const DWORD i = *finishpage;
    // With 4 pages and *finishpage at 0, the indexes go out as 1, 0, 3, 2, which is pages 2, 1, 4,
    // 3.
    if (bDuplex && i + 1 < PagesInFile) {
      SendRecord(gSpool, i + 1, raw);
      if (!JobStopped()) SendRecord(gSpool, i, raw);  // no sheet after its pair's page failed
      *finishpage += 2;
    } else {
      SendRecord(gSpool, i, raw);
      *finishpage += 1;
    }
  }
  LOG("flush data, using %f sec", clock.Seconds());
  LOG("out");
  return TRUE;
}

void SpoolReplayCopies(DWORD nCopies, BOOL bDriverDoCollate, int bDuplex, DWORD DriverFeature,
                       BYTE* PrinterFeature) {
  std::lock_guard<std::mutex> guard(gSpool.lock);
  const DWORD pages = gSpool.pages;
  LOG("CompressOff = %d", (DriverFeature & DF_DISABLE_COMPRESS) ? 1 : 0);
  LOG("Print Out Spool Data, Total Pages = %d", static_cast<int>(pages));
  LOG("bDriverDoCollate = %d", bDriverDoCollate);
  LOG("bDuplex = %d", bDuplex);
  const DWORD nPageOffset = bDuplex ? 2 : 1;
  LOG("nPageOffset = %d", static_cast<int>(nPageOffset));
  // The first copy is not part of the replay, so 3 copies mean 2 passes. Testing nCopies > 0 first
  // keeps 0 - 1 from wrapping to 4294967295.
  const DWORD further = bDriverDoCollate && nCopies > 0 ? nCopies - 1 : 0;
  LOG("nCopies = %d", static_cast<int>(further));
  const bool raw = RawData(PrinterFeature);
  for (DWORD copy = 0; copy < further; ++copy) {
    for (DWORD i = 0; i < pages; i += nPageOffset) {
      // A cancel during a long replay ends it at the next page.
      if (JobStopped()) {
        LOG("replay stopped at copy %u", static_cast<unsigned>(copy + 1));
        return;
      }
      LOG("Print Out Spool Data, Pages = %d", static_cast<int>(i));
      // With an odd page count the last sheet has no second page in the spool, so its first page
      // is sent alone.
      if (bDuplex && i + 1 < pages) SendRecord(gSpool, i + 1, raw);
      if (!JobStopped()) SendRecord(gSpool, i, raw);  // no sheet after its pair's page failed
    }
  }
}

void SpoolClose() {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(gSpool.lock);
    if (gSpool.fd < 0) return;
    close(gSpool.fd);
    gSpool.fd = -1;
    // Takes the name out under the lock, so the slow overwrite below runs without it and
    // SpoolFileName is already empty.
    path.swap(gSpool.path);
    gSpool.pages = 0;
    gSpool.offsets.clear();
    gSpool.lengths.clear();
    gSaveToFile = 0;
  }
  // Overwriting opens the file by name, so it has to come before the deletion.
  CleanFileContent(path.c_str());
  if (!DeleteFile(path.c_str())) LOG("spool file %s not removed", path.c_str());
}

BOOL CleanFileContent(const char* filename) {
  LOG("in, file name = %s", filename);
  struct stat st;
  if (stat(filename, &st) != 0) {
    LOG("get file size fail!");
    return FALSE;
  }
  LOG("size = %9jd", static_cast<intmax_t>(st.st_size));
  // Without O_TRUNC the file keeps its length and its bytes are overwritten. O_NOFOLLOW makes the
  // open fail if the last part of the path is a symbolic link.
  int fd = open(filename, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    LOG("Open file fail!");
    return FALSE;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::vector<char> block(64 * 1024);
  bool ok = true;
  for (char fill : {'\x01', '\x00'}) {
    std::fill(block.begin(), block.end(), fill);
    for (uint64_t at = 0; ok && at < size;) {
      // The last block is cut to what is left: 100000 bytes are written as 65536 and then 34464.
      size_t n = size - at < block.size() ? static_cast<size_t>(size - at) : block.size();
      ok = WriteAt(fd, block.data(), n, at);
      at += n;
    }
    // Pushes this pass to the disk before the next begins; otherwise the zeros could replace the
    // 0x01 bytes in the cache, and only one pass would be written out.
    if (ok) fdatasync(fd);
  }
  close(fd);
  LOG("rc = %d", ok ? 1 : 0);
  return ok ? TRUE : FALSE;
}

// Returns a copy made under the lock, so the caller's string is unaffected when SpoolClose clears
// the path.
std::string SpoolFileName() {
  std::lock_guard<std::mutex> guard(gSpool.lock);
  return gSpool.path;
}
