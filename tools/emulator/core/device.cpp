#include "device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "jpeg_out.h"
#include "records.h"

namespace qvemu {

struct Device::Result {
  uint8_t status = 0;
  Sense sense;
  Bytes data;
};

struct Device::Image {
  Bytes data;
  size_t pos = 0;
  bool ended = false;
  PageEnd end = PageEnd::Eop;
  Sense fields;  // image fields of the page-end sense
};

struct Device::Sheet {
  int number = 0;
  std::vector<Image> images;
  bool alternate = false;
  size_t turn = 0;
  uint64_t delivered = 0;
  bool aborted = false;
};

namespace {

constexpr uint8_t kCheck = 2;

// Sense codes the device reports.
struct Code {
  uint8_t key, asc, ascq;
};
constexpr Code kInvalidField{5, 0x26, 0x00};    // a field of the data is wrong
constexpr Code kLengthError{5, 0x1A, 0x00};     // the data has the wrong length
constexpr Code kBadOpcode{5, 0x20, 0x00};
constexpr Code kSequenceError{5, 0x2C, 0x00};   // command out of order
constexpr Code kBusy{2, 0x90, 0x00};
constexpr Code kNoPaper{0, 0x80, 0x03};
constexpr Code kJam{0, 0x80, 0x01};
constexpr Code kMultiFeed{0, 0x80, 0x05};
constexpr Code kSkew{0, 0x80, 0x1C};
constexpr Code kAbort{11, 0x00, 0x00};

bool echoes(uint16_t type) { return type != 0 && type != 154 && type != 155; }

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
    default: return 0;
  }
}

void set_code(Sense* s, Code c) {
  s->key = c.key;
  s->asc = c.asc;
  s->ascq = c.ascq;
}

Code end_code(PageEnd e) {
  switch (e) {
    case PageEnd::Eof: return {0, 0x80, 0x22};
    case PageEnd::Eos: return {0, 0x80, 0x26};
    case PageEnd::Blank: return {0, 0x80, 0x21};
    default: return {0, 0x80, 0x04};
  }
}

std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

}  // namespace

uint32_t Window::scan_mode_word() const {
  uint32_t top = 0;
  if (jpeg()) top = uint32_t(variant) + 2;  // variants 1..4 are modes 3..6
  return top << 24 | uint32_t(kind);
}

Device::Device(Scenario scenario) : sc_(std::move(scenario)) {
  inquiry_ = build_inquiry(sc_);
  nvm_ = build_nvm(sc_);
  records_ = build_records(sc_);
  busy_left_ = 0;
  for (auto& f : sc_.faults)
    if (f.kind == FaultKind::Busy) busy_left_ += f.count;
  lamp_state_ = sc_.lamp_state;
  lamp_warm_left_ = sc_.lamp_warm_reads;
  default_quant_tables(quant_y_, quant_c_);
  if (!sc_.log_path.empty()) {
    // Appended; a link planted in place of the log is not followed.
    int fd = ::open(sc_.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      log_file_ = fdopen(fd, "a");
      if (!log_file_) ::close(fd);
    }
    if (log_file_) std::setvbuf(log_file_, nullptr, _IOLBF, 0);
  }
}

Device::~Device() {
  if (log_file_) std::fclose(log_file_);
}

int Device::sheets_left() const {
  for (auto& f : sc_.faults)
    if (f.kind == FaultKind::NoPaper) return 0;
  return int(sc_.sheets.size() - std::min(next_sheet_, sc_.sheets.size()));
}

const Fault* Device::sheet_fault(FaultKind k, int sheet) const {
  for (auto& f : sc_.faults)
    if (f.kind == k && f.sheet == sheet) return &f;
  return nullptr;
}

const Fault* Device::cmd_fault(FaultKind k, uint64_t cmd) const {
  for (auto& f : sc_.faults)
    if (f.kind == k && uint64_t(f.cmd) == cmd) return &f;
  return nullptr;
}

void Device::note(const std::string& text) {
  if (log_file_) std::fprintf(log_file_, "note %s\n", text.c_str());
}

void Device::reset_link() {
  if (out_expected_ || pending()) note("exchange dropped by the carrier");
  out_expected_ = 0;
  out_.clear();
  in_.clear();
  in_pos_ = 0;
  in_fails_ = false;
}

Stall Device::take_stall() {
  Stall s = stall_;
  stall_ = Stall{};
  return s;
}

