// qnhost sessions: the script parser, and scripts played by the qnhost binary (run as a
// subprocess) with their exit codes, fault reports, dumps and renders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <cairo.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qn/os/image.h"
#include "qn/testing/pdf_files.h"
#include "session/hresult.h"
#include "session/script.h"

namespace fs = std::filesystem;
using qn::host::ParseScript;
using qn::host::ScriptFault;

namespace {

std::string Qnhost() { return std::string(QN_BINARY_DIR) + "/bin/qnhost"; }

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A folder of its own for each test, removed at the end.
class HostSession : public ::testing::Test {
protected:
    void SetUp() override {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("qnhost-test-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Write(const std::string& name, const std::string& text) {
        auto p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    // Runs qnhost with the arguments from `cwd`; stdout and stderr captured.
    Result Host(const std::string& args, const fs::path& cwd = {}) {
        auto out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        std::string cmd = (cwd.empty() ? std::string() : "cd '" + cwd.string() + "' && ") + "'" + Qnhost() + "' " +
                          args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        int status = std::system(cmd.c_str());
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    Result Play(const std::string& script, const std::string& outName = "out") {
        auto p = Write("s.qns", script);
        return Host("run '" + p.string() + "' --out '" + (dir_ / outName).string() + "'");
    }

    fs::path dir_;
};

const char* kSetup = R"(# a small drawing
layer Walls color=255,0,0
layer Off off
line L1 0,0 100,0 layer=Walls
circle C1 50,50 20 color=0,0,255
arc A1 50,50 30 0 90
polyline P1 closed 0,0 10,0 10,10 bulges=0,1,0
text T1 5,5 2.5 "hello \"world\"" rot=90
block B base=1,2
  line BL -1,0 1,0
  circle BC 0,0 1
end
insert R1 B 20,20 scale=2 rot=30 attrib=TAG:value
named L1 QnHost id 7
named C1 QnHost where 1,2,3
named R1 QnHost note "a note"
select L1 R1
)";

}  // namespace

// --- the parser --------------------------------------------------------------------------
TEST(ScriptParser, WordsStringsAndOptions) {
    auto s = ParseScript("line L1 0,0 1,2  # comment\ntext T 0,0 1 \"a \\\"b\\\" # c\" s=\"x y\" k=v\n\n", "t");
    ASSERT_EQ(s.statements.size(), 2u);
    EXPECT_EQ(s.statements[0].line, 1);
    ASSERT_EQ(s.statements[0].args.size(), 3u);
    const auto& t = s.statements[1];
    EXPECT_EQ(t.line, 2);
    ASSERT_EQ(t.args.size(), 6u);
    EXPECT_TRUE(t.args[3].quoted);
    EXPECT_EQ(t.args[3].value, "a \"b\" # c");
    EXPECT_EQ(t.args[4].key, "s");
    EXPECT_EQ(t.args[4].value, "x y");
    EXPECT_EQ(t.args[5].key, "k");
    EXPECT_EQ(t.args[5].value, "v");
}

TEST(ScriptParser, GroupsCloseWithEnd) {
    auto s = ParseScript("block B\n  line L 0,0 1,1\nend\ndialog 100\n set 1 \"x\"\n press IDOK\nend\ndialog 7 cancel\n",
                         "t");
    ASSERT_EQ(s.statements.size(), 3u);
    EXPECT_EQ(s.statements[0].body.size(), 1u);
    EXPECT_EQ(s.statements[1].body.size(), 2u);
    EXPECT_TRUE(s.statements[2].body.empty());
}

TEST(ScriptParser, FaultsNameTheirLine) {
    struct Case {
        const char* text;
        int line;
        const char* words;
    } cases[] = {
        {"new\nfrobnicate 1\n", 2, "unknown verb"},
        {"new\n\ntext T 0,0 1 \"open\n", 3, "closing quote"},
        {"text T 0,0 1 \"bad \\q\"\n", 1, "escape"},
        {"new\nblock B\n line L 0,0 1,1\n", 2, "without \"end\""},
        {"end\n", 1, "without"},
        {"block B\n run QN_x\nend\n", 2, "cannot stand inside"},
        {"press IDOK\n", 1, "inside a \"dialog\""},
        {"\"quoted\" verb\n", 1, "begin with a verb"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("row " + std::to_string(i) + ":\n" + c.text);
        try {
            ParseScript(c.text, "f.qns");
            ADD_FAILURE() << "no fault";
        } catch (const ScriptFault& f) {
            EXPECT_EQ(f.Line(), c.line);
            EXPECT_NE(f.Report().find("f.qns:" + std::to_string(c.line) + ": "), std::string::npos) << f.Report();
            EXPECT_NE(f.Report().find(c.words), std::string::npos) << f.Report();
        }
    }
}

TEST(ScriptParser, NumbersPointsAndIds) {
    EXPECT_DOUBLE_EQ(qn::host::ParseNumber("-2.5e1"), -25.0);
    EXPECT_THROW(qn::host::ParseNumber("1,5"), std::invalid_argument);
    EXPECT_THROW(qn::host::ParseNumber("nan"), std::invalid_argument);
    auto p = qn::host::ParsePoint("1,2.5,-3");
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2.5);
    EXPECT_EQ(p.z, -3);
    EXPECT_THROW(qn::host::ParsePoint("1"), std::invalid_argument);
    EXPECT_THROW(qn::host::ParsePoint("1,2,3,4"), std::invalid_argument);
    EXPECT_THROW(qn::host::ParsePoint("1,,2"), std::invalid_argument);
    EXPECT_EQ(qn::host::ParseIdName("IDYES"), 6);
    EXPECT_EQ(qn::host::ParseIdName("no"), 7);
    EXPECT_EQ(qn::host::ParseIdName("0x10"), 16);
    EXPECT_FALSE(qn::host::ParseIdName("maybe").has_value());
}

// --- the binary ----------------------------------------------------------------------------
TEST_F(HostSession, FaultsNameTheLineAndFailTheRun) {
    struct Case {
        std::string script;
        int line;
        const char* words;
    } cases[] = {
        {"line L1 0,0 1,1\nselect L2\n", 2, "no entity named \"L2\""},
        {"line L1 0,0 1,1\nline L1 2,2 3,3\n", 2, "given already"},
        {"circle C 0,0 -1\n", 1, "radius"},
        {"line L 0,0\n", 1, "line NAME"},
        {"line L 0,0 x,1\n", 1, "not a point"},
        {"insert R NoSuch 0,0\n", 1, "no block named"},
        {"line L1 0,0 1,1\n\nexpect entities 2\n", 3, "expected 2"},
        {"point 1,1\n", 1, "no command is running"},
        {"undo\n", 1, "nothing to undo"},
        {"box maybe\n", 1, "not a message-box answer"},
        {"new\nbox yes\n", 2, "unused"},
        {"render x.bmp\n", 1, ".png, .svg, .pdf, .jpg or .tif"},
        {"line L 0,0 1,1 colour=red\n", 1, "unknown option"},
        // A block holding a reference to itself would never end drawing.
        {"block B\n  line L 0,0 1,1\n  insert R B 0,0\nend\n", 3, "itself"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("row " + std::to_string(i) + ":\n" + c.script);
        auto r = Play(c.script);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("s.qns:" + std::to_string(c.line) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    }
}

TEST_F(HostSession, MissingScriptAndBadCommandLine) {
    auto r = Host("run '" + (dir_ / "none.qns").string() + "'");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("none.qns"), std::string::npos);
    r = Host("run");
    EXPECT_NE(r.code, 0);
}

TEST_F(HostSession, SameScriptGivesTheSameDump) {
    std::string script = std::string(kSetup) + "erase C1\nundo\nerase L1\ndump d.json\n";
    auto a = Play(script, "a");
    ASSERT_EQ(a.code, 0) << a.err;
    auto b = Play(script, "b");
    ASSERT_EQ(b.code, 0) << b.err;
    std::string da = Slurp(dir_ / "a" / "d.json"), db = Slurp(dir_ / "b" / "d.json");
    ASSERT_FALSE(da.empty());
    EXPECT_EQ(da, db);
    EXPECT_EQ(da.find(dir_.string()), std::string::npos) << "the dump names the output folder";
}

// Numbers too small for a normal double still go into the dump (they made the dump
// fail with a message naming no line).
TEST_F(HostSession, DumpTakesTinyNumbers) {
    auto r = Play("circle C1 0,0 1e-310\nline L1 0,0 4.9e-324,0\ndump d.json\n");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "d.json"));
    double radius = j["sheets"][0]["entities"][0]["geometry"]["radius"];
    EXPECT_GE(radius, 0.0);
    EXPECT_LT(radius, 1e-300);
}

TEST_F(HostSession, DumpShowsTheDrawingAndTheUndoStack) {
    auto r = Play(std::string(kSetup) +
                  "expect entities 6\nexpect blocks 1\nerase L1 C1\nexpect dead L1\nerase A1\n"
                  "undo\nexpect live A1\nexpect undo 1\nexpect redo 1\ndump d.json\n");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "d.json"));
    EXPECT_EQ(j["undo"], 1);
    EXPECT_EQ(j["redo"], 1);
    auto model = j["sheets"][0];
    EXPECT_EQ(model["name"], "model");
    std::map<std::string, nlohmann::json> byName;
    for (auto& e : model["entities"]) byName[e.value("name", "")] = e;
    ASSERT_EQ(byName.size(), 6u);
    EXPECT_EQ(byName["L1"]["kind"], "line");
    EXPECT_EQ(byName["L1"]["live"], false);
    EXPECT_EQ(byName["C1"]["live"], false);
    EXPECT_EQ(byName["A1"]["live"], true);
    EXPECT_EQ(byName["L1"]["layer"], "Walls");
    EXPECT_EQ(byName["L1"]["geometry"]["end"], nlohmann::json::array({100, 0, 0}));
    EXPECT_EQ(byName["L1"]["named"][0]["value"], 7);
    EXPECT_EQ(byName["C1"]["color"], 0xFF0000);
    EXPECT_EQ(byName["C1"]["geometry"]["radius"], 20);
    EXPECT_EQ(byName["C1"]["named"][0]["value"], nlohmann::json::array({1, 2, 3}));
    EXPECT_EQ(byName["A1"]["geometry"]["endAngle"], 90);
    EXPECT_EQ(byName["P1"]["geometry"]["closed"], true);
    EXPECT_EQ(byName["P1"]["geometry"]["bulges"], nlohmann::json::array({0, 1, 0}));
    EXPECT_EQ(byName["T1"]["geometry"]["text"], "hello \"world\"");
    EXPECT_EQ(byName["T1"]["geometry"]["rotation"], 90);
    auto ref = byName["R1"]["geometry"];
    EXPECT_EQ(ref["block"], "B");
    EXPECT_EQ(ref["scale"], nlohmann::json::array({2, 2, 1}));
    EXPECT_EQ(ref["rotation"], 30);
    EXPECT_EQ(ref["attributes"][0]["tag"], "TAG");
    EXPECT_EQ(ref["attributes"][0]["value"], "value");
    EXPECT_EQ(byName["R1"]["named"][0]["value"], "a note");
    ASSERT_EQ(j["blocks"].size(), 1u);
    EXPECT_EQ(j["blocks"][0]["name"], "B");
    EXPECT_EQ(j["blocks"][0]["base"], nlohmann::json::array({1, 2, 0}));
    EXPECT_EQ(j["blocks"][0]["entities"].size(), 2u);
    // L1 was selected; erased, it left the selection.
    EXPECT_EQ(j["selection"], nlohmann::json::array({"R1"}));
    bool offSeen = false;
    for (auto& l : j["layers"])
        if (l["name"] == "Off") offSeen = l["on"] == false;
    EXPECT_TRUE(offSeen);
}

