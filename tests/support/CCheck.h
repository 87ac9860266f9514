/* Failure counting and checks for the C test clients. */
#ifndef QV_TEST_CCHECK_H
#define QV_TEST_CCHECK_H

#include <stdarg.h>
#include <stdio.h>

/* A failed check adds to this count and prints its place and message, then the test runs on; being
   static, the count is separate in each source file that includes it. */
static int failures;

static void fail(const char *file, int line, const char *format, ...) {
  va_list args;
  ++failures;
  fprintf(stderr, "%s:%d: ", file, line);
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
}
/* The message arguments are evaluated only when cond is false. */
#define CHECK(cond, ...) \
  do {                   \
    if (!(cond)) fail(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
/* Each operand is evaluated once and converted to long long before comparing, so 2.7 and 2 count
   as equal. */
#define CHECK_EQ(a, b) \
  do {                 \
    long long va_ = (long long)(a), vb_ = (long long)(b); \
    if (va_ != vb_) fail(__FILE__, __LINE__, "%s == %lld, expected %s == %lld", #a, va_, #b, vb_); \
  } while (0)

#endif
