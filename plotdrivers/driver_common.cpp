/*
 * Carries the work that is the same for each plot driver: answering the interface check, copying
 * names out, editing the paper list and the bookkeeping of a plot job. EditPapers turns the
 * caller's BSTR arrays into vectors, hands them to the modal PaperEditor, which changes its own
 * copies, and builds new arrays from what the dialog holds afterwards. A plot run goes through
 * JobValid first, then PageFileName for each file, NoteWritten once a file is complete and
 * JobError on the way out of a failure. The job's text buffers belong to the caller and are
 * written only within their stated capacity.
 */
#include "driver_common.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/os/paths.h"
#include "qn/ui/dialog.h"
#include "qn/ui/resources.h"

namespace qn::plot {

namespace {

constexpr UINT kStrLabel = 7105;

// The library's own resources: its label (string 7105).
struct OwnResources {
    OwnResources() {
        HMODULE h = qn::ui::RegisterResourceModule(kIdentity.libraryName);
        if (auto* m = qn::ui::ModuleFromHandle(h)) m->AddString(kStrLabel, kIdentity.label);
    }
};
// Registration happens while the library's statics are initialised. kIdentity lives in another
// source file, but it is built from constants alone and so is ready before this constructor runs;
// an identity computed at run time would lose that guarantee.
const OwnResources kOwnResources;

// A null array counts as an empty list with S_OK, so callers may leave a list out. Anything but a
// one-dimensional BSTR array gives E_INVALIDARG and an empty result.
std::vector<std::wstring> ReadBstrArray(SAFEARRAY* sa, HRESULT* hr) {
    std::vector<std::wstring> out;
    *hr = S_OK;
    if (!sa) return out;
    VARTYPE vt = VT_EMPTY;
    LONG lo = 0, hi = -1;
    if (SafeArrayGetDim(sa) != 1 || FAILED(SafeArrayGetVartype(sa, &vt)) || vt != VT_BSTR ||
        FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi))) {
        *hr = E_INVALIDARG;
        return out;
    }
    // Both bounds come from the array, as its lower bound need not be 0. Reading stops after
    // 100000 elements, without an error.
    for (LONG i = lo; i <= hi && out.size() < 100000; ++i) {
        BSTR b = nullptr;
        if (FAILED(SafeArrayGetElement(sa, &i, &b))) {
            *hr = E_INVALIDARG;
            return {};
        }
        out.push_back(qn::ToWString(b));
        // SafeArrayGetElement hands out a fresh copy of the string, which must be freed here on
        // each pass.
        SysFreeString(b);
    }
    return out;
}

// An empty list gives an array without elements, not a null pointer. The caller owns the result
// and must destroy it.
HRESULT MakeBstrArray(const std::vector<std::wstring>& items, SAFEARRAY** out) {
    *out = nullptr;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
    if (!sa) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        qn::Bstr b(items[static_cast<std::size_t>(i)]);
        // SafeArrayPutElement stores its own copy, so b can free its string at the end of the
        // pass. On failure, destroying the array also frees the strings already stored.
        if (FAILED(SafeArrayPutElement(sa, &i, b.Get()))) {
            SafeArrayDestroy(sa);
            return E_OUTOFMEMORY;
        }
    }
    *out = sa;
    return S_OK;
}

// The editor: a list of the papers, the fields of one paper, add (or replace one of the
// same name) and remove; the PDF driver's options below.
class PaperEditor : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 4470,
        IDC_LIST = 1000,
        IDC_NAME = 1001,
        IDC_WIDTH = 1002,
        IDC_HEIGHT = 1003,
        IDC_ADD = 1004,
        IDC_REMOVE = 1005,
        IDC_FLAG = 1006,
        IDC_VALUE1 = 1007,
        IDC_VALUE2 = 1008,
        IDC_LABEL = 1009,
    };
    // The three PDF controls exist only when pdf is non-null, so later code must test pdf_ before
    // it touches them. pdf is kept as a pointer and has to outlive the dialog.
    PaperEditor(std::vector<std::wstring> names, std::vector<std::wstring> sizes, PdfOptions* pdf,
                std::wstring label)
        : Dialog(IDD), names_(std::move(names)), sizes_(std::move(sizes)), pdf_(pdf) {
        SetWindowText(kIdentity.driverName);
        AddStatic(IDC_LABEL, std::move(label));
        AddListBox(IDC_LIST);
        AddEdit(IDC_NAME);
        AddEdit(IDC_WIDTH);
        AddEdit(IDC_HEIGHT);
        AddButton(IDC_ADD, L"Add");
        AddButton(IDC_REMOVE, L"Remove");
        AddButton(IDOK, L"OK");
        AddButton(IDCANCEL, L"Cancel");
        if (pdf_) {
            AddCheck(IDC_FLAG, L"PDF 1.4");
            AddEdit(IDC_VALUE1);
            AddEdit(IDC_VALUE2);
        }
        On(IDC_LIST, LBN_SELCHANGE, [this] { OnSelect(); });
        On(IDC_ADD, BN_CLICKED, [this] { OnAdd(); });
        On(IDC_REMOVE, BN_CLICKED, [this] { OnRemove(); });
    }
    BOOL OnInitDialog() override {
        Fill();
        if (pdf_) {
            CheckDlgButton(IDC_FLAG, pdf_->flag ? BST_CHECKED : BST_UNCHECKED);
            SetDlgItemText(IDC_VALUE1, std::to_wstring(pdf_->value1));
            SetDlgItemText(IDC_VALUE2, std::to_wstring(pdf_->value2));
        }
        return TRUE;
    }
    void OnOK() override {
        if (pdf_) {
            pdf_->flag = IsDlgButtonChecked(IDC_FLAG) == BST_CHECKED;
            // wcstol gives 0 for text that is no number, and the clamp pulls the rest into range:
            // "abc" and "-3" become 0, "5000" becomes 2400.
            pdf_->value1 = std::clamp(std::wcstol(GetDlgItemText(IDC_VALUE1).c_str(), nullptr, 10), 0L, 2400L);
            pdf_->value2 = std::clamp(std::wcstol(GetDlgItemText(IDC_VALUE2).c_str(), nullptr, 10), 0L, 1024L);
        }
        EndDialog(IDOK);
    }
    // Parallel lists: sizes_[i] is the size of names_[i]. They are public because EditPapers reads
    // them after the dialog has closed.
    std::vector<std::wstring> names_, sizes_;

