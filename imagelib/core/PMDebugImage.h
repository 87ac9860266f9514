// Debug image dumps into the debug folder, written only while the debug word
// has PM_DBG_IMAGES set. Dumps never affect the processing.
#pragma once
#include <cstdint>

// Contiguous image, rows bytesPerLine apart; colorMode 1, 2 or 4 (bilevel, gray, RGB).
void MDBG_IMG(uint16_t level, const void *data, int width, int lines, int bytesPerLine, int colorMode, int xRes,
              int yRes, const char *fileName);
// Whether a dump at this level would be written now (a step may skip an
// intermediate image it only makes for the dump).
bool MDBG_IMGWanted(uint16_t level);
// As MDBG_IMG with word in place of the debug word for this one dump.
void MDBG_IMGWithWord(uint32_t word, uint16_t level, const void *data, int width, int lines, int bytesPerLine,
                      int colorMode, int xRes, int yRes, const char *fileName);
// Row-pointer image.
void MDBG_IMG_2D(uint16_t level, uint8_t **rows, int width, int lines, int bytesPerLine, int colorMode, int xRes,
                 int yRes, const char *fileName);
// Raw bytes (for instance a JPEG stream).
void MDBG_RAWLv(uint32_t level, const void *data, uint32_t size, const char *fileName);
