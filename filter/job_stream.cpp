/*
 * Builds and sends the PJL text around a job's pages and fills in the binary header of each page.
 * The start call sends a cancel preamble with zero padding and then a start block made from the
 * raster header, the printer's capabilities and the job texts; the close call ends the job. Both
 * send through one helper that counts bytes in count_bytes, and the close call relies on that
 * count, so page data sent elsewhere must be added to it too. The page header function sends
 * nothing: it writes into the caller's buffer and may change the page slot.
 */
#include "job_stream.h"

#include <unistd.h>

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "accounting.h"
#include "driver_feature.h"
#include "filter_log.h"
#include "job_state.h"
#include "page_header.h"
#include "paper.h"
#include "platform.h"
#include "port_output.h"

#define UEL "\x1b%-12345X"
#define CRLF "\r\n"

// The literal is split after \x1b because a hex escape takes in as many hex digits as follow, and
// E is one. The length constants subtract one to leave out the terminating zero, which is not part
// of the stream.
const char DrvCancelStr[] = "\x1b" "E" UEL "@PJL CANCEL" CRLF "@PJL EOJ" CRLF UEL;
const size_t DrvCancelStrLen = sizeof DrvCancelStr - 1;
const char EndOfJobStr[] = "\x1b" "E" UEL "@PJL" CRLF;
const size_t EndOfJobStrLen = sizeof EndOfJobStr - 1;
const char DrvCancelStr2[] =
    "\x1b" "E" UEL "@PJL HOST_CANCEL" CRLF "@PJL CANCEL" CRLF "@PJL EOJ" CRLF UEL;
const size_t DrvCancelStr2Len = sizeof DrvCancelStr2 - 1;
const char UELStr[] = UEL;

