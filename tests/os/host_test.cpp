// Host helpers: process id, host name and address, local time; the file helpers.
#include "qn/os/host.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "qn/comapi.h"
#include "qn/os/files.h"

namespace fs = std::filesystem;

namespace {

// The parent asks for its id before the fork, so a value remembered from that first call would be
// copied into the child and come back wrong. The child sends its own answer through the pipe.
TEST(Host, ProcessIdIsPerProcess) {
    const DWORD mine = GetCurrentProcessId();
    EXPECT_EQ(mine, static_cast<DWORD>(::getpid()));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit so that it does not run the remaining tests or flush stdio
    // buffers copied from the parent.
    if (child == 0) {
        DWORD id = GetCurrentProcessId();
        (void)!::write(fds[1], &id, sizeof id);
        ::_exit(0);
    }
    DWORD theirs = 0;
    ASSERT_EQ(::read(fds[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    ::waitpid(child, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(theirs, static_cast<DWORD>(child));
    EXPECT_NE(theirs, mine);
}

TEST(Host, NameAndAddress) {
    char buf[256] = {};
    // One byte is held back from gethostname so that the zeroed buffer stays terminated even if
    // the name fills the space.
    ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
    EXPECT_EQ(qn::os::HostName(), qn::FromUtf8(buf));
    const std::string ip = qn::ToUtf8(qn::os::HostIPv4Address());
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &a), 1) << ip << " is a dotted IPv4 address";
}

TEST(Host, LocalTime) {
    // A fixed instant, read in a fixed zone.
    const char* oldTz = std::getenv("TZ");
    // setenv below may invalidate the pointer from getenv, so the text is copied; afterwards oldTz
    // only tells whether TZ was set at all.
    std::string saved = oldTz ? oldTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::time_t t = 1709302245;  // 2024-03-01 14:10:45 UTC, a Friday
    qn::os::LocalTime lt = qn::os::ToLocalTime(t);
    EXPECT_EQ(lt.year, 2024);
    // Months count from 1 and the year is complete, unlike struct tm, which would hold 2 and 124
    // here.
    EXPECT_EQ(lt.month, 3);
    EXPECT_EQ(lt.day, 1);
    EXPECT_EQ(lt.hour, 14);
    EXPECT_EQ(lt.minute, 10);
    EXPECT_EQ(lt.second, 45);
    EXPECT_EQ(lt.dayOfWeek, 5);
    EXPECT_EQ(qn::os::FormatLocalTime(t, L"%Y/%m/%d %H:%M:%S"), L"2024/03/01 14:10:45");
    // The date needs ten characters; with a limit of 5 the result is empty, not cut to "2024-".
    EXPECT_EQ(qn::os::FormatLocalTime(t, L"%Y-%m-%d", 5), L"") << "a result that does not fit is empty";
    EXPECT_FALSE(qn::os::FormatLocalTime(t, L"%c").empty());

    const std::time_t before = std::time(nullptr);
    // The call sits between two clock readings, so a second ticking over during the test does not
    // fail it.
    qn::os::LocalTime now = qn::os::CurrentLocalTime();
    const std::time_t after = std::time(nullptr);
    qn::os::LocalTime lo = qn::os::ToLocalTime(before), hi = qn::os::ToLocalTime(after);
    // Packs the fields two digits at a time, most significant first, so that number order is time
    // order: 2024-03-01 14:10:45 becomes 20240301141045, which needs a long long.
    auto key = [](const qn::os::LocalTime& x) {
        long long k = x.year;
        for (int part : {x.month, x.day, x.hour, x.minute, x.second}) k = k * 100 + part;
        return k;
    };
    EXPECT_LE(key(lo), key(now));
    EXPECT_LE(key(now), key(hi));
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LT(now.millisecond, 1000);
    if (oldTz) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(Files, BoundedReadAndReplacingWrite) {
    fs::path dir = fs::path(::testing::TempDir()) / "files";
    // Leftovers go first because the entry count below must be exactly one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string f = (dir / "a.bin").string();
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(qn::os::ReadFileBounded(f, 10, &bytes), STG_E_FILENOTFOUND);
    ASSERT_EQ(qn::os::WriteFileReplacing(f, "0123456789", 10), S_OK);
    ASSERT_EQ(qn::os::ReadFileBounded(f, 10, &bytes), S_OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    bytes = {1};
    // The limit is inclusive: ten bytes pass with 10 and fail with 9.
    EXPECT_EQ(qn::os::ReadFileBounded(f, 9, &bytes), QN_E_FILE_TOO_LARGE);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{1}) << "nothing written on failure";
    EXPECT_EQ(qn::os::ReadFileBounded(dir.string(), 10, &bytes), STG_E_ACCESSDENIED);

    // An abandoned writer leaves the old file and no temporary.
    {
        qn::os::ReplacingFileWriter w;
        ASSERT_EQ(w.Open(f), S_OK);
        ASSERT_EQ(w.Write("new", 3), S_OK);
    }
    ASSERT_EQ(qn::os::ReadFileBounded(f, 10, &bytes), S_OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // A missing parent directory is an error; it is not created.
    EXPECT_EQ(qn::os::WriteFileReplacing((dir / "no" / "x").string(), "x", 1), STG_E_FILENOTFOUND);

    qn::os::FileInfo info;
    ASSERT_TRUE(qn::os::GetFileInfo(f, &info));
    EXPECT_FALSE(info.directory);
    EXPECT_EQ(info.size, 10u);
    EXPECT_GT(info.modified, 0);
    EXPECT_FALSE(qn::os::GetFileInfo((dir / "missing").string(), &info));
}

}  // namespace
