/*
 * Answers message boxes, choosers, dialogs and popup menus through a replaceable driver and logs
 * the outcome. An entry point fills a LogEntry, normally asks Service::Check whether the
 * application's resources are current, lets the driver decide and then records the entry.
 * HeadlessDriver gives the declining reply where there is one; ScriptedDriver takes answers from a
 * queue in order and falls back to the headless reply when the next one does not fit. The driver,
 * log, previews and named menus are process-wide state. The menu class itself, with its search and
 * deep copy, comes last.
 */
#include "qn/ui/service.h"

#include <cwctype>
#include <map>

#include "qn/ui/dialog.h"

#include <memory>
#include "qn/ui/resources.h"

namespace qn::ui {

const wchar_t* CallKindName(CallKind k) {
    switch (k) {
        case CallKind::MessageBox: return L"msgbox";
        case CallKind::Prompt: return L"prompt";
        case CallKind::FileOpen: return L"file-open";
        case CallKind::FileSave: return L"file-save";
        case CallKind::Folder: return L"folder";
        case CallKind::Dialog: return L"dialog";
        case CallKind::Menu: return L"menu";
    }
    return L"?";
}

namespace {
const wchar_t* AnswerName(int a) {
    switch (a) {
        case 0: return L"none";
        case IDOK: return L"IDOK";
        case IDCANCEL: return L"IDCANCEL";
        case IDABORT: return L"IDABORT";
        case IDRETRY: return L"IDRETRY";
        case IDIGNORE: return L"IDIGNORE";
        case IDYES: return L"IDYES";
        case IDNO: return L"IDNO";
    }
    return L"other";
}

// The buttons a box of a type shows.
std::vector<int> Buttons(UINT type) {
    // The mask drops icon and default-button bits, which would otherwise keep the cases from
    // matching: MB_YESNO | MB_ICONQUESTION is reduced to MB_YESNO and gives IDYES and IDNO.
    switch (type & MB_TYPEMASK) {
        case MB_OK: return {IDOK};
        case MB_OKCANCEL: return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO: return {IDYES, IDNO};
        case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    }
    return {IDOK};
}
}  // namespace

// An expectId of 0 accepts whichever message box comes next; another value must equal the box's
// string ID.
ScriptedAnswer ScriptedAnswer::Box(int answer, UINT expectId, int line) {
    ScriptedAnswer a;
    a.kind = CallKind::MessageBox;
    a.result = answer;
    a.expectId = expectId;
    a.line = line;
    return a;
}
ScriptedAnswer ScriptedAnswer::File(std::wstring path, int line) {
    ScriptedAnswer a;
    a.kind = CallKind::FileOpen;  // matches open and save choosers
    a.result = IDOK;
    a.paths.push_back(std::move(path));
    a.line = line;
    return a;
}
ScriptedAnswer ScriptedAnswer::FileWith(std::wstring path, std::vector<DialogAction> actions, int line) {
    ScriptedAnswer a = File(std::move(path), line);
    a.actions = std::move(actions);
    return a;
}
ScriptedAnswer ScriptedAnswer::Folder(std::wstring path, int line) {
    ScriptedAnswer a;
    a.kind = CallKind::Folder;
    a.result = IDOK;
    a.paths.push_back(std::move(path));
    a.line = line;
    return a;
}
ScriptedAnswer ScriptedAnswer::Cancel(CallKind kind, int line) {
    ScriptedAnswer a;
    // Take folds FileSave into FileOpen before comparing, so an answer stored as FileSave would
    // not match.
    a.kind = kind == CallKind::FileSave ? CallKind::FileOpen : kind;
    a.result = IDCANCEL;
    a.line = line;
    // ScriptedDriver::RunDialog ignores result and plays the actions, so cancelling a dialog has
    // to be a press of its Cancel button.
    if (kind == CallKind::Dialog) a.actions.push_back({DialogAction::Press, IDCANCEL, {}, 0});
    return a;
}
// result keeps its default here: what the dialog returns comes from how the actions close it. A
// templateId of 0 fits a dialog of whatever ID.
ScriptedAnswer ScriptedAnswer::DialogRun(UINT templateId, std::vector<DialogAction> actions, int line) {
    ScriptedAnswer a;
    a.kind = CallKind::Dialog;
    a.expectId = templateId;
    a.actions = std::move(actions);
    a.line = line;
    return a;
}
// The menu ID is left at 0, unchecked, since the match is on the name. A menu opened by
// TrackPopupMenu has no name in its log entry and so does not fit.
ScriptedAnswer ScriptedAnswer::NamedMenuChoice(UINT command, std::wstring menuName, int line) {
    ScriptedAnswer a = MenuChoice(command, 0, line);
    a.expectName = std::move(menuName);
    return a;
}
ScriptedAnswer ScriptedAnswer::MenuChoice(UINT command, UINT expectMenuId, int line) {
    ScriptedAnswer a;
    a.kind = CallKind::Menu;
    a.result = static_cast<int>(command);
    a.expectId = expectMenuId;
    a.line = line;
    return a;
}

// --- headless ------------------------------------------------------------------------
int HeadlessDriver::DefaultBoxAnswer(UINT type) {
    // Picks the button that declines: MB_YESNOCANCEL gives IDCANCEL rather than IDNO, and
    // MB_YESNO, which has no Cancel, gives IDNO. A plain OK box has nothing to decline and gets
    // IDOK.
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
        case MB_RETRYCANCEL: return IDCANCEL;
        case MB_YESNO: return IDNO;
        case MB_ABORTRETRYIGNORE: return IDABORT;
    }
    return IDOK;
}

