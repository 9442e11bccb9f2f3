// CQnPDFRefEditObject: how the host edits a placed PDF underlay. Its right-click menu is
// the host's "CMENU_DEFAULT_PDFREF"; a double-click does nothing of its own (the host's
// action, QNDBLCLICKACTION_NORMAL); edit modes other than the menu and the double-click
// are refused. Run as a command, it ends at once.
#include "framework/command_impl.h"
#include "framework/edit_object.h"
#include "module/class_creators.h"
#include "pdf/pdf_rules.h"
#include "qn/comtypes.h"

namespace qn::pdf {

class CQnPDFRefEditObject : public IQnCommandImpl<CQnCmdImplStd>, public IQnEditObjectContextImpl<IQnEditObject> {
public:
    QN_COMMAND_MAP_THIRD(CQnPDFRefEditObject, IQnEditObject)
    QN_IDISPATCH_NOTIMPL

    Qarn::ERR OnExecute() override {
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    // No menu item is handed out; the answer says whether a context is held.
    HRESULT GetContexualMenu(IUnknown**) override {
        AppResourcesGuard guard;
        return context_ ? S_OK : E_FAIL;
    }
    HRESULT SetChoiceMenuID(BSTR id) override {
        if (!id) return E_INVALIDARG;
        return qn::ComGuard([&] {
            menuId_ = qn::Bstr::Copy(id).Str();
            return EditObject();
        });
    }
    HRESULT EditObject() override { return PdfEditModeResult(mode_); }
    HRESULT GetRKeyEditMenu(BSTR* name) override { return qn::Bstr::CopyOut(kPdfRefMenu, name); }
    HRESULT GetDblClickAction(LONG* action) override {
        if (!action) return E_INVALIDARG;
        *action = QNDBLCLICKACTION_NORMAL;
        return S_OK;
    }
    // PDF underlays have no grip float menu: the caller's output stays as it was.
    HRESULT GetGripFloatMenu(IQnGrip*, BSTR*) override { return S_OK; }

private:
    std::wstring menuId_;
};

}  // namespace qn::pdf

using qn::pdf::CQnPDFRefEditObject;
QN_OBJECT_CREATOR(CQnPDFRefEditObject)
