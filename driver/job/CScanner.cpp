#include "job/CScanner.h"

#include <cstring>
#include <new>

#include "io/QvDbg.h"

namespace {
constexpr size_t kFeatureBytes = (QV_FEATURE_COUNT + 7) / 8;
}

CScanner::CScanner(const Device_Features *list) { InitObject(list); }

CScanner::~CScanner() = default;

void CScanner::InitObject(const Device_Features *list) {
  memset(&InquiryData, 0, sizeof(InquiryData));
  memset(&InquiryDataEAT, 0, sizeof(InquiryDataEAT));
  memset(NVMData100, 0, sizeof(NVMData100));
  memset(NVMData200, 0, sizeof(NVMData200));
  memset(&APScanParameter, 0, sizeof(APScanParameter));
  memset(APHWImageProcParm, 0, sizeof(APHWImageProcParm));
  bNVMVersion = 0;
  blHWProcessSet = blMayDeform = blCalibrationFlag = 0;
  pFeatureBits.reset();
  if (!list) return;
  pFeatureBits.reset(new BYTE[kFeatureBytes]());
  for (const Device_Features *f = list; *f != 0; ++f)
    if (*f < QV_FEATURE_COUNT) pFeatureBits[*f / 8] |= BYTE(1u << (*f % 8));
}

bool CScanner::GetFeature(Device_Features code) const {
  if (!pFeatureBits || code >= QV_FEATURE_COUNT) return false;
  return (pFeatureBits[code / 8] >> (code % 8)) & 1;
}

bool CScanner::SetInquiryData(const BYTE *inquiry, const BYTE *eat) {
  if (!inquiry) return false;
  if (inquiry[2] != 2) {
    DbgPrintf(1, "Error , not support inquiry version: %d", inquiry[2]);
    return false;
  }
  DWORD length = QvReadBE16(inquiry + 3);
  if (length > QV_INQUIRY_SIZE) length = QV_INQUIRY_SIZE;
  memcpy(InquiryData.abyData, inquiry, length);
  if (eat) memcpy(InquiryDataEAT.abyData, eat, QV_EAT_SIZE);
  return true;
}

void CScanner::GetInquiryData(QV_InquiryData_UNION *out) const { *out = InquiryData; }

void CScanner::GetInquiryDataEAT(QV_InquiryData_VER2_EAT *out) const { *out = InquiryDataEAT; }

bool CScanner::SetNVMData(const BYTE *nvm, BYTE version, WORD size) {
  bNVMVersion = BYTE(version / 100);
  if (bNVMVersion == 1) {
    memcpy(NVMData100, nvm, size < sizeof(NVMData100) ? size : sizeof(NVMData100));
    return true;
  }
  if (bNVMVersion == 2) {
    memcpy(NVMData200, nvm, size < sizeof(NVMData200) ? size : sizeof(NVMData200));
    return true;
  }
  return false;
}

void CScanner::SetAPHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION *p, int side) {
  if (side == 0 || side == 1) APHWImageProcParm[0] = *p;
  if (side == 0 || side == 2) APHWImageProcParm[1] = *p;
}

void CScanner::GetAPHWImageProcParm(HWIMAGEPROCPARAMETER_UNION *out, int index) const {
  *out = APHWImageProcParm[index == 1 ? 1 : 0];
}

namespace {
const Device_Features kJuniperFeatures[] = {8, 10, 12, 19, 36, 37, 48, 59, 60, 0};
}

CJuniper::CJuniper() : CScanner(kJuniperFeatures) {}

CScanner *CJuniper::Create() { return new CJuniper(); }
