// The parameter records behind the model object's stage lists: one record
// per stage kind and list, so a list entry stays valid until the next plan.
#pragma once
#include "job/CImageProcess.h"

struct QvStagePlanRecords {
  CImageProcess_CutImageParameter cut;                // IP_CutImage
  CImageProcess_ScaleParameter scale;                 // IP_BiLinearScale, IP_NearestScale
  CImageProcess_YCCToColorParameter yccToColour;      // IP_QuernYCC422ToC24
  CImageProcess_ColorToGrayParameter toGray8;         // IP_C24ToG8
  CImageProcess_ColorToGrayParameter toGray16;        // IP_C24ToG16
  CImageProcess_ColorToYCCParameter toYcc;            // IP_C24ToR2YCC
  CImageProcess_PixelParameter toC48;                 // IP_C24ToC48
  CImageProcess_LineartParameter lineart;             // IP_G8ToLineart
  CImageProcess_HalftoneParameter halftone;           // IP_G8ToHalftone
  CImageProcess_PixelParameter errorDiffusion;        // IP_G8ToErrorDiffusion
  CImageProcess_PixelParameter colourUnpack;          // IP_BackgroundColorUnpack
  CImageProcess_ModifyWidthParameter width;           // IP_ModifyWidth
};

struct QvStageRecords {
  QvStagePlanRecords front, background, iruv;  // the sides', the background plate's, the planes' lists
};