void Device::command(const uint8_t* block, size_t n) {
  if (out_expected_ || pending()) note("new command while the last exchange was not finished");
  stall_ = Stall{};
  in_.clear();
  in_pos_ = 0;
  in_fails_ = false;
  out_expected_ = 0;
  out_.clear();
  std::memset(cdb_, 0, sizeof cdb_);
  std::memcpy(cdb_, block, std::min<size_t>(n, 12));
  ++commands_;
  cur_ = LogEntry{};
  cur_.index = commands_;
  std::memcpy(cur_.cdb, cdb_, 12);
  cur_.op = cdb_[0];
  cur_.ctrl = be16(cdb_ + 1);
  cur_.type = be16(cdb_ + 3);
  cur_.control = cdb_[11];
  last_ctrl_ = cur_.ctrl;
  if (n != 12) {
    Result r;
    r.status = kCheck;
    set_code(&r.sense, kLengthError);
    finish(std::move(r));
    return;
  }
  uint32_t in_len = 0, out_len = 0;
  switch (cdb_[0]) {
    case kOpRequestSense: in_len = cdb_[10]; break;
    case kOpInquiry: in_len = be16(cdb_ + 9); break;
    case kOpMediaCheck: (cdb_[9] == 2 ? out_len : in_len) = cdb_[10]; break;
    case kOpSetWindow: out_len = be24(cdb_ + 8); break;
    case kOpRead: in_len = be32(cdb_ + 7); break;
    case kOpSend: out_len = be32(cdb_ + 7); break;
    case kOpReserveUnit:
    case kOpReleaseUnit: break;
    default: {
      Result r;
      r.status = kCheck;
      set_code(&r.sense, kBadOpcode);
      finish(std::move(r));
      return;
    }
  }
  cur_.length = in_len ? in_len : out_len;
  if (in_len > kMaxTransfer || out_len > kMaxTransfer) {
    Result r;
    r.status = kCheck;
    set_code(&r.sense, kLengthError);
    finish(std::move(r));
    return;
  }
  if (out_len) {
    out_expected_ = out_len;
    out_.reserve(out_len);
    return;
  }
  if (in_len || cdb_[0] == kOpRequestSense || cdb_[0] == kOpInquiry || cdb_[0] == kOpRead ||
      cdb_[0] == kOpMediaCheck) {
    finish(handle_in(cdb_, in_len));
    return;
  }
  finish(handle_nodata(cdb_));
}

void Device::write(const uint8_t* data, size_t n) {
  if (!out_expected_) {
    note("host data with no command that takes data: " + std::to_string(n) + " bytes dropped");
    return;
  }
  size_t take = std::min<size_t>(n, out_expected_);
  out_.insert(out_.end(), data, data + take);
  out_expected_ -= uint32_t(take);
  if (take < n) note("host sent " + std::to_string(n - take) + " bytes more than the command announced");
  if (!out_expected_) {
    cur_.out = out_;
    Result r = cdb_[0] == kOpMediaCheck ? Result{} : handle_out(cdb_, out_);
    finish(std::move(r));
  }
}

long Device::read(uint8_t* out, size_t n) {
  size_t avail = pending();
  if (!avail) return in_fails_ ? -1 : 0;
  size_t take = std::min(avail, n);
  std::memcpy(out, in_.data() + in_pos_, take);
  in_pos_ += take;
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  return long(take);
}

void Device::finish(Result r) {
  uint16_t ctrl = cur_.ctrl;
  uint32_t in_len = 0;
  bool is_in = cdb_[0] == kOpRequestSense || cdb_[0] == kOpInquiry || cdb_[0] == kOpRead ||
               (cdb_[0] == kOpMediaCheck && cdb_[9] != 2);
  if (is_in) {
    in_len = cur_.length;
    r.data.resize(in_len, 0);
    if (echoes(cur_.type) && in_len >= 2) put16(r.data.data(), ctrl);
  }
  if (r.status == kCheck) {
    sense_ = r.sense;
    sense_pending_ = true;
  }
  // Faults of this exchange.
  uint8_t status[3];
  put16(status, ctrl);
  status[2] = r.status;
  if (cmd_fault(FaultKind::WrongCtrlId, cur_.index)) put16(status, uint16_t(ctrl ^ 0x5A5A));
  if (const Fault* f = cmd_fault(FaultKind::BadStatus, cur_.index)) status[2] = uint8_t(f->value);
  in_ = std::move(r.data);
  if (cmd_fault(FaultKind::ShortReply, cur_.index)) {
    // Half of the data arrives, then the transfer breaks.
    in_.resize(in_.size() / 2);
    in_fails_ = true;
  } else if (stall_.drop) {
    in_.clear();
    in_fails_ = true;
  } else {
    in_.insert(in_.end(), status, status + 3);
  }
  in_pos_ = 0;
  cur_.in_length = in_len;
  cur_.status = status[2];
  if (r.status == kCheck) {
    cur_.sense = uint16_t(r.sense.asc << 8 | r.sense.ascq);
    cur_.sense_key = r.sense.key;
  }
  if (log_.size() < 200000) log_.push_back(cur_);
  write_log_line(cur_);
}

