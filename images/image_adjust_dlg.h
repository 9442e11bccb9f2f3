// The image adjust dialog CImageAdjustDlg (template 3870): the two display adjustments of
// a placed image, each a slider with a numeric edit (0 to 100), a reset button that sets
// both to 50, the image's file name, and a live preview of the image with the values
// applied. Every change goes to a working copy of the placed image; the image itself is
// never touched. After IDOK the caller records the working copy.
#pragma once

#include "image_preview.h"
#include "qn/kernel/image.h"
#include "qn/ui/dialog.h"

namespace qn::images {

class CImageAdjustDlg : public qn::ui::Dialog {
public:
    enum : UINT { IDD = 3870 };
    explicit CImageAdjustDlg(qn::ui::Dialog* parent = nullptr);

    // The working copy: a copy of the image, shown unclipped so that the whole raster
    // is previewed. False when the copy cannot be made.
    bool SetImage(IQnDbImageRef* image);
    IQnDbImageRef* WorkingCopy() const { return copy_.Get(); }
    bool Cancelled() const { return cancelled_; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

    int m_nFirst = 50;    // slider 2722, edit 2509
    int m_nSecond = 50;   // slider 2727, edit 2544
    int m_nFirstReset = 50, m_nSecondReset = 50;
    std::wstring m_strFileName;

private:
    void OnSlider(UINT id);
    void OnEditChanged();
    void OnReset();
    void PositionSliders();
    void ApplyToCopy();
    void DrawPreview();

    ComPtr<IQnDbImageRef> copy_;
    ImagePreview preview_;
    bool cancelled_ = false;
    bool updating_ = false;
};

}  // namespace qn::images
