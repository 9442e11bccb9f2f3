// The coordinate-system commands: CQnCreateUCS (origin, name and X-axis direction, with
// the icon previewed at the cursor), CQnCreateObjectCS (laid along a picked object),
// CQnUCSChange (the next one current), CQnUCSManage (the manager dialog) and
// CQnUCSIconSet (the icon's settings on the sheet).
#include <numbers>
#include <string>

#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "ucs_dialogs.h"
#include "ucs_object.h"
#include "ucs_rules.h"
#include "ucs_space.h"

namespace qn::sheets {
namespace {

HRESULT AddFilterIid(IQnIIDFilter* filter, REFIID iid) {
    // A GUID in text form takes 38 characters and the terminating null, so 40 is enough.
    OLECHAR text[40] = {};
    StringFromGUID2(iid, text, 40);
    return qn::ComGuard([&] { return filter->Add(qn::Bstr(text).Get()); });
}

// The execute state of the service that ended last.
LONG ServiceState(CQnCmdImplSeries& command) {
    // Without a current service the answer stays "ended normally", so callers must still test what
    // the tool returned.
    LONG state = QNEXESTATE_END_NORMAL;
    if (IQnCommand* service = command.GetCurrentService()) service->GetExecuteState(&state);
    return state;
}

// The direction angle from a to b, as a two-point polyline gives it.
bool DirectionAngle(IXYZ* a, IXYZ* b, double* angle) {
    // A missing point or a failed polyline answers false before *angle is touched, so callers can
    // keep the angle they had.
    ComPtr<IQnPolyline> line;
    if (!a || !b || FAILED(CreatePolyline(&line)) || !line) return false;
    line->SetStaPt(a);
    line->SetEndPt(b);
    return SUCCEEDED(line->GetDirAngle(0.0, angle));
}

}  // namespace

// ---- create by points --------------------------------------------------------------------
class CQnCreateUCS : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnCreateUCS, IQnDragObj)

    CQnCreateUCS() { m_strName = LoadUcsString(kStrObjectUcsName); }

    HRESULT FinalConstruct() { return CreateCoord(&m_pPreview); }

    // Runs again for each message, with m_nStep telling what is awaited: 0 nothing started, 1 the
    // origin, 2 the direction. In steps 1 and 2 only the end of the running tool moves the command
    // on; other messages are ignored. A step number advances only once the tool for it has
    // started.
    Qarn::ERR OnExecute() override {
        switch (m_nStep) {
            case 0: return StepStart();
            case 1: return GetMsgState() == QNMSGSTATE_SERVICE_END ? StepOrigin() : Qarn::ERR_OK;
            case 2: return GetMsgState() == QNMSGSTATE_SERVICE_END ? StepDirection() : Qarn::ERR_OK;
            default: return Qarn::ERR_OK;
        }
    }

    // The icon at the origin, its X axis towards the cursor.
    HRESULT Draw(IQnGiDevice* device) override {
        // Before the direction is asked there is no angle tool or origin, and nothing is drawn.
        if (!m_pAngleTool || !m_pOrigin || !m_pPreview) return S_OK;
        ComPtr<IXYZ> cursor;
        if (FAILED(m_pAngleTool->GetCurrentPoint(&cursor)) || !cursor) return S_OK;
        double angle = 0;
        // When no direction can be had from the cursor, the last angle stays. m_dAngle is the same
        // member that StepDirection records, so the preview's value can become the final one.
        if (DirectionAngle(m_pOrigin, cursor, &angle)) m_dAngle = angle;
        // One preview object serves every draw, so it is set up from the start each time: reset,
        // size and style, rotation, then origin.
        m_pPreview->Init();
        m_pPreview->put_IconSize(m_nIconSize);
        m_pPreview->put_IconStyle(m_nIconStyle);
        m_pPreview->RotRndZ(m_dAngle);
        m_pPreview->SetOrigin(m_pOrigin);
        if (auto display = QueryTo<IQnDisplay>(m_pPreview.Get())) display->Drag(device);
        return S_OK;
    }
    HRESULT Erase(IQnGiDevice* device) override {
        // Passes the preview exactly as the last Draw left it to the same Drag call; changing its
        // angle or origin here would address another picture than the one on screen.
        if (auto display = QueryTo<IQnDisplay>(m_pPreview.Get())) display->Drag(device);
        return S_OK;
    }

    // Ended from outside while the direction is asked: the preview (which holds this
    // command) goes.
    Qarn::ERR OnTerminate() override {
        if (m_pDragObj) {
            UnregisterDragObject(m_pDragObj);
            m_pDragObj = nullptr;
        }
        return IQnDftCommandImpl<CQnCmdImplStd>::OnTerminate();
    }

