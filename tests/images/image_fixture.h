// The fixture of the image-command tests: a document of the kernel's server driven by
// the framework's host runner (ModuleCommandTest), image files written by the test, and
// helpers that set up definitions and placed images the way a loaded drawing holds them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../framework/module_command_host.h"
#include "image_files.h"
#include "image_helpers.h"
#include "qn/comtypes.h"
#include "qn/kernel/config.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/walk.h"
#include "qn/os/paths.h"
#include "qn/ui/grid.h"

namespace image_tests {

using qn::cmd::Input;
using qn::ui::CallKind;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;

// These helpers fill DialogAction by position: kind, control id, text, number. What the number
// means depends on the kind: a check state, a row or a menu command.
inline DialogAction SetText(UINT id, std::wstring text) { return {DialogAction::SetText, id, std::move(text), 0}; }
inline DialogAction Check(UINT id, int on) { return {DialogAction::Check, id, {}, on}; }
inline DialogAction Press(UINT id) { return {DialogAction::Press, id, {}, 0}; }
inline DialogAction Row(UINT id, int row) { return {DialogAction::ChooseRow, id, {}, row}; }
// The column has no place in the four positional values, so it is set afterwards; the row travels
// as the number.
inline DialogAction ClickCell(UINT id, int row, int col) {
    DialogAction a{DialogAction::ClickCell, id, {}, row};
    a.column = col;
    return a;
}
inline DialogAction RightClickCell(UINT id, int row, int col) {
    DialogAction a{DialogAction::RightClick, id, {}, row};
    a.column = col;
    return a;
}
// A menu choice belongs to no control, so the id stays 0 and the command goes in as the number.
inline DialogAction Menu(UINT command) { return {DialogAction::ChooseMenu, 0, {}, static_cast<int>(command)}; }
// A step of the test's own on the open dialog: the check's failures are the test's.
inline DialogAction Look(std::function<void(qn::ui::Dialog&)> look) {
    // The returned text is empty whatever the look finds: its EXPECTs report to gtest themselves.
    // The look is stored and runs later, so what it captures by reference must still exist when
    // the command runs.
    DialogAction a;
    a.kind = DialogAction::Custom;
    a.run = [look](qn::ui::Dialog& d) {
        look(d);
        return std::wstring();
    };
    return a;
}

// Dialogs and controls.
constexpr UINT kDefineDlg = 297, kNameDlg = 7700, kManagerDlg = 323;
// Controls of the define dialog; the numbers must match the ids in its template.
constexpr UINT kCombo = 2316, kShownPath = 2072, kShownRelative = 2073, kBrowse = 2071, kPointOnScreen = 1908,
               kScaleOnScreen = 1915, kAngleOnScreen = 1924, kRelative = 2074, kEmbed = 2075, kX = 1644, kY = 1633,
               kScale = 1623, kAngle = 1642, kResample = 2382, kNewCopy = 33814, kDefinePreview = 7705;
constexpr UINT kNameEdit = 33009;
constexpr UINT kGrid = 7702, kManagerPreview = 2458, kDetach = 33013;

// The define dialog placing the image at (x, y) with scale and angle typed in.
inline std::vector<DialogAction> PlaceAt(double x, double y, double scale = 1, double angle = 0,
                                         std::vector<DialogAction> before = {}) {
    // The caller's steps come first because OK ends the list. Of the on-screen checks just the
    // point's is switched off, so a step in `before` that turns on the scale's must turn it off
    // again. to_wstring writes six decimals: 0.5 is typed as 0.500000, and anything finer is lost.
    std::vector<DialogAction> a = std::move(before);
    auto num = [](double v) { return std::to_wstring(v); };
    for (auto act : {Check(kPointOnScreen, 0), SetText(kX, num(x)), SetText(kY, num(y)), SetText(kScale, num(scale)),
                     SetText(kAngle, num(angle)), Press(IDOK)})
        a.push_back(act);
    return a;
}

// Lower left, upper left, upper right, in the order Place passes them. Three corners also describe
// a turned frame; the fourth is (x0 + x2 - x1, y0 + y2 - y1).
struct Corners {
    double x0, y0, x1, y1, x2, y2;
};

// The image reference edit object, made through the module's class factory.
inline HRESULT NewImageRefEditObject(IQnEditObject** out) {
    const auto& m = qn::testing::OrvandelModule();
    ComPtr<IClassFactory> f;
    HRESULT hr = m.DllGetClassObject(CLSID_QnImageRefEditObject, IID_IClassFactory, f.ReleaseAndGetVoid());
    if (FAILED(hr)) return hr;
    return f->CreateInstance(nullptr, QN_IID(IQnEditObject), reinterpret_cast<void**>(out));
}

// Keeps the drawing's managers and a folder for each test's files, so a test sets up with File,
// AddDefinition and Place, runs a command, then reads Definitions and References.
class ImageCommandTest : public qn::testing::ModuleCommandTest {
protected:
    void SetUp() override {
        // The base comes first, since it provides db. Clearing the streams keeps the insert
        // options of an earlier test from carrying over into this one.
        ModuleCommandTest::SetUp();
        qn::cmd::ClearStateStreams();
        cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ASSERT_TRUE(cfl);
        db->GetImageDefMgr(&images);
        ASSERT_TRUE(images);
        db->GetCurPaper(&paper);
        space = SpaceOf(paper);
        ASSERT_TRUE(space);
        dir = std::filesystem::absolute(std::filesystem::path(::testing::TempDir()) / "image_commands" /
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Emptied before the test and not after it, so the files stay on disk until the test runs
        // again.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The pointers are let go before the base takes down the document they came from.
        space.Reset();
        paper.Reset();
        images.Reset();
        cfl.Reset();
        ModuleCommandTest::TearDown();
        qn::cmd::ClearStateStreams();
    }

    // A paper's objects sit in its space block; that block, queried as an object manager, is the
    // container AddDirect and References work on.
    static ComPtr<IQnDbObjMgr> SpaceOf(IQnDbPaper* p) {
        ComPtr<IQnDbBlockDef> block;
        if (p) p->get_SpaceBlock(&block);
        return QueryTo<IQnDbObjMgr>(block.Get());
    }
    // Needs a drawing that has a sheet named Layout1.
    ComPtr<IQnDbObjMgr> LayoutSpace() {
        ComPtr<IQnDbObjMgr> sheets;
        db->GetPaperMgr(&sheets);
        ComPtr<IQnDbObject> layout;
        sheets->FindByName(qn::Bstr(L"Layout1").Get(), &layout);
        return SpaceOf(QueryTo<IQnDbPaper>(layout.Get()));
    }

    // The default 300 × 150 pixels at 300 dpi measure 25.4 × 12.7 mm. The name may include a
    // folder, such as "c/x.png"; the folder is created.
    std::wstring File(const std::string& name, int w = 300, int h = 150, double dpi = 300) {
        const auto p = dir / name;
        image_files::Write(p, w, h, dpi);
        return qn::FromUtf8(p.string());
    }
    // Builds the path and writes nothing, so it also serves for files that must be missing.
    std::wstring PathIn(const std::string& name) const { return qn::FromUtf8((dir / name).string()); }

    template <class Itf>
    ComPtr<Itf> Make(LONG kind) {
        ComPtr<IUnknown> u;
        cfl->CreateDbObject(kind, nullptr, &u);
        return QueryTo<Itf>(u.Get());
    }
    // Adds at once, outside the undo stack (the drawing the test starts from).
    void AddDirect(IQnDbObjMgr* container, IQnDbObject* obj) {
        // The operation is run by hand and never pushed on the stack, so UndoSteps counts the
        // commands' steps alone. A failed ASSERT leaves this helper but not its caller.
        auto op = Make<IQnDbOptAdd>(DbKindOptAdd);
        ASSERT_TRUE(op);
        op->SetContainer(container);
        op->SetObject(obj);
        op->put_DataBase(db);
        ASSERT_EQ(op->Do(), S_OK);
    }
    // The full path is also stored as the relative path, which is what the define dialog shows
    // with its relative check off.
    ComPtr<IQnDbImage> AddDefinition(const std::wstring& path, const std::wstring& name, bool embed = false) {
        auto d = Make<IQnDbImage>(DbKindImageDefinition);
        d->put_Path(qn::Bstr(path).Get());
        d->put_RelativePath(qn::Bstr(path).Get());
        d->SetName(qn::Bstr(name).Get());
        d->put_EmbedFlag(embed ? VARIANT_TRUE : VARIANT_FALSE);
        d->LoadImage();   // a missing file stays unloaded
        AddDirect(images, QueryTo<IQnDbObject>(d.Get()));
        return d;
    }
    // (x, y) is the upper left corner: Place(d, 0, 20, 40, 20) gives the corners (0, 0), (0, 20)
    // and (40, 20). The size is independent of the file's resolution, and width and height are set
    // to agree with the corners.
    ComPtr<IQnDbImageRef> Place(IQnDbImage* d, double x, double y, double w, double h, IQnDbObjMgr* in = nullptr) {
        auto ref = Make<IQnDbImageRef>(DbKindImageReference);
        ref->SetImageDefinition(d);
        ref->SetFrameCorners(x, y - h, x, y, x + w, y);
        ref->put_ImageWidth(w);
        ref->put_ImageHeight(h);
        AddDirect(in ? in : space.Get(), QueryTo<IQnDbObject>(ref.Get()));
        return ref;
    }

    std::vector<ComPtr<IQnDbImage>> Definitions() { return qn::images::LiveDefinitions(images); }
    // Reads the space anew on each call and takes live objects only, so an image removed by undo
    // is not counted.
    std::vector<ComPtr<IQnDbImageRef>> References(IQnDbObjMgr* in = nullptr) {
        std::vector<ComPtr<IQnDbImageRef>> out;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(in ? in : space.Get(), QNSTATUS_LIVE))
            if (auto r = QueryTo<IQnDbImageRef>(o.Get())) out.push_back(r);
        return out;
    }
    static Corners CornersOf(IQnDbImageRef* r) {
        Corners c{};
        r->GetFrameCorners(&c.x0, &c.y0, &c.x1, &c.y1, &c.x2, &c.y2);
        return c;
    }
    // The object must be non-null and a database object. The flag starts false, so a call that
    // does not set it reads as not live.
    static bool IsLive(IUnknown* o) {
        VARIANT_BOOL live = VARIANT_FALSE;
        QueryTo<IQnDbObject>(o)->JudgeStatus(QNSTATUS_LIVE, &live);
        return live == VARIANT_TRUE;
    }
    static std::pair<LONG, LONG> ResampleOf(IQnDbImage* d) {
        // Starting at -1 keeps a call that sets nothing from looking like a real size.
        LONG x = -1, y = -1;
        d->GetResampleSize(&x, &y);
        return {x, y};
    }
    static ULONG EmbeddedBytes(IQnDbImage* d) {
        ULONG n = 0;
        d->GetEmbeddedSize(&n);
        return n;
    }

