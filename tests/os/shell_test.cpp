// The desktop opener: only existing files, by absolute path, through the host's opener or
// xdg-open started with an argument vector (here a stand-in xdg-open on the search path
// that writes down what it was given).
#include "qn/os/shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qn/comapi.h"

namespace fs = std::filesystem;

namespace {

// Records what reaches the desktop opener when OpenWithDesktop and ShellExecuteW are called. The
// fixture installs a lambda that appends the path it gets to opened and returns answer, so a test
// steers the outcome through answer and reads the effect from opened. The last test removes that
// lambda and puts a script named xdg-open first on PATH, which logs its arguments to a file. The
// opener is set outside the fixture, so TearDown must put the previous one back.
void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

class DesktopOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made under the current folder because one row below opens opener/a b.txt relative to it.
        dir = fs::absolute("opener");
        fs::create_directories(dir);
        // Captures this and reads answer at the time of the call, so a test may change answer
        // between calls. It must be uninstalled before the fixture is destroyed.
        previous = qn::os::SetDesktopOpener([this](const std::string& path) {
            opened.push_back(path);
            return answer;
        });
    }
    void TearDown() override {
        qn::os::SetDesktopOpener(std::move(previous));
        fs::remove_all(dir);
    }
    fs::path dir;
    std::vector<std::string> opened;
    HRESULT answer = S_OK;
    qn::os::DesktopOpener previous;
};

TEST_F(DesktopOpenerTest, OnlyExistingFilesReachTheOpenerByAbsolutePath) {
    Touch(dir / "a b.txt");
    fs::create_directories(dir / "folder");
    struct Row {
        const char* name;
        std::wstring path, folder;
        HRESULT result;
        std::string opened;  // empty: nothing handed on
    };
    const std::string abs = (dir / "a b.txt").string();
    const Row rows[] = {
        {"absolute", qn::FromUtf8(abs), L"", S_OK, abs},
        {"relative to the folder", L"a b.txt", qn::FromUtf8(dir.string()), S_OK, abs},
        {"stored with backslashes", L"sub\\..\\a b.txt", qn::FromUtf8(dir.string()), S_OK, abs},
        {"relative to the current folder", L"opener/a b.txt", L"", S_OK, abs},
        {"missing", qn::FromUtf8((dir / "gone.txt").string()), L"", STG_E_FILENOTFOUND, ""},
        {"a folder", qn::FromUtf8((dir / "folder").string()), L"", STG_E_FILENOTFOUND, ""},
        {"empty", L"", L"", STG_E_FILENOTFOUND, ""},
        {"an option's look", L"--help", L"", STG_E_FILENOTFOUND, ""},
    };
    // A POSIX path through sub/.. resolves only if sub exists; the row with backslashes expects
    // the plain absolute path all the same.
    fs::create_directories(dir / "sub");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        opened.clear();
        EXPECT_EQ(qn::os::OpenWithDesktop(r.path, r.folder), r.result);
        if (r.opened.empty())
            EXPECT_TRUE(opened.empty());
        else
            EXPECT_EQ(opened, std::vector<std::string>{r.opened});
    }
    // The opener's answer is the call's.
    answer = E_ACCESSDENIED;
    EXPECT_EQ(qn::os::OpenWithDesktop(qn::FromUtf8(abs)), E_ACCESSDENIED);
}

TEST_F(DesktopOpenerTest, ShellExecuteOpensWithTheOpenVerbOnly) {
    Touch(dir / "doc.pdf");
    const std::wstring file = qn::FromUtf8((dir / "doc.pdf").string());
    // ShellExecute returns a number dressed as a handle: above 32 means success, and lower values
    // are error codes.
    auto code = [](HINSTANCE h) { return reinterpret_cast<std::intptr_t>(h); };
    EXPECT_GT(code(ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOW)), 32);
    EXPECT_GT(
        code(ShellExecuteW(nullptr, L"OPEN", L"doc.pdf", L"--ignored", qn::FromUtf8(dir.string()).c_str(), SW_SHOW)),
        32);
    // A null verb counts as open.
    EXPECT_GT(code(ShellExecuteW(nullptr, nullptr, file.c_str(), nullptr, nullptr, SW_SHOW)), 32);
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_EQ(code(ShellExecuteW(nullptr, L"print", file.c_str(), nullptr, nullptr, SW_SHOW)), SE_ERR_NOASSOC);
    EXPECT_EQ(code(ShellExecuteW(nullptr, L"open", L"/no/such.pdf", nullptr, nullptr, SW_SHOW)), SE_ERR_FNF);
    answer = E_FAIL;
    EXPECT_EQ(code(ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOW)), SE_ERR_ACCESSDENIED);
    // The call the opener refused was still handed on, making four; print and the missing file did
    // not get that far.
    EXPECT_EQ(opened.size(), 4u) << "parameters are never handed on";
}

// Without a host opener, xdg-open is started from the search path with the file as its
// one argument: no shell reads the path, so what looks like shell syntax stays text.
TEST_F(DesktopOpenerTest, XdgOpenGetsThePathAsItsOneArgument) {
    qn::os::SetDesktopOpener(nullptr);
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path log = dir / "argv.txt";
    {
        std::ofstream s(bin / "xdg-open");
        // The script writes to a .tmp file and then renames it, so once the log exists it is
        // complete.
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string() << ".tmp'\nmv '"
          << log.string() << ".tmp' '" << log.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const fs::path tricky = dir / "a $(touch pwned); b.txt";
    Touch(tricky);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    // The system folders stay on the path because the script needs mv.
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    const HRESULT hr = qn::os::OpenWithDesktop(qn::FromUtf8(tricky.string()));
    // Points at a folder that does not exist, so no xdg-open can be found.
    setenv("PATH", (bin.string() + "-none").c_str(), 1);
    const HRESULT missing = qn::os::OpenWithDesktop(qn::FromUtf8(tricky.string()));
    // Restored before the first ASSERT, which would leave the test with PATH still changed.
    setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(missing, CO_E_APPNOTFOUND);
    // The opener is not waited for: its record comes when it has run.
    for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The wait lasts at most 200 * 25 ms = 5 s; without a log the text stays empty and the
    // comparison fails.
    std::ifstream in(log);
    std::stringstream got;
    got << in.rdbuf();
    // One line per argument, so a path split at its spaces would show as several lines.
    EXPECT_EQ(got.str(), tricky.string() + "\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

}  // namespace
