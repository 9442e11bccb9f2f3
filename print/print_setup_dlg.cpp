// The print-setup dialog: ShowPrintSetupDialog and its hook.
#include "print/print_setup_dlg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwctype>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "framework/kernel_objects.h"
#include "framework/resource_guard.h"
#include "module/orvandel_module.h"
#include "print/print_custom_dlg.h"
#include "print/print_manager_access.h"
#include "print/print_margin_dlg.h"
#include "print/print_paper_file.h"
#include "print/print_settings_fill.h"
#include "print/print_style_dlg.h"
#include "print/print_text.h"
#include "print/print_watermark_dlg.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/frame/frame.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/support.h"
#include "qn/os/host.h"
#include "qn/os/library.h"
#include "qn/os/paths.h"
#include "qn/os/plotdriver.h"
#include "qn/os/profile.h"
#include "qn/os/spooler.h"
#include "qn/print/lwidth_dlg.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace qn::print {

namespace {

// Control ids beyond the fill's (print_scale.h ctl::).
constexpr UINT kIdPrinter = CPrintDialog::IDC_PRINTER, kIdPaper = CPrintDialog::IDC_PAPER,
               kIdSource = CPrintDialog::IDC_SOURCE, kIdProperties = CPrintDialog::IDC_PROPERTIES;
constexpr UINT kIdCopiesSpin = 1838, kIdDefaultCombo = 2083, kIdStyleDialog = 2079, kIdSaveStyle = 2292,
               kIdLoadStyle = 2294, kIdLineWidths = 2203, kIdPreview = 2206, kIdCalibrate = 2618,
               kIdPortraitLock = 32779, kMenuCalibrate = 33574, kMenuMargins = 33575;
constexpr UINT kToolsMenu = 33573;
constexpr UINT kStrDefault = 5891, kStrOleWarning = 6135, kStrMarginWarning = 33582, kStrStyleFilter = 5642,
               kStrSaveStyleTitle = 5644, kStrLoadStyleTitle = 5645, kStrStyleNotLoaded = 5722, kStrDriverLabel = 7105,
               kStrStatus = 7106, kStrPaperSource = 7105;
constexpr int kMaxCopiesTyped = 256;
constexpr DWORD MAX_PATH = 260;
constexpr double kMaxOffset = 100000;

int Atoi(const std::wstring& s) { return ParseLeadingInt(s); }
double Atof(const std::wstring& s) { return ParseLeadingDouble(s); }

CPrintDialog* Dlg(HWND window) { return dynamic_cast<CPrintDialog*>(qn::ui::DialogFromWindow(window)); }

void Enable(qn::ui::Dialog& d, UINT id, bool on) {
    if (auto* c = d.GetDlgItem(id)) c->EnableWindow(on);
}

// The application's main window: the parent of the print dialog the hook looks for.
HWND MainWindowHandle() {
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetSafeHwnd() : nullptr;
}

// The message is sent, not posted, so when Send returns the command has been through the hook and
// OnCommand. The preview button depends on this when it sends IDOK.
LRESULT Send(HWND window, UINT id) { return SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// The dialog's DEVMODE, read and written in place.
struct DevModeEdit {
    explicit DevModeEdit(HGLOBAL h) : lock(h) {}
    DEVMODEW* operator->() const { return lock.Get(); }
    // Test this before the first use of the arrow. A null handle or a block smaller than DEVMODEW
    // gives false, and a write through the pointer would then go out of bounds. The memory stays
    // locked as long as the object lives.
    explicit operator bool() const { return lock && lock.Size() >= sizeof(DEVMODEW); }
    qn::os::GlobalLockGuard<DEVMODEW> lock;
};

std::optional<VirtualPrinter> VirtualOf(const std::wstring& name, NameMatch match = NameMatch::Exact) {
    return FindOfferedVirtualPrinter(name, match);
}

// Reports a failure inside the dialog instead of letting it leave the hook.
void Report(HRESULT hr, const wchar_t* what) {
    AppResourcesGuard guard;
    qn::ui::MessageBoxText(fmt::format(L"{} (error 0x{:08X}).", what, static_cast<std::uint32_t>(hr)), {}, MB_OK);
}

ComPtr<IQnPathMng> PathManagerOf(IQnDocument* document) {
    ComPtr<IQnServer> server;
    if (document) document->GetServer(&server);
    if (!server) qn::kernel::GetServer(&server);
    ComPtr<IQnPathMng> paths;
    if (server) server->GetPathMng(&paths);
    return paths;
}

IQnDocument* gCallerDocument = nullptr;  // the running dialog's caller's document

// --- handlers ------------------------------------------------------------------------------

void OnInitDialog(CPrintDialog& d) {
    // The order matters here: the fill reads keepCopies before it is cleared, the virtual printers
    // are added before the remembered one is looked up in the list, and the reselection comes
    // after the fill so that its texts are the last ones set.
    PrintSetupState& st = ModulePrintSetup();
    AppResourcesGuard guard;
    if (auto* combo = d.Combo(kIdDefaultCombo)) {
        combo->ResetContent();
        combo->AddString(qn::ui::LoadResString(kStrDefault));
        combo->SetCurSel(0);
    }
    if (auto* spin = d.Range(kIdCopiesSpin)) spin->SetRange(1, 100);
    // 2 stands for a plain OK, the result unless a handler changes it: preview sets 1, Cancel or a
    // No to the margin warning sets 0.
    st.outcome = 2;
    st.oleWarned = false;
    (st.fill ? st.fill : &FillScaleList)(d);
    ModulePrintFlags().keepCopies = false;
    auto* printers = d.Combo(kIdPrinter);
    if (st.virtualOff == 0 && printers) {
        // The virtual printers are added as a group, only when none of them is in the list yet, so
        // a list that already has one gets no duplicates.
        bool present = false;
        for (int i = 0; i < printers->GetCount(); ++i) present = present || VirtualOf(printers->GetLBText(i));
        if (!present)
            for (VirtualPrinter p : kOfferedVirtualPrinters) printers->AddString(VirtualPrinterFor(p).name);
    }
    Enable(d, ctl::kCopies, true);
    Enable(d, kIdCopiesSpin, true);
    if (printers && VirtualOf(st.rememberedPrinter, NameMatch::IgnoreCase)) {
        // OnPrinter takes a printer equal to the remembered one as unchanged, so the virtual mark
        // and the locked copies controls, which it would set on a change, are set here by hand.
        printers->SetCurSel(printers->FindStringExact(-1, st.rememberedPrinter));
        st.virtualSelected = 1;
        Enable(d, ctl::kCopies, false);
        Enable(d, kIdCopiesSpin, false);
        if (DevModeEdit dm(d.m_pd.hDevMode); dm)
            qn::os::SetFixedFieldText(dm->dmFormName, CCHFORMNAME, st.rememberedPaper);
        // Without this flag OnPrinter would skip SelectVirtualPrinter for an unchanged name, and
        // the plot driver, papers and source would stay unset. The remembered form name is written
        // above first because the paper choice reads it.
        st.inReselection = 1;
        SendMessageW(d.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(kIdPrinter, CBN_SELCHANGE), 0);
        st.inReselection = 0;
    }
    if (auto* split = d.Button(kIdCalibrate)) {
        split->split = true;
        st.splitButton = split;
    }
}

// OK: the margins against the paper of a real printer, the copies, offsets and style
// name put, the pick-window flag kept.
void PutCopiesAndOffsets(CPrintDialog& d, IQnPrintManager* pm) {
    int copies = Atoi(d.GetDlgItemText(ctl::kCopies));
    if (copies < 1 || copies > kMaxCopiesTyped) copies = 1;
    pm->PutCopies(copies);
    // A value that is not finite or lies beyond 100000 either way is put as 0 and not cut to the
    // limit: 100001 gives 0.
    auto offset = [](double v) { return std::isfinite(v) && v >= -kMaxOffset && v <= kMaxOffset ? v : 0.0; };
    pm->PutOffsetX(offset(Atof(d.GetDlgItemText(ctl::kOffsetX))));
    // The typed value goes in unchanged. The manager's get gives it negated and the fill negates
    // it once more, so a typed 5 is put as 5, read as -5 and shown as 5.
    pm->PutOffsetY(offset(Atof(d.GetDlgItemText(ctl::kOffsetY))));
}

// The paper of a real printer in mm (height, width) from a printer DC; nothing when no DC
// can be made or it reports no resolution.
std::optional<std::pair<double, double>> PrinterPaperMm(CPrintDialog& d) {
    // The caller gets whole millimetres, rounded by adding 0.5 and cutting off. At 600 dots per
    // inch a height of 7016 dots is 7016 / 600 * 25.4 = 297.01, which gives 297. The physical size
    // is used, so the strip the printer cannot print on is included.
    HDC dc = d.CreatePrinterDC();
    if (!dc) return std::nullopt;
    const int ly = GetDeviceCaps(dc, LOGPIXELSY), lx = GetDeviceCaps(dc, LOGPIXELSX);
    const int ph = GetDeviceCaps(dc, PHYSICALHEIGHT), pw = GetDeviceCaps(dc, PHYSICALWIDTH);
    DeleteDC(dc);
    if (lx <= 0 || ly <= 0) return std::nullopt;
    return std::make_pair(std::trunc(ph / static_cast<double>(ly) * 25.4 + 0.5),
                          std::trunc(pw / static_cast<double>(lx) * 25.4 + 0.5));
}

void OnOk(CPrintDialog& d, IQnPrintManager* pm) {
    PrintSetupState& st = ModulePrintSetup();
    LONG isVirtual = 0;
    pm->GetVirtualPrinter(&isVirtual);
    if (isVirtual == 0) {
        if (auto paper = PrinterPaperMm(d)) {
            double m[4] = {0, 0, 0, 0};
            pm->GetMargins(&m[0], &m[1], &m[2], &m[3]);
            // The first two margins share the height and the last two the width: with a height of
            // 297, margins of 150 and 148 add up to 298 and bring the warning, while 150 and 147
            // just fit.
            if (m[0] + m[1] > paper->first || m[2] + m[3] > paper->second) {
                AppResourcesGuard guard;
                if (qn::ui::MessageBoxById(kStrMarginWarning, MB_YESNO) != IDYES) st.outcome = 0;
            }
        }
    }
    PutCopiesAndOffsets(d, pm);
    LONG useStyle = 0;
    pm->GetUseStyle(&useStyle);
    if (useStyle && d.IsDlgButtonChecked(ctl::kBuiltInStyle) != BST_CHECKED)
        pm->PutStyleName(qn::Bstr(d.GetDlgItemText(ctl::kStyleName)).Get());
    ModulePrintFlags().pickWindow = d.IsDlgButtonChecked(ctl::kPickWindow) == BST_CHECKED;
}

// The seven steps of choosing a virtual printer.
void SelectVirtualPrinter(CPrintDialog& d, IQnPrintManager* pm, VirtualPrinter printer, const std::wstring& name) {
    // Called by OnPrinter for a newly chosen virtual printer and for a forced reselection. From
    // step 4 on the dialog's DEVMODE is needed; without it the papers are listed but none is
    // chosen.
    PrintSetupState& st = ModulePrintSetup();
    // 1. Its plot driver, from the plug-in folder beside the module only.
    const std::wstring folder = qn::os::PlotDriverFolder(st.plotDriverFolder);
    const std::wstring path = qn::os::PathCombine(folder, VirtualPrinterFor(printer).driverLibrary);
    // The module holds one plot driver at a time, so the previous one is freed before the new one
    // is loaded. With no driver loaded, the type and port texts stay empty and RunPaperEditor has
    // nothing to call.
    FreeModulePlotDriver();
    std::wstring why;
    st.plotDriver = qn::os::LoadPlotDriver(path, folder,
                                           printer == VirtualPrinter::Pdf ? QN_PLOT_DRIVER_PDF : QN_PLOT_DRIVER_IMAGE,
                                           &why);
    pm->PutPlotDriverPath(qn::Bstr(path).Get());
    // 2. The printer's texts.
    d.SetDlgItemText(CPrintDialog::IDC_STATUS, st.status);
    d.SetDlgItemText(CPrintDialog::IDC_COMMENT, L"");
    d.SetDlgItemText(CPrintDialog::IDC_TYPE, st.plotDriver ? qn::os::PlotDriverText(st.plotDriver, "GetDriverName") : L"");
    d.SetDlgItemText(CPrintDialog::IDC_WHERE, st.plotDriver ? qn::os::PlotDriverText(st.plotDriver, "GetPortName") : L"");
    // 3. Its papers.
    const auto listOf = PaperListPrinterFor(name);
    // A reference into the module's lists, not a copy: what RunPaperEditor changes through
    // currentPapers is what the next selection shows.
    PaperList& list = ModulePaperLists().Of(listOf ? *listOf : printer);
    st.currentPapers = &list;
    auto* papers = d.Combo(kIdPaper);
    papers->ResetContent();
    for (const std::wstring& n : list.names) papers->AddString(n);
    // 4. The device name and the paper.
    DevModeEdit dm(d.m_pd.hDevMode);
    if (!dm) return;
    qn::os::SetFixedFieldText(dm->dmDeviceName, CCHDEVICENAME, name);
    const PaperChoice choice = ChooseVirtualPrinterPaper(list, name, qn::os::FixedFieldText(dm->dmFormName, CCHFORMNAME),
                                                         ModuleDrawingPaperName(), ImagePaperUnitWord());
    papers->SetCurSel(papers->FindStringExact(-1, choice.name));
    if (!choice.fromFormName) qn::os::SetFixedFieldText(dm->dmFormName, CCHFORMNAME, choice.name);
    st.rememberedPaper = choice.name;
    // 5. Its size.
    if (auto size = PaperSizeOf(list, choice.name)) {
        // DEVMODE keeps these as 16-bit signed numbers. Without the limit a size of 40000 would
        // wrap to -25536; here it becomes 32767.
        dm->dmPaperWidth = static_cast<SHORT>(std::clamp(size->first, 0, 32767));
        dm->dmPaperLength = static_cast<SHORT>(std::clamp(size->second, 0, 32767));
    }
    // 6. The orientation.
    d.CheckRadioButton(ctl::kPortrait, ctl::kLandscape,
                       dm->dmOrientation == DMORIENT_LANDSCAPE ? ctl::kLandscape : ctl::kPortrait);
    // 7. The one paper source.
    if (auto* source = d.Combo(kIdSource)) {
        source->EnableWindow(true);
        source->ResetContent();
        source->AddString(st.paperSource);
        source->SetCurSel(0);
    }
    d.SetDlgItemText(ctl::kCopies, L"1");
}

UINT_PTR OnPrinter(CPrintDialog& d, IQnPrintManager* pm) {
    // Two questions decide the work: is the printer virtual, and does its name differ from the
    // remembered one. The printer name and the virtual mark are put only for a new name; the full
    // selection also runs for an old name while inReselection is set. The result 1 then keeps the
    // print dialog's default handling from running for a virtual printer.
    PrintSetupState& st = ModulePrintSetup();
    std::wstring printer = d.GetDlgItemText(kIdPrinter).substr(0, 255);
    const auto virt = VirtualOf(printer);
    const bool changed = printer != st.rememberedPrinter;
    if (changed) {
        st.virtualSelected = virt ? 1 : 0;
        pm->PutVirtualPrinter(virt ? 1 : 0);
        Enable(d, ctl::kCopies, !virt);
        Enable(d, kIdCopiesSpin, !virt);
        pm->PutPrinterName(qn::Bstr(printer).Get());
    }
    UINT_PTR result = 0;
    if (virt && (changed || st.inReselection)) {
        SelectVirtualPrinter(d, pm, *virt, printer);
        result = 1;
    }
    if (auto* v = d.GetDlgItem(ctl::kOptionV)) v->ShowWindow(virt.has_value());
    LONG optionV = 0, useStyle = 0;
    pm->GetOptionV(&optionV);
    pm->GetUseStyle(&useStyle);
    // Option V and print styles exclude each other. When both are set, the style wins and option V
    // is put to 0; with option V alone, the style check box is disabled. For a real printer option
    // V stays as it is in the manager but does not close the style box.
    if (virt && optionV) {
        if (useStyle) {
            d.CheckDlgButton(ctl::kOptionV, BST_UNCHECKED);
            pm->PutOptionV(0);
        } else {
            Enable(d, ctl::kUseStyle, false);
        }
    } else {
        Enable(d, ctl::kUseStyle, true);
    }
    st.rememberedPrinter = printer;
    return result;
}

UINT_PTR OnPaper(CPrintDialog& d) {
    PrintSetupState& st = ModulePrintSetup();
    // A real printer's paper is left to the dialog's default handling. For a virtual one the form
    // name and size are written here, and 1 is returned even when the DEVMODE is missing, so the
    // default handling does not run.
    if (!st.virtualSelected) return 0;
    const std::wstring paper = d.GetDlgItemText(kIdPaper);
    DevModeEdit dm(d.m_pd.hDevMode);
    if (!dm) return 1;
    qn::os::SetFixedFieldText(dm->dmFormName, CCHFORMNAME, paper);
    st.rememberedPaper = paper;
    if (st.currentPapers)
        if (auto size = PaperSizeOf(*st.currentPapers, paper)) {
            dm->dmPaperWidth = static_cast<SHORT>(std::clamp(size->first, 0, 32767));
            dm->dmPaperLength = static_cast<SHORT>(std::clamp(size->second, 0, 32767));
        }
    return 1;
}

// The driver's paper editor on the current lists.
HRESULT MakeBstrArray(const std::vector<std::wstring>& items, SAFEARRAY** out) {
    *out = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
    // On a later failure the array may be left partly filled in *out. The caller frees it through
    // Arrays, so nothing is destroyed here.
    if (!*out) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        // SafeArrayPutElement stores its own copy of the string, so b can release its own at the
        // end of each turn.
        qn::Bstr b(items[static_cast<std::size_t>(i)]);
        if (!b.Get() || FAILED(SafeArrayPutElement(*out, &i, b.Get()))) return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ReadBstrArray(SAFEARRAY* sa, std::vector<std::wstring>* out) {
    // The array comes from the plot driver, so dimension, element type and bounds are checked
    // before an element is read. The lower bound need not be 0. An empty array has an upper bound
    // one below the lower and gives an empty list with S_OK.
    out->clear();
    if (!sa) return E_INVALIDARG;
    VARTYPE vt = VT_EMPTY;
    LONG lo = 0, hi = -1;
    if (SafeArrayGetDim(sa) != 1 || FAILED(SafeArrayGetVartype(sa, &vt))) return E_INVALIDARG;
    if (vt != VT_BSTR) return E_FAIL;
    if (FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi))) return E_INVALIDARG;
    for (LONG i = lo; i <= hi && out->size() < 100000; ++i) {
        BSTR b = nullptr;
        if (FAILED(SafeArrayGetElement(sa, &i, &b))) return E_FAIL;
        out->push_back(qn::ToWString(b));
        SysFreeString(b);
    }
    return S_OK;
}

struct Arrays {
    // 0 to 2 are the names, sizes and label handed to the driver, 3 and 4 the lists it gives back.
    // The destructor frees whichever are set, on each way out of RunPaperEditor.
    SAFEARRAY* a[5] = {};
    ~Arrays() {
        for (SAFEARRAY* s : a)
            if (s) SafeArrayDestroy(s);
    }
};

HRESULT RunPaperEditor(CPrintDialog& d, IQnPrintManager* pm) {
    // Hands the current papers to the driver's exported DocumentProperties and takes back the
    // edited lists. They replace the current ones only after both were read, so a failure leaves
    // the old lists in place.
    PrintSetupState& st = ModulePrintSetup();
    auto props = st.plotDriver ? GetProcAddress(st.plotDriver, "DocumentProperties") : nullptr;
    DevModeEdit dm(d.m_pd.hDevMode);
    // S_FALSE is no error: OnProperties reports failures only, so a printer without an editor
    // stays silent.
    if (!props || !st.currentPapers || !dm) return S_FALSE;
    // The driver's own resources are current while it runs.
    wchar_t file[MAX_PATH] = {};
    GetModuleFileNameW(st.plotDriver, file, MAX_PATH);
    HMODULE driverResources = QnGetResHandleW(qn::os::PathFindFileName(file).c_str());
    std::wstring libraryName = qn::os::PathFindFileName(file);
    if (!driverResources && libraryName.size() > 3) {
        // The library registers its resources under its Windows name ("DrvNqfToPDF.dll").
        libraryName = libraryName.substr(0, libraryName.rfind(L'.')) + L".dll";
        driverResources = QnGetResHandleW(libraryName.c_str());
    }
    const std::wstring label = qn::ui::FindResString(driverResources, kStrDriverLabel).value_or(L"");
    Arrays arrays;
    HRESULT hr = MakeBstrArray(st.currentPapers->names, &arrays.a[0]);
    if (SUCCEEDED(hr)) hr = MakeBstrArray(st.currentPapers->sizes, &arrays.a[1]);
    if (SUCCEEDED(hr)) hr = MakeBstrArray({label}, &arrays.a[2]);
    if (FAILED(hr)) return hr;
    wchar_t resourcePath[MAX_PATH] = {};
    const std::wstring& res = ModuleResourcePath();
    std::copy(res.begin(), res.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(res.size(), MAX_PATH - 1)),
              resourcePath);
    CoInitialize(nullptr);
    {
        ResourceSwitchGuard driverContext(driverResources ? driverResources : AfxGetResourceHandle());
        LONG isPdf = VirtualOf(d.GetDlgItemText(kIdPrinter)) == VirtualPrinter::Pdf;
        if (isPdf) {
            LONG flag = 0, v1 = 0, v2 = 0;
            pm->GetPdfDriverFlag(&flag);
            pm->GetPdfDriverValue1(&v1);
            pm->GetPdfDriverValue2(&v2);
            BOOL b = flag ? TRUE : FALSE;
            // The PDF driver's function takes three more arguments than the image driver's, so the
            // cast has to follow the printer. They start from the manager's values and go back
            // only on S_OK; another success code leaves the manager as it was.
            hr = reinterpret_cast<QnPdfDocumentPropertiesFn>(props)(dm.operator->(), resourcePath, MAX_PATH, arrays.a[0],
                                                                    arrays.a[1], arrays.a[2], &arrays.a[3],
                                                                    &arrays.a[4], &b, &v1, &v2);
            if (hr == S_OK) {
                pm->PutPdfDriverFlag(b ? 1 : 0);
                pm->PutPdfDriverValue1(v1);
                pm->PutPdfDriverValue2(v2);
            }
        } else {
            hr = reinterpret_cast<QnDocumentPropertiesFn>(props)(dm.operator->(), resourcePath, MAX_PATH, arrays.a[0],
                                                                 arrays.a[1], arrays.a[2], &arrays.a[3], &arrays.a[4]);
        }
    }
    if (SUCCEEDED(hr)) {
        std::vector<std::wstring> names, sizes;
        hr = ReadBstrArray(arrays.a[3], &names);
        if (SUCCEEDED(hr)) hr = ReadBstrArray(arrays.a[4], &sizes);
        // Names and sizes belong together by index. Five names with four sizes are refused; four
        // names with six sizes are accepted, and the resize drops the last two sizes.
        if (SUCCEEDED(hr) && sizes.size() < names.size()) hr = E_INVALIDARG;
        if (SUCCEEDED(hr)) {
            st.currentPapers->names = std::move(names);
            st.currentPapers->sizes = std::move(sizes);
            st.currentPapers->sizes.resize(st.currentPapers->names.size());
        }
    }
    CoUninitialize();
    return hr;
}

