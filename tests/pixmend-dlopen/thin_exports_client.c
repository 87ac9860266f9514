/* Loads libPixmend by its file name and binds the exports that hand one page
 * to a colour, blank-page, document-type, recognition or page-geometry worker,
 * by name; each refuses a missing source with its codes, and the workers
 * themselves stay inside.
 * Usage: pixmend_thin_exports_client LIBRARY */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "../support/CCheck.h"
#include "core/Pixmend.h"

/* Loads the library, then takes one export after another by name and calls it with one argument
   missing, comparing both the returned code and the status word with the expected pair. One record
   describing an 8 by 8 RGB page and one output pointer are shared by the calls, so the missing
   argument is what each refusal has to rest on. InitializeLib is never called, so the refusals
   must work in a library that has not been started. A missing export counts as a failure, but the
   remaining ones are still tried. */
typedef long (*OpFn)(void *, void **, pLNIDATA, void *, long *);
/* Takes a second image pointer ahead of the output and an extra parameter pointer before the
   status, so these exports cannot go through OpFn. */
typedef long (*Op7Fn)(void *, void *, void **, pLNIDATA, void *, void *, long *);
typedef long (*Drop3Fn)(void *, void **, pLNIDATA, CustomColorStructure *, long *);
typedef long (*MagnifyFn)(void *, void **, pLNIDATA, pLMAGNIFICATIONPARAM, void *, long *);
typedef long (*ZoneFn)(void *, void *, pLNIDATA, void *, long *);
typedef long (*ZoneFreeFn)(void *);
/* dlsym returns a bare address, so nothing checks these types against the library. The full
   prototype matters here: without it the float arguments would be promoted to double and arrive
   wrong. */
typedef long (*ContFormFn)(void *, void **, pLNIDATA, long *, long *, long, float, long, float, float);
typedef long (*BarcodeFn)(void *, void **, pLNIDATA, pLBARCODEREGION, long *);
typedef long (*PatchFn)(void *, void **, pLNIDATA, long *, long *);
typedef long (*MarksFn)(void *, void **, pLNIDATA, const char *, long *);

/* Counts a missing name as a failure and still returns NULL, so a caller must test the result
   before calling through it. */
static void *bindExport(void *lib, const char *name) {
  void *p = dlsym(lib, name);
  CHECK(p != NULL, "missing export %s", name);
  return p;
}

