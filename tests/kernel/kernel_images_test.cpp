// Image definitions and placed images: every format decoded and drawn where the frame
// says, resolution kept unknown when the file stores none, damaged and missing files
// refused with the definition as it was, embedded bytes through a native file, drawing
// relative paths, resampling, clipping, the image-definition operation undone and redone,
// and a drawing copied into a second database.
#include "kernel_fixture.h"

#include "qn/comapi.h"
#include "qn/kernel/render.h"
#include "qn/os/image.h"
#include "qn/os/storage.h"

#include <filesystem>
#include <fstream>
#include <vector>

using namespace kt;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The folder is shared by the tests of this file and is not emptied, so each test uses file names
// of its own.
std::filesystem::path Dir() {
    auto d = std::filesystem::path(::testing::TempDir()) / "kernel_images";
    std::filesystem::create_directories(d);
    return d;
}
std::wstring W(const std::filesystem::path& p) { return qn::FromUtf8(p.string()); }
// Truncating matters because a file of the same name may be left from an earlier run; a longer old
// file would otherwise keep its tail.
void WriteFile(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Four quadrants: red top left, green top right, blue bottom left, white bottom right.
constexpr COLORREF kQuadrant[4] = {QnRGB(255, 0, 0), QnRGB(0, 255, 0), QnRGB(0, 0, 255), QnRGB(255, 255, 255)};
// The index adds 2 for the bottom half and 1 for the right half. In a 16 x 16 image, (12, 3) gives
// 0 + 1, the green quadrant.
COLORREF QuadrantAt(int x, int y, int w, int h) { return kQuadrant[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]; }

// Builds the image with the top row first and no padding between rows, so the stride is exactly
// four bytes per pixel: 64 for a width of 16.
qn::os::RasterImage Quadrants(int w, int h) {
    qn::os::RasterImage r;
    r.width = w, r.height = h, r.layout = qn::os::PixelLayout::Bgra8, r.stride = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            COLORREF c = QuadrantAt(x, y, w, h);
            // The layout wants blue first and alpha last; 255 makes each pixel opaque.
            r.pixels.insert(r.pixels.end(), {QnGetB(c), QnGetG(c), QnGetR(c), 255});
        }
    return r;
}

// A 24-bit BMP that stores no resolution (0 pixels per metre).
Bytes Bmp(const qn::os::RasterImage& r) {
    // Both helpers write the low byte first, the order BMP headers use.
    auto put16 = [](Bytes& b, unsigned v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); };
    auto put32 = [](Bytes& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
    };
    // BMP rows are padded to a multiple of four bytes. A width of 16 needs 48 and no padding, a
    // width of 5 needs 15 and is stored as 16.
    const std::size_t stride = (static_cast<std::size_t>(r.width) * 3 + 3) / 4 * 4;
    Bytes px;
    // A BMP with a positive height stores its bottom row first, so the source is walked upwards.
    // Walking down would turn the picture over and swap red with blue in the drawing test.
    for (int y = r.height - 1; y >= 0; --y) {
        for (int x = 0; x < r.width; ++x) {
            const std::uint8_t* p = &r.pixels[static_cast<std::size_t>(y) * r.stride + static_cast<std::size_t>(x) * 4];
            // The source bytes are already in the blue, green, red order of a 24-bit BMP, so only
            // the alpha byte is dropped.
            px.insert(px.end(), {p[0], p[1], p[2]});
        }
        px.resize(px.size() + stride - static_cast<std::size_t>(r.width) * 3, 0);
    }
    Bytes b{'B', 'M'};
    // The pixels begin after 14 bytes of file header and 40 of image header, together 54. For 16 x
    // 16 the file size is 54 + 768 = 822.
    put32(b, static_cast<std::uint32_t>(54 + px.size()));
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(r.width));
    put32(b, static_cast<std::uint32_t>(r.height));
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);
    put32(b, static_cast<std::uint32_t>(px.size()));
    // This field and the next are the horizontal and vertical resolution; the zeros make the file
    // one without a known resolution.
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

// Encodes the 16 x 16 quadrants with the same resolution on both axes. The quality is set for
// JPEG, where the highest value keeps the colours near enough for the tolerance in the format
// table.
Bytes Encoded(qn::os::ImageFormat format, double dpi) {
    qn::os::EncodeRequest req;
    req.format = format;
    req.resolution = qn::os::ImageResolution{dpi, dpi};
    req.jpegQuality = 100;
    Bytes out;
    EXPECT_TRUE(qn::os::EncodeImage(Quadrants(16, 16), req, &out).ok());
    return out;
}

