// Per-strip crop and deskew: the lengths it derives from the working
// resolution, shared with its tests.
#pragma once

namespace cdccrop {

struct DeskewLengths {
  int U4, U5, U6, U8, U12, U15, U24;
  int nMinVoteLength, nJunctionHalfBand, memSide, memTB;
  int borderCols, borderMinHits, sideMinHits, topMinHits, tbMinHits, rowHits, rawHits;
  int cornerRun, scanAbove, cornerMargin, mShadow;
  double kMinLength, kMinWidth;
};

struct DeskewSwitches {
  int R, sampleWidth, sampleHeight, docTop, docBottom;
  int carrierSheet, doGetBackground, backgroundVal, detectHorizontal, pageMode, firstStrip;
  double eopGap;
};

DeskewLengths MakeDeskewLengths(const DeskewSwitches &s);

}  // namespace cdccrop
