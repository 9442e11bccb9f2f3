// qnhost session scripts: the plain-text form of a session, one action a line.
//
// A line is a verb and its arguments, separated by blanks. "#" outside quotes starts a
// comment. An argument is a word, a quoted string ("..." with \" \\ \n \t escapes) or a
// key=value pair whose value may be quoted (s="two words"). The verbs "block" and
// "dialog" open a group of lines that "end" closes. docs/qnhost-script.md describes the
// verbs.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qn::host {

// A fault in a script or in playing it: where (file and line) and what.
class ScriptFault : public std::runtime_error {
public:
    ScriptFault(std::string file, int line, const std::string& what)
        : std::runtime_error(what), file_(std::move(file)), line_(line) {}
    const std::string& File() const { return file_; }
    int Line() const { return line_; }
    // "file:line: message"
    std::string Report() const;

private:
    std::string file_;
    int line_;
};

struct Arg {
    std::string key;     // empty for a plain argument
    std::string value;
    bool quoted = false; // the value was a quoted string
};

struct Statement {
    int line = 0;
    std::string verb;                // lower case
    std::vector<Arg> args;
    std::vector<Statement> body;     // the lines of a block or dialog group
};

struct Script {
    std::string file;                // the name faults are reported with
    std::vector<Statement> statements;
};

// Splits one line into words (without the comment). Throws std::invalid_argument with
// the reason for an unterminated string or a bad escape.
std::vector<Arg> SplitLine(std::string_view line);

// Parses a whole script. Throws ScriptFault naming the line of the first fault (bad
// words, a group without "end", an "end" without group, an unknown verb).
Script ParseScript(std::string_view text, const std::string& file);

// Whether the verb is one the player knows (the parser refuses others).
bool IsKnownVerb(std::string_view verb);

// --- argument helpers (all throw std::invalid_argument with a readable reason) -------
// A number in the C locale.
double ParseNumber(std::string_view text);
long long ParseInteger(std::string_view text);
// "x,y" or "x,y,z".
struct Point3 {
    double x = 0, y = 0, z = 0;
};
Point3 ParsePoint(std::string_view text);
bool LooksLikePoint(std::string_view text);
// Plain numbers, hex (0x...) and the names the host uses for answers and buttons:
// IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO (and ok, cancel, yes, no...).
std::optional<long long> ParseIdName(std::string_view text);

}  // namespace qn::host
