// The print-setup dialog model and the printer properties prompt.
#include "qn/ui/print_dialog.h"

#include <algorithm>

#include "qn/os/spooler.h"

namespace spool = qn::os::spool;

// --- the printer properties prompt ---------------------------------------------------------

namespace {

// The printer's own properties: paper, source, orientation, copies and colour.
class PrinterPropertiesDialog : public qn::ui::Dialog {
public:
    enum : UINT { IDD = 1545, IDC_PAPER = 1137, IDC_SOURCE = 1138, IDC_PORTRAIT = 1056, IDC_LANDSCAPE = 1057,
                  IDC_COPIES = 1154, IDC_COLOR = 1120 };
    PrinterPropertiesDialog(const std::wstring& printer, const spool::PrinterCaps& caps, DEVMODEW& dm)
        : Dialog(IDD), caps_(caps), dm_(dm) {
        // The prompt is titled with the printer's name; the lists stay empty until OnInitDialog
        // fills them from caps_.
        SetWindowText(printer);
        AddCombo(IDC_PAPER);
        AddCombo(IDC_SOURCE);
        AddRadio(IDC_PORTRAIT, true, L"Portrait");
        AddRadio(IDC_LANDSCAPE, false, L"Landscape");
        AddEdit(IDC_COPIES);
        AddCheck(IDC_COLOR, L"Colour");
    }
    BOOL OnInitDialog() override {
        auto* paper = Combo(IDC_PAPER);
        // The paper id travels as item data on the index AddString returns, so OnOK can read it
        // back whatever order the list shows.
        for (const auto& p : caps_.papers) paper->SetItemData(paper->AddString(p.name), static_cast<UINT_PTR>(p.id));
        const auto& cur = spool::PaperOf(caps_, dm_);
        paper->SetCurSel(paper->FindStringExact(-1, cur.name));
        auto* src = Combo(IDC_SOURCE);
        for (const auto& b : caps_.bins) src->SetItemData(src->AddString(b.name), static_cast<UINT_PTR>(b.id));
        src->SetCurSel(src->FindStringExact(-1, spool::BinOf(caps_, dm_).name));
        CheckRadioButton(IDC_PORTRAIT, IDC_LANDSCAPE,
                         dm_.dmOrientation == DMORIENT_LANDSCAPE ? IDC_LANDSCAPE : IDC_PORTRAIT);
        // A device mode may carry 0 copies, which is shown as 1.
        SetDlgItemText(IDC_COPIES, std::to_wstring(std::max<int>(1, dm_.dmCopies)));
        // Colour is ticked for any value but DMCOLOR_MONOCHROME, so an unset field reads as
        // colour.
        CheckDlgButton(IDC_COLOR, dm_.dmColor == DMCOLOR_MONOCHROME ? 0 : 1);
        return TRUE;
    }
    // The controls are copied into dm_ here and nowhere earlier, so leaving the prompt another way
    // keeps the caller's device mode as it was.
    void OnOK() override {
        auto* paper = Combo(IDC_PAPER);
        if (paper->GetCurSel() >= 0) {
            dm_.dmPaperSize = static_cast<SHORT>(paper->GetItemData(paper->GetCurSel()));
            dm_.dmFields |= DM_PAPERSIZE;
            // The form name, width and length may still describe the former paper and could
            // override dmPaperSize, so their flags are cleared and the new id alone decides.
            dm_.dmFields &= ~(DM_FORMNAME | DM_PAPERWIDTH | DM_PAPERLENGTH);
            dm_.dmFormName[0] = 0;
        }
        auto* src = Combo(IDC_SOURCE);
        if (src->GetCurSel() >= 0) dm_.dmDefaultSource = static_cast<SHORT>(src->GetItemData(src->GetCurSel()));
        dm_.dmOrientation = IsDlgButtonChecked(IDC_LANDSCAPE) ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        const long copies = std::wcstol(GetDlgItemText(IDC_COPIES).c_str(), nullptr, 10);
        // Text that is no number parses as 0 and becomes 1; with maxCopies 99, 500 becomes 99. The
        // clamp comes before the cast so that a large entry can't wrap in a SHORT, and it needs
        // maxCopies to be at least 1.
        dm_.dmCopies = static_cast<SHORT>(std::clamp<long>(copies, 1, caps_.maxCopies));
        dm_.dmColor = IsDlgButtonChecked(IDC_COLOR) ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
        EndDialog(IDOK);
    }

private:
    // Both are references to the caller's objects, which must outlive the dialog; dm_ is edited in
    // place.
    const spool::PrinterCaps& caps_;
    DEVMODEW& dm_;
};

struct InstallPrompt {
    InstallPrompt() {
        // Hands the spooler a prompt that edits dm directly and returns true for IDOK alone.
        spool::SetPropertiesPrompt([](const std::wstring& printer, const spool::PrinterCaps& caps, DEVMODEW& dm) {
            PrinterPropertiesDialog dlg(printer, caps, dm);
            return dlg.DoModal() == IDOK;
        });
    }
};
// Its constructor does the registration during static initialisation, so nothing has to call it,
// but this object must stay even though no code names it.
const InstallPrompt kInstallPrompt;

}  // namespace

