// The UI service: every message box, prompt, file or folder chooser, modal dialog and
// popup menu of the module goes through it. It checks that the AppResources library is
// the current resource module, logs the call, and hands it to a driver: the headless
// driver declines (cancel or the default button), the scripted driver answers from a
// queue that tests and qnhost scripts fill.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/hostlog.h"
#include "qn/ui/winconst.h"

namespace qn::ui {

class Dialog;
class Menu;

enum class CallKind { MessageBox, Prompt, FileOpen, FileSave, Folder, Dialog, Menu };
const wchar_t* CallKindName(CallKind k);

// One logged UI call.
struct LogEntry {
    CallKind kind = CallKind::MessageBox;
    UINT stringId = 0;      // message-box or prompt string id (0 when given as text)
    std::wstring text;      // the text shown (message, prompt, chooser title, dialog caption)
    UINT boxType = 0;       // message-box type, chooser flags, menu flags
    UINT templateId = 0;    // dialog template or menu id
    int result = 0;         // the answer (IDOK..., the chosen menu command, 0 on failure)
    std::wstring answer;    // the answer in words: "IDYES", a path, "cancel"
    bool scripted = false;  // answered by a scripted answer
    bool violation = false; // made while another resource module was current
};

struct MessageBoxRequest {
    UINT stringId = 0;
    std::wstring text;
    std::wstring caption;
    UINT type = MB_OK;
    UINT helpId = 0;
};

struct FileRequest {
    bool open = true;
    std::wstring defaultExt;   // without the dot
    std::wstring fileName;     // initial name
    DWORD flags = 0;
    std::wstring filter;       // "Text (*.txt)|*.txt|All (*.*)|*.*||"
    std::wstring title;
    std::wstring initialDir;
    int filterIndex = 1;       // 1-based
};

struct FileResult {
    std::vector<std::wstring> paths;  // one unless OFN_ALLOWMULTISELECT
    int filterIndex = 1;
};

struct FolderRequest {
    std::wstring title;
    std::wstring initialDir;
};

// An action on a dialog's controls (what a user does with the mouse and keyboard).
struct DialogAction {
    enum Kind {
        SetText,    // edit or combo edit text; static text
        Check,      // check box state or radio button (value 1 checks)
        ChooseRow,  // combo, list box or list view row (value; -1 none)
        SetPos,     // slider or spin position
        Press,      // push button (IDOK and IDCANCEL end the dialog by default)
        CheckCell,  // list-view row check box (value row, text "0"/"1")
    };
    Kind kind = Press;
    UINT control = 0;
    std::wstring text;
    int value = 0;
};

// One scripted answer. expect* name the call the answer is meant for (0: any).
struct ScriptedAnswer {
    CallKind kind = CallKind::MessageBox;
    UINT expectId = 0;       // string id of a box, template id of a dialog, menu id
    int result = IDOK;       // message-box answer; menu command; for choosers IDOK/IDCANCEL
    std::vector<std::wstring> paths;  // chosen file(s) or folder
    int filterIndex = 0;     // chosen filter (0: keep)
    std::vector<DialogAction> actions;
    int line = 0;            // where the answer came from (script line), for error reports

    static ScriptedAnswer Box(int answer, UINT expectId = 0, int line = 0);
    static ScriptedAnswer File(std::wstring path, int line = 0);   // open or save
    static ScriptedAnswer Folder(std::wstring path, int line = 0);
    static ScriptedAnswer Cancel(CallKind kind, int line = 0);      // a chooser or dialog cancelled
    static ScriptedAnswer DialogRun(UINT templateId, std::vector<DialogAction> actions, int line = 0);
    static ScriptedAnswer MenuChoice(UINT command, UINT expectMenuId = 0, int line = 0);
};

// A fault in a script: an answer that did not fit the call it met, an action the dialog
// could not take, a dialog the script left open.
struct ScriptError {
    int line = 0;
    std::wstring what;
};

// What answers UI calls.
class Driver {
public:
    virtual ~Driver() = default;
    virtual int MessageBox(const MessageBoxRequest& r, LogEntry& log) = 0;
    virtual bool ChooseFile(const FileRequest& r, FileResult* out, LogEntry& log) = 0;
    virtual bool ChooseFolder(const FolderRequest& r, std::wstring* out, LogEntry& log) = 0;
    virtual INT_PTR RunDialog(Dialog& d, LogEntry& log) = 0;  // after OnInitDialog
    virtual UINT TrackMenu(const Menu& m, UINT menuId, LogEntry& log) = 0;
};

// Declines everything: a box answers Cancel when it has one, No for yes/no, Abort for
// abort/retry/ignore, OK for an OK box; choosers cancel; dialogs are cancelled through
// their OnCancel; menus choose nothing.
class HeadlessDriver : public Driver {
public:
    int MessageBox(const MessageBoxRequest& r, LogEntry& log) override;
    bool ChooseFile(const FileRequest& r, FileResult* out, LogEntry& log) override;
    bool ChooseFolder(const FolderRequest& r, std::wstring* out, LogEntry& log) override;
    INT_PTR RunDialog(Dialog& d, LogEntry& log) override;
    UINT TrackMenu(const Menu& m, UINT menuId, LogEntry& log) override;
    static int DefaultBoxAnswer(UINT type);
};

// Answers from a queue; an empty queue answers like the headless driver. An answer of
// the wrong kind or for another id is not consumed: the call is declined and a script
// error is recorded with the answer's line.
class ScriptedDriver : public HeadlessDriver {
public:
    void Push(ScriptedAnswer a) { queue_.push_back(std::move(a)); }
    std::size_t Pending() const { return queue_.size(); }
    void ClearPending() { queue_.clear(); }
    const std::vector<ScriptError>& Errors() const { return errors_; }
    void ClearErrors() { errors_.clear(); }

