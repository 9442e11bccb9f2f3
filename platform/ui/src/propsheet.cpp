// Wizards: the pages shown one after another through the UI service.
#include "qn/ui/propsheet.h"

#include <algorithm>

namespace {
// A page closed because another page was made active.
constexpr INT_PTR kPageSwitch = -2;
}  // namespace

CPropertyPage::CPropertyPage(UINT templateId) : Dialog(templateId) {}

// The sheet stores the bare pointer and the click handlers capture it, so the page has to outlive
// the sheet's use of it. A null page is ignored.
void CPropertySheet::AddPage(CPropertyPage* page) {
    if (!page) return;
    page->sheet_ = this;
    for (UINT id : {static_cast<UINT>(ID_WIZBACK), static_cast<UINT>(ID_WIZNEXT), static_cast<UINT>(ID_WIZFINISH)}) {
        if (!page->GetDlgItem(id))
            page->AddButton(id, id == static_cast<UINT>(ID_WIZBACK)   ? L"< Back"
                                : id == static_cast<UINT>(ID_WIZNEXT) ? L"Next >"
                                                                      : L"Finish");
        // The page closes with the button's own ID as its result, which is what DoModal branches
        // on.
        page->On(id, BN_CLICKED, [page, id] { page->EndDialog(static_cast<INT_PTR>(id)); });
    }
    pages_.push_back(page);
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    return active_ >= 0 && active_ < static_cast<int>(pages_.size()) ? pages_[static_cast<std::size_t>(active_)]
                                                                      : nullptr;
}

BOOL CPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= static_cast<int>(pages_.size())) return FALSE;
    if (!running_) {
        active_ = index;
        return TRUE;
    }
    // While the wizard runs, active_ is left for DoModal to move: the request waits in pending_,
    // and the shown page is closed so that the loop gets to see it.
    pending_ = index;
    if (CPropertyPage* shown = GetActivePage(); shown && shown->IsOpen()) shown->EndDialog(kPageSwitch);
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? FALSE : SetActivePage(static_cast<int>(it - pages_.begin()));
}

void CPropertySheet::SetWizardButtons(DWORD flags) {
    buttons_ = flags;
    ApplyButtons();
}

void CPropertySheet::ApplyButtons() {
    CPropertyPage* page = GetActivePage();
    if (!page) return;
    if (auto* b = page->Button(ID_WIZBACK)) b->EnableWindow((buttons_ & PSWIZB_BACK) != 0);
    // PSWIZB_FINISH swaps two buttons: with PSWIZB_BACK | PSWIZB_FINISH, Next is hidden and
    // disabled while Finish is shown and enabled.
    const bool finish = (buttons_ & PSWIZB_FINISH) != 0;
    if (auto* b = page->Button(ID_WIZNEXT)) {
        b->EnableWindow((buttons_ & PSWIZB_NEXT) != 0);
        b->ShowWindow(!finish);
    }
    if (auto* b = page->Button(ID_WIZFINISH)) {
        b->EnableWindow(finish);
        b->ShowWindow(finish);
    }
}

INT_PTR CPropertySheet::DoModal() {
    if (pages_.empty()) return -1;
    std::vector<bool> initialised(pages_.size(), false);
    running_ = true;
    // Clears running_ on each way out, exceptions included, so that SetActivePage goes back to
    // setting active_ directly.
    struct Done {
        bool& r;
        ~Done() { r = false; }
    } done{running_};
    active_ = std::clamp(active_, 0, static_cast<int>(pages_.size()) - 1);
    bool activate = true;
    for (int guard = 0; guard < 100000; ++guard) {
        CPropertyPage* page = GetActivePage();
        const std::size_t i = static_cast<std::size_t>(active_);
        // Pages are initialised when first reached, once per DoModal; going back to a page does
        // not run OnInitDialog again.
        if (!initialised[i]) {
            page->OnInitDialog();
            initialised[i] = true;
        }
        if (activate) page->OnSetActive();
        // Comes after OnSetActive, so flags it sets through SetWizardButtons and flags kept from
        // the previous page both reach this page's buttons.
        ApplyButtons();
        pending_ = -1;
        const INT_PTR r = page->RunModal(false);
        activate = true;
        if (r == -1) return -1;
        if (r == kPageSwitch && pending_ >= 0) {
            active_ = pending_;
            continue;
        }
        if (r == ID_WIZNEXT) {
            // OnWizardNext runs even on the last page. With three pages and active_ at 2, 2 + 1 >=
            // 3 holds, so the same page is shown again, without OnSetActive because activate is
            // false.
            if (page->OnWizardNext() == -1 || active_ + 1 >= static_cast<int>(pages_.size())) {
                activate = false;
                continue;
            }
            ++active_;
            continue;
        }
        if (r == ID_WIZBACK) {
            if (page->OnWizardBack() == -1 || active_ == 0) {
                activate = false;
                continue;
            }
            --active_;
            continue;
        }
        if (r == ID_WIZFINISH) {
            if (!page->OnWizardFinish()) {
                activate = false;
                continue;
            }
            return ID_WIZFINISH;
        }
        // Another result, such as the page's own cancel, ends the wizard.
        return IDCANCEL;
    }
    return IDCANCEL;
}
