// Prints one line "EXPORT CASE sha256" for every call of every libPixmend
// export that takes a page, a JPEG stream or a band list, over pages drawn by
// tools/pagegen at several resolutions with the option sets the driver and the
// backend pass. The hash covers all the call gives back: result, status, the
// NIDATA record, the output image and arrays. Compare two builds by diffing
// the output of each. Exit 1 when an export is missing or gave back a record
// larger than its block.
// Usage: pm_export_hashes LIBRARY [FILTER]   (FILTER: part of the export names run)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "ExportHashes.h"

namespace {

// Settings come from a Pixmend.ini in a private folder, so a file beside
// either library cannot change what the exports do.
class PrivateSettings {
 public:
  PrivateSettings() {
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pm_export_hashes.XXXXXX";
    if (mkdtemp(&dir[0])) dir_ = dir;
  }
  bool Write(const std::string &text) { return Put("Pixmend.ini", text); }
  // A data file the library looks for beside its settings.
  bool CopyIn(const char *path, const char *name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !bytes.empty() && Put(name, bytes);
  }
  ~PrivateSettings() {
    if (dir_.empty()) return;
    for (const std::string &name : names_) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  const std::string &Folder() const { return dir_; }

 private:
  bool Put(const std::string &name, const std::string &bytes) {
    const int fd = open((dir_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    names_.insert(name);
    const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return close(fd) == 0 && ok;
  }
  std::string dir_;
  std::set<std::string> names_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s LIBRARY [FILTER]\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  PrivateSettings settings;
  if (settings.Folder().empty()) {
    fprintf(stderr, "no private settings folder\n");
    return 1;
  }
  auto setIni = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "SetPixmendINIPath"));
  auto start = reinterpret_cast<long (*)(const char *)>(dlsym(lib, "InitializeLib"));
  auto stop = reinterpret_cast<long (*)()>(dlsym(lib, "TerminateLib"));
  if (!setIni || !start || !stop) {
    fprintf(stderr, "%s: no SetPixmendINIPath, InitializeLib or TerminateLib\n", argv[1]);
    return 1;
  }
  setIni(settings.Folder().c_str());
  exporthashes::Run run(lib, argc > 2 ? argv[2] : "");
  // The library codes JPEG with the system's libjpeg when it finds one beside
  // itself, else with its own codec: each road is chosen by setting, so the
  // lines do not depend on where the library lies.
  if (!settings.Write("[Pixmend]\nPMLoadLibJpegWithDefaultName=1\n")) return 1;
  // The zone reader's classifier, as installed beside the library.
  if (!settings.CopyIn(PM_MRD_DATABASE, "MRDAllDatabase")) {
    fprintf(stderr, "%s: cannot copy\n", PM_MRD_DATABASE);
    return 1;
  }
  start(nullptr);
  if (auto mrzStart = reinterpret_cast<long (*)()>(dlsym(lib, "MRTDReaderInitialize"))) mrzStart();
  exporthashes::PixelCases(run);
  exporthashes::ColourCases(run);
  exporthashes::JpegCases(run);
  exporthashes::CropCases(run);
  exporthashes::StructureCases(run);
  exporthashes::RecognitionCases(run);
  stop();
  if (!settings.Write("[Pixmend]\nPMDisableLibJpeg=1\n")) return 1;
  start(nullptr);
  run.SetTag("own_codec");
  exporthashes::JpegCases(run);
  stop();
  if (argc == 2 && !exporthashes::EveryExportCalled(run)) run.Fail();
  fflush(stdout);
  return run.Failures() ? 1 : 0;
}