void Device::write_log_line(const LogEntry& e) {
  if (!log_file_) return;
  static const std::map<uint8_t, const char*> names = {
      {kOpRead, "read"},           {kOpSend, "send"},         {kOpInquiry, "inquiry"},
      {kOpRequestSense, "sense"},  {kOpSetWindow, "window"},  {kOpReserveUnit, "reserve"},
      {kOpReleaseUnit, "release"}, {kOpMediaCheck, "media"}};
  auto it = names.find(e.op);
  size_t shown = std::min<size_t>(e.out.size(), 1024);
  char sense[16] = "-";
  if (e.status == kCheck) std::snprintf(sense, sizeof sense, "%u:%04x", e.sense_key, e.sense);
  std::fprintf(log_file_, "cmd=%llu op=%s cdb=%s ctrl=%04x type=%u len=%u control=%u status=%u sense=%s",
               static_cast<unsigned long long>(e.index), it == names.end() ? "unknown" : it->second,
               hex(e.cdb, 12).c_str(), e.ctrl, e.type, e.length, e.control, e.status, sense);
  if (!e.out.empty())
    std::fprintf(log_file_, " out=%s%s", hex(e.out.data(), shown).c_str(), shown < e.out.size() ? "..." : "");
  std::fputc('\n', log_file_);
}

Bytes Device::sense_bytes() const {
  Bytes b(kSenseLength, 0);
  uint8_t* p = b.data();
  p[4] = 0x70;
  p[5] = sense_.key & 0x0F;
  p[7] = sense_.asc;
  p[8] = sense_.ascq;
  put32(p + 9, sense_.info);
  put32(p + 19, sense_.width);
  put32(p + 23, sense_.height);
  put32(p + 27, sense_.size);
  put16(p + 31, sense_.dri);
  put32(p + 33, sense_.bytes_per_line);
  put32(p + 37, sense_.scan_mode);
  return b;
}

Device::Result Device::handle_in(const uint8_t* cdb, uint32_t length) {
  Result r;
  switch (cdb[0]) {
    case kOpRequestSense:
      if (!sense_pending_) sense_ = Sense{};
      r.data = sense_bytes();
      sense_pending_ = false;
      sense_ = Sense{};
      return r;
    case kOpInquiry:
      r.data.assign(inquiry_.begin(), inquiry_.begin() + std::min<size_t>(length, inquiry_.size()));
      return r;
    case kOpMediaCheck:
      r.data.assign(length, 0);
      if (length > 4) {
        if (cdb[9] == 3) r.data[4] = uint8_t(sc_.lcd_selection);
        else r.data[4] = (win_.set && win_.scan_method == 0) || sheets_left() > 0 ? 1 : 0;
      }
      return r;
    case kOpRead: {
      uint16_t type = be16(cdb + 3);
      if (type == 0) return read_image(length);
      return read_record(type, length);
    }
  }
  return r;
}

Device::Result Device::handle_nodata(const uint8_t* cdb) {
  if (cdb[0] == kOpReserveUnit) return reserve(cdb[11]);
  return release(cdb[11]);
}

Device::Result Device::handle_out(const uint8_t* cdb, const Bytes& data) {
  if (cdb[0] == kOpSetWindow) return set_window(data);
  return send_record(be16(cdb + 3), data);
}

