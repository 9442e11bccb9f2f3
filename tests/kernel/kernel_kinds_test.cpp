// Every drafting kind, field by field: changing a field makes the object differ from an
// unchanged copy, and a save and load keeps the change. Texts are changed by a letter and
// a character beyond U+FFFF, so that every text field crosses a file as surrogate pairs.
#include "kernel_fixture.h"

#include "qn/kernel/content.h"
#include "qn/kernel/group.h"
#include "qn/os/storage.h"

#include <functional>
#include <map>
#include <set>

using namespace kt;

namespace {

ComPtr<IQnDbObjMgr> SpaceOf(IQnDbDraft* db) {
    ComPtr<IQnDbPaper> paper;
    db->GetCurPaper(&paper);
    ComPtr<IQnDbBlockDef> def;
    paper->get_SpaceBlock(&def);
    return QueryTo<IQnDbObjMgr>(def.Get());
}

bool Same(IQnDbObject* a, IQnDbObject* b) {
    VARIANT_BOOL same = VARIANT_FALSE;
    EXPECT_EQ(a->JudgeSame(b, &same), S_OK);
    return same != VARIANT_FALSE;
}

// Carriers made before the objects under test: two polylines (for named data) and two
// block references (for attributes), the first members of the model space.
constexpr LONG kCarriers = 4;

// Where the original (which 0) and the changed copy (which 1) of a kind live, the same
// way in the drawing and in the drawing loaded from it.
using Home = std::function<ComPtr<IQnDbObjColl>(IQnDbDraft* db, int which)>;

ComPtr<IQnDbObjColl> Table(IQnDbDraft* db, HRESULT (IQnDbDraft::*get)(IQnDbObjMgr**)) {
    ComPtr<IQnDbObjMgr> m;
    (db->*get)(&m);
    return QueryTo<IQnDbObjColl>(m.Get());
}

Home HomeOf(LONG kind) {
    switch (kind) {
        case DbKindLayer: return [](IQnDbDraft* db, int) { return Table(db, &IQnDbDraft::GetLayerMgr); };
        case DbKindLineType: return [](IQnDbDraft* db, int) { return Table(db, &IQnDbDraft::GetLineTypeMgr); };
        case DbKindTextStyle: return [](IQnDbDraft* db, int) { return Table(db, &IQnDbDraft::GetTextStyleMgr); };
        case DbKindBlockDef: return [](IQnDbDraft* db, int) { return Table(db, &IQnDbDraft::GetBlockDefMgr); };
        case DbKindImageDefinition: return [](IQnDbDraft* db, int) { return Table(db, &IQnDbDraft::GetImageDefMgr); };
        case DbKindPdfDefinition: return [](IQnDbDraft* db, int) { return Table(db, &IQnDbDraft::GetPdfDefMgr); };
        case DbKindGroup: return [](IQnDbDraft* db, int) { return Table(db, &IQnDbDraft::GetGroupMgr); };
        case DbKindMemberRelation:
            // The relations of the drawing's first group (written inline in its record).
            return [](IQnDbDraft* db, int) {
                ComPtr<IQnDbObjColl> relations;
                QueryTo<IQnDbGroup>(At(Table(db, &IQnDbDraft::GetGroupMgr), 0).Get())->get_Relations(&relations);
                return relations;
            };
        case DbKindDrawingFrame:
            // Entries of the current sheet's frame list.
            return [](IQnDbDraft* db, int) {
                ComPtr<IQnDbPaper> paper;
                db->GetCurPaper(&paper);
                ComPtr<IUnknown> holder;
                paper->GetFrameHolder(&holder);
                ComPtr<IQnFrameList> list;
                QueryTo<IQnDrawingFrame>(holder.Get())->GetFrameList(&list);
                return QueryTo<IQnDbObjColl>(list.Get());
            };
        case DbKindPaper: return [](IQnDbDraft* db, int) { return Table(db, &IQnDbDraft::GetPaperMgr); };
        case DbKindCoord:
            return [](IQnDbDraft* db, int) {
                ComPtr<IQnDbPaper> paper;
                db->GetCurPaper(&paper);
                ComPtr<IQnDbObjMgr> ucs;
                paper->GetUcsMgr(&ucs);
                return QueryTo<IQnDbObjColl>(ucs.Get());
            };
        case DbKindNamedData:
            return [](IQnDbDraft* db, int which) {
                ComPtr<IQnDbObjColl> ext;
                At(SpaceOf(db), which)->GetExtDataColl(&ext);
                return ext;
            };
        case DbKindBlockAttrib:
            return [](IQnDbDraft* db, int which) {
                ComPtr<IQnDbObjColl> attribs;
                QueryTo<IQnDbBlockRef>(At(SpaceOf(db), 2 + which).Get())->GetAttribColl(&attribs);
                return attribs;
            };
        default: return [](IQnDbDraft* db, int) { return QueryTo<IQnDbObjColl>(SpaceOf(db).Get()); };
    }
}

// The object `which` in its home: the last two members when both share one, else the
// last of its own (and the last when it is alone in its drawing).
ComPtr<IQnDbObject> Find(const Home& home, IQnDbDraft* db, int which, bool alone) {
    ComPtr<IQnDbObjColl> a = home(db, 0), b = home(db, 1);
    LONG n = CountAll(a);
    if (a.Get() == b.Get() && !alone) return At(a, n - 2 + which);
    return At(which ? b : a, CountAll(which ? b : a) - 1);
}

// Kinds whose names are distinct in their table (a file with two of one name is refused):
// the original and the changed copy go into drawings of their own.
bool NamedApart(LONG kind) { return kind == DbKindLayer || kind == DbKindBlockDef; }
HRESULT NameIt(IQnDbObject* o, const wchar_t* name) {
    if (auto l = QueryTo<IQnLayer>(o)) return l->put_Name(qn::Bstr(name).Get());
    if (auto b = QueryTo<IQnDbBlockDef>(o)) return b->put_Name(qn::Bstr(name).Get());
    return E_NOINTERFACE;
}

// The fields of each kind in file order: the layout of its record.
const std::map<LONG, std::string>& ExpectedFields() {
    static const std::string attr =
        "attr.layer attr.lineType attr.color attr.lineWidth attr.lineWidthFlag attr.ltScale";
    static const std::string text = attr + " text tag height rotation widthFactor width margin pos mode style";
    static const std::string conic = attr + " center radius start end ratio major";
    auto display = [](int parts) {
        std::string f = attr + " name text pos height value";
        for (int i = 0; i < parts; ++i) f += " style.color" + std::to_string(i);
        return f + " style.scale style.decimals";
    };
    static const std::map<LONG, std::string> fields = {
        {DbKindLayer, "name on locked color"},
        {DbKindLineType, "name dashes"},
        {DbKindTextStyle, "name font height widthFactor"},
        {DbKindNamedData, "name owner value hasPoint point"},
        {DbKindPolyline, attr + " geom"},
        {DbKindPointCurve, attr + " geom"},
        {DbKindLine, attr + " geom"},
        {DbKindArc, conic},
        {DbKindCircle, conic},
        {DbKindEllipse, conic},
        {DbKindText, text},
        {DbKindBlockAttrib, text},
        {DbKindFillEntity, attr + " flag loops"},
        {DbKindBlockDef, "name base flags"},
        {DbKindBlockRef, attr + " insert sx sy sz rot def"},
        {DbKindPaper, "name scale vx vy vw vh plot.w plot.h plot.s showIcon vpFlag iconAtOrigin"},
        {DbKindCoord, "name origin x y iconSize iconStyle"},
        {DbKindImageDefinition, "name path relPath relFlag embed loaded srcW srcH dpiX dpiY resX resY bytes"},
        {DbKindImageReference, attr + " def c0 c1 c2 width height clip clipKind clipOn brightness contrast"},
        {DbKindPdfDefinition, "path page loaded pageW pageH"},
        {DbKindPdfReference, attr + " def insert rotation sx sy sz clip clipOn pageW pageH"},
        {DbKindOleEntity, attr + " item.class item.clsid item.type item.link item.data item.picW item.picH "
                                 "item.picture item.cx item.cy left top right bottom"},
        {DbKindDrawingFrame, "scale hasScale offset1 offset2 mode flag1 flag2 part0 part1 part2 part3 mech"},
        {DbKindMechFrame, attr + " base width height factor rotation scale first second quadrant sheet list"},
        {DbKindViewport, attr + " on mode block scale flags center width height offset"},
        {DbKindDispDef7232, display(3)},
        {DbKindDispDef6612, display(4)},
        {DbKindDispDef6614, display(4)},
        {DbKindDispDef6613, display(2)},
        {DbKindDispDef6615, display(4)},
        {DbKindDispDef7229, display(3)},
        {DbKindGroup, "name description unnamed selectable relations"},
        {DbKindMemberRelation, "related"},
    };
    return fields;
}

class KernelKinds : public KernelTest {
protected:
    // A fresh drawing with the carriers, a second layer, line type and text style, and a
    // block definition (for the reference fields to change to), and a group (whose
    // relations are the home of the member relations).
    ComPtr<IQnDbDraft> NewDrawing(ComPtr<IQnDocument>* doc) {
        EXPECT_EQ(server->CreateDocument(nullptr, doc->ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IQnDataBase> base;
        (*doc)->GetDataBase(&base);
        auto d = QueryTo<IQnDbDraft>(base.Get());
        auto space = SpaceOf(d);
        // A mechanical frame object after the carriers, for the frame fields to change to.
        for (LONG k : {DbKindPolyline, DbKindPolyline, DbKindBlockRef, DbKindBlockRef, DbKindMechFrame}) {
            auto o = Db<IQnDbObject>(k);
            o->SetStatus(QNSTATUS_LIVE);
            space->AddTail(o, nullptr);
        }
        struct Extra {
            LONG kind;
            HRESULT (IQnDbDraft::*mgr)(IQnDbObjMgr**);
        };
        for (const Extra& e : {Extra{DbKindLayer, &IQnDbDraft::GetLayerMgr},
                               Extra{DbKindLineType, &IQnDbDraft::GetLineTypeMgr},
                               Extra{DbKindTextStyle, &IQnDbDraft::GetTextStyleMgr},
                               Extra{DbKindBlockDef, &IQnDbDraft::GetBlockDefMgr},
                               Extra{DbKindImageDefinition, &IQnDbDraft::GetImageDefMgr},
                               Extra{DbKindPdfDefinition, &IQnDbDraft::GetPdfDefMgr},
                               Extra{DbKindGroup, &IQnDbDraft::GetGroupMgr}}) {
            auto o = Db<IQnDbObject>(e.kind);
            ComPtr<IQnDbObjMgr> m;
            (d.Get()->*e.mgr)(&m);
            o->SetStatus(QNSTATUS_LIVE);
            m->AddTail(o, nullptr);
        }
        return d;
    }
    ComPtr<IQnDbDraft> SaveAndLoad(IQnDbDraft* d) {
        ComPtr<IStorage> stg;
        EXPECT_EQ(qn::os::CreateMemoryStorage(&stg), S_OK);
        EXPECT_EQ(d->SaveToStorage(stg), S_OK);
        auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
        EXPECT_EQ(loaded->LoadFromStorage(stg), S_OK);
        return loaded;
    }
};

TEST_F(KernelKinds, EveryFieldOfEveryKindCountsInTheComparisonAndSurvivesTheFile) {
    std::set<LONG> walked;
    for (LONG kind : qn::kernel::DraftingKinds()) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        auto o = Db<IQnDbObject>(kind);
        const LONG fields = qn::kernel::ContentFieldCount(o);
        if (fields < 0) {
            // Not a database object of its own (colours, plain collections).
            EXPECT_FALSE(qn::kernel::IsStoredKind(kind));
            continue;
        }
        walked.insert(kind);
        auto expected = ExpectedFields().find(kind);
        ASSERT_NE(expected, ExpectedFields().end()) << "a kind without expected fields";
        std::string names;
        for (LONG i = 0; i < fields; ++i) names += (i ? " " : "") + qn::kernel::ContentFieldName(o, i);
        EXPECT_EQ(names, expected->second);
        EXPECT_EQ(qn::kernel::ContentFieldName(o, fields), "");

        const bool apart = NamedApart(kind);
        ComPtr<IQnDocument> doc, doc2;
        auto d = NewDrawing(std::addressof(doc));
        auto d2 = apart ? NewDrawing(std::addressof(doc2)) : d;
        if (apart)   // the drawings' own unnamed member of the table gets a name
            for (IQnDbDraft* x : {d.Get(), d2.Get()}) {
                ComPtr<IQnDbObjColl> table = HomeOf(kind)(x, 0);
                ASSERT_EQ(NameIt(At(table, CountAll(table) - 1), L"extra"), S_OK);
            }
        Home home = HomeOf(kind);
        ComPtr<IQnDbObject> changed;
        ASSERT_EQ(o->Clone(&changed), S_OK);
        for (int which : {0, 1}) {
            IQnDbObject* x = which ? changed.Get() : o.Get();
            x->SetStatus(QNSTATUS_LIVE);
            ASSERT_EQ(home(which ? d2 : d, which)->AddTail(x, nullptr), S_OK);
        }
        ASSERT_EQ(Find(home, d, 0, apart).Get(), o.Get());
        ASSERT_EQ(Find(home, d2, 1, apart).Get(), changed.Get());

        for (LONG i = 0; i < fields; ++i) {
            SCOPED_TRACE("field " + qn::kernel::ContentFieldName(o, i));
            ASSERT_EQ(changed->CopyFrom(o), S_OK);
            ASSERT_TRUE(Same(o, changed));
            ASSERT_EQ(qn::kernel::VaryContentField(changed, i, d2), S_OK);
            EXPECT_FALSE(Same(o, changed)) << "the changed field does not count in the comparison";

            auto loaded = SaveAndLoad(d);
            auto loaded2 = apart ? SaveAndLoad(d2) : loaded;
            ComPtr<IQnDbObject> o2 = Find(home, loaded, 0, apart);
            ComPtr<IQnDbObject> changed2 = Find(home, loaded2, 1, apart);
            ASSERT_TRUE(o2 && changed2);
            EXPECT_FALSE(Same(o2, changed2)) << "the file lost the change";
            // The loaded original changed the same way is the loaded copy.
            ComPtr<IQnDbObject> again;
            ASSERT_EQ(o2->Clone(&again), S_OK);
            ASSERT_EQ(qn::kernel::VaryContentField(again, i, loaded), S_OK);
            EXPECT_TRUE(Same(again, changed2)) << "the file changed the field to another value";
        }
        EXPECT_EQ(qn::kernel::VaryContentField(changed, fields, d2), E_INVALIDARG);
        server->CloseDocument(doc);
        if (doc2) server->CloseDocument(doc2);
    }
    for (const auto& [kind, names] : ExpectedFields()) EXPECT_TRUE(walked.count(kind)) << "kind " << kind << " not made";
}

}  // namespace
