// Prints a sample document (or the given one, e.g. a scanned page) through
// rastertoqvgdi and decodes the result:
//   qv-print-demo OUTDIR [DOCUMENT]
// The CUPS filters make the raster, the filter makes the job stream, the
// stream reader splits it into pages and jbgtopbm decodes each page.
#include <cstdio>
#include <string>
#include <vector>

#include "filter_run.h"
#include "qvgdi_stream.h"

namespace {

const char kSample[] =
    "%!PS\n"
    "/Helvetica-Bold findfont 36 scalefont setfont 72 720 moveto (Norvex QZ58) show\n"
    "/Helvetica findfont 14 scalefont setfont 72 690 moveto (A sample page through rastertoqvgdi) show\n"
    "0 1 9 { /i exch def i 0.1 mul setgray 72 i 45 mul 200 add 450 36 rectfill } for\n"
    "0 setgray 4 setlinewidth newpath 300 120 70 0 360 arc stroke showpage\n";

// The page data as one JBIG entity, with the image header rebuilt when the
// stream left it out.
std::string Entity(const QvgdiPage& page) {
  std::string data(page.data.begin(), page.data.end());
  if (page.header.compMethod == 2 || page.header.compMethod == 4) return data;
  std::string bih(20, '\0');
  bih[2] = 1;
  const uint32_t w = page.header.width * page.header.bits, h = page.header.height;
  for (int i = 0; i < 4; ++i) {
    bih[4 + i] = static_cast<char>(w >> (24 - 8 * i));
    bih[8 + i] = static_cast<char>(h >> (24 - 8 * i));
    bih[12 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  bih[19] = 8;
  return bih + data;
}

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
  const std::string name = argc == 3 ? "scan" : "sample";
  for (const char* tool : {"cupsfilter", "jbgtopbm"})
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
  raster.env = {"TMPDIR=" + work.path(), "HOME=" + work.path(), "CUPS_SERVER=" + work.File("none.sock")};
  RunResult r = RunProgram(raster);
  if (r.exitStatus != 0 || r.out.empty()) {
    fprintf(stderr, "print demo: cupsfilter failed\n%s", r.err.c_str());
    return 1;
  }
  WriteBytes(work.File("sample.ras"), r.out.data(), r.out.size());

  RunSpec filter;
  filter.program = QV_FILTER_PROGRAM;
  filter.argv = {"qv", "1", "demo", "sample", "1", "", work.File("sample.ras")};
  filter.env = {"PPD=" QV_FILTER_PPD, "TMPDIR=" + work.path(), "HOME=" + work.path(),
                "CUPS_SERVER=" + work.File("none.sock")};
  RunResult job = RunProgram(filter);
  if (job.exitStatus != 0) {
    fprintf(stderr, "print demo: rastertoqvgdi failed\n");
    return 1;
  }
  WriteBytes(out + "/" + name + ".qvgdi", job.out.data(), job.out.size());

  QvgdiJob parsed;
  std::string error;
  if (!ParseQvgdiStream(job.out, &parsed, &error) || parsed.pages.empty()) {
    fprintf(stderr, "print demo: bad job stream: %s\n", error.c_str());
    return 1;
  }
  for (size_t i = 0; i < parsed.pages.size(); ++i) {
    const std::string base = out + "/" + name + "-page" + std::to_string(i + 1);
    const std::string entity = Entity(parsed.pages[i]);
    WriteBytes(base + ".jbg", entity.data(), entity.size());
    if (RunTool({"jbgtopbm", base + ".jbg", base + ".pbm"}) != 0) {
      fprintf(stderr, "print demo: jbgtopbm failed on page %zu\n", i + 1);
      return 1;
    }
    printf("print demo: page %zu, %u x %u dots, %u black, decoded to %s.pbm\n", i + 1,
           parsed.pages[i].header.width, parsed.pages[i].header.height, parsed.pages[i].header.blackDots,
           base.c_str());
  }
  return 0;
}
