// Test main: runs the tests with a listener that, after each test, fails it when a
// registered live counter is not back to zero. The listener runs before the result
// printer, so the failure shows on the test that leaked.
#include <gtest/gtest.h>

#include "qn/testing/live_counters.h"

namespace {

class LiveCounterListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const auto& c : qn::testing::NonZeroLiveCounters())
            ADD_FAILURE() << "live counter \"" << c.name << "\" is " << c.count << " after the test (expected 0)";
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // End-of-test events go to the listeners in reverse order: appended after the
    // printer, the check runs before the printer reports the test.
    listeners.Append(new LiveCounterListener);
    return RUN_ALL_TESTS();
}
