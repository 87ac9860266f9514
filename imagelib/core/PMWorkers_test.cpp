#include "core/PMWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// Every item once, on members numbered below the team, whatever the team and chunk.
TEST(PMWorkers, EveryItemOnceOnAnyTeam) {
  struct Case {
    int64_t count, chunk;
    int team;
  } cases[] = {{0, 1, 4}, {1, 1, 4}, {5, 16, 4}, {1000, 1, 1}, {1000, 7, 3}, {1000, 64, 8}, {-3, 1, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, chunk " << c.chunk << ", team " << c.team);
    std::vector<std::atomic<int>> seen(size_t(c.count > 0 ? c.count : 0));
    std::atomic<int> badMember{0};
    pmParallelFor(c.count, c.team, c.chunk, [&](int64_t i, int member) {
      seen[size_t(i)].fetch_add(1);
      if (member < 0 || member >= std::max(1, c.team)) badMember.store(1);
    });
    for (const auto &s : seen) EXPECT_EQ(s.load(), 1);
    EXPECT_EQ(badMember.load(), 0);
  }
}

// A loop inside a member runs on that member's thread: no team within a team.
TEST(PMWorkers, NoTeamInsideAMember) {
  EXPECT_FALSE(pmInsideMembers());
  std::atomic<int> inside{0}, teams{0};
  pmParallelFor(8, 4, 1, [&](int64_t) {
    inside.fetch_add(pmInsideMembers() ? 1 : 0);
    teams.fetch_add(pmTeam(int64_t(1) << 40) + pmMembers(int64_t(1) << 40));
  });
  EXPECT_EQ(inside.load(), 8);
  EXPECT_EQ(teams.load(), 16);
  EXPECT_FALSE(pmInsideMembers());
}
