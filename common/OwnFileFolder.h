// The folder of the loaded file (library or program) that holds this code, with a
// trailing "/": the first root of the library searches of each deliverable. Each
// deliverable links its own hidden copy, so the answer is its own folder.
#pragma once

#include <string>

// Asks the dynamic loader, with links resolved; empty when it cannot tell or
// names the file by a relative path.
std::string OwnFileFolder();

// The same answer, asked once and kept for the process (an empty answer is
// asked again at the next call). Safe from any thread.
std::string KeptOwnFileFolder();
