// Private profile files with the Windows rules, kept line by line so that a rewrite
// changes only what it must.
#include "qn/os/profile.h"

#include <climits>
#include <cstdint>

#include <sys/stat.h>

#include "qn/comapi.h"
#include "qn/os/files.h"
#include "qn/os/paths.h"
#include "qn/os/utf16.h"

namespace qn::os {

namespace {

// Line breaks aren't blanks here, so Trim leaves them in place.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f'; }

// Returns a view into the caller's text and copies nothing, so the text must outlive it.
std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Two names are the same when neither sorts before the other, ignoring case. The length test first
// avoids two string copies for names that can't match.
bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    CaseInsensitiveLess less;
    std::wstring x(a), y(b);
    return !less(x, y) && !less(y, x);
}

bool HasLineBreakOrNul(std::wstring_view s) {
    // The length is given because a view built from the literal alone would stop at the NUL and
    // not search for it.
    return s.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos;
}

// Names that Parse would read back differently are refused: a ']' would end the name early and a
// line break would split the header.
bool ValidSection(std::wstring_view name) {
    return !name.empty() && !HasLineBreakOrNul(name) && name.find(L']') == std::wstring_view::npos;
}

// An '=' would move the split between key and value, and a leading '[', ';' or '#' would turn the
// line into a header or a comment when read again.
bool ValidKey(std::wstring_view name) {
    return !name.empty() && !HasLineBreakOrNul(name) && name.find(L'=') == std::wstring_view::npos &&
           name.front() != L'[' && name.front() != L';' && name.front() != L'#';
}

bool IsQuote(wchar_t c) { return c == L'"' || c == L'\''; }

// The value as read: trimmed, one pair of enclosing quotes taken away.
std::wstring ReadValue(std::wstring_view raw) {
    std::wstring_view v = Trim(raw);
    // The quotes must match and be two characters: "a' and a lone " stay as they are. Blanks
    // inside the quotes are kept, which WriteValue relies on.
    if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return std::wstring(v);
}

// The value as written: quoted when reading it back plainly would change it (white space
// at either end, or enclosing quotes of its own).
std::wstring WriteValue(std::wstring_view value) {
    // ReadValue takes away one outer pair, so one added pair restores the value exactly: a value
    // with a leading blank keeps it, and "x" is written as ""x"" and read back as "x".
    bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                    (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()));
    if (!quote) return std::wstring(value);
    std::wstring r = L"\"";
    r += value;
    r += L'"';
    return r;
}

}  // namespace

// Maps key names to line positions. emplace doesn't replace an entry, so the first of several
// equal keys wins. It must run after lines are inserted or removed, since the positions behind
// them shift.
void ProfileFile::Section::Reindex() {
    index.clear();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].key.empty()) index.emplace(lines[i].key, i);
}

// Returns the first section of that name, so later ones with the same name are not reached by
// lookups. The pointer goes stale when a section is added or removed.
ProfileFile::Section* ProfileFile::Find(std::wstring_view name) {
    name = Trim(name);
    for (auto& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

const ProfileFile::Section* ProfileFile::Find(std::wstring_view name) const {
    // Casting const away is harmless here because the other overload changes nothing.
    return const_cast<ProfileFile*>(this)->Find(name);
}

// Splits text into lines and files each as a section header, a key line or plain text. The
// original text of each is kept for Save. Text after the last line break is a line too, but a
// closing break adds no empty one: "a\nb" gives two lines, "a\n" one.
void ProfileFile::Parse(const std::wstring& text) {
    preamble_.clear();
    sections_.clear();
    crlf_ = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find(L'\n', pos);
        std::size_t next = eol == std::wstring::npos ? text.size() : eol + 1;
        std::wstring_view raw(text.data() + pos, (eol == std::wstring::npos ? text.size() : eol) - pos);
        if (!raw.empty() && raw.back() == L'\r') {
            raw.remove_suffix(1);
            // One line ending in a carriage return is enough to make Save end all lines with CRLF.
            crlf_ = true;
        }
        pos = next;
        std::wstring_view t = Trim(raw);
        if (!t.empty() && t.front() == L'[') {
            std::wstring_view name = t.substr(1);
            std::size_t close = name.find(L']');
            // A header without ']' takes the rest of the line as its name. Text after ']' isn't
            // part of the name but survives in header: "[ Main ] x" is section Main.
            if (close != std::wstring_view::npos) name = name.substr(0, close);
            Section s;
            s.name = std::wstring(Trim(name));
            s.header = std::wstring(raw);
            sections_.push_back(std::move(s));
            continue;
        }
        Line line{std::wstring(raw), {}, {}};
        // Blank lines, comments, lines without '=' and lines ahead of the first section get no
        // key. An empty key marks them as text to carry along, which lookups skip.
        if (!sections_.empty() && !t.empty() && t.front() != L';' && t.front() != L'#') {
            // The first '=' divides the line, so a=b=c is key a with value b=c.
            std::size_t eq = t.find(L'=');
            if (eq != std::wstring_view::npos) {
                std::wstring_view key = Trim(t.substr(0, eq));
                if (!key.empty()) {
                    line.key = std::wstring(key);
                    line.value = ReadValue(t.substr(eq + 1));
                }
            }
        }
        (sections_.empty() ? preamble_ : sections_.back().lines).push_back(std::move(line));
    }
    for (auto& s : sections_) s.Reindex();
}

// Replaces the contents with those of the file. A missing file gives S_FALSE, which counts as
// success, so that a first write can start from an empty profile. On other failures the profile is
// left empty and the error returned.
HRESULT ProfileFile::Load() {
    preamble_.clear();
    sections_.clear();
    encoding_ = Encoding::Utf8;
    crlf_ = false;
    std::vector<std::uint8_t> bytes;
    HRESULT hr = ReadFileBounded(NativePath(path_), kMaxBytes, &bytes);
    if (hr == STG_E_FILENOTFOUND) return S_FALSE;
    if (FAILED(hr)) return hr;
    std::wstring text;
    // The byte order mark decides the encoding and is cut off before decoding; without one the
    // bytes are taken as UTF-8. The choice is remembered so that Save writes the same form.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        encoding_ = Encoding::Utf16Le;
        text = DecodeUtf16Le(bytes.data() + 2, bytes.size() - 2);
    } else if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        encoding_ = Encoding::Utf8Bom;
        text = qn::FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 3, bytes.size() - 3));
    } else {
        text = qn::FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    Parse(text);
    return S_OK;
}

