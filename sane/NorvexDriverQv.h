// The newer driver generation's side of the driver interface: every call takes APID
// and the device handle and answers 0 or a negated driver code.
#pragma once

#include "NorvexDriver.h"

class QvDriverImpl final : public NorvexDriver {
 public:
  // NorvexDriverQv.cpp: open, close and the device's facts.
  SANE_Status Open(Norvex_Scanner *s, bool network, const char *serial) const override;
  void Close(InitStatusStuff *st) const override;
  bool StatusOf(long code, SANE_Status *status) const override;
  DEVICEABILITY_VER200 Ability(const Norvex_Scanner *s) const override;
  bool Has(const Norvex_Scanner *s, DeviceCapability c) const override;
  DeviceSources Sources(const Norvex_Scanner *s) const override;
  DeviceNames Names(const Norvex_Scanner *s) const override;
  SANE_Status ReadLongPages(Norvex_Scanner *s) const override;
  bool LongPageLimit(const Norvex_Scanner *s, double *millimetres) const override;
  int HalftonePattern(const Norvex_Scanner *s, int entry) const override;
  int FeederBackground(const Norvex_Scanner *s) const override;
  int FlatbedBackground(const Norvex_Scanner *s) const override;
  uint32_t MaxWidthAt(const Norvex_Scanner *s, bool feeder, uint32_t resolution) const override;
  void JobImageInfo(const Norvex_Scanner *s, Image_Info *info) const override;

  // NorvexDriverQvMemory.cpp: the non-volatile memory and the device actions.
  int ReadMemory(Norvex_Scanner *s, SANE_Status *status) const override;
  DeviceMemory Memory(const Norvex_Scanner *s) const override;
  bool CountKnown(DWORD count) const override;
  void WriteFirstScanDate(WORD date[3]) const override;
  void ResetCounter(DeviceCounter c) const override;
  void WriteSetting(DeviceSetting what, unsigned value) const override;
  SANE_Status ReadGeneral(DWORD tag, DWORD type, DWORD count, void *value) const override;
  SANE_Status Calibrate(Norvex_Scanner *s) const override;
  void EjectPaper(Norvex_Scanner *s) const override;
  SANE_Word FeederStatus() const override;
  bool FeederHasPaper() const override;

  // NorvexDriverQvJob.cpp: the scan job.
  bool CanScan() const override;
  bool SendsJpeg(const Norvex_Scanner *s) const override;
  SANE_Status StartJob(Norvex_Scanner *s) const override;
  SANE_Status SetUpPage(Norvex_Scanner *s, const unsigned char gamma[1024]) const override;
  SANE_Status FetchPage(Norvex_Scanner *s, ScanTransferBuffer *b, long *pDetail) const override;
  void CancelOpenPage(Norvex_Scanner *s) const override;
  void EndJob(Norvex_Scanner *s) const override;
};

// Bytes the image callback copied into page buffers since the process started;
// pages the driver read straight into their lent buffer add nothing.
uint64_t CallbackCopiedBytes();

// The driver's status as a SANE status (the status mapping's QV kind).
SANE_Status QvStatus(long ret);
// The feeder's paper sensor: the driver's result (-1 when the driver lacks the call),
// the sensor byte in *present (0 unless read).
long QvFeederSensor(BYTE *present);
