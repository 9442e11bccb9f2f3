// What the commands ask of the machine they run on: the process and thread ids, the
// host's name and address, and the local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "qn/com.h"

// The id of the calling process.
DWORD GetCurrentProcessId();
// The id of the calling thread: a small number of its own, given on its first call and
// never given to another thread of the process.
DWORD GetCurrentThreadId();

namespace qn::os {

// The host's name (gethostname); "localhost" when it cannot be read.
std::wstring HostName();

// The dotted IPv4 address of this machine: the last IPv4 address its host name resolves
// to, "127.0.0.1" when the name does not resolve to any.
std::wstring HostIPv4Address();

// The local time broken down as the commands read it (month 1-12, day of week 0 =
// Sunday).
struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 0;
};
LocalTime CurrentLocalTime();
LocalTime ToLocalTime(std::time_t t);

// t in local time formatted with the C library's format (wcsftime, the current locale),
// at most maxChars characters; empty when the result does not fit.
std::wstring FormatLocalTime(std::time_t t, std::wstring_view format, std::size_t maxChars = 128);

}  // namespace qn::os
