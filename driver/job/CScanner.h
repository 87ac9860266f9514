// The model object of one open scanner: what the device API keeps of the
// device (inquiry data, extended ability table, NVM record) and of the
// application (scan parameters, hardware image-process parameters per side),
// the model's feature codes, and the device-side (IO) parameters derived from
// the application's (AP) ones at job start.
#pragma once
#include <memory>

#include "base/QvOs.h"
#include "device/QvInquiryMap.h"
#include "device/QvRecords.h"
#include "job/CImageProcess.h"

// Feature codes a model may carry; codes 0-71 fit the bitmap.
typedef DWORD Device_Features;
enum : Device_Features {
  QV_FEATURE_LIST_END = 0,  // ends a model's list
  QV_FEATURE_YCC_SUPPORT_A = 1,  // 1-4 and 7: the model takes YCC scans
  QV_FEATURE_YCC_SUPPORT_B = 2,
  QV_FEATURE_YCC_SUPPORT_C = 3,
  QV_FEATURE_YCC_SUPPORT_D = 4,
  QV_FEATURE_YCC_GAMMA_TABLE4 = 6,  // YCC scans send table 4 on all three channels
  QV_FEATURE_YCC_SUPPORT_E = 7,
  QV_FEATURE_RESET_BACKGROUND_LINES = 8,
  QV_FEATURE_LISTED_9 = 9,  // 9, 36 and 62: listed by models, consulted nowhere
  QV_FEATURE_CALIBRATE_EACH_SHEET = 10,
  QV_FEATURE_LIFT_CONTINUOUS_LIMIT = 11,  // also releases the unit between continuous pages
  QV_FEATURE_CONTINUOUS_READ = 12,
  QV_FEATURE_SCAN_BACKGROUND = 13,  // scan the plate instead of reading the stored one
  QV_FEATURE_CONTINUOUS_SET_WINDOW = 15,
  QV_FEATURE_SEND_YCC_MATRIX = 16,
  QV_FEATURE_BACKGROUND_IO_WIDTH = 19,
  QV_FEATURE_CONTINUOUS_RELEASE_UNIT = 20,
  QV_FEATURE_MEDIA_CHECK = 21,
  QV_FEATURE_R2EOP_ALWAYS = 22,
  QV_FEATURE_R2EOP_BY_FLAG = 23,
  QV_FEATURE_CAL_THREE_CHANNEL_BY_FLAG = 25,
  QV_FEATURE_CAL_THREE_CHANNEL_NO_FILTER = 26,
  QV_FEATURE_COLOR_DROP = 27,
  QV_FEATURE_FIXED_PIXEL_BOUND = 28,
  QV_FEATURE_READ_NVM_AT_START = 29,
  QV_FEATURE_DRIVER_HALFTONE = 30,
  QV_FEATURE_PLAIN_TRANSFER_SIZE = 31,
  QV_FEATURE_INVERT_GAMMA = 33,
  QV_FEATURE_FORWARD_MULTIFEED = 34,
  QV_FEATURE_PORT_AS_USB = 35,
  QV_FEATURE_LISTED_36 = 36,
  QV_FEATURE_NEXT_PAGE_READ_AHEAD = 37,  // bytes behind a page end start the next page
  QV_FEATURE_DRIVER_ERROR_DIFFUSION = 38,
  QV_FEATURE_INQUIRY_RETRY = 41,
  QV_FEATURE_NO_CALIBRATION = 42,
  QV_FEATURE_GAMMA_TABLE4 = 43,  // gamma always from table 4
  QV_FEATURE_DUPLEX_REAR_OWN_PIPE = 44,  // without it a continuous duplex reads the rear like the front
  QV_FEATURE_DEMUX_BLOCK_PAIR = 48,
  QV_FEATURE_INVERT_BILEVEL_PADDING = 59,
  QV_FEATURE_PAGE_MODE_WAIT = 60,
  QV_FEATURE_CANCEL_AT_ONCE = 61,
  QV_FEATURE_LISTED_62 = 62,
  QV_FEATURE_IRUV_WINDOW_BITS = 63,
  QV_FEATURE_JPEG_FIXED_LENGTH = 64,
  QV_FEATURE_HIDE_JPEG = 65,
  QV_FEATURE_MIN_RES_75 = 67,
  QV_FEATURE_JPEG_HEADER_FOR_DECODE = 68,
  QV_FEATURE_ONE_STACK_PER_JOB = 69,
  QV_FEATURE_NO_MAX_RES_LIMIT = 70,
  QV_FEATURE_COUNT = 72,
};

typedef DWORD DeviceDuplexMode;
typedef DWORD DeviceDuplexMultiFeedStyle;

