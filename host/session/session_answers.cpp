// Answers to the UI calls a command will make: queued on the scripted driver of the UI
// service, used in order.
#include <fmt/format.h>

#include "qn/comapi.h"
#include "qn/ui/service.h"
#include "session/session.h"

namespace qn::host {

namespace {

UINT Id(const Session& s, const Statement& st, const std::string& text, const char* what) {
    auto id = ParseIdName(text);
    if (!id || *id < 0 || *id > 0xFFFFFFFFll) s.Fail(st, fmt::format("\"{}\" is not a {}", text, what));
    return static_cast<UINT>(*id);
}

int Count(const Session& s, const Statement& st, const std::string& text) {
    long long n = ParseInteger(text);
    if (n < -1 || n > 1000000) s.Fail(st, fmt::format("\"{}\" is out of range", text));
    return static_cast<int>(n);
}

}  // namespace

void Session::PushAnswer(qn::ui::ScriptedAnswer answer) {
    answerLines_.push_back(answer.line);
    Answers().Push(std::move(answer));
}

void Session::DoAnswer(const Statement& st) {
    using qn::ui::ScriptedAnswer;
    using qn::ui::CallKind;
    using qn::ui::DialogAction;
    const auto& a = st.args;
    for (const auto& arg : a)
        if (!arg.key.empty()) Fail(st, fmt::format("unknown option \"{}=\"", arg.key));

    if (st.verb == "box") {
        if (a.empty() || a.size() > 2) Fail(st, "box [ID] ANSWER");
        UINT expect = a.size() == 2 ? Id(*this, st, a[0].value, "string id") : 0;
        auto answer = ParseIdName(a.back().value);
        if (!answer || *answer < 1 || *answer > 7)
            Fail(st, fmt::format("\"{}\" is not a message-box answer (ok, cancel, abort, retry, ignore, yes, no)",
                                 a.back().value));
        PushAnswer(ScriptedAnswer::Box(static_cast<int>(*answer), expect, st.line));
    } else if (st.verb == "file" || st.verb == "folder") {
        if (a.size() != 1) Fail(st, st.verb + " PATH|cancel");
        bool file = st.verb == "file";
        if (a[0].value == "cancel" && !a[0].quoted) {
            PushAnswer(ScriptedAnswer::Cancel(file ? CallKind::FileOpen : CallKind::Folder, st.line));
        } else {
            std::wstring path = qn::FromUtf8(OutPath(a[0].value).lexically_normal().string());
            PushAnswer(file ? ScriptedAnswer::File(path, st.line) : ScriptedAnswer::Folder(path, st.line));
        }
    } else if (st.verb == "menu") {
        if (a.empty() || a.size() > 2) Fail(st, "menu [ID] COMMAND");
        UINT menuId = a.size() == 2 ? Id(*this, st, a[0].value, "menu id") : 0;
        PushAnswer(ScriptedAnswer::MenuChoice(Id(*this, st, a.back().value, "menu command"), menuId, st.line));
    } else if (st.verb == "dialog") {
        if (a.empty()) Fail(st, "dialog ID [cancel]");
        UINT templ = Id(*this, st, a[0].value, "dialog template id");
        if (a.size() == 2) {  // "dialog ID cancel" (the parser opens no group for it)
            auto cancel = ScriptedAnswer::Cancel(CallKind::Dialog, st.line);
            cancel.expectId = templ;
            PushAnswer(cancel);
            return;
        }
        if (a.size() > 2) Fail(st, "dialog ID [cancel]");
        std::vector<DialogAction> actions;
        for (const auto& in : st.body) {
            const auto& b = in.args;
            for (const auto& arg : b)
                if (!arg.key.empty()) Fail(in, fmt::format("unknown option \"{}=\"", arg.key));
            DialogAction act;
            auto need = [&](std::size_t n, const char* form) {
                if (b.size() != n) Fail(in, form);
            };
            if (in.verb == "set") {
                need(2, "set CTRL TEXT");
                act.kind = DialogAction::SetText;
                act.control = Id(*this, in, b[0].value, "control id");
                act.text = qn::FromUtf8(b[1].value);
            } else if (in.verb == "check") {
                need(2, "check CTRL 0|1");
                act.kind = DialogAction::Check;
                act.control = Id(*this, in, b[0].value, "control id");
                act.value = Count(*this, in, b[1].value);
                if (act.value != 0 && act.value != 1 && act.value != 2) Fail(in, "a check state is 0, 1 or 2");
            } else if (in.verb == "row") {
                need(2, "row CTRL N");
                act.kind = DialogAction::ChooseRow;
                act.control = Id(*this, in, b[0].value, "control id");
                act.value = Count(*this, in, b[1].value);
            } else if (in.verb == "pos") {
                need(2, "pos CTRL N");
                act.kind = DialogAction::SetPos;
                act.control = Id(*this, in, b[0].value, "control id");
                long long n = ParseInteger(b[1].value);
                if (n < INT32_MIN || n > INT32_MAX) Fail(in, "position out of range");
                act.value = static_cast<int>(n);
            } else if (in.verb == "cell") {
                need(3, "cell CTRL ROW 0|1");
                act.kind = DialogAction::CheckCell;
                act.control = Id(*this, in, b[0].value, "control id");
                act.value = Count(*this, in, b[1].value);
                if (b[2].value != "0" && b[2].value != "1") Fail(in, "a cell check is 0 or 1");
                act.text = qn::FromUtf8(b[2].value);
            } else if (in.verb == "render") {
                need(2, "render CTRL PATH");
                act = RenderPreviewAction(Id(*this, in, b[0].value, "control id"), b[1].value);
            } else if (in.verb == "press") {
                need(1, "press CTRL");
                act.kind = DialogAction::Press;
                act.control = Id(*this, in, b[0].value, "control id");
            } else {
                Fail(in, "not a dialog action");
            }
            actions.push_back(std::move(act));
        }
        PushAnswer(ScriptedAnswer::DialogRun(templ, std::move(actions), st.line));
    }
}

}  // namespace qn::host
