// CQnPDFOSnap: switches object snapping to PDF underlays on or off for the drawing. The
// user picks (or has preselected) a PDF underlay; the drafting configuration's PDF snap
// switch is flipped.
#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "pdf/pdf_rules.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/config.h"
#include "qn/kernel/pdf.h"

namespace qn::pdf {

// The drafting configuration's named value that holds the PDF snap switch.
constexpr wchar_t kCfgPdfSnap[] = L"PdfSnap";

// A small state machine on m_nStep: 0 looks at the preselection or starts the pick tool, 1 waits
// for the pick to end, 2 flips the switch. A step that can go on at once sets m_nStep and calls
// OnExecute again; one that has to wait returns ERR_OK and is continued by the next call.
class CQnPDFOSnap : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        switch (m_nStep) {
            case 0: return StepStart();
            case 1: return StepPicked();
            case 2: return StepSwitch();
            default: return Finish();
        }
    }

private:
    Qarn::ERR Finish() {
        m_pPickTool = nullptr;
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepStart() {
        m_pRef = nullptr;
        if (IQnSelectionSet* sel = GetPreselection()) {
            ComPtr<IQnDbObjColl> objs;
            sel->GetObjColl(&objs);
            LONG n = 0;
            if (objs) objs->GetCount(&n);
            // Only a single preselected object is considered; none or several lead to picking, as
            // does one that is not a PDF underlay.
            if (n == 1) {
                POSITION p = nullptr;
                objs->GetHeadPosition(&p);
                if (p) objs->GetNext(&p, &m_pRef);
            }
        }
        if (QueryTo<IQnDbPdfRef>(m_pRef.Get())) {
            m_nStep = 2;
            return OnExecute();
        }
        m_pPickTool = nullptr;
        m_pPickTool = QueryTo<IQnPickTool>(RegService(L"QN_DFT_PickTool"));
        if (!m_pPickTool) return Finish();
        ComPtr<IQnIIDFilter> filter;
        m_pPickTool->GetFilter(QNPICKFILTER_ACCEPT, &filter);
        LPOLESTR iid = nullptr;
        if (filter && SUCCEEDED(StringFromIID(QN_IID(IQnDbPdfRef), &iid))) {
            filter->Add(qn::Bstr(iid).Get());
            // StringFromIID allocates the text, and the caller has to free it with CoTaskMemFree.
            CoTaskMemFree(iid);
        }
        m_pPickTool->SetFilterSwitch(QNPICKFILTER_ACCEPT, 1);
        PromptComment(kStrSelectObjects, 1, 1);
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepPicked() {
        // Until the pick service has ended, the step stays at 1 and nothing is touched.
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        // This value stands when there is no current service, which then counts as a normal end.
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&state);
        if (state != QNEXESTATE_END_ESC && state != QNEXESTATE_END_INTERRUPT && m_pPickTool) {
            m_pPicked = nullptr;
            m_pPickTool->GetPickedObjects(&m_pPicked);
            m_pRef = nullptr;
            if (m_pPicked) {
                POSITION p = nullptr;
                m_pPicked->GetHeadPosition(&p);
                // Only the first picked object is taken. Its type is not tested again; the accept
                // filter set in StepStart limits the pick.
                if (p) m_pPicked->GetNext(&p, &m_pRef);
            }
            if (m_pRef) {
                m_nStep = 2;
                m_pPickTool = nullptr;
                return OnExecute();
            }
        }
        PromptComment(L"", 1, 1);
        ClearSelectionAndHighlights();
        return Finish();
    }

    // m_pRef is not used here: the switch belongs to the configuration, and the underlay only had
    // to be chosen to get this far. Without a configuration nothing changes and the command still
    // finishes.
    Qarn::ERR StepSwitch() {
        ClearSelectionAndHighlights();
        if (auto cfg = FindTemplateConfiguration<IQnCfgDraft>()) {
            qn::Variant v;
            cfg->GetValue(qn::Bstr(kCfgPdfSnap).Get(), v.Out());
            // A missing value or one of another type counts as off, so the first run turns
            // snapping on.
            const VARIANT_BOOL now = v.Type() == VT_BOOL ? v->boolVal : VARIANT_FALSE;
            qn::Variant next;
            next->vt = VT_BOOL;
            next->boolVal = FlipPdfSnap(now);
            cfg->PutValue(qn::Bstr(kCfgPdfSnap).Get(), *next.Get());
        }
        PromptComment(L"", 1, 1);
        return Finish();
    }

    ComPtr<IQnPickTool> m_pPickTool;
    ComPtr<IQnDbObject> m_pRef;
    ComPtr<IQnDbObjColl> m_pPicked;
    LONG m_nStep = 0;
};

}  // namespace qn::pdf

using qn::pdf::CQnPDFOSnap;
QN_OBJECT_CREATOR(CQnPDFOSnap)