int HeadlessDriver::MessageBox(const MessageBoxRequest& r, LogEntry&) { return DefaultBoxAnswer(r.type); }
bool HeadlessDriver::ChooseFile(const FileRequest&, FileResult*, LogEntry&) { return false; }
bool HeadlessDriver::ChooseFolder(const FolderRequest&, std::wstring*, LogEntry&) { return false; }
INT_PTR HeadlessDriver::RunDialog(Dialog& d, LogEntry&) {
    // OnCancel runs first so that the dialog's own cancel handling takes place. An already closed
    // dialog skips both steps and just reports its result.
    if (d.IsOpen()) d.OnCancel();
    if (d.IsOpen()) d.EndDialog(IDCANCEL);  // a dialog whose OnCancel refuses still closes
    return d.Result();
}
UINT HeadlessDriver::TrackMenu(const Menu&, UINT, LogEntry&) { return 0; }

// --- scripted ------------------------------------------------------------------------
std::optional<ScriptedAnswer> ScriptedDriver::Take(CallKind kind, UINT id, const wchar_t* what,
                                                 const std::wstring& name) {
    // An empty queue is no error: the callers use the headless reply when Take returns nothing.
    if (queue_.empty()) return std::nullopt;
    // The answer is inspected in place and removed only once it fits. After a mismatch it stays at
    // the front, so the next call is compared with it again.
    ScriptedAnswer& a = queue_.front();
    CallKind k = kind == CallKind::FileSave ? CallKind::FileOpen : kind;
    if (a.kind != k) {
        Error(a.line, std::wstring(L"the script answers a ") + CallKindName(a.kind) + L" but the command shows a " +
                          CallKindName(kind) + L" " + what);
        return std::nullopt;
    }
    // expectId 0 is a wildcard. An answer for ID 120 meeting a text-only box, whose ID is 0, is a
    // mismatch.
    if (a.expectId != 0 && a.expectId != id) {
        Error(a.line, std::wstring(L"the script answers ") + CallKindName(a.kind) + L" " + std::to_wstring(a.expectId) +
                          L" but the command shows " + CallKindName(kind) + L" " + std::to_wstring(id));
        return std::nullopt;
    }
    if (!a.expectName.empty() && a.expectName != name) {
        Error(a.line, L"the script answers menu " + a.expectName + L" but the host shows menu " +
                          (name.empty() ? std::to_wstring(id) : name));
        return std::nullopt;
    }
    // Moved out before pop_front destroys the element that a refers to. With it gone from the
    // queue, the next answer is at the front for whatever the command shows while this one is
    // played.
    ScriptedAnswer out = std::move(a);
    queue_.pop_front();
    return out;
}

