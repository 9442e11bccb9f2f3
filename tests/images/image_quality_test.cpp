// The display-quality command: the selected placed images' definitions resampled to
// their largest placement anywhere in the drawing, at the definitions' own resolution,
// capped at the source, in one undo step.
#include "image_fixture.h"

namespace {

using namespace image_tests;

class ImageQuality : public ImageCommandTest {
protected:
    void Select(std::vector<ComPtr<IQnDbImageRef>> refs) {
        std::vector<ComPtr<IQnDbObject>> objs;
        for (auto& r : refs) objs.push_back(QueryTo<IQnDbObject>(r.Get()));
        Feed(Input::Objects(objs));
    }
    ComPtr<IQnOperationStack> Stack() {
        ComPtr<IQnOperationStack> s;
        session->GetOperationStack(&s);
        return s;
    }
};

// The larger placement decides, also when it lies on another sheet and was not selected:
// 300 dpi and 50.8 × 25.4 mm give 600 × 300 pixels; with no stored resolution 150 dpi
// applies (300 × 150). Undo goes back to the source's size.
TEST_F(ImageQuality, TheLargestPlacementDecidesTheSize) {
    struct Row {
        const char* file;
        double dpi;
        std::pair<LONG, LONG> size;
    };
    for (Row r : {Row{"q300.png", 300, {600, 300}}, Row{"q0.gif", 0, {300, 150}}}) {
        SCOPED_TRACE(r.file);
        auto d = AddDefinition(File(r.file, 1200, 600, r.dpi), qn::FromUtf8(r.file));
        auto small = Place(d, 0, 0, 25.4, 12.7);
        Place(d, 0, 0, 50.8, 25.4, LayoutSpace());
        const LONG before = UndoSteps();
        ASSERT_EQ(RunQuality(), S_OK);
        EXPECT_EQ(host->CurrentPrompt(), AppString(qn::images::kStrSelectImages));
        Select({small});
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(ResampleOf(d), r.size);
        LONG w = 0;
        d->GetRasterWidth(&w);
        EXPECT_EQ(w, r.size.first);
        EXPECT_EQ(UndoSteps(), before + 1);
        ASSERT_EQ(Stack()->Undo(), S_OK);
        EXPECT_EQ(ResampleOf(d), (std::pair<LONG, LONG>{0, 0}));
        d->GetRasterWidth(&w);
        EXPECT_EQ(w, 1200);
    }
}

// Two selected placements of one definition: both operations carry the same size, one
// undo step; a placement larger than the file's own size asks for no more pixels than the
// file has; turned placements measure along their sides.
TEST_F(ImageQuality, SeveralPlacementsAndTheSourceCap) {
    auto d = AddDefinition(File("s.png", 1200, 600, 300), L"S");   // 101.6 × 50.8 mm
    auto a = Place(d, 0, 0, 25.4, 12.7);
    auto b = Make<IQnDbImageRef>(DbKindImageReference);
    b->SetImageDefinition(d);
    b->SetFrameCorners(100 + 19.05, 0, 100, 0, 100, 76.2);   // turned: 76.2 wide, 19.05 high
    AddDirect(space, QueryTo<IQnDbObject>(b.Get()));
    ASSERT_EQ(RunQuality(), S_OK);
    Select({a, b});
    EXPECT_EQ(ResampleOf(d), (std::pair<LONG, LONG>{900, 225}));
    EXPECT_EQ(UndoSteps(), 1);

    auto huge = Place(d, 300, 0, 406.4, 203.2);
    ASSERT_EQ(RunQuality(), S_OK);
    Select({huge});
    EXPECT_EQ(ResampleOf(d), (std::pair<LONG, LONG>{1200, 600}));
    EXPECT_EQ(UndoSteps(), 2);
}

// Esc leaves everything as it was; a placement without size gets no operation and no
// undo step.
TEST_F(ImageQuality, EscapeAndPlacementsWithoutSize) {
    auto d = AddDefinition(File("e.png", 1200, 600, 300), L"E");
    auto ref = Place(d, 0, 0, 25.4, 12.7);
    ASSERT_EQ(RunQuality(), S_OK);
    Feed(Input::Escape());
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(host->LastExecuteState(), QNEXESTATE_END_NORMAL);
    EXPECT_EQ(ResampleOf(d), (std::pair<LONG, LONG>{0, 0}));
    EXPECT_EQ(UndoSteps(), 0);

    ASSERT_EQ(RunQuality(), S_OK);
    Select({ref});
    EXPECT_EQ(ResampleOf(d), (std::pair<LONG, LONG>{300, 150}));

    auto flat = AddDefinition(File("flat.png", 100, 100, 300), L"Flat");
    auto nothing = Make<IQnDbImageRef>(DbKindImageReference);
    nothing->SetImageDefinition(flat);
    nothing->SetFrameCorners(5, 5, 5, 5, 5, 5);
    AddDirect(space, QueryTo<IQnDbObject>(nothing.Get()));
    ASSERT_EQ(RunQuality(), S_OK);
    Select({nothing});
    EXPECT_EQ(UndoSteps(), 1);
    EXPECT_EQ(ResampleOf(flat), (std::pair<LONG, LONG>{0, 0}));
}

}  // namespace
