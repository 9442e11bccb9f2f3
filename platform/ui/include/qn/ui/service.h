// The UI service: every message box, prompt, file or folder chooser, modal dialog and
// popup menu of the module goes through it. It checks that the AppResources library is
// the current resource module, logs the call, and hands it to a driver: the headless
// driver declines (cancel or the default button), the scripted driver answers from a
// queue that tests and qnhost scripts fill.
#pragma once

#include <deque>
#include <functional>
#include <map>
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

class FileChooserHook;

struct FileRequest {
    bool open = true;
    std::wstring defaultExt;   // without the dot
    std::wstring fileName;     // initial name
    DWORD flags = 0;
    std::wstring filter;       // "Text (*.txt)|*.txt|All (*.*)|*.*||"
    std::wstring title;
    std::wstring initialDir;
    int filterIndex = 1;       // 1-based
    // OFN_ENABLETEMPLATE: a dialog template of the current resource module whose controls
    // the chooser shows beside its file list (a preview check and picture, say).
    UINT templateId = 0;
    // OFN_ENABLEHOOK: told what happens in the chooser (not owned).
    FileChooserHook* hook = nullptr;
    // While the chooser is shown: its template (made by the service), for the driver.
    Dialog* chooser = nullptr;
};

// What a file chooser tells its hook, in order: the opening (the template's controls are
// made), the actions on the template's controls, each folder and file the user goes to
// (the path the chooser shows, as CDM_GETFILEPATH gives it), the paints of the template,
// and the end. The template is a dialog of its own (its picture controls are windows).
class FileChooserHook {
public:
    virtual ~FileChooserHook() = default;
    virtual void OnInitDialog(Dialog& templ) {}
    virtual void OnCommand(Dialog& templ, UINT id, UINT code) {}
    virtual void OnFolderChange(Dialog& templ, const std::wstring& folder) {}
    virtual void OnSelChange(Dialog& templ, const std::wstring& path) {}
    virtual void OnPaint(Dialog& templ) {}
    virtual void OnEnd(Dialog& templ, bool chosen) {}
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
        DoubleClick,  // a row of a list box or list view (value), a button: double-clicked
        RightClick,   // a row of a list view or list box (value; -1 none) right-clicked
        EditLabel,    // the label of a list-view row (value) edited in place to text
        ChooseMenu,   // the popup menu the action before opened: command value (0 none)
        ClickCell,    // a grid's cell (row value, column `column`) clicked
        DropDown,   // the drop-down arrow of a split button
        Custom,     // the host's own step on the open dialog (reading a preview, ...): `run`
                    // answers an error text, empty on success
    };
    Kind kind = Press;
    UINT control = 0;
    std::wstring text;
    int value = 0;
    std::function<std::wstring(Dialog&)> run = nullptr;
    int column = -1;   // ClickCell; RightClick on a grid (-1: a list's row)
};

// One scripted answer. expect* name the call the answer is meant for (0: any).
struct ScriptedAnswer {
    CallKind kind = CallKind::MessageBox;
    UINT expectId = 0;       // string id of a box, template id of a dialog, menu id
    int result = IDOK;       // message-box answer; menu command; for choosers IDOK/IDCANCEL
    std::vector<std::wstring> paths;  // chosen file(s) or folder
    int filterIndex = 0;     // chosen filter (0: keep)
    std::vector<DialogAction> actions;
    std::wstring expectName; // a host menu's name (menus shown by name), empty: any
    int line = 0;            // where the answer came from (script line), for error reports

    static ScriptedAnswer Box(int answer, UINT expectId = 0, int line = 0);
    static ScriptedAnswer File(std::wstring path, int line = 0);   // open or save
    // A chooser with a template: actions on the template's controls, then the file.
    static ScriptedAnswer FileWith(std::wstring path, std::vector<DialogAction> actions, int line = 0);
    static ScriptedAnswer Folder(std::wstring path, int line = 0);
    static ScriptedAnswer Cancel(CallKind kind, int line = 0);      // a chooser or dialog cancelled
    static ScriptedAnswer DialogRun(UINT templateId, std::vector<DialogAction> actions, int line = 0);
    static ScriptedAnswer MenuChoice(UINT command, UINT expectMenuId = 0, int line = 0);
    static ScriptedAnswer NamedMenuChoice(UINT command, std::wstring menuName, int line = 0);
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
    virtual bool ChooseFile(const FileRequest& r, FileResult* out, LogEntry& log) = 0;   // r.chooser: its template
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
    std::optional<ScriptedAnswer> Take(CallKind kind, UINT id, const wchar_t* what, const std::wstring& name = {});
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

    // The pictures a dialog's picture controls showed when it closed last (an image a
    // graphics device presented; qn/kernel/gi.h IQnGiImage), by dialog template: the
    // control ids and images, in control order. Empty when it showed none.
    struct Preview {
        UINT control = 0;
        ComPtr<IUnknown> image;
    };
    const std::vector<Preview>& LastPreviews(UINT templateId) const;
    void KeepPreviews(UINT templateId, std::vector<Preview> previews);

private:
    Service();
    std::shared_ptr<Driver> driver_;
    HostLog<LogEntry> log_;
    std::map<UINT, std::vector<Preview>> previews_;
    int violations_ = 0;
    std::function<void(const LogEntry&)> onViolation_;
};

// --- entry points -------------------------------------------------------------------
// A message box with the text of a string id of the current resource module. Returns the
// answer, or 0 when the call failed (AppResources not current, or the id unknown).
int MessageBoxById(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
// A message box with a given text. 0 when AppResources is not current.
int MessageBoxText(const std::wstring& text, const std::wstring& caption = {}, UINT type = MB_OK);
// A message box of a string id whose text the caller made from it (a format filled in):
// logged and answered under the id. 0 when AppResources is not current.
int MessageBoxIdText(UINT stringId, const std::wstring& text, const std::wstring& caption = {}, UINT type = MB_OK);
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
    std::wstring key;        // host menus: the command key the entry runs
    std::wstring param;      // ... and its init string
};

class Menu {
public:
    Menu() = default;
    explicit Menu(UINT id) : id_(id) {}
    UINT Id() const { return id_; }
    Menu& Append(UINT id, std::wstring text, UINT flags = MF_STRING);
    // An entry of a host menu that runs a command.
    Menu& AppendCommand(UINT id, std::wstring text, std::wstring key, std::wstring param = {});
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

// The host's own menus, by name ("CMENU_DEFAULT_IMAGEREF"): the right-click and float
// menus of objects and views. Their entries name the command each runs (MenuItem::key,
// with MenuItem::param as its init string). Registering a name again replaces the menu;
// a null menu removes it.
void RegisterNamedMenu(const std::wstring& name, std::shared_ptr<Menu> menu);
std::shared_ptr<Menu> FindNamedMenu(const std::wstring& name);
void ClearNamedMenus();
// Shows a host menu by name (logged as a menu call whose text is the name; host menus
// are not the resource library's, so no resource module need be current). The chosen
// entry (a copy), or nothing when none was chosen or no menu has the name.
std::optional<MenuItem> TrackNamedMenu(const std::wstring& name, UINT flags = TPM_RETURNCMD);

}  // namespace qn::ui