// Compares the channels one by one, so the differences do not add up. With a tolerance of 40, 255
// against 220 passes and 255 against 210 does not; a tolerance of 0 demands equal colours.
bool Near(COLORREF a, COLORREF b, int tol) {
    return std::abs(QnGetR(a) - QnGetR(b)) <= tol && std::abs(QnGetG(a) - QnGetG(b)) <= tol &&
           std::abs(QnGetB(a) - QnGetB(b)) <= tol;
}

// Takes the getter as a member pointer, so that one helper reads the name as well as the load
// message.
std::wstring Text(IQnDbImage* d, HRESULT (IQnDbImage::*get)(BSTR*)) {
    qn::Bstr b;
    (d->*get)(b.Out());
    return b.Str();
}

class KernelImages : public KernelTest {
protected:
    // Only names the file. Nothing is decoded here, so tests can set flags or a sample size first
    // and then call LoadImage themselves.
    ComPtr<IQnDbImage> Definition(const std::filesystem::path& file) {
        auto d = Db<IQnDbImage>(DbKindImageDefinition);
        d->put_Path(qn::Bstr(W(file)).Get());
        return d;
    }
    // A placed image on (10, 10)-(90, 90) of the current sheet, added in one transaction.
    ComPtr<IQnDbImageRef> Place(IQnDbImage* def) {
        auto ref = Db<IQnDbImageRef>(DbKindImageReference);
        ref->SetImageDefinition(def);
        ref->SetFrameCorners(10, 10, 10, 90, 90, 90);
        // The definition goes into its manager and the placed image into the sheet within one
        // transaction, so a single Undo takes both out again.
        auto t = Begin();
        ComPtr<IQnDbObjMgr> images;
        db->GetImageDefMgr(&images);
        auto add = Db<IQnDbOptAdd>(DbKindOptAdd);
        add->put_DataBase(db);
        add->SetContainer(images);
        add->SetObject(QueryTo<IQnDbObject>(def));
        EXPECT_EQ(t->AddOperation(add, 0), S_OK);
        // The definition is added first, so it is already in the operation list when the image
        // that refers to it follows.
        EXPECT_EQ(t->AddDbObject(QueryTo<IQnDbObject>(ref.Get()), 0, -1), S_OK);
        EXPECT_EQ(t->Commit(0), S_OK);
        return ref;
    }
    // The placed image drawn on a 100 x 100 device showing (0, 0)-(100, 100).
    ComPtr<IQnGiDevice> Draw(IQnDbImageRef* ref) {
        // Device rows run down while world y runs up, so device pixel (x, y) shows world (x, 100 -
        // y). The cleared background is white, which the tests use to tell that nothing was drawn
        // at a pixel.
        ComPtr<IQnGiDevice> d;
        EXPECT_EQ(qn::gi::CreateImageDevice(100, 100, &d), S_OK);
        d->Clear();
        EXPECT_EQ(QueryTo<IQnDisplay>(ref)->Draw(d), S_OK);
        return d;
    }
    static COLORREF Pixel(IQnGiDevice* d, LONG x, LONG y) {
        ComPtr<IQnGiImage> img;
        // Takes a new bitmap of the device for each pixel read, so the colour is the one at the
        // time of the call.
        d->MakeBitmap2(0, 0, &img);
        COLORREF c = 0;
        EXPECT_EQ(img->GetPixel(x, y, &c), S_OK);
        return c;
    }
};

