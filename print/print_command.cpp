// The print command CQnPrint: binds the print manager to the drawing, loads the virtual
// printers' paper lists, shows the print-setup dialog and, by its result, asks the host to
// print or preview (posted messages), lets the user pick the window to print first with a
// rubber band, or puts the settings back and ends.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "module/orvandel_module.h"
#include "print/print_manager_access.h"
#include "print/print_paper_file.h"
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

// The document template's option the command sets to 1 while it runs (an int value).
struct IQnCfgPrintOption : IDispatch {
    virtual HRESULT get_Value(LONG* value) = 0;
    virtual HRESULT put_Value(LONG value) = 0;
};
QN_DEFINE_IID(IQnCfgPrintOption, "{23F5BD5C-98AF-407B-BDAD-FF2C7E9EB8C2}")

namespace {

constexpr LONG kMsgPrint = 2074;
constexpr LONG kMsgPreview = 2061;
constexpr UINT kStrWindowCorner = 4807, kStrOppositeCorner = 5312, kStrNoPrinter = 33519;
constexpr UINT kStrStatus = 7106, kStrPaperSource = 7105;
constexpr LONG kEndDetailEsc = 4;

// The standard work folder of the product (made when missing); empty without one.
std::wstring StandardWorkFolder() {
    wchar_t folder[4096] = {};
    return GetStdWorkPathW(folder, 4096) ? std::wstring(folder) : std::wstring();
}

// The current directory of the process for a scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::wstring& folder) {
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf)) saved_ = buf;
        if (!folder.empty() && chdir(qn::os::NativePath(folder).c_str()) == 0) changed_ = true;
    }
    ~WorkingDirectory() {
        if (changed_ && !saved_.empty() && chdir(saved_.c_str()) != 0) {
        }
    }

private:
    std::string saved_;
    bool changed_ = false;
};

// The seventeen settings the command puts back when the dialog is cancelled.
struct PrintSettingsBackup {
    double offsetX = 0, offsetY = 0;
    LONG content = 0, range = 0, styleChoice = 0, optionA = 0, optionB = 0, placement = 0, scaleMode = 0;
    LONG useStyle = 0, blackWhite = 0, copies = 1, optionA2 = 0, showMark = 0, forcePortrait = 0, watermark = 0;
    LONG optionV = 0;
};

}  // namespace

class CQnPrint : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnPrint, IQnDragObj)

    CQnPrint() { qn::print::ModulePrintSetup().outcome = -1; }
    ~CQnPrint() override { qn::print::FreeModulePlotDriver(); }

    HRESULT FinalConstruct() {
        for (auto& edge : m_pEdge) {
            HRESULT hr = CreateDbEntity(DbKindPolyline, nullptr, &edge);
            if (FAILED(hr)) return hr;
        }
        m_nSavedOption = 1;
        return qn::ComGuard([&] {
            auto& st = qn::print::ModulePrintSetup();
            wchar_t path[4096] = {};
            if (GetModuleFileNameW(gOrvandelModuleState.instance, path, 4096)) {
                std::wstring folder = path;
                if (auto slash = folder.find_last_of(L"/\\"); slash != std::wstring::npos) folder.resize(slash);
                st.plotDriverFolder = folder;
            }
            AppResourcesGuard guard;
            st.status = qn::ui::LoadResString(kStrStatus);
            st.paperSource = qn::ui::LoadResString(kStrPaperSource);
        });
    }

    Qarn::ERR OnInitialize() override {
        if (IQnDbDraft* db = GetDbDraft()) {
            db->get_ViewState(&m_nViewState);
            if (m_nViewState == -1) {
                db->put_ViewState(0);
                SendCommandState();
            }
        }
        m_pOption = FindTemplateConfiguration<IQnCfgPrintOption>();
        if (m_pOption) {
            m_pOption->get_Value(&m_nSavedOption);
            m_pOption->put_Value(1);
        }
        return CQnCmdImplStd::OnInitialize();
    }

    Qarn::ERR OnTerminate() override {
        if (IQnDbDraft* db = GetDbDraft(); db && m_nViewState == -1) {
            LONG now = 0;
            db->get_ViewState(&now);
            if (now != -1) {
                db->put_ViewState(-1);
                SendCommandState();
            }
        }
        if (m_pOption) m_pOption->put_Value(m_nSavedOption);
        return CQnCmdImplStd::OnTerminate();
    }

    Qarn::ERR OnLoadState(IStream* stream) override {
        if (auto pm = GetPrintManagerInterface()) pm->LoadState(stream);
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
            if (!m_pPointTool || !m_pFirst || FAILED(m_pPointTool->GetPoint(&cursor)) || !cursor) return S_OK;
            double x1, y1, z1, x2, y2, z2;
            m_pFirst->GetXYZ(&x1, &y1, &z1);
            cursor->GetXYZ(&x2, &y2, &z2);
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
        for (auto& edge : m_pEdge)
            if (!edge || FAILED(edge->Drag(device))) return S_FALSE;
        return S_OK;
    }