UINT_PTR OnProperties(CPrintDialog& d, IQnPrintManager* pm) {
    PrintSetupState& st = ModulePrintSetup();
    if (st.virtualSelected) {
        const HRESULT hr = RunPaperEditor(d, pm);
        if (FAILED(hr)) Report(hr, L"The plot driver's paper sizes could not be edited");
        // The printer is selected again under inReselection, which fills the paper combo from the
        // edited lists. This happens after a failed edit as well.
        st.inReselection = 1;
        SendMessageW(d.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(kIdPrinter, CBN_SELCHANGE), 0);
        st.inReselection = 0;
        return 1;
    }
    const std::wstring name = d.GetDlgItemText(kIdPrinter);
    HANDLE printer = nullptr;
    if (name.empty() || !OpenPrinterW(name.c_str(), &printer, nullptr)) return 0;
    DevModeEdit dm(d.m_pd.hDevMode);
    if (!dm) {
        ClosePrinter(printer);
        return 0;
    }
    dm->dmCopies = static_cast<SHORT>(std::clamp(Atoi(d.GetDlgItemText(ctl::kCopies)), 1, 999));
    dm->dmFields |= DM_COPIES;
    DEVMODEW in = *dm.operator->();
    DocumentPropertiesW(d.GetSafeHwnd(), printer, name.c_str(), dm.operator->(), &in, DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
    ClosePrinter(printer);
    // A null buffer asks for the number of entries, and -1 means failure. Names and ids come from
    // separate calls and are matched by index, so the combo is touched only when both counts
    // agree.
    const DWORD names = DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERNAMES, nullptr, nullptr);
    const DWORD ids = DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERS, nullptr, nullptr);
    auto* papers = d.Combo(kIdPaper);
    if (names == ids && names != static_cast<DWORD>(-1) && papers) {
        std::vector<wchar_t> text(static_cast<std::size_t>(names) * kPaperNameChars);
        std::vector<WORD> numbers(names);
        DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERNAMES, text.data(), nullptr);
        DeviceCapabilitiesW(name.c_str(), nullptr, DC_PAPERS, reinterpret_cast<wchar_t*>(numbers.data()), nullptr);
        // The combo keeps each paper's number as item data. The row of the paper the driver
        // returned is removed, then added again under the driver's name and selected. The loop
        // stops after the removal, since the rows behind it have moved up.
        for (int i = 0; i < papers->GetCount(); ++i)
            if (papers->GetItemData(i) == static_cast<UINT_PTR>(static_cast<WORD>(dm->dmPaperSize))) {
                papers->DeleteString(i);
                break;
            }
        for (DWORD i = 0; i < names; ++i)
            if (numbers[i] == static_cast<WORD>(dm->dmPaperSize)) {
                // A name that fills its whole field has no closing null, hence the reading with a
                // length.
                const std::wstring paper = qn::os::FixedFieldText(&text[i * kPaperNameChars], kPaperNameChars);
                papers->SetItemData(papers->AddString(paper), numbers[i]);
                papers->SetCurSel(papers->FindStringExact(-1, paper));
            }
    }
    if (auto* source = d.Combo(kIdSource)) {
        source->EnableWindow(true);
        source->ResetContent();
        const DWORD bins = DeviceCapabilitiesW(name.c_str(), nullptr, DC_BINNAMES, nullptr, nullptr);
        if (bins != static_cast<DWORD>(-1)) {
            std::vector<wchar_t> text(static_cast<std::size_t>(bins) * kBinNameChars);
            std::vector<WORD> numbers(bins);
            DeviceCapabilitiesW(name.c_str(), nullptr, DC_BINNAMES, text.data(), nullptr);
            DeviceCapabilitiesW(name.c_str(), nullptr, DC_BINS, reinterpret_cast<wchar_t*>(numbers.data()), nullptr);
            for (DWORD i = 0; i < bins; ++i) {
                const int row = source->AddString(qn::os::FixedFieldText(&text[i * kBinNameChars], kBinNameChars));
                source->SetItemData(row, numbers[i]);
                if (numbers[i] == static_cast<WORD>(dm->dmDefaultSource)) source->SetCurSel(row);
            }
        }
    }
    d.CheckRadioButton(ctl::kPortrait, ctl::kLandscape,
                       dm->dmOrientation == DMORIENT_LANDSCAPE ? ctl::kLandscape : ctl::kPortrait);
    d.SetDlgItemText(ctl::kCopies, std::to_wstring(dm->dmCopies));
    return 1;
}