TEST_F(HostSession, RendersHaveTheAskedSize) {
    auto r = Play(std::string(kSetup) + "render a.png size=320x200\nrender b.svg\nexpect file a.png\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string png = Slurp(dir_ / "out" / "a.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 320);
    EXPECT_EQ(be32(20), 200);
    std::string svg = Slurp(dir_ / "out" / "b.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
}

// Dark pixels of a PNG render inside [x0, x1) x [y0, y1); -1 when it cannot be read.
int DarkPixels(const fs::path& png, int x0, int y0, int x1, int y1) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return -1;
    }
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(y1, cairo_image_surface_get_height(s)); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, cairo_image_surface_get_width(s)); ++x) {
            std::uint32_t px;
            std::memcpy(&px, data + y * stride + 4 * x, 4);
            n += ((px >> 16) & 0xFF) < 128 && ((px >> 8) & 0xFF) < 128 && (px & 0xFF) < 128;
        }
    cairo_surface_destroy(s);
    return n;
}

// Thirty block definitions, each referring twice to the one before (2^30 lines drawn in
// all), the second reference placed by `placement(level)` ("X,Y" and options).
std::string SharedNesting(const std::function<std::string(int)>& placement) {
    std::string s = "block L0\n  line A 0,0 1,1\n  circle C 0.5,0.5 0.4\nend\n";
    for (int i = 1; i <= 30; ++i)
        s += fmt::format("block L{0}\n  insert a{0} L{1} 0,0\n  insert b{0} L{1} {2}\nend\n", i, i - 1, placement(i));
    return s + "insert top L30 0,0\n";
}

