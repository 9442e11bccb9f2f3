// Session lines played in this process against a small module of the test's own: a
// command with a preview dialog (dialog double-clicks, right-click menus, label edits,
// picture renders), a command that reports its VARIANT init parameter, the template
// configuration and the keys it gets, and an edit object for lines (double-clicks and
// right-click menus on the drawing).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "qn/cmdkernel/comimpl.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/gi.h"
#include "qn/os/dataobject.h"
#include "qn/os/image.h"
#include "qn/ui/dialog.h"
#include "qn/ui/proplist.h"
#include "qn/ui/resources.h"
#include "session/script.h"
#include "session/session.h"

namespace fs = std::filesystem;
using namespace qn::ui;

namespace {

// Plays session scripts in this process against a module made of the classes below, so that
// clicks, menus, keys and parameters can be checked without a subprocess. Play hands the session
// TestGetClassObject as the module's entry point; it gives out a CFactory, which creates the
// command or the edit object by class id. These classes append what they see to the list Trace()
// returns, and the tests compare that list, in order, with what the script should cause. SetUp
// must run before a script, because it empties the list and registers the dialog template the
// command shows.
constexpr CLSID kCmdClsid = qn::guid("{5E8A2C13-7B4D-4F06-9A1E-C3D2B5F47A90}");
constexpr CLSID kEditClsid = qn::guid("{9C07B6E1-4A2F-4D58-8E3B-1F6D0A2C7B45}");
constexpr UINT kDlg = 9100, kList = 9101, kPicture = 9102, kProps = 9103;

// What the test's classes saw.
std::vector<std::string>& Trace() {
    // One list for the whole process: a second Play in the same test adds to it, so tests compare
    // it before they play further scripts that write to it.
    static std::vector<std::string> t;
    return t;
}

class PreviewDlg : public Dialog {
public:
    PreviewDlg() : Dialog(kDlg) {
        // The item is read while the notification is handled; "dblclick 9101 1" in a script gives
        // "dblclick 1" here.
        On(kList, NM_DBLCLK, [this] { Trace().push_back("dblclick " + std::to_string(ListView(kList)->HitItem())); });
        On(kList, NM_RCLICK, [this] {
            Menu m(9110);
            m.Append(9111, L"Detach").Append(9112, L"Reload");
            // TPM_RETURNCMD makes the call return the chosen entry's id instead of sending a
            // command, so the script's "menu 9112" is traced as "menu 9112".
            Trace().push_back("menu " + std::to_string(TrackPopupMenu(m, TPM_RETURNCMD, 9110)));
        });
        On(kList, LVN_ENDLABELEDIT, [this] { Trace().push_back("label " + qn::ToUtf8(ListView(kList)->EditedText())); });
    }
    BOOL OnInitDialog() override {
        auto* lv = ListView(kList);
        for (int i = 0; i < 3; ++i) lv->InsertItem(i, L"row" + std::to_wstring(i));
        // The one cell filled outside the first column; the scripts read it as row 1, column 1.
        lv->SetItemText(1, 1, L"second");
        // The property list is created here, not by the template from SetUp, which holds just the
        // list view and the picture.
        auto& props = Add<qn::ui::PropertyListControl>(kProps);
        auto page = std::make_unique<qn::ui::Property>(L"Page", L"1");
        // Makes property 0 refuse "prop 9103 0"; property 1, "Note", stays editable. The scripts
        // address both by this order of adding.
        page->AllowEdit(false);
        props.AddProperty(std::move(page));
        props.AddProperty(std::make_unique<qn::ui::Property>(L"Note", L""));
        // The preview: a device on the picture control, red on white.
        auto* pic = Picture(kPicture);
        // Sets the size of the rendered files: the tests expect 40 by 30 pixels.
        pic->SetSize(40, 30);
        // If either step fails the dialog still opens, but nothing is drawn, and the test notices
        // it by the size or the red pixels of the render.
        if (SUCCEEDED(qn::gi::CreateDefaultDevice(&device_)) &&
            SUCCEEDED(device_->DefaultInitialize(GetDC(pic->GetSafeHwnd()), pic->GetSafeHwnd()))) {
            device_->SetBkColor(QnRGB(255, 0, 0));
            device_->BeginScene();
            device_->Clear(IBUFFER_COLOR);
            device_->EndScene();
        }
        return Dialog::OnInitDialog();
    }

private:
    // Released with the dialog, which is gone once OnExecute returns. The script's later "render
    // dialog 9100" therefore can't depend on this object.
    ComPtr<IQnGiDevice> device_;
};

// The command under test. Its WPARAM picks the behaviour: 0 shows the dialog, 1 reports the
// VARIANT and the configuration, and other values leave it running for keys.
class CTestCmd : public qn::ComObjectRoot, public CQnCmdImplTool, public IQnCommand, public IQnTarget {
public:
    QN_BEGIN_INTERFACE_MAP(CTestCmd)
        QN_INTERFACE_ENTRY(IQnCommand)
        QN_INTERFACE_ENTRY(IQnTarget)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCommand)
    QN_END_INTERFACE_MAP()
    QN_CMD_FORWARD_COMMAND(CQnCmdImplTool)
    Qarn::ERR OnExecute() override {
        if (GetInitWParam() == 0) {
            // SetUp adds template 9100 to the application resources, so that module has to be
            // selected before the dialog is built and stay so until DoModal returns.
            ScopedResourceModule guard(QnGetResHandleW(L"AppResources.dll"));
            PreviewDlg d;
            // Written after the dialog's own entries, since DoModal returns last. IDOK gives
            // "dialog 1", IDCANCEL "dialog 2".
            Trace().push_back("dialog " + std::to_string(d.DoModal()));
        } else if (GetInitWParam() == 1) {
            Trace().push_back(Describe(GetInitVariantParam()) + " " + Config());
        } else {
            // Returning without EndCommand keeps the command running; with w=2 the script can then
            // send a space, find it still running, and end it with enter.
            return Qarn::ERR_OK;   // waits for keys
        }
        return EndCommand();
    }
    Qarn::ERR OnSpaceKey() override {
        Trace().push_back("space");
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnReturn() override {
        Trace().push_back("return");
        return EndCommand();
    }
    // Turns the init parameter into one comparable line: v=7 becomes "int 7", and an array of a
    // line and a sheet becomes "objs entity sheet".
    static std::string Describe(const VARIANT& v) {
        std::ostringstream s;
        if (v.vt == VT_I4) s << "int " << v.lVal;
        else if (v.vt == VT_BSTR) s << "str " << qn::ToUtf8(qn::BstrView(v.bstrVal));
        else if (v.vt == VT_UNKNOWN) s << "unknown " << (QueryTo<IDataObject>(v.punkVal) ? "data" : "other");
        else if (v.vt == (VT_ARRAY | VT_BSTR) || v.vt == (VT_ARRAY | VT_UNKNOWN)) {
            // These starting bounds make the loop below run zero times if the bounds can't be
            // read.
            LONG lo = 0, hi = -1;
            SafeArrayGetLBound(v.parray, 1, &lo);
            SafeArrayGetUBound(v.parray, 1, &hi);
            const bool strings = v.vt == (VT_ARRAY | VT_BSTR);
            s << (strings ? "strs" : "objs");
            for (LONG i = lo; i <= hi; ++i) {
                if (strings) {
                    // SafeArrayGetElement hands out a copy of the string, so each one is freed
                    // after use.
                    BSTR b = nullptr;
                    SafeArrayGetElement(v.parray, &i, &b);
                    s << " " << qn::ToUtf8(qn::BstrView(b));
                    SysFreeString(b);
                } else {
                    // The element comes with a reference of its own, released below; it may be
                    // null, hence the check there.
                    IUnknown* u = nullptr;
                    SafeArrayGetElement(v.parray, &i, &u);
                    // The sheet is asked for first, so an object that answers to both interfaces
                    // counts as a sheet.
                    s << (QueryTo<IQnDbPaper>(u) ? " sheet" : QueryTo<IQnDbEntity>(u) ? " entity" : " other");
                    if (u) u->Release();
                }
            }
        } else {
            s << "vt " << v.vt;
        }
        return s.str();
    }
    // The template's drafting and selection settings the command reads.
    std::string Config() {
        ComPtr<IQnTemplate> t;
        GetQnDocument()->GetTemplate(&t);
        ComPtr<IQnCfgColl> cfgs;
        t->GetConfigurations(&cfgs);
        std::string out;
        // The text follows the order of the collection. The expected strings rely on the drafting
        // entry coming before the selection entry, whose part begins with the separating space.
        for (const ComPtr<IUnknown>& c : qn::Items(cfgs)) {
            if (auto d = QueryTo<IQnCfgDraft>(c.Get())) {
                qn::Variant v;
                d->GetValue(qn::Bstr(L"preview").Get(), v.Out());
                // A value that is not a VT_I4 reads as "unset", which is what the test expects
                // until the script runs "config draft preview 0".
                out += "preview " + (v.Get()->vt == VT_I4 ? std::to_string(v.Get()->lVal) : std::string("unset"));
            }
            if (auto s = QueryTo<IQnCfgSelect>(c.Get())) {
                LONG n = 0;
                s->get_PickBoxSize(&n);
                out += " pickbox " + std::to_string(n);
            }
        }
        return out;
    }
};

// The edit object for lines. It implements the double-click and right-click paths and answers the
// other calls with fixed results.
class CTestEditObject : public qn::ComObjectRoot, public IQnEditObject {
public:
    QN_BEGIN_INTERFACE_MAP(CTestEditObject)
        QN_INTERFACE_ENTRY(IQnEditObject)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    LONG mode = -1;
    HRESULT GetContexualMenu(IUnknown**) override { return E_FAIL; }
    HRESULT SetChoiceMenuID(BSTR id) override {
        // Receives the command name of the chosen menu entry: picking entry 50 of the popup gives
        // "choice QN_TEST".
        Trace().push_back("choice " + qn::ToUtf8(qn::BstrView(id)));
        return S_OK;
    }
    HRESULT SetCmdContext(IQnCmdContext*) override { return S_OK; }
    // The mode is kept until EditObject traces it; the test expects 1 for a double-click, while -1
    // would mean that no mode was set.
    HRESULT SetEditMode(LONG m) override { return mode = m, S_OK; }
    HRESULT EditObject() override {
        Trace().push_back("edit mode " + std::to_string(mode));
        return S_OK;
    }
    // Must match the name the script gives its "popup", or the right-click would find no such
    // menu.
    HRESULT GetRKeyEditMenu(BSTR* name) override { return qn::Bstr::CopyOut(L"CMENU_TEST_LINE", name); }
    HRESULT GetGripEditBaseInfo(IQnGrip*, LONG*, IXYZ**) override { return S_OK; }
    HRESULT GetGripEditTrackingInfo(IQnGrip*, IXYZ*, IUnknown**) override { return E_NOTIMPL; }
    HRESULT SetEditPosition(IXYZ*) override { return S_OK; }
    HRESULT GetEditPosition(IXYZ**) override { return E_FAIL; }
    HRESULT GetContexualMenus(IQnMenu**) override { return S_FALSE; }
    // Asks for the user-defined action, and the test expects EditObject to be called for it.
    HRESULT GetDblClickAction(LONG* a) override { return *a = QNDBLCLICKACTION_USER, S_OK; }
    HRESULT GetGripFloatMenu(IQnGrip*, BSTR*) override { return S_FALSE; }
};

// The test module's class objects.
class CFactory : public qn::ComObjectRoot, public IClassFactory {
public:
    QN_BEGIN_INTERFACE_MAP(CFactory)
        QN_INTERFACE_ENTRY(IClassFactory)
    QN_END_INTERFACE_MAP()
    CLSID clsid{};
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (clsid == kCmdClsid) return qn::CreateComInstance<CTestCmd>(outer, riid, out);
        // Any class id but the command's ends here, which works because TestGetClassObject has
        // already refused unknown ids.
        return qn::CreateComInstance<CTestEditObject>(outer, riid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

HRESULT TestGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (clsid != kCmdClsid && clsid != kEditClsid) return CLASS_E_CLASSNOTAVAILABLE;
    qn::ComObject<CFactory>* f = nullptr;
    HRESULT hr = qn::CreateComObject(&f);
    if (FAILED(hr)) return hr;
    // Set before the factory is handed out, since CreateInstance chooses the class by it.
    f->clsid = clsid;
    hr = f->QueryInterface(riid, out);
    // Drops the creator's reference. After a successful query the caller's reference keeps the
    // factory alive; after a failed one the factory is destroyed.
    f->Release();
    return hr;
}

class SessionActions : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is static and outlives a test, so entries of the test before would otherwise
        // show up in this one.
        Trace().clear();
        Service::Get().Reset();
        // Named after the test, so that different tests in one run don't share files.
        dir_ = fs::path(::testing::TempDir()) / ("actions-" + std::string(
                   ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        DialogTemplate t;
        t.id = kDlg;
        t.controls = {{ControlKind::ListView, kList, L"", false}, {ControlKind::Picture, kPicture, L"", false}};
        ModuleFromHandle(AppResourcesHandle())->AddDialog(t);
    }
    void TearDown() override {
        Service::Get().Reset();
        qn::kernel::ResetServer();
        fs::remove_all(dir_);
    }
    // Plays a script; the fault's report when it stops at one, else "".
    std::string Play(const std::string& text) {
        qn::host::SessionOptions o;
        o.loadModule = [](std::string*) { return &TestGetClassObject; };
        o.outDir = dir_;
        // The same folder serves for input and output, so a file the script renders is found
        // directly under dir_.
        o.scriptDir = dir_;
        try {
            qn::host::Session s(o);
            // Parsing happens inside the try as well, so a syntax fault comes back as a report
            // just like a fault during play.
            s.Play(qn::host::ParseScript(text, "t.qns"));
        } catch (const qn::host::ScriptFault& f) {
            return f.Report();
        }
        return "";
    }
    fs::path dir_;
};

const char* kCommand = "command QN_TEST {5E8A2C13-7B4D-4F06-9A1E-C3D2B5F47A90}\n";

TEST_F(SessionActions, DialogActionsAndItsPreview) {
    ASSERT_EQ(Play(std::string(kCommand) + R"(
dialog 9100
  dblclick 9101 1
  rclick 9101 0
  menu 9112
  label 9101 2 "renamed"
  render 9102 live.png
  press IDOK
end
run QN_TEST w=0
expect ended normal
render dialog 9100 closed.png
)"),
              "");
    EXPECT_EQ(Trace(), (std::vector<std::string>{"dblclick 1", "menu 9112", "label renamed", "dialog 1"}));
    for (const char* file : {"live.png", "closed.png"}) {
        SCOPED_TRACE(file);
        qn::os::RasterImage img;
        ASSERT_TRUE(qn::os::DecodeImage((dir_ / file).string(), {}, &img).ok());
        EXPECT_EQ(std::make_pair(img.width, img.height), std::make_pair(40, 30));
        EXPECT_EQ(img.pixels[2], 255);   // red (B, G, R, A)
        EXPECT_EQ(img.pixels[0], 0);
    }
    // The line number is 4: the command, the dialog answer and the run come first. 9101 is the
    // list view's id, so no dialog has it.
    EXPECT_NE(Play(std::string(kCommand) + "dialog 9100 cancel\nrun QN_TEST w=0\nrender dialog 9101 x.png\n")
                  .find("t.qns:4: render: dialog 9101 showed no preview"),
              std::string::npos);
    EXPECT_NE(Play("dialog 9100\n  menu 9112\nend\n").find("follows the rclick"), std::string::npos);
}

// What a list view's cell and a property list show, checked from the script; a property
// edited in place; the faults name what was shown.
TEST_F(SessionActions, SeeChecksCellsAndProperties) {
    ASSERT_EQ(Play(std::string(kCommand) + R"(
dialog 9100
  see 9101 1 0 "row1"
  see 9101 1 1 "second"
  see 9103 "Page" "1"
  prop 9103 1 "typed"
  see 9103 "Note" "typed"
  press IDOK
end
run QN_TEST w=0
)"),
              "");
    struct Row {
        const char* line;
        const char* fault;
    };
    // Each row is played in a dialog of its own, so a fault in one can't hide the next. Row 5 is
    // outside the three rows, and 9102 is a picture.
    const Row rows[] = {
        {"see 9101 0 0 \"rowX\"", "shows \"row0\", not \"rowX\""},
        {"see 9101 5 0 \"row5\"", "has no cell 5, 0"},
        {"see 9103 \"Page\" \"2\"", "property \"Page\" is \"1\", not \"2\""},
        {"see 9103 \"Size\" \"\"", "has no property \"Size\""},
        {"see 9102 \"Page\" \"1\"", "is not a property list"},
        {"prop 9103 0 \"2\"", "is read-only"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const std::string out =
            Play(std::string(kCommand) + "dialog 9100\n  " + r.line + "\n  press IDOK\nend\nrun QN_TEST w=0\n");
        EXPECT_NE(out.find(r.fault), std::string::npos) << out;
    }
}

TEST_F(SessionActions, VariantParametersConfigurationAndKeys) {
    // The two "config" lines stand between runs, so the first three reports show the starting
    // values and the next two the changed ones.
    ASSERT_EQ(Play(std::string(kCommand) + R"(
line L1 0,0 10,0
run QN_TEST w=1 v=7
run QN_TEST w=1 v="a text"
run QN_TEST w=1 v="strs:model|Layout 1"
config draft preview 0
config select PickBoxSize 7
run QN_TEST w=1 v=objs:L1|Layout1
run QN_TEST w=1 v=clipboard
run QN_TEST w=2
space
expect running
enter
expect ended normal
)"),
              "");
    EXPECT_EQ(Trace(), (std::vector<std::string>{
                           "int 7 preview unset pickbox 10",
                           "str a text preview unset pickbox 10",
                           "strs model Layout 1 preview unset pickbox 10",
                           "objs entity sheet preview 0 pickbox 7",
                           "unknown data preview 0 pickbox 7",
                           "space",
                           "return",
                       }));
    EXPECT_NE(Play(std::string(kCommand) + "run QN_TEST w=1 v=objs:Nothing\n").find("no entity or sheet named"),
              std::string::npos);
    EXPECT_NE(Play("config draft\n").find("config NAME KEY VALUE"), std::string::npos);
    EXPECT_NE(Play("config nosuch a 1\n").find("is no configuration"), std::string::npos);
}

TEST_F(SessionActions, EditObjectsOfEntitiesUnderTheCursor) {
    // The menu answer is given before the right-click that uses it. The popup runs QN_TEST with no
    // w=, which shows the dialog; no answer is scripted, and "dialog 2" is expected. The point
    // 50,45 lies on the circle: centre 50,50, radius 5.
    ASSERT_EQ(Play(std::string(kCommand) + R"(
editobject line {9C07B6E1-4A2F-4D58-8E3B-1F6D0A2C7B45}
line L1 0,0 10,0
circle C1 50,50 5
dblclick 5,0
expect selected 1
popup CMENU_TEST_LINE 50 QN_TEST "Again" s=from-menu
menu CMENU_TEST_LINE 50
rclick 5,0
dblclick 50,45
)"),
              "");
    // The circle has no edit object: its double-click only selects it.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"edit mode 1", "choice QN_TEST", "dialog 2"}));
    EXPECT_NE(Play("line L1 0,0 10,0\ndblclick 50,50\n").find("t.qns:2: dblclick: no object lies at the point"),
              std::string::npos);
}

}  // namespace
