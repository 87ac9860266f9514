// Debug dumps and logs of the structure toolkit. Files go only into the
// library's debug folder; with no folder nothing is written.
#pragma once
#include <cstdint>
#include <cwchar>

#include "structure/QLTypes.h"

// Formats into buf with every '%' doubled, so that the result prints itself
// unchanged as a format. NULL when len is not above 0.
char *QLFormatEscaped(char *buf, int32_t len, const char *format, ...) __attribute__((format(printf, 3, 4)));
wchar_t *QLFormatEscapedW(wchar_t *buf, int32_t len, const wchar_t *format, ...);

// An 8-bit page to dump (rows of width bytes).
struct QLGrayPage {
  const uint8_t *pixels;                // rows of width bytes
  int32_t width;        // pixels
  int32_t height;       // lines
  uint16_t resolution;  // dpi
};
// How the dump shows the page: marker bytes become highlight, every other
// byte b becomes b * factor / 1000.
struct QLMarkStyle {
  int32_t marker, highlight;            // byte value to highlight, the byte it becomes
  int32_t factor;  // thousandths
};
// Copies the page into *copy (kind 1 new, 2 reallocated; key 2 untracked),
// applies the style and dumps the copy as "<folder>0000_<name>".
// -5 when enable is not 1, -4 for bad arguments, -2 without its copy.
int32_t QLDumpMarkedImage(int32_t enable, int32_t pool, const QLGrayPage &page, uint8_t **copy,
                          const QLMarkStyle &style, int32_t kind, const char *name, QLOwnerKey key);

// An 8-bit bar chart of values through the named writer (100 dpi, kind 4).
struct QLChartRequest {
  int32_t width, height;                // chart size, px, unless sizeMode sets it
  int32_t sizeMode;  // 1 width 1001, 4 one column per value, 8 height 1001, 0x20 height = largest value
  int32_t gridX, gridY;                 // grid spacing, px, unless gridMode sets it
  int32_t gridMode;  // 1 x step 100, 4 x step 10 (width / 10 from 110), 8 y step 100, 0x20 y step 10 (height / 10)
  int32_t gridValue;                    // level 0-255 of the grid lines
  const int32_t *values;                // the values to chart
  int32_t count, first, last;           // values in the array; first and last sampled (when not one per column)
  int32_t columnMode;  // 1 or 4: column i shows value i; else values sampled over first..last
  int32_t low, high;                    // values at the chart's bottom and top
  int32_t rangeMode;  // 0x28: low 0, high = height - 1
  const char *name;                     // file name of the dump
};
int32_t QLDrawChart(int32_t enable, int32_t pool, const QLChartRequest *chart);
// The chart's name in BIG5.
int32_t QLDrawChartBig5(int32_t enable, int32_t pool, const QLChartRequest *chart);

// Lines appended to "<debug folder>/<logName>" (mode 0600, links not followed):
// "[<tag>_y] " when tagFlag is set, then the message. -15 when it cannot be opened.
int32_t QLLogToFile(const char *logName, const char *tag, int32_t tagFlag, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t QLLogLineToFile(const char *logName, const char *tag, int32_t tagFlag, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Wide variants: the debug folder is taken as BIG5 (-17, -18 when it cannot be converted).
int32_t QLLogToFileW(const wchar_t *logName, const wchar_t *tag, int32_t tagFlag, const wchar_t *format, ...);
int32_t QLLogLineToFileW(const wchar_t *logName, const wchar_t *tag, int32_t tagFlag, const wchar_t *format, ...);

// Writes the image with its own resolutions and stride (bits 1, 8, 24).
int32_t QLSaveImageRecord(const QLImage *image, int32_t nameKind, int32_t number, const char *name);
