// The recognition and page-geometry entries behind the magnification,
// zone-reading, continuous-form, book-scan, barcode, patch-code, mark-sheet and
// ID-card exports (declared in the modules' own headers).
#pragma once
#include <cstdint>

#include "core/Pixmend.h"
#include "geometry/Geometry.h"
#include "recognition/Recognition.h"

// The exports reach these modules through this table so that tests can put
// recording doubles in place.
struct PMRecognitionCalls {
  decltype(&::Proofread_Main) Proofread_Main;
  decltype(&::IM_ImageMagnification) IM_ImageMagnification;
  decltype(&::MRDDataInitialize) MRDDataInitialize;
  decltype(&::MRDMain) MRDMain;
  decltype(&::MRDCheckResult) MRDCheckResult;
  decltype(&::MRDFreeMemory) MRDFreeMemory;
  decltype(&::cfpContFormPaper) cfpContFormPaper;
  decltype(&::BSCBookScanCorrection) BSCBookScanCorrection;
  decltype(&::BarcodeDetectionMain) BarcodeDetectionMain;
  decltype(&::pcrSetRunning) pcrSetRunning;
  decltype(&::pcrPatchCodeCreator) pcrPatchCodeCreator;
  decltype(&::pcrPatchCodeReader) pcrPatchCodeReader;
  decltype(&::OMRCorrect) OMRCorrect;
  decltype(&::DetectChinaIDCardMain) DetectChinaIDCardMain;
};

PMRecognitionCalls &PMRecognitionModules();
// The table as the library fills it.
PMRecognitionCalls PMDefaultRecognitionModules();

// Held value of ContFormPaper: CFPDisableCutting, read once per process.
int PMContFormDisableCutting();
// Forgets the value and that the settings were read (tests).
void PMResetContFormSettings();
