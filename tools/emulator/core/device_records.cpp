// Device records: reads and sends by data type, and the button reports.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "device_internal.h"
#include "records.h"

namespace qvemu {

using namespace detail;

// Answers typed data reads from an emulated device's state and checks the typed blocks a host
// sends before storing them. Sends feed later reads: an NVM write, quantisation tables, an image
// header or a control request changes what read_record returns afterwards. Some reads change state
// too, counting down lamp warm-up and calibration busy time or using up a button report. The
// calibration loop needs read 111, send 96, then reads of 109; a control answer needs a control
// request first. A refusal comes back as check status with a sense code, not as an exception.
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
  // Types 256 to 277 map to tags 1 to 22, so type 259 is tag 4. A version 1 device refuses tags
  // above 10, which starts at type 266.
  if (type >= 256 && type <= 277) {  // NVM tag
    NvmTag t;
    int tag = type - 255;
    nvm_tag(tag, &t);
    int off = sc_.nvm_version == 1 ? t.v1_offset : t.v2_offset;
    if (sc_.nvm_version == 1 && tag > 10) return fail(kInvalidField);
    r.data.assign(size_t(t.size) + 4, 0);
    r.data[2] = 1;
    r.data[3] = uint8_t(t.size);
    // A negative offset means the tag has no place in nvm_ for this version. Its value then comes
    // from the block send_record kept in records_, or stays zero if there is none.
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
      // The countdown runs after the state has been put in the reply. With state 2 and
      // lamp_warm_left_ at 2, two reads report 2 and the third reports 1. A counter that starts at
      // 0 leaves the state alone.
      if (lamp_state_ == 2 && lamp_warm_left_ > 0 && --lamp_warm_left_ == 0) lamp_state_ = 1;
      return r;
    case 96: {  // calibration description
      const CalibrationSetup& c = sc_.cal;
      r.data.assign(36, 0);
      uint8_t* p = r.data.data();
      p[2] = 1;
      p[3] = 36;
      put16(p + 4, uint32_t(c.width));
      p[6] = uint8_t(c.sample);
      p[7] = uint8_t(c.lines);
      // A scenario value of 0 or more overrides this byte; a negative one means it is derived from
      // the calibration settings. The flags byte below works the same way.
      p[8] = uint8_t(c.byte8 >= 0 ? c.byte8 : sc_.calibration ? 0 : 3);
      p[9] = uint8_t(c.flags >= 0 ? c.flags : sc_.calibration_per_colour ? 0x01 : 0x00);
      put16(p + 13, uint32_t(c.targets[0]));
      put16(p + 15, uint32_t(c.targets[1]));
      put16(p + 17, uint32_t(c.targets[2]));
      return r;
    }
    case 97:
    case 98: {  // white-reference samples
      Bytes samples = calibration_samples();
      r.data.assign(5, 0);
      r.data[2] = 1;
      r.data.insert(r.data.end(), samples.begin(), samples.end());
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
      // The header is the block stored by a send of type 154. With fewer than 20 bytes held, the
      // whole reply stays zero.
      if (host_header_.size() >= 20) {
        uint32_t w = be32(&host_header_[8]), h = be32(&host_header_[12]), n = be32(&host_header_[16]);
        put32(p + 4, w);
        put32(p + 8, h);
        put32(p + 12, n);
        // Bytes per line is the size over the height, so 5000 bytes in 50 lines gives 100. A
        // height of 0 gives 0 instead of a division by zero.
        put32(p + 18, h ? n / h : 0);
        put32(p + 22, be32(&host_header_[4]));
      }
      return r;
    }
    case 111:  // calibration loop: passes to run
      r.data.assign(8, 0);
      put32(&r.data[4], uint32_t(sc_.cal_passes));
      // Reading the pass count disarms the loop, so status reads of type 109 are refused until a
      // type 96 send starts it again.
      cal_started_ = false;
      return r;
    case 109:  // calibration loop: a pass's status, busy until the device is done
      if (!cal_started_) {
        note("calibration status read before the start command");
        return fail(kSequenceError);
      }
      r.data.assign(8, 0);
      // Each status read uses up one busy answer. With cal_busy at 1, the first read after the
      // start has 1 in byte 4 and the next has 0.
      if (cal_busy_left_ > 0) {
        --cal_busy_left_;
        r.data[4] = 1;
      }
      return r;
    case 153: {  // control answer: the raw data's geometry
      if (control_request_.empty()) {
        note("control answer read before a control request");
        return fail(kSequenceError);
      }
      r.data.assign(36, 0);
      put16(&r.data[4], uint32_t(sc_.raw_pixels));
      put16(&r.data[6], 0x8000);  // planar colour lines
      std::memcpy(&r.data[8], &control_request_[4], 2);  // the request's first word, echoed
      return r;
    }
    case 154: {  // raw data: planar colour lines (R run, G run, B run), no echo
      const size_t run = size_t(sc_.raw_pixels);
      r.data.resize(length);
      for (size_t i = 0; i < length; ++i) {
        const size_t line = i / (3 * run), channel = i % (3 * run) / run, x = i % run;
        r.data[i] = uint8_t(x * 3 + line * 11 + channel * 80);
      }
      return r;
    }
    case 155:  // background plate, no echo
      r.data = read_plate(length);
      return r;
    case 156:  // ultrasonic sensor raw data
      r.data.resize(length);
      for (uint32_t i = 0; i < length; ++i) r.data[i] = uint8_t(i * 7);
      return r;
    case 161: {  // button record
      r.data.assign(20, 0);
      r.data[2] = 1;
      r.data[3] = 20;
      // The position in the button list is shared with interrupt_report, so a report goes out
      // once, by whichever path asks first. When the list is used up, bytes 4 onward stay zero and
      // the read still succeeds.
      if (button_next_ < sc_.buttons.size()) {
        const ButtonReport& b = sc_.buttons[button_next_++];
        r.data[4] = b.press;
        std::memcpy(&r.data[5], b.index, 5);
        r.data[10] = b.func;
      }
      return r;
    }
  }
  // Only types not answered above get here. The reply is cut to the requested length, so a host
  // can read a short head to learn a record's total length and then read it whole.
  auto it = records_.find(type);
  if (it == records_.end()) {
    note("read of unknown data type " + std::to_string(type));
    return fail(kInvalidField);
  }
  r.data.assign(it->second.begin(), it->second.begin() + std::min<size_t>(length, it->second.size()));
  return r;
}

