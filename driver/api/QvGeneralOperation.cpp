// Reads and writes of device values by tag: values computed from the inquiry
// data, tables the driver keeps per device, device records, and the reset.
#include <cstring>
#include <new>
#include <vector>

#include "base/QvDbg.h"
#include "api/QvDriver.h"
#include "api/QvExport.h"
#include "device/QvInquiryMap.h"
#include "job/CScanner.h"

namespace {

// A caller's buffer larger than this is not a device value.
constexpr uint64_t kMaxGeneralBytes = 1u << 24;
// Bytes of one table entry: a 2-byte identifier, a flag at 2, a payload length at 3, and the
// payload from 6 on, which leaves it 254 bytes.
constexpr size_t kTableEntrySize = 260;

// Bytes per element, indexed by the data type code: type 3 gives 2, type 5 gives 8. Types 0, 1 and
// those past the table give 0, which makes the whole request zero bytes long, so no caller buffer
// is needed or touched.
uint64_t ElementSize(DWORD dataType) {
  static const BYTE kSizes[] = {0, 0, 1, 2, 4, 8, 1, 2, 4, 1, 1, 2, 4, 8, 4, 8};
  return dataType < sizeof(kSizes) ? kSizes[dataType] : 0;
}

// Reverses the bytes in place whatever the host's order is, so the same call converts in both
// directions.
void Swap16(BYTE *p) { std::swap(p[0], p[1]); }
void Swap32(BYTE *p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}
// Copies by memcpy because callers pass addresses without alignment, such as data + 2 + 4 * i; a
// cast to WORD or DWORD could fault there.
WORD Host16(const BYTE *p) {
  WORD v;
  memcpy(&v, p, 2);
  return v;
}
DWORD Host32(const BYTE *p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}

// A table entry between device and host order: its identifier and, when its
// flag says so, the 16-bit units of its payload (never past the entry).
void SwapTableEntry(BYTE *e) {
  // The identifier is swapped before the flag is tested, so it is converted for unflagged entries
  // too. Flag and length are single bytes and read the same in either order, which lets one
  // function serve both directions.
  Swap16(e);
  if (e[2] != 1) return;
  // An odd last byte stays as it is. The largest length, 255, gives 127 units, and 6 + 2 * 127 =
  // 260 ends exactly at the entry's end.
  size_t units = e[3] / 2;
  if (units > (kTableEntrySize - 6) / 2) units = (kTableEntrySize - 6) / 2;
  for (size_t i = 0; i < units; ++i) Swap16(e + 6 + 2 * i);
}

// A nested pair list between orders. Counts are read in the order given by
// toHost (after the swap when coming from the device); nothing past len.
void SwapNested(BYTE *p, size_t len, bool toHost) {
  // Position of the next unread byte; the count reader and the pair loop both advance it, and both
  // test it against len first.
  size_t at = 0;
  // Reads one 32-bit count and leaves it converted. The count must be taken while it is in host
  // order: after the swap when data comes from the device, before it when data goes there.
  // Otherwise a count of 1 would read as 16777216.
  auto count = [&](DWORD *n) {
    if (at + 4 > len) return false;
    if (toHost) Swap32(p + at);
    *n = Host32(p + at);
    if (!toHost) Swap32(p + at);
    at += 4;
    return true;
  };
  // Three levels: n1 groups, each with n2 lists, each with n3 pairs of 32-bit values. One group
  // with one list of one pair takes 20 bytes: counts at 0, 4 and 8, the pair at 12. A false count
  // cannot run away, since every round uses up at least 4 bytes and the function returns once len
  // is reached.
  DWORD n1, n2, n3;
  if (!count(&n1)) return;
  for (DWORD i = 0; i < n1; ++i) {
    if (!count(&n2)) return;
    for (DWORD j = 0; j < n2; ++j) {
      if (!count(&n3)) return;
      for (DWORD k = 0; k < n3; ++k) {
        // A pair cut off by the end of the data is left unswapped as a whole.
        if (at + 8 > len) return;
        Swap32(p + at);
        Swap32(p + at + 4);
        at += 8;
      }
    }
  }
}

// What the device can do, loaded once per request; the tags below test its bits before they touch
// the matching device record.
struct Abilities {
  QV_InquiryData_UNION inquiry;  // the device's inquiry data
  QV_InquiryData_VER2_EAT eat;   // its extended ability table
  bool Bit(QvBit b) const { return b.In(inquiry.abyData); }
  bool EatBit(QvBit b) const { return b.In(eat.abyData); }
  // Big-endian word at byte offset i, not word index i; i + 1 must still lie inside the inquiry
  // data.
  WORD W(size_t i) const { return WORD((inquiry.abyData[i] << 8) | inquiry.abyData[i + 1]); }
};

// The extended table is cleared first, so on a device without one the extended bits read as unset
// and the tags that depend on them are refused.
void LoadAbilities(CScannerManagerScannerItem *item, Abilities *a) {
  item->pScanner->GetInquiryData(&a->inquiry);
  memset(&a->eat, 0, sizeof(a->eat));
  if (a->Bit(kInqHasExtTable)) item->pScanner->GetInquiryDataEAT(&a->eat);
}

// Stores the status where QVGeneralOperation fetches it and returns false, so that a caller can
// end with "return Fail(...)".
bool Fail(CScannerManagerScannerItem *item, long status) {
  item->lLastStatus = int32_t(status);
  return false;
}

// False means the reason is to be found in the item, not in the return value. The bracket covers
// this one transfer and closes on return, also on the failure paths.
bool ReadIOCommand(CScannerManagerScannerItem *item, BYTE *buffer, DWORD length, WORD type) {
  IoBracket bracket(item);
  if (!bracket.Ok()) return false;
  if (item->pIoObject->Read(buffer, length, type)) return true;
  TransportError(item);
  return false;
}

bool SendIOCommand(CScannerManagerScannerItem *item, BYTE *buffer, DWORD length, WORD type) {
  IoBracket bracket(item);
  if (!bracket.Ok()) return false;
  if (item->pIoObject->Send(buffer, length, type)) return true;
  TransportError(item);
  return false;
}

// The two records with a length: short (one byte at 3) and long (u32 at 3-6).
void ShortHeader(BYTE *r, DWORD total) {
  r[0] = r[1] = 0;
  r[2] = 1;
  // The length has a single byte here, so total must not exceed 255; it counts the 4 header bytes
  // as well.
  r[3] = BYTE(total);
}
// Total counts the 7 header bytes as well; the payload starts at r + 7.
void LongHeader(BYTE *r, DWORD total) {
  r[0] = r[1] = 0;
  r[2] = 1;
  QvWriteBE32(r + 3, total);
}

// Appends in host order, because the vector is copied to the application's buffer as it stands.
void Append16(std::vector<BYTE> &v, WORD x) {
  v.insert(v.end(), reinterpret_cast<BYTE *>(&x), reinterpret_cast<BYTE *>(&x) + 2);
}
void Append32(std::vector<BYTE> &v, DWORD x) {
  v.insert(v.end(), reinterpret_cast<BYTE *>(&x), reinterpret_cast<BYTE *>(&x) + 4);
}

// Tags 1 to 8 form four pairs: 1 and 2 use word 0, 7 and 8 use word 3. The low 14 bits are a
// length at the base resolution, rescaled to the optical one: 100 at base 300 and optical 600
// gives 200. A set top bit gives 0, and a clear 0x4000 bit gives 0 for the even tag of the pair.
// The product needs 32 bits before the division.
WORD Overscan(const Abilities &a, DWORD tag) {
  const DWORD pair = (tag - 1) / 2;
  if (!a.Bit(pair < 2 ? kInqOverscanHeadTail : kInqOverscanLeftRight)) return 0;
  const WORD w = a.W(kInqOverscanWords + 2 * pair);
  const WORD base = a.W(kInqBaseRes);
  if ((w & 0x8000) || base == 0) return 0;
  const bool attach = (tag % 2) == 1;
  if ((w & 0x4000) == 0 && !attach) return 0;
  return WORD(DWORD(w & 0x3FFF) * a.W(kInqOpticalRes) / base);
}

// Expects tags 11 to 18, two per table: 11 and 12 give the first, 17 and 18 the last. The odd tag
// reads the code counts, the even one the values.
const QvHuffmanTable &Huffman(const CScannerManagerScannerItem *item, DWORD tag) {
  switch ((tag - 11) / 2) {
  case 0: return item->HuffYAC;
  case 1: return item->HuffYDC;
  case 2: return item->HuffCAC;
  default: return item->HuffCDC;
  }
}

// Gathers the answer in a vector and copies it out at a single place, so no branch has to watch
// the caller's size n. Returns false with the status in the item.
bool GeneralRead(CScannerManagerScannerItem *item, DWORD tag, DWORD count, uint64_t n, BYTE *data) {
  Abilities a;
  LoadAbilities(item, &a);
  // Clears the whole buffer up front: values shorter than n, unknown tags and tables the device
  // lacks then read as zeros, not as old buffer content.
  if (n) memset(data, 0, size_t(n));
  std::vector<BYTE> value;
  BYTE rec[32];
  memset(rec, 0, sizeof(rec));
  if (tag >= 1 && tag <= 8) {
    Append16(value, Overscan(a, tag));
  } else if (tag == 9 || tag == 10) {
    const BYTE *q = tag == 9 ? item->bDQT_Y : item->bDQT_C;
    value.assign(q, q + QV_JPEG_QTABLE_SIZE);
  } else if (tag >= 11 && tag <= 18) {
    const QvHuffmanTable &h = Huffman(item, tag);
    if (tag % 2 == 1) {
      value.assign(h.abyCounts, h.abyCounts + 16);
    } else {
      // The number of values is not stored but is the sum of the 16 code counts. The cap keeps
      // counts that add up to more from reading past the value array.
      size_t total = 0;
      for (BYTE c : h.abyCounts) total += c;
      if (total > QV_JPEG_HUFF_VALUES) total = QV_JPEG_HUFF_VALUES;
      value.assign(h.abyValues, h.abyValues + total);
    }
  } else if (tag == 19 || tag == 33) {
    if (n) memset(data, 0, size_t(n));
  } else if (tag == 20 || tag == 21 || tag == 23) {
    // Tells whether the value behind tag 22 or 24 exists, so that an application can tell a
    // missing value from a real 0.
    const QvBit bit = tag == 20 ? kInqTag20Flag : tag == 21 ? kInqRecord157Word : kInqRecord157Byte;
    value.push_back(a.Bit(bit) ? 1 : 0);
  } else if (tag == 22) {
    WORD v = 0;
    // Without the ability bit the answer is 0 and the device is not asked. Record 157 carries this
    // word at bytes 4 and 5 and the byte of tag 24 at byte 6.
    if (a.Bit(kInqRecord157Word)) {
      if (!ReadIOCommand(item, rec, 7, 157)) return false;
      v = QvReadBE16(rec + 4);
    }
    Append16(value, v);
  } else if (tag == 24) {
    BYTE v = 0;
    if (a.Bit(kInqRecord157Byte)) {
      if (!ReadIOCommand(item, rec, 7, 157)) return false;
      v = rec[6];
    }
    value.push_back(v);
  } else if (tag == 25) {
    // Tags 25 to 27 answer with zeros and success when the device lacks these records, unlike tags
    // 29 to 32 and 34 to 38, which fail.
    if (a.Bit(kInqRecords224To226)) {
      BYTE r[20] = {};
      if (!ReadIOCommand(item, r, sizeof(r), 224)) return false;
      Swap32(r + 4);
      Swap16(r + 8);
      value.assign(r + 4, r + 20);
    }
  } else if (tag == 26) {
    if (a.Bit(kInqRecords224To226)) {
      BYTE r[265] = {};
      if (!ReadIOCommand(item, r, sizeof(r), 225)) return false;
      // The entry follows a 5-byte header, hence 265 bytes in all; it is converted in place before
      // it is handed out.
      SwapTableEntry(r + 5);
      value.assign(r + 5, r + 5 + kTableEntrySize);
    }
  } else if (tag == 27) {
    // Several entries in one read, behind a 7-byte header: n = 520 reads 527 bytes with entries at
    // 7 and 267. If n is not a multiple of 260 nothing is read and the buffer stays zeroed.
    if (a.Bit(kInqRecords224To226) && n % kTableEntrySize == 0) {
      std::vector<BYTE> r(size_t(n) + 7);
      if (!ReadIOCommand(item, r.data(), DWORD(r.size()), 226)) return false;
      for (size_t at = 7; at + kTableEntrySize <= r.size(); at += kTableEntrySize) SwapTableEntry(&r[at]);
      value.assign(r.begin() + 7, r.end());
    }
  } else if (tag == 28) {
    // Offset of the table inside the inquiry data; 0 means there is none, and an offset outside
    // the data is treated the same way.
    const WORD p = a.W(kInqLongPageTableAt);
    if (p != 0 && p < QV_INQUIRY_SIZE) {
      const BYTE *inq = a.inquiry.abyData;
      DWORD entries = inq[p];
      // The entry count comes from the device, so it is limited to the entries that fit between
      // the count byte and the end of the inquiry data.
      const DWORD room = (QV_INQUIRY_SIZE - p - 1) / sizeof(LONGPAGELENGTHINDEX);
      if (entries > room) entries = room;
      for (DWORD i = 0; i < entries; ++i) {
        // An entry is 6 bytes: two single bytes, then a big-endian 32-bit value that is turned to
        // host order.
        const BYTE *e = inq + p + 1 + 6 * i;
        value.push_back(e[0]);
        value.push_back(e[1]);
        Append32(value, QvReadBE32(e + 2));
      }
    }
  } else if (tag == 29 || tag == 30) {
    if (!a.Bit(kInqRecord240) || !a.Bit(kInqRecord240Read)) return Fail(item, -VORL_PARAMETER_CHECK_ERROR);
    if (tag == 29) {
      if (!ReadIOCommand(item, rec, 7, 240)) return false;
      // The device's total includes the 7 header bytes: 47 gives a payload of 40, which is the
      // count to pass with tag 30. A total below 7 gives 0 and not a wrapped huge number.
      const DWORD total = QvReadBE32(rec + 3);
      Append32(value, total >= 7 ? total - 7 : 0);
    } else {
      // The caller's count is the byte count of the record's payload.
      if (count > kMaxGeneralBytes) return Fail(item, -VORL_PARAMETER_CHECK_ERROR);
      // Sized by count and not by n, which is why count has its own limit above: with an element
      // size of 0, n is 0 however large count is. The final copy is still bounded by n.
      std::vector<BYTE> r(size_t(count) + 7);
      if (!ReadIOCommand(item, r.data(), DWORD(r.size()), 240)) return false;
      BYTE *payload = r.data() + 7;
      // The payload is one byte, two 32-bit values at 1 and 5, then units of 3 bytes that start
      // with a 16-bit value. A count of 15 has two units, at 9 and 12. A payload under 9 bytes is
      // passed on unconverted.
      if (count >= 9) {
        Swap32(payload + 1);
        Swap32(payload + 5);
        for (DWORD i = 0; i < (count - 9) / 3; ++i) Swap16(payload + 9 + 3 * i);
      }
      value.assign(payload, payload + count);
    }
  } else if (tag == 31) {
    if (!a.Bit(kInqRecord213)) return Fail(item, -VORL_PARAMETER_CHECK_ERROR);
    if (!ReadIOCommand(item, rec, 32, 213)) return false;
    // Fourteen words fill bytes 4 to 31, the rest of the 32-byte record.
    for (int i = 0; i < 14; ++i) Swap16(rec + 4 + 2 * i);
    value.assign(rec + 4, rec + 32);
  } else if (tag == 32 || tag == 34) {
    if (!a.Bit(kInqImprinter)) return Fail(item, -VORL_PARAMETER_CHECK_ERROR);
    if (tag == 32) {
      if (!ReadIOCommand(item, rec, 9, 527)) return false;
      value.assign(rec + 7, rec + 9);
    } else {
      if (!ReadIOCommand(item, rec, 11, 528)) return false;
      Append32(value, QvReadBE32(rec + 7));
    }
  } else if (tag >= 35 && tag <= 38) {
    // Tag 35 has its own ability bit; tags 36 to 38 share one.
    if (!a.EatBit(tag == 35 ? kEatRecord158 : kEatRecords141To144)) return Fail(item, -VORL_PARAMETER_CHECK_ERROR);
    const WORD type = tag == 35 ? 158 : tag == 36 ? 141 : 142;
    // For tags 37 and 38 these 8 bytes are just the start of record 142, enough to hold its total
    // length at 3 to 6.
    if (!ReadIOCommand(item, rec, 8, type)) return false;
    if (tag == 35 || tag == 36) {
      value.assign(rec + 4, rec + 8);
    } else {
      const DWORD total = QvReadBE32(rec + 3);
      if (tag == 37) {
        Append32(value, total >= 7 ? total - 7 : 0);
      } else if (total > 7) {
        // The device's length decides the read; it never exceeds what a caller may ask.
        if (total > kMaxGeneralBytes) return Fail(item, -VORL_PARAMETER_CHECK_ERROR);
        // The whole record is read even if the caller wants less, because the nested counts have
        // to be followed from the beginning; the result is cut to n afterwards.
        std::vector<BYTE> r(total);
        if (!ReadIOCommand(item, r.data(), total, 142)) return false;
        SwapNested(r.data() + 7, total - 7, true);
        value.assign(r.begin() + 7, r.end());
      }
    }
  }
  // The smaller of both sizes: a long value is cut at n, a short one leaves the zeros written at
  // the start.
  const size_t copy = value.size() < n ? value.size() : size_t(n);
  if (copy) memcpy(data, value.data(), copy);
  return true;
}

// The first data byte is the level. Level 0 restarts the device from the driver's side and then
// sends the record, level 1 just sends it if the device supports that, and other levels succeed
// without doing anything. The data must hold a full RESETPARAMETER.
bool SendReset(DWORD APID, HDevice *pHDevice, CScannerManagerScannerItem *item, const Abilities &a,
               const BYTE *data) {
  const BYTE level = data[0];
  BYTE r[12];
  ShortHeader(r, sizeof(r));
  memcpy(r + 4, data, sizeof(RESETPARAMETER));
  if (level == 0) {
    // The order matters: the job ends before the device is taken down under it, and the record
    // goes out after the device is up again, since it needs the connection. A failure at one step
    // skips the rest.
    long stop = InternalStopJob(APID, pHDevice);
    if (stop != 0) return Fail(item, stop);
    if (!InternalTerminateScanner(item) || !InternalInitializeScanner(item)) {
      // A failed step may have left no status; without this the false result would come with a
      // status of 0.
      if (item->lLastStatus == 0) item->lLastStatus = -VORL_SYSTEM_ERROR;
      return false;
    }
    return SendIOCommand(item, r, sizeof(r), 255);
  }
  if (level == 1) {
    if (!a.Bit(kInqResetLevel1)) {
      DbgPrintf(1, "not support this function");
      return Fail(item, -VORL_PARAMETER_CHECK_ERROR);
    }
    return SendIOCommand(item, r, sizeof(r), 255);
  }
  return true;
}

// Each known tag checks size and ability, builds the record in r and sets its type; the send at
// the end is shared. The caller's data is in host order, the record's numbers are big-endian.
bool GeneralSend(DWORD APID, HDevice *pHDevice, CScannerManagerScannerItem *item, DWORD tag,
                 DWORD count, uint64_t n, const BYTE *data) {
  Abilities a;
  LoadAbilities(item, &a);
  const long bad = -VORL_PARAMETER_CHECK_ERROR;
  std::vector<BYTE> r;
  WORD type = 0;
  switch (tag) {
  case 0x400B:
    if (n != 16 || !a.Bit(kInqRecords224To226)) return Fail(item, bad);
    r.assign(20, 0);
    ShortHeader(r.data(), 20);
    QvWriteBE32(&r[4], Host32(data));
    memcpy(&r[8], data + 4, 12);
    type = 224;
    break;
  case 0x400C:
  case 0x4013:
    // Tag 0x400C wants exactly one word; 0x4013 accepts a longer buffer but sends its first word
    // alone.
    if ((tag == 0x400C ? (n != 2 || !a.Bit(kInqRecords224To226)) : (n < 2 || !a.Bit(kInqRecord213))))
      return Fail(item, bad);
    r.assign(6, 0);
    ShortHeader(r.data(), 6);
    QvWriteBE16(&r[4], Host16(data));
    type = tag == 0x400C ? 225 : 213;
    break;
  case 0x400D:
  case 0x4017: {
    if (n != (tag == 0x400D ? kTableEntrySize : 507) || !a.Bit(kInqRecords224To226)) return Fail(item, bad);
    // Read while the data is still in the caller's order; SwapTableEntry below turns the
    // identifier in the record around.
    const WORD id = Host16(data);
    const bool v2 = tag == 0x4017 || (id >= 4001 && id <= 4100);
    // The larger record is 5 header bytes plus 507. For a 260-byte entry with an identifier from
    // 4001 to 4100 it is used too, and the part past the entry stays zero.
    r.assign(v2 ? 512 : 265, 0);
    r[2] = v2 ? 2 : 1;
    QvWriteBE16(&r[3], WORD(r.size()));
    memcpy(&r[5], data, size_t(n));
    SwapTableEntry(&r[5]);
    // Byte 281 of the record is byte 276 of the entry. Tag 0x4017 brings that word along and needs
    // it converted; a 260-byte entry ends before it, so the word is filled in here.
    if (tag == 0x4017)
      Swap16(&r[281]);
    else if (v2)
      QvWriteBE16(&r[281], 1);
    type = 226;
    break;
  }
  case 0x400E: {
    // The second byte tells the number of pairs. Three pairs need 2 + 24 = 26 bytes from the
    // caller and make a record of 33. With fewer than 2 bytes nothing is read and the check below
    // refuses the request.
    const DWORD pairs = n >= 2 ? data[1] : 0;
    if (!a.Bit(kInqRecord140) || n < 8ull * pairs + 2) return Fail(item, bad);
    r.assign(8 * pairs + 9, 0);
    LongHeader(r.data(), DWORD(r.size()));
    r[7] = data[0];
    r[8] = BYTE(pairs);
    for (DWORD i = 0; i < 2 * pairs; ++i) QvWriteBE32(&r[9 + 4 * i], Host32(data + 2 + 4 * i));
    type = 140;
    break;
  }
  case 0x400F:
    if (n != 9 || !a.Bit(kInqRecord157Word)) return Fail(item, bad);
    r.assign(12, 0);
    r[2] = 1;
    memcpy(&r[3], data, 9);
    type = 156;
    break;
  case 0x4010:
    if (n != 1 || !a.Bit(kInqRecord157Byte)) return Fail(item, bad);
    r.assign(4, 0);
    r[2] = 1;
    r[3] = data[0];
    type = 157;
    break;
  case 0x4011:
    // The payload is count bytes whatever the data type, so count must not exceed n, the size for
    // which the buffer was checked.
    if (!a.Bit(kInqRecord240) || count > n) return Fail(item, bad);
    r.assign(size_t(count) + 7, 0);
    LongHeader(r.data(), DWORD(r.size()));
    memcpy(&r[7], data, count);
    // Puts a 16-bit value at the start of the payload into the device's order.
    if (count >= 2) std::swap(r[7], r[8]);
    type = 240;
    break;
  case 0x4012:
    // The short header's length byte allows 251 payload bytes, 255 with the header. Count is
    // tested against n first, so the addition cannot overflow.
    if (!a.Bit(kInqRecord142) || count > n || count + 4 > 0xFF) return Fail(item, bad);
    r.assign(size_t(count) + 4, 0);
    ShortHeader(r.data(), DWORD(r.size()));
    memcpy(&r[4], data, count);
    type = 142;
    break;
  case TAG_SEND_RESET:
    // SendReset copies a whole RESETPARAMETER from the data, so a shorter buffer is refused here.
    // It then sends on its own and bypasses the shared send below.
    if (n < sizeof(RESETPARAMETER)) return Fail(item, bad);
    return SendReset(APID, pHDevice, item, a, data);
  case 0x4015:
    if (!a.Bit(kInqImprinter) || n < 2) return Fail(item, bad);
    r.assign(9, 0);
    LongHeader(r.data(), 9);
    memcpy(&r[7], data, 2);
    type = 527;
    break;
  case 0x4016:
  case 0x4018:
  case 0x4019:
    if (!a.EatBit(tag == 0x4016 ? kEatRecord158 : kEatRecords141To144) || n < 4) return Fail(item, bad);
    r.assign(8, 0);
    ShortHeader(r.data(), 8);
    memcpy(&r[4], data, 4);
    type = tag == 0x4016 ? 158 : tag == 0x4018 ? 141 : 143;
    break;
  case 0x401A:
    if (!a.EatBit(kEatRecords141To144)) return Fail(item, bad);
    r.assign(size_t(n) + 7, 0);
    LongHeader(r.data(), DWORD(r.size()));
    if (n) memcpy(&r[7], data, size_t(n));
    // Converts the copy in the record, not the caller's buffer, which is const and stays in host
    // order.
    SwapNested(&r[7], size_t(n), false);
    type = 144;
    break;
  default:
    return true;
  }
  return SendIOCommand(item, r.data(), DWORD(r.size()), type);
}

// A read or send whose temporary records could not be allocated fails with
// the low-memory code in the item.
template <typename F>
bool RecordsAllocated(CScannerManagerScannerItem *item, F step) {
  // Caught here and not left to QvExport, so that the item also holds the reason;
  // InternalResetDevice reports its failures through the item alone.
  try {
    return step();
  } catch (const std::bad_alloc &) {
    DbgPrintf(1, "memory allocation failed : %s", "general operation record");
    return Fail(item, -VORL_ALLOCATE_MEMORY_FAILED);
  }
}

}  // namespace

