// The abstract transport: one object per open device. It frames the device's
// 12-byte commands, runs their data and status phases over the carrier of a
// concrete transport, turns sense data into driver statuses and reads image
// data with page-end classification. Failures return false and leave the
// negative status in the QVObj base.
//
// A concrete transport supplies the carrier and the device's life:
//   CarrierSend / CarrierReceive  move the bytes of each exchange phase;
//   InitializeDevice / TerminateDevice  open and close the device, then call
//                                       the base operation;
//   CheckDevice                   false when the device must be reopened;
//   GetButtonStatus               the button report;
//   IoName                        its class name for the exchange's log lines.
// Everything else (framing, status phase, sense data, image reads) is shared.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/QvDeviceInformation.h"
#include "base/QvOs.h"

class CScannerManagerScannerItem;

typedef unsigned long QVUSBIOTYPE;

// USB interface class code of a printer interface.
constexpr uint8_t kUsbPrinterClass = 7;

// The device manager's choice of the devices a listing opens and keeps: true
// for a device this driver serves.
typedef bool (*IoDeviceFilter)(const QvDrvDeviceInformation *record);

// Operation codes of the device commands.
enum : BYTE {
  QV_OP_READ = 0xA8,
  QV_OP_SEND = 0xAA,
  QV_OP_INQUIRY = 0xE2,
  QV_OP_REQUEST_SENSE = 0xE3,
  QV_OP_SET_WINDOW = 0xE4,
  QV_OP_RESERVE_UNIT = 0xE6,
  QV_OP_RELEASE_UNIT = 0xE7,
  QV_OP_MEDIA_CHECK = 0xE8,
};

// Data types that arrive without the control identifier in front.
enum : WORD { QV_DATA_IMAGE = 0, QV_DATA_TYPE_154 = 154, QV_DATA_TYPE_155 = 155 };

constexpr DWORD QV_COMMAND_SIZE = 12;
constexpr DWORD QV_STATUS_SIZE = 3;
constexpr DWORD QV_SENSE_SIZE = 44;
constexpr DWORD QV_INQUIRY_HEADER_SIZE = 5;
constexpr DWORD QV_EXTENDED_ABILITY_SIZE = 7;

// Page values that come with the sense data of a page end.
struct IoPageValues {
  DWORD dwSenseInfo;  // valid bytes of the block that ended the page
  DWORD dwImageWidth;         // px
  DWORD dwImageHeight;        // rows
  DWORD dwImageSize;          // bytes of the page's image
  DWORD dwImageBytesPerLine;  // bytes of one row
  DWORD dwImageScanMode;      // the scan-mode bit
  WORD wImageJPEGDRI;         // JPEG restart interval, MCUs; 0: none
};

class IoObject : public QVObj {
public:
  // ctrlId: the control identifier the device commands carry (bytes 1 and 2).
  explicit IoObject(WORD ctrlId = 0);
  ~IoObject() override;
  IoObject(const IoObject &) = delete;
  IoObject &operator=(const IoObject &) = delete;

  // Device life. A transport opens its device, then calls the base, which keeps
  // a copy of the record; closing runs the other way round.
  virtual bool InitializeDevice(const QvDrvDeviceInformation *info);
  virtual bool TerminateDevice();
  virtual bool CheckDevice();

  // The command set.
  virtual bool RequestSense(BYTE control);
  virtual bool ProcessSense();
  virtual bool MediaCheck(BYTE *buffer, DWORD length, BYTE mode);
  virtual bool Inquiry(BYTE *buffer, DWORD capacity, BYTE *table, DWORD tableCapacity);
  virtual bool Inquiry(BYTE *buffer, DWORD capacity, BYTE *table, DWORD tableCapacity,
                       BYTE selector);
  virtual bool ReserveUnit(BYTE control);
  virtual bool ReleaseUnit(BYTE control);
  virtual bool SetWindow(BYTE *block, DWORD length);
  virtual bool Read(BYTE *buffer, DWORD size, WORD type);
  virtual bool ReadWithControlLink(BYTE *buffer, DWORD size, WORD type, BYTE link);
  virtual bool ReadImage(CScannerManagerScannerItem *item, BYTE *front, BYTE *rear, DWORD size,
                         WORD type, DWORD *outSize);
  virtual bool Send(BYTE *buffer, DWORD size, WORD type);