// Builds the sample bytes that reads of types 97 and 98 put behind their 5-byte head. The size is
// lines times width times bytes per sample: 3 lines of 4 one-byte samples make 12 bytes. The
// result depends on the scenario alone, or on its samples file, so repeated calls agree while that
// file is unchanged.
Bytes Device::calibration_samples() const {
  const CalibrationSetup& c = sc_.cal;
  const size_t count = size_t(c.lines) * size_t(c.width), size = count * size_t(c.sample);
  if (!c.samples_file.empty()) {
    // At most the described size is taken; a short file is padded with zeros.
    Bytes b(size, 0);
    // A file that cannot be opened gives all zeros, with no error reported.
    std::ifstream f(c.samples_file, std::ios::binary);
    if (f) f.read(reinterpret_cast<char*>(b.data()), std::streamsize(size));
    return b;
  }
  Bytes b(size, 0);
  for (size_t i = 0; i < count; ++i) {
    // The ripple adds 0 to 960, so values run from 0xE000 to 0xE3C0 and repeat every 61 samples.
    // Sample 1 is 0xE000 + 37 * 16 = 0xE250.
    uint32_t v = 0xE000 + ((i * 37) % 61) * 16;  // a white level with a fixed ripple
    // The last sample of each group of c.outliers is replaced, dark in even groups and bright in
    // odd ones. With 5, sample 4 becomes 0x0100 and sample 9 becomes 0xFFFF.
    if (c.outliers > 0 && i % size_t(c.outliers) == size_t(c.outliers) - 1) v = (i / size_t(c.outliers)) % 2 ? 0xFFFF : 0x0100;
    if (c.sample == 2) {
      // Two-byte samples go low byte first, unlike the record fields written with put16. One-byte
      // samples keep just the high byte.
      b[2 * i] = uint8_t(v);
      b[2 * i + 1] = uint8_t(v >> 8);
    } else if (c.sample == 1) {
      b[i] = uint8_t(v >> 8);
    } else {
      for (size_t k = 0; k < size_t(c.sample); ++k) b[i * size_t(c.sample) + k] = uint8_t(v >> (8 * (k % 2)));
    }
  }
  return b;
}

