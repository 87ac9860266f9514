// Device conversations that prepare a scan: lamp check, calibration, gamma
// tables and the colour matrix.
#pragma once
#include "device/QvRecords.h"

class CScannerManagerScannerItem;

// Data types of the set-up reads and sends.
enum : WORD {
  QV_DATA_CAL_DESCRIPTION = 96,
  QV_DATA_CAL_SINGLE = 97,
  QV_DATA_CAL_THREE = 98,
  QV_DATA_GAMMA = 129,
  QV_DATA_GAIN = 130,
  QV_DATA_MATRIX = 131,
  QV_DATA_LAMP = 160,
};

constexpr int32_t QV_STATUS_WARMING_UP = -2009;
constexpr int32_t QV_STATUS_BAD_CALIBRATION = -2020;
constexpr int32_t QV_STATUS_LAMP_SWITCHED_ON = -2041;

// 1 when the lamp is ready; 0 with the item's lLastStatus set.
int DoLightCheck(CScannerManagerScannerItem *item);
// 1 calibrated or not needed, 0 failed. The parameters are those of the model.
int DoCalibration(CScannerManagerScannerItem *item, SCANPARAMETER_UNION *unused);
// Trimmed mean of the values (reorders them); 0 for count 0.
unsigned BubbleSort(unsigned short *values, unsigned char count);

// True for the application scan modes that carry three colour channels.
bool QvIsColourScanMode(DWORD mode);

int DoSendGammaTable(CScannerManagerScannerItem *item);
// Inverts the stored tables in place (each byte 255 - byte). No step of a job
// calls it: the download inverts its copy instead.
void DoInvertGammaTable(CScannerManagerScannerItem *item);
// Whether the device scans inverted: never, on the models this driver knows.
int IsInvertScan(CScannerManagerScannerItem *item);
int DoSendYCCMatrix(CScannerManagerScannerItem *item);
// The device's fixed-point matrix word, already big-endian in memory.
WORD ConvertDoubleToColorMatrixWord(double x);
