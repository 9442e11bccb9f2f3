/*
 * Keeps the named counters in one map behind one mutex. The test main asks for those not at zero
 * after each test, and registering a name again replaces its function.
 */
#include "qn/testing/live_counters.h"

#include <map>
#include <mutex>

namespace qn::testing {
namespace {
std::mutex& Mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::function<long()>>& Counters() {
    static std::map<std::string, std::function<long()>> c;
    return c;
}
}  // namespace

void RegisterLiveCounter(const char* name, std::function<long()> count) {
    std::lock_guard<std::mutex> lock(Mutex());
    Counters()[name] = std::move(count);
}

void UnregisterLiveCounter(const char* name) {
    std::lock_guard<std::mutex> lock(Mutex());
    Counters().erase(name);
}

std::vector<LiveCount> NonZeroLiveCounters() {
    std::vector<std::pair<std::string, std::function<long()>>> copy;
    {
        // Only the copying is locked: a counter may then register or take locks itself without
        // deadlocking on this mutex.
        std::lock_guard<std::mutex> lock(Mutex());
        copy.assign(Counters().begin(), Counters().end());
    }
    std::vector<LiveCount> out;
    for (auto& [name, fn] : copy) {
        long n = fn ? fn() : 0;
        if (n != 0) out.push_back({name, n});
    }
    return out;
}

}  // namespace qn::testing
