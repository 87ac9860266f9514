/*
 * Creates scanner model objects behind plain function pointers, so the device layer can make and
 * delete them without knowing their classes. Registration hands over one pair, the CJuniper
 * factory and the common deleter; the other factories are merely instantiated here.
 */
#include "job/QvModelFactory.h"

#include <new>

#include "job/ScannerModels.h"

template <typename Model> CScanner *CreateModelScanner() {
  try {
    return Model::Create();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

namespace {
// Deletes through the base class, which requires CScanner to have a virtual destructor.
void DeleteModel(CScanner *model) { delete model; }
}  // namespace

void RegisterModelFactories() { RegisterModelFactory({CreateModelScanner<CJuniper>, DeleteModel}); }

// Every model class, ready for further table entries.
template CScanner *CreateModelScanner<CJuniper>();
// The template's body is visible in this source alone, so a factory used elsewhere needs its
// instantiation here or the program does not link.
template CScanner *CreateModelScanner<CSpruce>();
template CScanner *CreateModelScanner<CRowan>();
template CScanner *CreateModelScanner<CJuniper_HalvernColorDrop>();
template CScanner *CreateModelScanner<CMaple_OneStackOfPaperPerJob>();
template CScanner *CreateModelScanner<COak>();
template CScanner *CreateModelScanner<COak_DPI200with300X200>();
template CScanner *CreateModelScanner<CAlder>();
template CScanner *CreateModelScanner<CLarch>();
template CScanner *CreateModelScanner<CLarch_DPI200with300X300>();
template CScanner *CreateModelScanner<COak_DPI300with300X200>();
template CScanner *CreateModelScanner<CIlex>();
template CScanner *CreateModelScanner<CHazel>();
template CScanner *CreateModelScanner<CPine>();
template CScanner *CreateModelScanner<CTeak>();
template CScanner *CreateModelScanner<CWillow>();
template CScanner *CreateModelScanner<CYew>();
template CScanner *CreateModelScanner<CYew_DPI300with200X200>();
template CScanner *CreateModelScanner<CPoplar>();
template CScanner *CreateModelScanner<CBirch>();
template CScanner *CreateModelScanner<CCedar>();
template CScanner *CreateModelScanner<CSumac>();
