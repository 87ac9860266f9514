// Quarter and half turns of packed images, shared by every turned output.
#pragma once
#include <cstdint>

enum class MCDTurnKind {
  Copy,           // unchanged
  Anticlockwise,  // a quarter anticlockwise: the top-right corner becomes the top-left
  Clockwise,      // a quarter clockwise: the bottom-left corner becomes the top-left
  Half,           // a half turn
};

// Turns src (width x height, bytesPerPixel 1, 3 or 4, rows packed) into dst,
// which holds the same number of bytes; after a quarter turn dst is height
// pixels wide and width lines high. Pixel bytes keep their order.
void MCDTurn(const uint8_t *src, uint64_t width, uint64_t height, int bytesPerPixel, MCDTurnKind kind, uint8_t *dst);

// Turn of an orientation rounded to a quarter (1/128 degree: 11520..11647 a
// quarter anticlockwise, 34560..34687 clockwise, 23040..23167 half, else none).
MCDTurnKind MCDTurnOfOrientation(int64_t orientation);
// Turn of a whole-degree orientation (1/128 degree) of a skewed crop, corrected
// by the skew angle (radians): r = trunc(orientation / 128 - angle in degrees),
// then the windows of 45 degrees about 90, 270 and 180 (edges excluded).
MCDTurnKind MCDTurnOfDegrees(int64_t orientation, double angle, int64_t *r);
