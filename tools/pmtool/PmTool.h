// Command registry of qv-pmtool. A command gets the words after its name
// (typically IN.pnm OUT.pnm key=value ...) and returns the process exit code;
// results other than pages go to standard output as key=value lines.
#pragma once
#include <string>
#include <vector>

namespace pmtool {

using CommandFn = int (*)(const std::vector<std::string> &args);

struct Command {
  const char *name;
  const char *usage;  // one line
  CommandFn fn;
};

bool Register(const Command &c);
const std::vector<Command> &All();

}  // namespace pmtool

#define QV_PMTOOL_CAT2(a, b) a##b
#define QV_PMTOOL_CAT(a, b) QV_PMTOOL_CAT2(a, b)
// QV_PMTOOL_COMMAND("name", "usage", fn): registers fn under name. The counter
// keeps the names apart where files are compiled together in one batch.
#define QV_PMTOOL_COMMAND(name, usage, fn) \
  static const bool QV_PMTOOL_CAT(pmtool_registered_, __COUNTER__) = ::pmtool::Register({name, usage, fn})
