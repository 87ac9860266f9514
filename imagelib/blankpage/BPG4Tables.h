// T.4 run-length codes (generated into BPG4Tables.cpp) and the T.6 mode codes.
#pragma once
#include <cstdint>

namespace bp {

struct G4Code {
  uint16_t bits;   // right-aligned, first code bit highest
  uint8_t length;  // in bits
};

extern const G4Code kWhiteTerminating[64];  // runs 0-63
extern const G4Code kBlackTerminating[64];
extern const G4Code kWhiteMakeUp[27];       // runs 64, 128, ..., 1728
extern const G4Code kBlackMakeUp[27];
extern const G4Code kExtendedMakeUp[13];    // runs 1792, ..., 2560, both colours

// Mode codes of T.4 two-dimensional coding.
constexpr G4Code kPass = {0x1, 4};        // 0001
constexpr G4Code kHorizontal = {0x1, 3};  // 001
// Vertical modes by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
constexpr G4Code kVertical[7] = {{0x02, 7}, {0x02, 6}, {0x2, 3}, {0x1, 1}, {0x3, 3}, {0x03, 6}, {0x03, 7}};
constexpr G4Code kEol = {0x001, 12};
constexpr int kEofbBits = 24;

}  // namespace bp
