// The crop engine and the flatbed document finder: crop and deskew whole
// pages, by feed and read, the background switch, several documents on the
// flatbed, where documents lie (whole and in bands), two-side merge and ID
// cards. Option sets as the backend builds them (setCropFields in
// sane/NorvexPmWrappers.cpp) and the other roads of Rotate and AutoCrop.
#include <cstring>

#include "ExportHashes.h"

namespace exporthashes {
namespace {

using DocumentCropFn = long (*)(void *, void **, NIDATA *, DOCUMENTINFO *, long *);
using FeedFn = long (*)(void *, void **, NIDATA *, DOCUMENTINFO *, long *, long *);
using ReadFn = long (*)(void *, void **, NIDATA *, void *, long *, long);
using NoCoverFn = long (*)(void *, void *, void **, NIDATA *, DOCUMENTINFO *, long, long *);
using DetectFn = long (*)(void *, void **, NIDATA *, long *, long *);
using DetectBandsFn = long (*)(long, MULTIBANDIMAGE *, void **, NIDATA *, long *, long *);
using MergeFn = long (*)(void *, void **, NIDATA *, void *, long *);
using CardFn = long (*)(void *, void *, void **, void **, NIDATA *, long, long *);

// Bounds the fetch loop in Waiting and is also the length of the record arrays in DetectAngle,
// where it is passed to the export as the room available. Array and number must change together.
constexpr int kMostDocuments = 8;

// The backend's crop record: AutoCrop by paper source, Rotate, orientation
// method, box adjustment and the fill (bgMode 0 white, 1 black, 2 edge
// clean-up of a tenth of an inch).
Options Crop(const std::string &name, int rotate, int aoMode, int adjust, int bgMode, bool multi = false,
             int extraCrop = 0) {
  // The set reads scan type, resolution and background from the record it is given, so one option
  // set adapts to whichever page it runs on.
  return {name, [=](NIDATA &ni) {
            NIOUTIMAGE &out = ni.OutImage;
            out.OutMode = ni.InImage.ScanMode;
            switch (ni.InImage.ScanType) {
              // multi matters for scan type 0 only, where it turns 0x21 into 0x81; the other types
              // ignore it.
              case 0: out.AutoCrop = multi ? 0x81 : 0x21; break;
              case 2: out.AutoCrop = 0x41; break;
              default: out.AutoCrop = 0x01; break;
            }
            // Added to the value chosen above, not in place of it: 0x10 makes 0x21 into 0x31 and
            // 0x41 into 0x51.
            out.AutoCrop |= uint8_t(extraCrop);
            out.AdjCrop = NIADJCROP{int16_t(adjust), int16_t(adjust), int16_t(adjust), int16_t(adjust)};
            out.Rotate = uint8_t(rotate);
            out.AO.AOMode = uint8_t(aoMode);
            // The page's own background goes in first and stays only for a bgMode other than 0, 1
            // or 2. The modes used here all overwrite it.
            Fill(out, ni.InImage.BackgroundColor);
            if (bgMode == 0 || bgMode == 2) Fill(out, 255);
            if (bgMode == 1) Fill(out, 0);
            if (bgMode == 2) {
              out.EdgeCleanup |= EDGE_AUTOMODE;
              // A tenth of an inch in whole pixels: 200 dpi gives 20 and 150 dpi gives 15. Top and
              // bottom follow the vertical resolution, left and right the horizontal one.
              out.Edge.Top = out.Edge.Bottom = uint16_t(ni.InImage.YRes / 10);
              out.Edge.Left = out.Edge.Right = uint16_t(ni.InImage.XRes / 10);
            }
          }};
}

// Measured against the base set, which has Rotate 1, no adjustment and white fill. The first six
// change Rotate, the next four the box or the fill, and the last three add an AutoCrop bit or an
// orientation method.
std::vector<Options> CropVariants() {
  return {Crop("crop_only", 0, 0, 0, 0),          Crop("deskew_orient", 2, 0, 0, 0),
          Crop("turn90", 3, 0, 0, 0),             Crop("turn270", 4, 0, 0, 0),
          Crop("turn180", 5, 0, 0, 0),            Crop("orient_only", 6, 0, 0, 0),
          Crop("adjust_out", 1, 0, 8, 0),         Crop("adjust_in", 1, 0, -8, 0),
          Crop("black_fill", 1, 0, 0, 1),         Crop("edge_cleanup", 1, 0, 0, 2),
          Crop("plain_engine", 1, 0, 0, 0, false, 0x10), Crop("within_image", 0, 0, 0, 0, false, 0x02),
          Crop("ao_small", 2, 6, 0, 0)};
}

// Hashes the whole record, so callers clear it before the call; otherwise fields the export leaves
// alone would bring stack leftovers into the digest.
void DocInfo(Extra &extra, const DOCUMENTINFO &info) { extra.Bytes(&info, sizeof info); }

// Hands out the documents still waiting after a flatbed call.
void Waiting(Run &run, DocumentCropFn get, const NIDATA &ni, Extra &extra) {
  // Stops at the first fetch without an image, at a failure, or after kMostDocuments fetches, so
  // an export that keeps handing out images cannot hold up the run.
  for (int k = 0; k < kMostDocuments; ++k) {
    // A fresh copy for each fetch: what one document wrote back does not reach the next, and the
    // caller's record stays as the crop left it.
    NIDATA next = ni;
    next.OutImage.OutMode = ni.InImage.ScanMode;
    void *des = nullptr;
    long status = 0;
    DOCUMENTINFO info{};
    const long msg = get(nullptr, &des, &next, &info, &status);
    // Added before the test for an image, so the empty fetch that ends the loop also counts in the
    // digest.
    extra.Long(msg);
    extra.Long(status);
    extra.Bytes(&next, sizeof next);
    DocInfo(extra, info);
    if (!des) break;
    extra.Bytes(des, OutputBytes(next));
    run.Free(des);
    // Tested after the image is hashed and released. A document that arrives together with a
    // failure or a status of 0 or less is still counted and its block is not leaked.
    if (msg < 0 || status <= 0) break;
  }
}

void WholePage(Run &run) {
  auto crop = run.Export<DocumentCropFn>("DeskewCrop");
  // Looked up whatever the filter, as DeskewCrop on the flatbed needs it. Being found here does
  // not mean that its own case was asked for.
  auto get = run.Export<DocumentCropFn>("GetMultipleImage", true);
  const Invoke invoke = [&run, crop, get](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status,
                                          Extra &extra) {
    DOCUMENTINFO info{};
    const long msg = crop(src.data(), des, &ni, &info, status);
    DocInfo(extra, info);
    // The first document comes back in *des and is hashed by CallEach; those still waiting go into
    // the extras. Pages of other scan types, and failed crops, fetch nothing.
    if (ni.InImage.ScanType == 0 && msg >= 0) Waiting(run, get, ni, extra);
    return msg;
  };
  if (crop && get) {
    Sweep(run, "DeskewCrop", {"tilted_gray", "tilted_rgb", "text_rgb"}, {Crop("deskew", 1, 0, 0, 0)}, CropVariants(),
          invoke);
    // The flatbed: one document, or several handed out one by one.
    Sweep(run, "DeskewCrop", {"multi_gray", "multi_rgb"},
          {Crop("deskew", 1, 0, 0, 0), Crop("multi", 1, 0, 0, 0, true)},
          {Crop("multi_crop_only", 0, 0, 0, 0, true), Crop("multi_black_fill", 1, 0, 0, 1, true),
           Crop("multi_orient", 2, 0, 0, 0, true)},
          invoke);
  }
  // The lookup above ignored the filter, so the filter has to be asked here before a line is
  // printed under this name. No crop runs inside this case, and the source passed is NULL.
  if (get && run.Selected("GetMultipleImage"))
    for (const TestPage *p : Pages(run, {"multi_gray"}, {200}))
      CallEach(run, "GetMultipleImage", *p, {{"nothing_waiting", [](NIDATA &) {}}},
               [get](std::vector<uint8_t> &, void **des, NIDATA &ni, long *status, Extra &extra) {
                 DOCUMENTINFO info{};
                 const long msg = get(nullptr, des, &ni, &info, status);
                 DocInfo(extra, info);
                 return msg;
               });
}

void FeedAndRead(Run &run) {
  // Leaves before the lookups, because the read is looked up as selected and would otherwise be
  // searched for, and noted if missing, even when the filter skips this export.
  if (!run.Selected("DeskewCropCont")) return;
  auto feed = run.Export<FeedFn>("DeskewCropCont");
  auto read = run.Export<ReadFn>("GetDeskewCropContImage", true);
  if (!feed || !read) return;
  const Invoke invoke = [feed, read](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status,
                                           Extra &extra) {
    DOCUMENTINFO info{};
    long lines = 0;
    void *notNull = src.data();  // the feed only tests pDes for NULL
    // The feed gets notNull in place of des, so des reaches the read as CallEach prepared it. The
    // caller's status holds the feed's status; the read's own goes into the extras.
    const long fed = feed(src.data(), &notNull, &ni, &info, status, &lines);
    DocInfo(extra, info);
    extra.Long(lines);
    // Hashed between the two calls because the read is given the same record; what the feed wrote
    // might not be there afterwards.
    extra.Bytes(&ni, sizeof ni);
    // A failed feed skips the read and returns its own result, with *des untouched.
    if (fed < 0) return fed;
    long readStatus = 0;
    const long msg = read(src.data(), des, &ni, nullptr, &readStatus, 0);
    extra.Long(readStatus);
    return msg;
  };
  // One line a feed-and-read pair, under the feed's name (a read needs a feed).
  Sweep(run, "DeskewCropCont", {"tilted_gray", "tilted_rgb"}, {Crop("deskew", 1, 0, 0, 0)}, CropVariants(), invoke);
}

void SwitchBackground(Run &run) {
  auto sw = run.Export<DocumentCropFn>("SwitchBackground");
  if (!sw) return;
  auto options = [](const std::string &name, uint8_t level, int autoCrop) {
    // Captures by value, since the set runs long after this helper's parameters are gone.
    return Options{name, [=](NIDATA &ni) {
                     ni.OutImage.OutMode = ni.InImage.ScanMode;
                     ni.OutImage.AutoCrop = uint8_t(autoCrop);
                     Fill(ni.OutImage, level);
                   }};
  };
  // The base set switches the background without cropping. The variants change the level to 200,
  // or add a crop, once as 0x01 and once with the 0x10 bit as well.
  Sweep(run, "SwitchBackground", {"tilted_gray", "tilted_rgb", "multi_gray", "multi_rgb"},
        {options("white", 255, 0)}, {options("gray", 200, 0), options("crop", 255, 0x01), options("crop_plain", 255, 0x11)},
        [sw](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
          DOCUMENTINFO info{};
          const long msg = sw(src.data(), des, &ni, &info, status);
          DocInfo(extra, info);
          return msg;
        });
}

// The lamp-off scan: the page's gray levels, as the flatbed gives them
// without the upper cover.
std::vector<uint8_t> LampOff(const std::vector<uint8_t> &src, const NIDATA &ni) {
  // Widened before multiplying, so the product of width and height cannot overflow. The result
  // holds one byte a pixel, whatever the source has.
  const uint64_t n = uint64_t(ni.InImage.Pixel) * ni.InImage.Line;
  std::vector<uint8_t> off(n);
  const int c = ni.InImage.BitsPerPixel / 8;
  // Colour is weighted 3 : 6 : 1 over 10, so (215, 40, 40) gives 925 / 10 = 92 and white stays
  // 255. Gray is copied as it is. The running index relies on rows without padding.
  for (uint64_t i = 0; i < n; ++i)
    off[i] = c == 3 ? uint8_t((src[i * 3] * 3 + src[i * 3 + 1] * 6 + src[i * 3 + 2]) / 10) : src[i];
  return off;
}

void NoUpperCover(Run &run) {
  auto fb = run.Export<NoCoverFn>("DeskewCrop_FB_NoUpperCover");
  auto get = run.Export<DocumentCropFn>("GetMultipleImage", true);
  if (!fb || !get) return;
  Sweep(run, "DeskewCrop_FB_NoUpperCover", {"multi_gray", "multi_rgb"},
        {Crop("deskew", 1, 0, 0, 0), Crop("multi", 1, 0, 0, 0, true)},
        {Crop("crop_only", 0, 0, 0, 0, true), Crop("black_fill", 1, 0, 0, 1, true)},
        [&run, fb, get](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
          // Made anew from this call's copy of the page, and held here until the export has
          // returned.
          std::vector<uint8_t> off = LampOff(src, ni);
          DOCUMENTINFO info{};
          const long msg = fb(src.data(), off.data(), des, &ni, &info, 0, status);
          DocInfo(extra, info);
          // Unlike WholePage there is no test of the scan type: any call that did not fail is
          // followed by fetches, the single-document set included.
          if (msg >= 0) Waiting(run, get, ni, extra);
          return msg;
        });
}

Options Detect(const std::string &name, int scanType) {
  return {name, [=](NIDATA &ni) {
            // -1 keeps the page's own scan type. Anything else changes the input half of the
            // record, and must do so before AutoCrop is chosen from it: as_sheet sets 1 and so
            // gets 0x01 even on a flatbed page.
            if (scanType >= 0) ni.InImage.ScanType = uint8_t(scanType);
            ni.OutImage.AutoCrop = ni.InImage.ScanType == 0 ? 0x81 : 0x01;
            ni.OutImage.Rotate = 1;
            Fill(ni.OutImage, 255);
          }};
}

// Where documents lie, whole and in bands of a quarter of the page.
void DetectAngle(Run &run) {
  auto detect = run.Export<DetectFn>("DeskewCropOnlyDetectAngle");
  auto bands = run.Export<DetectBandsFn>("DeskewCropOnlyDetectAngle_MB");
  const std::vector<Options> base = {Detect("as_scanned", -1)};
  const std::vector<Options> variants = {Detect("as_sheet", 1)};
  // Hashes all eight slots whatever count comes back. The arrays start cleared, so unused slots
  // give the same bytes on each run, and a write beyond the reported count still shows.
  auto records = [](DETECTANGLEINFO *found, long max, Extra &extra) {
    extra.Long(max);
    extra.Bytes(found, sizeof(DETECTANGLEINFO) * kMostDocuments);
  };
  // Tested apart from the band export, so one of them missing or filtered out does not stop the
  // other.
  if (detect)
    Sweep(run, "DeskewCropOnlyDetectAngle", {"multi_gray", "multi_rgb", "tilted_gray", "tilted_rgb"}, base, variants,
          [records, detect](std::vector<uint8_t> &src, void **, NIDATA &ni, long *status, Extra &extra) {
            DETECTANGLEINFO found[kMostDocuments] = {};
            void *buffer = found;
            // Goes in as the number of slots and is hashed as the export leaves it. The output
            // pointer of the call is unused, as the findings are records and not an image.
            long max = kMostDocuments;
            const long msg = detect(src.data(), &buffer, &ni, &max, status);
            records(found, max, extra);
            return msg;
          });
  if (bands)
    Sweep(run, "DeskewCropOnlyDetectAngle_MB", {"multi_gray", "multi_rgb", "tilted_rgb"}, base, variants,
          [records, bands](std::vector<uint8_t> &src, void **, NIDATA &ni, long *status, Extra &extra) {
            constexpr uint32_t kBands = 4;
            MULTIBANDIMAGE band[kBands] = {};
            // Rounded up so that four bands cover the page: 2339 lines give a step of 585, hence
            // three bands of 585 and a last one of 584.
            const uint32_t lines = ni.InImage.Line, step = (lines + kBands - 1) / kBands;
            uint32_t y = 0, n = 0;
            // Ends early when a short page runs out of lines: 5 lines give a step of 2 and three
            // bands of 2, 2 and 1. n is then the number of bands in use, and it is what the export
            // is told.
            for (; n < kBands && y < lines; ++n, y += step) {
              // Bands point into the source copy and own nothing, so src must not be resized
              // before the call is over.
              band[n].pData = src.data() + uint64_t(y) * ni.InImage.BytesPerLine;
              band[n].unLines = lines - y < step ? lines - y : step;
            }
            DETECTANGLEINFO found[kMostDocuments] = {};
            void *buffer = found;
            long max = kMostDocuments;
            const long msg = bands(long(n), band, &buffer, &ni, &max, status);
            records(found, max, extra);
            return msg;
          });
}

// Front and rear of one duplex sheet: the rear is the front turned half round.
void Merge(Run &run) {
  auto merge = run.Export<MergeFn>("Merge2Side");
  if (!merge) return;
  auto options = [](const std::string &name, int mergeFlags, int rotate, int autoCrop) {
    return Options{name, [=](NIDATA &ni) {
                     // Has to come before Crop's set, which picks AutoCrop by scan type; 2 gives
                     // 0x41.
                     ni.InImage.ScanType = 2;
                     Crop(name, rotate, 0, 0, 0).set(ni);
                     ni.OutImage.Merge2Side = uint8_t(mergeFlags);
                     // -1 keeps Crop's choice, while 0 is a real value that clears it (no_crop).
                     // 0x51 is that choice with the 0x10 bit added.
                     if (autoCrop >= 0) ni.OutImage.AutoCrop = uint8_t(autoCrop);
                   }};
  };
  Sweep(run, "Merge2Side", {"tilted_gray", "tilted_rgb"}, {options("side_by_side", 0x01, 1, -1)},
        {options("vertical_unturned", 0xC1, 1, -1), options("rear_180", 0x07, 1, -1), options("vertical", 0x81, 1, -1),
         options("no_recognition", 0x09, 1, -1), options("plain_engine", 0x01, 1, 0x51), options("no_crop", 0x01, 0, 0)},
        [merge](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &) {
          // Reversing all bytes turns the page half round, as the last pixel of the last row comes
          // first. For colour it also reverses the samples within each pixel, which the loop below
          // puts right.
          std::vector<uint8_t> rear(src.rbegin(), src.rend());
          const int c = ni.InImage.BitsPerPixel / 8;
          // Swaps first and third sample: R1 G1 B1 R2 G2 B2 reversed is B2 G2 R2 B1 G1 R1, and
          // becomes R2 G2 B2 R1 G1 B1. For gray the loop ends at once.
          for (size_t i = 0; c == 3 && i + 2 < rear.size(); i += 3) std::swap(rear[i], rear[i + 2]);
          const long msg = merge(src.data(), des, &ni, rear.data(), status);
          merge(nullptr, nullptr, nullptr, nullptr, nullptr);  // the next sheet starts afresh
          return msg;
        });
}

void IdCard(Run &run) {
  auto card = run.Export<CardFn>("TaiwanIDCard");
  if (!card) return;
  auto options = [](const std::string &name, int edge) {
    return Options{name, [=](NIDATA &ni) {
                     ni.InImage.ScanType = 2;
                     Crop(name, 1, 0, 0, 0).set(ni);
                     // Set after Crop's set and replaces the whole field; with bgMode 0 Crop adds
                     // no clean-up flags that could be lost.
                     ni.OutImage.EdgeCleanup = uint8_t(edge);
                   }};
  };
  Sweep(run, "TaiwanIDCard", {"card_front"}, {options("card", EDGE_TAIWANIDCARD)},
        {options("bordered", EDGE_TAIWANIDCARD | EDGE_TAIWANIDCARDBORDER), options("round_corners",
                                                                                  EDGE_TAIWANIDCARD | EDGE_FILLROUNDCORNER)},
        [&run, card](std::vector<uint8_t> &src, void **des, NIDATA &ni, long *status, Extra &extra) {
          // Drawn at the front's resolution, since one record describes both sides to the export.
          // The bytes are copied below, so the page kept for later calls cannot be changed by this
          // one.
          const TestPage &rear = run.Page("card_rear", ni.InImage.XRes);
          std::vector<uint8_t> back = rear.data;
          // The export gets no size for the rear, so a page that differs from the front is
          // replaced by zero bytes of the front's length.
          if (back.size() != src.size()) back.assign(src.size(), 0);
          void *des2 = nullptr;
          const long msg = card(src.data(), back.data(), des, &des2, &ni, 0, status);
          // Records whether a second image came at all, so its absence changes the digest too.
          extra.Long(des2 != nullptr);
          if (des2) {
            // The record written back gives the size for both images. CallEach knows of *des
            // alone, so the second block is hashed and released here.
            extra.Bytes(des2, OutputBytes(ni));
            run.Free(des2);
          }
          return msg;
        });
}

}  // namespace

// The order of the calls is the order of the printed lines. Each group looks up its own exports
// and passes over those the filter leaves out.
void CropCases(Run &run) {
  WholePage(run);
  FeedAndRead(run);
  SwitchBackground(run);
  NoUpperCover(run);
  DetectAngle(run);
  Merge(run);
  IdCard(run);
}

}  // namespace exporthashes
