// Process and thread ids, host name and address, local time.
#include "qn/os/host.h"

#include <atomic>
#include <chrono>
#include <cwchar>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qn/comapi.h"

// Gives ids for the process and its threads, the machine's name and IPv4 address, and times broken
// into local calendar fields. The address lookup starts from the same host name that HostName
// returns, and both fall back to local defaults when the system gives no answer. Both ways of
// making a LocalTime end in FromTm, with milliseconds only where the clock is read directly.
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() {
    static std::atomic<DWORD> next{1};
    // Numbered in order of first call, so the first caller gets 1 and the next thread 2; these are
    // not the system's thread ids.
    thread_local const DWORD id = next++;
    return id;
}

namespace qn::os {

namespace {

std::string HostNameUtf8() {
    // The last byte is held back and stays zero, so a name cut short is still terminated.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0) return "localhost";
    return buf;
}

LocalTime FromTm(const std::tm& tm, int millisecond) {
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = millisecond;
    t.dayOfWeek = tm.tm_wday;
    return t;
}

}  // namespace

std::wstring HostName() { return qn::FromUtf8(HostNameUtf8()); }

std::wstring HostIPv4Address() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::wstring last = L"127.0.0.1";
    if (::getaddrinfo(HostNameUtf8().c_str(), nullptr, &hints, &list) != 0) return last;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        // Each hit overwrites the one before, so the last usable entry wins.
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) last = qn::FromUtf8(text);
    }
    ::freeaddrinfo(list);
    return last;
}

LocalTime ToLocalTime(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return FromTm(tm, 0);
}

LocalTime CurrentLocalTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // Before the epoch the remainder is negative: -250 becomes 750.
    return FromTm(tm, static_cast<int>(ms < 0 ? ms + 1000 : ms));
}

std::wstring FormatLocalTime(std::time_t t, std::wstring_view format, std::size_t maxChars) {
    if (maxChars == 0 || format.empty()) return {};
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::wstring fmt(format);
    // One extra place holds the terminator. Text that does not fit gives an empty string, not a
    // cut one: a ten-character result needs maxChars of at least 10.
    std::vector<wchar_t> buf(maxChars + 1);
    std::size_t n = std::wcsftime(buf.data(), buf.size(), fmt.c_str(), &tm);
    return std::wstring(buf.data(), n);
}

}  // namespace qn::os
