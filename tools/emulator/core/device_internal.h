// Shared by the device model's source files: exchange records and sense codes.
#pragma once
#include <string>
#include <vector>

#include "device.h"

namespace qvemu {

struct Device::Result {
  uint8_t status = 0;
  Sense sense;
  Bytes data;
};

struct Device::Image {
  std::unique_ptr<PageStream> data;
  uint64_t pos = 0;
  uint64_t size() const { return data ? data->size() : 0; }
  bool ended = false;
  PageEnd end = PageEnd::Eop;
  Sense fields;  // image fields of the page-end sense
  std::shared_ptr<const Bytes> whole_jpeg;  // bare JPEG and JBIG pages: the complete stream their data was cut from
  std::string sha256;  // the data's digest when it is known already (a kept page)
  // Duplex mode 3: filler bytes inside the stream (a short last pair's padding), which the
  // page-end sense's valid count leaves out.
  uint64_t filler_at = 0, filler = 0;
};

struct Device::Sheet {
  int number = 0;
  std::vector<Image> images;
  bool alternate = false;
  size_t turn = 0;
  uint64_t delivered = 0;   // bytes of this sheet served so far
  bool aborted = false;
  int split = 0;               // duplex mode 4 or 5: the sides one after the other, by reservation rules
  bool front_released = false; // mode 4: the front's release lets the rear go out
  bool carried = false;        // fed behind the last page's end; nothing read of it since
};

namespace detail {

// Everything a drawn page depends on: its source (a file by its identity, so a file
// rewritten between sheets is read again), geometry and gamma; empty when the source
// cannot be named (a file that is not there).
std::string page_key(const PageSource& src, const Geometry& g, const uint8_t* const lut[3]);
std::string sha256_hex(const Bytes& data);

constexpr uint8_t kCheck = 2;
constexpr size_t kStatusBytes = 3;  // control id and status byte behind the data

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

inline void set_code(Sense* s, Code c) {
  s->key = c.key;
  s->asc = c.asc;
  s->ascq = c.ascq;
}

}  // namespace detail
}  // namespace qvemu
