// Colour dropout and colour keep exports: argument checks, the choice of the
// colour module's worker, the 300-dpi work copy of AdvColorDrop2 and the G4
// step of a bilevel result.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "api/PMExportFrame.h"
#include "blankpage/BlankPage.h"
#include "color/Color.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "core/PMPixel.h"
#include "core/Pixmend.h"
#include "toolkit/COMUnpack.h"
#include "toolkit/PMScaling.h"

// The call site's file and line go into each message, which a function could not supply. The
// format must be a string literal because it is joined to the prefix at compile time. The macro is
// undefined again at the end of the file.
#define DROP_LOG(name, fmt, ...) \
  MDBG(0x80000001, "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, (name), ##__VA_ARGS__)

namespace {

enum class Export { Keep, Drop, Drop2, Drop2IR, Drop3 };
// The first four values index the label table in runRoad, so their order must match it. Refused
// has no label and has to stay last.
enum class Road { Plain, Custom, Fast, Quality, Refused };

constexpr int kListColors = 5;       // colours of a caller's list
constexpr int kDrop3ListColors = 4;  // colours AdvColorDrop3 hands the automatic roads
constexpr int kCustomMaxColors = 3;  // colours of the custom road

// One export call's arguments, passed down unchanged. The pointers are borrowed and nothing here
// frees them. The record behind ni is both input and output: the roads read their settings from it
// and write the image size back.
struct DropCall {
  Export kind;                    // which export
  const char *name;               // its name
  const uint8_t *src;             // the page
  const uint8_t *ir;              // infrared image (AdvColorDrop2_IR), else NULL
  void **pDes;                    // the caller's output
  NIDATA *ni;                     // the page's record
  const uint8_t *colorList;       // AdvColorDrop2, AdvColorDrop2_IR
  CustomColorStructure *custom;   // AdvColorDrop3
};

struct Result {
  long msg = 0, status = 0;             // the call's message code and status word
};

// The parameters come in the opposite order to Result's fields. Both are long, so the compiler
// accepts swapped arguments without complaint.
Result refuse(long status, long msg) { return Result{msg, status}; }

// Dispatch A (dispatch B: an AdvDrop of exactly 1 is always plain dropout).
Road chooseRoad(const NIDATA &ni, bool dispatchB, long *mode) {
  // AdvDrop and ColorFilter exist twice in the record, once for bilevel output (OutMode 1) and
  // once for gray (OutMode 2). With another OutMode both locals stay 0 and the call ends as
  // Refused.
  const uint16_t outMode = ni.OutImage.OutMode;
  uint8_t adv = 0, filter = 0;
  *mode = 0;
  if (outMode == 1 || outMode == 2) {
    adv = outMode == 1 ? ni.OutImage.BW.AdvDrop : ni.OutImage.Gray.AdvDrop;
    filter = outMode == 1 ? ni.OutImage.BW.ColorFilter : ni.OutImage.Gray.ColorFilter;
    // With AdvDrop 1, ColorFilter 4 leads to the custom road and other filters to plain dropout.
    // Under dispatch B even filter 4 is plain, so AdvColorDrop2_IR reaches the custom road just
    // with an AdvDrop other than 0 and 1.
    if (adv == 1) {
      if (dispatchB || filter != 4) return Road::Plain;
      *mode = 4;
    } else if (filter == 0) {
      // A filter of 0 means plain dropout whatever AdvDrop holds, 0 included. This test has to
      // precede the AdvDrop 0 refusal, or a record with both fields at 0 would be refused.
      return Road::Plain;
    } else if (adv == 0) {
      return Road::Refused;
    } else {
      *mode = filter;
    }
  }
  // Filter 4 wins over the speed bits below: AdvDrop 0x41 with filter 4 is custom, while AdvDrop
  // 0x41 with filter 2 is fast with mode 2.
  if (*mode == 4) return Road::Custom;
  if (outMode != 1 && outMode != 2) return Road::Refused;
  // Both bits of the mask must be set: 0x41 passes, 0x40 falls through to Refused. A value with
  // all three bits, 0xC1, passes both masks and is fast because this test comes first.
  if ((adv & 0x41) == 0x41) return Road::Fast;
  if ((adv & 0x81) == 0x81) return Road::Quality;
  return Road::Refused;
}

// The first colour of a caller's list as a one-entry custom structure.
struct OneColor {
  CustomColorEntry entries[kListColors];  // the caller's colours; the record counts the first only
  CustomColorStructure record;          // the structure that points at entries
};

void buildOneColor(const uint8_t *list, OneColor *one) {
  memset(one, 0, sizeof *one);
  // A NULL list counts as ended at once. The record then still reports one entry, and that entry
  // is all zeros, tolerance and background level included.
  bool ended = list == nullptr;
  for (int i = 0; i < kListColors && !ended; ++i) {
    const uint8_t *c = list + 3 * i;
    // The triple 255, 255, 255 ends the list, so white cannot be asked for as a colour here. A
    // full list of five needs no end triple, as the loop stops by count.
    if (c[0] == 255 && c[1] == 255 && c[2] == 255) {
      ended = true;
      break;
    }
    CustomColorEntry &e = one->entries[i];
    e.Drop_R = c[0], e.Drop_G = c[1], e.Drop_B = c[2];
    e.Tolerance = 50;
    e.BackgroundLevel = 255;
    MDBG(0x80000001, "", "", "[%s:%d]  Input Color=(%d, %d, %d)\n", PM_SOURCE_FILE, __LINE__, c[0], c[1], c[2]);
  }
  // The record points into its own object. A copied OneColor would still point at the first one's
  // entries, and the object has to outlive the worker call that reads it.
  one->record.DropColor = one->entries;
  one->record.DropNum = 1;
}

// One worker call on src, into *des, described by ni.
Result runRoad(const DropCall &c, const uint8_t *src, uint8_t **des, NIDATA *ni, const uint8_t *list) {
  Result r;
  long mode = 0;
  const Road road = chooseRoad(*ni, c.kind == Export::Drop2IR, &mode);
  DROP_LOG(c.name,
           ": IsFastMode = %d, mode = %d , BW.AdvDrop= %d , Gray.AdvDrop= %d ,OutImage.OutMode= %d, "
           "OutImage.BW.DropThreshold= %d, OutImage.Gray.DropThreshold= %d, \n pNi->InImage.BackgroundColor = %d, "
           "pNi->OutImage.AutoCrop = %d \n",
           0, static_cast<int>(mode), ni->OutImage.BW.AdvDrop, ni->OutImage.Gray.AdvDrop, ni->OutImage.OutMode,
           ni->OutImage.BW.DropThreshold, ni->OutImage.Gray.DropThreshold, ni->InImage.BackgroundColor,
           ni->OutImage.AutoCrop);
  // A refusal leaves before a worker runs, so the output buffer and the record's image size stay
  // as they were. It also keeps the label index below within its four entries.
  if (road == Road::Refused) {
    DROP_LOG(c.name, "out(Fail-ERR_NOTSUPPORT) \n");
    return refuse(SS_NOTSUPPORT, ERR_NOTSUPPORT);
  }
  static const char *const kRoad[] = {"DoAdvColorDrop", "AutoColorDropout-Custom Mode", "AutoColorDropout-Fast Mode",
                                      "AutoColorDropout-Quality Mode"};
  char label[80];
  snprintf(label, sizeof label, "%s-%s", c.name, kRoad[static_cast<int>(road)]);
  DROP_LOG(label, "in: \n");
  if (road == Road::Plain) {
    // The plain worker gets the buffer itself, the other workers the address of the pointer. Those
    // can therefore hand back a different buffer, and callers must read *des again afterwards.
    r.msg = DoAdvColorDrop(src, *des, ni, &r.status);
  } else if (road == Road::Custom) {
    if (c.kind == Export::Drop3) {
      // The limit depends on the road: a record with four colours is refused here but accepted on
      // the fast and quality roads, and five are refused on both. Plain dropout does not look at
      // the count.
      if (c.custom->DropNum > kCustomMaxColors) return refuse(SS_NOTSUPPORT, ERR_NOTSUPPORT);
      r.msg = DoAdvColorDrop_CustomMode(src, des, c.custom, ni, &r.status);
    } else {
      // The structure lives on the stack for the length of this one call. Of the caller's list the
      // worker is told about the first colour alone, since the record's count is 1.
      OneColor one;
      buildOneColor(list, &one);
      r.msg = DoAdvColorDrop_CustomMode(src, des, &one.record, ni, &r.status);
    }
  } else {
    if (c.kind == Export::Drop3 && c.custom->DropNum > kDrop3ListColors) return refuse(SS_NOTSUPPORT, ERR_NOTSUPPORT);
    const NIINIMAGE &in = ni->InImage;
    // The record is packed: the worker writes the size into aligned words.
    uint32_t width = ni->OutImage.ImageWidth, height = ni->OutImage.ImageHeight;
    AutoColorDropoutPage page;
    page.src = src, page.width = in.Pixel, page.height = in.Line, page.bytesPerLine = in.BytesPerLine;
    // The infrared image is described with the page's own width and height, so a caller must
    // supply it at the same pixel size. For the other exports the pointer is NULL and the two
    // sizes carry no meaning.
    page.ir = c.kind == Export::Drop2IR ? c.ir : nullptr, page.irWidth = in.Pixel, page.irHeight = in.Line;
    page.xRes = in.XRes, page.channel = mode, page.speed = road == Road::Fast ? 2 : 0, page.colourList = list;
    r.msg = AutoColorDropout(&page, des, &width, &height, ni, &r.status);
    // The size is copied back whatever the worker returned, so after a failure the record holds
    // whatever the locals held then.
    ni->OutImage.ImageWidth = width;
    ni->OutImage.ImageHeight = height;
  }
  DROP_LOG(label, "out: \n");
  r.status = PMNotAvailableStatus(r.msg, r.status);
  return r;
}

// The destructor frees what the members hold at that moment, so a buffer replaced through
// &wi.result is covered too. The struct must not be copied, as both copies would free the same
// memory.
struct WorkImages {
  // 300-dpi copy, its result, the gray steps; freed on return
  uint8_t *scaled = nullptr, *result = nullptr, *gray = nullptr, *grayBack = nullptr;
  ~WorkImages() {
    for (uint8_t *p : {scaled, result, gray, grayBack})
      if (p) FreeMemory(p);
  }
};

// AdvColorDrop2 above 300 dpi works on a copy scaled to 300 dpi.
bool worksAt300(const DropCall &c) {
  // Both resolutions must exceed 300: a page of 600 by 300 dpi is worked at its own size. This
  // guard also keeps the divisions in sizeAt300 away from a zero resolution, so test it before
  // calling that function.
  return c.kind == Export::Drop2 && c.ni->InImage.XRes > 300 && c.ni->InImage.YRes > 300;
}

// The 300-dpi copy's size: whole bytes of bilevel pixels wide.
struct Size300 {
  uint64_t width;   // px, a multiple of 8
  uint64_t height;  // rows
};

Size300 sizeAt300(const NIINIMAGE &in) {
  // The width is scaled in bytes of eight pixels and rounded up. A page of 5100 by 6600 at 600 dpi
  // has 638 such bytes, which become 319, so the copy is 2552 pixels wide and 3300 rows high.
  const uint16_t bytes300 = static_cast<uint16_t>(
      std::ceil(static_cast<double>((static_cast<uint64_t>(in.Pixel) + 7) / 8) / (in.XRes / 300.0)));
  return Size300{.width = 8ull * bytes300, .height = static_cast<uint64_t>(std::ceil(in.Line / (in.YRes / 300.0)))};
}

// Working bytes a pixel of the worker the record's road reaches.
uint64_t roadBytesPerPixel(const DropCall &c) {
  // These two exports call their worker directly from drop and do not go through chooseRoad, so
  // their cost does not depend on the record's filter settings.
  if (c.kind == Export::Keep || c.kind == Export::Drop) return kAdvColorDropBytesPerPixel;
  long mode = 0;
  switch (chooseRoad(*c.ni, c.kind == Export::Drop2IR, &mode)) {
    case Road::Plain: return kAdvColorDropBytesPerPixel;
    case Road::Custom: return kCustomDropBytesPerPixel;
    case Road::Fast:
    case Road::Quality: return kAutoColorDropoutBytesPerPixel;
    case Road::Refused: break;
  }
  // A refused road adds no worker memory. The estimate therefore does not stand in for the
  // refusal, which runRoad reports later as not supported.
  return 0;
}

// The call's working memory in bytes. Above 300 dpi: the 3-byte copy, the
// worker's result at 300 dpi and, for a bilevel result, its gray planes at
// 300 dpi and at the page's size, besides the worker's own.
uint64_t dropWorkBytes(const DropCall &c) {
  const NIINIMAGE &in = c.ni->InImage;
  const uint64_t pagePixels = static_cast<uint64_t>(in.Pixel) * in.Line;
  if (!worksAt300(c)) return roadBytesPerPixel(c) * pagePixels;
  const Size300 at300 = sizeAt300(in);
  const uint64_t n300 = at300.width * at300.height;
  const bool gray = c.ni->OutImage.OutMode == 2;
  // These factors mirror the allocations in dropAt300 and must change with them. For 5100 by 6600
  // at 600 dpi, n300 is 8,421,600: gray output needs 50,529,600 bytes, and bilevel needs
  // 42,108,000 plus 33,660,000 for the full-size gray plane, 75,768,000 in all.
  const uint64_t copies = gray ? (3 + 3) * n300 : (3 + 1 + 1) * n300 + pagePixels;
  return copies + roadBytesPerPixel(c) * n300;
}

// AdvColorDrop2 above 300 dpi: the worker runs on a copy scaled to 300 dpi and
// its result is scaled back into *pDes.
Result dropAt300(const DropCall &c) {
  NIDATA *ni = c.ni;
  const NIINIMAGE &in = ni->InImage;
  const int mode = in.ScanMode & NI_MODE_MASK;
  // Bytes per source pixel, taken from the mode. Modes below RGB were already refused by
  // colourMode, so what is not RGB here is a four-byte mode.
  const uint64_t p = mode == NI_MODE_RGB ? 3 : 4;
  // The caller's record states the final size, that of the scanned page, from here on. The worker
  // is given the copied record, so its 300-dpi size does not overwrite these values, which are
  // read back below as the scaling target.
  ni->OutImage.ImageWidth = in.Pixel;
  ni->OutImage.ImageHeight = in.Line;
  ni->OutImage.BW.BytesPerLine = static_cast<uint16_t>((static_cast<uint64_t>(in.Pixel) + 7) / 8);
  const Size300 size300 = sizeAt300(in);
  // The scaler makes 3-byte pixels of a 32-bit page: the copy is a 24-bit page.
  NIDATA work = *ni;
  work.InImage.ScanMode = NI_MODE_RGB;
  work.InImage.BitsPerPixel = 24;
  work.InImage.SamplePerPixel = 3;
  // The copy is a page of its own, starting at its first pixel, so an offset that belonged to the
  // scanned page must not carry over.
  work.InImage.x = work.InImage.y = 0;
  work.InImage.Pixel = static_cast<uint32_t>(size300.width);
  work.InImage.Line = static_cast<uint32_t>(size300.height);
  work.InImage.XRes = work.InImage.YRes = 300;
  work.InImage.BytesPerLine = static_cast<uint32_t>(3 * size300.width);
  work.OutImage.BW.BytesPerLine = static_cast<uint16_t>(size300.width / 8);
  work.OutImage.ImageWidth = static_cast<uint32_t>(size300.width);
  work.OutImage.ImageHeight = static_cast<uint32_t>(size300.height);
  DROP_LOG(c.name, "In(Scale to 300dpi): Pixel=%d, Line=%d\n", static_cast<int>(size300.width),
           static_cast<int>(size300.height));
  DROP_LOG(c.name, "In(Scale to 300dpi): BytesPerLine=%d, BW.BytesPerLine=%d\n",
           static_cast<int>(work.InImage.BytesPerLine), work.OutImage.BW.BytesPerLine);

  WorkImages wi;
  const bool gray = ni->OutImage.OutMode == 2;
  wi.scaled = static_cast<uint8_t *>(AllocateMemory64(nullptr, size300.height * 3 * size300.width, PM_ALLOC_ZERO));
  // A gray result gets three bytes a pixel, although the steps below read it as one byte a pixel.
  // A bilevel result gets one byte a pixel, eight times what its packed bits take.
  wi.result = static_cast<uint8_t *>(AllocateMemory64(
      nullptr, gray ? size300.height * 3 * size300.width : size300.height * size300.width, PM_ALLOC_ZERO));
  if (!wi.scaled || !wi.result) {
    DROP_LOG(c.name, "out(Fail-ERR_LOWMEMORY) \n");
    return refuse(SS_LOWMEMORY, ERR_LOWMEMORY);
  }
  Result r;
  PMScalePlane scanned{}, at300{};
  scanned.width = static_cast<int32_t>(in.Pixel);
  scanned.height = static_cast<int32_t>(in.Line);
  scanned.stride = static_cast<int32_t>(in.BytesPerLine);
  scanned.mode = mode;
  at300.width = static_cast<int32_t>(size300.width);
  at300.height = static_cast<int32_t>(size300.height);
  at300.stride = static_cast<int32_t>(3 * size300.width);
  at300.mode = NI_MODE_RGB;
  r.msg = PMScaling(c.src, &scanned, &wi.scaled, &at300, static_cast<int32_t>(8 * p), PM_SCALE_BILINEAR);
  if (r.msg != 0) return r;
  PMDumpImage(wi.scaled, size300.width, size300.height, 3 * size300.width, NI_MODE_RGB, ni,
              "AutoColorDrop_300dpi_rawimage.tif");

  // The worker writes into wi.result and the local record. Apart from the size set above, nothing
  // it puts in the record reaches the caller, and *pDes is still untouched if it fails.
  r = runRoad(c, wi.scaled, &wi.result, &work, c.colorList);
  if (r.msg != 0) return r;

  const uint32_t outW = ni->OutImage.ImageWidth, outH = ni->OutImage.ImageHeight;
  long step = 0;
  if (gray) {
    PMDumpImage(wi.result, size300.width, size300.height, size300.width, NI_MODE_GRAY, ni,
                "AdvColorDrop2_out_300dpi.tif");
    PMScalePlane worked{}, output{};
    // The gray plane is read at the copy's full size, whereas the bilevel branch uses the size the
    // worker reported.
    worked.width = work.InImage.Pixel;
    worked.height = work.InImage.Line;
    worked.stride = work.InImage.Pixel;
    worked.mode = NI_MODE_GRAY;
    output.width = outW;
    output.height = outH;
    output.stride = outW;
    output.mode = NI_MODE_GRAY;
    step = PMScaling(wi.result, &worked, reinterpret_cast<uint8_t **>(c.pDes), &output, 8, PM_SCALE_BILINEAR);
  } else {
    const uint64_t w = work.OutImage.ImageWidth, h = work.OutImage.ImageHeight;
    PMDumpImage(wi.result, w, h, (w + 7) / 8, NI_MODE_BW, ni, "AdvColorDrop2_out_300dpi.tif");
    // The reported size must be tested before the bits are expanded, since BitsToGray reads h rows
    // of (w + 7) / 8 bytes from a buffer laid out for the copy's size.
    if (w == 0 || h == 0 || w > size300.width || h > size300.height) {
      step = ERR_BADVALUE;  // the worker's size does not fit its buffer
    } else if (BitsToGray(wi.result, (w + 7) / 8, &wi.gray, w, h) != 1) {
      step = ERR_LOWMEMORY;
    } else {
      PMDumpImage(wi.gray, w, h, w, NI_MODE_GRAY, ni, "AdvColorDrop2_out_pDes300dpi_BWGray.tif");
      PMScalePlane worked{}, output{};
      worked.width = static_cast<int32_t>(w);
      worked.height = static_cast<int32_t>(h);
      worked.stride = static_cast<int32_t>(w);
      worked.mode = NI_MODE_GRAY;
      output.width = outW;
      output.height = outH;
      output.stride = outW;
      output.mode = NI_MODE_GRAY;
      step = PMScaling(wi.gray, &worked, &wi.grayBack, &output, 8, PM_SCALE_BILINEAR);
      if (step == 0) {
        PMDumpImage(wi.grayBack, outW, outH, outW, NI_MODE_GRAY, ni, "AdvColorDrop2_out_pDes_BWGray.tif");
        const uint64_t outBytes = (static_cast<uint64_t>(outW) + 7) / 8;
        // A buffer is made when the caller passed none, and it goes to the caller, not to
        // WorkImages. A caller's own buffer must hold the same amount: for 5100 by 6600 that is
        // 638 bytes a row, 4,210,800 in all.
        if (!*c.pDes) *c.pDes = AllocateMemory64(nullptr, outBytes * outH, PM_ALLOC_ZERO);
        step = *c.pDes ? Gray2BW(static_cast<uint8_t *>(*c.pDes), wi.grayBack, outH, outW,
                                 static_cast<uint32_t>(outBytes), 128, 255)
                       : ERR_LOWMEMORY;
        if (step == 0) PMDumpImage(*c.pDes, outW, outH, outBytes, NI_MODE_BW, ni, "AdvColorDrop2_out_BW.tif");
      }
    }
  }
  if (step != 0) {
    DROP_LOG(c.name, "out(Fail) \n");
    // Failures after the worker have a single code, which is given as both message and status.
    return refuse(step, step);
  }
  return r;
}

// The entry checks after the buffers and the record, in the exports' order.
bool colourMode(PMFrame &f) {
  const int mode = f.ni->InImage.ScanMode & NI_MODE_MASK;
  // This relies on the colour modes having values from NI_MODE_RGB upwards. PMFrameRefuse runs
  // when the test fails, and its return value becomes the result of the check.
  return mode >= NI_MODE_RGB || PMFrameRefuse(f, ERR_BADVALUE, SS_COLORONLY, "pNi->InImage.ScanMode", mode);
}

bool depthOf(PMFrame &f, bool only24) {
  const uint8_t bits = f.ni->InImage.BitsPerPixel;
  return bits == 24 || (!only24 && bits == 32) ||
         PMFrameRefuse(f, ERR_BADVALUE, SS_BITSUNSUPPORTED, "pNi->InImage.BitsPerPixel", bits);
}
// The check list takes functions of the frame alone, so the depth choice is bound in these two
// wrappers.
bool threeBytes(PMFrame &f) { return depthOf(f, true); }
bool threeOrFourBytes(PMFrame &f) { return depthOf(f, false); }

// The workers read pixels of the mode's depth in rows BytesPerLine apart:
// 24-bit pages only, or any colour mode.

// AdvColorDrop3's colour record, the frame's second input.
bool customColours(PMFrame &f) {
  const CustomColorStructure *custom = f.second.dropColours;
  if (!custom) return PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, "pCustom", 0);
  // A count of 0 or less passes without an array, because no entry is read then. With a positive
  // count the array is required, as drop copies from it without a further test.
  return custom->DropNum <= 0 || custom->DropColor ||
         PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, "pCustom->DropColor (entries given)", custom->DropNum);
}

