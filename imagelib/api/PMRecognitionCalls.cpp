// The recognition and page-geometry modules' table, filled with each module's
// own entries; tests put doubles in their place.
#include "api/PMRecognitionEntries.h"

PMRecognitionCalls PMDefaultRecognitionModules() {
  PMRecognitionCalls m;
  m.Proofread_Main = &Proofread_Main;
  m.IM_ImageMagnification = &IM_ImageMagnification;
  m.MRDDataInitialize = &MRDDataInitialize;
  m.MRDMain = &MRDMain;
  m.MRDCheckResult = &MRDCheckResult;
  m.MRDFreeMemory = &MRDFreeMemory;
  m.cfpContFormPaper = &cfpContFormPaper;
  m.BSCBookScanCorrection = &BSCBookScanCorrection;
  m.BarcodeDetectionMain = &BarcodeDetectionMain;
  m.pcrSetRunning = &pcrSetRunning;
  m.pcrPatchCodeCreator = &pcrPatchCodeCreator;
  m.pcrPatchCodeReader = &pcrPatchCodeReader;
  m.OMRCorrect = &OMRCorrect;
  m.DetectChinaIDCardMain = &DetectChinaIDCardMain;
  return m;
}

PMRecognitionCalls &PMRecognitionModules() {
  static PMRecognitionCalls table = PMDefaultRecognitionModules();
  return table;
}
