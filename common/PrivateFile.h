// Opening the files the products write for the user (logs, job logs, debug dumps,
// copies of job streams). They often lie in folders others can reach, or in the
// user's home where anything may have been left: a FIFO, a device, a symbolic
// link or a hard link to another file. A file is written only when it is the
// user's own regular file with one link, opened without following a link and
// without blocking, and it is emptied only after that check, so that a refused
// file is left as it was. A missing file is made new (O_EXCL). A link dropped
// between the open and the check cannot pass another file off as the product's:
// after the descriptor's own check, the name must still lead to the opened file
// and be its only name. A link made after the checks only gives the product's
// own file a second name; the next open refuses it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

enum class WriteStart {
  kAppend,  // written at its end, created when missing
  kEmpty,   // emptied (after the checks), created when missing
  kNew,     // created here; an existing file of that name is refused
};

// The file rule, on a path: returns the descriptor (write only, close-on-exec,
// mode 0600 when created) or -1 with *reason, one short phrase for a log line
// ("it is not a regular file", "it has 2 links").
int OpenPrivateFile(const char *path, WriteStart start, std::string *reason);
// The same for name in an open folder (a name with a "/" is refused).
int OpenPrivateFileAt(int folderFd, const char *name, WriteStart start, std::string *reason);

// Replaces name in an open folder with a file holding text, in one step: the text
// goes to a new private file of its own (O_EXCL, mode 0600) that is then renamed
// over name, so that a reader meets the old file or the whole new one. 0, or -1
// with *reason (the name itself is never opened, so a link there is replaced).
int ReplacePrivateFileAt(int folderFd, const char *name, const std::string &text, std::string *reason);

// The folder rule: a real folder owned by owner or root that neither its group nor
// others can write to, unless it is sticky (there no one else may remove or
// rename the owner's files, nor the links made to them).
bool PrivateFolderUsable(const struct stat &st, uid_t owner);
// Opens such a folder for use with openat, never through a link at its last
// name; -1 with *reason otherwise.
int OpenPrivateFolder(const char *path, uid_t owner, std::string *reason);
// A file whose folder must pass the folder rule too: the folder of path (up to its
// last "/") is checked, then the file is opened in it under the file rule.
int OpenPrivateFileInFolder(const char *path, uid_t owner, WriteStart start, std::string *reason);

// For tests of races: called after each file is opened, before it is examined,
// with its folder (AT_FDCWD for a path) and name. Null: none (the default).
using PrivateFileOpenedHook = void (*)(int folderFd, const char *name);
void SetPrivateFileOpenedHook(PrivateFileOpenedHook hook);
