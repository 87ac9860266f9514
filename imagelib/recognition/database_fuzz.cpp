// The classifier database reader over arbitrary bytes: any outcome but a crash,
// an overrun or a leak; a failed read leaves every network released.
#include <cstdint>
#include <cstdio>

#include "core/PMDebug.h"
#include "recognition/MRDClassify.h"
#include "recognition/MRDDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  nDebugLevel = 0;
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!f) return 0;
  MRDBank &bank = MRDGetBank();
  std::lock_guard lock(bank.mutex);
  if (MRDLoadNetworkStream(f) == 0) {
    // Whatever was accepted must evaluate within its buffers.
    uint8_t page[24 * 24];
    for (size_t i = 0; i < sizeof page; ++i) page[i] = static_cast<uint8_t>(i * 13);
    uint32_t cls, cc[5];
    double score, cs[5];
    int32_t cv[5], count;
    for (uint8_t mode = 3; mode <= 5; ++mode)
      MRDClassifyCell({page, 24, 24, 3, 2, 15, 21}, {nullptr, bank.entries}, mode, &cls, &score, {cc, cs, cv, &count});
    MRDClassifyCell({page, 24, 24, 3, 2, 15, 21}, {bank.entries[3], bank.entries}, 1, &cls, &score,
                    {nullptr, nullptr, nullptr, nullptr});
  }
  fclose(f);
  MRDTerminal();
  return 0;
}
