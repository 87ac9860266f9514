// Key and IV of the encrypted page frames from the PPD.
#pragma once

#include <cups/ppd.h>

// PPD attributes holding the two 16-character texts the printer shares.
constexpr const char* kPageKeyAttr = "qvPageKey";
constexpr const char* kPageIVAttr = "qvPageIV";

// Takes the key and IV from the PPD when it has them (exactly 16 characters
// each); otherwise the built-in ones stay. The values are never logged.
void ReadPageCipherSettings(ppd_file_t* ppd);
