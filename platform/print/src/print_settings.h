// The settings the print manager keeps, their ranges, and their two stored forms: print
// style files (".psf": a profile file) and the framework's state stream (a tagged binary
// record). Both readers check every value before anything is taken over: a file or stream
// with a value out of range, a damaged record or an oversized field changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qn/com.h"
#include "qn/print/print_manager.h"

struct IStream;

namespace qn::print {

// The range of a numeric setting (both ends included).
struct Range {
    double lo, hi;
    bool Holds(double v) const { return v >= lo && v <= hi; }  // false for NaN
};

// Ranges of the settings, in one place: the puts and both readers check against them.
namespace ranges {
inline constexpr Range kSwitch{0, 1};
inline constexpr Range kCopies{1, 999};
inline constexpr Range kScaleMode{0, 2};
inline constexpr Range kPageRange{0, 4};
inline constexpr Range kPrintContent{0, 2};
inline constexpr Range kPaperWidth{0, 100000};
inline constexpr Range kOffset{-100000, 100000};
inline constexpr Range kScale{1e-9, 1e9};  // a scale is positive
inline constexpr Range kOptionV{-1, 0};
inline constexpr Range kSmartState{-1, 0};
inline constexpr Range kOrder{0, 3};
inline constexpr Range kMode{0, 3};
inline constexpr Range kDriverValue{-1000000, 1000000};
inline constexpr Range kMargin{0, 1000};
inline constexpr Range kWmKind{0, 1};
inline constexpr Range kWmHeight{0, 1000};
inline constexpr Range kWmScale{0, 1000};
inline constexpr Range kWmPreset{0, 8};
inline constexpr Range kWmShift{-1000, 1000};
inline constexpr Range kWmAngle{0, 360};
inline constexpr Range kWmTransparency{0, 100};
// Longest texts (characters).
inline constexpr std::size_t kMaxName = 260;
inline constexpr std::size_t kMaxPath = 4096;
inline constexpr std::size_t kMaxWatermarkText = 4096;
inline constexpr std::size_t kMaxDevBlock = 65536;  // bytes of a stored DEVMODE or DEVNAMES
}  // namespace ranges

struct PrintSettings {
    // Job settings.
    LONG optionA = 0;
    LONG copies = 1;
    LONG scaleMode = 0;
    LONG pageRange = 0;
    LONG optionE = 0;
    LONG optionB = 0;
    LONG blackWhite = 0;
    LONG styleChoice = 0;
    LONG printContent = 0;
    LONG placement = 0;
    LONG paperWidth = 0;
    double offsetX = 0;
    double offsetY = 0;  // as put (the get negates it)
    double customScale = 1;
    std::wstring styleName;
    LONG useStyle = 0;
    LONG showMark = 0;
    LONG forcePortrait = 0;
    LONG marginsOn = 0;
    double margins[4] = {0, 0, 0, 0};  // top, bottom, left, right
    // Watermark.
    LONG watermarkOn = 0;
    QnWatermark watermark;
    // Printer and output.
    LONG virtualPrinter = 0;
    std::wstring plotDriverPath;
    std::wstring printerName;
    LONG optionV = 0;
    LONG smartPlotOrder = 0;
    std::wstring outputFolder;
    std::wstring fileNamePart;
    LONG combinedJob = 0;
    LONG pdfFlag = 0;
    LONG pdfValue1 = 0;
    LONG pdfValue2 = 0;
    // The device handles' bytes (empty: none).
    std::vector<std::uint8_t> devMode;
    std::vector<std::uint8_t> devNames;
};

// True when every value lies in its range and no text is too long.
bool SettingsValid(const PrintSettings& s);

// The job settings back to their defaults (what the no-state initialisation does); the
// watermark, the margins, the printer, the output settings and the device stay.
void ResetJobSettings(PrintSettings& s);

// Style files: section "Print Style", one key a setting. Keys the file lacks keep the
// value the settings had. S_OK; the file layer's failure; E_INVALIDARG for a file without
// the section, a value that is not a number or out of range (nothing changed then).
HRESULT ReadStyleFile(const std::wstring& path, PrintSettings* settings);
HRESULT WriteStyleFile(const std::wstring& path, const PrintSettings& settings);

// State streams: every kept setting and the device handles.
HRESULT WriteSettingsState(IStream* stream, const PrintSettings& settings);
// Reads what WriteSettingsState wrote (from the stream's current position) into *settings,
// which is replaced only when the whole record is sound; E_FAIL otherwise.
HRESULT ReadSettingsState(IStream* stream, PrintSettings* settings);

}  // namespace qn::print
