// The host's side beyond a command's run: the select service's filter table and group
// collection, double-clicks, right-clicks and grip drags routed to edit objects, keys and
// named menus of tool commands, drag previews that follow the cursor, and the print and
// preview messages the host serves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qn/cmdkernel/comimpl.h"
#include "qn/cmdkernel/host.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/group.h"
#include "qn/os/window.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

using namespace qn::cmd;

namespace {

// Makes a database object through the global class factory and returns it as the interface I. The
// failure check is EXPECT rather than ASSERT because ASSERT returns without a value, which a
// helper with a return type can't do; the message carries the kind that failed.
template <class I>
ComPtr<I> Db(LONG kind) {
    ComPtr<IQnClassFactoryList> f = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    EXPECT_EQ(f->CreateDbObject(kind, nullptr, &u), S_OK) << kind;
    return QueryTo<I>(u.Get());
}
ComPtr<IXYZ> Pt(double x, double y) {
    ComPtr<IQnClassFactoryList> f = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    f->CreateSupportObject(SupportKindPoint, nullptr, &u);
    auto p = QueryTo<IXYZ>(u.Get());
    p->PutXYZ(x, y, 0);
    return p;
}

// A group as the group manager holds it: a name and its members.
class CTestGroup : public qn::ComObjectRoot, public IQnDbGroup {
public:
    // The map lists the base interfaces as well as IQnDbGroup, so a caller holding the group as a
    // plain IQnDbObject can still query back to IQnDbGroup, as the select test does to reach the
    // members.
    QN_BEGIN_INTERFACE_MAP(CTestGroup)
        QN_INTERFACE_ENTRY(IQnDbGroup)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    ComPtr<IQnDbObjColl> members = Db<IQnDbObjColl>(DbKindObjColl);
    // Hands out the group's own collection, not a copy. The select test depends on this: it adds
    // the line through the returned pointer, and the group then has that line as a member.
    HRESULT get_Members(IQnDbObjColl** m) override { return members.CopyTo(m); }
    HRESULT GetStatus(DWORD* s) override { return *s = QNSTATUS_LIVE, S_OK; }
    HRESULT get_Name(BSTR* n) override { return qn::Bstr::CopyOut(L"G", n); }
// Stubs one method with E_NOTIMPL and leaves its out parameters untouched. Sig is a whole
// signature: QN_NOT_HERE(put_Name(BSTR)) becomes "HRESULT put_Name(BSTR) override { return
// E_NOTIMPL; }". Commas inside the signature's own parentheses don't split the macro argument.
#define QN_NOT_HERE(Sig) HRESULT Sig override { return E_NOTIMPL; }
    QN_NOT_HERE(put_Name(BSTR))
    QN_NOT_HERE(get_Description(BSTR*))
    QN_NOT_HERE(put_Description(BSTR))
    QN_NOT_HERE(get_Unnamed(VARIANT_BOOL*))
    QN_NOT_HERE(put_Unnamed(VARIANT_BOOL))
    QN_NOT_HERE(get_Selectable(VARIANT_BOOL*))
    QN_NOT_HERE(put_Selectable(VARIANT_BOOL))
    QN_NOT_HERE(get_Relations(IQnDbObjColl**))
    QN_NOT_HERE(put_Relations(IQnDbObjColl*))
    QN_NOT_HERE(put_Members(IQnDbObjColl*))
    QN_NOT_HERE(Draw(IQnGiDevice*))
    QN_NOT_HERE(Drag(IQnGiDevice*))
    QN_NOT_HERE(CalBox())
    QN_NOT_HERE(GetBox(IBox**))
    QN_NOT_HERE(IsIntWithBox(IMatrix*, IBox*, VARIANT_BOOL*, double*))
    QN_NOT_HERE(CanbeUnion(IQnGiDevice*, VARIANT_BOOL*))
    QN_NOT_HERE(Union(IBox*))
    QN_NOT_HERE(GetKind(LONG*))
    QN_NOT_HERE(GetPID(LONG*))
    QN_NOT_HERE(GetOwner(IQnDbObject**))
    QN_NOT_HERE(SetOwner(IQnDbObject*))
    QN_NOT_HERE(GetDataBase(IQnDataBase**))
    QN_NOT_HERE(SetDataBase(IQnDataBase*))
    QN_NOT_HERE(PutStatus(DWORD))
    QN_NOT_HERE(SetStatus(DWORD))
    QN_NOT_HERE(ClearStatus(DWORD))
    QN_NOT_HERE(JudgeStatus(DWORD, VARIANT_BOOL*))
    QN_NOT_HERE(DeduceStatus(DWORD))
    QN_NOT_HERE(DiffuseStatus(DWORD, VARIANT_BOOL))
    QN_NOT_HERE(Clone(IQnDbObject**))
    QN_NOT_HERE(CopyFrom(IQnDbObject*))
    QN_NOT_HERE(JudgeSame(IQnDbObject*, VARIANT_BOOL*))
    QN_NOT_HERE(Validate(VARIANT_BOOL))
    QN_NOT_HERE(GetExtDataObj(BSTR, BSTR, IQnDbObject**))
    QN_NOT_HERE(AddExtDataObj(IQnDbObject*))
    QN_NOT_HERE(RemoveExtDataObj(BSTR, BSTR))
    QN_NOT_HERE(GetExtDataColl(IQnDbObjColl**))
#undef QN_NOT_HERE
};

// What the edit object was told, in order.
struct EditTrace {
    std::vector<std::wstring> calls;
};

class CTestEditObject : public qn::ComObjectRoot, public IQnEditObject {
public:
    QN_BEGIN_INTERFACE_MAP(CTestEditObject)
        QN_INTERFACE_ENTRY(IQnEditObject)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    explicit CTestEditObject(EditTrace* t, std::wstring floatMenu = {}) : trace(t), floatMenu_(std::move(floatMenu)) {}
    // Not owned. It points at the fixture's edit_, which has to outlive this object.
    EditTrace* trace;
    ComPtr<IQnCmdContext> ctx;
    // Stays -1 until the host sets a mode, so EditObject called before that only notes "edit".
    LONG mode = -1;
    std::wstring floatMenu_;
    void Note(std::wstring s) { trace->calls.push_back(std::move(s)); }

