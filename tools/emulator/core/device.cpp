/*
 * Plays the device side of a command link from a scenario. command() takes a 12-byte block and
 * either answers at once or waits for host data, which write() gathers until the announced length
 * is in. Both paths end in finish(), which lays the reply data, the status bytes and the
 * scenario's faults into one buffer that read() drains piece by piece. A failed command leaves its
 * sense behind until a request-sense command fetches and clears it.
 */
#include "device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "device_internal.h"
#include "jpeg_out.h"
#include "records.h"

namespace qvemu {

using namespace detail;

namespace {

// For these record types finish() overwrites the first two reply bytes with the command's control
// id; types 0, 154 and 155 keep their data as built.
bool echoes(uint16_t type) { return type != 0 && type != 154 && type != 155; }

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

Device::Device(Scenario scenario) : sc_(std::move(scenario)) {
  inquiry_ = build_inquiry(sc_);
  nvm_ = build_nvm(sc_);
  records_ = build_records(sc_);
  busy_left_ = 0;
  // Busy faults add up: two with counts 2 and 3 give 5.
  for (auto& f : sc_.faults)
    if (f.kind == FaultKind::Busy) busy_left_ += f.count;
  lamp_state_ = sc_.lamp_state;
  lamp_warm_left_ = sc_.lamp_warm_reads;
  default_quant_tables(quant_y_, quant_c_);
  if (!sc_.log_path.empty()) {
    // Appended; a link planted in place of the log is not followed.
    int fd = ::open(sc_.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // On success the stream owns the descriptor and the destructor's fclose closes it; on
      // failure it must be closed here.
      log_file_ = fdopen(fd, "a");
      if (!log_file_) ::close(fd);
    }
    if (log_file_) std::setvbuf(log_file_, nullptr, _IOLBF, 0);
  }
}

Device::~Device() {
  if (log_file_) std::fclose(log_file_);
}

// A no-paper fault empties the feeder whatever the sheet list holds. Otherwise the position is
// capped at the list size, since the unsigned subtraction would wrap: 3 sheets at position 5 give
// 0.
int Device::sheets_left() const {
  for (auto& f : sc_.faults)
    if (f.kind == FaultKind::NoPaper) return 0;
  return int(sc_.sheets.size() - std::min(next_sheet_, sc_.sheets.size()));
}

// Does not use the fault up, so repeated calls find it again; take_placed_fault() hands each one
// out once.
const Fault* Device::sheet_fault(FaultKind k, int sheet) const {
  for (auto& f : sc_.faults)
    if (f.kind == k && f.sheet == sheet && f.on == FaultPlace::Read) return &f;
  return nullptr;
}

const Fault* Device::take_placed_fault(FaultKind k, FaultPlace on, int sheet) {
  // The flags run parallel to the scenario's faults; resizing keeps those already set.
  fired_.resize(sc_.faults.size());
  for (size_t i = 0; i < sc_.faults.size(); ++i) {
    const Fault& f = sc_.faults[i];
    if (f.kind == k && f.on == on && f.sheet == sheet && !fired_[i]) {
      fired_[i] = true;
      return &f;
    }
  }
  return nullptr;
}

// A multi-feed or skew the device reports at a release or a media check (when the window
// enables its detection), or a failing media check; true when one is reported.
bool Device::placed_condition(FaultPlace on, int sheet, Result* r) {
  auto report = [&](Code c) {
    r->status = kCheck;
    set_code(&r->sense, c);
    return true;
  };
  if (on == FaultPlace::Media)
    if (const Fault* f = take_placed_fault(FaultKind::MediaFail, FaultPlace::Read, sheet))
      return report(Code{uint8_t(f->key), uint8_t(f->code >> 8), uint8_t(f->code)});
  // Detection is tested first because taking the fault marks it as fired: with detection off it
  // stays available for a later window.
  if (win_.multifeed_detected() && take_placed_fault(FaultKind::MultiFeed, on, sheet)) return report(kMultiFeed);
  if (win_.skew_detected() && take_placed_fault(FaultKind::Skew, on, sheet)) return report(kSkew);
  return false;
}

// Matches the running number that command() gives each block, and leaves the fault in place.
const Fault* Device::cmd_fault(FaultKind k, uint64_t cmd) const {
  for (auto& f : sc_.faults)
    if (f.kind == k && uint64_t(f.cmd) == cmd) return &f;
  return nullptr;
}

void Device::note(const std::string& text) {
  if (log_file_) std::fprintf(log_file_, "note %s\n", text.c_str());
}

long Device::ms_since_link_closed() const {
  if (!link_closed_) return -1;
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *link_closed_)
                  .count());
}

// Drops a half-done exchange but keeps a pending sense, which can still be fetched afterwards. The
// note comes first because clearing the buffers removes what it tests.
void Device::reset_link() {
  if (out_expected_ || pending()) note("exchange dropped by the carrier");
  out_expected_ = 0;
  out_.clear();
  in_.clear();
  in_pos_ = 0;
  in_fails_ = false;
}

