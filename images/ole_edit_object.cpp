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

class CQnOleEditObject : public qn::ComObjectRoot, public IQnEditObjectContextImpl<IQnEditObject> {
public:
    QN_BEGIN_INTERFACE_MAP(CQnOleEditObject)
        QN_INTERFACE_ENTRY(IQnEditObject)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    HRESULT GetContexualMenu(IUnknown**) override { return E_NOTIMPL; }
    HRESULT SetChoiceMenuID(BSTR) override { return E_NOTIMPL; }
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

            return AskHostToRunCommand(context_, kOpenCommand);
        });
    }
};
QN_OBJECT_CREATOR(CQnOleEditObject)