// Whether the current sheet holds an OLE object.
bool SheetHasOle(IQnPrintManager* pm) {
    // A step that fails counts as no OLE object, so the user then sees no warning. The scan goes
    // over live objects and stops at the first match.
    ComPtr<IQnDataBase> db;
    pm->GetDataBase(&db);
    auto draft = QueryTo<IQnDbDraft>(db.Get());
    ComPtr<IQnDbPaper> sheet;
    if (!draft || FAILED(draft->GetCurPaper(&sheet)) || !sheet) return false;
    ComPtr<IQnDbBlockDef> space;
    if (FAILED(sheet->get_SpaceBlock(&space)) || !space) return false;
    auto objects = QueryTo<IQnDbObjMgr>(space.Get());
    if (!objects) return false;
    for (const ComPtr<IQnDbObject>& obj : qn::StatusItems(objects, QNSTATUS_LIVE)) {
        LONG kind = 0;
        if (obj && SUCCEEDED(obj->GetKind(&kind)) && kind == DbKindOleEntity) return true;
    }
    return false;
}

void Refresh(CPrintDialog& d) {
    // The order matters in fit mode: the first call hands the dialog's printer and paper to the
    // manager, which the second then asks for the extent.
    RefreshFitScaleText(d, d.m_pd.hDevMode, d.m_pd.hDevNames);
    ShowPrintedExtentInfo(d);
}

