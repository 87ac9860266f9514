#include "io/QvModelFactory.h"

// The scanner models come with the scan job engine; until a model is linked in
// no device can be brought up, which the manager reports as a failed open.
CScanner *CreateJuniperScanner() { return nullptr; }
