// Entries of the punch-hole module.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"

struct PunchHoleBoxBuffer;

int32_t PHRPunchHoleDetection(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode,
                              uint8_t bgR, uint8_t bgG, uint8_t bgB, int32_t level, PunchHoleBoxBuffer *boxes);
// Colour a repaired hole is filled with.
struct PHRFillColor {
  uint8_t r, g, b;  // 0..255 each; a gray page takes their gray
};
int32_t PHRPunchHoleRepair(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode,
                           const PHRFillColor &fill, int32_t level, PunchHoleBoxBuffer *boxes, uint8_t **pDes);
int32_t PHRPunchHoleRemoval(const uint8_t *src, uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode,
                            uint8_t bgR, uint8_t bgG, uint8_t bgB, int32_t level, uint8_t **pDes);
// Working memory of the hole detection (detection and removal) in bytes: its
// planes of the page at 200 dpi, five of a byte a pixel (eight for colour),
// so it grows with the square of 200 / resolution, not with the page. Past
// kPMWorkMaxBytes the detection answers ERR_LOWMEMORY before it allocates.
// 0 for a resolution of 0, which the entries refuse.
uint64_t PHRDetectionWorkBytes(uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode);

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&PHRPunchHoleDetection)> &PHRPunchHoleDetectionDouble();
PMDouble<decltype(&PHRPunchHoleRepair)> &PHRPunchHoleRepairDouble();
PMDouble<decltype(&PHRPunchHoleRemoval)> &PHRPunchHoleRemovalDouble();
