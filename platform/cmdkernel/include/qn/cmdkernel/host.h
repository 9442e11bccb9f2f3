// The host side of the command loop: a session runner that creates a command, drives it
// through IQnCommand, delivers posted messages after every call, feeds input to the
// innermost running service and reports when the command has ended. A script player
// (qnhost) turns its lines into Input items and UI answers (qn/ui/service.h).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qn/cmdkernel/cmdkernel.h"
#include "qn/ui/service.h"

namespace qn::cmd {

// One input item of the user.
struct Input {
    enum Kind {
        Point,       // x, y, z
        PickObject,  // object (picked directly)
        PickAt,      // x, y: the object under the point
        Select,      // objects
        Angle,       // value (radians, typed)
        Length,      // value (typed)
        Text,        // text typed on the command line
        Esc,
        Interrupt,
        Option,      // optionId and value (choice), value (double) or text (string)
        Enter,
        Move,        // x, y, z: the cursor moves there without a click; a running point
                     // or angle service takes it as its current point (drag previews
                     // follow it) and goes on waiting, other services let it pass
        Space,       // the space bar
    };
    Kind kind = Point;
    double x = 0, y = 0, z = 0;
    double value = 0;
    UINT optionId = 0;
    std::wstring text;
    ComPtr<IQnDbObject> object;
    std::vector<ComPtr<IQnDbObject>> objects;

    static Input At(double x, double y, double z = 0) { Input i; i.kind = Point; i.x = x; i.y = y; i.z = z; return i; }
    static Input MoveTo(double x, double y, double z = 0) { Input i; i.kind = Move; i.x = x; i.y = y; i.z = z; return i; }
    static Input Pick(IQnDbObject* o) { Input i; i.kind = PickObject; i.object = o; return i; }
    static Input PickPoint(double x, double y) { Input i; i.kind = PickAt; i.x = x; i.y = y; return i; }
    static Input Objects(std::vector<ComPtr<IQnDbObject>> objs) { Input i; i.kind = Select; i.objects = std::move(objs); return i; }
    static Input AngleValue(double r) { Input i; i.kind = Angle; i.value = r; return i; }
    static Input LengthValue(double v) { Input i; i.kind = Length; i.value = v; return i; }
    static Input Escape() { Input i; i.kind = Esc; return i; }
    static Input Interruption() { Input i; i.kind = Interrupt; return i; }
    static Input SpaceKey() { Input i; i.kind = Space; return i; }
    static Input Choose(UINT id, double value) { Input i; i.kind = Option; i.optionId = id; i.value = value; return i; }
    static Input ChooseText(UINT id, std::wstring t) { Input i; i.kind = Option; i.optionId = id; i.text = std::move(t); return i; }
};
const wchar_t* InputKindName(Input::Kind k);

}  // namespace qn::cmd

// What tool services implement so that the host can feed them (framework-private).
struct IQnToolInput : IUnknown {
    // S_OK: taken. E_INVALIDARG: this service cannot take the item (error says why).
    virtual HRESULT TakeInput(const qn::cmd::Input* input, BSTR* error) = 0;
    // The input kinds the service takes, as text (for error reports).
    virtual HRESULT GetAcceptedInput(BSTR* text) = 0;
};
QN_DEFINE_IID(IQnToolInput, "{472F9E60-A073-4559-8397-DAED0F3E34D1}")

