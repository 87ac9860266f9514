// The one mapping of driver and image-library results to SANE statuses.
#include <gtest/gtest.h>

#include "NorvexGlobals.h"
#include "NorvexStatus.h"
#include "core/Pixmend.h"

namespace {

struct Case {
  long code;
  SANE_Status want;
};

// The bound generation and g_Legacy are process-wide, so a test must not leave its choice to the
// next one. The generation is put back as it was found; g_Legacy is reset to an empty table, not
// to its earlier contents.
class SaneStatusMapping : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = BoundGeneration(); }
  void TearDown() override {
    SelectDriverGeneration(saved_);
    g_Legacy = LegacyDriverFns{};
  }
  DriverGeneration saved_ = DriverGeneration::Legacy;
};

// The sign is part of the code: -2010 is a cancel, while 2010 is unlisted here and ends as an I/O
// error. 0x100000005 needs more than 32 bits; cut down it would be 5, the number of
// SANE_STATUS_EOF, but an I/O error is expected.
TEST_F(SaneStatusMapping, QvInterfaceCodes) {
  SelectDriverGeneration(DriverGeneration::Qv);
  const Case cases[] = {
      {0, SANE_STATUS_GOOD},           {-2010, SANE_STATUS_CANCELLED},   {-2000, SANE_STATUS_DEVICE_BUSY},
      {-2001, SANE_STATUS_DEVICE_BUSY}, {-2009, SANE_STATUS_DEVICE_BUSY}, {-2019, SANE_STATUS_INVAL},
      {-2013, SANE_STATUS_JAMMED},     {-2025, SANE_STATUS_JAMMED},      {-2015, SANE_STATUS_NO_DOCS},
      {-2014, SANE_STATUS_COVER_OPEN}, {-2026, SANE_STATUS_COVER_OPEN},  {-2006, SANE_STATUS_NO_MEM},
      // multi-feed in its three spellings
      {-3101, SANE_STATUS_JAMMED},     {-2027, SANE_STATUS_JAMMED},      {-60000, SANE_STATUS_JAMMED},
      // codes the table does not list no longer pass through as out-of-range statuses
      {-2005, SANE_STATUS_IO_ERROR},   {-2022, SANE_STATUS_IO_ERROR},    {-2023, SANE_STATUS_IO_ERROR},
      {-2002, SANE_STATUS_IO_ERROR},   {2010, SANE_STATUS_IO_ERROR},     {ERR_LOWMEMORY, SANE_STATUS_IO_ERROR},
      {3300, SANE_STATUS_IO_ERROR},    {0x100000005L, SANE_STATUS_IO_ERROR},
  };
  // The code is streamed so that a failure names the row that broke.
  for (const Case &c : cases) EXPECT_EQ(LLDToSaneErrorCode(c.code), c.want) << c.code;
}

// Signs are settled code by code here: 2010 is a cancel and -2010 an I/O error, yet 3101 and -3101
// are both a jam. 3301 is a jam between 3300 and 3302, which are not, so the codes cannot be
// mapped as one range.
TEST_F(SaneStatusMapping, OlderInterfaceCodes) {
  SelectDriverGeneration(DriverGeneration::Legacy);
  const Case cases[] = {
      {0, SANE_STATUS_GOOD},          {2010, SANE_STATUS_CANCELLED},    {2000, SANE_STATUS_DEVICE_BUSY},
      {2001, SANE_STATUS_DEVICE_BUSY}, {2002, SANE_STATUS_DEVICE_BUSY}, {2009, SANE_STATUS_DEVICE_BUSY},
      {-2000, SANE_STATUS_DEVICE_BUSY}, {129, SANE_STATUS_INVAL},       {2019, SANE_STATUS_INVAL},
      {2013, SANE_STATUS_JAMMED},     {2025, SANE_STATUS_JAMMED},       {2029, SANE_STATUS_JAMMED},
      {3205, SANE_STATUS_JAMMED},     {3206, SANE_STATUS_JAMMED},       {3207, SANE_STATUS_JAMMED},
      {3301, SANE_STATUS_JAMMED},     {3399, SANE_STATUS_JAMMED},       {2015, SANE_STATUS_NO_DOCS},
      {2014, SANE_STATUS_COVER_OPEN}, {2028, SANE_STATUS_COVER_OPEN},   {2006, SANE_STATUS_NO_MEM},
      {3101, SANE_STATUS_JAMMED},     {-3101, SANE_STATUS_JAMMED},      {2027, SANE_STATUS_JAMMED},
      {3300, SANE_STATUS_IO_ERROR},   {3302, SANE_STATUS_IO_ERROR},     {-2010, SANE_STATUS_IO_ERROR},
      {-2019, SANE_STATUS_IO_ERROR},  {2005, SANE_STATUS_IO_ERROR},
  };
  for (const Case &c : cases) EXPECT_EQ(LLDToSaneErrorCode(c.code), c.want) << c.code;
}

