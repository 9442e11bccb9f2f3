// The command framework: the base classes every command derives from
// (CQnCmdImplStd → CQnCmdImplSeries → CQnCmdImplVisual → CQnCmdImplCad →
// CQnCmdImplGeneral, and CQnCmdImplTool over CQnCmdImplStd), host messages and their
// log, and the per-key state streams kept between runs.
//
// The bases implement the IQnCommand and IQnTarget method bodies as plain members;
// a command's COM class forwards its interface methods to them (see comimpl.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "qn/cmdkernel/interfaces.h"
#include "qn/com.h"
#include "qn/comtypes.h"
#include "qn/hostlog.h"
#include "qn/kernel/gi.h"   // the visual base holds the device (IQnGiDevice) by ComPtr
#include "qn/oleauto.h"

namespace Qarn {
// Result of the framework's hooks: 0 on every normal path.
enum ERR : LONG {
    ERR_OK = 0,
    ERR_FAIL = 1,
    ERR_NOTREADY = 2,
    ERR_INVALIDARG = 3,
};
}  // namespace Qarn

// Framework-internal message numbers (between the framework's own objects).
constexpr LONG QNMSG_SERVICE_END = 0x7F01;   // a service tells its parent that it ended
constexpr LONG QNMSG_IMENU = 0x7F02;         // an immediate-option choice: sParam id, varParam value
constexpr LONG QNMSG_KEYDOWN = 0x0100;       // wParam: key code
constexpr WPARAM QNKEY_ESCAPE = 0x1B;
constexpr WPARAM QNKEY_RETURN = 0x0D;
constexpr WPARAM QNKEY_SPACE = 0x20;

namespace qn::cmd {

// --- messages ----------------------------------------------------------------------
// A new message object (command-framework kind 0).
HRESULT CreateMessageObject(IQnMessage** out);

// The message log: a sent message is logged once (Sent, with the receiver's answer); a
// posted one twice, when it is queued (Posted) and when it reaches its target (Delivered,
// with the answer). A host log (qn/hostlog.h): kept while the host logs are on, newest
// entries only.
enum class Travel { Sent, Posted, Delivered };
struct MessageRecord {
    LONG number = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::wstring sParam;
    Travel how = Travel::Sent;
    std::wstring to;        // "session", "frame", a command key, "target"
    std::wstring from;
    LONG inner = 0;         // number of the message an envelope carries, 0 otherwise
    HRESULT hr = S_OK;      // what the receiver answered (sent and delivered)
};
using MessageLogEntries = HostLog<MessageRecord>;
const MessageLogEntries& MessageLog();
void ClearMessageLog();
// The name a target gets in the log.
std::wstring TargetName(IQnTarget* t);
void SetTargetName(IQnTarget* t, std::wstring name);  // e.g. the session "session"

// Delivers at once (logged as sent); result preset to QNMSGRET_Ignore.
HRESULT SendMessageTo(IQnTarget* to, IQnMessage* msg, IQnTarget* from, LONG* result = nullptr);
// A target of the host's (the document's session) whose messages the host serves as
// well, after the target itself has answered: envelopes are unwrapped, run requests
// queued. Messages reach the host this way only through SendMessageTo and
// PostMessageTo. A null function removes the target.
using ServeFunction = std::function<HRESULT(IQnTarget* self, IQnMessage* msg)>;
void SetServedTarget(IQnTarget* t, ServeFunction serve);
// Queues for delivery after the current call returns (logged as posted).
HRESULT PostMessageTo(IQnTarget* to, IQnMessage* msg, IQnTarget* from);
// Delivers every queued message, also those queued while delivering (logged as
// delivered). Returns how many were delivered.
int DeliverPosted();
std::size_t PostedCount();
void ClearPosted();
// The inner message of an envelope (2058, 2060): varParam VT_UNKNOWN or VT_DISPATCH.
ComPtr<IQnMessage> EnvelopeInner(IQnMessage* envelope);

// --- state streams -----------------------------------------------------------------
// Bytes a command wrote in OnSaveState, per command key, kept until the process ends
// (or ClearStateStreams).
std::optional<std::vector<BYTE>> GetStateStream(const std::wstring& key);
void SetStateStream(const std::wstring& key, std::vector<BYTE> bytes);
void ClearStateStreams();
// A growable memory stream.
HRESULT CreateMemoryStream(const BYTE* data, std::size_t size, IStream** out);
std::vector<BYTE> StreamBytes(IStream* s);

// --- immediate options -------------------------------------------------------------
struct ImmediateOption {
    enum Kind { Choice, ChoiceCondition, DoubleCondition, String, ExclusiveChoice } kind = Choice;
    UINT id = 0;
    LONG* longValue = nullptr;
    double* doubleValue = nullptr;
    std::wstring* stringValue = nullptr;
    double minimum = 0, maximum = 0;
    const LONG* condition = nullptr;   // the option applies while *condition != 0 (null: always)
    LONG maxLength = 0;
};

// Registers the framework's command kinds with the class-factory list (done once when
// the library loads; callable again after the kernel was reset).
void RegisterFrameworkKinds();

}  // namespace qn::cmd