int ScriptedDriver::MessageBox(const MessageBoxRequest& r, LogEntry& log) {
    auto a = Take(CallKind::MessageBox, r.stringId, r.stringId ? std::to_wstring(r.stringId).c_str() : L"(text)");
    if (!a) return HeadlessDriver::MessageBox(r, log);
    auto buttons = Buttons(r.type);
    bool fits = false;
    for (int b : buttons) fits = fits || b == a->result;
    // The answer is used up even when it fails here; the box then gets its default button. IDYES
    // for an MB_OKCANCEL box ends as IDCANCEL, for example.
    if (!fits) {
        Error(a->line, std::wstring(L"answer ") + AnswerName(a->result) + L" is not a button of message box " +
                           std::to_wstring(r.stringId));
        return HeadlessDriver::MessageBox(r, log);
    }
    log.scripted = true;
    return a->result;
}

bool ScriptedDriver::ChooseFile(const FileRequest& r, FileResult* out, LogEntry& log) {
    auto a = Take(r.open ? CallKind::FileOpen : CallKind::FileSave, 0, L"chooser");
    if (!a) return HeadlessDriver::ChooseFile(r, out, log);
    log.scripted = true;
    if (r.chooser) {
        // The template's controls first, then the folder and the file the user went to.
        Dialog& t = *r.chooser;
        // The actions run even when the answer is a cancel. The first one that reports an error
        // ends the chooser as cancelled.
        for (const DialogAction& act : a->actions) {
            std::wstring err;
            switch (act.kind) {
                case DialogAction::SetText: err = t.UserSetText(act.control, act.text); break;
                case DialogAction::Check: err = t.UserCheck(act.control, act.value); break;
                case DialogAction::ChooseRow: err = t.UserChooseRow(act.control, act.value); break;
                case DialogAction::Press: err = t.UserPress(act.control); break;
                default: err = L"the chooser's template takes text, checks, rows and buttons"; break;
            }
            if (!err.empty()) {
                Error(a->line, L"file chooser: " + err);
                return false;
            }
        }
        // The hook is told in the order folder, selection, paint, and hears about the first path
        // only. For C:\docs\a.txt the folder is C:\docs; a bare file name gives an empty folder.
        if (a->result == IDOK && !a->paths.empty() && r.hook) {
            const std::wstring& p = a->paths.front();
            const auto slash = p.find_last_of(L"/\\");
            r.hook->OnFolderChange(t, slash == std::wstring::npos ? std::wstring() : p.substr(0, slash));
            r.hook->OnSelChange(t, p);
            r.hook->OnPaint(t);
        }
    } else if (!a->actions.empty()) {
        Error(a->line, L"the file chooser has no template for the script's actions");
        return false;
    }
    if (a->result != IDOK || a->paths.empty()) return false;
    if (a->paths.size() > 1 && !(r.flags & OFN_ALLOWMULTISELECT)) {
        Error(a->line, L"several files chosen in a chooser that takes one");
        return false;
    }
    out->paths = a->paths;
    if (!r.defaultExt.empty() && !r.open) {
        // A save chooser adds the default extension to a name without one.
        for (auto& p : out->paths) {
            // A dot counts only after the last slash. With extension txt, C:\a.b\file has its dot
            // at 4 and its slash at 6, so it becomes C:\a.b\file.txt; file.doc stays as it is.
            auto slash = p.find_last_of(L"/\\");
            auto dot = p.find_last_of(L'.');
            if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) p += L"." + r.defaultExt;
        }
    }
    out->filterIndex = a->filterIndex > 0 ? a->filterIndex : r.filterIndex;
    return true;
}

bool ScriptedDriver::ChooseFolder(const FolderRequest& r, std::wstring* out, LogEntry& log) {
    auto a = Take(CallKind::Folder, 0, L"chooser");
    if (!a) return HeadlessDriver::ChooseFolder(r, out, log);
    log.scripted = true;
    if (a->result != IDOK || a->paths.empty()) return false;
    *out = a->paths.front();
    return true;
}

