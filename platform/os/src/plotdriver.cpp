// Loading plot drivers: where they may come from and the interface they must report.
#include "qn/os/plotdriver.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/os/library.h"
#include "qn/os/paths.h"
#include "nothrow.h"

namespace qn::os {

namespace {

using qn::os::detail::NoThrow;

// The path resolved (links followed), or empty when it does not exist.
std::string Resolved(const std::string& p) {
    char buf[PATH_MAX];
    if (!realpath(p.c_str(), buf)) return {};
    return buf;
}

// The reason is passed by value and so is complete before the library is unloaded. Error may be
// null when the caller wants no text.
HMODULE Refuse(std::wstring* error, std::wstring why, HMODULE loaded = nullptr) {
    if (loaded) FreeLibrary(loaded);
    if (error) *error = std::move(why);
    return nullptr;
}

}  // namespace

std::wstring PlotDriverFolder(const std::wstring& moduleFolder) {
    return PathCombine(moduleFolder, L"PlotDrivers");
}

HMODULE LoadPlotDriver(const std::wstring& path, const std::wstring& folder, QnPlotDriverKind kind,
                       std::wstring* error) {
    // The file checks and string building can throw; the result is then null, and error may be
    // left unwritten.
    return NoThrow<HMODULE>(nullptr, [&]() -> HMODULE {
        if (folder.empty() || PathIsRelative(folder) || PathIsRelative(path))
            return Refuse(error, L"a plot driver is loaded only by its full path");
        std::string file = NativePath(path);
        // A driver listed under its .dll name is found as .so when the .dll itself is absent:
        // /d/x.dll becomes /d/x.so. The ending is matched in lower case only.
        if (!std::filesystem::is_regular_file(file) && file.size() > 4 && file.compare(file.size() - 4, 4, ".dll") == 0)
            file = file.substr(0, file.size() - 4) + ".so";
        // Both sides are resolved, so the folder test below compares real locations, and a link
        // leading out of the folder is refused.
        const std::string real = Resolved(file), dir = Resolved(NativePath(folder));
        if (real.empty() || dir.empty() || !std::filesystem::is_regular_file(real))
            return Refuse(error, L"the plot driver " + path + L" does not exist");
        // The parent must be the folder itself; a driver in a subfolder is refused.
        if (std::filesystem::path(real).parent_path() != std::filesystem::path(dir))
            return Refuse(error, L"the plot driver " + path + L" is not in the plot-driver folder " + folder);
        // Loads the resolved path, the same one that was checked.
        HMODULE lib = LoadLibraryW(qn::FromUtf8(real).c_str());
        if (!lib) return Refuse(error, L"the plot driver does not load: " + LastLibraryError());
        auto abiFn = reinterpret_cast<QnGetDriverAbiFn>(GetProcAddress(lib, "GetDriverAbi"));
        for (const char* name : {"GetDriverName", "GetPortName", "DocumentProperties", "PlotPages"})
            if (!abiFn || !GetProcAddress(lib, name))
                return Refuse(error, L"the plot driver lacks the export " + qn::FromUtf8(abiFn ? name : "GetDriverAbi"),
                              lib);
        QnPlotDriverAbi abi{};
        abi.size = sizeof abi;
        // The sizes reveal a driver built with other structure layouts or another wchar_t width,
        // before such structures are exchanged.
        if (abiFn(&abi) != 1 || abi.size != sizeof abi || abi.version != QN_PLOT_DRIVER_ABI_VERSION ||
            abi.charSize != sizeof(wchar_t) || abi.devModeSize != sizeof(DEVMODEW) || abi.jobSize != sizeof(QnPlotJob) ||
            abi.pageSourceSize != sizeof(QnPlotPageSource) || abi.pageInfoSize != sizeof(QnPlotPageInfo))
            return Refuse(error, L"the plot driver was built for another interface", lib);
        // Tested last, since kind can be relied on only once the layout matches.
        if (abi.kind != kind) return Refuse(error, L"the plot driver is of another kind", lib);
        return lib;
    });
}

std::wstring PlotDriverText(HMODULE driver, const char* exportName) {
    auto fn = reinterpret_cast<QnGetDriverTextFn>(GetProcAddress(driver, exportName));
    if (!fn) return {};
    wchar_t buffer[100];
    // The length is given in characters, not bytes; a negative result means failure and gives an
    // empty string.
    if (fn(buffer, static_cast<std::uint32_t>(std::size(buffer))) < 0) return {};
    // Ends the text even if the driver filled all 100 places, so at most 99 characters are
    // returned.
    buffer[std::size(buffer) - 1] = 0;
    return buffer;
}

}  // namespace qn::os
