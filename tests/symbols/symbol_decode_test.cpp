// Symbols read back by an independent scanner: the entities the commands make, placed as
// a block reference the way the commands place it, rendered to PNG through the kernel's
// graphics device the way qnhost renders a sheet, and handed to zbarimg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "qn/comapi.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/render.h"
#include "symbol_block.h"
#include "symbol_encode.h"
#include "symbol_layout.h"
#include "symbol_placement.h"

using namespace qn::symbols;

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

struct QrCase {
    int version;
    long level;
    LONG pixels;      // the render's side
    int rotation;  // degrees
};

class SymbolDecode : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qn::kernel::GetServer(&server_), S_OK); }
    void TearDown() override {
        draft_ = nullptr;
        doc_ = nullptr;
        server_ = nullptr;
        qn::kernel::ResetServer();
    }

    // A new drawing holding only the symbol: its rectangles (and label) as the content of
    // a block placed at the origin with the scale and rotation, in one transaction.
    void Place(const std::vector<FillRect>& rects, double scale, double rotation) {
        draft_ = nullptr;
        doc_ = nullptr;
        ASSERT_EQ(server_->CreateDocument(nullptr, &doc_), S_OK);
        ComPtr<IQnDataBase> db;
        ASSERT_EQ(doc_->GetDataBase(&db), S_OK);
        draft_ = db.As<IQnDbDraft>();
        ASSERT_TRUE(draft_);
        auto cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        SymbolEntityBuilder builder(cfl, draft_);
        ComPtr<IQnDbObjColl> content;
        ASSERT_EQ(builder.BuildContent(rects, nullptr, &content), S_OK);
        SymbolPlacement placed;
        ASSERT_EQ(PrepareSymbolBlock(cfl, draft_, content, {0, 0, 0}, scale, rotation, &placed), S_OK);
        RecordPlacement(doc_, placed);
    }

    // The drawing rendered at size x size pixels, as zbarimg reads it: the texts it finds,
    // one a line ("" when it finds none).
    std::string RenderAndDecode(const std::string& name, LONG size) {
        const std::string png = ::testing::TempDir() + name + ".png";
        HRESULT hr = qn::gi::RenderSheet(draft_, nullptr, qn::FromUtf8(png).c_str(), QNGI_FORMAT_PNG, size, size);
        EXPECT_EQ(hr, S_OK);
        std::string out;
        if (FILE* p = popen((std::string(QN_ZBARIMG) + " --quiet --raw '" + png + "' 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // Each row placed alone, rendered and read back as its text.
    void ExpectQrCodesScan(const std::vector<QrCase>& cases);

    ComPtr<IQnServer> server_;
    ComPtr<IQnDocument> doc_;
    ComPtr<IQnDbDraft> draft_;
};

// A text that fills about half of the version at the level, different for each row.
std::string QrText(const QrCase& c) {
    std::string s = "QN v" + std::to_string(c.version) + " L" + std::to_string(c.level) + " ";
    const std::size_t want = static_cast<std::size_t>(c.version) * c.version * 3 / (2 + c.level) + 4;
    for (std::size_t i = 0; s.size() < want; ++i) s += static_cast<char>('a' + (i * 7 + c.version) % 26);
    return s;
}

void SymbolDecode::ExpectQrCodesScan(const std::vector<QrCase>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QrCase& c = cases[i];
        const std::string text = QrText(c);
        SCOPED_TRACE("row " + std::to_string(i) + ": version " + std::to_string(c.version) + ", level " +
                     std::to_string(c.level) + ", " + std::to_string(c.pixels) + " px, " +
                     std::to_string(c.rotation) + " degrees");
        const QrResult r = EncodeQrCode(qn::FromUtf8(text), c.version, c.level);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.symbol.version, c.version);
        ASSERT_NO_FATAL_FAILURE(Place(LayoutQrCode(r.symbol, 0, 0), 1, c.rotation * kDeg));
        EXPECT_EQ(RenderAndDecode("qr" + std::to_string(i), c.pixels), text);
    }
}

}  // namespace

// Sizes at which a module covers a fraction of a pixel, so that the edges the rows of
// dark runs share fall inside pixels: neighbouring fills must leave no lighter seam there.
TEST_F(SymbolDecode, QrCodesOfEveryVersionScanAtSeveralSizes) {
    std::vector<QrCase> cases;
    for (int v : {1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40})
        cases.push_back({v, v % 4, 1600, 0});
    for (int v : {1, 3, 5, 8}) cases.push_back({v, 1, 400, 0});
    for (int v : {2, 6, 10, 15, 20}) cases.push_back({v, 2, 900, 0});
    ExpectQrCodesScan(cases);
}

// A QR code placed in a turned coordinate system: its runs' shared edges are slanted.
TEST_F(SymbolDecode, TurnedQrCodesScan) {
    const std::vector<QrCase> cases = {
        {2, 0, 900, 30}, {5, 1, 1200, -20}, {8, 2, 1600, 45}, {12, 1, 1600, 10}, {4, 3, 800, 90},
    };
    ExpectQrCodesScan(cases);
}

TEST_F(SymbolDecode, BarCodesScan) {
    struct Case {
        long type;
        std::wstring text;
        std::string expected;
        LONG pixels;
    };
    const Case cases[] = {
        {kCode128, L"ABC123", "ABC123", 1000},
        {kCode128, L"hello world 42", "hello world 42", 1600},
        {kCode39, L"CODE-39", "CODE-39", 1200},
        {kCode93, L"CODE93 X", "CODE93 X", 1000},
        {kEan13, L"123456789012", "1234567890128", 800},  // the scanner reports the check digit
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + c.expected);
        const BarCodeResult r = EncodeBarCode(c.type, c.text);
        ASSERT_TRUE(r.ok()) << r.detail;
        ASSERT_NO_FATAL_FAILURE(Place(LayoutBarCode(r.raster, 0, 0, 1, 60, false, 0).rects, 1, 0));
        EXPECT_EQ(RenderAndDecode("bar" + std::to_string(i), c.pixels), c.expected);
    }
}
