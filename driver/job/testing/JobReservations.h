// The job reservations (mode 2) in an emulator's command log: each job starts by
// ending what an earlier job left (a release with nothing held), then reserves,
// and its end releases what it reserved.
#pragma once
#include <cstddef>
#include <sstream>
#include <string>

struct JobReservations {
  size_t starts = 0;    // releases with no reservation held: a job start's
  size_t reserves = 0;  // reservations granted
  size_t releases = 0;  // releases of a held reservation
};

inline JobReservations CountJobReservations(const std::string &log) {
  JobReservations r;
  bool held = false;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" control=2 status=0") == std::string::npos) continue;
    if (line.find(" op=reserve ") != std::string::npos) {
      ++r.reserves;
      held = true;
    } else if (line.find(" op=release ") != std::string::npos) {
      ++(held ? r.releases : r.starts);
      held = false;
    }
  }
  return r;
}
