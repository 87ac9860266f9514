// The lid a flatbed page shows. "Automatic" starts from the lid the scanner reports,
// but an open lid or a black mat shows the dark bed whatever the scanner says: the
// band just inside the glass's edges, where no document usually lies, settles it.
#pragma once

#include <cstdint>

#include "core/Pixmend.h"

// The level most of the glass's edge band shows (the band from kGlassBandFromMm to
// kGlassBandToMm inside each edge), or -1 when no level holds most of it: a document
// across the band, a page too small for a band, or a bilevel page. On a colour page
// most of the band must lie near the lid's colour in every channel; the level is
// that colour's luma.
constexpr double kGlassBandFromMm = 1.0;
constexpr double kGlassBandToMm = 5.0;
int GlassEdgeLevel(const uint8_t *data, const NIINIMAGE &in);

// The lid level the "Automatic" crop takes (as LidLevelOf gives it): the level the
// scanner reports (`deviceLevel`) where the glass agrees or shows no clear lid, else
// the glass's own.
uint8_t AutomaticLidLevel(int deviceLevel, int glassLevel);
