/*
 * Turns a job's page into the record sent to the printer: a prefix, then raw or JBIG data, an
 * optional checksum and an optional AES frame around both. ImageCompress drives the steps and
 * builds the record in one GrowBuffer, into which the encoder writes through OutJBIGData. The
 * order matters, since toner saving and one of the checksums alter the page before it is encoded.
 * The record replaces the page only at the end, so a failure on the way frees the record and
 * leaves outLen at 0. Tarvo_BIEDecoding is the way back from JBIG data to a bitmap.
 */
#include "page_compress.h"

// The JBIG library's header has no C++ linkage block of its own.
extern "C" {
#include <jbig.h>
}

#include <cstdlib>
#include <cstring>

#include "filter_log.h"
#include "jbig_header.h"
#include "jbig_memory.h"
#include "job_state.h"
#include "page_aes.h"
#include "page_memory.h"
#include "platform.h"
#include "printer_page.h"
#include "stopwatch.h"
#include "toner_save.h"

// Grows by half plus 4096 until need fits: from empty, a need of 10000 goes 4096, then 10240. A
// failure sticks, so later calls return false at once, and p stays for the caller to free. Success
// may move the buffer, so pointers into it must be taken again from p.
bool GrowBuffer::Reserve(size_t need) {
  if (failed) return false;
  if (need <= size) return true;
  size_t n = size ? size : 4096;
  while (n < need) n += n / 2 + 4096;
  BYTE* q = PageRealloc(page_step::kPageRecord, p, n);
  if (!q) {
    failed = true;
    return false;
  }
  p = q;
  size = n;
  return true;
}

namespace {

// Largest AES frame growth: the length word and up to one block of padding.
constexpr size_t kAesFrameExtra = 4 + 16;

// Runs before SetPageBuffer in each case, so the job still holds its page buffer and recordReady
// is not set here.
BOOL RecordFailed(GrowBuffer* rec) {
  free(rec->p);
  rec->p = nullptr;
  LOG("out compress data len = %d", 0);
  return FALSE;
}

}  // namespace

void OutJBIGData(unsigned char* start, size_t len, void* context) {
  auto* ctx = static_cast<JbigOutContext*>(context);
  if (ctx->out->failed) return;  // the page has failed: one line said so
  // Offset plus the bytes kept so far is where the next block belongs; the position is worked out
  // anew on each call because the buffer may have moved.
  const size_t at = ctx->offset + *ctx->usr_len;
  if (!ctx->out->Reserve(at + len)) return;
  memcpy(ctx->out->p + at, start, len);
  *ctx->usr_count += 1;
  // The block was stored but usr_len does not advance, so the next block lands on the same place.
  // This relies on the encoder delivering the header as a block of its own.
  if (ctx->usr_rmheader && *ctx->usr_count == 1) return;  // the header; overwritten next
  *ctx->usr_len += static_cast<DWORD>(len);
}

namespace {

// One run of the encoder (RunJbigCoder: nothing here has a destructor).
struct EncodeCall {
  DWORD width, height;
  BYTE* bitmap;
  JbigOutContext* out;
  int order, options;
};

void Encode(void* arg) {
  auto* c = static_cast<EncodeCall*>(arg);
  struct jbg_enc_state s;
  unsigned char* planes[1] = {c->bitmap};
  jbg_enc_init(&s, c->width, c->height, 1, planes, OutJBIGData, c->out);
  jbg_enc_layers(&s, 0);
  // The stripe length is the full height, so the page is coded as a single stripe. Layers and
  // options have to be set between init and out, as they shape the header and the coding.
  jbg_enc_options(&s, c->order, c->options, c->height, 0, 0);
  jbg_enc_out(&s);
  jbg_enc_free(&s);
}

struct DecodeCall {
  BYTE* image;
  const BYTE* inBuf;
  DWORD imageSize, inBufLen;
  int status;
};

void Decode(void* arg) {
  auto* c = static_cast<DecodeCall*>(arg);
  struct jbg_dec_state s;
  jbg_dec_init(&s);
  size_t used = 0;
  c->status = jbg_dec_in(&s, const_cast<unsigned char*>(c->inBuf), c->inBufLen, &used);
  // Only a complete image is copied; a truncated one leaves the caller's buffer untouched.
  if (c->status == JBG_EOK) {
    const unsigned long size = jbg_dec_getsize(&s);
    const unsigned char* plane = jbg_dec_getimage(&s, 0);
    if (plane && c->image) {
      memcpy(c->image, plane, c->imageSize < size ? c->imageSize : size);
      // A buffer larger than the plane gets zeros in the remainder, so no stale bytes are left.
      if (c->imageSize > size) memset(c->image + size, 0, c->imageSize - size);
    }
  }
  jbg_dec_free(&s);
}

}  // namespace