namespace qn::cmd {

// Makes a command object (not initialised).
using CommandFactory = std::function<HRESULT(IQnCommand** out)>;
// Makes an edit object.
using EditObjectFactory = std::function<HRESULT(IQnEditObject** out)>;

// The module's edit objects, by the kind of entity each edits.
constexpr GUID CLSID_QnImageRefEditObject = qn::guid("{B00CCAFF-658C-4FD4-93DD-C574BD77AEED}");
constexpr GUID CLSID_QnOleEditObject = qn::guid("{A261F1FD-F5B9-40DA-BD1A-DA617472D54D}");
constexpr GUID CLSID_QnPDFRefEditObject = qn::guid("{1C158D94-16EE-4383-B860-C5C157ABF7D9}");

// The host menu shown on a right-click on an entity that has no edit object.
constexpr const wchar_t* kEntityMenuName = L"CMENU_DEFAULT_ENTITY";

// Redraws a document's view on a device: clears it, draws the current sheet (fitted
// first when `fit`), the visual manager's layers, every registered drag object in the
// device's drag state and the coordinate-system icon the device shows, and presents the
// frame. S_FALSE as qn::gi::DrawSheet: the sheet's nested block content met the bound of
// one render.
HRESULT RenderView(IQnDocument* doc, IQnGiDevice* device, bool fit);

// What the host did with the print and preview messages commands sent it.
struct PrintRequest {
    LONG number;              // 2074 print, 3249 print to a virtual printer, 3252 print from the preview
    ComPtr<IUnknown> sheets;  // the sheet collection the message carried (2074), else null
};
struct PreviewState {
    bool open = false;        // 2061 opened it; WM_COMMAND 0xE300 at the main window closes it
    LONG sheet = 0;           // index of the sheet shown: 3250 next, 3251 previous
    LONG sheetCount = 0;      // sheets of the collection 2061 carried
    ComPtr<IUnknown> sheets;
};

class CmdContextImpl;

// Init parameters for SetInitParam.
struct InitParams {
    std::wstring s;
    bool sNull = true;
    WPARAM w = 0;
    LPARAM l = 0;
    VARIANT v{};   // copied; VT_EMPTY by default
};

class Host {
public:
    // The host works on one document (its session's transactions and undo stack).
    explicit Host(IQnDocument* doc);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The command accounts: a key names a class (and ProgID); commands started by key,
    // as services by key or by message 2049 are found here. A factory, when given, makes
    // the object; otherwise CoCreateInstance with the class id.
    HRESULT RegisterCommand(const std::wstring& key, REFCLSID clsid, const std::wstring& progid = {},
                            const std::wstring& caption = {}, CommandFactory factory = nullptr);
    bool IsKnownKey(const std::wstring& key) const;
    // Makes the object of a key, a ProgID or a braced class id. Tool service keys
    // ("QN_DFT_PointTool", ...) are the framework's own.
    HRESULT CreateByName(const std::wstring& name, IQnCommand** out, IQnCmdAccount** account);

    // Starts a command: Initialize, SetCmdContext, SetTransaction, SetInitParam, Start;
    // posted messages are delivered afterwards. Fails when a command is running.
    HRESULT Run(const std::wstring& name, const InitParams& params = {});
    HRESULT RunObject(IQnCommand* cmd, IQnCmdAccount* account, const InitParams& params = {});

    // Feeds one input item. S_OK when taken; E_INVALIDARG when nothing running can take
    // it (*error says why); E_UNEXPECTED when no command runs.
    HRESULT Feed(const Input& input, std::wstring* error = nullptr);

    // The running command ended (its execute state is no longer RUNNING).
    bool Running() const;
    IQnCommand* Command() const { return cmd_; }
    LONG LastExecuteState() const { return lastState_; }
    // The innermost running service or command, null when none.
    ComPtr<IQnCommand> Innermost() const;
    // The chain of running objects, outermost first.
    std::vector<ComPtr<IQnCommand>> Chain() const;
    // Terminates the command (ended or not) and releases it; posted messages are delivered.
    HRESULT Finish();

    // Delivers posted host messages and window messages (also called after every
    // driving call).
    int Pump();

    IQnCmdContext* Context() const;
    IQnTarget* Target() const;   // the host (main frame) target: commands' parent
    IQnDocument* Document() const { return doc_; }
    // Messages the host target received (run-command requests it served are included).
    struct Received {
        LONG number;
        std::wstring sParam;
        WPARAM wParam;
        LPARAM lParam;
        ComPtr<IQnMessage> message;
    };
    const std::vector<Received>& HostMessages() const;
    // Commands run through message 2049 are started when the current one has ended
    // (after Finish, or at once when none runs).
    const std::vector<std::wstring>& PendingRuns() const { return pendingRuns_; }
    HRESULT RunPending();

    // The progress meter the command context hands out (null: none, the default).
    void SetProgressMeter(IQnProgressMeter* meter);
    // The command-line prompt shown last and all prompts shown.
    std::wstring CurrentPrompt() const;
    const std::vector<std::wstring>& Prompts() const;

