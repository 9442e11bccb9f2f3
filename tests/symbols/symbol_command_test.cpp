// The bar-code and QR-code commands driven the way the host drives them: created through
// the module's exported class factory, run by the framework's host runner on a kernel
// document, their dialogs answered by the scripted UI driver and their point and pick
// services fed with input items.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../framework/module_command_host.h"
#include "qn/comtypes.h"
#include "symbol_encode.h"
#include "symbol_layout.h"

namespace {

using qn::cmd::Input;
using qn::testing::ModuleCommandTest;
using qn::ui::CallKind;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;
using namespace qn::symbols;

// Dialog templates and controls.
constexpr UINT kBarDlg = 33072, kBarText = 33073, kBarPick = 33074, kBarType = 33078, kBarShowText = 33080;
constexpr UINT kQrDlg = 33063, kQrLevel = 33065, kQrPick = 33067, kQrText = 33069;

DialogAction SetText(UINT id, std::wstring text) { return {DialogAction::SetText, id, std::move(text), 0}; }
DialogAction Choose(UINT id, int row) { return {DialogAction::ChooseRow, id, {}, row}; }
DialogAction Check(UINT id, int on) { return {DialogAction::Check, id, {}, on}; }
DialogAction Press(UINT id) { return {DialogAction::Press, id, {}, 0}; }

std::vector<ComPtr<IQnDbObject>> Items(IQnDbObjColl* coll, bool liveOnly = false) {
    std::vector<ComPtr<IQnDbObject>> out;
    if (liveOnly)
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(coll, QNSTATUS_LIVE)) out.push_back(o);
    else
        for (const ComPtr<IQnDbObject>& o : qn::Items(coll)) out.push_back(o);
    return out;
}

class SymbolCommands : public ModuleCommandTest {
protected:
    void SetUp() override {
        ModuleCommandTest::SetUp();
        cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ASSERT_TRUE(cfl);
        db->GetCurPaper(&paper);
        ASSERT_TRUE(paper);
        ComPtr<IQnDbBlockDef> block;
        paper->get_SpaceBlock(&block);
        space = QueryTo<IQnDbObjMgr>(block.Get());
        ASSERT_TRUE(space);
        db->GetBlockDefMgr(&defs);
        ASSERT_TRUE(defs);
    }
    void TearDown() override {
        defs.Reset();
        space.Reset();
        paper.Reset();
        cfl.Reset();
        ModuleCommandTest::TearDown();
    }

    template <class Itf>
    ComPtr<Itf> Make(LONG kind) {
        ComPtr<IUnknown> u;
        cfl->CreateDbObject(kind, nullptr, &u);
        return QueryTo<Itf>(u.Get());
    }
    ComPtr<IXYZ> Point(double x, double y) {
        ComPtr<IUnknown> u;
        cfl->CreateSupportObject(SupportKindPoint, nullptr, &u);
        auto p = QueryTo<IXYZ>(u.Get());
        p->PutXYZ(x, y, 0);
        return p;
    }
    // Adds an object to a container at once, outside the undo stack (drawing set-up).
    void AddDirect(IQnDbObjMgr* container, IQnDbObject* obj) {
        auto op = Make<IQnDbOptAdd>(DbKindOptAdd);
        ASSERT_TRUE(op);
        op->SetContainer(container);
        op->SetObject(obj);
        op->put_DataBase(db);
        ASSERT_EQ(op->Do(), S_OK);
    }
    ComPtr<IQnDbText> AddText(double x, double y, const std::wstring& s) {
        auto text = Make<IQnDbText>(DbKindText);
        text->put_Position(Point(x, y));
        text->put_Height(2.5);
        text->SetString(qn::Bstr(s).Get(), 0);
        QueryTo<IQnDbEntity>(text.Get())->Generate();
        AddDirect(space, QueryTo<IQnDbObject>(text.Get()));
        return text;
    }
    struct Attr {
        const wchar_t* tag;
        const wchar_t* value;
        double x, y;
    };
    // A block reference at the origin of an empty block, with attributes at their points.
    ComPtr<IQnDbBlockRef> AddTaggedRef(const std::vector<Attr>& attrs) {
        auto def = Make<IQnDbBlockDef>(DbKindBlockDef);
        def->put_Name(qn::Bstr(L"Tagged").Get());
        AddDirect(defs, QueryTo<IQnDbObject>(def.Get()));
        auto ref = Make<IQnDbBlockRef>(DbKindBlockRef);
        ref->put_BlockDef(def);
        ref->put_InsertPoint(Point(0, 0));
        ComPtr<IQnDbObjColl> coll;
        ref->GetAttribColl(&coll);
        for (const Attr& a : attrs) {
            auto attrib = Make<IQnDbBlockAttrib>(DbKindBlockAttrib);
            attrib->put_Tag(qn::Bstr(a.tag).Get());
            attrib->put_Value(qn::Bstr(a.value).Get());
            auto text = QueryTo<IQnDbText>(attrib.Get());
            text->put_Position(Point(a.x, a.y));
            text->put_Height(2.5);
            coll->AddTail(QueryTo<IQnDbObject>(attrib.Get()), nullptr);
        }
        QueryTo<IQnDbEntity>(ref.Get())->Generate();
        AddDirect(space, QueryTo<IQnDbObject>(ref.Get()));
        return ref;
    }

