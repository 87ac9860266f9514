// The lid a flatbed page shows. "Automatic" starts from the lid the scanner reports,
// but an open lid or a black mat shows the dark bed whatever the scanner says: the
// band just inside the glass's edges, where no document usually lies, settles it.
#pragma once

#include <cstdint>

#include "core/Pixmend.h"

// The level most of the glass's edge band shows (qvlevels::MeasureGlassLid, the
// measure the image library takes the lid's colour by), or -1 when no colour holds
// most of it: a document across the band, a page too small for a band, or a bilevel
// page. On a colour page the level is the lid colour's luma.
int GlassEdgeLevel(const uint8_t *data, const NIINIMAGE &in);

// The lid level the "Automatic" crop takes (as LidLevelOf gives it): the level the
// scanner reports (`deviceLevel`) where the glass agrees or shows no clear lid, else
// the glass's own.
uint8_t AutomaticLidLevel(int deviceLevel, int glassLevel);
