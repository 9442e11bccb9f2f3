// Parsing of qnhost session scripts.
#include "session/script.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

namespace qn::host {

std::string ScriptFault::Report() const {
    return fmt::format("{}:{}: {}", file_, line_, what());
}

namespace {

// Verbs allowed outside a group. A verb added here also needs a branch in Session::Do, or playing
// it ends in "unknown verb".
constexpr std::array kTopVerbs{
    "new",   "open",      "save",   "sheet",  "layer",  "line",     "polyline", "circle",
    "arc",   "text",      "block",  "insert", "named",  "select",   "run",      "point",
    "pick",  "selection", "angle",  "length", "esc",    "interrupt", "option",  "box",
    "file",  "folder",    "dialog", "menu",   "undo",   "redo",     "render",   "dump",
    "expect", "echo",     "end",   "type",   "enter",  "erase",  "command",  "show",
    "image",  "ole",      "frame",  "viewport", "annotation", "active", "merge", "space",
    "move",   "dblclick", "rclick", "grip",   "popup",  "document", "switch",  "config",
    "clipboard", "editobject", "ucs", "ucsicon", "group", "printer",
};
// Each of these is a top verb as well, which is why IsKnownVerb does not search this list.
constexpr std::array kBlockVerbs{"line", "polyline", "circle", "arc", "text", "insert", "named", "image", "ole", "annotation"};
// Some of these, such as "render" and "menu", are top verbs too; which meaning applies depends on
// whether a dialog group is open.
constexpr std::array kDialogVerbs{"set", "check", "row", "pos", "cell", "press", "render", "dblclick", "rclick", "menu", "label",
                                  "click", "dropdown"};

template <std::size_t N>
bool In(const std::array<const char*, N>& list, std::string_view v) {
    // v is a string_view, so == compares the text and not the pointers.
    return std::any_of(list.begin(), list.end(), [&](const char* s) { return v == s; });
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // such as the bytes of UTF-8 text.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsKeyChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// Reads a quoted string starting at s[i] == '"'; i ends after the closing quote.
std::string ReadQuoted(std::string_view s, std::size_t& i) {
    std::string out;
    ++i;
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return out;
        if (c == '\\') {
            // A backslash as the last character leaves the loop and is reported as a missing
            // closing quote.
            if (i >= s.size()) break;
            char e = s[i++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                default: throw std::invalid_argument(fmt::format("unknown escape \\{} in a string", e));
            }
            continue;
        }
        out += c;
    }
    throw std::invalid_argument("string without closing quote");
}

}  // namespace

bool IsKnownVerb(std::string_view verb) { return In(kTopVerbs, verb) || In(kDialogVerbs, verb); }

// Works from left to right with i at the next unread character. Keys are lowered, values keep
// their case: S=Ab gives key "s" and value "Ab".
std::vector<Arg> SplitLine(std::string_view s) {
    std::vector<Arg> out;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        // '\r' counts as a blank, so lines ending in CR LF need no special care.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Tested only where an argument could start: "a #b" ends after a, while "a#b" is one word.
        if (c == '#') break;
        Arg a;
        if (c == '"') {
            a.value = ReadQuoted(s, i);
            a.quoted = true;
        } else {
            std::size_t start = i;
            while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '"') ++i;
            std::string_view word = s.substr(start, i - start);
            auto eq = word.find('=');
            // A key needs at least one character before the '=', all of them letters, digits, '_'
            // or '-'. So "=x" and "1,2=3" stay plain words.
            bool isKey = eq != std::string_view::npos && eq > 0 &&
                         std::all_of(word.begin(), word.begin() + static_cast<long>(eq), IsKeyChar);
            if (isKey) {
                a.key = Lower(word.substr(0, eq));
                a.value = std::string(word.substr(eq + 1));
                // For s="two words" the word scan stops at the quote with "s=", so the value is
                // still empty and is read from the quoted string.
                if (a.value.empty() && i < s.size() && s[i] == '"') {
                    a.value = ReadQuoted(s, i);
                    a.quoted = true;
                }
            } else {
                if (i < s.size() && s[i] == '"')
                    throw std::invalid_argument(fmt::format("quote inside the word \"{}\"", word));
                a.value = std::string(word);
            }
        }
        // Refuses text stuck to a closing quote, as in "ab"c; a comment may follow directly.
        if (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '#')
            throw std::invalid_argument("a quoted string must be followed by a blank");
        out.push_back(std::move(a));
    }
    return out;
}

