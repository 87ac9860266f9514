/*
 * Turns a 1-bit page into a JBIG stream through JBIG-KIT, whose output arrives in pieces and is
 * appended to the caller's buffer. Built without the library, the same function just fails with a
 * message.
 */
#include "jbig_out.h"

#ifdef QVEMU_HAVE_JBIG
extern "C" {
#include <jbig.h>
}
#endif

namespace qvemu {

#ifdef QVEMU_HAVE_JBIG
namespace {

void collect(unsigned char* start, size_t len, void* file) {
  auto* out = static_cast<Bytes*>(file);
  out->insert(out->end(), start, start + len);
}

}  // namespace

bool encode_jbig(const Bytes& page, uint32_t width, uint32_t height, Bytes* out, std::string* err) {
  const uint64_t row = (uint64_t(width) + 7) / 8;
  // Worked out in 64 bits, so a huge geometry cannot wrap round and match by chance. A page of 304
  // x 300 needs 38 * 300 = 11400 bytes.
  if (width == 0 || height == 0 || row * height != page.size()) {
    *err = "bilevel page size does not match its geometry";
    return false;
  }
  // The coder takes a writable plane; it is only read with no resolution layers.
  Bytes plane(page);
  unsigned char* planes[1] = {plane.data()};
  out->clear();
  jbg_enc_state s;
  jbg_enc_init(&s, width, height, 1, planes, collect, out);
  jbg_enc_layers(&s, 0);
  jbg_enc_options(&s, 0, JBG_LRLTWO, 128, 16, 0);
  jbg_enc_out(&s);
  jbg_enc_free(&s);
  if (out->size() < kJbigHeaderBytes) {
    *err = "bilevel coder gave no header";
    return false;
  }
  return true;
}
#else
bool encode_jbig(const Bytes&, uint32_t, uint32_t, Bytes*, std::string* err) {
  *err = "built without the bilevel coder";
  return false;
}
#endif

}  // namespace qvemu
