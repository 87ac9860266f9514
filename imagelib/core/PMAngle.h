// Degrees to radians as the crop engines turn their skew angles.
#pragma once

// Truncated on purpose, not pi/180: every crop, deskew and the sizes derived
// from them were set with this value, and an exact factor would move their
// edges by a pixel here and there.
constexpr double kTruncatedRadiansPerDegree = 0.01745329;
