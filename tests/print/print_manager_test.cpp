// The host's print manager: settings and their ranges, the state stream and style files
// (damaged input changes nothing), the frames array, the page layout of each page range,
// preview paging, and pages drawn into PNG and PDF files (read back with the image and PDF
// layers).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "print_host_fixture.h"
#include "print_layout.h"
#include "print_render.h"
#include "print_settings.h"
#include "qn/memstream.h"
#include "qn/os/devmode.h"
#include "qn/os/image.h"
#include "qn/os/pdf.h"

using namespace qn::print;
using qn::testing::PrintHostTest;

// Known leaks of the libraries, not of the print manager: fontconfig's caches, and the
// snapshot of a recording surface that cairo keeps when one is painted into another.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its exact name with C linkage, so neither can change. Each
    // line of the text is one pattern, matched against the frames of a leak's allocation stack.
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

// NaN fails every ordered comparison, so a range check written as "below the minimum or above the
// maximum" would let it through. That is why it stands among the refused values below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The settings that state streams and style files carry, read through the interface.
std::string Fingerprint(IQnPrintManager* pm) {
    // Numbers go through std::to_string with six decimals, so a scale of 0.02 reads "0.020000" and
    // a difference below a millionth does not show. Two managers are compared by comparing these
    // strings.
    std::string out;
    auto add = [&](const char* name, double v) { out += std::string(name) + "=" + std::to_string(v) + ";"; };
    LONG l = 0;
    double d = 0, e = 0, f = 0, g = 0;
    // The comma operator runs the get before add reads the shared variable, so one LONG and a few
    // doubles serve all the fields.
    pm->GetCopies(&l), add("copies", l);
    pm->GetScaleMode(&l), add("mode", l);
    pm->GetPageRange(&l), add("range", l);
    pm->GetPlacement(&l), add("placement", l);
    pm->GetBlackWhite(&l), add("bw", l);
    pm->GetOffsetX(&d), add("ox", d);
    pm->GetOffsetY(&d), add("oy", d);
    pm->GetCustomScale(&d), add("scale", d);
    pm->GetMarginsOn(&l), add("marginsOn", l);
    pm->GetMargins(&d, &e, &f, &g), add("m1", d), add("m2", e), add("m3", f), add("m4", g);
    pm->GetSmartPlotOrder(&l), add("order", l);
    pm->GetVirtualPrinter(&l), add("virtual", l);
    qn::Bstr text, font, folder, style;
    // This get also gives the watermark's height, which is why it goes into the numbers first and
    // the texts follow at the end.
    pm->GetWatermarkText(text.Out(), font.Out(), &d);
    add("wmHeight", d);
    pm->GetOutputFolder(folder.Out());
    pm->GetStyleName(style.Out());
    out += qn::ToUtf8(text.Str() + L"|" + font.Str() + L"|" + folder.Str() + L"|" + style.Str());
    HGLOBAL dm = nullptr;
    pm->GetDevMode(&dm);
    // A manager without a device leaves this part out altogether, so having no device and having
    // one with an empty name give different strings.
    if (auto mode = qn::os::ReadDevMode(dm)) out += "|dev=" + qn::ToUtf8(mode->dmDeviceName);
    return out;
}

// A manager with a value in every field the fingerprint reads.
void FillSettings(IQnPrintManager* pm) {
    // The values lie inside the ranges that the settings test checks, so no put is refused here
    // and the results are not looked at.
    pm->PutCopies(3);
    pm->PutScaleMode(2);
    pm->PutPageRange(3);
    pm->PutPlacement(1);
    pm->PutBlackWhite(1);
    pm->PutOffsetX(12.5);
    // Reads back as 7.25, since the get of the Y offset negates what was put.
    pm->PutOffsetY(-7.25);
    pm->PutCustomScale(0.02);
    pm->PutMarginsOn(1);
    pm->PutMargins(10, 11, 12, 13);
    pm->PutSmartPlotOrder(2);
    pm->PutVirtualPrinter(1);
    // The line break, backslashes, comma and quotes are there for the style file, a text of
    // key=value lines that could not hold them unless they were escaped.
    pm->PutWatermarkText(qn::Bstr(L"Line one\nC:\\plans, \"quoted\"").Get(), qn::Bstr(L"DejaVu Serif").Get(), 7.5);
    pm->PutOutputFolder(qn::Bstr(L"/tmp/out/").Get());
    pm->PutStyleName(qn::Bstr(L"Shop drawings").Get());
    pm->PutDevMode(qn::os::MakeDevMode(L"NQF To PDF.drv"));
}

std::vector<BYTE> StateBytes(IQnPrintManager* pm) {
    ComPtr<IStream> s;
    qn::CreateMemoryStream(&s);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so work only
    // in functions returning void.
    EXPECT_EQ(pm->SaveState(s), S_OK);
    std::vector<BYTE> bytes;
    qn::GetMemoryStreamBytes(s, &bytes);
    return bytes;
}

// Hands back the load's result unchecked, so that callers can expect a failure as well as a
// success. The bytes may be empty, as for the cut at 0.
HRESULT LoadBytes(IQnPrintManager* pm, const std::vector<BYTE>& bytes) {
    ComPtr<IStream> s;
    qn::CreateMemoryStreamOn(bytes.data(), bytes.size(), &s);
    return pm->LoadState(s);
}

