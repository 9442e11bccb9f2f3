// The OLE edit object: how the host edits an OLE entity on the drawing. Its right-click
// menu is the host's "CMENU_DEFAULT_OLEOBJ"; a double-click on the one selected OLE
// entity asks the host to run the OLE open command, unless the object is one of the
// application's own drawings, which the host opens itself. It is not a command.
#include "framework/command_helpers.h"
#include "framework/edit_object.h"
#include "images/ole_shared.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"
#include "qn/kernel/ole.h"

namespace {
constexpr wchar_t kMenuName[] = L"CMENU_DEFAULT_OLEOBJ";
constexpr wchar_t kOpenCommand[] = L"QN_DFT_OpenOLEObj";
}  // namespace

class CQnOleEditObject : public qn::ComObjectRoot, public IQnEditObjectImpl<IQnEditObject> {
public:
    QN_BEGIN_INTERFACE_MAP(CQnOleEditObject)
        QN_INTERFACE_ENTRY(IQnEditObject)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    HRESULT GetContexualMenu(IUnknown**) override { return E_NOTIMPL; }
    HRESULT SetChoiceMenuID(BSTR) override { return E_NOTIMPL; }
    HRESULT SetCmdContext(IQnCmdContext* context) override {
        if (!context) return E_INVALIDARG;
        if (context_.Get() != context) context_ = context;
        return S_OK;
    }
    HRESULT SetEditMode(LONG mode) override {
        mode_ = mode;
        return S_OK;
    }
    HRESULT GetRKeyEditMenu(BSTR* name) override { return qn::Bstr::CopyOut(kMenuName, name); }
    // OLE entities have no grip float menu: the caller's output stays as it was.
    HRESULT GetGripFloatMenu(IQnGrip*, BSTR*) override { return S_OK; }

    HRESULT EditObject() override {
        if (mode_ != QNEDITMODE_DCLICK) return S_OK;
        return qn::ComGuard([&]() -> HRESULT {
            // Without a context there is no document to look at and no host to ask.
            if (!context_) return S_FALSE;
            ComPtr<IQnDocument> doc;
            context_->GetDocument(&doc);
            auto entity = SingleSelectedOleEntity(GetDocumentPreselection(doc));
            if (!entity) return S_FALSE;
            // Every one of the application's own document classes is the host's to open.
            CLSID clsid{};
            entity->GetItemClassID(&clsid);
            if (IsOwnDocumentServerClass(clsid)) return S_FALSE;

            ComPtr<IQnMessage> run, envelope;
            HRESULT hr = CreateMessage(&run);
            if (SUCCEEDED(hr)) hr = CreateMessage(&envelope);
            if (FAILED(hr)) return hr;
            run->put_Message(MSG_RUN_COMMAND);
            run->put_sParam(qn::Bstr(kOpenCommand).Get());
            qn::Variant inner;
            inner->vt = VT_UNKNOWN;
            inner->punkVal = QueryTo<IUnknown>(run.Get()).Detach();
            envelope->put_Message(MSG_SEND_ENVELOPE);
            envelope->put_varParam(*inner.Get());
            auto target = QueryTo<IQnTarget>(context_.Get());
            ComPtr<IQnTarget> source;
            context_->GetTarget(&source);
            if (!target) return E_NOINTERFACE;
            LONG result = 1;
            target->RespondMessage(envelope, source, &result);
            return S_OK;
        });
    }

private:
    LONG mode_ = QNEDITMODE_POPMENU;
    ComPtr<IQnCmdContext> context_;
};
QN_OBJECT_CREATOR(CQnOleEditObject)