bool enterDrop(PMFrame &f, Export kind) {
  // The workers read the page from the source's start.
  f.window = false;
  // The order matters: the mode and depth checks read f.ni, so the buffer and record checks stand
  // in front. Keep and Drop accept 24-bit RGB pages, the other exports 24-bit or 32-bit colour
  // pages.
  if (kind == Export::Keep || kind == Export::Drop)
    return PMFrameEnterChecks(f, {PMFrameNeedsBuffers, PMFrameNeedsRecord, colourMode, threeBytes, PMFrameNeedsRgbPage});
  if (kind == Export::Drop3)
    return PMFrameEnterChecks(
        f, {PMFrameNeedsBuffers, PMFrameNeedsRecord, colourMode, threeOrFourBytes, PMFrameNeedsColourPage, customColours});
  return PMFrameEnterChecks(f, {PMFrameNeedsBuffers, PMFrameNeedsRecord, colourMode, threeOrFourBytes, PMFrameNeedsColourPage});
}

long drop(const DropCall &c, long *pStatus) {
  Result r;
  char dumpName[40];
  snprintf(dumpName, sizeof dumpName, "%s_in.tif", c.name);
  NIDATA *ni = c.ni;
  uint8_t list3[3 * (kDrop3ListColors + 1)];
  PMFrame f = PMFrameOf(c.name, nullptr, c.src, c.pDes, ni);
  f.second.dropColours = c.custom;
  // dropWorkBytes reads the record, so it may run just after enterDrop has accepted it. The
  // short-circuit guarantees that, and the colour record must be in the frame before this line for
  // customColours to see it.
  if (!enterDrop(f, c.kind) || !PMFrameNeedsWorkWithin(f, dropWorkBytes(c))) return PMFrameLeave(f, pStatus);
  // Checked first: the dump reads the page as the record states it.
  PMDumpImage(c.src, ni->InImage.Pixel, ni->InImage.Line, ni->InImage.BytesPerLine, ni->InImage.ScanMode & NI_MODE_MASK,
              ni, dumpName);
  const uint8_t *list = c.colorList;
  if (c.kind == Export::Drop3) {
    // Room for four colours and the end colour; more entries are refused on the roads that read them.
    const int n = c.custom->DropNum < kDrop3ListColors ? c.custom->DropNum : kDrop3ListColors;
    // Filling with 255 puts an end triple behind the last colour whatever the count. With two
    // colours, bytes 0 to 5 hold them and bytes 6 to 14 stay 255; with four, the last three bytes
    // are the end.
    memset(list3, 255, sizeof list3);
    for (int i = 0; i < n; ++i) {
      list3[3 * i] = c.custom->DropColor[i].Drop_R;
      list3[3 * i + 1] = c.custom->DropColor[i].Drop_G;
      list3[3 * i + 2] = c.custom->DropColor[i].Drop_B;
    }
    list = list3;
  }
  uint8_t **des = reinterpret_cast<uint8_t **>(c.pDes);
  NIOUTIMAGE &out = ni->OutImage;
  if (c.kind == Export::Keep) {
    const uint8_t keep[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // The fields come by reference because the bilevel and gray settings are separate parts of the
    // record. The changes go into the caller's record and remain after the call.
    auto preset = [&](uint8_t &adv, uint8_t &filter, uint8_t &rv, uint8_t &gv, uint8_t &bv, uint8_t &tol) {
      adv = 1;
      // Filters 1 to 3 are turned into an explicit colour: filter 2 takes row 1, (0, 255, 0), with
      // tolerance 20, and becomes 4. Filter 4 falls outside the range, so a second call with the
      // same record keeps those values.
      if (filter >= 1 && filter <= 3) {
        rv = keep[filter - 1][0], gv = keep[filter - 1][1], bv = keep[filter - 1][2];
        tol = 20;
        filter = 4;
      }
    };
    if (out.OutMode == 1)
      preset(out.BW.AdvDrop, out.BW.ColorFilter, out.BW.RDropValue, out.BW.GDropValue, out.BW.BDropValue,
             out.BW.DropTolerance);
    else if (out.OutMode == 2)
      preset(out.Gray.AdvDrop, out.Gray.ColorFilter, out.Gray.RDropValue, out.Gray.GDropValue,
             out.Gray.BDropValue, out.Gray.DropTolerance);
    r.msg = DoAdvColorKeep(c.src, *des, ni, &r.status);
    r.status = PMNotAvailableStatus(r.msg, r.status);
  } else if (c.kind == Export::Drop) {
    r.msg = DoAdvColorDrop(c.src, *des, ni, &r.status);
    r.status = PMNotAvailableStatus(r.msg, r.status);
  } else {
    const bool at300 = worksAt300(c);
    if (c.kind == Export::Drop2) DROP_LOG(c.name, ": IsMorethan300dpi=%d \n", at300 ? 1 : 0);
    // A copy of the call carries the list built for AdvColorDrop3, since c is const. For the other
    // exports the list is the caller's own pointer.
    DropCall call = c;
    call.colorList = list;
    r = at300 ? dropAt300(call) : runRoad(call, c.src, des, ni, list);
  }
  if (r.msg == 0) {
    DROP_LOG(c.name, "out(Success) \n");
    snprintf(dumpName, sizeof dumpName, "%s_out.tif", c.name);
    if (out.OutMode == 1) {
      PMDumpImage(*des, out.ImageWidth, out.ImageHeight, (static_cast<uint64_t>(out.ImageWidth) + 7) / 8,
                  NI_MODE_BW, ni, dumpName);
      // This runs after the dump, which needs plain rows in *des. Keep results stay uncompressed
      // whatever the record asks for.
      if (c.kind != Export::Keep && (out.BW.Compression == 1 || out.BW.Compression == 2)) {
        uint32_t width = out.ImageWidth, height = out.ImageHeight;
        // Passing des lets the coded data replace the caller's buffer pointer. The row length
        // comes from the record, which dropAt300 has set to the full page's packed row, and a
        // failure here becomes the result of the whole call.
        r.msg =
            SaveBWToG4Tiff(*des, &width, &height, out.BW.BytesPerLine, ni->InImage.XRes, ni->InImage.YRes, ni, des);
        out.ImageWidth = width;
        out.ImageHeight = height;
        r.status = PMNotAvailableStatus(r.msg, r.status);
      }
    } else if (out.OutMode == 2) {
      PMDumpImage(*des, out.ImageWidth, out.ImageHeight, out.ImageWidth, NI_MODE_GRAY, ni, dumpName);
    }
  }
  f.msg = r.msg, f.status = r.status;
  return PMFrameLeave(f, pStatus);
}

}  // namespace

