// Where the device's inquiry data and its extended ability table keep each
// value and ability: byte positions, big-endian words and 24-bit values,
// single bits, bit fields, and the map behind the ability record's four
// capability words. Every position lies inside the 1157 inquiry bytes (or
// the 7 bytes of the extended table).
#pragma once
#include <cstddef>

#include "base/QvTypes.h"

// One bit of one byte.
struct QvBit {
  size_t byte;  // byte offset in the data
  int bit;      // bit number, 0 = least significant
  constexpr BYTE Mask() const { return BYTE(1u << bit); }
  constexpr bool In(const BYTE *data) const { return ((data[byte] >> bit) & 1) != 0; }
};

// Adjacent bits of one byte, shifted down.
struct QvBitField {
  size_t byte;  // byte offset in the data
  int shift;    // bits shifted down before the mask
  BYTE mask;    // the field's bits after the shift
  constexpr BYTE In(const BYTE *data) const { return BYTE((data[byte] >> shift) & mask); }
};

// Bits of a big-endian 16-bit word.
struct QvWordBits {
  size_t word;  // byte offset of the word's high byte
  WORD mask;    // the bits tested
  constexpr bool In(const BYTE *data) const { return ((((data[word] << 8) | data[word + 1]) & mask) != 0); }
};

// ---- Positions of values (W: big-endian word, T: big-endian 24 bits).
constexpr size_t kInqVersion = 2;            // must be 2
constexpr size_t kInqLength = 3;             // W
constexpr size_t kInqVendorTextAt = 8;       // W: position of a NUL-ended text
constexpr size_t kInqModelTextAt = 10;       // W
constexpr size_t kInqFirmwareTextAt = 12;    // W
constexpr size_t kInqBaseRes = 16;           // W
constexpr size_t kInqFlatbedMaxWidth = 18;   // T, 1/300 inch
constexpr size_t kInqFlatbedMaxLength = 21;  // T
constexpr size_t kInqAdfMaxWidth = 24;       // T
constexpr size_t kInqAdfMaxLength = 27;      // T
constexpr size_t kInqXpaMaxWidth = 30;       // T
constexpr size_t kInqXpaMaxLength = 33;      // T
constexpr size_t kInqFlatbedMinWidth = 36;   // W
constexpr size_t kInqFlatbedMinLength = 38;  // W
constexpr size_t kInqAdfMinWidth = 40;       // W
constexpr size_t kInqAdfMinLength = 42;      // W
constexpr size_t kInqXpaMinWidth = 44;       // W
constexpr size_t kInqXpaMinLength = 46;      // W
constexpr size_t kInqLongPageTableAt = 48;   // W: count byte, then 6-byte entries
constexpr size_t kInqImageType = 51;         // T
constexpr size_t kInqDeviceType = 54;        // W: scan methods the device has
constexpr size_t kInqScanMethods = 56;       // W
constexpr size_t kInqOpticalRes = 58;        // W: maximum X resolution
constexpr size_t kInqAdfMotorRes = 60;       // W: maximum Y resolution, methods other than 0
constexpr size_t kInqFlatbedMotorRes = 62;   // W: maximum Y resolution, method 0
constexpr size_t kInqHalftoneTableAt = 66;   // W: count byte, then the device's pattern numbers
constexpr size_t kInqDiffusionTableAt = 68;  // W
constexpr size_t kInqPixelBoundLineart = 70; // modes 0 and 3
constexpr size_t kInqPixelBoundGray = 71;    // gray (and IR/UV) above 4 bits per pixel
constexpr size_t kInqPixelBoundColour = 72;
constexpr size_t kInqPixelBoundHalftone = 73;
constexpr size_t kInqPixelBoundDiffusion = 74;
constexpr size_t kInqPixelBoundGray4 = 75;
constexpr size_t kInqButtonFunctions = 76;
constexpr size_t kInqUltrasonicSensors = 77;
constexpr size_t kInqReservedBound0 = 78; // 0: the gray pixel boundary
constexpr size_t kInqReservedBound1 = 79; // 0: the colour pixel boundary
constexpr size_t kInqOverscanWords = 80;  // four W: head, tail, left, right
constexpr size_t kInqYccCapability = 93;
constexpr size_t kInqMinimumRes = 94;     // W
constexpr size_t kInqHwProcessFirst = 98; // 98-101: image processing the device does
constexpr size_t kInqHwProcessLast = 101;
constexpr size_t kInqFrontBackground = 103; // R, G, B
constexpr size_t kInqRearBackground = 106;
constexpr size_t kInqFlatbedBackground = 109;
constexpr size_t kInqLineBoundLineart = 112; // modes 0 and 3
constexpr size_t kInqLineBoundGray8 = 113;
constexpr size_t kInqLineBoundColour = 114;
constexpr size_t kInqLineBoundHalftone = 115;
constexpr size_t kInqLineBoundDiffusion = 116;
constexpr size_t kInqLineBoundGray4 = 117;
constexpr size_t kInqLineBoundJpegGray = 118;
constexpr size_t kInqLineBoundJpegColour = 119;
constexpr size_t kInqLcdSelections = 121; // W
constexpr size_t kInqConsumables = 123;   // W

