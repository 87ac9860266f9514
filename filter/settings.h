// Job settings: PPD attributes, job options, the device check and the
// printer's capability (from the monitor or its cache file).
#pragma once

#include <string>

#include <cups/cups.h>
#include <cups/ppd.h>

#include "qvtypes.h"
#include "velmon.h"

struct PpdSettings {
  float MaxMediaWidth = 595.0f;
  float MaxMediaHeight = 842.0f;
  char DriverVersion[128] = {};
  char Toolfd[128] = {};
  DWORD DriverFeature = 0;
};

void ReadPpdSettings(ppd_file_t* ppd, PpdSettings* out);
// Value of a PPD attribute; null when the PPD or the attribute is missing.
const char* PpdAttrValue(ppd_file_t* ppd, const char* name);
// Whole-number PPD attribute within [low, high]; fallback when missing or out of range.
DWORD PpdAttrNumber(ppd_file_t* ppd, const char* name, DWORD fallback, DWORD low, DWORD high);
void LogDriverFeature(DWORD DriverFeature);

struct JobOptions {
  int num_options = 0;
  cups_option_t* options = nullptr;
  int numUP = 1;
  BOOL bCollate = FALSE;
};

// Parses the job's option text; marks the PPD's defaults and the options.
void ReadJobOptions(const char* text, ppd_file_t* ppd, JobOptions* out);
void FreeJobOptions(JobOptions* opts);
// Option values not to be logged (passwords, account secrets).
bool IsSecretOption(const char* name);
// The option text with secret values replaced for the log.
std::string OptionsForLog(const char* text);

// Values of IgnorePSM.
constexpr int PSM_USED = 0;
constexpr int PSM_DISABLED = 1;
constexpr int PSM_FILE_BACKEND = 2;

// Device URI of the queue and whether the monitor is kept out of the job.
void CheckDevice(const char* PrinterName, DWORD DriverFeature, char* PrinterPortName,
                 size_t portSize, int* IgnorePSM);

// Asks the monitor (up to 3 tries); 0 when *cap holds the printer's answer.
int QueryCapability(PrinterAttribute* printer, int IgnorePSM, DWORD DriverFeature,
                    PrinterCapability* cap);

// The cache is trusted by later jobs, so it lives where only this user can
// write: CUPS's TMPDIR, else "/tmp" with owner and mode checked on reading.
// Empty when the queue name cannot be a file name.
std::string CapabilityCachePath(const char* PrinterName, int IgnorePSM);
BOOL SaveCapabilityCache(const std::string& path, const PrinterCapability& cap);
BOOL LoadCapabilityCache(const std::string& path, PrinterCapability* cap);

// Capability after the query: cache written or read, then the PPD's overrides.
void SettleCapability(int queryRc, const std::string& cachePath, int IgnorePSM,
                      DWORD DriverFeature, PrinterCapability* cap);
void LogCapability(const PrinterCapability& cap);
