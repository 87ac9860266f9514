/*
 * Makes the two sides of a generated sheet and takes them through the page steps in memory, with
 * clocks to time them. LoadLibrary comes first, as it fills the shared table g_Pm with the entries
 * of the library under test. MakeSheet then draws the sides, Crop turns a side into a cropped page
 * with its new Image_Info, and Tone changes that page in place. Crop leaves its Side untouched, so
 * one sheet can serve many rounds.
 */
#include "PageChain.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "NorvexBinding.h"
#include "NorvexFrameFormat.h"
#include "NorvexGlobals.h"
#include "NorvexPmWrappers.h"
#include "NorvexTone.h"
#include "PageGen.h"

namespace scanchain {

// The handle is not closed, because g_Pm goes on pointing into the library. On failure err holds
// the reason.
bool LoadLibrary(const std::string &path, std::string *err) {
  void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!h) {
    *err = dlerror();
    return false;
  }
  BindPixmend(h, &g_Pm);
  // Only these two entries are required; a library that lacks others still loads.
  if (!g_Pm.g_DeskewCrop || !g_Pm.g_FreeMemory) {
    *err = "the library lacks DeskewCrop or FreeMemory";
    return false;
  }
  return true;
}

namespace {

bool MakeSide(const char *paper, const char *angle, const char *seed, bool front, Side *s, std::string *err) {
  std::map<std::string, std::string> args{{"paper", paper}, {"dpi", "300"},    {"channels", "3"},
                                          {"plate", "black"}, {"angle", angle}, {"seed", seed},
                                          {"doc_rgb", "236,232,220"}};
  // At 300 dpi this is about 3507 x 4962 pixels. Any other paper name goes to the generator
  // without a size.
  if (std::string(paper) == "A3") args.insert({{"doc_w_in", "11.69"}, {"doc_h_in", "16.54"}});
  pagegen::Page p;
  if (!pagegen::Generate("cdc_doc", pagegen::Args(args), &p, err)) return false;
  s->info = Image_Info{DWORD(p.image.width), DWORD(p.image.height), DWORD(p.image.stride()), 24, 300};
  s->data = std::move(p.image.data);
  s->background = 14;  // the "black" plate drawn above
  s->front = front;
  return true;
}

}  // namespace

// The sides get opposite skews and different seeds, so they are not copies of each other. If the
// front fails, the rear is not made.
bool MakeSheet(Side *front, Side *rear, std::string *err, const char *paper) {
  return MakeSide(paper, "2.5", "1", true, front, err) && MakeSide(paper, "-1.5", "2", false, rear, err);
}

// Uses a new work buffer for each call. The overload below lets the caller keep one, which saves
// allocating it again for every page.
long Crop(const Side &side, std::vector<unsigned char> *out, Image_Info *info) {
  std::vector<unsigned char> page;
  return Crop(side, out, info, &page);
}

// Returns 0, or the library's code, in which case out and info keep their old contents. work is
// overwritten with a copy of the side, as the library gets a writable page.
long Crop(const Side &side, std::vector<unsigned char> *out, Image_Info *info, std::vector<unsigned char> *work) {
  // The record as the backend fills it for a duplex feeder page (new device interface).
  NIDATA ni;
  // Every field that is not set below is zero for the library.
  std::memset(&ni, 0, sizeof ni);
  std::snprintf(ni.Model, sizeof ni.Model, "%04X%04X", unsigned(QV_USB_PRODUCT_ID), unsigned(QV_USB_VENDOR_ID));
  NIINIMAGE &in = ni.InImage;
  in.ScanType = 2;
  in.CurPages = side.front ? 1 : 2;
  in.ScanMode = 4;
  in.SamplePerPixel = 3;
  in.BitsPerPixel = 24;
  in.XRes = in.YRes = uint16_t(side.info.Resolution);
  in.Pixel = side.info.Width;
  in.Line = side.info.Height;
  in.BytesPerLine = side.info.BytesPerLine;
  in.BackgroundColor = side.background;
  in.ScanTypeMaxWidth = uint16_t(side.info.Width);
  std::vector<unsigned char> &page = *work;
  page.assign(side.data.begin(), side.data.end());
  // Starts at our own page. Afterwards it may still point there, or at a buffer of the library,
  // which has to go back through PM_FreeMemory on both the failing and the good path. Our page
  // belongs to the vector and must not be freed that way.
  void *des = page.data();
  long status = 0;
  // The backend's defaults: rotation by the skew only, no orientation, no margins,
  // bad pixel removal on, automatic background.
  const long ret = PM_DeskewCrop(page.data(), &des, &ni, 1, 0, AdjCrop{}, 1, 0, QV_BG_SETTING_MODE_AUTO, &status);
  if (ret != 0) {
    if (des && des != page.data()) PM_FreeMemory(des);
    return ret;
  }
  // Begins with the side's values and takes over what the call wrote into ni. The byte count must
  // come after this, since it is that of the cropped page.
  Image_Info next = side.info;
  UpdateImageInfo(&ni, &next);
  const uint64_t size = uint64_t(next.Height) * next.BytesPerLine;
  const unsigned char *from = des ? static_cast<const unsigned char *>(des) : page.data();
  out->assign(from, from + size);
  if (des && des != page.data()) PM_FreeMemory(des);
  *info = next;
  return 0;
}

void Tone(std::vector<unsigned char> *page, const Image_Info &info) {
  static unsigned char gamma[256];
  // The comma expression lets the initialisation of a static build the table, so this happens on
  // the first call only.
  static const bool built = (BuildGammaTable(gamma, 0, 0, 180), true);
  (void)built;
  DoColorMatch(nullptr, 1, page->data(), &info, nullptr, nullptr, nullptr);
  for (unsigned char &b : *page) b = gamma[b];
}

// User plus system time of all threads of this process, without its children. Take the difference
// of two calls.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The clock's starting point is arbitrary, so only the difference between two calls has a meaning.
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace scanchain
