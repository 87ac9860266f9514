/*
 * Talks to the scanner through the item's pIoObject to check the lamp, calibrate, and load gamma
 * tables and the colour matrix. DoCalibration wraps Calibrate, which reads a description, then the
 * samples it describes, reduces a column of samples to one level with BubbleSort, and sends back
 * 16-bit gains. Scan mode and colour filter come from the model's new scan parameters, so these
 * must be set up before calibration, gamma and matrix run. The gamma download also needs the
 * item's table store, and the matrix its colour weights.
 */
#include "job/ScanSetup.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "transport/IoObject.h"
#include "base/QvDbg.h"
#include "job/CScanner.h"
#include "job/CalibrationDump.h"

// ---- lamp

int DoLightCheck(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  BYTE state[5] = {};
  if (!io->Read(state, sizeof(state), QV_DATA_LAMP)) {
    item->lLastStatus = int32_t(io->GetLastStatus());
    return 0;
  }
  if (state[4] == 1) return 1;
  if (state[4] != 0) {
    item->lLastStatus = QV_STATUS_WARMING_UP;
    return 0;
  }
  // A lamp that is off gives 0 even after a switch-on was sent, since it has not yet reported
  // state 1; a later call has to read the state again.
  if (item->pScanner->InquiryBit(kInqLampSwitch)) {
    BYTE on[5] = {0, 0, 1, 5, 1};
    if (!io->Send(on, sizeof(on), QV_DATA_LAMP)) {
      item->lLastStatus = int32_t(io->GetLastStatus());
      return 0;
    }
  }
  item->lLastStatus = QV_STATUS_LAMP_SWITCHED_ON;
  return 0;
}

// ---- calibration

unsigned BubbleSort(unsigned short *values, unsigned char count) {
  if (count == 0) return 0;
  // The last value takes no part in the sorting but is averaged. With count 10, last is 9, t is 3
  // and h is 1: one smallest and two largest of the first nine are set aside and seven values
  // averaged. Up to count 3, t is 0 and nothing is dropped.
  const unsigned last = count - 1u, t = last / 3, h = t / 2;
  for (unsigned j = 0; j < h; ++j)
    for (unsigned k = j + 1; k < last; ++k)
      if (values[k] < values[j]) std::swap(values[j], values[k]);
  // Starts at h so that the smallest values already parked in front stay there; the largest of the
  // rest fill slots h to t - 1.
  for (unsigned m = h; m < t; ++m)
    for (unsigned k = m + 1; k < last; ++k)
      if (values[k] > values[m]) std::swap(values[m], values[k]);
  uint64_t sum = 0;
  for (unsigned i = t; i < count; ++i) sum += values[i];
  return unsigned(sum / (count - t));
}