// ---------------------------------------------------------------------------------
class CQnCmdImplGeneral {
public:
    CQnCmdImplGeneral();
    virtual ~CQnCmdImplGeneral();
    CQnCmdImplGeneral(const CQnCmdImplGeneral&) = delete;
    CQnCmdImplGeneral& operator=(const CQnCmdImplGeneral&) = delete;

    // IQnTarget bodies.
    HRESULT get_Parent(IQnTarget** parent);
    HRESULT put_Parent(IQnTarget* parent);
    HRESULT RegisterChild(IQnTarget* child);
    HRESULT UnregisterChild(IQnTarget* child);
    HRESULT EnableTarget();
    HRESULT DisableTarget();
    HRESULT RespondMessage(IQnMessage* message, IQnTarget* source, LONG* result);

    // IQnCommand bodies.
    HRESULT Initialize(IQnCmdAccount* account);
    HRESULT SetCmdContext(IQnCmdContext* context);
    HRESULT SetInitParam(BSTR sParam, WPARAM wParam, LPARAM lParam, VARIANT varParam);
    HRESULT Terminate();
    HRESULT SetTransaction(IQnTransaction* transaction);
    HRESULT Start();
    HRESULT End();
    HRESULT Active(VARIANT_BOOL active);
    HRESULT GetCmdAccount(IQnCmdAccount** account);
    HRESULT GetExecuteState(LONG* state);
    HRESULT GetMessageState(DWORD* state);
    HRESULT GetCmdEndDetail(LONG* detail);