// Block references draw their blocks where their matrices put them, nested as deep as
// they go, and what they cost stays bounded by what the device shows: a circle inserted
// at scale 1e80 renders at once (it never finished before), a definition shared at every
// level is drawn once per place it lands, and content shared beyond the bound of one
// render is cut there, with a note, the rest drawn as the outlines of the references.
TEST_F(HostSession, BlockRendersCostWhatTheyShow) {
    // The frame is 0,0 to 100,100; 100x100 pixels show it with 5 units of margin.
    const std::string frame = "polyline F 0,0 100,0 100,100 0,100 closed\n";
    auto devX = [](double x) { return int(std::lround((x + 5) / 110 * 100)); };
    auto devY = [](double y) { return int(std::lround((105 - y) / 110 * 100)); };
    {
        SCOPED_TRACE("placement");
        // Base 1,1; the reference turns it a quarter and scales it ten times: the segment
        // 1,1 to 3,1 lands on 50,50 to 50,70, and inside another block just the same.
        auto r = Play(frame +
                      "layer Off off\n"
                      "block B base=1,1\n  line S 1,1 3,1\nend\n"
                      "block Outer\n  insert Inner B 0,0 scale=10 rot=90\nend\n"
                      "insert R Outer 50,50\n"
                      "insert Hidden B 80,20 scale=10 layer=Off\n"
                      "render p.png size=100x100\n");
        ASSERT_EQ(r.code, 0) << r.err;
        const fs::path png = dir_ / "out" / "p.png";
        EXPECT_GT(DarkPixels(png, devX(50) - 1, devY(68), devX(50) + 2, devY(52)), 10);
        EXPECT_EQ(DarkPixels(png, devX(52), devY(60), devX(70), devY(40)), 0);  // not turned the other way
        EXPECT_EQ(DarkPixels(png, devX(80), devY(25), devX(99), devY(15)), 0);  // its layer is off
    }
    {
        SCOPED_TRACE("a circle at scale 1e80");
        auto r = Play(frame + "block B\n  circle C 0,0 1\nend\ninsert I B 0,0 scale=1e80\n"
                              "render a.png size=100x100\nrender a.svg size=100x100\n");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir_ / "out" / "a.svg"));
        EXPECT_GT(DarkPixels(dir_ / "out" / "a.png", 0, 0, 100, 100), 0);
    }
    {
        SCOPED_TRACE("shared at one offset");
        auto r = Play(SharedNesting([](int) { return "0.01,0"; }) + "render n.png size=100x100\nrender n.svg\n");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.find("render:"), std::string::npos) << r.out;
        EXPECT_GT(DarkPixels(dir_ / "out" / "n.png", 0, 0, 100, 100), 500);
        // Offsets halving at every level: deep down they differ by less than 1/64 pixel,
        // and count as one place.
        r = Play(SharedNesting([](int i) { return fmt::format("{:.12g},0", std::ldexp(1.0, -i)); }) +
                 "render h.png size=100x100\n");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.find("render:"), std::string::npos) << r.out;
    }
    {
        // Offsets below 1/64 pixel count as one place; turns of 2^-level radians do not.
        SCOPED_TRACE("shared at turns that all differ");
        auto r = Play(SharedNesting([](int i) { return fmt::format("0,0 rot={:.12g}", std::ldexp(180 / M_PI, -i)); }) +
                      "render c.png size=64x64\necho after\n");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("s.qns:126: render: the blocks share their content too many times over"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("after"), std::string::npos);
        EXPECT_GT(DarkPixels(dir_ / "out" / "c.png", 0, 0, 64, 64), 100);
    }
}

TEST_F(HostSession, SavedDrawingOpensAgain) {
    auto r = Play(std::string(kSetup) + "save d.nqf\ndump first.json\n");
    ASSERT_EQ(r.code, 0) << r.err;
    r = Play("open $OUT/d.nqf\nexpect entities 6\nexpect blocks 1\n");
    EXPECT_EQ(r.code, 0) << r.err;
}

// A drawing file changed on disk: a vertex that is not a number makes the file refused
// with the reason; a named value that is not a number loads and dumps as null (never as
// a number it is not). The values are found by their bytes in the saved file.
TEST_F(HostSession, DamagedNumbersInAFileAreNamedOrShownAsTheyAre) {
    auto r = Play("line L1 0,0 4321.125,0\nnamed L1 QnHost size 1234.5678\nsave d.nqf\n");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string saved = Slurp(dir_ / "out" / "d.nqf");
    auto patched = [&](double from, const char* name) {
        std::string bytes = saved, was(8, '\0'), nan(8, '\0');
        const double q = std::numeric_limits<double>::quiet_NaN();
        std::memcpy(was.data(), &from, 8);
        std::memcpy(nan.data(), &q, 8);
        auto at = bytes.find(was);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) bytes.replace(at, 8, nan);
        Write(name, bytes);
    };
    patched(4321.125, "vertex.nqf");
    patched(1234.5678, "value.nqf");
    r = Play("open $SCRIPT/vertex.nqf\n", "o1");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("in geom: a number is not finite"), std::string::npos) << r.err;
    r = Play("open $SCRIPT/value.nqf\ndump d.json\n", "o2");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "o2" / "d.json"));
    auto named = j["sheets"][0]["entities"][0]["named"][0];
    EXPECT_EQ(named["name"], "size");
    EXPECT_TRUE(named["value"].is_null()) << named;
}

// An arc of a sweep of 10^9 degrees is an arc of at most one turn (it took gigabytes).
TEST_F(HostSession, ArcsOfHugeSweepsStayCheap) {
    auto r = Play("arc A1 0,0 1 0 3600000000\narc A2 0,0 1 0 1e11\nsave d.nqf\nopen $OUT/d.nqf\ndump d.json\n");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "d.json"));
    EXPECT_EQ(j["sheets"][0]["entities"][0]["geometry"]["endAngle"], 3600000000.0);
}