// New data is added to *usr_len and *usr_count, so the caller sets both to 0 first.
DWORD Tarvo_JBIGCompression(DWORD width, DWORD height, BYTE* bitmap, GrowBuffer* out, size_t offset,
                            DWORD* usr_len, DWORD* usr_count, int order, int options, int usr_rmheader) {
  JbigOutContext ctx{out, offset, usr_len, usr_count, usr_rmheader};
  EncodeCall call{width, height, bitmap, &ctx, order, options};
  if (!RunJbigCoder(Encode, &call)) {
    LOG("JBIG encoder out of memory");
    // A failure inside the coder is reported through the same flag as a failed Reserve, so callers
    // have one thing to check.
    out->failed = true;
  }
  return *usr_len;
}

int Tarvo_BIEDecoding(BYTE* image, const BYTE* inBuf, DWORD imageSize, DWORD inBufLen) {
  // The library's own size limit only stops at a resolution layer, never at the
  // lowest, and it allocates every bit plane the header names: an image whose
  // planes together are larger than the printers' page is refused before any is
  // allocated.
  if (inBuf && inBufLen >= kBihSize) {
    // The product is taken in 64 bits: a height of 0x80000000 with 2 planes would wrap to 0 in 32
    // bits and pass the check.
    const uint64_t rowsOfAllPlanes = uint64_t{GetBE32(inBuf + kBihHeightAt)} * inBuf[kBihPlanesAt];
    if (!PrinterPageRefusal(GetBE32(inBuf + kBihWidthAt), rowsOfAllPlanes, kMaxColourPlanes).empty())
      return kBieLargerThanPrinterPage;
  }
  DecodeCall call{image, inBuf, imageSize, inBufLen, JBG_EOK};
  if (!RunJbigCoder(Decode, &call)) {
    LOG("JBIG decoder out of memory");
    return kBieNoMemory;
  }
  return call.status;
}

// Packs the four corner bytes, top left first, so 12, 34, 56, 78 (hex) give 0x12345678. It then
// overwrites those corners in the page, so it has to run before encoding and after the dots are
// counted.
DWORD DataPatternChkSum_new(JobInfo* lpJob) {
  const size_t b = lpJob->page_width / 8, h = lpJob->page_height;
  LOG("WxH: %u x %u, dataSize: %u", lpJob->page_width, lpJob->page_height, lpJob->pagesize);
  if (!lpJob->lpbuf || b == 0 || h == 0 || h * b > lpJob->lpbufSize) {
    LOG(" API_WRONG_PARAMETER");
    return 0xAABBCCDDu;
  }
  BYTE* p = lpJob->lpbuf;
  const size_t at[4] = {0, b - 1, (h - 1) * b, h * b - 1};
  DWORD sum = 0;
  for (size_t i = 0; i < 4; ++i) {
    LOG("sampling Byte checksum:%0x", p[at[i]]);
    sum = sum << 8 | p[at[i]];
  }
  // Marking waits until all four are read, because positions coincide on a page one byte wide or
  // one row high.
  for (size_t i = 0; i < 4; ++i) p[at[i]] = 0xAA;
  return sum;
}

DWORD DataPatternChkSum(JobInfo* lpJob) {
  const size_t b = lpJob->page_width / 8, h = lpJob->page_height;
  if (!lpJob->lpbuf || lpJob->page_width < 8 || lpJob->pagesize == 0 || h * b > lpJob->lpbufSize ||
      lpJob->pagesize > lpJob->lpbufSize) {
    LOG("API_WRONG_PARAMETER");
    return 0;
  }
  Stopwatch clock;
  const BYTE* p = lpJob->lpbuf;
  DWORD sum = 0;
  size_t n = 0;
  // Takes one byte from every 32nd row, moving along the row by i % b: with 8-byte rows, row 32
  // gives column 0. The guard above ensures b is at least 1.
  for (size_t i = 0; i < h; i += 32, ++n) sum += p[i * b + i % b];
  sum += p[lpJob->pagesize - 1];
  LOG("sampling %zu Bytes to calcute checksum:%u spent %f ms", n + 1, sum, clock.Millis());
  LOG("sampling Byte checksum:%u", sum);
  return sum;
}