    HRESULT GetContexualMenu(IUnknown**) override { return E_FAIL; }
    HRESULT SetChoiceMenuID(BSTR id) override {
        Note(L"choice " + qn::ToWString(id));
        return S_OK;
    }
    HRESULT SetCmdContext(IQnCmdContext* c) override {
        ctx = c;
        Note(L"context");
        return S_OK;
    }
    HRESULT SetEditMode(LONG m) override {
        mode = m;
        Note(L"mode " + std::to_wstring(m));
        return S_OK;
    }
    // A double-click asks the host to run a command, as the image edit object does.
    HRESULT EditObject() override {
        Note(L"edit");
        if (mode != QNEDITMODE_DCLICK) return S_OK;
        // Two messages are nested. The inner one names the command to run in its string parameter;
        // the outer envelope carries the inner one as an IUnknown variant. Only the envelope is
        // sent, to the target queried from the context, so the context must have been set first.
        // The command doesn't start here: the double-click test finds its key in PendingRuns.
        ComPtr<IQnMessage> run, env;
        CreateMessageObject(&run);
        run->put_Message(MSG_RUN_COMMAND);
        run->put_sParam(qn::Bstr(L"QN_TEST_ADJUST").Get());
        CreateMessageObject(&env);
        env->put_Message(MSG_SEND_ENVELOPE);
        env->put_varParam(*qn::Variant::FromUnknown(run.Get()));
        auto target = QueryTo<IQnTarget>(ctx.Get());
        LONG r = QNMSGRET_Ignore;
        return target->RespondMessage(env, target, &r);
    }
    // The right-click test registers its menu under this same name; the two strings must stay
    // equal.
    HRESULT GetRKeyEditMenu(BSTR* name) override { return qn::Bstr::CopyOut(L"CMENU_TEST_LINE", name); }
    HRESULT GetGripEditBaseInfo(IQnGrip*, LONG* modes, IXYZ**) override {
        // A caller may pass null for modes; the call is noted either way.
        if (modes) *modes = 32;
        Note(L"base");
        return S_OK;
    }
    HRESULT GetGripEditTrackingInfo(IQnGrip*, IXYZ*, IUnknown**) override { return E_NOTIMPL; }
    HRESULT SetEditPosition(IXYZ* p) override {
        // Only x goes into the trace, cut to a whole number: the point (5, 0.2) is noted as "at
        // 5", which keeps the expected strings free of decimals.
        double x, y, z;
        p->GetXYZ(&x, &y, &z);
        Note(L"at " + std::to_wstring(static_cast<int>(x)));
        return S_OK;
    }
    HRESULT GetEditPosition(IXYZ**) override { return E_FAIL; }
    HRESULT GetContexualMenus(IQnMenu**) override { return S_FALSE; }
    HRESULT GetDblClickAction(LONG* a) override { return *a = QNDBLCLICKACTION_USER, S_OK; }
    HRESULT GetGripFloatMenu(IQnGrip*, BSTR* name) override {
        // An object made without a menu name answers S_FALSE and leaves name unset; with a name,
        // the drag test sees the menu's command run in place of the drag.
        if (floatMenu_.empty()) return S_FALSE;
        return qn::Bstr::CopyOut(floatMenu_, name);
    }
};

// A command that records how it was run and what keys reached it; a tool command
// (CQnCmdImplTool) so that Enter and the space bar have their own hooks.
struct CmdTrace {
    std::vector<std::wstring> runs;   // the init string of each run
    std::vector<std::wstring> events;
    double px = 0, py = 0;
};

// One command class with several behaviours, chosen by the init string of its run: "wait" stays
// for keys, "menu" shows a named menu, "preview" posts messages and ends, and any other string, or
// none, asks for a point. In that last case it is also the drag object, so the host calls its Draw
// while the point tool waits.
class CRecordCmd : public qn::ComObjectRoot, public CQnCmdImplTool, public IQnCommand, public IQnTarget, public IQnDragObj {
public:
    QN_BEGIN_INTERFACE_MAP(CRecordCmd)
        QN_INTERFACE_ENTRY(IQnCommand)
        QN_INTERFACE_ENTRY(IQnTarget)
        QN_INTERFACE_ENTRY(IQnDragObj)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCommand)
    QN_END_INTERFACE_MAP()
    QN_CMD_FORWARD_COMMAND(CQnCmdImplTool)
    explicit CRecordCmd(CmdTrace* t) : trace(t) {}
    CmdTrace* trace;
    // 0 until the point tool has been registered, then 1. The "wait", "menu" and "preview"
    // branches return while it is still 0.
    int step = 0;
    Qarn::ERR OnExecute() override {
        if (step == 0) {
            // The init string can be null, as when the host runs a command queued by a
            // double-click. It is recorded as "(null)" so that a test can tell it from an empty
            // string.
            BSTR s = GetInitStringParam();
            trace->runs.push_back(s ? s : L"(null)");
            if (trace->runs.back() == L"wait") return Qarn::ERR_OK;   // stays for keys
            if (trace->runs.back() == L"menu") {
                wchar_t buf[32];
                // The return value is the chosen item's id and buf receives its command key, so
                // choosing item 61 with key QN_TEST_GRIP is recorded as "menu 61 QN_TEST_GRIP".
                // The command stays running afterwards.
                UINT id = TrackPopupMenu(L"CMENU_DEFAULT_PRINTVIEW", L"", buf, 32, 1);
                trace->events.push_back(L"menu " + std::to_wstring(id) + L" " + buf);
                return Qarn::ERR_OK;
            }
            if (trace->runs.back() == L"preview") return PostPreview();
            // The point tool is what both later stages read: Draw takes the cursor from it during
            // the drag, and the next stage of OnExecute takes the final point from it. Setting
            // step to 1 sends the next call past this block.
            RegService(L"QN_DFT_PointTool");
            RegisterDragObject(this);
            step = 1;
            return Qarn::ERR_OK;
        }
        // Calls made while the service is still at work are passed over; the point is read when
        // the service reports its end.
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        if (auto pt = QueryTo<IQnPointTool>(GetCurrentService())) {
            ComPtr<IXYZ> p;
            pt->GetPoint(&p);
            double z;
            // Without a point, px and py keep their former values, which are 0 in a fresh trace.
            if (p) p->GetXYZ(&trace->px, &trace->py, &z);
        }
        // Pairs with RegisterDragObject above, and is done before the command ends so that it is
        // no longer registered for previews by then.
        UnregisterDragObject(this);
        return EndCommand();
    }
    // Enter ends the command while the space bar below leaves it running, so a test can tell the
    // two hooks apart by Running() as well as by the trace.
    Qarn::ERR OnReturn() override {
        trace->events.push_back(L"return");
        return EndCommand();
    }
    Qarn::ERR OnSpaceKey() override {
        trace->events.push_back(L"space");
        return Qarn::ERR_OK;
    }
    // Posts the start of a preview with the drawing's sheets, then steps and prints.
    Qarn::ERR PostPreview() {
        auto draft = QueryTo<IQnDbDraft>(GetDataBase());
        ComPtr<IQnDbObjMgr> sheets;
        draft->GetPaperMgr(&sheets);
        // The same variant, holding the drawing's sheet manager, goes with both the opening
        // message and the print message.
        const qn::Variant v = qn::Variant::FromUnknown(sheets.Get());
        PostMessageOut(GenMessage(2061, 0, 0, nullptr, v.Get()));
        PostMessageOut(GenMessage(3250));
        PostMessageOut(GenMessage(3250));   // past the last sheet: it stays there
        PostMessageOut(GenMessage(2074, 0, 0, nullptr, v.Get()));
        return EndCommand();
    }
    // The drag preview: a line from the origin to the cursor.
    HRESULT Draw(IQnGiDevice* d) override {
        // Before the tool has a point, p stays null and the line shrinks to the origin. Each call
        // is noted with x cut to a whole number, so a cursor at (30, 0) gives "draw 30".
        ComPtr<IXYZ> p;
        if (auto pt = QueryTo<IQnPointTool>(GetCurrentService())) pt->GetPoint(&p);
        double x = 0, y = 0, z = 0;
        if (p) p->GetXYZ(&x, &y, &z);
        trace->events.push_back(L"draw " + std::to_wstring(static_cast<int>(x)));
        return d->DrawLine(0, 0, x, y);
    }
    HRESULT Erase(IQnGiDevice*) override { return S_OK; }
    HRESULT IsAddAsRapid(VARIANT_BOOL* r) override { return *r = VARIANT_FALSE, S_OK; }
};

