// JFIF writer. Self-contained: the only outside call is the log hook its user sets.
#include "QVJFIFWriter.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#ifndef QVJFIF_COMMENT_TEXT
#define QVJFIF_COMMENT_TEXT "libQVDrv scanner driver JFIF writer, version 1.0.0"
#endif

// The ## before __VA_ARGS__ removes the comma when a message has no arguments, so a plain text
// compiles too.
#define QVJFIF_LOG(fmt, ...) QVJFIFLog("QVJFIFWriter(%d) %s: " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {
std::atomic<QVJFIFLogHook> gLogHook{nullptr};

// The format attribute makes the compiler check the arguments against the text. With no hook set,
// the call returns before touching its arguments.
__attribute__((format(printf, 1, 2))) void QVJFIFLog(const char *format, ...) {
  QVJFIFLogHook hook = gLogHook.load(std::memory_order_relaxed);
  if (!hook) return;
  va_list args;
  va_start(args, format);
  hook(format, args);
  va_end(args);
}
}  // namespace

// Null switches logging off. Relaxed order is enough because the pointer is the one value handed
// over; data that a hook reads gets no ordering from this store.
extern "C" void QVJFIFSetLogHook(QVJFIFLogHook hook) { gLogHook.store(hook, std::memory_order_relaxed); }

// Stops the build when the record's layout shifts: 80 bytes with 4-byte pointers, 104 with wider
// ones.
static_assert(sizeof(JFIF) == (sizeof(void *) == 4 ? 80 : 104), "JFIF record size");

namespace {

// Bytes kept free at the front of the output buffer. Strip data starts at offset 1024, and the
// header, whose size is known only at the end, is later placed so that it finishes exactly there;
// the data need not move.
const int kHeaderArea = 1024;
const int kCommentTextSize = 66;
static_assert(sizeof(QVJFIF_COMMENT_TEXT) <= kCommentTextSize, "comment text fits its segment");

// Index in natural order of the n-th coefficient in zigzag order.
const unsigned char ZzToOrg[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Example quantisation tables of JPEG Annex K (K.1 luminance, K.2 chrominance), natural order.
const unsigned char kLumaBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned char kChromaBase[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                       24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Upper bounds of the size-driven luminance entries.
const unsigned char kLumaLimit[64] = {48, 50,  54,  60,  68,  76,  84,  96,  50, 54,  60,  68,  76,  84,  96,  104,
                                      54, 60,  68,  76,  84,  104, 104, 104, 60, 68,  76,  84,  104, 112, 112, 112,
                                      68, 76,  84,  104, 120, 120, 120, 120, 76, 84,  104, 120, 120, 120, 128, 128,
                                      84, 104, 104, 112, 120, 128, 128, 128, 96, 104, 104, 112, 120, 128, 128, 128};

// DHT segments of the typical Huffman tables (JPEG Annex K.3): luminance DC,
// luminance AC, chrominance DC, chrominance AC.
const unsigned char HuffmanStuff[432] = {
    0xFF, 0xC4, 0x00, 0x1F, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
    0x0B, 0xFF, 0xC4, 0x00, 0xB5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05,
    0x04, 0x04, 0x00, 0x00, 0x01, 0x7D, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31,
    0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42,
    0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18,
    0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43,
    0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
    0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2,
    0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFF, 0xC4, 0x00, 0x1F, 0x01, 0x00, 0x03, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02,
    0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0xFF, 0xC4, 0x00, 0xB5, 0x11, 0x00, 0x02,
    0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00, 0x01,
    0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62,
    0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A,
    0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3,
    0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
};
// A grey image needs the luminance pair alone: 2 + 31 bytes for the DC segment and 2 + 181 for the
// AC segment make 216.
const int kLumaSegments = 216;  // the first two segments

inline int BE16(const unsigned char *p) { return (p[0] << 8) | p[1]; }

// Leaves out 0xC4, 0xC8 and 0xCC, which lie in the same range but do not start a frame. Frame
// types not accepted here leave the parser without a frame, so it refuses the strip at its SOS.
bool IsFrameMarker(int m) { return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC9 && m <= 0xCB); }

// Takes the sampling byte of the first component: horizontal factor in the high half, vertical in
// the low half. 0x21 means two across and one down. Other combinations give -1, which the parser
// treats as bad data.
int SamplingOf(int factors) {
  switch (factors) {
    case 0x11:
      return JTJSampling_444orGray;
    case 0x21:
      return JTJSampling_422;
    case 0x12:
      return JTJSampling_4H2H2;
    case 0x22:
      return JTJSampling_411;
    default:
      return -1;
  }
}

// What the header segments of a complete JPEG strip say.
struct StripHeader {
  int64_t scanStart = 0;  // first byte after the SOS segment
  // Stays -1 when the segment is absent. No kept segment starts below zero, so the range tests
  // made while copying then fail by themselves.
  int64_t frameHeightOffset = -1;  // in the strip
  int64_t driValueOffset = -1;     // in the strip
  int precision = 0, components = 0, height = 0, width = 0, sampling = 0;
  bool adobe = false;
  struct Segment {
    int64_t start, length;  // marker included
  };
  Segment kept[64];
  int keptCount = 0;
};

// Walks the segments after SOI up to the end of SOS, every length checked
// against the strip (and the header within headerLimit bytes). False on bad data.
bool ParseStripHeader(const unsigned char *p, int64_t size, int64_t headerLimit, StripHeader *h) {
  // Starts behind the two SOI bytes, which the caller has already matched.
  int64_t pos = 2;
  bool frame = false;
  while (true) {
    if (pos >= headerLimit || pos + 4 > size || p[pos] != 0xFF) return false;
    while (pos + 4 <= size && p[pos + 1] == 0xFF) ++pos;  // fill bytes
    // The loop above also ends when fewer than four bytes remain, so the bounds must be tested
    // again before the marker and length are read.
    if (pos + 4 > size) return false;
    const int marker = p[pos + 1];
    const int64_t length = BE16(p + pos + 2);
    // A segment length counts its own two bytes but not the marker. Less than 2 is therefore
    // impossible, and the segment ends at pos + 2 + length.
    if (length < 2 || pos + 2 + length > size) return false;
    const unsigned char *body = p + pos + 4;
    if (IsFrameMarker(marker)) {
      // Length 8 covers the length field and the six fixed bytes read below. The later test, 8 + 3
      // per component (17 for three), guarantees that body[7], the first component's sampling
      // byte, exists.
      if (length < 8) return false;
      h->precision = body[0];
      h->height = BE16(body + 1);
      h->width = BE16(body + 3);
      h->components = body[5];
      if (h->components < 1 || length < 8 + 3 * int64_t(h->components)) return false;
      h->sampling = SamplingOf(body[7]);
      if (h->sampling < 0) return false;
      // Two marker bytes, two length bytes and one precision byte come before the height.
      h->frameHeightOffset = pos + 5;
      frame = true;
    } else if (marker == 0xDD) {
      if (length != 4) return false;
      h->driValueOffset = pos + 4;
    } else if (marker == 0xEE) {
      h->adobe = true;
    } else if (marker < 0xC0 || marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) ||
               (marker == 0xDA && !frame)) {
      return false;
    }
    // These segments are left out because the finished header brings its own application segment
    // and comment. SOS is not among them, so it is kept as the last segment and the scan data can
    // follow it directly.
    const bool dropped = marker == 0xE0 || marker == 0xE1 || marker == 0xEE || marker == 0xFE;
    if (!dropped) {
      if (h->keptCount == 64) return false;
      h->kept[h->keptCount++] = {pos, 2 + length};
    }
    pos += 2 + length;
    if (marker == 0xDA) {
      h->scanStart = pos;
      return true;
    }
  }
}

void Pause10us() {
  struct timespec t = {0, 10000};
  nanosleep(&t, nullptr);
}

// Rides out a short memory shortage: up to 100 tries with a pause of about 10 microseconds after
// each failure, so roughly a millisecond at least before null is returned.
unsigned char *AllocateWithRetries(size_t size) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char *p = static_cast<unsigned char *>(malloc(size));
    if (p) return p;
    Pause10us();
  }
  return nullptr;
}

