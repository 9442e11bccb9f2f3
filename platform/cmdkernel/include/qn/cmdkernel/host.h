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

    // Delivers posted messages (also called after every driving call).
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

    // The command-line prompt shown last and all prompts shown.
    std::wstring CurrentPrompt() const;
    const std::vector<std::wstring>& Prompts() const;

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
