// The frame's table of module entries, filled with each module's own entries;
// tests put doubles in their place.
#include "jpeg/Jpeg.h"
#include "api/PMModuleEntries.h"

// Builds the table that binds each member of PMModuleCalls to the global module function of the
// same name. PMModules keeps one such table for the process and gives it out by reference, so a
// caller picks up whatever pointer a member holds at the time of the call. PMDefaultModules itself
// touches no shared state: each call returns a fresh copy, which can also serve to put the module
// entries back after a member was replaced.
PMModuleCalls PMDefaultModules() {
  // The struct has no member initialisers, so the pointers are indeterminate until assigned below;
  // a member added to PMModuleCalls needs its own line here.
  PMModuleCalls m;
  m.bgpSetRunning = &bgpSetRunning;
  m.bgpClearRunning = &bgpClearRunning;
  m.bgpBackgroundProcess = &bgpBackgroundProcess;
  m.bgpColorDetection = &bgpColorDetection;
  m.cdcResetCDC = &cdcResetCDC;
  m.cdcClearImagePending = &cdcClearImagePending;
  m.cdcStop = &cdcStop;
  m.m2sResetM2S = &m2sResetM2S;
  m.pcrClearRunning = &pcrClearRunning;
  m.cfpReset = &cfpReset;
  m.AOGetTemplates = &AOGetTemplates;
  m.MRTDReaderTerminal = &MRTDReaderTerminal;
  m.DetectAngle = &DetectAngle;
  m.DoVistrel = &DoVistrel;
  m.SaveBWToG4Tiff = &SaveBWToG4Tiff;
  m.GrayDocument = &GrayDocument;
  m.PhotoGray = &PhotoGray;
  m.fBlur = &fBlur;
  m.fSharpen = &fSharpen;
  m.fUnsharpMask = &fUnsharpMask;
  m.DoDespeckleBW = &DoDespeckleBW;
  m.DoAdvColorKeep = &DoAdvColorKeep;
  m.DoAdvColorDrop = &DoAdvColorDrop;
  m.DoAdvColorDrop_CustomMode = &DoAdvColorDrop_CustomMode;
  m.AutoColorDropout = &AutoColorDropout;
  m.AutoColor = &AutoColor;
  m.DoMultiStream = &DoMultiStream;
  m.MultiStreamFetch = &MultiStreamFetch;
  m.MultiStreamReset = &MultiStreamReset;
  m.DoColorRegistration = &DoColorRegistration;
  m.dtDTDocumentType = &dtDTDocumentType;
  m.dtDTDocumentType_Halvern = &dtDTDocumentType_Halvern;
  m.BackgroundColor = &BackgroundColor;
  m.DoG4Processing = &DoG4Processing;
  m.blank_page2 = &blank_page2;
  m.blank_page_IR = &blank_page_IR;
  m.blank_page = &blank_page;
  m.jpgDoRunLibJPEG = &jpgDoRunLibJPEG;
  m.jpgPMIsLibJPEGLoaded = &jpgPMIsLibJPEGLoaded;
  m.jpgLibJPEGLoadLibrary = &jpgLibJPEGLoadLibrary;
  m.jpgLibJPEGGetLibraryFileName = &jpgLibJPEGGetLibraryFileName;
  m.jpgLibJPEGFreeLibrary = &jpgLibJPEGFreeLibrary;
  m.jpgEncoderStop = &jpgEncoderStop;
  m.jpgDecoderStop = &jpgDecoderStop;
  m.jpgPMReset = &jpgPMReset;
  m.jpgReset = &jpgReset;
  m.FLRmain = &FLRmain;
  m.PHRPunchHoleDetection = &PHRPunchHoleDetection;
  m.PHRPunchHoleRepair = &PHRPunchHoleRepair;
  m.PHRPunchHoleRemoval = &PHRPunchHoleRemoval;
  m.ARAutoResolution = &ARAutoResolution;
  m.MultiCropDeskew = &MultiCropDeskew;
  m.INT_EdgeCleanup = &INT_EdgeCleanup;
  return m;
}

// The table is filled on the first call and lives until the process ends, so a replaced entry
// stays in force until it is written back. The language guards only that first fill against
// concurrent callers; entries must be swapped while no other thread calls through them.
PMModuleCalls &PMModules() {
  static PMModuleCalls table = PMDefaultModules();
  return table;
}
