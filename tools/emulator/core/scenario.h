// What one emulated scanner is and does: read from a scenario file.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvemu {

// How the device ends a page.
// None: a read that ends exactly on the page's last byte reports no end (one past it: end of page).
enum class PageEnd { Eop, Eof, Eos, Blank, None };

struct PageSource {
  std::string text = "flat:255";  // flat:V | flat:R,G,B | gradient | gradient:v | pattern[:SEED] | skew:DEG | blank | file:PATH
};

struct SheetPlan {
  PageSource front;
  PageSource rear;
  // The infrared and ultraviolet planes (windows asking for them).
  PageSource ir{"gradient"};
  PageSource uv{"gradient:v"};
  double height_in = 0;     // 0: the window's length
  PageEnd end = PageEnd::Eop;
  bool end_set = false;     // end given explicitly
};

enum class FaultKind { Busy, NoPaper, Jam, MultiFeed, Skew, Abort, Stall, WrongCtrlId, ShortReply, BadStatus, MediaFail, EmptyPage };

// Where a sheet's multi-feed or skew shows: on an image read, at its release, at the media check after it.
enum class FaultPlace { Read, Release, Media };

struct Fault {
  FaultKind kind;
  int sheet = 0;            // 1-based sheet number (sheet faults)
  long long at = -1;        // byte position inside the sheet's data; -1: fault's default place
  int cmd = 0;              // 1-based command number (exchange faults)
  int count = 1;            // busy: how many reservations are refused
  int ms = 0;               // stall length
  bool drop = false;        // stall: the transfer fails afterwards
  int value = 5;            // bad-status: the status byte sent
  FaultPlace on = FaultPlace::Read;
  int key = 0;              // media-fail: sense key
  int code = 0x8001;        // media-fail: ASC << 8 | ASCQ (default: paper jam)
  int side = -1;            // empty-page: 0 the front, 1 the rear; -1 every side
};

struct ButtonReport {
  uint8_t press = 1;
  uint8_t index[5] = {0, 0, 0, 0, 0};
  uint8_t func = 0;
};

// The calibration description and white samples the device offers.
struct CalibrationSetup {
  int width = 256;      // W: pixels per calibration line
  int sample = 2;       // bytes per sample
  int lines = 12;       // L
  int byte8 = -1;       // -1: 0, or 3 without calibration
  int flags = -1;       // byte 9; -1: from "calibration per-colour"
  int targets[3] = {230, 230, 230};
  int outliers = 0;     // every Nth sample is an outlier (0 none)
  std::string samples_file;  // the samples as they are sent, instead of the pattern
};

struct Scenario {
  std::string serial = "QV0000001";
  std::string vendor = "NORVEX";
  std::string model = "QZ58";
  std::string firmware = "1.00";
  uint16_t usb_vendor = QV_USB_VENDOR_ID;
  uint16_t usb_product = QV_USB_PRODUCT_ID;
  int nvm_version = 2;
  bool nvm_readonly = false;
  int duplex_mode = 0;
  int demux_lines = 16;
  bool calibration = true;
  bool calibration_per_colour = false;
  CalibrationSetup cal;
  int lamp_state = 1;       // 0 off, 1 ready, 2 warming, any other byte as it is
  int lamp_warm_reads = 0;  // warming: reads answered "warming" before ready
  bool imprinter = true;
  int lcd_selection = 1;
  int plate_level = 0x30;
  // Per-side plate patterns read in the duplex layouts (empty: every byte is plate_level).
  std::string plate_front, plate_rear;
  // The bytes of a block behind a page end: auto = the next page's first bytes when the window
  // asks for continuous scanning (outside duplex modes 2 and 3); always = at every page end with
  // a next page (the end-mark style); never = padding.
  enum class Carry { Auto, Always, Never } carry = Carry::Auto;
  // Service records: the calibration loop (read 111, send 96, read 109) and the
  // control exchange (send 147, read 153) with its raw data (read 154).
  int cal_passes = 3;       // pass count of data type 111
  int cal_busy = 0;         // status reads (109) answered "busy" after the start command
  int raw_pixels = 16;      // u16 at 4 of the control answer: pixels of a planar colour line
  int read_delay_ms = 0;    // every image read waits this long at the front door (a slow device)
  int link_settle_ms = 0;   // a link opened sooner than this after the last one closed is greeted BUSY
  int jpeg_cache = 0;       // coded JPEG pages kept for reuse (0: each page is coded anew)
  std::map<int, uint8_t> inquiry_override;
  std::vector<SheetPlan> sheets;
  PageSource flatbed;
  std::vector<ButtonReport> buttons;
  std::vector<Fault> faults;
  std::string log_path;
  std::string greeting;     // link greeting; empty: the identification
  bool printer_interface = false;
  bool printer_only = false;    // the configuration has the printer interface alone
  bool usb_claimed = false;
  bool usb_unconfigured = false;
};

// Parses scenario text. Returns false with a message naming the line on error.
bool parse_scenario(const std::string& text, Scenario* out, std::string* error);
// Reads and parses a scenario file (at most 1 MiB).
bool load_scenario(const std::string& path, Scenario* out, std::string* error);

}  // namespace qvemu
