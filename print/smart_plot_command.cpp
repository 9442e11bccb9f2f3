// CQnSmartPlot: prints or previews every drawing frame of a selection, one sheet or one
// output file per frame. Step 0 takes the preselected frames (or those the print manager
// kept from a preview) and shows the setup dialog; step 1 waits for the selection tool;
// step 2 shows the dialog over the frames found and prints, previews, shows the frame
// numbers or selects again.
#include <cwchar>

#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "print/print_manager_access.h"
#include "print/print_paper_file.h"
#include "print/print_run.h"
#include "print/print_setup_dlg.h"
#include "print/smart_plot_frames.h"
#include "print/smart_plot_setup_dlg.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"
#include "qn/os/paths.h"
#include "qn/ui/service.h"

namespace qn::print {

namespace {

// 5291 and 33321 go to the prompt line through PromptComment; 33307 and 33314 are shown in message
// boxes, after which the dialog comes back.
constexpr UINT kStrSelectFrames = 5291, kStrNoFrames = 33307, kStrNoFolder = 33314, kStrNumbersShown = 33321;
// Print sends the first with SendMessageOut; Preview wraps the second in an envelope message and
// posts it.
constexpr LONG kMsgPrint = 2074, kMsgPreview = 2061;
// The end detail that, together with QNEXESTATE_END_ESC, leads from a tool back to the dialog. An
// escape with another detail ends the whole run.
constexpr LONG kEndDetailEsc = 4;

// COM identity test: two interface pointers to one object may differ, but their IUnknown pointers
// are equal by the rules of COM. Two null arguments count as the same object, and a null and a
// living object do not.
bool SameObject(IUnknown* a, IUnknown* b) {
    ComPtr<IUnknown> ua, ub;
    if (a) a->QueryInterface(IID_IUnknown, ua.ReleaseAndGetVoid());
    if (b) b->QueryInterface(IID_IUnknown, ub.ReleaseAndGetVoid());
    return ua.Get() == ub.Get();
}

}  // namespace

// A command that works as a small state machine: the host calls OnExecute, m_nStep picks the step,
// and Again moves to another step within the same call. The frames live in the module state, not
// in the object, with a second copy in the print manager, so a step that drops them has to empty
// both. Settings saved once by Backup are put back on the routes that end without a print or
// preview.
class CQnSmartPlot : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnSmartPlot, IQnDragObj)

    HRESULT FinalConstruct() {
        HRESULT hr = CreateDbObjColl(&m_pCandidates);
        if (SUCCEEDED(hr)) hr = CreateDbObjColl(&m_pShown);
        if (FAILED(hr)) return hr;
        auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> made;
        if (!factories) return E_UNEXPECTED;
        hr = factories->CreateCmdObject(CmdKindDisplayColl, nullptr, &made);
        if (FAILED(hr)) return hr;
        m_pMarkers = QueryTo<IQnDisplayColl>(made.Get());
        if (!m_pMarkers) return E_NOINTERFACE;
        // Counterpart of FreeModulePlotDriver in FinalRelease. It comes last, so a failure in the
        // steps above returns before the setup is made.
        return PreparePlotDriverSetup();
    }

    void FinalRelease() {
        FreeModulePlotDriver();
        SmartPlotModuleState& st = ModuleSmartPlot();
        // The module state outlives this object, so its frames have to be dropped by hand.
        st.frames.clear();
        // With outcome 1 the print manager keeps its frames and its session, and step 0 of a later
        // run can load the frames back from it.
        if (st.outcome != 1)
            if (auto pm = GetPrintManagerInterface()) {
                StoreFramesInPrintManager(pm, {});
                pm->EndSession();
            }
    }

    Qarn::ERR OnInitialize() override {
        // Begin here and End in OnTerminate form a pair around the life of the command.
        m_switches.Begin(*this);
        return CQnCmdImplStd::OnInitialize();
    }
    Qarn::ERR OnTerminate() override {
        m_switches.End(*this);
        return CQnCmdImplStd::OnTerminate();
    }

    Qarn::ERR OnLoadState(IStream* stream) override {
        if (auto pm = GetPrintManagerInterface()) pm->LoadState(stream);
        // Set by loading and cleared by saving, so the flag is true between the two.
        ModuleSmartPlot().stateLoaded = true;
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnSaveState(IStream* stream) override {
        if (auto pm = GetPrintManagerInterface()) pm->SaveState(stream);
        ModuleSmartPlot().stateLoaded = false;
        return Qarn::ERR_OK;
    }

    // The command draws nothing itself. The frame numbers reach the screen through the visual
    // manager, which is given m_pShown.
    HRESULT Draw(IQnGiDevice*) override { return S_OK; }
    HRESULT Erase(IQnGiDevice*) override { return S_OK; }

    Qarn::ERR OnExecute() override {
        // Another drawing is being printed: this run does nothing.
        if (auto pm = GetPrintManagerInterface()) {
            ComPtr<IQnDataBase> bound;
            // A print manager with no database bound lets the run go on. StepStart binds this
            // drawing's database, so later entries of the same run pass the test too. The
            // comparison uses COM identity because the two pointers may come from different
            // interfaces.
            if (SUCCEEDED(pm->GetDataBase(&bound)) && bound && !SameObject(bound, GetDataBase())) {
                FinishCommand(0, -1);
                return Qarn::ERR_OK;
            }
        }
        if (!m_bStarted) {
            // The frames of an earlier run are forgotten when its object goes; the host
            // may keep that object a while, so a new run starts from none itself (frames
            // kept for it come from the print manager).
            m_bStarted = true;
            State().frames.clear();
        }
        // Steps reach this switch from the host and from Again alike. Any value other than 0 and 1
        // means the dialog step.
        switch (m_nStep) {
            case 0: return StepStart();
            case 1: return StepSelected();
            default: return StepDialog();
        }
    }

private:
    SmartPlotModuleState& State() { return ModuleSmartPlot(); }

    // ---- frames -------------------------------------------------------------------------

    bool TakePreselectedFrames() {
        IQnSelectionSet* pre = GetPreselection();
        ComPtr<IQnDbObjColl> selected;
        // Starts as true, so a call that succeeds without writing the flag reads as an empty
        // selection.
        VARIANT_BOOL empty = VARIANT_TRUE;
        if (!pre || FAILED(pre->GetObjColl(&selected)) || !selected || FAILED(selected->IsEmpty(&empty)) ||
            empty != VARIANT_FALSE)
            return false;
        m_pCandidates = nullptr;
        if (FAILED(CreateDbObjColl(&m_pCandidates))) return false;
        // The selection tool's filter did not see a preselection, so the objects are tested here
        // one by one.
        for (const ComPtr<IQnDbObject>& o : qn::Items(selected))
            if (IsFrameCandidateObject(o)) m_pCandidates->AddTail(o, nullptr);
        if (FAILED(m_pCandidates->IsEmpty(&empty)) || empty != VARIANT_FALSE) return false;
        // A true result means that candidates were preselected, not that they contain a frame.
        // With no frame found, the caller stores an empty list in the print manager and goes on to
        // the dialog.
        if (FindDrawingFrames(m_pCandidates, State().frames)) OrderFramesForPlot(State().frames, State().order);
        return true;
    }

    // Starts the tool whose picks step 1 reads. The old tool is let go before a new one is
    // requested, and if the service gives none, the candidates are left as they were.
    void StartFrameSelection() {
        m_pSelect = nullptr;
        m_pSelect = QueryTo<IQnSelectTool>(RegService(L"QN_DFT_SelectTool"));
        if (!m_pSelect) return;
        for (const FrameSelectFilterEntry& f : kFrameSelectFilter) {
            ComPtr<IQnSelectFilterEntry> entry;
            if (FAILED(m_pSelect->AddFilterEntry(f.kind, &entry)) || !entry) continue;
            // The fields of a filter row are optional; one that is not set leaves the entry's own
            // value alone.
            if (f.accepted) entry->put_AcceptedIID(qn::Bstr(FrameInterfaceIid(*f.accepted)).Get());
            if (f.excluded) entry->put_ExcludedIID(qn::Bstr(FrameInterfaceIid(*f.excluded)).Get());
            if (f.optionD) entry->put_OptionD(*f.optionD ? VARIANT_TRUE : VARIANT_FALSE);
        }
        // The kernel's straight lines are lines too.
        ComPtr<IQnSelectFilterEntry> lines;
        if (SUCCEEDED(m_pSelect->AddFilterEntry(1, &lines)) && lines) {
            // The text form of a GUID with braces is 38 characters plus the terminating null, so
            // 40 is enough for StringFromGUID2.
            OLECHAR text[40] = {};
            StringFromGUID2(QN_IID(IQnGeLine), text, 40);
            lines->put_AcceptedIID(qn::Bstr(text).Get());
        }
        // The tool writes into this same collection. It is emptied first so that picks of an
        // earlier round are not searched again.
        m_pCandidates->RemoveAll();
        m_pSelect->SetResultColl(m_pCandidates);
    }

    // Takes the numbers off the screen. With no markers it returns early and spares the redraw, so
    // it can be called freely before a dialog or a job. The visual manager lets go of the markers
    // before the two collections are emptied.
    void ClearFrameMarkers() {
        LONG n = 0;
        if (!m_pMarkers || FAILED(m_pMarkers->GetCount(&n)) || n == 0) return;
        if (IQnVisualManager* vis = GetVisManager()) vis->RemoveVisualObjColl(kMarkerVisualType);
        m_pMarkers->RemoveAll();
        m_pShown->RemoveAll();
        Redraw(1);
    }

    void ShowFrameNumbers() {
        if (State().frames.empty()) return;
        // The markers are added to what the collections already hold. StepDialog clears them
        // before its dialog, so the numbers do not appear twice.
        BuildFrameMarkers(State().frames, GetDbDraft(), m_pMarkers, m_pShown);
        LONG n = 0;
        m_pMarkers->GetCount(&n);
        if (n == 0) return;
        if (IQnVisualManager* vis = GetVisManager()) vis->AddVisualObjColl(kMarkerVisualType, m_pShown);
        Redraw(1);
    }

    void StartNumbersTool() {
        // A set m_pPick tells the next StepDialog call that the numbers are on screen and that the
        // tool's end state has to be read before the dialog opens.
        m_pPick = QueryTo<IQnPointAndPickTool>(RegService(L"QN_DFT_PointAndPickTool"));
        AppResourcesGuard guard;
        PromptComment(kStrNumbersShown, 1, 1);
    }

    // ---- settings --------------------------------------------------------------------------

    void Backup(IQnPrintManager* pm) {
        // The plot order and the output folder are saved separately next to the common backup.
        // Restore has to mirror this method: same option, same extra fields.
        BackupPrintSettings(pm, m_backup, PrintSettingsBackup::kWithoutOptionV);
        pm->GetSmartPlotOrder(&m_nSavedOrder);
        qn::Bstr folder;
        pm->GetOutputFolder(folder.Out());
        m_strSavedFolder = folder.Str();
    }
    void Restore(IQnPrintManager* pm) {
        RestorePrintSettings(pm, m_backup, PrintSettingsBackup::kWithoutOptionV);
        pm->PutSmartPlotOrder(m_nSavedOrder);
        pm->PutOutputFolder(qn::Bstr(m_strSavedFolder).Get());
    }

    // Both steps read the result the same way: 1 prints, 2 previews, 4 selects frames, 5 shows the
    // frame numbers. Any other value ends the run unless the module state asks for a rerun.
    int ShowDialog() {
        SmartPlotSetupCaller caller;
        caller.document = GetQnDocument();
        caller.paperFilePath = m_strPaperFile;
        return ShowSmartPlotSetupDialog(caller);
    }

    // Ends a run without a job. The settings go back before the session ends, and a null print
    // manager skips that part but still finishes the command.
    Qarn::ERR EndRun(IQnPrintManager* pm) {
        if (pm) {
            Restore(pm);
            pm->PutMode(0);
            pm->EndSession();
        }
        // Lets a further run on the same object take a new backup.
        m_bBackedUp = false;
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    // Runs the other step inside the current call, including the test for another drawing in
    // OnExecute. When it returns, the command may already be finished, so a caller has to leave at
    // once and not touch the run again.
    Qarn::ERR Again(int step) {
        m_nStep = step;
        return OnExecute();
    }

    // ---- steps -------------------------------------------------------------------------------

    Qarn::ERR StepStart() {
        ComPtr<IQnPrintManager> pm;
        if (TakePreselectedFrames()) {
            pm = GetPrintManagerInterface();
            if (pm) {
                // The frames make a round trip: stored here, they are loaded again further down,
                // where frames kept from a preview arrive by the same way. An empty list clears
                // what the manager held.
                StoreFramesInPrintManager(pm, State().frames);
                pm->PutFileNamePart(qn::Bstr(GetDrawingBaseName(GetQnDocument())).Get());
            }
        }
        // Cleared before the dialog and tested after it, so an old request cannot start the step
        // again.
        State().rerun = false;
        // Has to follow TakePreselectedFrames, which still needs the preselection.
        ClearSelectionAndHighlights();
        {
            AppResourcesGuard guard;
            pm = GetPrintManagerInterface();
            if (pm) pm->PutMode(0);
        }
        auto db = QueryTo<IQnDbDraft>(GetDataBase());
        // Without a drawing database or a print manager nothing was backed up in this call, so the
        // command finishes directly, with 1 instead of the 0 of the other ends.
        if (!db || !pm) {
            FinishCommand(1, -1);
            return Qarn::ERR_OK;
        }
        LeaveActiveViewport(*this, db);
        pm->PutDataBase(GetDataBase());
        // Kept when the step runs again, so the manager is given a sheet collection once for this
        // object here.
        if (!m_pSheets) {
            m_pSheets = CurrentSheetTimes(db, 1);
            pm->PutSheetColl(m_pSheets);
        }
        ScopedWorkFolder work;
        ComPtr<IQnPrintRenderer> renderer;
        if (SUCCEEDED(::CreatePrintRenderer(&renderer))) pm->PutRenderer(renderer);
        // Once a run: a dialog that comes back must not take its own changes for the
        // settings to restore.
        if (!m_bBackedUp) {
            Backup(pm);
            m_bBackedUp = true;
        }
        pm->PutUseStyle(0);
        if (IQnGiDevice* device = GetGiDevice()) {
            double l = 0, r = 0, b = 0, t = 0;
            // GetOrtho2D gives edges while PutViewArea takes a corner and a size: left 10, right
            // 110, bottom 20, top 70 become 10, 20, 100, 50.
            if (SUCCEEDED(device->GetOrtho2D(&l, &r, &b, &t))) pm->PutViewArea(l, b, r - l, t - b);
        }
        LoadAllVirtualPrinterPapers(GetQnDocument(), &m_strPaperFile);
        // When the manager holds no frames, the list stays as it is. With frames present, the
        // dialog is left to step 2, which knows how to print them.
        LoadFramesFromPrintManager(pm, State().frames);
        if (!State().frames.empty()) return Again(2);

        pm->PutFileNamePart(qn::Bstr(GetDrawingBaseName(GetQnDocument())).Get());
        switch (ShowDialog()) {
            case 4: {
                AppResourcesGuard guard;
                PromptComment(kStrSelectFrames, 1, 1);
                StartFrameSelection();
                m_nStep = 1;
                return Qarn::ERR_OK;
            }
            // Print, preview and frame numbers all need frames, and on this path the list was
            // empty. The user is told and the step starts over.
            case 1:
            case 2:
            case 5: {
                {
                    AppResourcesGuard guard;
                    qn::ui::MessageBoxById(kStrNoFrames, MB_OK);
                }
                return Again(0);
            }
            default:
                if (State().rerun) return Again(0);
                return EndRun(pm);
        }
    }

    Qarn::ERR StepSelected() {
        // The host may call while the selection tool is still running; until the service has ended
        // there is nothing to read.
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        HighlightDbObjects(m_pCandidates, 0);
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        LONG state = 0, detail = 0;
        if (IQnCommand* s = GetCurrentService()) {
            s->GetExecuteState(&state);
            s->GetCmdEndDetail(&detail);
        }
        if (state == QNEXESTATE_END_ESC) {
            // This escape brings the setup dialog back; another kind of escape restores the
            // settings and ends the run.
            if (detail == kEndDetailEsc) return Again(0);
            return EndRun(GetPrintManagerInterface());
        }
        VARIANT_BOOL empty = VARIANT_TRUE;
        m_pCandidates->IsEmpty(&empty);
        // Finishing the tool without a pick is no error: the prompt is emptied and the setup
        // dialog returns.
        if (empty != VARIANT_FALSE) {
            PromptComment(L"", 1, 1);
            return Again(0);
        }
        // FindDrawingFrames adds to the list. StepDialog empties the list before it starts a
        // selection, and StepStart gets as far as its dialog just when the list was empty.
        if (FindDrawingFrames(m_pCandidates, State().frames)) {
            OrderFramesForPlot(State().frames, State().order);
            if (auto pm = GetPrintManagerInterface()) StoreFramesInPrintManager(pm, State().frames);
            return Again(2);
        }
        // Objects were picked but formed no frame: the tool starts again and m_nStep stays 1.
        AppResourcesGuard guard;
        PromptComment(kStrSelectFrames, 1, 1);
        StartFrameSelection();
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepDialog() {
        if (m_pPick) {
            m_pPick = nullptr;
            if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
            LONG state = 0, detail = 0;
            if (IQnCommand* s = GetCurrentService()) {
                s->GetExecuteState(&state);
                s->GetCmdEndDetail(&detail);
            }
            // Three ways out of the numbers tool: this escape ends the run, a normal end restarts
            // the tool with the numbers still shown, and an escape with detail 4 falls through to
            // the dialog.
            if (state == QNEXESTATE_END_ESC && detail != kEndDetailEsc) {
                ClearFrameMarkers();
                return EndRun(GetPrintManagerInterface());
            }
            if (state == QNEXESTATE_END_NORMAL) {
                // A point or an object picked while the numbers are shown: they stay.
                StartNumbersTool();
                return Qarn::ERR_OK;
            }
        }
        ComPtr<IQnPrintManager> pm;
        int result = 0;
        {
            AppResourcesGuard guard;
            pm = GetPrintManagerInterface();
            PromptComment(L"", 1, 1);
            // The old numbers go before the dialog opens, since the dialog may change the order
            // they stand for.
            ClearFrameMarkers();
            result = ShowDialog();
        }
        if (!pm) return EndRun(pm);
        switch (result) {
            case 5:
                ShowFrameNumbers();
                m_nStep = 2;
                StartNumbersTool();
                return Qarn::ERR_OK;
            case 4: {
                State().frames.clear();
                // The manager's copy has to go as well. Otherwise an empty selection, which leads
                // back to step 0, would load the old frames again and skip the new choice.
                StoreFramesInPrintManager(pm, {});
                ClearSelectionAndHighlights();
                AppResourcesGuard guard;
                PromptComment(kStrSelectFrames, 1, 1);
                StartFrameSelection();
                m_nStep = 1;
                return Qarn::ERR_OK;
            }
            case 1:
            case 2:
                if (State().frames.empty()) {
                    // Nothing to print: said so, and the dialog again.
                    {
                        AppResourcesGuard guard;
                        qn::ui::MessageBoxById(kStrNoFrames, MB_OK);
                    }
                    return Again(2);
                }
                // False means that Again has already carried the run on inside the call. Falling
                // through to FinishCommand would then finish the command a second time.
                if (result == 2 ? !Preview(pm) : !Print(pm)) return Qarn::ERR_OK;
                break;
            default:
                if (State().rerun) return Again(0);
                // Leaving the dialog without a job undoes its changes. After a print or preview
                // this method does not restore them.
                Restore(pm);
                pm->PutMode(0);
                pm->EndSession();
                break;
        }
        ClearFrameMarkers();
        ClearSelectionAndHighlights();
        m_bBackedUp = false;
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    // The output folder of a per-frame job to a virtual printer; false (after message
    // 33314 and the dialog again) when it does not exist.
    bool OutputFolderExists(IQnPrintManager* pm) {
        qn::Bstr folder;
        pm->GetOutputFolder(folder.Out());
        // An empty folder counts as missing without asking the file system.
        if (!folder.Str().empty() && qn::os::PathFileExists(folder.Str())) return true;
        {
            AppResourcesGuard guard;
            qn::ui::MessageBoxById(kStrNoFolder, MB_OK);
        }
        // The whole dialog step runs before this returns, so the false result tells the callers to
        // stop and leave the run alone.
        Again(2);
        return false;
    }

    // False when the run went on elsewhere (the dialog came back).
    bool Preview(IQnPrintManager* pm) {
        ClearFrameMarkers();
        LONG isVirtual = 0;
        pm->GetVirtualPrinter(&isVirtual);
        // The order of the tests matters: OutputFolderExists shows a message and reopens the
        // dialog, so it comes last. A combined PDF job passes without the folder test.
        if (isVirtual && !IsCombinedPdfJob(pm) && !OutputFolderExists(pm)) return false;
        const std::size_t n = State().frames.size();
        // The current sheet is entered once per frame, so three frames give a collection of three
        // equal entries.
        ComPtr<IQnDbObjColl> sheets = CurrentSheetTimes(GetDbDraft(), n);
        pm->PutSheetColl(sheets);
        ScopedWorkFolder work;
        ComPtr<IQnPrintRenderer> renderer;
        if (SUCCEEDED(::CreatePrintRenderer(&renderer))) pm->PutRenderer(renderer);
        pm->PutMode(1);
        pm->PutPageRange(4);
        pm->PutSmartPreviewState(-1);
        EnvSwitch(L"ID_DFT_TMPL_PRINTPREVIEW_ENV", nullptr, 0);
        qn::Bstr prompt;
        pm->GetPreviewPrompt(prompt.Out());
        PromptComment(prompt.Str().c_str(), 1, 1);
        qn::Variant carried = qn::Variant::FromUnknown(sheets.Get());
        ComPtr<IQnMessage> preview = GenMessage(kMsgPreview, 0, 0, nullptr, carried.Get());
        if (preview) {
            // The preview message becomes the payload of an envelope message, which is posted, and
            // the sheet collection travels inside the inner one.
            qn::Variant inner = qn::Variant::FromUnknown(preview.Get());
            if (ComPtr<IQnMessage> envelope = GenMessage(MSG_POST_ENVELOPE, 0, 0, nullptr, inner.Get()))
                PostMessageOut(envelope);
        }
        return true;
    }

    bool Print(IQnPrintManager* pm) {
        ClearFrameMarkers();
        pm->PutSmartPreviewState(-1);
        // A copy, so that the loop keeps its own list while the jobs and a returning dialog can
        // change the one in the module state.
        const std::vector<FrameRect> frames = State().frames;
        IQnDbDraft* draft = GetDbDraft();
        // The combined job sends one print message for all frames, with one sheet entry per frame.
        // The other branch sends a job of its own for each frame.
        if (IsCombinedPdfJob(pm)) {
            pm->PutDataBase(GetDataBase());
            m_pSheets = CurrentSheetTimes(draft, frames.size());
            pm->PutSheetColl(m_pSheets);
            pm->PutMode(2);
            qn::Variant carried = qn::Variant::FromUnknown(m_pSheets.Get());
            if (ComPtr<IQnMessage> print = GenMessage(kMsgPrint, 0, 0, nullptr, carried.Get())) SendMessageOut(print);
        } else {
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const FrameRect& f = frames[i];
                LONG sheetCount = 0;
                if (m_pSheets) m_pSheets->GetCount(&sheetCount);
                // Refills a collection that is missing or empty, so that a frame's job has the
                // current sheet to print.
                if (!m_pSheets || sheetCount == 0) m_pSheets = CurrentSheetTimes(draft, 1);
                LONG isVirtual = 0;
                pm->GetVirtualPrinter(&isVirtual);
                // The frames already sent stay printed.
                if (isVirtual && !OutputFolderExists(pm)) return false;
                SendWindowJob(*this, pm, m_pSheets, f.minX, f.minY, f.maxX, f.maxY,
                              [&] { return AskOutputFileName(pm, static_cast<int>(i) + 1); });
            }
        }
        pm->PutSmartPreviewState(0);
        return true;
    }

    // 0 start, 1 waiting for the selection tool, 2 dialog over the frames; it keeps its value
    // between calls of the host.
    int m_nStep = 0;
    ComPtr<IQnSelectTool> m_pSelect;
    // Set while the frame numbers are shown and a point or object can be picked.
    ComPtr<IQnPointAndPickTool> m_pPick;
    // Filled from the preselection or by the selection tool, then searched for frames.
    ComPtr<IQnDbObjColl> m_pCandidates;
    ComPtr<IQnDisplayColl> m_pMarkers;
    ComPtr<IQnDbObjColl> m_pShown;   // the markers as the visual manager draws them
    ComPtr<IQnDbObjColl> m_pSheets;
    PrintSettingsBackup m_backup;
    // True from the first backup until the run ends, so that a dialog shown again does not
    // overwrite m_backup.
    bool m_bBackedUp = false;
    bool m_bStarted = false;
    std::wstring m_strSavedFolder;
    LONG m_nSavedOrder = 0;
    // Filled in step 0 when the virtual printers' papers are loaded, and handed to the dialog in
    // both steps.
    std::wstring m_strPaperFile;
    qn::print::PrintRunSwitches m_switches;
};

}  // namespace qn::print

using qn::print::CQnSmartPlot;
QN_OBJECT_CREATOR(CQnSmartPlot)