// --- CPrintDialog --------------------------------------------------------------------------

CPrintDialog::CPrintDialog(BOOL, DWORD flags, qn::ui::Dialog* parent) : Dialog(IDD_PRINTSETUP, parent) {
    // PD_PRINTSETUP is added whatever flags the caller passes.
    m_pd.Flags = flags | PD_PRINTSETUP;
    m_pd.hwndOwner = parent ? parent->GetSafeHwnd() : nullptr;
    AddCombo(IDC_PRINTER);
    AddCombo(IDC_PAPER);
    AddCombo(IDC_SOURCE);
    AddRadio(IDC_PORTRAIT, true, L"Portrait");
    AddRadio(IDC_LANDSCAPE, false, L"Landscape");
    AddButton(IDC_PROPERTIES, L"Properties...");
    AddStatic(IDC_TYPE);
    AddStatic(IDC_STATUS);
    AddStatic(IDC_COMMENT);
    AddStatic(IDC_WHERE);
}

CPrintDialog::~CPrintDialog() = default;

INT_PTR CPrintDialog::DoModal() {
    // The caller's template is used when PD_ENABLESETUPTEMPLATE is set and its id is not 0;
    // otherwise the standard setup template applies.
    SetTemplateId((m_pd.Flags & PD_ENABLESETUPTEMPLATE) && m_pd.setupTemplateId ? m_pd.setupTemplateId
                                                                                 : static_cast<UINT>(IDD_PRINTSETUP));
    HWND owner = m_pd.hwndOwner;
    // Without an owner the main window stands in, for the notification alone: m_pd.hwndOwner stays
    // null.
    if (!owner)
        if (qn::os::Window* main = qn::os::Window::MainWindow()) owner = main->GetSafeHwnd();
    qn::os::NotifyWindowCreated(*this, owner);
    return RunModal(true);
}

std::wstring CPrintDialog::GetDeviceName() const {
    // The names block comes first because dmDeviceName is a fixed field of CCHDEVICENAME
    // characters and can cut a long printer name short.
    if (auto names = qn::os::ReadDevNames(m_pd.hDevNames); names && !names->device.empty()) return names->device;
    if (auto dm = qn::os::ReadDevMode(m_pd.hDevMode)) return qn::os::FixedFieldText(dm->dmDeviceName, CCHDEVICENAME);
    return {};
}

HDC CPrintDialog::CreatePrinterDC() const { return CreatePrinterDCFromHandles(m_pd.hDevNames, m_pd.hDevMode); }

std::optional<DEVMODEW> CPrintDialog::CurrentDevMode() const { return qn::os::ReadDevMode(m_pd.hDevMode); }