// The 96-byte set-window block the device receives before a scan.
struct QV_WindowDataSet_VER2 {
  BYTE abyData[96];  // the block's bytes as sent
};
static_assert(sizeof(QV_WindowDataSet_VER2) == 96, "set-window block");

// A chain of at most eight stages, planned by the model object.
struct QvStageList {
  DWORD dwCount;                                 // stages in the list, 0..8
  CImageProcess_InitializeParameter Entries[8];  // the stages in order; the first dwCount are used
};

struct QvStageRecords;
struct QvStagePlanRecords;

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
  bool InquiryBit(QvBit b) const { return b.In(InquiryData.abyData); }

  // version is 100 times the NVM layout (1 or 2); other versions store no record.
  bool SetNVMData(const BYTE *nvm, BYTE version, WORD size);
  BYTE GetNVMVersion() const { return bNVMVersion; }
  const BYTE *NVMBytes100() const { return NVMData100; }
  const BYTE *NVMBytes200() const { return NVMData200; }

  void SetAPScanParameter(const SCANPARAMETER_UNION *p) { APScanParameter = *p; }
  void GetAPScanParameter(SCANPARAMETER_UNION *out) const { *out = APScanParameter; }
  void GetNewScanParameter(SCANPARAMETER_UNION *out) const { *out = NewScanParameter; }
  // side 0 both, 1 front, 2 rear.
  void SetAPHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION *p, int side);
  // index 0 front, 1 rear.
  void GetAPHWImageProcParm(HWIMAGEPROCPARAMETER_UNION *out, int index) const;

  // Job start: IO parameters, then the stage lists of the sides and of the
  // background plate.
  void TransformScanParameter(void *item);
  virtual void InitializeNewScanParameter();
  virtual void InitializeImageVariables(void *item);
  virtual void InitializeBackgroundVariables(void *item);
  // Width of the background plate as the device reads it; false (status set)
  // when it is wider than a stage can take.
  bool BackgroundPlateWidth(uint64_t *width);
  virtual void GetImageProcessVariable(DWORD side, DWORD *count, CImageProcess_InitializeParameter **list);
  virtual void GetIRUVImageProcessVariable(DWORD *count, CImageProcess_InitializeParameter **list);

  // The set-window block from the IO parameters, or from p.
  void GetWindowDescriptor(void *item, QV_WindowDataSet_VER2 *block) const;
  static void GetWindowDescriptor(void *item, QV_WindowDataSet_VER2 *block, const SCANPARAMETER_UNION *p);

  virtual DWORD GetTransferSize() const;
  virtual DWORD GetLineBoundary() const;
  virtual DWORD GetJPEGSizeBoundary() const { return 16; }
  virtual bool IsR2EOPStyle() const;
  virtual void SetQualityMode(bool on) { blQualityMode = on ? 1 : 0; }
  virtual bool GetQualityMode() const { return blQualityMode != 0; }
  virtual DeviceDuplexMultiFeedStyle GetDuplexMultiFeedStyle() const { return dwDuplexMultiFeedStyle; }
  virtual void SetDuplexMultiFeedStyle(DeviceDuplexMultiFeedStyle s) { dwDuplexMultiFeedStyle = s; }
  virtual void SetDeMuxDuplex(WORD size) { wDeMuxDuplex = size; }
  virtual void GetDeMuxDuplexInformation(BYTE *unitIsLines, DWORD *size) const;
  virtual void SetDuplexMode(DeviceDuplexMode mode) { dwDuplexMode = mode; }
  virtual DeviceDuplexMode GetDuplexMode() const { return dwDuplexMode; }
  virtual DWORD GetFlashRAMCCDType() const { return 0; }
  // May reshape a gamma table before it is sent; the base class leaves it.
  virtual void AdjustSendingGammaTable(BYTE *table, BYTE tableNumber, DWORD tableSize,
                                       const SCANPARAMETER_UNION *io);

  // Pixel boundary of the device for the mode of p (item's model inquiry).
  static DWORD GetPixelBoundaryFWSide(void *item, const SCANPARAMETER_UNION *p);
  // Pixel boundary offered to the application.
  static DWORD GetPixelBoundaryAPSide(void *item, const SCANPARAMETER_UNION *p);
  // The same from this model's own inquiry data; a boundary byte 0 counts as 1.
  DWORD PixelBoundaryOf(DWORD scanMode, BYTE bitsPerPixel) const;

  // Working values of the IO derivation, read by the job engine.
  DWORD LineCount() const { return dwLineCount; }
  DWORD OriginalLength() const { return dwOriginalLength; }
  DWORD PaddedLines() const { return dwPaddedLines; }
  bool Rescale() const { return blRescale != 0; }
  DWORD CutLeft() const { return dwCutLeft; }
  DWORD CutRight() const { return dwCutRight; }
  DWORD CutTop() const { return dwCutTop; }
  DWORD DefaultTransferSize() const { return dwDefaultTransferSize; }
  BYTE R2EOPFlag() const { return blR2EOPFlag; }
  void SetR2EOPFlag(BYTE on) { blR2EOPFlag = on; }
  const QvStageList &FrontStageList() const { return FrontStages; }
  const QvStageList &BackgroundStageList() const { return BackgroundStages; }
  const QvStageList &IRUVStageList() const { return IRUVStages; }

  // Marks of the hardware image-process parameters (set by the setter,
  // cleared when a job is prepared).
  BYTE blHWProcessSet = 0;  // flag: the application set hardware image-process parameters
  BYTE blMayDeform = 0;     // flag: they may change the page's size or shape (crop, rotate, resize...)
  // Calibration-started flag of the calibration loop.
  BYTE blCalibrationFlag = 0;  // flag: the calibration start was sent

