// The display-change check of a paste on the real kernel: the comparison of what two
// display definitions show, the colour codes, the recolouring through the undo
// operations, the definition list's texts, the preview box, and the dialog driven by the
// scripted UI the way a user answers it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../framework/module_command_host.h"
#include "clipboard/display_check.h"
#include "clipboard/display_check_dlg.h"
#include "framework/command_impl.h"
#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/comobj.h"
#include "qn/kernel/walk.h"

// Known leaks of the libraries, not of the check: fontconfig's caches (the previews draw
// text), and the snapshot of cairo's recording surface.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

using namespace qn::clip;
using qn::testing::ModuleCommandTest;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;

// A drafting command whose OnExecute runs the test's body once (the check is a step of
// the paste command; here it runs inside a command the host started).
class CCheckCommand : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    QN_COMMAND_MAP(CCheckCommand)
    std::function<void(CCheckCommand&)> body;
    Qarn::ERR OnExecute() override {
        if (body) body(*this);
        if (IsRunning()) FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
};

class DisplayCheck : public ModuleCommandTest {
protected:
    void RunInCommand(std::function<void(CCheckCommand&)> body) {
        ComPtr<IQnCommand> cmd;
        ASSERT_EQ(qn::CreateComInstance<CCheckCommand>(nullptr, QN_IID(IQnCommand), cmd.ReleaseAndGetVoid()), S_OK);
        static_cast<CCheckCommand*>(cmd.Get())->body = std::move(body);
        ASSERT_EQ(host->RunObject(cmd, nullptr), S_OK);
    }
    template <class Itf>
    ComPtr<Itf> Make(LONG kind) {
        ComPtr<Itf> out;
        CreateKernelObject<Itf>(QNKINDLIST_DRAFT, kind, nullptr, &out);
        return out;
    }
    ComPtr<IQnDbDisplayDef> Def(LONG kind, const std::wstring& text, double x = 0, double y = 0) {
        auto d = Make<IQnDbDisplayDef>(kind);
        d->SetString(qn::Bstr(text).Get());
        ComPtr<IXYZ> p;
        CreateXYZ(&p);
        p->PutXYZ(x, y, 0);
        d->put_Position(p);
        return d;
    }
    ComPtr<IQnDbObjColl> Coll(std::initializer_list<IUnknown*> objs) {
        ComPtr<IQnDbObjColl> c;
        CreateDbObjColl(&c);
        for (IUnknown* o : objs) c->AddTail(QueryTo<IQnDbObject>(o).Get(), nullptr);
        return c;
    }
    // A collection of plain texts at given places.
    ComPtr<IQnDbObjColl> Texts(std::vector<std::tuple<std::wstring, double, double>> rows) {
        ComPtr<IQnDbObjColl> c;
        CreateDbObjColl(&c);
        for (auto& [s, x, y] : rows) {
            ComPtr<IQnDbText> t;
            CreateTextEntity(&t);
            t->SetString(qn::Bstr(s).Get(), 1);
            ComPtr<IXYZ> p;
            CreateXYZ(&p);
            p->PutXYZ(x, y, 0);
            t->put_Position(p);
            c->AddTail(QueryTo<IQnDbObject>(t.Get()).Get(), nullptr);
        }
        return c;
    }
};

TEST_F(DisplayCheck, OnlyTheSixDefinitionKindsAreCollectedInOrder) {
    auto a = Def(DbKindDispDef6615, L"A");
    auto b = Def(DbKindDispDef7232, L"B");
    ComPtr<IQnDbText> text;
    CreateTextEntity(&text);
    auto in = Coll({a.Get(), text.Get(), b.Get()});
    ComPtr<IQnDbObjColl> out;
    ASSERT_EQ(CollectDisplayDefinitions(in, &out), S_OK);
    std::vector<IQnDbObject*> got;
    for (const ComPtr<IQnDbObject>& o : qn::Items(out)) got.push_back(o.Get());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], QueryTo<IQnDbObject>(a.Get()).Get());
    EXPECT_EQ(got[1], QueryTo<IQnDbObject>(b.Get()).Get());
    LONG n = 0;
    in->GetCount(&n);
    EXPECT_EQ(n, 3) << "the input is not changed";
    for (std::size_t i = 0; i < DisplayKinds().size(); ++i) {
        const LONG kinds[] = {DbKindDispDef7232, DbKindDispDef6612, DbKindDispDef6614,
                              DbKindDispDef6613, DbKindDispDef6615, DbKindDispDef7229};
        EXPECT_EQ(DisplayKindOf(Make<IQnDbObject>(kinds[i]).Get()), static_cast<int>(i));
    }
}

