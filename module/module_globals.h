// The module's process-wide data that other subsystems read (made at load, in the order
// of module_globals.cpp, and destroyed in reverse).
#pragma once

#include <array>
#include <set>
#include <string>

// Clipboard format names of the foreign CAD formats that paste reads, in string order:
// "AutoCAD.r15" ... "AutoCAD.r22".
const std::set<std::wstring>& ForeignClipboardFormats();

// The text globals of a print-side source file: seven texts that start empty and the
// file names of the four virtual printer drivers.
struct PrintTextGlobals {
    std::array<std::wstring, 7> texts;
    std::wstring pdfDriver;
    std::wstring pngDriver;
    std::wstring tifDriver;
    std::wstring jpgDriver;
};
// The print command's copy and smart plot's copy.
PrintTextGlobals& PrintCommandTextGlobals();
PrintTextGlobals& SmartPlotTextGlobals();
