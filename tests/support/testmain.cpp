// Test main of every test binary.
//
// - The process works in a temporary folder of its own, made here and removed at the end
//   (kept, and named, when a test failed): it is the current folder, and TMPDIR and
//   TEST_TMPDIR name it, so ::testing::TempDir(), std::filesystem::temp_directory_path()
//   and the programs a test starts (qnhost) all write there; the clipboard's folder
//   (QN_CLIPBOARD_DIR) is inside it too. Two runs of the suite at once, or one test run
//   twice at once, share no file and no clipboard.
// - The host's logs (creations, messages, UI calls) are on: tests read them.
// - A listener fails a test that leaves a registered live counter above zero. The
//   counters of the platform libraries the binary links (kernel, storage and graphics
//   objects) are registered here; the module's lock count when a test loads the module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qn/com.h"
#include "qn/hostlog.h"
#include "qn/testing/live_counters.h"

// The libraries' own counts of live objects. Weak references: null in a binary that does
// not link the library.
namespace qn::kernel {
__attribute__((weak)) long LiveObjectCount();
}
namespace qn::os {
__attribute__((weak)) long LiveStorageObjects();
}
namespace qn::gi {
__attribute__((weak)) LONG LiveObjectCount();
}
namespace qn::print {
__attribute__((weak)) long LiveObjectCount();
}

namespace {

class LiveCounterListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const auto& c : qn::testing::NonZeroLiveCounters())
            ADD_FAILURE() << "live counter \"" << c.name << "\" is " << c.count << " after the test (expected 0)";
    }
};

void RegisterLibraryCounters() {
    if (&qn::kernel::LiveObjectCount)
        qn::testing::RegisterLiveCounter("kernel objects", [] { return qn::kernel::LiveObjectCount(); });
    if (&qn::os::LiveStorageObjects)
        qn::testing::RegisterLiveCounter("storage objects", [] { return qn::os::LiveStorageObjects(); });
    if (&qn::gi::LiveObjectCount)
        qn::testing::RegisterLiveCounter("graphics objects", [] { return long{qn::gi::LiveObjectCount()}; });
    if (&qn::print::LiveObjectCount)
        qn::testing::RegisterLiveCounter("print objects", [] { return qn::print::LiveObjectCount(); });
}

// Makes the process's folder under $TMPDIR (else /tmp), named after the test binary, and
// moves into it.
std::string EnterOwnFolder(const char* argv0) {
    const char* base = std::getenv("TMPDIR");
    const std::string binary = std::filesystem::path(argv0 ? argv0 : "test").filename().string();
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + binary + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("qn test main: cannot make a temporary folder");
        std::exit(2);
    }
    const std::string clipboard = pattern + "/clipboard";
    if (chdir(pattern.c_str()) != 0 || setenv("TMPDIR", pattern.c_str(), 1) != 0 ||
        setenv("TEST_TMPDIR", pattern.c_str(), 1) != 0 || setenv("QN_CLIPBOARD_DIR", clipboard.c_str(), 1) != 0) {
        std::perror("qn test main: cannot enter the temporary folder");
        std::exit(2);
    }
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = EnterOwnFolder(argc > 0 ? argv[0] : nullptr);
    qn::EnableHostLogs(true);
    RegisterLibraryCounters();
    ::testing::InitGoogleTest(&argc, argv);
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // End-of-test events go to the listeners in reverse order: appended after the
    // printer, the check runs before the printer reports the test.
    listeners.Append(new LiveCounterListener);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    if (result == 0)
        std::filesystem::remove_all(folder, ec);
    else
        std::fprintf(stderr, "The test's files are kept in %s\n", folder.c_str());
    return result;
}
