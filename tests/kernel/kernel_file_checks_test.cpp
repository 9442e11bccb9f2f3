// What a drawing file must be to load: finite numbers, a sound structure, distinct names;
// a refused file says what is wrong and leaves the drawing as it was. Texts beyond
// U+FFFF cross a file whole; arcs of any sweep have a bounded outline.
#include "kernel_file_bytes.h"
#include "kernel_fixture.h"

#include "qn/kernel/content.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace kt;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDegree = M_PI / 180;

class FileChecks : public KernelTest {
protected:
    // The current sheet's space (the model's).
    void Add(IQnDbObject* o) {
        auto t = Begin();
        t->AddDbObject(o, 0, -1);
        t->Commit(0);
    }
    ComPtr<IQnDbObject> AddLayer(const std::wstring& name) {
        auto layer = Db<IQnLayer>(DbKindLayer);
        layer->put_Name(qn::Bstr(name).Get());
        auto o = QueryTo<IQnDbObject>(layer.Get());
        Add(o);
        return o;
    }
    ComPtr<IQnDbObject> AddBlock(const std::wstring& name) {
        auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
        def->put_Name(qn::Bstr(name).Get());
        auto o = QueryTo<IQnDbObject>(def.Get());
        Add(o);
        return o;
    }
    // A drawing that refuses to load the file keeps its content and says why.
    void ExpectRefused(IStorage* file, const std::string& why) {
        auto target = Db<IQnDbDraft>(DbKindDraftDatabase);
        ASSERT_EQ(target->Init(), S_OK);
        ComPtr<IQnDbPaper> model;
        target->GetModelPaper(&model);
        EXPECT_EQ(target->LoadFromStorage(file), STG_E_DOCFILECORRUPT);
        const std::string fault = qn::kernel::LoadFault(target);
        EXPECT_NE(fault.find(why), std::string::npos) << "the fault says: " << fault;
        ComPtr<IQnDbPaper> still;
        target->GetModelPaper(&still);
        EXPECT_EQ(still.Get(), model.Get()) << "the drawing changed";
    }
};

size_t FirstOf(const Saved& s, LONG kind, std::uint32_t tag = UINT32_MAX, size_t skip = 0) {
    for (size_t i = 0; i < s.recs.size(); ++i)
        if (s.recs[i].kind == static_cast<std::uint32_t>(kind) && (tag == UINT32_MAX || s.recs[i].tag == tag) && skip-- == 0)
            return i;
    ADD_FAILURE() << "no record of kind " << kind;
    return 0;
}
// Offset of a payload byte of record i, and the end of its payload.
size_t Payload(const Saved& s, size_t i, size_t off) { return s.recs[i].at + 24 + off; }
size_t PayloadEnd(const Saved& s, size_t i) { return s.recs[i].at + 24 + U32(s.body, s.recs[i].at + 20); }

}  // namespace

