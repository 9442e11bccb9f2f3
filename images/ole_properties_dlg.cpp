/*
 * Scales an OLE entity from the rectangle that SetEntity caches, so SetEntity has to succeed
 * before the dialog runs; applying a scale leaves that cached rectangle untouched.
 */
#include "images/ole_properties_dlg.h"

CQnOlePropertiesDialog::CQnOlePropertiesDialog(IQnOleClientItem* item, UINT scaleMin, UINT scaleMax,
                                               qn::ui::Dialog* parent)
    : COlePropertiesDialog(item, scaleMin, scaleMax, parent) {}

CQnOlePropertiesDialog::~CQnOlePropertiesDialog() = default;

HRESULT CQnOlePropertiesDialog::SetEntity(IQnDbOleEntity* entity) {
    if (entity_.Get() != entity) entity_ = entity;
    if (!entity_) return E_POINTER;
    return entity_->GetItemRect(&left_, &top_, &right_, &bottom_);
}

void CQnOlePropertiesDialog::GetOriginalRect(double* left, double* top, double* right, double* bottom) const {
    *left = left_, *top = top_, *right = right_, *bottom = bottom_;
}

BOOL CQnOlePropertiesDialog::OnApplyScale(IQnOleClientItem* item, int scale, BOOL) {
    if (!item || !entity_) return TRUE;
    const double s = scale / 100.0;
    const double midX = (left_ + right_) * 0.5, midY = (top_ + bottom_) * 0.5;
    // Top lies above bottom, so the height is top minus bottom. Left 0, top 100, right 200, bottom
    // 0 at scale 50 give halves 50 and 25, hence 50, 75, 150, 25.
    const double halfW = (right_ - left_) * s * 0.5, halfH = (top_ - bottom_) * s * 0.5;
    entity_->SetItemRect(midX - halfW, midY + halfH, midX + halfW, midY - halfH);
    return TRUE;
}
