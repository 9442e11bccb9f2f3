// IQnEditObjectImpl<Itf>: the defaults every edit object of the module shares (the image,
// PDF and OLE edit objects), over the host's edit-object interface. A class derives from
// it and writes the operations that are its own (GetContexualMenu, SetChoiceMenuID,
// SetCmdContext, SetEditMode, EditObject, GetRKeyEditMenu, GetGripFloatMenu); the
// template answers the rest:
//
//   GetGripEditBaseInfo   grip or base null: S_OK and nothing written; otherwise the
//                         modes are QNGRIPEDIT_STRETCH (32) and the base is the grip's
//                         position (get_Position), whose result is answered
//   GetGripEditTrackingInfo  E_NOTIMPL
//   SetEditPosition       null: E_FAIL; otherwise the held position (made on first use,
//                         CreateXYZ) takes the point's coordinates
//   GetEditPosition       E_FAIL while none is held; otherwise a new copy for the caller
//   GetContexualMenus     the class's GetContexualMenu item at the tail of a new menu
//                         collection (framework kind 13); S_FALSE without an item
//   GetDblClickAction     null: E_INVALIDARG; otherwise QNDBLCLICKACTION_USER
#pragma once

#include "qn/cmdkernel/interfaces.h"
#include "qn/com.h"
#include "qn/comtypes.h"

#include "kernel_objects.h"

// Asks the host, through the edit object's command context, to run the command of a key:
// MSG_RUN_COMMAND with the key, wrapped in MSG_SEND_ENVELOPE and delivered at once to the
// context (the context's target the source). E_NOINTERFACE when the context is no target.
inline HRESULT AskHostToRunCommand(IQnCmdContext* context, const wchar_t* key) {
    if (!context) return E_POINTER;
    auto target = QueryTo<IQnTarget>(context);
    if (!target) return E_NOINTERFACE;
    ComPtr<IQnMessage> run, envelope;
    HRESULT hr = CreateMessage(&run);
    if (SUCCEEDED(hr)) hr = CreateMessage(&envelope);
    if (FAILED(hr)) return hr;
    run->put_Message(MSG_RUN_COMMAND);
    run->put_sParam(qn::Bstr(key).Get());
    qn::Variant inner;
    inner->vt = VT_UNKNOWN;
    inner->punkVal = QueryTo<IUnknown>(run.Get()).Detach();
    envelope->put_Message(MSG_SEND_ENVELOPE);
    envelope->put_varParam(*inner.Get());
    ComPtr<IQnTarget> source;
    context->GetTarget(&source);
    LONG result = 1;
    target->RespondMessage(envelope, source, &result);
    return S_OK;
}

template <class Itf = IQnEditObject>
class IQnEditObjectImpl : public Itf {
public:
    HRESULT GetGripEditBaseInfo(IQnGrip* grip, LONG* modes, IXYZ** base) override {
        if (!grip || !base) return S_OK;
        if (modes) *modes = QNGRIPEDIT_STRETCH;
        return grip->get_Position(base);
    }
    HRESULT GetGripEditTrackingInfo(IQnGrip*, IXYZ*, IUnknown**) override { return E_NOTIMPL; }
    HRESULT SetEditPosition(IXYZ* position) override {
        if (!position) return E_FAIL;
        if (!editPosition_) {
            HRESULT hr = CreateXYZ(&editPosition_);
            if (FAILED(hr)) return hr;
        }
        return editPosition_->PutIXYZ(position);
    }
    HRESULT GetEditPosition(IXYZ** position) override {
        if (!editPosition_) return E_FAIL;
        if (!position) return E_POINTER;
        ComPtr<IXYZ> copy;
        HRESULT hr = CreateXYZ(&copy);
        if (SUCCEEDED(hr)) hr = copy->PutIXYZ(editPosition_);
        if (FAILED(hr)) return hr;
        *position = copy.Detach();
        return S_OK;
    }
    HRESULT GetContexualMenus(IQnMenu** menus) override {
        if (!menus) return E_POINTER;
        *menus = nullptr;
        ComPtr<IUnknown> item;
        if (FAILED(this->GetContexualMenu(&item)) || !item) return S_FALSE;
        ComPtr<IQnMenu> menu;
        HRESULT hr = CreateMenuCollection(&menu);
        if (SUCCEEDED(hr)) hr = menu->AddTail(item, nullptr);
        if (FAILED(hr)) return hr;
        *menus = menu.Detach();
        return S_OK;
    }
    HRESULT GetDblClickAction(LONG* action) override {
        if (!action) return E_INVALIDARG;
        *action = QNDBLCLICKACTION_USER;
        return S_OK;
    }

protected:
    ComPtr<IXYZ> editPosition_;   // where the user acted (SetEditPosition)
};

// The defaults and, besides, the two operations every edit object of the module writes the
// same way: SetCmdContext keeps the context in the object (a null one answers
// E_INVALIDARG; the framework's own context is not set) and SetEditMode keeps the mode.
template <class Itf = IQnEditObject>
class IQnEditObjectContextImpl : public IQnEditObjectImpl<Itf> {
public:
    HRESULT SetCmdContext(IQnCmdContext* context) override {
        if (!context) return E_INVALIDARG;
        if (context_.Get() != context) context_ = context;
        return S_OK;
    }
    HRESULT SetEditMode(LONG mode) override {
        mode_ = mode;
        return S_OK;
    }

protected:
    LONG mode_ = QNEDITMODE_POPMENU;
    ComPtr<IQnCmdContext> context_;
};