TEST_F(KernelImages, EveryFormatDecodesAndDrawsOnItsFrame) {
    struct Row {
        const char* name;
        Bytes bytes;
        double dpi;   // 0: the file stores none
        // JPEG loses some colour even at full quality and gets a tolerance of 40; the other
        // formats must give the colours back exactly.
        int tolerance;
    } rows[] = {
        {"a.png", Encoded(qn::os::ImageFormat::Png, 300), 300, 0},
        {"a.jpg", Encoded(qn::os::ImageFormat::Jpeg, 200), 200, 40},
        {"a.tif", Encoded(qn::os::ImageFormat::Tiff, 150), 150, 0},
        {"a.bmp", Bmp(Quadrants(16, 16)), 0, 0},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(Dir() / row.name, row.bytes);
        auto def = Definition(Dir() / row.name);
        ASSERT_EQ(def->LoadImage(), S_OK) << qn::ToUtf8(Text(def, &IQnDbImage::GetLoadMessage));
        LONG w = 0, h = 0, sx = 0, sy = 0;
        def->GetRasterWidth(&w);
        def->GetRasterHeight(&h);
        def->GetSrcSize(&sx, &sy);
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 16);
        EXPECT_EQ(sx, 16);
        EXPECT_EQ(sy, 16);
        // Starts at -1 so that the 0 expected for the BMP has to be written by the getter. A
        // missing resolution must not be replaced by some default.
        double dx = -1, dy = -1;
        def->GetXDPI(&dx);
        def->GetYDPI(&dy);
        EXPECT_NEAR(dx, row.dpi, 0.01);
        EXPECT_NEAR(dy, row.dpi, 0.01);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        def->get_LoadedFlag(&loaded);
        EXPECT_EQ(loaded, VARIANT_TRUE);

        auto ref = Place(def);
        auto dev = Draw(ref);
        // Device rows run down: world (30, 70) is the top-left quadrant.
        EXPECT_TRUE(Near(Pixel(dev, 30, 30), kQuadrant[0], row.tolerance));
        // The image fills device pixels 10 to 90 and its quadrants meet at 50, so 30 and 70 lie in
        // the middle of a quadrant, away from the seams.
        EXPECT_TRUE(Near(Pixel(dev, 70, 30), kQuadrant[1], row.tolerance));
        EXPECT_TRUE(Near(Pixel(dev, 30, 70), kQuadrant[2], row.tolerance));
        EXPECT_TRUE(Near(Pixel(dev, 5, 5), QnRGB(255, 255, 255), 0)) << "drawn outside its frame";
        // Takes this row's definition and placed image out, so the next format starts from an
        // empty sheet.
        stack->Undo();
    }
}

TEST_F(KernelImages, ADamagedOrMissingFileIsRefusedAndTheDefinitionStaysAsItWas) {
    Bytes png = Encoded(qn::os::ImageFormat::Png, 96);
    // Half a PNG still begins with a valid signature, so the damage shows only while decoding. The
    // garbage below is one repeated byte and fails at recognising the format.
    Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    Bytes garbage(300, 0x5A);
    WriteFile(Dir() / "good.png", png);
    WriteFile(Dir() / "half.png", truncated);
    WriteFile(Dir() / "noise.png", garbage);
    struct Row {
        const char* name;
        // A file that is there but cannot be decoded and a file that is not there give different
        // codes, so a caller can tell them apart.
        HRESULT want;
    } rows[] = {{"half.png", E_FAIL}, {"noise.png", E_FAIL}, {"missing.png", STG_E_FILENOTFOUND}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto def = Definition(Dir() / "good.png");
        ASSERT_EQ(def->LoadImage(), S_OK);
        // The snapshot is taken after the good load and holds the state the failed load has to
        // leave alone.
        ComPtr<IQnDbObject> before;
        QueryTo<IQnDbObject>(def.Get())->Clone(&before);
        // Another file named, then read: refused, the pixels and the sizes of the good one kept.
        def->put_Path(qn::Bstr(W(Dir() / row.name)).Get());
        EXPECT_EQ(def->LoadImage(), row.want);
        EXPECT_FALSE(Text(def, &IQnDbImage::GetLoadMessage).empty());
        LONG w = 0;
        def->GetRasterWidth(&w);
        EXPECT_EQ(w, 16);
        // The path was changed by the test itself, so it is put back before comparing. What is
        // left to differ would then be an effect of the refused load.
        def->put_Path(qn::Bstr(W(Dir() / "good.png")).Get());
        VARIANT_BOOL same = VARIANT_FALSE;
        QueryTo<IQnDbObject>(def.Get())->JudgeSame(before, &same);
        EXPECT_EQ(same, VARIANT_TRUE);
    }
    // A placed image of a definition that cannot be read draws its frame and nothing else.
    auto bad = Definition(Dir() / "noise.png");
    // Sets the flag without loading anything, so the placed image is drawn as if it had pixels to
    // show while its file cannot be decoded.
    bad->put_LoadedFlag(VARIANT_TRUE);
    auto ref = Place(bad);
    auto dev = Draw(ref);
    EXPECT_TRUE(Near(Pixel(dev, 50, 50), QnRGB(255, 255, 255), 0));
    // The left edge of the frame lies at x = 10, on the border between pixel columns 9 and 10. The
    // darker of the two is taken, so the test does not depend on how the line is rounded.
    EXPECT_LT(std::min(QnGetR(Pixel(dev, 9, 50)), QnGetR(Pixel(dev, 10, 50))), 200) << "the frame";
    VARIANT_BOOL exists = VARIANT_TRUE;
    bad->IsImageExist(&exists);
    // The flag alone does not make an image exist; this asks for actual pixels.
    EXPECT_EQ(exists, VARIANT_FALSE);
}

