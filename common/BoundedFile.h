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

struct stat;

// A caller's own condition on an opened file's status (owner, mode): nullptr to go on,
// else the reason it is refused ("others may write it").
using FileCheck = const char *(*)(const struct stat &status);

// Reads the whole of a file of at most maxBytes into *text. The reason is one short
// phrase for a log line ("it is not a regular file", "it is larger than 65536 bytes").
FileRead ReadBoundedFile(const char *path, uint64_t maxBytes, std::string *text, std::string *reason,
                         FileCheck check = nullptr);

// ReadBoundedFile for a plain name in an open folder, never through a symbolic link
// at that name (the files a product keeps for itself in a folder it checked).
FileRead ReadBoundedFileAt(int folderFd, const char *name, uint64_t maxBytes, std::string *text,
                           std::string *reason, FileCheck check = nullptr);

// Opens a file as ReadBoundedFile does and checks it the same way before any byte is
// read: a regular file of at most maxBytes that passes `check`. Returns the descriptor
// (close-on-exec, reads block again as on any regular file) for a reader of its own, or
// -1 with *verdict and *reason. The cap is on the size at open; a reader that must hold
// it whatever the file becomes reads through ReadBoundedFile.
int OpenBoundedFile(const char *path, uint64_t maxBytes, FileRead *verdict, std::string *reason,
                    FileCheck check = nullptr);

// The length of a UTF-8 byte-order mark at the start of the text (3 or 0): editors
// on other systems write one before a JSON or settings text.
size_t Utf8BomLength(const char *text, size_t length);
