// The emulated scanner: answers the 12-byte command protocol on a byte stream.
//
// A front door hands every command block to command(), the data the host sends
// to write(), and takes what the device sends back (data, then the 3 status bytes)
// with read(). One Device is one scanner; the front door serialises calls.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "coded_cache.h"
#include "page.h"
#include "scenario.h"

namespace qvemu {

// Operation codes of the command set.
enum Opcode : uint8_t {
  kOpRead = 0xA8,
  kOpSend = 0xAA,
  kOpInquiry = 0xE2,
  kOpRequestSense = 0xE3,
  kOpSetWindow = 0xE4,
  kOpReserveUnit = 0xE6,
  kOpReleaseUnit = 0xE7,
  kOpMediaCheck = 0xE8,
};

constexpr size_t kSenseLength = 44;
constexpr uint32_t kMaxTransfer = 256u << 20;
constexpr size_t kLoggedOut = 64u << 10;
// Raw, YCC and JBIG pages up to this size are drawn once and kept for the next sheets
// that show them (both sides of a sheet: an A4 side at 300 dpi in colour is 29 MB).
constexpr uint64_t kKeptPageBytes = 32ull << 20;
constexpr size_t kKeptPages = 2;
// Raw pages longer than this (long paper) are made a line at a time as they are read.
constexpr uint32_t kKeptPageInches = 17;

struct Sense {
  uint8_t key = 0, asc = 0, ascq = 0;
  uint32_t info = 0;
  uint32_t width = 0, height = 0, size = 0;
  uint16_t dri = 0;
  uint32_t bytes_per_line = 0, scan_mode = 0;
};

// One page side the device made for a sheet, as it serves it.
struct ManifestEntry {
  int sheet = 0;        // 1-based in feeding order; 0 = the calibration sheet
  bool rear = false;
  std::string side = "front";  // front, rear, ir, uv
  uint64_t bytes = 0;
  std::string sha256;   // lower-case hex of the page's bytes
};

// One command as the device received and answered it.
struct LogEntry {
  uint64_t index = 0;        // 1-based command number
  uint8_t cdb[12] = {};
  uint8_t op = 0;
  uint16_t ctrl = 0;         // control identifier of bytes 1-2
  uint16_t type = 0;         // data type of bytes 3-4
  uint32_t length = 0;       // transfer length the device took from the block
  uint8_t control = 0;       // byte 11
  Bytes out;                 // data the host sent (the first kLoggedOut bytes)
  uint32_t in_length = 0;    // data bytes the device sent
  uint8_t status = 0;        // status byte sent
  uint16_t sense = 0;        // ASC/ASCQ of a check condition (0 otherwise)
  uint8_t sense_key = 0;
};

// Window parameters the device took from the set-window block.
struct Window {
  bool set = false;
  Bytes block;
  uint32_t left = 0, top = 0, width = 0, length = 0;  // 1/300 inch
  uint16_t xres = 0, yres = 0;
  uint32_t pixels = 0, lines = 0, bytes_per_line = 0;
  uint32_t composition = 0;
  uint8_t planes_bits = 0;   // bytes 39-42 bits 24-25: infrared, ultraviolet with the image
  uint16_t scan_method = 0;
  uint8_t compression = 0, variant = 0, jpeg_arg = 0;
  uint16_t job_pages = 0;
  uint8_t feed = 0;          // byte 62
  uint8_t colour_filter = 0;  // byte 55 bits 4-1 (one-channel windows)
  int kind = kGray;
  int bits = 8;
  bool jpeg() const { return compression == 3 || compression == 4; }
  bool jbig() const { return compression == 5 || compression == 6; }
  bool ycc() const { return compression == 1 || compression == 2; }
  bool multifeed_continues() const { return (feed & 0x08) == 0; }
  bool multifeed_detected() const { return (feed & 0x1C) != 0; }
  bool skew_detected() const { return (feed & 0xE0) != 0; }
  bool skew_continues() const { return (feed & 0xE0) == 0xA0; }
  bool continuous() const { return (feed & 0x01) != 0; }  // continuous scanning in batch mode
  // The image of the planes (3-byte pixels: a filler, infrared, ultraviolet) of the last sheet.
  bool planes() const { return planes_bits != 0 && (composition == 0x400 || composition == 0x800); }
  uint32_t scan_mode_word() const;
};

struct Stall {
  int ms = 0;
  bool drop = false;
};

class Device {
 public:
  explicit Device(Scenario scenario);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // One command block (12 bytes expected).
  void command(const uint8_t* block, size_t n);
  // Host-to-device data of the current command.
  void write(const uint8_t* data, size_t n);
  // Device-to-host bytes: at most n; 0 when nothing waits; -1 when the transfer fails.
  long read(uint8_t* out, size_t n);
  size_t pending() const { return in_.size() - in_pos_; }
  bool awaiting_data() const { return out_expected_ > 0; }
  // A stall the front door makes before it serves the next read (taken once).
  Stall take_stall();
  // Button report of the interrupt endpoint; false when none is queued.
  bool interrupt_report(uint8_t out[8]);
  // The 20-byte button block of a bulk read with no command pending (scan link).
  void link_button_block(uint8_t out[20]);
  // The carrier broke: forget the exchange in progress.
  void reset_link();
  // A free-text line in the command log (front-door events).
  void note(const std::string& text);
  // The scan link's pause between links: a greeted link closed now; the milliseconds
  // since the last one closed (-1 when none has).
  void mark_link_closed() { link_closed_ = std::chrono::steady_clock::now(); }
  long ms_since_link_closed() const;

