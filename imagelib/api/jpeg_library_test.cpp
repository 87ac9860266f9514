// The built shared library finds libjpeg through the "libjpeg-turbo.so" link
// beside it, and runs without it: a progressive JPEG, which only libjpeg
// decodes, tells which codec answered.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/Pixmend.h"
#include "jpeg/testing/LibJpegSupport.h"

namespace {

// Owns a temporary folder holding its own copy of the library, so the constructor's flag alone
// decides whether a link lies beside it. lib stays null when the folder, the link or the load
// fails, so callers check it before using fn().
struct LibraryCopy {
  std::string dir;
  void *lib = nullptr;
  explicit LibraryCopy(bool withLink) {
    char tmpl[] = "/tmp/pmjpeglibXXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    const std::string name = "/" PIXMEND_FILE_NAME;
    std::ifstream in(std::string(QV_BINARY_DIR "/imagelib") + name, std::ios::binary);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // copy before dlopen() reads it.
    std::ofstream(dir + name, std::ios::binary) << in.rdbuf();
    if (withLink && symlink(PM_LIBJPEG62, (dir + "/libjpeg-turbo.so").c_str()) != 0) return;
    // RTLD_NOW resolves the function symbols here, so an unresolved one gives a null lib instead
    // of a failure in the middle of a decode.
    lib = dlopen((dir + name).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~LibraryCopy() {
    // Unloading comes before the files go, and both unlinks come before rmdir(), which removes
    // just an empty folder. Without a link the first unlink fails harmlessly.
    if (lib) dlclose(lib);
    unlink((dir + "/libjpeg-turbo.so").c_str());
    unlink((dir + "/" PIXMEND_FILE_NAME).c_str());
    rmdir(dir.c_str());
  }
  template <class F>
  F fn(const char *name) const {
    return reinterpret_cast<F>(dlsym(lib, name));
  }
};

// Result of decoding a progressive JPEG through the copy's exports after start.
long decodeProgressive(const LibraryCopy &copy, const std::vector<uint8_t> &jpeg) {
  auto setIni = copy.fn<void (*)(const char *)>("SetPixmendINIPath");
  auto start = copy.fn<long (*)(const char *)>("InitializeLib");
  auto stop = copy.fn<long (*)()>("TerminateLib");
  auto decoder = copy.fn<long (*)(void *, void **, pLNIDATA, unsigned long *, long *)>("JpegDecoder");
  auto release = copy.fn<long (*)(void *)>("FreeMemory");
  // The exports are checked together before the first call, so an absent one returns 1 with the
  // library not yet started.
  if (!setIni || !start || !stop || !decoder || !release) return 1;
  setIni(copy.dir.c_str());  // an empty folder: default settings
  start(nullptr);
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.OutImage.OutMode = NI_MODE_RGB;
  void *des = nullptr;
  unsigned long size = jpeg.size();
  long status = 0;
  long msg = decoder(const_cast<uint8_t *>(jpeg.data()), &des, &ni, &size, &status);
  release(des);
  stop();
  return msg;
}

TEST(JpegLibraryLink, LinkBesideTheLibraryLoadsLibJpeg) {
  auto progressive = jpgtest::cjpegImage(64, 48, 3, {"-progressive"});
  {
    // Each copy lives in its own block, so the linked library is closed and its folder removed
    // before the second one loads.
    LibraryCopy copy(true);
    ASSERT_NE(copy.lib, nullptr) << dlerror();
    EXPECT_EQ(decodeProgressive(copy, progressive), 0);
  }
  {
    LibraryCopy copy(false);
    ASSERT_NE(copy.lib, nullptr) << dlerror();
    EXPECT_EQ(decodeProgressive(copy, progressive), ERR_NOTSUPPORT);
  }
}

}  // namespace
