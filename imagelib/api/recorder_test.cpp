/*
 * Replaces entries of the imaging modules with recording functions, so a test can see which were
 * called, in what order and with what arguments, while most of the real work is skipped. Install()
 * clears the shared record and points the entries at these functions; each one that is noted adds
 * its name to g_rec.calls, and many also store their arguments in a list of their own. What they
 * return comes largely from g_rec as well, so a test sets the replies there through Rec() after
 * Install() and before running the code under test. Restore() takes the functions out again but
 * leaves the record readable.
 */
#include "api/testing/ModuleRecorder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pmtest {

namespace {

// Holds both directions of traffic: the calls seen and the replies to give. Install() assigns a
// fresh Recorder over it, so replies set earlier are lost.
Recorder g_rec;
// The recording doubles in place; Restore() (or the process's end) puts the
// modules' own entries back.
PMDoubleScope g_doubles;

// The position in calls is the only record of order across different entries. Variants such as
// "(1)" are part of the name, and Recorder::count() has to be given that same text.
void note(const char *name) { g_rec.calls.emplace_back(name); }

// The flag is kept besides the note so that bgpD can store, with each call, whether the running
// state was set at that moment.
void bgpSetRunningD() {
  note("bgpSetRunning");
  g_rec.bgpRunning = true;
}
void bgpClearRunningD() {
  note("bgpClearRunning");
  g_rec.bgpRunning = false;
}
// Copies the page and settings fields by value, so the record outlives the caller's structures.
// The src and dst pointers are kept as they are, and nothing is written through dst. The status is
// 0 whatever bgpResult says, so a test steers this entry by its return value.
long bgpD(const BGPEntryPage *p, uint8_t **dst, const BGPRemovalSettings *s, long *pStatus) {
  note("bgpBackgroundProcess");
  g_rec.bgp.push_back(BgpCall{p->src, dst, p->bitsPerPixel, p->channelSeq, p->width, p->height, p->bytesPerLine,
                              p->xResolution, p->yResolution, p->hasColorCorrection, s->mode, s->doRemoveAll,
                              s->padWithBG, s->disableHatchRemoval, s->performanceMode, s->threshold,
                              s->regionSize100In2, s->foregroundSensitivity, s->backgroundSensitivity, s->fillR,
                              s->fillG, s->fillB, g_rec.bgpRunning});
  if (pStatus) *pStatus = 0;
  return g_rec.bgpResult;
}
// The engine's state entries are noted and still run: the exports reach them
// too (holding and releasing the engine), not only the library's start and stop.
template <class F, class... A>
void callOwn(PMDouble<F> &entry, F own, A... a) {
  // The double is taken out of the entry while the module's own function runs; with it still in
  // place, that call could land back in the recording function and recurse. The scope ends with
  // this function, after own has returned.
  PMDoubleScope aside;
  aside.set(entry, nullptr);
  own(a...);
}
void cdcResetCDCD() {
  note("cdcResetCDC");
  callOwn(cdcResetCDCDouble(), &cdcResetCDC);
}
void cdcClearImagePendingD(int side) {
  // Any nonzero side is noted as "(1)", while the module's own function below still gets the exact
  // value.
  note(side ? "cdcClearImagePending(1)" : "cdcClearImagePending(0)");
  callOwn(cdcClearImagePendingDouble(), &cdcClearImagePending, side);
}
void cdcStopD() {
  note("cdcStop");
  callOwn(cdcStopDouble(), &cdcStop);
}
void m2sResetM2SD() {
  note("m2sResetM2S");
  callOwn(m2sResetM2SDouble(), &m2sResetM2S);
}
// Unlike the state entries above, this one is only noted; the module's own function does not run.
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
  // Only mode 1 gets a name of its own; all other modes share the plain one. The caller gets a
  // null template list in every case.
  note(mode == 1 ? "AOGetTemplates(1)" : "AOGetTemplates");
  return nullptr;
}
// Reports an upright page: the angle is 0, and the other two outputs are left as the caller set
// them.
long detectAngleD(const AODetectRequest *, long *pAngle, long *, long *) {
  note("DetectAngle");
  if (pAngle) *pAngle = 0;
  return 0;
}
long vistrelD(uint8_t *des, const uint8_t *src, NIDATA *ni, long lines, long *pStatus, long reserved) {
  note("DoVistrel");
  // The NIDATA is kept as a pointer, so a test reading it later sees its current contents, and it
  // must still be alive then.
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
// The pixels are copied as well as the pointer, so a test can check them even if the caller has
// since changed or released the buffer. Rows are taken as w bytes with no padding: 4 by 3 copies
// 12 bytes. A null source or a size of zero or less leaves srcCopy empty.
long photoGrayD(uint8_t *dst, const uint8_t *src, long w, long h) {
  note("PhotoGray");
  PhotoGrayCall c{dst, src, w, h, {}};
  if (src && w > 0 && h > 0) c.srcCopy.assign(src, src + w * h);
  g_rec.photoGray.push_back(c);
  return g_rec.photoGrayResult;
}
// Shared by the three filters below, which differ only in the name they record. dst is stored but
// not written through, so no filtered image comes back.
long filterCall(const char *name, const uint8_t *src, uint8_t **dst, long bits, long seq, long w, long h, long bpl,
                long xr, long yr, uint8_t strength, long *pStatus) {
  note(name);
  g_rec.filter.push_back(FilterCall{name, src, dst, bits, seq, w, h, bpl, xr, yr, strength});
  if (pStatus) *pStatus = g_rec.filterStatus;
  return g_rec.filterResult;
}
long blurD(const FilterPage *p, uint8_t **d, uint8_t k, long *st) {
  return filterCall("fBlur", p->pSrc, d, p->bpp, p->seq, p->width, p->height, p->bpl, p->xRes, p->yRes, k, st);
}
long sharpenD(const FilterPage *p, uint8_t **d, uint8_t k, long *st) {
  return filterCall("fSharpen", p->pSrc, d, p->bpp, p->seq, p->width, p->height, p->bpl, p->xRes, p->yRes, k, st);
}
long unsharpD(const FilterPage *p, uint8_t **d, uint8_t k, long *st) {
  return filterCall("fUnsharpMask", p->pSrc, d, p->bpp, p->seq, p->width, p->height, p->bpl, p->xRes, p->yRes, k, st);
}
int despeckleD(uint8_t *src, uint8_t **pOut, uint32_t w, uint32_t h, uint32_t window, uint8_t dots, char mode,
               int zeroBlack) {
  note("DoDespeckleBW");
  // The block passed in is recorded before the next step may replace it. A caller that brings its
  // own block keeps it; one that brings null gets despeckleNewBlock.
  g_rec.despeckle.push_back(DespeckleCall{src, pOut ? *pOut : nullptr, w, h, window, dots, mode, zeroBlack});
  if (pOut && !*pOut) *pOut = g_rec.despeckleNewBlock;
  return g_rec.despeckleResult;
}
void backgroundColorD(int v) {
  note("BackgroundColor");
  g_rec.backgroundColor.push_back(v);
}
void g4ProcessingD(uint64_t size) {
  note("DoG4Processing");
  g_rec.g4Processing.push_back(size);
}
// Reads every byte of the infrared rows it is told about, as a detector would.
unsigned sumRows(const uint8_t *p, int64_t stride, int64_t width, int64_t lines) {
  // Padding between rows is skipped: with stride 10, width 8 and 2 lines it reads offsets 0 to 7
  // and 10 to 17. The sum goes into the record, so a test can also compare the content read.
  unsigned sum = 0;
  if (!p || width <= 0 || lines <= 0) return 0;
  for (int64_t y = 0; y < lines; ++y)
    for (int64_t x = 0; x < width; ++x) sum += p[y * stride + x];
  return sum;
}
int32_t blankPage2D(const uint8_t *src, int32_t bpl, int32_t w, int32_t h, int32_t xr, long bits, double t, double u,
                    NIDATA *ni) {
  note("blank_page2");
  // The infrared fields are null and zero here, as this entry takes no infrared page.
  g_rec.blank.push_back(BlankCall{"blank_page2", src, bpl, w, h, nullptr, 0, 0, 0, xr, bits, t, u, ni, 0});
  return g_rec.blankResult;
}
int32_t blankPageIRD(const BPInfraredPage &p, NIDATA *ni) {
  note("blank_page_IR");
  g_rec.blank.push_back(BlankCall{"blank_page_IR", p.src, p.bytesPerLine, p.pixel, p.line, p.ir, p.irBytesPerLine,
                                  p.irPixel, p.irLine, p.xRes, p.bits, p.threshold, p.unused, ni,
                                  sumRows(p.ir, p.irBytesPerLine, p.irPixel, p.irLine)});
  return g_rec.blankResult;
}
int32_t blankPageD(const uint8_t *src, uint64_t bpl, uint64_t w, uint64_t h, uint16_t xr, uint8_t bits, double t,
                   double u, NIDATA *ni) {
  note("blank_page");
  g_rec.blank.push_back(BlankCall{"blank_page", src, static_cast<int64_t>(bpl), static_cast<int64_t>(w),
                                  static_cast<int64_t>(h), nullptr, 0, 0, 0, xr, bits, t, u, ni, 0});
  return g_rec.blankResult;
}
long autoColorD(const uint8_t *src, uint8_t *dst, NIDATA *ni, long threshold, long *pStatus) {
  note("AutoColor");
  // *ni is copied before the output fields are filled in below, so the record shows what the
  // caller passed.
  g_rec.autoColor.push_back(AutoColorCall{src, dst, *ni, threshold});
  if (pStatus) *pStatus = g_rec.autoColorStatus;
  if (g_rec.autoColorStatus == SS_NOTCOLOR && dst) {
    // A bilevel conversion: 8 pixels a byte, all white.
    const uint32_t bpl = (ni->InImage.Pixel + 7) / 8;
    memset(dst, 0, static_cast<size_t>(bpl) * ni->InImage.Line);
    ni->OutImage.BW.BytesPerLine = static_cast<uint16_t>(bpl);
    ni->OutImage.ImageWidth = bpl * 8;
    ni->OutImage.ImageHeight = ni->InImage.Line;
    const uint8_t c = ni->OutImage.BW.Compression;
    if (g_rec.autoColorRunsG4 && (c == 1 || c == 2)) {
      // The worker's G4 step releases the buffer it codes.
      note("G4 step");
      // From here on dst is gone, so the caller must neither read nor free it. It has to come from
      // the malloc family for this mode to be used.
      free(dst);
    }
  }
  return g_rec.autoColorResult;
}
// Shared by both document type entries. The one without a photo argument records -1 in its place,
// which tells the two apart besides the name.
long docTypeCall(const char *name, const uint8_t *src, long bits, long seq, long w, long h, long bpl, long xr,
                 long yr, long photo, long *pType, long *pStatus) {
  note(name);
  g_rec.docType.push_back(DocTypeCall{name, src, bits, seq, w, h, bpl, xr, yr, photo});
  if (pType) *pType = g_rec.docTypeType;
  if (pStatus) *pStatus = g_rec.docTypeStatus;
  return g_rec.docTypeResult;
}
long docTypeD(const uint8_t *src, long bits, long seq, long w, long h, long bpl, long xr, long yr, long *pType,
              long *pStatus) {
  return docTypeCall("dtDTDocumentType", src, bits, seq, w, h, bpl, xr, yr, -1, pType, pStatus);
}
long docTypeHalvernD(const DocTypePage *p, long photo, long *pType, long *pStatus) {
  return docTypeCall("dtDTDocumentType_Halvern", p->pixels, p->bitsPerPixel, p->channelSeq, p->width, p->height,
                     p->bytesPerLine, p->xResolution, p->yResolution, photo, pType, pStatus);
}
long multiStreamD(const uint8_t *, void *, NIDATA *ni, long *pStatus) {
  note("DoMultiStream");
  // A nonzero multiStreamStatus replaces the count. Otherwise OutMode 1 or 2 gives 1, OutMode 3
  // gives 2, and 0 gives 0.
  g_rec.multiStreamNi = ni;
  // Streams from bits 0 and 1 of OutMode, as the worker counts them.
  *pStatus = g_rec.multiStreamStatus ? g_rec.multiStreamStatus
                                     : ((ni->OutImage.OutMode & 1) != 0) + ((ni->OutImage.OutMode & 2) != 0);
  return g_rec.multiStreamResult;
}
long registrationD(const uint8_t *, uint8_t **pDes, NIDATA *ni, long, long *pStatus) {
  note("DoColorRegistration");
  g_rec.registrationDes = pDes;
  ni->OutImage.ImageWidth = ni->InImage.Pixel;
  ni->OutImage.ImageHeight = ni->InImage.Line;
  *pStatus = g_rec.registrationStatus;
  return g_rec.registrationResult;
}
// As the workers do: the result size into the record (bilevel rows of BW.BytesPerLine).
void dropOutput(NIDATA *ni) {
  // For OutMode 1 the width follows from the row size the caller has already set: 3 bytes a row
  // give 24 pixels. Other modes keep the input width.
  ni->OutImage.ImageWidth = ni->OutImage.OutMode == 1 ? ni->OutImage.BW.BytesPerLine * 8u : ni->InImage.Pixel;
  ni->OutImage.ImageHeight = ni->InImage.Line;
}
long keepD(const uint8_t *src, uint8_t *dst, NIDATA *ni, long *pStatus) {
  note("DoAdvColorKeep");
  // *ni is copied before dropOutput changes it. The 0, -1 and null stand where AutoColorDropout
  // records its channel, speed and infrared pointer.
  g_rec.drop.push_back(DropCall{"DoAdvColorKeep", src, dst, *ni, {}, 0, -1, nullptr, {}});
  if (g_rec.dropResult == 0) dropOutput(ni);
  *pStatus = g_rec.dropStatus;
  return g_rec.dropResult;
}
long plainDropD(const uint8_t *src, uint8_t *dst, NIDATA *ni, long *pStatus) {
  note("DoAdvColorDrop");
  g_rec.drop.push_back(DropCall{"DoAdvColorDrop", src, dst, *ni, {}, 0, -1, nullptr, {}});
  if (g_rec.dropResult == 0) dropOutput(ni);
  *pStatus = g_rec.dropStatus;
  return g_rec.dropResult;
}
long customDropD(const uint8_t *src, uint8_t **pDes, CustomColorStructure *custom, NIDATA *ni, long *pStatus) {
  note("DoAdvColorDrop_CustomMode");
  DropCall c{"DoAdvColorDrop_CustomMode", src, pDes ? *pDes : nullptr, *ni, {}, 0, -1, nullptr, {}};
  // The colours are copied one by one, so the record does not depend on the caller's structure. A
  // DropNum of zero leaves the list empty.
  for (int i = 0; i < custom->DropNum; ++i) c.colors.push_back(custom->DropColor[i]);
  g_rec.drop.push_back(c);
  if (g_rec.dropResult == 0) dropOutput(ni);
  *pStatus = g_rec.dropStatus;
  return g_rec.dropResult;
}
long autoDropD(const AutoColorDropoutPage *page, uint8_t **pDes, uint32_t *pW, uint32_t *pH, NIDATA *ni,
               long *pStatus) {
  note("AutoColorDropout");
  DropCall c{"AutoColorDropout", page->src, pDes ? *pDes : nullptr, *ni, {}, page->channel, page->speed, page->ir, {}};
  const uint8_t *list = page->colourList;
  // Takes at most six colours of 3 bytes each, ending early at 255, 255, 255. The bytes 10, 20,
  // 30, 255, 255, 255 thus record one colour, and the end mark itself is not stored. A null list
  // records nothing.
  for (int i = 0; list && i < 6; ++i) {
    const uint8_t *p = list + 3 * i;
    if (p[0] == 255 && p[1] == 255 && p[2] == 255) break;
    c.list.insert(c.list.end(), p, p + 3);
  }
  g_rec.drop.push_back(c);
  // The sizes are written only on success; on a failing result the caller's values stay untouched,
  // though the status is still set.
  if (g_rec.dropResult == 0) {
    dropOutput(ni);
    *pW = ni->OutImage.ImageWidth;
    *pH = ni->OutImage.ImageHeight;
  }
  *pStatus = g_rec.dropStatus;
  return g_rec.dropResult;
}
int runLibJpegD(int flag) {
  note(flag ? "jpgDoRunLibJPEG(1)" : "jpgDoRunLibJPEG(0)");
  // Flag 0 asks for the current setting and changes nothing. Flag 1 sets it to 0, so later queries
  // return 0 until a test sets it again.
  if (flag == 0) return g_rec.runLibJpeg;
  if (flag == 1) g_rec.runLibJpeg = 0;
  return 0;
}
// Not noted, so queries of the load state do not show up in calls.
int isLoadedD() { return g_rec.libJpegLoaded ? 1 : 0; }
long loadD(const char *path, long *pStatus) {
  note("jpgLibJPEGLoadLibrary");
  g_rec.loadPaths.emplace_back(path ? path : "(null)");
  // Only an exact match with loadablePath counts as loaded, and an empty loadablePath lets nothing
  // load. Status and return value are 0 either way, so the caller learns the outcome from
  // isLoadedD. A path that does not match leaves an earlier load in force.
  if (path && !g_rec.loadablePath.empty() && g_rec.loadablePath == path) g_rec.libJpegLoaded = true;
  if (pStatus) *pStatus = 0;
  return 0;
}
int fileNameD(char *buf, int len) {
  static const char kName[] = "libjpeg.so.62";
  // sizeof counts the terminating zero: the name has 13 characters, so a length of 13 is refused
  // and 14 is enough. On refusal the buffer is not touched.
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

// Compares whole names, so "cfpReset" does not count calls noted as "cfpReset(1)".
int Recorder::count(const std::string &name) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// Install() assigns into the same object, so this reference stays valid across it; pointers into
// the lists inside do not.
Recorder &Rec() { return g_rec; }

void Install() {
  g_rec = Recorder();
  // Undoes an earlier Install() first, so calling it once per test starts each time from the
  // modules' own entries.
  g_doubles.restore();
  g_doubles.set(bgpSetRunningDouble(), bgpSetRunningD);
  g_doubles.set(bgpClearRunningDouble(), bgpClearRunningD);
  g_doubles.set(bgpBackgroundProcessDouble(), bgpD);
  g_doubles.set(cdcResetCDCDouble(), cdcResetCDCD);
  g_doubles.set(cdcClearImagePendingDouble(), cdcClearImagePendingD);
  g_doubles.set(cdcStopDouble(), cdcStopD);
  g_doubles.set(m2sResetM2SDouble(), m2sResetM2SD);
  g_doubles.set(pcrClearRunningDouble(), pcrClearRunningD);
  g_doubles.set(cfpResetDouble(), cfpResetD);
  g_doubles.set(AOGetTemplatesDouble(), aoGetTemplatesD);
  g_doubles.set(MRTDReaderTerminalDouble(), mrtdReaderTerminalD);
  g_doubles.set(DetectAngleDouble(), detectAngleD);
  g_doubles.set(DTVistrelDouble(), vistrelD);
  g_doubles.set(SaveBWToG4TiffDouble(), g4D);
  g_doubles.set(GDGrayDocumentDouble(), grayDocumentD);
  g_doubles.set(PGPhotoGrayDouble(), photoGrayD);
  g_doubles.set(fBlurDouble(), blurD);
  g_doubles.set(fSharpenDouble(), sharpenD);
  g_doubles.set(fUnsharpMaskDouble(), unsharpD);
  g_doubles.set(DoDespeckleBWDouble(), despeckleD);
  g_doubles.set(DoAdvColorKeepDouble(), keepD);
  g_doubles.set(DoAdvColorDropDouble(), plainDropD);
  g_doubles.set(DoAdvColorDrop_CustomModeDouble(), customDropD);
  g_doubles.set(AutoColorDropoutDouble(), autoDropD);
  g_doubles.set(AutoColorDouble(), autoColorD);
  g_doubles.set(dtDTDocumentTypeDouble(), docTypeD);
  g_doubles.set(dtDTDocumentType_HalvernDouble(), docTypeHalvernD);
  g_doubles.set(DoMultiStreamDouble(), multiStreamD);
  g_doubles.set(DoColorRegistrationDouble(), registrationD);
  g_doubles.set(BackgroundColorDouble(), backgroundColorD);
  g_doubles.set(DoG4ProcessingDouble(), g4ProcessingD);
  g_doubles.set(blank_page2Double(), blankPage2D);
  g_doubles.set(blank_page_IRDouble(), blankPageIRD);
  g_doubles.set(blank_pageDouble(), blankPageD);
  g_doubles.set(jpgDoRunLibJPEGDouble(), runLibJpegD);
  g_doubles.set(jpgPMIsLibJPEGLoadedDouble(), isLoadedD);
  g_doubles.set(jpgLibJPEGLoadLibraryDouble(), loadD);
  g_doubles.set(jpgLibJPEGGetLibraryFileNameDouble(), fileNameD);
  g_doubles.set(jpgLibJPEGFreeLibraryDouble(), freeLibraryD);
  g_doubles.set(jpgEncoderStopDouble(), encoderStopD);
  g_doubles.set(jpgDecoderStopDouble(), decoderStopD);
  g_doubles.set(jpgPMResetDouble(), pmResetD);
  g_doubles.set(jpgResetDouble(), jpgResetD);
}

// g_rec is not cleared, so a test can put the entries back and still check what was recorded.
void Restore() { g_doubles.restore(); }

}  // namespace pmtest
