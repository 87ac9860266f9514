// Content that fades into the lid with no edge to see: a borderless photo's
// sky as light as the lid at its top edge. The glass check sees it only where
// it leaves the lid's noise band; between there and the paper's edge the sky
// runs on inside the band, the farther the more gradually it fades. A side
// where content fades so takes that much more margin.
#pragma once

#include "multicrop/MCDGlassCoverage.h"

// A fade longer than this is taken at this, mm: past it the content is no
// gradient the band could hide (a paper a few levels off the lid).
constexpr double kMCDMostFadeMm = 25.0;
// A climb shorter than this is an edge's blur, not a fade, mm: print and
// paper edges keep the margin they had.
constexpr double kMCDLeastFadeMm = 1.5;
// Inside the lid's noise band the cells cannot tell on which side of the
// lid's level content lies: a fade may run on through the band's far half
// before the paper ends (a sky two levels lighter than a pale mat at its top
// edge, darker below). The fade measured to the lid's level is taken this
// many times.
constexpr double kMCDFadeThroughBand = 1.5;
// How far inward from an extent's side a line looks for where the content
// starts, mm (a side of a turned or wavy content runs a little off it).
constexpr double kMCDFadeSearchMm = 3.0;

// How far past each side of a content extent (MCDGlassExtent: page pixels in
// the frame turned by angle) its content may run on inside the lid's noise
// band, mm. Along each side, lines square to it find where the content
// starts; the side fades where the two cells just outside that still lie half
// the band's width or more off the lid on the content's side, and the content
// then climbs from the band's edge to twice the band's width over
// kMCDLeastFadeMm or more: at that rate the fade reaches the lid's own level
// that far past where it leaves the band. A fade that never climbs so far
// (content that stays within twice the band) takes kMCDMostFadeMm. The side's fade is the median over its lines (0
// where most lines show an edge) times kMCDFadeThroughBand, at most kMCDMostFadeMm. Points inside the
// frames `others` (grown by axes.slackMm) are not read.
struct MCDSideFadesMm {
  double u0, v0, u1, v1;
};
MCDSideFadesMm MCDContentFades(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *others, int count,
                               const MCDGlassPieceAxes &axes, double angle, const MCDGlassExtent &extent);

// extent grown by fades (mm, taken to page pixels as margins are) on each side.
MCDGlassExtent MCDExtentWithFades(const MCDGlassExtent &extent, const MCDSideFadesMm &fades, double glassPxPerMm,
                                  const MCDPageScale &scale);
