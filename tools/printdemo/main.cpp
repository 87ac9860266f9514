// Prints a sample document (or the given one, e.g. a scanned page) through
// rastertoqvgdi and splits the job stream into its pages:
//   qv-print-demo OUTDIR [DOCUMENT]
// The CUPS filters make the raster, the filter makes the job stream, and
// qvgditopbm splits it into PBM pages.
#include <cstdio>
#include <string>
#include <vector>

#include "common/ProgramRun.h"
#include "common/RunTool.h"

namespace {

// The loop draws ten bars from black to 0.9 gray, 45 points apart and 36 high: the first at y =
// 200, the last at 605. The circle, centred at y = 120 with radius 70, ends at 190, just below
// them.
const char kSample[] =
    "%!PS\n"
    "/Helvetica-Bold findfont 36 scalefont setfont 72 720 moveto (Norvex QZ58) show\n"
    "/Helvetica findfont 14 scalefont setfont 72 690 moveto (A sample page through rastertoqvgdi) show\n"
    "0 1 9 { /i exch def i 0.1 mul setgray 72 i 45 mul 200 add 450 36 rectfill } for\n"
    "0 setgray 4 setlinewidth newpath 300 120 70 0 360 arc stroke showpage\n";

void WriteBytes(const std::string& path, const void* data, size_t n) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, n, f);
  fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: qv-print-demo OUTDIR [DOCUMENT]\n");
    return 2;
  }
  const std::string out = argv[1];
  // Prefixes the job stream and the page files, so a sample run and a scan run can share one
  // OUTDIR.
  const std::string name = argc == 3 ? "scan" : "sample";
  for (const char* tool : {"cupsfilter"})
    if (!HaveTool(tool)) {
      fprintf(stderr, "print demo: %s missing\n", tool);
      return 1;
    }
  TempDir work;
  WriteFileText(work.File("sample.ps"), kSample);
  const std::string document = argc == 3 ? argv[2] : work.File("sample.ps");

  RunSpec raster;
  raster.program = "/usr/sbin/cupsfilter";
  raster.argv = {"cupsfilter", "-p", QV_FILTER_PPD, "-m", "application/vnd.cups-raster",
                 "-o", "Quality=Text", document};
  // The socket path lies in the temporary directory and is not created here, which keeps the run
  // away from the system's print scheduler. Home and temporary files are redirected there as well.
  raster.env = {"TMPDIR=" + work.path(), "HOME=" + work.path(), "CUPS_SERVER=" + work.File("none.sock")};
  RunResult r = RunProgram(raster);
  // The raster arrives on standard output, so an empty output counts as failure even with exit
  // status 0.
  if (r.exitStatus != 0 || r.out.empty()) {
    fprintf(stderr, "print demo: cupsfilter failed\n%s", r.err.c_str());
    return 1;
  }
  // Has to be on disk before the filter starts, which gets it by path.
  WriteBytes(work.File("sample.ras"), r.out.data(), r.out.size());

  RunSpec filter;
  filter.program = QV_FILTER_PROGRAM;
  // The standard CUPS filter arguments after the program name; the sixth is the input file, given
  // here instead of standard input.
  filter.argv = {"qv", "1", "demo", "sample", "1", "", work.File("sample.ras")};
  // The variable name and QV_FILTER_PPD are joined by the preprocessor's adjacent literals, so the
  // macro must expand to a quoted string.
  filter.env = {"PPD=" QV_FILTER_PPD, "TMPDIR=" + work.path(), "HOME=" + work.path(),
                "CUPS_SERVER=" + work.File("none.sock")};
  RunResult job = RunProgram(filter);
  if (job.exitStatus != 0) {
    fprintf(stderr, "print demo: rastertoqvgdi failed\n");
    return 1;
  }

  const std::string stream = out + "/" + name + ".qvgdi";
  WriteBytes(stream, job.out.data(), job.out.size());
  const qvtool::ToolResult split = qvtool::runTool({QV_QVGDITOPBM_PROGRAM, stream, out + "/" + name + "-page"}, 120);
  // Joined before the status check because both the failure message and the final report print it.
  const std::string pages = split.out + split.err;
  if (split.status != 0) {
    fprintf(stderr, "print demo: qvgditopbm failed\n%s", pages.c_str());
    return 1;
  }
  printf("print demo: %s split into pages:\n%s", stream.c_str(), pages.c_str());
  return 0;
}