    int MessageBox(const MessageBoxRequest& r, LogEntry& log) override;
    bool ChooseFile(const FileRequest& r, FileResult* out, LogEntry& log) override;
    bool ChooseFolder(const FolderRequest& r, std::wstring* out, LogEntry& log) override;
    INT_PTR RunDialog(Dialog& d, LogEntry& log) override;
    UINT TrackMenu(const Menu& m, UINT menuId, LogEntry& log) override;

private:
    std::optional<ScriptedAnswer> Take(CallKind kind, UINT id, const wchar_t* what);
    void Error(int line, std::wstring what) { errors_.push_back({line, std::move(what)}); }
    std::deque<ScriptedAnswer> queue_;
    std::vector<ScriptError> errors_;
};

// The process-wide service state. Tests reset it between cases.
class Service {
public:
    static Service& Get();

    void SetDriver(std::shared_ptr<Driver> d);  // null restores the headless driver
    Driver& CurrentDriver() { return *driver_; }
    // Installs a scripted driver and returns it.
    std::shared_ptr<ScriptedDriver> UseScript();

    // The log of UI calls: a host log (qn/hostlog.h), kept while the host logs are on,
    // newest entries only. The violation count is kept whether or not the log is on.
    const HostLog<LogEntry>& Log() const { return log_; }
    void ClearLog() { log_.Clear(); }
    int ViolationCount() const { return violations_; }
    // Called for every call made while another resource module was current (the test
    // harness turns it into a test failure). Returns the previous handler.
    std::function<void(const LogEntry&)> SetViolationHandler(std::function<void(const LogEntry&)> h);
    // Back to the headless driver, an empty log and no violations.
    void Reset();

    // Used by the entry points.
    bool Check(LogEntry& e);  // false (and logs a violation) when AppResources is not current
    void Record(LogEntry e) { log_.Add(std::move(e)); }

private:
    Service();
    std::shared_ptr<Driver> driver_;
    HostLog<LogEntry> log_;
    int violations_ = 0;
    std::function<void(const LogEntry&)> onViolation_;
};

// --- entry points -------------------------------------------------------------------
// A message box with the text of a string id of the current resource module. Returns the
// answer, or 0 when the call failed (AppResources not current, or the id unknown).
int MessageBoxById(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
// A message box with a given text. 0 when AppResources is not current.
int MessageBoxText(const std::wstring& text, const std::wstring& caption = {}, UINT type = MB_OK);
// A prompt line by string id; false when the call failed.
bool PromptById(UINT stringId);
// File open/save chooser; false when cancelled or failed.
bool ChooseFile(FileRequest& request, FileResult* out);
bool ChooseFolder(const FolderRequest& request, std::wstring* out);
// A popup menu; the chosen command, 0 for none or on failure.
UINT TrackPopupMenu(const Menu& menu, UINT flags = TPM_RETURNCMD, UINT menuId = 0);

// The filter of a file chooser ("A|*.a|B|*.b||") as (description, pattern) pairs.
std::vector<std::pair<std::wstring, std::wstring>> ParseFilter(const std::wstring& filter);

// --- menus -------------------------------------------------------------------------
struct MenuItem {
    UINT id = 0;
    std::wstring text;
    UINT flags = MF_STRING;  // MF_GRAYED, MF_CHECKED, MF_SEPARATOR, MF_POPUP
    std::shared_ptr<Menu> popup;
};

class Menu {
public:
    Menu() = default;
    explicit Menu(UINT id) : id_(id) {}
    UINT Id() const { return id_; }
    Menu& Append(UINT id, std::wstring text, UINT flags = MF_STRING);
    Menu& AppendSeparator();
    Menu& AppendPopup(std::wstring text, std::shared_ptr<Menu> popup);
    const std::vector<MenuItem>& Items() const { return items_; }
    std::size_t Count() const { return items_.size(); }
    MenuItem* Find(UINT id);                  // searches popups too
    const MenuItem* Find(UINT id) const;
    bool Enable(UINT id, bool enable);
    bool Check(UINT id, bool check);
    bool Remove(UINT id);
    // Copy of a menu of a resource module (the current one when h is null).
    static std::shared_ptr<Menu> Load(UINT id, HMODULE h = nullptr);

private:
    UINT id_ = 0;
    std::vector<MenuItem> items_;
};

}  // namespace qn::ui
