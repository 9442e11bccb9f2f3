// Answers to the UI calls a command will make: queued on the scripted driver of the UI
// service, used in order.
#include <cctype>

#include <fmt/format.h>

#include "qn/comapi.h"
#include "qn/ui/service.h"
#include "session/session.h"

namespace qn::host {

namespace {

// Turns an id or a symbolic name into an unsigned id through ParseIdName. The value must fit 32
// bits: 4294967295 passes, while a negative number, 4294967296 or an unknown name is a fault at
// the line of st. The text in what completes the message, so callers pass a noun such as "control
// id".
UINT Id(const Session& s, const Statement& st, const std::string& text, const char* what) {
    auto id = ParseIdName(text);
    if (!id || *id < 0 || *id > 0xFFFFFFFFll) s.Fail(st, fmt::format("\"{}\" is not a {}", text, what));
    return static_cast<UINT>(*id);
}

// Reads a row, column or state number. It accepts -1 up to 1000000, so a caller with a narrower
// range must test again, as the check action does.
int Count(const Session& s, const Statement& st, const std::string& text) {
    long long n = ParseInteger(text);
    if (n < -1 || n > 1000000) s.Fail(st, fmt::format("\"{}\" is out of range", text));
    return static_cast<int>(n);
}

}  // namespace

// Every answer queued in this file goes through here, which keeps answerLines_ in step with the
// driver's queue. The line is read first because the answer is moved away on the next line.
void Session::PushAnswer(qn::ui::ScriptedAnswer answer) {
    answerLines_.push_back(answer.line);
    Answers().Push(std::move(answer));
}

// Each verb builds one ScriptedAnswer and queues it. Arguments are checked before the push, so a
// line that faults leaves no answer behind.
void Session::DoAnswer(const Statement& st) {
    using qn::ui::ScriptedAnswer;
    using qn::ui::CallKind;
    using qn::ui::DialogAction;
    const auto& a = st.args;
    // No answer verb takes key=value options, so this one loop rejects them ahead of the verb
    // branches. Dialog actions repeat the test for their own arguments.
    for (const auto& arg : a)
        if (!arg.key.empty()) Fail(st, fmt::format("unknown option \"{}=\"", arg.key));

    if (st.verb == "box") {
        if (a.empty() || a.size() > 2) Fail(st, "box [ID] ANSWER");
        // With two arguments the first is the expected string id, and with one the expectation
        // stays 0. The answer itself is the last argument in both forms.
        UINT expect = a.size() == 2 ? Id(*this, st, a[0].value, "string id") : 0;
        auto answer = ParseIdName(a.back().value);
        // Message-box answers are the standard Windows button ids, from ok = 1 to no = 7. A plain
        // number in that range is as good as a name.
        if (!answer || *answer < 1 || *answer > 7)
            Fail(st, fmt::format("\"{}\" is not a message-box answer (ok, cancel, abort, retry, ignore, yes, no)",
                                 a.back().value));
        PushAnswer(ScriptedAnswer::Box(static_cast<int>(*answer), expect, st.line));
    } else if (st.verb == "file" || st.verb == "folder") {
        if (a.size() != 1) Fail(st, st.verb + " PATH|cancel");
        bool file = st.verb == "file";
        // Only an unquoted cancel dismisses the chooser. A quoted "cancel" is taken as a path, so
        // a file of that name can still be chosen.
        if (a[0].value == "cancel" && !a[0].quoted) {
            PushAnswer(ScriptedAnswer::Cancel(file ? CallKind::FileOpen : CallKind::Folder, st.line));
        } else {
            // The normalisation works on the text alone: "a/../b.qnd" becomes "b.qnd" without
            // looking at the disk, so the chosen file need not exist yet.
            std::wstring path = qn::FromUtf8(OutPath(a[0].value).lexically_normal().string());
            PushAnswer(file ? ScriptedAnswer::File(path, st.line) : ScriptedAnswer::Folder(path, st.line));
        }
    } else if (st.verb == "menu") {
        if (a.empty() || a.size() > 2) Fail(st, "menu [ID|NAME] COMMAND");
        const UINT command = Id(*this, st, a.back().value, "menu command");
        // The first of two arguments decides the form. If ParseIdName can read it, it is a menu
        // id, otherwise it is taken as the name of a host menu. A host menu whose name also parses
        // as an id can't be reached by name.
        if (a.size() == 2 && !ParseIdName(a[0].value)) {
            // A host menu by name ("CMENU_DEFAULT_...").
            PushAnswer(ScriptedAnswer::NamedMenuChoice(command, qn::FromUtf8(a[0].value), st.line));
        } else {
            UINT menuId = a.size() == 2 ? Id(*this, st, a[0].value, "menu id") : 0;
            PushAnswer(ScriptedAnswer::MenuChoice(command, menuId, st.line));
        }
    } else if (st.verb == "dialog") {
        if (a.empty()) Fail(st, "dialog ID [cancel]");
        UINT templ = Id(*this, st, a[0].value, "dialog template id");
        if (a.size() == 2) {  // "dialog ID cancel" (the parser opens no group for it)
            // The Cancel factory takes only the kind of call and the line, so the expected
            // template id is set afterwards.
            auto cancel = ScriptedAnswer::Cancel(CallKind::Dialog, st.line);
            cancel.expectId = templ;
            PushAnswer(cancel);
            return;
        }
        if (a.size() > 2) Fail(st, "dialog ID [cancel]");
        std::vector<DialogAction> actions;
        // Each statement in the body becomes one action, kept in script order. Faults are raised
        // on the inner statement, so they name the action's line and not that of the dialog.
        for (const auto& in : st.body) {
            const auto& b = in.args;
            for (const auto& arg : b)
                if (!arg.key.empty()) Fail(in, fmt::format("unknown option \"{}=\"", arg.key));
            DialogAction act;
            // Checks the exact argument count and must run before any b[i] is read. Fail throws,
            // so the indexing after it stays in range.
            auto need = [&](std::size_t n, const char* form) {
                if (b.size() != n) Fail(in, form);
            };
            if (in.verb == "set") {
                need(2, "set CTRL TEXT");
                act.kind = DialogAction::SetText;
                act.control = Id(*this, in, b[0].value, "control id");
                act.text = qn::FromUtf8(b[1].value);
                // A path typed into a dialog may name the output or script folder.
                if (b[1].value.rfind("$OUT/", 0) == 0 || b[1].value.rfind("$SCRIPT/", 0) == 0)
                    act.text = qn::FromUtf8(OutPath(b[1].value).lexically_normal().string());
            } else if (in.verb == "check") {
                need(2, "check CTRL 0|1");
                act.kind = DialogAction::Check;
                act.control = Id(*this, in, b[0].value, "control id");
                act.value = Count(*this, in, b[1].value);
                // Count alone would let -1 or 500 through, so the state is narrowed here. The
                // value 2 is accepted besides off and on.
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
                // Positions use the whole int range instead of Count, since a control's position
                // may be well below -1: -50 is valid here but would be refused as a count.
                long long n = ParseInteger(b[1].value);
                if (n < INT32_MIN || n > INT32_MAX) Fail(in, "position out of range");
                act.value = static_cast<int>(n);
            } else if (in.verb == "cell") {
                need(3, "cell CTRL ROW 0|1");
                act.kind = DialogAction::CheckCell;
                act.control = Id(*this, in, b[0].value, "control id");
                // A cell action carries two values: the row goes in value and the wanted check
                // state in text, as "0" or "1".
                act.value = Count(*this, in, b[1].value);
                if (b[2].value != "0" && b[2].value != "1") Fail(in, "a cell check is 0 or 1");
                act.text = qn::FromUtf8(b[2].value);
            } else if (in.verb == "dropdown") {
                need(1, "dropdown CTRL");
                act.kind = DialogAction::DropDown;
                act.control = Id(*this, in, b[0].value, "control id");
            } else if (in.verb == "render") {
                need(2, "render CTRL PATH");
                // The helper returns a complete action that replaces act as a whole, so fields set
                // on act before this line would be lost.
                act = RenderPreviewAction(Id(*this, in, b[0].value, "control id"), b[1].value);
            } else if (in.verb == "press") {
                need(1, "press CTRL");
                act.kind = DialogAction::Press;
                act.control = Id(*this, in, b[0].value, "control id");
            } else if (in.verb == "click") {
                need(3, "click CTRL ROW COL");
                act.kind = DialogAction::ClickCell;
                act.control = Id(*this, in, b[0].value, "control id");
                act.value = Count(*this, in, b[1].value);
                act.column = Count(*this, in, b[2].value);
            } else if (in.verb == "rclick" && b.size() == 3) {
                // A grid's cell.
                act.kind = DialogAction::RightClick;
                // This branch must stay ahead of the shared dblclick/rclick one, which accepts one
                // or two arguments and would refuse the three-argument form.
                act.control = Id(*this, in, b[0].value, "control id");
                act.value = Count(*this, in, b[1].value);
                act.column = Count(*this, in, b[2].value);
            } else if (in.verb == "dblclick" || in.verb == "rclick") {
                if (b.size() != 1 && b.size() != 2) Fail(in, in.verb + " CTRL [ROW]" + (in.verb == "rclick" ? " [COL]" : ""));
                act.kind = in.verb == "dblclick" ? DialogAction::DoubleClick : DialogAction::RightClick;
                act.control = Id(*this, in, b[0].value, "control id");
                // Without a row the value is -1, which keeps "no row given" apart from row 0.
                act.value = b.size() == 2 ? Count(*this, in, b[1].value) : -1;
            } else if (in.verb == "menu") {
                need(1, "menu COMMAND");
                act.kind = DialogAction::ChooseMenu;
                act.value = static_cast<int>(Id(*this, in, b[0].value, "menu command"));
                // Only the action directly before counts. "rclick 10 3" then "menu 200" is
                // accepted, but a press between the two, or a menu as the first action, is a
                // fault.
                if (actions.empty() || actions.back().kind != DialogAction::RightClick)
                    Fail(in, "a menu choice follows the rclick that opens the menu");
            } else if (in.verb == "label") {
                need(3, "label CTRL ROW \"TEXT\"");
                act.kind = DialogAction::EditLabel;
                act.control = Id(*this, in, b[0].value, "control id");
                act.value = Count(*this, in, b[1].value);
                act.text = qn::FromUtf8(b[2].value);
            } else {
                Fail(in, "not a dialog action");
            }
            actions.push_back(std::move(act));
        }
        // The answer is queued once the whole body has been read, so a fault in a late action
        // leaves no half-built dialog run in the queue. It carries the line of the dialog
        // statement.
        PushAnswer(ScriptedAnswer::DialogRun(templ, std::move(actions), st.line));
    }
}

// "popup NAME ID KEY [TEXT] [s=PARAM]": an entry of the host's menu NAME that runs the
// command KEY (with the init string PARAM); the host shows its menus by name on
// right-clicks and grip drags.
void Session::DoPopup(const Statement& st) {
    // These pointers refer into st.args and are valid only while the statement lives, which covers
    // this call.
    std::vector<const Arg*> plain;
    std::wstring param;
    for (const auto& a : st.args) {
        // An option may stand anywhere among the plain arguments. If s= is repeated, the last one
        // wins.
        if (a.key == "s") param = qn::FromUtf8(a.value);
        else if (!a.key.empty()) Fail(st, fmt::format("unknown option \"{}=\"", a.key));
        else plain.push_back(&a);
    }
    if (plain.size() != 3 && plain.size() != 4) Fail(st, "popup NAME ID KEY [\"TEXT\"] [s=PARAM]");
    const std::wstring name = qn::FromUtf8(plain[0]->value);
    const UINT id = Id(*this, st, plain[1]->value, "menu command");
    // Id accepts 0, so it has to be ruled out separately for menu entries.
    if (id == 0) Fail(st, "a menu entry's id is not 0");
    // The first popup line for a name creates and registers the menu, and later lines find it and
    // add to it. Entries thus appear in script order.
    auto menu = qn::ui::FindNamedMenu(name);
    if (!menu) {
        menu = std::make_shared<qn::ui::Menu>(0);
        qn::ui::RegisterNamedMenu(name, menu);
    }
    // Ids are unique within one menu, so a menu choice by command id can mean only one entry. The
    // same id may be used again in another menu.
    if (menu->Find(id)) Fail(st, fmt::format("menu {} has an entry {} already", plain[0]->value, id));
    const std::wstring key = qn::FromUtf8(plain[2]->value);
    // Without a TEXT argument the command key doubles as the visible label.
    menu->AppendCommand(id, plain.size() == 4 ? qn::FromUtf8(plain[3]->value) : key, key, param);
}

}  // namespace qn::host
