// qv-pagegen NAME OUT.pnm [key=value ...]: writes a synthetic page and its
// ground truth (OUT.pnm.truth). "qv-pagegen list" names the generators.
#include <cstdio>
#include <string>
#include <vector>

#include "PageGen.h"

// Exit codes: 2 for a wrong command line or arguments that do not parse, 1 when generating or
// writing fails, 0 otherwise.
int main(int argc, char **argv) {
  if (argc >= 2 && std::string(argv[1]) == "list") {
    for (const pagegen::Generator &g : pagegen::All()) std::printf("%-24s %s\n", g.name, g.help);
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: qv-pagegen list | qv-pagegen NAME OUT.pnm [key=value ...]\n");
    return 2;
  }
  pagegen::Args args;
  std::string err;
  // argc is at least 3 here, so with no key=value words the range is simply empty.
  if (!args.Parse(std::vector<std::string>(argv + 3, argv + argc), &err)) {
    std::fprintf(stderr, "qv-pagegen: %s\n", err.c_str());
    return 2;
  }
  pagegen::Page page;
  if (!pagegen::Generate(argv[1], args, &page, &err)) {
    std::fprintf(stderr, "qv-pagegen: %s\n", err.c_str());
    return 1;
  }
  std::string out = argv[2];
  if (!qvpnm::Write(out, page.image)) {
    std::fprintf(stderr, "qv-pagegen: cannot write %s\n", out.c_str());
    return 1;
  }
  // With "-" there is no file name to append .truth to, so the truth is dropped.
  if (out != "-") {
    FILE *f = std::fopen((out + ".truth").c_str(), "w");
    if (!f) return 1;
    for (const auto &kv : page.truth) std::fprintf(f, "%s=%s\n", kv.first.c_str(), kv.second.c_str());
    // Buffered text may reach the disk only on closing, so a full disk can show up here first.
    if (std::fclose(f) != 0) return 1;
  }
  return 0;
}