// Both test keys are registered under this one class id; the creator passed along with it builds
// the command.
constexpr CLSID kRecordClsid = qn::guid("{7A1D3C55-2B0E-4F9A-8C61-D4E5F6A7B801}");

class HostActions : public ::testing::Test {
protected:
    void SetUp() override {
        // Leftovers of an earlier test go first, then the scripted driver is installed. Tests push
        // their menu answers into script_ before the gesture that shows the menu.
        qn::ui::Service::Get().Reset();
        script_ = qn::ui::Service::Get().UseScript();
        ClearMessageLog();
        // ASSERT stops the setup here on failure, since the lines below use the server and the
        // document at once.
        ASSERT_TRUE(SUCCEEDED(qn::kernel::GetServer(&server_)));
        ASSERT_TRUE(SUCCEEDED(server_->CreateDocument(nullptr, &doc_)));
        ComPtr<IQnDataBase> db;
        doc_->GetDataBase(&db);
        db_ = QueryTo<IQnDbDraft>(db.Get());
        host_ = std::make_unique<Host>(doc_);
        // Two keys share one creator, which lets a test show which key was chosen while the
        // behaviour stays the same. Each call of the creator makes a new command with step 0, and
        // all of them write to the fixture's cmd_.
        for (const wchar_t* key : {L"QN_TEST_ADJUST", L"QN_TEST_GRIP"})
            host_->RegisterCommand(key, kRecordClsid, L"", L"", [this](IQnCommand** out) {
                return qn::CreateComInstance<CRecordCmd>(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out),
                                                         &cmd_);
            });
    }
    void TearDown() override {
        // The host goes first: it was built on the document, and its creators hold pointers into
        // this fixture. The drawing's objects follow, and the server is reset once the fixture has
        // let go of them. Named menus are registered globally, so they are cleared to keep them
        // out of the next test.
        host_.reset();
        line_ = nullptr;
        db_ = nullptr;
        doc_ = nullptr;
        server_ = nullptr;
        qn::ui::ClearNamedMenus();
        qn::ui::Service::Get().Reset();
        qn::kernel::ResetServer();
        ClearMessageLog();
    }
    // A line from (0, 0) to (10, 0) on the current sheet.
    void AddLine() {
        // The line is added in its own committed transaction. A later Undo of a grip drag
        // therefore takes back the drag alone and leaves the line in the drawing.
        line_ = Db<IQnDbObject>(DbKindLine);
        auto l = QueryTo<IQnGeLine>(line_.Get());
        l->SetStaPt(Pt(0, 0));
        l->SetEndPt(Pt(10, 0));
        ComPtr<IQnSession> s;
        doc_->GetSession(&s);
        ComPtr<IQnTransaction> t;
        s->CreateTransaction(&t);
        t->Begin(0);
        t->AddDbObject(line_, 0, -1);
        t->Commit(0);
    }
    void UseEditObject(std::wstring floatMenu = {}) {
        // floatMenu is captured by value because the host calls the creator after this function
        // has returned. The trace is passed by address, so the calls of all edit objects made here
        // land in edit_.
        host_->RegisterEditObject(DbKindLine, CLSID_NULL, [this, floatMenu](IQnEditObject** out) {
            return qn::CreateComInstance<CTestEditObject>(nullptr, QN_IID(IQnEditObject),
                                                          reinterpret_cast<void**>(out), &edit_, floatMenu);
        });
    }
    ComPtr<IQnDbObjColl> Selection() {
        ComPtr<IQnSession> s;
        doc_->GetSession(&s);
        ComPtr<IQnSelectionSet> set;
        QueryTo<IQnDftSession>(s.Get())->GetSelectionSet(&set);
        ComPtr<IQnDbObjColl> c;
        set->GetObjColl(&c);
        return c;
    }
    // The count is meant to be compared with an earlier one, as in before + 1, so that steps
    // already on the stack don't matter. It stays 0 if the stack gives no count.
    LONG UndoSteps() {
        ComPtr<IQnSession> s;
        doc_->GetSession(&s);
        ComPtr<IQnOperationStack> st;
        s->GetOperationStack(&st);
        LONG n = 0;
        st->GetOperationCount(QNOPTTYPE_UNDO, &n);
        return n;
    }

    ComPtr<IQnServer> server_;
    ComPtr<IQnDocument> doc_;
    ComPtr<IQnDbDraft> db_;
    ComPtr<IQnDbObject> line_;
    std::unique_ptr<Host> host_;
    std::shared_ptr<qn::ui::ScriptedDriver> script_;
    EditTrace edit_;
    CmdTrace cmd_;
};

