// The host's printer calibration object (framework kind 70): the scale and offset that
// correct one printer's output, per direction, kept for each printer in
// "PrinterCustom.xml":
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <PrinterCustom version="1">
//     <Printer name="Office" date="2026/12/27 19:40:00">
//       <Height scale="1.0099" offset="-0.98"/>
//       <Width scale="1" offset="0"/>
//     </Printer>
//   </PrinterCustom>
//
// A corrected length is scale × length + offset (mm). Load reads one printer's record
// (a file or record that is missing leaves the object empty: no name, no correction, and
// gives S_FALSE); a file that is damaged, or a record whose values are not finite or out
// of range (scale 0.01 .. 100, offset -1000 .. 1000 mm), changes nothing and gives E_FAIL.
// Save writes the object's values as that printer's record, keeping the other printers'
// records; it refuses (E_FAIL) to overwrite a file it cannot read, so that nothing is lost.
// Files are bounded (4 MiB) and written through a temporary file renamed over the old one.
#pragma once

#include <optional>
#include <string>

#include "qn/com.h"

struct IQnPrinterCalibration : IUnknown {
    virtual HRESULT get_PrinterName(BSTR* name) = 0;
    virtual HRESULT put_PrinterName(BSTR name) = 0;
    virtual HRESULT get_DateText(BSTR* text) = 0;
    virtual HRESULT put_DateText(BSTR text) = 0;
    virtual HRESULT GetHeightCorrection(double* scale, double* offset) = 0;
    virtual HRESULT PutHeightCorrection(double scale, double offset) = 0;  // E_INVALIDARG out of range
    virtual HRESULT GetWidthCorrection(double* scale, double* offset) = 0;
    virtual HRESULT PutWidthCorrection(double scale, double offset) = 0;
    virtual HRESULT Load(BSTR path, BSTR printer) = 0;
    virtual HRESULT Save(BSTR path, BSTR printer) = 0;
};
QN_DEFINE_IID(IQnPrinterCalibration, "{D305AB26-D2DA-4395-868E-0956F7587CE9}")

namespace qn::print {

struct Correction {
    double scale = 1.0;
    double offset = 0.0;
};
struct PrinterCorrection {
    std::wstring date;
    Correction height, width;
};

inline constexpr wchar_t kCalibrationFileName[] = L"PrinterCustom.xml";

// A new calibration object (what framework kind 70 makes).
HRESULT CreateCalibrationData(IQnPrinterCalibration** out);
// The stored correction of a printer; nothing when the file or record is missing or bad.
std::optional<PrinterCorrection> ReadPrinterCorrection(const std::wstring& path, const std::wstring& printer);

}  // namespace qn::print
