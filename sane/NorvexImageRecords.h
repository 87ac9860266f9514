// The page records handed to the image library: NIDATA from a page description, and the
// expected page description from the scan parameters sent to the driver.
#pragma once

#include "NorvexRecords.h"
#include "core/Pixmend.h"

// Clears *pNidata and fills Model and InImage; OutImage is left to the callers.
void InitialNiData(Norvex_Scanner *s, NIDATA *pNidata, Image_Info imageInfo);
// Clears and fills *pImageInfo; null does nothing.
void InitialImageInfo(Norvex_Scanner *s, Image_Info *pImageInfo);