    // --- the user's actions on the drawing itself (no command runs) --------------------
    // The edit object of an entity kind (drafting kind number), made by the factory or by
    // class id through the class-factory list. The host starts with the module's three:
    // image references (113), PDF references (222) and OLE entities (103).
    HRESULT RegisterEditObject(LONG kind, REFCLSID clsid, EditObjectFactory factory = nullptr);
    // A new edit object for the entity, given the command context; S_FALSE and null when
    // its kind has none.
    HRESULT EditObjectFor(IQnDbObject* entity, IQnEditObject** out);
    // The live entity of the current sheet nearest the point, within the pick tolerance.
    ComPtr<IQnDbObject> EntityAt(double x, double y, std::wstring* why) const;
    // Makes the entity the whole selection (the preselection a command finds).
    HRESULT SelectOnly(IQnDbObject* entity);
    // Double-click at a point: the entity there becomes the selection; its edit object,
    // when its double-click action is QNDBLCLICKACTION_USER, is told (SetEditMode
    // QNEDITMODE_DCLICK, EditObject). E_INVALIDARG (*why) when nothing is there or a
    // command runs.
    HRESULT DoubleClick(double x, double y, std::wstring* why);
    // Right-click at a point: the entity becomes the selection and its right-click menu
    // (the edit object's GetRKeyEditMenu, else kEntityMenuName) is shown; a chosen entry
    // is handed to the edit object (QNEDITMODE_POPMENU, SetChoiceMenuID with the entry's
    // key, or its id when it has none) and its command runs with its init string.
    HRESULT RightClick(double x, double y, std::wstring* why);
    // Drags grip `grip` (its place in IQnDbEntity::GetGrips order) of an entity to a point:
    // the entity becomes the selection with its grips on show, the grip the session's
    // current grip. When the edit object names a float menu for the grip, the menu is
    // shown and the chosen entry's command runs and gets the point as its first input;
    // otherwise the host moves the grip itself (qn::kernel::GripEditCopy), as one undo
    // step (a modify operation).
    HRESULT DragGrip(IQnDbObject* entity, LONG grip, double x, double y, std::wstring* why);

    // --- print and preview (served from the messages 2061, 2074, 3249 to 3253) ---------
    const std::vector<PrintRequest>& PrintRequests() const { return printRequests_; }
    const PreviewState& Preview() const { return preview_; }
    // The main window closed the preview (WM_COMMAND 0xE300).
    void ClosePreview();
    // What the host's targets do with those messages (the host's own serving calls it).
    HRESULT ServePrint(LONG number, IQnMessage* message);
    // Called with each print request (2074) as it is served: a sent one while the command
    // that sent it waits, a posted one when it is delivered. The host carries it out from
    // the print manager's settings of that moment (the message's sParam, when set, names
    // the output file).
    std::function<void(IQnMessage* request)> onPrint;

private:
    friend class CmdContextImpl;
    friend class HostTargetImpl;
    struct Account {
        CLSID clsid;
        std::wstring progid;
        CommandFactory factory;
        ComPtr<IQnCmdAccount> account;
    };
    void AfterCall();
    HRESULT MakeService(const std::wstring& key, IQnCommand** out);
    void ShowGrips(IQnDbObject* entity);
    HRESULT ClickedEntity(double x, double y, std::wstring* why, ComPtr<IQnEditObject>* eo);
    HRESULT RunMenuEntry(const qn::ui::MenuItem& entry, std::wstring* why);
    void RedrawDrag();
    struct EditClass {
        CLSID clsid;
        EditObjectFactory factory;
    };
    std::map<LONG, EditClass> editObjects_;
    std::vector<PrintRequest> printRequests_;
    PreviewState preview_;

    ComPtr<IQnDocument> doc_;
    ComPtr<IQnSession> session_;
    ComPtr<IQnTarget> sessionTarget_;   // named "session" in the log, served as the host's
    CmdContextImpl* ctxImpl_ = nullptr;   // the object behind ctx_ (held there)
    ComPtr<IQnCmdContext> ctx_;
    ComPtr<IQnTarget> target_;
    ComPtr<IQnCommand> cmd_;
    LONG lastState_ = QNEXESTATE_NOTSTART;
    std::map<std::wstring, Account> accounts_;
    std::vector<std::wstring> pendingRuns_;
    std::vector<ComPtr<IQnCommand>> services_;   // every service made, in order
};

// The framework's tool services by key; null for another key.
HRESULT CreateToolService(const std::wstring& key, IQnCommand** out);
bool IsToolServiceKey(const std::wstring& key);

}  // namespace qn::cmd
