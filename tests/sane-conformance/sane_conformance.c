#include "sane_conformance.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  char *out;
  size_t size, used;
  int faults;
} Report;

static void fault(Report *r, const char *format, ...) {
  va_list ap;
  ++r->faults;
  if (!r->out || r->used + 1 >= r->size) return;
  va_start(ap, format);
  int n = vsnprintf(r->out + r->used, r->size - r->used, format, ap);
  va_end(ap);
  if (n < 0) return;
  r->used += (size_t)n < r->size - r->used ? (size_t)n : r->size - r->used - 1;
  if (r->used + 1 < r->size) r->out[r->used++] = '\n', r->out[r->used] = '\0';
}

static int validName(const char *name, const char *const *exceptions) {
  for (size_t i = 0; exceptions && exceptions[i]; ++i)
    if (strcmp(name, exceptions[i]) == 0) return 1;
  if (!*name || name[0] == '-') return 0;
  for (const char *p = name; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-')) return 0;
  return 1;
}

static int wordInside(const SANE_Option_Descriptor *o, SANE_Word w) {
  if (o->type == SANE_TYPE_BOOL) return w == SANE_FALSE || w == SANE_TRUE;
  if (o->constraint_type == SANE_CONSTRAINT_RANGE) {
    const SANE_Range *r = o->constraint.range;
    if (w < r->min || w > r->max) return 0;
    /* Front-ends round to the steps counted from the minimum. */
    return r->quant <= 0 || ((long long)w - r->min) % r->quant == 0;
  }
  if (o->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
    for (SANE_Word i = 1; i <= o->constraint.word_list[0]; ++i)
      if (o->constraint.word_list[i] == w) return 1;
    return 0;
  }
  return 1;
}

static void checkValue(Report *r, SANE_Handle h, ConformanceControl control, SANE_Int i,
                       const SANE_Option_Descriptor *o) {
  if (o->type == SANE_TYPE_GROUP || o->type == SANE_TYPE_BUTTON || o->size <= 0) return;
  void *buf = calloc(1, (size_t)o->size + 1);
  if (!buf) return;
  SANE_Int info = 0;
  SANE_Status st = control(h, i, SANE_ACTION_GET_VALUE, buf, &info);
  if (!SANE_OPTION_IS_ACTIVE(o->cap)) {
    if (st != SANE_STATUS_INVAL) fault(r, "option %d (%s): get of an inactive option gave %d", i, o->name, st);
  } else if (st != SANE_STATUS_GOOD) {
    fault(r, "option %d (%s): get failed with %d", i, o->name, st);
  } else if (o->type == SANE_TYPE_STRING) {
    const char *text = (const char *)buf;
    if (strnlen(text, (size_t)o->size) >= (size_t)o->size) fault(r, "option %d (%s): value not terminated", i, o->name);
    else if (o->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
      int found = 0;
      for (size_t k = 0; o->constraint.string_list[k]; ++k)
        if (strcmp(o->constraint.string_list[k], text) == 0) found = 1;
      if (!found) fault(r, "option %d (%s): value \"%s\" not in its list", i, o->name, text);
    }
  } else {
    const SANE_Word *words = (const SANE_Word *)buf;
    for (SANE_Int k = 0; k < o->size / (SANE_Int)sizeof(SANE_Word); ++k)
      if (!wordInside(o, words[k])) {
        fault(r, "option %d (%s): value %d outside its constraint or off its steps", i, o->name, words[k]);
        break;
      }
  }
  free(buf);
}

static void probeSets(Report *r, SANE_Handle h, ConformanceControl control, SANE_Int i,
                      const SANE_Option_Descriptor *o) {
  if (!SANE_OPTION_IS_ACTIVE(o->cap) || o->type == SANE_TYPE_GROUP) return;
  if (!SANE_OPTION_IS_SETTABLE(o->cap)) {
    if (o->type != SANE_TYPE_BUTTON && o->size > 0) {
      void *buf = calloc(1, (size_t)o->size + 1);
      if (!buf) return;
      if (control(h, i, SANE_ACTION_GET_VALUE, buf, NULL) == SANE_STATUS_GOOD &&
          control(h, i, SANE_ACTION_SET_VALUE, buf, NULL) != SANE_STATUS_INVAL)
        fault(r, "option %d (%s): set of an unsettable option not refused", i, o->name);
      free(buf);
    }
    return;
  }
  if ((o->type == SANE_TYPE_INT || o->type == SANE_TYPE_FIXED) && o->size == (SANE_Int)sizeof(SANE_Word) &&
      o->constraint_type == SANE_CONSTRAINT_RANGE) {
    SANE_Word old = 0, probe = o->constraint.range->max;
    if (control(h, i, SANE_ACTION_GET_VALUE, &old, NULL) != SANE_STATUS_GOOD) return;
    if (probe < 0x7FFFFFFF) ++probe;
    SANE_Int info = 0;
    SANE_Status st = control(h, i, SANE_ACTION_SET_VALUE, &probe, &info);
    if (st != SANE_STATUS_GOOD) fault(r, "option %d (%s): an out-of-range set gave %d", i, o->name, st);
    else if (!(info & SANE_INFO_INEXACT) || probe > o->constraint.range->max)
      fault(r, "option %d (%s): an out-of-range set not clamped with INEXACT", i, o->name);
    control(h, i, SANE_ACTION_SET_VALUE, &old, NULL);
  }
}

int sane_conformance_check(SANE_Handle h, ConformanceGetDescriptor get, ConformanceControl control,
                           const char *const *exceptions, int probe, char *out, size_t size) {
  Report r = {out, size, 0, 0};
  if (out && size) out[0] = '\0';
  const SANE_Option_Descriptor *zero = get(h, 0);
  if (!zero) {
    fault(&r, "no option 0");
    return r.faults;
  }
  if (zero->type != SANE_TYPE_INT || zero->size != (SANE_Int)sizeof(SANE_Word) || SANE_OPTION_IS_SETTABLE(zero->cap))
    fault(&r, "option 0 is not a read-only integer of size 4");
  SANE_Word count = 0;
  if (control(h, 0, SANE_ACTION_GET_VALUE, &count, NULL) != SANE_STATUS_GOOD || count < 1) {
    fault(&r, "option 0 has no count");
    return r.faults;
  }
  if (get(h, count) != NULL) fault(&r, "a descriptor past the count");
  if (get(h, -1) != NULL) fault(&r, "a descriptor at -1");
  for (SANE_Int i = 1; i < count; ++i) {
    const SANE_Option_Descriptor *o = get(h, i);
    if (!o) {
      fault(&r, "option %d has no descriptor", i);
      continue;
    }
    if (o->type == SANE_TYPE_GROUP) {
      if (!o->title) fault(&r, "group %d has no title", i);
      continue;
    }
    if (!o->name || !validName(o->name, exceptions)) fault(&r, "option %d: bad name \"%s\"", i, o->name ? o->name : "(null)");
    for (SANE_Int k = 1; o->name && k < i; ++k) {
      const SANE_Option_Descriptor *p = get(h, k);
      if (p && p->type != SANE_TYPE_GROUP && p->name && strcmp(p->name, o->name) == 0)
        fault(&r, "option %d: name \"%s\" used twice", i, o->name);
    }
    switch (o->type) {
      case SANE_TYPE_BOOL:
        if (o->size != (SANE_Int)sizeof(SANE_Word)) fault(&r, "option %d (%s): boolean of size %d", i, o->name, o->size);
        if (o->constraint_type != SANE_CONSTRAINT_NONE) fault(&r, "option %d (%s): constrained boolean", i, o->name);
        break;
      case SANE_TYPE_INT:
      case SANE_TYPE_FIXED:
        if (o->size <= 0 || o->size % (SANE_Int)sizeof(SANE_Word))
          fault(&r, "option %d (%s): word size %d", i, o->name, o->size);
        if (o->constraint_type == SANE_CONSTRAINT_STRING_LIST)
          fault(&r, "option %d (%s): string list on a number", i, o->name);
        if (o->constraint_type == SANE_CONSTRAINT_RANGE && o->constraint.range->min > o->constraint.range->max)
          fault(&r, "option %d (%s): empty range", i, o->name);
        break;
      case SANE_TYPE_STRING:
        if (o->size < 1) fault(&r, "option %d (%s): string of size %d", i, o->name, o->size);
        if (o->constraint_type == SANE_CONSTRAINT_RANGE || o->constraint_type == SANE_CONSTRAINT_WORD_LIST)
          fault(&r, "option %d (%s): number constraint on a string", i, o->name);
        if (o->constraint_type == SANE_CONSTRAINT_STRING_LIST)
          for (size_t k = 0; o->constraint.string_list[k]; ++k)
            if (strlen(o->constraint.string_list[k]) + 1 > (size_t)o->size)
              fault(&r, "option %d (%s): list entry longer than the size", i, o->name);
        break;
      case SANE_TYPE_BUTTON:
        if (o->constraint_type != SANE_CONSTRAINT_NONE) fault(&r, "option %d (%s): constrained button", i, o->name);
        break;
      default: fault(&r, "option %d (%s): unknown type", i, o->name);
    }
    if ((o->cap & SANE_CAP_SOFT_SELECT) && !(o->cap & SANE_CAP_SOFT_DETECT))
      fault(&r, "option %d (%s): soft-select without soft-detect", i, o->name);
    if ((o->cap & SANE_CAP_SOFT_SELECT) && (o->cap & SANE_CAP_HARD_SELECT))
      fault(&r, "option %d (%s): soft- and hard-select", i, o->name);
    checkValue(&r, h, control, i, o);
    if (probe) probeSets(&r, h, control, i, o);
  }
  return r.faults;
}