    // Hooks, in the order of the primary table.
    virtual Qarn::ERR RespondMsgBySelf(IQnMessage* message, IQnTarget* source, LONG* result);
    virtual Qarn::ERR DispatchQnMessage(IQnMessage* message, IQnTarget* source, LONG* result);
    virtual IUnknown* GetUnknown();   // the class's IQnCommand as IUnknown (interface maps fill it)
    // Called when one of the command's hooks threw (LastHookFailure says how: E_OUTOFMEMORY
    // for std::bad_alloc, E_FAIL for anything else). The default ends the command as
    // interrupted with that HRESULT as its end detail.
    virtual Qarn::ERR ProcessCommandException();
    virtual Qarn::ERR OnCmdMessage(IQnMessage* message);
    virtual Qarn::ERR ProcessDefaultMessage(IQnMessage* message);
    virtual Qarn::ERR OnStart();
    virtual Qarn::ERR OnFirstRun();
    virtual Qarn::ERR OnLoadState(IStream* stream);
    virtual Qarn::ERR OnInitialize();
    virtual Qarn::ERR OnEnd();
    virtual Qarn::ERR OnLastRun();
    virtual Qarn::ERR OnSaveState(IStream* stream);
    virtual Qarn::ERR OnTerminate();
    virtual Qarn::ERR OnInactive();
    virtual Qarn::ERR BackupRunInfo();
    virtual Qarn::ERR OnActive();
    virtual Qarn::ERR ResetRunInfo();
    virtual Qarn::ERR OnCommonMessage(IQnMessage* message);
    virtual Qarn::ERR RunFunction(LONG function);
    virtual Qarn::ERR OnExecute() = 0;
    virtual Qarn::ERR EndCommand();
    // A message the command maps to a message state of its own (*state non-zero: the
    // framework calls OnExecute with that state).
    virtual Qarn::ERR FilterMsgEx(IQnMessage* message, IQnTarget* source, DWORD* state);
    virtual Qarn::ERR FilterMsg(IQnMessage* message, DWORD* state);
    virtual DWORD GetMsgState();
    virtual Qarn::ERR OnServiceEnd(IQnCommand* service);
    virtual Qarn::ERR OnServiceStart(IQnCommand* service);
    virtual Qarn::ERR OnAccelerateKey(WPARAM key);
    virtual Qarn::ERR OnEscapeKey();
    virtual Qarn::ERR OnIMenu(UINT optionId);
    virtual Qarn::ERR OnCommandLine(BSTR text);
    virtual Qarn::ERR OnAccMenu(UINT id);
    virtual Qarn::ERR OnToolBarMenu(UINT id);
    virtual BOOL GenerateAddOption(IQnDbOptAdd** operation);
    virtual BOOL GenerateRemoveOption(IQnDbOptRemove** operation);
    virtual BOOL GenerateModifyOption(IQnDbOptModify** operation);

    // Init parameters as the host passed them.
    BSTR GetInitStringParam() const { return initS_.Get(); }   // borrowed; null when none
    WPARAM GetInitWParam() const { return initW_; }
    LPARAM GetInitLParam() const { return initL_; }
    const VARIANT& GetInitVariantParam() const { return *initV_; }

    // Transactions: one Begin..Commit is one undo step.
    Qarn::ERR TransactionBegin(LONG flags = 0);
    Qarn::ERR TransactionAddDbObject(IQnDbObject* obj, LONG flags = 0, SHORT where = -1);
    Qarn::ERR TransactionAddDbObjects(IQnDbObjColl* objs, LONG flags = 0);
    Qarn::ERR TransactionRemoveDbObject(IQnDbObject* obj, LONG flags = 0);
    Qarn::ERR TransactionRemoveDbObjects(IQnDbObjColl* objs, LONG flags = 0);
    Qarn::ERR TransactionModifyDbObject(IQnDbObject* copy, IQnDbObject* stored, LONG flags = 0);
    Qarn::ERR TransactionUnLoadImage(IQnDbObjColl* objs, LONG flags = 0);
    Qarn::ERR TransactionAddOperation(IQnOperationNode* node, LONG flags = 0);
    Qarn::ERR TransactionSetCombineType(BSTR type, LONG flags = 0);
    Qarn::ERR TransactionCommit(LONG flags = 0);
    Qarn::ERR TransactionAbort();
    bool InTransaction() const;

    // Messages. A null target means the command's parent (the host).
    // A new message with the fields given and the command as its source; null on failure.
    [[nodiscard]] ComPtr<IQnMessage> GenMessage(LONG number, WPARAM w = 0, LPARAM l = 0, BSTR s = nullptr,
                                                const VARIANT* var = nullptr);
    HRESULT SendMessageOut(IQnMessage* message, IQnTarget* target = nullptr, LONG* result = nullptr);
    HRESULT PostMessageOut(IQnMessage* message, IQnTarget* target = nullptr);

    // Access (borrowed pointers, valid until Terminate).
    IQnDocument* GetQnDocument() const { return doc_; }
    IQnDataBase* GetDataBase() const { return db_; }
    IQnCmdContext* GetCmdContext() const { return ctx_; }
    IQnTarget* GetIQnTarget();
    IQnTransaction* GetTransaction() const { return trans_; }

    // The module that holds the command's strings (prompts by id).
    void SetCurrentResourceHandle(HMODULE h) { resource_ = h; }
    HMODULE GetCurrentResourceHandle() const { return resource_; }

