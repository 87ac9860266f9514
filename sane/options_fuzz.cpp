// Arbitrary calls of the option setter on an open scanner of the QV test driver:
// every call stays within the value buffer its descriptor asks for, and the
// options still follow the standard's rules afterwards.
//
// Input: records of an option byte (the option number plus 8, so that a few
// negative numbers come up), an action byte (the action number in its low six
// bits, most of them outside SANE_Action; bit 6 passes no value, bit 7 no info
// word), a length byte and that many bytes of the value (cut or padded with zero
// bytes to the size the descriptor gives).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The export takes the action as the caller's integer (sane/NorvexExports.cpp).
#define sane_control_option sane_control_option_declared_with_the_enumeration
#include <sane/sane.h>
#undef sane_control_option
extern "C" SANE_Status sane_control_option(SANE_Handle, SANE_Int, SANE_Int, void *, SANE_Int *);

#include "NorvexDeviceList.h"
#include "NorvexGlobals.h"
#include "sane_conformance.h"

namespace {

namespace fs = std::filesystem;

constexpr char kDevice[] = "netscan:3A5C:2ECD";
constexpr int kOptionBias = 8;
constexpr uint8_t kNoValue = 0x40, kNoInfo = 0x80;
const char *const kNameExceptions[] = {"gray_doc_type", "gray_doc_threshold", nullptr};

std::string gRoot;

void RemoveRoot() {
  std::error_code ignored;
  fs::remove_all(gRoot, ignored);
}

void WriteText(const std::string &path, const std::string &text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

std::string ReadText(const char *path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private settings, home and backend folder with the test driver and the
// image library linked in, as the backend's own tests lay them out.
bool SetUp() {
  char tmpl[] = "/tmp/qv_options_fuzzXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  gRoot = tmpl;
  atexit(RemoveRoot);
  const std::string drivers = gRoot + "/backend/norvex_qz58/";
  fs::create_directories(drivers);
  fs::create_symlink(NORVEX_QV_DOUBLE, drivers + "QVDOUBLE_x64.so.1.0");
  fs::create_symlink(NORVEX_PIXMEND, drivers + "libPixmend.so_x64_1.0_norvex_qz58");
  WriteText(gRoot + "/cfg/DeviceList_norvex_qz58.conf", "\"QVDOUBLE\" 3A5C 2ECD \"Document Scanner\" \"Double\"\n");
  WriteText(gRoot + "/home/Documents/XRL/XRL.json",
            "{\n  \"VendorName\": \"NORVEX\",\n  \"ProductName\": \"NetOne\",\n  \"SerialNo\": \"DOUBLE0001\",\n"
            "  \"VID\": \"0x3A5C\",\n  \"PID\": \"0x2ECD\",\n  \"IpAddr\": \"127.0.0.1\",\n  \"ScSiPort\": 9100\n}\n");
  WriteText(gRoot + "/qv.scn", ReadText(NORVEX_QV_DEVICE_SCENARIO));
  setenv("SANE_CONFIG_DIR", (gRoot + "/cfg").c_str(), 1);
  setenv("HOME", (gRoot + "/home").c_str(), 1);
  setenv("NORVEX_QV_SCENARIO", (gRoot + "/qv.scn").c_str(), 1);
  // Held for the process: the fuzzer keeps counters inside each instrumented
  // library, and the backend's close would unload them.
  return dlopen(NORVEX_QV_DOUBLE, RTLD_NOW | RTLD_NODELETE) && dlopen(NORVEX_PIXMEND, RTLD_NOW | RTLD_NODELETE);
}

SANE_Handle Open() {
  if (sane_init(nullptr, nullptr) != SANE_STATUS_GOOD) abort();
  snprintf(g_szBackendCurrentPath, sizeof g_szBackendCurrentPath, "%s/backend/", gRoot.c_str());
  ResetNetworkCheckCache();
  SANE_Handle h = nullptr;
  // The set-up is fixed: an open that fails is a fault of the set-up or the backend.
  if (sane_open(kDevice, &h) != SANE_STATUS_GOOD || !h) abort();
  return h;
}

struct Cursor {
  const uint8_t *p, *end;
  bool More() const { return p < end; }
  uint8_t Byte() { return p < end ? *p++ : 0; }
};

void ControlOne(SANE_Handle h, Cursor &c) {
  const SANE_Int option = SANE_Int(c.Byte()) - kOptionBias;
  const uint8_t how = c.Byte();
  const SANE_Int action = how & 0x3F;
  const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, option);
  // Exactly the bytes the descriptor asks for, so that any access past them shows.
  const size_t size = d && d->size > 0 ? size_t(d->size) : sizeof(SANE_Word);
  std::vector<uint8_t> value(size);
  const size_t given = c.Byte();
  for (size_t i = 0; i < given; ++i) {
    const uint8_t b = c.Byte();
    if (i < size) value[i] = b;
  }
  if (d && d->type == SANE_TYPE_STRING) value.back() = 0;
  SANE_Int info = 0;
  sane_control_option(h, option, action, (how & kNoValue) ? nullptr : value.data(),
                      (how & kNoInfo) ? nullptr : &info);
}

}  // namespace

// The fuzzer build links the sanitizer's shared run-time (the libraries the
// backend loads need it) after the C++ library the fuzzer's own code needs.
extern "C" const char *__asan_default_options() { return "verify_asan_link_order=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = SetUp();
  if (!ready) return 0;
  SANE_Handle h = Open();
  Cursor c{data, data + size};
  while (c.More()) ControlOne(h, c);
  SANE_Parameters params;
  sane_get_parameters(h, &params);
  char report[4096];
  // The checker calls as a front-end does, with the SANE prototype.
  const ConformanceControl control = [](SANE_Handle h, SANE_Int o, SANE_Action a, void *v, SANE_Int *i) {
    return sane_control_option(h, o, a, v, i);
  };
  if (sane_conformance_check(h, sane_get_option_descriptor, control, kNameExceptions, 0, report, sizeof report) != 0) {
    fprintf(stderr, "options broken after the calls:\n%s\n", report);
    abort();
  }
  sane_close(h);
  sane_exit();
  return 0;
}
