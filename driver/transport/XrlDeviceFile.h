// The scan-link device file: the one network scanner a user describes in
// "$HOME/Documents/XRL/XRL.json". Both scan-link transports read it.
#pragma once
#include <cstdint>
#include <string>

#include "XrlDeviceText.h"
#include "base/QvDeviceInformation.h"

// USB control setup of a 12-byte device command, as both scan-link transports send it.
inline constexpr uint8_t kXrlCommandSetup[8] = {0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};

// Reads and checks the file through the reader the backend shares (XrlDeviceText.h).
// False (with log lines, one naming the file and the reason at level 1) when HOME or
// the file is missing, or the file is refused.
bool ReadXrlDeviceFile(XrlDeviceEntry *entry);

// The record of a scan-link device: link type virtual, identifiers, names,
// address and port. The transport adds what it learnt from the device.
void FillXrlDeviceRecord(const XrlDeviceEntry &entry, QvDrvDeviceInformation *record);
