// The unit the multi-crop module's lengths are given in: millimetres, turned
// into pixels through the page's dots per inch.
#pragma once

constexpr double kMCDMmPerInch = 25.4;  // millimetres an inch

// Inches in `mm` millimetres: a resolution in dots per inch times this is pixels.
constexpr double MCDMmToInches(double mm) { return mm / kMCDMmPerInch; }