namespace {

struct CalDescription {
  DWORD width;     // W
  DWORD sample;    // bytes per sample
  DWORD lines;     // L
  BYTE noNeed;     // byte 8
  BYTE flags;      // byte 9
  DWORD target[3]; // red, green, blue
};

CalDescription ParseDescription(const BYTE *d) {
  CalDescription c;
  c.width = QvReadBE16(d + 4);
  c.sample = d[6];
  c.lines = d[7];
  c.noNeed = d[8];
  c.flags = d[9];
  for (int i = 0; i < 3; ++i) c.target[i] = QvReadBE16(d + 13 + 2 * i);
  return c;
}

// The level must not be 0. A level of target * 256 gives 0x4000, the lowest gain sent; a darker
// one gives more, up to 0xFFFF. For target 208 and level 51200, (208 << 22) / 51200 is 17039.
WORD Gain(DWORD target, DWORD level) {
  // 64 bits: a target of 1024 or more would wrap in 32.
  const uint64_t g = (uint64_t(target) << 22) / level;
  return g <= 0x3FFF ? 0x4000 : g > 0xFFFF ? 0xFFFF : WORD(g);
}

bool SendGains(IoObject *io, const WORD *gains, DWORD width) {
  const uint64_t length = 7 + 2 * uint64_t(width);
  std::vector<BYTE> block(length, 0);
  block[6] = BYTE(length >> 8);
  for (DWORD i = 0; i < width; ++i) {
    block[7 + 2 * i] = BYTE(gains[i]);
    block[8 + 2 * i] = BYTE(gains[i] >> 8);
  }
  return io->Send(block.data(), DWORD(length), QV_DATA_GAIN);
}

int Calibrate(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  CScanner *model = item->pScanner;
  BYTE raw[kCalDescriptionSize] = {};
  if (!io->Read(raw, sizeof(raw), QV_DATA_CAL_DESCRIPTION)) return 0;
  SCANPARAMETER_UNION u;
  model->GetNewScanParameter(&u);
  const SCANPARAMETER_VER200 &p = u.Ver200;
  const CalDescription d = ParseDescription(raw);
  if (d.noNeed == 3) {
    DbgPrintf(1, "=>There is no need to do calibration.");
    return 1;
  }
  bool three;
  if (p.ScanMode == 4) three = true;
  else if (model->GetFeature(QV_FEATURE_CAL_THREE_CHANNEL_NO_FILTER)) three = p.ColorFilter == 0;
  else three = model->GetFeature(QV_FEATURE_CAL_THREE_CHANNEL_BY_FLAG) && p.ColorFilter == 0 && (d.flags & 0x08);

  // The description is device data: refuse what cannot describe samples.
  if ((d.sample != 1 && d.sample != 2) || d.width == 0 || (three && d.lines < 3)) {
    DbgPrintf(1, "Calibration description not usable: W %u, sample %u, L %u", unsigned(d.width),
              unsigned(d.sample), unsigned(d.lines));
    item->lLastStatus = QV_STATUS_BAD_CALIBRATION;
    return 0;
  }
  // Three lines make one row of interleaved red, green and blue samples, so a row has 3 * W
  // columns. W 24 and L 30 give 72 columns of 10 samples; lines left over after the division by 3
  // are read but not used.
  const uint64_t columns = three ? 3 * uint64_t(d.width) : d.width;  // K
  const DWORD perColumn = three ? d.lines / 3 : d.lines;            // S
  // The samples follow 5 leading bytes. The line count fits a byte and the width 16 bits, so the
  // total stays below 2^32 and the cast to DWORD at the read loses nothing.
  const uint64_t dataBytes = uint64_t(d.sample) * d.lines * d.width + 5;

  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[dataBytes]);
  std::unique_ptr<WORD[]> samples(new (std::nothrow) WORD[perColumn + 1]);
  std::unique_ptr<WORD[]> gains(new (std::nothrow) WORD[columns]);
  if (!data || !samples || !gains) {
    item->lLastStatus = -2006;
    return 0;
  }
  DbgPrintf(1, "Calibration data");
  if (!io->Read(data.get(), DWORD(dataBytes), three ? QV_DATA_CAL_THREE : QV_DATA_CAL_SINGLE)) return 0;
  const BYTE *s = data.get() + 5;
  const CalibrationLayout layout{
      .description = raw, .bytesPerSample = d.sample, .width = d.width, .lines = d.lines, .three = three};
  DumpCalibrationSamples(layout, s);

