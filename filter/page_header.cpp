/*
 * Brings a raster page header into known ranges before other code uses it. A table gives the
 * position and rule of each enum field, and one loop applies it to the raw 32-bit words; the copy
 * count is then limited separately.
 */
#include "page_header.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// YesNo turns any nonzero word into 1, while Bounded accepts 0 up to last and replaces anything
// above.
enum class Kind { YesNo, Bounded };

struct EnumField {
  size_t offset;
  Kind kind;
  uint32_t last;         // highest known value (Bounded)
  uint32_t replacement;  // stored for an unknown value (Bounded)
};

#define FIELD(name) offsetof(cups_page_header2_t, name)
// YesNo rows do not use the last two columns. A new field must be a 32-bit word, as the loop
// copies exactly four bytes at its offset.
const EnumField kEnumFields[] = {
    {FIELD(AdvanceMedia), Kind::Bounded, CUPS_ADVANCE_PAGE, CUPS_ADVANCE_NONE},
    {FIELD(Collate), Kind::YesNo, 0, 0},
    {FIELD(CutMedia), Kind::Bounded, CUPS_CUT_PAGE, CUPS_CUT_NONE},
    {FIELD(Duplex), Kind::YesNo, 0, 0},
    {FIELD(InsertSheet), Kind::YesNo, 0, 0},
    {FIELD(Jog), Kind::Bounded, CUPS_JOG_SET, CUPS_JOG_NONE},
    {FIELD(LeadingEdge), Kind::Bounded, CUPS_EDGE_LEFT, CUPS_EDGE_TOP},
    {FIELD(ManualFeed), Kind::YesNo, 0, 0},
    {FIELD(MirrorPrint), Kind::YesNo, 0, 0},
    {FIELD(NegativePrint), Kind::YesNo, 0, 0},
    {FIELD(Orientation), Kind::Bounded, CUPS_ORIENT_270, CUPS_ORIENT_0},
    {FIELD(OutputFaceUp), Kind::YesNo, 0, 0},
    {FIELD(Separations), Kind::YesNo, 0, 0},
    {FIELD(TraySwitch), Kind::YesNo, 0, 0},
    {FIELD(Tumble), Kind::YesNo, 0, 0},
    {FIELD(cupsColorOrder), Kind::Bounded, CUPS_ORDER_PLANAR, CUPS_ORDER_CHUNKED},
    {FIELD(cupsColorSpace), Kind::Bounded, CUPS_CSPACE_DEVICEF, CUPS_CSPACE_W},
};
#undef FIELD

}  // namespace

// Changes the header in place. The result is true only when the copy count was cut down to
// kMaxCopies; repaired enum fields and a raised copy count are not reported.
bool NormalizePageHeader(cups_page_header2_t* h) {
  auto* bytes = reinterpret_cast<unsigned char*>(h);
  for (const EnumField& f : kEnumFields) {
    static_assert(sizeof(cups_bool_t) == sizeof(uint32_t), "enum fields are 32-bit words");
    // Unsigned, so a word holding a negative number compares as very large and is replaced too.
    uint32_t v;
    // Copied as bytes: loading an enum outside its range is undefined.
    memcpy(&v, bytes + f.offset, sizeof v);
    if (f.kind == Kind::YesNo) v = v != 0 ? 1u : 0u;
    else if (v > f.last) v = f.replacement;
    memcpy(bytes + f.offset, &v, sizeof v);
  }
  // No copy at all is not a job: one copy is printed.
  if (h->NumCopies < kMinCopies) h->NumCopies = kMinCopies;
  if (h->NumCopies > kMaxCopies) {
    h->NumCopies = kMaxCopies;
    return true;
  }
  return false;
}