    // The command key (its account's CommandID), empty without an account.
    const std::wstring& CommandKey() const { return key_; }

    // How the last hook that threw failed (S_OK while none has).
    HRESULT LastHookFailure() const { return hookFailure_; }

protected:
    // Ends the command with an execute state; saves the state stream, ends a running
    // service, tells the parent.
    void FinishWith(LONG state, LONG detail);
    bool IsRunning() const { return state_ == QNEXESTATE_RUNNING; }
    // Runs OnExecute with a message state, restoring the previous one afterwards.
    Qarn::ERR ExecuteWith(DWORD msgState);
    // A service that ended while a hook ran is handled after the hook returns.
    void RunPendingServiceEnd();
    // A new service replaces the current one: an end of the old one not yet handled is
    // dropped (it no longer names the current service).
    void DropPendingServiceEnd() { pendingServiceEnd_ = false; }
    std::vector<qn::cmd::ImmediateOption>& Options() { return options_; }
    // Calls one of the command's hooks and keeps every exception it throws inside the
    // framework (qn::ComGuard): the command's ProcessCommandException answers for it (a
    // hook's result is then that answer, or FALSE for the undo-option generators).
    template <class Hook>
    auto CallHook(Hook&& hook) {
        using Result = decltype(hook());
        Result result{};
        HRESULT hr = qn::ComGuard([&] { result = hook(); });
        if (FAILED(hr)) {
            Qarn::ERR handled = HookThrew(hr);
            if constexpr (std::is_same_v<Result, Qarn::ERR>) result = handled;
            else result = Result{};
        }
        return result;
    }
    ComPtr<IQnCommand> service_;   // the service the command started last

private:
    Qarn::ERR HookThrew(HRESULT failure);
    HRESULT TakeOption(IQnMessage* message);
    void NotifyParent();
    ComPtr<IQnCmdAccount> account_;
    ComPtr<IQnCmdContext> ctx_;
    ComPtr<IQnDocument> doc_;
    ComPtr<IQnDataBase> db_;
    ComPtr<IQnTransaction> trans_;
    ComPtr<IQnTarget> parent_;
    std::vector<ComPtr<IQnTarget>> children_;
    std::wstring key_;
    qn::Bstr initS_;
    WPARAM initW_ = 0;
    LPARAM initL_ = 0;
    qn::Variant initV_;
    LONG state_ = QNEXESTATE_NOTSTART;
    LONG endDetail_ = 0;
    DWORD msgState_ = QNMSGSTATE_NONE;
    bool enabled_ = true;
    bool active_ = true;
    bool terminated_ = false;
    bool initializedHook_ = false;
    bool pendingServiceEnd_ = false;
    bool pendingNotice_ = false;   // the parent is told of our end once our hook has returned
    int depth_ = 0;   // nesting of framework calls into the command
    HRESULT hookFailure_ = S_OK;
    unsigned hookThrows_ = 0;
    HMODULE resource_ = nullptr;
    std::vector<qn::cmd::ImmediateOption> options_;
};

class CQnCmdImplCad : public CQnCmdImplGeneral {
public:
    IQnProgressMeter* GetProgressMeter();   // borrowed (the context's, else the database's)

private:
    ComPtr<IQnProgressMeter> meter_;
};

