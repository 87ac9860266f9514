// Factories of the scanner model objects named in the device table.
#pragma once

class CScanner;
typedef CScanner *(*ScannerFactory)();

// Deletes a model object a factory made (the device manager owns them).
void DeleteModelScanner(CScanner *model);

// Creates the model object of the table's one product; null when it cannot.
CScanner *CreateJuniperScanner();

// A device table factory for any model class: null when the object cannot
// be allocated, so that the device list goes on without it.
template <typename Model> CScanner *CreateModelScanner();
