// Held values of the colour detection and document type exports.
#pragma once

// Photo threshold of the firm variant's document type (68 until the settings say otherwise).
int PMDocumentTypePhotoThreshold();
// Forgets the threshold and that the settings were read (tests).
void PMResetDocumentTypeSettings();
