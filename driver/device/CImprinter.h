// The imprinter some scanners carry: presence and head status, print head and
// motor switches, and the print settings sent before a job.
#pragma once
#include <memory>

#include "transport/IoObject.h"
#include "base/QvDriverRecords.h"

constexpr DWORD QV_IMPRINTER_RECORD_SIZE = 71;

class CImprinter : public QVObj {
public:
  explicit CImprinter(IoObject *transport);
  ~CImprinter() override;
  CImprinter(const CImprinter &) = delete;
  CImprinter &operator=(const CImprinter &) = delete;

  bool FindImprinter();
  bool CheckImprinterHead();
  bool EnableImprinterHead();
  bool DisableImprinterHead();
  bool StartImprinterMotor(bool prefire);
  bool StopImprinterMotor(bool check);
  // Reads the information record; numbers in host order.
  bool GetImprinterInfo(QV_Imprinter_Info_VER1 *out);
  bool InternalSetImprinterParameter();
  void ClearAllData();

  // The settings of QVSetImprinterParameter; -2005 or -2006 on a bad or
  // unbuildable setting (nothing is sent).
  long StoreParameter(const ImprinterParameter &p, const BYTE *counterSymbols,
                      const BYTE *printImage, const BYTE *dateTimeSymbols, const BYTE *multiPages);
  void ClearEnableFlags();

  bool IsFound() const { return byFound != 0; }
  bool HeadStatus() const { return byHeadStatus != 0; }
  bool SettingsActive() const { return bySettingsActive != 0; }
  void SetSettingsActive(bool on) { bySettingsActive = on ? 1 : 0; }
  bool MotorRunning() const { return byMotorRunning != 0; }
  bool HeadEnabled() const { return byHeadEnabled != 0; }
  const BYTE *InquiryRecord() const { return abyInquiry; }

private:
  struct Block {
    std::unique_ptr<BYTE[]> data;  // the block with its header; null: not built
    DWORD length = 0;              // bytes at data
  };
  bool SendRecord(BYTE *record, DWORD size, WORD type, const char *failure);
  bool SendSwitch(WORD type, BYTE value, const char *failure);
  bool SendBlock(const Block &b, WORD type);

  IoObject *pIoObject;          // the scanner's transport (not owned)
  BYTE byFound = 0;             // flag: the inquiry found an imprinter
  BYTE byHeadStatus = 0;        // flag: the print head reported ready
  BYTE bySettingsActive = 0;    // flag: the stored settings print something
  BYTE byMotorRunning = 0;      // flag: the motor was started and not yet stopped
  BYTE byHeadEnabled = 0;  // the head switch was last sent as enabled
  // any item, counter, print image, date and time, date-time type - 1, multi-page
  BYTE byEnableAny = 0, byEnableCounter = 0, byEnablePrintImage = 0, byEnableDateTime = 0;
  BYTE byDateTimeType = 0, byEnableMultiPage = 0;  // (as listed above)
  // The counter's first value, length and print position, as the application set them.
  DWORD dwCounterStartValue = 0, dwCounterLength = 0, dwCounterYPosition = 0;
  BYTE byCounterControl = 0;  // the counter's control byte, sent as set
  // Print positions of the image and of the date-time, as the application set them.
  DWORD dwPrintImageYPosition = 0, dwDateTimeYPosition = 0;
  // The device blocks built from the settings: page mask, symbols, image, date-time.
  Block MultiPage, Symbol, PrintImage, DateTime;
  BYTE abyInquiry[QV_IMPRINTER_RECORD_SIZE] = {};  // the last inquiry or head-status record
  QV_Imprinter_Info_VER1 Info = {};                // the last information record (stored, not read)
};
