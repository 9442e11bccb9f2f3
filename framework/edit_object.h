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

#include "kernel_objects.h"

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