private:
    // Row i of the list box shows names_[i]. OnSelect and OnRemove use the row number directly as
    // an index, so the rows must keep the order of the vectors.
    void Fill() {
        auto* list = List(IDC_LIST);
        list->ResetContent();
        for (std::size_t i = 0; i < names_.size(); ++i)
            list->AddString(names_[i] + L" (" + (i < sizes_.size() ? sizes_[i] : std::wstring()) + L")");
    }
    void OnSelect() {
        const int i = List(IDC_LIST)->GetCurSel();
        if (i < 0 || static_cast<std::size_t>(i) >= names_.size()) return;
        SetDlgItemText(IDC_NAME, names_[static_cast<std::size_t>(i)]);
        const std::wstring size = static_cast<std::size_t>(i) < sizes_.size() ? sizes_[static_cast<std::size_t>(i)] : L"";
        const auto semi = size.find(L';');
        // "841;594" puts 841 in the width field and 594 in the height field. Without a semicolon
        // the whole text goes to the width and the height is left blank.
        SetDlgItemText(IDC_WIDTH, size.substr(0, semi));
        SetDlgItemText(IDC_HEIGHT, semi == std::wstring::npos ? L"" : size.substr(semi + 1));
    }
    void OnAdd() {
        const std::wstring name = GetDlgItemText(IDC_NAME);
        const long w = std::wcstol(GetDlgItemText(IDC_WIDTH).c_str(), nullptr, 10);
        const long h = std::wcstol(GetDlgItemText(IDC_HEIGHT).c_str(), nullptr, 10);
        // A paper needs a name without the separators of the paper file and a size the
        // drivers can take.
        if (name.empty() || name.find_first_of(L",\r\n") != std::wstring::npos || w < 1 || h < 1 || w > 32767 ||
            h > 32767) {
            qn::ui::MessageBoxText(L"A paper needs a name and a width and height from 1 to 32767.",
                                   kIdentity.driverName, MB_OK);
            return;
        }
        const std::wstring size = fmt::format(L"{};{}", w, h);
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) {
                // A known name keeps its place in the list and only its size changes.
                sizes_.resize(std::max(sizes_.size(), i + 1));
                sizes_[i] = size;
                Fill();
                return;
            }
        names_.push_back(name);
        // Brings sizes_ to the old number of names before the new size is added, so that both land
        // at the same index. With 3 names and 5 sizes, the list is cut to 3 and the new size
        // becomes the fourth.
        sizes_.resize(names_.size() - 1);
        sizes_.push_back(size);
        Fill();
    }
    void OnRemove() {
        const int i = List(IDC_LIST)->GetCurSel();
        if (i < 0 || static_cast<std::size_t>(i) >= names_.size()) return;
        // Name and size go together; erasing only one would shift each later paper onto its
        // neighbour's size.
        names_.erase(names_.begin() + i);
        if (static_cast<std::size_t>(i) < sizes_.size()) sizes_.erase(sizes_.begin() + i);
        Fill();
    }
    PdfOptions* pdf_;
};

}  // namespace

int FillAbi(QnPlotDriverAbi* abi) {
    // The caller must fill in size beforehand. If it differs from this build's record, nothing is
    // written, since the fields could lie at other offsets.
    if (!abi || abi->size != sizeof(QnPlotDriverAbi)) return 0;
    abi->version = QN_PLOT_DRIVER_ABI_VERSION;
    abi->kind = kIdentity.kind;
    abi->charSize = sizeof(wchar_t);
    abi->devModeSize = sizeof(DEVMODEW);
    abi->jobSize = sizeof(QnPlotJob);
    abi->pageSourceSize = sizeof(QnPlotPageSource);
    abi->pageInfoSize = sizeof(QnPlotPageInfo);
    return 1;
}

