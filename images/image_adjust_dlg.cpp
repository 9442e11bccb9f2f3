/*
 * Keeps two integers, two sliders, two edits and a cloned image in step while the dialog runs.
 * SetImage has to succeed before the dialog opens, because the opening values, the preview and the
 * result all come from that clone. A slider move, a typed number or a reset first changes the
 * members, then the clone through ApplyToCopy, and last the preview, which draws the clone. The
 * flag updating_ marks edit texts written by the code, so that they are not taken for typing.
 */
#include "image_adjust_dlg.h"

#include <cwctype>
#include <optional>
#include <string>
#include <tuple>

#include "image_edit_shared.h"
#include "qn/os/paths.h"
#include "qn/ui/winconst.h"

namespace qn::images {

namespace {
constexpr int kResetValue = 50;

// The number an edit shows, when it is one (digits, an optional sign, spaces around).
std::optional<long> EditNumber(const std::wstring& text) {
    // The number must fill the whole trimmed text: " 42 " gives 42, but "12a" gives nothing,
    // because stol stops after two of the three characters.
    std::size_t i = 0, n = text.size();
    while (i < n && std::iswspace(text[i])) ++i;
    while (n > i && std::iswspace(text[n - 1])) --n;
    if (i == n) return std::nullopt;
    std::wstring t = text.substr(i, n - i);
    std::size_t used = 0;
    try {
        const long v = std::stol(t, &used);
        if (used != t.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;   // not a number, or far out of range
    }
}
}  // namespace

CImageAdjustDlg::CImageAdjustDlg(qn::ui::Dialog* parent) : Dialog(IDD, parent) {
    AddSlider(kAdjustFirstSlider);
    AddEdit(kAdjustFirstEdit);
    AddSlider(kAdjustSecondSlider);
    AddEdit(kAdjustSecondEdit);
    AddStatic(kAdjustFileName);
    AddButton(kAdjustReset);
    AddPicture(kAdjustPreview);
    On(kAdjustFirstSlider, TB_THUMBPOSITION, [this] { OnSlider(kAdjustFirstSlider); });
    On(kAdjustSecondSlider, TB_THUMBPOSITION, [this] { OnSlider(kAdjustSecondSlider); });
    On(kAdjustFirstEdit, EN_CHANGE, [this] { OnEditChanged(); });
    On(kAdjustSecondEdit, EN_CHANGE, [this] { OnEditChanged(); });
    On(kAdjustReset, BN_CLICKED, [this] { OnReset(); });
    if (auto* pic = Picture(kAdjustPreview)) pic->onPaint = [this](qn::ui::PictureControl&) { DrawPreview(); };
}

// Any earlier copy is dropped first, so after a failure WorkingCopy returns null. Clipping is
// switched off on the clone only; a caller that records the clone has to set the image's own clip
// switch on it again.
bool CImageAdjustDlg::SetImage(IQnDbImageRef* image) {
    copy_ = nullptr;
    if (!image) return false;
    ComPtr<IQnDbObject> copy;
    auto obj = QueryTo<IQnDbObject>(image);
    if (!obj || FAILED(obj->Clone(&copy)) || !copy) return false;
    copy_ = QueryTo<IQnDbImageRef>(copy.Get());
    if (!copy_) return false;
    copy_->SetClipEnabled(VARIANT_FALSE);
    return true;
}

BOOL CImageAdjustDlg::OnInitDialog() {
    LONG first = kResetValue, second = kResetValue;
    if (copy_) {
        copy_->get_Brightness(&first);
        copy_->get_Contrast(&second);
        qn::Bstr path;
        copy_->get_ImagePath(path.Out());
        m_strFileName = qn::os::PathFindFileName(path.Str());
    }
    m_nFirst = static_cast<int>(first);
    m_nSecond = static_cast<int>(second);
    m_nFirstReset = m_nSecondReset = kResetValue;
    for (UINT id : {kAdjustFirstSlider, kAdjustSecondSlider})
        if (auto* r = Range(id)) r->SetRange(0, 100);   // ticks every 10, line 10, page 20
    PositionSliders();
    // DrawPreview does nothing until the preview is attached, so this comes before the first
    // drawing below.
    preview_.Attach(Picture(kAdjustPreview));
    updating_ = true;
    BOOL ok = UpdateData(FALSE);
    updating_ = false;
    DrawPreview();
    return ok;
}

// Runs in both directions, but the file name is only written to the dialog. After a cancel nothing
// is exchanged or range-checked.
void CImageAdjustDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    if (cancelled_) return;
    dx.Text(kAdjustFirstEdit, m_nFirst);
    dx.MinMax(kAdjustFirstEdit, m_nFirst, 0, 100);
    dx.Text(kAdjustSecondEdit, m_nSecond);
    dx.MinMax(kAdjustSecondEdit, m_nSecond, 0, 100);
    if (!dx.Saving()) dx.Dlg().SetDlgItemText(kAdjustFileName, m_strFileName);
}

void CImageAdjustDlg::PositionSliders() {
    if (auto* r = Range(kAdjustFirstSlider)) r->SetPos(m_nFirst);
    if (auto* r = Range(kAdjustSecondSlider)) r->SetPos(m_nSecond);
}

void CImageAdjustDlg::ApplyToCopy() {
    if (!copy_) return;
    copy_->put_Brightness(m_nFirst);
    copy_->put_Contrast(m_nSecond);
}

// Both edits are rewritten, so unfinished text in the other edit is replaced by its last accepted
// value.
void CImageAdjustDlg::OnSlider(UINT id) {
    auto* r = Range(id);
    if (!r) return;
    (id == kAdjustFirstSlider ? m_nFirst : m_nSecond) = r->GetPos();
    ApplyToCopy();
    updating_ = true;
    UpdateData(FALSE);
    updating_ = false;
    DrawPreview();
}

// A typed value: a number outside 0..100 goes back to the reset value (50); text that is
// no number yet (an empty edit while typing) leaves the value as it was.
void CImageAdjustDlg::OnEditChanged() {
    // Without this return, a reset from 30 and 70 could write 50 to the first edit, then read the
    // old 70 back from the second over its new value.
    if (updating_) return;
    bool replaced = false;
    for (auto [edit, value, reset] : {std::tuple{kAdjustFirstEdit, &m_nFirst, m_nFirstReset},
                                      std::tuple{kAdjustSecondEdit, &m_nSecond, m_nSecondReset}}) {
        const auto typed = EditNumber(GetDlgItemText(edit));
        if (!typed) continue;
        if (*typed < 0 || *typed > 100) {
            *value = reset;
            replaced = true;
        } else {
            *value = static_cast<int>(*typed);
        }
    }
    PositionSliders();
    ApplyToCopy();
    // Texts are rewritten only after a replacement: typing 150 shows 50, while an accepted number
    // stays as typed.
    if (replaced) {
        updating_ = true;
        UpdateData(FALSE);
        updating_ = false;
    }
    DrawPreview();
}

void CImageAdjustDlg::OnReset() {
    m_nFirst = m_nFirstReset;
    m_nSecond = m_nSecondReset;
    PositionSliders();
    ApplyToCopy();
    updating_ = true;
    UpdateData(FALSE);
    updating_ = false;
    DrawPreview();
}

void CImageAdjustDlg::OnOK() {
    // A failed exchange keeps the dialog open and leaves the clone as it was.
    if (!UpdateData(TRUE)) return;
    ApplyToCopy();
    EndDialog(IDOK);
}

void CImageAdjustDlg::OnCancel() {
    // Set before EndDialog, so that an exchange during closing already finds it.
    cancelled_ = true;
    EndDialog(IDCANCEL);
}

void CImageAdjustDlg::DrawPreview() {
    if (copy_ && preview_.Attached()) preview_.DrawPlaced(copy_);
}

}  // namespace qn::images