namespace {

// Engine media codes by cupsMediaType.
const BYTE kMediaType[10] = {8, 1, 17, 20, 10, 2, 19, 3, 5, 0};
constexpr BYTE ENG_MEDIA_AUTO = 0;

// The page header template: only "GDI" and its zero byte survive.
const char RasterImageCmd[kPageHeaderSize] = "GDI";

void Send(const void* data, size_t len) {
  WritePort(data, 1, len, PrinterOutput());
  count_bytes += len;
}

void PutCharsLE32(char* p, uint64_t value) {
  // Keeps the low 32 bits only and stores the lowest byte first whatever the machine's byte order:
  // 624 (0x270) becomes 70 02 00 00.
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
  p[2] = static_cast<char>((v >> 16) & 0xFF);
  p[3] = static_cast<char>((v >> 24) & 0xFF);
}

void AddLine(std::string& block, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void AddLine(std::string& block, const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  // A line longer than 511 bytes is cut here, but the line end is appended afterwards, so the next
  // command still starts on its own line.
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  block += line;
  block += CRLF;
}

struct JobTexts {
  std::string docName, userName, hostName, printerName, portName, location, version;
  std::string accountName, accountPwd;
  std::string authCode, orderNo;
  std::string json[7];
  std::string duplexWord, duplexType;
};

// Job texts cleaned and cut to at most cap bytes each.
JobTexts CleanTexts(const StartJobText& t, const char* host, const JsonJobInfo* json, size_t cap) {
  JobTexts o;
  o.docName = PjlText(t.szDocName, cap);
  o.userName = PjlText(t.szUserName, cap);
  o.hostName = PjlText(host, cap);
  o.printerName = PjlText(t.PrinterName, cap);
  o.portName = PjlText(t.PrinterPortName, cap);
  o.location = PjlText(t.PrinterLocation, cap);
  o.version = PjlText(t.DriverVersion, cap);
  o.accountName = PjlText(t.AccountName, cap);
  o.accountPwd = PjlText(t.AccountPwd, cap);
  // The two edition codes have a fixed limit of 20 bytes and do not shrink with cap.
  o.authCode = PjlText(EditionAuthCode(), 20);
  o.orderNo = PjlText(EditionOrderNo(), 20);
  // Without the accounting tool json is null and these texts stay empty.
  if (json) {
    for (int i = 0; i < 7; ++i) o.json[i] = PjlText(json->entry[i], cap < 127 ? cap : 127);
  }
  return o;
}

std::string ComposeStartBlock(const cups_page_header2_t* h, const JobTexts& t, DWORD tick,
                              BOOL bDriverDoCollate, const BYTE* Feature, DWORD DriverFeature,
                              const std::string& duplexWord, const std::string& duplexType) {
  std::string b;
  b += UEL;
  AddLine(b, "@PJL");
  AddLine(b, "@PJL JOB NAME=\"%u\"", tick);
  // Zero in cupsInteger[6] means no timeout was chosen, and 300 is sent.
  AddLine(b, "@PJL SET TIMEOUT=%d", h->cupsInteger[6] ? static_cast<int>(h->cupsInteger[6]) : 300);
  AddLine(b, "@PJL COMMENT Filter Version,%s", t.version.c_str());
  AddLine(b, "@PJL COMMENT %s", t.docName.c_str());
  AddLine(b, "@PJL COMMENT %s", t.userName.c_str());
  AddLine(b, "@PJL COMMENT %s", t.hostName.c_str());
  AddLine(b, "@PJL COMMENT %s", t.printerName.c_str());
  AddLine(b, "@PJL COMMENT %s", t.portName.c_str());
  AddLine(b, "@PJL COMMENT ");
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  AddLine(b, "@PJL COMMENT %04d/%02d/%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  AddLine(b, "@PJL COMMENT %02d:%02d:%02d:00", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  AddLine(b, "@PJL COMMENT JBIG,00,%2d", (DriverFeature & DF_CHIP_VARIANT) ? 64 : 8);
  AddLine(b, "@PJL COMMENT Copies,%d", static_cast<int>(h->NumCopies));
  AddLine(b, "@PJL COMMENT %s", t.location.c_str());
  if (DriverFeature & DF_ACCOUNTING_CODES) {
    AddLine(b, "@PJL SET FAUTHCODE=%s", t.authCode.c_str());
    AddLine(b, "@PJL SET ORDERNO=%s", t.orderNo.c_str());
    AddLine(b, "@PJL SET USERNAME=\"%s\"", t.authCode.c_str());
    AddLine(b, "@PJL SET ACCTPASS=\"%s\"", t.orderNo.c_str());
  }
  if (DriverFeature & DF_ACCOUNTING_TOOL) {
    AddLine(b, "@PJL SET FAUTHCODE=\"%s\"", t.json[JSON_AUTHCODE].c_str());
    AddLine(b, "@PJL SET USERNAME=\"%s\"", t.json[JSON_USERNAME].c_str());
    AddLine(b, "@PJL SET ACCTPASS=\"%s\"", t.json[JSON_ACCTPASS].c_str());
    AddLine(b, "@PJL SET NOTIFYURL=\"%s\"", t.json[JSON_NOTIFYURL].c_str());
    AddLine(b, "@PJL SET CHECKAUTHCODEURL=\"%s\"", t.json[JSON_CHECKAUTHCODEURL].c_str());
  }
  AddLine(b, "@PJL SET JOBNAME=\"%s:%s\"", t.userName.c_str(), t.docName.c_str());
  // An account given with the job comes after the accounting lines above, so a block can hold two
  // USERNAME or ACCTPASS lines, this one last.
  if (!t.accountName.empty()) AddLine(b, "@PJL SET USERNAME=\"%s\"", t.accountName.c_str());
  if (!t.accountPwd.empty()) AddLine(b, "@PJL SET ACCTPASS=\"%s\"", t.accountPwd.c_str());
  // With CAP1_SW_TONERSAVE the printer is told OFF even when the header asks for toner saving.
  const char* economode = (Feature[1] & CAP1_SW_TONERSAVE) ? "OFF"
                          : h->cupsInteger[0]                ? "ON"
                                                             : "OFF";
  AddLine(b, "@PJL SET ECONOMODE=%s", economode);
  AddLine(b, "@PJL SET DENSITY=%d", static_cast<int>(h->cupsInteger[11] + 1));
  AddLine(b, "@PJL SET AUTOSELECT=%s", h->MediaPosition == kAutoTray ? "ON" : "OFF");
  AddLine(b, "@PJL SET DUPLEX=%s", duplexWord.c_str());
  AddLine(b, "@PJL SET DUPLEXTYPE=%s", duplexType.c_str());
  int resolution = 600;
  if (Feature[1] & CAP1_1200) {
    // Only printers with CAP1_1200 get a value other than 600, and never a lower one: a 300 dpi
    // header still gives 600, a 1200 dpi header gives 1200.
    resolution = h->HWResolution[0] > 600 ? static_cast<int>(h->HWResolution[0]) : 600;
  }
  AddLine(b, "@PJL SET RESOLUTION=%d", resolution);
  // RET and two bits per pixel are both asked for by cupsInteger[8] == 2, but each needs its own
  // capability bit. RET is also held back when the printer has CAP1_1200, whatever resolution the
  // page uses.
  const bool ret = !(Feature[1] & CAP1_1200) && (Feature[1] & CAP1_600_RET) && h->cupsInteger[8] == 2;
  if (ret) LOG("low power 600");
  AddLine(b, "@PJL SET RET=%s", ret ? "ON" : "OFF");
  const bool twoBit = (Feature[0] & CAP0_TWO_BIT_600) && h->cupsInteger[8] == 2;
  AddLine(b, "@PJL SET BITSPERPIXEL=%d", twoBit ? 2 : 1);
  if (Feature[1] & CAP1_SSL) AddLine(b, "@PJL SET ENCRYPTION = SSL");
  // Copies the filter makes itself are sent once each; the header's Collate
  // alone makes none, so the printer is then asked for all of them.
  AddLine(b, "@PJL SET COPIES=%d", bDriverDoCollate ? 1 : static_cast<int>(h->NumCopies));
  AddLine(b, "@PJL SET MEDIASOURCE=%s", "TRAY1");
  AddLine(b, "@PJL SET JUSTIFIED=%s", "LEFT");
  AddLine(b, "@PJL SET MIRROR=%s", "OFF");
  AddLine(b, "@PJL SET MARGINS=%s", "NORMAL");
  if (Feature[0] & CAP0_IMPR) AddLine(b, "@PJL SET IMPR=1");
  AddLine(b, "@PJL SET BIDICOMM=%s", "OFF");
  LOG("ori = %d", static_cast<int>(h->Orientation));
  AddLine(b, "@PJL SET ORIENTATION=%s", h->Orientation ? "LANDSCAPE" : "PORTRAIT");
  // This has to stay the last line, because the printer leaves PJL after it and reads what follows
  // as page data.
  AddLine(b, "@PJL ENTER LANGUAGE=QVGDI");
  return b;
}

}  // namespace

BYTE MediaTypeCode(unsigned cupsMediaType) {
  // The bound check keeps a type from the raster header from reading past the table: 9 is the last
  // valid index, and 10 falls back to automatic media.
  return cupsMediaType < sizeof kMediaType ? kMediaType[cupsMediaType] : ENG_MEDIA_AUTO;
}

std::string PjlText(const char* text, size_t maxLen) {
  std::string out;
  if (!text) return out;
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, are not taken for
  // negative values and dropped by the test against 0x20.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
       *p && out.size() < maxLen; ++p) {
    // Line ends would start a new PJL command and a quote would end a quoted value, so neither may
    // reach the block. Dropped bytes do not count towards maxLen.
    if (*p < 0x20 || *p == 0x7F || *p == '"') continue;
    out += static_cast<char>(*p);
  }
  return out;
}

BOOL PJL_WriteStartJobCmd(cups_page_header2_t* inheader, int numUP, const StartJobText& text,
                          BOOL bDriverDoCollate, const BYTE* Feature, DWORD DriverFeature) {
  LOG("In, numUP = %d, PrinterName = %s, UserName = %s, DocName = %s, NumCopies = %d", numUP,
      text.PrinterName ? text.PrinterName : "", text.szUserName ? text.szUserName : "",
      text.szDocName ? text.szDocName : "", static_cast<int>(inheader->NumCopies));
  Send(DrvCancelStr, DrvCancelStrLen);
  static const char zeros[kPreamblePadding] = {};
  Send(zeros, sizeof zeros);
  // Set rather than added to, so the mirror count starts afresh with each start block.
  gOutputSize = DrvCancelStrLen + kPreamblePadding;

  std::string duplexWord = IsDuplex(*inheader) ? "ON" : "OFF";
  std::string duplexType = inheader->Tumble ? "CALENDAR" : "BOOKLET";
  JsonJobInfo* json = nullptr;
  std::vector<char> jsonStore;
  if (DriverFeature & DF_ACCOUNTING_TOOL) {
    // resize fills the store with zero bytes, so an entry the parser does not write reads as an
    // empty text.
    jsonStore.resize(sizeof(JsonJobInfo));
    json = reinterpret_cast<JsonJobInfo*>(jsonStore.data());
    ParseJSON(text.szJsonFile, json);
    // Forces an end on each entry, since they are read as C strings below.
    for (auto& entry : json->entry) entry[kJsonEntryLength - 1] = '\0';
    std::string dup = PjlText(json->entry[JSON_DUPLEX], 16);
    std::string dupType = PjlText(json->entry[JSON_DUPLEXTYPE], 16);
    // An empty entry keeps the word derived from the raster header.
    if (!dup.empty()) duplexWord = dup;
    if (!dupType.empty()) duplexType = dupType;
    // Changes the caller's header, so later users of it see the tool's choice. The comparison
    // ignores case, and anything other than ON, an empty entry included, clears Duplex.
    inheader->Duplex = strcasecmp(json->entry[JSON_DUPLEX], "ON") == 0 ? CUPS_TRUE : CUPS_FALSE;
  }

  char host[65] = {};
  // One byte less than the buffer is offered, so the zero at its end survives even if a long name
  // is cut without a terminator. On failure the name is sent empty.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  DWORD tick = GetTickCount();

  // Long job texts are shortened until the block fits its buffer.
  std::string block;
  // Tries 127, 63, 31, 15, 7, 3, 1 and then 0 bytes per text. Shortening the texts keeps all
  // commands whole, where cutting the finished block would lose its last lines. At 0 the loop ends
  // whatever the size, since nothing is left to shorten.
  for (size_t cap = 127;; cap /= 2) {
    JobTexts t = CleanTexts(text, host, json, cap);
    block = ComposeStartBlock(inheader, t, tick, bDriverDoCollate, Feature, DriverFeature,
                              duplexWord, duplexType);
    if (block.size() <= kStartBlockSize || cap == 0) break;
  }
  Send(block.data(), block.size());
  gOutputSize += block.size();
  LOG("gOutputSize = %d", static_cast<int>(gOutputSize.load()));
  LOG("count_bytes = %d", static_cast<int>(count_bytes.load()));
  LOG("Out, Tick = %d", static_cast<int>(GetTickCount()));
  return TRUE;
}

BOOL PJL_WritePageHeader(JobInfo* lpJob, char* outbuf, DWORD CompressSize, DWORD blackDots) {
  const cups_page_header2_t& h = lpJob->inheader;
  // The same test decides BITSPERPIXEL in the start block, so the two must be changed together.
  const bool twoBit = (lpJob->Feature[0] & CAP0_TWO_BIT_600) && h.cupsInteger[8] == 2;
  memcpy(outbuf, RasterImageCmd, kPageHeaderSize);
  memcpy(outbuf, "GDI", 4);
  if (twoBit) {
    // The width is halved in the slot itself, so a second call for the same page would halve it
    // again. A width of 9984 is sent as 4992, while the data size below still comes from the
    // unchanged linebyte.
    lpJob->page_width /= 2;
    LOG("two bit 120, page_width = %d", static_cast<int>(lpJob->page_width));
  }
  PutCharsLE32(outbuf + 4, lpJob->page_width);
  LOG("width = %d", static_cast<int>(lpJob->page_width));
  PutCharsLE32(outbuf + 8, lpJob->page_height);
  LOG("height = %d", static_cast<int>(lpJob->page_height));
  // Multiplied in 64 bits so that the product does not wrap before it is stored; the field itself
  // holds 32 bits.
  uint64_t datasize = static_cast<uint64_t>(lpJob->linebyte) * lpJob->page_height;
  PutCharsLE32(outbuf + 12, datasize);
  LOG("datasize = %d", static_cast<int>(datasize));
  LOG("linebyte = %d", static_cast<int>(lpJob->linebyte));
  PutCharsLE32(outbuf + 16, CompressSize);
  LOG("compsize = %d", static_cast<int>(CompressSize));
  PutCharsLE32(outbuf + 20, blackDots);
  LOG("blackDots = %d", static_cast<int>(blackDots));

  const bool a3 = (lpJob->DriverFeature & DF_A3) != 0;
  // On A3 printers the code follows this page's own size. On others it comes from ginheader_bak,
  // so that header must be set before this call.
  int paper = a3 ? GetPaperSizeCode(&h, 1) : GetPaperSizeCode(&ginheader_bak, 0);
  outbuf[24] = static_cast<char>(paper & 0xFF);
  LOG("paper_type = %d", paper);
  BYTE media = MediaTypeCode(h.cupsMediaType);
  outbuf[25] = static_cast<char>(media);
  LOG("MediaType = %d", media);
  unsigned tray = h.MediaPosition;
  // A position that does not fit the one-byte field becomes 0; plain truncation would turn 258
  // into tray 2.
  if (tray == kAutoTray) tray = a3 ? 1 : 0;
  else if (tray > 0xFF) tray = 0;
  outbuf[26] = static_cast<char>(tray);
  LOG("MediaPosition = %d", tray);
  outbuf[27] = 0;
  LOG("OutBin = %d", 0);
  int bits = twoBit ? 2 : 1;
  outbuf[28] = static_cast<char>(bits);
  LOG("Bits = %d", bits);
  // cupsInteger[4] feeds two fields: 1 gives two colors, 2 gives one color with color mode 1, and
  // other values leave both at their plain setting.
  int colors = h.cupsInteger[4] == 1 ? 2 : 1;
  outbuf[29] = static_cast<char>(colors);
  LOG("Colors = %d", colors);
  int colorMode = h.cupsInteger[4] == 2 ? 1 : 0;
  outbuf[30] = static_cast<char>(colorMode);
  LOG("ColorMode = %d", colorMode);
  int method;
  const bool chip = (lpJob->DriverFeature & DF_CHIP_VARIANT) != 0;
  const bool checksum = (lpJob->Feature[0] & CAP0_CHECKSUM) != 0;
  // Raw data overrides the rest and gives 0. Otherwise the base is 1, or 2 with the chip variant,
  // and a checksum adds 2: chip with checksum gives 4.
  if (lpJob->Feature[0] & CAP0_RAW_DATA) method = 0;
  else if (chip) method = checksum ? 4 : 2;
  else method = checksum ? 3 : 1;
  outbuf[31] = static_cast<char>(method);
  LOG("CompMethod = %d", method);
  return TRUE;
}

BOOL PJL_WriteCloseJobCmd(const cups_page_header2_t* inheader, int cancel) {
  Send(EndOfJobStr, EndOfJobStrLen);
  gOutputSize += EndOfJobStrLen;

  // The close text is put together before it is sent because its size decides whether the
  // alignment line must go in front of it.
  std::string close;
  AddLine(close, "@PJL SET TIMEOUT=%d", 5);
  if (cancel) {
    AddLine(close, "@PJL HOST_CANCEL");
    LOG("add host cancel PJL");
  }
  AddLine(close, "@PJL EOJ");
  close += UEL;
  if (cancel) {
    close.append(DrvCancelStr2, DrvCancelStr2Len);
    LOG("add host cancel PJL 2");
  }
  gOutputSize += close.size();
  LOG("gOutputSize = %d", static_cast<int>(gOutputSize.load()));

  // count_bytes already includes the end-of-job string sent above. If the job would end at, say,
  // 1536 bytes, the 33-byte comment line goes out first and it ends at 1569 instead.
  if ((count_bytes + close.size()) % kJobAlignment == 0) {
    static const char align[] = "@PJL COMMENT DATA ALIGNMENT 512" CRLF;
    LOG("512 alignment data send");
    Send(align, sizeof align - 1);
    gOutputSize += sizeof align - 1;
  }
  Send(close.data(), close.size());
  LOG("count_bytes = %d", static_cast<int>(count_bytes.load()));
  LOG("Out, Tick = %d", static_cast<int>(GetTickCount()));
  return TRUE;
}

#undef UEL
#undef CRLF
