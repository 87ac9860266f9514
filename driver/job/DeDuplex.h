// Interleaved duplex streams (duplex transfer modes 1 to 3): the device sends
// front and rear data in chunks of a fixed size, front first.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

struct DeDuplexPiece {
  size_t offset;  // in the packet's data
  size_t size;    // bytes
};

// One image packet of an interleaved stream.
struct InterleavedPacket {
  size_t size;       // bytes of the packet's data
  size_t effective;  // bytes of both sides in it
  size_t chunk;      // bytes of one side's chunk
  int mode;          // duplex transfer mode, 1 to 3
  bool lastOfPage;   // the page's last packet
};

// Splits the packet's effective bytes into pieces of a chunk per side. In the
// padded-tail modes (2 and 3) the last packet of a page may end with a short
// pair; mode 3 pads its front piece to a whole chunk. A piece never reaches
// past the packet's size. Calls front(piece) and rear(piece) in order (both
// sides get as many bytes); returns false when one of them fails.
template <class Front, class Rear>
bool SplitDuplexPacket(const InterleavedPacket &packet, Front front, Rear rear) {
  const size_t size = packet.size, chunk = packet.chunk;
  if (chunk == 0) return false;
  size_t left = std::min(packet.effective, size) / 2, at = 0;
  while (left > 0) {
    size_t piece = chunk, gap = 0;
    if (left < chunk) {
      piece = left;
      // Only the last pair of a page may be short; its filler is mode 3's.
      if (packet.mode == 3 && packet.lastOfPage) gap = chunk - left;
    }
    // A stream that breaks the chunk rule is cut, never read past.
    if (at + gap > size) return true;
    if (at + 2 * piece + gap > size) piece = (size - at - gap) / 2;
    if (piece == 0) return true;
    if (!front(DeDuplexPiece{at, piece}) || !rear(DeDuplexPiece{at + piece + gap, piece})) return false;
    at += 2 * piece + gap;
    left -= piece;
  }
  return true;
}
