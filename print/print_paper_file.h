// The virtual printers' paper lists as the print command and the print-setup dialog keep
// them (one pair of lists a printer, module-wide), loaded from and saved to the user paper
// file "UserDefinePrinterForm.ini" in the host's temporary folder through the platform's
// profile file (Windows private-profile rules; written to a temporary file and renamed).
// The rules of what is read and written are the print cores' (paper_tables.h).
#pragma once

#include <array>
#include <string>

#include "print/paper_tables.h"
#include "qn/com.h"

struct IQnDocument;

namespace qn::print {

// The five printers' lists, in the order of kVirtualPrinters (PDF, EMF, PNG, TIF, JPG).
struct VirtualPaperLists {
    std::array<PaperList, kVirtualPrinters.size()> lists;
    PaperList& Of(VirtualPrinter printer);
    const PaperList& Of(VirtualPrinter printer) const;
};
VirtualPaperLists& ModulePaperLists();

// The full path of AppResources that the plot drivers' paper editor receives: set by the
// first load from the path manager's resource folder, empty until then.
std::wstring& ModuleResourcePath();

// The user paper file's path: the folder of root "QnRootAppData" and key "QnPathTemp" of the
// document's server's path manager; empty when there is no path manager.
std::wstring UserPaperFilePathOf(IQnDocument* document);

// The unit word of the image papers (string 7101 of the resource library).
std::wstring ImagePaperUnitWord();

// Empties the five lists and loads each printer's table and user papers (the file is read
// when it exists; a file that cannot be read gives the tables alone). *paperFilePath
// receives the file's path. Also sets the module's resource path when it is empty.
HRESULT LoadAllVirtualPrinterPapers(IQnDocument* document, std::wstring* paperFilePath);

// Writes the file anew from the lists: the old file is deleted, then each printer's user
// papers go under its section; a file that would be empty is not written. The folder is
// made when it is missing.
HRESULT SaveAllVirtualPrinterPapers(IQnDocument* document, const std::wstring& paperFilePath);

}  // namespace qn::print
