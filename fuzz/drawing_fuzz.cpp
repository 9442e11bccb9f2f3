// libFuzzer target: native drawing files from anywhere open cleanly or are refused
// cleanly, through the host kernel and the module as qnhost drives them. A file that
// opens must dump, render (PNG and SVG), save and open again to the same dump, and
// survive the module's clear all with undo, redo and undo again, ending where it began.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_session.h"
#include "qn/kernel/kernel.h"
#include "session/script.h"
#include "session/session.h"

namespace {

using qn::fuzz::Check;
using qn::fuzz::Finding;
using Json = nlohmann::ordered_json;

// What a dump says about the drawing itself (not its path, nor the logs of the run).
Json Drawing(const std::filesystem::path& dump) {
    std::ifstream f(dump, std::ios::binary);
    Json j = Json::parse(f, nullptr, false);
    Check(!j.is_discarded(), "the dump " + dump.filename().string() + " is no JSON");
    return Json{{"sheets", j["sheets"]}, {"blocks", j["blocks"]}, {"layers", j["layers"]}};
}

void Play(qn::host::Session& session, const char* text) {
    session.Play(qn::host::ParseScript(text, "fuzz.qns"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qn::fuzz::WarmUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto dir = qn::fuzz::FreshFolder("qn-drawing-fuzz");
    {
        std::ofstream(dir / "in.nqf", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                              static_cast<std::streamsize>(size));
    }
    qn::host::Session session({qn::fuzz::ModuleLoader(), dir, dir, nullptr});
    try {
        Play(session, "open $OUT/in.nqf\n");
    } catch (const qn::host::ScriptFault& f) {
        // Refused: said on the line that opened it, and nothing else happens.
        Check(f.Line() == 1, "a refused file faults another line: " + f.Report());
        return 0;
    }
    try {
        Play(session,
             "dump a.json\n"
             "render a.png size=48x48\n"
             "render a.svg size=48x48\n"
             "save b.nqf\n"
             "open $OUT/b.nqf\n"
             "dump b.json\n"
             "box 433 ok\n"
             "run Orvandel.QnClearAll\n"
             "expect ended normal\n");
    } catch (const qn::host::ScriptFault& f) {
        Finding("an accepted file: " + f.Report());
    }
    const Json opened = Drawing(dir / "a.json"), reopened = Drawing(dir / "b.json");
    Check(opened == reopened, "the saved drawing opens to another dump");
    // Clear all made one step; undo, redo and undo again lead back to the drawing.
    ComPtr<IQnOperationStack> stack;
    session.DocSession()->GetOperationStack(&stack);
    Check(stack != nullptr, "no operation stack");
    LONG steps = 0;
    stack->GetOperationCount(QNOPTTYPE_UNDO, &steps);
    Check(steps == 1, "clear all made " + std::to_string(steps) + " undo steps");
    Check(stack->Undo() == S_OK && stack->Do() == S_OK && stack->Undo() == S_OK, "undo, redo and undo failed");
    try {
        Play(session, "dump c.json\n");
    } catch (const qn::host::ScriptFault& f) {
        Finding("after undo: " + f.Report());
    }
    Check(Drawing(dir / "c.json") == reopened, "clear all, undo, redo and undo end elsewhere");
    return 0;
}
