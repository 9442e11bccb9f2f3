// The switch and the capacity of the host's logs (qn/hostlog.h).
#include "qn/hostlog.h"

#include <algorithm>
#include <atomic>

namespace qn {
namespace {
std::atomic<bool> g_enabled{false};
std::atomic<std::size_t> g_capacity{kDefaultHostLogCapacity};
}  // namespace

void EnableHostLogs(bool on) { g_enabled = on; }
bool HostLogsEnabled() { return g_enabled; }
void SetHostLogCapacity(std::size_t entries) { g_capacity = std::max<std::size_t>(entries, 1); }
std::size_t HostLogCapacity() { return g_capacity; }

}  // namespace qn
