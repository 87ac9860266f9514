// Image reads with page-end classification for the front and rear sides.
#include "transport/IoObject.h"
#include "base/QvDbg.h"
#include "base/QvStatus.h"

namespace {

struct SideRead {
  bool complete = false;  // the side's read counts as done
  DWORD count = 0;        // bytes the side read
  long status = 0;        // the read's status; 0: read whole
  // Flags: the side ended its page, file or scan; it met a multi-feed; the
  // page it ended was found blank.
  bool eop = false, eof = false, eos = false, multiFeed = false, blank = false;
  bool ended() const { return eop || eof || eos; }
};

// Both sides read at once end their pages apart: one ends while the other read a
// whole block (a multi-feed aside), or both end at other counts.
bool SidesApart(const SideRead &f, const SideRead &r) {
  if (f.ended() && r.ended()) return f.count != r.count;
  if (f.ended() != r.ended()) return !(f.ended() ? r.multiFeed : f.multiFeed);
  return false;
}

}  // namespace

bool IoObject::ReadImage(CScannerManagerScannerItem *, BYTE *front, BYTE *rear, DWORD size,
                         WORD type, DWORD *outSize) {
  DbgPrintf(1, "=>IoObject::ReadImage()");
  DbgPrintf(1, "Front=%p Rear=%p type=%d Read size=%d", static_cast<void *>(front),
            static_cast<void *>(rear), int(type), int(size));
  DWORD out = size;

  // A page end reports how many bytes of the block are valid; never more than the block.
  auto pageEndCount = [&](const char *side, const char *what) {
    DWORD n = GetPageValues().dwSenseInfo;
    if (n > size) {
      DbgPrintf(1, "IoObject::ReadImage() detect error : %s %s size=%d exceed transfer size, change to %d",
                side, what, int(n), int(size));
      n = size;
    }
    return n;
  };
  auto readSide = [&](BYTE *buffer, bool isFront, SideRead &r) {
    if (Read(buffer, size, type)) {
      r.complete = true;
      r.count = size;
      return;
    }
    r.status = GetLastStatus();
    const char *side = isFront ? "Front" : "Rear";
    switch (r.status) {
    case -VORL_END_OF_PAGE:
      r.count = pageEndCount(side, "EOP");
      r.eop = r.complete = true;
      break;
    case -VORL_END_OF_FILE:
      r.count = pageEndCount(side, "EOF");
      r.eof = r.complete = true;
      break;
    case -VORL_BLANK_PAPER:
      // A page end like any other: the block's valid bytes are the page's last.
      r.count = pageEndCount(side, "EOP");
      r.eop = r.blank = r.complete = true;
      break;
    case -VORL_END_OF_SCAN:
      r.count = pageEndCount(side, "S_EOS");
      r.eos = r.complete = true;
      break;
    case QV_STATUS_EOP_MULTI_FEED:
      r.count = pageEndCount(side, "EOP");
      r.eop = r.multiFeed = true;
      r.complete = blMultiFeedContinue;
      break;
    case -VORL_MULTI_FEED:
      r.count = size;
      r.multiFeed = true;
      r.complete = blMultiFeedContinue;
      break;
    default:
      break;
    }
  };

  SideRead f, r;
  if (front) {
    readSide(front, true, f);
  } else {
    f.complete = true;  // no front side: nothing to wait for
    f.count = size;
  }
  if (rear && f.complete) readSide(rear, false, r);
  const bool rearFailed = rear && !r.complete;
  if (front)
    out = f.count;
  else if (rear)
    out = r.count;

  bool ret = false;
  if (!f.complete || rearFailed) {
    out = 0;
    DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", int(f.status),
              int(r.status));
    // The failing read's status stands.
    SetLastStatus(!f.complete ? f.status : r.status);
  } else if (front && rear && SidesApart(f, r)) {
    // The two channels go on in step, block for block: a page that ends on one side
    // only, or at another count, would be cut on one side and made up on the other.
    out = 0;
    if (f.ended() != r.ended())
      DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP=%d RearEOP=%d, not both page have EOP",
                f.ended(), r.ended());
    else
      DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP size=%d RearEOP size=%d, both page does different EOP size",
                int(f.count), int(r.count));
    SetLastStatus(-VORL_SYSTEM_ERROR);
  } else if (f.eof || r.eof) {
    SetLastStatus(-VORL_END_OF_FILE);
  } else if (f.eos || r.eos) {
    SetLastStatus(-VORL_END_OF_SCAN);
  } else if (f.eop || r.eop) {
    if (f.multiFeed || r.multiFeed)
      SetLastStatus(QV_STATUS_EOP_MULTI_FEED);
    else
      SetLastStatus(f.blank || r.blank ? -VORL_BLANK_PAPER : -VORL_END_OF_PAGE);
  } else if (f.multiFeed || r.multiFeed) {
    SetLastStatus(-VORL_MULTI_FEED);
  } else {
    ret = true;
  }
  if (outSize) *outSize = out;
  DbgPrintf(1, "<=IoObject::ReadImage() ret=%d", ret);
  return ret;
}
