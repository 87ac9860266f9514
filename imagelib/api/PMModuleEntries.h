// The module entries the exports and the library start and stop call. Each
// module declares its entries in its own header.
#pragma once
#include <cstdint>

#include "bgp/BGP.h"
#include "blankpage/BlankPage.h"
#include "carriersheet/CarrierSheet.h"
#include "cdc/CDC.h"
#include "color/Color.h"
#include "core/PMDocOps.h"
#include "core/Pixmend.h"
#include "formlines/FormLines.h"
#include "geometry/Geometry.h"
#include "jpeg/Jpeg.h"
#include "multicrop/MultiCrop.h"
#include "orientation/Orientation.h"
#include "punchhole/PunchHole.h"
#include "recognition/Recognition.h"
#include "threshold/Threshold.h"

// The exports reach the modules through this table so that tests can put
// recording doubles in place; it holds the entries of those headers.
struct PMModuleCalls {
  // Each member takes its type from the module's own declaration, so a changed signature carries
  // over without an edit here. The leading :: is needed because the member has the same name as
  // the function. Taking the address this way works only while the name is not overloaded. Default
  // arguments are not part of a pointer's type, so calls through the table must pass every
  // argument.
  decltype(&::bgpSetRunning) bgpSetRunning;
  decltype(&::bgpClearRunning) bgpClearRunning;
  decltype(&::bgpBackgroundProcess) bgpBackgroundProcess;
  decltype(&::bgpColorDetection) bgpColorDetection;
  decltype(&::cdcResetCDC) cdcResetCDC;
  // Merge2Side calls the global cdcClearImagePending directly for sides 0 and 1, so a double
  // placed in this member does not see those calls.
  decltype(&::cdcClearImagePending) cdcClearImagePending;
  decltype(&::cdcStop) cdcStop;
  decltype(&::m2sResetM2S) m2sResetM2S;
  decltype(&::pcrClearRunning) pcrClearRunning;
  decltype(&::cfpReset) cfpReset;
  decltype(&::AOGetTemplates) AOGetTemplates;
  decltype(&::MRTDReaderTerminal) MRTDReaderTerminal;
  // AutoOrientation and Merge2Side get their detector from PMGetOrientationDetector and test it
  // for null; neither names this member.
  decltype(&::DetectAngle) DetectAngle;
  decltype(&::DoVistrel) DoVistrel;
  decltype(&::SaveBWToG4Tiff) SaveBWToG4Tiff;
  decltype(&::GrayDocument) GrayDocument;
  decltype(&::PhotoGray) PhotoGray;
  decltype(&::fBlur) fBlur;
  decltype(&::fSharpen) fSharpen;
  decltype(&::fUnsharpMask) fUnsharpMask;
  decltype(&::DoDespeckleBW) DoDespeckleBW;
  decltype(&::DoAdvColorKeep) DoAdvColorKeep;
  decltype(&::DoAdvColorDrop) DoAdvColorDrop;
  decltype(&::DoAdvColorDrop_CustomMode) DoAdvColorDrop_CustomMode;
  decltype(&::AutoColorDropout) AutoColorDropout;
  decltype(&::AutoColor) AutoColor;
  decltype(&::DoMultiStream) DoMultiStream;
  decltype(&::MultiStreamFetch) MultiStreamFetch;
  decltype(&::MultiStreamReset) MultiStreamReset;
  decltype(&::DoColorRegistration) DoColorRegistration;
  decltype(&::dtDTDocumentType) dtDTDocumentType;
  decltype(&::dtDTDocumentType_Halvern) dtDTDocumentType_Halvern;
  decltype(&::BackgroundColor) BackgroundColor;
  decltype(&::DoG4Processing) DoG4Processing;
  // With names this close, the compiler catches a mix-up in PMDefaultModules only where the
  // signatures differ, so compare both sides of each assignment by name.
  decltype(&::blank_page2) blank_page2;
  decltype(&::blank_page_IR) blank_page_IR;
  decltype(&::blank_page) blank_page;
  // JPEG module (PMJpegEntries.h).
  decltype(&::jpgDoRunLibJPEG) jpgDoRunLibJPEG;
  decltype(&::jpgPMIsLibJPEGLoaded) jpgPMIsLibJPEGLoaded;
  decltype(&::jpgLibJPEGLoadLibrary) jpgLibJPEGLoadLibrary;
  decltype(&::jpgLibJPEGGetLibraryFileName) jpgLibJPEGGetLibraryFileName;
  decltype(&::jpgLibJPEGFreeLibrary) jpgLibJPEGFreeLibrary;
  decltype(&::jpgEncoderStop) jpgEncoderStop;
  decltype(&::jpgDecoderStop) jpgDecoderStop;
  decltype(&::jpgPMReset) jpgPMReset;
  decltype(&::jpgReset) jpgReset;
  // Structure workers.
  decltype(&::FLRmain) FLRmain;
  decltype(&::PHRPunchHoleDetection) PHRPunchHoleDetection;
  decltype(&::PHRPunchHoleRepair) PHRPunchHoleRepair;
  decltype(&::PHRPunchHoleRemoval) PHRPunchHoleRemoval;
  decltype(&::ARAutoResolution) ARAutoResolution;
  decltype(&::MultiCropDeskew) MultiCropDeskew;
  decltype(&::INT_EdgeCleanup) INT_EdgeCleanup;
};

// Bind the result to a reference: an entry replaced in a copy of the table does not reach the
// other callers.
PMModuleCalls &PMModules();
// The table as the library fills it.
PMModuleCalls PMDefaultModules();