TEST_F(HostSession, NoArgumentsPlaysTheDemo) {
    auto r = Host("", dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    auto out = dir_ / "qnhost-demo";
    EXPECT_NE(r.out.find(out.string()), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(out / "demo.json"));
    EXPECT_TRUE(fs::exists(out / "demo.png"));
}

// Commands of the module driven the way the host drives them: created through the module's
// entry point by ProgID or by a command key, started, ended, their undo effect on the
// session's stack.
TEST_F(HostSession, ModuleCommandsStepTheUndoStack) {
    auto r = Play(R"(line L1 0,0 10,10
line L2 0,10 10,0
erase L1
erase L2
run Orvandel.QnEditUndo s="2"
expect ended normal
expect live L1
expect redo 2
command QN_DFT_redo Orvandel.QnEditRedo
run QN_DFT_redo
expect dead L1
expect live L2
dump d.json
)");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "d.json"));
    EXPECT_EQ(j["undo"], 1);
    EXPECT_EQ(j["redo"], 1);
    EXPECT_EQ(j["running"], false);
    int states = 0;
    for (auto& m : j["messages"]) states += m["number"] == 3450;
    EXPECT_EQ(states, 2) << j["messages"].dump();
}

TEST_F(HostSession, DialogAndPointInputPlaceAQrCode) {
    auto r = Play(R"(command QR {0E5371AD-FDCD-4673-AE25-6333C48D246B}
dialog 33063
  set 33069 "qnhost"
  press IDOK
end
run QR
expect running
point 50,50
expect ended normal
expect entities 1
expect undo 1
undo
expect entities 0
dump d.json
)");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "d.json"));
    ASSERT_GE(j["ui"].size(), 1u);
    EXPECT_EQ(j["ui"][0]["kind"], "dialog");
    EXPECT_EQ(j["ui"][0]["templateId"], 33063);
    EXPECT_EQ(j["ui"][0]["answer"], "IDOK");
    EXPECT_EQ(j["redo"], 1);
}

TEST_F(HostSession, CommandFaultsNameTheLine) {
    struct Case {
        std::string script;
        int line;
        const char* words;
    } cases[] = {
        {"new\nrun Orvandel.NoSuchCommand\n", 2,
         "cannot run \"Orvandel.NoSuchCommand\" (0x80040154 REGDB_E_CLASSNOTREG: class not registered)"},
        {"command K Orvandel.NoSuchCommand\n", 1, "no class has the ProgID"},
        {"line L 0,0 1,1\nrun Orvandel.QnEditUndo\nesc\n", 3, "no command is running"},
        {"run Orvandel.QnEditUndo\nexpect ended esc\n", 2, "execute state 1"},
        // The QR-code command's dialog is answered, then its point service meets an angle.
        {"dialog 33063\n set 33069 \"abc\"\n press IDOK\nend\nrun {0E5371AD-FDCD-4673-AE25-6333C48D246B}\n"
         "angle 30\n",
         6, "takes a point"},
        // An answer for another dialog than the one the command shows.
        {"dialog 999\n press IDOK\nend\nrun {0E5371AD-FDCD-4673-AE25-6333C48D246B}\n", 1, "999"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("row " + std::to_string(i) + ":\n" + c.script);
        auto r = Play(c.script);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("s.qns:" + std::to_string(c.line) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    }
}

// The codes a command's creation answers most, named with what they mean to a user.
TEST(HostMessages, HresultsAreNamedWithWhatTheyMean) {
    EXPECT_EQ(qn::host::DescribeHresult(E_NOTIMPL), "0x80004001 E_NOTIMPL: not yet available");
    EXPECT_EQ(qn::host::DescribeHresult(REGDB_E_CLASSNOTREG), "0x80040154 REGDB_E_CLASSNOTREG: class not registered");
    EXPECT_EQ(qn::host::DescribeHresult(static_cast<HRESULT>(0x80041234u)), "0x80041234");
}

// A posted message is one message: "expect messages" counts it once, though the dump
// shows it twice, when it was posted and when it was delivered.
TEST_F(HostSession, PostedMessagesCountOnce) {
    auto r = Play(R"(new
run Orvandel.QnChangeUiStyleFluent
expect messages 1 number=2282
run {A85279BA-50C4-4D87-A80A-7F432D71E5F2} l=3
expect messages 2 number=2282
dump d.json
)");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "d.json"));
    std::vector<std::string> how;
    for (auto& m : j["messages"])
        if (m["number"] == 2282) how.push_back(m["how"]);
    EXPECT_EQ(how, (std::vector<std::string>{"sent", "posted", "delivered"}));
}

// Viewports and annotations set up, a viewport made active, and a drawing file merged in
// one undo step (its blocks renamed by the host's rule), as the dump shows them.
TEST_F(HostSession, ViewportsAnnotationsAndAMergedDrawing) {
    auto part = Play(R"(block B1
  line BL 0,0 1,0
end
line L1 0,10 100,10
annotation D1 7232 10,20 2.5 "R<>" value=12.345 decimals=1 colors=255,0,0;bylayer;byblock title=Radius
sheet Layout1
viewport V1 30,30 70,70 view=20,10 scale=2
active V1
line L2 0,0 5,5
dump part.json
sheet Layout1
dump left.json
save part.nqf
)",
                     "a");
    ASSERT_EQ(part.code, 0) << part.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "a" / "part.json"));
    EXPECT_EQ(j["document"]["activeViewport"], "V1");
    auto& model = j["sheets"][0]["entities"];
    ASSERT_EQ(model.size(), 3u) << "inside the viewport L2 goes into the model";
    auto d1 = model[1]["geometry"];
    EXPECT_EQ(model[1]["kind"], "annotation");
    EXPECT_EQ(d1["annotationKind"], "7232");
    EXPECT_EQ(d1["shown"], "R12.3");
    EXPECT_EQ(d1["title"], "Radius");
    EXPECT_EQ(d1["colors"], nlohmann::json::array({255, -2, -1}));
    auto v1 = j["sheets"][1]["entities"][0];
    EXPECT_EQ(v1["kind"], "viewport");
    EXPECT_EQ(v1["geometry"]["center"], nlohmann::json::array({50, 50, 0}));
    EXPECT_EQ(v1["geometry"]["size"], nlohmann::json::array({40, 40}));
    EXPECT_EQ(v1["geometry"]["offset"], nlohmann::json::array({10, 30, 0}));
    EXPECT_EQ(v1["geometry"]["shows"], "model");
    EXPECT_EQ(nlohmann::json::parse(Slurp(dir_ / "a" / "left.json"))["document"]["activeViewport"], nullptr)
        << "sheet leaves the viewport";

    auto merged = Play(R"(block B1
  circle C 0,0 1
end
line OWN 0,0 9,9
merge $OUT/part.nqf
expect undo 1
expect blocks 2
expect entities 5
dump merged.json
undo
expect blocks 1
expect entities 1
expect sheets 2
)",
                       "a");
    ASSERT_EQ(merged.code, 0) << merged.err;
    j = nlohmann::json::parse(Slurp(dir_ / "a" / "merged.json"));
    std::vector<std::string> blocks;
    for (auto& b : j["blocks"]) blocks.push_back(b["name"]);
    EXPECT_EQ(blocks, (std::vector<std::string>{"B1", "B11"}));
    // The part's current sheet (Layout1: the viewport) went into the current space (the
    // model here), then its model into the model.
    std::vector<std::string> kinds;
    for (auto& e : j["sheets"][0]["entities"]) kinds.push_back(e["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"line", "viewport", "line", "annotation", "line"}));

    auto bad = Play("merge nothing.nqf\n");
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("s.qns:1: merge: cannot open"), std::string::npos) << bad.err;
    auto misplaced = Play("block B\n  viewport V 0,0 1,1\nend\n");
    EXPECT_EQ(misplaced.code, 1);
}

TEST_F(HostSession, GroupsAreSetUpDumpedSavedAndMerged) {
    auto made = Play(R"(line L1 0,0 10,0
line L2 0,5 10,5
line L3 0,10 10,10
group DOORS L1 L2 description="front door"
group OLD L3 unselectable
expect groups 2
expect group DOORS L1 L2 selectable=true description="front door"
command QN_group {97F7FC6B-1780-41B1-A4E4-695102D2B25D}
run QN_group
selection L2 L3
expect group *U L2 L3 unnamed=true
save g.nqf
open $OUT/g.nqf
dump g.json
)",
                     "a");
    ASSERT_EQ(made.code, 0) << made.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "a" / "g.json"));
    ASSERT_EQ(j["groups"].size(), 3u);
    EXPECT_EQ(j["groups"][0]["name"], "DOORS");
    EXPECT_EQ(j["groups"][0]["description"], "front door");
    EXPECT_EQ(j["groups"][1]["selectable"], false);
    EXPECT_EQ(j["groups"][2]["unnamed"], true);
    // The opened drawing's entities have no script names: the members are shown by id.
    EXPECT_EQ(j["groups"][0]["members"], nlohmann::json::array({"~1", "~2"}));
    EXPECT_EQ(j["groups"][2]["members"], nlohmann::json::array({"~2", "~3"}));

    auto merged = Play(R"(line OWN 0,0 1,1
group DOORS OWN
group *U OWN unnamed
merge $OUT/g.nqf
expect groups 5
expect group DOORS OWN
expect group DOORS1
expect group *U OWN
expect group *U1 unnamed=true
undo
expect groups 2
)",
                       "a");
    EXPECT_EQ(merged.code, 0) << merged.err;

    auto wrong = Play("line L1 0,0 1,1\ngroup G L1\nexpect group G L2\n");
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.err.find("s.qns:3: expect: group \"G\" holds L1, not L2"), std::string::npos) << wrong.err;
    auto missing = Play("group G NOSUCH\n");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("s.qns:1: group: no entity named \"NOSUCH\""), std::string::npos) << missing.err;
    auto inGroup = Play("line L1 0,0 1,1\ngroup G L1\ngroup H G\n");
    EXPECT_EQ(inGroup.code, 1);
    EXPECT_NE(inGroup.err.find("a group is no member"), std::string::npos) << inGroup.err;
}