// Writes the kept lines in order, with one kind of line end throughout. The last line gets a line
// end even if the file had none.
HRESULT ProfileFile::Save() const {
    const std::wstring_view eol = crlf_ ? L"\r\n" : L"\n";
    std::wstring text;
    auto add = [&](const std::wstring& line) {
        text += line;
        text += eol;
    };
    for (const auto& l : preamble_) add(l.text);
    for (const auto& s : sections_) {
        add(s.header);
        for (const auto& l : s.lines) add(l.text);
    }
    std::vector<std::uint8_t> bytes;
    switch (encoding_) {
        case Encoding::Utf16Le:
            bytes = {0xFF, 0xFE};
            AppendUtf16Le(&bytes, text);
            break;
        case Encoding::Utf8Bom:
            bytes = {0xEF, 0xBB, 0xBF};
            // UTF-8 with a mark differs from plain UTF-8 only in the three bytes put in front.
            [[fallthrough]];
        case Encoding::Utf8: {
            std::string u = qn::ToUtf8(text);
            bytes.insert(bytes.end(), u.begin(), u.end());
            break;
        }
    }
    const std::string native = NativePath(path_);
    unsigned mode = 0644;
    struct stat sb {};
    // An existing file keeps its permission bits; a new one gets 0644.
    if (::stat(native.c_str(), &sb) == 0) mode = sb.st_mode & 07777;
    return WriteFileReplacing(native, bytes.data(), bytes.size(), mode, true);
}

// An absent section or key gives nullopt, which tells it apart from a key with an empty value.
std::optional<std::wstring> ProfileFile::GetString(std::wstring_view section, std::wstring_view key) const {
    const Section* s = Find(section);
    if (!s) return std::nullopt;
    auto it = s->index.find(std::wstring(Trim(key)));
    if (it == s->index.end()) return std::nullopt;
    return s->lines[it->second].value;
}

std::wstring ProfileFile::GetString(std::wstring_view section, std::wstring_view key, std::wstring_view def) const {
    auto v = GetString(section, key);
    return v ? *v : std::wstring(def);
}

// Reads a leading decimal number and ignores what follows: "12abc" is 12. The default is for a
// missing key only; text without digits, such as "abc", gives 0.
int ProfileFile::GetInt(std::wstring_view section, std::wstring_view key, int def) const {
    auto v = GetString(section, key);
    if (!v) return def;
    std::size_t i = 0;
    while (i < v->size() && (IsBlank((*v)[i]) || (*v)[i] == L'\r' || (*v)[i] == L'\n')) ++i;
    bool negative = false;
    // The sign is consumed whether it is plus or minus, but only minus sets negative.
    if (i < v->size() && ((*v)[i] == L'-' || (*v)[i] == L'+')) negative = (*v)[i++] == L'-';
    long long n = 0;
    for (; i < v->size() && (*v)[i] >= L'0' && (*v)[i] <= L'9'; ++i) {
        n = n * 10 + ((*v)[i] - L'0');
        // Capping in the loop keeps n from overflowing on long digit runs. The cap is one above
        // INT_MAX so that -2147483648 is still reached; a positive number is brought down to
        // INT_MAX below.
        if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT_MAX) n = INT_MAX;
    if (n < INT_MIN) n = INT_MIN;
    return static_cast<int>(n);
}