void CPrintDialog::WriteDevMode(const DEVMODEW& dm) {
    // A block that can hold a whole DEVMODEW is overwritten in place, so the handle keeps its
    // value and other holders of it see the new settings.
    qn::os::GlobalLockGuard<DEVMODEW> p(m_pd.hDevMode);
    if (p && p.Size() >= sizeof(DEVMODEW)) {
        *p.Get() = dm;
        return;
    }
    if (m_pd.hDevMode) GlobalFree(m_pd.hDevMode);
    // GHND memory is movable and zeroed, so it has to be locked before it is written; if the
    // allocation fails the lock is empty and nothing is stored.
    m_pd.hDevMode = GlobalAlloc(GHND, sizeof(DEVMODEW));
    qn::os::GlobalLockGuard<DEVMODEW> q(m_pd.hDevMode);
    if (q) *q.Get() = dm;
}

// A printer chosen: its device mode (the orientation and copies kept when asked), its
// names, and the controls that show them.
void CPrintDialog::SelectPrinter(const std::wstring& name, bool keepMode) {
    DEVMODEW dm{};
    // Without a default mode for this name, the current printer, its handles and the controls stay
    // as they are.
    if (!spool::DefaultDevMode(name, &dm)) return;
    // This is a copy, taken before WriteDevMode replaces the contents it comes from.
    const auto old = CurrentDevMode();
    if (old && keepMode) {
        dm.dmOrientation = old->dmOrientation;
        // An old count of 3 carries over; 0 means none was set, so the new printer's default
        // stands.
        if (old->dmCopies > 0) dm.dmCopies = old->dmCopies;
        if (qn::os::FixedFieldText(old->dmDeviceName, CCHDEVICENAME) == name) {
            // The same printer: its paper and source as they were.
            if (auto caps = spool::Capabilities(name)) {
                const auto& paper = spool::PaperOf(*caps, *old);
                // Id, size and form name are set together so that they describe the same paper.
                dm.dmPaperSize = paper.id;
                dm.dmPaperWidth = static_cast<SHORT>(paper.width);
                dm.dmPaperLength = static_cast<SHORT>(paper.height);
                qn::os::SetFixedFieldText(dm.dmFormName, CCHFORMNAME, paper.name);
                dm.dmDefaultSource = spool::BinOf(*caps, *old).id;
            }
        }
    }
    // The mode must be stored before FillPrinterControls, which reads it back from the handle and
    // not from dm.
    WriteDevMode(dm);
    if (m_pd.hDevNames) GlobalFree(m_pd.hDevNames);
    // The names are rebuilt along with the mode, since GetDeviceName looks at them first and would
    // otherwise return the former printer.
    m_pd.hDevNames = qn::os::MakeDevNames(L"winspool", name, L"");
    FillPrinterControls();
}

void CPrintDialog::FillPrinterControls() {
    // Shows the stored device mode in the controls without changing it. When there is no mode, or
    // the spooler doesn't know its printer, the controls are left alone.
    const auto dm = CurrentDevMode();
    if (!dm) return;
    const std::wstring name = qn::os::FixedFieldText(dm->dmDeviceName, CCHDEVICENAME);
    auto caps = spool::Capabilities(name);
    auto info = spool::FindPrinter(name);
    if (!caps || !info) return;
    auto* printers = Combo(IDC_PRINTER);
    printers->SetCurSel(printers->FindStringExact(-1, name));
    SetDlgItemText(IDC_TYPE, info->model);
    SetDlgItemText(IDC_STATUS, info->state);
    SetDlgItemText(IDC_COMMENT, info->info);
    SetDlgItemText(IDC_WHERE, info->location);
    auto* paper = Combo(IDC_PAPER);
    // This runs again after each printer change and after the properties prompt, so the old
    // entries must go first or the lists would grow and mix printers.
    paper->ResetContent();
    // OwnProcessing reads these ids back from the item data when the selection changes.
    for (const auto& p : caps->papers) paper->SetItemData(paper->AddString(p.name), static_cast<UINT_PTR>(p.id));
    paper->SetCurSel(paper->FindStringExact(-1, spool::PaperOf(*caps, *dm).name));
    auto* src = Combo(IDC_SOURCE);
    src->ResetContent();
    src->EnableWindow(true);
    for (const auto& b : caps->bins) src->SetItemData(src->AddString(b.name), static_cast<UINT_PTR>(b.id));
    src->SetCurSel(src->FindStringExact(-1, spool::BinOf(*caps, *dm).name));
    CheckRadioButton(IDC_PORTRAIT, IDC_LANDSCAPE, dm->dmOrientation == DMORIENT_LANDSCAPE ? IDC_LANDSCAPE : IDC_PORTRAIT);
}