TEST_F(HostSession, PrintDialogsShownByNameWithTheirPreviewAndSettings) {
    auto r = Play(R"(polyline P closed 0,0 200,0 200,100 0,100
dialog 4175
  set 2539 "PROOF"
  render 3085 preview.png
  press IDOK
end
show CQnPrintWaterMark
expect print watermarkText PROOF
expect print watermarkKind 0
expect file preview.png
dialog 33563
  check 33564 1
  set 33565 12.5
  press IDOK
end
show qnprintmargindlg
expect print margins 12.5,0,0,0
expect ui 2 kind=dialog
)");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_GT(fs::file_size(dir_ / "out" / "preview.png"), 500u);

    struct Case {
        const char* script;
        const char* fault;
    };
    const Case cases[] = {
        {"show NoSuchDialog\n", "s.qns:1: show: the module offers no dialog \"NoSuchDialog\" (it offers: QnPrintMarginDlg"},
        {"dialog 33563\n  render 33564 x.png\n  press IDOK\nend\nshow QnPrintMarginDlg\n",
         "s.qns:1: dialog 33563: control 33564 is not a picture"},
        {"expect print nothing 1\n", "s.qns:1: expect: no print setting \"nothing\""},
        {"expect print copies 2\n", "s.qns:1: expect: expected print copies \"2\", found \"1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto f = Play(c.script);
        EXPECT_EQ(f.code, 1);
        EXPECT_NE(f.err.find(c.fault), std::string::npos) << f.err;
    }
}

// Images, OLE objects and drawing frames set up by a script: in the dump, drawn, through a
// native file; a damaged image is a fault of its line.
namespace {
// A 24-bit BMP of 4 x 4 pixels, red, storing no resolution.
std::string RedBmp() {
    std::string b = "BM";
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [&](unsigned v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    put32(54 + 48), put32(0), put32(54), put32(40), put32(4), put32(4), put16(1), put16(24);
    put32(0), put32(48), put32(0), put32(0), put32(0), put32(0);
    for (int i = 0; i < 16; ++i) b += std::string("\x00\x00\xFF", 3);
    return b;
}
}  // namespace

TEST_F(HostSession, ImagesOleObjectsAndFramesAreSetUpDumpedAndSaved) {
    Write("pic.bmp", RedBmp());
    Write("data.bin", "native");
    auto r = Play(R"(image I1 pic.bmp 10,90 size=80,80 embed clip=50,10;90,90 brightness=60
image I2 pic.bmp 0,0
ole O1 0,0 20,10 static pic.bmp
ole O2 30,0 50,10 embedded data.bin clsid={73FDDC80-AEA9-101A-98A7-00AA00374959} picture=pic.bmp
frame F1 0,0 paper=A3 scale=2
expect images 1
expect entities 5
render r.png size=200x200
save d.nqf
dump d.json
)");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "d.json"));
    ASSERT_EQ(j["images"].size(), 1u) << "both placed images show one definition";
    auto def = j["images"][0];
    EXPECT_EQ(def["name"], "pic");
    EXPECT_EQ(def["path"], "$SCRIPT/pic.bmp");
    EXPECT_EQ(def["embedded"], true);
    EXPECT_EQ(def["embeddedBytes"], 102);
    EXPECT_EQ(def["size"], nlohmann::json::array({4, 4}));
    EXPECT_EQ(def["dpi"], nlohmann::json::array({0, 0})) << "the BMP stores no resolution";
    std::map<std::string, nlohmann::json> byName;
    for (auto& e : j["sheets"][0]["entities"]) byName[e.value("name", "")] = e;
    auto i1 = byName["I1"]["geometry"];
    EXPECT_EQ(byName["I1"]["kind"], "imageReference");
    EXPECT_EQ(i1["definition"], "pic");
    EXPECT_EQ(i1["corners"], nlohmann::json::parse("[[10,10],[10,90],[90,90]]"));
    EXPECT_EQ(i1["clip"]["kind"], "rectangle");
    EXPECT_EQ(i1["clip"]["on"], true);
    EXPECT_EQ(i1["brightness"], 60);
    // 4 pixels at 150 dots an inch (the BMP stores none).
    EXPECT_NEAR(byName["I2"]["geometry"]["size"][0].get<double>(), 4 / 150.0 * 25.4, 1e-6);
    EXPECT_EQ(byName["O1"]["geometry"]["item"], "static");
    EXPECT_EQ(byName["O1"]["geometry"]["picture"], nlohmann::json::array({4, 4}));
    EXPECT_EQ(byName["O2"]["geometry"]["item"], "embedded");
    EXPECT_EQ(byName["O2"]["geometry"]["classId"], "{73FDDC80-AEA9-101A-98A7-00AA00374959}");
    EXPECT_EQ(byName["O2"]["geometry"]["dataBytes"], 6);
    EXPECT_EQ(byName["O2"]["geometry"]["rect"], nlohmann::json::array({30, 10, 50, 0}));
    EXPECT_EQ(byName["F1"]["kind"], "frameObject");
    EXPECT_EQ(byName["F1"]["geometry"]["paper"], nlohmann::json::array({420, 297}));
    EXPECT_EQ(byName["F1"]["geometry"]["scale"], 2);
    auto frame = j["sheets"][0]["frame"];
    EXPECT_EQ(frame["frameObject"], "F1");
    EXPECT_EQ(frame["paper"], nlohmann::json::array({420, 297}));
    EXPECT_EQ(frame["hasScale"], true);

    // The saved drawing holds the same, the image embedded.
    fs::remove(dir_ / "pic.bmp");
    r = Play("open out/d.nqf\nexpect images 1\nexpect entities 5\ndump e.json\n", "again");
    ASSERT_EQ(r.code, 0) << r.err;
    auto k = nlohmann::json::parse(Slurp(dir_ / "again" / "e.json"));
    EXPECT_EQ(k["images"], j["images"]);
    EXPECT_EQ(k["sheets"][0]["frame"]["paper"], frame["paper"]);
    EXPECT_EQ(k["sheets"][0]["frame"]["frameObject"].is_string(), true);
}

// OLE objects through the module: a right-click on one shows the host's OLE menu, whose
// entry runs the open command; the desktop opener is written down, never started.
TEST_F(HostSession, OleObjectsOpenThroughTheHostsMenuAndTheOpenerIsOnlyRecorded) {
    Write("notes.txt", "notes");
    auto r = Play(R"(ole N1 0,0 20,10 linked notes.txt
ole N2 30,0 50,10 linked gone.txt
expect ole 2
expect ole 2 item=linked
command QN_DFT_OpenOLEObj Orvandel.QnOleOpen
popup CMENU_DEFAULT_OLEOBJ 1 QN_DFT_OpenOLEObj "Open"
menu CMENU_DEFAULT_OLEOBJ 1
box yes
rclick 0,5
expect shell-open $SCRIPT/notes.txt
expect shell-open notes.txt
menu CMENU_DEFAULT_OLEOBJ 1
box ok
rclick 50,5
expect shell-opens 1
dump o.json
)");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("shell-open $SCRIPT/notes.txt (recorded, not started)"), std::string::npos) << r.out;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "o.json"));
    EXPECT_EQ(j["sheets"][0]["entities"][0]["geometry"]["verbs"], 1);
    EXPECT_EQ(j["sheets"][0]["entities"][1]["geometry"]["verbs"], 1) << "asked, recorded, and said to be missing";
    struct Case {
        const char* script;
        const char* words;
    } faults[] = {
        {"expect shell-open a.txt\n", "s.qns:1: expect: \"a.txt\" was not opened with the desktop (opened: nothing)"},
        {"expect ole 0 item=picture\n", "s.qns:1: expect: item=none|embedded|linked|static"},
        {"ole N1 0,0 1,1 linked x.txt\nexpect ole 0\n", "s.qns:2: expect: expected 0 OLE objects, found 1"},
    };
    for (const Case& c : faults) {
        SCOPED_TRACE(c.script);
        auto f = Play(c.script);
        EXPECT_EQ(f.code, 1);
        EXPECT_NE(f.err.find(c.words), std::string::npos) << f.err;
    }
}

// PDF underlays set up by a script: a protected file opened with the password the script
// answers (which shows in no output), the same page reused, the page drawn in a render,
// the definitions and references dumped and kept by the saved drawing; a file that does
// not open is a fault of its line.
TEST_F(HostSession, PdfUnderlaysAreSetUpWithTheirPasswordDumpedRenderedAndSaved) {
    qn::testing::WriteCairoPdf(dir_ / "plain.pdf", {{200, 100, [](cairo_t* cr, double w, double h) {
                                                         cairo_set_source_rgb(cr, 0, 0, 0);
                                                         cairo_rectangle(cr, 0, 0, w, h);
                                                         cairo_fill(cr);
                                                     }},
                                                    {100, 100, nullptr}});
    if (!qn::testing::ProtectPdf(dir_ / "plain.pdf", dir_ / "locked.pdf", "pa55word")) GTEST_SKIP() << "no qpdf";
    auto r = Play(R"(password wrong
password pa55word
pdf U1 locked.pdf 0,0 scale=25.4
pdf U2 locked.pdf 100,0 rot=90 clip=60,0;100,50
pdf U3 plain.pdf 0,50 page=2
expect pdfs 2
expect ui 2 kind=password
expect underlay 10,10 page=1 scale=25.4 clip=none
expect underlay 90,40 page=1 rotation=90 clip=on vertices=4
render r.png size=200x100
save d.nqf
dump d.json
)");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "d.json"));
    ASSERT_EQ(j["pdfs"].size(), 2u) << "U1 and U2 show one definition";
    EXPECT_EQ(j["pdfs"][0]["path"], "$SCRIPT/locked.pdf");
    EXPECT_EQ(j["pdfs"][0]["page"], "1");
    EXPECT_EQ(j["pdfs"][0]["open"], true);
    EXPECT_EQ(j["pdfs"][0]["pages"], 2);
    EXPECT_NEAR(j["pdfs"][0]["sizeMM"][0].get<double>(), 200 / 72.0 * 25.4, 1e-6);
    EXPECT_EQ(j["pdfs"][1]["page"], "2");
    std::map<std::string, nlohmann::json> byName;
    for (auto& e : j["sheets"][0]["entities"]) byName[e.value("name", "")] = e;
    EXPECT_EQ(byName["U1"]["kind"], "pdfReference");
    EXPECT_EQ(byName["U1"]["geometry"]["definition"]["file"], "locked.pdf");
    EXPECT_NEAR(byName["U1"]["geometry"]["corners"][1][0].get<double>(), 200 / 72.0 * 25.4, 1e-6);
    EXPECT_EQ(byName["U2"]["geometry"]["rotation"], 90);
    EXPECT_EQ(byName["U2"]["geometry"]["clip"]["vertices"].size(), 4u);
    EXPECT_EQ(byName["U2"]["geometry"]["clip"]["on"], true);
    const std::string dump = Slurp(dir_ / "out" / "d.json");
    EXPECT_EQ(dump.find("pa55word"), std::string::npos) << "the password is in no output";
    EXPECT_EQ(r.out.find("pa55word"), std::string::npos);
    EXPECT_EQ(r.err.find("pa55word"), std::string::npos);
    // The black page shows in the render.
    EXPECT_GT(DarkPixels(dir_ / "out" / "r.png", 0, 0, 200, 100), 2000);

    // Opened again, the protected file asks once more (passwords live in memory only).
    r = Play("password pa55word\nopen out/d.nqf\nexpect pdfs 2\nrender again.png size=200x100\nexpect ui 1 kind=password\n",
             "again");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_GT(DarkPixels(dir_ / "again" / "again.png", 0, 0, 200, 100), 2000);

    struct Case {
        const char* script;
        const char* fault;
    } faults[] = {
        {"pdf U1 missing.pdf 0,0\n", "s.qns:1: pdf: cannot open page 1 of \"missing.pdf\""},
        {"password cancel\npdf U1 locked.pdf 0,0\n", "s.qns:2: pdf: cannot open page 1 of \"locked.pdf\""},
        {"pdf U1 plain.pdf 0,0 page=3\n", "no such page"},
        {"pdf U1 plain.pdf 0,0 scale=0\n", "scale=S: above 0"},
        {"pdf U1 plain.pdf 0,0 page=2\nexpect underlay 5,5 page=1\n", "s.qns:2: expect: the underlay shows page 2"},
        {"expect underlay 5,5\n", "no PDF underlay at 5,5"},
    };
    for (const Case& c : faults) {
        SCOPED_TRACE(c.script);
        auto f = Play(c.script);
        EXPECT_EQ(f.code, 1);
        EXPECT_NE(f.err.find(c.fault), std::string::npos) << f.err;
    }
}

TEST_F(HostSession, ADamagedImageIsAFaultOfItsLine) {
    Write("bad.png", std::string("\x89PNG\r\n\x1a\n garbage that is no image", 34));
    auto r = Play("line L1 0,0 1,1\nimage I1 bad.png 0,0\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("s.qns:2: image: cannot read \"bad.png\""), std::string::npos) << r.err;
    r = Play("image I1 missing.png 0,0\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    r = Play("block B\n  frame F1 0,0\nend\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("s.qns:2"), std::string::npos) << r.err;
}

// Coordinate systems set up by script, in the sheet and inside a viewport; checked,
// dumped with the sheets' icon flags, kept by the saved drawing; the icon drawn in a
// render that asks for it, and only while the sheet shows it.
TEST_F(HostSession, CoordinateSystemsAreSetUpCheckedDumpedAndTheIconRendered) {
    auto r = Play(R"(line L1 0,0 100,50
ucs Front 10,20 rot=90
ucs Side 30,0 current
expect ucs 2 current=Side
sheet Layout1
viewport V1 30,30 70,70
active V1
ucs Inside 1,2 rot=45 current
expect ucs 1 current=Inside
expect ucs 2 current=Side sheet=model
sheet model
ucsicon origin=off style=0 size=12 width=3 colors=255,0,0;0,0,255
expect icon show=on origin=off style=0 size=12 width=3
render plain.png size=300x200
render view.png size=300x200 icon=on
ucsicon show=off
render hidden.png size=300x200 icon=on
save u.nqf
dump u.json
)");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "u.json"));
    auto& model = j["sheets"][0];
    EXPECT_EQ(model["currentUcs"], "Side");
    ASSERT_EQ(model["ucs"].size(), 2u);
    EXPECT_EQ(model["ucs"][0]["name"], "Front");
    EXPECT_EQ(model["ucs"][0]["origin"], nlohmann::json::array({10, 20, 0}));
    EXPECT_EQ(model["ucs"][0]["angle"], 90);
    EXPECT_EQ(model["showIcon"], false);
    EXPECT_EQ(model["iconAtOrigin"], false);
    auto& vp = j["sheets"][1]["entities"][0]["geometry"];
    EXPECT_EQ(vp["currentUcs"], "Inside");
    EXPECT_EQ(vp["ucs"][0]["angle"], 45);
    EXPECT_EQ(j["sheets"][1]["showIcon"], true);
    const std::string plain = Slurp(dir_ / "out" / "plain.png"), view = Slurp(dir_ / "out" / "view.png");
    EXPECT_FALSE(plain.empty());
    EXPECT_NE(plain, view) << "the icon shows";
    EXPECT_EQ(plain, Slurp(dir_ / "out" / "hidden.png")) << "a sheet that hides it shows none";

    auto reopened = Play(R"(open $SCRIPT/out/u.nqf
expect ucs 2 current=Side
expect icon show=off origin=off
)", "b");
    EXPECT_EQ(reopened.code, 0) << reopened.err;

    struct Fault {
        const char* script;
        const char* says;
    };
    for (Fault f : {Fault{"ucs A 1,1\nucs a 2,2\n", "s.qns:2: ucs: a coordinate system named \"a\" is here already"},
                    Fault{"ucs A\n", "s.qns:1: ucs: ucs NAME X,Y"},
                    Fault{"ucsicon size=200\n", "s.qns:1: ucsicon: size=200 is out of range"},
                    Fault{"ucsicon show=maybe\n", "s.qns:1: ucsicon: show= takes on or off"},
                    Fault{"ucs A 1,1 current\nexpect ucs 1 current=world\n", "the current coordinate system is \"A\", not \"world\""},
                    Fault{"expect ucs 1\n", "s.qns:1: expect: expected 1 live coordinate systems, found 0"},
                    Fault{"render x.png icon=yes\n", "s.qns:1: render: icon= takes on or off"}}) {
        SCOPED_TRACE(f.script);
        auto bad = Play(f.script);
        EXPECT_EQ(bad.code, 1);
        EXPECT_NE(bad.err.find(f.says), std::string::npos) << bad.err;
    }
}

// --- host services: the clipboard between processes, documents, previews -------------------
namespace {

// qnhost started in the background (for a writer that a test stops in the middle).
pid_t SpawnQnhost(const std::vector<std::string>& args, const fs::path& log) {
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::fopen(log.c_str(), "w");
        if (f) {
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
        }
        std::vector<std::string> all = {Qnhost()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int WaitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Two qnhost processes share one clipboard folder: what the first puts (a text, a bitmap
// and a drawing's storage), the second reads back whole, and the drawing opens again.
TEST_F(HostSession, TwoProcessesExchangeTextBitmapAndStorage) {
    qn::os::RasterImage px;
    px.width = 4;
    px.height = 3;
    px.stride = 16;
    for (int i = 0; i < 12; ++i) px.pixels.insert(px.pixels.end(), {std::uint8_t(i * 20), 40, std::uint8_t(250 - i), 255});
    ASSERT_TRUE(qn::os::EncodeImageFile(px, {}, (dir_ / "pattern.png").string()).ok());
    const std::string folder = "clipboard folder " + (dir_ / "clip").string() + "\n";
    auto a = Play(folder + R"(line L1 0,0 10,10
line L2 0,0 5,0
save shared.nqf
clipboard put text "copied here"
clipboard add bitmap pattern.png
clipboard add storage QarnClipboardData $OUT/shared.nqf
expect clipboard count 3
)", "a");
    ASSERT_EQ(a.code, 0) << a.err;
    auto b = Play(folder + R"(expect clipboard count 3
expect clipboard text "copied here"
expect clipboard bitmap 4x3
expect clipboard QarnClipboardData
clipboard save QarnClipboardData got.nqf
clipboard save bitmap got.png
open $OUT/got.nqf
expect entities 2
)", "b");
    ASSERT_EQ(b.code, 0) << b.err;
    qn::os::RasterImage got;
    ASSERT_TRUE(qn::os::DecodeImage((dir_ / "b" / "got.png").string(), {}, &got).ok());
    EXPECT_EQ(got.pixels, px.pixels);
    // What the second one checks for and is not there is a fault naming the line.
    auto c = Play(folder + "expect clipboard files /a.nqf\n", "c");
    EXPECT_EQ(c.code, 1);
    EXPECT_NE(c.err.find("s.qns:2: expect: the clipboard holds no files"), std::string::npos) << c.err;
}

// A writer that streams a large format from a pipe holds the clipboard until it is done:
// readers meanwhile see the content before it, whole, and other writers are told the
// clipboard is open; a writer killed in the middle leaves that content too, and the
// clipboard can be written again.
TEST_F(HostSession, ReadersNeverSeeAHalfWrittenFormatAndAKilledWriterLeavesNoTrace) {
    const std::string folder = "clipboard folder " + (dir_ / "clip").string() + "\n";
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "completed");
        ASSERT_EQ(Play(folder + "clipboard put text \"before\"\n", "w0").code, 0);
        const fs::path pipe = dir_ / "pipe";
        fs::remove(pipe);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        auto writer = Write("writer.qns", folder + "clipboard put bytes Big " + pipe.string() + "\n");
        pid_t pid = SpawnQnhost({"run", writer.string(), "--out", (dir_ / "wout").string()}, dir_ / "writer.log");
        ASSERT_GT(pid, 0);
        int fd = ::open(pipe.c_str(), O_WRONLY);   // waits for the writer to read
        ASSERT_GE(fd, 0);
        std::vector<char> chunk(1 << 20, 'x');
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        auto mid = Play(folder + "expect clipboard count 1\nexpect clipboard text \"before\"\n", "mid");
        EXPECT_EQ(mid.code, 0) << mid.err;
        auto other = Play(folder + "clipboard put text \"other\"\n", "other");
        EXPECT_EQ(other.code, 1);
        EXPECT_NE(other.err.find("the clipboard is open in another process"), std::string::npos) << other.err;
        if (kill) {
            ::kill(pid, SIGKILL);
            ::close(fd);
            WaitFor(pid);
            auto after = Play(folder + "expect clipboard count 1\nexpect clipboard text \"before\"\n"
                                       "clipboard put text \"after\"\nexpect clipboard text \"after\"\n",
                              "after");
            EXPECT_EQ(after.code, 0) << after.err;
        } else {
            ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
            ::close(fd);
            EXPECT_EQ(WaitFor(pid), 0) << Slurp(dir_ / "writer.log");
            auto after = Play(folder + "expect clipboard count 1\nexpect clipboard Big size=2097152\n", "after");
            EXPECT_EQ(after.code, 0) << after.err;
        }
    }
}

// A second drawing in one script: each has its own undo stack, and switching back finds
// the first as it was.
TEST_F(HostSession, SecondDocumentHasItsOwnUndoStack) {
    auto r = Play(R"(line L1 0,0 10,0
erase L1
expect undo 1
document second
expect document second
expect undo 0
expect entities 0
line L2 0,0 1,1
line L3 0,0 2,2
erase L2
erase L3
undo
expect undo 1
switch main
expect document main
expect undo 1
expect dead L1
undo
expect live L1
switch second
expect redo 1
dump d.json
)");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "d.json"));
    EXPECT_EQ(j["documents"], nlohmann::json::array({"main", "second"}));
    EXPECT_EQ(j["document"]["name"], "second");
    EXPECT_EQ(j["undo"], 1);
    EXPECT_EQ(j["sheets"][0]["entities"].size(), 2u);
    for (auto [script, words] : {std::pair{"switch other\n", "s.qns:1: switch: no document named \"other\""},
                                 std::pair{"document main\n", "s.qns:1: document: a document named \"main\""}}) {
        auto f = Play(script);
        EXPECT_EQ(f.code, 1);
        EXPECT_NE(f.err.find(words), std::string::npos) << f.err;
    }
}

// A drag preview follows the cursor and shows in a render made while the command runs,
// dashed; renders go to PDF too.
TEST_F(HostSession, DragPreviewRenderedMidCommand) {
    auto r = Play(R"(line Base 0,0 300,0
line Side 0,0 0,200
command QR {0E5371AD-FDCD-4673-AE25-6333C48D246B}
dialog 33063
  set 33069 "preview"
  press IDOK
end
run QR
render before.png size=300x200
move 150,100
render moved.png size=300x200
render moved.pdf
esc
expect idle
)");
    ASSERT_EQ(r.code, 0) << r.err;
    auto darkNearCentre = [&](const char* file) {
        qn::os::RasterImage img;
        EXPECT_TRUE(qn::os::DecodeImage((dir_ / "out" / file).string(), {}, &img).ok());
        int dark = 0;
        for (int y = 60; y < 140; ++y)
            for (int x = 100; x < 200; ++x) {
                const std::uint8_t* p = img.pixels.data() + img.stride * y + 4 * x;
                dark += p[0] < 128 && p[1] < 128 && p[2] < 128 ? 1 : 0;
            }
        return dark;
    };
    EXPECT_EQ(darkNearCentre("before.png"), 0);
    EXPECT_GT(darkNearCentre("moved.png"), 10);
    EXPECT_EQ(Slurp(dir_ / "out" / "moved.pdf").substr(0, 5), "%PDF-");
}

// What the user does on the drawing without a command: a double-click selects, a grip
// drag is the host's own undoable edit, a right-click shows the host's menu for entities
// and runs the chosen command.
TEST_F(HostSession, ClicksAndGripsOnTheDrawing) {
    auto r = Play(R"(line L1 0,0 10,0
line L2 20,0 30,0
dblclick 5,0
expect selected 1
grip L1 1 10,5
expect undo 1
dump grip.json
undo
popup CMENU_DEFAULT_ENTITY 100 QN_DFT_clearall "Clear all"
command QN_DFT_clearall Orvandel.QnClearAll
menu CMENU_DEFAULT_ENTITY 100
box 433 ok
rclick 25,0
expect entities 0
expect ui 1 kind=menu
)");
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "out" / "grip.json"));
    EXPECT_EQ(j["sheets"][0]["entities"][0]["geometry"]["end"], nlohmann::json::array({10.0, 5.0, 0.0}));
    EXPECT_EQ(j["selection"], nlohmann::json::array({"L1"}));
    struct Case {
        const char* script;
        const char* words;
    } faults[] = {
        {"line L1 0,0 10,0\nrclick 5,0\n", "s.qns:2: rclick: the host has no menu CMENU_DEFAULT_ENTITY"},
        {"line L1 0,0 10,0\ngrip L1 2 1,1\n", "s.qns:2: grip: the entity has 2 grips (0 to 1)"},
        {"render dialog 33063 x.png\n", "s.qns:1: render: dialog 33063 showed no preview"},
        {"clipboard put pictures a\n", "s.qns:1: clipboard: clipboard put pictures"},
    };
    for (const Case& c : faults) {
        SCOPED_TRACE(c.script);
        auto f = Play(c.script);
        EXPECT_EQ(f.code, 1);
        EXPECT_NE(f.err.find(c.words), std::string::npos) << f.err;
    }
}

// A copy made in one qnhost process is pasted in another through the shared clipboard
// folder: the second drawing gets the copied line where the paste put it, undoably.
TEST_F(HostSession, CopyInOneProcessPasteInAnother) {
    auto copied = Play(R"(clipboard folder ../clip
line L1 0,0 10,0
line L2 0,5 10,5
select L1 L2
run Orvandel.QnEditCopy
expect ended normal
expect clipboard QarnClipboardData
)", "first");
    ASSERT_EQ(copied.code, 0) << copied.err;
    auto pasted = Play(R"(clipboard folder ../clip
circle C1 0,0 1
command QN_DFT_paste Orvandel.QnEditPaste
run QN_DFT_paste
expect running
point 100,100
angle 0
expect ended normal
expect entities 3
dump d.json
undo
expect entities 1
)", "second");
    ASSERT_EQ(pasted.code, 0) << pasted.err;
    auto j = nlohmann::json::parse(Slurp(dir_ / "second" / "d.json"));
    int lines = 0;
    for (auto& sheet : j["sheets"])
        for (auto& e : sheet["entities"])
            if (e["kind"] == "line" && e["geometry"]["start"][0] == 100) ++lines;
    EXPECT_EQ(lines, 2) << j["sheets"].dump();
}
