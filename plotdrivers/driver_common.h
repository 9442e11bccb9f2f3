// What the four plot drivers share: their exported texts, the checked interface record,
// the paper editor (a dialog of the UI services run on the resource library whose path
// the caller gives), and the file names of a job's pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/os/plotdriver.h"

namespace qn::plot {

struct DriverIdentity {
    const wchar_t* libraryName;   // the library's resource module name ("DrvNqfToPDF.dll")
    const wchar_t* driverName;    // "NQF To PDF"
    const wchar_t* portName;      // "NQF-PDF:"
    QnPlotDriverKind kind;
    const wchar_t* label;         // string 7105 of the library's own resources
};
// Each driver defines its identity.
extern const DriverIdentity kIdentity;

int FillAbi(QnPlotDriverAbi* abi);
int CopyText(const wchar_t* text, wchar_t* buffer, std::uint32_t capacity);

// The PDF driver's options in the paper editor.
struct PdfOptions {
    BOOL flag = FALSE;   // 1: PDF 1.4 (for older readers), else PDF 1.5
    LONG value1 = 0;     // the resolution of drawing that must be rasterised, dpi (0: 300)
    LONG value2 = 0;     // the page thumbnails' size in pixels (0: none)
};

// The paper editor: the papers (names and "w;h" sizes) edited in a dialog; pdf non-null
// for the PDF driver. S_OK with the new lists, S_FALSE when cancelled (copies of the old
// ones), E_INVALIDARG for arrays that are not one-dimensional BSTR arrays or a size list
// shorter than the name list.
HRESULT EditPapers(const wchar_t* resourcePath, std::uint32_t capacity, SAFEARRAY* names, SAFEARRAY* sizes,
                   SAFEARRAY* extra, SAFEARRAY** outNames, SAFEARRAY** outSizes, PdfOptions* pdf);

// The file of page `index` (from 0) of a job: the output path itself for the first page
// (or a single file), "<stem>-<n><ext>" for page n = index + 1 after it.
std::string PageFileName(const std::string& outputPath, int index);
// Appends a file to the job's list of written files and sets its error text.
void NoteWritten(const QnPlotJob* job, const std::string& file);
HRESULT JobError(const QnPlotJob* job, const std::string& why, HRESULT hr = E_FAIL);
bool JobValid(const QnPlotJob* job);

}  // namespace qn::plot