    LONG LiveDefs() {
        LONG n = -1;
        defs->GetStatusCount(QNSTATUS_LIVE, &n);
        return n;
    }
    // Live block references on the sheet whose block is not `exceptDef`.
    std::vector<ComPtr<IQnDbBlockRef>> SymbolRefs() {
        std::vector<ComPtr<IQnDbBlockRef>> out;
        for (auto& o : Items(space, true)) {
            auto ref = QueryTo<IQnDbBlockRef>(o.Get());
            if (!ref) continue;
            ComPtr<IQnDbBlockDef> def;
            ref->get_BlockDef(&def);
            qn::Bstr name;
            def->get_Name(name.Out());
            const bool tagged = name.View() == L"Tagged";
            if (!tagged) out.push_back(ref);
        }
        return out;
    }
    HRESULT RunBar() { return RunCommand(L"QN_DFT_barcode", CLSID_QnBarCode); }
    HRESULT RunQr() { return RunCommand(L"QN_DFT_QRcode", CLSID_QnQrenCode); }
    void Feed(const Input& in) {
        std::wstring error;
        ASSERT_EQ(host->Feed(in, &error), S_OK) << qn::ToUtf8(error);
    }
    bool PromptShown(UINT id) {
        const std::wstring want = AppString(id);
        for (const auto& p : host->Prompts())
            if (p == want) return true;
        return false;
    }