// Each row damages one file of a small drawing (two sheets, a layer, a block, a bulged
// polyline, a circle) in one way; every damaged file is refused with its reason.
TEST_F(FileChecks, DamagedFilesAreRefusedWithWhatIsWrong) {
    AddLayer(L"Walls");
    AddBlock(L"B");
    auto pl = Line(0, 0, 10, 0);
    QueryTo<IQnPolyline>(pl.Get())->SetBulge(0, 0.5);
    Add(pl);
    auto circle = Db<IQnGeCircle>(DbKindCircle);
    circle->put_Radius(2);
    Add(QueryTo<IQnDbObject>(circle.Get()));
    const Saved s = Save(db);
    ASSERT_TRUE(s.mem);
    {
        auto good = Db<IQnDbDraft>(DbKindDraftDatabase);
        ASSERT_EQ(good->LoadFromStorage(s.mem), S_OK) << qn::kernel::LoadFault(good);
        EXPECT_EQ(qn::kernel::LoadFault(good), "");
    }
    const size_t line = FirstOf(s, DbKindPolyline), circ = FirstOf(s, DbKindCircle);
    const size_t sheet1 = FirstOf(s, DbKindPaper), sheet2 = FirstOf(s, DbKindPaper, UINT32_MAX, 1);
    const size_t block = FirstOf(s, DbKindBlockDef, 2), space1 = FirstOf(s, DbKindBlockDef, 0);
    const std::vector<std::uint8_t> settings = StreamBytes(s.mem, L"QnSettings");
    using Patch = std::function<void(std::vector<std::uint8_t>& objects, std::vector<std::uint8_t>& settings)>;
    struct Case {
        const char* what;
        Patch patch;
        std::string why;
    } cases[] = {
        {"a vertex that is not a number", [&](auto& o, auto&) { PutDouble(o, Payload(s, line, 36), kNaN); },
         "in geom: a number is not finite"},
        {"an infinite bulge", [&](auto& o, auto&) { PutDouble(o, Payload(s, line, 60), kInf); }, "not finite"},
        {"an infinite line width", [&](auto& o, auto&) { PutDouble(o, Payload(s, line, 12), -kInf); },
         "in attr.lineWidth: a number is not finite"},
        {"a radius that is not a number", [&](auto& o, auto&) { PutDouble(o, Payload(s, circ, 56), kNaN); },
         "in radius: a number is not finite"},
        {"a negative radius", [&](auto& o, auto&) { PutDouble(o, Payload(s, circ, 56), -1); }, "the radius is negative"},
        {"two sheets sharing one space block",
         [&](auto& o, auto&) { Put32(o, PayloadEnd(s, sheet2) - 4, U32(s.body, PayloadEnd(s, sheet1) - 4)); },
         "shares its space block"},
        {"a sheet's space that is a named block",
         [&](auto& o, auto&) { Put32(o, PayloadEnd(s, sheet1) - 4, static_cast<std::uint32_t>(block + 1)); },
         "space block is a named block"},
        {"a sheet held by the default manager", [&](auto& o, auto&) { Put32(o, s.recs[sheet2].at + 4, 6); },
         "held by another manager"},
        {"a current sheet outside the sheet table",
         [&](auto&, auto& set) { Put32(set, 12, static_cast<std::uint32_t>(space1 + 1)); },
         "the current sheet is outside the sheet table"},
        {"a current layer that is a block", [&](auto&, auto& set) { Put32(set, 0, static_cast<std::uint32_t>(block + 1)); },
         "the current layer is no layer"},
        {"a reference past the last record", [&](auto& o, auto&) { Put32(o, Payload(s, line, 0), 100000); },
         "in attr.layer: a reference names no record"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + ": " + cases[i].what);
        auto objects = s.body;
        auto set = settings;
        cases[i].patch(objects, set);
        ComPtr<IStorage> file = WithObjects(s.bytes, objects);
        ASSERT_TRUE(file);
        if (set != settings) file = WithStream(s.bytes, L"QnSettings", set);
        ASSERT_TRUE(file);
        ExpectRefused(file, cases[i].why);
    }
}

