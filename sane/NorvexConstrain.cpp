/*
 * Corrects option values in place to fit their descriptor and does the step arithmetic for
 * building ranges. NorvexConstrainValue picks the check by constraint type and leaves the value
 * untouched when it answers INVAL. Sums and differences are taken in 64 bits, so values near the
 * ends of SANE_Word do not overflow on the way.
 */
#include "NorvexConstrain.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

namespace {

SANE_Word constrainToRange(SANE_Word v, const SANE_Range &r) {
  int64_t w = v;
  if (w < r.min) w = r.min;
  if (w > r.max) w = r.max;
  if (r.quant > 0) {
    // Adding half a step rounds to the nearest one. For 10 to 100 in steps of 15, 47 gives (37 +
    // 7) / 15 = 2 steps, so 40, while 48 gives 3 steps, so 55.
    const int64_t steps = (w - r.min + r.quant / 2) / r.quant;
    w = r.min + steps * r.quant;
    if (w > r.max) w = r.max;  // the maximum itself is a valid value, as in SANE's own check
    if (w < r.min) w = r.min;
  }
  return SANE_Word(w);
}

// list[0] is the count and must be at least 1. On a tie the earlier entry wins: 225 between 150
// and 300 becomes 150.
SANE_Word nearestWord(SANE_Word v, const SANE_Word *list) {
  SANE_Word best = list[1];
  uint64_t bestDistance = UINT64_MAX;
  for (SANE_Word i = 1; i <= list[0]; ++i) {
    const int64_t d = int64_t(list[i]) - int64_t(v);
    const uint64_t distance = uint64_t(d < 0 ? -d : d);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = list[i];
    }
  }
  return best;
}

}  // namespace

SANE_Status NorvexConstrainValue(const SANE_Option_Descriptor *opt, void *value, SANE_Word *info) {
  if (!opt || !value) return SANE_STATUS_INVAL;
  bool changed = false;
  if (opt->type == SANE_TYPE_BOOL) {
    const SANE_Word b = *static_cast<SANE_Word *>(value);
    // Checked apart from the constraint, since a boolean usually has none.
    if (b != SANE_FALSE && b != SANE_TRUE) return SANE_STATUS_INVAL;
  }
  switch (opt->constraint_type) {
    case SANE_CONSTRAINT_RANGE: {
      const SANE_Range *r = opt->constraint.range;
      if (!r || r->min > r->max) return SANE_STATUS_INVAL;
      SANE_Word *words = static_cast<SANE_Word *>(value);
      // The size is in bytes: 12 means three words, each constrained on its own.
      const SANE_Int count = opt->size > 0 ? SANE_Int(opt->size / SANE_Int(sizeof(SANE_Word))) : 1;
      for (SANE_Int i = 0; i < count; ++i) {
        const SANE_Word w = constrainToRange(words[i], *r);
        if (w != words[i]) {
          words[i] = w;
          changed = true;
        }
      }
      break;
    }
    case SANE_CONSTRAINT_WORD_LIST: {
      const SANE_Word *list = opt->constraint.word_list;
      if (!list || list[0] < 1) return SANE_STATUS_INVAL;
      SANE_Word *word = static_cast<SANE_Word *>(value);
      const SANE_Word w = nearestWord(*word, list);
      if (w != *word) {
        *word = w;
        changed = true;
      }
      break;
    }
    case SANE_CONSTRAINT_STRING_LIST: {
      const SANE_String_Const *list = opt->constraint.string_list;
      if (!list || opt->size <= 0) return SANE_STATUS_INVAL;
      char *text = static_cast<char *>(value);
      const size_t room = size_t(opt->size);
      const size_t len = strnlen(text, room);
      if (len == room) return SANE_STATUS_INVAL;  // not terminated inside the option's size
      const char *match = nullptr;
      for (size_t i = 0; list[i]; ++i) {
        // An exact entry wins even when an earlier one matched ignoring case.
        if (strcmp(list[i], text) == 0) return SANE_STATUS_GOOD;
        if (!match && strcasecmp(list[i], text) == 0) match = list[i];
      }
      if (!match || strlen(match) >= room) return SANE_STATUS_INVAL;
      memcpy(text, match, strlen(match) + 1);
      changed = true;
      break;
    }
    default:
      break;
  }
  if (changed && info) *info |= SANE_INFO_INEXACT;
  return SANE_STATUS_GOOD;
}

// Adding quant - 1 rounds up: from 10 in steps of 15, 41 gives 45 / 15 = 3 steps, so 55, and 40
// stays 40. A step past INT32_MAX returns the value itself.
SANE_Word NorvexStepAtOrAbove(SANE_Word min, SANE_Word quant, SANE_Word value) {
  if (quant <= 0 || value <= min) return value;
  const int64_t steps = (int64_t(value) - min + quant - 1) / quant;
  const int64_t w = min + steps * quant;
  return w > INT32_MAX ? value : SANE_Word(w);
}

SANE_Word NorvexStepAtOrBelow(SANE_Word min, SANE_Word quant, SANE_Word value) {
  if (quant <= 0 || value <= min) return value;
  return SANE_Word(min + (int64_t(value) - min) / quant * quant);
}

// A tie goes to the lower step: from 0 in steps of 10, 5 becomes 0.
SANE_Word NorvexStepNearest(SANE_Word min, SANE_Word quant, SANE_Word value) {
  if (quant <= 0 || value <= min) return value;
  const SANE_Word above = NorvexStepAtOrAbove(min, quant, value);
  const SANE_Word below = NorvexStepAtOrBelow(min, quant, value);
  return int64_t(above) - value < int64_t(value) - below ? above : below;
}

// Goes down from through in whole steps while staying at or above min: min 10, step 15 and through
// 50 give 50 - 30 = 20.
SANE_Word NorvexGridMinThrough(SANE_Word min, SANE_Word quant, SANE_Word through) {
  if (quant <= 0 || through <= min) return min;
  return SANE_Word(through - (int64_t(through) - min) / quant * quant);
}
