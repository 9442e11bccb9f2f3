// DXF reading and writing over dxflib.
//
// dxflib trusts its input: it loops for ever on a line longer than its buffer (binary
// DXF is one such), sizes arrays from counts in the file without bounds, writes before
// its array for a bulge that comes before the first vertex, and reports nothing. So the
// input is checked whole first (Scan) and dxflib reads only a rebuilt, checked copy; what
// its callbacks hand over is checked again before it enters the drawing.
#include "qn/os/dxf.h"

#include "qn/comapi.h"

#include <dl_attributes.h>
#include <dl_codes.h>
#include <dl_creationadapter.h>
#include <dl_dxf.h>
#include <dl_entities.h>
#include <dl_writer_ascii.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <limits>
#include <mutex>
#include <numbers>
#include <set>
#include <streambuf>
#include <unordered_map>

namespace qn::os::dxf {

using namespace qn::os::drawing;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
// dxflib reads lines into a buffer of DL_DXF_MAXLINE bytes; keep well inside it.
constexpr std::size_t kMaxLine = 1000;
// The longest string written in one group.
constexpr std::size_t kChunk = 250;

Status Fail(Error e, std::string message) { return Status{e, std::move(message)}; }

std::string AtLine(std::size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

// Folds ASCII letters only and leaves bytes from 0x80 up alone, so two names with the same result
// are the ones SameName calls equal. The name sets and maps below rely on this.
std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// The result still points into the caller's text, which has to outlive it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

double Rad(double deg) { return deg * kPi / 180.0; }
double Deg(double rad) { return rad * 180.0 / kPi; }

// Both angles moved by whole turns so that the first lies in [0, 2π).
void NormalisePair(double& a, double& b) {
    // Both angles move by the same k, which keeps the sweep b - a, so b may end beyond 2π. For
    // -90° to 90°, k is -1 and the pair becomes 270° to 450°.
    double k = std::floor(a / kTwoPi);
    a -= k * kTwoPi;
    b -= k * kTwoPi;
}

// ---- UTF-8 ----------------------------------------------------------------------------

// UTF-8 through the COM layer's conversions (wchar_t holds a whole code point here).
void AppendUtf8(std::string& out, char32_t c) {
    const wchar_t w = static_cast<wchar_t>(c);
    out += qn::ToUtf8(std::wstring_view(&w, 1));
}

bool Ascii(std::string_view s);

// Text counts as UTF-8 when decoding it and encoding it again gives the same bytes. Plain ASCII
// skips that round trip.
bool ValidUtf8(std::string_view s) { return Ascii(s) || qn::ToUtf8(qn::FromUtf8(s)) == s; }

bool Ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Windows-1252 at 0x80 to 0x9F (0: not assigned); 0xA0 to 0xFF are Latin-1.
constexpr char16_t kCp1252High[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                      0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

char32_t FromCp1252(unsigned char b) {
    // Outside 0x80 to 0x9F a byte is its own code point. 0x80 gives 0x20AC from the table, while
    // the unassigned 0x81 gives the replacement character.
    if (b < 0x80 || b >= 0xA0) return b;
    char32_t c = kCp1252High[b - 0x80];
    return c ? c : 0xFFFD;
}

// The Windows-1252 byte of a code point, or 0 when it has none.
unsigned char ToCp1252(char32_t c) {
    // A null character also yields 0, the sign for "no byte". Callers can tell the two apart only
    // because WriteCheck refuses null characters before any text is encoded.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] && kCp1252High[i] == c) return static_cast<unsigned char>(0x80 + i);
    return 0;
}

// Control characters never come out of a decoded escape.
bool Control(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "\U+XXXX" at s[i] (i at the backslash): the code unit, or -1.
long UnicodeEscape(std::string_view s, std::size_t i) {
    // Seven characters have to remain: the backslash, the U, the plus and four hex digits. The
    // length is tested first, so the indexing after it stays inside the view. "\U+00B0" gives 176.
    if (i + 7 > s.size() || s[i] != '\\' || (s[i + 1] != 'U' && s[i + 1] != 'u') || s[i + 2] != '+') return -1;
    long v = 0;
    for (std::size_t k = i + 3; k < i + 7; ++k) {
        int d = HexDigit(s[k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Appends the code unit at s[i] (an escape), pairing surrogates; returns the length used.
std::size_t AppendEscape(std::string& out, std::string_view s, std::size_t i, long unit) {
    // A high surrogate needs a low one in the escape right behind it. "\U+D83D\U+DE00" gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and uses up 14 characters.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        long low = UnicodeEscape(s, i + 7);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            AppendUtf8(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
            return 14;
        }
        // Without its partner the high surrogate becomes the replacement character. Only its own
        // seven characters are used, so whatever follows is still decoded for itself.
        AppendUtf8(out, 0xFFFD);
        return 7;
    }
    const char32_t c = static_cast<char32_t>(unit);
    // A low surrogate on its own and a control character are both replaced. "\U+000A" therefore
    // cannot bring a line break into a name or text, which Scan has already refused in raw form.
    AppendUtf8(out, (c >= 0xDC00 && c <= 0xDFFF) || Control(c) ? 0xFFFD : c);
    return 7;
}

// A backslash that does not begin a complete escape is copied like an ordinary character, so
// "C:\Up" comes through unchanged.
std::string ResolveUnicodeEscapes(std::string_view s) {
    if (s.find('\\') == std::string_view::npos) return std::string(s);
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        long u = s[i] == '\\' ? UnicodeEscape(s, i) : -1;
        if (u >= 0) {
            i += AppendEscape(out, s, i, u);
        } else {
            out += s[i++];
        }
    }
    return out;
}

// "\U+XXXX" of a code point (a surrogate pair beyond the first plane).
void AppendUnicodeEscape(std::string& out, char32_t c) {
    char buf[32];
    if (c >= 0x10000) {
        // What remains is 20 bits, ten for each surrogate. 0x1F600 becomes 0xF600, whose upper
        // part 0x3D gives D83D and whose lower part 0x200 gives DE00, the reverse of AppendEscape.
        c -= 0x10000;
        std::snprintf(buf, sizeof buf, "\\U+%04X\\U+%04X", static_cast<unsigned>(0xD800 + (c >> 10)),
                      static_cast<unsigned>(0xDC00 + (c & 0x3FF)));
    } else {
        std::snprintf(buf, sizeof buf, "\\U+%04X", static_cast<unsigned>(c));
    }
    out += buf;
}

// ---- indexed colours ------------------------------------------------------------------

constexpr std::uint32_t Pack(unsigned r, unsigned g, unsigned b) { return r | g << 8 | b << 16; }

// Slots 1 to 9 are fixed, 10 to 249 follow a formula and 250 to 255 are greys. Each colour is
// packed with red in the lowest byte, the order NearestIndexedColor takes apart. Slot 0 stays 0
// because index 0 means "by block" and has no colour of its own.
std::array<std::uint32_t, 256> BuildPalette() {
    std::array<std::uint32_t, 256> p{};
    const std::uint32_t first[10] = {0,
                                     Pack(255, 0, 0),
                                     Pack(255, 255, 0),
                                     Pack(0, 255, 0),
                                     Pack(0, 255, 255),
                                     Pack(0, 0, 255),
                                     Pack(255, 0, 255),
                                     Pack(255, 255, 255),
                                     Pack(128, 128, 128),
                                     Pack(192, 192, 192)};
    std::copy(std::begin(first), std::end(first), p.begin());
    // 10 to 249: 24 hues 15 degrees apart, each in five values, full and half saturated.
    const double values[5] = {255, 204, 153, 127, 76};
    for (int i = 10; i < 250; ++i) {
        // Index 30 has k = 20, so hue 0.5 and full value 255; chroma is 255 and x is 127.5, which
        // is cut to (255, 127, 0). Index 31 has the same hue at half saturation: chroma 127.5 and
        // m 127.5 give (255, 191, 127).
        int k = i - 10;
        double hue = (k / 10) * 15.0 / 60.0;  // sector units
        double v = values[(k % 10) / 2];
        double chroma = (k % 2) ? v * 0.5 : v;
        double m = v - chroma;
        double x = chroma * (1 - std::fabs(std::fmod(hue, 2.0) - 1));
        double r = 0, g = 0, b = 0;
        // The hue runs from 0 to 5.75, so the cast yields a sector from 0 to 5 and the default
        // case is the sixth.
        switch (static_cast<int>(hue)) {
        case 0: r = chroma, g = x; break;
        case 1: r = x, g = chroma; break;
        case 2: g = chroma, b = x; break;
        case 3: g = x, b = chroma; break;
        case 4: r = x, b = chroma; break;
        default: r = chroma, b = x; break;
        }
        // The casts cut off the fraction rather than round it, which decides values such as 127.5.
        p[i] = Pack(static_cast<unsigned>(r + m), static_cast<unsigned>(g + m), static_cast<unsigned>(b + m));
    }
    const unsigned greys[6] = {51, 80, 105, 130, 190, 255};
    for (int i = 0; i < 6; ++i) p[250 + i] = Pack(greys[i], greys[i], greys[i]);
    return p;
}

const std::array<std::uint32_t, 256>& Palette() {
    // Built on the first call. The language makes the initialisation of a local static happen once
    // even when several threads arrive together.
    static const std::array<std::uint32_t, 256> p = BuildPalette();
    return p;
}

Color ColorFromDxf(int aci, int color24) {
    // A true colour takes precedence over the index, and a negative one means there is none. The
    // file has red in the top byte, so 0xFF8000 is red 255, green 128, blue 0.
    if (color24 >= 0) {
        unsigned v = static_cast<unsigned>(color24) & 0xFFFFFF;
        return Color::Rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v));
    }
    if (aci == 0) return Color::ByBlock();
    // Index 7 is kept as the foreground colour and not as the palette's white. NearestIndexedColor
    // passes over 7 for the same reason.
    if (aci == 7) return Color::Foreground();
    if (aci >= 1 && aci <= 255) return Color{Color::Kind::Rgb, Palette()[aci]};
    // Reached by 256, the index for "by layer", and by any other index outside 0 to 255, negative
    // ones included.
    return Color::ByLayer();
}

// ---- line weights ---------------------------------------------------------------------

constexpr int kLineWeights[] = {0, 5, 9, 13, 15, 18, 20, 25, 30, 35, 40, 50, 53, 60, 70, 80, 90, 100, 106, 120, 140, 158, 200, 211};

// The file counts in hundredths of a millimetre, so 25 becomes 0.25. Only -1 and -2 have a meaning
// of their own here; the other negative values become the default width.
double LineWidthFromDxf(int w) {
    if (w == -1) return kLineWidthByLayer;
    if (w == -2) return kLineWidthByBlock;
    if (w < 0) return kLineWidthDefault;
    return w / 100.0;
}

int LineWeightToDxf(double mm) {
    // The two marker values are compared before the sign is looked at, so that neither can be
    // taken for the default or for a real width.
    if (mm == kLineWidthByLayer) return -1;
    if (mm == kLineWidthByBlock) return -2;
    if (mm < 0) return -3;
    double h = mm * 100.0;
    int best = kLineWeights[0];
    // DXF knows only the listed weights, so the nearest one is used. 0.27 mm is 27, which is 2
    // from 25 and 3 from 30, and becomes 25. On a tie the smaller weight stays, and anything above
    // 2.11 mm becomes 211.
    for (int w : kLineWeights)
        if (std::fabs(w - h) < std::fabs(best - h)) best = w;
    return best;
}

// ---- scanning ---------------------------------------------------------------------------

enum class Kind { String, Real, Integer, Integer64 };

// The group code alone decides how a value must look. A code outside the listed ranges counts as a
// string, which Scan checks only for its length and for control characters.
Kind KindOf(int code) {
    if ((code >= 10 && code <= 59) || (code >= 110 && code <= 149) || (code >= 210 && code <= 239) ||
        (code >= 460 && code <= 469) || (code >= 1010 && code <= 1059))
        return Kind::Real;
    if ((code >= 60 && code <= 99) || (code >= 170 && code <= 179) || (code >= 270 && code <= 299) ||
        (code >= 370 && code <= 389) || (code >= 400 && code <= 409) || (code >= 420 && code <= 429) ||
        (code >= 440 && code <= 459) || (code >= 1060 && code <= 1071))
        return Kind::Integer;
    if (code >= 160 && code <= 169) return Kind::Integer64;
    return Kind::String;
}

// from_chars accepts neither leading blanks nor a plus sign, so both are removed first. The digits
// must fill the whole rest: " +12 " gives 12, while "12x" and an empty value fail. Callers check
// the narrower range themselves.
bool ParseInt(std::string_view s, long long& v) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseReal(std::string_view s, double& v) {
    std::string t(Trim(s));
    // A comma is taken as the decimal point, so "1,5" reads as 1.5.
    std::replace(t.begin(), t.end(), ',', '.');
    std::string_view u = t;
    if (!u.empty() && u.front() == '+') u.remove_prefix(1);
    auto r = std::from_chars(u.data(), u.data() + u.size(), v);
    // from_chars also understands "inf" and "nan", so the result is tested for being finite. A
    // number too large for a double already fails through its error code.
    return !u.empty() && r.ec == std::errc() && r.ptr == u.data() + u.size() && std::isfinite(v);
}

// Filled by Scan. When the header names neither version nor code page, both stay empty and Decoder
// falls back to Windows-1252.
struct Scanned {
    std::string stream;    // the checked groups, one "code\nvalue\n" each
    std::string version;   // $ACADVER
    std::string codePage;  // $DWGCODEPAGE
};

// Checks the whole input and rebuilds it for dxflib.
Status Scan(std::string_view in, const Limits& lim, Scanned* out) {
    // Tested before anything is copied, because the rebuilt stream reserves its room from the size
    // of the input.
    if (in.size() > lim.maxBytes) return Fail(Error::TooLarge, "larger than " + std::to_string(lim.maxBytes) + " bytes");
    // A UTF-8 byte order mark would otherwise stick to the first group code and make it unreadable
    // as a number.
    if (in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
    // Recognised by its signature, so the caller learns the real reason instead of getting a
    // complaint about a group code.
    if (in.substr(0, 18) == "AutoCAD Binary DXF") return Fail(Error::Binary, "binary DXF is not supported");

    std::size_t pos = 0, lineNo = 0;
    // Hands out one line without its end. LF, CR and CR LF each count as a single line end, so
    // line numbers in messages agree for all three styles. It returns false only when the input is
    // used up.
    auto nextLine = [&](std::string_view& line) {
        if (pos >= in.size()) return false;
        std::size_t end = in.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = in.size();
        line = in.substr(pos, end - pos);
        pos = end;
        if (pos < in.size() && in[pos] == '\r') ++pos;
        if (pos < in.size() && in[pos] == '\n') ++pos;
        ++lineNo;
        return true;
    };

    std::string stream;
    stream.reserve(in.size() + in.size() / 8);
    std::size_t records = 0;
    bool inSection = false, expectSectionName = false, eof = false;
    std::string section, type, variable;
    // Per-record state for the counts dxflib sizes its arrays from.
    long long lwCount = -1, lwPoints = 0, vertices = 0, loops = 0;
    std::size_t textBytes = 0;
    bool inPolyline = false;

    std::string_view codeLine, value;
    // Each round takes one group, which is a code line and a value line. The loop ends with the
    // EOF record, so whatever follows it is neither checked nor copied to the stream.
    while (!eof && nextLine(codeLine)) {
        const std::size_t codeAt = lineNo;
        if (Trim(codeLine).empty() && pos >= in.size()) break;  // a trailing empty line
        long long code = 0;
        if (!ParseInt(codeLine, code) || code < 0 || code > 1071)
            return Fail(Error::Damaged, AtLine(codeAt, "a group code was expected"));
        if (!nextLine(value)) return Fail(Error::Damaged, AtLine(codeAt, "group without a value (truncated data)"));
        if (value.size() > kMaxLine) return Fail(Error::TooLarge, AtLine(lineNo, "longer than " + std::to_string(kMaxLine) + " bytes"));
        // Tabs are allowed. Bytes from 0x80 up pass as well, since what they mean depends on the
        // version and code page, and Decoder deals with that later.
        for (char ch : value) {
            unsigned char u = static_cast<unsigned char>(ch);
            if ((u < 0x20 && u != '\t') || u == 0x7F) return Fail(Error::Damaged, AtLine(lineNo, "control character in a value"));
        }
        const int c = static_cast<int>(code);
        long long iv = 0;
        double rv = 0;
        // Only the form of the value is tested here. iv is used again below for the counts, so it
        // has to be filled before the record checks.
        switch (KindOf(c)) {
        case Kind::Real:
            if (!ParseReal(value, rv)) return Fail(Error::Damaged, AtLine(lineNo, "not a finite number"));
            break;
        case Kind::Integer:
            if (!ParseInt(value, iv) || iv < INT32_MIN || iv > INT32_MAX)
                return Fail(Error::Damaged, AtLine(lineNo, "not a 32-bit integer"));
            break;
        case Kind::Integer64:
            if (!ParseInt(value, iv)) return Fail(Error::Damaged, AtLine(lineNo, "not an integer"));
            break;
        case Kind::String:
            break;
        }

        // The group straight after SECTION has to be its name. This comes before the test for code
        // 0, so a new record in that place is reported as a missing name.
        if (expectSectionName) {
            if (c != 2) return Fail(Error::Damaged, AtLine(codeAt, "section without a name"));
            section = Upper(Trim(value));
            expectSectionName = false;
        }
        if (c == 0) {
            if (++records > lim.maxRecords) return Fail(Error::TooLarge, "more than " + std::to_string(lim.maxRecords) + " records");
            std::string next = Upper(Trim(value));
            // The vertices of an old-style polyline are the records that follow it.
            if (next == "VERTEX" && inPolyline) {
                // The vertices of an old-style polyline are separate records with no count in
                // advance, so they are counted as they arrive.
                if (static_cast<std::size_t>(++vertices) > lim.maxVertices)
                    return Fail(Error::TooLarge, AtLine(codeAt, "polyline of more than " + std::to_string(lim.maxVertices) + " vertices"));
            } else {
                // Any other record ends the run, SEQEND among them, so the count covers one
                // polyline at a time.
                inPolyline = next == "POLYLINE";
                vertices = 0;
            }
            type = next;
            // The counts belong to a single record. Without this reset, a second LWPOLYLINE would
            // look like one that gives its vertex count twice.
            lwCount = -1, lwPoints = 0, loops = 0, textBytes = 0;
            variable.clear();
            if (type == "SECTION") {
                if (inSection) return Fail(Error::Damaged, AtLine(codeAt, "section inside a section"));
                inSection = expectSectionName = true;
            } else if (type == "ENDSEC") {
                if (!inSection) return Fail(Error::Damaged, AtLine(codeAt, "end of a section that was not begun"));
                inSection = false;
                section.clear();
            } else if (type == "EOF") {
                if (inSection) return Fail(Error::Damaged, AtLine(codeAt, "end of file inside a section (truncated data)"));
                // Set only outside a section, so a file that was cut off and then closed with EOF
                // is still refused.
                eof = true;
            } else if (!inSection) {
                return Fail(Error::Damaged, AtLine(codeAt, "record outside a section"));
            }
        } else if (c == 9) {
            if (section != "HEADER") return Fail(Error::Damaged, AtLine(codeAt, "header variable outside the header"));
            // Stays set until the next code 9 or code 0, so the groups in between are taken as
            // values of this header variable.
            variable = Upper(Trim(value));
        } else if (!variable.empty()) {
            // Picked up during the scan because Read needs both to make the Decoder before dxflib
            // starts.
            if (variable == "$ACADVER" && c == 1) out->version = Upper(Trim(value));
            if (variable == "$DWGCODEPAGE" && c == 3) out->codePage = Upper(Trim(value));
        } else if (type == "LWPOLYLINE") {
            if (c == 90) {
                // dxflib makes room for the vertices when it meets group 90, so the count has to
                // come once and ahead of the first vertex.
                if (lwCount >= 0 || lwPoints > 0) return Fail(Error::Damaged, AtLine(codeAt, "vertex count given twice or late"));
                if (iv < 0) return Fail(Error::Damaged, AtLine(lineNo, "negative vertex count"));
                if (static_cast<unsigned long long>(iv) > lim.maxVertices)
                    return Fail(Error::TooLarge, AtLine(lineNo, "polyline of more than " + std::to_string(lim.maxVertices) + " vertices"));
                lwCount = iv;
            } else if (c == 10) {
                if (lwCount < 0) return Fail(Error::Damaged, AtLine(codeAt, "polyline vertex before the vertex count"));
                // With a count of 3, the fourth x coordinate is refused. Fewer vertices than
                // counted are accepted.
                if (++lwPoints > lwCount) return Fail(Error::Damaged, AtLine(codeAt, "more polyline vertices than counted"));
            } else if (c == 42 && lwPoints == 0) {
                return Fail(Error::Damaged, AtLine(codeAt, "bulge before the first vertex"));
            }
        } else if ((type == "SPLINE" && (c == 72 || c == 73 || c == 74)) || (type == "LEADER" && c == 76)) {
            // The counts are those of a spline's knots, control points and fit points and of a
            // leader's vertices. Reader only tallies these two kinds, but dxflib parses them in
            // full first, so their counts need the bound all the same.
            if (iv < 0) return Fail(Error::Damaged, AtLine(lineNo, "negative count"));
            if (static_cast<unsigned long long>(iv) > lim.maxVertices)
                return Fail(Error::TooLarge, AtLine(lineNo, "count of more than " + std::to_string(lim.maxVertices)));
        } else if (type == "HATCH") {
            // Group 92 begins a loop, so counting its occurrences measures the loops that really
            // come.
            if (c == 92 && static_cast<std::size_t>(++loops) > lim.maxLoops)
                return Fail(Error::TooLarge, AtLine(codeAt, "hatch of more than " + std::to_string(lim.maxLoops) + " loops"));
            if (c == 93 && (iv < 0 || static_cast<unsigned long long>(iv) > lim.maxVertices))
                return Fail(Error::TooLarge, AtLine(lineNo, "hatch loop of more than " + std::to_string(lim.maxVertices) + " parts"));
        } else if ((type == "MTEXT" && (c == 1 || c == 3)) || ((type == "TEXT" || type == "ATTRIB") && c == 1)) {
            // MTEXT spreads long content over several groups of code 3 and ends with code 1. Each
            // of them is within the line limit, so the sum has to be bounded separately.
            textBytes += value.size();
            if (textBytes > lim.maxTextBytes)
                return Fail(Error::TooLarge, AtLine(lineNo, "text of more than " + std::to_string(lim.maxTextBytes) + " bytes"));
        }

        // The code is written anew, without padding or sign, while the value keeps its original
        // bytes. Decoding is left to Reader, which knows which strings are names and which are
        // text.
        stream += std::to_string(c);
        stream += '\n';
        stream.append(value.data(), value.size());
        stream += '\n';
    }
    // Only an EOF record shows that the data is complete, so its absence is an error even if each
    // group before it was sound.
    if (!eof) return Fail(Error::Damaged, records == 0 ? "not DXF data" : "no end of file (truncated data)");
    out->stream = std::move(stream);
    return {};
}

// ---- string decoding --------------------------------------------------------------------

// Turns the file's bytes into UTF-8: UTF-8 files as they are (malformed bytes as
// Windows-1252), others through iconv from their code page, Windows-1252 when that
// fails.
class Decoder {
public:
    Decoder(const std::string& version, const std::string& codePage) {
        // Version names such as "AC1015" have the same length and rise with age, so comparing them
        // as strings orders them. From AC1021 on, DXF files hold UTF-8. An empty version sorts
        // below it.
        utf8_ = version >= "AC1021";
        if (!utf8_) {
            std::string cp = "CP1252";
            // "ANSI_1252" becomes "CP1252", the form iconv understands. A code page named in any
            // other way leaves Windows-1252 in place.
            if (codePage.rfind("ANSI_", 0) == 0 && codePage.size() > 5) cp = "CP" + codePage.substr(5);
            cd_ = iconv_open("UTF-8", cp.c_str());
            // iconv_open returns -1 for a page it does not know. If the second try fails as well,
            // cd_ stays at -1 and Bytes uses the built-in table.
            if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("UTF-8", "CP1252");
        }
    }
    ~Decoder() {
        // For a UTF-8 file cd_ still has its initial -1, which is no descriptor and must not be
        // closed.
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    // The object owns the iconv descriptor, and a copy would close it a second time.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::string Bytes(const std::string& raw) {
        if (Ascii(raw)) return raw;
        if (utf8_ && ValidUtf8(raw)) return raw;
        if (!utf8_ && cd_ != reinterpret_cast<iconv_t>(-1)) {
            // A character takes at most four bytes in UTF-8, so there is room even if each input
            // byte becomes a character of its own.
            std::string out(raw.size() * 4 + 4, '\0');
            // iconv's signature wants a non-const pointer, though it only moves the pointer and
            // leaves the input bytes alone.
            char* in = const_cast<char*>(raw.data());
            std::size_t inLeft = raw.size();
            char* o = out.data();
            std::size_t oLeft = out.size();
            // Puts the converter back to its initial state, since an earlier string that failed
            // may have left it in the middle of a sequence.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            // The result counts only if the whole input was converted. Otherwise the partial
            // output is dropped and the complete string goes through the Windows-1252 table.
            if (iconv(cd_, &in, &inLeft, &o, &oLeft) != static_cast<std::size_t>(-1) && inLeft == 0) {
                out.resize(out.size() - oLeft);
                if (ValidUtf8(out)) return out;
            }
        }
        std::string out;
        // Each byte gives one character, unassigned bytes the replacement character, so this last
        // way has a result for any input.
        for (unsigned char b : raw) AppendUtf8(out, FromCp1252(b));
        return out;
    }

private:
    bool utf8_ = false;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// TEXT's and MTEXT's "%%" codes.
std::string ResolvePercentCodes(const std::string& s) {
    if (s.find("%%") == std::string::npos) return s;
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        // A "%%" at the very end has no code behind it and is copied as it is. The test also makes
        // sure that s[i + 2] below exists.
        if (s.compare(i, 2, "%%") != 0 || i + 2 >= s.size()) {
            out += s[i++];
            continue;
        }
        char k = s[i + 2];
        switch (k) {
        case 'd': case 'D': out += "\u00B0"; i += 3; break;
        case 'p': case 'P': out += "\u00B1"; i += 3; break;
        case 'c': case 'C': out += "\u00D8"; i += 3; break;
        case '%': out += '%'; i += 3; break;
        // Switches for underlining, overlining and striking through. Plain text cannot show them,
        // so they vanish.
        case 'u': case 'U': case 'o': case 'O': case 'k': case 'K': i += 3; break;
        default:
            // Three digits name a character by its number, so "%%176" is the degree sign. "%%010"
            // would be a line feed, fails the control test and stays in the text as written.
            if (i + 4 < s.size() && std::isdigit(static_cast<unsigned char>(k)) &&
                std::isdigit(static_cast<unsigned char>(s[i + 3])) && std::isdigit(static_cast<unsigned char>(s[i + 4])) &&
                !Control(static_cast<char32_t>((k - '0') * 100 + (s[i + 3] - '0') * 10 + (s[i + 4] - '0')))) {
                AppendUtf8(out, FromCp1252(static_cast<unsigned char>((k - '0') * 100 + (s[i + 3] - '0') * 10 + (s[i + 4] - '0'))));
                i += 5;
            } else {
                // Only the first percent sign is copied here. The next round starts at the second
                // one, finds no pair and copies it too, so an unknown code survives whole.
                out += s[i++];
            }
        }
    }
    return out;
}

// MTEXT's content as plain text: "\P" a line break, escaped characters as themselves,
// formatting codes and grouping braces dropped, stacked fractions as "a/b". A leading
// width code ("\W0.8;") is reported through widthFactor.
std::string PlainMText(std::string_view s, double* widthFactor) {
    std::string out;
    // True until something has been written to out. Braces and formatting codes leave it true, so
    // "{\W0.8;text}" still counts as a leading width.
    bool leading = true;
    for (std::size_t i = 0; i < s.size();) {
        char ch = s[i];
        // A bare brace only groups. An escaped one begins with a backslash and is kept by the
        // switch below.
        if (ch == '{' || ch == '}') {
            ++i;
            continue;
        }
        // A backslash that ends the string has nothing to introduce and is taken as an ordinary
        // character.
        if (ch != '\\' || i + 1 >= s.size()) {
            out += ch;
            ++i;
            leading = false;
            continue;
        }
        char k = s[i + 1];
        // Tried before the switch, whose default case would drop the backslash and leave "U+00B0"
        // in the text.
        long u = UnicodeEscape(s, i);
        if (u >= 0) {
            i += AppendEscape(out, s, i, u);
            leading = false;
            continue;
        }
        // Returns the argument of a code and moves i past its end mark. If the mark is missing,
        // the argument is the whole rest of the string and the loop ends after it.
        auto skipTo = [&](char end) {
            std::size_t e = s.find(end, i + 2);
            std::string_view arg = s.substr(i + 2, (e == std::string_view::npos ? s.size() : e) - (i + 2));
            i = e == std::string_view::npos ? s.size() : e + 1;
            return arg;
        };
        switch (k) {
        case 'P': case 'n': out += '\n'; i += 2; leading = false; break;
        case '\\': case '{': case '}': out += k; i += 2; leading = false; break;
        case '~': out += ' '; i += 2; leading = false; break;
        case 'L': case 'l': case 'O': case 'o': case 'K': case 'k': i += 2; break;
        // The code is eight characters long and is dropped whole. The minimum keeps i inside the
        // string when the code is cut short.
        case 'M': i = std::min(s.size(), i + 8); break;  // "\M+nXXXX": a double-byte code
        case 'S': {
            std::string_view arg = skipTo(';');
            // The three ways of stacking differ only in layout, so "\S1#2;" and "\S1^2;" both
            // become "1/2".
            for (char a : arg) out += (a == '^' || a == '#') ? '/' : a;
            leading = false;
            break;
        }
        case 'W': {
            std::string_view arg = skipTo(';');
            double f = 0;
            // A width code further on would apply to only a part of the text, while the drawing
            // has one factor for the whole, so only a leading one is used.
            if (leading && widthFactor && ParseReal(arg, f) && f > 0) *widthFactor = f;
            break;
        }
        case 'f': case 'F': case 'H': case 'h': case 'C': case 'c': case 'T': case 'Q': case 'A': case 'p': case 'X':
            // These codes take an argument that ends in a semicolon. It has to go together with
            // the code, or "\H2.5;" would leave "2.5;" in the text.
            skipTo(';');
            break;
        default:
            // An unknown code loses its backslash and keeps its letter, so nothing after it is
            // swallowed.
            out += k;
            i += 2;
            leading = false;
            break;
        }
    }
    return out;
}

// ---- reading ------------------------------------------------------------------------------

enum class Plane { Plain, Mirrored, Other };

// Builds the drawing from dxflib's callbacks. A polyline or hatch arrives as a head followed by
// its parts, so it waits in pending_ until another record or Finish closes it. The first hard
// error stays in status_, and callbacks after it add nothing more, since dxflib goes on calling.
// Content that is merely not supported is counted in the drawing's skipped list and reading
// continues.
class Reader final : public DL_CreationAdapter {
public:
    // Drawing, limits and decoder are held by reference, so all three have to outlive the reader.
    Reader(Drawing& d, const Limits& lim, Decoder& dec) : d_(d), lim_(lim), dec_(dec) {}

    const Status& status() const { return status_; }

    // Call it once dxflib is done, so that a polyline or hatch still waiting at the end of the
    // input enters the drawing.
    void Finish() {
        ClosePending();
    }

    // ---- header and tables
    void setVariableVector(const std::string& key, double x, double y, double z, int) override {
        if (Upper(key) == "$INSBASE") d_.insertionBase = Point{x, y, z};
    }

    void addLayer(const DL_LayerData& data) override {
        if (!Ok()) return;
        ClosePending();
        std::string name;
        if (!Name(data.name, &name) || !CountTable(d_.layers.size())) return;
        // The first layer of a name wins. A repeated one is counted and does not fail the read.
        if (d_.FindLayer(name)) return Skip("duplicate LAYER");
        const DL_Attributes a = getAttributes();
        Layer l;
        l.name = name;
        int aci = a.getColor();
        // A negative index marks a layer that is switched off, so the sign is read before abs
        // removes it. An index of -3 is a green layer that is off.
        l.on = !data.off && aci >= 0;
        aci = std::abs(aci);
        // A layer has nothing to inherit from, so "by block" (0) and "by layer" (256) become 7,
        // the foreground colour.
        l.color = ColorFromDxf(aci == 0 || aci == 256 ? 7 : aci, a.getColor24());
        // The bits are 1 for frozen and 4 for locked, the same that WriteLayers sets.
        l.frozen = (data.flags & 1) != 0;
        l.locked = (data.flags & 4) != 0;
        std::string lt;
        if (!Name(a.getLinetype(), &lt, true)) return;
        std::string ltu = Upper(lt);
        // For the same reason, an inherited or missing line type becomes the continuous one, and
        // an inherited width becomes the default just below.
        l.lineType = (lt.empty() || ltu == kLineTypeByLayer || ltu == kLineTypeByBlock) ? kLineTypeContinuous : lt;
        l.lineWidth = LineWidthFromDxf(a.getWidth());
        if (l.lineWidth == kLineWidthByLayer || l.lineWidth == kLineWidthByBlock) l.lineWidth = kLineWidthDefault;
        d_.layers.push_back(std::move(l));
    }

    void addLinetypeDash(double length) override {
        // Dashes arrive ahead of the line type they belong to and are gathered here until
        // addLinetype takes them. Those beyond the limit are left out.
        if (dashes_.size() < lim_.maxVertices) dashes_.push_back(length);
    }

    void addLinetype(const DL_LinetypeData& data) override {
        // Taken before any return below, so the dashes of a line type that is not stored cannot
        // end up in the next one.
        std::vector<double> dashes = std::move(dashes_);
        dashes_.clear();
        if (!Ok()) return;
        ClosePending();
        std::string name;
        if (!Name(data.name, &name) || !CountTable(d_.lineTypes.size())) return;
        if (SameName(name, kLineTypeContinuous) && dashes.empty()) return;  // always there
        for (const LineType& t : d_.lineTypes)
            if (SameName(t.name, name)) return Skip("duplicate LTYPE");
        d_.lineTypes.push_back({name, dec_.Bytes(data.description), std::move(dashes)});
    }

    void addTextStyle(const DL_StyleData& data) override {
        if (!Ok()) return;
        ClosePending();
        std::string name;
        // A style without a name is passed over here, because Name would turn it into an error for
        // the whole file.
        if (data.name.empty()) return;
        if (!Name(data.name, &name) || !CountTable(d_.textStyles.size())) return;
        // Flag 1 marks an entry that loads a shape file and not a text font.
        if (data.flags & 1) return Skip("shape STYLE");
        for (const TextStyle& t : d_.textStyles)
            if (SameName(t.name, name)) return Skip("duplicate STYLE");
        TextStyle t;
        t.name = name;
        t.font = dec_.Bytes(data.primaryFontFile);
        // A negative height and a width factor that is not above 0 are replaced by neutral values;
        // the style is still useful without them.
        t.height = data.fixedTextHeight >= 0 ? data.fixedTextHeight : 0;
        t.widthFactor = data.widthFactor > 0 ? data.widthFactor : 1;
        t.obliqueAngle = Rad(data.obliqueAngle);
        d_.textStyles.push_back(std::move(t));
    }

    // ---- blocks
    void addBlock(const DL_BlockData& data) override {
        if (!Ok()) return;
        ClosePending();
        if (inBlock_) return Raise(Error::Damaged, "block \"" + data.name + "\" begins inside another block");
        // From here Target returns null until block_ is set. For the model and paper space blocks
        // it never is, so the entities inside them are dropped.
        inBlock_ = true;
        std::string name;
        if (!Name(data.name, &name)) return;
        std::string u = Upper(name);
        if (u == "*MODEL_SPACE" || u.rfind("*PAPER_SPACE", 0) == 0) {
            ignoreBlock_ = true;
            return;
        }
        if (!CountTable(d_.blocks.size())) return;
        d_.blocks.push_back({name, {data.bpx, data.bpy, data.bpz}, {}});
        // An index, because a pointer into d_.blocks would be lost when the vector grows.
        block_ = d_.blocks.size() - 1;
    }

    void endBlock() override {
        // Has to come first, while block_ still names the block. After the reset, a waiting
        // polyline would land in model space.
        ClosePending();
        inBlock_ = ignoreBlock_ = false;
        block_.reset();
    }

    // ---- entities
    void addLine(const DL_LineData& l) override {
        // The end points of a LINE are in world coordinates, so its extrusion has no bearing on
        // them.
        if (Start()) Add(Line{{l.x1, l.y1, l.z1}, {l.x2, l.y2, l.z2}});
    }

    void addArc(const DL_ArcData& a) override {
        if (!Start()) return;
        if (a.radius < 0) return Skip("invalid ARC");
        Arc arc{{a.cx, a.cy, a.cz}, a.radius, Rad(a.angle1), Rad(a.angle2)};
        switch (Extrusion()) {
        case Plane::Plain:
            break;
        case Plane::Mirrored:
            arc.center = Mirror(arc.center);
            // Mirroring in x turns an angle a into π - a and reverses the direction of travel.
            // Start and end change places to keep the arc counter-clockwise: 0° to 90° becomes 90°
            // to 180°.
            arc = Arc{arc.center, arc.radius, kPi - Rad(a.angle2), kPi - Rad(a.angle1)};
            break;
        case Plane::Other:
            return Skip("ARC out of the drawing plane");
        }
        NormalisePair(arc.startAngle, arc.endAngle);
        Add(arc);
    }

    void addCircle(const DL_CircleData& c) override {
        if (!Start()) return;
        if (c.radius < 0) return Skip("invalid CIRCLE");
        Plane p = Extrusion();
        if (p == Plane::Other) return Skip("CIRCLE out of the drawing plane");
        Point centre{c.cx, c.cy, c.cz};
        Add(Circle{p == Plane::Mirrored ? Mirror(centre) : centre, c.radius});
    }

    void addEllipse(const DL_EllipseData& e) override {
        if (!Start()) return;
        // The file gives an ellipse's parameters in radians, unlike an arc's angles, so no
        // conversion takes place.
        Ellipse el{{e.cx, e.cy, e.cz}, {e.mx, e.my, e.mz}, e.ratio, e.angle1, e.angle2};
        // Written as a negation so that a ratio that is not a number fails too. A major axis of
        // length zero would give the ellipse neither size nor direction.
        if (!(e.ratio > 0 && e.ratio <= 1) || std::hypot(e.mx, e.my, e.mz) == 0) return Skip("invalid ELLIPSE");
        switch (Extrusion()) {
        case Plane::Plain:
            break;
        case Plane::Mirrored:  // the minor axis points the other way: parameters run back
            // 0 to π/2 becomes -π/2 to 0, which NormalisePair then lifts to 3π/2 to 2π. The centre
            // stays, as it is in world coordinates.
            el.startParam = -e.angle2;
            el.endParam = -e.angle1;
            break;
        case Plane::Other:
            return Skip("ELLIPSE out of the drawing plane");
        }
        NormalisePair(el.startParam, el.endParam);
        Add(el);
    }

    void addPolyline(const DL_PolylineData& p) override {
        if (!Start()) return;
        Pending pend;
        pend.kind = Pending::Polyline;
        // Attributes and extrusion are stored now, because by the time ClosePending runs the
        // current ones may belong to a later record.
        pend.attributes = attributes_;
        pend.plane = Extrusion();
        pend.flags = p.flags;
        pend.poly.closed = (p.flags & 1) != 0;
        pend.poly.elevation = getExtrusion()->getElevation();
        pending_ = std::move(pend);
    }

    void addVertex(const DL_VertexData& v) override {
        // Vertices without an open polyline are passed over. That covers the vertices of a
        // polyline which Start has left out.
        if (!Ok() || !pending_ || pending_->kind != Pending::Polyline) return;
        auto& vs = pending_->poly.vertices;
        if (vs.size() >= lim_.maxVertices) return Raise(Error::TooLarge, "polyline of more than " + std::to_string(lim_.maxVertices) + " vertices");
        vs.push_back({v.x, v.y, v.bulge});
    }

    void addText(const DL_TextData& t) override {
        if (!Start()) return;
        if (Extrusion() != Plane::Plain) return Skip("TEXT out of the drawing plane");
        Text text;
        // MakeText also returns false after raising an error for the style name. The extra count
        // has no effect then, since Read gives up on the status.
        if (!MakeText(t, t.vJustification, &text)) return Skip("invalid TEXT");
        Add(std::move(text));
    }

    // dxflib delivers the pieces of a long text first and then calls addMText with the last one.
    void addMTextChunk(const std::string& chunk) override { mtext_ += chunk; }

    void addMText(const DL_MTextData& m) override {
        // Taken before Start can return, or the pieces of a text that is left out would be put in
        // front of the next one.
        std::string raw = std::move(mtext_);
        mtext_.clear();
        if (!Start()) return;
        // The pieces are joined before decoding, so a multi-byte character or an escape that was
        // cut between two groups is whole again.
        raw += m.text;
        if (Extrusion() != Plane::Plain) return Skip("MTEXT out of the drawing plane");
        if (!(m.height >= 0) || m.width < 0) return Skip("invalid MTEXT");
        Text text;
        text.position = {m.ipx, m.ipy, m.ipz};
        text.height = m.height;
        // The order counts: bytes become UTF-8, then formatting codes go, then "%%" codes are
        // resolved. The width factor keeps its default unless the text begins with a width code.
        text.text = ResolvePercentCodes(PlainMText(dec_.Bytes(raw), &text.widthFactor));
        // A direction vector takes precedence over the angle: (0, 1) gives π/2. Only when both
        // components are zero is the angle used.
        text.rotation = (m.dirx != 0 || m.diry != 0) ? std::atan2(m.diry, m.dirx) : m.angle;
        if (text.rotation < 0) text.rotation += kTwoPi;
        text.wrapWidth = m.width;
        if (!StyleName(m.style, &text.style)) return;
        // Points 1 to 9 run row by row from the top left. Point 6 gives at = 5, thus column 5 % 3
        // = 2 and row 5 / 3 = 1, the middle. Values out of range move to the nearest end.
        int at = std::clamp(m.attachmentPoint, 1, 9) - 1;
        text.hAlign = static_cast<HAlign>(at % 3);
        text.vAlign = at / 3 == 0 ? VAlign::Top : at / 3 == 1 ? VAlign::Middle : VAlign::Bottom;
        Add(std::move(text));
    }

    void addInsert(const DL_InsertData& in) override {
        if (!Start()) return;
        Insert ins;
        if (!Name(in.name, &ins.block)) return;
        ins.position = {in.ipx, in.ipy, in.ipz};
        ins.xScale = in.sx, ins.yScale = in.sy, ins.zScale = in.sz;
        ins.rotation = Rad(in.angle);
        ins.columns = in.cols, ins.rows = in.rows;
        ins.columnSpacing = in.colSp, ins.rowSpacing = in.rowSp;
        // The counts are known to be positive before they are widened and multiplied in 64 bits.
        // 100000 columns by 100000 rows would not fit an int and could slip under the limit.
        if (ins.columns < 1 || ins.rows < 1 ||
            static_cast<unsigned long long>(ins.columns) * static_cast<unsigned long long>(ins.rows) > lim_.maxArrayItems)
            return Skip("invalid INSERT");
        switch (Extrusion()) {
        case Plane::Plain:
            break;
        case Plane::Mirrored:  // mirror · turn(a) · scale(x, y, z) = turn(-a) · scale(-x, y, -z)
            ins.position = Mirror(ins.position);
            ins.rotation = -ins.rotation;
            ins.xScale = -ins.xScale;
            ins.zScale = -ins.zScale;
            break;
        case Plane::Other:
            return Skip("INSERT out of the drawing plane");
        }
        // fmod keeps the sign of its argument, so -450° becomes -90° and the next line lifts it to
        // 270°.
        ins.rotation = std::fmod(ins.rotation, kTwoPi);
        if (ins.rotation < 0) ins.rotation += kTwoPi;
        Add(std::move(ins));
        // The insert has just been added at the end, so the size is its index plus one. Start has
        // cleared the old value. A number stays good while the vector grows, which a pointer would
        // not.
        openInsert_ = Target() ? Target()->size() : 0;
    }

    void addAttribute(const DL_AttributeData& a) override {
        if (!Ok()) return;
        // Start is not used here, because it clears openInsert_ and would cut the attribute off
        // from its insert.
        ClosePending();
        auto* target = Target();
        if (!openInsert_ || !target || *openInsert_ == 0 || *openInsert_ > target->size()) return Skip("ATTRIB without INSERT");
        auto* ins = std::get_if<Insert>(&(*target)[*openInsert_ - 1].geometry);
        if (!ins) return Skip("ATTRIB without INSERT");
        if (Extrusion() != Plane::Plain) return Skip("ATTRIB out of the drawing plane");
        if (ins->attributes.size() >= lim_.maxAttributes)
            return Raise(Error::TooLarge, "block reference with more than " + std::to_string(lim_.maxAttributes) + " attributes");
        Attribute attr;
        if (!Name(a.tag, &attr.tag, true)) return;
        // A missing tag costs only this attribute, whereas an empty block or layer name ends the
        // read.
        if (attr.tag.empty()) return Skip("invalid ATTRIB");
        if (!MakeText(a, a.vJustification, &attr.text)) return Skip("invalid ATTRIB");
        ins->attributes.push_back(std::move(attr));
    }

    void endSequence() override {
        ClosePending();
        // After the closing record of a sequence, a stray ATTRIB no longer finds an insert to
        // attach to.
        openInsert_.reset();
    }

    void addSolid(const DL_SolidData& s) override {
        if (!Start()) return;
        Plane plane = Extrusion();
        if (plane == Plane::Other) return Skip("SOLID out of the drawing plane");
        Point p[4];
        for (int i = 0; i < 4; ++i) {
            p[i] = {s.x[i], s.y[i], s.z[i]};
            if (plane == Plane::Mirrored) p[i] = Mirror(p[i]);
        }
        // Corners 1, 2, 3, 4 outline the solid as 1, 2, 4, 3; 3 = 4 makes a triangle.
        Solid solid;
        // Taking the fourth corner before the third turns the file's zigzag order into an outline
        // that does not cross itself.
        solid.corners = p[2] == p[3] ? std::vector<Point>{p[0], p[1], p[2]} : std::vector<Point>{p[0], p[1], p[3], p[2]};
        Add(std::move(solid));
    }

    void addHatch(const DL_HatchData& h) override {
        if (!Start()) return;
        Pending pend;
        pend.kind = Pending::Hatch;
        pend.attributes = attributes_;
        pend.plane = Extrusion();
        pend.hatch.solid = h.solid;
        // A solid fill may come without a pattern name and is then called "SOLID". A missing name
        // on a pattern fill is accepted as empty.
        if (!Name(h.pattern.empty() ? std::string(h.solid ? "SOLID" : "") : h.pattern, &pend.hatch.pattern, true)) return;
        pend.hatch.patternAngle = Rad(h.angle);
        pend.hatch.patternScale = h.scale;
        pending_ = std::move(pend);
    }

    void addHatchLoop(const DL_HatchLoopData&) override {
        if (!Ok() || !pending_ || pending_->kind != Pending::Hatch) return;
        if (pending_->hatch.loops.size() >= lim_.maxLoops)
            return Raise(Error::TooLarge, "hatch of more than " + std::to_string(lim_.maxLoops) + " loops");
        pending_->hatch.loops.emplace_back();
        // Grows in step with the loops, so that both can be read with one index in ClosePending.
        pending_->badLoops.push_back(false);
    }

    void addHatchEdge(const DL_HatchEdgeData& e) override {
        if (!Ok() || !pending_ || pending_->kind != Pending::Hatch) return;
        // An edge that arrives before any loop opens one itself, so that back() below has an
        // element. Opening it can raise the limit error, hence the second Ok test.
        if (pending_->hatch.loops.empty()) addHatchLoop(DL_HatchLoopData(0));
        if (!Ok()) return;
        HatchLoop& loop = pending_->hatch.loops.back();
        // vector<bool> has no real references to its elements, so the flag is reached through an
        // iterator.
        auto bad = pending_->badLoops.end() - 1;
        if (loop.edges.size() + loop.vertices.size() >= lim_.maxVertices)
            return Raise(Error::TooLarge, "hatch loop of more than " + std::to_string(lim_.maxVertices) + " parts");
        HatchEdge edge;
        switch (e.type) {
        case 0:  // a polyline loop: [x, y] or [x, y, bulge] each
            // A loop is either one polyline or a list of edges. A polyline that comes as a second
            // part marks the loop as bad.
            if (!loop.vertices.empty() || !loop.edges.empty()) {
                *bad = true;
                return;
            }
            if (e.vertices.size() > lim_.maxVertices)
                return Raise(Error::TooLarge, "hatch loop of more than " + std::to_string(lim_.maxVertices) + " parts");
            for (const auto& v : e.vertices) {
                // An entry with fewer than two numbers has no position and is passed over.
                if (v.size() < 2) continue;
                loop.vertices.push_back({v[0], v[1], v.size() > 2 ? v[2] : 0.0});
            }
            return;
        case 1:
            edge.kind = HatchEdge::Kind::Line;
            edge.start = {e.x1, e.y1, 0};
            edge.end = {e.x2, e.y2, 0};
            break;
        case 2:
            // Also catches a radius that is not a number. The flag spoils this loop only; the
            // other loops of the hatch stay.
            if (!(e.radius > 0)) {
                *bad = true;
                return;
            }
            edge.kind = HatchEdge::Kind::Arc;
            edge.center = {e.cx, e.cy, 0};
            edge.radius = e.radius;
            // The angles are stored as dxflib gives them, and Writer hands them back the same way,
            // so neither side converts.
            edge.startAngle = e.angle1, edge.endAngle = e.angle2;
            edge.counterClockwise = e.ccw;
            break;
        case 3:
            if (!(e.ratio > 0 && e.ratio <= 1) || std::hypot(e.mx, e.my) == 0) {
                *bad = true;
                return;
            }
            edge.kind = HatchEdge::Kind::Ellipse;
            edge.center = {e.cx, e.cy, 0};
            edge.majorAxis = {e.mx, e.my, 0};
            edge.ratio = e.ratio;
            edge.startAngle = e.angle1, edge.endAngle = e.angle2;
            edge.counterClockwise = e.ccw;
            break;
        default:  // spline edges: the model has none
            // Leaving out just this edge would open a gap in the outline, so the whole loop is
            // given up.
            Count("HATCH spline edge");
            *bad = true;
            return;
        }
        // Edges cannot be added to a loop that already holds a polyline.
        if (!loop.vertices.empty()) {
            *bad = true;
            return;
        }
        loop.edges.push_back(edge);
    }

    void endEntity() override { ClosePending(); }

    // ---- kinds the drawing does not hold
    void addPoint(const DL_PointData&) override { Unheld("POINT"); }
    void addXLine(const DL_XLineData&) override { Unheld("XLINE"); }
    void addRay(const DL_RayData&) override { Unheld("RAY"); }
    void addSpline(const DL_SplineData&) override { Unheld("SPLINE"); }
    void addTrace(const DL_TraceData&) override { Unheld("TRACE"); }
    void add3dFace(const DL_3dFaceData&) override { Unheld("3DFACE"); }
    void addArcAlignedText(const DL_ArcAlignedTextData&) override { Unheld("ARCALIGNEDTEXT"); }
    void addDimAlign(const DL_DimensionData&, const DL_DimAlignedData&) override { Unheld("DIMENSION"); }
    void addDimLinear(const DL_DimensionData&, const DL_DimLinearData&) override { Unheld("DIMENSION"); }
    void addDimRadial(const DL_DimensionData&, const DL_DimRadialData&) override { Unheld("DIMENSION"); }
    void addDimDiametric(const DL_DimensionData&, const DL_DimDiametricData&) override { Unheld("DIMENSION"); }
    void addDimAngular(const DL_DimensionData&, const DL_DimAngular2LData&) override { Unheld("DIMENSION"); }
    void addDimAngular3P(const DL_DimensionData&, const DL_DimAngular3PData&) override { Unheld("DIMENSION"); }
    void addDimOrdinate(const DL_DimensionData&, const DL_DimOrdinateData&) override { Unheld("DIMENSION"); }
    void addLeader(const DL_LeaderData&) override { Unheld("LEADER"); }
    void addImage(const DL_ImageData&) override { Unheld("IMAGE"); }

private:
    // A polyline or hatch that is still being put together. kind tells which of poly and hatch is
    // in use, and plane and flags are judged only when it is closed.
    struct Pending {
        enum { Polyline, Hatch } kind = Polyline;
        drawing::Attributes attributes;
        Plane plane = Plane::Plain;
        int flags = 0;
        drawing::Polyline poly;
        drawing::Hatch hatch;
        std::vector<bool> badLoops;
    };

    bool Ok() const { return status_.error == Error::None; }

    void Raise(Error e, std::string message) {
        if (Ok()) status_ = Status{e, std::move(message)};
    }

    void Count(const std::string& kind) { ++d_.skipped[kind]; }

    void Skip(const std::string& kind) { Count(kind); }

    // Ends a waiting polyline or hatch and forgets the last insert, just as Start does, so the
    // records around an entity of this kind stay in order. Inside the model and paper space blocks
    // nothing is counted.
    void Unheld(const char* kind) {
        if (!Ok()) return;
        ClosePending();
        openInsert_.reset();
        if (Target()) Count(kind);
    }

    // A string that names something: decoded, escapes resolved, bounded. Empty names
    // are allowed only where said.
    bool Name(const std::string& raw, std::string* out, bool emptyOk = false) {
        *out = ResolveUnicodeEscapes(dec_.Bytes(raw));
        // The limit applies to the decoded UTF-8, which can be longer than the bytes in the file.
        if (out->size() > lim_.maxNameBytes) {
            Raise(Error::TooLarge, "name longer than " + std::to_string(lim_.maxNameBytes) + " bytes");
            return false;
        }
        if (out->empty() && !emptyOk) {
            Raise(Error::Damaged, "empty name");
            return false;
        }
        return true;
    }

    // A text without a style uses "Standard", which Writer adds to the style table when the
    // drawing lacks it.
    bool StyleName(const std::string& raw, std::string* out) {
        if (raw.empty()) {
            *out = "Standard";
            return true;
        }
        return Name(raw, out);
    }

    bool CountTable(std::size_t n) {
        // n is the number of records already present, so this passes while one more still fits.
        if (n < lim_.maxTableRecords) return true;
        Raise(Error::TooLarge, "table of more than " + std::to_string(lim_.maxTableRecords) + " records");
        return false;
    }

    // Gives the entity list that is open now: a named block's, model space's, or null inside a
    // space block. Fetch it anew each time, since adding a block can move the lists.
    std::vector<Entity>* Target() {
        if (block_) return &d_.blocks[*block_].entities;
        if (inBlock_) return nullptr;  // the model and paper space blocks
        return &d_.entities;
    }

    // Begins an entity: ends what is pending, takes the attributes. False when it is to
    // be left out.
    bool Start() {
        if (!Ok()) return false;
        // The waiting entity is stored before the new one, which keeps the entities in file order
        // and so the order in which they are drawn.
        ClosePending();
        openInsert_.reset();
        if (!Target()) return false;
        const DL_Attributes a = getAttributes();
        // The paper space flag counts only outside a block. Inside a named block the entity is
        // kept whatever the flag says.
        if (a.isInPaperSpace() && !block_) {
            Count("paper space");
            return false;
        }
        drawing::Attributes at;
        // Layer "0" is the DXF default for an entity that names none.
        if (!Name(a.getLayer().empty() ? std::string("0") : a.getLayer(), &at.layer)) return false;
        std::string lt;
        if (!Name(a.getLinetype(), &lt, true)) return false;
        std::string ltu = Upper(lt);
        // The two special names are stored in one fixed spelling, so later code need not care how
        // the file wrote them.
        at.lineType = lt.empty() || ltu == kLineTypeByLayer ? kLineTypeByLayer : ltu == kLineTypeByBlock ? kLineTypeByBlock : lt;
        at.color = ColorFromDxf(a.getColor(), a.getColor24());
        at.lineWidth = LineWidthFromDxf(a.getWidth());
        at.lineTypeScale = a.getLinetypeScale() > 0 ? a.getLinetypeScale() : 1.0;
        attributes_ = std::move(at);
        return true;
    }

    void Add(Geometry g) {
        auto* target = Target();
        if (!target) return;
        target->push_back({attributes_, std::move(g)});
    }

    // Tells how the entity's own plane lies: (0, 0, 1) is plain, (0, 0, -1) mirrored, and (0, 1,
    // 1) neither. The tolerance scales with the vector's length, so it need not be a unit vector.
    // A zero vector counts as plain.
    Plane Extrusion() {
        const double* n = getExtrusion()->getDirection();
        double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(len > 0)) return Plane::Plain;
        if (std::fabs(n[0]) <= 1e-9 * len && std::fabs(n[1]) <= 1e-9 * len) return n[2] > 0 ? Plane::Plain : Plane::Mirrored;
        return Plane::Other;
    }

    // By DXF's arbitrary axis rule, an extrusion along -z gives an x axis of (-1, 0, 0) and leaves
    // y alone, so x and z change sign.
    static Point Mirror(const Point& p) { return {-p.x, p.y, -p.z}; }

    bool MakeText(const DL_TextData& t, int vJust, Text* out) {
        if (!(t.height >= 0) || !(t.xScaleFactor > 0)) return false;
        // Built in a local, so *out stays as it was when a later check fails.
        Text text;
        text.text = ResolvePercentCodes(ResolveUnicodeEscapes(dec_.Bytes(t.text)));
        text.height = t.height;
        text.widthFactor = t.xScaleFactor;
        text.rotation = t.angle;
        if (!StyleName(t.style, &text.style)) return false;
        const Point insert{t.ipx, t.ipy, t.ipz}, align{t.apx, t.apy, t.apz};
        int h = t.hJustification;
        // The text runs from the first point to the second: (0, 0) to (0, 5) gives 90°. When both
        // points coincide there is no direction, and the angle from the file stands.
        if (h == 3 || h == 5) {  // aligned or fitted between the two points
            text.position = insert;
            if (align.x != insert.x || align.y != insert.y) text.rotation = std::atan2(align.y - insert.y, align.x - insert.x);
        } else if (h == 4) {  // middle
            text.position = align;
            text.hAlign = HAlign::Center;
            text.vAlign = VAlign::Middle;
        } else {
            h = std::clamp(h, 0, 2);
            int v = std::clamp(vJust, 0, 3);
            // The second point is the anchor unless the text is left-aligned on its baseline; then
            // the file may leave it out and the insertion point counts.
            text.position = (h == 0 && v == 0) ? insert : align;
            text.hAlign = static_cast<HAlign>(h);
            text.vAlign = static_cast<VAlign>(v);
        }
        text.rotation = std::fmod(text.rotation, kTwoPi);
        if (text.rotation < 0) text.rotation += kTwoPi;
        *out = std::move(text);
        return true;
    }

    void ClosePending() {
        if (!pending_) return;
        // Moved out and cleared first, so every return below leaves nothing waiting.
        Pending p = std::move(*pending_);
        pending_.reset();
        if (!Ok()) return;
        auto* target = Target();
        if (!target) return;
        if (p.kind == Pending::Polyline) {
            // The bits mark a 3D polyline, a polygon mesh and a polyface mesh. The drawing's
            // vertices have no z, so none of the three fits.
            if (p.flags & (8 | 16 | 64)) return Count("3D POLYLINE");
            if (p.plane == Plane::Other) return Count("POLYLINE out of the drawing plane");
            if (p.poly.vertices.size() < 2) return Count("invalid POLYLINE");
            if (p.plane == Plane::Mirrored) {
                // Mirroring swaps left and right turns, so the sign of each bulge changes along
                // with x. The elevation is a z value and changes too.
                for (Vertex& v : p.poly.vertices) v.x = -v.x, v.bulge = -v.bulge;
                p.poly.elevation = -p.poly.elevation;
            }
            target->push_back({std::move(p.attributes), std::move(p.poly)});
        } else {
            if (p.plane != Plane::Plain) return Count("HATCH out of the drawing plane");
            std::vector<HatchLoop> loops;
            for (std::size_t i = 0; i < p.hatch.loops.size(); ++i) {
                HatchLoop& loop = p.hatch.loops[i];
                // A bad loop is counted and left out. The hatch itself is lost only when no usable
                // loop remains.
                if (p.badLoops[i]) {
                    Count("invalid HATCH loop");
                    continue;
                }
                if (loop.edges.empty() && loop.vertices.size() < 2) continue;  // dxflib's empty loops
                loops.push_back(std::move(loop));
            }
            if (loops.empty()) return Count("invalid HATCH");
            p.hatch.loops = std::move(loops);
            target->push_back({std::move(p.attributes), std::move(p.hatch)});
        }
    }

    Drawing& d_;
    const Limits& lim_;
    Decoder& dec_;
    Status status_;
    drawing::Attributes attributes_;
    std::optional<Pending> pending_;
    std::optional<std::size_t> openInsert_;  // 1 + index of the insert attributes go to
    // Set only while a named block is open; an index into d_.blocks.
    std::optional<std::size_t> block_;
    bool inBlock_ = false, ignoreBlock_ = false;
    // Like mtext_, this holds what dxflib delivers ahead of the record it belongs to.
    std::vector<double> dashes_;
    std::string mtext_;
};

// ---- checks of the block structure ----------------------------------------------------------

// Visits every entity vector of the drawing (model space and blocks).
template <class D, class F>
void ForEachContainer(D& d, F&& f) {
    f(d.entities);
    for (auto& b : d.blocks) f(b.entities);
}

// Depth of block nesting below each block; Error::Damaged for a cycle.
Status CheckNesting(const Drawing& d, std::size_t maxNesting, Error cycleError) {
    std::unordered_map<std::string, std::size_t> index;
    // emplace keeps the first of two blocks with the same name.
    for (std::size_t i = 0; i < d.blocks.size(); ++i) index.emplace(Upper(d.blocks[i].name), i);
    std::vector<std::vector<std::size_t>> uses(d.blocks.size());
    for (std::size_t i = 0; i < d.blocks.size(); ++i)
        for (const Entity& e : d.blocks[i].entities)
            if (auto* ins = std::get_if<Insert>(&e.geometry)) {
                auto it = index.find(Upper(ins->block));
                // One entry for each insert, so a block used twice appears twice, which does not
                // disturb the walk. Names without a block are left out, as they add no depth.
                if (it != index.end()) uses[i].push_back(it->second);
            }
    // Iterative depth-first walk: 0 unvisited, 1 on the path, 2 done.
    std::vector<int> state(d.blocks.size(), 0);
    std::vector<std::size_t> depth(d.blocks.size(), 0);
    for (std::size_t root = 0; root < d.blocks.size(); ++root) {
        if (state[root]) continue;
        std::vector<std::pair<std::size_t, std::size_t>> stack{{root, 0}};
        state[root] = 1;
        while (!stack.empty()) {
            // These are references into the stack, and push_back may move it. Neither is touched
            // again after the push, and the loop fetches them anew.
            auto& [b, next] = stack.back();
            if (next < uses[b].size()) {
                std::size_t c = uses[b][next++];
                // State 1 means that c already lies on the path down to b and so encloses it. If A
                // holds B and B holds A, this is met while going through B's inserts.
                if (state[c] == 1) return Fail(cycleError, "block \"" + d.blocks[c].name + "\" contains itself");
                if (state[c] == 0) {
                    state[c] = 1;
                    stack.push_back({c, 0});
                }
                continue;
            }
            std::size_t deepest = 0;
            // All blocks used by b are finished by now, so their depths are final. A block without
            // inserts has depth 0, and one that holds it has depth 1.
            for (std::size_t c : uses[b]) deepest = std::max(deepest, depth[c] + 1);
            depth[b] = deepest;
            // Validate passes Error::Damaged and gets TooLarge for deep nesting. WriteCheck passes
            // the largest possible limit, which cannot be exceeded, so for it only cycles count.
            if (deepest > maxNesting)
                return Fail(cycleError == Error::Invalid ? Error::Invalid : Error::TooLarge,
                            "blocks nested more than " + std::to_string(maxNesting) + " deep");
            state[b] = 2;
            stack.pop_back();
        }
    }
    return {};
}

Status Validate(Drawing& d, const Limits& lim) {
    // One block per name; references to missing blocks go.
    std::set<std::string> names;
    std::vector<Block> blocks;
    for (Block& b : d.blocks) {
        // The first block of a name stays. Later ones are counted and their contents go with them.
        if (names.insert(Upper(b.name)).second) {
            blocks.push_back(std::move(b));
        } else {
            ++d.skipped["duplicate BLOCK"];
        }
    }
    d.blocks = std::move(blocks);
    ForEachContainer(d, [&](std::vector<Entity>& v) {
        // The set of names is complete before this runs, since an insert may refer to a block that
        // stands later in the file.
        auto gone = std::remove_if(v.begin(), v.end(), [&](const Entity& e) {
            auto* ins = std::get_if<Insert>(&e.geometry);
            return ins && !names.count(Upper(ins->block));
        });
        d.skipped["INSERT of a missing block"] += static_cast<std::size_t>(v.end() - gone);
        v.erase(gone, v.end());
    });
    // The += above creates the entry even when nothing was removed, so an empty one is taken out
    // again.
    if (d.skipped["INSERT of a missing block"] == 0) d.skipped.erase("INSERT of a missing block");
    return CheckNesting(d, lim.maxNesting, Error::Damaged);
}

// A streambuf over the scanned text, so dxflib reads it without another copy.
struct ViewBuf : std::streambuf {
    // Sets the read area to the whole string, and the base class reports the end after it. The
    // string has to outlive the buffer and stay unchanged.
    explicit ViewBuf(std::string& s) { setg(s.data(), s.data(), s.data() + s.size()); }
};

// dxflib keeps a static line counter: one reader at a time.
std::mutex& DxflibMutex() {
    static std::mutex m;
    return m;
}

// ---- writing ------------------------------------------------------------------------------

// A dxflib writer into memory: dxflib's writing calls take its file writer, whose output
// calls are virtual; these put the groups into a string instead (the file writer's own
// stream is never opened).
class MemoryWriter final : public DL_WriterA {
public:
    MemoryWriter(std::string& out, DL_Codes::version v) : DL_WriterA("", v), out_(out) {}

    void dxfReal(int gc, double value) const override {
        char buf[64];
        if (value == 0) value = 0;  // no "-0"
        // to_chars writes the shortest text that reads back as the same double, with a point
        // whatever the locale. 0.1 comes out as "0.1".
        auto r = std::to_chars(buf, buf + sizeof buf, value);
        Group(gc, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }
    void dxfInt(int gc, int value) const override { Group(gc, std::to_string(value)); }
    void dxfHex(int gc, int value) const override {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
        Group(gc, buf);
    }
    void dxfString(int gc, const char* value) const override { Group(gc, value ? value : ""); }
    void dxfString(int gc, const std::string& value) const override { Group(gc, value); }

private:
    void Group(int gc, std::string_view value) const {
        char code[8];
        // The code is padded to three columns, as is usual in DXF. A four-digit code simply runs
        // wider and still fits the buffer.
        std::snprintf(code, sizeof code, "%3d\n", gc);
        out_ += code;
        out_ += value;
        out_ += '\n';
    }
    std::string& out_;
};

bool Finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A character as the file holds it: Windows-1252 (the code page the file names), others
// as "\U+XXXX".
void AppendEncoded(std::string& out, char32_t c) {
    if (unsigned char b = ToCp1252(c)) {
        out += static_cast<char>(b);
    } else {
        AppendUnicodeEscape(out, c);
    }
}

std::string EncodeName(std::string_view s) {
    if (Ascii(s)) return std::string(s);
    std::string out;
    // "Ü" becomes the single byte 0xDC, while "Ω", which Windows-1252 lacks, becomes "\U+03A9".
    // Decoder and ResolveUnicodeEscapes together undo both.
    for (wchar_t c : qn::FromUtf8(s)) AppendEncoded(out, static_cast<char32_t>(c));
    return out;
}

// The pieces of a text's encoding, each an indivisible unit (a character or an escape).
std::vector<std::string> EncodeTextUnits(std::string_view s, bool mtext) {
    // Percent signs are escaped only if two stand together. "50%" stays as it is, while both signs
    // of "a%%b" are written as "%%%", which ResolvePercentCodes turns back into one sign each.
    const bool percent = s.find("%%") != std::string_view::npos;
    std::vector<std::string> units;
    for (wchar_t wc : qn::FromUtf8(s)) {
        const char32_t c = static_cast<char32_t>(wc);
        std::string u;
        if (c == '%' && percent) {
            u = "%%%";
        } else if (mtext && c == '\n') {
            u = "\\P";
        } else if (mtext && (c == '\\' || c == '{' || c == '}')) {
            // PlainMText would otherwise take these three for formatting and drop them.
            u = std::string("\\") + static_cast<char>(c);
        } else if (c >= 0x80) {
            AppendEncoded(u, c);
        } else {
            u = static_cast<char>(c);
        }
        units.push_back(std::move(u));
    }
    return units;
}

// Measures the form used for TEXT and ATTRIB, without MTEXT's escapes.
std::size_t EncodedTextSize(std::string_view s) {
    std::size_t n = 0;
    for (const auto& u : EncodeTextUnits(s, false)) n += u.size();
    return n;
}

// Checks what the writer relies on; the first problem is reported.
class WriteCheck {
public:
    explicit WriteCheck(const Drawing& d) : d_(d) {}

    Status Run() {
        CheckTable(d_.layers, "layer");
        CheckTable(d_.lineTypes, "line type");
        CheckTable(d_.textStyles, "text style");
        CheckTable(d_.blocks, "block");
        // All names are gathered before any entity is looked at, because an insert may name a
        // block further down the list.
        for (const Block& b : d_.blocks) blockNames_.insert(Upper(b.name));
        for (const Block& b : d_.blocks) {
            std::string u = Upper(b.name);
            // Writer puts the space blocks in itself, and Reader drops the contents of blocks with
            // these names.
            if (u == "*MODEL_SPACE" || u.rfind("*PAPER_SPACE", 0) == 0) Bad("block name \"" + b.name + "\" is reserved");
            Num(b.basePoint);
        }
        for (const LineType& t : d_.lineTypes) {
            CheckText(t.description, false);
            for (double v : t.dashes) Num(v);
        }
        for (const TextStyle& t : d_.textStyles) Num(t.height), Num(t.widthFactor), Num(t.obliqueAngle), CheckText(t.font, false);
        for (const Layer& l : d_.layers) Num(l.lineWidth), NameOk(l.lineType, "line type");
        if (d_.insertionBase) Num(*d_.insertionBase);
        ForEachContainer(d_, [&](const std::vector<Entity>& v) {
            for (const Entity& e : v) CheckEntity(e);
        });
        // Comes last, when block names are known to be unique and each insert has its block, so
        // the walk covers the whole structure.
        if (status_) status_ = CheckNesting(d_, std::numeric_limits<std::size_t>::max(), Error::Invalid);
        return status_;
    }

private:
    void Bad(std::string message) {
        // Only the first problem is kept. Checks go on after it, but their messages are dropped.
        if (status_) status_ = Fail(Error::Invalid, std::move(message));
    }
    void Num(double v) {
        if (!std::isfinite(v)) Bad("a number is not finite");
    }
    void Num(const Point& p) {
        if (!Finite(p)) Bad("a point is not finite");
    }
    void CheckText(const std::string& s, bool lineBreaks) {
        if (!ValidUtf8(s)) return Bad("text is not UTF-8");
        for (char c : s) {
            unsigned char u = static_cast<unsigned char>(c);
            // A raw line break would end the value early and shift the groups after it. It is
            // allowed only for text entities, which then go out as MTEXT with "\P" in its place.
            if ((u < 0x20 && u != '\t' && !(lineBreaks && u == '\n')) || u == 0x7F) return Bad("text holds a control character");
        }
    }
    void NameOk(const std::string& name, const char* what) {
        if (!status_) return;
        if (name.empty()) return Bad(std::string("empty ") + what + " name");
        CheckText(name, false);
        // Measured as it will be written: a character outside Windows-1252 takes 7 bytes, or 14
        // beyond the first plane. Scan refuses longer lines when the file is read back.
        if (status_ && EncodeName(name).size() > kMaxLine) Bad("name too long");
        // status_ was good on entry, so any message now comes from this name and gets the prefix
        // once.
        if (!status_) status_.message = std::string(what) + " name \"" + name + "\": " + status_.message;
    }
    template <class T>
    void CheckTable(const std::vector<T>& table, const char* what) {
        std::set<std::string> seen;
        for (const T& r : table) {
            NameOk(r.name, what);
            // Names that differ only in ASCII case count as the same, as they do in FindLayer and
            // FindBlock.
            if (!seen.insert(Upper(r.name)).second) Bad(std::string("two ") + what + "s named \"" + r.name + "\"");
        }
    }
    void TextOk(const drawing::Text& t, bool lineBreaks) {
        Num(t.position), Num(t.height), Num(t.rotation), Num(t.widthFactor), Num(t.wrapWidth);
        CheckText(t.text, lineBreaks);
        NameOk(t.style, "text style");
    }
    void CheckEntity(const drawing::Entity& e) {
        NameOk(e.attributes.layer, "layer");
        NameOk(e.attributes.lineType, "line type");
        Num(e.attributes.lineWidth), Num(e.attributes.lineTypeScale);
        // Each branch exists only for the geometry type it names, so members of the other types
        // need not compile.
        std::visit(
            [&](const auto& g) {
                using G = std::decay_t<decltype(g)>;
                if constexpr (std::is_same_v<G, Line>) {
                    Num(g.start), Num(g.end);
                } else if constexpr (std::is_same_v<G, Arc>) {
                    Num(g.center), Num(g.radius), Num(g.startAngle), Num(g.endAngle);
                } else if constexpr (std::is_same_v<G, Circle>) {
                    Num(g.center), Num(g.radius);
                } else if constexpr (std::is_same_v<G, drawing::Ellipse>) {
                    Num(g.center), Num(g.majorAxis), Num(g.ratio), Num(g.startParam), Num(g.endParam);
                } else if constexpr (std::is_same_v<G, drawing::Polyline>) {
                    Num(g.elevation);
                    for (const Vertex& v : g.vertices) Num(v.x), Num(v.y), Num(v.bulge);
                } else if constexpr (std::is_same_v<G, drawing::Text>) {
                    TextOk(g, true);
                } else if constexpr (std::is_same_v<G, Insert>) {
                    Num(g.position), Num(g.xScale), Num(g.yScale), Num(g.zScale), Num(g.rotation);
                    Num(g.columnSpacing), Num(g.rowSpacing);
                    if (g.columns < 1 || g.rows < 1) Bad("block reference with no columns or rows");
                    if (!blockNames_.count(Upper(g.block))) Bad("block reference to a missing block \"" + g.block + "\"");
                    for (const Attribute& a : g.attributes) {
                        NameOk(a.tag, "attribute tag");
                        TextOk(a.text, false);
                        // An attribute cannot be split over several groups the way MTEXT can, so
                        // its encoded text has to fit one line.
                        if (status_ && EncodedTextSize(a.text.text) > kMaxLine) Bad("attribute text too long");
                    }
                } else if constexpr (std::is_same_v<G, Solid>) {
                    if (g.corners.size() < 3 || g.corners.size() > 4) Bad("solid without three or four corners");
                    for (const Point& p : g.corners) Num(p);
                } else if constexpr (std::is_same_v<G, drawing::Hatch>) {
                    Num(g.patternAngle), Num(g.patternScale);
                    // Writer names a solid fill "SOLID" whatever the pattern says, so the pattern
                    // matters only for the others.
                    if (!g.solid) NameOk(g.pattern, "hatch pattern");
                    for (const HatchLoop& l : g.loops) {
                        for (const Vertex& v : l.vertices) Num(v.x), Num(v.y), Num(v.bulge);
                        for (const HatchEdge& h : l.edges) {
                            Num(h.start), Num(h.end), Num(h.center), Num(h.majorAxis);
                            Num(h.radius), Num(h.ratio), Num(h.startAngle), Num(h.endAngle);
                        }
                    }
                }
            },
            e.geometry);
    }

    const Drawing& d_;
    Status status_;
    std::set<std::string> blockNames_;
};

// For an RGB colour this is only the nearest index. TrueColorFor supplies the exact value beside
// it, and a reader that knows only indexes still gets a similar colour.
int AciFor(const Color& c) {
    switch (c.kind) {
    case Color::Kind::ByLayer: return 256;
    case Color::Kind::ByBlock: return 0;
    case Color::Kind::Foreground: return 7;
    case Color::Kind::Rgb: return NearestIndexedColor(c.rgb);
    }
    return 256;
}

int TrueColorFor(const Color& c) {
    if (c.kind != Color::Kind::Rgb) return -1;
    // The drawing has red in the lowest byte and DXF in the highest, so the order is turned round:
    // red 255, green 128, blue 0 gives 0xFF8000.
    return static_cast<int>(std::uint32_t{c.Red()} << 16 | std::uint32_t{c.Green()} << 8 | c.Blue());
}

// Writes a drawing that WriteCheck has passed, section by section in the order DXF expects.
// CollectTables completes the tables before any of them is written. Simple entities go through
// dxflib's own calls; for the rest the groups are put out one at a time, so their order in the
// Write methods is the order in the file.
class Writer {
public:
    Writer(const Drawing& d, std::string& out) : d_(d), dw_(out, DL_Codes::AC1015) {}

    void Run() {
        CollectTables();
        // Leaves the header section open, so more variables can follow until sectionEnd closes it.
        dxf_.writeHeader(dw_);
        dw_.dxfString(9, "$DWGCODEPAGE");
        // Has to match what AppendEncoded writes. The version is older than AC1021, so a reader
        // interprets the bytes by this code page.
        dw_.dxfString(3, "ANSI_1252");
        if (d_.insertionBase) {
            dw_.dxfString(9, "$INSBASE");
            dw_.coord(10, d_.insertionBase->x, d_.insertionBase->y, d_.insertionBase->z);
        }
        dw_.sectionEnd();

        dw_.sectionTables();
        dxf_.writeVPort(dw_);
        WriteLineTypes();
        WriteLayers();
        WriteStyles();
        dxf_.writeView(dw_);
        dxf_.writeUcs(dw_);
        dw_.tableAppid(1);
        dxf_.writeAppid(dw_, "ACAD");
        dw_.tableEnd();
        // Has to follow WriteStyles, which sets the handle that this table refers to.
        WriteDimStyle();
        // This call opens the table with the records of the space blocks. The named blocks add one
        // record each before tableEnd closes it.
        dxf_.writeBlockRecord(dw_);
        for (const Block& b : d_.blocks) dxf_.writeBlockRecord(dw_, EncodeName(b.name));
        dw_.tableEnd();
        dw_.sectionEnd();

        dw_.sectionBlocks();
        // The space blocks have to exist but stay empty, since the model space entities go into
        // the entities section.
        for (const char* space : {"*Model_Space", "*Paper_Space", "*Paper_Space0"}) {
            dxf_.writeBlock(dw_, DL_BlockData(space, 0, 0.0, 0.0, 0.0));
            dxf_.writeEndBlock(dw_, space);
        }
        for (const Block& b : d_.blocks) {
            std::string name = EncodeName(b.name);
            dxf_.writeBlock(dw_, DL_BlockData(name, 0, b.basePoint.x, b.basePoint.y, b.basePoint.z));
            for (const Entity& e : b.entities) WriteEntity(e);
            dxf_.writeEndBlock(dw_, name);
        }
        dw_.sectionEnd();

        dw_.sectionEntities();
        for (const Entity& e : d_.entities) WriteEntity(e);
        dw_.sectionEnd();

        dxf_.writeObjects(dw_);
        dxf_.writeObjectsEnd(dw_);
        dw_.dxfEOF();
    }

private:
    // The table records, with what the entities name and the tables lack.
    void CollectTables() {
        layers_ = d_.layers;
        // DXF expects layer "0" in each file, so it is put in front when the drawing has none.
        if (!d_.FindLayer("0")) layers_.insert(layers_.begin(), Layer{"0"});
        lineTypes_ = d_.lineTypes;
        styles_ = d_.textStyles;
        // The built-in line types start out as known, because WriteLineTypes writes them without
        // being asked.
        std::set<std::string> layerNames, lineTypeNames{kLineTypeByLayer, kLineTypeByBlock, kLineTypeContinuous}, styleNames;
        for (const Layer& l : layers_) layerNames.insert(Upper(l.name));
        for (const LineType& t : lineTypes_) lineTypeNames.insert(Upper(t.name));
        for (const TextStyle& t : styles_) styleNames.insert(Upper(t.name));
        auto needLineType = [&](const std::string& n) {
            // insert reports true only for a name not met before, so each missing name gets one
            // record. Without dashes it is drawn as a solid line.
            if (lineTypeNames.insert(Upper(n)).second) lineTypes_.push_back({n, "", {}});
        };
        auto needStyle = [&](const std::string& n) {
            // The added style uses the font "txt" and otherwise the defaults of TextStyle.
            if (styleNames.insert(Upper(n)).second) styles_.push_back({n, "txt"});
        };
        auto needLayer = [&](const std::string& n) {
            if (layerNames.insert(Upper(n)).second) layers_.push_back(Layer{n});
        };
        needStyle("Standard");
        for (std::size_t i = 0; i < layers_.size(); ++i) needLineType(layers_[i].lineType);
        ForEachContainer(d_, [&](const std::vector<Entity>& v) {
            for (const Entity& e : v) {
                needLayer(e.attributes.layer);
                needLineType(e.attributes.lineType);
                if (auto* t = std::get_if<drawing::Text>(&e.geometry)) needStyle(t->style);
                if (auto* ins = std::get_if<Insert>(&e.geometry))
                    for (const Attribute& a : ins->attributes) needStyle(a.text.style);
            }
        });
    }

    void WriteLineTypes() {
        dw_.tableLinetypes(static_cast<int>(3 + lineTypes_.size()));
        dxf_.writeLinetype(dw_, DL_LinetypeData("BYBLOCK", "", 0, 0, 0.0));
        dxf_.writeLinetype(dw_, DL_LinetypeData("BYLAYER", "", 0, 0, 0.0));
        dxf_.writeLinetype(dw_, DL_LinetypeData("CONTINUOUS", "Solid line", 0, 0, 0.0));
        for (const LineType& t : lineTypes_) {
            if (SameName(t.name, kLineTypeContinuous)) continue;
            // A copy, because dxflib wants a pointer to non-const dashes.
            std::vector<double> dashes = t.dashes;
            double length = 0;
            // Gaps are stored as negative lengths, so the pattern length adds absolute values: a
            // dash of 5 and a gap of -2.5 make 7.5.
            for (double v : dashes) length += std::fabs(v);
            dxf_.writeLinetype(dw_, DL_LinetypeData(EncodeName(t.name), EncodeName(t.description), 0,
                                                    static_cast<int>(dashes.size()), length, dashes.data()));
        }
        dw_.tableEnd();
    }

    void WriteLayers() {
        dw_.tableLayers(static_cast<int>(layers_.size()));
        for (const Layer& l : layers_) {
            int aci = l.color.kind == Color::Kind::Rgb ? NearestIndexedColor(l.color.rgb) : 7;
            int flags = (l.frozen ? 1 : 0) | (l.locked ? 4 : 0);
            // A minus sign on the index switches the layer off, as addLayer reads it. The index is
            // at least 1 here, so the sign is not lost on a zero.
            DL_Attributes a("", l.on ? aci : -aci, TrueColorFor(l.color), LineWeightToDxf(l.lineWidth), EncodeName(l.lineType));
            dxf_.writeLayer(dw_, DL_LayerData(EncodeName(l.name), flags), a);
        }
        dw_.tableEnd();
    }

    void WriteStyles() {
        dw_.tableStyle(static_cast<int>(styles_.size()));
        for (const TextStyle& s : styles_) {
            dw_.dxfString(0, "STYLE");
            // handle writes the group and returns the number it used. The one of "Standard" is
            // kept for WriteDimStyle; CollectTables makes sure that such a style exists.
            unsigned long h = dw_.handle();
            if (SameName(s.name, "Standard")) standardStyle_ = h;
            dw_.dxfString(100, "AcDbSymbolTableRecord");
            dw_.dxfString(100, "AcDbTextStyleTableRecord");
            dw_.dxfString(2, EncodeName(s.name));
            dw_.dxfInt(70, 0);
            dw_.dxfReal(40, s.height);
            dw_.dxfReal(41, s.widthFactor);
            dw_.dxfReal(50, Deg(s.obliqueAngle));
            dw_.dxfInt(71, 0);
            // This group is the height last used. A style without a fixed height has 0, and 2.5
            // stands in for it.
            dw_.dxfReal(42, s.height > 0 ? s.height : 2.5);
            dw_.dxfString(3, EncodeName(s.font));
            dw_.dxfString(4, "");
        }
        dw_.tableEnd();
    }

    void WriteDimStyle() {
        dw_.dxfString(0, "TABLE");
        dw_.dxfString(2, "DIMSTYLE");
        dw_.dxfHex(5, 0xA);
        dw_.dxfString(100, "AcDbSymbolTable");
        dw_.dxfInt(70, 1);
        dw_.dxfString(100, "AcDbDimStyleTable");
        dw_.dxfInt(71, 0);
        dw_.dxfString(0, "DIMSTYLE");
        dw_.dxfHex(105, 0x27);
        dw_.dxfString(100, "AcDbSymbolTableRecord");
        dw_.dxfString(100, "AcDbDimStyleTableRecord");
        dw_.dxfString(2, "Standard");
        dw_.dxfInt(70, 0);
        // Links the dimension style to its text style by handle, not by name.
        dw_.dxfHex(340, static_cast<int>(standardStyle_));
        dw_.dxfString(0, "ENDTAB");
    }

    DL_Attributes Attr(const drawing::Attributes& a) {
        DL_Attributes r(EncodeName(a.layer), AciFor(a.color), TrueColorFor(a.color), LineWeightToDxf(a.lineWidth),
                        EncodeName(a.lineType));
        r.setLinetypeScale(a.lineTypeScale);
        return r;
    }

    // Begins an entity whose groups are written here and not by dxflib. The groups of the subclass
    // have to follow directly, before another entity is begun.
    void Head(const char* type, const drawing::Attributes& a, const char* subclass) {
        dw_.entity(type);
        dw_.dxfString(100, "AcDbEntity");
        dw_.entityAttributes(Attr(a));
        dw_.dxfString(100, subclass);
    }

    void WriteEntity(const Entity& e) {
        // The overload is picked by the type the variant holds, so a new kind of geometry needs
        // its own Write.
        std::visit([&](const auto& g) { Write(e.attributes, g); }, e.geometry);
    }

    void Write(const drawing::Attributes& a, const Line& l) {
        dxf_.writeLine(dw_, DL_LineData(l.start.x, l.start.y, l.start.z, l.end.x, l.end.y, l.end.z), Attr(a));
    }
    void Write(const drawing::Attributes& a, const Arc& c) {
        // The drawing holds radians and ARC wants degrees. Ellipse parameters stay in radians in
        // the file and are passed on unchanged.
        dxf_.writeArc(dw_, DL_ArcData(c.center.x, c.center.y, c.center.z, c.radius, Deg(c.startAngle), Deg(c.endAngle)), Attr(a));
    }
    void Write(const drawing::Attributes& a, const Circle& c) {
        dxf_.writeCircle(dw_, DL_CircleData(c.center.x, c.center.y, c.center.z, c.radius), Attr(a));
    }
    void Write(const drawing::Attributes& a, const drawing::Ellipse& e) {
        dxf_.writeEllipse(dw_,
                          DL_EllipseData(e.center.x, e.center.y, e.center.z, e.majorAxis.x, e.majorAxis.y, e.majorAxis.z,
                                         e.ratio, e.startParam, e.endParam),
                          Attr(a));
    }
    void Write(const drawing::Attributes& a, const drawing::Polyline& p) {
        Head("LWPOLYLINE", a, "AcDbPolyline");
        // The count has to stand before the first vertex; Scan insists on it when the file is read
        // back.
        dw_.dxfInt(90, static_cast<int>(p.vertices.size()));
        dw_.dxfInt(70, p.closed ? 1 : 0);
        if (p.elevation != 0) dw_.dxfReal(38, p.elevation);
        for (const Vertex& v : p.vertices) {
            dw_.dxfReal(10, v.x);
            dw_.dxfReal(20, v.y);
            // A bulge belongs to the vertex whose coordinates were written last, so it follows
            // them. Zero is the default and is left out.
            if (v.bulge != 0) dw_.dxfReal(42, v.bulge);
        }
    }
    void Write(const drawing::Attributes& a, const Solid& s) {
        const auto& c = s.corners;
        // Outline order 1, 2, 3, 4 is stored as 1, 2, 4, 3; a triangle repeats its last.
        const Point& p3 = c.size() == 4 ? c[3] : c[2];
        const Point& p4 = c[2];
        dxf_.writeSolid(dw_, DL_SolidData(c[0].x, c[0].y, c[0].z, c[1].x, c[1].y, c[1].z, p3.x, p3.y, p3.z, p4.x, p4.y, p4.z),
                        Attr(a));
    }

    void Write(const drawing::Attributes& a, const drawing::Text& t) {
        std::vector<std::string> units = EncodeTextUnits(t.text, false);
        std::size_t bytes = 0;
        for (const auto& u : units) bytes += u.size();
        // TEXT has no line breaks and no wrap width, and one group takes at most kChunk bytes. Any
        // of the three reasons is enough to write MTEXT instead.
        if (t.text.find('\n') != std::string::npos || t.wrapWidth > 0 || bytes > kChunk)
            WriteMText(a, t);
        else
            WriteLineText("TEXT", a, t, nullptr);
    }

    // TEXT or ATTRIB (with a tag).
    void WriteLineText(const char* type, const drawing::Attributes& a, const drawing::Text& t, const std::string* tag) {
        Head(type, a, "AcDbText");
        dw_.coord(10, t.position.x, t.position.y, t.position.z);
        dw_.dxfReal(40, t.height);
        std::string text;
        for (const auto& u : EncodeTextUnits(t.text, false)) text += u;
        dw_.dxfString(1, text);
        dw_.dxfReal(50, Deg(t.rotation));
        dw_.dxfReal(41, t.widthFactor);
        dw_.dxfString(7, EncodeName(t.style));
        const int h = static_cast<int>(t.hAlign), v = static_cast<int>(t.vAlign);
        dw_.dxfInt(72, h);
        // The anchor is repeated as the alignment point, because MakeText, like DXF readers in
        // general, uses that one unless the text is left-aligned on the baseline.
        if (h != 0 || v != 0) dw_.coord(11, t.position.x, t.position.y, t.position.z);
        if (tag) {
            dw_.dxfString(100, "AcDbAttribute");
            dw_.dxfString(2, EncodeName(*tag));
            dw_.dxfInt(70, 0);
            // Vertical alignment is group 74 in an attribute but 73 in a text.
            dw_.dxfInt(74, v);
        } else {
            dw_.dxfString(100, "AcDbText");
            dw_.dxfInt(73, v);
        }
    }

    void WriteMText(const drawing::Attributes& a, const drawing::Text& t) {
        Head("MTEXT", a, "AcDbMText");
        dw_.coord(10, t.position.x, t.position.y, t.position.z);
        dw_.dxfReal(40, t.height);
        dw_.dxfReal(41, t.wrapWidth);
        // MTEXT has no baseline alignment, so that case shares the bottom row. Middle with column
        // 2 gives 1 * 3 + 2 + 1 = 6, which addMText takes apart again.
        const int row = t.vAlign == VAlign::Top ? 0 : t.vAlign == VAlign::Middle ? 1 : 2;
        dw_.dxfInt(71, row * 3 + static_cast<int>(t.hAlign) + 1);
        dw_.dxfInt(72, 1);
        std::vector<std::string> units = EncodeTextUnits(t.text, true);
        if (t.widthFactor != 1) {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, t.widthFactor);
            // MTEXT has no group for a width factor, so it goes in as a leading "\W" code that
            // PlainMText recognises. Added as one unit, it cannot be split.
            units.insert(units.begin(), "\\W" + std::string(buf, r.ptr) + ";");
        }
        std::vector<std::string> chunks(1);
        for (const auto& u : units) {
            // Starts a new piece when the unit would not fit, so no character or escape is cut in
            // two. A unit is far shorter than a piece and fits an empty one.
            if (chunks.back().size() + u.size() > kChunk) chunks.emplace_back();
            chunks.back() += u;
        }
        // All pieces but the last use code 3 and the last uses code 1. There is at least one
        // piece, so an empty text still gets its group 1.
        for (std::size_t i = 0; i + 1 < chunks.size(); ++i) dw_.dxfString(3, chunks[i]);
        dw_.dxfString(1, chunks.back());
        dw_.dxfString(7, EncodeName(t.style));
        // The rotation is written as a direction vector, which addMText turns back into an angle
        // with atan2.
        dw_.coord(11, std::cos(t.rotation), std::sin(t.rotation), 0);
    }

    void Write(const drawing::Attributes& a, const Insert& in) {
        Head("INSERT", a, "AcDbBlockReference");
        // Announces that ATTRIB records follow, closed by the SEQEND below. Both are left out for
        // an insert without attributes.
        if (!in.attributes.empty()) dw_.dxfInt(66, 1);
        dw_.dxfString(2, EncodeName(in.block));
        dw_.coord(10, in.position.x, in.position.y, in.position.z);
        dw_.dxfReal(41, in.xScale);
        dw_.dxfReal(42, in.yScale);
        dw_.dxfReal(43, in.zScale);
        dw_.dxfReal(50, Deg(in.rotation));
        // A single insert is the default, so the array groups are written only for a real array.
        if (in.columns != 1 || in.rows != 1) {
            dw_.dxfInt(70, in.columns);
            dw_.dxfInt(71, in.rows);
            dw_.dxfReal(44, in.columnSpacing);
            dw_.dxfReal(45, in.rowSpacing);
        }
        if (in.attributes.empty()) return;
        // Attributes have no layer or colour of their own in the drawing and take those of their
        // insert.
        for (const Attribute& at : in.attributes) WriteLineText("ATTRIB", a, at.text, &at.tag);
        dw_.entity("SEQEND");
        dw_.dxfString(100, "AcDbEntity");
        dw_.dxfString(8, EncodeName(a.layer));
    }

    void Write(const drawing::Attributes& a, const drawing::Hatch& h) {
        DL_HatchData data(static_cast<int>(h.loops.size()), h.solid, h.patternScale, Deg(h.patternAngle),
                          EncodeName(h.solid ? std::string("SOLID") : h.pattern));
        DL_Attributes attr = Attr(a);
        dxf_.writeHatch1(dw_, data, attr);
        for (const HatchLoop& l : h.loops) {
            // A loop without edges holds a polyline, which is written group by group. Loops with
            // edges go through dxflib below.
            if (l.edges.empty()) {
                dw_.dxfInt(92, 2 | 1);  // a polyline, outermost
                dw_.dxfInt(72, 1);      // with bulges
                dw_.dxfInt(73, 1);      // closed
                dw_.dxfInt(93, static_cast<int>(l.vertices.size()));
                for (const Vertex& v : l.vertices) {
                    dw_.dxfReal(10, v.x);
                    dw_.dxfReal(20, v.y);
                    // Written even when it is zero, because the flag above has announced a bulge
                    // for each vertex.
                    dw_.dxfReal(42, v.bulge);
                }
                // No source objects are linked to this loop.
                dw_.dxfInt(97, 0);
                continue;
            }
            // The number of edges stands in the loop's head, ahead of the edges, so each edge in
            // the list has to be written.
            DL_HatchLoopData loop(static_cast<int>(l.edges.size()));
            dxf_.writeHatchLoop1(dw_, loop);
            for (const HatchEdge& e : l.edges) {
                switch (e.kind) {
                case HatchEdge::Kind::Line:
                    dxf_.writeHatchEdge(dw_, DL_HatchEdgeData(e.start.x, e.start.y, e.end.x, e.end.y));
                    break;
                case HatchEdge::Kind::Arc:
                    dxf_.writeHatchEdge(dw_, DL_HatchEdgeData(e.center.x, e.center.y, e.radius, e.startAngle, e.endAngle,
                                                              e.counterClockwise));
                    break;
                case HatchEdge::Kind::Ellipse:
                    dxf_.writeHatchEdge(dw_, DL_HatchEdgeData(e.center.x, e.center.y, e.majorAxis.x, e.majorAxis.y, e.ratio,
                                                              e.startAngle, e.endAngle, e.counterClockwise));
                    break;
                }
            }
            // Closes what writeHatchLoop1 began, so the edges have to come between the two calls.
            dxf_.writeHatchLoop2(dw_, loop);
        }
        // Writes the pattern data that follows the last loop.
        dxf_.writeHatch2(dw_, data, attr);
    }

    const Drawing& d_;
    DL_Dxf dxf_;
    MemoryWriter dw_;
    // These three are the drawing's tables completed by CollectTables. They are what gets written,
    // not the tables in d_.
    std::vector<Layer> layers_;
    std::vector<LineType> lineTypes_;
    std::vector<TextStyle> styles_;
    unsigned long standardStyle_ = 0;
};

}  // namespace

// Index 0 stands for "by block" and has no colour, so it gives 0, as does anything beyond 255.
std::uint32_t IndexedColor(int index) {
    if (index < 1 || index > 255) return 0;
    return Palette()[index];
}

// Picks the index with the smallest squared distance over red, green and blue. The first of equals
// stays, and an exact match ends the search at once, so pure red gives 1.
int NearestIndexedColor(std::uint32_t rgb) {
    auto part = [](std::uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xFF); };
    int best = 1;
    long bestDistance = -1;
    for (int i = 1; i < 256; ++i) {
        // Index 7 would be read back as the foreground colour and not as white. Pure white gets
        // 255 instead, the last grey.
        if (i == 7) continue;
        std::uint32_t p = Palette()[i];
        long d = 0;
        for (int s : {0, 8, 16}) {
            // The difference may be negative, so both parts are signed. The sum stays below
            // 200000.
            long diff = part(p, s) - part(rgb, s);
            d += diff * diff;
        }
        if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
        if (d == 0) break;
    }
    return best;
}

Status Read(std::string_view text, Drawing* out, const Limits& limits) {
    // *out is assigned only at the very end, so a failed read leaves the caller's drawing as it
    // was.
    if (!out) return Fail(Error::Invalid, "no drawing to read into");
    try {
        Scanned scanned;
        if (Status s = Scan(text, limits, &scanned); !s) return s;
        Decoder decoder(scanned.version, scanned.codePage);
        Drawing d;
        Reader reader(d, limits, decoder);
        {
            // Covers only dxflib's own parsing. Scanning and validation may run in several threads
            // at once.
            std::lock_guard<std::mutex> lock(DxflibMutex());
            ViewBuf buf(scanned.stream);
            std::istream in(&buf);
            DL_Dxf dxf;
            dxf.in(in, &reader);
        }
        // Has to come before Validate, since the last polyline or hatch may enter the drawing only
        // here.
        reader.Finish();
        if (!reader.status()) return reader.status();
        if (Status s = Validate(d, limits); !s) return s;
        *out = std::move(d);
        return {};
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, so that lack of memory gets an error
        // code of its own.
        return Fail(Error::TooLarge, "out of memory");
    } catch (const std::exception& e) {
        return Fail(Error::Damaged, e.what());
    }
}

Status ReadFile(const std::string& path, Drawing* out, const Limits& limits) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return Fail(Error::File, path + ": " + ec.message());
    // Compared before the buffer is made, so an oversized file costs no memory. Read applies the
    // same limit again to the bytes.
    if (size > limits.maxBytes) return Fail(Error::TooLarge, path + ": larger than " + std::to_string(limits.maxBytes) + " bytes");
    std::ifstream f(path, std::ios::binary);
    if (!f) return Fail(Error::File, path + ": cannot be opened");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // If the file has shrunk since its size was taken, fewer bytes arrive and the read is refused.
    if (static_cast<std::size_t>(f.gcount()) != bytes.size()) return Fail(Error::File, path + ": cannot be read");
    return Read(bytes, out, limits);
}