// Two layers or two blocks of one name (without regard to case) cannot both be found by
// it: such a file is refused, and names that differ only beyond U+FFFF are two names.
TEST_F(FileChecks, DuplicateLayerAndBlockNamesAreRefused) {
    struct Case {
        const char* what;
        std::wstring a, b;
        bool layers;
        const char* why;   // null: the file loads
    } cases[] = {
        {"layers of one name", L"Dup", L"dUP", true, "two layers named"},
        {"blocks of one name", L"Frame", L"FRAME", false, "two block definitions named"},
        {"layers apart beyond U+FFFF", L"A\U0001F600", L"A\U0001F601", true, nullptr},
        {"blocks apart beyond U+FFFF", L"B\U0001F600", L"B\U0001F601", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IQnDocument> d;
        ASSERT_EQ(server->CreateDocument(nullptr, &d), S_OK);
        ComPtr<IQnDataBase> base;
        d->GetDataBase(&base);
        auto draft = QueryTo<IQnDbDraft>(base.Get());
        ComPtr<IQnDbObjMgr> table;
        if (c.layers) draft->GetLayerMgr(&table);
        else draft->GetBlockDefMgr(&table);
        for (const std::wstring& name : {c.a, c.b}) {
            auto o = Db<IQnDbObject>(c.layers ? DbKindLayer : DbKindBlockDef);
            if (c.layers) QueryTo<IQnLayer>(o.Get())->put_Name(qn::Bstr(name).Get());
            else QueryTo<IQnDbBlockDef>(o.Get())->put_Name(qn::Bstr(name).Get());
            o->SetStatus(QNSTATUS_LIVE);
            table->AddTail(o, nullptr);
        }
        const Saved s = Save(draft);
        ASSERT_TRUE(s.mem);
        if (c.why) {
            ExpectRefused(s.mem, c.why);
        } else {
            auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
            ASSERT_EQ(loaded->LoadFromStorage(s.mem), S_OK) << qn::kernel::LoadFault(loaded);
            ComPtr<IQnDbObjMgr> t2;
            if (c.layers) loaded->GetLayerMgr(&t2);
            else loaded->GetBlockDefMgr(&t2);
            for (const std::wstring& name : {c.a, c.b}) {
                ComPtr<IQnDbObject> found;
                ASSERT_EQ(t2->FindByName(qn::Bstr(name).Get(), &found), S_OK);
                qn::Bstr got;
                if (c.layers) QueryTo<IQnLayer>(found.Get())->get_Name(got.Out());
                else QueryTo<IQnDbBlockDef>(found.Get())->get_Name(got.Out());
                EXPECT_EQ(got.Str(), name);
            }
        }
        server->CloseDocument(d);
    }
}

// Characters beyond U+FFFF are written as surrogate pairs (a text's count is of UTF-16
// units) and read back as the characters they were.
TEST_F(FileChecks, TextsBeyondTheBasicPlaneCrossAFile) {
    const std::wstring name = L"A\U0001F600", words = L"\U0001F600 smile \U00010348 x";
    AddLayer(name);
    auto text = Db<IQnDbText>(DbKindText);
    ASSERT_EQ(text->SetString(qn::Bstr(words).Get(), 1), S_OK);
    auto named = Db<IQnNamedValue>(DbKindNamedData);
    named->put_Owner(qn::Bstr(L"owner\U0001F4A1").Get());
    named->put_Name(qn::Bstr(L"key\U0001F511").Get());
    named->put_Value(*qn::Variant::FromString(L"value \U0001F600"));
    auto textObj = QueryTo<IQnDbObject>(text.Get());
    textObj->AddExtDataObj(QueryTo<IQnDbObject>(named.Get()));
    Add(textObj);
    const Saved s = Save(db);
    ASSERT_TRUE(s.mem);
    // The layer's name: 3 units, the face as the pair D83D DE00.
    const size_t layer = FirstOf(s, DbKindLayer, 3, 1);
    EXPECT_EQ(U32(s.body, Payload(s, layer, 0)), 3u);
    EXPECT_EQ(U32(s.body, Payload(s, layer, 6)), 0xDE00D83Du);

    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->LoadFromStorage(s.mem), S_OK) << qn::kernel::LoadFault(loaded);
    ComPtr<IQnDbObjMgr> layers;
    loaded->GetLayerMgr(&layers);
    ComPtr<IQnDbObject> l;
    ASSERT_EQ(layers->FindByName(qn::Bstr(name).Get(), &l), S_OK);
    ComPtr<IQnDbPaper> model;
    loaded->GetModelPaper(&model);
    ComPtr<IQnDbBlockDef> space;
    model->get_SpaceBlock(&space);
    ComPtr<IQnDbObject> t2;
    QueryTo<IQnDbObjMgr>(space.Get())->GetTail(&t2);
    qn::Bstr got;
    QueryTo<IQnDbText>(t2.Get())->GetString(1, got.Out());
    EXPECT_EQ(got.Str(), words);
    ComPtr<IQnDbObject> n2;
    ASSERT_EQ(t2->GetExtDataObj(qn::Bstr(L"owner\U0001F4A1").Get(), qn::Bstr(L"key\U0001F511").Get(), &n2), S_OK);
    qn::Variant v;
    QueryTo<IQnNamedValue>(n2.Get())->get_Value(v.Out());
    ASSERT_EQ(v.Type(), VT_BSTR);
    EXPECT_EQ(qn::ToWString(v->bstrVal), L"value \U0001F600");
}