// ---- Scan modes the device offers.
constexpr QvBit kInqJpegGray{51, 0};
constexpr QvBitField kInqColourKinds{52, 0, 0x03}; // either bit: colour
constexpr QvBit kInqYcc{52, 2};
constexpr QvBit kInqLineartDynamic{52, 3};
constexpr QvBit kInqJpegColour{52, 4}; // colour JPEG at other than 24 bits
constexpr QvBit kInqJbigLineart{52, 5};
constexpr QvBit kInqJbigHalftone{52, 6};
constexpr QvBit kInqJbigDiffusion{52, 7};
constexpr QvBit kInqLineart{53, 0};
constexpr QvBit kInqHalftone{53, 1};
constexpr QvBit kInqDiffusion{53, 2};
constexpr QvBitField kInqGrayKinds{53, 3, 0x07}; // any of the three: gray
constexpr QvBit kInqColour{53, 7};
constexpr QvBit kInqYcc422{kInqYccCapability, 6};
constexpr QvBit kInqYcc420{kInqYccCapability, 7};

// ---- Scan methods (bits of the device-type and scan-method words).
constexpr QvWordBits kInqFlatbedMethod{kInqDeviceType, 0x00A0};
constexpr QvWordBits kInqFlatbedOnlyType{kInqDeviceType, 0x0080}; // flatbed-only with no feeder bit
constexpr QvWordBits kInqFeederTypes{kInqDeviceType, 0x0070};
constexpr QvWordBits kInqTransparencyMethod{kInqDeviceType, 0x0008};
constexpr QvWordBits kInqDuplexMethod{kInqDeviceType, 0x0004};
constexpr QvWordBits kInqSlaveResValid{kInqDeviceType, 0x0020}; // the extended table's X maximum counts
constexpr QvWordBits kInqInfrared{kInqScanMethods, 0x1000};
constexpr QvWordBits kInqUltraviolet{kInqScanMethods, 0x2000};