// The zeroed parameter block makes this a level 0 reset, the same path as an application's reset
// request.
bool InternalResetDevice(DWORD APID, HDevice *pHDevice, CScannerManagerScannerItem *item) {
  return RecordsAllocated(item, [&] {
    const BYTE reset[sizeof(RESETPARAMETER)] = {};
    Abilities a;
    LoadAbilities(item, &a);
    return SendReset(APID, pHDevice, item, a, reset);
  });
}

extern "C" long QVGeneralOperation(DWORD APID, HDevice *pHDevice, BYTE operation, DWORD tag,
                                   DWORD dataType, DWORD count, void *pData) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVGeneralOperation -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    const char *name = operation == QV_GENERAL_READ ? "Read" : operation == QV_GENERAL_WRITE ? "Write" : "Unknow";
    DbgPrintf(1, "  Operation=%s, Tag=%d(0x%x), DataType=0x%x , Data Count=%d", name, int(tag), unsigned(tag),
              unsigned(dataType), int(count));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    // Computed in 64 bits, because a 32-bit count times 8 could wrap to a small number and pass
    // the size limit.
    const uint64_t n = uint64_t(count) * ElementSize(dataType);
    BYTE *data = static_cast<BYTE *>(pData);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if ((operation != QV_GENERAL_READ && operation != QV_GENERAL_WRITE) ||
               n > kMaxGeneralBytes || (n && !data)) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      const bool ok = RecordsAllocated(item, [&] {
        return operation == QV_GENERAL_READ ? GeneralRead(item, tag, count, n, data)
                                            : GeneralSend(APID, pHDevice, item, tag, count, n, data);
      });
      if (!ok) {
        // The status is read from the item after the failure; if none was stored, the general
        // error keeps a failed call from returning 0.
        ret = item->lLastStatus;
        if (ret == 0) ret = -VORL_SYSTEM_ERROR;
      }
    }
    DbgPrintf(1, "<= QVGeneralOperation ret=%d", int(ret));
    return ret;
  });
}
