// The page records handed to the image library: NIDATA from a page description, and the
// expected page description from the scan parameters sent to the driver.
#pragma once

#include "NorvexRecords.h"
#include "core/Pixmend.h"

// Clears *pNidata and fills Model and InImage; OutImage is left to the callers.
void InitialNiData(Norvex_Scanner *s, NIDATA *pNidata, Image_Info imageInfo);
// The lid level a flatbed crop gives the image library as the page's background (the
// library takes 0 as a black lid, 200 or more as a white one, else the bed's gray):
// "White Background" and "Black Background" (BgSetting 0 and 1) name the lid,
// "Automatic" (2) takes the device's, a dark one as black (qvlevels::kWhiteLidFrom and
// kDarkLidBelow, common/LidColour.h, the levels the library judges the lid by).
uint8_t LidLevelOf(int bgSetting, int deviceLevel);
uint8_t FlatbedLidLevel(const Norvex_Scanner *s);
// Clears and fills *pImageInfo; null does nothing.
void InitialImageInfo(Norvex_Scanner *s, Image_Info *pImageInfo);

// Resolution at which the "Image Size" blank-page option states its G4 size.
constexpr unsigned kBlankSizeReferenceDpi = 300;
// The G4 size in bytes below which a page of `dpi` is blank, for the option's size
// `sizeAt300` of a 300 dpi page. A page's G4 code grows with its lines and with the
// length of its edges, both in proportion to the resolution (not to the pixel
// count): the size scales by dpi / 300. A resolution of 0 takes the size as given.
uint32_t BlankSizeForResolution(uint32_t sizeAt300, unsigned dpi);