  const Scenario& scenario() const { return sc_; }
  const std::vector<LogEntry>& log() const { return log_; }
  // Every page side made, in order; also a "page" line in the command log.
  const std::vector<ManifestEntry>& manifest() const { return manifest_; }
  const Window& window() const { return win_; }
  const Bytes& inquiry() const { return inquiry_; }
  const Bytes& nvm() const { return nvm_; }
  // Records the host sent, by data type (last one of each).
  const std::map<int, Bytes>& sent() const { return sent_; }
  // Every gamma (129), gain (130), matrix (131) and image-process (152) block accepted, in order.
  const std::vector<std::pair<int, Bytes>>& set_up_blocks() const { return set_up_blocks_; }
  // The processing the host asked for, by side (0 front, 1 rear).
  const DeviceProcess& process(int side) const { return hw_[side ? 1 : 0]; }
  // The calibration samples the device sends (data types 97 and 98), after the 5-byte head.
  Bytes calibration_samples() const;
  int sheets_left() const;

 private:
  struct Result;
  struct Image;
  struct Sheet;

  Result handle_in(const uint8_t* cdb, uint32_t length);
  Result handle_out(const uint8_t* cdb, const Bytes& data);
  Result handle_nodata(const uint8_t* cdb);
  Result read_record(uint16_t type, uint32_t length);
  Result read_image(uint32_t length);
  Bytes read_plate(uint32_t length);
  Result send_record(uint16_t type, const Bytes& data);
  Result set_window(const Bytes& data);
  Result reserve(uint8_t mode);
  Result release(uint8_t mode);
  bool start_sheet(int number, const SheetPlan& plan, std::string* err);
  bool feed_next_sheet();
  bool carries() const;
  void carry_next_page(Bytes* block, size_t from, size_t idx);
  bool make_image(const PageSource& src, const SheetPlan& plan, bool rear, Image* img, std::string* err);
  bool make_side(int number, const PageSource& src, const SheetPlan& plan, bool rear, Image* img,
                 std::string* err);
  void take_process_block(const Bytes& block);
  void make_empty_image(const SheetPlan& plan, Image* img) const;
  PageEnd side_end(const SheetPlan& plan) const;
  void finish(Result r);
  void write_log_line(const LogEntry& e);
  // A JPEG or JBIG page is kept beside the log whole (whole_jpeg) or as served.
  void record_page(int sheet, const char* side, Image& im);
  // The page drawn (and coded by make) once and kept under key; an empty key keeps nothing.
  bool kept_page(const std::string& key, const std::function<bool(CodedPage*)>& make,
                 std::shared_ptr<const CodedPage>* out);
  bool make_planes(const SheetPlan& plan, int number, std::string* err);
  // drawn: the page already drawn (processed by the device), coded as it is.
  bool make_jpeg_page(const PageSource& src, const Geometry& g, const uint8_t* const lut[3], Image* img,
                      std::string* err, RgbImage* drawn = nullptr);
  const Fault* sheet_fault(FaultKind k, int sheet) const;  // faults of image reads
  const Fault* take_placed_fault(FaultKind k, FaultPlace on, int sheet);  // once each
  bool placed_condition(FaultPlace on, int sheet, Result* r);
  const Fault* cmd_fault(FaultKind k, uint64_t cmd) const;
  Bytes sense_bytes() const;

  Scenario sc_;
  std::optional<std::chrono::steady_clock::time_point> link_closed_;  // the last greeted link's close
  Bytes inquiry_;
  Bytes nvm_;                         // device order, version and size as the device keeps them
  std::map<int, Bytes> records_;      // readable records by data type
  std::map<int, Bytes> sent_;
  std::vector<std::pair<int, Bytes>> set_up_blocks_;
  Window win_;
  Sense sense_;                       // waiting sense data
  bool sense_pending_ = false;

  // Exchange in progress.
  uint8_t cdb_[12] = {};
  uint32_t out_expected_ = 0;
  Bytes out_;
  Bytes in_;
  size_t in_pos_ = 0;
  bool in_fails_ = false;
  Stall stall_;
  LogEntry cur_;

  std::vector<LogEntry> log_;
  std::vector<ManifestEntry> manifest_;
  std::FILE* log_file_ = nullptr;
  uint64_t commands_ = 0;

  // Paper and pages.
  size_t next_sheet_ = 0;
  int plate_reads_ = 0;               // plate reads since the window (two-read layouts alternate sides)
  int last_fed_ = 0;                  // number of the last sheet fed (0: none yet)
  std::vector<bool> fired_;           // faults that happen once, by index
  int busy_left_ = 0;
  std::unique_ptr<Sheet> sheet_;
  // Duplex mode 0 in continuous scanning: the next sheet, fed when the front channel's page
  // ended, until the rear channel's page ends too (each channel carries its own side).
  std::unique_ptr<Sheet> queued_;
  // The planes image of the last sheet fed under a window with planes bits.
  std::unique_ptr<PageStream> planes_;
  int planes_sheet_ = 0;

  // Other device state.
  int lamp_state_ = 1;
  int lamp_warm_left_ = 0;
  size_t button_next_ = 0;
  uint8_t quant_y_[64], quant_c_[64];
  std::map<int, Bytes> gamma_;        // channel code -> table
  DeviceProcess hw_[2];               // image processing asked for the front and the rear
  Bytes host_header_, host_image_;
  bool cal_started_ = false;        // the calibration loop's start command (96) arrived
  int cal_busy_left_ = 0;
  Bytes control_request_;           // the last control request (147)
  CodedPageCache coded_pages_;      // scenario jpeg-cache
  CodedPageCache kept_pages_{kKeptPages};  // raw, YCC and JBIG pages
};

}  // namespace qvemu
