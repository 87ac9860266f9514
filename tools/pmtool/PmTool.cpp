/*
 * Holds the command list that Register fills and All reads.
 */
#include "PmTool.h"

namespace pmtool {

namespace {
// Built on first use, so registrations during static initialization find it ready.
std::vector<Command> &registry() {
  static std::vector<Command> all;
  return all;
}
}  // namespace

bool Register(const Command &c) {
  registry().push_back(c);
  return true;
}

const std::vector<Command> &All() { return registry(); }

}  // namespace pmtool