    // The fill rectangles of a block's content against the expected ones; the label,
    // when there is one, second.
    void ExpectContent(IQnDbBlockRef* ref, const std::vector<FillRect>& rects, const std::wstring& label) {
        ComPtr<IQnDbBlockDef> def;
        ref->get_BlockDef(&def);
        auto items = Items(QueryTo<IQnDbObjColl>(def.Get()));
        const std::size_t extra = label.empty() ? 0 : 1;
        ASSERT_EQ(items.size(), rects.size() + extra);
        if (extra) {
            auto text = QueryTo<IQnDbText>(items[1].Get());
            ASSERT_TRUE(text);
            qn::Bstr s;
            text->GetString(0, s.Out());
            EXPECT_EQ(s.Str(), label);
        }
        for (std::size_t i = 0, r = 0; i < items.size(); ++i) {
            if (extra && i == 1) continue;
            auto fill = QueryTo<IQnDbFill>(items[i].Get());
            ASSERT_TRUE(fill) << i;
            DWORD flag = 7;
            fill->get_FillFlag(&flag);
            EXPECT_EQ(flag, FillRoleFlag(rects[r].role)) << i;
            ComPtr<IQnGeCurveColl> boundary;
            fill->get_Boundary(&boundary);
            ComPtr<IGeCurve> curve;
            ASSERT_EQ(boundary->GetAt(0, &curve), S_OK);
            auto pc = QueryTo<IQnPointCurve>(curve.Get());
            ASSERT_TRUE(pc);
            const auto want = FillRectVertices(rects[r]);
            for (LONG v = 0; v < 4; ++v) {
                ComPtr<IXYZ> p;
                pc->GetVertex(v, &p);
                Point3 got;
                p->GetXYZ(&got.x, &got.y, &got.z);
                ASSERT_EQ(got, want[static_cast<std::size_t>(v)]) << "item " << i << " vertex " << v;
            }
            ++r;
        }
    }
    void ExpectPlacement(IQnDbBlockRef* ref, double x, double y, double scale, double rotation) {
        ComPtr<IXYZ> at;
        ref->get_InsertPoint(&at);
        Point3 p;
        at->GetXYZ(&p.x, &p.y, &p.z);
        EXPECT_EQ(p, (Point3{x, y, 0}));
        double xs = 0, ys = 0, rot = 0;
        ref->get_XScale(&xs);
        ref->get_YScale(&ys);
        ref->get_Rotation(&rot);
        EXPECT_EQ(xs, scale);
        EXPECT_EQ(ys, scale);
        EXPECT_NEAR(rot, rotation, 1e-12);
    }
    // The command ended without placing anything or leaving an undo step.
    void ExpectNothingPlaced(LONG undoBefore, LONG defsBefore) {
        EXPECT_FALSE(host->Running());
        EXPECT_TRUE(SymbolRefs().empty());
        EXPECT_EQ(UndoSteps(), undoBefore);
        EXPECT_EQ(LiveDefs(), defsBefore);
    }

    ComPtr<IQnClassFactoryList> cfl;
    ComPtr<IQnDbPaper> paper;
    ComPtr<IQnDbObjMgr> space;
    ComPtr<IQnDbObjMgr> defs;
};

// Each placement: one block at the picked point with the sheet's scale and the rotation
// of the current coordinate system, one undo step; undo removes reference and block.
TEST_F(SymbolCommands, PlacementIsOneBlockWithSheetScaleAndUcsRotationUndoneInOneStep) {
    // A coordinate system turned by 0.3: the block lies along its X axis, at 0.3.
    auto coord = Make<ICoord>(DbKindCoord);
    ASSERT_TRUE(coord);
    coord->Rotate(0.3);
    ComPtr<IQnCurCoord> current;
    db->GetCurCoord(&current);
    ASSERT_EQ(current->SetCoord(coord), S_OK);
    const double rotation = 0.3;

    struct Case {
        bool bar;
        double sheetScale;
        bool showText;
    };
    for (Case c : {Case{true, 2.0, true}, Case{true, 1.0, false}, Case{false, 2.5, false}}) {
        SCOPED_TRACE(c.bar ? "bar code" : "QR code");
        paper->put_Scale(c.sheetScale);
        const LONG undoBefore = UndoSteps(), defsBefore = LiveDefs();
        if (c.bar) {
            ui->Push(ScriptedAnswer::DialogRun(kBarDlg, {SetText(kBarText, L"ABC123"), Choose(kBarType, 2),
                                                         Check(kBarShowText, c.showText ? 1 : 0), Press(IDOK)}));
            ASSERT_EQ(RunBar(), S_OK);
        } else {
            ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {SetText(kQrText, L"HELLO"), Press(IDOK)}));
            ASSERT_EQ(RunQr(), S_OK);
        }
        ASSERT_TRUE(host->Running());
        EXPECT_EQ(host->CurrentPrompt(), AppString(5888));
        Feed(Input::At(10, 20));
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(host->LastExecuteState(), QNEXESTATE_END_NORMAL);

        auto refs = SymbolRefs();
        ASSERT_EQ(refs.size(), 1u);
        ExpectPlacement(refs[0], 10, 20, c.sheetScale, rotation);
        if (c.bar) {
            const BarCodeResult r = EncodeBarCode(kCode128, L"ABC123");
            ASSERT_TRUE(r.ok());
            ExpectContent(refs[0], LayoutBarCode(r.raster, 10, 20, 1.0, 60.0, c.showText, 0).rects,
                          c.showText ? L"ABC123" : L"");
        } else {
            const QrResult r = EncodeQrCode(L"HELLO", 1, 0);
            ASSERT_TRUE(r.ok());
            ExpectContent(refs[0], LayoutQrCode(r.symbol, 10, 20), L"");
        }
        EXPECT_EQ(UndoSteps(), undoBefore + 1);
        EXPECT_EQ(LiveDefs(), defsBefore + 1);

        ComPtr<IQnOperationStack> stack;
        session->GetOperationStack(&stack);
        ASSERT_EQ(stack->Undo(), S_OK);
        EXPECT_TRUE(SymbolRefs().empty());
        EXPECT_EQ(LiveDefs(), defsBefore);
        host->Finish();
    }
}