  // One exchange: the 12-byte command, then inSize bytes from the device or
  // else outSize bytes to it, then the 3-byte status.
  virtual bool DoIo(BYTE *block, BYTE *buffer, DWORD inSize, DWORD outSize);
  virtual bool DoIoPass(QVUSBIOTYPE type, BYTE *buffer, DWORD size, DWORD timeout);
  virtual void FilterBeforeIo(BYTE *block, BYTE *buffer, DWORD inSize, DWORD outSize);
  virtual void FilterAfterIo(BYTE *block, BYTE *buffer, DWORD inSize, DWORD outSize,
                             bool *handled);
  // The device's button report (7 bytes).
  virtual bool GetButtonStatus(BYTE *report) = 0;
  virtual bool PrepareReadImage();
  virtual bool FinishReadImage();
  // Marks a sequence of device commands: clears the last status and reopens a
  // device that CheckDevice finds gone. Takes no lock.
  virtual bool IoLockStart();
  virtual bool IoLockEnd();

  // Breaks a transfer that is waiting for the device (from any thread): it fails
  // with -2023. The next IoLockStart clears the request.
  void CancelIo() { blCancelIo.store(true, std::memory_order_relaxed); }
  // Withdraws a break request before the device is used again.
  void ClearCancelIo() { blCancelIo.store(false, std::memory_order_relaxed); }

  bool GetCtrlID(WORD *out) const;
  void SetIOTimeout(DWORD value);
  DWORD GetIOTimeout() const { return dwIOTimeout; }
  const IoPageValues &GetPageValues() const { return PageValues; }
  const BYTE *GetSenseBuffer() const { return abySense; }
  const QvDrvDeviceInformation &GetDeviceInformation() const { return DeviceInfo; }

  // Status of valid sense data: the sense key's, unless the ASC/ASCQ pair names one.
  static long SenseStatus(BYTE senseKey, BYTE asc, BYTE ascq);
  // "Global\QVDrv2006ACCESS" followed by the letters and digits of input.
  static void GetLockName(const char *input, char *output, size_t outputSize);
  // Clears a text that does not end within its width.
  static void CheckAndFixString(char *text, int width);

protected:
  // The carrier of a concrete transport: moves the bytes of one phase of an
  // exchange. Receive must deliver exactly length bytes or fail.
  enum class IoPhase { Command, DataIn, DataOut, Status };
  virtual bool CarrierSend(IoPhase phase, const BYTE *data, DWORD length) = 0;
  virtual bool CarrierReceive(IoPhase phase, BYTE *data, DWORD length) = 0;
  // Class name in the exchange's log lines.
  virtual const char *IoName() const { return "IoObject"; }
  // A carrier that waits checks this between its waits.
  bool IoCancelRequested() const { return blCancelIo.load(std::memory_order_relaxed); }
  const std::atomic<bool> *IoCancelFlag() const { return &blCancelIo; }

private:
  enum { CMD_REQUEST_SENSE, CMD_MEDIA_CHECK, CMD_INQUIRY, CMD_RESERVE_UNIT, CMD_RELEASE_UNIT,
         CMD_SET_WINDOW, CMD_READ, CMD_SEND, CMD_COUNT };
  bool SimpleCommand(int index, BYTE control);

  QvDrvDeviceInformation DeviceInfo;  // the listing's record of the device
  bool blMultiFeedContinue = false;  // a multi-feed does not end an image read
  bool blDeferredMultiFeed = false;  // reported by the next image read
  bool blFirstReadPending = false;   // no image read since the last window or release unit
  DWORD dwIOTimeout = 0;             // seconds; 0: the transport's own (set, not read by a transport)
  BYTE abySense[QV_SENSE_SIZE];      // the last sense data
  IoPageValues PageValues;           // the page values of the last page end
  WORD wCtrlID;                      // the controller id written into every command
  std::atomic<bool> blCancelIo{false};  // a cancel asks the transport's waits to stop
  BYTE abyCommand[CMD_COUNT][QV_COMMAND_SIZE];  // one prepared command block per CMD_*
};
