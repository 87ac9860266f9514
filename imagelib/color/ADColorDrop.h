// Colour dropout and keep: the pixel workers and the entry operations behind
// the frame's AdvColorDrop and AdvColorKeep.
#pragma once
#include <cstdint>
#include <memory>

#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace adrop {

// A block of the library allocator, released on scope exit.
struct FreeBlock {
  void operator()(uint8_t *p) const { FreeMemory(p); }
};
using Block = std::unique_ptr<uint8_t, FreeBlock>;

using GrayWorker = long (*)(const uint8_t *, uint8_t *, NIDATA *);

// 8-bit gray output, Pixel x ImageHeight bytes; always 0.
long DropOutGray(const uint8_t *src, uint8_t *dst, NIDATA *ni);
long KeepOnGray(const uint8_t *src, uint8_t *dst, NIDATA *ni);
// Bilevel rows of BW.BytesPerLine bytes: 0, or ERR_LOWMEMORY.

long DropOutBW(const uint8_t *src, uint8_t *dst, NIDATA *ni);
long KeepOnBW(const uint8_t *src, uint8_t *dst, NIDATA *ni);

// The status word of a worker's result: ERR_LOWMEMORY stays itself,
// ERR_PROCESSFAIL is SS_BUFFEROVERWRITE, anything else 0.
long StatusOf(long msg);

// Restores the page description and Gray record of a NIDATA on every path.
class NiGuard {
 public:
  explicit NiGuard(NIDATA *ni) : ni_(ni), in_(ni->InImage), gray_(ni->OutImage.Gray) {}
  ~NiGuard() {
    ni_->InImage = in_;
    ni_->OutImage.Gray = gray_;
  }
  NiGuard(const NiGuard &) = delete;
  NiGuard &operator=(const NiGuard &) = delete;
  // Describes the page as 8-bit gray of the output's width.
  void DescribeGray(uint32_t width) {
    ni_->InImage.ScanMode = NI_MODE_GRAY;
    ni_->InImage.BitsPerPixel = 8;
    ni_->InImage.SamplePerPixel = 1;
    ni_->InImage.BytesPerLine = width;
  }
  const NIGRAY &Gray() const { return gray_; }

 private:
  NIDATA *ni_;                          // the record restored
  NIINIMAGE in_;                        // its page description as it came
  NIGRAY gray_;                         // its Gray record as it came
};

// Gray tone step of a dropout result by Gray.Mode: 0 GrayDocument, 1
// PhotoGray (failure ERR_NOTAVAILABLE), others nothing. dst is the page.
long GrayToneStep(uint8_t *dst, NIDATA *ni);

// The dynamic-threshold path: a gray page made by worker (or Color2Gray when
// useWorker is false), tone-corrected, binarized by DoVistrel into dst.
long DynamicBW(const uint8_t *src, uint8_t *dst, NIDATA *ni, long *pStatus,
               long (*makeGray)(const uint8_t *src, uint8_t *work, NIDATA *ni, void *ctx), void *ctx);

}  // namespace adrop

