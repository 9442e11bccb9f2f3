// Loading, saving and restoring the host's user-interface configuration. The files and
// their format belong to the host's UI manager; these commands choose the file, pick
// the part mask by its extension and hand the path over.
#include <sys/stat.h>

#include <cwctype>
#include <string>

#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/ui/service.h"

namespace {

constexpr LONG kMaskWholeUi = 0xADD;     // "uic"
constexpr LONG kMaskKeyboard = 0x404;    // "uik"
constexpr LONG kMaskRestoreDefault = 0x61;
constexpr DWORD kChooserFlags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;  // 0x80006

constexpr UINT kIdsMissingFile = 600;  // also a file the UI manager cannot read
constexpr UINT kIdsUiFilter = 5892;
constexpr UINT kIdsLoadTitle = 5893;
constexpr UINT kIdsSaveTitle = 5894;
constexpr UINT kIdsFileStateReset = 7442;
constexpr UINT kIdsRestoreQuestion = 33191;

// The extension of the file name (after the last '.' of the last path element), in
// lower case; empty when there is none. '\' counts as a separator too.
std::wstring LowerExtension(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"/\\");
    std::size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return {};
    std::wstring ext = path.substr(dot + 1);
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    return ext;
}

bool FileExists(const std::wstring& path) {
    struct stat st {};
    return ::stat(qn::ToUtf8(path).c_str(), &st) == 0;
}

ComPtr<IQnUIManager> UiManagerOf(IQnDocument* doc) {
    ComPtr<IQnServer> server;
    ComPtr<IQnUIManager> ui;
    if (doc) doc->GetServer(&server);
    if (server) server->GetUIManager(&ui);
    return ui;
}

// Shows the chooser; the chosen path, or empty when cancelled.
std::wstring ChooseUiFile(bool open, UINT titleId) {
    qn::ui::FileRequest request;
    request.open = open;
    request.defaultExt = L"uic";
    request.flags = kChooserFlags;
    request.filter = qn::ui::LoadResString(kIdsUiFilter);
    request.title = qn::ui::LoadResString(titleId);
    qn::ui::FileResult result;
    if (!qn::ui::ChooseFile(request, &result) || result.paths.empty()) return {};
    return result.paths.front();
}

}  // namespace

class CQnUiLoad : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        ComPtr<IQnUIManager> ui = UiManagerOf(GetQnDocument());
        std::wstring path = ChooseUiFile(true, kIdsLoadTitle);
        if (!path.empty()) {
            if (!FileExists(path)) {
                qn::ui::MessageBoxById(kIdsMissingFile, MB_OK);
            } else if (ui) {
                const qn::Bstr file(path);
                std::wstring ext = LowerExtension(path);
                // A file the manager cannot read (damaged, not a configuration, unreadable)
                // is said so, with the message of a missing file, and nothing follows.
                if (ext == L"uic") {
                    if (FAILED(ui->LoadUIState(file.Get(), kMaskWholeUi))) {
                        qn::ui::MessageBoxById(kIdsMissingFile, MB_OK);
                    } else {
                        LONG state = 1;
                        ui->GetFileUIState(&state);
                        if (state == 0) {
                            qn::ui::MessageBoxById(kIdsFileStateReset, MB_OK);
                            ui->PutFileUIState(1);
                        }
                    }
                } else if (ext == L"uik") {
                    if (FAILED(ui->LoadUIState(file.Get(), kMaskKeyboard)))
                        qn::ui::MessageBoxById(kIdsMissingFile, MB_OK);
                }
            }
        }
        FinishCommand(0, -1);
        return ui ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
};
QN_OBJECT_CREATOR(CQnUiLoad)

class CQnUiSave : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        ComPtr<IQnUIManager> ui = UiManagerOf(GetQnDocument());
        std::wstring path = ChooseUiFile(false, kIdsSaveTitle);
        if (!path.empty() && ui) {
            const qn::Bstr file(path);
            std::wstring ext = LowerExtension(path);
            if (ext == L"uic") ui->SaveUIState(file.Get(), kMaskWholeUi);
            else if (ext == L"uik") ui->SaveUIState(file.Get(), kMaskKeyboard);
        }
        FinishCommand(0, -1);
        return ui ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
};
QN_OBJECT_CREATOR(CQnUiSave)

class CQnUiRestore : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        ComPtr<IQnUIManager> ui = UiManagerOf(GetQnDocument());
        if (qn::ui::MessageBoxById(kIdsRestoreQuestion, MB_YESNO) == IDYES && ui) ui->RestoreUIState(kMaskRestoreDefault);
        FinishCommand(0, -1);
        return ui ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
};
QN_OBJECT_CREATOR(CQnUiRestore)
