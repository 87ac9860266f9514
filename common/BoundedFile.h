// Reading the small text files that users and administrators hand the products
// (settings, device lists, the scan-link file): a regular file only, opened without
// blocking, so that a pipe or a device put in its place cannot stall the reader,
// and never more bytes than the caller's cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class FileRead {
  kRead,     // *text holds the whole file
  kMissing,  // no such file
  kRefused,  // *reason says why: not a regular file, too large, unreadable
};

// Reads the whole of a file of at most maxBytes into *text. The reason is one short
// phrase for a log line ("it is not a regular file", "it is larger than 65536 bytes").
FileRead ReadBoundedFile(const char *path, uint64_t maxBytes, std::string *text, std::string *reason);

// The length of a UTF-8 byte-order mark at the start of the text (3 or 0): editors
// on other systems write one before a JSON or settings text.
size_t Utf8BomLength(const char *text, size_t length);
