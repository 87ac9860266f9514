/*
 * Turns one page into a gray image, a bilevel image or both, and keeps them in a linked chain
 * until they are fetched one by one. DoMultiStream drops what an earlier page left and lets Build
 * make the new nodes; MultiStreamFetch copies one node out and frees it; MultiStreamReset drops
 * the rest. The head pointer and the count are shared, so the entry points take g_chainMutex and
 * the helpers rely on it being held. On success the status is a count of images: those made after
 * a build, those left after a fetch.
 */
#include "color/MSMultiStream.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "blankpage/BlankPage.h"
#include "color/Color.h"
#include "threshold/Threshold.h"

namespace {

// The chain, guarded: a multi-stream call and a fetch may come from
// different threads of the caller.
std::mutex g_chainMutex;
// The chain owns its nodes, and each node owns its buffer. When both images exist, gray comes
// before bilevel.
MultiStreamNode *pMultiStreamHead = nullptr;
int32_t nMultiStreamCount = 0;

// The zeroed node has kind 0 and null links and buffer, so Unlink can remove it even when it is
// only half built.
MultiStreamNode *NewNode(uint32_t lines) {
  auto *n = static_cast<MultiStreamNode *>(calloc(1, sizeof(MultiStreamNode)));
  if (n) n->lines = lines;
  return n;
}

// The node must already be in the chain: a null prev is taken to mean that it is the head.
void Unlink(MultiStreamNode *n) {
  if (n->prev)
    n->prev->next = n->next;
  else
    pMultiStreamHead = n->next;
  if (n->next) n->next->prev = n->prev;
  if (n->buffer) FreeMemory(n->buffer);
  free(n);
}

void ReleaseChain() {
  while (pMultiStreamHead) Unlink(pMultiStreamHead);
  nMultiStreamCount = 0;
}

// A node whose kind is still 0 holds no image yet and is not counted.
int CountImages() {
  int n = 0;
  for (MultiStreamNode *p = pMultiStreamHead; p; p = p->next) n += p->kind != 0 ? 1 : 0;
  return n;
}

// The bilevel node's geometry and buffer; BW.BytesPerLine 0 becomes Pixel / 8.
bool MakeBilevel(MultiStreamNode *n, NIDATA *ni) {
  // The default stride is written back to the record, so the caller sees it too. A page 2480
  // pixels wide gets 310 bytes a line, and 3508 lines then need 1087480 bytes.
  NIBW &bw = ni->OutImage.BW;
  if (bw.BytesPerLine == 0) bw.BytesPerLine = static_cast<uint16_t>(ni->InImage.Pixel / 8);
  n->kind = 1;
  n->bytesPerLine = bw.BytesPerLine;
  n->width = n->bytesPerLine * 8;
  n->size = static_cast<uint64_t>(n->bytesPerLine) * ni->InImage.Line;
  n->buffer = static_cast<uint8_t *>(AllocateMemory64(nullptr, n->size ? n->size : 1, PM_ALLOC_ZERO));
  return n->buffer != nullptr;
}

// DoVistrel on a gray page: the record describes 8-bit gray rows of Pixel
// bytes for the call, else the binarization would step through the gray
// buffer with the colour page's stride.
long VistrelOnGray(uint8_t *bw, const uint8_t *gray, NIDATA *ni, long *pStatus) {
  NIINIMAGE &in = ni->InImage;
  // DoVistrel reads the format through ni, so the record itself is changed for the call and
  // restored whole afterwards.
  const NIINIMAGE saved = in;
  in.BitsPerPixel = 8;
  in.SamplePerPixel = 1;
  in.ScanMode = static_cast<uint8_t>((in.ScanMode & ~NI_MODE_MASK) | NI_MODE_GRAY);
  in.BytesPerLine = in.Pixel;
  const long r = DoVistrel(bw, gray, ni, in.Line, pStatus, 0);
  in = saved;
  return r;
}

// Pass the node whose image failed, or null when there is none to remove. The count is taken
// afresh because a finished gray image stays fetchable when only the bilevel step fails.
long Fail(long r, long status, long *pStatus, MultiStreamNode *failed) {
  if (failed) Unlink(failed);
  nMultiStreamCount = CountImages();
  *pStatus = status;
  MDBG(1, "", "", "[%s:%d] DoMultiStream out: %d, status: %d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(r),
       static_cast<int>(status));
  return r;
}

// Expects an empty chain and a non-null pStatus.
long Build(const uint8_t *src, NIDATA *ni, long *pStatus) {
  const NIINIMAGE &in = ni->InImage;
  NIOUTIMAGE &out = ni->OutImage;
  MultiStreamNode *head = NewNode(in.Line);
  if (!head) return Fail(ERR_LOWMEMORY, SS_LOWMEMORY, pStatus, nullptr);
  pMultiStreamHead = head;
  *pStatus = 0;
  const uint64_t pixels = static_cast<uint64_t>(in.Pixel) * in.Line;

  // An 8-bit page gives one bilevel image whatever OutMode asks for.
  if (in.BitsPerPixel == 8) {
    if (!MakeBilevel(head, ni)) return Fail(ERR_LOWMEMORY, SS_LOWMEMORY, pStatus, head);
    long vistrelStatus = 0;
    const long r = out.BW.Mode != 0 ? DoVistrel(head->buffer, src, ni, in.Line, &vistrelStatus, 0)
                                    : Gray2BW(head->buffer, src, in.Line, in.Pixel, head->bytesPerLine,
                                              out.BW.BWThreshold, out.BW.BackgroundColor);
    if (r != 0) return Fail(r, SS_BUFFEROVERWRITE, pStatus, head);
    *pStatus = 1;
    nMultiStreamCount = 1;
    return 0;
  }
  if (in.BitsPerPixel != 24 || !(out.OutMode & (NI_MODE_GRAY | NI_MODE_BW))) {
    // Nothing to make: no empty node is left for a fetch to hand out.
    Unlink(head);
    nMultiStreamCount = 0;
    return 0;
  }

  MultiStreamNode *gray = nullptr;
  if (out.OutMode & NI_MODE_GRAY) {
    gray = head;
    gray->kind = 2;
    gray->width = gray->bytesPerLine = in.Pixel;
    gray->size = pixels;
    gray->buffer = static_cast<uint8_t *>(AllocateMemory64(nullptr, pixels ? pixels : 1, PM_ALLOC_ZERO));
    if (!gray->buffer) return Fail(ERR_LOWMEMORY, SS_LOWMEMORY, pStatus, gray);
    // The steps' own results are not used: the gray image is made either way.
    if (out.Gray.Mode == 0) {
      GrayDocumentPlain(src, gray->buffer, ni);
    } else {
      Color2Gray(gray->buffer, src, ni);
      if (out.Gray.Mode == 1) PhotoGray(gray->buffer, gray->buffer, in.Pixel, in.Line);
    }
    *pStatus = 1;
    if (!(out.OutMode & NI_MODE_BW)) {
      nMultiStreamCount = 1;
      return 0;
    }
  }

  MultiStreamNode *bw = head;
  if (gray) {
    bw = NewNode(in.Line);
    if (!bw) return Fail(ERR_LOWMEMORY, SS_LOWMEMORY, pStatus, nullptr);
    // Linked before its buffer is made: if that fails, Unlink must find prev set, or it would
    // reset the head and lose the gray node.
    gray->next = bw;
    bw->prev = gray;
  }
  if (!MakeBilevel(bw, ni)) return Fail(ERR_LOWMEMORY, SS_LOWMEMORY, pStatus, bw);
  // The gray image can stand in for the colour page only when both outputs want the same colour
  // filter.
  const bool fromGray = gray && out.BW.ColorFilter == out.Gray.ColorFilter;
  long r;
  if (out.BW.Mode == 0)
    r = fromGray ? Gray2BW(bw->buffer, gray->buffer, in.Line, in.Pixel, bw->bytesPerLine, out.BW.BWThreshold,
                           out.BW.BackgroundColor)
                 : Color2BW(bw->buffer, src, in.Line, in.BytesPerLine, bw->bytesPerLine, out.BW.BWThreshold,
                            out.BW.BackgroundColor, out.BW.ColorFilter);
  else {
    // The binarization's own status word is not the count of images.
    long vistrelStatus = 0;
    r = fromGray ? VistrelOnGray(bw->buffer, gray->buffer, ni, &vistrelStatus)
                 : DoVistrel(bw->buffer, src, ni, in.Line, &vistrelStatus, 0);
  }
  if (r != 0) return Fail(r, SS_BUFFEROVERWRITE, pStatus, bw);

  if (out.BW.Compression == 1 || out.BW.Compression == 2) {
    // The node's own size is coded; the record's output size follows it.
    uint32_t width = bw->width, height = bw->lines;
    r = SaveBWToG4Tiff(bw->buffer, &width, &height, bw->bytesPerLine, in.XRes, in.YRes, ni, &bw->buffer);
    if (r != 0) return Fail(r, SS_BUFFEROVERWRITE, pStatus, bw);
    out.ImageWidth = width;
    out.ImageHeight = height;
    const NIBW &b = out.BW;
    // The coded size is put together from three bytes: 0x01, 0x86 and 0xA0 give 100000.
    bw->size = (static_cast<uint64_t>(b.G4SizeHighByte) << 16) | (static_cast<uint64_t>(b.G4SizeMedianByte) << 8) |
               b.G4SizeLowByte;
  }
  *pStatus += 1;
  nMultiStreamCount = static_cast<int32_t>(*pStatus);
  return 0;
}

}  // namespace