// While the point service waits, the outline follows the cursor: corner A under it, the
// rest turned with the current coordinate system (by +theta, as the placed block).
TEST_F(SymbolCommands, DragOutlineTurnsWithTheCoordinateSystem) {
    const double theta = M_PI / 2;
    auto coord = Make<ICoord>(DbKindCoord);
    ASSERT_TRUE(coord);
    coord->Rotate(theta);
    ComPtr<IQnCurCoord> current;
    db->GetCurCoord(&current);
    ASSERT_EQ(current->SetCoord(coord), S_OK);
    paper->put_Scale(1.0);
    auto dft = QueryTo<IQnDftSession>(session.Get());
    ASSERT_TRUE(dft);
    ComPtr<IQnVisualManager> visuals;
    dft->GetVisualManager(&visuals);
    ASSERT_TRUE(visuals);

    for (bool bar : {true, false}) {
        SCOPED_TRACE(bar ? "bar code" : "QR code");
        SymbolExtent extent;
        if (bar) {
            ui->Push(ScriptedAnswer::DialogRun(kBarDlg, {SetText(kBarText, L"ABC123"), Choose(kBarType, 2), Press(IDOK)}));
            ASSERT_EQ(RunBar(), S_OK);
            const BarCodeResult r = EncodeBarCode(kCode128, L"ABC123");
            ASSERT_TRUE(r.ok());
            extent = BarCodeExtent(r.raster.moduleCount, 1.0, 60.0);
        } else {
            ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {SetText(kQrText, L"HELLO"), Press(IDOK)}));
            ASSERT_EQ(RunQr(), S_OK);
            const QrResult r = EncodeQrCode(L"HELLO", 1, 0);
            ASSERT_TRUE(r.ok());
            extent = QrCodeExtent(r.symbol.width);
        }
        ASSERT_TRUE(host->Running());
        Feed(Input::MoveTo(150, 150));
        EXPECT_TRUE(host->Running()) << "a cursor move places nothing";

        // The host draws the registered drag objects.
        ComPtr<IUnknown> u;
        visuals->GetDragObjColl(&u);
        auto drags = QueryTo<IQnDragObjColl>(u.Get());
        ASSERT_TRUE(drags);
        ComPtr<IQnGiDevice> device;
        ASSERT_EQ(qn::gi::CreateImageDevice(300, 300, &device), S_OK);
        ASSERT_EQ(drags->DrawAll(device), S_OK);
        ComPtr<IQnGiImage> image;
        ASSERT_EQ(device->MakeBitmap2(0, 0, &image), S_OK);
        // Whether a dark pixel lies within a pixel of the world point.
        auto inked = [&](const Point3& p) {
            double ux = 0, uy = 0;
            device->WPToUP(p.x, p.y, &ux, &uy);
            for (LONG dy = -1; dy <= 1; ++dy)
                for (LONG dx = -1; dx <= 1; ++dx) {
                    COLORREF c = 0xFFFFFF;
                    if (image->GetPixel(static_cast<LONG>(std::lround(ux)) + dx, static_cast<LONG>(std::lround(uy)) + dy,
                                        &c) == S_OK &&
                        QnGetR(c) < 128)
                        return true;
                }
            return false;
        };
        auto middle = [](const Point3& a, const Point3& b) { return Point3{(a.x + b.x) / 2, (a.y + b.y) / 2, 0}; };
        const OutlineCorners want = ComputeSymbolOutline(150, 150, extent, 1.0, theta);
        const OutlineCorners mirrored = ComputeSymbolOutline(150, 150, extent, 1.0, -theta);
        for (const OutlineCorners* c : {&want, &mirrored}) {
            const bool drawn = c == &want;
            EXPECT_EQ(inked(middle(c->a, c->b)), drawn);
            EXPECT_EQ(inked(middle(c->b, c->c)), drawn);
            EXPECT_EQ(inked(middle(c->c, c->d)), drawn);
            EXPECT_EQ(inked(middle(c->d, c->a)), drawn);
        }
        Feed(Input::Escape());
        host->Finish();
    }
    current->SetCoord(nullptr);
}