BOOL ImageCompress(JobInfo* lpJob) {
  Stopwatch clock;
  const bool raw = lpJob->Feature[0] & CAP0_RAW_DATA;
  const bool kt9 = lpJob->DriverFeature & DF_CHIP_VARIANT;
  LOG("CompressOff %d", raw ? 1 : 0);
  lpJob->outLen = lpJob->CompressSize = lpJob->blackDots = 0;

  const size_t pageBytes = static_cast<size_t>(lpJob->linebyte) * lpJob->page_height;
  if (!lpJob->lpbuf || pageBytes > lpJob->lpbufSize) {
    LOG("out compress data len = %d", 0);
    return FALSE;
  }
  GrowBuffer rec;
  // Room for JBIG output a little larger than the raw page, the checksum and
  // the AES frame; the buffer still grows if the encoder needs more.
  if (!rec.Reserve(kPageRecordPrefix + pageBytes + pageBytes / 16 + 4 + kAesFrameExtra + 1024))
    return RecordFailed(&rec);

  if ((lpJob->Feature[1] & CAP1_SW_TONERSAVE) && lpJob->inheader.cupsInteger[0]) {
    LOG("apply toner saving");
    Prnt_SimulateTonerSaving(lpJob);
  }
  // Counted after toner saving, so the figure is for the dots that remain, and before the checksum
  // can mark the corners.
  lpJob->blackDots = Prnt_CountBlackDots(lpJob->lpbuf, static_cast<long>(pageBytes));
  LOG("outsize %zu", pageBytes + kPageRecordPrefix);
  LOG("start");
  LOG("page_width %u", lpJob->page_width);
  LOG("page_height %u", lpJob->page_height);

  // Raw pages carry no checksum even when the capability bit is set.
  const bool checksum = !raw && (lpJob->Feature[0] & CAP0_CHECKSUM);
  DWORD sum = 0;
  if (checksum) {
    sum = kt9 ? DataPatternChkSum_new(lpJob) : DataPatternChkSum(lpJob);
    LOG("checksum = %u", sum);
  }

  DWORD outLen = 0;
  if (raw && !gSaveToFile) {
    memcpy(rec.p + kPageRecordPrefix, lpJob->lpbuf, pageBytes);
    outLen = static_cast<DWORD>(pageBytes);
  } else {
    const int options = kt9 ? JBG_LRLTWO : JBG_TPBON;
    // The header is dropped except for the chip variant and for raw pages being spooled, which
    // need it to be decoded later.
    const int rmheader = kt9 ? 0 : (raw ? 0 : 1);
    DWORD count = 0;
    // The encoder takes rows of exactly width / 8 bytes.
    const DWORD width = lpJob->linebyte * 8;
    Tarvo_JBIGCompression(width, lpJob->page_height, lpJob->lpbuf, &rec, kPageRecordPrefix, &outLen, &count,
                          0, options, rmheader);
    LOG("option = %d", options);
    if (rec.failed) return RecordFailed(&rec);
  }
  LOG("CompressSize = %u", outLen);
  if (checksum) {
    if (!rec.Reserve(kPageRecordPrefix + outLen + 4 + kAesFrameExtra)) return RecordFailed(&rec);
    PutLE32(rec.p + kPageRecordPrefix + outLen, sum);
    outLen += 4;
  }
  // Includes the checksum but not the AES frame added below.
  lpJob->CompressSize = outLen;
  LOG("compress page %u using = %f", lpJob->PageIndex, clock.Seconds());
  LOG("CompressSize = %u", outLen);

  if (lpJob->Feature[1] & CAP1_SSL) {
    char key[kPageKeyLength], iv[kPageKeyLength];
    GetPageCipherKey(key, iv);
    char* cipher = nullptr;
    int length = 0;
    const int rc = EncryptionAES(reinterpret_cast<char*>(rec.p + kPageRecordPrefix), static_cast<int>(outLen),
                                 key, iv, &cipher, &length);
    memset(key, 0, sizeof key);
    LOG("out AES data len = %d", length);
    // An empty frame would print as an empty page.
    if (rc != 1) return RecordFailed(&rec);
    // The ciphertext is in a buffer of its own, so the plain data can be overwritten by the length
    // word and the frame.
    if (!rec.Reserve(kPageRecordPrefix + 4 + static_cast<size_t>(length))) {
      free(cipher);
      return RecordFailed(&rec);
    }
    PutLE32(rec.p + kPageRecordPrefix, static_cast<DWORD>(length));
    if (length) memcpy(rec.p + kPageRecordPrefix + 4, cipher, static_cast<size_t>(length));
    free(cipher);
    outLen = static_cast<DWORD>(length) + 4;
  }

  LOG("page data outsize = %u", outLen + kPageRecordPrefix);
  rec.p[0] = 0x1B;
  rec.p[1] = 'E';
  memset(rec.p + 2, 0, kPageRecordPrefix - 2);
  // The job takes over the buffer here, so rec.p is not freed. rec.size is the capacity, while
  // outLen counts the data after the prefix.
  SetPageBuffer(lpJob, rec.p, rec.size);
  lpJob->outLen = outLen;
  lpJob->recordReady = true;
  LOG("out compress data len = %u", outLen);
  return TRUE;
}
