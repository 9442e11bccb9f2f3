// libFuzzer target: user-interface configuration files from anywhere are loaded by the
// host's UI manager or refused; a refused file leaves the configuration as it was, and an
// accepted one saves and loads back to the same file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"

namespace {

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    __builtin_trap();
}

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("qn-uiconfig-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    if (size < 1) return 0;
    // The first byte picks the parts loaded (the whole interface, the keyboard, all).
    static constexpr LONG kMasks[] = {0xADD, 0x404, 0x7FFFFFFF};
    const LONG mask = kMasks[data[0] % 3];
    const auto in = dir / "in.uic", once = dir / "once.uic", twice = dir / "twice.uic";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    ComPtr<IQnServer> server;
    ComPtr<IQnUIManager> ui;
    if (FAILED(qn::kernel::GetServer(&server)) || !server || FAILED(server->GetUIManager(&ui)) || !ui)
        Finding("no UI manager");
    ui->RestoreUIState(0x7FFFFFFF);
    const qn::Bstr key(L"fuzz"), before(L"kept");
    ui->SetStateValue(0x001, key.Get(), before.Get());
    ui->SaveUIState(qn::Bstr(once.wstring()).Get(), 0x7FFFFFFF);
    const std::string start = Slurp(once);

    if (FAILED(ui->LoadUIState(qn::Bstr(in.wstring()).Get(), mask))) {
        // Refused: nothing changed.
        ui->SaveUIState(qn::Bstr(twice.wstring()).Get(), 0x7FFFFFFF);
        if (Slurp(twice) != start) Finding("a refused file changed the configuration");
        return 0;
    }
    // Accepted: what it holds saves and loads back to the same file.
    if (FAILED(ui->SaveUIState(qn::Bstr(once.wstring()).Get(), 0x7FFFFFFF))) Finding("cannot save what was loaded");
    const std::string saved = Slurp(once);
    ui->RestoreUIState(0x7FFFFFFF);
    if (FAILED(ui->LoadUIState(qn::Bstr(once.wstring()).Get(), 0x7FFFFFFF))) Finding("what was saved does not load");
    ui->SaveUIState(qn::Bstr(twice.wstring()).Get(), 0x7FFFFFFF);
    if (Slurp(twice) != saved) Finding("a saved configuration loads back to another");
    return 0;
}