TEST_F(SymbolCommands, EscAtThePointAndCancelInTheDialogPlaceNothing) {
    for (bool bar : {true, false}) {
        for (bool esc : {true, false}) {
            SCOPED_TRACE(std::string(bar ? "bar code" : "QR code") + (esc ? ", esc" : ", cancel"));
            const LONG undoBefore = UndoSteps(), defsBefore = LiveDefs();
            if (esc)
                ui->Push(ScriptedAnswer::DialogRun(bar ? kBarDlg : kQrDlg,
                                                   {SetText(bar ? kBarText : kQrText, L"ABC"), Press(IDOK)}));
            else
                ui->Push(ScriptedAnswer::DialogRun(bar ? kBarDlg : kQrDlg,
                                                   {SetText(bar ? kBarText : kQrText, L"ABC"), Press(IDCANCEL)}));
            ASSERT_EQ(bar ? RunBar() : RunQr(), S_OK);
            if (esc) {
                ASSERT_TRUE(host->Running());
                Feed(Input::Escape());
            }
            ExpectNothingPlaced(undoBefore, defsBefore);
            EXPECT_TRUE(SessionStateMessages().empty());
            host->Finish();
        }
    }
    // Esc while the pick service runs ends the command too.
    const LONG undoBefore = UndoSteps(), defsBefore = LiveDefs();
    ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {Press(kQrPick)}));
    ASSERT_EQ(RunQr(), S_OK);
    ASSERT_TRUE(host->Running());
    Feed(Input::Escape());
    ExpectNothingPlaced(undoBefore, defsBefore);
}

// A picked text becomes the symbol's text: the bar code replaces what was typed, the QR
// code appends with a line break. The dialog comes back in between.
TEST_F(SymbolCommands, PickedTextsBecomeTheSymbolsText) {
    auto first = AddText(100, 100, L"PICK-1");
    auto second = AddText(100, 150, L"pick 2");

    ui->Push(ScriptedAnswer::DialogRun(kBarDlg, {SetText(kBarText, L"TYPED"), Choose(kBarType, 2), Press(kBarPick)}));
    ui->Push(ScriptedAnswer::DialogRun(kBarDlg, {Check(kBarShowText, 0), Press(IDOK)}));
    ASSERT_EQ(RunBar(), S_OK);
    ASSERT_TRUE(host->Running());
    EXPECT_EQ(host->CurrentPrompt(), AppString(33149));
    EXPECT_NE(AppString(33149), AppString(5888));
    Feed(Input::Pick(QueryTo<IQnDbObject>(first.Get())));
    ASSERT_TRUE(host->Running());
    Feed(Input::At(0, 0));
    auto refs = SymbolRefs();
    ASSERT_EQ(refs.size(), 1u);
    const BarCodeResult bar = EncodeBarCode(kCode128, L"PICK-1");
    ASSERT_TRUE(bar.ok());
    ExpectContent(refs[0], LayoutBarCode(bar.raster, 0, 0, 1.0, 60.0, false, 0).rects, L"");
    host->Finish();

    // QR: two picks, the pick button used twice, joined with "\r\n" after the typed text;
    // the second pick picks at a point.
    ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {Press(kQrPick)}));
    ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {Press(kQrPick)}));
    ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {Press(IDOK)}));
    ASSERT_EQ(RunQr(), S_OK);
    Feed(Input::Pick(QueryTo<IQnDbObject>(first.Get())));
    Feed(Input::PickPoint(101, 149));  // texts hang below their position
    ASSERT_TRUE(host->Running());
    Feed(Input::At(300, 0));
    refs = SymbolRefs();
    ASSERT_EQ(refs.size(), 2u);
    const QrResult qr = EncodeQrCode(L"PICK-1\r\npick 2", 1, 0);
    ASSERT_TRUE(qr.ok());
    int checked = 0;
    for (auto& r : refs) {
        ComPtr<IXYZ> at;
        r->get_InsertPoint(&at);
        double x = 0, y = 0, z = 0;
        at->GetXYZ(&x, &y, &z);
        if (x != 300) continue;
        ExpectContent(r, LayoutQrCode(qr.symbol, 300, 0), L"");
        ++checked;
    }
    EXPECT_EQ(checked, 1);
}

