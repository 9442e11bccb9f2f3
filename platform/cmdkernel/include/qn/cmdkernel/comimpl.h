// Forwarding of the IQnCommand and IQnTarget methods to the framework base, for
// command classes of the host platform (tool services, test commands). A class writes
//
//     class CMyCmd : public qn::ComObjectRoot, public CQnCmdImplStd,
//                    public IQnCommand, public IQnTarget {
//     public:
//         QN_BEGIN_INTERFACE_MAP(CMyCmd)
//             QN_INTERFACE_ENTRY(IQnCommand)
//             QN_INTERFACE_ENTRY(IQnTarget)
//             QN_INTERFACE_ENTRY2(IDispatch, IQnCommand)
//         QN_END_INTERFACE_MAP()
//         QN_CMD_FORWARD_COMMAND(CQnCmdImplStd)
//         Qarn::ERR OnExecute() override;
//     };
#pragma once

#include "qn/cmdkernel/cmdkernel.h"
#include "qn/comobj.h"

// Joins the command interfaces to an implementation that sits in a sibling base class: in C++ a
// method inherited from one base does not implement a pure virtual of another, so each override
// here passes its arguments and HRESULT through unchanged. The Base:: qualifier turns off virtual
// dispatch; a plain call would re-enter the same override without end. Base must therefore be a
// base class of the class using the macro. That class cannot also declare one of these signatures
// itself, as this would be a redefinition; changed behaviour belongs in an intermediate class
// passed as Base. OnExecute is not forwarded and stays with the command.
#define QN_CMD_FORWARD_COMMAND(Base)                                                                     \
    QN_IDISPATCH_NOTIMPL                                                                                 \
    HRESULT get_Parent(IQnTarget** p) override { return Base::get_Parent(p); }                           \
    HRESULT put_Parent(IQnTarget* p) override { return Base::put_Parent(p); }                            \
    HRESULT RegisterChild(IQnTarget* c) override { return Base::RegisterChild(c); }                      \
    HRESULT UnregisterChild(IQnTarget* c) override { return Base::UnregisterChild(c); }                  \
    HRESULT EnableTarget() override { return Base::EnableTarget(); }                                     \
    HRESULT DisableTarget() override { return Base::DisableTarget(); }                                   \
    HRESULT RespondMessage(IQnMessage* m, IQnTarget* s, LONG* r) override { return Base::RespondMessage(m, s, r); } \
    HRESULT Initialize(IQnCmdAccount* a) override { return Base::Initialize(a); }                        \
    HRESULT SetCmdContext(IQnCmdContext* c) override { return Base::SetCmdContext(c); }                  \
    HRESULT SetInitParam(BSTR s, WPARAM w, LPARAM l, VARIANT v) override { return Base::SetInitParam(s, w, l, v); } \
    HRESULT Terminate() override { return Base::Terminate(); }                                           \
    HRESULT SetTransaction(IQnTransaction* t) override { return Base::SetTransaction(t); }               \
    HRESULT Start() override { return Base::Start(); }                                                   \
    HRESULT End() override { return Base::End(); }                                                       \
    HRESULT Active(VARIANT_BOOL a) override { return Base::Active(a); }                                  \
    HRESULT GetCmdAccount(IQnCmdAccount** a) override { return Base::GetCmdAccount(a); }                 \
    HRESULT GetExecuteState(LONG* s) override { return Base::GetExecuteState(s); }                       \
    HRESULT GetMessageState(DWORD* s) override { return Base::GetMessageState(s); }                      \
    HRESULT GetCmdEndDetail(LONG* d) override { return Base::GetCmdEndDetail(d); }