// Checks run in order: fixed length, NVM tag, then the type's own case. Within a case every check
// comes before the first store, so a refused block leaves the stored state as it was; keep that
// order when adding a type.
Device::Result Device::send_record(uint16_t type, const Bytes& d) {
  Result r;
  auto fail = [&](Code c) {
    r.status = kCheck;
    set_code(&r.sense, c);
    return r;
  };
  const size_t n = d.size();
  // Tests a four-byte total length in bytes 3 to 6. The size test must come first, or be32 could
  // read past a short block.
  auto long_ok = [&]() { return n >= 7 && be32(&d[3]) == n; };
  // Exact block lengths by type, tested before any byte is read. The cases for these types index
  // into d relying on it; a type not listed must check n in its own case first.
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
    // A read-only device still accepts the write and logs it in sent_, but later reads return the
    // old value.
    if (sc_.nvm_readonly) return r;
    int off = sc_.nvm_version == 1 ? t.v1_offset : t.v2_offset;
    if (off >= 0) std::memcpy(&nvm_[size_t(off)], &d[4], size_t(t.size));
    else records_[type] = d;
    return r;
  }
  switch (type) {
    case 133: {  // whole NVM record
      int v = sc_.nvm_version;
      // Version 2 needs a two-byte length field because 263 does not fit in one byte.
      size_t want = v == 1 ? 134 : 263;
      if (n != want) return fail(kLengthError);
      if (d[2] != v || (v == 1 ? d[3] != 134 : be16(&d[3]) != 263)) return fail(kInvalidField);
      sent_[type] = d;
      if (sc_.nvm_readonly) return r;
      // The body sits two bytes further into the sent block than in nvm_: 6 against 4 in version
      // 1, 7 against 5 in version 2. Those two extra bytes are checked by nothing here and are not
      // stored in nvm_.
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
    case 129: {  // gamma table: 256 or 512 entries
      if (n < 9 || d[2] != 1 || be16(&d[3]) != n || d[6] > 2 || d[7] != 8) return fail(kInvalidField);
      if (n - 8 != 256 && n - 8 != 512) return fail(kLengthError);
      // gamma_ holds the latest table for each index 0 to 2, while set_up_blocks_ keeps every
      // accepted block in arrival order, resends included.
      gamma_[d[6]] = Bytes(d.begin() + 8, d.end());
      set_up_blocks_.emplace_back(type, d);
      break;
    }
    case 130: {  // calibration gains: one line of the description's width
      const size_t want = 7 + 2 * size_t(sc_.cal.width);
      if (n != want) return fail(kLengthError);
      // Byte 6 must be the high byte of the block's total length. A width of 300 makes 607 bytes,
      // 0x25F, so it must be 2.
      if (d[6] != uint8_t(want >> 8)) return fail(kInvalidField);
      set_up_blocks_.emplace_back(type, d);
      break;
    }
    case 131:
      set_up_blocks_.emplace_back(type, d);
      break;
    case 0x8B:
      if (d[2] != 1 || d[3] != 0x84) return fail(kInvalidField);
      std::memcpy(quant_y_, &d[4], 64);
      std::memcpy(quant_c_, &d[68], 64);
      break;
    case 152:
      if (d[2] != 100 || d[3] != 68) return fail(kInvalidField);
      take_process_block(d);
      set_up_blocks_.emplace_back(type, d);
      break;
    case 153:
      if (d[2] != 1) return fail(kInvalidField);
      break;
    case 96:  // calibration loop: start
      if (n != 8 || d[3] != 8) return fail(n != 8 ? kLengthError : kInvalidField);
      cal_started_ = true;
      cal_busy_left_ = sc_.cal_busy;
      break;
    case 147:  // control request
      if (n != 20) return fail(kLengthError);
      if (d[2] != 1 || d[3] != 20) return fail(kInvalidField);
      control_request_ = d;
      break;
    case 154:
      if (d[2] != 100 || d[3] != 36) return fail(kInvalidField);
      host_header_ = d;
      break;
    case 0:
      host_image_ = d;
      // Only the first 64 bytes go into sent_; the full image is in host_image_. The early return
      // keeps the general store at the end from replacing this with the whole block.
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
      queued_.reset();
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
      // Length and version go together: 265 bytes only with version 1, 512 only with version 2.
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
      // An 8-byte block must carry 1 in its length field; any other size must carry its total
      // length. An 8-byte block with 8 in the field is therefore refused.
      if (n == 8 ? (d[2] != 1 || be32(&d[3]) != 1) : (!long_ok() || d[2] != 1)) return fail(kInvalidField);
      break;
    case 523:
      if (!long_ok()) return fail(kInvalidField);
      // Storing in records_ as well makes a later read of type 523 return this block.
      records_[523] = d;
      break;
    default:
      note("send of unknown data type " + std::to_string(type));
      return fail(kInvalidField);
  }
  sent_[type] = d;
  return r;
}

// The image-process block: side code in bytes 4-5 (host order: the host's word as it
// stands); 0 both sides (or the front of a one-side job), 1 the rear.
void Device::take_process_block(const Bytes& d) {
  uint16_t side;
  std::memcpy(&side, &d[4], sizeof side);
  DeviceProcess p;
  p.orient = d[15] != 0;
  p.crop = d[16] != 0;
  for (int i = 0; i < 4; ++i) {
    const uint16_t v = be16(&d[size_t(17 + 2 * i)]);
    // Margins are sign and magnitude, not two's complement: 0x8005 is -5 and 0x0005 is 5.
    p.margin[i] = v & 0x8000 ? -int(v & 0x7FFF) : int(v);
  }
  p.quarter_turns = d[25] <= 3 ? d[25] : 0;
  // Side 0 overwrites both entries, so a separate rear block takes effect only if it arrives after
  // it.
  if (side == 0) hw_[0] = hw_[1] = p;
  else hw_[1] = p;
}

// Hands out the next button report as 8 bytes: press, five index bytes, func and a zero. With none
// left it returns false and out is all zeros.
bool Device::interrupt_report(uint8_t out[8]) {
  std::memset(out, 0, 8);
  if (button_next_ >= sc_.buttons.size()) return false;
  const ButtonReport& b = sc_.buttons[button_next_++];
  out[0] = b.press;
  std::memcpy(out + 1, b.index, 5);
  out[6] = b.func;
  return true;
}

// Places the same report at bytes 4 to 11 of a 20-byte block, using it up. The return value is not
// needed, since an empty list leaves the whole block zero.
void Device::link_button_block(uint8_t out[20]) {
  std::memset(out, 0, 20);
  interrupt_report(out + 4);
}

}  // namespace qvemu