// --- the select service ------------------------------------------------------------------
TEST_F(HostActions, SelectFilterAcceptsWhenAnyAcceptEntryMatches) {
    AddLine();
    auto poly = Db<IQnDbObject>(DbKindPolyline);
    auto text = Db<IQnDbObject>(DbKindText);
    auto group = ComPtr<IQnDbObject>(static_cast<IQnDbObject*>(new qn::ComObject<CTestGroup>()));
    ComPtr<IQnDbObjColl> members;
    QueryTo<IQnDbGroup>(group.Get())->get_Members(&members);
    // The line becomes the group's one member. The polyline and the text belong to no group, which
    // is why the group can turn up in the results through the line alone.
    members->AddTail(line_, nullptr);
    ComPtr<IQnDbObjMgr> groups;
    db_->GetGroupMgr(&groups);
    groups->AddTail(group, nullptr);

    const wchar_t* kPolyline = L"{26CBD671-5550-45F5-B476-94002B3E8560}";
    const wchar_t* kPointCurve = L"{D86C5DFB-DDE8-4CD0-83AE-2C40FE5D674D}";
    const wchar_t* kBlockRef = L"{7403580E-CB2F-4A11-B3F6-F649F277562E}";
    const wchar_t* kText = L"{8DA95426-75A0-4EED-ADAB-3550991A9033}";
    const wchar_t* kGroup = L"{BBD94836-3F32-4E77-9940-0D2475B27F38}";
    struct Entry {
        LONG kind;
        const wchar_t* accepted;
        const wchar_t* excluded;
    };
    // One case: the filter entries to add, the two settings of the tool, and the objects expected
    // back. The order within taken matters, because it is compared as a vector with the order in
    // which the objects were fed: line, polyline, text.
    struct Row {
        const char* name;
        std::vector<Entry> entries;
        bool optionC, groupColl;
        std::vector<IQnDbObject*> taken;
        std::vector<IQnDbObject*> groupsTaken;
    } rows[] = {
        {"frames: several accepted kinds, one excluded",
         {{2, nullptr, nullptr}, {1, kPolyline, nullptr}, {1, kPointCurve, nullptr}, {1, kBlockRef, nullptr},
          {1, nullptr, kText}},
         false, false, {poly.Get()}, {}},
        {"no entries take everything", {}, false, false, {line_.Get(), poly.Get(), text.Get()}, {}},
        {"an excluded kind only", {{1, nullptr, kText}}, false, false, {line_.Get(), poly.Get()}, {}},
        {"groups picked through their members", {{1, kGroup, nullptr}}, true, true, {line_.Get()}, {group.Get()}},
        {"the group collection of a plain pick", {}, false, true, {line_.Get(), poly.Get(), text.Get()}, {group.Get()}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(host_->Run(L"QN_DFT_SelectTool"), S_OK);
        auto tool = QueryTo<IQnSelectTool>(host_->Command());
        for (const Entry& e : r.entries) {
            ComPtr<IQnSelectFilterEntry> fe;
            ASSERT_EQ(tool->AddFilterEntry(e.kind, &fe), S_OK);
            if (e.accepted) fe->put_AcceptedIID(qn::Bstr(e.accepted).Get());
            if (e.excluded) fe->put_ExcludedIID(qn::Bstr(e.excluded).Get());
            fe->put_OptionD(VARIANT_FALSE);
        }
        // Fresh collections for each row, so nothing carries over. The group collection is handed
        // to the tool only when the row asks for it; otherwise it stays empty and matches an empty
        // groupsTaken.
        auto result = Db<IQnDbObjColl>(DbKindObjColl);
        auto groupsOut = Db<IQnDbObjColl>(DbKindObjColl);
        tool->SetResultColl(result);
        tool->put_OptionC(r.optionC ? VARIANT_TRUE : VARIANT_FALSE);
        if (r.groupColl) tool->SetGroupColl(groupsOut);
        std::wstring why;
        ASSERT_EQ(host_->Feed(Input::Objects({line_, poly, text}), &why), S_OK) << qn::ToUtf8(why);
        std::vector<IQnDbObject*> got, gotGroups;
        // Raw pointers are compared, so the tool has to return the very objects that were fed, not
        // copies.
        for (const ComPtr<IQnDbObject>& o : qn::Items(result)) got.push_back(o.Get());
        for (const ComPtr<IQnDbObject>& o : qn::Items(groupsOut)) gotGroups.push_back(o.Get());
        EXPECT_EQ(got, r.taken);
        EXPECT_EQ(gotGroups, r.groupsTaken);
        // Ends the tool before the next row starts it again.
        host_->Finish();
    }
    // Takes the test group out of the drawing's group manager before TearDown releases the
    // drawing.
    groups->RemoveAll();
}

// --- edit objects ----------------------------------------------------------------------
TEST_F(HostActions, DoubleClickReachesTheEditObjectOfTheEntityUnderTheCursor) {
    AddLine();
    UseEditObject();
    std::wstring why;
    // The point lies 20 units above the line. The trace must still be empty afterwards: with no
    // entity hit, no edit object is told anything.
    EXPECT_EQ(host_->DoubleClick(5, 20, &why), E_INVALIDARG);   // nothing there
    EXPECT_TRUE(edit_.calls.empty());
    ASSERT_EQ(host_->DoubleClick(5, 0.2, &why), S_OK) << qn::ToUtf8(why);
    // The edit object gets its context and position before the mode, and the mode before the edit
    // call. The click at y = 0.2 still counts as a hit on the line at y = 0.
    EXPECT_EQ(edit_.calls, (std::vector<std::wstring>{L"context", L"at 5", L"mode 1", L"edit"}));
    LONG n = 0;
    Selection()->GetCount(&n);
    EXPECT_EQ(n, 1);
    DWORD status = 0;
    line_->GetStatus(&status);
    EXPECT_TRUE(status & QNSTATUS_SELECTED);
    // The edit object asked for a command: it waits for the host's turn.
    EXPECT_EQ(host_->PendingRuns(), (std::vector<std::wstring>{L"QN_TEST_ADJUST"}));
    ASSERT_EQ(host_->RunPending(), S_OK);
    // The queued run carried no init string, hence "(null)". The command then registers its point
    // tool and keeps running, which is why the next double-click is refused.
    EXPECT_EQ(cmd_.runs, (std::vector<std::wstring>{L"(null)"}));
    EXPECT_EQ(host_->DoubleClick(5, 0, &why), E_INVALIDARG);   // a command runs now
}

TEST_F(HostActions, RightClickShowsTheEditObjectsMenuAndRunsTheChoice) {
    AddLine();
    UseEditObject();
    auto menu = std::make_shared<qn::ui::Menu>(0);
    // The last argument is the init string of the run: "from menu" comes back in cmd_.runs below.
    menu->AppendCommand(41, L"Adjust", L"QN_TEST_ADJUST", L"from menu");
    qn::ui::RegisterNamedMenu(L"CMENU_TEST_LINE", menu);
    script_->Push(qn::ui::ScriptedAnswer::NamedMenuChoice(41, L"CMENU_TEST_LINE", 3));
    std::wstring why;
    ASSERT_EQ(host_->RightClick(9, 0, &why), S_OK) << qn::ToUtf8(why);
    // No errors means the script's answer fitted the menu that was actually shown.
    EXPECT_TRUE(script_->Errors().empty());
    // A right-click sets mode 0 where a double-click sets mode 1, and it makes no edit call; the
    // chosen item's command key is reported to the edit object instead.
    EXPECT_EQ(edit_.calls, (std::vector<std::wstring>{L"context", L"at 9", L"mode 0", L"choice QN_TEST_ADJUST"}));
    EXPECT_EQ(cmd_.runs, (std::vector<std::wstring>{L"from menu"}));
    host_->Finish();
    // Without an edit object, the host's own menu for entities; none defined is refused.
    host_ = std::make_unique<Host>(doc_);
    EXPECT_EQ(host_->RightClick(9, 0, &why), E_INVALIDARG);
    EXPECT_NE(why.find(L"CMENU_DEFAULT_ENTITY"), std::wstring::npos);
}

TEST_F(HostActions, GripDragIsOneUndoStepOrTheFloatMenusCommand) {
    AddLine();
    std::wstring why;
    // Taken before the refused drag as well as the good one, so before + 1 further down also shows
    // that the refused drag left no step behind.
    const LONG before = UndoSteps();
    EXPECT_EQ(host_->DragGrip(line_, 9, 1, 1, &why), E_INVALIDARG);   // a line has 2 grips
    EXPECT_EQ(why, L"the entity has 2 grips (0 to 1)");
    // Grip 1 is the line's end point: it moves from (10, 0) to (10, 4), and the Undo below brings
    // it back to (10, 0).
    ASSERT_EQ(host_->DragGrip(line_, 1, 10, 4, &why), S_OK) << qn::ToUtf8(why);
    double x, y, z;
    QueryTo<IGeCurve>(line_.Get())->GetEndXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10.0, 4.0));
    EXPECT_EQ(UndoSteps(), before + 1);
    ComPtr<IQnSession> s;
    doc_->GetSession(&s);
    ComPtr<IQnOperationStack> stack;
    s->GetOperationStack(&stack);
    ASSERT_EQ(stack->Undo(), S_OK);
    QueryTo<IGeCurve>(line_.Get())->GetEndXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10.0, 0.0));
    // The grips are on show: visual layer 2 holds the line's two.
    ComPtr<IQnVisualManager> vis;
    QueryTo<IQnDftSession>(s.Get())->GetVisualManager(&vis);
    LONG shown = 0;
    vis->GetVisualObjCount(2, &shown);
    EXPECT_EQ(shown, 2);

    // An edit object with a float menu: the chosen command runs and takes the drop point.
    UseEditObject(L"CMENU_TEST_FLOAT");
    auto menu = std::make_shared<qn::ui::Menu>(0);
    menu->AppendCommand(51, L"Stretch", L"QN_TEST_GRIP", L"ImageGripOptionScale");
    qn::ui::RegisterNamedMenu(L"CMENU_TEST_FLOAT", menu);
    script_->Push(qn::ui::ScriptedAnswer::NamedMenuChoice(51, L"CMENU_TEST_FLOAT"));
    ASSERT_EQ(host_->DragGrip(line_, 0, -3, 2, &why), S_OK) << qn::ToUtf8(why);
    // No position or mode is set: the edit object gives its base information, and then the menu's
    // command takes over the drag.
    EXPECT_EQ(edit_.calls, (std::vector<std::wstring>{L"context", L"base"}));
    EXPECT_EQ(cmd_.runs, (std::vector<std::wstring>{L"ImageGripOptionScale"}));
    // The drop point reached the command through its point tool: Run registered the tool, the host
    // answered it with (-3, 2), and the second stage of OnExecute stored it.
    EXPECT_EQ(std::make_pair(cmd_.px, cmd_.py), std::make_pair(-3.0, 2.0));
    ComPtr<IUnknown> grip;
    QueryTo<IQnDftSession>(s.Get())->GetCurrentGrip(&grip);
    EXPECT_TRUE(QueryTo<IQnGrip>(grip.Get()));   // the grip the command works on
}