TEST_F(KernelImages, EmbeddedBytesSurviveTheFileWithoutTheImageFile) {
    const auto file = Dir() / "embedded.png";
    WriteFile(file, Encoded(qn::os::ImageFormat::Png, 300));
    auto def = Definition(file);
    def->SetName(qn::Bstr(L"photo").Get());
    // Set before loading, so that the load also keeps the bytes of the file.
    def->put_EmbedFlag(VARIANT_TRUE);
    ASSERT_EQ(def->LoadImage(), S_OK);
    ULONG n = 0;
    def->GetEmbeddedSize(&n);
    // The embedded bytes have the size of the file, so they are the encoded PNG and not the
    // decoded pixels, which would take 16 * 16 * 4 = 1024 bytes.
    EXPECT_EQ(n, std::filesystem::file_size(file));
    auto ref = Place(def);
    ref->put_Brightness(70);
    ref->SetClipEnabled(VARIANT_TRUE);

    const std::wstring drawing = W(Dir() / "embedded.nqf");
    ASSERT_EQ(db->Save(qn::Bstr(drawing).Get()), S_OK);
    // Removed after saving and before loading, which leaves the embedded bytes as the only source
    // of the picture.
    std::filesystem::remove(file);
    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->Load(qn::Bstr(drawing).Get()), S_OK);
    ComPtr<IQnDbObjMgr> images;
    loaded->GetImageDefMgr(&images);
    ComPtr<IQnDbObject> first;
    images->GetHead(&first);
    auto def2 = QueryTo<IQnDbImage>(first.Get());
    ASSERT_TRUE(def2);
    EXPECT_EQ(Text(def2, &IQnDbImage::GetName), L"photo");
    double dpi = 0;
    def2->GetXDPI(&dpi);
    // The resolution is asked for before anything has loaded the pixels, so it must come back with
    // the drawing itself.
    EXPECT_NEAR(dpi, 300, 0.01);
    // The loaded flag loads it from the embedded bytes when it is first asked for.
    VARIANT_BOOL on = VARIANT_FALSE;
    // CheckLoaded may load as a side effect, so it comes before the raster width is read.
    EXPECT_EQ(def2->CheckLoaded(&on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);
    LONG w = 0;
    def2->GetRasterWidth(&w);
    EXPECT_EQ(w, 16);
    // The placed image names the loaded definition and keeps its values.
    ComPtr<IQnDbPaper> paper;
    loaded->GetCurPaper(&paper);
    ComPtr<IQnDbBlockDef> space;
    paper->get_SpaceBlock(&space);
    ComPtr<IQnDbObject> o;
    // The space block is also an object manager, and the placed image is the only object put into
    // it, so the head is the one to check.
    QueryTo<IQnDbObjMgr>(space.Get())->GetHead(&o);
    auto ref2 = QueryTo<IQnDbImageRef>(o.Get());
    ASSERT_TRUE(ref2);
    ComPtr<IQnDbImage> named;
    ref2->GetImageDefinition(&named);
    // Compares pointers: the reference must lead to the definition in the manager and not to a
    // second one with equal content.
    EXPECT_EQ(named.Get(), def2.Get());
    LONG b = 0;
    ref2->get_Brightness(&b);
    EXPECT_EQ(b, 70);
}

TEST_F(KernelImages, ARelativePathIsTakenFromTheDrawingsFolder) {
    std::filesystem::create_directories(Dir() / "rel" / "pictures");
    WriteFile(Dir() / "rel" / "pictures" / "r.png", Encoded(qn::os::ImageFormat::Png, 96));
    // The drawing has to be saved first, because a relative path can start from its folder only
    // once it has one.
    ASSERT_EQ(db->Save(qn::Bstr(W(Dir() / "rel" / "drawing.nqf")).Get()), S_OK);
    auto def = Db<IQnDbImage>(DbKindImageDefinition);
    // The full path leads nowhere, so a successful load can only have used the relative one.
    def->put_Path(qn::Bstr(L"/nowhere/r.png").Get());
    def->put_RelativePath(qn::Bstr(L"./pictures/r.png").Get());
    def->put_RelativeFlag(VARIANT_TRUE);
    // The definition is put into the database before loading, since the folder to start from
    // belongs to that database's drawing.
    Place(def);
    EXPECT_EQ(def->LoadImage(), S_OK) << qn::ToUtf8(Text(def, &IQnDbImage::GetLoadMessage));
    def->put_RelativeFlag(VARIANT_FALSE);
    // With the flag off the full path counts again, although the relative path is still set and
    // still good.
    EXPECT_EQ(def->LoadImage(), STG_E_FILENOTFOUND);
}

