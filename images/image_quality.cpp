// The display-quality command CQnChangeImageQuality: the user selects placed images; the
// definition behind each is resampled to the pixels its largest placement in the drawing
// needs at the definition's own resolution (never more than the source has), each as one
// image-definition operation of one undo step.
#include <vector>

#include "framework/command_impl.h"
#include "image_helpers.h"
#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"

namespace qn::images {

// Runs in two phases told apart by m_nStep. The first OnExecute starts the selection; later ones
// go to Selected, which waits for the selection service to end and then either drops the selection
// or resamples. Both phases leave through Stop.
class CQnChangeImageQuality : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    // The collection has to exist before StartSelection gives it to the select tool.
    HRESULT FinalConstruct() { return CreateDbObjColl(&m_pResult); }

    Qarn::ERR OnExecute() override {
        if (m_nStep == 0) return StartSelection();
        return Selected();
    }

    // Every placed image of the definition among all, and the largest width and height
    // of them; false when none has a positive size.
    static bool MeasureLargestPlacement(IQnDbObjColl* all, IQnDbImage* definition, double* width, double* height,
                                        IQnDbObjColl* references) {
        if (!all) return false;
        std::vector<ImageFrame> frames;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(all, QNSTATUS_LIVE)) {
            auto ref = QueryTo<IQnDbImageRef>(o.Get());
            if (!ref) continue;
            ComPtr<IQnDbImage> shown;
            ref->GetImageDefinition(&shown);
            // Definitions are matched by pointer, so equal names or files do not count as the same
            // definition.
            if (shown.Get() != definition) continue;
            if (references) references->AddTail(o, nullptr);
            ImageFrame f;
            ref->GetFrameCorners(&f.lowerLeft.x, &f.lowerLeft.y, &f.upperLeft.x, &f.upperLeft.y, &f.upperRight.x,
                                 &f.upperRight.y);
            frames.push_back(f);
        }
        // Width and height are maximised separately: placements of 100 × 20 and 30 × 50 give 100 ×
        // 50, which covers the need of both.
        Placement largest = LargestPlacement(frames);
        // The results are only ever raised, so the caller must start both at 0.
        if (largest.width > *width) *width = largest.width;
        if (largest.height > *height) *height = largest.height;
        return largest.found;
    }

private:
    Qarn::ERR StartSelection() {
        m_pSelect = QueryTo<IQnSelectTool>(RegService(L"QN_DFT_SelectTool"));
        if (!m_pSelect) return Stop();
        ComPtr<IQnSelectFilterEntry> entry;
        if (SUCCEEDED(m_pSelect->AddFilterEntry(1, &entry)) && entry) {
            // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
            OLECHAR text[40] = {};
            StringFromGUID2(QN_IID(IQnDbImageRef), text, 40);
            entry->put_AcceptedIID(qn::Bstr(text).Get());
        }
        m_pSelect->SetResultColl(m_pResult);
        PromptComment(kStrSelectImages, 1, 1);
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    Qarn::ERR Selected() {
        if (IQnSelectionSet* pre = GetPreselection()) pre->SelectionChanged();
        // While the service is still running the command stays active and keeps its collection;
        // nothing is changed yet.
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&state);
        // After Esc the objects picked so far lose their highlight and the drawing is left as it
        // was.
        if (state == QNEXESTATE_END_ESC) {
            HighlightDbObjects(m_pResult, 0);
            return Stop();
        }
        ChangeImageQuality(m_pResult);
        ClearSelectionAndHighlights();
        Redraw(0);
        return Stop();
    }

    Qarn::ERR Stop() {
        m_pSelect = nullptr;
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    void ChangeImageQuality(IQnDbObjColl* selection) {
        VARIANT_BOOL empty = VARIANT_TRUE;
        IQnDbDraft* draft = GetDbDraft();
        if (!selection || !draft || FAILED(selection->IsEmpty(&empty)) || empty) return;
        ScopedTransaction step(*this, 0);
        if (!step.Begun()) return;
        // Collected from the whole drawing, not from the selection: an unselected placement of the
        // same definition may be the largest and must keep enough pixels.
        ComPtr<IQnDbObjColl> all;
        if (FAILED(CreateDbObjColl(&all)) || FAILED(CollectAllImageReferences(draft, all))) return;
        bool any = false;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(selection, QNSTATUS_LIVE)) {
            auto ref = QueryTo<IQnDbImageRef>(o.Get());
            if (!ref) continue;
            ComPtr<IQnDbImage> definition;
            ref->GetImageDefinition(&definition);
            ComPtr<IQnDbObjColl> references;
            if (!definition || FAILED(CreateDbObjColl(&references))) continue;
            double width = 0, height = 0;
            if (!MeasureLargestPlacement(all, definition, &width, &height, references)) continue;
            double dpiX = 0, dpiY = 0, pixelX = 0, pixelY = 0;
            // A resolution that is missing or unusable is replaced by DpiOrDefault before the
            // conversion, separately for each axis.
            definition->GetXDPI(&dpiX);
            definition->GetYDPI(&dpiY);
            // Here the call goes from the measured length to pixels, which are read below: 50.8 mm
            // at 100 dpi is 200 pixels.
            definition->PixelToMM(DpiOrDefault(dpiX), VARIANT_FALSE, &pixelX, &width);
            definition->PixelToMM(DpiOrDefault(dpiY), VARIANT_FALSE, &pixelY, &height);
            LONG srcX = 0, srcY = 0;
            definition->GetSrcSize(&srcX, &srcY);
            DefinitionChange change;
            change.resample = true;
            // Rounded and capped at the source per axis: 612.4 wanted pixels of a 600 pixel source
            // give 600, so an enlarged placement adds no pixels.
            change.x = ResamplePixels(pixelX, srcX);
            change.y = ResamplePixels(pixelY, srcY);
            change.references = references;
            ComPtr<IQnDbOptImageDef> op;
            // A failure leaves before Commit, so the operations added for earlier definitions are
            // not committed either.
            if (FAILED(MakeDefinitionChange(draft, definition, change, &op)) || step.AddOperation(op, 0) != Qarn::ERR_OK)
                return;
            any = true;
        }
        // Nothing to resample: no empty undo step.
        if (any) (void)step.Commit(0);
    }

    // Held from StartSelection until Stop.
    ComPtr<IQnSelectTool> m_pSelect;
    ComPtr<IQnDbObjColl> m_pResult;
    LONG m_nStep = 0;
};

}  // namespace qn::images

using qn::images::CQnChangeImageQuality;
QN_OBJECT_CREATOR(CQnChangeImageQuality)