// Plays the answer's actions on a dialog that must already be open. Handlers started by an action
// may show boxes or choosers of their own, which take the following answers from the queue.
INT_PTR ScriptedDriver::RunDialog(Dialog& d, LogEntry& log) {
    auto a = Take(CallKind::Dialog, d.TemplateId(), std::to_wstring(d.TemplateId()).c_str());
    if (!a) return HeadlessDriver::RunDialog(d, log);
    log.scripted = true;
    for (std::size_t i = 0; i < a->actions.size(); ++i) {
        const DialogAction& act = a->actions[i];
        // Tested before an action, not after it, so a final press that closes the dialog is no
        // error.
        if (!d.IsOpen()) {
            Error(a->line, L"dialog " + std::to_wstring(d.TemplateId()) + L" closed before the script's next action");
            break;
        }
        std::wstring err;
        switch (act.kind) {
            case DialogAction::SetText: err = d.UserSetText(act.control, act.text); break;
            case DialogAction::Check: err = d.UserCheck(act.control, act.value); break;
            case DialogAction::ChooseRow: err = d.UserChooseRow(act.control, act.value); break;
            case DialogAction::SetPos: err = d.UserSetPos(act.control, act.value); break;
            case DialogAction::Press: err = d.UserPress(act.control); break;
            case DialogAction::CheckCell: err = d.UserCheckCell(act.control, act.value, act.text != L"0"); break;
            case DialogAction::DoubleClick: err = d.UserDoubleClick(act.control, act.value); break;
            case DialogAction::EditLabel: err = d.UserEditLabel(act.control, act.value, act.text); break;
            case DialogAction::ClickCell: err = d.UserClickCell(act.control, act.value, act.column); break;
            case DialogAction::RightClick: {
                // A menu choice right after it answers the menu the click opens.
                const bool choose = i + 1 < a->actions.size() && a->actions[i + 1].kind == DialogAction::ChooseMenu;
                auto click = [&] {
                    return act.column >= 0 ? d.UserRightClickCell(act.control, act.value, act.column)
                                           : d.UserRightClick(act.control, act.value);
                };
                if (!choose) {
                    err = click();
                    break;
                }
                // The menu answer goes to the front, ahead of answers queued for later calls. With
                // 2 queued the push makes 3, and a menu that takes it brings the count back to 2.
                // A count still at 3 means no menu took it, and it is removed lest it answer an
                // unrelated menu later.
                const std::size_t before = queue_.size();
                queue_.push_front(ScriptedAnswer::MenuChoice(static_cast<UINT>(a->actions[i + 1].value), 0, a->line));
                err = click();
                if (queue_.size() > before) {
                    queue_.pop_front();
                    if (err.empty()) err = L"right-clicking control " + std::to_wstring(act.control) + L" opened no menu";
                }
                // The ChooseMenu action has been used up with the click; without this step the
                // loop would meet it next and report it as misplaced.
                ++i;
                break;
            }
            case DialogAction::ChooseMenu: err = L"a menu choice belongs after the right-click that opens the menu"; break;
            case DialogAction::DropDown: err = d.UserDropDown(act.control); break;
            case DialogAction::Custom: err = act.run ? act.run(d) : std::wstring(L"no step to run"); break;
        }
        if (!err.empty()) {
            Error(a->line, L"dialog " + std::to_wstring(d.TemplateId()) + L": " + err);
            break;
        }
    }
    if (d.IsOpen()) {
        Error(a->line, L"dialog " + std::to_wstring(d.TemplateId()) + L" left open by the script; cancelled");
        return HeadlessDriver::RunDialog(d, log);
    }
    return d.Result();
}

UINT ScriptedDriver::TrackMenu(const Menu& m, UINT menuId, LogEntry& log) {
    // TrackNamedMenu puts the menu's name into log.text before it calls the driver; this is where
    // the name is matched.
    auto a = Take(CallKind::Menu, menuId, std::to_wstring(menuId).c_str(), log.text);
    if (!a) return HeadlessDriver::TrackMenu(m, menuId, log);
    log.scripted = true;
    if (a->result == 0) return 0;
    const MenuItem* it = m.Find(static_cast<UINT>(a->result));
    // Find also returns grayed entries, so the flags are tested here to refuse what a user could
    // not pick.
    if (!it || (it->flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP))) {
        Error(a->line, L"menu command " + std::to_wstring(a->result) + L" is not an enabled entry of menu " +
                           std::to_wstring(menuId));
        return 0;
    }
    return static_cast<UINT>(a->result);
}

// --- the service ---------------------------------------------------------------------
Service::Service() : driver_(std::make_shared<HeadlessDriver>()) {}

Service& Service::Get() {
    static Service s;
    return s;
}

// A null driver means back to headless, which leaves driver_ non-null for the entry points.
void Service::SetDriver(std::shared_ptr<Driver> d) {
    driver_ = d ? std::move(d) : std::make_shared<HeadlessDriver>();
}