private:
    // Ends the command with nothing recorded. The answer is still ERR_OK, because a cancelled
    // command is not an error to the framework.
    Qarn::ERR Quit() {
        PromptComment(L"", 1, 1);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    void StartPointTool() {
        // m_pPointTool becomes null when the service does not start or lacks the interface;
        // callers test it and quit.
        m_pPointTool = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
        if (m_pPointTool) m_pPointTool->SetInputOption(0);
    }
    void StartAngleTool() {
        m_pAngleTool = QueryTo<IQnAngleTool>(RegService(L"QN_DFT_AngleTool"));
        // The origin is the base point of the angle, so m_pOrigin must be set before this is
        // called.
        if (m_pAngleTool) m_pAngleTool->SetBasePoint(m_pOrigin);
        // This is the command's own interface, so the member makes the command hold a reference to
        // itself. StepDirection and OnTerminate clear it; otherwise the command could never be
        // released.
        m_pDragObj = QueryTo<IQnDragObj>(GetUnknown());
        if (m_pDragObj) RegisterDragObject(m_pDragObj);
    }
    // The name cannot be used: empty, or taken in the space (the world system's too).
    bool RefuseName() {
        // Shows the message itself and answers true; the calling step then restarts its tool
        // without advancing, so the user can change the name and pick again. m_pSpace must have
        // been looked up by StepStart.
        AppResourcesGuard guard;
        if (m_strName.empty()) {
            qn::ui::MessageBoxById(kStrEmptyName, MB_OK | MB_ICONERROR);
            return true;
        }
        if (UcsNameTaken(m_pSpace, m_strName)) {
            qn::ui::MessageBoxById(kStrNameExists, MB_OK);
            return true;
        }
        return false;
    }

    Qarn::ERR StepStart() {
        {
            AppResourcesGuard guard;
            PromptComment(kStrOriginPrompt, 1, 1);
            StartPointTool();
        }
        if (!m_pPointTool) return Quit();
        m_pSpace = FindUcsSpace(GetDbDraft());
        if (auto cfg = FindTemplateConfiguration<IQnCfgUcsIcon>()) {
            // The defaults go in as starting values, so a setting that cannot be read keeps its
            // default. The size is adapted to the screen's DPI here, once, before the first
            // preview.
            LONG size = m_nIconSize, style = m_nIconStyle;
            cfg->get_Size(&size);
            cfg->get_Style(&style);
            m_nIconSize = ScaleIconSize(size, CQnGlobalData::GetDPIScale());
            m_nIconStyle = style;
        }
        // The prompt gets the address of m_strName along with the length limit, so the name can
        // change after this step. That is why both later steps test it again.
        ModString(kStrNameLabel, &m_strName, kMaxUcsNameLength);
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepOrigin() {
        const LONG state = ServiceState(*this);
        if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) return Quit();
        // The point just picked is dropped: m_nStep stays 1 and the restarted tool asks for a new
        // one.
        if (RefuseName()) {
            StartPointTool();
            return m_pPointTool ? Qarn::ERR_OK : Quit();
        }
        // Cleared first so that an origin from an earlier pass cannot stand in for a failed
        // GetPoint.
        m_pOrigin = nullptr;
        if (m_pPointTool) m_pPointTool->GetPoint(&m_pOrigin);
        if (!m_pOrigin) return Quit();
        {
            AppResourcesGuard guard;
            PromptComment(kStrDirectionPrompt, 1, 1);
        }
        StartAngleTool();
        if (!m_pAngleTool) return Quit();
        m_nStep = 2;
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepDirection() {
        // The preview goes before any decision, so each exit below leaves without it. A refused
        // name registers it again through StartAngleTool.
        UnregisterDragObject(m_pDragObj);
        m_pDragObj = nullptr;
        const LONG state = ServiceState(*this);
        if (state == QNEXESTATE_END_ESC) return Quit();
        if (RefuseName()) {
            StartAngleTool();
            return m_pAngleTool ? Qarn::ERR_OK : Quit();
        }
        // Unlike at the origin step, an interrupt here does not cancel: the system is made with
        // angle 0, replacing whatever angle the preview last showed.
        if (state == QNEXESTATE_END_INTERRUPT) {
            m_dAngle = 0.0;
        } else if (m_pAngleTool) {
            LONG kind = 0;
            m_pAngleTool->GetInputKind(&kind);
            // Kind 1 takes the angle from the tool itself; kind 2 computes it from the origin to
            // the tool's current point. Any other kind, or a point that gives no direction, leaves
            // the preview's last angle.
            if (kind == 1) {
                m_pAngleTool->GetAngle(&m_dAngle);
            } else if (kind == 2) {
                ComPtr<IXYZ> second;
                double angle = 0;
                m_pAngleTool->GetCurrentPoint(&second);
                if (DirectionAngle(m_pOrigin, second, &angle)) m_dAngle = angle;
            }
        }
        // The conditions run in order and stop at the first failure: begin, record, commit. The
        // redraw comes only after a successful commit.
        ScopedTransaction step(*this, 0);
        if (!step.Begun() || FAILED(RecordUcs(step, GetDbDraft(), GetDataBase(), FindUcsSpace(GetDbDraft()), m_strName,
                                              m_pOrigin, m_dAngle, true)) ||
            step.Commit(0) != Qarn::ERR_OK)
            return Quit();   // the step aborts on the way out: nothing stays recorded
        Redraw(0);
        PromptComment(L"", 1, 1);
        FinishCommand(1, 0x4000);
        return Qarn::ERR_OK;
    }

    LONG m_nStep = 0;
    ComPtr<IQnPointTool> m_pPointTool;
    ComPtr<IXYZ> m_pOrigin;
    ComPtr<IQnDragObj> m_pDragObj;
    ComPtr<IQnAngleTool> m_pAngleTool;
    double m_dAngle = 0.0;   // the preview's, until the user gives one
    std::wstring m_strName;
    ComPtr<IQnUcsSpace> m_pSpace;
    ComPtr<ICoord> m_pPreview;
    LONG m_nIconSize = kDefaultIconSize;
    LONG m_nIconStyle = kDefaultIconStyle;
};

// ---- create from an object ---------------------------------------------------------------
// The refused kind of the pick filter.
constexpr GUID kRefusedPickKind = qn::guid("{bdd31fb3-e13a-4154-a44e-05c1deb5bede}");

// Lays a coordinate system along one picked object: the first call sets up the pick tool, and the
// tool's end leads to StepPicked, which derives origin and angle and records them. The name comes
// from the string table and is not asked for. Cancelled, failed and successful picks all leave
// through Finish.
class CQnCreateObjectCS : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    CQnCreateObjectCS() { m_strName = LoadUcsString(kStrObjectUcsName); }

    Qarn::ERR OnExecute() override {
        RefreshHalfTurn();
        if (m_nStep == 0) return StepStart();
        if (m_nStep == 1 && GetMsgState() == QNMSGSTATE_SERVICE_END) return StepPicked();
        return Qarn::ERR_OK;
    }

    // Records the system into the open step; true when nothing could be recorded.
    bool RecordNamedUcs(ScopedTransaction& step) {
        // Needs m_pOrigin and m_dAngle set from the picked object; committing the step is left to
        // the caller.
        return FAILED(RecordUcs(step, GetDbDraft(), GetDataBase(), FindUcsSpace(GetDbDraft()), m_strName, m_pOrigin,
                                m_dAngle, false));
    }

private:
    void RefreshHalfTurn() {
        // If the kernel's maths object or its value cannot be had, m_dHalfTurn keeps what it
        // holds, at first the literal in its declaration.
        ComPtr<IQnMaths> maths;
        double pi = 0;
        if (SUCCEEDED(CreateKernelObject(QNKINDLIST_SUPPORT, SupportKindMaths, nullptr, &maths)) && maths &&
            SUCCEEDED(maths->GetPI(&pi)))
            m_dHalfTurn = pi;
    }
    Qarn::ERR Finish() {
        PromptComment(L"", 1, 1);
        FinishCommand(1, 0x4000);
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepStart() {
        ClearSelectionAndHighlights();
        m_pPickTool = QueryTo<IQnPickTool>(RegService(L"QN_DFT_PickTool"));
        if (!m_pPickTool) return Finish();
        // The tool stays inactive until its filters and the prompt are in place, so no pick is
        // taken under half-set filters; SetActive(1) below opens it.
        m_pPickTool->SetActive(0);
        ComPtr<IQnIIDFilter> accept, refuse;
        m_pPickTool->GetFilter(QNPICKFILTER_ACCEPT, &accept);
        m_pPickTool->GetFilter(QNPICKFILTER_REFUSE, &refuse);
        if (accept) AddFilterIid(accept, QN_IID(IGeCurve));
        if (refuse) {
            AddFilterIid(refuse, kRefusedPickKind);
            // A viewport answers as a block reference too; its frame is not one.
            AddFilterIid(refuse, QN_IID(IQnDbViewport));
        }
        if (accept) {
            AddFilterIid(accept, QN_IID(IQnDbText));
            AddFilterIid(accept, QN_IID(IQnDbBlockRef));
        }
        {
            AppResourcesGuard guard;
            PromptComment(kStrPickObjectPrompt, 1, 1);
        }
        m_pPickTool->SetActive(1);
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepPicked() {
        if (ServiceState(*this) != QNEXESTATE_END_NORMAL || !m_pPickTool) return Finish();
        m_pPicked = nullptr;
        m_pPickTool->GetPickedObject(GetDbOptPath(), &m_pPicked);
        double param = 0.0;
        // A failed call may have written to param, so it is set back to 0.
        if (FAILED(m_pPickTool->GetPickParam(&param))) param = 0.0;
        if (!m_pPicked) return Finish();
        if (IQnVisualManager* visuals = GetVisManager()) {
            // The cursor is taken off while the picked object's visual is removed and put back
            // afterwards; the two calls must stay paired.
            CursorOff();
            visuals->RemoveVisualObj(1, QueryTo<IQnDisplay>(m_pPicked.Get()));
            CursorOn();
        }
        // The kernel's entities are their own geometry.
        ObjectUcs derived;
        // Here 0 means success. Any other answer records nothing and the command just finishes.
        if (DeriveObjectUcs(m_pPicked, param, m_dHalfTurn, &derived) == 0) {
            m_pOrigin = derived.origin;
            m_dAngle = derived.angle;
            // The step lives only in this block, so one that was not committed is over before
            // Finish ends the command.
            ScopedTransaction step(*this, 0);
            if (step.Begun() && !RecordNamedUcs(step) && step.Commit(0) == Qarn::ERR_OK) Redraw(0);
        }
        return Finish();
    }

    LONG m_nStep = 0;
    ComPtr<IQnPickTool> m_pPickTool;
    ComPtr<IQnDbObject> m_pPicked;
    ComPtr<IXYZ> m_pOrigin;
    double m_dAngle = 0.0;
    std::wstring m_strName;
    double m_dHalfTurn = 3.1415926;
};

// ---- switch to the next ------------------------------------------------------------------
class CQnUCSChange : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        NextUCSCurrent();
        return Qarn::ERR_OK;
    }

    // The next live coordinate system of the space becomes current, wrapping round; a
    // view-state change, not recorded for undo.
    void NextUCSCurrent() {
        ComPtr<IQnUcsSpace> space = FindUcsSpace(GetDbDraft());
        ComPtr<IQnDbObjMgr> list = UcsList(space);
        if (list) {
            ComPtr<IQnDbObject> current;
            list->GetCurrentObj(&current);
            std::vector<ComPtr<IQnDbObject>> members;
            std::vector<bool> live;
            // Stays -1 when there is no current system or it is not in the list.
            int at = -1;
            for (const ComPtr<IQnDbObject>& o : qn::Items(list)) {
                // Null entries are skipped for both vectors, so members and live keep the same
                // indices. For three systems with the second deleted and the first current, at is
                // 0 and live is {true, false, true}.
                if (!o) continue;
                VARIANT_BOOL on = VARIANT_FALSE;
                o->JudgeStatus(QNSTATUS_LIVE, &on);
                if (current && o.Get() == current.Get()) at = static_cast<int>(members.size());
                members.push_back(o);
                // A member counts as live only if it is also a coordinate system by interface;
                // anything else in the list is passed over but keeps its place.
                live.push_back(on != VARIANT_FALSE && QueryTo<ICoord>(o.Get()));
            }
            const int next = NextUcsIndex(live, at);
            // A negative index means there is nothing to switch to; the current system then stays
            // and is only applied to the device again.
            if (next >= 0) list->SetCurrentObj(members[static_cast<std::size_t>(next)]);
            if (IQnGiDevice* device = GetGiDevice()) space->ApplyUcs(device);
        }
        FinishCommand(1, 0x4000);
    }
};