private:
    void SendCommandState() {
        if (auto m = GenMessage(MSG_COMMAND_STATE, 0, 0x10000)) SendMessageOut(m);
    }

    void Backup(IQnPrintManager* pm) {
        PrintSettingsBackup& b = m_backup;
        pm->GetOffsetX(&b.offsetX);
        double y = 0;
        pm->GetOffsetY(&y);
        b.offsetY = -y;
        pm->GetPrintContent(&b.content);
        pm->GetPageRange(&b.range);
        pm->GetStyleChoice(&b.styleChoice);
        pm->GetOptionA(&b.optionA);
        pm->GetOptionB(&b.optionB);
        pm->GetPlacement(&b.placement);
        pm->GetScaleMode(&b.scaleMode);
        pm->GetUseStyle(&b.useStyle);
        pm->GetBlackWhite(&b.blackWhite);
        pm->GetCopies(&b.copies);
        pm->GetOptionA(&b.optionA2);
        pm->GetShowMark(&b.showMark);
        pm->GetForcePortrait(&b.forcePortrait);
        pm->GetWatermark(&b.watermark);
        pm->GetOptionV(&b.optionV);
    }
    void Restore(IQnPrintManager* pm) {
        const PrintSettingsBackup& b = m_backup;
        pm->PutOffsetX(b.offsetX);
        pm->PutOffsetY(b.offsetY);
        pm->PutPrintContent(b.content);
        pm->PutPageRange(b.range);
        pm->PutStyleChoice(b.styleChoice);
        pm->PutOptionA(b.optionA);
        pm->PutOptionB(b.optionB);
        pm->PutPlacement(b.placement);
        pm->PutScaleMode(b.scaleMode);
        pm->PutUseStyle(b.useStyle);
        pm->PutBlackWhite(b.blackWhite);
        pm->PutCopies(b.copies);
        pm->PutOptionA(b.optionA2);
        pm->PutShowMark(b.showMark);
        pm->PutForcePortrait(b.forcePortrait);
        pm->PutWatermark(b.watermark);
        pm->PutOptionV(b.optionV);
    }

    // The message in a posted envelope, carrying the sheet collection.
    void PostRequest(LONG number) {
        qn::Variant sheets;
        sheets->vt = VT_UNKNOWN;
        sheets->punkVal = m_pSheets.Get();
        if (m_pSheets) m_pSheets->AddRef();
        auto inner = GenMessage(number, 0, 0, nullptr, sheets.Get());
        if (!inner) throw std::bad_alloc();
        qn::Variant wrapped;
        wrapped->vt = VT_UNKNOWN;
        wrapped->punkVal = inner.Get();
        inner->AddRef();
        auto envelope = GenMessage(MSG_POST_ENVELOPE, 0, 0, nullptr, wrapped.Get());
        if (!envelope) throw std::bad_alloc();
        PostMessageOut(envelope);
    }

    Qarn::ERR StartPrint(IQnPrintManager* pm) {
        pm->PutMode(2);
        PostRequest(kMsgPrint);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    Qarn::ERR StartPreview(IQnPrintManager* pm) {
        pm->PutMode(1);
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
        qn::print::ModulePrintFlags().keepCopies = false;
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    Qarn::ERR StartPointTool(UINT prompt) {
        m_pPointTool = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
        if (m_pPointTool) m_pPointTool->SetInputOption(0);
        AppResourcesGuard guard;
        PromptComment(prompt, 1, 1);
        return Qarn::ERR_OK;
    }

    // The viewport the user works in is left first, as one undo step.
    void LeaveViewport(IQnDbDraft* db) {
        LONG flag = 0;
        db->get_ViewportOptFlag(&flag);
        if (flag != -1) return;
        ClearSelectionAndHighlights();
        ComPtr<IQnOptPath> path;
        ComPtr<IQnDbObject> tail;
        if (FAILED(db->GetOptPath(&path)) || !path || FAILED(path->GetTail(&tail))) return;
        auto viewport = QueryTo<IQnDbViewport>(tail.Get());
        ComPtr<IQnDbEntity> made;
        ComPtr<IUnknown> raw;
        auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        if (!viewport || !factories || FAILED(factories->CreateDbObject(DbKindOptViewport, nullptr, &raw))) return;
        auto op = QueryTo<IQnDftOptViewport>(raw.Get());
        if (!op) return;
        ScopedTransaction step(*this, 0);
        if (!step.Begun()) return;
        op->SetViewport(viewport);
        op->SetVisualManager(GetVisManager());
        op->put_DataBase(db);
        op->SetSession(GetDocumentSession());
        if (step.AddOperation(op, 0) == Qarn::ERR_OK) (void)step.Commit(0);
    }

    Qarn::ERR StepDialog() {
        auto pm = GetPrintManagerInterface();
        {
            AppResourcesGuard guard;
            qn::print::ModulePrintFlags().rerun = false;
            if (pm) pm->PutMode(0);
        }
        auto db = QueryTo<IQnDbDraft>(GetDataBase());
        if (!db || !pm) {
            FinishCommand(1, -1);
            return Qarn::ERR_OK;
        }
        LeaveViewport(db);
        pm->PutDataBase(GetDataBase());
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
            WorkingDirectory work(StandardWorkFolder());
            ComPtr<IQnPrintRenderer> renderer;
            CreatePrintRenderer(&renderer);
            pm->PutRenderer(renderer);
            // Once a run: a dialog that comes back (a window pick's Esc, a loaded style)
            // must not take its own changes for the settings to restore.
            if (!m_bBackedUp) {
                Backup(pm);
                m_bBackedUp = true;
            }
            if (IQnGiDevice* device = GetGiDevice()) {
                double l = 0, r = 0, b = 0, t = 0;
                if (SUCCEEDED(device->GetOrtho2D(&l, &r, &b, &t))) pm->PutViewArea(l, b, r - l, t - b);
            }
            qn::print::LoadAllVirtualPrinterPapers(GetQnDocument(), &m_strPaperFile);
            qn::print::PrintSetupCaller caller;
            caller.document = GetQnDocument();
            caller.paperFilePath = m_strPaperFile;
            caller.windowMode = m_nWindowMode;
            result = qn::print::ShowPrintSetupDialog(caller);
            m_nWindowMode = caller.windowMode;
        }
        auto& flags = qn::print::ModulePrintFlags();
        switch (result) {
            case 1:
                flags.pickWindow = true;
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
                    return OnExecute();
                }
                Restore(pm);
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
        qn::print::ModulePrintFlags().keepCopies = true;
        return OnExecute();
    }

    Qarn::ERR StepFirstCorner() {
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        auto pm = GetPrintManagerInterface();
        if (!pm) return FinishCommand(0, -1);
        if (ServiceState() == QNEXESTATE_END_NORMAL && m_pPointTool) {
            m_pFirst = nullptr;
            m_pPointTool->GetPoint(&m_pFirst);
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
        if (auto drag = QueryTo<IQnDragObj>(GetUnknown())) UnregisterDragObject(drag);
        auto pm = GetPrintManagerInterface();
        if (!pm) return FinishCommand(0, -1);
        if (ServiceState() == QNEXESTATE_END_NORMAL && m_pPointTool && m_pFirst) {
            ComPtr<IXYZ> second;
            m_pPointTool->GetPoint(&second);
            double x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;
            m_pFirst->GetXYZ(&x1, &y1, &z1);
            if (second) second->GetXYZ(&x2, &y2, &z2);
            pm->PutWindow(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
            m_bBackedUp = false;
            if (m_nWindowMode == 5) return StartPreview(pm);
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
    int m_nWindowMode = -1;
    LONG m_nViewState = 0;
    ComPtr<IQnCfgPrintOption> m_pOption;
    LONG m_nSavedOption = 1;
    std::wstring m_strPaperFile;
    PrintSettingsBackup m_backup;
    bool m_bBackedUp = false;
};

QN_OBJECT_CREATOR(CQnPrint)
