// Product-dependent defaults and the firm-variant switch: values the modules
// read, set by the library's start and stop.
#pragma once

// Product-dependent defaults by id. Id 0 resets them; ids 1-6, 8, 40 and 41
// write one byte (uint8_t) into *pOut, ids 35-39 a double; other ids nothing.
long GetProductSetting(const void *pDataFile, const char *pId, int id, void *pOut);
#define PM_PS_DYTHRESHOLD 40

// Firm-variant switch of blank-page and document-type detection; the library
// start sets it, the last stop clears it.
int PMFirmVariant();
void PMSetFirmVariant(int on);
