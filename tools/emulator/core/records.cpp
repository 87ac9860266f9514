#include "records.h"

#include <cstring>

namespace qvemu {
namespace {

void put_text(Bytes& b, size_t off, const std::string& t, size_t cap) {
  std::memcpy(&b[off], t.data(), std::min(t.size(), cap - 1));
}

}  // namespace

// The device's own table of positions, kept apart from the driver's inquiry
// map on purpose: the emulator models the device independently, so a wrong
// position on either side shows up as a failing test instead of agreeing.
Bytes build_inquiry(const Scenario& s) {
  Bytes b(kInquiryLength, 0);
  uint8_t* p = b.data();
  p[2] = 2;
  put16(p + 3, kInquiryLength);
  put16(p + 8, 280);   // vendor text
  put16(p + 10, 296);  // model text
  put16(p + 12, 312);  // firmware text
  put16(p + 16, 300);  // base resolution
  put24(p + 18, 2550);  // flatbed width and length, 1/300 inch
  put24(p + 21, 3508);
  put24(p + 24, 2550);  // feeder width and length
  put24(p + 27, 4200);
  put16(p + 36, 300);
  put16(p + 38, 300);
  put16(p + 40, 600);
  put16(p + 42, 600);
  put16(p + 48, 248);  // long-page table
  p[51] = 0x01;        // gray JPEG
  p[52] = 0x11;        // colour, colour JPEG
  p[53] = 0x97;        // lineart, halftone, diffusion, gray, colour
  put16(p + 54, 0x0014);  // feeder, duplex
  put16(p + 56, 0x0050);  // scan methods: feeder front and duplex, so front-ends offer both sources
  put16(p + 58, 600);
  put16(p + 60, 600);
  put16(p + 62, 600);
  put16(p + 66, 240);  // halftone table
  put16(p + 68, 244);  // diffusion table
  p[70] = 8; p[71] = 1; p[72] = 1; p[73] = 8; p[74] = 8; p[75] = 2;
  p[76] = 2;           // button functions
  p[77] = 1;           // ultrasonic sensors
  put16(p + 80, 0x4020);
  put16(p + 82, 0x0010);
  put16(p + 84, 0x4010);
  put16(p + 86, 0x0000);
  p[88] = 0x3C;        // lamp switch-on, one window and gamma per job, X/Y resolutions may differ
  p[89] = 0x5E;        // NVM tag and whole-record read and write
  p[91] = 0x03;
  p[92] = 0x11;        // eject direction 1, catch after eject
  put16(p + 94, 75);
  p[96] = 0xF0;
  p[97] = uint8_t(0x89 | (s.imprinter ? 0x04 : 0));
  p[103] = p[104] = p[105] = uint8_t(s.plate_level);
  p[106] = p[107] = p[108] = uint8_t(s.plate_level);
  p[109] = p[110] = p[111] = 0xF0;
  p[120] = 0x0D;
  p[125] = 0x84;       // extended ability table, clock block
  put16(p + 126, kInquiryExtTable);
  p[240] = 2; p[241] = 1; p[242] = 2;  // halftone patterns
  p[244] = 1; p[245] = 1;              // diffusion patterns
  p[248] = 2;                          // long-page lengths: description, res/10, length
  p[249] = 1; p[250] = 20; put32(p + 251, 0x8A00);
  p[255] = 2; p[256] = 30; put32(p + 257, 0x11400);
  uint8_t* e = p + kInquiryExtTable;
  e[0] = 7; e[1] = 0;                  // table length, low byte first
  put16(e + 2, 600);                   // slave optical resolution
  e[6] = 0x30;
  put_text(b, 280, s.vendor, 16);
  put_text(b, 296, s.model, 16);
  put_text(b, 312, s.firmware, 24);
  for (auto& kv : s.inquiry_override)
    if (size_t(kv.first) < b.size()) b[size_t(kv.first)] = kv.second;
  return b;
}

Bytes build_nvm(const Scenario& s) {
  int v = s.nvm_version;
  Bytes b(v == 1 ? 132 : 262, 0);
  uint8_t* p = b.data();
  auto at = [&](int v1) { return p + nvm_offset(v, v1); };
  p[2] = uint8_t(v);
  if (v == 1) p[3] = 132;
  else put16(p + 3, 262);
  put32(at(4), 1234);   // pad scans
  put32(at(8), 5678);   // simplex feeder scans
  put32(at(12), 910);   // duplex feeder scans
  put32(at(16), 0);
  for (int i = 0; i < 6; ++i) put16(at(20 + 2 * i), uint32_t(10 + i));
  put16(at(32), 3); put16(at(34), 14); put16(at(36), 2024);   // manufactured
  put16(at(38), 4); put16(at(40), 1); put16(at(42), 2024);    // first scan
  put16(at(44), 1000); put16(at(46), 1000);
  *at(48) = 3;
  *at(49) = 1;
  std::memcpy(at(50), s.serial.data(), std::min<size_t>(s.serial.size(), 23));
  put16(at(74), 15);
  put32(at(77), 4321);
  put32(at(81), 2);
  put32(at(85), 1);
  std::memcpy(at(90), "QZ58", 4);
  std::memcpy(at(106), s.model.data(), std::min<size_t>(s.model.size(), 15));
  *at(125) = 1;
  put16(at(126), 240);
  put32(at(128), 100);
  if (v == 2) {
    put32(p + 133, 111);
    put32(p + 137, 222);
    put32(p + 141, 100000);
    put32(p + 145, 200000);
    put32(p + 149, 300000);
    put16(p + 153, 30);
    put32(p + 155, 400000);
    put32(p + 159, 333);
    put32(p + 163, 500000);
    p[167] = 0;
    put32(p + 168, 5);
  }
  return b;
}

bool nvm_tag(int tag, NvmTag* out) {
  static const NvmTag tags[23] = {
      {0, 0, 0},      {-1, -1, 16}, {-1, -1, 16}, {38, 39, 6},  {4, 5, 4},    {77, 78, 4},
      {74, 75, 2},    {126, 127, 2}, {123, 124, 1}, {124, 125, 1}, {-1, -1, 4},  {-1, 133, 4},
      {-1, 137, 4},   {-1, -1, 4},  {-1, -1, 4},  {-1, -1, 4},  {-1, -1, 2},  {-1, -1, 4},
      {-1, -1, 4},    {-1, -1, 4},  {-1, -1, 1},  {-1, -1, 4},  {-1, -1, 1}};
  if (tag < 1 || tag > 22) return false;
  *out = tags[tag];
  return true;
}

std::map<int, Bytes> build_records(const Scenario& s) {
  std::map<int, Bytes> r;
  auto rec = [&](int type, size_t n) -> uint8_t* {
    Bytes& b = r[type];
    b.assign(n, 0);
    b[2] = 1;
    return b.data();
  };
  auto long_rec = [&](int type, size_t n) -> uint8_t* {
    uint8_t* p = rec(type, n);
    put32(p + 3, uint32_t(n));
    return p;
  };
  uint8_t* p = rec(157, 7);
  put16(p + 4, 0x0102);
  p[6] = 3;
  p = rec(224, 20);
  p[3] = 20;
  put32(p + 4, 0x11223344);
  put16(p + 8, 0x5566);
  for (int i = 10; i < 20; ++i) p[i] = uint8_t(i - 9);
  p = rec(225, 265);
  put16(p + 3, 265);
  put16(p + 5, 1);  // table entry: identifier, 16-bit flag, payload length
  p[7] = 1;
  p[8] = 8;
  for (int i = 0; i < 4; ++i) put16(p + 11 + 2 * i, uint32_t(i + 1));
  p = long_rec(226, 7 + 2 * 260);
  for (int e = 0; e < 2; ++e) {
    uint8_t* t = p + 7 + 260 * e;
    put16(t, uint32_t(4001 + e));
    t[2] = 0;
    t[3] = 4;
    std::memcpy(t + 6, "TBL", 3);
    t[9] = uint8_t('0' + e);
  }
  p = long_rec(240, 22);
  p[7] = 1;
  put32(p + 8, 2);
  put32(p + 12, 3);
  put16(p + 16, 4); p[18] = 5;
  put16(p + 19, 6); p[21] = 7;
  p = rec(213, 32);
  p[3] = 32;
  for (int i = 0; i < 14; ++i) put16(p + 4 + 2 * i, uint32_t(i + 1));
  p = long_rec(527, 9);
  p[7] = 0x12; p[8] = 0x34;
  p = long_rec(528, 11);
  put32(p + 7, 0xCAFEF00Du);
  p = rec(158, 8);
  p[3] = 8;
  p[4] = 1; p[5] = 2; p[6] = 3; p[7] = 4;
  p = rec(141, 8);
  p[3] = 8;
  p[4] = 5; p[5] = 6; p[6] = 7; p[7] = 8;
  p = long_rec(142, 35);  // one group of one group of two pairs
  put32(p + 7, 1);
  put32(p + 11, 1);
  put32(p + 15, 2);
  put32(p + 19, 1); put32(p + 23, 2); put32(p + 27, 3); put32(p + 31, 4);
  // Imprinter: inquiry and information records, NVM block.
  p = rec(512, 71);
  p[3] = 71;
  p[7] = s.imprinter ? 0x03 : 0x00;
  for (int i = 14; i < 34; ++i) p[i] = uint8_t(i);
  p = rec(513, 71);
  put32(p + 3, 1); put32(p + 7, 100); put32(p + 11, 200); put32(p + 15, 300); put32(p + 19, 400);
  put16(p + 23, 120);  // payload of the imprinter NVM block
  put32(p + 26, 5); put32(p + 30, 6); put32(p + 34, 7); put32(p + 38, 8);
  put16(p + 42, 9); put16(p + 44, 10);
  long_rec(523, 127);
  return r;
}

}  // namespace qvemu