    // The document template's drafting configuration.
    ComPtr<IQnCfgDraft> DraftConfiguration() {
        ComPtr<IQnCfgColl> all;
        tmpl->GetConfigurations(&all);
        POSITION pos = nullptr;
        if (all) all->GetHeadPosition(&pos);
        while (pos) {
            ComPtr<IUnknown> c;
            all->GetNext(&pos, &c);
            if (auto d = QueryTo<IQnCfgDraft>(c.Get())) return d;
        }
        return nullptr;
    }

    // Without a path the variant stays empty and the command opens its file chooser. Push the
    // scripted dialog answers before this call. S_OK does not mean the command has ended: it may
    // be waiting for points, which host->Running() tells.
    HRESULT RunInsert(const std::wstring& path = {}) {
        qn::cmd::InitParams p;
        qn::Variant v = path.empty() ? qn::Variant() : qn::Variant::FromString(path);
        p.v = *v;
        return RunCommand(L"QN_DFT_ImageInsert", CLSID_QnImageInsert, p);
    }
    HRESULT RunManager() { return RunCommand(L"QN_DFT_ImageManage", CLSID_QnImageManage); }
    HRESULT RunQuality() { return RunCommand(L"QN_DFT_ImageQuality", CLSID_QnChangeImageQuality); }

