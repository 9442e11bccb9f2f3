// Private profile files ("setup.ini", "UserDefinePrinterForm.ini"): sections of
// key=value lines, with the Windows rules:
//   - section and key names are matched without regard to case and to white space
//     around them; the first of two equal sections or keys is the one read and written;
//   - a value is the text after the first '=' with white space around it removed and
//     one pair of enclosing double or single quotes taken away;
//   - lines that are neither a section header nor a key (comments starting with ';' or
//     '#', blank lines, anything else) are kept as they are, and so is everything before
//     the first section; a rewrite changes only the lines it must and keeps the order.
// The file is read whole (UTF-8, with or without a byte-order mark, or UTF-16LE with its
// mark) and written back in the encoding and line ends it had (a new file: UTF-8, "\n"),
// through a temporary file renamed over it. A file larger than kMaxBytes is refused.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn/com.h"
#include "qn/registry.h"

namespace qn::os {

class ProfileFile {
public:
    static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;

    ProfileFile() = default;
    explicit ProfileFile(std::wstring path) : path_(std::move(path)) {}

    const std::wstring& Path() const { return path_; }

    // Reads the file at Path(), replacing what is held. A missing file gives an empty
    // profile and S_FALSE; a file over kMaxBytes QN_E_FILE_TOO_LARGE, other failures
    // the file layer's errors (qn/os/files.h); on failure the profile is empty.
    HRESULT Load();
    // Writes the profile to Path() (temporary file and rename). The folder must exist.
    HRESULT Save() const;

    // The value of a key; nothing when the section or the key is missing.
    std::optional<std::wstring> GetString(std::wstring_view section, std::wstring_view key) const;
    std::wstring GetString(std::wstring_view section, std::wstring_view key, std::wstring_view def) const;
    // The value read as a decimal integer the way _wtoi reads it (leading blanks, a
    // sign, the digits up to the first other character; 0 for text without digits;
    // clamped to the int range); def when the key is missing.
    int GetInt(std::wstring_view section, std::wstring_view key, int def) const;

    // Sets a key, adding it after the section's last key (and the section at the end of
    // the file) when it is missing. False, with nothing changed, for an empty name, a
    // line break or NUL anywhere, a section name with ']', or a key name with '=' or
    // starting with '[', ';' or '#'.
    bool PutString(std::wstring_view section, std::wstring_view key, std::wstring_view value);
    bool PutInt(std::wstring_view section, std::wstring_view key, long long value);

    // Names as written in the file, in file order (each name once).
    std::vector<std::wstring> Sections() const;
    std::vector<std::wstring> Keys(std::wstring_view section) const;

    // Remove one key, or a section with all its lines (equal sections further down
    // too). False when there was nothing to remove.
    bool DeleteKey(std::wstring_view section, std::wstring_view key);
    bool DeleteSection(std::wstring_view section);

private:
    struct Line {
        std::wstring text;  // as in the file, without its line end
        std::wstring key;   // empty for a line that is not a key
        std::wstring value;
    };
    struct Section {
        std::wstring name;
        std::wstring header;  // the header line as written
        std::vector<Line> lines;
        std::map<std::wstring, std::size_t, CaseInsensitiveLess> index;  // first line of each key
        void Reindex();
    };
    enum class Encoding { Utf8, Utf8Bom, Utf16Le };

    void Parse(const std::wstring& text);
    Section* Find(std::wstring_view name);
    const Section* Find(std::wstring_view name) const;

    std::wstring path_;
    std::vector<Line> preamble_;
    std::vector<Section> sections_;
    Encoding encoding_ = Encoding::Utf8;
    bool crlf_ = false;
};

// The shell's one-call forms: each reads the file (and the write rewrites it).
// GetPrivateProfileString gives at most maxChars - 1 characters, as a buffer of maxChars
// holds; def when the file, the section or the key is missing.
std::wstring GetPrivateProfileString(std::wstring_view section, std::wstring_view key, std::wstring_view def,
                                     std::wstring_view path, std::size_t maxChars = 260);
int GetPrivateProfileInt(std::wstring_view section, std::wstring_view key, int def, std::wstring_view path);
// key null: the section is deleted; value null: the key is deleted. False when the
// names are refused or the file cannot be read or written.
bool WritePrivateProfileString(std::wstring_view section, const wchar_t* key, const wchar_t* value,
                               std::wstring_view path);

}  // namespace qn::os
