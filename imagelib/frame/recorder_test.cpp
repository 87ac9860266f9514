/*
 * Replaces entries of the library's module table with doubles that log their calls in one shared
 * Recorder, so a test can check what the library called and with which arguments. A test calls
 * Install, sets the answers it wants through Rec(), runs library code and reads the record;
 * Restore copies the default table back. The doubles answer from the recorder or with fixed
 * values, and only the PhotoGray double reads pixels. The recorder has no lock, so the doubles
 * must not run on several threads at once.
 */
#include "frame/recorder_test.h"

#include <algorithm>
#include <cstring>

namespace pmtest {

namespace {

Recorder g_rec;

void note(const char *name) { g_rec.calls.emplace_back(name); }

void bgpSetRunningD() {
  note("bgpSetRunning");
  g_rec.bgpRunning = true;
}
void bgpClearRunningD() {
  note("bgpClearRunning");
  g_rec.bgpRunning = false;
}
long bgpD(const uint8_t *src, uint8_t **dst, long bits, long seq, long w, long h, long bpl, long xr, long yr,
          long cc, long mode, long removeAll, long pad, long hatch, long perf, uint8_t thr, long region, uint8_t fg,
          uint8_t bg, uint8_t r, uint8_t g, uint8_t b, long *pStatus) {
  note("bgpBackgroundProcess");
  // The running flag is stored with the arguments, so a test can tell whether it was set at the
  // moment of this call.
  g_rec.bgp.push_back(BgpCall{src, dst, bits, seq, w, h, bpl, xr, yr, cc, mode, removeAll, pad, hatch, perf, thr,
                              region, fg, bg, r, g, b, g_rec.bgpRunning});
  if (pStatus) *pStatus = 0;
  return g_rec.bgpResult;
}
void cdcResetCDCD() { note("cdcResetCDC"); }
// The argument becomes part of the logged name, which lets count() tell the sides apart; every
// nonzero side is logged as 1.
void cdcClearImagePendingD(int side) { note(side ? "cdcClearImagePending(1)" : "cdcClearImagePending(0)"); }
void cdcStopD() { note("cdcStop"); }
void m2sResetM2SD() { note("m2sResetM2S"); }
void pcrClearRunningD() { note("pcrClearRunning"); }
long cfpResetD(long side, long *pStatus) {
  note(side ? "cfpReset(1)" : "cfpReset(0)");
  if (pStatus) *pStatus = 0;
  return 0;
}
long mrtdReaderTerminalD() {
  note("MRTDReaderTerminal");
  return 0;
}
AOGlyphTemplate *aoGetTemplatesD(int mode) {
  note(mode == 1 ? "AOGetTemplates(1)" : "AOGetTemplates");
  return nullptr;
}
long detectAngleD(const uint8_t *, long *pAngle, long, long, long, long, long, long *, long *, long, long, long, long,
                  long, long) {
  note("DetectAngle");
  if (pAngle) *pAngle = 0;
  return 0;
}
long vistrelD(uint8_t *des, const uint8_t *src, NIDATA *ni, long lines, long *pStatus, long reserved) {
  note("DoVistrel");
  // Only the pointers are kept, so what they point to may be gone by the time a test looks.
  g_rec.vistrel.push_back(VistrelCall{des, src, ni, lines, reserved});
  if (pStatus) *pStatus = g_rec.vistrelStatus;
  return g_rec.vistrelResult;
}
long g4D(const uint8_t *, uint32_t *, uint32_t *, long, long, long, NIDATA *, uint8_t **) {
  note("SaveBWToG4Tiff");
  ++g_rec.g4Calls;
  return g_rec.g4Result;
}
long grayDocumentD(const uint8_t *src, uint8_t *dst, NIDATA *, long percent, long a, long b, long c, long ac) {
  note("GrayDocument");
  g_rec.grayDocument.push_back(GrayDocumentCall{src, dst, percent, a, b, c, ac});
  return g_rec.grayDocumentResult;
}
long photoGrayD(uint8_t *dst, const uint8_t *src, long w, long h) {
  note("PhotoGray");
  PhotoGrayCall c{dst, src, w, h, {}};
  // The pixels are copied because the caller may free or reuse the buffer before the test reads
  // the record. Rows are taken as w bytes without padding.
  if (src && w > 0 && h > 0) c.srcCopy.assign(src, src + w * h);
  g_rec.photoGray.push_back(c);
  return g_rec.photoGrayResult;
}
// Flag 0 queries the stored answer and flag 1 clears it, so a query after that returns 0.
int runLibJpegD(int flag) {
  note(flag ? "jpgDoRunLibJPEG(1)" : "jpgDoRunLibJPEG(0)");
  if (flag == 0) return g_rec.runLibJpeg;
  if (flag == 1) g_rec.runLibJpeg = 0;
  return 0;
}
int isLoadedD() { return g_rec.libJpegLoaded ? 1 : 0; }
long loadD(const char *path, long *pStatus) {
  note("jpgLibJPEGLoadLibrary");
  g_rec.loadPaths.emplace_back(path ? path : "(null)");
  // Only an exact match with loadablePath counts as loaded. The status and the result are 0 either
  // way, so success shows only through isLoadedD.
  if (path && !g_rec.loadablePath.empty() && g_rec.loadablePath == path) g_rec.libJpegLoaded = true;
  if (pStatus) *pStatus = 0;
  return 0;
}
int fileNameD(char *buf, int len) {
  static const char kName[] = "libjpeg.so.62";
  // sizeof includes the terminator, so 14 bytes are needed; with 13 the buffer is left untouched
  // and 0 returned.
  if (!buf || len < static_cast<int>(sizeof kName)) return 0;
  memcpy(buf, kName, sizeof kName);
  return 1;
}
void freeLibraryD() {
  note("jpgLibJPEGFreeLibrary");
  g_rec.libJpegLoaded = false;
}
void encoderStopD() { note("jpgEncoderStop"); }
void decoderStopD() { note("jpgDecoderStop"); }
long pmResetD(uint8_t *, int all) {
  note(all ? "jpgPMReset(all)" : "jpgPMReset");
  return 0;
}
long jpgResetD(uint8_t *, int all) {
  note(all ? "jpgReset(all)" : "jpgReset");
  return 0;
}

}  // namespace

int Recorder::count(const std::string &name) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

Recorder &Rec() { return g_rec; }

void Install() {
  // Answers set before this call are lost. Slots not assigned below keep what they held, so a test
  // that replaces others needs Restore.
  g_rec = Recorder();
  PMModuleCalls &m = PMModules();
  m.bgpSetRunning = bgpSetRunningD;
  m.bgpClearRunning = bgpClearRunningD;
  m.bgpBackgroundProcess = bgpD;
  m.cdcResetCDC = cdcResetCDCD;
  m.cdcClearImagePending = cdcClearImagePendingD;
  m.cdcStop = cdcStopD;
  m.m2sResetM2S = m2sResetM2SD;
  m.pcrClearRunning = pcrClearRunningD;
  m.cfpReset = cfpResetD;
  m.AOGetTemplates = aoGetTemplatesD;
  m.MRTDReaderTerminal = mrtdReaderTerminalD;
  m.DetectAngle = detectAngleD;
  m.DoVistrel = vistrelD;
  m.SaveBWToG4Tiff = g4D;
  m.GrayDocument = grayDocumentD;
  m.PhotoGray = photoGrayD;
  m.jpgDoRunLibJPEG = runLibJpegD;
  m.jpgPMIsLibJPEGLoaded = isLoadedD;
  m.jpgLibJPEGLoadLibrary = loadD;
  m.jpgLibJPEGGetLibraryFileName = fileNameD;
  m.jpgLibJPEGFreeLibrary = freeLibraryD;
  m.jpgEncoderStop = encoderStopD;
  m.jpgDecoderStop = decoderStopD;
  m.jpgPMReset = pmResetD;
  m.jpgReset = jpgResetD;
}

void Restore() { PMModules() = PMDefaultModules(); }

}  // namespace pmtest