    void Feed(const Input& in) {
        std::wstring error;
        ASSERT_EQ(host->Feed(in, &error), S_OK) << qn::ToUtf8(error);
    }
    // UI calls of a kind (and template or string id).
    int Calls(CallKind kind, UINT id = 0) {
        // Counts since the log was last cleared; id 0 matches any entry of the kind.
        int n = 0;
        for (auto& e : qn::ui::Service::Get().Log())
            if (e.kind == kind && (id == 0 || e.stringId == id || e.templateId == id)) ++n;
        return n;
    }
    // The colour a picture control showed at a pixel (its last frame).
    static COLORREF PictureAt(qn::ui::Dialog& d, UINT control, LONG x, LONG y) {
        auto* pic = d.Picture(control);
        auto img = pic ? QueryTo<IQnGiImage>(static_cast<IUnknown*>(pic->bitmap)) : nullptr;
        // A three-byte colour leaves the top byte zero (white is 0x00FFFFFF), so this start value
        // cannot pass for a colour when there is no picture.
        COLORREF c = 0xFFFFFFFF;
        if (img) img->GetPixel(x, y, &c);
        return c;
    }

    // TearDown releases these four in reverse order; a pointer added here needs its Reset there
    // too.
    ComPtr<IQnClassFactoryList> cfl;
    ComPtr<IQnDbObjMgr> images;
    ComPtr<IQnDbPaper> paper;
    ComPtr<IQnDbObjMgr> space;
    std::filesystem::path dir;
};

}  // namespace image_tests
