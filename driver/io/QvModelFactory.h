// Factories of the scanner model objects named in the device table.
#pragma once

class CScanner;
typedef CScanner *(*ScannerFactory)();

// Creates the model object of the table's one product; null when it cannot.
CScanner *CreateJuniperScanner();
