/*
 * Looks up the page key and IV texts in the PPD, each on its own, and hands them to
 * SetPageCipherKey, with null for one that is absent or of the wrong length.
 */
#include "page_cipher_settings.h"

#include <cstring>

#include "filter_log.h"
#include "page_aes.h"

namespace {
const char* Text16(ppd_file_t* ppd, const char* name) {
  // A null ppd counts as a missing attribute.
  ppd_attr_t* a = ppd ? ppdFindAttr(ppd, name, nullptr) : nullptr;
  if (!a || !a->value) return nullptr;
  if (strlen(a->value) != static_cast<size_t>(kPageKeyLength)) {
    LOG("%s ignored: not %d characters", name, kPageKeyLength);
    return nullptr;
  }
  return a->value;
}
}  // namespace

void ReadPageCipherSettings(ppd_file_t* ppd) {
  const char* key = Text16(ppd, kPageKeyAttr);
  const char* iv = Text16(ppd, kPageIVAttr);
  SetPageCipherKey(key, iv);
  LOG("page key: %s, page IV: %s", key ? "from the PPD" : "built in", iv ? "from the PPD" : "built in");
}
