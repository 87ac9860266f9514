// The header of every packet in a job's pipes (the item keeps the job's
// release-unit packet). The layout is the same in both builds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/QvTypes.h"

enum PipePacketType : uint32_t {
  PACKET_IMAGE = 0,  // dwSize 0: a status packet
  PACKET_EOF = 1,
  PACKET_EOS = 2,
  PACKET_EOP = 3,
  PACKET_RELEASE_UNIT = 4,
  PACKET_JPEG_INFO = 6,
  PACKET_MICR = 7,
};

#pragma pack(push, 1)
struct PIPE_PACKET_HEADER {
  DWORD type;       // PACKET_*
  BYTE bADFStatus;  // bit 0: paper in the feeder
  BYTE bPad0[3];    // padding, zero
  DWORD dwSize;           // data bytes that follow
  DWORD dwEffectiveSize;  // of those, the bytes holding whole image lines
  int32_t lStatusLong;         // error raised here, 0 = none
  int32_t lMessageStatusLong;  // message raised here, 0 = none
  BYTE blJobFinished;          // release-unit packet: the pipeline ends
  BYTE blLastImagePacket;      // flag: the side's last packet before its end packet
  BYTE bPad1[2];               // padding, zero
};
#pragma pack(pop)

static_assert(sizeof(PIPE_PACKET_HEADER) == 28, "PIPE_PACKET_HEADER size");
static_assert(offsetof(PIPE_PACKET_HEADER, dwSize) == 8, "dwSize");
static_assert(offsetof(PIPE_PACKET_HEADER, lStatusLong) == 16, "lStatusLong");
static_assert(offsetof(PIPE_PACKET_HEADER, blJobFinished) == 24, "blJobFinished");

// Data bytes of a MICR packet after its record header.
constexpr size_t kMicrDataSize = 80;