// Start of the buffer: the writer's own allocation when there is one, otherwise the buffer the
// caller put in pJFIF. Positions are stored relative to this start, so they survive a
// reallocation.
unsigned char *Base(JFIF *r) { return r->in.pJFIFMem ? r->in.pJFIFMem : r->pJFIF; }

// Room for `more` bytes behind the output (grows the writer's own buffer).
int EnsureRoom(JFIF *r, int64_t more) {
  // The first strip goes behind the header area, whatever nJFIFSize says yet.
  const int64_t used = r->nJFIFSize < kHeaderArea ? kHeaderArea : r->nJFIFSize;
  // The strict comparison leaves two bytes beyond the new data, which is where an added EOI goes.
  if (more + used + 1 < r->nJFIFMemSize) return JTJMSG_Ok;
  // A buffer supplied by the caller cannot be replaced here, so running out of it is an error.
  if (!r->in.pJFIFMem) return JTJMSG_WrongCallingSequence;
  // Grows by the shortage plus about 1 MiB, and by at least 2 MiB, to keep reallocations rare.
  // With 4 MiB allocated, 4,000,000 bytes used and 300,000 more to come, the sum is 1,154,274, so
  // the 2 MiB minimum applies and the buffer becomes 6 MiB.
  int64_t grow = more + r->nJFIFSize - r->nJFIFMemSize + 0x100002;
  if (grow < 0x200000) grow = 0x200000;
  const int64_t size = int64_t(r->nJFIFMemSize) + grow;
  if (size > INT_MAX) return JTJMSG_MemoryException;
  unsigned char *p = AllocateWithRetries(static_cast<size_t>(size));
  if (!p) return JTJMSG_MemoryException;
  memcpy(p, r->in.pJFIFMem, static_cast<size_t>(r->nJFIFSize));
  free(r->in.pJFIFMem);
  r->in.pJFIFMem = p;
  // Both pointers must move together: QVJFIFWrite takes a difference between them as the sign that
  // the header is already written.
  r->pJFIF = p;
  r->nJFIFMemSize = static_cast<int>(size);
  return JTJMSG_Ok;
}

