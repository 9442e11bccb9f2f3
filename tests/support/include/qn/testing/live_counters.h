// Live counters: after every test the test main checks that each registered counter is
// back to zero and fails the test that left one above it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qn::testing {

// Registers (or, with the same name, replaces) a counter. Safe to call from a static
// initialiser or from a test's set-up.
void RegisterLiveCounter(const char* name, std::function<long()> count);
void UnregisterLiveCounter(const char* name);

struct LiveCount {
    std::string name;
    long count;
};
// The counters that are not zero now.
std::vector<LiveCount> NonZeroLiveCounters();

}  // namespace qn::testing
