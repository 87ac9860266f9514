// sane_control_option: reads and changes the options of the open scanner, with the
// constraint check and the change rule of the option's table row.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "NorvexConstrain.h"
#include "NorvexDebug.h"
#include "NorvexEntry.h"
#include "NorvexGlobals.h"
#include "NorvexOptionSpec.h"
#include "NorvexStatus.h"

namespace {

const char *textOf(const char *t) { return t ? t : ""; }

// What a front-end sees of one option: its descriptor, with the range or list its
// constraint points to, and its value.
struct SeenOption {
  SANE_Int cap = 0, size = 0;
  const char *title = nullptr, *desc = nullptr;
  SANE_Constraint_Type constraintType = SANE_CONSTRAINT_NONE;
  SANE_Range range = {0, 0, 0};
  const void *list = nullptr;
  std::string text;
  std::vector<SANE_Word> words;

  SeenOption(const Norvex_Scanner *s, int option) {
    const SANE_Option_Descriptor &o = s->opt[option];
    cap = o.cap;
    size = o.size;
    title = o.title;
    desc = o.desc;
    constraintType = o.constraint_type;
    if (o.constraint_type == SANE_CONSTRAINT_RANGE && o.constraint.range) range = *o.constraint.range;
    else if (o.constraint_type == SANE_CONSTRAINT_STRING_LIST) list = o.constraint.string_list;
    else if (o.constraint_type == SANE_CONSTRAINT_WORD_LIST) list = o.constraint.word_list;
    const Option_Value &v = s->val[option];
    if (o.type == SANE_TYPE_STRING) {
      text = textOf(v.s);
    } else if (o.type == SANE_TYPE_BOOL || o.type == SANE_TYPE_INT || o.type == SANE_TYPE_FIXED) {
      if (o.size > SANE_Int(sizeof(SANE_Word))) {
        if (v.wa) words.assign(v.wa, v.wa + o.size / SANE_Int(sizeof(SANE_Word)));
      } else {
        words.assign(1, __atomic_load_n(&v.w, __ATOMIC_SEQ_CST));  // the data thread may store option words
      }
    }
  }