Device::Result Device::read_record(uint16_t type, uint32_t length) {
  Result r;
  auto fail = [&](Code c) {
    r.status = kCheck;
    set_code(&r.sense, c);
    r.data.clear();
    return r;
  };
  if (type == 105) {  // NVM record
    r.data.assign(nvm_.begin(), nvm_.begin() + std::min<size_t>(length, nvm_.size()));
    return r;
  }
  if (type >= 256 && type <= 277) {  // NVM tag
    NvmTag t;
    int tag = type - 255;
    nvm_tag(tag, &t);
    int off = sc_.nvm_version == 1 ? t.v1_offset : t.v2_offset;
    if (sc_.nvm_version == 1 && tag > 10) return fail(kInvalidField);
    r.data.assign(size_t(t.size) + 4, 0);
    r.data[2] = 1;
    r.data[3] = uint8_t(t.size);
    if (off >= 0) std::memcpy(&r.data[4], &nvm_[size_t(off)], size_t(t.size));
    else if (records_.count(type)) std::memcpy(&r.data[4], &records_[type][4], size_t(t.size));
    return r;
  }
  switch (type) {
    case 160:  // lamp state
      r.data.assign(5, 0);
      r.data[2] = 1;
      r.data[3] = 5;
      r.data[4] = uint8_t(lamp_state_);
      if (lamp_state_ == 2 && --lamp_warm_left_ <= 0) lamp_state_ = 1;
      return r;
    case 96: {  // calibration description
      r.data.assign(36, 0);
      uint8_t* p = r.data.data();
      p[2] = 1;
      p[3] = 36;
      put16(p + 4, 256);  // pixels per calibration line
      p[6] = 2;           // bytes per sample
      p[7] = 12;          // lines
      p[8] = sc_.calibration ? 0 : 3;
      p[9] = sc_.calibration_per_colour ? 0x01 : 0x00;
      put16(p + 13, 230);
      put16(p + 15, 230);
      put16(p + 17, 230);
      return r;
    }
    case 97:
    case 98: {  // white-reference samples, little-endian
      r.data.assign(5 + 2 * 12 * 256, 0);
      r.data[2] = 1;
      for (size_t i = 0; i < 12 * 256; ++i) {
        uint16_t v = uint16_t(0xE000 + ((i * 37) % 61) * 16);
        r.data[5 + 2 * i] = uint8_t(v);
        r.data[6 + 2 * i] = uint8_t(v >> 8);
      }
      return r;
    }
    case 178:  // duplex arrangement
      r.data.assign(7, 0);
      r.data[2] = 1;
      r.data[3] = 7;
      r.data[4] = uint8_t(sc_.duplex_mode);
      put16(&r.data[5], uint32_t(sc_.demux_lines));
      return r;
    case 0x8B:  // JPEG quantisation tables
      r.data.assign(132, 0);
      r.data[2] = 1;
      r.data[3] = 0x84;
      std::memcpy(&r.data[4], quant_y_, 64);
      std::memcpy(&r.data[68], quant_c_, 64);
      return r;
    case 0x43: {  // read-back image information
      r.data.assign(36, 0);
      uint8_t* p = r.data.data();
      if (host_header_.size() >= 20) {
        uint32_t w = be32(&host_header_[8]), h = be32(&host_header_[12]), n = be32(&host_header_[16]);
        put32(p + 4, w);
        put32(p + 8, h);
        put32(p + 12, n);
        put32(p + 18, h ? n / h : 0);
        put32(p + 22, be32(&host_header_[4]));
      }
      return r;
    }
    case 155:  // background plate, no echo
      r.data.assign(length, uint8_t(sc_.plate_level));
      return r;
    case 156:  // ultrasonic sensor raw data
      r.data.resize(length);
      for (uint32_t i = 0; i < length; ++i) r.data[i] = uint8_t(i * 7);
      return r;
    case 161: {  // button record
      r.data.assign(20, 0);
      r.data[2] = 1;
      r.data[3] = 20;
      if (button_next_ < sc_.buttons.size()) {
        const ButtonReport& b = sc_.buttons[button_next_++];
        r.data[4] = b.press;
        std::memcpy(&r.data[5], b.index, 5);
        r.data[10] = b.func;
      }
      return r;
    }
  }
  auto it = records_.find(type);
  if (it == records_.end()) {
    note("read of unknown data type " + std::to_string(type));
    return fail(kInvalidField);
  }
  r.data.assign(it->second.begin(), it->second.begin() + std::min<size_t>(length, it->second.size()));
  return r;
}