// The try block spans the whole function because a C++ exception must not cross the C interface.
// The handler can still use pStatus, as parameters stay alive there. The fourth argument is
// accepted and ignored.
extern "C" PM_EXPORT long AdvColorKeep(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  return drop(DropCall{.kind = Export::Keep,
                       .name = "AdvColorKeep",
                       .src = static_cast<const uint8_t *>(pSrc),
                       .ir = nullptr,
                       .pDes = pDes,
                       .ni = pNi,
                       .colorList = nullptr,
                       .custom = nullptr},
              pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long AdvColorDrop(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  return drop(DropCall{.kind = Export::Drop,
                       .name = "AdvColorDrop",
                       .src = static_cast<const uint8_t *>(pSrc),
                       .ir = nullptr,
                       .pDes = pDes,
                       .ni = pNi,
                       .colorList = nullptr,
                       .custom = nullptr},
              pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

// pColorList holds up to five R, G, B triples, ended early by 255, 255, 255. The custom road uses
// the first colour, and the fast and quality roads get the pointer as it came.
extern "C" PM_EXPORT long AdvColorDrop2(void *pSrc, void **pDes, pLNIDATA pNi, void *pColorList, long *pStatus) try {
  return drop(DropCall{.kind = Export::Drop2,
                       .name = "AdvColorDrop2",
                       .src = static_cast<const uint8_t *>(pSrc),
                       .ir = nullptr,
                       .pDes = pDes,
                       .ni = pNi,
                       .colorList = static_cast<const uint8_t *>(pColorList),
                       .custom = nullptr},
              pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

// pIR is not part of the entry checks. It reaches the worker on the fast and quality roads alone,
// as NULL if the caller gave NULL. Pages above 300 dpi are not scaled down for this export.
extern "C" PM_EXPORT long AdvColorDrop2_IR(void *pSrc, void *pIR, void **pDes, pLNIDATA pNi, void *pColorList, void *,
                                           long *pStatus) try {
  return drop(DropCall{.kind = Export::Drop2IR,
                       .name = "AdvColorDrop2_IR",
                       .src = static_cast<const uint8_t *>(pSrc),
                       .ir = static_cast<const uint8_t *>(pIR),
                       .pDes = pDes,
                       .ni = pNi,
                       .colorList = static_cast<const uint8_t *>(pColorList),
                       .custom = nullptr},
              pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

// Colours come as a counted structure instead of a triple list. The custom road hands it on as it
// is, while the fast and quality roads read the triples that drop copies out of it.
extern "C" PM_EXPORT long AdvColorDrop3(void *pSrc, void **pDes, pLNIDATA pNi, CustomColorStructure *pCustom,
                                        long *pStatus) try {
  return drop(DropCall{.kind = Export::Drop3,
                       .name = "AdvColorDrop3",
                       .src = static_cast<const uint8_t *>(pSrc),
                       .ir = nullptr,
                       .pDes = pDes,
                       .ni = pNi,
                       .colorList = nullptr,
                       .custom = pCustom},
              pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

#undef DROP_LOG