// ---- Job and device abilities.
constexpr QvBit kInqXYResMayDiffer{88, 2};
constexpr QvBit kInqWindowOncePerJob{88, 3}; // clear: the window is sent again for every sheet
constexpr QvBit kInqGammaOncePerJob{88, 4};  // clear: the gamma tables likewise
constexpr QvBit kInqLampSwitch{88, 5};       // takes the lamp command
constexpr QvBit kInqNvmTagWrite{89, 1};
constexpr QvBit kInqNvmWholeWrite{89, 2};
constexpr QvBit kInqNvmTagRead{89, 3};
constexpr QvBit kInqNvmWholeRead{89, 4};
constexpr QvBit kInqNvmPowerOffDefault{89, 6};
constexpr QvBit kInqOverscanHeadTail{91, 0};           // overscan tags 1-4
constexpr QvBit kInqOverscanLeftRight{91, 1};          // overscan tags 5-8
constexpr QvBitField kInqEjectDirections{92, 0, 0x7F}; // bit d - 1: eject direction d
constexpr QvBit kInqCatchAfterEject{92, 4};
constexpr QvBitField kInqJpegStreamForm{96, 0, 0x03}; // 1: complete JPEG streams
constexpr BYTE kInqJpegCompleteStreams = 1;
constexpr QvBit kInqRecords224To226{96, 4}; // the device's tables
constexpr QvBit kInqRecord157Byte{96, 5};
constexpr QvBit kInqRecord157Word{96, 6}; // also record 156
constexpr QvBit kInqTag20Flag{96, 7};
constexpr QvBit kInqRecord142{97, 0};
constexpr QvBit kInqImprinter{97, 2}; // also records 527 and 528
constexpr QvBit kInqRecord240{97, 3};
constexpr QvBit kInqApplyLearningData{97, 4};
constexpr QvBit kInqRecord140{97, 7};
constexpr QvBit kInqResetLevel1{120, 0};
constexpr QvBit kInqRecord240Read{120, 2}; // with kInqRecord240
constexpr QvBit kInqRecord213{120, 3};
constexpr QvBitField kInqGammaDepth{120, 4, 0x0F};
constexpr BYTE kInqGamma16Bits = 1;
constexpr QvBit kInqClockBlock{125, 2};
constexpr QvBit kInqButtonsByRecord{125, 5};
constexpr QvBit kInqHasExtTable{125, 7};

// A bit as a bit of the big-endian 24-bit value at `at`.
constexpr DWORD QvBitInTriple(size_t at, QvBit b) { return DWORD(1) << (8 * (at + 2 - b.byte) + b.bit); }
// The JPEG bits of the image type.
constexpr DWORD kInqImageTypeJpeg =
    QvBitInTriple(kInqImageType, kInqJpegColour) | QvBitInTriple(kInqImageType, kInqJpegGray);
static_assert(kInqImageTypeJpeg == 0x11000, "JPEG bits of the image type");

// ---- The extended ability table.
constexpr size_t kEatSlaveOpticalRes = 2; // W
constexpr QvBit kEatRecords141To144{6, 4};
constexpr QvBit kEatRecord158{6, 5};

// ---- The imprinter's own inquiry record (71 bytes).
constexpr QvBit kImprinterFound{7, 0};
constexpr QvBit kImprinterHeadReady{7, 1};

// ---- The ability record's capability words. A row sets `set` when `when`
// is set and `choice` is too, else `clear`; a plain row names its bit twice.
struct QvCapabilityRow {
  QvBit when, choice;  // the ability bit and the bit choosing set or clear
  DWORD set, clear;    // capability-word bits for each case
};

constexpr QvCapabilityRow kCapability0Rows[] = {
    {{89, 0}, {89, 0}, 0x1, 0},
    {{90, 4}, {90, 4}, 0x2, 0},
    {{98, 6}, {98, 7}, 0x8, 0x4},
    {{98, 5}, {98, 5}, 0x10, 0},
    {{98, 4}, {98, 4}, 0x20, 0},
    {{98, 3}, {98, 2}, 0x80, 0x40},
    {{98, 1}, {98, 0}, 0x200, 0x100},
    {{99, 7}, {99, 6}, 0x800, 0x400},
    {{99, 5}, {99, 4}, 0x2000, 0x1000},
    {{99, 3}, {99, 2}, 0x8000, 0x4000},
    {{99, 1}, {99, 0}, 0x20000, 0x10000},
    {{100, 7}, {100, 6}, 0x80000, 0x40000},
    {{100, 5}, {100, 4}, 0x200000, 0x100000},
    {{101, 7}, {101, 6}, 0x800000, 0x400000},
    {{100, 3}, {100, 2}, 0x2000000, 0x1000000},
    {{100, 1}, {100, 0}, 0x8000000, 0x4000000},
    {{101, 3}, {101, 2}, 0x80000000u, 0x40000000},
};

