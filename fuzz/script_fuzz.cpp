// libFuzzer target: qnhost session scripts from anywhere are read, and played, without a
// crash, and every fault they meet names a line of the script. Scripts that could reach
// outside the session's own folder, or ask for renders larger than 256 pixels a side, are
// only read: playing them would write elsewhere or spend the run on pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_session.h"
#include "session/script.h"
#include "session/session.h"

namespace {

using qn::fuzz::Check;
using qn::host::Statement;

// Whether playing the statements stays in the session's folder and within bounds: no
// argument anywhere with a separator, a folder variable or a bare "." or "..", renders
// of at most 256 pixels a side, and at most 200 lines.
bool SmallSide(const std::string& t) {
    return !t.empty() && t.size() <= 3 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::stoi(t) <= 256;
}

bool SafeToPlay(const std::vector<Statement>& statements, int* count) {
    for (const auto& st : statements) {
        if (++*count > 200) return false;
        for (const auto& a : st.args) {
            if (a.value.find_first_of("/\\$") != std::string::npos || a.value == "." || a.value == "..") return false;
            if (a.key == "size") {
                const auto x = a.value.find('x');
                if (x == std::string::npos || !SmallSide(a.value.substr(0, x)) || !SmallSide(a.value.substr(x + 1)))
                    return false;
            }
        }
        if (!SafeToPlay(st.body, count)) return false;
    }
    return true;
}

// The number of lines a fault may name: every line of the text, and one past the end
// (a group left open).
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qn::fuzz::WarmUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int lines = Lines(text);
    auto named = [&](const qn::host::ScriptFault& f) {
        Check(f.Line() >= 1 && f.Line() <= lines + 1, "a fault names line " + std::to_string(f.Line()) + " of " +
                                                           std::to_string(lines) + ": " + f.Report());
        Check(f.Report().rfind("fuzz.qns:" + std::to_string(f.Line()) + ": ", 0) == 0, "a report without its line");
    };
    qn::host::Script script;
    try {
        script = qn::host::ParseScript(text, "fuzz.qns");
    } catch (const qn::host::ScriptFault& f) {
        named(f);
        return 0;
    }
    int count = 0;
    if (!SafeToPlay(script.statements, &count)) return 0;
    const auto dir = qn::fuzz::FreshFolder("qn-script-fuzz");
    try {
        qn::host::Session session({qn::fuzz::ModuleLoader(), dir, dir, nullptr});
        session.Play(script);
    } catch (const qn::host::ScriptFault& f) {
        named(f);
    }
    return 0;
}
