/*
 * Holds the registered create and delete functions in atomics and calls them for the device code;
 * a null one is skipped.
 */
#include "device/QvModelFactory.h"

#include <atomic>

namespace {
std::atomic<ScannerFactory> gCreateShipped{nullptr};
std::atomic<void (*)(CScanner *)> gDeleteModel{nullptr};
}  // namespace

void RegisterModelFactory(const ModelFactory &factory) {
  // Stored first, so whoever loads the new creator also finds its deleter.
  gDeleteModel.store(factory.deleteModel);
  gCreateShipped.store(factory.createShipped);
}

CScanner *CreateShippedModel() {
  ScannerFactory create = gCreateShipped.load();
  return create ? create() : nullptr;
}

void DeleteModelScanner(CScanner *model) {
  if (!model) return;
  if (void (*deleteModel)(CScanner *) = gDeleteModel.load()) deleteModel(model);
}