// Attributes of a picked block reference: without a pick point the first with a value;
// with one, the attribute the pick box hits. Empty values never count, and a pick that
// yields no text while the text is empty starts the pick service again.
TEST_F(SymbolCommands, PickedBlockReferenceGivesAnAttribute) {
    auto ref = AddTaggedRef({{L"EMPTY", L"", 0, 0}, {L"SIZE", L"M8", 0, 10}, {L"PART", L"X1", 0, 40}});
    auto refObj = QueryTo<IQnDbObject>(ref.Get());
    struct Case {
        Input pick;
        const wchar_t* text;
    };
    for (const Case& c : {Case{Input::Pick(refObj), L"SIZE M8"}, Case{Input::PickPoint(1, 39), L"PART X1"},
                          Case{Input::PickPoint(1, 9), L"SIZE M8"}}) {
        SCOPED_TRACE(qn::ToUtf8(c.text));
        ui->Push(ScriptedAnswer::DialogRun(kBarDlg, {Choose(kBarType, 2), Check(kBarShowText, 0), Press(kBarPick)}));
        ui->Push(ScriptedAnswer::DialogRun(kBarDlg, {Press(IDOK)}));
        ASSERT_EQ(RunBar(), S_OK);
        Feed(c.pick);
        ASSERT_TRUE(host->Running());
        Feed(Input::At(500, 500));
        std::vector<ComPtr<IQnDbBlockRef>> placed = SymbolRefs();
        ASSERT_EQ(placed.size(), 1u);
        const BarCodeResult bar = EncodeBarCode(kCode128, c.text);
        ASSERT_TRUE(bar.ok());
        ExpectContent(placed[0], LayoutBarCode(bar.raster, 500, 500, 1.0, 60.0, false, 0).rects, L"");
        host->Finish();
        ComPtr<IQnOperationStack> stack;
        session->GetOperationStack(&stack);
        ASSERT_EQ(stack->Undo(), S_OK);
    }

    // A point in the block's box that hits no attribute with a value, the text empty:
    // the pick service starts again with its prompt; a text then picked is taken.
    auto text = AddText(200, 0, L"LATER");
    ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {Press(kQrPick)}));
    ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {Press(IDOK)}));
    ASSERT_EQ(RunQr(), S_OK);
    const std::size_t promptsBefore = host->Prompts().size();
    Feed(Input::PickPoint(1, -1));  // the empty attribute's box
    ASSERT_TRUE(host->Running());
    EXPECT_EQ(host->CurrentPrompt(), AppString(33149));
    EXPECT_GT(host->Prompts().size(), promptsBefore);
    EXPECT_EQ(ui->Pending(), 1u);   // the dialog has not come back
    Feed(Input::Pick(QueryTo<IQnDbObject>(text.Get())));
    Feed(Input::At(0, 0));
    auto placed = SymbolRefs();
    ASSERT_EQ(placed.size(), 1u);
    const QrResult qr = EncodeQrCode(L"LATER", 1, 0);
    ExpectContent(placed[0], LayoutQrCode(qr.symbol, 0, 0), L"");
}

