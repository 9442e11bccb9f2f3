// The image adjust command CQnImageAdjust: the two display adjustments of one placed
// image in CImageAdjustDlg. The image is the one preselected object when it is a placed
// image, else the one the user picks; on OK the dialog's working copy (with the image's
// clip switch back) replaces the image as one undo step.
#include "framework/command_impl.h"
#include "image_adjust_dlg.h"
#include "image_edit_shared.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"

namespace qn::images {

class CQnImageAdjust : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    ~CQnImageAdjust() override {
        m_pImage = nullptr;
        m_pPicked = nullptr;
        m_pPickTool = nullptr;
    }

    Qarn::ERR OnExecute() override {
        switch (m_nStep) {
            case 0: return StepStart();
            case 1: return StepPicked();
            default: return FinishCommand(0, -1);
        }
    }

private:
    static constexpr DWORD kServiceEnded = 0xCCCCCCD0;

    Qarn::ERR StepStart() {
        m_pImage = SinglePreselected(GetPreselection());
        ClearSelectionAndHighlights();
        if (QueryTo<IQnDbImageRef>(m_pImage.Get())) {
            AdjustPlacedImage(m_pImage);
            return FinishCommand(0, -1);
        }
        m_pImage = nullptr;
        m_pPickTool = QueryTo<IQnPickTool>(RegService(L"QN_DFT_PickTool"));
        if (!m_pPickTool || FAILED(AddPickFilterIid(m_pPickTool, QN_IID(IQnDbImageRef)))) return FinishCommand(0, -1);
        {
            AppResourcesGuard guard;
            PromptComment(kStrPickImageToAdjust, 1, 1);
        }
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepPicked() {
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* s = GetCurrentService()) s->GetExecuteState(&state);
        if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) {
            ClearSelectionAndHighlights();
            return FinishCommand(0, -1);
        }
        if (GetMsgState() != kServiceEnded) return Qarn::ERR_OK;
        m_pPicked = nullptr;
        if (m_pPickTool) m_pPickTool->GetPickedObject(nullptr, &m_pPicked);
        if (QueryTo<IQnDbImageRef>(m_pPicked.Get())) {
            m_pImage = m_pPicked;
            AdjustPlacedImage(m_pImage);
        }
        return FinishCommand(0, -1);
    }

    // The dialog on a working copy; OK records it (with the image's clip switch) as one
    // modification of the image, also when nothing was moved.
    void AdjustPlacedImage(IQnDbObject* image) {
        auto ref = QueryTo<IQnDbImageRef>(image);
        if (!ref) return;
        VARIANT_BOOL clip = VARIANT_FALSE;
        ref->GetClipEnabled(&clip);
        INT_PTR answer = IDCANCEL;
        ComPtr<IQnDbImageRef> copy;
        {
            AppResourcesGuard guard;
            CImageAdjustDlg dlg;
            if (!dlg.SetImage(ref)) return;
            answer = dlg.DoModal();
            copy = dlg.WorkingCopy();
        }
        if (answer == IDOK && copy) {
            copy->SetClipEnabled(clip);
            ScopedTransaction step(*this, 0);
            if (step.Begun() && step.ModifyDbObject(QueryTo<IQnDbObject>(copy.Get()), image, 0) == Qarn::ERR_OK)
                (void)step.Commit();
        }
        ClearSelectionAndHighlights();
        Redraw(1);
    }

    LONG m_nStep = 0;
    ComPtr<IQnPickTool> m_pPickTool;
    ComPtr<IQnDbObject> m_pPicked;
    ComPtr<IQnDbObject> m_pImage;
};

}  // namespace qn::images

using qn::images::CQnImageAdjust;
QN_OBJECT_CREATOR(CQnImageAdjust)