namespace mstream {
int Pending() {
  std::lock_guard<std::mutex> lock(g_chainMutex);
  return CountImages();
}
}  // namespace mstream

extern "C" long DoMultiStream(const uint8_t *pSrc, void *pReserved, NIDATA *pNi, long *pStatus) {
  if (const auto d = DoMultiStreamDouble().get()) return d(pSrc, pReserved, pNi, pStatus);
  long local = 0;
  if (!pStatus) pStatus = &local;
  if (!pSrc || !pNi) {
    *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  MDBG(1, "", "", "[%s:%d] DoMultiStream in: OutMode=%X, BitsPerPixel=%d\n", PM_SOURCE_FILE, __LINE__,
       pNi->OutImage.OutMode, pNi->InImage.BitsPerPixel);
  // Held for the whole build, so a fetch never meets a half-made chain. Bad arguments return
  // before this point and leave the earlier images waiting.
  std::lock_guard<std::mutex> lock(g_chainMutex);
  // Images of an earlier page that were never fetched go now.
  ReleaseChain();
  return Build(pSrc, pNi, pStatus);
}

extern "C" long MultiStreamFetch(void **pDes, NIDATA *pNi, long *pStatus, int *pServed) {
  if (const auto d = MultiStreamFetchDouble().get()) return d(pDes, pNi, pStatus, pServed);
  std::lock_guard<std::mutex> lock(g_chainMutex);
  if (pServed) *pServed = 0;
  // An empty chain is no error: the result is 0, *pServed stays 0 and *pStatus is not written.
  if (!pMultiStreamHead) return 0;
  if (pServed) *pServed = 1;
  long local = 0;
  if (!pStatus) pStatus = &local;
  if (!pDes || !pNi) {
    *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  NIOUTIMAGE &out = pNi->OutImage;
  MultiStreamNode *n = pMultiStreamHead;
  // A nonzero OutMode selects the first node whose kind shares a bit with it. Zero takes the head
  // and reports its kind back in OutMode.
  if (out.OutMode != 0) {
    while (n && !(n->kind & out.OutMode)) n = n->next;
    if (!n) {
      *pStatus = SS_ILLEGALPARAM;
      return ERR_BADVALUE;
    }
  } else {
    out.OutMode = n->kind;
  }
  // The caller's earlier image is reused only when it is a block of ours.
  void *old = (*pDes && PMIsLibraryBlock(*pDes)) ? *pDes : nullptr;
  void *des = AllocateMemory64(old, n->size ? n->size : 1, PM_ALLOC_ZERO);
  // The node is still in the chain here, so the image is not lost and can be fetched again.
  if (!des) {
    *pStatus = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  *pDes = des;
  if (n->size) memcpy(des, n->buffer, n->size);
  out.ImageWidth = n->width;
  out.ImageHeight = n->lines;
  // Only after the copy, since this frees the node's buffer. With two images waiting, the first
  // fetch reports 1 left and the second 0.
  Unlink(n);
  if (nMultiStreamCount > 0) --nMultiStreamCount;
  *pStatus = nMultiStreamCount;
  return 0;
}

extern "C" void MultiStreamReset(void) {
  std::lock_guard<std::mutex> lock(g_chainMutex);
  ReleaseChain();
}