std::shared_ptr<ScriptedDriver> Service::UseScript() {
    auto s = std::make_shared<ScriptedDriver>();
    driver_ = s;
    return s;
}

// Returns the handler that was set before, so that a caller can put it back.
std::function<void(const LogEntry&)> Service::SetViolationHandler(std::function<void(const LogEntry&)> h) {
    std::swap(h, onViolation_);
    return h;
}

const std::vector<Service::Preview>& Service::LastPreviews(UINT templateId) const {
    static const std::vector<Preview> none;
    auto it = previews_.find(templateId);
    return it == previews_.end() ? none : it->second;
}
void Service::KeepPreviews(UINT templateId, std::vector<Preview> previews) {
    if (previews.empty()) previews_.erase(templateId);
    else previews_[templateId] = std::move(previews);
}

// The violation handler and the named menus survive a reset; ClearNamedMenus takes care of the
// latter.
void Service::Reset() {
    previews_.clear();
    driver_ = std::make_shared<HeadlessDriver>();
    log_.Clear();
    violations_ = 0;
}

// Entry points return at once on false: the failed entry is already in the log, and recording it
// again would duplicate it. The handler runs last, when the entry is complete and logged.
bool Service::Check(LogEntry& e) {
    if (AppResourcesCurrent()) return true;
    e.violation = true;
    e.result = 0;
    e.answer = L"failed: AppResources is not the current resource module";
    ++violations_;
    log_.Add(e);
    if (onViolation_) onViolation_(e);
    return false;
}

// --- entry points --------------------------------------------------------------------
int MessageBoxById(UINT stringId, UINT type, UINT helpId) {
    Service& s = Service::Get();
    LogEntry e;
    e.kind = CallKind::MessageBox;
    e.stringId = stringId;
    e.boxType = type;
    if (!s.Check(e)) return 0;
    auto text = FindResString(nullptr, stringId);
    // 0 is no button ID, so the caller can tell a box that was not shown from an answer.
    if (!text) {
        e.answer = L"failed: no string " + std::to_wstring(stringId);
        s.Record(e);
        return 0;
    }
    e.text = *text;
    MessageBoxRequest r{stringId, *text, L"", type, helpId};
    e.result = s.CurrentDriver().MessageBox(r, e);
    e.answer = AnswerName(e.result);
    s.Record(e);
    return e.result;
}

// With no string behind it the request carries ID 0, so a scripted answer for it needs expectId 0.
int MessageBoxText(const std::wstring& text, const std::wstring& caption, UINT type) {
    Service& s = Service::Get();
    LogEntry e;
    e.kind = CallKind::MessageBox;
    e.text = text;
    e.boxType = type;
    if (!s.Check(e)) return 0;
    MessageBoxRequest r{0, text, caption, type, 0};
    e.result = s.CurrentDriver().MessageBox(r, e);
    e.answer = AnswerName(e.result);
    s.Record(e);
    return e.result;
}

// The ID is for the log and for matching scripted answers; the text is used as given and the
// string table is not searched.
int MessageBoxIdText(UINT stringId, const std::wstring& text, const std::wstring& caption, UINT type) {
    Service& s = Service::Get();
    LogEntry e;
    e.kind = CallKind::MessageBox;
    e.stringId = stringId;
    e.text = text;
    e.boxType = type;
    if (!s.Check(e)) return 0;
    MessageBoxRequest r{stringId, text, caption, type, 0};
    e.result = s.CurrentDriver().MessageBox(r, e);
    e.answer = AnswerName(e.result);
    s.Record(e);
    return e.result;
}

// No driver is asked: a prompt takes no answer, so true means that the string was found and
// logged.
bool PromptById(UINT stringId) {
    Service& s = Service::Get();
    LogEntry e;
    e.kind = CallKind::Prompt;
    e.stringId = stringId;
    if (!s.Check(e)) return false;
    auto text = FindResString(nullptr, stringId);
    if (!text) {
        e.answer = L"failed: no string " + std::to_wstring(stringId);
        s.Record(e);
        return false;
    }
    e.text = *text;
    e.result = 1;
    s.Record(e);
    return true;
}

namespace {
// The template of a chooser: a dialog whose notifications go to the chooser's hook.
class ChooserTemplate : public Dialog {
public:
    ChooserTemplate(UINT id, FileChooserHook* hook) : Dialog(id), hook_(hook) {}
    bool OnCommand(UINT id, UINT code) override {
        if (hook_) hook_->OnCommand(*this, id, code);
        return hook_ != nullptr;
    }

private:
    // Not owned; the hook must live as long as the chooser runs.
    FileChooserHook* hook_;
};
}  // namespace

