// Working-plane geometry of the ID-card detection.
#pragma once

// Rows (and one-byte plane columns) of margin around the 100-dpi page: the
// band reads of both tests reach this far beyond the smallest accepted page.
constexpr int kIDCardPlaneMargin = 76;
