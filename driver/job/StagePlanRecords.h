// The parameter records behind the model object's stage lists: one record
// per stage kind and list, so a list entry stays valid until the next plan.
#pragma once
#include "job/CImageProcess.h"

struct QvStagePlanRecords {
  CImageProcess_CutImageParameter cut;
  CImageProcess_ScaleParameter scale;
  CImageProcess_YCCToColorParameter yccToColour;
  CImageProcess_ColorToGrayParameter toGray8;
  CImageProcess_ColorToGrayParameter toGray16;
  CImageProcess_ColorToYCCParameter toYcc;
  CImageProcess_PixelParameter toC48;
  CImageProcess_LineartParameter lineart;
  CImageProcess_HalftoneParameter halftone;
  CImageProcess_PixelParameter errorDiffusion;
  CImageProcess_PixelParameter colourUnpack;
  CImageProcess_ModifyWidthParameter width;
};

struct QvStageRecords {
  QvStagePlanRecords front, background, iruv;
};
