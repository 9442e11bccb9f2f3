/*
 * Keeps one module-wide set of virtual printer paper lists and moves it between memory and the
 * user paper file. Loading finds the path through the document's path manager, empties the lists
 * and refills them from the tables and, when readable, the file; saving removes the old file and
 * writes a new one from the lists. The lists and kVirtualPrinters are matched by index, and the
 * resource path is a second shared value that the first successful load fills in.
 */
#include "print/print_paper_file.h"

#include <cstdio>

#include "framework/resource_guard.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "qn/os/paths.h"
#include "qn/os/profile.h"
#include "qn/ui/resources.h"

namespace qn::print {

namespace {

// The paper rules' two profile calls on the platform's profile file.
class ProfilePapers : public PaperProfile {
public:
    // Only a reference is held, so the file object must outlive this adapter.
    explicit ProfilePapers(qn::os::ProfileFile& file) : file_(file) {}
    std::optional<std::wstring> GetString(std::wstring_view section, std::wstring_view key) const override {
        return file_.GetString(section, key);
    }
    bool PutString(std::wstring_view section, std::wstring_view key, std::wstring_view value) override {
        return file_.PutString(section, key, value);
    }

private:
    qn::os::ProfileFile& file_;
};

// Gives null for a null document or when a step fails; callers test the pointer.
ComPtr<IQnPathMng> PathManagerOf(IQnDocument* document) {
    ComPtr<IQnServer> server;
    ComPtr<IQnPathMng> paths;
    if (document && SUCCEEDED(document->GetServer(&server)) && server) server->GetPathMng(&paths);
    return paths;
}

}  // namespace

PaperList& VirtualPaperLists::Of(VirtualPrinter printer) {
    for (std::size_t i = 0; i < kVirtualPrinters.size(); ++i)
        if (kVirtualPrinters[i].printer == printer) return lists[i];
    // A printer that is not in the table gets the first list, so the reference is valid but
    // changes land in that list.
    return lists[0];
}
const PaperList& VirtualPaperLists::Of(VirtualPrinter printer) const {
    // The cast only reuses the search above, which modifies nothing.
    return const_cast<VirtualPaperLists*>(this)->Of(printer);
}

VirtualPaperLists& ModulePaperLists() {
    // Made at the first call and kept until the program ends, so all documents share it.
    static VirtualPaperLists lists;
    return lists;
}

std::wstring& ModuleResourcePath() {
    static std::wstring path;
    return path;
}

std::wstring UserPaperFilePathOf(IQnDocument* document) {
    auto paths = PathManagerOf(document);
    qn::Bstr folder;
    if (!paths || FAILED(paths->GetFullPath(qn::Bstr(L"QnRootAppData").Get(), qn::Bstr(L"QnPathTemp").Get(),
                                            folder.Out())))
        return {};
    return UserPaperFilePath(folder.View());
}

std::wstring ImagePaperUnitWord() {
    AppResourcesGuard guard;
    return qn::ui::LoadResString(kStrImagePaperUnit);
}

HRESULT LoadAllVirtualPrinterPapers(IQnDocument* document, std::wstring* paperFilePath) {
    return qn::ComGuard([&]() -> HRESULT {
        const std::wstring unit = ImagePaperUnitWord();
        const std::wstring path = UserPaperFilePathOf(document);
        if (paperFilePath) *paperFilePath = path;
        // Looked up only while empty; when the lookup fails it stays empty and the next load tries
        // again.
        if (ModuleResourcePath().empty()) {
            qn::Bstr res;
            if (auto paths = PathManagerOf(document);
                paths && SUCCEEDED(paths->GetLocalFullPath(qn::Bstr(L"QnPathRes").Get(), res.Out())))
                ModuleResourcePath() = res.Str() + L"/AppResources.dll";
        }
        qn::os::ProfileFile file(path);
        // The tests run left to right, so an empty path never reaches the file system, and a file
        // that fails to load is treated like an absent one.
        const bool present = !path.empty() && qn::os::PathFileExists(path) && SUCCEEDED(file.Load());
        ProfilePapers profile(file);
        VirtualPaperLists& all = ModulePaperLists();
        for (std::size_t i = 0; i < kVirtualPrinters.size(); ++i) {
            // Without this a second load would start from the papers of the first.
            all.lists[i].Clear();
            LoadVirtualPrinterPapers(all.lists[i], kVirtualPrinters[i].name, unit, present ? &profile : nullptr);
        }
        return S_OK;
    });
}

HRESULT SaveAllVirtualPrinterPapers(IQnDocument* document, const std::wstring& paperFilePath) {
    if (paperFilePath.empty()) return E_INVALIDARG;
    return qn::ComGuard([&]() -> HRESULT {
        const std::wstring unit = ImagePaperUnitWord();
        const std::string native = qn::os::NativePath(paperFilePath);
        // Removed before anything is written, so sections of the old file cannot survive; a failed
        // removal ends the save with the lists unchanged.
        if (qn::os::PathFileExists(paperFilePath) && std::remove(native.c_str()) != 0) return STG_E_ACCESSDENIED;
        qn::os::ProfileFile file(paperFilePath);
        ProfilePapers profile(file);
        int written = 0;
        const VirtualPaperLists& all = ModulePaperLists();
        for (std::size_t i = 0; i < kVirtualPrinters.size(); ++i)
            written += SaveVirtualPrinterPapers(all.lists[i], kVirtualPrinters[i].name, unit, profile);
        // The old file is already gone here, so lists without user papers leave no file behind.
        if (written == 0) return S_FALSE;
        if (auto paths = PathManagerOf(document))
            paths->EnsurePath(qn::Bstr(L"QnRootAppData").Get(), qn::Bstr(L"QnPathTemp").Get());
        return file.Save();
    });
}

}  // namespace qn::print