// Sets a key in memory, adding section and key as needed; the file changes only with Save. Names
// or values that couldn't be read back from one line are refused before anything is touched.
bool ProfileFile::PutString(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
    section = Trim(section);
    key = Trim(key);
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreakOrNul(value)) return false;
    Section* s = Find(section);
    if (!s) {
        Section n;
        n.name = std::wstring(section);
        n.header = L"[" + n.name + L"]";
        sections_.push_back(std::move(n));
        // Taken after the push_back, which may move the sections.
        s = &sections_.back();
    }
    auto it = s->index.find(std::wstring(key));
    if (it != s->index.end()) {
        Line& l = s->lines[it->second];
        // The key keeps the spelling it has in the file even if the caller's differs in case. With
        // duplicate keys the first is changed, the one GetString reads.
        l.text = l.key + L"=" + WriteValue(value);
        l.value = std::wstring(value);
        return true;
    }
    // A new key goes right after the last key line, ahead of trailing blanks and comments: in a
    // section of a=1, an empty line and a comment, it becomes the second line. Without keys it
    // goes directly under the header.
    std::size_t at = 0;
    for (std::size_t i = 0; i < s->lines.size(); ++i)
        if (!s->lines[i].key.empty()) at = i + 1;
    Line l{std::wstring(key) + L"=" + WriteValue(value), std::wstring(key), std::wstring(value)};
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
    s->Reindex();
    return true;
}

bool ProfileFile::PutInt(std::wstring_view section, std::wstring_view key, long long value) {
    return PutString(section, key, std::to_wstring(value));
}

// Names in file order. A repeated section is listed once, because Find leads to the first one and
// the address test drops the others.
std::vector<std::wstring> ProfileFile::Sections() const {
    std::vector<std::wstring> names;
    for (const auto& s : sections_)
        if (Find(s.name) == &s) names.push_back(s.name);
    return names;
}

// Keys in file order and in the file's spelling. A key is listed only at the position the index
// holds for it, so repeats are left out.
std::vector<std::wstring> ProfileFile::Keys(std::wstring_view section) const {
    std::vector<std::wstring> keys;
    const Section* s = Find(section);
    if (!s) return keys;
    for (std::size_t i = 0; i < s->lines.size(); ++i) {
        const Line& l = s->lines[i];
        if (l.key.empty()) continue;
        auto it = s->index.find(l.key);
        if (it != s->index.end() && it->second == i) keys.push_back(l.key);
    }
    return keys;
}

// Removes each line with that key, duplicates included; otherwise a later one would become visible
// once the first was gone. Returns false when there was nothing to remove.
bool ProfileFile::DeleteKey(std::wstring_view section, std::wstring_view key) {
    Section* s = Find(section);
    if (!s) return false;
    key = Trim(key);
    std::size_t before = s->lines.size();
    std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && SameName(l.key, key); });
    if (s->lines.size() == before) return false;
    s->Reindex();
    return true;
}

// Removes all sections of that name with their lines, comments included, so that no duplicate
// takes the place of the first.
bool ProfileFile::DeleteSection(std::wstring_view section) {
    section = Trim(section);
    return std::erase_if(sections_, [&](const Section& s) { return SameName(s.name, section); }) > 0;
}

// maxChars counts the terminator as the Windows call does, so 5 allows four characters. The
// default is cut to length as well, and is used when the file can't be read.
std::wstring GetPrivateProfileString(std::wstring_view section, std::wstring_view key, std::wstring_view def,
                                     std::wstring_view path, std::size_t maxChars) {
    ProfileFile p{std::wstring(path)};
    std::wstring v(def);
    if (SUCCEEDED(p.Load())) v = p.GetString(section, key, def);
    // Tested before the subtraction below, which would wrap round for an unsigned zero.
    if (maxChars == 0) return {};
    if (v.size() > maxChars - 1) v.resize(maxChars - 1);
    return v;
}

int GetPrivateProfileInt(std::wstring_view section, std::wstring_view key, int def, std::wstring_view path) {
    ProfileFile p{std::wstring(path)};
    if (FAILED(p.Load())) return def;
    return p.GetInt(section, key, def);
}

// A null key deletes the section and a null value deletes the key. If the file exists but can't be
// loaded the call fails without writing, so its contents aren't replaced by a nearly empty
// profile.
bool WritePrivateProfileString(std::wstring_view section, const wchar_t* key, const wchar_t* value,
                               std::wstring_view path) {
    ProfileFile p{std::wstring(path)};
    if (FAILED(p.Load())) return false;
    bool changed;
    if (!key) {
        changed = p.DeleteSection(section);
    } else if (!value) {
        changed = p.DeleteKey(section, key);
    } else {
        if (!p.PutString(section, key, value)) return false;
        changed = true;
    }
    // Deleting something that isn't there counts as success and leaves the file untouched.
    return !changed || SUCCEEDED(p.Save());
}

}  // namespace qn::os