// Guesses the whole image from its first strip so that later strips seldom force a reallocation.
// Size 0 merely reserves 6 MiB for strips still to come.
int FirstAllocation(JFIF *r, int size) {
  int64_t bytes;
  if (size == 0) {
    bytes = int64_t(size) + 6 * 1024 * 1024;
  } else {
    const int64_t h = (r->nHeight >= 32 && r->nHeight <= 65535) ? r->nHeight : 2048;
    // One more share of the strip size for each 135,000 blocks of 8x8 pixels. At 2480 x 3508 that
    // is 310 * 439 = 136,090 blocks, so the factor is 2; a 200,000-byte strip then gives about 2.4
    // MiB, which the minimum raises to 4 MiB.
    const int64_t factor =
        r->nWidth < 1 ? 8 : ((int64_t(r->nWidth) + 7) >> 3) * ((h + 7) >> 3) / 135000 + 1;
    bytes = int64_t(size) * factor + 2 * 1024 * 1024;
    if (bytes < 4 * 1024 * 1024) bytes = 4 * 1024 * 1024;
  }
  // The estimate may pass what an int counts; what must fit is the strip.
  if (bytes > INT_MAX) bytes = INT_MAX;
  // Header area, strip and closing EOI must fit even after the cap, so the EnsureRoom call that
  // follows for this strip finds enough space.
  if (int64_t(kHeaderArea) + size + 2 >= bytes) return JTJMSG_MemoryException;
  unsigned char *p = AllocateWithRetries(static_cast<size_t>(bytes));
  if (!p) return JTJMSG_MemoryException;
  memset(p, 0, kHeaderArea);
  r->in.pJFIFMem = p;
  r->pJFIF = p;
  r->nJFIFMemSize = static_cast<int>(bytes);
  r->nJFIFSize = 0;
  return JTJMSG_Ok;
}

bool EndsWithEOI(const unsigned char *p, int64_t n) { return n >= 2 && p[n - 2] == 0xFF && p[n - 1] == 0xD9; }

// Joins bytes to the output: the previous EOI becomes a restart marker (or
// goes), the bytes are copied, and an EOI closes them.
void Append(JFIF *r, const unsigned char *data, int64_t n) {
  unsigned char *base = Base(r);
  // The size test keeps the first strip from reading leftovers in the header area as an EOI.
  if (r->nJFIFSize > kHeaderArea && EndsWithEOI(base, r->nJFIFSize)) {
    if (r->in.nRSTCount > 0 && r->nDRI != 0) {
      // Overwriting the second byte turns FF D9 into a restart marker, numbered from 0 to 7 in
      // turn. The second strip finds a count of 1 and writes D0, the ninth writes D7, the tenth D0
      // again.
      base[r->nJFIFSize - 1] = static_cast<unsigned char>(0xD0 + (r->in.nRSTCount - 1) % 8);
    } else {
      r->nJFIFSize -= 2;
    }
  }
  memcpy(base + r->nJFIFSize, data, static_cast<size_t>(n));
  r->nJFIFSize += static_cast<int>(n);
  if (!EndsWithEOI(data, n)) {
    base[r->nJFIFSize++] = 0xFF;
    base[r->nJFIFSize++] = 0xD9;
  }
  // Counts joined strips, and only while an interval is in use. Without one the count stays 0 and
  // strips are joined with no marker between them.
  if (r->nDRI != 0) ++r->in.nRSTCount;
}

// End of a complete strip: its EOI within the last 258 bytes after the scan
// start (searched from the front or the back), else the whole strip.
int64_t StripEnd(const unsigned char *p, int64_t size, int64_t scanStart, bool fromBack) {
  // For a strip of 10,000 bytes whose scan starts at 600, the search covers offsets from 9742.
  // Anything behind the EOI found is padding and is cut off; when none is found, the caller adds
  // one.
  int64_t from = size - 258 > scanStart ? size - 258 : scanStart;
  if (fromBack) {
    for (int64_t i = size - 2; i >= from; --i)
      if (p[i] == 0xFF && p[i + 1] == 0xD9) return i + 2;
  } else {
    for (int64_t i = from; i + 1 < size; ++i)
      if (p[i] == 0xFF && p[i + 1] == 0xD9) return i + 2;
  }
  return size;
}

