// The image side: window, reservations, sheets and image reads.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Sha256.h"
#include "device_internal.h"
#include "jbig_out.h"
#include "jpeg_out.h"
#include "plate.h"
#include "ycc_out.h"

namespace qvemu {

using namespace detail;

namespace {

uint32_t compose_kind(uint32_t bits, int* kind, int* bpp, bool dynamic) {
  switch (bits) {
    case 0x1: *kind = dynamic ? kLineartDynamic : kLineart; *bpp = 1; return 1;
    case 0x2: *kind = kHalftone; *bpp = 1; return 1;
    case 0x4: *kind = kDiffusion; *bpp = 1; return 1;
    case 0x8: *kind = kGray; *bpp = 4; return 1;
    case 0x10: *kind = kGray; *bpp = 8; return 1;
    case 0x20: *kind = kGray; *bpp = 16; return 1;
    case 0x80: *kind = kColour; *bpp = 24; return 1;
    case 0x200: *kind = kColour; *bpp = 48; return 1;
    case 0x400:  // the planes image: 3-byte pixels
    case 0x800: *kind = kColour; *bpp = 24; return 1;
    default: return 0;
  }
}

Code end_code(PageEnd e) {
  switch (e) {
    case PageEnd::Eof: return {0, 0x80, 0x22};
    case PageEnd::Eos: return {0, 0x80, 0x26};
    case PageEnd::Blank: return {0, 0x80, 0x21};
    default: return {0, 0x80, 0x04};
  }
}

}  // namespace

// How a page of this sheet ends. Duplex mode 6 ends each side of a duplex window
// with end of file; the transfer mode does not concern a simplex window, whose
// page ends with end of page unless the sheet names its end.
PageEnd Device::side_end(const SheetPlan& plan) const {
  if (!plan.end_set && plan.end == PageEnd::Eof && win_.scan_method != 4) return PageEnd::Eop;
  return plan.end;
}

std::string detail::page_key(const PageSource& src, const Geometry& g, const uint8_t* const lut[3]) {
  char head[160];
  std::snprintf(head, sizeof head, "%u %u %u %u %d %d %d|", unsigned(g.pixels), unsigned(g.lines), unsigned(g.xres),
                unsigned(g.yres), g.kind, g.bits, g.filter);
  std::string key = head + src.text + '|';
  if (src.text.rfind("file:", 0) == 0) {
    struct stat st;
    if (::stat(src.text.c_str() + 5, &st) != 0) return std::string();
    std::snprintf(head, sizeof head, "%llu %llu %lld %lld.%09ld|", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    key += head;
  }
  for (int c = 0; c < 3; ++c) {
    key += lut[c] ? 'L' : '-';
    if (lut[c]) key.append(reinterpret_cast<const char*>(lut[c]), 256);
  }
  return key;
}

std::string detail::sha256_hex(const Bytes& data) {
  qvtool::Sha256 sha;
  sha.Update(data.data(), data.size());
  return sha.HexDigest();
}

bool Device::kept_page(const std::string& key, const std::function<bool(CodedPage*)>& make,
                       std::shared_ptr<const CodedPage>* out) {
  if (!key.empty() && (*out = kept_pages_.find(key))) return true;
  auto made = std::make_shared<CodedPage>();
  if (!make(made.get())) return false;
  made->sha256 = sha256_hex(made->served);
  if (!key.empty() && made->served.size() + made->whole.size() <= kKeptPageBytes) kept_pages_.put(key, made);
  *out = std::move(made);
  return true;
}

uint32_t Window::scan_mode_word() const {
  uint32_t top = 0;
  if (jpeg()) top = uint32_t(variant) + 2;  // variants 1..4 are modes 3..6
  if (jbig()) top = 7;
  if (ycc()) top = variant;
  return top << 24 | uint32_t(kind);
}

Device::Result Device::set_window(const Bytes& d) {
  Result r;
  auto fail = [&](Code c) {
    r.status = kCheck;
    set_code(&r.sense, c);
    win_.set = false;
    return r;
  };
  if (d.size() < 71) return fail(kLengthError);
  const uint8_t* p = d.data();
  if (p[2] != 2 || be16(p + 3) != d.size() || be16(p + 5) != 300) return fail(kInvalidField);
  Window w;
  w.block = d;
  w.left = be32(p + 7);
  w.top = be32(p + 11);
  w.width = be32(p + 15);
  w.length = be32(p + 19);
  w.xres = be16(p + 23);
  w.yres = be16(p + 25);
  w.pixels = be32(p + 27);
  w.lines = be32(p + 31);
  w.bytes_per_line = be32(p + 35);
  w.composition = be32(p + 39) & 0x00FFFFFF;
  w.planes_bits = uint8_t((p[39] & 0x03));
  w.scan_method = be16(p + 43);
  w.compression = p[45];
  w.variant = p[46];
  w.jpeg_arg = p[47];
  w.job_pages = be16(p + 57);
  w.feed = p[62];
  w.colour_filter = uint8_t(p[55] >> 1 & 0x0F);
  if (w.ycc()) {
    // Colour only, named by the variant: no image composition of its own.
    w.kind = kColour;
    w.bits = ycc_bits(w.variant);
    if (!w.bits || w.composition != 0 || w.pixels % 2 || !(inquiry_[52] & 0x04)) return fail(kInvalidField);
  } else if (!compose_kind(w.composition, &w.kind, &w.bits, p[70] == 1)) {
    return fail(kInvalidField);
  }
  if ((w.composition == 0x400 || w.composition == 0x800) && !w.planes_bits) return fail(kInvalidField);
  if (w.planes_bits && (w.compression != 0 || !(w.kind == kColour && w.bits == 24) || w.scan_method == 4))
    return fail(kInvalidField);
  if (w.pixels == 0 || w.pixels > 60000 || w.lines == 0 || w.xres < 50 || w.xres > 1200 || w.yres < 50 ||
      w.yres > 1200 || uint64_t(w.bits) * w.pixels / 8 != w.bytes_per_line)
    return fail(kInvalidField);
  if (w.scan_method != 0 && w.scan_method != 1 && w.scan_method != 4 && w.scan_method != 5)
    return fail(kInvalidField);
  if (w.jbig()) {
    // Lineart (also with dynamic threshold), halftone and error diffusion as the
    // inquiry's byte 52 bits 5, 6 and 7 advertise them.
    const int bit = w.kind == kHalftone ? 6 : w.kind == kDiffusion ? 7 : 5;
    if (w.bits != 1 || w.variant != 0 || !(inquiry_[52] >> bit & 1)) return fail(kInvalidField);
  } else if (w.compression != 0 && !w.ycc()) {
    bool gray_jpeg = w.variant == 4 && w.kind == kGray && w.bits == 8;
    bool colour_jpeg = w.variant >= 1 && w.variant <= 3 && w.kind == kColour && w.bits == 24;
    if (!w.jpeg() || !(gray_jpeg || colour_jpeg)) return fail(kInvalidField);
  }
  w.set = true;
  win_ = w;
  plate_reads_ = 0;
  return r;
}

Device::Result Device::reserve(uint8_t mode) {
  Result r;
  auto fail = [&](Code c) {
    r.status = kCheck;
    set_code(&r.sense, c);
    return r;
  };
  if (busy_left_ > 0) {
    --busy_left_;
    return fail(kBusy);
  }
  if (mode == 2) {  // the job's reservation: no sheet moves
    queued_.reset();
    if (sheet_ && sheet_->carried) {
      // A sheet fed behind the last job's final page end does not start this job halfway.
      note("sheet " + std::to_string(sheet_->number) + " fed behind a page end is ejected unread");
      sheet_.reset();
    }
    return r;
  }
  if (sheet_) {
    bool open = false;
    for (auto& im : sheet_->images) open |= !im.ended;
    if (open && sheet_->split) {
      // Modes 4 and 5 reserve the unit for the front (odd) sheet numbers only.
      note("reservation while the rear of sheet " + std::to_string(sheet_->number) + " waits (duplex mode " +
           std::to_string(sheet_->split) + ")");
      return fail(kSequenceError);
    }
    if (open) return r;
    sheet_.reset();
  }
  if (mode == 0 && win_.set && win_.planes()) {
    // The planes image of the sheet just read: no sheet moves.
    if (!planes_) {
      note("planes window without a sheet read under a planes window");
      return fail(kSequenceError);
    }
    auto sh = std::make_unique<Sheet>();
    sh->number = planes_sheet_;
    Image im;
    im.data = std::move(planes_);
    im.fields.width = win_.pixels;
    im.fields.bytes_per_line = 3 * win_.pixels;
    im.fields.height = uint32_t(im.size() / im.fields.bytes_per_line);
    im.fields.scan_mode = 0x00000400;
    im.fields.size = uint32_t(im.size());
    sh->images.push_back(std::move(im));
    sheet_ = std::move(sh);
    return r;
  }
  if (mode == 3) {  // read back the image the host sent
    auto sh = std::make_unique<Sheet>();
    Image im;
    im.data = bytes_stream(host_image_);
    if (host_header_.size() >= 20) {
      im.fields.width = be32(&host_header_[8]);
      im.fields.height = be32(&host_header_[12]);
      im.fields.bytes_per_line = im.fields.height ? uint32_t(host_image_.size() / im.fields.height) : 0;
      im.fields.scan_mode = be32(&host_header_[4]);
    }
    im.fields.size = uint32_t(host_image_.size());
    sh->images.push_back(std::move(im));
    sheet_ = std::move(sh);
    return r;
  }
  if (!win_.set) return fail(kSequenceError);
  std::string err;
  if (win_.scan_method == 0) {
    SheetPlan fb;
    fb.front = sc_.flatbed;
    if (!start_sheet(0, fb, &err)) {
      note(err);
      return fail(kInvalidField);
    }
    return r;
  }
  if (sheets_left() <= 0) return fail(kNoPaper);
  int number = int(next_sheet_) + 1;
  if (!start_sheet(number, sc_.sheets[next_sheet_], &err)) {
    note(err);
    return fail(kInvalidField);
  }
  ++next_sheet_;
  last_fed_ = number;
  return r;
}

Device::Result Device::release(uint8_t mode) {
  Result r;
  placed_condition(FaultPlace::Release, sheet_ ? sheet_->number : last_fed_, &r);
  if (sheet_) {
    bool all_ended = true, partial = false;
    for (auto& im : sheet_->images) {
      all_ended &= im.ended;
      partial |= !im.ended && im.pos > 0;
    }
    Sheet& sh = *sheet_;
    bool rear_waits = sh.split && sh.images.size() == 2 && sh.images[0].ended && !sh.images[1].ended &&
                      sh.images[1].pos == 0;
    if (rear_waits && sh.split == 5 && mode == 0) {
      // Mode 5 keeps one reservation for both sides: a release after the front ejects the sheet.
      note("release after the front of sheet " + std::to_string(sh.number) + " in duplex mode 5: the rear is lost");
      sheet_.reset();
    } else if (sh.carried && mode == 0) {
      // Its first bytes went out behind the last page's end: it goes on at the next reservation.
    } else if (all_ended || partial || sh.aborted || mode == 1 || mode == 2) {
      if (sh.carried) note("sheet " + std::to_string(sh.number) + " fed behind a page end is ejected unread");
      sheet_.reset();
    } else if (rear_waits) {
      sh.front_released = true;
    }
  }
  if (queued_) {
    // A next sheet fed behind the front channel's page end goes on only with its whole rear.
    note("sheet " + std::to_string(queued_->number) + " fed behind a page end is ejected unread");
    queued_.reset();
  }
  return r;
}

bool Device::make_image(const PageSource& src, const SheetPlan& plan, bool rear, Image* img, std::string* err) {
  Geometry g;
  g.pixels = win_.pixels;
  g.kind = win_.kind;
  g.bits = win_.bits;
  g.xres = win_.xres;
  g.yres = win_.yres;
  g.filter = win_.colour_filter;
  uint64_t lines = win_.lines == 0xFFFFFFFFu ? uint64_t(11 * win_.yres) : win_.lines;
  if (plan.height_in > 0) {
    uint64_t want = uint64_t(plan.height_in * win_.yres + 0.5);
    lines = win_.lines == 0xFFFFFFFFu ? want : std::min<uint64_t>(lines, want);
  }
  if (lines == 0 || lines > 600000) {
    *err = "page length out of range";
    return false;
  }
  g.lines = uint32_t(lines);
  const uint8_t* lut[3] = {nullptr, nullptr, nullptr};
  for (int c = 0; c < 3; ++c)
    if (gamma_.count(c) && gamma_[c].size() == 256) lut[c] = gamma_[c].data();
  img->end = side_end(plan);
  img->fields.width = g.pixels;
  img->fields.height = g.lines;
  img->fields.bytes_per_line = uint32_t(g.bytes_per_line());
  img->fields.scan_mode = win_.scan_mode_word();
  const DeviceProcess& hw = hw_[rear ? 1 : 0];
  if (win_.ycc()) {
    // Drawn in colour, then luma and chroma by the host's matrix.
    Geometry c = g;
    c.bits = 24;
    Bytes matrix;
    for (const auto& b : set_up_blocks_)
      if (b.first == 131) matrix = b.second;
    std::string key = page_key(src, c, lut);
    if (!key.empty()) key += "ycc" + std::to_string(win_.variant) + '|' + std::string(matrix.begin(), matrix.end());
    std::shared_ptr<const CodedPage> page;
    if (!kept_page(key, [&](CodedPage* p) {
          Bytes drawn;
          return render_page(src, c, lut, &drawn, err) &&
                 encode_ycc(drawn, g.pixels, g.lines, win_.variant, matrix, &p->served, err);
        }, &page))
      return false;
    g.lines &= ~1u;
    img->fields.height = g.lines;
    img->data = shared_bytes_stream(std::shared_ptr<const Bytes>(page, &page->served));
    img->sha256 = page->sha256;
  } else if (hw.changes_page() && !win_.jbig()) {
    // The device's own processing: the page drawn whole, cut and turned; its size
    // reaches the host in the page end's image fields.
    RgbImage drawn;
    if (!render_processed_rgb(src, g.pixels, g.lines, g.xres, g.yres, hw, &drawn, err)) return false;
    g.pixels = drawn.width;
    g.lines = drawn.height;
    img->fields.width = g.pixels;
    img->fields.height = g.lines;
    img->fields.bytes_per_line = uint32_t(g.bytes_per_line());
    if (win_.jpeg()) {
      if (!make_jpeg_page(src, g, lut, img, err, &drawn)) return false;
    } else {
      apply_lut(&drawn, lut);
      Bytes page;
      pack_rgb(drawn, g, &page);
      img->data = bytes_stream(std::move(page));
    }
  } else if (win_.jpeg()) {
    if (!make_jpeg_page(src, g, lut, img, err)) return false;
  } else if (win_.jbig()) {
    // One layer coded whole; the host writes the header itself, so it is left out.
    std::string key = page_key(src, g, lut);
    if (!key.empty()) key += "jbig";
    std::shared_ptr<const CodedPage> page;
    if (!kept_page(key, [&](CodedPage* p) {
          Bytes drawn;
          if (!render_page(src, g, lut, &drawn, err) || !encode_jbig(drawn, g.pixels, g.lines, &p->whole, err))
            return false;
          p->served.assign(p->whole.begin() + kJbigHeaderBytes, p->whole.end());
          return true;
        }, &page))
      return false;
    img->data = shared_bytes_stream(std::shared_ptr<const Bytes>(page, &page->served));
    img->whole_jpeg = std::shared_ptr<const Bytes>(page, &page->whole);
    img->sha256 = page->sha256;
  } else if (g.lines <= kKeptPageInches * g.yres && g.bytes_per_line() * g.lines <= kKeptPageBytes) {
    std::shared_ptr<const CodedPage> page;
    if (!kept_page(page_key(src, g, lut), [&](CodedPage* p) { return render_page(src, g, lut, &p->served, err); },
                   &page))
      return false;
    img->data = shared_bytes_stream(std::shared_ptr<const Bytes>(page, &page->served));
    img->sha256 = page->sha256;
  } else if (!open_page_stream(src, g, lut, &img->data, err)) {
    return false;
  }
  img->fields.size = uint32_t(img->size());
  return true;
}

bool Device::make_side(int number, const PageSource& src, const SheetPlan& plan, bool rear, Image* img,
                       std::string* err) {
  if (const Fault* f = sheet_fault(FaultKind::EmptyPage, number); f && (f->side < 0 || (f->side == 1) == rear)) {
    make_empty_image(plan, img);
    return true;
  }
  return make_image(src, plan, rear, img, err);
}

// A page that ends before its first line (fault empty-page): no data at all, in
// every format (a coded stream of no lines would not be a valid one); the first
// read ends the page with a valid count of 0 and image fields of 0 lines, 0 bytes.
void Device::make_empty_image(const SheetPlan& plan, Image* img) const {
  img->end = side_end(plan);
  img->fields.width = win_.pixels;
  img->fields.height = 0;
  img->fields.bytes_per_line = win_.bytes_per_line;
  img->fields.scan_mode = win_.scan_mode_word();
  img->fields.size = 0;
  img->data = bytes_stream(Bytes());
}

void Device::record_page(int sheet, const char* side, Image& im) {
  PageStream& data = *im.data;
  const Bytes* whole_jpeg = im.whole_jpeg.get();
  Bytes chunk(1u << 20);
  ManifestEntry m;
  m.sheet = sheet;
  m.side = side;
  m.rear = m.side == "rear";
  m.bytes = data.size();
  m.sha256 = im.sha256;
  if (m.sha256.empty()) {
    // Digested in pieces: a long page is made twice rather than held whole.
    qvtool::Sha256 sha;
    for (uint64_t pos = 0; pos < data.size();) {
      size_t n = size_t(std::min<uint64_t>(chunk.size(), data.size() - pos));
      data.copy(pos, chunk.data(), n);
      sha.Update(chunk.data(), n);
      pos += n;
    }
    m.sha256 = sha.HexDigest();
  }
  if (log_file_)
    std::fprintf(log_file_, "page sheet=%d side=%s bytes=%llu sha256=%s\n", sheet, side,
                 static_cast<unsigned long long>(m.bytes), m.sha256.c_str());
  if (manifest_.size() < 200000) manifest_.push_back(std::move(m));
  // JPEG and JBIG pages are kept beside the log, so tests can decode what was served.
  if ((win_.jpeg() || win_.jbig()) && !sc_.log_path.empty()) {
    const std::string path =
        sc_.log_path + ".sheet" + std::to_string(sheet) + "-" + side + (win_.jbig() ? ".jbg" : ".jpg");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && whole_jpeg && !whole_jpeg->empty()) {
      if (::write(fd, whole_jpeg->data(), whole_jpeg->size()) != ssize_t(whole_jpeg->size()))
        std::fprintf(stderr, "qv-emulator: %s not written whole\n", path.c_str());
    } else if (fd >= 0) {
      for (uint64_t pos = 0; pos < data.size();) {
        size_t n = size_t(std::min<uint64_t>(chunk.size(), data.size() - pos));
        data.copy(pos, chunk.data(), n);
        if (::write(fd, chunk.data(), n) != ssize_t(n)) break;
        pos += n;
      }
    }
    if (fd >= 0) ::close(fd);
  }
}

bool Device::start_sheet(int number, const SheetPlan& plan, std::string* err) {
  auto sh = std::make_unique<Sheet>();
  sh->number = number;
  bool duplex = win_.scan_method == 4;
  if (!duplex) {
    Image im;
    const bool rear = win_.scan_method == 5;
    if (!make_side(number, rear ? plan.rear : plan.front, plan, rear, &im, err)) return false;
    record_page(number, win_.scan_method == 5 ? "rear" : "front", im);
    sh->images.push_back(std::move(im));
    planes_.reset();
    if (win_.planes_bits && !make_planes(plan, number, err)) return false;
  } else {
    Image front, rear;
    if (!make_side(number, plan.front, plan, false, &front, err) ||
        !make_side(number, plan.rear, plan, true, &rear, err))
      return false;
    // Each side as the host gets it back once the sides are separated.
    record_page(number, "front", front);
    record_page(number, "rear", rear);
    int mode = sc_.duplex_mode;
    if (mode >= 1 && mode <= 3) {
      // One stream: blocks of the de-interleave size, front first.
      uint64_t block = uint64_t(sc_.demux_lines) * front.fields.bytes_per_line;
      if (block == 0 || win_.jpeg() || win_.jbig()) {
        *err = "interleaved duplex needs raw data";
        return false;
      }
      Image both;
      both.end = front.end;
      both.fields = front.fields;
      if (mode == 3) {
        // A short last pair: the front piece is padded to a whole block before the rear piece.
        const uint64_t sides = front.size();
        both.data = interleave_streams_padded(std::move(front.data), std::move(rear.data), block, &both.filler);
        both.filler_at = sides / block * 2 * block + sides % block;
      } else {
        both.data = interleave_streams(std::move(front.data), std::move(rear.data), block);
      }
      sh->images.push_back(std::move(both));
    } else {
      sh->alternate = mode == 0 || mode == 7;
      if (mode == 4 || mode == 5) sh->split = mode;
      sh->images.push_back(std::move(front));
      sh->images.push_back(std::move(rear));
    }
  }
  sheet_ = std::move(sh);
  return true;
}

// The planes of a sheet, kept for the next reservation under a planes window: 3-byte
// pixels, a filler byte, then the infrared and the ultraviolet sample. Each plane is a page
// of its own for the host once it is separated.
bool Device::make_planes(const SheetPlan& plan, int number, std::string* err) {
  Geometry g;
  g.pixels = win_.pixels;
  g.kind = kGray;
  g.bits = 8;
  g.xres = win_.xres;
  g.yres = win_.yres;
  uint64_t lines = win_.lines == 0xFFFFFFFFu ? uint64_t(11 * win_.yres) : win_.lines;
  if (plan.height_in > 0) {
    uint64_t want = uint64_t(plan.height_in * win_.yres + 0.5);
    lines = win_.lines == 0xFFFFFFFFu ? want : std::min<uint64_t>(lines, want);
  }
  g.lines = uint32_t(lines);
  const uint8_t* none[3] = {nullptr, nullptr, nullptr};
  Bytes ir, uv;
  if (!render_page(plan.ir, g, none, &ir, err) || !render_page(plan.uv, g, none, &uv, err)) return false;
  if (3 * uint64_t(ir.size()) > kMaxPageBytes) {
    *err = "page too large";
    return false;
  }
  Image irs, uvs;
  irs.data = bytes_stream(ir);
  uvs.data = bytes_stream(uv);
  record_page(number, "ir", irs);
  record_page(number, "uv", uvs);
  Bytes both(3 * ir.size());
  for (size_t i = 0; i < ir.size(); ++i) {
    both[3 * i] = uint8_t(ir[i] ^ 0xC3);
    both[3 * i + 1] = ir[i];
    both[3 * i + 2] = uv[i];
  }
  planes_ = bytes_stream(std::move(both));
  planes_sheet_ = number;
  return true;
}

// The plate by the read layouts of the job engine: simplex one side (the rear channel for
// method 5); duplex modes 0, 4, 6, 7 two reads, front then rear; 2, 3, 5 one read, the front
// half then the rear half; 1 one read, the sides alternating in blocks of demux-lines lines.
Bytes Device::read_plate(uint32_t length) {
  if (sc_.plate_front.empty() && sc_.plate_rear.empty()) return Bytes(length, uint8_t(sc_.plate_level));
  std::string level = "flat:" + std::to_string(sc_.plate_level);
  const std::string& front = sc_.plate_front.empty() ? level : sc_.plate_front;
  const std::string& rear = sc_.plate_rear.empty() ? level : sc_.plate_rear;
  PlateLayout l;
  if (win_.set) {
    l.pixels = win_.pixels;
    l.channels = win_.kind == kColour ? 3 : 1;
    l.sample_bytes = win_.bits == 16 || win_.bits == 48 ? 2 : 1;
    l.line_bytes = win_.bytes_per_line;
  }
  int read = plate_reads_++;
  if (!win_.set || win_.scan_method != 4) return plate_side(win_.scan_method == 5 ? rear : front, l, length);
  switch (sc_.duplex_mode) {
    case 2:
    case 3:
    case 5: {
      Bytes out = plate_side(front, l, length / 2);
      Bytes back = plate_side(rear, l, length - length / 2);
      out.insert(out.end(), back.begin(), back.end());
      return out;
    }
    case 1: {
      uint64_t block = uint64_t(sc_.demux_lines) * (l.line_bytes ? l.line_bytes : 1);
      Bytes f = plate_side(front, l, length), b = plate_side(rear, l, length);
      Bytes out(length);
      // Block k of the read is block k/2 of its side.
      for (uint64_t i = 0; i < length; ++i) {
        uint64_t k = i / block, at = (k / 2) * block + i % block;
        out[size_t(i)] = (k % 2 ? b : f)[size_t(std::min<uint64_t>(at, length - 1))];
      }
      return out;
    }
    default:
      return plate_side(read % 2 ? rear : front, l, length);
  }
}

bool Device::carries() const {
  if (win_.scan_method != 1 && win_.scan_method != 4 && win_.scan_method != 5) return false;
  switch (sc_.carry) {
    case Scenario::Carry::Always: return true;
    case Scenario::Carry::Never: return false;
    default:
      // Duplex mode 2 uses the end-mark style: every page end carries.
      if (win_.scan_method == 4 && sc_.duplex_mode == 2) return true;
      return win_.continuous() && !(win_.scan_method == 4 && sc_.duplex_mode == 3);
  }
}

// Feeds the next sheet within the reservation (continuous scanning).
bool Device::feed_next_sheet() {
  if (sheets_left() <= 0) return false;
  int number = int(next_sheet_) + 1;
  std::string err;
  if (!start_sheet(number, sc_.sheets[next_sheet_], &err)) {
    note(err);
    return false;
  }
  ++next_sheet_;
  last_fed_ = number;
  return true;
}

// The rest of a block behind a page end, from byte `from`, takes the next page's first bytes:
// the next side of this sheet, or (after its last side) the first side of the next sheet.
void Device::carry_next_page(Bytes* block, size_t from, size_t idx) {
  size_t rest = block->size() - from;
  Sheet* sh = sheet_.get();
  Image* next = nullptr;
  if (sh->alternate && sc_.duplex_mode == 0) {
    // Two channels: each side's block takes the same side of the next sheet.
    if (!queued_) {
      std::unique_ptr<Sheet> current = std::move(sheet_);
      if (feed_next_sheet()) queued_ = std::move(sheet_);
      sheet_ = std::move(current);
      if (!queued_) return;
      queued_->carried = true;
    }
    Image& side = queued_->images[std::min(idx, queued_->images.size() - 1)];
    if (side.size() > rest) {
      side.data->copy(0, block->data() + from, rest);
      side.pos = rest;
      queued_->delivered += rest;
    } else {
      note("page of sheet " + std::to_string(queued_->number) + " is shorter than the rest of the block: not carried");
    }
    bool all = true;
    for (auto& im : sh->images) all &= im.ended;
    if (all) sheet_ = std::move(queued_);
    return;
  }
  if (!sh->alternate)
    for (size_t i = idx + 1; i < sh->images.size() && !next; ++i)
      if (!sh->images[i].ended) next = &sh->images[i];
  if (!next) {
    for (auto& im : sh->images)
      if (!im.ended) return;  // the other side of an alternating sheet is still going
    if (!feed_next_sheet()) return;
    sh = sheet_.get();
    sh->carried = true;
    next = &sh->images[0];
  }
  if (next->size() <= rest) {
    // It would end inside this block too; it starts in the next read instead.
    note("page of sheet " + std::to_string(sh->number) + " is shorter than the rest of the block: not carried");
    return;
  }
  next->data->copy(0, block->data() + from, rest);
  next->pos = rest;
  sh->delivered += rest;
}

Device::Result Device::read_image(uint32_t length) {
  Result r;
  auto fail = [&](Code c) {
    r.status = kCheck;
    set_code(&r.sense, c);
    return r;
  };
  if (win_.continuous() && (win_.scan_method == 1 || win_.scan_method == 4 || win_.scan_method == 5)) {
    // Continuous scanning: the next sheet follows within the reservation.
    bool done = sheet_ != nullptr;
    if (sheet_)
      for (auto& im : sheet_->images) done &= im.ended;
    if (done) feed_next_sheet();
  }
  if (!sheet_) return fail(kSequenceError);
  Sheet& sh = *sheet_;
  sh.carried = false;
  size_t idx = sh.images.size();
  for (size_t k = 0; k < sh.images.size(); ++k) {
    size_t i = sh.alternate ? (sh.turn + k) % sh.images.size() : k;
    if (!sh.images[i].ended) {
      idx = i;
      break;
    }
  }
  if (idx == sh.images.size()) return fail(kSequenceError);
  if (idx == 1 && sh.split == 4 && !sh.front_released) {
    // Mode 4: the rear goes out in the reservation after the front's release.
    note("read of the rear of sheet " + std::to_string(sh.number) + " before the front's release (duplex mode 4)");
    return fail(kSequenceError);
  }
  Image& im = sh.images[idx];
  if (sh.alternate) sh.turn = idx + 1;
  size_t take = size_t(std::min<uint64_t>(length, im.size() - im.pos));
  r.data.reserve(size_t(length) + kStatusBytes);  // the status goes behind the data without a copy
  r.data.assign(length, 0);
  im.data->copy(im.pos, r.data.data(), take);
  uint64_t before = sh.delivered;
  im.pos += take;
  sh.delivered += take;
  bool front = idx == 0;
  const uint64_t half = sh.images[0].size() / 2;
  auto crossed = [&](const Fault* f, uint64_t dflt) {
    uint64_t at = f->at >= 0 ? uint64_t(f->at) : dflt;
    return before <= at && at < sh.delivered;
  };
  // Conditions in the middle of a sheet.
  if (sc_.read_delay_ms > 0) stall_ = Stall{sc_.read_delay_ms, false};
  if (const Fault* f = sheet_fault(FaultKind::Stall, sh.number); f && crossed(f, half)) {
    stall_ = Stall{f->ms, f->drop};
    if (f->drop) sh.aborted = true;
  }
  if (const Fault* f = sheet_fault(FaultKind::Jam, sh.number); f && crossed(f, half)) {
    sh.aborted = true;
    for (auto& i : sh.images) i.ended = true;
    r.sense.info = uint32_t(take);
    return fail(kJam);
  }
  if (const Fault* f = sheet_fault(FaultKind::Abort, sh.number); f && crossed(f, half)) {
    sh.aborted = true;
    for (auto& i : sh.images) i.ended = true;
    return fail(kAbort);
  }
  if (const Fault* f = sheet_fault(FaultKind::Skew, sh.number); f && win_.skew_detected() && crossed(f, 0)) {
    r.sense.info = uint32_t(take);
    if (!win_.skew_continues()) {
      sh.aborted = true;
      for (auto& i : sh.images) i.ended = true;
    }
    return fail(kSkew);
  }
  const Fault* mf = sheet_fault(FaultKind::MultiFeed, sh.number);
  bool mf_detect = mf && win_.multifeed_detected();
  if (mf_detect && mf->at >= 0 && crossed(mf, 0)) {
    r.sense.info = uint32_t(take);
    if (!win_.multifeed_continues()) {
      sh.aborted = true;
      for (auto& i : sh.images) i.ended = true;
    }
    return fail(kMultiFeed);
  }
  if (im.pos < im.size()) return r;
  // The page ends in this block.
  im.ended = true;
  if (im.end == PageEnd::None && take == length) return r;
  Code c = end_code(im.end);
  if (mf_detect && mf->at < 0 && front) c = {0, 0x80, 0x16};
  r.sense = im.fields;
  r.sense.info = uint32_t(take);
  if (im.filler) {
    // The valid count leaves out the filler bytes of this block.
    const uint64_t from = std::max(im.pos - take, im.filler_at), to = std::min(im.pos, im.filler_at + im.filler);
    if (to > from) r.sense.info -= uint32_t(to - from);
  }
  if (take < length && !sh.aborted && carries()) carry_next_page(&r.data, take, idx);  // may feed a sheet
  return fail(c);
}

}  // namespace qvemu