  // One-byte samples move to the high byte, so that both sample sizes share one 16-bit scale for
  // Gain.
  auto sampleAt = [&](uint64_t index) -> WORD {
    if (d.sample == 2) return WORD(s[2 * index] | (s[2 * index + 1] << 8));
    return WORD(s[index] << 8);
  };
  const bool redZero = three && d.target[0] == 0;
  for (uint64_t i = 0; i < columns; ++i) {
    for (DWORD k = 0; k < perColumn; ++k) samples[k] = sampleAt(i + k * columns);
    DWORD level = BubbleSort(samples.get(), BYTE(perColumn));
    if (level == 0) level = 1;
    if (three) {
      // Turns interleaved columns into one plane after another, the layout the sends below need.
      // With W 24, column 5 is plane 2, pixel 1, and goes to gains[49].
      const uint64_t plane = i % 3, pixel = i / 3;
      // A red target of 0 leaves the gains at unity.
      gains[plane * d.width + pixel] = redZero ? 0x4000 : Gain(d.target[plane], level);
    } else {
      const DWORD target = p.ColorFilter == 1 ? d.target[0] : p.ColorFilter == 3 ? d.target[2] : d.target[1];
      gains[i] = Gain(target, level);
    }
  }
  DbgPrintf(1, "Calibration send");
  // Without flag bit 0 a single block goes out, holding the first W gains, which in three-channel
  // mode are the red plane.
  const bool perColour = three && (d.flags & 0x01);
  bool sent = true;
  if (perColour) {
    for (int plane = 0; plane < 3 && sent; ++plane)
      sent = SendGains(io, gains.get() + uint64_t(plane) * d.width, d.width);
  } else {
    sent = SendGains(io, gains.get(), d.width);
  }
  DumpCalibrationGains(layout, gains.get(), perColour);
  return sent ? 1 : 0;
}

}  // namespace

int DoCalibration(CScannerManagerScannerItem *item, SCANPARAMETER_UNION *) {
  DbgPrintf(1, "=>DoCalibration");
  int ret = 0;
  try {
    ret = Calibrate(item);
  } catch (const std::bad_alloc &) {
    item->lLastStatus = -2006;
  }
  DbgPrintf(1, "<=DoCalibration ret=%d", ret);
  return ret;
}

// ---- gamma tables and colour matrix

bool QvIsColourScanMode(DWORD mode) {
  // Top byte 1 or 2 is enough by itself, while 3, 4 and 5 also need the rest to be exactly 4:
  // 0x1000002 counts as colour, 0x3000002 does not.
  const DWORD v = mode >> 24;
  return mode == 4 || v == 1 || v == 2 || mode == 0x3000004 || mode == 0x4000004 || mode == 0x5000004;
}

namespace {
constexpr DWORD kGammaTables = 8;  // two heads of four
}  // namespace

void DoInvertGammaTable(CScannerManagerScannerItem *item) {
  if (!item || !item->pGammaTable) return;
  // Both heads of four tables.
  const size_t bytes = size_t(item->wGammaHeadSize) * 2;
  for (size_t i = 0; i < bytes; ++i) item->pGammaTable[i] = BYTE(255 - item->pGammaTable[i]);
}

int IsInvertScan(CScannerManagerScannerItem *) { return 0; }