Status Write(const Drawing& drawing, std::string* out) {
    if (!out) return Fail(Error::Invalid, "no text to write into");
    try {
        // The whole drawing is checked before the first group is written, so Writer can rely on
        // finite numbers, unique names and existing blocks.
        if (Status s = WriteCheck(drawing).Run(); !s) return s;
        std::string text;
        // Goes into a local string, so *out keeps its old content when something throws on the
        // way.
        Writer(drawing, text).Run();
        *out = std::move(text);
        return {};
    } catch (const std::bad_alloc&) {
        return Fail(Error::TooLarge, "out of memory");
    } catch (const std::exception& e) {
        return Fail(Error::Invalid, e.what());
    }
}

// Writes a temporary file beside the target and then renames it, so the target holds either its
// old content or the complete new one. The text is made first, and a drawing that fails its checks
// touches no file.
Status WriteFile(const Drawing& drawing, const std::string& path) {
    std::string text;
    if (Status s = Write(drawing, &text); !s) return s;
    namespace fs = std::filesystem;
    fs::path target(path);
    static std::atomic<unsigned> serial{0};
    fs::path temp = target;
    // The process id keeps different processes apart and the serial number different calls within
    // one. Staying in the target's directory keeps the rename within one file system.
    temp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (!f) return Fail(Error::File, path + ": cannot be written");
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
        f.close();
        // Tested after close, which writes out what is still buffered; a full disk may show only
        // then.
        if (!f) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return Fail(Error::File, path + ": cannot be written");
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        // The target is untouched when the rename fails, so only the temporary file has to go. An
        // error in removing it is ignored in favour of the first one.
        fs::remove(temp, ignored);
        return Fail(Error::File, path + ": " + ec.message());
    }
    return {};
}

}  // namespace qn::os::dxf
