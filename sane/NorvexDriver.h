// What the two driver generations do differently, behind one interface: the newer
// driver's QV interface (NorvexDriverQv.cpp) and the older function set
// (NorvexDriverLegacy.cpp). The binding picks one when it binds the driver library;
// the rest of the backend asks Driver() and never which generation it is.
#pragma once

#include <sane/sane.h>

#include <string>

#include "NorvexRecords.h"

// Device capabilities the backend reads from the ability record; each generation
// knows its own bits.
enum class DeviceCapability {
  Ultrasonic,             // ultrasonic multi-feed sensor
  PowerSaving,
  PowerOff,
  VerticalOverScan,
  HorizontalOverScan,
  ManualCalibration,      // the calibration option is offered
  CalibratesOnRequest,    // the calibration button runs the device's passes
  Prefeed,
  EjectToOpposite,
  StopEjectLength,        // stop-eject length and the eject button
  UltrasonicSensitivity,
  AskAfterMultiFeed,
  LongPages,              // long pages whatever the sources say
};

// Calibration passes a device may name; more are taken as a fault, not waited out.
constexpr DWORD kMaxCalibrationPasses = 16;

// The scan sources the device offers (the source list) and the kinds of scanning whose
// counters it keeps (the read-only counter options).
struct DeviceSources {
  bool automatic, flatbed, duplex, front, back, transparent;  // flags: each source is offered
  bool countsSimplex, countsDuplex, countsFlatbed;            // flags: each kind's counter is kept
};

// The device's texts, for the read-only information options.
struct DeviceNames {
  std::string model;     // the model name
  SANE_Int modelSize;  // the option's size
  std::string firmware;  // the firmware version text
};

// The non-volatile memory record of either generation, as the options show it.
struct DeviceMemory {
  WORD powerSavingTime, powerOffTime;  // minutes
  BYTE serial[24];                     // the serial number as stored in the device
  // Sheets counted: since the pad, the roller, the reverse and pickup rollers were replaced.
  DWORD padScanCount, rollerCount, reverseRollerCount, pickupRollerCount;
  DWORD flatbedScanCount, adfSimplexScanCount, adfDuplexScanCount;  // scans of each kind, counts
  WORD bornYear, bornMonth, bornDay;                                 // the manufacturing date
  WORD firstScanYear, firstScanMonth, firstScanDay;                  // the date of the first scan
  bool hasRollerDirectionCounts;  // reverse and pickup roller counters exist
};

enum class DeviceCounter { PadScan, Roller, ReverseRoller, PickupRoller };
// Settings the options write straight into the device's memory.
enum class DeviceSetting { PowerSavingTime, PowerOffTime, Prefeed, PrefeedTime };

class NorvexDriver {
 public:
  virtual ~NorvexDriver() = default;

  // ---- open and close
  // Starts the driver and the device and reads the ability record into the handle.
  virtual SANE_Status Open(Norvex_Scanner *s, bool network, const char *serial) const = 0;
  // Stops the device and the driver as far as the flags say they run; flags cleared
  // for what was stopped.
  virtual void Close(InitStatusStuff *st) const = 0;
  // The SANE status of one of this generation's codes; false for a code it does not know.
  virtual bool StatusOf(long code, SANE_Status *status) const = 0;

  // ---- the device's facts (from the records read at open)
  // Sizes, resolutions, pixel bounds, halftones and the LCD selection bit in the newer
  // record's terms; what the generation does not report stays 0.
  virtual DEVICEABILITY_VER200 Ability(const Norvex_Scanner *s) const = 0;
  virtual bool Has(const Norvex_Scanner *s, DeviceCapability c) const = 0;
  virtual DeviceSources Sources(const Norvex_Scanner *s) const = 0;
  virtual DeviceNames Names(const Norvex_Scanner *s) const = 0;
  // The long-page limits, read once the sources allow long pages; may clear
  // bSupportLongPageScan.
  virtual SANE_Status ReadLongPages(Norvex_Scanner *s) const = 0;
  // The scan length in millimetres for long paper at the current resolution; false
  // when the device gives none (the range stays as it is).
  virtual bool LongPageLimit(const Norvex_Scanner *s, double *millimetres) const = 0;
  // The pattern number of halftone entry `entry` (counted from 0).
  virtual int HalftonePattern(const Norvex_Scanner *s, int entry) const = 0;
  // The feeder background's gray level for the side in hand.
  virtual int FeederBackground(const Norvex_Scanner *s) const = 0;
  // The flatbed lid's gray level; 0 when the generation does not report it.
  virtual int FlatbedBackground(const Norvex_Scanner *s) const = 0;
  // The source's largest width in pixels at the page's resolution.
  virtual uint32_t MaxWidthAt(const Norvex_Scanner *s, bool feeder, uint32_t resolution) const = 0;
  // The description of a page as the job's scan record gives it.
  virtual void JobImageInfo(const Norvex_Scanner *s, Image_Info *info) const = 0;

  // ---- non-volatile memory
  virtual int ReadMemory(Norvex_Scanner *s, SANE_Status *status) const = 0;
  virtual DeviceMemory Memory(const Norvex_Scanner *s) const = 0;
  // Whether a counter holds a count (not a "never counted" mark).
  virtual bool CountKnown(DWORD count) const = 0;
  // Month, day, year.
  virtual void WriteFirstScanDate(WORD date[3]) const = 0;
  virtual void ResetCounter(DeviceCounter c) const = 0;
  virtual void WriteSetting(DeviceSetting what, unsigned value) const = 0;
  // A general-operation read of `count` items of `type` into value.
  virtual SANE_Status ReadGeneral(DWORD tag, DWORD type, DWORD count, void *value) const = 0;

  // ---- device actions
  virtual SANE_Status Calibrate(Norvex_Scanner *s) const = 0;
  virtual void EjectPaper(Norvex_Scanner *s) const = 0;
  // The feeder-status option's value.
  virtual SANE_Word FeederStatus() const = 0;
  // Whether paper lies in the feeder, for the automatic source (false when unknown).
  virtual bool FeederHasPaper() const = 0;

  // ---- the scan job
  // The page calls a job needs are bound.
  virtual bool CanScan() const = 0;
  // The device sends this job's pages as JPEG, which the backend decodes.
  virtual bool SendsJpeg(const Norvex_Scanner *s) const = 0;
  // The job in the driver, once the backend's scan record is built.
  virtual SANE_Status StartJob(Norvex_Scanner *s) const = 0;
  // The job's scan record, tone tables and device image processing; buffers exist.
  virtual SANE_Status SetUpPage(Norvex_Scanner *s, const unsigned char gamma[1024]) const = 0;
  // One page into b (data thread). GOOD, or the status that ends the job; *pDetail
  // gets the driver's code. GOOD with the multi-feed code: the multi-fed sheet's
  // page, after which the job stops (stop after a multi-feed).
  virtual SANE_Status FetchPage(Norvex_Scanner *s, ScanTransferBuffer *b, long *pDetail) const = 0;
  // Before the threads are joined: a read that waits for a stalled sheet is let go.
  virtual void CancelOpenPage(Norvex_Scanner *s) const = 0;
  // After the threads are joined: the page still open and the job in the driver.
  virtual void EndJob(Norvex_Scanner *s) const = 0;
};

// The implementation of the bound generation (the binding chooses it).
const NorvexDriver &Driver();
const NorvexDriver &QvDriver();
const NorvexDriver &LegacyDriver();