int DoSendGammaTable(CScannerManagerScannerItem *item) {
  CScanner *model = item->pScanner;
  SCANPARAMETER_UNION u;
  model->GetNewScanParameter(&u);
  const SCANPARAMETER_VER200 &p = u.Ver200;
  const DWORD v = p.ScanMode >> 24;
  const DWORD f = p.ColorFilter;
  const DWORD size = item->wGammaHeadSize / 4;  // T
  if (!item->pGammaTable || size == 0) return 0;

  struct Choice {
    BYTE channel, table;  // the device channel 0-2; the store's table sent to it
  } chosen[3];
  int count = 0;
  auto three = [&](BYTE a, BYTE b, BYTE c) {
    chosen[0] = {0, a};
    chosen[1] = {1, b};
    chosen[2] = {2, c};
    count = 3;
  };
  // The table 4 rules come first, then colour or unfiltered scans, then filtered gray. In the
  // filtered cases f is at least 1, so f - 1 is a channel: filter 2 without special features sends
  // table 2 to channel 1.
  if ((v == 1 || v == 2) && model->GetFeature(QV_FEATURE_YCC_GAMMA_TABLE4)) {
    three(4, 4, 4);
  } else if (model->GetFeature(QV_FEATURE_GAMMA_TABLE4)) {
    if (QvIsColourScanMode(p.ScanMode) || f == 0) three(4, 4, 4);
    else chosen[count++] = {BYTE(f - 1), 4};
  } else if (QvIsColourScanMode(p.ScanMode) || f == 0) {
    three(1, 2, 3);
  } else if (model->GetFeature(QV_FEATURE_COLOR_DROP)) {
    three(BYTE(f), BYTE(f), BYTE(f));
  } else {
    chosen[count++] = {BYTE(f - 1), BYTE(f)};
  }

  const bool invert = model->GetFeature(QV_FEATURE_INVERT_GAMMA);
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size + 8]);
  if (!block) return 0;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    // A colour filter beyond the store's eight tables has no table to send.
    if (chosen[i].table >= kGammaTables) {
      DbgPrintf(1, "No gamma table %u", unsigned(chosen[i].table));
      return 0;
    }
    BYTE *b = block.get();
    memset(b, 0, 8);
    b[2] = 1;
    b[3] = BYTE((size + 8) >> 8);
    b[4] = BYTE(size + 8);
    b[6] = chosen[i].channel;
    b[7] = 8;
    memcpy(b + 8, item->pGammaTable + size_t(chosen[i].table) * size, size);
    // The model adjusts the copy before the inversion, so it sees values in the stored polarity;
    // the store itself stays unchanged for the next send.
    model->AdjustSendingGammaTable(b + 8, chosen[i].table, size, &u);
    if (invert)
      for (DWORD k = 0; k < size; ++k) b[8 + k] = BYTE(255 - b[8 + k]);
    ok = item->pIoObject->Send(b, size + 8, QV_DATA_GAMMA);
  }
  return ok ? 1 : 0;
}

// Bit 12 is the sign, bits 10 and 11 the integer part modulo 4, and the low ten bits thousandths,
// cut off rather than rounded. -0.5 becomes 0x1000 | 500, which is 0x11F4, and 4.25 becomes 250,
// as its 4 wraps to 0.
WORD ConvertDoubleToColorMatrixWord(double x) {
  const WORD sign = x < 0 ? 0x1000 : 0;
  const double m = std::fabs(x);
  const WORD integer = WORD((uint64_t(std::floor(m)) % 4) << 10);
  const WORD fraction = WORD(std::trunc(std::fmod(m, 1.0) * 1000.0));
  const WORD word = WORD(sign | integer | fraction);
  BYTE be[2];
  QvWriteBE16(be, word);
  WORD out;
  memcpy(&out, be, 2);
  return out;
}

int DoSendYCCMatrix(CScannerManagerScannerItem *item) {
  SCANPARAMETER_UNION u;
  item->pScanner->GetNewScanParameter(&u);
  const SCANPARAMETER_VER200 &p = u.Ver200;
  const double wr = item->dColorWeight[0], wg = item->dColorWeight[1], wb = item->dColorWeight[2];
  double m[9];
  const DWORD v = p.ScanMode >> 24;
  if (v == 1 || v == 2) {
    // The rows are Y, (R - Y) / 1.402 and (B - Y) / 1.772. With a red weight of 0.299 the first
    // factor of the second row is 0.701 / 1.402, or 0.5.
    const double k[9] = {wr, wg, wb, (1 - wr) / 1.402, -wg / 1.402, -wb / 1.402,
                         -wr / 1.772, -wg / 1.772, (1 - wb) / 1.772};
    memcpy(m, k, sizeof(m));
  } else if (p.ScanMode == 4 || p.ColorFilter != 0) {
    const double k[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(m, k, sizeof(m));
  } else {
    const double k[9] = {wr, wg, wb, wr, wg, wb, wr, wg, wb};
    memcpy(m, k, sizeof(m));
  }
  BYTE block[18];
  for (int i = 0; i < 9; ++i) {
    const WORD w = ConvertDoubleToColorMatrixWord(m[i]);
    memcpy(block + 2 * i, &w, 2);
  }
  return item->pIoObject->Send(block, sizeof(block), QV_DATA_MATRIX) ? 1 : 0;
}
