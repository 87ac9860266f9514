// The model object of one open scanner: what the device API keeps of the
// device (inquiry data, extended ability table, NVM record) and of the
// application (scan parameters, hardware image-process parameters per side),
// and the model's feature codes. The job engine derives the device-side
// parameters from it.
#pragma once
#include <memory>

#include "io/QvOs.h"
#include "io/QvRecords.h"

// Feature codes a model may carry; codes 0-71 fit the bitmap.
typedef DWORD Device_Features;
enum : Device_Features {
  QV_FEATURE_FIXED_PIXEL_BOUND = 28,
  QV_FEATURE_PORT_AS_USB = 35,
  QV_FEATURE_INQUIRY_RETRY = 41,
  QV_FEATURE_PAGE_MODE_WAIT = 60,
  QV_FEATURE_HIDE_JPEG = 65,
  QV_FEATURE_MIN_RES_75 = 67,
  QV_FEATURE_ONE_STACK_PER_JOB = 69,
  QV_FEATURE_COUNT = 72,
};

class CScanner : public QVObj {
public:
  // list: feature codes ending with 0; null gives a model without features.
  explicit CScanner(const Device_Features *list);
  ~CScanner() override;
  CScanner(const CScanner &) = delete;
  CScanner &operator=(const CScanner &) = delete;

  void InitObject(const Device_Features *list);
  virtual bool GetFeature(Device_Features code) const;

  // Stores the inquiry data (version 2 only, at most 1157 bytes by its own
  // length field) and the 7-byte extended ability table.
  virtual bool SetInquiryData(const BYTE *inquiry, const BYTE *eat);
  void GetInquiryData(QV_InquiryData_UNION *out) const;
  void GetInquiryDataEAT(QV_InquiryData_VER2_EAT *out) const;
  const BYTE *InquiryBytes() const { return InquiryData.abyData; }

  // version is 100 times the NVM layout (1 or 2); other versions store no record.
  bool SetNVMData(const BYTE *nvm, BYTE version, WORD size);
  BYTE GetNVMVersion() const { return bNVMVersion; }

  void SetAPScanParameter(const SCANPARAMETER_UNION *p) { APScanParameter = *p; }
  void GetAPScanParameter(SCANPARAMETER_UNION *out) const { *out = APScanParameter; }
  // side 0 both, 1 front, 2 rear.
  void SetAPHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION *p, int side);
  // index 0 front, 1 rear.
  void GetAPHWImageProcParm(HWIMAGEPROCPARAMETER_UNION *out, int index) const;

  // Marks of the hardware image-process parameters (set by the setter,
  // cleared when a job is prepared).
  BYTE blHWProcessSet = 0;
  BYTE blMayDeform = 0;
  // Calibration-started flag of the calibration loop.
  BYTE blCalibrationFlag = 0;

private:
  QV_InquiryData_UNION InquiryData;
  QV_InquiryData_VER2_EAT InquiryDataEAT;
  BYTE bNVMVersion = 0;
  BYTE NVMData100[sizeof(NVMDATA_VER100)];
  BYTE NVMData200[sizeof(NVMDATA_VER200) - 1];
  SCANPARAMETER_UNION APScanParameter;
  HWIMAGEPROCPARAMETER_UNION APHWImageProcParm[2];
  std::unique_ptr<BYTE[]> pFeatureBits;
};

// The model of the device table's one product.
class CJuniper : public CScanner {
public:
  CJuniper();
  explicit CJuniper(const Device_Features *list) : CScanner(list) {}
  static CScanner *Create();
};