// ---- the manager -------------------------------------------------------------------------
class CQnUCSManage : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        // Declared first and so destroyed last: the module's resources stay selected while the
        // modal dialog runs.
        AppResourcesGuard guard;
        ComPtr<IQnUcsSpace> space = FindUcsSpace(GetDbDraft());
        if (space) {
            // The dialog gets the command as well as the space, because it commits its changes
            // itself while it is open; nothing is left to record here afterwards.
            CDftUCSMngDlg dlg(space, *this);
            dlg.DoModal();
            // OK and Cancel alike: what the dialog committed is in the drawing, and the
            // display shows it.
            if (IQnGiDevice* device = GetGiDevice()) space->ApplyUcs(device);
        }
        Redraw(0);
        FinishCommand(1, 0x4000);
        return Qarn::ERR_OK;
    }
};

// ---- the icon settings -------------------------------------------------------------------
class CQnUCSIconSet : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        ComPtr<IQnDbPaper> sheet;
        if (IQnDbDraft* draft = GetDbDraft()) draft->GetCurPaper(&sheet);
        // Run has several early returns; keeping it apart makes each of them still reach
        // FinishCommand. Without a current sheet the command ends without a dialog.
        if (sheet) Run(sheet);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

private:
    void Run(IQnDbPaper* sheet) {
        CUCSIconSetDlg dlg;
        dlg.SetIconConfig(FindTemplateConfiguration<IQnCfgUcsIcon>().Get());
        // Zero is the starting value for a flag that cannot be read. SheetFlagOn turns the sheet's
        // number into the dialog's setting, and SheetFlagValue turns it back below.
        LONG show = 0, atOrigin = 0;
        sheet->get_ShowIconFlag(&show);
        sheet->get_IconAtOriginFlag(&atOrigin);
        dlg.SetShow(SheetFlagOn(show));
        dlg.SetAtOrigin(SheetFlagOn(atOrigin));
        if (dlg.DoModal() != IDOK) return;
        // The new flags go on a clone, not on the sheet in the drawing. The modify operation
        // receives the sheet as the old object and the clone as the new one, which is what lets
        // undo return to the former settings.
        ComPtr<IQnDbObject> cloned;
        if (FAILED(sheet->Clone(&cloned)) || !cloned) return;
        // The same object as cloned through its sheet interface, so flags set through copy are in
        // the object handed to SetNewObj.
        auto copy = QueryTo<IQnDbPaper>(cloned.Get());
        ComPtr<IQnDbOptModify> modify;
        if (!copy || FAILED(CreateModifyOperation(&modify))) return;
        copy->put_ShowIconFlag(SheetFlagValue(dlg.GetShow()));
        copy->put_IconAtOriginFlag(SheetFlagValue(dlg.GetAtOrigin()));
        modify->put_Flag(0);
        modify->put_DataBase(GetDbDraft());
        modify->SetOldObj(QueryTo<IQnDbObject>(sheet));
        modify->SetNewObj(cloned);
        ScopedTransaction step(*this, 0);
        // The operation is complete before it is added. A failure at any stage returns without
        // touching the display.
        if (!step.Begun() || step.AddOperation(modify, 0) != Qarn::ERR_OK || step.Commit(0) != Qarn::ERR_OK) return;
        // Applied after the commit, so that the icon is shown by the sheet's new flags.
        if (IQnGiDevice* device = GetGiDevice())
            if (ComPtr<IQnUcsSpace> space = FindUcsSpace(GetDbDraft())) space->ApplyUcs(device);
        Redraw(0);
    }
};

}  // namespace qn::sheets

using qn::sheets::CQnCreateObjectCS;
using qn::sheets::CQnCreateUCS;
using qn::sheets::CQnUCSChange;
using qn::sheets::CQnUCSIconSet;
using qn::sheets::CQnUCSManage;
// The creators are defined at global scope, so the using declarations above must name each class
// listed here.
QN_OBJECT_CREATOR(CQnCreateUCS)
QN_OBJECT_CREATOR(CQnCreateObjectCS)
QN_OBJECT_CREATOR(CQnUCSChange)
QN_OBJECT_CREATOR(CQnUCSManage)
QN_OBJECT_CREATOR(CQnUCSIconSet)