BOOL CPrintDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    auto* printers = Combo(IDC_PRINTER);
    for (const auto& p : spool::Printers()) printers->AddString(p.name);
    // The printer the device mode names when the spooler has it, else the default one.
    std::wstring device;
    if (auto dm = CurrentDevMode()) device = qn::os::FixedFieldText(dm->dmDeviceName, CCHDEVICENAME);
    if (!device.empty() && spool::FindPrinter(device)) {
        const auto dm = CurrentDevMode();
        DEVMODEW merged{};
        // The printer's own defaults are the base, and the caller's orientation, copies, paper and
        // source are laid over them; other fields of the caller's mode are not carried over.
        spool::DefaultDevMode(device, &merged);
        // Anything but landscape, an unset 0 included, becomes portrait.
        merged.dmOrientation = dm->dmOrientation == DMORIENT_LANDSCAPE ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        if (dm->dmCopies > 0) merged.dmCopies = dm->dmCopies;
        if (auto caps = spool::Capabilities(device)) {
            const auto& paper = spool::PaperOf(*caps, *dm);
            merged.dmPaperSize = paper.id;
            merged.dmPaperWidth = static_cast<SHORT>(paper.width);
            merged.dmPaperLength = static_cast<SHORT>(paper.height);
            qn::os::SetFixedFieldText(merged.dmFormName, CCHFORMNAME, paper.name);
            merged.dmDefaultSource = spool::BinOf(*caps, *dm).id;
        }
        WriteDevMode(merged);
        if (!qn::os::ReadDevNames(m_pd.hDevNames)) m_pd.hDevNames = qn::os::MakeDevNames(L"winspool", device, L"");
        FillPrinterControls();
    } else if (const std::wstring def = spool::DefaultPrinterName(); !def.empty()) {
        // The caller's mode may name a printer that is gone; its orientation and positive copy
        // count still pass to the default printer.
        SelectPrinter(def, true);
    } else if (!CurrentDevMode()) {
        // No printer at all: a device mode that names none, for the caller's own printers.
        m_pd.hDevMode = qn::os::MakeDevMode(L"");
    }
    // Sent last, so that a setup hook finds the lists filled and the handles in m_pd ready, and
    // can adjust them; lParam carries the address of m_pd.
    SendMessageW(GetSafeHwnd(), WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&m_pd));
    return TRUE;
}

bool CPrintDialog::OnCommand(UINT id, UINT code) {
    SendMessageW(GetSafeHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(GetSafeHwnd()), 0);
    // The event goes out as a window message instead of straight to OwnProcessing, so that
    // WindowProc can offer it to the setup hook first. The id sits in the low word and the code in
    // the high word, as WindowProc unpacks them.
    SendMessageW(GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(id)));
    return true;
}

bool CPrintDialog::OnNotify(UINT id, UINT code) {
    // The header lives on the stack, which is enough because SendMessageW returns after the
    // message is handled; a receiver must not keep the pointer.
    NMHDR h{GetDlgItem(id), id, code};
    SendMessageW(GetSafeHwnd(), WM_NOTIFY, id, reinterpret_cast<LPARAM>(&h));
    return true;
}

