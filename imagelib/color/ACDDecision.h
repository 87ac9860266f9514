// The drop colour decision of the automatic colour dropout: which colours the
// engine drops, the colour that stays dark, the pass-through marker and the
// number of passes, from the paper colour and the page's colour regions.
#pragma once
#include <cstdint>

#include "bgp/BGPModule.h"
#include "color/ACDDropColor.h"

namespace acd {

constexpr int kMaxRecords = 16;
constexpr int kMaxDrop = 5;

struct Paper {
  int r = 0, g = 0, b = 0;              // paper colour, levels 0-255
  int c1 = 128, c2 = 128;               // paper chroma, 128 neutral
  double slope = 0;                     // chroma ratio of the paper, as a record's |c1 / c2|
};
Paper PaperOf(int r, int g, int b);

enum Class { kIgnored = 0, kNeutral = 2, kRed = 3, kGreen = 4, kBlue = 5, kOther = 6 };

// A class's reference colours (five) and keep colour.
const uint8_t (*ReferenceColours(int cls))[3];
void KeepColour(int cls, int keep[3]);

// Distance from black of the line through the paper and c (0 through black).
int DistanceToBlack(const Paper &p, const uint8_t c[3]);

// Paper class 0..3 before neutralisation; neutralises records that are
// shades of the paper (tinted paper only); returns the final paper class.
int NeutraliseRecords(const Paper &p, BGPColorRecord *rec, int n);

struct Decision {
  bool tone = false;     // channel 5: nothing to drop
  bool twoPass = false;  // detected colours in quality mode
  int cls = 0;                          // class decided (Class)
  int marker = 254;                     // map value whose pixels keep their green sample
  int count = 0;                        // entries in list
  DropColorEntry list[12] = {};         // colours to drop
  int keep[3] = {0, 0, 0};              // colour that stays dark, R G B
  DropColorEntry pass2[kMaxDrop] = {};  // reference table (or the one colour of class 6)
  int pass2Count = 0;                   // entries in pass2
};

// Classification, selection and the dominant class of channel 5 on records
// after neutralisation (rec ordered by region size, n of them).
Decision Decide(int channel, int speed, const Paper &p, int pc, BGPColorRecord *rec, int n);
// The reference table as a single-pass decision for class cls.
Decision Reference(int cls);

}  // namespace acd
