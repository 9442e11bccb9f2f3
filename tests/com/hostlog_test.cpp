// The host's logs: nothing kept while they are off, only the newest entries while on,
// and an entry keeps its number for as long as it is kept.
#include <gtest/gtest.h>

#include "qn/testing/host_logs.h"

namespace {

TEST(HostLog, KeepsOnlyTheNewestEntriesUnderTheirNumbers) {
    qn::testing::ScopedHostLogs logs(true, 3);
    qn::HostLog<int> log;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(log.Add(i * 10), static_cast<std::size_t>(i));
    EXPECT_EQ(log.Recorded(), 10u);
    EXPECT_EQ(log.First(), 7u);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.front(), 70);
    EXPECT_EQ(log.back(), 90);
    EXPECT_EQ(log.Find(6), nullptr) << "dropped";
    ASSERT_NE(log.Find(8), nullptr);
    *log.Find(8) = 81;
    EXPECT_EQ(log[1], 81);
    EXPECT_EQ(log.Find(10), nullptr) << "not recorded yet";
    EXPECT_EQ(log.Find(log.npos), nullptr);

    qn::SetHostLogCapacity(0);  // at least one entry
    EXPECT_EQ(qn::HostLogCapacity(), 1u);
    log.Add(100);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.back(), 100);
    EXPECT_EQ(log.First(), 10u);

    log.Clear();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(log.Add(5), 0u) << "numbers start again after Clear";
}

TEST(HostLog, KeepsNothingWhileOff) {
    qn::testing::ScopedHostLogs logs(false);
    qn::HostLog<int> log;
    EXPECT_FALSE(log.Recording());
    EXPECT_EQ(log.Add(1), log.npos);
    EXPECT_EQ(log.Recorded(), 0u);
    EXPECT_TRUE(log.empty());
}

}  // namespace
