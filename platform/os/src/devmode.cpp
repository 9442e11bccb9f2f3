// DEVMODEW and DEVNAMES blocks: made, read back and checked against their blocks.
#include "qn/os/devmode.h"

#include <algorithm>
#include <cstring>

namespace qn::os {

// Stops at the first null or after n units, whichever comes first, so a field filled to its last
// unit without a terminator is not read past its end. An n of 0 gives an empty string.
std::wstring FixedFieldText(const wchar_t* field, std::size_t n) {
    std::size_t len = 0;
    while (len < n && field[len]) ++len;
    return std::wstring(field, len);
}

void SetFixedFieldText(wchar_t* field, std::size_t n, std::wstring_view text) {
    // With n at 0 the n - 1 below would wrap round to a huge length.
    if (n == 0) return;
    std::size_t len = std::min(text.size(), n - 1);
    // Clearing the whole field first supplies the terminator and leaves nothing of an older,
    // longer text behind. With n = 4, "Letter" is stored as "Let" and a null.
    std::fill(field, field + n, L'\0');
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len), field);
}

HGLOBAL MakeDevMode(std::wstring_view printer) {
    GlobalBlock block(GlobalAlloc(GHND, sizeof(DEVMODEW)));
    GlobalLockGuard<DEVMODEW> dm(block.Get());
    if (!dm) return nullptr;
    SetFixedFieldText(dm->dmDeviceName, CCHDEVICENAME, printer);
    dm->dmSpecVersion = 0x0401;
    dm->dmSize = sizeof(DEVMODEW);
    // Names exactly the members set below and in the form name, so keep the two in step.
    dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLOR | DM_FORMNAME;
    dm->dmOrientation = DMORIENT_PORTRAIT;
    dm->dmPaperSize = DMPAPER_A4;
    dm->dmCopies = 1;
    dm->dmColor = DMCOLOR_COLOR;
    SetFixedFieldText(dm->dmFormName, CCHFORMNAME, L"A4");
    return block.Detach();
}

HGLOBAL MakeDevNames(std::wstring_view driver, std::wstring_view device, std::wstring_view port) {
    // The size of DEVNAMES rounded up to whole characters, since its offsets count characters.
    // With an 8-byte DEVNAMES and a 4-byte wchar_t it is 2, and "A", "B", "C" start at 2, 4 and 6.
    constexpr std::size_t head = (sizeof(DEVNAMES) + sizeof(wchar_t) - 1) / sizeof(wchar_t);
    const std::size_t chars = head + driver.size() + device.size() + port.size() + 3;
    // The offsets are stored as 16-bit WORDs.
    if (chars > 0xFFFF) return nullptr;
    GlobalBlock block(GlobalAlloc(GHND, chars * sizeof(wchar_t)));
    GlobalLockGuard<wchar_t> p(block.Get());
    if (!p) return nullptr;
    auto* names = reinterpret_cast<DEVNAMES*>(p.Get());
    std::size_t at = head;
    auto put = [&](std::wstring_view s) {
        WORD offset = static_cast<WORD>(at);
        std::copy(s.begin(), s.end(), p.Get() + at);
        // The skipped unit is the terminator, already null because GHND clears the block.
        at += s.size() + 1;
        return offset;
    };
    names->wDriverOffset = put(driver);
    names->wDeviceOffset = put(device);
    names->wOutputOffset = put(port);
    names->wDefault = 0;
    return block.Detach();
}

std::optional<DEVMODEW> ReadDevMode(HGLOBAL handle) {
    GlobalLockGuard<unsigned char> p(handle);
    if (!p || p.Size() < sizeof(DEVMODEW)) return std::nullopt;
    DEVMODEW dm;
    std::memcpy(&dm, p.Get(), sizeof dm);
    // The driver's own data must fit in the block too, although the returned copy leaves it out.
    if (dm.dmSize < sizeof(DEVMODEW) || static_cast<std::size_t>(dm.dmSize) + dm.dmDriverExtra > p.Size())
        return std::nullopt;
    dm.dmDeviceName[CCHDEVICENAME - 1] = L'\0';
    dm.dmFormName[CCHFORMNAME - 1] = L'\0';
    return dm;
}

std::optional<DevNamesText> ReadDevNames(HGLOBAL handle) {
    GlobalLockGuard<unsigned char> p(handle);
    if (!p || p.Size() < sizeof(DEVNAMES)) return std::nullopt;
    DEVNAMES names;
    std::memcpy(&names, p.Get(), sizeof names);
    const std::size_t chars = p.Size() / sizeof(wchar_t);
    const auto* text = reinterpret_cast<const wchar_t*>(p.Get());
    auto read = [&](WORD offset) -> std::optional<std::wstring> {
        // Refuses an offset that points into the DEVNAMES head or beyond the last whole character.
        if (offset * sizeof(wchar_t) < sizeof(DEVNAMES) || offset >= chars) return std::nullopt;
        return FixedFieldText(text + offset, chars - offset);
    };
    auto driver = read(names.wDriverOffset), device = read(names.wDeviceOffset), port = read(names.wOutputOffset);
    if (!driver || !device || !port) return std::nullopt;
    return DevNamesText{*driver, *device, *port, (names.wDefault & 1) != 0};
}

}  // namespace qn::os
