// The rules of the raster-image commands (images/image_rules.h) as case tables: accepted
// files, paths relative to the drawing, definition names, sizes and frames, the largest
// placement, the saved state of the insert command and the free-memory probe.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "image_rules.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/ui/service.h"

namespace {

using namespace qn::images;

// The extension is what follows the last dot of the last path component, compared without case. So
// "/p/a.png.txt" is judged by "txt" and refused, and "/p.png/a" has none, because its dot belongs
// to a folder. An empty path is simply not accepted.
TEST(ImageRules, AcceptedExtensionsAreTheEightFormatsInAnyCase) {
    struct Row {
        const wchar_t* path;
        bool accepted;
    };
    const Row rows[] = {
        {L"/p/a.bmp", true},  {L"/p/a.dib", true},    {L"/p/a.jpg", true},   {L"/p/a.jpeg", true},
        {L"/p/a.gif", true},  {L"/p/a.png", true},    {L"/p/a.tiff", true},  {L"/p/a.tif", true},
        {L"/p/A.JPG", true},  {L"/p/b.Tif", true},    {L"C:\\x\\y.PnG", true}, {L"/p/a.jfif", false},
        {L"/p/a", false},     {L"/p/a.png.txt", false}, {L"/p.png/a", false}, {L"", false},
    };
    for (const Row& r : rows) {
        // The trace names the row in a failure message; the expectation does not stop the loop, so
        // the rows after a failing one are still checked.
        SCOPED_TRACE(qn::ToUtf8(r.path));
        EXPECT_EQ(HasImageExtension(r.path), r.accepted);
    }
    // Only the last dot ends the stem, so "photo.final.png" keeps its inner dot. Backslashes
    // separate folders as well, as drawings can store drive paths.
    EXPECT_EQ(FileStem(L"/p/photo.final.png"), L"photo.final");
    EXPECT_EQ(FileStem(L"C:\\a\\x.png"), L"x");
    EXPECT_EQ(ImageNotFoundText(L"Missing", L"/p/a.jfif"), L"Missing: \"/p/a.jfif\" !");
    // The filter: the first entry named by the resource text, then the five formats.
    const auto entries = qn::ui::ParseFilter(ImageFileFilter(L"All images "));
    // This must stop the test on a wrong count, because the lines below index entries up to 5.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].first, L"All images (*.*)");
    // The combined pattern lists the same eight extensions the table above accepts. A format added
    // to one has to be added to the other, or the dialog and the check disagree.
    EXPECT_EQ(entries[0].second, L"*.bmp;*.dib;*.jpg;*.jpeg;*.gif;*.png;*.tiff;*.tif");
    EXPECT_EQ(entries[5].second, L"*.tiff;*.tif");
}

// Paths relative to the drawing's folder, POSIX paths first; drive paths of stored
// drawings compare their components without case.
TEST(ImageRules, RelativePathsFromTheDrawingsFolder) {
    struct Row {
        const wchar_t* image;
        const wchar_t* drawing;
        const wchar_t* relative;
    };
    // The drawing's own file name does not count, only its folder. For "/a/c/x.png" and the folder
    // "/a/b" the common part is "/a"; leaving "b" gives one "..", then "c/x.png" follows. With
    // nothing to leave, the result starts with "./" instead.
    const Row rows[] = {
        {L"/a/c/x.png", L"/a/b/d.nqf", L"../c/x.png"},
        {L"/a/b/x.png", L"/a/b/d.nqf", L"./x.png"},
        {L"/a/b/pics/x.png", L"/a/b/d.nqf", L"./pics/x.png"},
        {L"/x.png", L"/a/b/d.nqf", L"../../x.png"},
        {L"/a/x.png", L"/d.nqf", L"./a/x.png"},
        {L"/A/b/x.png", L"/a/b/d.nqf", L"../../A/b/x.png"},   // POSIX names keep their case
        {L"C:\\a\\c\\x.png", L"C:\\a\\b\\d.nqf", L"../c/x.png"},
        {L"C:\\A\\B\\x.png", L"c:\\a\\b\\d.nqf", L"./x.png"},
        // No common root, or no drawing: the path as it is.
        {L"D:\\x.png", L"C:\\a\\d.nqf", L"D:\\x.png"},
        {L"C:\\x.png", L"/a/d.nqf", L"C:\\x.png"},
        {L"/a/x.png", L"", L"/a/x.png"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(qn::ToUtf8(r.image) + " from " + qn::ToUtf8(r.drawing));
        // Relative results use forward slashes even when both inputs are drive paths with
        // backslashes; a path that cannot be related keeps its own separators.
        EXPECT_EQ(MakeRelativeImagePath(r.image, r.drawing), r.relative);
    }
    // Sharing nothing but the root "/" is enough for POSIX paths.
    EXPECT_TRUE(CanRelateToDrawing(L"/a/x.png", L"/b/d.nqf", true));
    EXPECT_FALSE(CanRelateToDrawing(L"/a/x.png", L"/b/d.nqf", false));   // never saved
    EXPECT_FALSE(CanRelateToDrawing(L"D:\\x.png", L"C:\\d.nqf", true));    // another drive
    // The mark goes together with its colon and the tab after it; text without the mark comes back
    // unchanged.
    EXPECT_EQ(StripNoRelativeMark(L"No relative:\t./x.png", L"No relative"), L"./x.png");
    EXPECT_EQ(StripNoRelativeMark(L"./x.png", L"No relative"), L"./x.png");
}

// A definition that already refers to the same file, compared without case, wins over any clash,
// and its name is kept. Otherwise a name that contains the stem, with case respected, forces a
// counter one above the highest number found: "photo" and "photo_3" give 4, while "myphoto_x"
// carries no number and gives 1.
TEST(ImageRules, NewDefinitionsGetNamesNoOtherUses) {
    struct Row {
        const char* what;
        std::vector<DefinitionEntry> defs;
        bool keep;
        std::wstring stem;
        int counter;
    };
    const Row rows[] = {
        {"empty drawing", {}, true, L"photo", 0},
        {"only photo", {{L"/o/other.png", L"photo"}}, false, L"photo", 1},
        {"photo and photo_3", {{L"/o/a.png", L"photo"}, {L"/o/b.png", L"photo_3"}}, false, L"photo", 4},
        {"a name holding the stem", {{L"/o/a.png", L"myphoto_x"}}, false, L"photo", 1},
        {"another case is no clash", {{L"/o/a.png", L"PHOTO"}}, true, L"photo", 0},
        {"the file itself keeps its definition's name",
         {{L"/o/a.png", L"photo_7"}, {L"/P/PHOTO.PNG", L"Holiday"}}, true, L"Holiday", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const NameCheck c = CheckImageName(r.defs, L"/P/photo.png");
        EXPECT_EQ(c.keep, r.keep);
        EXPECT_EQ(c.stem, r.stem);
        // The counter is compared only where a new name is needed; for a kept name it is not part
        // of the expected result.
        if (!r.keep) EXPECT_EQ(c.counter, r.counter);
    }
    EXPECT_EQ(SuggestedImageName(L"photo", 4), L"photo_4");

    // The name dialog's refusals: empty, a stem of a referenced file or a definition's
    // name, without regard to case.
    const std::vector<DefinitionEntry> drawing{{L"/p/photo.png", L"photo"}, {L"/p/scan.tif", L"Site plan"}};
    struct Refusal {
        const wchar_t* name;
        UINT refusal;
    };
    // A refusal of 0 means the name is accepted. The comparison takes the whole trimmed name, so
    // "photo_1" passes beside "photo", yet "  scan " is refused through the file scan.tif,
    // although that definition is called "Site plan". This check ignores case, unlike
    // CheckImageName above.
    for (const Refusal& r : {Refusal{L"photo_1", 0}, Refusal{L"PHOTO", kStrNameTaken}, Refusal{L"  scan ", kStrNameTaken},
                             Refusal{L"site PLAN", kStrNameTaken}, Refusal{L"", kStrNameEmpty},
                             Refusal{L"   ", kStrNameEmpty}, Refusal{L"Site plan 2", 0}}) {
        SCOPED_TRACE(qn::ToUtf8(r.name));
        EXPECT_EQ(RefuseImageName(r.name, drawing), r.refusal);
    }
    EXPECT_EQ(TrimName(L"  a b \t"), L"a b");

    // A separate copy: stem, "_", the GUID's 32 hex digits; the same folder and extension.
    const GUID id = qn::guid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    const std::wstring name = UniqueCopyName(L"/p/photo.png", id);
    EXPECT_EQ(name, L"photo_0A1B2C3D4E5F60718293A4B5C6D7E8F9");
    EXPECT_EQ(UniqueCopyPath(L"/p/photo.png", name), L"/p/photo_0A1B2C3D4E5F60718293A4B5C6D7E8F9.png");
    // A source path without a folder gives a bare file name, with no separator put in front.
    EXPECT_EQ(UniqueCopyPath(L"photo.png", L"n"), L"n.png");
    // The arguments are strings and fill the placeholders in order, "%d" included; "%%" gives one
    // percent sign.
    EXPECT_EQ(FormatMessageText(L"Detach \"%s\"? %d%%", {L"/p/a.png", L"3"}), L"Detach \"/p/a.png\"? 3%");
}

// Millimetres are pixels × 25.4 / dpi: 150 × 25.4 / 300 = 12.7. A resolution of zero or NaN falls
// back to the default, so 300 pixels become 300 × 25.4 / 150 = 50.8.
TEST(ImageRules, SizesBetweenPixelsAndMillimetres) {
    // 300 × 150 pixels at 300 dpi; at 0 dpi the default 150 applies.
    EXPECT_DOUBLE_EQ(PixelsToMm(300, 300), 25.4);
    EXPECT_DOUBLE_EQ(PixelsToMm(150, 300), 12.7);
    EXPECT_DOUBLE_EQ(PixelsToMm(300, 0), 50.8);
    EXPECT_DOUBLE_EQ(PixelsToMm(150, 0), 25.4);
    EXPECT_DOUBLE_EQ(PixelsToMm(150, std::numeric_limits<double>::quiet_NaN()), 25.4);
    EXPECT_DOUBLE_EQ(MmToPixels(50.8, 300), 600);
    EXPECT_DOUBLE_EQ(MmToPixels(50.8, 0), 300);
    // Resample sizes: rounded, at least one pixel, never more than the source.
    struct Row {
        double wanted;
        LONG source, size;
    };
    // A source of 0 sets no cap, so 800 stays 800. Infinity ends at the source's 10 pixels, and a
    // negative wish is raised to 1.
    for (Row r : {Row{599.5, 1200, 600}, Row{599.49, 1200, 599}, Row{2400, 1200, 1200}, Row{0.2, 1200, 1},
                  Row{-5, 1200, 1}, Row{800, 0, 800}, Row{std::numeric_limits<double>::infinity(), 10, 10}}) {
        SCOPED_TRACE(r.wanted);
        EXPECT_EQ(ResamplePixels(r.wanted, r.source), r.size);
    }
}

// The insertion point is the upper left corner, and angles turn counterclockwise. At 0° the 30 mm
// height runs down to (10, -10) and the 40 mm width right to (50, 20). At 90° the width runs up to
// (10, 60) and the height right to (40, 20).
TEST(ImageRules, TheFrameHangsFromTheInsertionPointAndTurnsAboutIt) {
    struct Row {
        double angleDeg, scale;
        Point2 ll, ur;
    };
    const Point2 at{10, 20};
    // A 40 × 30 mm image.
    for (Row r : {Row{0, 1, {10, -10}, {50, 20}}, Row{0, 0.5, {10, 5}, {30, 20}}, Row{90, 1, {40, 20}, {10, 60}},
                  Row{180, 2, {10, 80}, {-70, 20}}, Row{270, 1, {-20, 20}, {10, -20}}}) {
        SCOPED_TRACE(r.angleDeg);
        const ImageFrame f = ComputeImageFrame(at, 40, 30, r.scale, r.angleDeg * std::numbers::pi / 180);
        // The insertion point is expected back exactly; the other two corners depend on sine and
        // cosine and need a tolerance.
        EXPECT_EQ(f.upperLeft.x, 10);
        EXPECT_EQ(f.upperLeft.y, 20);
        EXPECT_NEAR(f.lowerLeft.x, r.ll.x, 1e-9);
        EXPECT_NEAR(f.lowerLeft.y, r.ll.y, 1e-9);
        EXPECT_NEAR(f.upperRight.x, r.ur.x, 1e-9);
        EXPECT_NEAR(f.upperRight.y, r.ur.y, 1e-9);
    }
    // The scale is the distance between the points divided by the image's length: 50 / 25 = 2. A
    // length of 0 gives 0 instead of a division by zero, and IsPlaceableSize refuses that value.
    EXPECT_DOUBLE_EQ(ScaleFromPoint({0, 0}, {30, 40}, 25), 2.0);
    EXPECT_EQ(ScaleFromPoint({0, 0}, {30, 40}, 0), 0);
    // The angle runs from the first point to the second, and straight down is 270, not -90.
    EXPECT_NEAR(AngleDegreesTo({1, 1}, {1, 0}), 270, 1e-12);
    EXPECT_NEAR(AngleDegreesTo({1, 1}, {2, 2}), 45, 1e-12);
    EXPECT_FALSE(IsPlaceableSize(0));
    EXPECT_FALSE(IsPlaceableSize(-1));
    EXPECT_FALSE(IsPlaceableSize(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(IsPlaceableSize(1e-6));

    // The largest placement: width and height may come from different placements.
    const ImageFrame a = ComputeImageFrame({0, 0}, 10, 40, 1, 0.5);
    const ImageFrame b = ComputeImageFrame({5, 5}, 30, 20, 1, 2.0);
    // The frames are turned by 0.5 and 2 radians, yet the result is exactly their side lengths:
    // sizes are measured along the sides, not as upright bounding boxes. The width 30 comes from
    // b, the height 40 from a.
    const Placement p = LargestPlacement({a, b});
    EXPECT_TRUE(p.found);
    EXPECT_NEAR(p.width, 30, 1e-9);
    EXPECT_NEAR(p.height, 40, 1e-9);
    EXPECT_FALSE(LargestPlacement({}).found);
    EXPECT_FALSE(LargestPlacement({ImageFrame{}}).found);   // no size
}

TEST(ImageRules, TheInsertStateRoundTripsAndRefusesWhatMakesNoSense) {
    InsertState s;
    s.resample = 1, s.pointOnScreen = 0, s.scaleOnScreen = 1, s.angleOnScreen = 1;
    s.x = 12.5, s.y = -3, s.scale = 0.25, s.angle = 30;
    s.preview = 0, s.newCopy = 1;
    const auto bytes = EncodeInsertState(s);
    // The size has to hold before the fixed offsets below are read.
    ASSERT_EQ(bytes.size(), kInsertStateBytes);
    InsertState back;
    ASSERT_TRUE(DecodeInsertState(bytes.data(), bytes.size(), &back));
    // Comparing the encoded bytes covers all stored fields at once.
    EXPECT_EQ(EncodeInsertState(back), bytes);
    EXPECT_EQ(back.scale, 0.25);
    EXPECT_EQ(back.newCopy, 1);
    // The stream's layout: four int32, four doubles, two int32, little-endian.
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[4], 0);
    double x = 0;
    // The double x starts after four int32 values, 4 × 4 = 16 bytes; copying it out avoids reading
    // a double through a byte pointer.
    std::memcpy(&x, bytes.data() + 16, 8);
    EXPECT_EQ(x, 12.5);

    struct Bad {
        const char* what;
        std::size_t offset;
        double value;   // a double at an offset of the doubles, else an int32
    };
    // Each row damages one field: offset 4 is the second switch, 16 is x, 32 is the scale (16 + 2
    // × 8), and 52 the last int32 (48 + 4).
    for (Bad b : {Bad{"switch of 2", 4, 2}, Bad{"x not finite", 16, std::numeric_limits<double>::quiet_NaN()},
                  Bad{"scale 0", 32, 0}, Bad{"scale negative", 32, -1}, Bad{"new copy of -1", 52, -1}}) {
        SCOPED_TRACE(b.what);
        auto damaged = bytes;
        if (b.offset >= 16 && b.offset < 48) {
            std::memcpy(damaged.data() + b.offset, &b.value, 8);
        } else {
            const std::int32_t v = static_cast<std::int32_t>(b.value);
            std::memcpy(damaged.data() + b.offset, &v, 4);
        }
        // The target starts with known values, because a failed decode must leave it untouched
        // rather than half filled.
        InsertState kept = s;
        EXPECT_FALSE(DecodeInsertState(damaged.data(), damaged.size(), &kept));
        EXPECT_EQ(EncodeInsertState(kept), bytes);
    }
    InsertState kept;
    // One byte too few is refused, as is a null pointer with length 0.
    EXPECT_FALSE(DecodeInsertState(bytes.data(), bytes.size() - 1, &kept));
    EXPECT_FALSE(DecodeInsertState(nullptr, 0, &kept));
}

TEST(ImageRules, FreeMemoryIsWhatThisMachineHasAvailable) {
    // The value comes from MemAvailable, not MemFree, and a kB counts as 1024 bytes.
    EXPECT_EQ(ParseMemAvailable("MemTotal:  16000000 kB\nMemFree:  1000 kB\nMemAvailable:   204800 kB\n"),
              std::optional<std::uint64_t>(204800ull * 1024));
    // A missing line, a missing number, another unit and a number too large for 64 bits all give
    // no value, so a caller can tell "unknown" from "no memory left".
    EXPECT_EQ(ParseMemAvailable("MemTotal: 1 kB\n"), std::nullopt);
    EXPECT_EQ(ParseMemAvailable("MemAvailable: kB\n"), std::nullopt);
    EXPECT_EQ(ParseMemAvailable("MemAvailable: 12 MB\n"), std::nullopt);
    EXPECT_EQ(ParseMemAvailable("MemAvailable: 99999999999999999999999 kB\n"), std::nullopt);
    // The limit is 100 × 2^20 bytes and is itself not low; one step of 2^20 below it is.
    EXPECT_TRUE(IsLowOnMemory(99ull << 20));
    EXPECT_FALSE(IsLowOnMemory(100ull << 20));
    // This machine: /proc/meminfo is there and says something.
    const auto here = AvailableMemoryBytes();
    // The value is dereferenced next, so the test has to stop here if there is none.
    ASSERT_TRUE(here.has_value());
    EXPECT_GT(*here, 0u);
}

}  // namespace
