/*
 * Packets pass through a CExtPipe as a header and then its dwSize bytes, and both ends rely on
 * that count to stay in step. Whoever reads a header must take exactly its data, by reading,
 * discarding or forwarding it, before asking for the next one; otherwise data bytes would be taken
 * for a header. With a lend, part of the data has already arrived with the header, and just the
 * remainder is still in the pipe.
 */
#include "job/PipePacket.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/QvDbg.h"
#include "job/CExtPipe.h"

bool GrowWorkBuffer(std::vector<BYTE> *buffer, size_t size) {
  // Never shrinks, so a thread that reuses its buffer allocates again only for a larger size.
  if (buffer->size() >= size) return true;
  try {
    buffer->resize(size);
  } catch (const std::bad_alloc &) {
    DbgPrintf(1, "Work buffer of %llu bytes not allocated", static_cast<unsigned long long>(size));
    return false;
  }
  return true;
}

PIPE_PACKET_HEADER MakePacketHeader(DWORD type, BYTE adfStatus) {
  PIPE_PACKET_HEADER h;
  memset(&h, 0, sizeof h);
  h.type = type;
  h.bADFStatus = adfStatus;
  return h;
}

bool WritePacket(CExtPipe *pipe, const PIPE_PACKET_HEADER &header, const void *data) {
  if (!pipe || (header.dwSize != 0 && !data)) return false;
  if (!pipe->Write(sizeof header, &header)) return false;
  return header.dwSize == 0 || pipe->Write(header.dwSize, data);
}

bool ReadPacketHeader(CExtPipe *pipe, PIPE_PACKET_HEADER *header) {
  return pipe && header && pipe->Read(sizeof *header, header);
}

namespace {
// Of the data behind a header, the bytes an image reader takes first.
int64_t ImageDataRoom(const void *headerBytes, void *context) {
  PIPE_PACKET_HEADER h;
  memcpy(&h, headerBytes, sizeof h);
  // Returning 0 lends nothing: the data of other packets stays in the pipe for the caller to read
  // or drop.
  if (h.type != PACKET_IMAGE || h.lStatusLong != 0) return 0;
  const size_t room = *static_cast<const size_t *>(context);
  return static_cast<int64_t>(std::min<uint64_t>(h.dwSize, room));
}
}  // namespace

bool ReadPacketHeaderLending(CExtPipe *pipe, PIPE_PACKET_HEADER *header, PacketDataLend *lend) {
  if (!lend || !lend->destination || lend->room == 0) return ReadPacketHeader(pipe, header);
  lend->filled = 0;
  if (!pipe || !header) return false;
  CExtPipe::FollowLend follow;
  follow.destination = static_cast<uint8_t *>(lend->destination);
  follow.room = ImageDataRoom;
  follow.context = &lend->room;
  const bool ok = pipe->ReadThenLend(sizeof *header, header, &follow);
  // Set even when the read failed, so the caller can count what already reached its buffer.
  lend->filled = static_cast<size_t>(follow.filled);
  return ok;
}

bool ReadPacketData(CExtPipe *pipe, const PIPE_PACKET_HEADER &header, void *buffer, size_t capacity) {
  if (!pipe || header.dwSize > capacity || (header.dwSize != 0 && !buffer)) return false;
  return header.dwSize == 0 || pipe->Read(header.dwSize, buffer);
}

bool DiscardPacketData(CExtPipe *pipe, const PIPE_PACKET_HEADER &header) {
  return pipe && (header.dwSize == 0 || pipe->Read(header.dwSize, nullptr));
}

bool ForwardPacket(CExtPipe *in, CExtPipe *out, const PIPE_PACKET_HEADER &header, void *work, size_t workSize,
                   const char *threadName) {
  if (!in || !out || (header.dwSize != 0 && (!work || workSize == 0))) return false;
  DbgPrintf(2, "%s: Forward Packet (Type=%d)", threadName ? threadName : "", static_cast<int>(header.type));
  if (!out->Write(sizeof header, &header)) return false;
  for (uint64_t left = header.dwSize; left > 0;) {
    // With 100000 data bytes and a 65536-byte work buffer the pieces are 65536 and 34464.
    const unsigned long piece = static_cast<unsigned long>(std::min<uint64_t>(left, workSize));
    if (!in->Read(piece, work) || !out->Write(piece, work)) return false;
    left -= piece;
  }
  return true;
}