Device::Result Device::send_record(uint16_t type, const Bytes& d) {
  Result r;
  auto fail = [&](Code c) {
    r.status = kCheck;
    set_code(&r.sense, c);
    return r;
  };
  const size_t n = d.size();
  auto long_ok = [&]() { return n >= 7 && be32(&d[3]) == n; };
  static const std::map<int, size_t> fixed = {
      {0xA8, 32}, {131, 18}, {0x8B, 132}, {152, 68}, {153, 7}, {154, 36}, {160, 5}, {0x95, 10}, {0x96, 10},
      {255, 12},  {524, 8},  {525, 8},    {178, 9},  {519, 14}, {514, 39}, {224, 20}, {225, 6}, {157, 4},
      {156, 12},  {213, 6},  {527, 9},    {158, 8},  {141, 8},  {143, 8}};
  auto fx = fixed.find(type);
  if (fx != fixed.end() && n != fx->second) return fail(kLengthError);
  if (type >= 256 && type <= 277) {
    NvmTag t;
    int tag = type - 255;
    nvm_tag(tag, &t);
    if (sc_.nvm_version == 1 && tag > 10) return fail(kInvalidField);
    if (n != size_t(t.size) + 4) return fail(kLengthError);
    if (d[2] != 1 || d[3] != t.size) return fail(kInvalidField);
    sent_[type] = d;
    if (sc_.nvm_readonly) return r;
    int off = sc_.nvm_version == 1 ? t.v1_offset : t.v2_offset;
    if (off >= 0) std::memcpy(&nvm_[size_t(off)], &d[4], size_t(t.size));
    else records_[type] = d;
    return r;
  }
  switch (type) {
    case 133: {  // whole NVM record
      int v = sc_.nvm_version;
      size_t want = v == 1 ? 134 : 263;
      if (n != want) return fail(kLengthError);
      if (d[2] != v || (v == 1 ? d[3] != 134 : be16(&d[3]) != 263)) return fail(kInvalidField);
      sent_[type] = d;
      if (sc_.nvm_readonly) return r;
      if (v == 1) std::memcpy(&nvm_[4], &d[6], 128);
      else std::memcpy(&nvm_[5], &d[7], 256);
      return r;
    }
    case 0xA8: {  // clock: years since 1900, month 0-11, day, hour, minute, second
      const uint8_t* p = d.data();
      if (p[2] != 1 || p[3] != 32 || be16(p + 6) > 11 || be16(p + 8) < 1 || be16(p + 8) > 31 ||
          be16(p + 10) > 23 || be16(p + 12) > 59 || be16(p + 14) > 60 || be16(p + 4) < 70)
        return fail(kInvalidField);
      break;
    }
    case 129: {  // gamma table
      if (n < 9 || d[2] != 1 || be16(&d[3]) != n || d[6] > 2 || d[7] != 8) return fail(kInvalidField);
      if (n - 8 != 256 && n - 8 != 512) return fail(kLengthError);
      gamma_[d[6]] = Bytes(d.begin() + 8, d.end());
      break;
    }
    case 130: {  // calibration gains
      if (n != 7 + 2 * 256) return fail(kLengthError);
      if (d[6] != uint8_t(n >> 8)) return fail(kInvalidField);
      break;
    }
    case 131: break;
    case 0x8B:
      if (d[2] != 1 || d[3] != 0x84) return fail(kInvalidField);
      std::memcpy(quant_y_, &d[4], 64);
      std::memcpy(quant_c_, &d[68], 64);
      break;
    case 152:
      if (d[2] != 100 || d[3] != 68) return fail(kInvalidField);
      break;
    case 153:
      if (d[2] != 1) return fail(kInvalidField);
      break;
    case 154:
      if (d[2] != 100 || d[3] != 36) return fail(kInvalidField);
      host_header_ = d;
      break;
    case 0:
      host_image_ = d;
      sent_[type] = Bytes(d.begin(), d.begin() + std::min<size_t>(n, 64));
      return r;
    case 160:
      if (d[2] != 1 || d[3] != 5 || d[4] != 1) return fail(kInvalidField);
      lamp_state_ = 1;
      break;
    case 0x95:
    case 0x96:
    case 224:
      if (d[2] != 1 || d[3] != n) return fail(kInvalidField);
      break;
    case 255: {
      if (d[2] != 1 || d[3] != 12) return fail(kInvalidField);
      // Reset: forget the reservation and any waiting condition.
      sheet_.reset();
      unit_reserved_ = false;
      sense_pending_ = false;
      break;
    }
    case 225:
    case 213:
    case 158:
    case 141:
    case 143:
      if (d[2] != 1 || d[3] != n) return fail(kInvalidField);
      break;
    case 142:
      if (n < 4 || d[2] != 1 || d[3] != n) return fail(kInvalidField);
      break;
    case 156:
    case 157:
    case 178:
      if (d[2] != 1) return fail(kInvalidField);
      break;
    case 226:
      if ((n != 265 && n != 512) || be16(&d[3]) != n || d[2] != (n == 265 ? 1 : 2)) return fail(kInvalidField);
      break;
    case 524:
    case 525:
    case 514:
    case 516:
    case 517:
    case 518:
    case 519:
    case 140:
    case 144:
    case 240:
    case 527:
      if (!long_ok() || d[2] != 1) return fail(kInvalidField);
      break;
    case 515:
      if (n == 8 ? (d[2] != 1 || be32(&d[3]) != 1) : (!long_ok() || d[2] != 1)) return fail(kInvalidField);
      break;
    case 523:
      if (!long_ok()) return fail(kInvalidField);
      records_[523] = d;
      break;
    default:
      note("send of unknown data type " + std::to_string(type));
      return fail(kInvalidField);
  }
  sent_[type] = d;
  return r;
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
  w.scan_method = be16(p + 43);
  w.compression = p[45];
  w.variant = p[46];
  w.jpeg_arg = p[47];
  w.job_pages = be16(p + 57);
  w.feed = p[62];
  if (!compose_kind(w.composition, &w.kind, &w.bits, p[70] == 1)) return fail(kInvalidField);
  if (w.pixels == 0 || w.pixels > 60000 || w.lines == 0 || w.xres < 50 || w.xres > 1200 || w.yres < 50 ||
      w.yres > 1200 || uint64_t(w.bits) * w.pixels / 8 != w.bytes_per_line)
    return fail(kInvalidField);
  if (w.scan_method != 0 && w.scan_method != 1 && w.scan_method != 4 && w.scan_method != 5)
    return fail(kInvalidField);
  if (w.compression != 0) {
    bool gray_jpeg = w.variant == 4 && w.kind == kGray && w.bits == 8;
    bool colour_jpeg = w.variant >= 1 && w.variant <= 3 && w.kind == kColour && w.bits == 24;
    if (!w.jpeg() || !(gray_jpeg || colour_jpeg)) return fail(kInvalidField);
  }
  w.set = true;
  win_ = w;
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
  unit_reserved_ = true;
  if (mode == 2) return r;  // the job's reservation: no sheet moves
  if (sheet_) {
    bool open = false;
    for (auto& im : sheet_->images) open |= !im.ended;
    if (open) return r;  // the rear of a sheet whose front went out in an earlier reservation
    sheet_.reset();
  }
  if (mode == 3) {  // read back the image the host sent
    auto sh = std::make_unique<Sheet>();
    Image im;
    im.data = host_image_;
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
    SheetSpec fb;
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
  return r;
}

Device::Result Device::release(uint8_t mode) {
  if (sheet_) {
    bool all_ended = true, partial = false;
    for (auto& im : sheet_->images) {
      all_ended &= im.ended;
      partial |= !im.ended && im.pos > 0;
    }
    if (all_ended || partial || sheet_->aborted || mode == 1 || mode == 2) sheet_.reset();
  }
  if (mode == 2) unit_reserved_ = false;
  return Result{};
}

bool Device::make_image(const PageSource& src, const SheetSpec& spec, Image* img, std::string* err) {
  Geometry g;
  g.pixels = win_.pixels;
  g.kind = win_.kind;
  g.bits = win_.bits;
  g.xres = win_.xres;
  g.yres = win_.yres;
  uint64_t lines = win_.lines == 0xFFFFFFFFu ? uint64_t(11 * win_.yres) : win_.lines;
  if (spec.height_in > 0) {
    uint64_t want = uint64_t(spec.height_in * win_.yres + 0.5);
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
  img->end = spec.end;
  img->fields.width = g.pixels;
  img->fields.height = g.lines;
  img->fields.bytes_per_line = uint32_t(g.bytes_per_line());
  img->fields.scan_mode = win_.scan_mode_word();
  if (win_.jpeg()) {
    RgbImage rgb;
    if (!render_rgb(src, g.pixels, g.lines, g.xres, g.yres, &rgb, err)) return false;
    apply_lut(&rgb, lut);
    JpegSettings js;
    js.gray = win_.variant == 4;
    // Sampling as the job engine sizes its tables: 4:2:0 for the first colour variant, 4:2:2 otherwise.
    js.h_samp = 2;
    js.v_samp = win_.variant == 1 ? 2 : 1;
    js.quant_y = quant_y_;
    js.quant_c = quant_c_;
    if (!encode_jpeg(rgb, js, &img->data, err)) return false;
  } else if (!render_page(src, g, lut, &img->data, err)) {
    return false;
  }
  img->fields.size = uint32_t(img->data.size());
  return true;
}

bool Device::start_sheet(int number, const SheetSpec& spec, std::string* err) {
  auto sh = std::make_unique<Sheet>();
  sh->number = number;
  bool duplex = win_.scan_method == 4;
  if (!duplex) {
    Image im;
    if (!make_image(win_.scan_method == 5 ? spec.rear : spec.front, spec, &im, err)) return false;
    sh->images.push_back(std::move(im));
  } else {
    Image front, rear;
    if (!make_image(spec.front, spec, &front, err) || !make_image(spec.rear, spec, &rear, err)) return false;
    int mode = sc_.duplex_mode;
    if (mode >= 1 && mode <= 3) {
      // One stream: blocks of the de-interleave size, front first.
      size_t block = size_t(sc_.demux_lines) * front.fields.bytes_per_line;
      if (block == 0 || win_.jpeg()) {
        *err = "interleaved duplex needs raw data";
        return false;
      }
      Image both = front;
      both.data.clear();
      size_t fp = 0, rp = 0;
      while (fp < front.data.size() || rp < rear.data.size()) {
        size_t a = std::min(block, front.data.size() - fp), b = std::min(block, rear.data.size() - rp);
        both.data.insert(both.data.end(), front.data.begin() + long(fp), front.data.begin() + long(fp + a));
        both.data.insert(both.data.end(), rear.data.begin() + long(rp), rear.data.begin() + long(rp + b));
        fp += a;
        rp += b;
      }
      sh->images.push_back(std::move(both));
    } else {
      sh->alternate = mode == 0 || mode == 7;
      sh->images.push_back(std::move(front));
      sh->images.push_back(std::move(rear));
    }
  }
  sheet_ = std::move(sh);
  return true;
}

Device::Result Device::read_image(uint32_t length) {
  Result r;
  auto fail = [&](Code c) {
    r.status = kCheck;
    set_code(&r.sense, c);
    return r;
  };
  if (!sheet_) return fail(kSequenceError);
  Sheet& sh = *sheet_;
  size_t idx = sh.images.size();
  for (size_t k = 0; k < sh.images.size(); ++k) {
    size_t i = sh.alternate ? (sh.turn + k) % sh.images.size() : k;
    if (!sh.images[i].ended) {
      idx = i;
      break;
    }
  }
  if (idx == sh.images.size()) return fail(kSequenceError);
  Image& im = sh.images[idx];
  if (sh.alternate) sh.turn = idx + 1;
  size_t take = std::min<size_t>(length, im.data.size() - im.pos);
  r.data.assign(length, 0);
  std::memcpy(r.data.data(), im.data.data() + im.pos, take);
  uint64_t before = sh.delivered;
  im.pos += take;
  sh.delivered += take;
  bool front = idx == 0;
  const uint64_t half = sh.images[0].data.size() / 2;
  auto crossed = [&](const Fault* f, uint64_t dflt) {
    uint64_t at = f->at >= 0 ? uint64_t(f->at) : dflt;
    return before <= at && at < sh.delivered;
  };
  // Conditions in the middle of a sheet.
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
  if (im.pos < im.data.size()) return r;
  // The page ends in this block.
  im.ended = true;
  Code c = end_code(im.end);
  if (mf_detect && mf->at < 0 && front) c = {0, 0x80, 0x16};
  r.sense = im.fields;
  r.sense.info = uint32_t(take);
  if (front) last_front_bytes_ = im.data.size();
  return fail(c);
}

bool Device::interrupt_report(uint8_t out[8]) {
  std::memset(out, 0, 8);
  if (button_next_ >= sc_.buttons.size()) return false;
  const ButtonReport& b = sc_.buttons[button_next_++];
  out[0] = b.press;
  std::memcpy(out + 1, b.index, 5);
  out[6] = b.func;
  return true;
}

void Device::link_button_block(uint8_t out[20]) {
  std::memset(out, 0, 20);
  interrupt_report(out + 4);
}

}  // namespace qvemu