// Relies on the room already ensured for the whole strip: kept segments and scan data together are
// no longer than their source, and two bytes remain for an EOI.
int AppendFirstCompleteStrip(JFIF *r, const unsigned char *p, int size) {
  StripHeader h;
  if (!ParseStripHeader(p, size, 1020, &h)) {
    QVJFIF_LOG("Error!! Bad JPEG header in the strip.");
    return JTJMSG_WrongArg;
  }
  r->in.nHasHeader = 1;
  // Remembers that the strip had an APP14 segment, so that PutAppAndComment writes one again in
  // place of APP0.
  if (h.adobe) r->nEncoderColorTransform = JTJEncoderColor_Unknown;
  r->nBitPerPixel = h.precision * h.components;
  r->nSampling = h.sampling;
  r->nWidth = h.width;
  r->nHeightStrip = h.height;
  // With restart intervals the strip is just a part of the image, so the caller's total height
  // stands and later strips can raise it.
  if (r->nDRI == 0) r->nHeight = h.height;
  const int64_t end = StripEnd(p, size, h.scanStart, false);
  // Kept segments in order, then the scan data; positions recorded in the output.
  unsigned char *base = Base(r);
  const int64_t outStart = r->nJFIFSize;
  int64_t out = outStart;
  for (int i = 0; i < h.keptCount; ++i) {
    const StripHeader::Segment &s = h.kept[i];
    // Translates a position in the strip into one in the output, since dropped segments shift what
    // follows. If a 134-byte table segment is copied first, to 1024, the frame lands at 1158 and
    // its height field at 1163.
    if (h.frameHeightOffset >= s.start && h.frameHeightOffset < s.start + s.length)
      r->in.nHeightPos = static_cast<int>(out + h.frameHeightOffset - s.start);
    if (h.driValueOffset >= s.start && h.driValueOffset < s.start + s.length)
      r->in.nDRINumPos = static_cast<int>(out + h.driValueOffset - s.start);
    memcpy(base + out, p + s.start, static_cast<size_t>(s.length));
    out += s.length;
  }
  r->nJFIFSize = static_cast<int>(out);
  // The kept segments must not turn into a restart marker: append the scan data only.
  const int rst = r->in.nRSTCount;
  memcpy(base + r->nJFIFSize, p + h.scanStart, static_cast<size_t>(end - h.scanStart));
  r->nJFIFSize += static_cast<int>(end - h.scanStart);
  if (!EndsWithEOI(p + h.scanStart, end - h.scanStart)) {
    base[r->nJFIFSize++] = 0xFF;
    base[r->nJFIFSize++] = 0xD9;
  }
  // Counts the strip as Append would, so the next one is joined with the first restart marker.
  r->in.nRSTCount = rst + (r->nDRI != 0 ? 1 : 0);
  return JTJMSG_Ok;
}

// Takes only the height and the scan data. The strip's own tables are discarded, so it must have
// been coded with the same tables and sampling as the first strip.
int AppendLaterCompleteStrip(JFIF *r, const unsigned char *p, int size) {
  StripHeader h;
  if (!ParseStripHeader(p, size, size, &h)) {
    QVJFIF_LOG("Error!! Bad JPEG header in the strip.");
    return JTJMSG_WrongArg;
  }
  const int64_t end = StripEnd(p, size, h.scanStart, true);
  // Earlier strips are taken as equally high; the last may be shorter. Three strips of 128 lines
  // followed by one of 100 give 484. The total can raise nHeight but not lower it, up to the 65535
  // lines a 16-bit field holds.
  const int64_t height = int64_t(r->nHeightStrip) * r->in.nRSTCount + h.height;
  if (height > r->nHeight) r->nHeight = height > 65535 ? 65535 : static_cast<int>(height);
  Append(r, p + h.scanStart, end - h.scanStart);
  return JTJMSG_Ok;
}

// The interval for a header: one strip is one restart interval.
int HeaderInterval(JFIF *r, int *interval) {
  *interval = r->nDRI;
  if (r->nHeightStrip < 1) return JTJMSG_Ok;
  int dri = 0;
  const int rc = QVJFIFGetDRI(r->nSampling, r->nBitPerPixel, r->nWidth, r->nHeightStrip, &dri);
  if (rc > 0) {
    *interval = dri;
  } else if (r->nDRI < 0) {
    return rc;
  }
  return JTJMSG_Ok;
}

struct HeaderBuilder {
  // Writes are not bounds-checked, so additions must be counted. The largest header built here,
  // for colour with an interval, takes 2 + 18 + 70 + 138 + 19 + 432 + 6 + 14 = 699 bytes.
  unsigned char bytes[kHeaderArea];
  int size = 0;
  void Put(const void *p, int n) {
    memcpy(bytes + size, p, static_cast<size_t>(n));
    size += n;
  }
  void Byte(int v) { bytes[size++] = static_cast<unsigned char>(v); }
  void Word(int v) {
    PutWordBuffer(static_cast<unsigned short>(v), bytes + size);
    size += 2;
  }
};

// Writes one application segment, not both: APP0 carries the resolution, in dots per inch, and
// APP14 ends in a transform byte of 0, which tells decoders not to assume a YCbCr conversion.
void PutAppAndComment(HeaderBuilder *h, const JFIF *r) {
  if (r->nEncoderColorTransform != JTJEncoderColor_Unknown) {
    static const unsigned char app0[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 0, 1};
    h->Put(app0, sizeof app0);
    h->Word(r->nResolutionX);
    h->Word(r->nResolutionY);
    h->Byte(0);
    h->Byte(0);
  } else {
    static const unsigned char app14[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0};
    h->Put(app14, sizeof app14);
  }
  // Length 0x44 is 68: the two length bytes and the 66 bytes of text, padded with zeros.
  static const unsigned char com[] = {0xFF, 0xFE, 0x00, 0x44};
  h->Put(com, sizeof com);
  unsigned char text[kCommentTextSize] = {0};
  memcpy(text, QVJFIF_COMMENT_TEXT, sizeof(QVJFIF_COMMENT_TEXT));
  h->Put(text, kCommentTextSize);
}

