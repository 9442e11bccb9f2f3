// The host's logs: the class-factory list's creations (kernel), the messages sent and
// posted (command framework) and the UI calls (UI services). Tests and qnhost read them,
// and switch them on (EnableHostLogs); they are off by default, so that a process that
// never reads them keeps nothing. When on, each keeps only its newest entries, up to
// HostLogCapacity() of them.
//
// Entries are numbered from 0 in the order they were recorded since the last Clear, and
// keep their number while they are kept: Recorded() is the number the next entry gets,
// First() the number of the oldest entry still kept. Iteration, size() and operator[]
// see the kept entries, oldest first.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace qn {

// The switch and the capacity shared by every host log of the process.
void EnableHostLogs(bool on);
bool HostLogsEnabled();
// At least 1 entry; a log over the new capacity drops its oldest entries when it next
// records one.
void SetHostLogCapacity(std::size_t entries);
std::size_t HostLogCapacity();
constexpr std::size_t kDefaultHostLogCapacity = 10000;

template <class T>
class HostLog {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Whether an entry would be recorded now (callers skip describing it when not).
    static bool Recording() { return HostLogsEnabled(); }

    // Records the entry and answers its number; npos (nothing kept) while the logs are off.
    std::size_t Add(T entry) {
        if (!Recording()) return npos;
        const std::size_t cap = HostLogCapacity();
        while (entries_.size() >= cap) {
            entries_.pop_front();
            ++first_;
        }
        entries_.push_back(std::move(entry));
        return first_ + entries_.size() - 1;
    }
    // The entry with that number; null once it was dropped (or never recorded).
    T* Find(std::size_t number) {
        if (number == npos || number < first_ || number - first_ >= entries_.size()) return nullptr;
        return &entries_[number - first_];
    }
    void Clear() {
        entries_.clear();
        first_ = 0;
    }
    std::size_t Recorded() const { return first_ + entries_.size(); }
    std::size_t First() const { return first_; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const T& operator[](std::size_t i) const { return entries_[i]; }
    const T& front() const { return entries_.front(); }
    const T& back() const { return entries_.back(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::deque<T> entries_;
    std::size_t first_ = 0;
};

}  // namespace qn
