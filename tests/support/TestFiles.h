// File helpers shared by the tests: whole-file reads and removal of a test's
// private folder.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qvtest {

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Removes a file or a folder with everything below it (links are not followed).
inline void RemoveTree(const std::string &path) {
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      RemoveTree(path + "/" + name);
    }
    closedir(d);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace qvtest
