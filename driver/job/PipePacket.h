// The packets that travel through a job's pipes: a fixed header, then exactly
// dwSize data bytes. Writer and reader are threads of one process; the layout
// is the same in both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/QvTypes.h"
#include "device/PipePacketHeader.h"

class CExtPipe;

#pragma pack(push, 1)
struct JPEG_INFO_PAYLOAD {
  DWORD dwImageWidth;         // px
  DWORD dwImageHeight;        // rows
  DWORD dwImageSize;          // bytes of the page's image, as the device reports it
  WORD wImageJPEGDRI;         // restart interval, MCUs; 0: none
  DWORD dwImageBytesPerLine;  // bytes of one decoded row
  DWORD dwImageScanMode;      // the device's scan-mode bit (0x400 infrared, 0x800 ultraviolet)
  BYTE abyLumaTable[64];      // luminance quantisation table
  BYTE abyChromaTable[64];    // chrominance quantisation table
};

// Record header of a PACKET_MICR packet, followed by kMicrDataSize bytes.
struct MICR_PACKET_RECORD {
  int32_t RecordNo;   // the record's number
  int32_t FontType;   // the MICR font's type code
  int32_t lReserved;  // reserved
};
#pragma pack(pop)

static_assert(sizeof(JPEG_INFO_PAYLOAD) == 150, "JPEG_INFO_PAYLOAD size");
static_assert(offsetof(JPEG_INFO_PAYLOAD, dwImageBytesPerLine) == 14, "dwImageBytesPerLine");
static_assert(offsetof(JPEG_INFO_PAYLOAD, abyChromaTable) == 86, "chroma table");
static_assert(sizeof(MICR_PACKET_RECORD) == 12, "MICR record");

// A header of the type with everything else zero.
PIPE_PACKET_HEADER MakePacketHeader(DWORD type, BYTE adfStatus = 0);
inline bool IsStatusPacket(const PIPE_PACKET_HEADER &h) { return h.type == PACKET_IMAGE && h.dwSize == 0; }
inline bool IsEndType(DWORD type) { return type == PACKET_EOF || type == PACKET_EOS || type == PACKET_EOP; }
inline bool IsEndPacket(const PIPE_PACKET_HEADER &h) { return IsEndType(h.type); }
// True when a block of this many bytes fits the header's 32-bit dwSize (a
// function, so that a 32-bit size_t argument raises no always-true warning).
inline bool FitsPacketSize(uint64_t bytes) { return bytes <= 0xFFFFFFFFull; }

// Writes the header, then exactly dwSize bytes of data (data may be null only
// when dwSize is 0). False when the pipe is shut down.
bool WritePacket(CExtPipe *pipe, const PIPE_PACKET_HEADER &header, const void *data);
// Reads one whole header.
bool ReadPacketHeader(CExtPipe *pipe, PIPE_PACKET_HEADER *header);
// Where a reader takes an image packet's data next: lent to the pipe while
// the header is awaited, so the writer's copy lands there.
struct PacketDataLend {
  void *destination;  // the reader's buffer for the data
  size_t room;        // bytes it takes there
  size_t filled;      // out: the data's first bytes put there (taken out of the pipe)
};
// Reads one whole header; when it is an image packet with data (no status),
// up to room of its first data bytes may arrive in lend->destination as well.
bool ReadPacketHeaderLending(CExtPipe *pipe, PIPE_PACKET_HEADER *header, PacketDataLend *lend);
// Reads the header's data into buffer; false (nothing read) when it holds
// fewer than dwSize bytes, so a bad size never writes past the buffer.
bool ReadPacketData(CExtPipe *pipe, const PIPE_PACKET_HEADER &header, void *buffer, size_t capacity);
// Reads and drops the header's data.
bool DiscardPacketData(CExtPipe *pipe, const PIPE_PACKET_HEADER &header);
// Grows a job thread's work buffer to at least size bytes; false when memory
// runs out (the thread fails its page: no exception may end a job thread).
bool GrowWorkBuffer(std::vector<BYTE> *buffer, size_t size);
// Passes a packet whose header was read on unchanged: the header, then its
// data through the work buffer in pieces. Logs "<thread>: Forward Packet (Type=%d)".
bool ForwardPacket(CExtPipe *in, CExtPipe *out, const PIPE_PACKET_HEADER &header, void *work, size_t workSize,
                   const char *threadName);