constexpr QvCapabilityRow kCapability1Rows[] = {
    {{88, 7}, {88, 7}, 0x1, 0},
    {{88, 6}, {88, 6}, 0x2, 0},
    {kInqLampSwitch, kInqLampSwitch, 0x4, 0},
    {kInqXYResMayDiffer, kInqXYResMayDiffer, 0x8, 0},
    {{88, 1}, {88, 1}, 0x10, 0},
    {{89, 7}, {89, 7}, 0x20, 0},
    {kInqNvmPowerOffDefault, kInqNvmPowerOffDefault, 0x40, 0},
    {kInqNvmTagRead, kInqNvmTagRead, 0x80, 0},
    {kInqNvmWholeRead, kInqNvmWholeRead, 0x100, 0},
    {kInqNvmTagWrite, kInqNvmTagWrite, 0x200, 0},
    {kInqNvmWholeWrite, kInqNvmWholeWrite, 0x400, 0},
    {{90, 5}, {90, 5}, 0x800, 0},
    {{90, 3}, {90, 3}, 0x1000, 0},
    {kInqRecords224To226, kInqRecords224To226, 0x2000, 0},
    {{91, 6}, {91, 6}, 0x10000, 0},
    {{96, 3}, {96, 3}, 0x20000, 0},
    {{96, 2}, {96, 2}, 0x40000, 0},
    {kInqOverscanLeftRight, kInqOverscanLeftRight, 0x80000, 0},
    {kInqOverscanHeadTail, kInqOverscanHeadTail, 0x100000, 0},
    {{92, 7}, {92, 7}, 0x200000, 0},
    {{92, 6}, {92, 6}, 0x400000, 0},
    {{97, 7}, {97, 7}, 0x20000000, 0},
    {{97, 6}, {97, 6}, 0x40000000, 0},
    {{97, 5}, {97, 5}, 0x80000000u, 0},
};
// 0x8000 when the first is set and the second clear.
constexpr QvBit kCapability1Gate{91, 5};
constexpr QvBit kCapability1GateBlock{91, 6};
constexpr DWORD kCapability1GateValue = 0x8000;
constexpr QvBitField kCapability1Field{92, 0, 0x3F}; // to bits 23-28
constexpr int kCapability1FieldShift = 23;

constexpr QvCapabilityRow kCapability2Rows[] = {
    {kInqButtonsByRecord, kInqButtonsByRecord, 0x8000000, 0},
    {{125, 3}, {125, 3}, 0x40000000, 0},
    {{90, 7}, {90, 7}, 0x20000000, 0},
    {{125, 4}, {125, 4}, 0x10000000, 0},
    {{102, 1}, {102, 0}, 0x2000000, 0x1000000},
    {{102, 3}, {102, 2}, 0x800000, 0x400000},
    {{120, 1}, {120, 1}, 0x200000, 0},
    {{101, 1}, {100, 0}, 0x100000, 0x80000},
    {kInqResetLevel1, kInqResetLevel1, 0x40000, 0},
    {kInqRecord240Read, kInqRecord240Read, 0x20000, 0},
    {kInqRecord213, kInqRecord213, 0x10000, 0},
    {kInqRecord142, kInqRecord142, 0x8000, 0},
    {{97, 1}, {97, 1}, 0x4000, 0},
    {kInqImprinter, kInqImprinter, 0x2000, 0},
    {kInqRecord240, kInqRecord240, 0x1000, 0},
};
// 0x4000000 when all three are set.
constexpr QvBit kCapability2AllOf[] = {kInqRecord240, kInqRecord240Read, {125, 6}};
constexpr DWORD kCapability2AllOfValue = 0x4000000;
// Fields ORed in: (field << shift).
constexpr struct {
  QvBitField field;
  int shift;
} kCapability2Fields[] = {{{102, 4, 0x0F}, 8}, {{90, 0, 0x07}, 0}, {{91, 2, 0x07}, 4}};

// Capability word 3: extended-table byte 6, then the inquiry's byte 125 pair.
constexpr QvCapabilityRow kCapability3Rows[] = {
    {{6, 3}, {6, 3}, 0x80, 0},
    {kEatRecords141To144, kEatRecords141To144, 0x40, 0},
    {kEatRecord158, kEatRecord158, 0x20, 0},
    {{6, 7}, {6, 7}, 0x10, 0},
    {{6, 6}, {6, 6}, 0x8, 0},
    {{6, 0}, {6, 0}, 0x4, 0},
};
constexpr QvCapabilityRow kCapability3InquiryRow{{125, 1}, {125, 0}, 0x2, 0x1};