TEST_F(KernelImages, ResampleChangesTheRasterAndGoesBack) {
    WriteFile(Dir() / "big.png", Encoded(qn::os::ImageFormat::Png, 96));
    auto def = Definition(Dir() / "big.png");
    // Before loading only the size is kept.
    ASSERT_EQ(def->Resample(4, 2), S_OK);
    // The sample size given earlier takes effect with the load: the 16 x 16 file becomes a raster
    // of 4 x 2.
    ASSERT_EQ(def->LoadImage(), S_OK);
    LONG w = 0, h = 0;
    // This is the wanted size; the raster getters below give the size the pixels really have. Both
    // must agree after the load.
    def->CalResample(&w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    def->GetRasterWidth(&w);
    def->GetRasterHeight(&h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // Zero for both sizes means no resampling. The width returns to 16, so the full picture must
    // still be obtainable after it was reduced.
    ASSERT_EQ(def->Resample(0, 0), S_OK);
    def->GetRasterWidth(&w);
    EXPECT_EQ(w, 16);
    // Refused are a negative size, a size with only one zero, and one far too large: 2^20 by 2^20
    // would be 2^40 pixels, more than a 32-bit count can hold.
    EXPECT_EQ(def->Resample(-1, 3), E_INVALIDARG);
    EXPECT_EQ(def->Resample(3, 0), E_INVALIDARG);
    EXPECT_EQ(def->Resample(1 << 20, 1 << 20), E_INVALIDARG);
    double pixel = 0, mm = 25.4;
    def->PixelToMM(0, VARIANT_FALSE, &pixel, &mm);
    // 25.4 mm is one inch, so the expected factor is 150 pixels per inch, although this file
    // stores 96.
    EXPECT_DOUBLE_EQ(pixel, 150);
}

TEST_F(KernelImages, TheDefinitionOperationIsUndoneAndRedoneExactly) {
    const auto file = Dir() / "op.png";
    WriteFile(file, Encoded(qn::os::ImageFormat::Png, 96));
    auto def = Definition(file);
    ASSERT_EQ(def->LoadImage(), S_OK);
    auto ref = Place(def);
    auto obj = QueryTo<IQnDbObject>(def.Get());
    ComPtr<IQnDbObject> start;
    // Taken after loading and placing, so the only difference from it later is what the operation
    // did.
    obj->Clone(&start);

    auto refs = Db<IQnDbObjColl>(DbKindObjColl);
    refs->AddTail(QueryTo<IQnDbObject>(ref.Get()), nullptr);
    auto op = Db<IQnDbOptImageDef>(DbKindOptImageDef);
    ASSERT_TRUE(op);
    op->put_DataBase(db);
    op->SetImageDefinition(def);
    // Three independent changes are asked for in one operation, embedding, the relative path and a
    // new sample size, so that one undo has to take back all of them.
    op->SetChangeEmbed(VARIANT_TRUE);
    op->SetChangeRelative(VARIANT_TRUE);
    op->SetResample(VARIANT_TRUE);
    op->SetResampleSize(8, 4);
    op->SetImageRefs(refs);
    auto t = Begin();
    ASSERT_EQ(t->AddOperation(op, 0), S_OK);
    ASSERT_EQ(t->Commit(0), S_OK);

    // Used after the commit, the undo and the redo. Each property is compared with the flag rather
    // than with a fixed value, so a change that is only partly undone or redone fails on the
    // property concerned.
    auto check = [&](bool changed) {
        VARIANT_BOOL embed = VARIANT_FALSE, rel = VARIANT_FALSE;
        def->get_EmbedFlag(&embed);
        def->get_RelativeFlag(&rel);
        ULONG bytes = 0;
        def->GetEmbeddedSize(&bytes);
        LONG w = 0;
        def->GetRasterWidth(&w);
        EXPECT_EQ(embed != VARIANT_FALSE, changed);
        EXPECT_EQ(rel != VARIANT_FALSE, changed);
        EXPECT_EQ(bytes != 0, changed);
        EXPECT_EQ(w, changed ? 8 : 16);
        VARIANT_BOOL same = VARIANT_FALSE;
        // Catches what the single checks above do not look at: after undo the definition must
        // equal the snapshot as a whole, after redo it must not.
        obj->JudgeSame(start, &same);
        EXPECT_EQ(same != VARIANT_FALSE, !changed);
    };
    check(true);
    ASSERT_EQ(stack->Undo(), S_OK);
    check(false);
    ASSERT_EQ(stack->Do(), S_OK);
    check(true);
    // The placed image shows the resampled raster.
    auto dev = Draw(ref);
    // The frame keeps its place when the raster shrinks from 16 x 16 to 8 x 4, so the same
    // quadrant is still red here. The small tolerance allows for averaged colours.
    EXPECT_TRUE(Near(Pixel(dev, 25, 25), kQuadrant[0], 8)) << std::hex << Pixel(dev, 25, 25);
}

TEST_F(KernelImages, AClipBoundaryLimitsWhatIsDrawn) {
    WriteFile(Dir() / "clip.png", Encoded(qn::os::ImageFormat::Png, 96));
    auto def = Definition(Dir() / "clip.png");
    ASSERT_EQ(def->LoadImage(), S_OK);
    auto ref = Place(def);
    // The right half of the frame (x from 50 to 90).
    auto pc = Db<IQnPointCurve>(DbKindPointCurve);
    pc->put_VertexCount(4);
    pc->SetVertex(0, Pt(50, 10));
    pc->SetVertex(1, Pt(90, 10));
    pc->SetVertex(2, Pt(90, 90));
    pc->SetVertex(3, Pt(50, 90));
    auto coll = Support<IQnGeCurveColl>(SupportKindCurveColl);
    coll->AddCurve(QueryTo<IGeCurve>(pc.Get()));
    // The kind 3 is refused although the curve is the very one accepted below as a rectangle, so
    // the refusal is about the kind.
    EXPECT_EQ(ref->SetClipBoundary(coll, 3), E_INVALIDARG);
    auto three = Support<IQnGeCurveColl>(SupportKindCurveColl);
    auto tri = Support<IQnPointCurve>(SupportKindPointCurve);
    tri->put_VertexCount(3);
    three->AddCurve(QueryTo<IGeCurve>(tri.Get()));
    EXPECT_EQ(ref->SetClipBoundary(three, QNCLIP_RECTANGLE), E_INVALIDARG) << "a rectangle of three vertices";
    // The two refused calls come first, so the boundary stored here is the first one the image
    // holds.
    ASSERT_EQ(ref->SetClipBoundary(coll, QNCLIP_RECTANGLE), S_OK);

    auto dev = Draw(ref);
    EXPECT_TRUE(Near(Pixel(dev, 30, 30), kQuadrant[0], 0)) << "not clipped while clipping is off";
    ref->SetClipEnabled(VARIANT_TRUE);
    // A new device is needed for each state, since drawing again on the old one would leave the
    // earlier pixels under the clipped image.
    dev = Draw(ref);
    EXPECT_TRUE(Near(Pixel(dev, 30, 30), QnRGB(255, 255, 255), 0));
    EXPECT_TRUE(Near(Pixel(dev, 70, 30), kQuadrant[1], 0));
    ComPtr<IBox> box;
    QueryTo<IQnDisplay>(ref.Get())->GetBox(&box);
    double x0, y0, z0, x1, y1, z1;
    box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    // The box follows the clipped part: its left side is 50 and no longer the 10 of the frame.
    EXPECT_DOUBLE_EQ(x0, 50);

    ComPtr<IQnGeCurveColl> back;
    LONG kind = 0;
    ASSERT_EQ(ref->GetClipBoundary(&back, &kind), S_OK);
    EXPECT_EQ(kind, QNCLIP_RECTANGLE);
    ComPtr<IGeCurve> c;
    back->GetAt(0, &c);
    // The boundary is handed back as curve entities, whatever kind of curve was passed in.
    EXPECT_TRUE(QueryTo<IQnDbPointCurve>(c.Get())) << "a point-curve entity";
    // Moving the image moves its boundary.
    auto v = Support<IVector>(SupportKindVector);
    // Shifts the image by 40 to the left, so the clipped box from 50 to 90 has to become 10 to 50.
    v->PutVec(-40, 0, 0);
    QueryTo<IQnDbEntity>(ref.Get())->Move(v);
    QueryTo<IQnDisplay>(ref.Get())->GetBox(&box);
    box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    EXPECT_DOUBLE_EQ(x0, 10);
    EXPECT_DOUBLE_EQ(x1, 50);
    // The kind for no boundary is accepted with a null collection, and the getter must then give
    // back null and that kind in place of the earlier values.
    EXPECT_EQ(ref->SetClipBoundary(nullptr, QNCLIP_NONE), S_OK);
    ref->GetClipBoundary(&back, &kind);
    EXPECT_FALSE(back);
    EXPECT_EQ(kind, QNCLIP_NONE);
}

TEST_F(KernelImages, DependentsAndTheInUseMarkReachTheDefinition) {
    WriteFile(Dir() / "dep.png", Encoded(qn::os::ImageFormat::Png, 96));
    auto def = Definition(Dir() / "dep.png");
    auto ref = Place(def);
    // A second definition of the same file with an image of its own. It must not be counted below,
    // because dependents go by the definition object and not by the path.
    auto other = Place(Definition(Dir() / "dep.png"));
    auto deps = Db<IQnDbObjColl>(DbKindObjColl);
    ASSERT_EQ(db->FillDependents(QueryTo<IQnDbObject>(def.Get()), QNSTATUS_LIVE, deps), S_OK);
    LONG n = 0;
    deps->GetCount(&n);
    ASSERT_EQ(n, 1);
    ComPtr<IQnDbObject> head;
    deps->GetHead(&head);
    EXPECT_EQ(head.Get(), QueryTo<IQnDbObject>(ref.Get()).Get());
    // A mark diffused from a placed image reaches the definition it shows.
    QueryTo<IQnDbObject>(ref.Get())->DiffuseStatus(QNSTATUS_MARK1, VARIANT_TRUE);
    VARIANT_BOOL marked = VARIANT_FALSE;
    QueryTo<IQnDbObject>(def.Get())->JudgeStatus(QNSTATUS_MARK1, &marked);
    EXPECT_EQ(marked, VARIANT_TRUE);
    // The mark is only a temporary flag on the object, so it is taken off again.
    QueryTo<IQnDbObject>(def.Get())->ClearStatus(QNSTATUS_MARK1);
}

TEST_F(KernelImages, ACopyIntoASecondDatabaseKeepsTheImageAndItsDefinition) {
    WriteFile(Dir() / "copy.png", Encoded(qn::os::ImageFormat::Png, 96));
    auto def = Definition(Dir() / "copy.png");
    def->put_EmbedFlag(VARIANT_TRUE);
    ASSERT_EQ(def->LoadImage(), S_OK);
    auto ref = Place(def);
    ComPtr<IQnDataBase> copy;
    ASSERT_EQ(db->Copy(nullptr, &copy), S_OK);
    auto draft = QueryTo<IQnDbDraft>(copy.Get());
    ComPtr<IQnDbObjMgr> images;
    draft->GetImageDefMgr(&images);
    LONG n = 0;
    images->GetCount(&n);
    ASSERT_EQ(n, 1);
    ComPtr<IQnDbObject> d2;
    images->GetHead(&d2);
    // The copy must be another object with the same content; JudgeSame below checks the second
    // half.
    EXPECT_NE(d2.Get(), QueryTo<IQnDbObject>(def.Get()).Get());
    VARIANT_BOOL same = VARIANT_FALSE;
    d2->JudgeSame(QueryTo<IQnDbObject>(def.Get()), &same);
    EXPECT_EQ(same, VARIANT_TRUE);
    auto deps = Db<IQnDbObjColl>(DbKindObjColl);
    // Asks the new database which objects show its own definition. A copied image still tied to
    // the old definition would give 0 here.
    draft->FillDependents(d2, QNSTATUS_LIVE, deps);
    deps->GetCount(&n);
    EXPECT_EQ(n, 1) << "the copied placed image shows the copied definition";
    // The copy draws from its own embedded bytes.
    std::filesystem::remove(Dir() / "copy.png");
    ComPtr<IQnDbObject> r2;
    deps->GetHead(&r2);
    auto dev = Draw(QueryTo<IQnDbImageRef>(r2.Get()));
    EXPECT_TRUE(Near(Pixel(dev, 70, 70), kQuadrant[3], 0));
    // White is also the colour of the empty background, so it is the blue quadrant that shows the
    // image was drawn from the embedded bytes.
    EXPECT_TRUE(Near(Pixel(dev, 30, 70), kQuadrant[2], 0));
}

// A cut unloads what the removed images alone showed, and undo loads it again.
TEST_F(KernelImages, RemovingImagesUnloadsTheDefinitionsNoOtherImageShows) {
    WriteFile(Dir() / "u1.png", Encoded(qn::os::ImageFormat::Png, 96));
    WriteFile(Dir() / "u2.png", Encoded(qn::os::ImageFormat::Png, 96));
    // The shared definition is shown by two images and the other by one. Cutting one image of each
    // leaves the shared one in use and the other without any image.
    auto shared = Definition(Dir() / "u1.png"), alone = Definition(Dir() / "u2.png");
    ASSERT_EQ(shared->LoadImage(), S_OK);
    ASSERT_EQ(alone->LoadImage(), S_OK);
    auto a = Place(shared), b = Place(shared), c = Place(alone);
    auto cut = Db<IQnDbObjColl>(DbKindObjColl);
    cut->AddTail(QueryTo<IQnDbObject>(a.Get()), nullptr);
    cut->AddTail(QueryTo<IQnDbObject>(c.Get()), nullptr);
    auto t = Begin();
    // Unloading comes before the removal, while the images to be cut are still in the drawing, and
    // in the same transaction, so one undo brings back both the images and their pixels.
    ASSERT_EQ(t->UnLoadImage(cut, 0), S_OK);
    ASSERT_EQ(t->RemoveDbObjects(cut, 0), S_OK);
    ASSERT_EQ(t->Commit(0), S_OK);
    // Also checks that the loaded flag and the presence of pixels agree, since unloading and undo
    // have to change the two together.
    auto loaded = [](IQnDbImage* d) {
        VARIANT_BOOL on = VARIANT_FALSE, exists = VARIANT_FALSE;
        d->get_LoadedFlag(&on);
        d->IsImageExist(&exists);
        EXPECT_EQ(on, exists);
        return exists != VARIANT_FALSE;
    };
    EXPECT_TRUE(loaded(shared)) << "still shown by the image left";
    EXPECT_FALSE(loaded(alone));
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_TRUE(loaded(alone));
    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_FALSE(loaded(alone));
    EXPECT_TRUE(loaded(shared));
}

TEST_F(KernelImages, AMemoryBitmapBecomesEmbeddedPng) {
    auto r = Quadrants(4, 4);
    auto def = Db<IQnDbImage>(DbKindImageDefinition);
    // An empty size is refused before the definition holds any image; the valid call then uses the
    // same buffer.
    EXPECT_EQ(def->FromBitmap(0, 4, r.pixels.data()), E_INVALIDARG);
    ASSERT_EQ(def->FromBitmap(4, 4, r.pixels.data()), S_OK);
    double dpi = -1;
    def->GetXDPI(&dpi);
    EXPECT_EQ(dpi, 0) << "a bitmap has no resolution of its own";
    def->put_EmbedFlag(VARIANT_TRUE);
    // There is no file to take bytes from, so they are made from the pixels. The embed flag is set
    // first.
    ASSERT_EQ(def->GetByteByImage(), S_OK);
    ComPtr<IQnDbObject> copy;
    QueryTo<IQnDbObject>(def.Get())->Clone(&copy);
    auto c = QueryTo<IQnDbImage>(copy.Get());
    // Dropping the pixels of the clone forces the next load to decode. No path was ever set, so
    // the embedded bytes are its only source.
    c->UnLoadImage();
    ASSERT_EQ(c->LoadImage(), S_OK) << "from the PNG bytes";
    LONG w = 0;
    c->GetRasterWidth(&w);
    EXPECT_EQ(w, 4);
    ComPtr<IQnDbImageRef> ref = Db<IQnDbImageRef>(DbKindImageReference);
    ref->SetImageDefinition(c);
    ref->SetFrameCorners(10, 10, 10, 90, 90, 90);
    // The placed image is drawn without being added to a database; the definition and the frame
    // are enough.
    auto dev = Draw(ref);
    // Each of the 4 x 4 source pixels covers 20 x 20 device pixels. The green quadrant spans x
    // from 50 to 90 and y from 10 to 50, which holds (70, 30).
    EXPECT_TRUE(Near(Pixel(dev, 70, 30), kQuadrant[1], 0));
}

}  // namespace