// Returns the number of characters copied, without the terminator, or -1 when there is no buffer.
// Longer text is cut: "NQF To PDF" with capacity 4 gives "NQF" and returns 3.
int CopyText(const wchar_t* text, wchar_t* buffer, std::uint32_t capacity) {
    if (!buffer || capacity == 0) return -1;
    std::fill(buffer, buffer + capacity, L'\0');
    const std::size_t n = std::min<std::size_t>(std::wcslen(text), capacity - 1);
    std::copy(text, text + n, buffer);
    return static_cast<int>(n);
}

HRESULT EditPapers(const wchar_t* resourcePath, std::uint32_t capacity, SAFEARRAY* names, SAFEARRAY* sizes,
                   SAFEARRAY* extra, SAFEARRAY** outNames, SAFEARRAY** outSizes, PdfOptions* pdf) {
    if (!outNames || !outSizes) return E_POINTER;
    *outNames = *outSizes = nullptr;
    return qn::ComGuard([&]() -> HRESULT {
        HRESULT hr = S_OK;
        auto n = ReadBstrArray(names, &hr);
        if (FAILED(hr)) return hr;
        auto s = ReadBstrArray(sizes, &hr);
        if (FAILED(hr)) return hr;
        if (s.size() < n.size()) return E_INVALIDARG;
        auto e = ReadBstrArray(extra, &hr);
        if (FAILED(hr)) return hr;
        // The dialog runs on the resource library the caller names (its path, cut to the
        // capacity the caller gave).
        std::wstring path;
        if (resourcePath && capacity) path.assign(resourcePath, std::find(resourcePath, resourcePath + capacity, L'\0'));
        // Only the file name part of the path is used for the lookup; the folder plays no role.
        HMODULE resources = QnGetResHandleW(qn::os::PathFindFileName(path).c_str());
        if (!resources) return E_INVALIDARG;
        PaperEditor dlg(std::move(n), std::move(s), pdf, e.empty() ? std::wstring() : e.front());
        INT_PTR result = IDCANCEL;
        {
            // The caller's library is current only while the dialog runs; the inner block ends
            // that before the results are built.
            qn::ui::ScopedResourceModule current(resources);
            result = dlg.DoModal();
        }
        hr = MakeBstrArray(dlg.names_, outNames);
        if (SUCCEEDED(hr)) hr = MakeBstrArray(dlg.sizes_, outSizes);
        if (FAILED(hr)) {
            // The caller gets both arrays or neither: if the second cannot be built, the first is
            // destroyed.
            if (*outNames) SafeArrayDestroy(*outNames);
            *outNames = nullptr;
            return hr;
        }
        // S_FALSE passes SUCCEEDED too, so a caller that must tell OK from Cancel has to compare
        // with S_OK.
        return result == IDOK ? S_OK : S_FALSE;
    });
}

// "out/plan.png" stays as it is for index 0 and becomes "out/plan-3.png" for index 2.
std::string PageFileName(const std::string& outputPath, int index) {
    if (index == 0) return outputPath;
    std::filesystem::path p(outputPath);
    const std::string ext = p.extension().string();
    p.replace_extension();
    return p.string() + fmt::format("-{}", index + 1) + ext;
}

void NoteWritten(const QnPlotJob* job, const std::string& file) {
    if (!job->written || job->writtenCapacity == 0) return;
    const std::size_t used = ::strnlen(job->written, job->writtenCapacity);
    const std::string line = file + "\n";
    // A line goes in whole or not at all, with room for its terminator. With capacity 16, "a.png"
    // and its line break take 6 characters: two such lines fit, a third would need 19 and is left
    // out.
    if (used + line.size() + 1 > job->writtenCapacity) return;
    std::memcpy(job->written + used, line.c_str(), line.size() + 1);
}

// Hands hr back unchanged so that a caller can report and return in one statement. Text too long
// for the buffer is cut and still terminated; a null job or missing buffer just skips the text.
HRESULT JobError(const QnPlotJob* job, const std::string& why, HRESULT hr) {
    if (job && job->error && job->errorCapacity) {
        const std::size_t n = std::min<std::size_t>(why.size(), job->errorCapacity - 1);
        std::memcpy(job->error, why.data(), n);
        job->error[n] = 0;
    }
    return hr;
}

// The drawing callbacks are not tested here, because each driver needs a different one and checks
// it itself. A page count of 0 passes and is refused by the drivers with its own message.
bool JobValid(const QnPlotJob* job) {
    return job && job->size == sizeof(QnPlotJob) && job->outputPath && *job->outputPath && job->pages &&
           job->pages->size == sizeof(QnPlotPageSource) && job->pages->pageCount >= 0 && job->pages->GetPage;
}

}  // namespace qn::plot
