// Property sheets in wizard mode (the class library's CPropertySheet and CPropertyPage):
// each page is a dialog of its own template, shown through the UI service as the wizard
// reaches it, with the wizard's buttons Back (ID_WIZBACK), Next (ID_WIZNEXT), Finish
// (ID_WIZFINISH) and Cancel added. A page is initialised once (OnInitDialog) and told each
// time it becomes active (OnSetActive); Next and Back ask the page (OnWizardNext,
// OnWizardBack: -1 stays, 0 goes on), Finish ends the sheet with ID_WIZFINISH when
// OnWizardFinish agrees, Cancel ends it with IDCANCEL.
#pragma once

#include <vector>

#include "qn/ui/dialog.h"

constexpr int ID_WIZBACK = 12323;
constexpr int ID_WIZNEXT = 12324;
constexpr int ID_WIZFINISH = 12325;
constexpr DWORD PSWIZB_BACK = 1;
constexpr DWORD PSWIZB_NEXT = 2;
constexpr DWORD PSWIZB_FINISH = 4;
constexpr DWORD PSH_WIZARD = 0x00000020;

class CPropertySheet;

class CPropertyPage : public qn::ui::Dialog {
public:
    explicit CPropertyPage(UINT templateId);
    CPropertySheet* GetParentSheet() const { return sheet_; }
    virtual BOOL OnSetActive() { return TRUE; }
    virtual LRESULT OnWizardNext() { return 0; }
    virtual LRESULT OnWizardBack() { return 0; }
    virtual BOOL OnWizardFinish() { return TRUE; }

private:
    friend class CPropertySheet;
    CPropertySheet* sheet_ = nullptr;
};

class CPropertySheet {
public:
    explicit CPropertySheet(std::wstring caption = {}, DWORD flags = PSH_WIZARD) : caption_(std::move(caption)), flags_(flags) {}
    void AddPage(CPropertyPage* page);
    void SetWizardMode() { flags_ |= PSH_WIZARD; }
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    int GetActiveIndex() const { return active_; }
    CPropertyPage* GetActivePage() const;
    // Makes a page the active one; called while another page is shown, that page closes
    // and the wizard goes on with this one.
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    // The buttons the active page offers (PSWIZB_*).
    void SetWizardButtons(DWORD flags);
    DWORD GetWizardButtons() const { return buttons_; }
    // ID_WIZFINISH or IDCANCEL; -1 when a page cannot be shown.
    INT_PTR DoModal();

private:
    void ApplyButtons();
    std::wstring caption_;
    DWORD flags_;
    std::vector<CPropertyPage*> pages_;
    int active_ = 0;
    int pending_ = -1;
    bool running_ = false;
    DWORD buttons_ = PSWIZB_NEXT;
};