// Hands the stall out once; a new command also discards one not taken.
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
  // The block was zeroed first, so a short one leaves zeros behind its bytes and a long one is cut
  // at 12. Either is then refused, but still logged with its opcode.
  std::memcpy(cdb_, block, std::min<size_t>(n, 12));
  ++commands_;
  cur_ = LogEntry{};
  cur_.index = commands_;
  std::memcpy(cur_.cdb, cdb_, 12);
  cur_.op = cdb_[0];
  cur_.ctrl = be16(cdb_ + 1);
  cur_.type = be16(cdb_ + 3);
  cur_.control = cdb_[11];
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
    // The transfer direction depends on byte 9: value 2 sends data to the device, other values
    // read from it.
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
    // finish() sizes the reply from this length, so zero leaves only the status and avoids a huge
    // allocation.
    cur_.length = 0;  // refused before any data moves
    Result r;
    r.status = kCheck;
    set_code(&r.sense, kLengthError);
    finish(std::move(r));
    return;
  }
  if (out_len) {
    out_expected_ = out_len;
    // Reserves at most 1 MiB up front, however much the host announces; the buffer grows as data
    // really arrives.
    out_.reserve(std::min<uint32_t>(out_len, 1u << 20));
    return;
  }
  // A zero-length read still goes through its handler for the side effects: a request sense of
  // length 0 clears the sense.
  if (in_len || cdb_[0] == kOpRequestSense || cdb_[0] == kOpInquiry || cdb_[0] == kOpRead ||
      cdb_[0] == kOpMediaCheck) {
    finish(handle_in(cdb_, in_len));
    return;
  }
  finish(handle_nodata(cdb_));
}

// Data may come in pieces: with 8 bytes announced, writes of 5 and 3 take the count from 8 to 3 to
// 0, and the last one runs the command. Bytes beyond the count are dropped with a note.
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
    cur_.out.assign(out_.begin(), out_.begin() + long(std::min<size_t>(out_.size(), kLoggedOut)));
    // Media-check data is logged but reaches no handler.
    Result r = cdb_[0] == kOpMediaCheck ? Result{} : handle_out(cdb_, out_);
    finish(std::move(r));
  }
}

long Device::read(uint8_t* out, size_t n) {
  size_t avail = pending();
  // The failure shows only after the bytes that did arrive are drained, and stays until the next
  // command or link reset.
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
    // The host gets exactly the length it asked for, even with a failed status: short data is
    // padded with zeros, long data cut. The control id goes in afterwards, when room for it is
    // certain.
    r.data.resize(in_len, 0);
    if (echoes(cur_.type) && in_len >= 2) put16(r.data.data(), ctrl);
  }
  // A later good command does not clear this; a later failure replaces it.
  if (r.status == kCheck) {
    sense_ = r.sense;
    sense_pending_ = true;
  }
  // Faults of this exchange.
  uint8_t status[kStatusBytes];
  put16(status, ctrl);
  status[2] = r.status;
  if (cmd_fault(FaultKind::WrongCtrlId, cur_.index)) put16(status, uint16_t(ctrl ^ 0x5A5A));
  // Changes only the status sent and logged; the sense was already settled by the real result.
  if (const Fault* f = cmd_fault(FaultKind::BadStatus, cur_.index)) status[2] = uint8_t(f->value);
  in_ = std::move(r.data);
  if (cmd_fault(FaultKind::ShortReply, cur_.index)) {
    // Half of the data arrives, then the transfer breaks.
    in_.resize(in_.size() / 2);
    // No status follows: of 10 data bytes, 5 arrive and the next read returns -1.
    in_fails_ = true;
  } else if (stall_.drop) {
    in_.clear();
    in_fails_ = true;
  } else {
    in_.insert(in_.end(), status, status + kStatusBytes);
  }
  in_pos_ = 0;
  cur_.in_length = in_len;
  cur_.status = status[2];
  if (r.status == kCheck) {
    cur_.sense = uint16_t(r.sense.asc << 8 | r.sense.ascq);
    cur_.sense_key = r.sense.key;
  }
  // Beyond this cap entries are missing from memory but still go to the log file.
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
  // The dots mark a cut of the bytes kept in the entry; len= holds the announced length.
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

// Bytes 0 to 3 stay zero here, leaving the first two free for the control id.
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
      // With nothing pending the reply reports an empty sense. The bytes are built before the
      // clearing below, so each sense is reported once.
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
      if (cdb[9] != 3 && placed_condition(FaultPlace::Media, last_fed_, &r)) return r;
      // The answer sits in byte 4, so a shorter reply leaves it out.
      if (length > 4) {
        if (cdb[9] == 3) r.data[4] = uint8_t(sc_.lcd_selection);
        else r.data[4] = (win_.set && win_.scan_method == 0) || sheets_left() > 0 || (sheet_ && sheet_->carried) ? 1 : 0;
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

// Runs once the whole announced length is in, so the handlers see complete data.
Device::Result Device::handle_out(const uint8_t* cdb, const Bytes& data) {
  if (cdb[0] == kOpSetWindow) return set_window(data);
  return send_record(be16(cdb + 3), data);
}

}  // namespace qvemu