LRESULT CPrintDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if ((m_pd.Flags & PD_ENABLESETUPHOOK) && m_pd.lpfnSetupHook) {
        // The hook sees each message first, and a nonzero answer stops the dialog's own handling.
        // For WM_INITDIALOG its answer is returned even when it is 0.
        const UINT_PTR r = m_pd.lpfnSetupHook(GetSafeHwnd(), message, wParam, lParam);
        if (r != 0 || message == WM_INITDIALOG) return static_cast<LRESULT>(r);
    }
    if (message != WM_COMMAND) return 0;
    // Without a hook, or when it returns 0, only commands are acted on; 1 tells the sender that
    // OwnProcessing took this one.
    return OwnProcessing(LOWORD(wParam), HIWORD(wParam)) ? 1 : 0;
}

bool CPrintDialog::OwnProcessing(UINT id, UINT code) {
    // A copy of the stored mode: each change below has to go back through WriteDevMode to last. It
    // is empty when no mode can be read, and the cases that edit it then return false.
    auto dm = CurrentDevMode();
    switch (id) {
        case IDOK:
            if (code != BN_CLICKED) return false;
            EndDialog(IDOK);
            return true;
        case IDCANCEL:
            if (code != BN_CLICKED) return false;
            EndDialog(IDCANCEL);
            return true;
        case IDC_PRINTER: {
            if (code != CBN_SELCHANGE) return false;
            const std::wstring name = GetDlgItemText(IDC_PRINTER);
            // A name the spooler doesn't list is ignored and the previous printer stays in m_pd.
            if (!spool::FindPrinter(name)) return false;
            SelectPrinter(name, true);
            return true;
        }
        case IDC_PAPER:
        case IDC_SOURCE: {
            if (code != CBN_SELCHANGE || !dm) return false;
            auto* combo = Combo(id);
            if (combo->GetCurSel() < 0) return false;
            const auto value = static_cast<SHORT>(combo->GetItemData(combo->GetCurSel()));
            if (id == IDC_SOURCE) {
                dm->dmDefaultSource = value;
            } else if (auto caps = spool::Capabilities(qn::os::FixedFieldText(dm->dmDeviceName, CCHDEVICENAME))) {
                // The paper is looked up again by id because the item data holds the id alone,
                // while size and form name must change with it.
                for (const auto& p : caps->papers)
                    if (p.id == value) {
                        dm->dmPaperSize = p.id;
                        dm->dmPaperWidth = static_cast<SHORT>(p.width);
                        dm->dmPaperLength = static_cast<SHORT>(p.height);
                        qn::os::SetFixedFieldText(dm->dmFormName, CCHFORMNAME, p.name);
                    }
            }
            WriteDevMode(*dm);
            return true;
        }
        case IDC_PORTRAIT:
        case IDC_LANDSCAPE:
            if (code != BN_CLICKED || !dm) return false;
            dm->dmOrientation = id == IDC_LANDSCAPE ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
            CheckRadioButton(IDC_PORTRAIT, IDC_LANDSCAPE, id);
            WriteDevMode(*dm);
            return true;
        case IDC_PROPERTIES: {
            if (code != BN_CLICKED || !dm) return false;
            const std::wstring name = qn::os::FixedFieldText(dm->dmDeviceName, CCHDEVICENAME);
            HANDLE printer = nullptr;
            if (!OpenPrinterW(name.c_str(), &printer, nullptr)) return false;
            // The prompt writes to a second copy, so cancelling it leaves both dm and the stored
            // mode unchanged.
            DEVMODEW out = *dm;
            if (DocumentPropertiesW(GetSafeHwnd(), printer, name.c_str(), &out, &*dm,
                                    DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER) == IDOK)
                WriteDevMode(out);
            // The handle is closed whether the prompt was accepted or cancelled.
            ClosePrinter(printer);
            // Paper, source or orientation may have changed in the prompt, so the controls are
            // filled again from the stored mode.
            FillPrinterControls();
            return true;
        }
        default: return false;
    }
}
