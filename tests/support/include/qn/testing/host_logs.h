// The host's logs as one test wants them (qn/hostlog.h): switched on or off and with a
// capacity for the scope, then back to the test main's setting (on, default capacity).
#pragma once

#include <cstddef>

#include "qn/hostlog.h"

namespace qn::testing {

class ScopedHostLogs {
public:
    explicit ScopedHostLogs(bool on, std::size_t capacity = kDefaultHostLogCapacity) {
        EnableHostLogs(on);
        SetHostLogCapacity(capacity);
    }
    ~ScopedHostLogs() {
        EnableHostLogs(true);
        SetHostLogCapacity(kDefaultHostLogCapacity);
    }
    ScopedHostLogs(const ScopedHostLogs&) = delete;
    ScopedHostLogs& operator=(const ScopedHostLogs&) = delete;
};

}  // namespace qn::testing
