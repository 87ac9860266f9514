#include "job/PipePacket.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/QvDbg.h"
#include "job/CExtPipe.h"

bool GrowWorkBuffer(std::vector<BYTE> *buffer, size_t size) {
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
    const unsigned long piece = static_cast<unsigned long>(std::min<uint64_t>(left, workSize));
    if (!in->Read(piece, work) || !out->Write(piece, work)) return false;
    left -= piece;
  }
  return true;
}
