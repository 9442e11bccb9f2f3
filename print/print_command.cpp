// The print command CQnPrint: binds the print manager to the drawing, loads the virtual
// printers' paper lists, shows the print-setup dialog and, by its result, asks the host to
// print or preview (posted messages), lets the user pick the window to print first with a
// rubber band, or puts the settings back and ends.
#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "module/orvandel_module.h"
#include "print/print_manager_access.h"
#include "print/print_paper_file.h"
#include "print/print_run.h"
#include "print/print_settings_fill.h"
#include "print/print_setup_dlg.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/operation.h"
#include "qn/kernel/support.h"
#include "qn/os/library.h"
#include "qn/os/paths.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace {

constexpr LONG kMsgPrint = 2074;
constexpr LONG kMsgPreview = 2061;
constexpr UINT kStrWindowCorner = 4807, kStrOppositeCorner = 5312, kStrNoPrinter = 33519;
// Compared with the end detail of the point-picking service, as a second sign of Esc beside its
// execute state.
constexpr LONG kEndDetailEsc = 4;

}  // namespace

// Runs as a small state machine on m_nStep: 0 shows the dialog, 1 waits for the first window
// corner, 2 for the second. The dialog's result either starts printing or previewing at once,
// moves to step 1, or ends the session. Esc during a pick leads back to step 0, while the settings
// backup taken before the first dialog stays valid. The same object is also the drag object that
// draws the rubber band between the two picks.
class CQnPrint : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnPrint, IQnDragObj)

    CQnPrint() { qn::print::ModulePrintSetup().outcome = -1; }
    ~CQnPrint() override { qn::print::FreeModulePlotDriver(); }

    HRESULT FinalConstruct() {
        // The four edges of the rubber band are created once here and merely moved while dragging;
        // a failed creation makes the construction fail.
        for (auto& edge : m_pEdge) {
            HRESULT hr = CreateDbEntity(DbKindPolyline, nullptr, &edge);
            if (FAILED(hr)) return hr;
        }
        return qn::print::PreparePlotDriverSetup();
    }

    Qarn::ERR OnInitialize() override {
        // Begun before the base class initializes and ended in OnTerminate, so the switches cover
        // the whole run of the command.
        m_switches.Begin(*this);
        return CQnCmdImplStd::OnInitialize();
    }
    Qarn::ERR OnTerminate() override {
        m_switches.End(*this);
        return CQnCmdImplStd::OnTerminate();
    }

    Qarn::ERR OnLoadState(IStream* stream) override {
        if (auto pm = GetPrintManagerInterface()) pm->LoadState(stream);
        // Set even when there is no print manager to load from; OnSaveState clears it again.
        qn::print::ModulePrintFlags().stateLoaded = true;
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnSaveState(IStream* stream) override {
        qn::print::ModulePrintFlags().stateLoaded = false;
        if (auto pm = GetPrintManagerInterface()) pm->SaveState(stream);
        return Qarn::ERR_OK;
    }

    Qarn::ERR OnExecute() override {
        switch (m_nStep) {
            case 0: return StepDialog();
            case 1: return StepFirstCorner();
            default: return StepSecondCorner();
        }
    }

    // The rubber band from the first corner to the cursor.
    HRESULT Draw(IQnGiDevice* device) override {
        return qn::ComGuard([&]() -> HRESULT {
            ComPtr<IXYZ> cursor;
            // Before both points are known there is nothing to draw, which counts as success.
            if (!m_pPointTool || !m_pFirst || FAILED(m_pPointTool->GetPoint(&cursor)) || !cursor) return S_OK;
            double x1, y1, z1, x2, y2, z2;
            m_pFirst->GetXYZ(&x1, &y1, &z1);
            cursor->GetXYZ(&x2, &y2, &z2);
            // Corners in drawing order, joined into a closed ring: (0,0) and (4,3) give (0,0),
            // (0,3), (4,3), (4,0). The first two take the height of the fixed corner, the others
            // that of the cursor.
            const double pts[4][3] = {{x1, y1, z1}, {x1, y2, z1}, {x2, y2, z2}, {x2, y1, z2}};
            ComPtr<IXYZ> a, b;
            if (FAILED(CreateXYZ(&a)) || FAILED(CreateXYZ(&b))) return E_OUTOFMEMORY;
            for (int i = 0; i < 4; ++i) {
                auto line = QueryTo<IQnPolyline>(m_pEdge[i].Get());
                if (!line) return S_FALSE;
                const double* p = pts[i];
                const double* q = pts[(i + 1) % 4];
                a->PutXYZ(p[0], p[1], p[2]);
                b->PutXYZ(q[0], q[1], q[2]);
                line->SetStaPt(a);
                line->SetEndPt(b);
                if (FAILED(m_pEdge[i]->Drag(device))) return S_FALSE;
            }
            return S_OK;
        });
    }
    HRESULT Erase(IQnGiDevice* device) override {
        // Drags the edges with the end points the last Draw gave them. The cursor is not read
        // again, since it may have moved since then.
        for (auto& edge : m_pEdge)
            if (!edge || FAILED(edge->Drag(device))) return S_FALSE;
        return S_OK;
    }

private:
    // The message in a posted envelope, carrying the sheet collection.
    void PostRequest(LONG number) {
        qn::Variant sheets;
        sheets->vt = VT_UNKNOWN;
        sheets->punkVal = m_pSheets.Get();
        // The pointer was stored without a count of its own, so the variant is given one here; a
        // null collection needs none.
        if (m_pSheets) m_pSheets->AddRef();
        auto inner = GenMessage(number, 0, 0, nullptr, sheets.Get());
        if (!inner) throw std::bad_alloc();
        qn::Variant wrapped;
        wrapped->vt = VT_UNKNOWN;
        wrapped->punkVal = inner.Get();
        // Gives the outer variant its own reference, apart from the one the local pointer holds.
        inner->AddRef();
        auto envelope = GenMessage(MSG_POST_ENVELOPE, 0, 0, nullptr, wrapped.Get());
        if (!envelope) throw std::bad_alloc();
        PostMessageOut(envelope);
    }

    Qarn::ERR StartPrint(IQnPrintManager* pm) {
        // The mode is set before the request is posted, so the print manager already holds it when
        // the message is handled.
        pm->PutMode(2);
        PostRequest(kMsgPrint);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    Qarn::ERR StartPreview(IQnPrintManager* pm) {
        pm->PutMode(1);
        // The preview environment is entered before the prompt is shown and the request posted;
        // the command itself then finishes.
        EnvSwitch(L"ID_DFT_TMPL_PRINTPREVIEW_ENV", nullptr, 0);
        qn::Bstr prompt;
        pm->GetPreviewPrompt(prompt.Out());
        PromptComment(prompt.Str().c_str(), 1, 1);
        PostRequest(kMsgPreview);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    Qarn::ERR EndSession(IQnPrintManager* pm) {
        pm->PutMode(0);
        pm->EndSession();
        // Undoes what BackToDialog sets, so that the flag does not outlast this session.
        qn::print::ModulePrintFlags().keepCopies = false;
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    Qarn::ERR StartPointTool(UINT prompt) {
        // Fetches the tool anew for each corner. The caller sets m_nStep, as this method serves
        // both picks.
        m_pPointTool = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
        if (m_pPointTool) m_pPointTool->SetInputOption(0);
        AppResourcesGuard guard;
        PromptComment(prompt, 1, 1);
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepDialog() {
        auto pm = GetPrintManagerInterface();
        {
            AppResourcesGuard guard;
            // Cleared before the dialog opens, so that the test after it sees a request made
            // during this showing and not an older one.
            qn::print::ModulePrintFlags().rerun = false;
            if (pm) pm->PutMode(0);
        }
        auto db = QueryTo<IQnDbDraft>(GetDataBase());
        if (!db || !pm) {
            FinishCommand(1, -1);
            return Qarn::ERR_OK;
        }
        qn::print::LeaveActiveViewport(*this, db);
        pm->PutDataBase(GetDataBase());
        // Filled with the current sheet on the first showing; a dialog that comes back keeps the
        // same collection.
        if (!m_pSheets) {
            ComPtr<IQnDbObjMgr> sheets;
            ComPtr<IQnDbObject> current;
            if (SUCCEEDED(CreateDbObjColl(&m_pSheets)) && SUCCEEDED(db->GetPaperMgr(&sheets)) && sheets &&
                SUCCEEDED(sheets->GetCurrentObj(&current)) && current)
                m_pSheets->AddTail(current, nullptr);
        }
        pm->PutSheetColl(m_pSheets);
        int result = 0;
        {
            // The block ends before the result is acted on, so this object is gone before a
            // repeated OnExecute creates another.
            qn::print::ScopedWorkFolder work;
            ComPtr<IQnPrintRenderer> renderer;
            CreatePrintRenderer(&renderer);
            pm->PutRenderer(renderer);
            // Once a run: a dialog that comes back (a window pick's Esc, a loaded style)
            // must not take its own changes for the settings to restore.
            if (!m_bBackedUp) {
                qn::print::BackupPrintSettings(pm, m_backup);
                m_bBackedUp = true;
            }
            if (IQnGiDevice* device = GetGiDevice()) {
                double l = 0, r = 0, b = 0, t = 0;
                // Turns edges into origin and size: left 10, right 110, bottom 5, top 55 become
                // 10, 5, 100, 50.
                if (SUCCEEDED(device->GetOrtho2D(&l, &r, &b, &t))) pm->PutViewArea(l, b, r - l, t - b);
            }
            // Must come before the caller data is filled, because it supplies the paper file path
            // passed on there.
            qn::print::LoadAllVirtualPrinterPapers(GetQnDocument(), &m_strPaperFile);
            qn::print::PrintSetupCaller caller;
            caller.document = GetQnDocument();
            caller.paperFilePath = m_strPaperFile;
            caller.windowMode = m_nWindowMode;
            result = qn::print::ShowPrintSetupDialog(caller);
            // Read back because StepSecondCorner uses it to choose between preview and print.
            m_nWindowMode = caller.windowMode;
        }
        auto& flags = qn::print::ModulePrintFlags();
        switch (result) {
            case 1:
                flags.pickWindow = true;
                // The settings are accepted, so the backup is dropped and will not be restored.
                m_bBackedUp = false;
                return StartPrint(pm);
            case 2:
                flags.pickWindow = true;
                m_bBackedUp = false;
                return StartPreview(pm);
            case 4:
            case 5:
                StartPointTool(kStrWindowCorner);
                m_nStep = 1;
                return Qarn::ERR_OK;
            default:
                if (flags.rerun) {
                    m_nStep = 0;
                    // Shows the dialog again at once. The backup flag stays set, so a later cancel
                    // still restores the settings from before the first showing.
                    return OnExecute();
                }
                // Any other result counts as a cancel: the saved settings go back before the
                // session ends.
                qn::print::RestorePrintSettings(pm, m_backup);
                m_bBackedUp = false;
                return EndSession(pm);
        }
    }

    bool EscapedService() {
        LONG state = 0, detail = 0;
        if (IQnCommand* s = GetCurrentService()) {
            s->GetExecuteState(&state);
            s->GetCmdEndDetail(&detail);
        }
        return state == QNEXESTATE_END_ESC || detail == kEndDetailEsc;
    }
    LONG ServiceState() {
        LONG state = 0;
        if (IQnCommand* s = GetCurrentService()) s->GetExecuteState(&state);
        return state;
    }
    Qarn::ERR BackToDialog() {
        m_nStep = 0;
        // Set before the dialog is shown again; EndSession clears it.
        qn::print::ModulePrintFlags().keepCopies = true;
        return OnExecute();
    }

    Qarn::ERR StepFirstCorner() {
        // Messages other than the end of the service leave the step unchanged, so the command goes
        // on waiting.
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        auto pm = GetPrintManagerInterface();
        if (!pm) return FinishCommand(0, -1);
        if (ServiceState() == QNEXESTATE_END_NORMAL && m_pPointTool) {
            // Cleared first, so that a failed read cannot leave the corner of an earlier pick
            // behind.
            m_pFirst = nullptr;
            m_pPointTool->GetPoint(&m_pFirst);
            // Comes after the point has been read, because it replaces m_pPointTool.
            StartPointTool(kStrOppositeCorner);
            m_nStep = 2;
            if (auto drag = QueryTo<IQnDragObj>(GetUnknown())) RegisterDragObject(drag);
            return Qarn::ERR_OK;
        }
        if (EscapedService()) return BackToDialog();
        return EndSession(pm);
    }

    Qarn::ERR StepSecondCorner() {
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        // Done before the outcome is examined, so that the rubber band is unregistered on each
        // path below.
        if (auto drag = QueryTo<IQnDragObj>(GetUnknown())) UnregisterDragObject(drag);
        auto pm = GetPrintManagerInterface();
        if (!pm) return FinishCommand(0, -1);
        if (ServiceState() == QNEXESTATE_END_NORMAL && m_pPointTool && m_pFirst) {
            ComPtr<IXYZ> second;
            m_pPointTool->GetPoint(&second);
            double x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;
            m_pFirst->GetXYZ(&x1, &y1, &z1);
            if (second) second->GetXYZ(&x2, &y2, &z2);
            // The corners may be picked in any order: (100,20) and (30,80) give the window 30, 20,
            // 100, 80.
            pm->PutWindow(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
            m_bBackedUp = false;
            // Preview leaves before the device test, so it does not depend on a printer being
            // present.
            if (m_nWindowMode == 5) return StartPreview(pm);
            // Starts at 0, so a call that fails without setting it is treated as no printer.
            LONG present = 0;
            pm->GetDevicePresent(&present);
            if (present == 0) {
                {
                    AppResourcesGuard guard;
                    qn::ui::MessageBoxById(kStrNoPrinter, MB_OK);
                }
                FinishCommand(0, -1);
                return Qarn::ERR_OK;
            }
            return StartPrint(pm);
        }
        if (EscapedService()) return BackToDialog();
        return EndSession(pm);
    }

    int m_nStep = 0;
    ComPtr<IQnPointTool> m_pPointTool;
    ComPtr<IXYZ> m_pFirst;
    ComPtr<IQnDbEntity> m_pEdge[4];
    ComPtr<IQnDbObjColl> m_pSheets;
    // Holds -1 until a dialog has run; afterwards it carries the last choice into the next
    // showing.
    int m_nWindowMode = -1;
    std::wstring m_strPaperFile;
    qn::print::PrintRunSwitches m_switches;
    qn::print::PrintSettingsBackup m_backup;
    // True while m_backup holds settings that a cancel must restore.
    bool m_bBackedUp = false;
};

QN_OBJECT_CREATOR(CQnPrint)
