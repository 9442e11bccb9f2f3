// The display-change dialog of a paste (template 4066) and the check that shows it: the
// pasted display definitions that look different from the drawing's definitions they
// met, side by side in two previews, with a colour the user can give the drawing's ones.
#pragma once

#include <memory>

#include "qn/cmdkernel/cmdkernel.h"
#include "qn/cmdkernel/prev_control.h"
#include "qn/kernel/operation.h"
#include "qn/ui/color_combo.h"
#include "qn/ui/dialog.h"

namespace qn::clip {

class CheckDispDataChangeDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 4066,
        IDC_LIST = 3060,
        IDC_COLOR = 4050,
        IDC_APPLY = 1515,
        IDC_STOP = 2383,
        IDC_PASTED_PREVIEW = 1512,
        IDC_EXISTING_PREVIEW = 1520,
    };
    explicit CheckDispDataChangeDlg(qn::ui::Dialog* parent = nullptr);
    ~CheckDispDataChangeDlg() override;

    // Set by the caller before DoModal. Row i of the list is the i-th pasted object and
    // the i-th existing definition (both collections in the same order).
    void SetPastedObjects(IQnDbObjColl* objs) { pasted_ = objs; }
    void SetExistingDefinitions(IQnDbObjColl* defs) { existing_ = defs; }
    void SetColor(IQnColor* color);        // copied
    void SetCommand(CQnCmdImplVisual* command) { command_ = command; }
    // Paste as block: where the pasted block shows an existing definition.
    void SetPlacement(IMatrix* placement) { placement_ = placement; }

    // Results.
    IQnColor* Color() const { return color_.Get(); }
    LONG ColorValue() const { return colorValue_; }
    int ColorIndex() const { return colorIndex_; }
    int StopChecking() const { return stop_; }
    CQnPrevControl& PastedPreview() { return *previews_[0]; }
    CQnPrevControl& ExistingPreview() { return *previews_[1]; }
    IQnDbObject* Highlighted() const { return highlighted_.Get(); }

    BOOL OnInitDialog() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

private:
    void ShowDefinitionPreviews(IQnDbObject* pasted, IQnDbObject* existing);
    void OnSelChange();
    void OnDoubleClick();
    void OnApplyClicked();
    void OnColorChange();
    void ReadCombo();

    ComPtr<IQnDbObjColl> pasted_, existing_;
    ComPtr<IQnColor> color_;
    CQnCmdImplVisual* command_ = nullptr;
    ComPtr<IMatrix> placement_;
    ComPtr<IQnDbObject> highlighted_;
    LONG colorValue_ = 0;
    int colorIndex_ = 0;
    int stop_ = 0;
    std::unique_ptr<CQnPrevControl> previews_[2];
    RECT previewRects_[2] = {};
};

// The drafting configuration's named value that switches the display check of a paste
// (on unless it is set to 0).
constexpr const wchar_t* kDisplayCheckSetting = L"DisplayCheck";

// Writes the display-check setting the merge reads into every drafting configuration of
// the document's template.
void SetDraftConfigValue(IQnDocument* document, LONG value);

// After a merge that ran with the display check on: finds the pasted definitions whose
// display changed against the definitions they met, asks the user (the dialog above) and
// on OK with the apply box ticked recolours the drawing's definitions in one undo step
// Ends the merge's display check in every case; answers its
// result.
HRESULT CheckChangedDisplayData(CQnCmdImplVisual& command, IQnDbObjColl* pasted, IQnDbOptMerge* merge,
                                bool asBlock);

}  // namespace qn::clip
