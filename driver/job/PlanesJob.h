// Infrared/ultraviolet jobs: which planes come with the image and how many
// pages a sheet gives the application.
#pragma once
#include "base/QvTypes.h"

// The variant byte of a scan mode: 8 infrared, 9 ultraviolet, 10 both with
// the image; 0 for any other mode.
constexpr DWORD PlanesVariant(DWORD scanMode) {
  return (scanMode >> 24) >= 8 && (scanMode >> 24) <= 10 ? scanMode >> 24 : 0;
}
constexpr bool PlanesWithInfrared(DWORD variant) { return variant == 8 || variant == 10; }
constexpr bool PlanesWithUltraviolet(DWORD variant) { return variant == 9 || variant == 10; }
// The normal page, then one page for each plane asked for.
constexpr DWORD PlanesPagesPerSheet(DWORD variant) { return variant == 10 ? 3 : variant ? 2 : 1; }