// The segment stores entries in zigzag order, so a table in natural order is rearranged: its third
// byte comes from entry 8, the start of the second row. The length 0x43 covers 2 length bytes, 1
// identifier and 64 entries.
void PutQuantTable(HeaderBuilder *h, int id, const unsigned char *table, bool zigzag) {
  h->Byte(0xFF);
  h->Byte(0xDB);
  h->Word(0x43);
  h->Byte(id);
  for (int i = 0; i < 64; ++i) h->Byte(zigzag ? table[i] : table[ZzToOrg[i]]);
}

// Puts the header bytes in front of the data, ending at the reserved area's end.
void PlaceHeader(JFIF *r, const HeaderBuilder &h) {
  unsigned char *base = Base(r);
  memcpy(base + kHeaderArea - h.size, h.bytes, static_cast<size_t>(h.size));
  r->pJFIF = base + kHeaderArea - h.size;
  r->nJFIFSize = r->nJFIFSize - kHeaderArea + h.size;
}

// Used when the first strip was a complete JPEG. Its tables, frame and SOS already stand at offset
// 1024, so only SOI, the application segment, the comment and perhaps DRI are put in front, and
// fields inside the kept segments are patched in place.
int FinishKeptHeader(JFIF *r) {
  unsigned char *base = Base(r);
  if (r->in.nHeightPos > 0 && r->nHeight > 0) PutWordBuffer(static_cast<unsigned short>(r->nHeight), base + r->in.nHeightPos);
  HeaderBuilder h;
  h.Byte(0xFF);
  h.Byte(0xD8);
  PutAppAndComment(&h, r);
  // A single strip contains no joining restart marker, so it needs no interval from here.
  if (r->nDRI != 0 && r->in.nRSTCount > 1) {
    // Zero can mean "no DRI segment kept" because recorded positions lie at 1024 or beyond.
    if (r->in.nDRINumPos == 0) {
      int interval;
      const int rc = HeaderInterval(r, &interval);
      if (rc != JTJMSG_Ok) return rc;
      r->nDRI = interval;
      h.Byte(0xFF);
      h.Byte(0xDD);
      h.Word(4);
      h.Word(r->nDRI);
    } else {
      if (BE16(base + r->in.nDRINumPos) == 0) {
        int interval;
        const int rc = HeaderInterval(r, &interval);
        if (rc != JTJMSG_Ok) return rc;
        r->nDRI = interval;
      }
      PutWordBuffer(static_cast<unsigned short>(r->nDRI), base + r->in.nDRINumPos);
    }
  }
  PlaceHeader(r, h);
  return JTJMSG_Ok;
}

