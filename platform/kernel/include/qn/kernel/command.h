// The host's command protocol: commands, targets, messages, command accounts and the
// command context. Shared by the kernel (sessions and the main frame are targets), the
// command framework (which implements commands) and the module.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"

struct IQnCommand;
struct IQnCmdContext;
struct IQnTransaction;
struct IQnTarget;

// Result values a target writes into RespondMessage's in/out result.
enum QNMSGRET : LONG {
    QNMSGRET_Handled = 0,
    QNMSGRET_Ignore = 1,
};

// Execute state of a command or service (GetExecuteState).
enum QNEXESTATE : LONG {
    QNEXESTATE_NOTSTART = 0,
    QNEXESTATE_END_NORMAL = 1,
    QNEXESTATE_END_ESC = 2,
    QNEXESTATE_END_INTERRUPT = 3,
    QNEXESTATE_RUNNING = 4,
};

// Message state a command reads with GetMsgState while it acts.
constexpr DWORD QNMSGSTATE_NONE = 0;
constexpr DWORD QNMSGSTATE_START = 0xCCCCCCC0u;
constexpr DWORD QNMSGSTATE_SERVICE_END = 0xCCCCCCD0u;
constexpr DWORD QNMSGSTATE_OPTION = 0xCCCCCCD1u;

// Host message numbers used by several subsystems.
constexpr LONG MSG_RUN_COMMAND = 2049;
constexpr LONG MSG_SEND_ENVELOPE = 2058;
constexpr LONG MSG_POST_ENVELOPE = 2060;
constexpr LONG MSG_COMMAND_STATE = 3450;

// A host message: number, two integer parameters, a string and a VARIANT, and the
// target it came from.
struct IQnMessage : IDispatch {
    virtual HRESULT get_Message(LONG* number) = 0;
    virtual HRESULT put_Message(LONG number) = 0;
    virtual HRESULT get_wParam(WPARAM* w) = 0;
    virtual HRESULT put_wParam(WPARAM w) = 0;
    virtual HRESULT get_lParam(LPARAM* l) = 0;
    virtual HRESULT put_lParam(LPARAM l) = 0;
    virtual HRESULT get_sParam(BSTR* s) = 0;  // caller frees
    virtual HRESULT put_sParam(BSTR s) = 0;   // copied
    virtual HRESULT get_varParam(VARIANT* v) = 0;  // copy
    virtual HRESULT put_varParam(VARIANT v) = 0;   // copied
    virtual HRESULT get_Source(IQnTarget** source) = 0;
    virtual HRESULT put_Source(IQnTarget* source) = 0;
};
QN_DEFINE_IID(IQnMessage, "{6E1B7F02-3C51-4B7D-9A0B-2F3C8D6E1A01}")

// A message target: sessions, the main frame and commands.
struct IQnTarget : IDispatch {
    virtual HRESULT get_Parent(IQnTarget** parent) = 0;
    virtual HRESULT put_Parent(IQnTarget* parent) = 0;
    virtual HRESULT RegisterChild(IQnTarget* child) = 0;
    virtual HRESULT UnregisterChild(IQnTarget* child) = 0;
    virtual HRESULT EnableTarget() = 0;
    virtual HRESULT DisableTarget() = 0;
    // result: in/out; callers preset QNMSGRET_Ignore.
    virtual HRESULT RespondMessage(IQnMessage* message, IQnTarget* source, LONG* result) = 0;
};
QN_DEFINE_IID(IQnTarget, "{6E1B7F02-3C51-4B7D-9A0B-2F3C8D6E1A02}")

// A command account: the host's registry entry of one command (its key and caption).
struct IQnCmdAccount : IDispatch {
    virtual HRESULT get_CommandID(BSTR* id) = 0;      // the command key, e.g. "QN_DFT_paste"
    virtual HRESULT get_Caption(BSTR* caption) = 0;
    virtual HRESULT get_ClassID(CLSID* clsid) = 0;    // class that implements the command
    virtual HRESULT get_ProgID(BSTR* progid) = 0;
};
QN_DEFINE_IID(IQnCmdAccount, "{6E1B7F02-3C51-4B7D-9A0B-2F3C8D6E1A03}")

// Common base of commands and the command context.
struct IQnCmdBase : IDispatch {
    virtual HRESULT SetTransaction(IQnTransaction* transaction) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT Active(VARIANT_BOOL active) = 0;
    virtual HRESULT GetCmdAccount(IQnCmdAccount** account) = 0;
    virtual HRESULT GetExecuteState(LONG* state) = 0;   // QNEXESTATE
    virtual HRESULT GetMessageState(DWORD* state) = 0;
    virtual HRESULT GetCmdEndDetail(LONG* detail) = 0;
};
QN_DEFINE_IID(IQnCmdBase, "{6E1B7F02-3C51-4B7D-9A0B-2F3C8D6E1A04}")

// The command interface every command object implements.
struct IQnCommand : IQnCmdBase {
    virtual HRESULT Initialize(IQnCmdAccount* account) = 0;
    virtual HRESULT SetCmdContext(IQnCmdContext* context) = 0;
    virtual HRESULT SetInitParam(BSTR sParam, WPARAM wParam, LPARAM lParam, VARIANT varParam) = 0;
    virtual HRESULT Terminate() = 0;
};
QN_DEFINE_IID(IQnCommand, "{6E1B7F02-3C51-4B7D-9A0B-2F3C8D6E1A05}")
