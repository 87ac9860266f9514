// qv-pmtool COMMAND ARGS...: one entry of the image library on PNM pages.
// "qv-pmtool list" names the commands.
#include <cstdio>
#include <string>
#include <vector>

#include "PmTool.h"

int main(int argc, char **argv) {
  std::string name = argc >= 2 ? argv[1] : "";
  if (name == "list") {
    for (const pmtool::Command &c : pmtool::All()) std::printf("%-28s %s\n", c.name, c.usage);
    return 0;
  }
  for (const pmtool::Command &c : pmtool::All())
    if (name == c.name) return c.fn(std::vector<std::string>(argv + 2, argv + argc));
  std::fprintf(stderr, "usage: qv-pmtool list | qv-pmtool COMMAND ARGS...\n");
  return 2;
}
