// Status list of the image callback and the JFIF writer's error mapping.
#include <gtest/gtest.h>

#include <vector>

#include "job/StatusList.h"

namespace {

// Each case gives the leading entries wanted; the order checked is status, message, scan end, file
// end, page end.
TEST(StatusList, Entries) {
  struct Case {
    const char *name;
    long status, message;
    int eop, eof, eos;
    std::vector<long> want;
  } cases[] = {
      {"compound status and eop", -60000, 0, 1, 0, 0, {-2022, -3101, -2022}},
      {"message and eop", 0, -3101, 1, 0, 0, {-3101, -2022}},
      {"everything", -2015, -3101, 1, 1, 1, {-2015, -3101, -2045, -2038, -2022}},
      {"positive status", 7, 0, 0, 0, 0, {7}},
      {"unknown compound", -60002, 0, 1, 0, 0, {-2022}},
      {"unknown compound message", 0, -60002, 0, 1, 0, {-2038}},
      {"blank page compound", -60001, 0, 0, 0, 0, {-2022, -2039}},
      {"compound message appended", -2015, -60000, 0, 0, 0, {-2015, -2022, -3101}},
      {"nothing", 0, 0, 0, 0, 0, {}},
      {"-59999 is plain", -59999, 0, 0, 0, 0, {-59999}},
      {"two compounds fill four", -60000, -60001, 1, 1, 1, {-2022, -3101, -2022, -2039, -2045, -2038}},
  };
  // In the last case two pairs take four entries and scan end and file end take the rest, so eop =
  // 1 leaves no trace.
  for (const Case &c : cases) {
    STATUSLIST_VER200 list;
    // The nonzero fill exposes any field or unused entry that the call fails to clear.
    memset(&list, 0xAB, sizeof list);
    AnalyzeStatusToList(c.status, c.message, c.eop, c.eof, c.eos, &list);
    EXPECT_EQ(list.Version, 200) << c.name;
    EXPECT_EQ(list.Size, sizeof(STATUSLIST_VER200)) << c.name;
    std::vector<long> got(list.Status, list.Status + 6);
    std::vector<long> want = c.want;
    // Padding with zeros to six makes the comparison cover the unused entries too, not just the
    // leading ones.
    want.resize(6, 0);
    EXPECT_EQ(got, want) << c.name;
    for (long r : list.lReserved) EXPECT_EQ(r, 0) << c.name;
    for (BYTE r : list.bReserved) EXPECT_EQ(r, 0) << c.name;
  }
  AnalyzeStatusToList(-2015, 0, 1, 1, 1, nullptr);  // no list: nothing happens
}

// Results -8 to -1 each map to an error; 1, 0 and -9 lie just outside that range and must give 0.
TEST(StatusList, WriterErrors) {
  const int table[][2] = {{-1, -2005}, {-2, -2999}, {-3, -2005}, {-4, -2999}, {-5, -2006},
                          {-6, -2006}, {-7, -2999}, {-8, -2005}, {1, 0},      {-9, 0},
                          {0, 0}};
  for (const auto &row : table) EXPECT_EQ(AnalyzeQVJFIFWriterErr(row[0]), row[1]) << row[0];
}

}  // namespace
