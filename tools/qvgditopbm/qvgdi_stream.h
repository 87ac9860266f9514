// Printer-side reader of a QVGDI job stream: splits the stream the way the
// printer sees it and checks the framing (qvgditopbm and the filter's tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct QvgdiPageHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t datasize = 0;
  uint32_t compsize = 0;
  uint32_t blackDots = 0;
  uint8_t paperType = 0;
  uint8_t mediaType = 0;
  uint8_t mediaPosition = 0;
  uint8_t outBin = 0;
  uint8_t bits = 0;
  uint8_t colors = 0;
  uint8_t colorMode = 0;
  uint8_t compMethod = 0;
};

struct QvgdiPage {
  QvgdiPageHeader header;
  std::vector<uint8_t> data;  // page data as sent (after the 34-byte prefix)
};

struct QvgdiJob {
  bool hasStartBlock = false;
  bool encrypted = false;             // page data framed as cipher text
  std::vector<std::string> pjlLines;  // start block lines, without CR LF
  std::string jclBegin;               // bytes between the start block and the first page
  std::vector<QvgdiPage> pages;
  bool alignmentComment = false;
  bool hostCancel = false;
  uint64_t length = 0;

  // Value of "@PJL SET <key>=<value>" (last match), or of "@PJL <key>=<value>".
  bool Setting(const std::string& key, std::string* value) const;
  bool HasLine(const std::string& line) const;
};

// Parses a whole stream. `encrypted` tells how page data is framed: a 4-byte
// length and cipher text instead of compsize bytes (taken from the start
// block when it holds "@PJL SET ENCRYPTION = SSL").
bool ParseQvgdiStream(const std::vector<uint8_t>& stream, QvgdiJob* job, std::string* error);

uint32_t ReadLE32(const uint8_t* p);

// The page's JBIG data as one whole image entity (ITU-T T.82), as jbgtopbm
// reads it: the 20-byte image header rebuilt when the stream left it out, the
// checksum dropped. Empty for raw pages (CompMethod 0).
std::string QvgdiJbigEntity(const QvgdiPage& page);