void EnableScaleControls(CPrintDialog& d, bool scaleCombo) {
    // Fit mode disables the placement and offset controls; the other two modes call this to bring
    // them back. The scale combo is open only in custom mode.
    Enable(d, ctl::kScale, scaleCombo);
    for (UINT id : {ctl::kPlaceCentred, ctl::kPlaceOffset, ctl::kOffsetX, ctl::kOffsetY}) Enable(d, id, true);
}

void OnUseStyle(CPrintDialog& d, IQnPrintManager* pm) {
    LONG use = 0;
    pm->GetUseStyle(&use);
    use = use ? 0 : 1;
    pm->PutUseStyle(use);
    const UINT six[] = {ctl::kStyleChoice0, ctl::kStyleChoice1, ctl::kBuiltInStyle, ctl::kNamedStyle, ctl::kStyleName,
                        ctl::kStyleExtra};
    for (UINT id : six) Enable(d, id, use != 0);
    if (use) {
        qn::Bstr name;
        pm->GetStyleName(name.Out());
        if (name.Str().empty()) {
            Enable(d, ctl::kStyleName, false);
            Enable(d, ctl::kStyleExtra, false);
        }
    }
    Enable(d, ctl::kOptionV, use == 0);
}

// oneBecomesZero decides what a value other than 0 and 1 turns into. With true only 1 gives 0, so
// 5 becomes 1; with false only 0 gives 1, so 5 becomes 0. For 0 and 1 the two forms agree.
template <class Get, class Put>
void Toggle(IQnPrintManager* pm, Get get, Put put, bool oneBecomesZero) {
    LONG v = 0;
    (pm->*get)(&v);
    (pm->*put)(oneBecomesZero ? (v == 1 ? 0 : 1) : (v == 0 ? 1 : 0));
}