TEST_F(DisplayCheck, TextPiecesCompareByPlaceNotByStorageOrder) {
    struct Case {
        const char* name;
        std::vector<std::tuple<std::wstring, double, double>> a, b;
        bool same;
    };
    const Case cases[] = {
        {"same strings, stored in another order", {{L"TOP", 0, 10}, {L"LOW", 0, 0}}, {{L"LOW", 0, 0}, {L"TOP", 0, 10}}, true},
        {"a blank piece and a dash are ignored", {{L"TOP", 0, 10}, {L" ", 5, 5}, {L" - ", 8, 8}}, {{L"TOP", 0, 10}}, true},
        {"the same strings at exchanged places", {{L"TOP", 0, 10}, {L"LOW", 0, 0}}, {{L"LOW", 0, 10}, {L"TOP", 0, 0}}, false},
        {"another count", {{L"TOP", 0, 10}}, {{L"TOP", 0, 10}, {L"LOW", 0, 0}}, false},
        {"case counts", {{L"Top", 0, 10}}, {{L"TOP", 0, 10}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SameTextPieces(Texts(c.a), Texts(c.b)), c.same);
    }
    // Placed texts sort by their boxes' maximum corners, x descending, then y descending.
    EXPECT_EQ(SortedTextStrings(Texts({{L"L", 0, 0}, {L"R", 50, 0}, {L"LT", 0, 20}})),
              (std::vector<std::wstring>{L"R", L"LT", L"L"}));
}

TEST_F(DisplayCheck, DefinitionsCompareWhatTheyShowAndScaledOnesTheirValues) {
    auto a = Def(DbKindDispDef6615, L"R<>");
    auto b = Def(DbKindDispDef6615, L"R<>");
    a->put_Value(3);
    b->put_Value(3);
    EXPECT_TRUE(SameDisplayTexts(QueryTo<IQnDbObject>(a.Get()), QueryTo<IQnDbObject>(b.Get())));
    b->put_Value(4);
    EXPECT_FALSE(SameDisplayTexts(QueryTo<IQnDbObject>(a.Get()), QueryTo<IQnDbObject>(b.Get())));
    // Something that is no display definition shows nothing: the same as anything.
    ComPtr<IQnDbText> text;
    CreateTextEntity(&text);
    text->SetString(qn::Bstr(L"R9").Get(), 1);
    EXPECT_TRUE(SameDisplayTexts(QueryTo<IQnDbObject>(text.Get()), QueryTo<IQnDbObject>(b.Get())));

    // The scaled kind: 10 at scale 1 against 20 at scale 2 (20 / 2 / 1).
    auto s1 = Def(DbKindDispDef7232, L"X");
    auto s2 = Def(DbKindDispDef7232, L"X");
    s1->put_Value(10);
    s2->put_Value(20);
    s2->SetProperty(17, *qn::Variant::FromDouble(2));
    EXPECT_TRUE(SameScaledDefinition(QueryTo<IQnDbObject>(s1.Get()), QueryTo<IQnDbObject>(s2.Get())));
    s2->put_Value(21);
    EXPECT_FALSE(SameScaledDefinition(QueryTo<IQnDbObject>(s1.Get()), QueryTo<IQnDbObject>(s2.Get())));
    EXPECT_FALSE(SameScaledDefinition(QueryTo<IQnDbObject>(a.Get()), QueryTo<IQnDbObject>(a.Get())))
        << "only the scaled kind compares by value";
}

TEST_F(DisplayCheck, ColourCodesAndTheComboChoices) {
    ComPtr<IQnColor> c;
    CreateColorObject(&c);
    const LONG codes[] = {-1, -2, -4, 0x123456, 0};
    for (LONG code : codes) {
        SCOPED_TRACE(code);
        ASSERT_EQ(SetColorFromCode(c, code), S_OK);
        EXPECT_EQ(GetColorCode(c), code);
    }
    EXPECT_EQ(ColorCodeOfChoice(0, 0x1234), -2);
    EXPECT_EQ(ColorCodeOfChoice(1, 0x1234), -1);
    EXPECT_EQ(ColorCodeOfChoice(7, 0x1234), -4);
    EXPECT_EQ(ColorCodeOfChoice(3, 0x1234), 0x1234);
}

TEST_F(DisplayCheck, RecolouringGoesThroughTheOwnColourOrAModifiedCopy) {
    // Every part by block: the definition's own colour changes, through the display change.
    auto byBlock = Def(DbKindDispDef6613, L"A");
    // A part by layer: a copy with only the parts that are not by block recoloured.
    auto mixed = Def(DbKindDispDef6615, L"B");
    mixed->SetProperty(2, *qn::Variant::FromLong(-2));
    auto change = Make<IQnDbOptDisplayChange>(DbKindOptDisplayChange);
    auto modify = Make<IQnDbOptModify>(DbKindOptModify);
    auto prop = Make<IQnDbProperty>(DbKindProperty);
    prop->put_Key(QNPK_BASE_COLORINDEX);
    for (IQnDbDisplayDef* d : {byBlock.Get(), mixed.Get()}) {
        qn::Variant v;
        d->GetProperty(QNPK_BASE_COLORINDEX, v.Out());
        prop->put_PropValue(*v);
        LONG modifyUsed = 0, changeUsed = 0;
        ASSERT_EQ(ApplyColorToDefinition(QueryTo<IQnDbObject>(d).Get(), *qn::Variant::FromLong(0x0000FF), change,
                                         modify, prop, &modifyUsed, &changeUsed),
                  S_OK);
        EXPECT_EQ(changeUsed, d == byBlock.Get() ? 1 : 0);
        EXPECT_EQ(modifyUsed, d == mixed.Get() ? 1 : 0);
    }
    LONG changes = 0;
    change->GetChangeCount(&changes);
    EXPECT_EQ(changes, 1);
    // Nothing changes before the operations are done; doing them recolours.
    qn::Variant part;
    mixed->GetProperty(2, part.Out());
    ComPtr<IQnColor> c = QueryTo<IQnColor>(part->punkVal);
    EXPECT_EQ(GetColorCode(c), -2);

    // Something of none of the kinds is left alone.
    ComPtr<IQnDbText> text;
    CreateTextEntity(&text);
    LONG m = 0, ch = 0;
    EXPECT_EQ(ApplyColorToDefinition(QueryTo<IQnDbObject>(text.Get()).Get(), *qn::Variant::FromLong(1), change, modify,
                                     prop, &m, &ch),
              S_FALSE);
    EXPECT_EQ(m + ch, 0);
}

TEST_F(DisplayCheck, ListTextsAndThePreviewBox) {
    auto named = Def(DbKindDispDef6615, L"A");
    named->put_Name(qn::Bstr(L"ISO-25").Get());
    auto unnamedKind = Def(DbKindDispDef6612, L"A");
    unnamedKind->put_Name(qn::Bstr(L"hidden").Get());
    EXPECT_EQ(DescribeDefinition(named.Get()), L"Dimension style: ISO-25");
    EXPECT_EQ(DescribeDefinition(unnamedKind.Get()), L"Layer: ") << "this kind lists no name";
    ComPtr<IQnDbText> text;
    CreateTextEntity(&text);
    EXPECT_EQ(DescribeDefinition(text.Get()), L"");

    // A wide box in a square window grows in height; a thin one is left alone.
    ComPtr<IBox> box;
    CreateBox(&box);
    box->SetMinPosCoord(0, 0, 0);
    box->SetMaxPosCoord(10, 2, 0);
    ASSERT_TRUE(FitBoxToAspect(RECT{0, 0, 100, 100}, box));
    double x0, y0, z0, x1, y1, z1;
    box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
    EXPECT_NEAR(x0, -0.25, 1e-9);
    EXPECT_NEAR(x1, 10.25, 1e-9);
    EXPECT_NEAR(y1 - y0, 10.5, 1e-9);
    EXPECT_NEAR(y0 + y1, 2, 1e-9) << "centred";
    box->SetMinPosCoord(0, 0, 0);
    box->SetMaxPosCoord(10, 0, 0);
    EXPECT_FALSE(FitBoxToAspect(RECT{0, 0, 100, 100}, box));
}

// The dialog as the user meets it: the list, the previews, the apply box and the combo.
TEST_F(DisplayCheck, TheDialogListsTheDefinitionsAndRemembersTheApplySwitch) {
    auto pasted = Def(DbKindDispDef6615, L"NEW", 0, 0);
    auto existing = Def(DbKindDispDef6615, L"OLD", 0, 0);
    existing->put_Name(qn::Bstr(L"Main").Get());
    auto pasted2 = Def(DbKindDispDef6612, L"NEW2", 0, 0);
    auto existing2 = Def(DbKindDispDef6612, L"OLD2", 0, 0);
    DisplayApplyFlag() = 1;
    bool looked = false;
    DialogAction look{DialogAction::Custom, 0, {}, 0};
    look.run = [&](qn::ui::Dialog& d) {
        auto& dlg = static_cast<CheckDispDataChangeDlg&>(d);
        looked = true;
        EXPECT_EQ(d.List(3060)->GetCount(), 2);
        EXPECT_EQ(d.List(3060)->GetText(0), L"Dimension style: Main");
        EXPECT_EQ(d.List(3060)->GetCurSel(), 0);
        EXPECT_EQ(d.IsDlgButtonChecked(1515), 1) << "a fresh process applies";
        EXPECT_TRUE(d.Combo(4050)->IsEnabled());
        EXPECT_EQ(d.Combo(4050)->GetCurSel(), 7) << "a foreground preset opens on row 7";
        EXPECT_EQ(dlg.PastedPreview().PrevDataCount(), 1u);
        EXPECT_GE(dlg.ExistingPreview().PaintCount(), 1);
        return std::wstring();
    };
    ui->Push(ScriptedAnswer::DialogRun(4066, {look,
                                              {DialogAction::ChooseRow, 3060, {}, 1},
                                              {DialogAction::Check, 1515, {}, 0},
                                              {DialogAction::Press, IDOK, {}, 0}}));
    {
        CheckDispDataChangeDlg dlg;
        dlg.SetPastedObjects(Coll({pasted.Get(), pasted2.Get()}));
        dlg.SetExistingDefinitions(Coll({existing.Get(), existing2.Get()}));
        ComPtr<IQnColor> fg;
        CreateColorObject(&fg);
        fg->SetForeground();
        dlg.SetColor(fg);
        qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_TRUE(looked);
        EXPECT_EQ(GetColorCode(dlg.Color()), -4);
        EXPECT_EQ(dlg.ColorIndex(), 7);
    }
    EXPECT_EQ(DisplayApplyFlag(), 0) << "the switch outlives the dialog";
    // The next dialog opens with the box clear and the combo disabled.
    DialogAction second{DialogAction::Custom, 0, {}, 0};
    second.run = [&](qn::ui::Dialog& d) {
        EXPECT_EQ(d.IsDlgButtonChecked(1515), 0);
        EXPECT_FALSE(d.Combo(4050)->IsEnabled());
        return std::wstring();
    };
    ui->Push(ScriptedAnswer::DialogRun(4066, {second, {DialogAction::Press, IDCANCEL, {}, 0}}));
    {
        CheckDispDataChangeDlg dlg;
        dlg.SetPastedObjects(Coll({pasted.Get()}));
        dlg.SetExistingDefinitions(Coll({existing.Get()}));
        qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    DisplayApplyFlag() = 1;
}

// After a real merge: pasted definitions that show what they showed before need no
// dialog, record nothing, and the merge's check is ended; an empty paste only ends it.
TEST_F(DisplayCheck, AMergeWhoseDefinitionsShowTheSameAsksNothing) {
    ComPtr<IQnDbDraft> src;
    CreateDbDraft(&src);
    ASSERT_EQ(src->Init(), S_OK);
    ComPtr<IQnDbPaper> paper;
    src->GetCurPaper(&paper);
    ComPtr<IQnDbBlockDef> space;
    paper->get_SpaceBlock(&space);
    auto content = QueryTo<IQnDbObjMgr>(space.Get());
    auto a = Def(DbKindDispDef6615, L"R<>", 5, 5);
    auto b = Def(DbKindDispDef7232, L"", 20, 5);
    ComPtr<IQnDbObjColl> pasted;
    CreateDbObjColl(&pasted);
    for (IQnDbDisplayDef* d : {a.Get(), b.Get()}) {
        content->AddTail(QueryTo<IQnDbObject>(d).Get(), nullptr);
        ComPtr<IQnDbObject> copy;   // taken before the merge, as the paste takes them
        QueryTo<IQnDbObject>(d)->Clone(&copy);
        pasted->AddTail(copy, nullptr);
    }
    ComPtr<IQnDbOptMerge> merge;
    ASSERT_EQ(CreateKernelObject<IQnDbOptMerge>(QNKINDLIST_DRAFT, DbKindOptMerge, nullptr, &merge), S_OK);
    merge->EnableDisplayCheck();
    ComPtr<IQnDataBase> target;
    doc->GetDataBase(&target);
    merge->put_DataBase(target);
    merge->SetSourceDataBase(QueryTo<IQnDataBase>(src.Get()));
    ComPtr<IQnTransaction> t;
    session->CreateTransaction(&t);
    t->Begin(0);
    t->AddOperation(QueryTo<IQnOperationNode>(merge.Get()), 0);
    ASSERT_EQ(t->Commit(0), S_OK);
    ASSERT_EQ(UndoSteps(), 1);

    HRESULT checked = E_FAIL;
    RunInCommand([&](CCheckCommand& c) { checked = CheckChangedDisplayData(c, pasted, merge, false); });
    EXPECT_EQ(checked, S_OK);
    EXPECT_EQ(UndoSteps(), 1) << "nothing recorded";
    VARIANT_BOOL on = VARIANT_TRUE;
    merge->IsDisplayCheck(&on);
    EXPECT_EQ(on, VARIANT_FALSE);
    for (const auto& e : qn::ui::Service::Get().Log()) EXPECT_NE(e.kind, qn::ui::CallKind::Dialog) << "no dialog was shown";

    // An empty paste ends the check at once.
    merge->EnableDisplayCheck();
    ComPtr<IQnDbObjColl> none;
    CreateDbObjColl(&none);
    RunInCommand([&](CCheckCommand& c) { checked = CheckChangedDisplayData(c, none, merge, false); });
    EXPECT_EQ(checked, S_OK);
    merge->IsDisplayCheck(&on);
    EXPECT_EQ(on, VARIANT_FALSE);
}

// The display-check setting goes into every drafting configuration of the template.
TEST_F(DisplayCheck, TheSettingReachesEveryDraftingConfiguration) {
    SetDraftConfigValue(doc, 0);
    ComPtr<IQnCfgColl> configs;
    tmpl->GetConfigurations(&configs);
    int seen = 0;
    for (const ComPtr<IUnknown>& c : qn::Items(configs))
        if (auto d = QueryTo<IQnCfgDraft>(c.Get())) {
            qn::Variant v;
            d->GetValue(qn::Bstr(kDisplayCheckSetting).Get(), v.Out());
            EXPECT_EQ(v->vt, VT_I4);
            EXPECT_EQ(v->lVal, 0);
            ++seen;
        }
    EXPECT_GE(seen, 1);
    SetDraftConfigValue(doc, 1);
}

}  // namespace