// --- keys, menus, drag previews ------------------------------------------------------------
TEST_F(HostActions, EnterAndSpaceReachTheToolBase) {
    InitParams p;
    p.s = L"wait";
    p.sNull = false;
    ASSERT_EQ(host_->Run(L"QN_TEST_ADJUST", p), S_OK);
    ASSERT_EQ(host_->Feed(Input::SpaceKey()), S_OK);
    // Still running after the space bar, so the Enter that follows finds a command to end.
    EXPECT_TRUE(host_->Running());
    Input enter;
    enter.kind = Input::Enter;
    ASSERT_EQ(host_->Feed(enter), S_OK);
    EXPECT_FALSE(host_->Running());
    EXPECT_EQ(cmd_.events, (std::vector<std::wstring>{L"space", L"return"}));
}

TEST_F(HostActions, ToolMenusByNameHandTheChoiceToTheHost) {
    auto menu = std::make_shared<qn::ui::Menu>(0);
    menu->AppendCommand(61, L"Print", L"QN_TEST_GRIP");
    qn::ui::RegisterNamedMenu(L"CMENU_DEFAULT_PRINTVIEW", menu);
    script_->Push(qn::ui::ScriptedAnswer::NamedMenuChoice(61, L"CMENU_DEFAULT_PRINTVIEW"));
    InitParams p;
    p.s = L"menu";
    p.sNull = false;
    ASSERT_EQ(host_->Run(L"QN_TEST_ADJUST", p), S_OK);
    EXPECT_EQ(cmd_.events, (std::vector<std::wstring>{L"menu 61 QN_TEST_GRIP"}));
    // The choice is queued, not run: the command that showed the menu is still active, and
    // cmd_.events holds just the menu entry.
    EXPECT_EQ(host_->PendingRuns(), (std::vector<std::wstring>{L"QN_TEST_GRIP"}));
}