/* A call refused for its missing source: -4007 with status -1018. */
#define CHECK_NO_SOURCE(name, call)                                                                  \
  do {                                                                                               \
    long status_ = 0;                                                                                \
    const long msg_ = (call);                                                                        \
    CHECK(msg_ == ERR_ILLEGALINPUTBUFFER && status_ == SS_ILLEGALINPUTBUFFER, "%s: %ld / %ld", name, \
          msg_, status_);                                                                            \
  } while (0)

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  /* A name belongs here only if its export has exactly the OpFn parameters; the cast in the loop
     would hide a mismatch. */
  static const char *const ops[] = {"DoFilter",          "DoDespeckle",  "BlankPageDetection", "AutoColorDetection",
                                    "DocumentType",      "MultiStream",  "ColorRegistration",  "AdvColorKeep",
                                    "AdvColorDrop",      "AdvColorDrop2", "BookScanCorrection"};
  NIDATA ni;
  /* Clears the members not set below, the table pointers among them, so no call sees stray values. */
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = ni.InImage.Line = 8;
  /* 8 pixels of 3 bytes each give 24 bytes a row, with no padding. */
  ni.InImage.BytesPerLine = 24;
  ni.OutImage.OutMode = NI_MODE_BW;
  void *des = NULL;
  for (size_t i = 0; i < sizeof ops / sizeof ops[0]; ++i) {
    OpFn op = (OpFn)bindExport(lib, ops[i]);
    /* The macro pastes the call in after declaring its own status_ as 0, and &status_ binds to
       that. An export that returns the right code but leaves the status alone therefore still
       fails. */
    if (op) CHECK_NO_SOURCE(ops[i], op(NULL, &des, &ni, NULL, &status_));
  }
  static const char *const ops7[] = {"BlankPageDetectionIR", "AdvColorDrop2_IR"};
  for (size_t i = 0; i < 2; ++i) {
    Op7Fn op = (Op7Fn)bindExport(lib, ops7[i]);
    if (op) CHECK_NO_SOURCE(ops7[i], op(NULL, NULL, &des, &ni, NULL, NULL, &status_));
  }
  /* Room for the record's 8 rows of 24 bytes, 192 in all. The pixels are never set, so pass it
     only to calls that must be refused before they read them. */
  unsigned char page[8 * 24];
  Drop3Fn drop3 = (Drop3Fn)bindExport(lib, "AdvColorDrop3");
  if (drop3) {
    long status = 0;
    /* Source and record are both present here; the NULL colour structure alone must bring the
       bad-value pair. */
    CHECK_EQ(drop3(page, &des, &ni, NULL, &status), ERR_BADVALUE);
    CHECK_EQ(status, SS_BADVALUE);
  }

  static const char *const magnify[] = {"ImageMagnificationProofread", "ImageMagnification"};
  MAGNIFICATIONPARAM param;
  memset(&param, 0, sizeof param);
  for (size_t i = 0; i < 2; ++i) {
    MagnifyFn op = (MagnifyFn)bindExport(lib, magnify[i]);
    if (op) CHECK_NO_SOURCE(magnify[i], op(NULL, &des, &ni, &param, NULL, &status_));
  }
  unsigned char zone[64];
  ZoneFn readZone = (ZoneFn)bindExport(lib, "MachineReadableDetection");
  if (readZone) CHECK_NO_SOURCE("MachineReadableDetection", readZone(NULL, zone, &ni, NULL, &status_));
  (void)(ZoneFreeFn)bindExport(lib, "MachineReadableDetectionFreeMemory");
  ContFormFn contForm = (ContFormFn)bindExport(lib, "ContFormPaper");
  if (contForm) { /* no record: both sides reset */
    /* Starts at 1 so that the 0 expected below proves the call wrote it. */
    long status = 1;
    CHECK_EQ(contForm(NULL, NULL, NULL, NULL, &status, 0, 0.0f, 0, 0.0f, 0.0f), 0);
    CHECK_EQ(status, 0);
  }
  BarcodeFn barcode = (BarcodeFn)bindExport(lib, "BarcodeDetection");
  /* Filled by position: the two -1 values land in Pixel and Line, so a reordering of BARCODEREGION
     would change this region without a compile error. */
  BARCODEREGION region = {0, 0, -1, -1, 0, 0};
  if (barcode) CHECK_NO_SOURCE("BarcodeDetection", barcode(NULL, &des, &ni, &region, &status_));
  PatchFn patch = (PatchFn)bindExport(lib, "PatchCode"); /* reading needs a source */
  if (patch) CHECK_NO_SOURCE("PatchCode", patch(NULL, &des, &ni, NULL, &status_));
  MarksFn marks = (MarksFn)bindExport(lib, "OMRCorrection");
  if (marks) CHECK_NO_SOURCE("OMRCorrection", marks(NULL, &des, &ni, "/nonexistent", &status_));
  OpFn idCard = (OpFn)bindExport(lib, "DetectChinaIDCard");
  if (idCard) { /* no record: refused, and the status word says so */
    long status = 77;
    CHECK_EQ(idCard(page, NULL, NULL, NULL, &status), ERR_BADVALUE);
    CHECK_EQ(status, SS_BADVALUE);
  }
  /* One check covers every call above that was given &des; it shows that some call wrote the
     pointer, not which one. */
  CHECK(des == NULL, "an output was handed out");

  /* The workers are the library's own. */
  static const char *const inside[] = {"fBlur", "DoDespeckleBW", "blank_page2", "AutoColor", "DoMultiStream",
                                       "dtDTDocumentType", "DoAdvColorDrop", "AutoColorDropout",
                                       "IM_ImageMagnification", "MRDMain", "cfpContFormPaper",
                                       "BSCBookScanCorrection", "BarcodeDetectionMain", "pcrPatchCodeReader",
                                       "OMRCorrect", "DetectChinaIDCardMain"};
  /* dlsym on a handle also searches the libraries that one depends on, so NULL means none of them
     offers the name either. */
  for (size_t i = 0; i < sizeof inside / sizeof inside[0]; ++i)
    CHECK(dlsym(lib, inside[i]) == NULL, "%s is exported", inside[i]);
  /* No dlclose: unloading the OpenMP run-time library leaves a block of its own behind. */
  return failures ? 1 : 0;
}