  bool sameDescriptor(const SeenOption &o) const {
    return cap == o.cap && size == o.size && strcmp(textOf(title), textOf(o.title)) == 0 &&
           strcmp(textOf(desc), textOf(o.desc)) == 0 && constraintType == o.constraintType &&
           range.min == o.range.min && range.max == o.range.max && range.quant == o.range.quant && list == o.list;
  }
  bool sameValue(const SeenOption &o) const { return text == o.text && words == o.words; }
};

std::vector<SeenOption> seenOptions(const Norvex_Scanner *s) {
  std::vector<SeenOption> seen;
  seen.reserve(NUM_OPTIONS);
  for (int i = 0; i < NUM_OPTIONS; ++i) seen.emplace_back(s, i);
  return seen;
}

// Whether a front-end must reload: a descriptor changed, or the value of an option
// other than the one set.
bool mustReload(const std::vector<SeenOption> &before, const Norvex_Scanner *s, int option) {
  for (int i = 0; i < NUM_OPTIONS; ++i) {
    const SeenOption now(s, i);
    if (!now.sameDescriptor(before[size_t(i)]) || (i != option && !now.sameValue(before[size_t(i)]))) return true;
  }
  return false;
}

// Runs the option's change rule (its table row names it); the value is stored already.
// RELOAD_OPTIONS is answered exactly when the rule changed what a front-end shows, so
// that setting an option to the value it holds asks for no reload.
SANE_Status afterSet(Norvex_Scanner *s, int option, SANE_Int *info) {
  const ChangeRule rule = kOptionSpecs[option].onChange;
  if (!rule) return SANE_STATUS_GOOD;
  const std::vector<SeenOption> before = seenOptions(s);
  SANE_Int bits = 0;
  const SANE_Status status = rule(s, option, &bits);
  bits &= ~SANE_INFO_RELOAD_OPTIONS;
  if (mustReload(before, s, option)) bits |= SANE_INFO_RELOAD_OPTIONS;
  if (info) *info |= bits;
  return status;
}

SANE_Status getValue(Norvex_Scanner *s, int option, void *value) {
  const SANE_Option_Descriptor &o = s->opt[option];
  switch (o.type) {
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
      if (o.size > SANE_Int(sizeof(SANE_Word))) {
        memcpy(value, s->val[option].wa, size_t(o.size));
      } else {
        if (option == OPT_GET_ADF_STATUS) s->val[option].w = ReadAdfStatus();
        *static_cast<SANE_Word *>(value) = __atomic_load_n(&s->val[option].w, __ATOMIC_SEQ_CST);
      }
      break;
    case SANE_TYPE_STRING: {
      // At most the option's size, terminated within it.
      const size_t room = size_t(o.size);
      const char *v = s->val[option].s ? s->val[option].s : "";
      const size_t len = strnlen(v, room - 1);
      memcpy(value, v, len);
      static_cast<char *>(value)[len] = '\0';
      break;
    }
    default: break;
  }
  return SANE_STATUS_GOOD;
}

SANE_Status setOptionValue(Norvex_Scanner *s, int option, void *value, SANE_Int *info) {
  SANE_Option_Descriptor &o = s->opt[option];
  if (!IsSettable(s, option)) return SANE_STATUS_INVAL;
  if (o.type != SANE_TYPE_BUTTON && o.type != SANE_TYPE_GROUP && !value) return SANE_STATUS_INVAL;
  if (o.type == SANE_TYPE_STRING) {
    // A front-end's buffer is read only within the option's size.
    char copy[256];
    const size_t room = std::min(sizeof copy, size_t(o.size));
    const char *in = static_cast<const char *>(value);
    const size_t len = strnlen(in, room - 1);
    memcpy(copy, in, len);
    copy[len] = '\0';
    DBG(3, "Type : SANE_TYPE_STRING, val = [ %s ]", copy);
    SANE_Int inexact = 0;
    if (o.constraint_type == SANE_CONSTRAINT_STRING_LIST) {
      SANE_Option_Descriptor bounded = o;
      bounded.size = SANE_Int(room);
      const SANE_Status st = NorvexConstrainValue(&bounded, copy, &inexact);
      if (st != SANE_STATUS_GOOD) return st;
    }
    // The list's own case: as long as the caller's text, so it fits where that was.
    if (inexact) memcpy(value, copy, strlen(copy) + 1);
    if (info) *info |= inexact;
    if (option == OPT_CACHE_MODE && ValueIs(s, option, copy)) return SANE_STATUS_GOOD;
    if (SetStringValue(s, option, copy) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
    return afterSet(s, option, info);
  }
  if (o.type == SANE_TYPE_BUTTON) return afterSet(s, option, info);
  if (o.size > SANE_Int(sizeof(SANE_Word))) {
    SANE_Word table[256];
    const size_t n = std::min(sizeof table, size_t(o.size));
    memcpy(table, value, n);
    SANE_Int inexact = 0;
    const SANE_Status st = NorvexConstrainValue(&o, table, &inexact);
    if (st != SANE_STATUS_GOOD) return st;
    memcpy(s->val[option].wa, table, n);
    if (inexact) memcpy(value, table, n);
    if (info) *info |= inexact;
    return afterSet(s, option, info);
  }
  SANE_Word w = *static_cast<SANE_Word *>(value);
  if (o.type == SANE_TYPE_BOOL) DBG(3, "Type : SANE_TYPE_BOOL, val = [ %s ]", w ? "SANE_TRUE" : "SANE_FALSE");
  else DBG(3, "Type : %s, val = [ %d ]", o.type == SANE_TYPE_FIXED ? "SANE_TYPE_FIXED" : "SANE_TYPE_INT", w);
  SANE_Int inexact = 0;
  const SANE_Status st = NorvexConstrainValue(&o, &w, &inexact);
  if (st != SANE_STATUS_GOOD) return st;
  if (inexact) *static_cast<SANE_Word *>(value) = w;
  // Atomic: the data thread polls option 20 while the front-end answers.
  __atomic_store_n(&s->val[option].w, w, __ATOMIC_SEQ_CST);
  if (info) *info |= inexact;
  return afterSet(s, option, info);
}

}  // namespace

SANE_Status NorvexControlOption(SANE_Handle handle, SANE_Int option, SANE_Int action, void *value,
                                SANE_Int *info) {
  auto *s = static_cast<Norvex_Scanner *>(handle);
  if (info) *info = 0;
  SANE_Status st = SANE_STATUS_INVAL;
  std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
  if (!s || s != g_pCurrentScanner) {
    DBG(1, "sane_control_option: not the open handle");
  } else if (action != SANE_ACTION_GET_VALUE && action != SANE_ACTION_SET_VALUE && action != SANE_ACTION_SET_AUTO) {
    DBG(1, "sane_control_option: no such action %d", action);
  } else if (option < 0 || option >= NUM_OPTIONS) {
    st = SANE_STATUS_INVAL;
  } else {
    DBG(2, "=>sane_control_option(), option = %d, name = %s, %s", option,
        s->opt[option].name ? s->opt[option].name : "", action == SANE_ACTION_GET_VALUE ? "SANE_ACTION_GET_VALUE"
                                                                                        : "SANE_ACTION_SET_VALUE");
    if (s->scanning && action != SANE_ACTION_GET_VALUE && option != OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS) {
      if (option >= OPT_GAMMA_VECTOR && option <= OPT_GAMMA_VECTOR_B) {
        DBG(3, "It is scanning, but XSane is still doing this.");
        st = SANE_STATUS_GOOD;
      } else {
        DBG(1, "It is scanning. The value cannot be set.");
        st = SANE_STATUS_DEVICE_BUSY;
      }
    } else if (!IsActive(s, option)) {
      st = SANE_STATUS_INVAL;
    } else if (action == SANE_ACTION_GET_VALUE) {
      st = s->opt[option].type == SANE_TYPE_GROUP || s->opt[option].type == SANE_TYPE_BUTTON || value
               ? getValue(s, option, value)
               : SANE_STATUS_INVAL;
    } else if (action == SANE_ACTION_SET_VALUE) {
      st = setOptionValue(s, option, value, info);
    } else {
      // No option can be set automatically.
      st = SANE_STATUS_INVAL;
    }
  }
  DBG(2, "<=sane_control_option(), status = %s", get_error_string(st));
  return st;
}