Script ParseScript(std::string_view text, const std::string& file) {
    Script script;
    script.file = file;
    // Open groups: the statement that opened it (block or dialog).
    std::vector<Statement> open;
    int lineNo = 0;
    std::size_t pos = 0;
    // A last line without a newline sets pos to size + 1, which ends the loop. For "a\nb" (size 3)
    // pos goes 0, 2, 4. Text ending in a newline gives one more, empty line.
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++lineNo;
        std::vector<Arg> words;
        try {
            words = SplitLine(line);
        } catch (const std::invalid_argument& e) {
            // SplitLine knows no line numbers, so its reason is wrapped here with the file and
            // line.
            throw ScriptFault(file, lineNo, e.what());
        }
        if (words.empty()) continue;
        if (!words[0].key.empty() || words[0].quoted)
            throw ScriptFault(file, lineNo, fmt::format("a line must begin with a verb, not \"{}\"", words[0].value));
        Statement st;
        st.line = lineNo;
        st.verb = Lower(words[0].value);
        st.args.assign(words.begin() + 1, words.end());

        if (st.verb == "end") {
            if (open.empty()) throw ScriptFault(file, lineNo, "\"end\" without \"block\" or \"dialog\"");
            if (!st.args.empty()) throw ScriptFault(file, lineNo, "\"end\" takes no arguments");
            // Moved out before pop_back, which destroys the element. The group joins the
            // statements only now, complete with its body.
            Statement group = std::move(open.back());
            open.pop_back();
            (open.empty() ? script.statements : open.back().body).push_back(std::move(group));
            continue;
        }
        if (!open.empty()) {
            const std::string& g = open.back().verb;
            // Neither inner list holds "block" or "dialog", so groups do not nest and at most one
            // is open at a time.
            bool ok = g == "block" ? In(kBlockVerbs, st.verb) : In(kDialogVerbs, st.verb);
            if (!ok)
                throw ScriptFault(file, lineNo,
                                  fmt::format("\"{}\" cannot stand inside a \"{}\" group (opened on line {})",
                                              st.verb, g, open.back().line));
            open.back().body.push_back(std::move(st));
            continue;
        }
        if (!In(kTopVerbs, st.verb)) {
            if (In(kDialogVerbs, st.verb))
                throw ScriptFault(file, lineNo, fmt::format("\"{}\" belongs inside a \"dialog\" group", st.verb));
            throw ScriptFault(file, lineNo, fmt::format("unknown verb \"{}\"", st.verb));
        }
        // A dialog whose second argument is "cancel", in any case, is a whole statement on one
        // line and takes no "end". Other dialogs, and every block, open a group.
        bool opensGroup = st.verb == "block" ||
                          (st.verb == "dialog" && !(st.args.size() >= 2 && Lower(st.args[1].value) == "cancel"));
        if (opensGroup) {
            open.push_back(std::move(st));
            continue;
        }
        script.statements.push_back(std::move(st));
    }
    // The fault names the line that opened the group, as the end of the file would not help to
    // find it.
    if (!open.empty())
        throw ScriptFault(file, open.back().line,
                          fmt::format("\"{}\" group without \"end\"", open.back().verb));
    return script;
}

double ParseNumber(std::string_view t) {
    double v = 0;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    // from_chars accepts a minus sign but no plus sign, so a plus is skipped by hand.
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    // The test p != e refuses trailing text such as "12mm". A value too large for a double, such
    // as 1e999, fails through ec.
    if (ec != std::errc() || p != e || t.empty())
        throw std::invalid_argument(fmt::format("\"{}\" is not a number", t));
    // from_chars also reads "inf" and "nan", which are refused here.
    if (!std::isfinite(v)) throw std::invalid_argument(fmt::format("\"{}\" is not a finite number", t));
    return v;
}

// The sign is taken off first, then an optional 0x, then the digits: "-0x10" gives neg, base 16, u
// = 16 and the result -16.
long long ParseInteger(std::string_view t) {
    long long v = 0;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    int base = 10;
    bool neg = false;
    if (b != e && (*b == '-' || *b == '+')) neg = *b++ == '-';
    // More than two characters are needed, so a bare "0x" stays decimal and fails at the x.
    if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
        base = 16;
        b += 2;
    }
    unsigned long long u = 0;
    auto [p, ec] = std::from_chars(b, e, u, base);
    // The limit of 48 bits is far inside long long, so neither the cast nor the negation below can
    // overflow. Reading into an unsigned value also refuses a second sign, as in "--5".
    if (ec != std::errc() || p != e || b == e || u > 0xFFFFFFFFFFFFull)
        throw std::invalid_argument(fmt::format("\"{}\" is not an integer", t));
    v = static_cast<long long>(u);
    return neg ? -v : v;
}

// Tells a point from a name by trying to parse it: "1,2" is a point, "a,b" is not. The comma test
// spares plain words the exception.
bool LooksLikePoint(std::string_view t) {
    if (t.find(',') == std::string_view::npos) return false;
    try {
        ParsePoint(t);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// Splits at the commas and leaves a missing z at 0: "10,20" gives {10, 20, 0}. Empty parts, as in
// "1,,2", fail in ParseNumber.
Point3 ParsePoint(std::string_view t) {
    double v[3] = {0, 0, 0};
    int n = 0;
    std::size_t start = 0;
    while (true) {
        auto comma = t.find(',', start);
        std::string_view part = t.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Checked before the store below, so that a fourth part cannot write past v.
        if (n == 3) throw std::invalid_argument(fmt::format("\"{}\" is not a point (x,y or x,y,z)", t));
        try {
            v[n++] = ParseNumber(part);
        } catch (const std::invalid_argument&) {
            // Thrown anew so that the message quotes the whole point and not just the bad part.
            throw std::invalid_argument(fmt::format("\"{}\" is not a point (x,y or x,y,z)", t));
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (n < 2) throw std::invalid_argument(fmt::format("\"{}\" is not a point (x,y or x,y,z)", t));
    return {v[0], v[1], v[2]};
}

// Names are tried first, in any case, then integers: "Yes" gives 6 and "0x10" gives 16. Other text
// gives nullopt and not an exception, so the caller must test the result.
std::optional<long long> ParseIdName(std::string_view t) {
    static const std::pair<const char*, long long> names[] = {
        {"idok", 1}, {"ok", 1},         {"idcancel", 2}, {"cancel", 2}, {"idabort", 3},
        {"abort", 3}, {"idretry", 4},   {"retry", 4},    {"idignore", 5}, {"ignore", 5},
        {"idyes", 6}, {"yes", 6},       {"idno", 7},     {"no", 7},
    };
    std::string l = Lower(t);
    for (auto& [n, v] : names)
        if (l == n) return v;
    try {
        return ParseInteger(t);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace qn::host
