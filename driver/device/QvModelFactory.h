// How the device manager makes and deletes the model objects of the devices it
// serves. The model classes live in the job layer above, which registers its
// factory here (RegisterModelFactory) before the first device list is made.
#pragma once

class CScanner;
typedef CScanner *(*ScannerFactory)();

struct ModelFactory {
  ScannerFactory createShipped;            // the device table's one product
  void (*deleteModel)(CScanner *model);   // any model a factory made
};

// Registers the model layer's factory; later calls replace it.
void RegisterModelFactory(const ModelFactory &factory);

// Creates the model object of the table's one product; null when it cannot or
// when no factory is registered.
CScanner *CreateShippedModel();

// Deletes a model object a factory made (the device manager owns them); null is fine.
void DeleteModelScanner(CScanner *model);