// Of the library's results only 0 and ERR_LOWMEMORY get a status of their own; even SS_BLANKPAGE
// ends as an I/O error.
TEST_F(SaneStatusMapping, LibraryResultsAndUnknownKinds) {
  const Case library[] = {{0, SANE_STATUS_GOOD},
                          {ERR_LOWMEMORY, SANE_STATUS_NO_MEM},
                          {ERR_BADVALUE, SANE_STATUS_IO_ERROR},
                          {ERR_NOTAVAILABLE, SANE_STATUS_IO_ERROR},
                          {SS_BLANKPAGE, SANE_STATUS_IO_ERROR},
                          {7, SANE_STATUS_IO_ERROR}};
  for (const Case &c : library) {
    // A writable copy, because GetSaneStatus takes a pointer and writes through it for
    // ERR_TYPE_API. The library kind must leave the value alone, which the second check proves.
    long code = c.code;
    EXPECT_EQ(GetSaneStatus(ERR_TYPE_PIXMEND, &code), c.want) << c.code;
    EXPECT_EQ(code, c.code);
  }
  // -2015 has a status of its own under Qv, so the I/O error for kind 7 comes from the unknown
  // kind and not from the code. The same value then gives NO_DOCS as ERR_TYPE_NEWAPI.
  long code = -2015;
  EXPECT_EQ(GetSaneStatus(7, &code), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(code, -2015);
  SelectDriverGeneration(DriverGeneration::Qv);
  EXPECT_EQ(GetSaneStatus(ERR_TYPE_NEWAPI, &code), SANE_STATUS_NO_DOCS);
  // A null pointer counts as code 0, which is GOOD for both kinds.
  EXPECT_EQ(GetSaneStatus(ERR_TYPE_NEWAPI, nullptr), SANE_STATUS_GOOD);
  EXPECT_EQ(GetSaneStatus(ERR_TYPE_PIXMEND, nullptr), SANE_STATUS_GOOD);
}

// The steps build on each other: code carries its value from call to call, and g_Legacy gains one
// function at a time until TearDown empties it.
TEST_F(SaneStatusMapping, OlderInterfaceAsksTheDriverForItsLastCode) {
  SelectDriverGeneration(DriverGeneration::Legacy);
  // Nothing bound: the caller's own code is mapped.
  long code = 1234;
  EXPECT_EQ(GetSaneStatus(ERR_TYPE_API, &code), SANE_STATUS_IO_ERROR);  // 1234 is unlisted
  // A lambda without captures converts to the plain function pointer the table holds. It answers
  // through the last argument, the only one GetSaneStatus passes as non-null.
  g_Legacy.GetScannerStatusEx = [](void *, void *, void *, DWORD *c) -> LLD_BOOL {
    *c = 2014;
    return 1;
  };
  EXPECT_EQ(GetSaneStatus(ERR_TYPE_API, &code), SANE_STATUS_COVER_OPEN);
  EXPECT_EQ(code, 2014);
  // GetLastStatusCode wins when both are bound.
  g_Legacy.GetLastStatusCode = [](void *, long *c) -> LLD_BOOL {
    *c = 2015;
    return 1;
  };
  // code goes in as 2014 and comes back as 2015: the driver's answer replaces what the caller
  // passed.
  EXPECT_EQ(GetSaneStatus(ERR_TYPE_API, &code), SANE_STATUS_NO_DOCS);
  EXPECT_EQ(code, 2015);
  // With nowhere to write the fetched code, it still decides the status.
  EXPECT_EQ(GetSaneStatus(ERR_TYPE_API, nullptr), SANE_STATUS_NO_DOCS);
}

TEST(SaneStatusNames, EveryStatusAndBeyond) {
  const char *const want[] = {"SANE_STATUS_GOOD",       "SANE_STATUS_UNSUPPORTED", "SANE_STATUS_CANCELLED",
                              "SANE_STATUS_DEVICE_BUSY", "SANE_STATUS_INVAL",       "SANE_STATUS_EOF",
                              "SANE_STATUS_JAMMED",     "SANE_STATUS_NO_DOCS",     "SANE_STATUS_COVER_OPEN",
                              "SANE_STATUS_IO_ERROR",   "SANE_STATUS_NO_MEM",      "SANE_STATUS_ACCESS_DENIED",
                              "SANE_STATUS_UNKNOWN"};
  // The named statuses end at 11, so 12 is the first value past the table.
  for (int i = 0; i <= 12; ++i) EXPECT_STREQ(get_error_string(SANE_Status(i)), want[i]) << i;
  // A negative raw code cast to a status must not index in front of the table.
  EXPECT_STREQ(get_error_string(SANE_Status(-3101)), "SANE_STATUS_UNKNOWN");
}

}  // namespace
