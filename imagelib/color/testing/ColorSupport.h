// Shared pieces of the tone-correction tests: generated pages, gray records,
// the built shared library opened by its path, and a scratch folder.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "PnmImage.h"
#include "core/Pixmend.h"

namespace colortest {

// A small OpenMP team for the scope: the many small calls of a test stay fast
// on a loaded machine; results do not depend on the team's size.
struct OmpTeam {
#if defined(_OPENMP)
  int before = omp_get_max_threads();
  explicit OmpTeam(int threads) { omp_set_num_threads(threads); }
  ~OmpTeam() { omp_set_num_threads(before); }
#else
  explicit OmpTeam(int) {}
#endif
};

inline qvpnm::Image Page(const std::string &gen, std::map<std::string, std::string> args) {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate(gen, pagegen::Args(std::move(args)), &p, &err)) << err;
  return p.image;
}

inline NIDATA GrayRecord(uint32_t w, uint32_t h, int channels = 1) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = channels == 1 ? NI_MODE_GRAY : channels == 3 ? NI_MODE_RGB : NI_MODE_ARGB;
  ni.InImage.BitsPerPixel = uint8_t(8 * channels);
  ni.InImage.SamplePerPixel = uint8_t(channels);
  ni.InImage.Pixel = w;
  ni.InImage.Line = h;
  ni.InImage.BytesPerLine = w * uint32_t(channels);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = NI_MODE_GRAY;
  return ni;
}

// A private folder under /tmp, removed with its files.
struct ScratchDir {
  std::string path;
  std::vector<std::string> files;
  ScratchDir() {
    char tmpl[] = "/tmp/pmcolorXXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  std::string File(const std::string &name) {
    files.push_back(path + "/" + name);
    return files.back();
  }
  ~ScratchDir() {
    for (const std::string &f : files) unlink(f.c_str());
    rmdir(path.c_str());
  }
};

// The built libPixmend, loaded by path as the backend loads it, started with
// default settings (an empty settings folder).
struct Library {
  void *lib = nullptr;
  ScratchDir ini;
  long (*grayQuality)(void *, void **, pLNIDATA, long *, long *) = nullptr;
  long (*autoContrast)(void *, void **, pLNIDATA, void *, long *) = nullptr;
  Library() {
    lib = dlopen(PM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto setIni = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "SetPixmendINIPath"));
    auto start = reinterpret_cast<long (*)(const char *)>(dlsym(lib, "InitializeLib"));
    grayQuality = reinterpret_cast<decltype(grayQuality)>(dlsym(lib, "GrayQuality"));
    autoContrast = reinterpret_cast<decltype(autoContrast)>(dlsym(lib, "AutoContrast"));
    if (setIni) setIni(ini.path.c_str());
    if (start) start(nullptr);
  }
  ~Library() {
    if (!lib) return;
    auto stop = reinterpret_cast<long (*)()>(dlsym(lib, "TerminateLib"));
    if (stop) stop();
    dlclose(lib);
  }
  // GrayQuality of an 8-bit or colour page with Gray.Mode mode; out gets the gray result.
  long Gray(const qvpnm::Image &page, int mode, std::vector<uint8_t> *out, long *status = nullptr) {
    NIDATA ni = GrayRecord(uint32_t(page.width), uint32_t(page.height), page.channels);
    ni.OutImage.Gray.Mode = uint8_t(mode);
    out->assign(size_t(page.width) * size_t(page.height), 0xA5);
    void *des = out->data();
    long st = 0;
    const long msg = grayQuality(const_cast<uint8_t *>(page.data.data()), &des, &ni, nullptr, &st);
    if (status) *status = st;
    return msg;
  }
};

inline Library &SharedLibrary() {
  static Library l;
  return l;
}

inline qvpnm::Image GrayImage(int w, int h, const std::vector<uint8_t> &data) {
  qvpnm::Image img = qvpnm::Make(w, h, 1);
  img.data = data;
  return img;
}

}  // namespace colortest
