// Symbols placed by qnhost scripts (the built binary, the module's commands answered by
// the script) and rendered to PNG, then read back by an independent scanner, zbarimg.
// The demo's own render of its bar code and QR code is read too.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Qnhost() { return std::string(QN_BINARY_DIR) + "/bin/qnhost"; }

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class SymbolRender : public ::testing::Test {
protected:
    void SetUp() override {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("qn-symbol-render-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a shell command in the test's folder; its exit code, stdout in *out.
    int Shell(const std::string& cmd, std::string* out = nullptr) {
        const fs::path o = dir_ / "stdout.txt", e = dir_ / "stderr.txt";
        int status = std::system(("cd '" + dir_.string() + "' && " + cmd + " >'" + o.string() + "' 2>'" +
                                  e.string() + "'").c_str());
        if (out) *out = Slurp(o);
        last_err_ = Slurp(e);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Play(const std::string& script) {
        std::ofstream(dir_ / "s.qns", std::ios::binary) << script;
        return Shell("'" + Qnhost() + "' run s.qns --out out");
    }
    // The texts zbarimg reads from an image, one per line; with `bytes` the data bytes of
    // the one symbol as they stand (no guess at their character set, no line end).
    std::string Decode(const fs::path& png, bool bytes = false) {
        std::string out;
        Shell(std::string("'" QN_ZBARIMG "' -q --raw ") + (bytes ? "-Sbinary '" : "'") + png.string() + "'", &out);
        return out;
    }

    fs::path dir_;
    std::string last_err_;
};

// The red, green and blue bytes of a pixel of a PNG.
struct Rgb {
    int r = -1, g = -1, b = -1;
};
Rgb PixelOf(const fs::path& png, int x, int y) {
    Rgb rgb;
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(s) &&
        y < cairo_image_surface_get_height(s)) {
        cairo_surface_flush(s);
        const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        const uint32_t px = reinterpret_cast<const uint32_t*>(row)[x];
        rgb = {static_cast<int>((px >> 16) & 0xFF), static_cast<int>((px >> 8) & 0xFF), static_cast<int>(px & 0xFF)};
    }
    cairo_surface_destroy(s);
    return rgb;
}

}  // namespace

// A QR code alone on the sheet, rendered at 400 by 400 pixels: the sheet is fitted with a
// 5 % margin, so the 23-module light square of "HELLO" spans pixels 20 to 380. Its
// margin module is the near-white of the background fill, outside it the white page,
// and the finder's corner is near-black.
TEST_F(SymbolRender, QrCodeIsDrawnOnItsLightSquare) {
    ASSERT_EQ(Play(R"(command QR {0E5371AD-FDCD-4673-AE25-6333C48D246B}
dialog 33063
  set 33069 "HELLO"
  press IDOK
end
run QR
point 0,0
expect ended normal
render qr.png size=400x400
)"), 0) << last_err_;
    const fs::path png = dir_ / "out" / "qr.png";
    const Rgb page = PixelOf(png, 10, 10), margin = PixelOf(png, 26, 26), finder = PixelOf(png, 40, 40);
    EXPECT_EQ(page.r, 255);
    EXPECT_EQ(margin.r, 252);
    EXPECT_EQ(margin.g, 252);
    EXPECT_EQ(finder.r, 3);
}

// Placed through the commands' dialogs and point input, rendered, read back.
TEST_F(SymbolRender, RenderedSymbolsDecodeToTheirText) {
    struct Case {
        const char* name;
        std::string dialog;   // the dialog group
        std::string command;  // class id
        const char* size;
        std::string text;
    };
    const std::string qr = "{0E5371AD-FDCD-4673-AE25-6333C48D246B}", bar = "{8FCF1ACD-2A01-4434-A136-DDCD816C44BC}";
    const Case cases[] = {
        {"qr", "dialog 33063\n  set 33069 \"Hello, qnhost! 42 / é\"\n  press IDOK\nend\n", qr, "600x600",
         "Hello, qnhost! 42 / é"},
        {"qr-level-h",
         "dialog 33063\n  row 33065 3\n  set 33069 \"https://example.org/a/rather/long/path?with=query&and=more#x\"\n"
         "  press IDOK\nend\n",
         qr, "800x800", "https://example.org/a/rather/long/path?with=query&and=more#x"},
        {"code128", "dialog 33072\n  set 33073 \"QN-1001 abc\"\n  row 33078 2\n  press IDOK\nend\n", bar, "1200x600",
         "QN-1001 abc"},
        {"code39", "dialog 33072\n  set 33073 \"ABC-123\"\n  row 33078 0\n  check 33080 0\n  press IDOK\nend\n", bar,
         "1200x600", "ABC-123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = std::string(c.name) + ".png";
        ASSERT_EQ(Play("command SYM " + c.command + "\n" + c.dialog + "run SYM\npoint 10,10\nexpect ended normal\n" +
                       "render " + png + " size=" + c.size + "\n"),
                  0)
            << last_err_;
        EXPECT_EQ(Decode(dir_ / "out" / png, true), c.text);
    }
}

// The demo places one bar code and one QR code and renders them.
TEST_F(SymbolRender, DemoSymbolsDecode) {
    std::string out;
    ASSERT_EQ(Shell("'" + Qnhost() + "'", &out), 0) << last_err_;
    const std::string texts = Decode(dir_ / "qnhost-demo" / "symbols.png");
    EXPECT_NE(texts.find("https://example.org/qnhost-demo\n"), std::string::npos) << texts;
    EXPECT_NE(texts.find("QN-1001\n"), std::string::npos) << texts;
}