// A QR text that would grow past 500 characters by a pick keeps what it was, with the
// message that says why.
TEST_F(SymbolCommands, QrPickBeyond500CharactersKeepsTheTypedText) {
    auto longText = AddText(0, 0, std::wstring(495, L'x'));
    ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {SetText(kQrText, L"typed"), Press(kQrPick)}));
    ui->Push(ScriptedAnswer::Box(IDOK, 33070));
    ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {Press(IDOK)}));
    ASSERT_EQ(RunQr(), S_OK);
    Feed(Input::Pick(QueryTo<IQnDbObject>(longText.Get())));
    EXPECT_EQ(UiCalls(CallKind::MessageBox, 33070), 1);
    ASSERT_TRUE(host->Running());
    Feed(Input::At(0, 0));
    auto placed = SymbolRefs();
    ASSERT_EQ(placed.size(), 1u);
    const QrResult qr = EncodeQrCode(L"typed", 1, 0);
    ExpectContent(placed[0], LayoutQrCode(qr.symbol, 0, 0), L"");
}

// Texts the encoders refuse: the dialog says why in the resource library's words and
// stays open; cancelled, nothing is placed.
TEST_F(SymbolCommands, RefusedTextsNameWhyAndPlaceNothing) {
    struct Case {
        bool bar;
        std::vector<DialogAction> actions;
        UINT message;
    };
    const std::wstring cjk(500, L'\u65E5');   // 1500 bytes: beyond version 40 at level H
    const Case cases[] = {
        {true, {SetText(kBarText, L"\u65E5\u672C"), Choose(kBarType, 2)}, 33154},
        {true, {SetText(kBarText, std::wstring(120, L'A')), Choose(kBarType, 0)}, 33151},
        {false, {Choose(kQrLevel, 3), SetText(kQrText, cjk)}, 33156},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const LONG undoBefore = UndoSteps(), defsBefore = LiveDefs();
        std::vector<DialogAction> actions = c.actions;
        actions.push_back(Press(IDOK));
        actions.push_back(Press(IDCANCEL));
        ui->Push(ScriptedAnswer::DialogRun(c.bar ? kBarDlg : kQrDlg, actions));
        ui->Push(ScriptedAnswer::Box(IDOK, c.message));
        qn::ui::Service::Get().ClearLog();
        ASSERT_EQ(c.bar ? RunBar() : RunQr(), S_OK);
        ExpectNothingPlaced(undoBefore, defsBefore);
        EXPECT_EQ(UiCalls(CallKind::MessageBox, c.message), 1);
        for (const auto& e : qn::ui::Service::Get().Log())
            if (e.kind == CallKind::MessageBox) {
                EXPECT_FALSE(e.text.empty());
                EXPECT_EQ(e.text, AppString(c.message));
            }
        ui->ClearPending();
        host->Finish();
    }
}

// Input the point service cannot take reaches neither the command's placement nor the
// drawing; the point then places.
TEST_F(SymbolCommands, OnlyTheEndOfThePointServicePlaces) {
    ui->Push(ScriptedAnswer::DialogRun(kQrDlg, {SetText(kQrText, L"abc"), Press(IDOK)}));
    ASSERT_EQ(RunQr(), S_OK);
    std::wstring error;
    EXPECT_EQ(host->Feed(Input::AngleValue(0.5), &error), E_INVALIDARG);
    EXPECT_EQ(host->Feed(Input::Choose(1, 1), &error), E_INVALIDARG);
    EXPECT_TRUE(host->Running());
    EXPECT_TRUE(SymbolRefs().empty());
    Feed(Input::At(1, 2));
    EXPECT_EQ(SymbolRefs().size(), 1u);
}

}  // namespace
