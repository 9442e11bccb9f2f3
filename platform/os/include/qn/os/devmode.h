// The printer's device mode and device names as the print dialogs, the print manager and
// the spooler exchange them: DEVMODEW and DEVNAMES records, each in a global memory block
// (qn/os/globalmem.h), with the fields and flags the commands read and write.
//
// Paper sizes: dmPaperWidth and dmPaperLength are tenths of a millimetre for the system's
// printers (as dmPaperSize names a standard paper when they are 0). The virtual printers
// keep their own unit there: millimetres for the PDF printer and pixels for the image
// printers, as their paper lists give them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qn/com.h"
#include "qn/os/globalmem.h"

constexpr int CCHDEVICENAME = 32;
constexpr int CCHFORMNAME = 32;

// dmFields bits.
constexpr DWORD DM_ORIENTATION = 0x00000001;
constexpr DWORD DM_PAPERSIZE = 0x00000002;
constexpr DWORD DM_PAPERLENGTH = 0x00000004;
constexpr DWORD DM_PAPERWIDTH = 0x00000008;
constexpr DWORD DM_SCALE = 0x00000010;
constexpr DWORD DM_COPIES = 0x00000100;
constexpr DWORD DM_DEFAULTSOURCE = 0x00000200;
constexpr DWORD DM_PRINTQUALITY = 0x00000400;
constexpr DWORD DM_COLOR = 0x00000800;
constexpr DWORD DM_DUPLEX = 0x00001000;
constexpr DWORD DM_YRESOLUTION = 0x00002000;
constexpr DWORD DM_COLLATE = 0x00008000;
constexpr DWORD DM_FORMNAME = 0x00010000;

constexpr SHORT DMORIENT_PORTRAIT = 1;
constexpr SHORT DMORIENT_LANDSCAPE = 2;
constexpr SHORT DMCOLOR_MONOCHROME = 1;
constexpr SHORT DMCOLOR_COLOR = 2;

// Standard paper numbers (dmPaperSize).
constexpr SHORT DMPAPER_LETTER = 1;
constexpr SHORT DMPAPER_LEGAL = 5;
constexpr SHORT DMPAPER_TABLOID = 3;
constexpr SHORT DMPAPER_A3 = 8;
constexpr SHORT DMPAPER_A4 = 9;
constexpr SHORT DMPAPER_A5 = 11;
constexpr SHORT DMPAPER_B4 = 12;
constexpr SHORT DMPAPER_B5 = 13;
constexpr SHORT DMPAPER_A2 = 66;
constexpr SHORT DMPAPER_USER = 256;

struct DEVMODEW {
    wchar_t dmDeviceName[CCHDEVICENAME];  // the printer's name, NUL-terminated
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;         // bytes of this record
    WORD dmDriverExtra;  // bytes of driver data after it
    DWORD dmFields;
    SHORT dmOrientation;
    SHORT dmPaperSize;
    SHORT dmPaperLength;
    SHORT dmPaperWidth;
    SHORT dmScale;
    SHORT dmCopies;
    SHORT dmDefaultSource;
    SHORT dmPrintQuality;
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    wchar_t dmFormName[CCHFORMNAME];  // the paper's name, NUL-terminated
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
};

// The names record: offsets in characters from the start of the block to three
// NUL-terminated texts that follow it.
struct DEVNAMES {
    WORD wDriverOffset;
    WORD wDeviceOffset;
    WORD wOutputOffset;
    WORD wDefault;
};

namespace qn::os {

// A NUL-terminated text of at most n characters from a fixed field (a field without a
// terminator reads as its n characters).
std::wstring FixedFieldText(const wchar_t* field, std::size_t n);
// Writes the text into a fixed field: cut to n - 1 characters, NUL-terminated.
void SetFixedFieldText(wchar_t* field, std::size_t n, std::wstring_view text);

// A new DEVMODEW block for a printer: portrait, one copy, colour, A4 (DM_PAPERSIZE), the
// form name "A4". Null when the block cannot be made.
HGLOBAL MakeDevMode(std::wstring_view printer);
// A new DEVNAMES block with the three texts.
HGLOBAL MakeDevNames(std::wstring_view driver, std::wstring_view device, std::wstring_view port);

// A copy of the record in a block: nothing when the handle is not live or the block is
// smaller than a DEVMODEW or than the dmSize it declares. The copy's two name fields are
// always terminated.
std::optional<DEVMODEW> ReadDevMode(HGLOBAL handle);

struct DevNamesText {
    std::wstring driver, device, port;
    bool isDefault = false;
};
// The three texts of a DEVNAMES block; nothing when an offset points outside the block
// (each text ends at its NUL or at the end of the block).
std::optional<DevNamesText> ReadDevNames(HGLOBAL handle);

}  // namespace qn::os