UINT_PTR OnLineWidths(CPrintDialog& d, IQnPrintManager* pm) {
    // The shorter side of the paper picks the line-width class. For the PDF printer it comes from
    // the current paper list, for other printers from the printer DC. If no size is found, side
    // stays 0 and the class is 0.
    double side = 0;
    const std::wstring printer = d.GetDlgItemText(kIdPrinter);
    if (!EqualNoCase(printer, L"NQF To PDF.drv")) {
        if (auto paper = PrinterPaperMm(d)) side = std::min(paper->first, paper->second);
    } else if (auto* papers = d.Combo(kIdPaper); papers && ModulePrintSetup().currentPapers) {
        if (auto size = PaperSizeOf(*ModulePrintSetup().currentPapers, papers->GetWindowText()))
            side = std::min(size->first, size->second);
    }
    const int cls = side > 0 ? LineWidthPaperClass(side) : 0;
    ComPtr<IQnDataBase> db;
    pm->GetDataBase(&db);
    AppResourcesGuard guard;
    QnLWidthDlg dlg(nullptr, cls);
    dlg.SetDataBase(db);
    dlg.DoModal();
    return 0;
}

UINT_PTR OnSaveStyle(CPrintDialog& d, IQnPrintManager* pm) {
    // The style is saved from the manager, so what is still only in the dialog (copies, offsets,
    // DEVMODE and DEVNAMES) is put there first. These puts stay even if the file choice is then
    // cancelled.
    PutCopiesAndOffsets(d, pm);
    if (HGLOBAL copy = qn::os::CopyGlobalHandle(d.m_pd.hDevMode); copy && FAILED(pm->PutDevMode(copy))) GlobalFree(copy);
    if (HGLOBAL copy = qn::os::CopyGlobalHandle(d.m_pd.hDevNames); copy && FAILED(pm->PutDevNames(copy)))
        GlobalFree(copy);
    AppResourcesGuard guard;
    qn::ui::FileRequest req;
    req.open = false;
    req.defaultExt = L"psf";
    req.fileName = L"*.psf";
    req.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    req.filter = qn::ui::LoadResString(kStrStyleFilter);
    req.title = qn::ui::LoadResString(kStrSaveStyleTitle);
    qn::ui::FileResult res;
    if (!qn::ui::ChooseFile(req, &res) || res.paths.empty()) return 1;
    const HRESULT hr = pm->SaveStyleFile(qn::Bstr(res.paths.front()).Get());
    if (FAILED(hr)) Report(hr, L"The print style could not be saved");
    return 0;
}

UINT_PTR OnLoadStyle(CPrintDialog& d, IQnPrintManager* pm) {
    std::wstring path;
    {
        AppResourcesGuard guard;
        qn::ui::FileRequest req;
        req.open = true;
        req.defaultExt = L"psf";
        req.fileName = L"*.psf";
        req.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
        req.filter = qn::ui::LoadResString(kStrStyleFilter);
        req.title = qn::ui::LoadResString(kStrLoadStyleTitle);
        qn::ui::FileResult res;
        if (!qn::ui::ChooseFile(req, &res) || res.paths.empty()) return 1;
        path = res.paths.front();
    }
    const HRESULT hr = pm->LoadStyleFile(qn::Bstr(path).Get());
    // The dialog now shows settings older than the loaded ones. Cancel closes it without the puts
    // of OK, which would overwrite parts of the style, and rerun marks that the dialog is to open
    // again. S_FALSE takes neither branch: no rerun and no message.
    if (hr == S_OK) {
        ModulePrintFlags().rerun = true;
        Send(d.GetSafeHwnd(), IDCANCEL);
    } else if (FAILED(hr)) {
        AppResourcesGuard guard;
        qn::ui::MessageBoxText(qn::ui::LoadResString(kStrStyleNotLoaded) + L"      " + path, {}, MB_OK);
    }
    return 0;
}