// An arc's outline takes at most a turn whatever its angles (a sweep of 10^9 degrees made
// 10^8 points), in the drawing and in a file; angles that are not finite are refused.
TEST_F(FileChecks, ArcsOfAnySweepHaveABoundedOutline) {
    struct Case {
        double start, end;   // degrees
        double sweep;        // the sweep the outline covers, in degrees
    } cases[] = {
        {0, 90, 90}, {350, 10, 20}, {0, 360, 360}, {0, 3600000000.0, -1}, {0, 1e11, -1}, {1e12, -1e12, -1}, {45, 45, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("arc from " + std::to_string(c.start) + " to " + std::to_string(c.end));
        auto arc = Db<IQnGeArc>(DbKindArc);
        ASSERT_EQ(arc->put_Radius(1), S_OK);
        ASSERT_EQ(arc->put_StartAngle(c.start * kDegree), S_OK);
        ASSERT_EQ(arc->put_EndAngle(c.end * kDegree), S_OK);
        double length = -1;
        ASSERT_EQ(QueryTo<IGeCurve>(arc.Get())->GetLength(&length), S_OK);
        EXPECT_LE(length, 2 * M_PI + 1e-9);
        if (c.sweep >= 0) EXPECT_NEAR(length, c.sweep * kDegree, 0.01);
    }
    auto arc = Db<IQnGeArc>(DbKindArc);
    EXPECT_EQ(arc->put_EndAngle(kNaN), E_INVALIDARG);
    EXPECT_EQ(arc->put_StartAngle(kInf), E_INVALIDARG);
    EXPECT_EQ(arc->put_Radius(kNaN), E_INVALIDARG);
    EXPECT_EQ(arc->put_Radius(-1), E_INVALIDARG);

    // A file whose arc ends at 10^300 radians opens at once with a bounded outline.
    arc->put_Radius(3);
    Add(QueryTo<IQnDbObject>(arc.Get()));
    Saved s = Save(db);
    ASSERT_TRUE(s.mem);
    auto objects = s.body;
    PutDouble(objects, Payload(s, FirstOf(s, DbKindArc), 72), 1e300);
    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->LoadFromStorage(WithObjects(s.bytes, objects)), S_OK) << qn::kernel::LoadFault(loaded);
    ComPtr<IQnDbPaper> model;
    loaded->GetModelPaper(&model);
    ComPtr<IQnDbBlockDef> space;
    model->get_SpaceBlock(&space);
    ComPtr<IQnDbObject> a2;
    QueryTo<IQnDbObjMgr>(space.Get())->GetTail(&a2);
    double end = 0, length = -1;
    QueryTo<IQnGeArc>(a2.Get())->get_EndAngle(&end);
    EXPECT_EQ(end, 1e300);
    QueryTo<IGeCurve>(a2.Get())->GetLength(&length);
    EXPECT_LE(length, 3 * 2 * M_PI + 1e-9);

    // A direction asked for far outside the curve's parameter range is the end's.
    double angle = -1;
    EXPECT_EQ(QueryTo<IGeCurve>(Line(0, 0, 1, 1).Get())->GetDirAngle(1e30, &angle), S_OK);
    EXPECT_NEAR(angle, M_PI / 4, 1e-12);
}

// The drawing files the fuzzer found arc faults with (tests/kernel/fixtures): the one whose
// end angle is not a number is refused with the reason, the others open with an arc of
// at most one turn.
TEST_F(FileChecks, ArcFilesTheFuzzerFoundOpenBoundedOrAreRefused) {
    struct Case {
        const char* file;
        const char* why;   // null: it opens
    } cases[] = {
        {"arc-nan-end.nqf", "in end: a number is not finite"},
        {"arc-sweep-beyond-int.nqf", nullptr},
        {"arc-huge-sweep.nqf", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(QN_SOURCE_DIR) + "/tests/kernel/fixtures/" + c.file;
        auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
        const HRESULT hr = loaded->Load(qn::Bstr(std::wstring(path.begin(), path.end())).Get());
        const std::string fault = qn::kernel::LoadFault(loaded);
        if (c.why) {
            EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
            EXPECT_NE(fault.find(c.why), std::string::npos) << fault;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << fault;
        ComPtr<IQnDbPaper> model;
        loaded->GetModelPaper(&model);
        ComPtr<IQnDbBlockDef> space;
        model->get_SpaceBlock(&space);
        ComPtr<IQnDbObject> arc;
        QueryTo<IQnDbObjMgr>(space.Get())->GetTail(&arc);
        ASSERT_TRUE(QueryTo<IQnGeArc>(arc.Get()));
        double radius = 0, length = -1;
        QueryTo<IQnGeArc>(arc.Get())->get_Radius(&radius);
        QueryTo<IGeCurve>(arc.Get())->GetLength(&length);
        EXPECT_LE(length, radius * 2 * M_PI + 1e-9);
    }
}