class CQnCmdImplVisual : public CQnCmdImplCad {
public:
    IQnGiDevice* GetGiDevice();             // borrowed; null without a device
    IQnVisualManager* GetVisManager();      // borrowed
    Qarn::ERR Redraw(LONG mode);            // 0: the visual layers, 1: everything
    Qarn::ERR HighlightDbObject(IQnDbObject* obj, LONG on = 1);
    Qarn::ERR HighlightDbObjects(IQnDbObjColl* objs, LONG on = 1);
    Qarn::ERR HandleObject(IQnDisplay* obj, LONG on);      // visual layer 2
    Qarn::ERR HandleObjects(IQnDisplayColl* objs, LONG on);
    Qarn::ERR RegisterDragObject(IQnDragObj* obj);
    Qarn::ERR UnregisterDragObject(IQnDragObj* obj = nullptr);   // null: all of this command's
    Qarn::ERR CursorOn();
    Qarn::ERR CursorOff();
    bool IsCursorOn() const { return cursorOn_; }
    Qarn::ERR ClearVisualObject(LONG layer);
    Qarn::ERR DrawDbObject(IQnDbObject* obj);
    Qarn::ERR SetCursor(IUnknown* cursor);
    LONG RedrawCount() const { return redraws_; }

private:
    ComPtr<IQnGiDevice> device_;
    ComPtr<IQnVisualManager> vis_;
    std::vector<ComPtr<IQnDragObj>> drags_;
    bool cursorOn_ = true;
    LONG redraws_ = 0;
};

class CQnCmdImplSeries : public CQnCmdImplVisual {
public:
    // Starts the service of a key; returns it (borrowed: the framework holds it until
    // the next RegService or the command's end), null when it cannot be made.
    IQnCommand* RegService(const wchar_t* key);
    IQnCommand* GetCurrentService() const { return service_; }
    using CQnCmdImplGeneral::EndCommand;
};

class CQnCmdImplStd : public CQnCmdImplSeries {
public:
    // A prompt by string id of the command's resource module (flags as the commands pass
    // them, 1 and 1). 0 clears the prompt.
    Qarn::ERR PromptComment(UINT id, LONG flag1 = 1, LONG flag2 = 1);
    Qarn::ERR PromptComment(const wchar_t* text, LONG flag1 = 1, LONG flag2 = 1);
    Qarn::ERR Prompt(const wchar_t* text) { return PromptComment(text, 1, 1); }
    // The immediate-option menu.
    Qarn::ERR ModInit();
    Qarn::ERR ModChoice(UINT id, LONG* value);
    Qarn::ERR ModChoiceCondition(UINT id, LONG* value, const LONG* condition);
    Qarn::ERR ModDoubleCondition(UINT id, double* value, double minimum, double maximum,
                                 const LONG* condition = nullptr);
    Qarn::ERR ModString(UINT id, std::wstring* value, LONG maxLength);
    Qarn::ERR ModExclusiveChoice(UINT id, LONG* value);
    const std::vector<qn::cmd::ImmediateOption>& ImmediateOptions() { return Options(); }
    // The document template's selection configuration (IQnCfgSelect), borrowed.
    IUnknown* GetSelectConfiguration();
    // Switches the UI environment ("ID_DFT_TMPL_..._ENV").
    Qarn::ERR EnvSwitch(const wchar_t* environment, IUnknown* data, LONG flags);
    const std::wstring& CurrentEnvironment() const { return env_; }
    UINT TrackPopupMenu(UINT menuId, LONG x = 0, LONG y = 0);
    // A host menu by name ("CMENU_DEFAULT_PRINTVIEW"; subMenu, when not empty, the text of
    // one of its popups). The chosen entry's command key goes into buffer (at most
    // size - 1 characters and a terminator) and the host is asked to run it (message
    // 2049, posted); returns the entry's id, 0 when none was chosen.
    UINT TrackPopupMenu(const wchar_t* menuName, const wchar_t* subMenu, wchar_t* buffer, LONG size, LONG flags);

private:
    ComPtr<IUnknown> selectCfg_;
    std::wstring env_;
};

class CQnCmdImplTool : public CQnCmdImplStd {
public:
    // Keys reach a tool command here: Enter goes to OnReturn, the space bar to OnSpaceKey,
    // the others to OnToolAccKey.
    Qarn::ERR OnAccelerateKey(WPARAM key) override;
    virtual Qarn::ERR OnReturn();
    virtual Qarn::ERR OnToolAccKey(WPARAM key);
    virtual Qarn::ERR OnSpaceKey();
    virtual Qarn::ERR SetToolBarID(UINT id);
    UINT ToolBarID() const { return toolbar_; }

private:
    UINT toolbar_ = 0;
};