void RunCalibrationWizard(CPrintDialog& d) {
    const std::wstring printer = d.GetDeviceName();
    const std::wstring file = CalibrationFilePath(gCallerDocument);
    ComPtr<IQnPrinterCalibration> data;
    if (auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL())) {
        ComPtr<IUnknown> made;
        if (SUCCEEDED(factories->CreateFrameworkObject(FrameworkKindCalibrationData, nullptr, &made)))
            data = QueryTo<IQnPrinterCalibration>(made.Get());
    }
    if (!data) {
        Report(E_UNEXPECTED, L"The printer calibration is not available");
        return;
    }
    if (!file.empty() && FAILED(data->Load(qn::Bstr(file).Get(), qn::Bstr(printer).Get())))
        Report(E_FAIL, L"The stored printer calibration could not be read");
    HDC dc = d.CreatePrinterDC();
    {
        // The pages live in this block because first holds the DC that is deleted after it. check
        // and finish point to first, so first is declared before them and destroyed after them.
        AppResourcesGuard guard;
        QnPrintCustomDlgEx first;
        QnPrintCustomCheckDlgEx check(&first);
        QnPrintCustomFinishDlgEx finish(&first);
        first.SetPrinterDC(dc);
        first.SetCalibration(data);
        first.SetPrinterName(printer);
        check.SetCalibration(data);
        check.SetPrinterName(printer);
        CPropertySheet sheet(L"Printer calibration", PSH_WIZARD);
        sheet.AddPage(&first);
        sheet.AddPage(&check);
        sheet.AddPage(&finish);
        sheet.SetWizardMode();
        sheet.SetActivePage(0);
        // Nothing is saved unless a correction was computed.
        if (sheet.DoModal() == ID_WIZFINISH && check.Corrected() && !file.empty()) {
            if (auto paths = PathManagerOf(gCallerDocument))
                paths->EnsurePath(qn::Bstr(L"QnRootLocalAppData").Get(), qn::Bstr(L"QnPathData").Get());
            const HRESULT hr = data->Save(qn::Bstr(file).Get(), qn::Bstr(printer).Get());
            if (FAILED(hr)) Report(hr, L"The printer calibration could not be saved");
        }
    }
    if (dc) DeleteDC(dc);
}

UINT_PTR OnCommand(CPrintDialog& d, IQnPrintManager* pm, UINT id, UINT code) {
    // The result decides who goes on: 0 leaves the command to the print dialog's own handling as
    // well, anything else ends it here. IDOK and IDCANCEL return 0 so that the dialog closes
    // itself. Choices such as range, scale mode and placement reach the manager at once, while
    // copies, offsets and the style name wait for OK.
    PrintSetupState& st = ModulePrintSetup();
    switch (id) {
        case IDOK: OnOk(d, pm); return 0;
        case IDCANCEL:
            st.outcome = 0;
            ModulePrintFlags().keepCopies = false;
            return 0;
        case kIdPreview:
            // Set before IDOK is sent, because OnOk runs inside that call and may lower the
            // outcome to 0 after the margin warning. keepCopies makes the next opening keep the
            // count.
            st.outcome = 1;
            ModulePrintFlags().keepCopies = true;
            Send(d.GetSafeHwnd(), IDOK);
            return 1;
        case kIdPrinter: return OnPrinter(d, pm);
        case kIdPaper: return OnPaper(d);
        case kIdProperties: return OnProperties(d, pm);
        case ctl::kContent0:
        case ctl::kContent1:
        case ctl::kContent2:
            // The warning is given once for each opening, and testing oleWarned first saves the
            // walk through the sheet's objects.
            if (id == ctl::kContent1 && !st.oleWarned && SheetHasOle(pm)) {
                st.oleWarned = true;
                AppResourcesGuard guard;
                qn::ui::MessageBoxById(kStrOleWarning, MB_OK);
            }
            pm->PutPrintContent(id == ctl::kContent0 ? 0 : id == ctl::kContent1 ? 1 : 2);
            Refresh(d);
            return 0;
        case ctl::kRange0:
        case ctl::kRange1:
        case ctl::kRange2:
        case ctl::kRangeWindow: {
            const LONG range = id == ctl::kRange0 ? 0 : id == ctl::kRange1 ? 1 : id == ctl::kRange2 ? 2 : 3;
            pm->PutPageRange(range);
            Enable(d, ctl::kPickWindow, range == 3);
            Refresh(d);
            return 0;
        }
        case ctl::kScaleFit:
            // Goes first: RefreshFitScaleText does nothing unless the manager's mode is 0. Fit
            // mode goes with centred placement, so placement 0 is put and the placement controls
            // are closed.
            pm->PutScaleMode(0);
            RefreshFitScaleText(d, d.m_pd.hDevMode, d.m_pd.hDevNames);
            Enable(d, ctl::kScale, false);
            d.CheckDlgButton(ctl::kPlaceCentred, BST_CHECKED);
            pm->PutPlacement(0);
            d.CheckDlgButton(ctl::kPlaceOffset, BST_UNCHECKED);
            for (UINT c : {ctl::kPlaceCentred, ctl::kPlaceOffset, ctl::kOffsetX, ctl::kOffsetY}) Enable(d, c, false);
            return 0;
        case ctl::kScaleOne:
            pm->PutScaleMode(1);
            d.SetDlgItemText(ctl::kScale, L"1:1");
            EnableScaleControls(d, false);
            return 0;
        case ctl::kScaleCustom:
            pm->PutScaleMode(2);
            EnableScaleControls(d, true);
            return 0;
        case ctl::kScale:
            if (code == CBN_KILLFOCUS) OnScaleKillFocus(d);
            else if (code == CBN_EDITCHANGE) OnScaleEditChange(d);
            return 0;
        case ctl::kPlaceCentred: pm->PutPlacement(0); return 0;
        case ctl::kPlaceOffset: pm->PutPlacement(1); return 0;
        case ctl::kUseStyle: OnUseStyle(d, pm); return 0;
        case ctl::kBuiltInStyle:
            Enable(d, ctl::kStyleName, false);
            pm->PutStyleName(qn::Bstr(L"").Get());
            return 0;
        case ctl::kNamedStyle: Enable(d, ctl::kStyleName, true); return 0;
        case ctl::kStyleChoice0: pm->PutStyleChoice(0); return 0;
        case ctl::kStyleChoice1: pm->PutStyleChoice(1); return 0;
        case ctl::kWatermark: {
            LONG on = 0;
            pm->GetWatermark(&on);
            pm->PutWatermark(on ? 0 : 1);
            Enable(d, ctl::kWatermarkSettings, on == 0);
            return 0;
        }
        case ctl::kWatermarkSettings: {
            QnPrintDialogData data{d.m_pd.hDevMode, d.m_pd.hDevNames};
            RunWatermarkDialog(&data);
            return 0;
        }
        case ctl::kOptionA: Toggle(pm, &IQnPrintManager::GetOptionA, &IQnPrintManager::PutOptionA, false); return 0;
        case ctl::kOptionB: Toggle(pm, &IQnPrintManager::GetOptionB, &IQnPrintManager::PutOptionB, true); return 0;
        case ctl::kBlackWhite: Toggle(pm, &IQnPrintManager::GetBlackWhite, &IQnPrintManager::PutBlackWhite, true); return 0;
        case ctl::kShowMark: Toggle(pm, &IQnPrintManager::GetShowMark, &IQnPrintManager::PutShowMark, false); return 0;
        case ctl::kForcePortrait: {
            LONG on = 0;
            pm->GetForcePortrait(&on);
            on = on ? 0 : 1;
            pm->PutForcePortrait(on);
            if (!on) {
                Enable(d, ctl::kPortrait, true);
                Enable(d, ctl::kLandscape, true);
            } else {
                // The orientation is written to DEVMODE, and the portrait click is sent as well so
                // that the dialog's own handling sees it: OnCommand has no case for that id and
                // returns 0. Portrait is enabled before the click, while landscape stays closed.
                if (DevModeEdit dm(d.m_pd.hDevMode); dm) dm->dmOrientation = DMORIENT_PORTRAIT;
                Enable(d, ctl::kPortrait, true);
                Enable(d, ctl::kLandscape, false);
                Send(d.GetSafeHwnd(), ctl::kPortrait);
            }
            return 0;
        }
        case ctl::kOptionV: {
            LONG v = 0;
            pm->GetOptionV(&v);
            // On is stored as -1, not 1, so a value other than -1 turns into -1. v is the value
            // before the click: -1 means option V has just been turned off and styles are open
            // again.
            pm->PutOptionV(v == -1 ? 0 : -1);
            Enable(d, ctl::kUseStyle, v == -1);
            return 0;
        }
        case ctl::kCopies: {
            const int copies = Atoi(d.GetDlgItemText(ctl::kCopies));
            if (copies < 1 || copies > kMaxCopiesTyped) d.SetDlgItemText(ctl::kCopies, L"1");
            return 0;
        }
        case kIdStyleDialog: {
            AppResourcesGuard guard;
            RunPrintStyleDialog();
            return 0;
        }
        case kIdLineWidths: return OnLineWidths(d, pm);
        case kIdSaveStyle: return OnSaveStyle(d, pm);
        case kIdLoadStyle: return OnLoadStyle(d, pm);
        case kIdCalibrate:
        case kMenuCalibrate: RunCalibrationWizard(d); return 0;
        case kMenuMargins: RunPrintMarginDialog(&d); return 0;
        default: return 0;
    }
}

}  // namespace