// A state record of hand-made entries (key, type, data).
struct RawEntry {
    std::wstring key;
    // In the cases below 1 goes with a four-byte integer, 3 with a text and 4 with the device
    // block.
    BYTE type;
    std::vector<BYTE> data;
};
// Layout: four magic bytes, version, entry count, then for each entry the key length, the key, a
// type byte, the data length and the data. The count is given apart from the entries, so that a
// record can announce more than it holds. One "Copies" entry with a LONG takes 2 + 12 + 1 + 4 + 4
// = 23 bytes, after a header of 12.
std::vector<BYTE> RawState(const std::vector<RawEntry>& entries, std::uint32_t count, std::uint32_t version = 1) {
    std::vector<BYTE> out = {'Q', 'N', 'P', 'M'};
    auto u32 = [&](std::uint32_t v) {
        // Lowest byte first, whatever the machine's own order: a version of 2 becomes 2, 0, 0, 0.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    u32(version);
    u32(count);
    for (const auto& e : entries) {
        // The key length is a 16-bit count of characters, not bytes: "Copies" gives 6, 0. With the
        // high byte fixed at zero a key must stay below 256 characters.
        out.push_back(static_cast<BYTE>(e.key.size()));
        out.push_back(0);
        // Writes two bytes a character with a zero high byte, which suits the plain ASCII keys
        // used here. The comma keeps both pushes in the loop's body.
        for (wchar_t c : e.key) out.push_back(static_cast<BYTE>(c)), out.push_back(0);
        out.push_back(e.type);
        u32(static_cast<std::uint32_t>(e.data.size()));
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}
// Takes the value unsigned, so a negative LONG is given as its two's complement: 0xFFFFFFFF stands
// for -1.
std::vector<BYTE> Long(std::uint32_t v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

// The pixel of a decoded PNG (Rgb8) as 0xRRGGBB.
std::uint32_t Pixel(const qn::os::RasterImage& img, int x, int y) {
    // Rows are stride bytes apart and a pixel is three bytes, so the image must be Rgb8. The
    // coordinates are not checked here: Count and CountNear clamp theirs, and a direct caller must
    // stay inside the image.
    const std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(y) * img.stride + 3 * x;
    // Red ends up in the top byte, the reverse of the drawing's 0xBBGGRR: a line added as 0x0000FF
    // is found here as 0xFF0000.
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}
bool Near(std::uint32_t rgb, std::uint32_t want, int tolerance = 60) {
    // Compares channel by channel, with the tolerance itself still allowed: against white with a
    // tolerance of 5, a channel of 250 passes and 249 does not.
    for (int shift : {0, 8, 16})
        if (std::abs(int((rgb >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance) return false;
    return true;
}
qn::os::RasterImage DecodeRgb(const std::string& path) {
    qn::os::RasterImage img;
    qn::os::DecodeRequest req;
    // Pixel steps three bytes at a time, so the layout is asked for here and not left to what the
    // file happens to hold.
    req.layout = qn::os::PixelLayout::Rgb8;
    EXPECT_TRUE(qn::os::DecodeImage(path, req, &img).ok()) << path;
    return img;
}
// How many pixels of a box pass a test of their colour (thin lines are anti-aliased: a
// red line's pixels are reddish, a black one's dark).
int Count(const qn::os::RasterImage& img, int x0, int y0, int x1, int y1, const std::function<bool(std::uint32_t)>& is) {
    // The box includes x0 and y0 but not x1 and y1, with y counted down from the image's top. It
    // is clamped to the image, so a box reaching past the edge is cut and one wholly outside
    // counts 0.
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) n += is(Pixel(img, x, y)) ? 1 : 0;
    return n;
}
bool Reddish(std::uint32_t c) {
    const int r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
    // Red must lead both other channels by more than 60. A red line covering half a white pixel
    // gives about (255, 128, 128) and passes; white, black and grey have no lead and fail.
    return r > g + 60 && r > b + 60;
}
// All three channels must be below 170, which a black line on white reaches once it covers more
// than a third of the pixel. Red on white keeps its red channel at 255 and does not count.
bool Dark(std::uint32_t c) { return (c >> 16 & 0xFF) < 170 && (c >> 8 & 0xFF) < 170 && (c & 0xFF) < 170; }
// One channel below 245 is enough, so a black hairline covering about a twentieth of a pixel is
// still seen.
bool NotWhite(std::uint32_t c) { return (c >> 16 & 0xFF) < 245 || (c >> 8 & 0xFF) < 245 || (c & 0xFF) < 245; }
bool Grey(std::uint32_t c) {
    const int r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
    // Near-equal channels that are not too light. Black passes as well, so a box searched for a
    // grey watermark has to keep clear of the drawing's black lines.
    return std::abs(r - g) < 20 && std::abs(g - b) < 20 && r < 200;
}
// How many pixels of a box are near a colour.
int CountNear(const qn::os::RasterImage& img, int x0, int y0, int x1, int y1, std::uint32_t want, int tol = 60) {
    // Same half-open, clamped box as in Count.
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) n += Near(Pixel(img, x, y), want, tol) ? 1 : 0;
    return n;
}

}  // namespace

// ---- settings ------------------------------------------------------------------------

TEST_F(PrintHostTest, SettingsKeepWhatIsPutAndRefuseValuesOutOfRange) {
    // One row per setting: a value that must be kept and values that must be refused. All go
    // through double, which holds every 32-bit LONG exactly, so integer and floating settings can
    // share one loop.
    struct Row {
        const char* name;
        std::function<HRESULT(IQnPrintManager*, double)> put;
        std::function<double(IQnPrintManager*)> get;
        double good;
        std::vector<double> bad;
    };
    // Binds a put and a get method of the interface into two functions of the row's types. The put
    // casts to LONG, and as casting NaN or infinity to an integer is undefined, those values
    // appear only in rows that take doubles.
    auto longPair = [](HRESULT (IQnPrintManager::*put)(LONG), HRESULT (IQnPrintManager::*get)(LONG*)) {
        return std::pair{std::function<HRESULT(IQnPrintManager*, double)>(
                             [put](IQnPrintManager* p, double v) { return (p->*put)(static_cast<LONG>(v)); }),
                         std::function<double(IQnPrintManager*)>([get](IQnPrintManager* p) {
                             // A start value that is no row's good value, so a get that succeeds
                             // without writing shows up as a mismatch.
                             LONG v = -77;
                             (p->*get)(&v);
                             return double(v);
                         })};
    };
    // The same pairing without a cast, so fractions, NaN and infinity reach the method unchanged.
    auto doublePair = [](HRESULT (IQnPrintManager::*put)(double), HRESULT (IQnPrintManager::*get)(double*)) {
        return std::pair{std::function<HRESULT(IQnPrintManager*, double)>(
                             [put](IQnPrintManager* p, double v) { return (p->*put)(v); }),
                         std::function<double(IQnPrintManager*)>([get](IQnPrintManager* p) {
                             double v = -77;
                             (p->*get)(&v);
                             return v;
                         })};
    };
    using P = IQnPrintManager;
    auto copies = longPair(&P::PutCopies, &P::GetCopies);
    auto mode = longPair(&P::PutScaleMode, &P::GetScaleMode);
    auto range = longPair(&P::PutPageRange, &P::GetPageRange);
    auto content = longPair(&P::PutPrintContent, &P::GetPrintContent);
    auto optionV = longPair(&P::PutOptionV, &P::GetOptionV);
    auto order = longPair(&P::PutSmartPlotOrder, &P::GetSmartPlotOrder);
    auto offset = doublePair(&P::PutOffsetX, &P::GetOffsetX);
    auto scale = doublePair(&P::PutCustomScale, &P::GetCustomScale);
    // Many good values sit on the edge of their range with a bad one just past it: 999 copies are
    // kept and 1000 refused, page range 4 is kept and 5 refused, a margin of 1000 is kept and
    // 1000.1 refused.
    Row rows[] = {
        {"copies", copies.first, copies.second, 999, {0, 1000}},
        {"scale mode", mode.first, mode.second, 2, {-1, 3}},
        {"page range", range.first, range.second, 4, {-1, 5}},
        {"print content", content.first, content.second, 2, {3}},
        {"option V", optionV.first, optionV.second, -1, {1}},
        {"smart-plot order", order.first, order.second, 3, {4}},
        {"offset X", offset.first, offset.second, -100000, {100000.5, kNaN}},
        {"custom scale (negative and zero refused)", scale.first, scale.second, 0.004, {0, -0.01, kNaN, INFINITY}},
        {"watermark angle",
         [](P* p, double v) { return p->PutWatermarkStyle(1, v, 50); },
         [](P* p) {
             // The get fills three values and the row compares the angle alone, so just that one
             // has a start value.
             LONG b;
             double a = -77, t;
             p->GetWatermarkStyle(&b, &a, &t);
             return a;
         },
         360, {400, -0.5}},
        {"watermark preset",
         [](P* p, double v) { return p->PutWatermarkPosition(static_cast<LONG>(v), 0, 0); },
         [](P* p) {
             LONG preset = -77;
             double x, y;
             p->GetWatermarkPosition(&preset, &x, &y);
             return double(preset);
         },
         8, {9, -1}},
        {"a margin",
         [](P* p, double v) { return p->PutMargins(0, v, 0, 0); },
         [](P* p) {
             // PutMargins takes four values at once; this row varies the second and holds the
             // others at 0, so a refusal can come only from that one.
             double t, b = -77, l, r;
             p->GetMargins(&t, &b, &l, &r);
             return b;
         },
         1000, {1000.1, -0.1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The checks after a refused put compare with this value, so the test stops if it was not
        // accepted.
        ASSERT_EQ(row.put(pm, row.good), S_OK);
        EXPECT_EQ(row.get(pm), row.good);
        for (double bad : row.bad) {
            // Two things are checked for each bad value: the put reports it, and the get still
            // gives the earlier good value, so nothing was stored before the check.
            EXPECT_EQ(row.put(pm, bad), E_INVALIDARG) << bad;
            EXPECT_EQ(row.get(pm), row.good) << bad;
        }
    }
    // The Y offset's get gives the negation of what was put.
    ASSERT_EQ(pm->PutOffsetY(8.5), S_OK);
    double y = 0;
    pm->GetOffsetY(&y);
    EXPECT_EQ(y, -8.5);
    // Every call is in the log, in order.
    job->ClearCalls();
    // The puts and gets above are logged too, hence the ClearCalls first. The list must match
    // exactly, so it also shows that a call with a null pointer is logged and that reading the log
    // adds nothing to it.
    pm->PutCopies(2);
    pm->GetCopies(nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::wstring>{L"PutCopies", L"GetCopies"}));
}

TEST_F(PrintHostTest, StateStreamKeepsEverySettingAndTheDevice) {
    FillSettings(pm);
    const std::string before = Fingerprint(pm);
    const auto bytes = StateBytes(pm);

    ComPtr<IQnPrintManager> fresh;
    ASSERT_EQ(CreatePrintManager(&fresh), S_OK);
    // The new manager must differ before the load, or the equality after it would prove nothing.
    ASSERT_NE(Fingerprint(fresh), before);
    ASSERT_EQ(LoadBytes(fresh, bytes), S_OK);
    EXPECT_EQ(Fingerprint(fresh), before);
    HGLOBAL dm = nullptr;
    fresh->GetDevMode(&dm);
    ASSERT_TRUE(qn::os::ReadDevMode(dm));
    // Names the device outright: the fingerprints would also agree if neither manager held a
    // device.
    EXPECT_EQ(qn::os::FixedFieldText(qn::os::ReadDevMode(dm)->dmDeviceName, CCHDEVICENAME), L"NQF To PDF.drv");
}

TEST_F(PrintHostTest, DamagedStateStreamsChangeNothing) {
    FillSettings(pm);
    const auto good = StateBytes(pm);
    ComPtr<IQnPrintManager> target;
    ASSERT_EQ(CreatePrintManager(&target), S_OK);
    // Neither the sound record (3 copies) nor the hand-made ones (4, 5 or 0) carry a 7, so a load
    // that stored its copies before failing would show in the fingerprint.
    target->PutCopies(7);
    const std::string untouched = Fingerprint(target);

    // Every cut of a sound record.
    for (std::size_t n = 0; n < good.size(); n += 3) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        EXPECT_EQ(LoadBytes(target, std::vector<BYTE>(good.begin(), good.begin() + n)), E_FAIL);
        // Stops at the first cut that changes the target, since the later comparisons would then
        // fail for the same reason.
        ASSERT_EQ(Fingerprint(target), untouched);
    }
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        HRESULT result;
    };
    auto magic = good;
    magic[0] = 'X';
    auto overlong = RawState({{L"Copies", 1, Long(4)}}, 1);
    // The record ends in four length bytes and four data bytes, so the eighth byte from the end is
    // the lowest length byte: 4, 0, 0, 0 becomes 255, 0, 0, 0.
    overlong[overlong.size() - 8] = 0xFF;  // the entry says 255 bytes, 4 follow
    // Apart from the damaged magic, each record is well formed but for the one thing its name
    // tells, so the failure can be put down to that. The last case is a success: an entry with an
    // unknown key is passed over by its length and the one after it still takes effect.
    const Case cases[] = {
        {"another magic", magic, E_FAIL},
        {"another version", RawState({}, 0, 2), E_FAIL},
        {"more entries than allowed", RawState({}, 100000), E_FAIL},
        {"copies as a text", RawState({{L"Copies", 3, {'5', 0}}}, 1), E_FAIL},
        {"copies of another length", RawState({{L"Copies", 1, {5, 0}}}, 1), E_FAIL},
        {"copies out of range", RawState({{L"Copies", 1, Long(0)}}, 1), E_FAIL},
        {"a scale of -1", RawState({{L"ScaleMode", 1, Long(0xFFFFFFFF)}}, 1), E_FAIL},
        {"a device block too large", RawState({{L"DevMode", 4, std::vector<BYTE>(70000, 1)}}, 1), E_FAIL},
        {"an entry longer than the stream", overlong, E_FAIL},
        {"an unknown key is skipped", RawState({{L"FutureSetting", 3, {'a', 0}}, {L"Copies", 1, Long(4)}}, 2), S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadBytes(target, c.bytes), c.result);
        if (c.result == S_OK) {
            LONG copies = 0;
            target->GetCopies(&copies);
            EXPECT_EQ(copies, 4);
            // Puts the 7 back, so the comparison below also holds for the accepted record and
            // shows that nothing but the copies was changed by it.
            target->PutCopies(7);
        }
        EXPECT_EQ(Fingerprint(target), untouched);
    }
}

TEST_F(PrintHostTest, StyleFilesRoundTripAndRefuseDamagedFiles) {
    FillSettings(pm);
    const std::wstring path = qn::FromUtf8((root / "shop.psf").string());
    ASSERT_EQ(pm->SaveStyleFile(qn::Bstr(path).Get()), S_OK);
    ComPtr<IQnPrintManager> fresh;
    ASSERT_EQ(CreatePrintManager(&fresh), S_OK);
    ASSERT_EQ(fresh->LoadStyleFile(qn::Bstr(path).Get()), S_OK);
    // A style carries the job's settings, margins and watermark; not the printer, the
    // output folder or the smart-plot order.
    qn::Bstr text, font, folder;
    double height = 0;
    fresh->GetWatermarkText(text.Out(), font.Out(), &height);
    EXPECT_EQ(text.Str(), L"Line one\nC:\\plans, \"quoted\"");
    EXPECT_EQ(font.Str(), L"DejaVu Serif");
    EXPECT_EQ(height, 7.5);
    // The order starts at -1 so that the 0 expected below must have been written by the get.
    LONG copies = 0, order = -1, placement = 0;
    double scale = 0, m1, m2, m3, m4, oy = 0;
    fresh->GetCopies(&copies);
    fresh->GetCustomScale(&scale);
    fresh->GetPlacement(&placement);
    fresh->GetMargins(&m1, &m2, &m3, &m4);
    fresh->GetOffsetY(&oy);
    fresh->GetSmartPlotOrder(&order);
    fresh->GetOutputFolder(folder.Out());
    EXPECT_EQ(copies, 3);
    // Compared exactly: the number's text in the file must have enough digits to read back as the
    // same double.
    EXPECT_EQ(scale, 0.02);
    EXPECT_EQ(placement, 1);
    // The source was given -7.25 and reads 7.25. A load that put the read value straight back
    // would have it negated once more and give -7.25.
    EXPECT_EQ(oy, 7.25);
    EXPECT_EQ((std::vector<double>{m1, m2, m3, m4}), (std::vector<double>{10, 11, 12, 13}));
    // The source manager has 2 here, so the 0 shows that the order did not travel with the style.
    EXPECT_EQ(order, 0);
    EXPECT_EQ(folder.Str(), L"");

    struct Case {
        const char* name;
        const char* content;  // null: no file
        HRESULT result;
    };
    // In the angle case a valid Copies=2 comes first, so a loader that applied keys while reading
    // would leave 2 copies behind and fail the comparison. The last case has the section and key
    // in lower case with blanks around the equals sign, and must still be read.
    const Case cases[] = {
        {"no file", nullptr, STG_E_FILENOTFOUND},
        {"no style section", "[Other]\nCopies=2\n", E_INVALIDARG},
        {"a number that is none", "[Print Style]\nCopies=two\n", E_INVALIDARG},
        {"a number with more after it", "[Print Style]\nCustomScale=0.5mm\n", E_INVALIDARG},
        {"copies out of range", "[Print Style]\nCopies=0\n", E_INVALIDARG},
        {"a negative scale", "[Print Style]\nCustomScale=-2\n", E_INVALIDARG},
        {"an angle over 360", "[Print Style]\nCopies=2\nWatermarkAngle=400\n", E_INVALIDARG},
        {"a key of its own only changes that key", "[print style]\ncopies = 5\n", S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = root / "case.psf";
        // The folder outlives a case and a test run, so an earlier case.psf has to go before the
        // case that expects no file.
        std::filesystem::remove(file);
        // The stream is a temporary, destroyed at the end of the statement, so the text is flushed
        // and the file closed before it is loaded.
        if (c.content) std::ofstream(file) << c.content;
        const std::string before = Fingerprint(fresh);
        EXPECT_EQ(fresh->LoadStyleFile(qn::Bstr(qn::FromUtf8(file.string())).Get()), c.result);
        if (c.result == S_OK) {
            fresh->GetCopies(&copies);
            EXPECT_EQ(copies, 5);
            // The file had no scale, so the 0.02 from the style loaded at the top must still be
            // there.
            fresh->GetCustomScale(&scale);
            EXPECT_EQ(scale, 0.02);
        } else {
            EXPECT_EQ(Fingerprint(fresh), before);
        }
    }
}

TEST_F(PrintHostTest, FramesArrayIsKeptAsACopyAndGivesAPageAFrame) {
    AddRectangle(0, 0, 400, 100);
    Bind();
    // Three frames of four numbers, the lower left corner and then the upper right, with gaps of
    // 50 units between them.
    const double frames[] = {0, 0, 100, 100, 150, 0, 250, 100, 300, 0, 400, 100};
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, 12);
    void* data = nullptr;
    SafeArrayAccessData(sa, &data);
    std::memcpy(data, frames, sizeof frames);
    SafeArrayUnaccessData(sa);
    qn::Variant v = qn::Variant::FromArray(VT_R8, sa);
    ASSERT_EQ(pm->PutFrames(*v), S_OK);
    // Written after the put: if the manager had kept the caller's array, the first number read
    // back below would be 99 and not 0.
    static_cast<double*>(sa->pvData)[0] = 99;  // the caller's array is the caller's

    qn::Variant back;
    ASSERT_EQ(pm->GetFrames(back.Out()), S_OK);
    ASSERT_EQ(back.Type(), VT_ARRAY | VT_R8);
    LONG lo = 0, hi = 0;
    SafeArrayGetLBound(back->parray, 1, &lo);
    SafeArrayGetUBound(back->parray, 1, &hi);
    // Both bounds of a SAFEARRAY are inclusive, hence the + 1: 0 to 11 is 12 numbers.
    ASSERT_EQ(hi - lo + 1, 12);
    SafeArrayAccessData(back->parray, &data);
    EXPECT_EQ(static_cast<double*>(data)[0], 0);
    SafeArrayUnaccessData(back->parray);

    // Range 4 makes a page of each frame, so 12 numbers give 3 pages. Page indexes start at 0,
    // which makes page 1 the second frame, 150 to 250.
    pm->PutPageRange(4);
    LONG count = 0;
    job->GetPageCount(&count);
    EXPECT_EQ(count, 3);
    QnPrintPage page;
    ASSERT_EQ(job->GetPage(1, &page), S_OK);
    EXPECT_EQ((std::vector<double>(page.area, page.area + 4)), (std::vector<double>{150, 0, 250, 100}));

    // Another element type or two dimensions are refused and the frames stay; an empty
    // value clears them.
    qn::Variant ints = qn::Variant::FromArray(VT_I4, SafeArrayCreateVector(VT_I4, 0, 4));
    EXPECT_EQ(pm->PutFrames(*ints), E_INVALIDARG);
    // Two by four doubles would be enough for two frames, so it is the second dimension that gets
    // the array refused.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {4, 0}};
    qn::Variant twoDims = qn::Variant::FromArray(VT_R8, SafeArrayCreate(VT_R8, 2, bounds));
    EXPECT_EQ(pm->PutFrames(*twoDims), E_INVALIDARG);
    job->GetPageCount(&count);
    EXPECT_EQ(count, 3);
    qn::Variant empty;
    ASSERT_EQ(pm->PutFrames(*empty), S_OK);
    ASSERT_EQ(pm->GetFrames(back.Out()), S_OK);
    EXPECT_EQ(back.Type(), VT_EMPTY);
}

TEST_F(PrintHostTest, PrintInformationIsCopied) {
    AddRectangle(0, 0, 100, 50);
    Bind();
    auto* info = new QnPrintInfo;
    info->fromPage = 1;
    ASSERT_EQ(pm->PutPrintInfo(info), S_OK);
    // With the record gone before PreparePrint, a manager that had kept the pointer would now use
    // freed memory.
    delete info;  // as the watermark dialog deletes its record right after the call
    ASSERT_EQ(pm->PreparePrint(), S_OK);
    QnPrintInfo kept;
    ASSERT_EQ(job->GetPrintInfo(&kept), S_OK);
    // The drawing makes one page, so the highest page and the last page to print both come out as
    // 1.
    EXPECT_EQ(kept.maxPage, 1u);
    EXPECT_EQ(kept.toPage, 1u);
}

// ---- layout --------------------------------------------------------------------------

TEST(PrintLayout, PaperOfTheDeviceMode) {
    // Builds a device mode from zeroed memory. The fields argument goes into dmFields, which tells
    // a reader of the structure which members are meant; orientation 1 is portrait and 2
    // landscape.
    auto dm = [](const wchar_t* printer, SHORT size, SHORT width, SHORT length, SHORT orient, DWORD fields) {
        DEVMODEW d{};
        qn::os::SetFixedFieldText(d.dmDeviceName, CCHDEVICENAME, printer);
        d.dmPaperSize = size;
        d.dmPaperWidth = width;
        d.dmPaperLength = length;
        d.dmOrientation = orient;
        d.dmFields = fields;
        d.dmSize = sizeof d;
        return std::optional<DEVMODEW>(d);
    };
    struct Case {
        const char* name;
        std::optional<DEVMODEW> mode;
        bool virtualPrinter, forcePortrait;
        double w, h;
        int pw, ph;
    };
    // Letter is 215.9 x 279.4 mm, swapped for landscape. An ordinary printer's sizes are tenths of
    // a millimetre (1000 gives 100), the virtual PDF printer's are whole millimetres, and the
    // virtual image printer's are pixels at 96 per inch: 960 / 96 * 25.4 = 254. Forcing portrait
    // leaves 420 x 594 alone and swaps 960 x 480.
    const Case cases[] = {
        {"no device: A4 portrait", std::nullopt, false, false, 210, 297, 0, 0},
        {"A3 by number", dm(L"Office", DMPAPER_A3, 0, 0, 1, DM_PAPERSIZE), false, false, 297, 420, 0, 0},
        {"letter landscape", dm(L"Office", DMPAPER_LETTER, 0, 0, 2, DM_PAPERSIZE), false, false, 279.4, 215.9, 0, 0},
        {"tenths of mm", dm(L"Office", 0, 1000, 2000, 1, DM_PAPERWIDTH | DM_PAPERLENGTH), false, false, 100, 200, 0,
         0},
        {"PDF printer in mm", dm(L"NQF To PDF.drv", 0, 420, 594, 1, 0), true, false, 420, 594, 0, 0},
        {"PDF printer landscape, forced upright", dm(L"NQF To PDF.drv", 0, 420, 594, 2, 0), true, true, 420, 594, 0,
         0},
        {"image printer in pixels", dm(L"NQF To PNG.drv", 0, 960, 480, 1, 0), true, false, 254, 127, 960, 480},
        {"image printer forced upright", dm(L"NQF To PNG.drv", 0, 960, 480, 1, 0), true, true, 127, 254, 480, 960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Paper p = PaperFromDevMode(c.mode, c.virtualPrinter, c.forcePortrait);
        EXPECT_NEAR(p.width, c.w, 1e-9);
        EXPECT_NEAR(p.height, c.h, 1e-9);
        EXPECT_EQ(p.pixelWidth, c.pw);
        EXPECT_EQ(p.pixelHeight, c.ph);
    }
    // The first two margins add up to 300 mm, more than the paper's 297, so nothing printable is
    // left. With margins switched off the same values are ignored.
    const double margins[4] = {150, 150, 0, 0};
    EXPECT_TRUE(PrintableArea(Paper{210, 297}, true, margins).Empty());
    EXPECT_FALSE(PrintableArea(Paper{210, 297}, false, margins).Empty());
}

TEST_F(PrintHostTest, PagesOfEachRangeOnThePaperWithMargins) {
    AddRectangle(0, 0, 100, 50);
    Bind();
    pm->PutMarginsOn(1);
    pm->PutMargins(10, 10, 15, 15);  // printable 180 x 277 mm on A4
    // Given as a corner and a size, unlike the window below with its two corners: -50 + 300 = 250
    // and -50 + 200 = 150 are the upper right corner expected for range 1.
    pm->PutViewArea(-50, -50, 300, 200);
    pm->PutWindow(80, 40, 20, 10);  // corners in any order
    ComPtr<IQnDbPaper> sheet;
    db->GetCurPaper(&sheet);
    sheet->SetViewWindow(0, 0, 420, 297);
    struct Case {
        LONG range;
        std::vector<double> area;
    };
    // Range 0 takes the drawing's extents, 1 the view area, 2 the sheet's view window and 3 the
    // window, put in order from its two corners.
    const Case cases[] = {
        {0, {0, 0, 100, 50}}, {1, {-50, -50, 250, 150}}, {2, {0, 0, 420, 297}}, {3, {20, 10, 80, 40}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("page range " + std::to_string(c.range));
        pm->PutPageRange(c.range);
        QnPrintPage page;
        ASSERT_EQ(job->GetPage(0, &page), S_OK);
        EXPECT_EQ(std::vector<double>(page.area, page.area + 4), c.area);
        const double w = c.area[2] - c.area[0], h = c.area[3] - c.area[1];
        double fit = 0;
        ASSERT_EQ(pm->GetFitScale(&fit), S_OK);
        // The tighter direction decides. For the 100 x 50 drawing the ratios are 1.8 and 5.54, so
        // the scale is 1.8; the 60 x 30 window gives 3.
        EXPECT_NEAR(fit, std::min(180 / w, 277 / h), 1e-12);
        // Fit and centred: the window's centre on the printable area's centre (105, 148.5).
        EXPECT_NEAR(page.originX + page.scale * (c.area[0] + c.area[2]) / 2, 105, 1e-9);
        // A page places a drawing point at origin + scale * point. For range 0 that puts the
        // origin at 105 - 1.8 * 50 = 15 and 148.5 - 1.8 * 25 = 103.5.
        EXPECT_NEAR(page.originY + page.scale * (c.area[1] + c.area[3]) / 2, 148.5, 1e-9);
        double x, y, first, second;
        ASSERT_EQ(pm->GetPrintedExtent(&x, &y, &first, &second, 0), S_OK);
        // The extent comes as centre x, centre y, height and then width. With a last argument of 0
        // the sizes are in drawing units, with 1 in millimetres on paper: 50 and 100 for range 0,
        // then 90 and 180.
        EXPECT_EQ((std::vector<double>{x, y, first, second}),
                  (std::vector<double>{(c.area[0] + c.area[2]) / 2, (c.area[1] + c.area[3]) / 2, h, w}));
        ASSERT_EQ(pm->GetPrintedExtent(&x, &y, &first, &second, 1), S_OK);
        EXPECT_NEAR(first, h * fit, 1e-9);
        EXPECT_NEAR(second, w * fit, 1e-9);
    }
    // 1:50 by the offsets: the window's lower left corner 5 mm right of and 8 mm above the
    // printable area's.
    pm->PutPageRange(3);
    pm->PutScaleMode(2);
    pm->PutCustomScale(0.02);
    pm->PutPlacement(1);
    pm->PutOffsetX(5);
    // A positive put moves the window up the paper, although the get would give -8 for it.
    pm->PutOffsetY(8);
    QnPrintPage page;
    ASSERT_EQ(job->GetPage(0, &page), S_OK);
    EXPECT_EQ(page.scale, 0.02);
    // The window's corner is at (20, 10) in the drawing, 0.4 and 0.2 mm at this scale, so the
    // origin comes to 19.6 and 17.8 mm.
    EXPECT_NEAR(page.originX + 0.02 * 20, 15 + 5, 1e-9);
    EXPECT_NEAR(page.originY + 0.02 * 10, 10 + 8, 1e-9);
    // The preview view holds the paper with a border around it.
    double left, bottom, vw, vh;
    ASSERT_EQ(pm->GetView(&left, &bottom, &vw, &vh), S_OK);
    // The view is in drawing units. The paper's left edge lies where origin + scale * x is 0, at
    // -19.6 / 0.02 = -980, and the paper measures 10500 x 14850 units.
    EXPECT_LT(left, -page.originX / 0.02);
    EXPECT_GT(vw, 210 / 0.02);
    EXPECT_GT(vh, 297 / 0.02);
}

TEST_F(PrintHostTest, PreviewPagesThroughTheSheetsAndEndsTheSession) {
    AddRectangle(0, 0, 100, 50);
    Bind();
    ComPtr<IQnDbPaper> model;
    db->GetCurPaper(&model);
    ComPtr<IQnDbObjMgr> papers;
    db->GetPaperMgr(&papers);
    ComPtr<IQnDbObject> layout;
    papers->FindByName(qn::Bstr(L"Layout1").Get(), &layout);
    ASSERT_TRUE(layout);
    auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> made;
    factories->CreateDbObject(DbKindObjColl, nullptr, &made);
    auto sheets = QueryTo<IQnDbObjColl>(made.Get());
    // The order in the collection is the order of the pages: the current sheet first, then
    // Layout1.
    sheets->AddTail(QueryTo<IQnDbObject>(model.Get()), nullptr);
    sheets->AddTail(layout, nullptr);
    QueryTo<IQnDbPaper>(layout.Get())->SetViewWindow(0, 0, 297, 210);  // an empty sheet prints its view window
    ASSERT_EQ(pm->PutSheetColl(sheets), S_OK);
    LONG count = 0;
    job->GetPageCount(&count);
    EXPECT_EQ(count, 2);
    qn::Bstr prompt;
    pm->GetPreviewPrompt(prompt.Out());
    EXPECT_NE(prompt.Str().find(L"page 1 of 2"), std::wstring::npos) << qn::ToUtf8(prompt.Str());
    // At either end the call gives S_FALSE and the page stays: after the second NextSheet the
    // prompt still says page 2 of 2.
    EXPECT_EQ(pm->PrevSheet(), S_FALSE);
    EXPECT_EQ(pm->NextSheet(), S_OK);
    EXPECT_EQ(pm->NextSheet(), S_FALSE);
    pm->GetPreviewPrompt(prompt.Out());
    EXPECT_NE(prompt.Str().find(L"page 2 of 2 (sheet \"Layout1\")"), std::wstring::npos) << qn::ToUtf8(prompt.Str());
    // Option B prints the pages the other way round.
    pm->PutOptionB(1);
    QnPrintPage first;
    job->GetPage(0, &first);
    // Page 0 is now the sheet that was added last.
    EXPECT_EQ(first.sheet, QueryTo<IQnDbPaper>(layout.Get()).Get());

    ASSERT_EQ(pm->EndSession(), S_OK);
    ComPtr<IQnDataBase> bound;
    // Ending the session lets go of the drawing, which is reported as S_FALSE with a null pointer,
    // and the page count falls to 0 without an error.
    EXPECT_EQ(pm->GetDataBase(&bound), S_FALSE);
    EXPECT_FALSE(bound);
    job->GetPageCount(&count);
    EXPECT_EQ(count, 0);
}

// ---- output ----------------------------------------------------------------------------

TEST_F(PrintHostTest, PngPageShowsTheDrawingInItsColoursOrInBlack) {
    AddRectangle(0, 0, 100, 50, 0x0000FF);  // red
    Bind();
    pm->PutMarginsOn(1);
    pm->PutMargins(20, 20, 20, 20);
    pm->PutScaleMode(1);  // 1:1: the rectangle is 100 x 50 mm, centred on the paper
    const auto png = root / "page.png";
    const qn::Bstr path(qn::FromUtf8(png.string()));
    constexpr double kDpi = 25.4;  // one pixel a millimetre
    // The 0 and the 1 are the first page's index and the number of pages.
    ASSERT_EQ(job->WritePages(path.Get(), QNGI_FORMAT_PNG, 0, 1, kDpi), S_OK);
    auto img = DecodeRgb(png.string());
    ASSERT_EQ(img.width, 210);
    ASSERT_EQ(img.height, 297);
    // The rectangle's left edge at x = 55 mm, its lower edge at y = 123.5 mm from the bottom.
    EXPECT_GT(Count(img, 54, 130, 57, 170, Reddish), 30);
    // On white paper even the faint edge pixels of a red line keep a full red channel, so a dark
    // pixel would mean that something was drawn in another colour.
    EXPECT_EQ(Count(img, 0, 0, 210, 297, Dark), 0);
    EXPECT_TRUE(Near(Pixel(img, 105, 148), 0xFFFFFF, 5));

    // Black and white, with marks at the printable area's corners (20 mm in).
    pm->PutBlackWhite(1);
    pm->PutShowMark(1);
    ASSERT_EQ(job->WritePages(path.Get(), QNGI_FORMAT_PNG, 0, 1, kDpi), S_OK);
    img = DecodeRgb(png.string());
    EXPECT_EQ(Count(img, 0, 0, 210, 297, Reddish), 0);
    // The rectangle runs from 123.5 to 173.5 mm from the top, so rows 130 to 169 meet its left
    // side and neither of its level lines.
    EXPECT_GT(Count(img, 54, 130, 57, 170, Dark), 30);
    EXPECT_GT(Count(img, 19, 19, 26, 22, NotWhite), 4);  // the top left mark (a hairline)
    // This box is inside the printable area but clear of both the corner mark and the rectangle,
    // so it must stay white.
    EXPECT_EQ(Count(img, 30, 30, 50, 50, NotWhite), 0);
    // A page that does not exist, and two pages into one PNG, are refused.
    EXPECT_EQ(job->WritePages(path.Get(), QNGI_FORMAT_PNG, 1, 1, kDpi), E_INVALIDARG);
    EXPECT_EQ(job->WritePages(path.Get(), QNGI_FORMAT_PNG, 0, 2, kDpi), E_INVALIDARG);
}

TEST_F(PrintHostTest, PdfHasAPageOfThePaperSizePerSheet) {
    AddRectangle(0, 0, 100, 50);
    Bind();
    // Two pages: the frames array with two frames.
    pm->PutPageRange(4);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, 8);
    double* d = static_cast<double*>(sa->pvData);
    // Two frames that share the line x = 50 and split the rectangle in halves.
    const double frames[] = {0, 0, 50, 50, 50, 0, 100, 50};
    std::copy(std::begin(frames), std::end(frames), d);
    qn::Variant v = qn::Variant::FromArray(VT_R8, sa);
    pm->PutFrames(*v);
    pm->PutVirtualPrinter(1);
    HGLOBAL dm = qn::os::MakeDevMode(L"NQF To PDF.drv");
    {
        // The inner block ends the lock before the handle is passed to PutDevMode.
        qn::os::GlobalLockGuard<DEVMODEW> mode(dm);
        mode->dmPaperWidth = 420;  // A3 landscape in millimetres
        mode->dmPaperLength = 297;
    }
    pm->PutDevMode(dm);
    const auto pdf = root / "job.pdf";
    // A count of -1 writes all the pages from the first on.
    ASSERT_EQ(job->WritePages(qn::Bstr(qn::FromUtf8(pdf.string())).Get(), QNGI_FORMAT_PDF, 0, -1, 0), S_OK);
    FPDF_DOCUMENT doc = FPDF_LoadDocument(pdf.string().c_str(), nullptr);
    ASSERT_TRUE(doc);
    EXPECT_EQ(FPDF_GetPageCount(doc), 2);
    // Page indexes start at 0, so this is the second frame's page.
    FPDF_PAGE page = FPDF_LoadPage(doc, 1);
    // PDF sizes are in points, 72 to the inch: 420 mm is about 1190.55 points and 297 mm about
    // 841.89.
    EXPECT_NEAR(FPDF_GetPageWidth(page), 420 / 25.4 * 72, 0.01);
    EXPECT_NEAR(FPDF_GetPageHeight(page), 297 / 25.4 * 72, 0.01);
    // The frame fills the page's height: lines run along its left and right.
    constexpr int kPx = 4;  // pixels a millimetre
    FPDF_BITMAP bmp = FPDFBitmap_CreateEx(420 * kPx, 297 * kPx, FPDFBitmap_BGRA, nullptr, 0);
    // Rendering paints just the page's contents, so the bitmap has to be made white first for the
    // unpainted pixels to count as light.
    FPDFBitmap_FillRect(bmp, 0, 0, 420 * kPx, 297 * kPx, 0xFFFFFFFF);
    FPDF_RenderPageBitmap(bmp, page, 0, 0, 420 * kPx, 297 * kPx, 0, 0);
    const auto* px = static_cast<const std::uint8_t*>(FPDFBitmap_GetBuffer(bmp));
    const int stride = FPDFBitmap_GetStride(bmp);
    // Counts dark pixels in a band of columns given in millimetres. Ten millimetres at the top and
    // bottom are left out, as the level lines run along the page's edges. The first byte of a BGRA
    // pixel, blue, is enough to tell black from white.
    auto darkIn = [&](int x0, int x1) {
        int n = 0;
        for (int y = 10 * kPx; y < 287 * kPx; ++y)
            for (int x = x0 * kPx; x < x1 * kPx; ++x) n += px[y * stride + 4 * x] < 200 ? 1 : 0;
        return n;
    };
    // The second frame (50 units square) fills the page's height at fit scale, centred: the
    // drawing's right side (x = 100) lies 61.5 mm from the page's right edge; the frame's
    // left side (x = 50) has no line of the drawing.
    EXPECT_GT(darkIn(357, 360), 250 * kPx);
    // The scale is 297 / 50 = 5.94 and the frame 297 mm wide, so it spans 61.5 to 358.5 mm. The
    // band above holds the rectangle's right side and must be dark in over 1000 of 1108 rows; this
    // one holds the frame's bare left edge.
    EXPECT_EQ(darkIn(60, 63), 0);
    EXPECT_EQ(darkIn(100, 300), 0);
    FPDFBitmap_Destroy(bmp);
    // PDFium wants a page closed before its document.
    FPDF_ClosePage(page);
    FPDF_CloseDocument(doc);
}

TEST_F(PrintHostTest, WatermarkIsDrawnWhereItsPresetPlacesIt) {
    Bind();
    AddRectangle(0, 0, 10, 10);
    pm->PutScaleMode(1);
    pm->PutPlacement(1);  // the square in the paper's lower left corner, out of the way
    pm->PutWatermark(1);
    pm->PutWatermarkKind(0);
    pm->PutWatermarkText(qn::Bstr(L"MMMM").Get(), qn::Bstr(L"").Get(), 40);
    // The last value acts as an opacity: 100 must show the text, and 0 further down must show
    // nothing.
    pm->PutWatermarkStyle(1, 0, 100);
    const auto png = root / "wm.png";
    const qn::Bstr path(qn::FromUtf8(png.string()));
    struct Case {
        LONG preset;
        int x0, y0, x1, y1;  // where grey must be, in pixels (mm) from the top left
    };
    // Preset 0 is the middle of the paper, 7 the top left and 3 the bottom right. None of the
    // boxes reaches the black square at the bottom left, which would pass as grey.
    const Case cases[] = {{0, 70, 130, 140, 165}, {7, 0, 0, 60, 40}, {3, 150, 257, 210, 297}};
    for (const Case& c : cases) {
        SCOPED_TRACE("preset " + std::to_string(c.preset));
        pm->PutWatermarkPosition(c.preset, 0, 0);
        ASSERT_EQ(job->WritePages(path.Get(), QNGI_FORMAT_PNG, 0, 1, 25.4), S_OK);
        auto img = DecodeRgb(png.string());
        EXPECT_GT(Count(img, c.x0, c.y0, c.x1, c.y1, Grey), 100);
    }
    // Transparency 0 shows nothing; an image watermark paints its pixels.
    pm->PutWatermarkPosition(0, 0, 0);
    pm->PutWatermarkStyle(1, 0, 0);
    ASSERT_EQ(job->WritePages(path.Get(), QNGI_FORMAT_PNG, 0, 1, 25.4), S_OK);
    // The box starts 20 pixels from the left and ends 17 above the bottom, leaving out the 10 mm
    // square in the corner.
    EXPECT_EQ(Count(DecodeRgb(png.string()), 20, 0, 210, 280, Grey), 0);

    qn::os::RasterImage red;
    red.width = red.height = 96;  // one inch at 96 dpi: 25.4 mm
    red.layout = qn::os::PixelLayout::Rgb8;
    red.stride = 96 * 3;
    red.pixels.assign(red.stride * 96, 0);
    // Every third byte is a red channel; the others stay 0 from the assign.
    for (std::size_t i = 0; i < red.pixels.size(); i += 3) red.pixels[i] = 255;
    const auto redPng = root / "red.png";
    qn::os::EncodeRequest req;
    ASSERT_TRUE(qn::os::EncodeImageFile(red, req, redPng.string()).ok());
    pm->PutWatermarkKind(1);
    pm->PutWatermarkImage(qn::Bstr(qn::FromUtf8(redPng.string())).Get(), 200);  // 50.8 mm a side
    pm->PutWatermarkStyle(1, 0, 100);
    ASSERT_EQ(job->WritePages(path.Get(), QNGI_FORMAT_PNG, 0, 1, 25.4), S_OK);
    auto img = DecodeRgb(png.string());
    // The image spans about 79.6 to 130.4 across and 123.1 to 173.9 down, so nearly all of the
    // box's 2500 pixels are red; 2300 leaves room for blended edges.
    EXPECT_GT(CountNear(img, 80, 124, 130, 174, 0xFF0000, 30), 2300);  // about 50 x 50 around the centre
    EXPECT_EQ(CountNear(img, 0, 0, 70, 297, 0xFF0000, 30), 0);
}

TEST_F(PrintHostTest, WatermarkFieldsAreReplaced) {
    QnPrintPage page;
    // The index starts at 0 and the text shows it from 1, so this page prints as 2 of 3.
    page.index = 1;
    page.count = 3;
    page.sheetName = L"Layout1";
    page.fileName = L"house.nqf";
    page.author = L"ann";
    page.time = 0;
    // The field names are read from the string resources, as the user would see them, so the test
    // does not depend on their wording.
    const std::wstring page_ = AppString(33911), count = AppString(33912), sheet = AppString(33909);
    // Two things must stay as they are: a name in brackets that is no field, and a field's opening
    // bracket and name at the end of the text with no closing bracket.
    EXPECT_EQ(ExpandWatermarkFields(L"<" + page_ + L">/<" + count + L"> <" + sheet + L"> <Nope> <" + page_, page),
              L"2/3 Layout1 <Nope> <" + page_);
    // Two fields side by side: the file name and the author are joined with nothing between them.
    EXPECT_EQ(ExpandWatermarkFields(L"<" + AppString(33908) + L"><" + AppString(33910) + L">", page), L"house.nqfann");
}

TEST_F(PrintHostTest, SingletonAndRendererClassOfTheHost) {
    auto again = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPrintManger());
    // Both sides are the same interface of the object, so equal pointers mean that the host gave
    // out the fixture's own manager again.
    EXPECT_EQ(QueryTo<IQnPrintManager>(again.Get()).Get(), pm.Get());
    auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IQnPrintRenderer> renderer;
    ASSERT_EQ(factories->CreateInstance(CLSID_QnPrintRenderer, nullptr, QN_IID(IQnPrintRenderer),
                                        reinterpret_cast<void**>(renderer.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_TRUE(renderer);
    // Null arguments must come back as an error code, with nothing drawn or read through them.
    EXPECT_EQ(renderer->DrawPage(nullptr, nullptr), E_POINTER);
    // The device-present value: none without a printer, one with a virtual printer.
    LONG present = -1;
    pm->GetDevicePresent(&present);
    EXPECT_EQ(present, 0);
    pm->PutVirtualPrinter(1);
    pm->GetDevicePresent(&present);
    EXPECT_EQ(present, 1);
}
