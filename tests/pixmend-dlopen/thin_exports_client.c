/* Loads libPixmend by its file name and binds the exports that hand one page
 * to a colour, blank-page or document-type worker, by name; each refuses a
 * missing source with its codes, and the workers themselves stay inside.
 * Usage: pixmend_thin_exports_client LIBRARY */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "frame/Pixmend.h"

typedef long (*OpFn)(void *, void **, pLNIDATA, void *, long *);
typedef long (*Op7Fn)(void *, void *, void **, pLNIDATA, void *, void *, long *);
typedef long (*Drop3Fn)(void *, void **, pLNIDATA, CustomColorStructure *, long *);

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static void *bindExport(void *lib, const char *name) {
  void *p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "missing export %s\n", name);
    ++failures;
  }
  return p;
}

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
  static const char *const ops[] = {"DoFilter",     "DoDespeckle", "BlankPageDetection", "AutoColorDetection",
                                    "DocumentType", "MultiStream", "ColorRegistration",  "AdvColorKeep",
                                    "AdvColorDrop", "AdvColorDrop2"};
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.Pixel = ni.InImage.Line = 8;
  ni.InImage.BytesPerLine = 24;
  ni.OutImage.OutMode = NI_MODE_BW;
  void *des = NULL;
  for (size_t i = 0; i < sizeof ops / sizeof ops[0]; ++i) {
    OpFn op = (OpFn)bindExport(lib, ops[i]);
    if (!op) continue;
    long status = 0;
    const long msg = op(NULL, &des, &ni, NULL, &status);
    if (msg != ERR_ILLEGALINPUTBUFFER || status != SS_ILLEGALINPUTBUFFER)
      fprintf(stderr, "%s: %ld / %ld\n", ops[i], msg, status), ++failures;
  }
  static const char *const ops7[] = {"BlankPageDetectionIR", "AdvColorDrop2_IR"};
  for (size_t i = 0; i < 2; ++i) {
    Op7Fn op = (Op7Fn)bindExport(lib, ops7[i]);
    if (!op) continue;
    long status = 0;
    CHECK(op(NULL, NULL, &des, &ni, NULL, NULL, &status) == ERR_ILLEGALINPUTBUFFER);
    CHECK(status == SS_ILLEGALINPUTBUFFER);
  }
  Drop3Fn drop3 = (Drop3Fn)bindExport(lib, "AdvColorDrop3");
  if (drop3) {
    unsigned char page[8 * 24];
    long status = 0;
    CHECK(drop3(page, &des, &ni, NULL, &status) == ERR_BADVALUE);
    CHECK(status == SS_BADVALUE);
  }
  /* The workers are the library's own. */
  static const char *const inside[] = {"fBlur", "DoDespeckleBW", "blank_page2", "AutoColor", "DoMultiStream",
                                       "dtDTDocumentType", "DoAdvColorDrop", "AutoColorDropout"};
  for (size_t i = 0; i < sizeof inside / sizeof inside[0]; ++i) CHECK(dlsym(lib, inside[i]) == NULL);
  /* No dlclose: unloading the OpenMP run-time library leaves a block of its own behind. */
  return failures ? 1 : 0;
}