PrintSetupState& ModulePrintSetup() {
    // One state for the process: the hook procedures are plain functions and get no pointer to a
    // caller's object, so they find the running dialog here. Two setup dialogs can therefore not
    // run at the same time.
    static PrintSetupState state;
    return state;
}

HRESULT PreparePlotDriverSetup() {
    return qn::ComGuard([&] {
        // Has to run before a virtual printer is chosen: SelectVirtualPrinter takes the driver
        // folder, the status text and the paper source from this state.
        PrintSetupState& st = ModulePrintSetup();
        wchar_t path[4096] = {};
        if (GetModuleFileNameW(gOrvandelModuleState.instance, path, 4096)) {
            std::wstring folder = path;
            if (auto slash = folder.find_last_of(L"/\\"); slash != std::wstring::npos) folder.resize(slash);
            st.plotDriverFolder = folder;
        }
        AppResourcesGuard guard;
        st.status = qn::ui::LoadResString(kStrStatus);
        st.paperSource = qn::ui::LoadResString(kStrPaperSource);
    });
}

void FreeModulePlotDriver() {
    PrintSetupState& st = ModulePrintSetup();
    if (st.plotDriver) FreeLibrary(st.plotDriver);
    st.plotDriver = nullptr;
}

UINT_PTR PrintSetupHookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Serves as the print dialog's setup hook, and is called by SubclassedPrintDialogProc where
    // that stands in for it. A failure must not cross into the system's dialog code, so the work
    // runs in ComGuard and is reported at the end. result stays 0, which means default handling,
    // unless a case sets it.
    CPrintDialog* d = Dlg(window);
    PrintSetupState& st = ModulePrintSetup();
    if (!d) return 0;
    auto pm = GetPrintManagerInterface();
    if (!pm) return 0;
    UINT_PTR result = 0;
    const HRESULT hr = qn::ComGuard([&] {
        switch (message) {
            case WM_SETCURSOR: {
                // This message comes as the mouse moves over the dialog, so forced portrait is put
                // back even after the dialog's own code has changed the orientation buttons.
                LONG portrait = 0;
                pm->GetForcePortrait(&portrait);
                if (portrait) {
                    d->CheckDlgButton(ctl::kPortrait, BST_CHECKED);
                    d->CheckDlgButton(ctl::kLandscape, BST_UNCHECKED);
                }
                Enable(*d, kIdPortraitLock, portrait == 0);
                break;
            }
            case WM_NOTIFY: {
                const auto* h = reinterpret_cast<const NMHDR*>(lParam);
                if (!h || h->code != BCN_DROPDOWN || !st.splitButton || h->idFrom != st.splitButton->Id()) break;
                UINT chosen = 0;
                {
                    AppResourcesGuard guard;
                    // TPM_RETURNCMD gives the chosen id back instead of sending it, and 0 when the
                    // menu is dismissed, so the command is sent below. The guard's block ends
                    // before that, so the menu's resource switch does not reach into the handler.
                    auto menu = qn::ui::Menu::Load(kToolsMenu);
                    if (menu && !menu->Items().empty() && menu->Items().front().popup)
                        chosen = qn::ui::TrackPopupMenu(*menu->Items().front().popup, TPM_RETURNCMD, kToolsMenu);
                }
                if (chosen) SendMessageW(window, WM_COMMAND, MAKEWPARAM(chosen, BN_CLICKED), 0);
                break;
            }
            case WM_INITDIALOG:
                if (!st.dialog) break;
                OnInitDialog(*d);
                result = 1;
                break;
            case WM_COMMAND: result = OnCommand(*d, pm, LOWORD(wParam), HIWORD(wParam)); break;
            default: break;
        }
    });
    if (FAILED(hr)) Report(hr, L"The print settings could not be changed");
    return result;
}

LRESULT CreateWindowHookProc(int code, WPARAM wParam, LPARAM lParam) {
    PrintSetupState& st = ModulePrintSetup();
    // HCBT_CREATEWND arrives before the window gets its first message, so the subclass procedure
    // is in place for WM_INITDIALOG. #32770 is the system's class for dialogs. Only the first such
    // window whose parent is the main window is taken; once st.window is set, later ones pass.
    if (code == HCBT_CREATEWND && !st.window && lParam) {
        const auto* cbt = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
        const HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t name[1024] = {};
        GetClassNameW(window, name, 1024);
        if (cbt->lpcs && cbt->lpcs->hwndParent == MainWindowHandle() && EqualNoCase(name, L"#32770")) {
            st.keptProc = reinterpret_cast<WNDPROC>(
                SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassedPrintDialogProc)));
            st.window = window;
        }
    }
    return CallNextHookEx(st.cbtHook, code, wParam, lParam);
}

LRESULT SubclassedPrintDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PrintSetupState& st = ModulePrintSetup();
    // Takes the part of a setup hook: the hook sees WM_INITDIALOG and WM_COMMAND only, other
    // messages go straight to the kept procedure. For WM_INITDIALOG the hook runs first and its
    // result is dropped; for WM_COMMAND a nonzero result ends the message.
    const LPSETUPHOOKPROC hook = st.hook ? st.hook : &PrintSetupHookProc;
    if (message == WM_INITDIALOG) {
        hook(window, message, wParam, lParam);
        return CallWindowProcW(st.keptProc, window, message, wParam, lParam);
    }
    if (message == WM_COMMAND) {
        if (hook(window, message, wParam, lParam) != 0) return 1;
    }
    return CallWindowProcW(st.keptProc, window, message, wParam, lParam);
}

int ReadLinuxPrintSwitch(const std::wstring& root) {
    if (root.empty()) return 0;
    qn::os::ProfileFile setup(qn::os::PathCombine(root, L"setup.ini"));
    if (FAILED(setup.Load())) return 0;
    return setup.GetInt(L"Setup Infomation", L"LinuxPrint", 0);
}

