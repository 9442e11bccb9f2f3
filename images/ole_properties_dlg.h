// The Object Properties dialog of the OLE properties command: the class library's dialog,
// whose scale resizes the OLE entity about the centre of the rectangle it had when the
// entity was given to the dialog (so applying 100 restores it, and two applies do not
// compound).
#pragma once

#include "qn/com.h"
#include "qn/frame/ole.h"
#include "qn/kernel/ole.h"

class CQnOlePropertiesDialog : public COlePropertiesDialog {
public:
    CQnOlePropertiesDialog(IQnOleClientItem* item, UINT scaleMin = 10, UINT scaleMax = 500,
                           qn::ui::Dialog* parent = nullptr);
    ~CQnOlePropertiesDialog() override;

    // Keeps the entity (held) and reads its rectangle; answers that read's result.
    HRESULT SetEntity(IQnDbOleEntity* entity);
    // The rectangle read by SetEntity (0 until then).
    void GetOriginalRect(double* left, double* top, double* right, double* bottom) const;

    // Sets the entity's rectangle to the one read by SetEntity scaled by scale / 100 about
    // its centre; TRUE (also without an item, when nothing changes). The third argument
    // is not used.
    BOOL OnApplyScale(IQnOleClientItem* item, int scale, BOOL relative) override;

private:
    ComPtr<IQnDbOleEntity> entity_;
    double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};