protected:
  // Steps shared by the derivations.
  void BeginDerivation();
  void ResetBackgroundLines();
  void FinishDerivation();
  // The model's defaults of transfer size, quality, R2 style and duplex mode.
  void SetModelDefaults(DWORD duplexMode);
  void ClearStageLists();
  // The plans of the base class and of the infrared/ultraviolet models.
  void PlanSides(void *item);
  void PlanBackground(void *item);
  void PlanIRUVSides(void *item);
  void PlanIRUVBackground(void *item);
  // The cut and rescale both side plans open with; the scale's type or 0.
  DWORD PlanCutAndScale(QvStagePlanRecords &rec, bool colour, DWORD m, bool byRate);
  // Gray 8 lines to the AP's 1-bit format; background plans also make error diffusion.
  void PlanBilevel(QvStageList &list, QvStagePlanRecords &rec, bool background, bool countTest);
  // The device's halftone pattern for the AP's DitherIndex; false when none.
  bool HalftoneIndex(bool countTest, BYTE *index) const;

  QV_InquiryData_UNION InquiryData;              // the device's inquiry data
  QV_InquiryData_VER2_EAT InquiryDataEAT;        // the device's extended ability table
  BYTE bNVMVersion = 0;                          // NVM layout stored: 1, 2; 0: none
  BYTE NVMData100[sizeof(NVMDATA_VER100)];       // the NVM record of layout 1
  BYTE NVMData200[sizeof(NVMDATA_VER200) - 1];   // the NVM record of layout 2
  SCANPARAMETER_UNION APScanParameter;           // the scan parameters the application set
  SCANPARAMETER_UNION NewScanParameter;          // the parameters the device scans with (derived from those)
  HWIMAGEPROCPARAMETER_UNION APHWImageProcParm[2];  // the application's hardware processing: front, rear
  BYTE blQualityMode = 1;                        // flag: rescale bilinear (else nearest pixel)
  BYTE blR2EOPFlag = 0;                          // flag: end-mark style, for models that take it from here
  DWORD dwDefaultTransferSize = 0x10000;         // bytes of the model's transfer block
  DWORD dwLineCount = 0;                         // rows the device scans, padding included
  DWORD dwOriginalLength = 0;                    // the application's length, 1/300 inch
  DWORD dwPaddedLines = 0;                       // rows added to reach the device's line boundary
  BYTE blRescale = 0;                            // flag: the device scans at another size; a stage rescales
  DWORD dwDuplexMode = 0;                        // the device's duplex transfer mode (0-7)
  WORD wDeMuxDuplex = 0;                         // interleaved duplex: rows of one side's chunk
  DWORD dwDuplexMultiFeedStyle = 0;              // page a duplex multi-feed goes to: 0 front, 2 both, else rear
  std::unique_ptr<QvStageRecords> pStageParameters;  // the records the stage lists point into
  QvStageList FrontStages;                       // the stage list of both sides
  QvStageList BackgroundStages;                  // the background plate's stage list
  QvStageList IRUVStages;                        // the infrared/ultraviolet planes' stage list
  // px the device scans beyond the application's width, cut on each side; rows cut at the top.
  DWORD dwCutLeft = 0, dwCutRight = 0, dwCutTop = 0;
  std::unique_ptr<BYTE[]> pFeatureBits;          // one bit per Device_Features code; null: none
};

// The model of the device table's one product.
class CJuniper : public CScanner {
public:
  CJuniper();
  explicit CJuniper(const Device_Features *list);
  static CScanner *Create();
  void GetDeMuxDuplexInformation(BYTE *unitIsLines, DWORD *size) const override;
  DWORD GetFlashRAMCCDType() const override { return 3; }
};