// Used when the first strip was bare coded data: everything a decoder needs is written from the
// record's fields, so size, depth, sampling and tables must be set before the header is requested.
int FinishGeneratedHeader(JFIF *r) {
  HeaderBuilder h;
  if (r->nBitPerPixel == 1) {
    // Bilevel image header of ITU-T T.82; the stream has no EOI.
    if (EndsWithEOI(Base(r), r->nJFIFSize) && r->nJFIFSize > kHeaderArea) r->nJFIFSize -= 2;
    // The header is 20 bytes long: these four, three 32-bit numbers with the high byte first, and
    // four closing bytes.
    const unsigned char bih[4] = {0, 0, 1, 0};
    h.Put(bih, 4);
    const uint32_t fields[3] = {static_cast<uint32_t>(r->nWidth), static_cast<uint32_t>(r->nHeight), 128};
    for (uint32_t v : fields) {
      h.Byte(v >> 24);
      h.Byte((v >> 16) & 0xFF);
      h.Byte((v >> 8) & 0xFF);
      h.Byte(v & 0xFF);
    }
    const unsigned char tail[4] = {16, 0, 0, 0x40};
    h.Put(tail, 4);
    PlaceHeader(r, h);
    return JTJMSG_Ok;
  }
  const bool color = r->nBitPerPixel == 24;
  // Colour also needs the second table and a sampling within 0..3, because that value indexes the
  // factors array below.
  if ((!color && r->nBitPerPixel != 8) || (color && (r->nSampling < 0 || r->nSampling > 3)) || !r->pLumaTable ||
      (color && !r->pChromaTable)) {
    QVJFIF_LOG("Error!! Wrong parameters.");
    return JTJMSG_WrongArg;
  }
  h.Byte(0xFF);
  h.Byte(0xD8);
  PutAppAndComment(&h, r);
  PutQuantTable(&h, 0, r->pLumaTable, r->nIsZigzagSorted != 0);
  if (color) PutQuantTable(&h, 1, r->pChromaTable, r->nIsZigzagSorted != 0);
  static const int factors[4] = {0x11, 0x21, 0x12, 0x22};
  h.Byte(0xFF);
  h.Byte(0xC0);
  // Eight bytes plus three per component: 17 for colour, 11 for grey.
  h.Word(color ? 17 : 11);
  h.Byte(8);
  h.Word(r->nHeight);
  h.Word(r->nWidth);
  if (color) {
    // After the component count come three bytes each: identifier, sampling factors, quantisation
    // table. Both chrominance components share table 1, so just the first component's factors vary
    // with nSampling.
    const unsigned char comps[10] = {3, 1, static_cast<unsigned char>(factors[r->nSampling]), 0, 2, 0x11, 1, 3, 0x11, 1};
    h.Put(comps, 10);
  } else {
    const unsigned char comps[4] = {1, 1, 0x11, 0};
    h.Put(comps, 4);
  }
  h.Put(HuffmanStuff, color ? sizeof HuffmanStuff : kLumaSegments);
  if (r->nDRI != 0) {
    int interval;
    const int rc = HeaderInterval(r, &interval);
    if (rc != JTJMSG_Ok) return rc;
    r->nDRI = interval;
    h.Byte(0xFF);
    h.Byte(0xDD);
    h.Word(4);
    h.Word(r->nDRI);
  }
  if (color) {
    // Each component names its Huffman tables, DC in the high half and AC in the low half: 0x00
    // for luminance, 0x11 for chrominance. They match the identifiers in HuffmanStuff.
    const unsigned char sos[14] = {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    h.Put(sos, 14);
  } else {
    const unsigned char sos[10] = {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0};
    h.Put(sos, 10);
  }
  PlaceHeader(r, h);
  return JTJMSG_Ok;
}

// Tables from a base table: d = base + offset, v = d / f within 4..255.
void ScaleTable(const unsigned char *base, float f, bool offset, const unsigned char *limit, unsigned char *out) {
  // Adding int(f) - 1 makes the truncating division round up when f is whole: for f = 2, entry 11
  // becomes (11 + 1) / 2 = 6 instead of 5.
  const int add = offset ? static_cast<int>(f) - 1 : 0;
  for (int i = 0; i < 64; ++i) {
    int v = static_cast<int>(static_cast<float>(base[i] + add) / f);
    if (v < 4) v = 4;
    if (v > 255) v = 255;
    if (limit && v > limit[i]) v = limit[i];
    out[i] = static_cast<unsigned char>(v);
  }
}

}  // namespace

