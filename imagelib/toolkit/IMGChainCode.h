// Chain code of the contour tracers: the eight neighbour directions clockwise
// from the upper-left neighbour (x right, y down), and the first direction
// searched after a move in each direction.
#pragma once

inline constexpr int kChainDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
inline constexpr int kChainDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
inline constexpr int kChainSearchStart[8] = {6, 0, 0, 2, 2, 4, 4, 6};
