// qnhost's first jobs, run as a user runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "qn/registry.h"

namespace {

struct HostRun {
    int status;
    std::string out;
};

// The command goes through the shell with stderr folded into stdout, so out also holds the error
// text. QN_MODULE, when set, becomes a --module option ahead of the arguments. A status of -1
// means that popen failed or that the shell did not exit normally.
HostRun Qnhost(const std::string& args) {
    const char* module = std::getenv("QN_MODULE");
    std::string cmd = std::string(QN_BINARY_DIR "/bin/qnhost") + (module ? std::string(" --module ") + module : "") +
                      " " + args + " 2>&1";
    HostRun r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string Slurp(const std::string& f) {
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Qnhost, RegisterAndUnregisterARegistryFile) {
    std::string file = ::testing::TempDir() + "/qnhost_test.reg";
    // A file left by an earlier run is removed, so the first register starts without one.
    std::remove(file.c_str());
    HostRun r = Qnhost("register --registry " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    qn::Registry reg;
    ASSERT_EQ(reg.LoadFromFile(file), S_OK);
    EXPECT_EQ(reg.GetValue(L"Orvandel.QnEditCopy\\CLSID"), L"{9BACD945-0B17-4737-B79E-ACC0A4368458}");

    r = Qnhost("unregister --registry " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    // The same object is loaded a second time; the absence check below needs this load to replace
    // what the first one read.
    ASSERT_EQ(reg.LoadFromFile(file), S_OK);
    EXPECT_FALSE(reg.KeyExists(L"Orvandel.QnEditCopy"));
    EXPECT_TRUE(reg.KeyExists(L"AppID"));
    std::remove(file.c_str());
}

TEST(Qnhost, DamagedRegistryFileIsReportedAndKept) {
    std::string file = ::testing::TempDir() + "/qnhost_damaged.reg";
    const std::string damaged = "Qn Registry 1\n[HKEY_CLASSES_ROOT\\A]\n@=\"open\n";
    { std::ofstream(file) << damaged; }
    HostRun r = Qnhost("register --registry " + file);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("line 3"), std::string::npos) << r.out;
    EXPECT_EQ(Slurp(file), damaged);
    std::remove(file.c_str());
}

TEST(Qnhost, ClassesListsTheSeventyClasses) {
    HostRun r = Qnhost("classes");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("CQnEditCopy"), std::string::npos);
    EXPECT_NE(r.out.find("{9BACD945-0B17-4737-B79E-ACC0A4368458}  Orvandel.QnEditCopy"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("70 classes"), std::string::npos);
    // With QN_MODULE set, this option follows the one Qnhost has already added, and the run must
    // fail all the same.
    EXPECT_NE(Qnhost("--module /nonexistent/liborvandel.so classes").status, 0);
}

}  // namespace