extern "C" {

void PutWordBuffer(unsigned short value, unsigned char *buffer) {
  buffer[0] = static_cast<unsigned char>(value >> 8);
  buffer[1] = static_cast<unsigned char>(value & 0xFF);
}

// Derives both tables from a wanted size: the divisor grows with nSize and shrinks with the page's
// block count. A grey page of 2480 x 3508 has 136,090 blocks; with nSize 1, f is 1215000 / 136090
// / 6, about 1.49, and the first luminance entry 16 becomes 10.
int QVJFIFGetQuantTb(int nSize, int nChannels, int nSampling, int nDocWidth, int nDocHeight,
                     unsigned char *pLumaTable, unsigned char *pChromaTable) {
  QVJFIF_LOG("nSize=%d nChannels=%d nSampling=%d nDocWidth=%d nDocHeight=%d", nSize, nChannels, nSampling, nDocWidth,
             nDocHeight);
  if (!pLumaTable || !pChromaTable || (nChannels != 1 && nChannels != 3) ||
      (nChannels == 3 && (nSampling < 0 || nSampling > 3))) {
    QVJFIF_LOG("Error!! Wrong parameters.");
    return JTJMSG_WrongArg;
  }
  // Subsampled colour has fewer samples to code per pixel, so a larger constant lets the same size
  // buy finer tables.
  float k = 1215000.0f;
  if (nChannels == 3 && (nSampling == 1 || nSampling == 2)) k = 1944000.1f;
  if (nChannels == 3 && nSampling == 3) k = 3645000.0f;
  int64_t blocks = ((int64_t(nDocHeight) + 7) >> 3) * ((int64_t(nDocWidth) + 7) >> 3);
  // Small pages count as 40,000 blocks, which keeps the divisor from growing without need.
  if (blocks < 40000) blocks = 40000;
  if (nSize < 1) nSize = 1;
  float f = k / static_cast<float>(blocks) * static_cast<float>(nSize) / 6.0f;
  bool offset;
  if (f > 255) {
    f = 255;
    offset = true;
  } else if (f < 1) {
    // A divisor below 1 would make the entries coarser than the base tables.
    f = 1;
    offset = false;
  } else {
    offset = f > 1;
  }
  ScaleTable(kLumaBase, f, offset, kLumaLimit, pLumaTable);
  ScaleTable(kChromaBase, f, offset, nullptr, pChromaTable);
  QVJFIF_LOG("factor=%f", static_cast<double>(f));
  return JTJMSG_Ok;
}

int QVJFIFGetQuantTbQuality(int nQuality, int nSampling, int nChannels, unsigned char *pLumaTable,
                            unsigned char *pChromaTable) {
  QVJFIF_LOG("nQuality=%d nSampling=%d nChannels=%d", nQuality, nSampling, nChannels);
  // The unsigned cast makes a negative quality very large, so one comparison refuses both ends.
  if (static_cast<unsigned>(nQuality) > 100 || !pLumaTable || !pChromaTable) {
    QVJFIF_LOG("Error!! Wrong parameters.");
    return JTJMSG_WrongArg;
  }
  float o = 0.6f;
  // The start value depends on the colour format; multiplied by h it becomes the divisor for
  // ScaleTable.
  if (nChannels != 1) o = nSampling == 0 ? 0.25f : nSampling == 3 ? 0.8f : 0.43f;
  // Maps 0..100 to 0..60. The four pieces below meet at 12, 22 and 30. Quality 50 gives q = 30 and
  // h = 8 + 12 = 20, so grey divides by 12 and a base entry of 99 becomes (99 + 11) / 12 = 9.
  const int q = nQuality * 60 / 100;
  int h;
  if (q <= 10) {
    h = static_cast<int>((q + 40) * 0.22f * 100) / 100 + 1;
  } else if (q < 36) {
    h = static_cast<int>((q - 10) * 0.4f * 100) / 100 + 12;
  } else if (q <= 50) {
    h = static_cast<int>((q - 35) * 0.53333336f * 100) / 100 + 22;
  } else {
    h = static_cast<int>((q - 50) * 0.7f) + 30;
  }
  o *= static_cast<float>(h);
  ScaleTable(kLumaBase, o, o > 1, nullptr, pLumaTable);
  ScaleTable(kChromaBase, o, o > 1, nullptr, pChromaTable);
  return JTJMSG_Ok;
}

// Does its own scaling instead of using ScaleTable, because selected entries are reduced further
// and the lower bound is 1 instead of 4.
int QVJFIFGetQuantTbPM(int nQuality, unsigned char *pLumaTable, unsigned char *pChromaTable) {
  QVJFIF_LOG("nQuality=%d", nQuality);
  if (nQuality < 0 || nQuality > 15 || !pLumaTable || !pChromaTable) {
    QVJFIF_LOG("Error!! Wrong parameters.");
    return JTJMSG_WrongArg;
  }
  // Maps 0..15 to 0..78. Quality 8 gives q = 41 and b = 12 * 0.0576 + 1, about 1.69; the first
  // luminance entry 16 becomes 9, and the 0.9 step with rounding makes it 8.
  const int q = nQuality * 78 / 15;
  float b;
  if (q <= 29) {
    b = (q + 21) * 0.025f / 50 * 64;
    b *= b;
  } else if (q <= 54) {
    b = (q - 29) * 0.045f / 25 * 32 + 1;
  } else if (q <= 69) {
    b = (q - 54) * 1.5f / 15 * 20 + 1.44f;
  } else {
    b = (q - 69) * 6.0f / 10 * 12 + 31.44f;
  }
  const int a = b > 1 ? static_cast<int>(b) - 1 : 0;
  // Indexes in natural order of entries lowered by 10 and by 5 percent in both tables. The lists
  // share no index, so no entry is reduced twice.
  static const unsigned char k90[] = {0, 1, 5, 6, 14, 15, 27};
  static const unsigned char k95[] = {2, 4, 7, 13, 16, 26, 28, 29, 42};
  const unsigned char *bases[2] = {kLumaBase, kChromaBase};
  unsigned char *outs[2] = {pLumaTable, pChromaTable};
  for (int t = 0; t < 2; ++t) {
    // Held as int because a divisor below 1 can pass a byte: at quality 0, entry 121 becomes 267
    // before it is limited to 255.
    int v[64];
    for (int i = 0; i < 64; ++i) v[i] = static_cast<int>((bases[t][i] + a) / b);
    for (unsigned char i : k90) v[i] = static_cast<int>(v[i] * 0.9 + 0.5);
    for (unsigned char i : k95) v[i] = static_cast<int>(v[i] * 0.95 + 0.5);
    for (int i = 0; i < 64; ++i) outs[t][i] = static_cast<unsigned char>(v[i] < 1 ? 1 : v[i] > 255 ? 255 : v[i]);
  }
  return JTJMSG_Ok;
}

// Counts the coding units in one strip. With nSampling 3 they are 16 x 16 pixels, so a strip 2480
// wide and 128 high has 8 * 155 = 1240.
int QVJFIFGetDRI(int nSampling, int nBitPerPixel, int nWidth, int nHeightStrip, int *pnDRI) {
  QVJFIF_LOG("nSampling=%d nBitPerPixel=%d nWidth=%d nHeightStrip=%d", nSampling, nBitPerPixel, nWidth, nHeightStrip);
  if (nBitPerPixel == 1) {
    if (pnDRI) *pnDRI = 0;
    QVJFIF_LOG("Error!! Function not support!");
    return JTJMSG_NotSupport;
  }
  int mcuW = 8, mcuH = 8;
  bool ok = pnDRI && nWidth >= 1 && nHeightStrip >= 1;
  if (nBitPerPixel == 24) {
    if (nSampling == 1 || nSampling == 3) mcuW = 16;
    if (nSampling == 2 || nSampling == 3) mcuH = 16;
    ok = ok && nSampling >= 0 && nSampling <= 3;
  } else {
    ok = ok && nBitPerPixel == 8;
  }
  // A strip must end on a full row of units, or the next restart interval would begin inside one.
  // The width is rounded up instead, as the last unit of a row is padded.
  if (!ok || nHeightStrip % mcuH != 0) {
    if (pnDRI) *pnDRI = 0;
    QVJFIF_LOG("Error!! Wrong parameters.");
    return JTJMSG_WrongArg;
  }
  const int64_t count = (int64_t(nHeightStrip) / mcuH) * ((int64_t(nWidth) + mcuW - 1) / mcuW);
  *pnDRI = count > INT_MAX ? INT_MAX : static_cast<int>(count);
  // The DRI field holds 16 bits. The count is stored even when it is refused, so a caller can see
  // how far it went over.
  if (count > 65535) {
    QVJFIF_LOG("Error!! Invalid MCU count number.");
    return JTJMSG_InvalidMCUCount;
  }
  QVJFIF_LOG("DRI=%d", *pnDRI);
  return JTJMSG_Ok;
}

// Call once per strip, in order, with nDoWriteHeader nonzero on the last strip or on a final call
// without data. The record must start zeroed apart from the caller's settings, since counters and
// flags are read before they are set here.
int QVJFIFWrite(JFIF *pJFIF, unsigned char *pECSData, int nECSDataSize, int nDoWriteHeader) {
  if (!pJFIF || nDoWriteHeader < 0 || nECSDataSize < 0 || (nECSDataSize > 0 && !pECSData)) {
    QVJFIF_LOG("Error!! Wrong parameters.");
    return JTJMSG_WrongArg;
  }
  JFIF *r = pJFIF;
  QVJFIF_LOG("size=%d header=%d JFIFSize=%d RST=%d", nECSDataSize, nDoWriteHeader, r->nJFIFSize, r->in.nRSTCount);
  // A caller may supply its own buffer through pJFIF and nJFIFMemSize; otherwise the first call
  // allocates one.
  const bool haveOutput = r->pJFIF || r->in.pJFIFMem;
  if (!haveOutput && nECSDataSize == 0 && nDoWriteHeader) return JTJMSG_WrongCallingSequence;
  if (r->nWidth > 65535 || r->nHeight < 0 || r->nHeight > 65535) {
    QVJFIF_LOG("Error!! Wrong parameters.");
    return JTJMSG_WrongArg;
  }
  if (r->nDRI > 65535) return JTJMSG_InvalidMCUCount;
  if (r->in.pJFIFMem && r->pJFIF != r->in.pJFIFMem) return JTJMSG_Reduplication;  // header already written
  if (!haveOutput) {
    const int rc = FirstAllocation(r, nECSDataSize);
    if (rc != JTJMSG_Ok) return rc;
  }
  if (nECSDataSize > 0) {
    const int rc = EnsureRoom(r, nECSDataSize);
    if (rc != JTJMSG_Ok) return rc;
    const unsigned char *p = pECSData;
    // SOI followed by another marker identifies a complete JPEG; other data is joined as bare
    // coded data.
    const bool complete = nECSDataSize >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
    const bool first = r->nJFIFSize <= kHeaderArea;
    if (first) r->nJFIFSize = kHeaderArea;
    int result = JTJMSG_Ok;
    if (first && complete) {
      result = AppendFirstCompleteStrip(r, p, nECSDataSize);
    } else if (complete) {
      result = AppendLaterCompleteStrip(r, p, nECSDataSize);
    } else {
      Append(r, p, nECSDataSize);
    }
    // A refused strip leaves the buffer allocated, so the record still has to go through
    // QVJFIFFree.
    if (result != JTJMSG_Ok) return result;
  }
  if (!nDoWriteHeader) return JTJMSG_Ok;
  // A buffer that was reserved but received no strip has nothing to put a header on.
  if (r->nJFIFSize < kHeaderArea) return JTJMSG_WrongCallingSequence;
  const int rc = r->in.nHasHeader ? FinishKeptHeader(r) : FinishGeneratedHeader(r);
  QVJFIF_LOG("result=%d JFIFSize=%d", rc, r->nJFIFSize);
  return rc;
}

// Releases the writer's own buffer, not one supplied by the caller. pJFIF points into that
// allocation, so the finished image must be used or copied first. Zeroing clears the caller's
// settings too and makes a second call harmless.
void QVJFIFFree(JFIF *pJFIF) {
  if (!pJFIF) return;
  free(pJFIF->in.pJFIFMem);
  memset(pJFIF, 0, sizeof *pJFIF);
}

}  // extern "C"

#undef QVJFIF_LOG
#undef QVJFIF_COMMENT_TEXT