TEST_F(HostActions, DragPreviewsFollowTheCursorOnTheSessionsDevice) {
    qn::os::Window view;
    view.SetClientSize(100, 100);
    ComPtr<IQnGiDevice> device;
    ASSERT_EQ(qn::gi::CreateDefaultDevice(&device), S_OK);
    ASSERT_EQ(device->DefaultInitialize(GetDC(view.GetSafeHwnd()), view.GetSafeHwnd()), S_OK);
    // A 100-pixel window over 100 units gives one pixel per unit, with the origin at column 50 and
    // row 50. The pixel loop below reads along that row to the right of the origin.
    device->SetOrtho2D(-50, 50, -50, 50);
    ComPtr<IQnSession> s;
    doc_->GetSession(&s);
    QueryTo<IQnDftSession>(s.Get())->SetGiDevice(device);
    ASSERT_EQ(host_->Feed(Input::MoveTo(1, 1)), S_OK);   // nothing runs: the move is nothing
    ASSERT_EQ(host_->Run(L"QN_TEST_ADJUST"), S_OK);
    // Counted after Run, so presents made while the command starts don't matter; each of the two
    // moves must then add exactly one frame.
    const LONG frames = view.PresentCount();
    ASSERT_EQ(host_->Feed(Input::MoveTo(30, 0)), S_OK);
    ASSERT_EQ(host_->Feed(Input::MoveTo(40, 0)), S_OK);
    // The move to (1, 1) left no entry, since no drag object was registered at that time.
    EXPECT_EQ(cmd_.events, (std::vector<std::wstring>{L"draw 30", L"draw 40"}));
    EXPECT_EQ(view.PresentCount(), frames + 2);
    // The last frame shows the preview dashed from the origin to the cursor.
    auto shown = QueryTo<IQnGiImage>(view.Presented());
    int dark = 0;
    for (LONG x = 50; x < 90; ++x) {
        COLORREF c = 0;
        shown->GetPixel(x, 50, &c);
        // A pixel counts as dark when its red part is below 128.
        dark += QnGetR(c) < 128 ? 1 : 0;
    }
    EXPECT_GT(dark, 10);
    EXPECT_LT(dark, 28);   // dashed: a solid line covers 30 pixels here
    // The click gives the point tool its point, which ends the service and with it the command.
    ASSERT_EQ(host_->Feed(Input::At(40, 0)), S_OK);
    EXPECT_FALSE(host_->Running());
    // The device draws into view, a local window that is destroyed when the test returns, so the
    // session has to drop it first.
    QueryTo<IQnDftSession>(s.Get())->SetGiDevice(nullptr);
}

TEST_F(HostActions, PrintAndPreviewMessagesAreServed) {
    InitParams p;
    p.s = L"preview";
    p.sNull = false;
    ASSERT_EQ(host_->Run(L"QN_TEST_ADJUST", p), S_OK);
    const PreviewState& pv = host_->Preview();
    EXPECT_TRUE(pv.open);
    EXPECT_EQ(pv.sheetCount, 2);   // model and Layout1
    // Sheets count from 0, so 1 is the last of two. The command stepped twice, and the second step
    // stayed on that sheet instead of moving to 2.
    EXPECT_EQ(pv.sheet, 1);
    ASSERT_EQ(host_->PrintRequests().size(), 1u);
    EXPECT_EQ(host_->PrintRequests()[0].number, 2074);
    // The sheet manager sent in the message's variant arrived with the print request.
    EXPECT_TRUE(host_->PrintRequests()[0].sheets);
    host_->ClosePreview();
    EXPECT_FALSE(host_->Preview().open);
}

}  // namespace