bool ChooseFile(FileRequest& request, FileResult* out) {
    Service& s = Service::Get();
    LogEntry e;
    e.kind = request.open ? CallKind::FileOpen : CallKind::FileSave;
    e.text = request.title;
    e.boxType = request.flags;
    // Template ID and hook count only with their flag set: without OFN_ENABLETEMPLATE or
    // OFN_ENABLEHOOK the fields are ignored.
    e.templateId = request.flags & OFN_ENABLETEMPLATE ? request.templateId : 0;
    if (!s.Check(e)) return false;
    FileResult tmp;
    std::unique_ptr<ChooserTemplate> templ;
    FileChooserHook* hook = request.flags & OFN_ENABLEHOOK ? request.hook : nullptr;
    // Either one is enough: a hook without a template still needs a dialog to be called with, here
    // one with ID 0.
    if (e.templateId || hook) {
        templ = std::make_unique<ChooserTemplate>(e.templateId, hook);
        templ->BeginModal();   // the template's controls
        request.chooser = templ.get();
        if (hook) hook->OnInitDialog(*templ);
    }
    bool ok = s.CurrentDriver().ChooseFile(request, out ? out : &tmp, e);
    if (templ) {
        // OnEnd can still use the template and request.chooser; after it the pointer is cleared,
        // because templ is destroyed on return.
        if (hook) hook->OnEnd(*templ, ok);
        request.chooser = nullptr;
    }
    e.result = ok ? IDOK : IDCANCEL;
    // A driver that returns true must have stored at least one path, as front() on an empty vector
    // is undefined.
    e.answer = ok ? (out ? out : &tmp)->paths.front() : L"cancel";
    s.Record(e);
    return ok;
}

bool ChooseFolder(const FolderRequest& request, std::wstring* out) {
    Service& s = Service::Get();
    LogEntry e;
    e.kind = CallKind::Folder;
    e.text = request.title;
    if (!s.Check(e)) return false;
    std::wstring tmp;
    bool ok = s.CurrentDriver().ChooseFolder(request, out ? out : &tmp, e);
    e.result = ok ? IDOK : IDCANCEL;
    e.answer = ok ? (out ? *out : tmp) : L"cancel";
    s.Record(e);
    return ok;
}

UINT TrackPopupMenu(const Menu& menu, UINT flags, UINT menuId) {
    Service& s = Service::Get();
    LogEntry e;
    e.kind = CallKind::Menu;
    e.boxType = flags;
    e.templateId = menuId ? menuId : menu.Id();
    if (!s.Check(e)) return 0;
    UINT r = s.CurrentDriver().TrackMenu(menu, e.templateId, e);
    e.result = static_cast<int>(r);
    e.answer = r ? std::to_wstring(r) : L"none";
    s.Record(e);
    return r;
}

namespace {
std::map<std::wstring, std::shared_ptr<Menu>>& NamedMenus() {
    static std::map<std::wstring, std::shared_ptr<Menu>> menus;
    return menus;
}
}  // namespace

void RegisterNamedMenu(const std::wstring& name, std::shared_ptr<Menu> menu) {
    if (menu) NamedMenus()[name] = std::move(menu);
    else NamedMenus().erase(name);
}
// Gives the registered menu itself, not a copy: enabling or checking an entry shows up for later
// users of the name.
std::shared_ptr<Menu> FindNamedMenu(const std::wstring& name) {
    auto it = NamedMenus().find(name);
    return it == NamedMenus().end() ? nullptr : it->second;
}
void ClearNamedMenus() { NamedMenus().clear(); }

// The menu comes from the named menus, not from a resource module, and Service::Check is not
// called. A missing menu and a dismissed one both give nullopt; the log tells them apart.
std::optional<MenuItem> TrackNamedMenu(const std::wstring& name, UINT flags) {
    Service& s = Service::Get();
    LogEntry e;
    e.kind = CallKind::Menu;
    e.boxType = flags;
    e.text = name;
    auto menu = FindNamedMenu(name);
    if (!menu) {
        e.answer = L"failed: no host menu " + name;
        s.Record(e);
        return std::nullopt;
    }
    e.templateId = menu->Id();
    UINT r = s.CurrentDriver().TrackMenu(*menu, e.templateId, e);
    e.result = static_cast<int>(r);
    e.answer = r ? std::to_wstring(r) : L"none";
    s.Record(e);
    const MenuItem* it = r ? menu->Find(r) : nullptr;
    if (!it) return std::nullopt;
    // Returned by value, so the item stays good when the menu is replaced or cleared.
    return *it;
}

