// The print manager's settings: one table of fields (name, member, range, where it is
// stored) serves the checks, the style files and the state stream.
#include "print_settings.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qn/comtypes.h"
#include "qn/os/profile.h"
#include "qn/os/utf16.h"

namespace qn::print {

namespace {

// Flags saying which stored form a field belongs to: a style file, the state stream, or both (1 |
// 2 = 3). The style reader and writer skip a field without kStyle; the state visitors take the
// whole table and ignore the flag.
enum : unsigned { kStyle = 1, kState = 2, kBoth = kStyle | kState };

// Calls v(key, member, limit, where) for every field; limit is a Range for numbers and a
// length for texts.
template <class S, class V>
void ForEachField(S& s, V&& v) {
    using namespace ranges;
    // The key strings are the stored names, so renaming one makes a reader miss the value in files
    // and streams already written. The order of the rows only sets the order of writing, since
    // both readers match by key. S is deduced const or not, which lets the same table serve
    // writers and readers.
    v(L"OptionA", s.optionA, kSwitch, kBoth);
    v(L"Copies", s.copies, kCopies, kBoth);
    v(L"ScaleMode", s.scaleMode, kScaleMode, kBoth);
    v(L"PageRange", s.pageRange, kPageRange, kBoth);
    v(L"OptionE", s.optionE, kSwitch, kBoth);
    v(L"OptionB", s.optionB, kSwitch, kBoth);
    v(L"BlackWhite", s.blackWhite, kSwitch, kBoth);
    v(L"StyleChoice", s.styleChoice, kSwitch, kBoth);
    v(L"PrintContent", s.printContent, kPrintContent, kBoth);
    v(L"Placement", s.placement, kSwitch, kBoth);
    // kState alone: the style writer leaves this key out, and the style reader ignores it even
    // when a file has it.
    v(L"PaperWidth", s.paperWidth, kPaperWidth, kState);
    v(L"OffsetX", s.offsetX, kOffset, kBoth);
    v(L"OffsetY", s.offsetY, kOffset, kBoth);
    v(L"CustomScale", s.customScale, kScale, kBoth);
    v(L"StyleName", s.styleName, kMaxName, kBoth);
    v(L"UseStyle", s.useStyle, kSwitch, kBoth);
    v(L"ShowMark", s.showMark, kSwitch, kBoth);
    v(L"ForcePortrait", s.forcePortrait, kSwitch, kBoth);
    v(L"MarginsOn", s.marginsOn, kSwitch, kBoth);
    // The array's order is top, bottom, left, right, and these four rows tie each index to its
    // key.
    v(L"MarginTop", s.margins[0], kMargin, kBoth);
    v(L"MarginBottom", s.margins[1], kMargin, kBoth);
    v(L"MarginLeft", s.margins[2], kMargin, kBoth);
    v(L"MarginRight", s.margins[3], kMargin, kBoth);
    v(L"Watermark", s.watermarkOn, kSwitch, kBoth);
    v(L"WatermarkKind", s.watermark.kind, kWmKind, kBoth);
    v(L"WatermarkText", s.watermark.text, kMaxWatermarkText, kBoth);
    v(L"WatermarkFont", s.watermark.font, kMaxName, kBoth);
    v(L"WatermarkHeight", s.watermark.height, kWmHeight, kBoth);
    v(L"WatermarkImage", s.watermark.imagePath, kMaxPath, kBoth);
    v(L"WatermarkImageScale", s.watermark.imageScale, kWmScale, kBoth);
    v(L"WatermarkPreset", s.watermark.preset, kWmPreset, kBoth);
    v(L"WatermarkX", s.watermark.x, kWmShift, kBoth);
    v(L"WatermarkY", s.watermark.y, kWmShift, kBoth);
    v(L"WatermarkChoiceB", s.watermark.choiceB, kSwitch, kBoth);
    v(L"WatermarkAngle", s.watermark.angle, kWmAngle, kBoth);
    v(L"WatermarkTransparency", s.watermark.transparency, kWmTransparency, kBoth);
    v(L"WatermarkChoiceA", s.watermark.choiceA, kSwitch, kBoth);
    // From here down the rows describe the printer and the output, which go into the state stream
    // but not into a style that may be used with another printer.
    v(L"VirtualPrinter", s.virtualPrinter, kSwitch, kState);
    v(L"PlotDriverPath", s.plotDriverPath, kMaxPath, kState);
    v(L"PrinterName", s.printerName, kMaxName, kState);
    v(L"OptionV", s.optionV, kOptionV, kState);
    v(L"SmartPlotOrder", s.smartPlotOrder, kOrder, kState);
    v(L"OutputFolder", s.outputFolder, kMaxPath, kState);
    v(L"FileNamePart", s.fileNamePart, kMaxName, kState);
    v(L"CombinedJob", s.combinedJob, kSwitch, kState);
    v(L"PdfDriverFlag", s.pdfFlag, kSwitch, kState);
    v(L"PdfDriverValue1", s.pdfValue1, kDriverValue, kState);
    v(L"PdfDriverValue2", s.pdfValue2, kDriverValue, kState);
}

// Both ends count: kCopies takes 1 and 999 and refuses 0 and 1000.
bool InRange(LONG v, Range r) { return r.Holds(static_cast<double>(v)); }
// NaN and the infinities are refused whatever the range says.
bool InRange(double v, Range r) { return std::isfinite(v) && r.Holds(v); }

// Visitor for ForEachField; the member's type picks the overload. ok can only fall from true to
// false, so one bad field decides the result wherever it stands in the table. A text of exactly
// max characters still passes.
struct Checker {
    bool ok = true;
    void operator()(const wchar_t*, const LONG& v, Range r, unsigned) { ok = ok && InRange(v, r); }
    void operator()(const wchar_t*, const double& v, Range r, unsigned) { ok = ok && InRange(v, r); }
    void operator()(const wchar_t*, const std::wstring& v, std::size_t max, unsigned) { ok = ok && v.size() <= max; }
};

// --- style files ------------------------------------------------------------------------
constexpr wchar_t kStyleSection[] = L"Print Style";

// Texts are written with their line breaks and backslashes escaped: a profile line holds
// no line break.
std::wstring Escape(std::wstring_view s) {
    std::wstring out;
    for (wchar_t c : s) {
        // The backslash has to be doubled for Unescape to tell it from an escape. The path C:\new
        // is stored as C:\\new; stored as it is, its \n would come back as a line break.
        if (c == L'\\') out += L"\\\\";
        else if (c == L'\n') out += L"\\n";
        else if (c == L'\r') out += L"\\r";
        else out += c;
    }
    return out;
}
std::wstring Unescape(std::wstring_view s) {
    std::wstring out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == L'\\' && i + 1 < s.size()) {
            wchar_t n = s[++i];
            out += n == L'n' ? L'\n' : n == L'r' ? L'\r' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Trims blanks and tabs and narrows the text for from_chars, which works on char. An empty text or
// a character outside 1 .. 127 gives nullopt, so full-width digits are no number.
std::optional<std::string> Ascii(std::wstring_view s) {
    while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.remove_suffix(1);
    std::string out;
    for (wchar_t c : s) {
        if (c <= 0 || c > 127) return std::nullopt;
        out += static_cast<char>(c);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// A whole value as a number, C locale.
std::optional<LONG> ParseLong(std::wstring_view text) {
    auto a = Ascii(text);
    if (!a) return std::nullopt;
    LONG v = 0;
    auto [end, ec] = std::from_chars(a->data(), a->data() + a->size(), v);
    // The end check makes the whole text count: "12" parses, "12mm" and "1.5" do not. A value too
    // large for LONG comes back through ec and is refused as well.
    if (ec != std::errc() || end != a->data() + a->size()) return std::nullopt;
    return v;
}
std::optional<double> ParseDouble(std::wstring_view text) {
    auto a = Ascii(text);
    if (!a) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(a->data(), a->data() + a->size(), v);
    // from_chars accepts words such as "inf" and "nan", hence the extra check for a finite value.
    if (ec != std::errc() || end != a->data() + a->size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Reads each style field into the settings it is given. A missing key leaves the member alone; a
// bad value clears ok while the walk goes on, so good fields may already be changed by then. It
// must therefore run on a copy, as ReadStyleFile does.
struct StyleReader {
    const qn::os::ProfileFile& file;
    bool ok = true;
    void operator()(const wchar_t* key, LONG& v, Range r, unsigned where) {
        if (!(where & kStyle)) return;
        if (auto t = file.GetString(kStyleSection, key)) {
            auto n = ParseLong(*t);
            // With Copies=1000 the text parses, but 1000 lies above 999, so the member keeps its
            // value and ok turns false.
            if (n && InRange(*n, r)) v = *n;
            else ok = false;
        }
    }
    void operator()(const wchar_t* key, double& v, Range r, unsigned where) {
        if (!(where & kStyle)) return;
        if (auto t = file.GetString(kStyleSection, key)) {
            auto n = ParseDouble(*t);
            if (n && InRange(*n, r)) v = *n;
            else ok = false;
        }
    }
    void operator()(const wchar_t* key, std::wstring& v, std::size_t max, unsigned where) {
        if (!(where & kStyle)) return;
        if (auto t = file.GetString(kStyleSection, key)) {
            std::wstring text = Unescape(*t);
            // The length is checked after unescaping because the stored form can be longer: 260
            // backslashes take 520 characters in the file and still fit a limit of 260.
            if (text.size() <= max) v = std::move(text);
            else ok = false;
        }
    }
};

struct StyleWriter {
    qn::os::ProfileFile& file;
    bool ok = true;
    // PutString stands left of && so that it runs even after an earlier failure; with ok first,
    // the remaining keys would be skipped.
    void Put(const wchar_t* key, const std::wstring& value) { ok = file.PutString(kStyleSection, key, value) && ok; }
    void operator()(const wchar_t* key, const LONG& v, Range, unsigned where) {
        if (where & kStyle) Put(key, std::to_wstring(v));
    }
    void operator()(const wchar_t* key, const double& v, Range, unsigned where) {
        // Without a precision, fmt writes the shortest digits that read back to the same double,
        // with a point in any locale: 0.1 is stored as 0.1. ParseDouble relies on that form.
        if (where & kStyle) Put(key, fmt::format(L"{}", v));
    }
    void operator()(const wchar_t* key, const std::wstring& v, std::size_t, unsigned where) {
        if (where & kStyle) Put(key, Escape(v));
    }
};

// --- state streams ----------------------------------------------------------------------
constexpr std::uint8_t kMagic[4] = {'Q', 'N', 'P', 'M'};
// The reader accepts this number only, so raising it makes streams written before unreadable.
constexpr std::uint32_t kVersion = 1;
// The three limits below bound what a damaged stream can make the reader loop over or allocate.
// The writer stays well under them: 48 table rows and two device blocks make 50 entries.
constexpr std::uint32_t kMaxEntries = 512;
constexpr std::uint16_t kMaxKeyChars = 64;
constexpr std::uint32_t kMaxEntryBytes = 1u << 20;
// These numbers are stored in the stream, so an existing one must keep its meaning.
enum : std::uint8_t { kTypeLong = 1, kTypeDouble = 2, kTypeText = 3, kTypeBytes = 4 };

// Low byte first whatever the machine's own order: 0x1234 becomes 34 12.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t GetU32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before the shift; as an int, a top byte of 0x80 or more
    // would be shifted into the sign bit. The bytes 01 02 00 00 give 1 + 512 = 513.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t GetU64(const std::uint8_t* p) {
    return std::uint64_t(GetU32(p)) | std::uint64_t(GetU32(p + 4)) << 32;
}

// Collects the entries apart from the record's header, because the header holds the count and that
// is known only when the last entry has been added.
struct StateWriter {
    std::vector<std::uint8_t> out;
    std::uint32_t count = 0;
    // One entry is the key's length (2 bytes), the key in UTF-16, the type (1 byte), the data's
    // length (4 bytes) and the data. Copies takes 2 + 12 + 1 + 4 + 4 = 23 bytes. ReadSettingsState
    // takes the parts in this same order.
    void Entry(const wchar_t* key, std::uint8_t type, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> k;
        qn::os::AppendUtf16Le(&k, key);
        // The key's length counts UTF-16 units, while the data's length below counts bytes.
        PutU16(out, static_cast<std::uint16_t>(k.size() / 2));
        out.insert(out.end(), k.begin(), k.end());
        out.push_back(type);
        PutU32(out, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        ++count;
    }
    void operator()(const wchar_t* key, const LONG& v, Range, unsigned) {
        std::vector<std::uint8_t> d;
        // A negative value goes out as its two's complement bits, -1 as FF FF FF FF, and the cast
        // in StateApplier turns it back.
        PutU32(d, static_cast<std::uint32_t>(v));
        Entry(key, kTypeLong, d);
    }
    void operator()(const wchar_t* key, const double& v, Range, unsigned) {
        std::uint64_t bits;
        // The bits are stored rather than digits, so the double returns exactly as it was.
        std::memcpy(&bits, &v, sizeof bits);
        std::vector<std::uint8_t> d;
        PutU64(d, bits);
        Entry(key, kTypeDouble, d);
    }
    void operator()(const wchar_t* key, const std::wstring& v, std::size_t, unsigned) {
        std::vector<std::uint8_t> d;
        qn::os::AppendUtf16Le(&d, v);
        Entry(key, kTypeText, d);
    }
};

struct StateEntry {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> data;
};

// Applies one entry to the field of that key; false for a type or length that does not fit.
struct StateApplier {
    // Both members refer to the caller's objects, so an applier is good for one entry and must not
    // outlive it.
    const std::wstring& key;
    const StateEntry& entry;
    bool known = false;
    bool ok = true;
    void operator()(const wchar_t* k, LONG& v, Range, unsigned) {
        if (key != k) return;
        known = true;
        // The size is checked before GetU32, which reads four bytes without looking at the length.
        // Ranges are not checked here; ReadSettingsState does that once all entries are in.
        if (entry.type != kTypeLong || entry.data.size() != 4) ok = false;
        else v = static_cast<LONG>(GetU32(entry.data.data()));
    }
    void operator()(const wchar_t* k, double& v, Range, unsigned) {
        if (key != k) return;
        known = true;
        if (entry.type != kTypeDouble || entry.data.size() != 8) {
            ok = false;
            return;
        }
        std::uint64_t bits = GetU64(entry.data.data());
        std::memcpy(&v, &bits, sizeof v);
    }
    void operator()(const wchar_t* k, std::wstring& v, std::size_t, unsigned) {
        if (key != k) return;
        known = true;
        // An odd number of bytes cannot be whole UTF-16 units. No bytes at all is a valid empty
        // text.
        if (entry.type != kTypeText || entry.data.size() % 2) ok = false;
        else v = qn::os::DecodeUtf16Le(entry.data.data(), entry.data.size());
    }
};

// A stream may return fewer bytes than asked for, so this reads on until n bytes have arrived.
// Asked for 0 bytes, it succeeds without touching the stream.
HRESULT ReadExact(IStream* s, void* buffer, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (n > 0) {
        // Each request is at most 65536 bytes, which also keeps the size within ULONG.
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 16)), got = 0;
        HRESULT hr = s->Read(p, chunk, &got);
        if (FAILED(hr)) return hr;
        // A Read can succeed and deliver nothing at the end of the stream; without this test the
        // loop would never finish.
        if (got == 0) return E_FAIL;  // the record ends early
        p += got;
        n -= got;
    }
    return S_OK;
}

}  // namespace

bool SettingsValid(const PrintSettings& s) {
    Checker c;
    ForEachField(s, c);
    // The device blocks are raw bytes with no row in the table, so their sizes are checked here.
    return c.ok && s.devMode.size() <= ranges::kMaxDevBlock && s.devNames.size() <= ranges::kMaxDevBlock;
}

void ResetJobSettings(PrintSettings& s) {
    // The defaults come from the initialisers in PrintSettings, for instance 1 for copies and
    // customScale. The list below is kept by hand: a new job setting is reset only if it is added
    // here.
    const PrintSettings d;
    s.optionA = d.optionA;
    s.copies = d.copies;
    s.scaleMode = d.scaleMode;
    s.pageRange = d.pageRange;
    s.optionE = d.optionE;
    s.optionB = d.optionB;
    s.blackWhite = d.blackWhite;
    s.styleChoice = d.styleChoice;
    s.printContent = d.printContent;
    s.placement = d.placement;
    s.offsetX = d.offsetX;
    s.offsetY = d.offsetY;
    s.customScale = d.customScale;
    s.styleName = d.styleName;
    s.useStyle = d.useStyle;
    s.showMark = d.showMark;
}

HRESULT ReadStyleFile(const std::wstring& path, PrintSettings* settings) {
    if (!settings) return E_POINTER;
    return qn::ComGuard([&]() -> HRESULT {
        qn::os::ProfileFile file(path);
        HRESULT hr = file.Load();
        if (FAILED(hr)) return hr;
        // S_FALSE is a success code, so FAILED lets it through and it needs a test of its own to
        // become an error for the caller.
        if (hr == S_FALSE) return STG_E_FILENOTFOUND;
        bool hasSection = false;
        for (const auto& name : file.Sections()) {
            // Two names are equal without regard to case when neither sorts before the other.
            CaseInsensitiveLess less;
            if (!less(name, kStyleSection) && !less(kStyleSection, name)) hasSection = true;
        }
        // Missing keys are allowed, so without this test any unrelated profile file would count as
        // a valid style that changes nothing.
        if (!hasSection) return E_INVALIDARG;
        // Reading goes into a copy that starts from the current values: keys the file lacks keep
        // them, and a failure drops the copy.
        PrintSettings next = *settings;
        StyleReader reader{file};
        ForEachField(next, reader);
        // The second check covers the whole result, so it also fails when a setting the file did
        // not touch was already out of range.
        if (!reader.ok || !SettingsValid(next)) return E_INVALIDARG;
        *settings = std::move(next);
        return S_OK;
    });
}

HRESULT WriteStyleFile(const std::wstring& path, const PrintSettings& settings) {
    return qn::ComGuard([&]() -> HRESULT {
        qn::os::ProfileFile file(path);  // the file holds only the style: written anew
        StyleWriter writer{file};
        ForEachField(settings, writer);
        // Save is reached only when every put has succeeded.
        if (!writer.ok) return E_INVALIDARG;
        return file.Save();
    });
}

HRESULT WriteSettingsState(IStream* stream, const PrintSettings& settings) {
    if (!stream) return E_POINTER;
    return qn::ComGuard([&]() -> HRESULT {
        StateWriter w;
        ForEachField(settings, w);
        // The device blocks are added by hand under keys of their own, and ReadSettingsState picks
        // them out by the same names before it consults the table.
        w.Entry(L"DevMode", kTypeBytes, settings.devMode);
        w.Entry(L"DevNames", kTypeBytes, settings.devNames);
        std::vector<std::uint8_t> record(std::begin(kMagic), std::end(kMagic));
        PutU32(record, kVersion);
        // The count includes the two device entries, since Entry raises it for them too. Magic,
        // version and count make the 12 bytes that the reader takes as its head.
        PutU32(record, w.count);
        record.insert(record.end(), w.out.begin(), w.out.end());
        ULONG written = 0;
        HRESULT hr = stream->Write(record.data(), static_cast<ULONG>(record.size()), &written);
        if (FAILED(hr)) return hr;
        // A stream may report success and still have taken only part of the record.
        return written == record.size() ? S_OK : STG_E_WRITEFAULT;
    });
}

HRESULT ReadSettingsState(IStream* stream, PrintSettings* settings) {
    // Null arguments give E_POINTER; every damaged or unsuitable record found below gives E_FAIL.
    // The stream is not moved back after a failure.
    if (!stream || !settings) return E_POINTER;
    return qn::ComGuard([&]() -> HRESULT {
        std::uint8_t head[12];
        if (FAILED(ReadExact(stream, head, sizeof head))) return E_FAIL;
        if (std::memcmp(head, kMagic, 4) != 0 || GetU32(head + 4) != kVersion) return E_FAIL;
        const std::uint32_t count = GetU32(head + 8);
        if (count > kMaxEntries) return E_FAIL;
        // Entries are applied to a copy, so a fault in the last one still leaves *settings as it
        // was. Keys absent from the record keep their present values, and a count of 0 changes
        // nothing.
        PrintSettings next = *settings;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t keyLen[2];
            if (FAILED(ReadExact(stream, keyLen, 2))) return E_FAIL;
            const std::uint16_t keyChars = static_cast<std::uint16_t>(keyLen[0] | keyLen[1] << 8);
            // The length is bounded before the buffer is made; an empty key could match no field.
            if (keyChars == 0 || keyChars > kMaxKeyChars) return E_FAIL;
            std::vector<std::uint8_t> keyBytes(keyChars * 2u);
            if (FAILED(ReadExact(stream, keyBytes.data(), keyBytes.size()))) return E_FAIL;
            const std::wstring key = qn::os::DecodeUtf16Le(keyBytes.data(), keyBytes.size());
            std::uint8_t typeLen[5];
            if (FAILED(ReadExact(stream, typeLen, 5))) return E_FAIL;
            StateEntry entry;
            entry.type = typeLen[0];
            const std::uint32_t bytes = GetU32(typeLen + 1);
            // The length comes from the stream, so it is checked before resize allocates that
            // much.
            if (bytes > kMaxEntryBytes) return E_FAIL;
            entry.data.resize(bytes);
            if (bytes && FAILED(ReadExact(stream, entry.data.data(), bytes))) return E_FAIL;
            if (key == L"DevMode" || key == L"DevNames") {
                // Device blocks have a tighter limit than other entries, 65536 bytes, and are
                // stored without a look at their contents.
                if (entry.type != kTypeBytes || bytes > ranges::kMaxDevBlock) return E_FAIL;
                (key == L"DevMode" ? next.devMode : next.devNames) = std::move(entry.data);
                continue;
            }
            // The applier compares the key with every row. A key that matches none leaves ok true,
            // so an unknown entry is read past and ignored. If a key occurs twice, the later entry
            // wins.
            StateApplier apply{key, entry};
            ForEachField(next, apply);
            if (!apply.ok) return E_FAIL;  // a known field of another type or length
        }
        // This is where numbers meet their ranges and texts their limits: a stream with Copies 0
        // passes the applier and is refused here.
        if (!SettingsValid(next)) return E_FAIL;
        *settings = std::move(next);
        return S_OK;
    });
}

}  // namespace qn::print
