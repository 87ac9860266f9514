// The pages of the run, drawn by tools/pagegen on fixed seeds. Documents are
// small (about 2.5 x 3 inches) so the 600 dpi pages keep the run short.
#include <cstdio>
#include <cstdlib>

#include "ExportHashes.h"
#include "PageGen.h"

namespace exporthashes {
namespace {

// Sizes in inches. The generators that take pixels get them times dpi, so a page at 300 dpi is 750
// x 900.
constexpr double kDocWidthIn = 2.5, kDocHeightIn = 3.0;
// Gray level of the pixels round a document. Draw hands it on as the record's background, and the
// cards' bg_rgb of 28,28,28 repeats it, so a change here must be made there too.
constexpr int kDarkBacking = 28;  // the feeder's backing plate
constexpr int kInkLevel = 128;    // gray below it is black in the bilevel pages

struct Road {
  const char *generator;
  pagegen::Args (*args)(int dpi);
};

// Formats a number for a generator argument. %g drops trailing zeros, so 375.0 becomes "375", but
// it keeps six significant digits: a value of 1000000 or more would come out in exponent form.
std::string Num(double v) {
  char b[32];
  snprintf(b, sizeof b, "%g", v);
  return b;
}

// The seed mixes dpi and channels, so the gray and colour pages differ in content as well as
// depth: at 300 dpi they use seeds 301 and 303. Changing a seed formula changes the page and so
// every hash taken over it.
pagegen::Args TextArgs(int dpi, int channels) {
  return pagegen::Args({{"width", Num(kDocWidthIn * dpi)},
                        {"height", Num(kDocHeightIn * dpi)},
                        {"channels", Num(channels)},
                        {"dpi", Num(dpi)},
                        {"seed", Num(dpi + channels)}});
}

// Gives the document's size in inches and leaves the scaling to the generator through dpi, unlike
// TextArgs, which passes pixels. The document lies at an angle of 3 on a black plate.
pagegen::Args TiltedArgs(int dpi, int channels) {
  return pagegen::Args({{"dpi", Num(dpi)},
                        {"paper", "custom"},
                        {"doc_w_in", Num(kDocWidthIn)},
                        {"doc_h_in", Num(kDocHeightIn)},
                        {"channels", Num(channels)},
                        {"plate", "black"},
                        {"angle", "3"},
                        {"top_in", "0.3"},
                        {"margin_in", "0.3"},
                        {"seed", Num(dpi * 3 + channels)}});
}

// The divisions are on ints and drop the remainder before Num sees them: at 300 dpi rule is 37,
// thick is 4 and stamp is 150. The added 1 keeps thick above zero below 100 dpi.
pagegen::Args FormArgs(int dpi) {
  return pagegen::Args({{"width", Num(kDocWidthIn * dpi)},
                        {"height", Num(kDocHeightIn * dpi)},
                        {"rule", Num(dpi / 8)},
                        {"thick", Num(dpi / 100 + 1)},
                        {"stamp", Num(dpi / 2)},
                        {"noise", "4"},
                        {"seed", Num(dpi)}});
}

pagegen::Args ColourDocArgs(int dpi) {
  return pagegen::Args({{"dpi", Num(dpi)},
                        {"width", Num(kDocWidthIn * dpi)},
                        {"height", Num(kDocHeightIn * dpi)},
                        {"seed", Num(dpi + 11)}});
}

// bits counts the whole pixel, 8 or 24, not one sample. blank_gray and nearblank_gray get the same
// seed at one resolution, so only kind tells them apart.
pagegen::Args BlankArgs(int dpi, int bits, const char *kind) {
  return pagegen::Args({{"kind", kind},
                        {"dpi", Num(dpi)},
                        {"bits", Num(bits)},
                        {"width", Num(kDocWidthIn * dpi)},
                        {"height", Num(kDocHeightIn * dpi)},
                        {"seed", Num(dpi + bits)}});
}

pagegen::Args PunchedArgs(int dpi, int channels) {
  return pagegen::Args({{"dpi", Num(dpi)},
                        {"width_mm", "70"},
                        {"height_mm", "90"},
                        {"channels", Num(channels)},
                        {"layout", "round2"},
                        {"edge_mm", "8"},
                        {"seed", Num(dpi + channels)}});
}

// Three documents (mm: centre, size, degrees) on the flatbed, apart.
pagegen::Args MultiArgs(int dpi, int colour) {
  return pagegen::Args({{"bed", "black"},
                        {"dpi", Num(dpi)},
                        {"page_w", "150"},
                        {"page_h", "110"},
                        {"doc0", "40,35,60,45,4,text"},
                        {"doc1", "110,35,55,40,-3,photo"},
                        {"doc2", "75,85,70,35,2,card"},
                        {"color", Num(colour)},
                        {"seed", Num(dpi + colour)}});
}

// Takes the map by value, so it can add to it freely. dpi and seed are set last and replace any
// the caller put in.
pagegen::Args Simple(std::map<std::string, std::string> args, int dpi) {
  args["dpi"] = Num(dpi);
  args["seed"] = Num(dpi + 5);
  return pagegen::Args(args);
}

// Maps a page kind to its generator and arguments, and tells Page which backing level and scan
// type belong in the record. Both outputs get the values of a plain white-backed sheet first, so a
// branch sets them only where its page differs.
bool Draw(const std::string &kind, int dpi, pagegen::Page *p, int *backing, uint8_t *scanType) {
  *backing = 255;
  *scanType = 1;
  std::string err;
  bool ok = false;
  if (kind == "text_gray" || kind == "text_rgb") {
    ok = pagegen::Generate("text", TextArgs(dpi, kind == "text_rgb" ? 3 : 1), p, &err);
  } else if (kind == "tilted_gray" || kind == "tilted_rgb") {
    ok = pagegen::Generate("cdc_doc", TiltedArgs(dpi, kind == "tilted_rgb" ? 3 : 1), p, &err);
    *backing = kDarkBacking;
  } else if (kind == "form_rgb") {
    ok = pagegen::Generate("colour_form", FormArgs(dpi), p, &err);
  } else if (kind == "colour_doc") {
    ok = pagegen::Generate("bgp_document", ColourDocArgs(dpi), p, &err);
  } else if (kind == "blank_gray" || kind == "blank_rgb") {
    ok = pagegen::Generate("bp_scan", BlankArgs(dpi, kind == "blank_rgb" ? 24 : 8, "a"), p, &err);
  } else if (kind == "nearblank_gray") {
    ok = pagegen::Generate("bp_scan", BlankArgs(dpi, 8, "c"), p, &err);
  } else if (kind == "punched_gray" || kind == "punched_rgb") {
    // These pages lie on a slightly darker backing than the other dark ones, 20 instead of 28.
    ok = pagegen::Generate("punchhole", PunchedArgs(dpi, kind == "punched_rgb" ? 3 : 1), p, &err);
    *backing = 20;
  } else if (kind == "multi_gray" || kind == "multi_rgb") {
    // The only kind with scan type 0, since its documents lie on the flatbed.
    ok = pagegen::Generate("multicrop_page", MultiArgs(dpi, kind == "multi_rgb" ? 1 : 0), p, &err);
    *backing = kDarkBacking;
    *scanType = 0;
  } else if (kind == "card_front" || kind == "card_rear") {
    ok = pagegen::Generate("cdc_idcard",
                           Simple({{"side", kind == "card_front" ? "front" : "rear"}, {"angle", "1.5"},
                                   {"margin_x_in", "0.3"}, {"margin_y_in", "0.3"}, {"bg_rgb", "28,28,28"}},
                                  dpi),
                           p, &err);
    *backing = kDarkBacking;
  } else if (kind == "wide_gray") {
    // Reuses the text page's arguments, seed included, and replaces only the size: 1950 x 1050
    // pixels at 300 dpi.
    pagegen::Args a = TextArgs(dpi, 1);
    a.Set("width", Num(6.5 * dpi));
    a.Set("height", Num(3.5 * dpi));
    ok = pagegen::Generate("text", a, p, &err);
  } else if (kind == "book_gray" || kind == "book_rgb") {
    ok = pagegen::Generate("book_spread",
                           Simple({{"inch_width", "5"}, {"inch_height", "3.5"},
                                   {"channels", kind == "book_rgb" ? "3" : "1"}, {"tilt", "1"}},
                                  dpi),
                           p, &err);
  } else if (kind == "patch_gray") {
    ok = pagegen::Generate("patch_sheet",
                           Simple({{"width", Num(2.5 * dpi)}, {"height", Num(3 * dpi)}, {"code", "2"}}, dpi), p, &err);
  } else if (kind == "mrz_gray") {
    ok = pagegen::Generate("mrz_page", Simple({{"kind", "td3"}, {"noise", "4"}}, dpi), p, &err);
  } else if (kind == "omr_gray") {
    ok = pagegen::Generate("omr_sheet",
                           Simple({{"channels", "1"}, {"inch_width", "3"}, {"inch_height", "4"}}, dpi), p, &err);
  }
  // A kind that matched no branch leaves err empty, which is how a misspelt name is told from a
  // generator that failed.
  if (!ok) fprintf(stderr, "page %s at %d dpi: %s\n", kind.c_str(), dpi, err.empty() ? "no such page" : err.c_str());
  return ok;
}

// 1 = black, as the bilevel producers of the library write it.
std::vector<uint8_t> Bilevel(const qvpnm::Image &img) {
  // Rows are padded to whole bytes: 375 pixels take 47. InRecord reaches the same figure for
  // BytesPerLine, and the two must stay equal.
  const size_t stride = (size_t(img.width) + 7) / 8;
  std::vector<uint8_t> bits(stride * size_t(img.height), 0);
  for (int y = 0; y < img.height; ++y) {
    const uint8_t *row = img.row(y);
    for (int x = 0; x < img.width; ++x) {
      const uint8_t *px = row + size_t(x) * size_t(img.channels);
      // Integer luminance with weights 3, 6 and 1 out of 10: a pixel of 100, 150, 200 gives 140
      // and stays white.
      const int level = img.channels == 3 ? (px[0] * 3 + px[1] * 6 + px[2]) / 10 : px[0];
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the row's second byte. The
      // buffer starts at zero, so white pixels and padding need no write.
      if (level < kInkLevel) bits[size_t(y) * stride + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    }
  }
  return bits;
}

// The page turned by a quarter turns clockwise (8 bits a sample).
qvpnm::Image Turned(const qvpnm::Image &img, int quarters) {
  // An odd number of quarter turns exchanges width and height.
  const bool swap = quarters % 2 != 0;
  qvpnm::Image t = qvpnm::Make(swap ? img.height : img.width, swap ? img.width : img.height, img.channels);
  const int c = img.channels;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      int tx = x, ty = y;
      // Where pixel (x, y) lands. For a page 3 wide and 2 high, one turn moves the top left pixel
      // to (1, 0), the top right of a page 2 wide and 3 high; three turns move it to (0, 2), the
      // bottom left.
      if (quarters == 1) tx = img.height - 1 - y, ty = x;
      if (quarters == 2) tx = img.width - 1 - x, ty = img.height - 1 - y;
      if (quarters == 3) tx = y, ty = img.width - 1 - x;
      for (int k = 0; k < c; ++k) t.row(ty)[size_t(tx) * size_t(c) + size_t(k)] = img.row(y)[size_t(x) * size_t(c) + size_t(k)];
    }
  return t;
}

// Describes one page to the library. The record starts zeroed, so a field not set here is 0. With
// bits of 1 the channel count is ignored. Page overwrites ScanType and BackgroundColor afterwards.
NIINIMAGE InRecord(int width, int height, int channels, int bits, int dpi) {
  NIINIMAGE in{};
  in.ScanType = 1;
  in.ScanMode = bits == 1 ? NI_MODE_BW : channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  in.BitsPerPixel = uint8_t(bits == 1 ? 1 : 8 * channels);
  in.SamplePerPixel = uint8_t(bits == 1 ? 1 : channels);
  in.Pixel = uint32_t(width);
  in.Line = uint32_t(height);
  // Widened to 64 bits before multiplying, then rounded up to whole bytes.
  in.BytesPerLine = uint32_t((uint64_t(width) * in.BitsPerPixel + 7) / 8);
  in.XRes = in.YRes = uint16_t(dpi);
  in.CurPages = 1;
  in.ScanTypeMaxWidth = uint16_t(width);
  in.BackgroundColor = 255;
  return in;
}

}  // namespace

// Draws a page on first request and returns the kept copy afterwards, so all cases that name the
// same kind and dpi work on the same bytes.
const TestPage &Run::Page(const std::string &kind, int dpi) {
  const std::string name = kind + "@" + std::to_string(dpi);
  auto it = pages_.find(name);
  if (it != pages_.end()) return it->second;
  // The entry is made before drawing, so a page that fails stays in the map without data and is
  // counted as a failure once, not at each request.
  TestPage &t = pages_[name];
  t.name = name;
  const bool bilevel = kind.rfind("bilevel_", 0) == 0;
  // "<kind>_turn<N>": the page turned by N quarter turns clockwise.
  const size_t turnAt = kind.find("_turn");
  // "text_gray_turn3" gives 3, and 5 would give 1. The number starts five characters after the
  // match, past "_turn".
  const int quarters = turnAt == std::string::npos ? 0 : atoi(kind.c_str() + turnAt + 5) % 4;
  // Bilevel pages have no generator of their own: they are thresholded from the colour form or,
  // for any other bilevel name, the gray text page. Without a turn suffix substr keeps the whole
  // kind.
  std::string drawn = bilevel ? (kind == "bilevel_form" ? "form_rgb" : "text_gray") : kind.substr(0, turnAt);
  pagegen::Page p;
  int backing = 255;
  uint8_t scanType = 1;
  if (!Draw(drawn, dpi, &p, &backing, &scanType)) {
    ++failures_;
    return t;
  }
  // Turned before the record is built, so Pixel and Line describe the turned page.
  if (quarters) p.image = Turned(p.image, quarters);
  const qvpnm::Image &img = p.image;
  if (bilevel) {
    t.data = Bilevel(img);
    t.in = InRecord(img.width, img.height, 1, 1, dpi);
  } else {
    t.data = img.data;
    t.in = InRecord(img.width, img.height, img.channels, img.bits, dpi);
  }
  t.in.BackgroundColor = uint8_t(backing);
  t.in.ScanType = scanType;
  return t;
}

}  // namespace exporthashes