std::wstring CalibrationFilePath(IQnDocument* document) {
    // The result is empty when there is no path manager or no folder; RunCalibrationWizard then
    // neither loads nor saves.
    auto paths = PathManagerOf(document);
    qn::Bstr folder;
    if (!paths || FAILED(paths->GetFullPath(qn::Bstr(L"QnRootLocalAppData").Get(), qn::Bstr(L"QnPathData").Get(),
                                            folder.Out())) ||
        folder.Str().empty())
        return {};
    return qn::os::PathCombine(folder.Str(), kCalibrationFileName);
}

int ShowPrintSetupDialog(PrintSetupCaller& caller) { return RunPrintSetupDialog(caller, PrintSetupForm{}); }

int RunPrintSetupDialog(PrintSetupCaller& caller, const PrintSetupForm& form) {
    // Returns 0 without a print manager or when the outcome is 0, 1 for print, 2 for preview, 3
    // when the dialog is not left with OK, and 4 or 5 for print or preview with a window still to
    // be picked. A form with okResult decides the result after OK itself.
    PrintSetupState& st = ModulePrintSetup();
    ComPtr<IQnPrintManager> pm;
    {
        AppResourcesGuard guard;
        pm = GetPrintManagerInterface();
    }
    if (!pm) return 0;
    CPrintDialog dlg(TRUE, PD_NOSELECTION | PD_NOPAGENUMS | PD_USEDEVMODECOPIESANDCOLLATE | PD_HIDEPRINTTOFILE, nullptr);
    st.dialog = &dlg;
    st.fill = form.fill;
    st.hook = form.hook;
    gCallerDocument = caller.document;
    // Clears the shared pointers on each way out, exceptions included. clear is declared after dlg
    // and so destroyed before it, which keeps the state from pointing to a dead dialog.
    struct Clear {
        ~Clear() {
            ModulePrintSetup().dialog = nullptr;
            ModulePrintSetup().splitButton = nullptr;
            ModulePrintSetup().fill = nullptr;
            ModulePrintSetup().hook = nullptr;
            gCallerDocument = nullptr;
        }
    } clear;
    dlg.m_pd.hInstance = AppResourcesModule();
    dlg.m_pd.setupTemplateId = form.templateId;
    dlg.m_pd.Flags |= PD_NOPAGENUMS | PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE | PD_ENABLESETUPTEMPLATE |
                      PD_ENABLESETUPHOOK | PD_PRINTSETUP;
    // 3. The LinuxPrint switch and the compatibility layer's test.
    wchar_t root[MAX_PATH] = {};
    const int linuxPrint = QnGetRootPathW(root, MAX_PATH) ? ReadLinuxPrintSwitch(root) : 0;
    // -1 means not tested yet. The test runs once for the process, and only when the switch is on:
    // ntdll.dll exports wine_get_version under Wine and not on Windows.
    if (linuxPrint == 1 && st.wineState == -1) {
        st.wineState = 0;
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"); ntdll && GetProcAddress(ntdll, "wine_get_version"))
            st.wineState = 1;
    }
    if (linuxPrint == 1 && st.wineState == 1) {
        // Here the dialog is caught at its creation and subclassed, in place of the setup hook.
        // The hook covers this thread only, the one DoModal runs on. virtualOff keeps OnInitDialog
        // from offering the virtual printers.
        st.cbtHook = SetWindowsHookExW(WH_CBT, &CreateWindowHookProc, nullptr, GetCurrentThreadId());
        st.virtualOff = -1;
    } else {
        dlg.m_pd.lpfnSetupHook = form.hook ? form.hook : &PrintSetupHookProc;
    }
    auto unhook = [&] {
        if (st.cbtHook) UnhookWindowsHookEx(st.cbtHook);
        st.cbtHook = nullptr;
        st.window = nullptr;
        st.keptProc = nullptr;
    };
    // 4. The remembered printer and paper from the print manager's DEVMODE.
    HGLOBAL devMode = nullptr, devNames = nullptr;
    pm->GetDevMode(&devMode);
    pm->GetDevNames(&devNames);
    const auto dm = qn::os::ReadDevMode(devMode);
    const std::wstring device = dm ? qn::os::FixedFieldText(dm->dmDeviceName, CCHDEVICENAME) : std::wstring();
    // A virtual printer in the manager's DEVMODE is remembered so that OnInitDialog selects it
    // again. For a real one both texts are cleared, so the first printer notice counts as a
    // change.
    if (VirtualOf(device)) {
        pm->PutVirtualPrinter(1);
        st.rememberedPrinter = device;
        st.rememberedPaper = qn::os::FixedFieldText(dm->dmFormName, CCHFORMNAME);
    } else {
        pm->PutVirtualPrinter(0);
        st.rememberedPrinter.clear();
        st.rememberedPaper.clear();
    }
    st.virtualSelected = 0;
    // 5. The dialog works on copies.
    dlg.m_pd.hDevMode = qn::os::CopyGlobalHandle(devMode);
    dlg.m_pd.hDevNames = qn::os::CopyGlobalHandle(devNames);
    INT_PTR answer = IDCANCEL;
    {
        AppResourcesGuard guard;
        answer = dlg.DoModal();
    }
    auto freeHandles = [&] {
        // The handles are taken from m_pd and not from a local variable, because the print dialog
        // may replace them while it runs.
        if (dlg.m_pd.hDevMode) GlobalFree(dlg.m_pd.hDevMode);
        if (dlg.m_pd.hDevNames) GlobalFree(dlg.m_pd.hDevNames);
        dlg.m_pd.hDevMode = dlg.m_pd.hDevNames = nullptr;
    };
    unhook();
    if (answer != IDOK) {
        freeHandles();
        return 3;
    }
    // 7. OK.
    if (st.virtualSelected) {
        pm->PutVirtualPrinter(1);
        const HRESULT hr = SaveAllVirtualPrinterPapers(caller.document, caller.paperFilePath);
        if (FAILED(hr)) Report(hr, L"The user paper sizes could not be saved");
    }
    // Fresh copies again, so that freeHandles can free the dialog's own whether or not the manager
    // took these.
    if (HGLOBAL copy = qn::os::CopyGlobalHandle(dlg.m_pd.hDevMode); copy && FAILED(pm->PutDevMode(copy))) GlobalFree(copy);
    if (HGLOBAL copy = qn::os::CopyGlobalHandle(dlg.m_pd.hDevNames); copy && FAILED(pm->PutDevNames(copy)))
        GlobalFree(copy);
    freeHandles();
    // 8. The result.
    if (form.okResult) return form.okResult(caller);
    LONG range = 0;
    pm->GetPageRange(&range);
    // With range 3 and a new pick wanted, OK gives 4 and preview 5, and windowMode is set to the
    // same number; with outcome 0 it is not touched. Without a pick, OK gives 1 and preview 2.
    if (range == 3 && ModulePrintFlags().pickWindow) {
        const int r = st.outcome == 1 ? 5 : st.outcome == 2 ? 4 : 0;
        if (r) caller.windowMode = r;
        return r;
    }
    return st.outcome == 1 ? 2 : st.outcome == 2 ? 1 : 0;
}

}  // namespace qn::print