// Splits on | or embedded nulls and pairs the pieces. Text|*.txt|All|*.*|| gives Text, *.txt, All,
// *.* and an empty piece: two pairs, and the odd piece is dropped.
std::vector<std::pair<std::wstring, std::wstring>> ParseFilter(const std::wstring& filter) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    std::vector<std::wstring> parts;
    std::wstring cur;
    for (wchar_t c : filter) {
        if (c == L'|' || c == L'\0') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty()) break;
        out.emplace_back(parts[i], parts[i + 1]);
    }
    return out;
}

// --- menus -------------------------------------------------------------------------
Menu& Menu::Append(UINT id, std::wstring text, UINT flags) {
    items_.push_back({id, std::move(text), flags, nullptr});
    return *this;
}
Menu& Menu::AppendCommand(UINT id, std::wstring text, std::wstring key, std::wstring param) {
    items_.push_back({id, std::move(text), MF_STRING, nullptr, std::move(key), std::move(param)});
    return *this;
}
Menu& Menu::AppendSeparator() {
    items_.push_back({0, {}, MF_SEPARATOR, nullptr});
    return *this;
}
Menu& Menu::AppendPopup(std::wstring text, std::shared_ptr<Menu> popup) {
    items_.push_back({0, std::move(text), MF_POPUP, std::move(popup)});
    return *this;
}
// Searches depth first in entry order and returns the first match. Popup entries and separators
// are not matched themselves, so their ID of 0 finds nothing. The pointer is good until entries
// are added or removed.
MenuItem* Menu::Find(UINT id) {
    for (auto& it : items_) {
        if (it.popup) {
            if (MenuItem* f = it.popup->Find(id)) return f;
        } else if (it.id == id && !(it.flags & MF_SEPARATOR)) {
            return &it;
        }
    }
    return nullptr;
}
const MenuItem* Menu::Find(UINT id) const { return const_cast<Menu*>(this)->Find(id); }
bool Menu::Enable(UINT id, bool enable) {
    MenuItem* it = Find(id);
    if (!it) return false;
    // Enabling clears both bits, since either one makes ScriptedDriver::TrackMenu refuse the
    // entry; for disabling, MF_GRAYED is enough.
    it->flags = enable ? (it->flags & ~(MF_GRAYED | MF_DISABLED)) : (it->flags | MF_GRAYED);
    return true;
}
bool Menu::Check(UINT id, bool check) {
    MenuItem* it = Find(id);
    if (!it) return false;
    it->flags = check ? (it->flags | MF_CHECKED) : (it->flags & ~MF_CHECKED);
    return true;
}
bool Menu::Remove(UINT id) {
    // The whole top level is searched before the popups, while Find goes down as it meets them.
    // With a duplicate ID the two can pick different entries.
    for (auto i = items_.begin(); i != items_.end(); ++i)
        if (!i->popup && i->id == id && !(i->flags & MF_SEPARATOR)) {
            items_.erase(i);
            return true;
        }
    for (auto& it : items_)
        if (it.popup && it.popup->Remove(id)) return true;
    return false;
}
std::shared_ptr<Menu> Menu::Load(UINT id, HMODULE h) {
    ResourceModule* m = ModuleFromHandle(h ? h : AfxGetResourceHandle());
    if (!m) return nullptr;
    auto src = m->FindMenu(id);
    if (!src) return nullptr;
    // A deep copy: callers may enable, check and remove entries of their copy.
    std::function<std::shared_ptr<Menu>(const Menu&)> copy = [&](const Menu& from) {
        // The copied items still share their popups with the source, so each popup is copied in
        // turn; otherwise a change to a submenu would reach the module's own menu.
        auto to = std::make_shared<Menu>(from);
        for (auto& it : to->items_)
            if (it.popup) it.popup = copy(*it.popup);
        return to;
    };
    return copy(*src);
}

}  // namespace qn::ui
