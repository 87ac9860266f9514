// The lid a flatbed page shows, measured once a page where the glass is first
// at hand and read by every pass that judges the lid: the working gray's
// shift, the marking, and the glass checks.
#pragma once
#include <cstdint>

struct MCDColourRule;

// Where the model's level and colour came from.
enum class MCDLidSource : uint8_t {
  Report,      // nothing measured agreed with the report: the report stands for the lid
  EdgeBand,    // the glass's edge band (qvlevels::MeasureGlassLid)
  PageColour,  // a colour page's commonest colour near the report (a document across the band)
};

struct MCDLidModel {
  bool found;           // measured on the glass's edge band, agreeing with the report (a page's colours are not)
  MCDLidSource source;  // where it came from
  int level;            // the lid's level on the working gray page (a shifted lid's after its move)
  int shownLevel;       // the level the glass showed, before any move; the report's when not found
  uint8_t rgb[3];       // its colour on the page (a gray page's level three times)
};

// The model of a gray working page (width x height, resX x resY dpi, packed
// rows) whose scanner reports `reported`: the edge band's level when it shows
// one that agrees with the report, else the report.
MCDLidModel MCDGrayLidModel(const uint8_t *gray, uint64_t width, uint64_t height, uint16_t resX, uint16_t resY,
                            int reported);

// The model of a colour page from its colour rule (the lid's colour measured
// on the page as it came, MCDColourRuleOf): the lid lies at the rule's level
// on the working gray; found only where the edge band showed it (a page's
// commonest colour may be a document's across the band).
MCDLidModel MCDColourLidModel(const MCDColourRule &rule, int reported);

// The same model with the lid moved to `workingLevel` (a shifted lid's
// working gray): the level moves, what the glass showed stays.
MCDLidModel MCDMovedLidModel(const MCDLidModel &lid, int workingLevel);
