// The sheet commands: CQnAddPaper, CQnChangePaper, CQnChangePaperName and
// CQnDeletePaper. Each fills the matching undo-operation object (sheet_operations.h) in
// its first OnExecute, records it in one transaction (after the viewport operation, when
// the database asks for one) and ends; the operation changes the sheets and the tabs.
#include <string>

#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"
#include "qn/ui/service.h"
#include "sheet_operations.h"
#include "sheet_rules.h"
#include "ucs_rules.h"

namespace qn::sheets {
namespace {

// Elements 0 and 1 of a safe-array init parameter of the element type: E_INVALIDARG for
// a VARIANT without an array of that type (an IUnknown array marked as a dispatch array
// counts as VT_DISPATCH) or without the two elements; the copy's error when the VARIANT
// cannot be copied.
template <class Elem>
HRESULT ReadPair(const VARIANT& init, VARTYPE want, Elem* first, Elem* second) {
    qn::Variant copy;
    HRESULT hr = VariantCopy(copy.Out(), &init);
    if (FAILED(hr)) return hr;
    const VARIANT& v = *copy.Get();
    if (!(v.vt & VT_ARRAY) || !v.parray) return E_INVALIDARG;
    SAFEARRAY* sa = v.parray;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(sa, &vt))) return E_INVALIDARG;
    if (vt == VT_UNKNOWN && (sa->fFeatures & FADF_DISPATCH)) vt = VT_DISPATCH;
    if (vt != want || SafeArrayGetDim(sa) != 1) return E_INVALIDARG;
    LONG lo = 0, hi = -1;
    if (FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi)) || lo > 0 || hi < 1)
        return E_INVALIDARG;
    const LONG i0 = 0, i1 = 1;
    hr = SafeArrayGetElement(sa, &i0, first);
    if (SUCCEEDED(hr)) hr = SafeArrayGetElement(sa, &i1, second);
    return hr;
}

// Two sheets of an IUnknown array, as IQnDbObject (null for an element that is none).
HRESULT ReadObjects(const VARIANT& init, ComPtr<IQnDbObject>& first, ComPtr<IQnDbObject>& second) {
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    HRESULT hr = ReadPair<IUnknown*>(init, VT_UNKNOWN, &a, &b);
    ComPtr<IUnknown> ua = ComPtr<IUnknown>::Adopt(a), ub = ComPtr<IUnknown>::Adopt(b);
    if (FAILED(hr)) return hr;
    first = QueryTo<IQnDbObject>(ua.Get());
    second = QueryTo<IQnDbObject>(ub.Get());
    return S_OK;
}

HRESULT ReadNames(const VARIANT& init, qn::Bstr* first, qn::Bstr* second) {
    BSTR a = nullptr, b = nullptr;
    HRESULT hr = ReadPair<BSTR>(init, VT_BSTR, &a, &b);
    *first = qn::Bstr::Adopt(a);
    *second = qn::Bstr::Adopt(b);
    return hr;
}

// What the sheet commands share: the viewport operation recorded before their own.
class CSheetCommand : public IQnDftCommandImpl<CQnCmdImplStd> {
protected:
    Qarn::ERR Done() {
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    // The viewport operation, when the database's flag asks for it (it answers -1, or
    // nothing). Its result; ERR_OK when none was wanted.
    Qarn::ERR AddViewportOperation(ScopedTransaction& step) {
        IQnDbDraft* draft = GetDbDraft();
        if (!draft) return Qarn::ERR_OK;
        LONG flag = VARIANT_TRUE;
        draft->get_ViewportOptFlag(&flag);
        if (flag != VARIANT_TRUE) return Qarn::ERR_OK;
        ComPtr<IQnDbViewport> active;
        if (IQnOptPath* path = GetDbOptPath()) {
            ComPtr<IQnDbObject> tail;
            path->GetTail(&tail);
            active = QueryTo<IQnDbViewport>(tail.Get());
        }
        ComPtr<IQnDftOptViewport> op;
        if (FAILED(CreateKernelObject<IQnDftOptViewport>(QNKINDLIST_DRAFT, DbKindOptViewport, nullptr, &op)))
            return Qarn::ERR_FAIL;
        op->SetViewport(active);
        op->SetVisualManager(GetVisManager());
        op->put_DataBase(draft);
        op->SetSession(GetDocumentSession());
        return step.AddOperation(op);
    }
};

}  // namespace

// ---- add -----------------------------------------------------------------------------------
class CQnAddPaper : public CSheetCommand {
public:
    Qarn::ERR OnExecute() override {
        ClearSelectionAndHighlights();
        IQnDbDraft* draft = GetDbDraft();
        if (!draft) return Done();
        ComPtr<IQnServer> server;
        if (IQnDocument* doc = GetQnDocument()) doc->GetServer(&server);
        auto op = MakeSheetOperation<IQnDbOptPaper>(CLSID_QnDftOptAddPaper);
        if (!op) return Done();
        op->put_DataBase(GetDataBase());
        op->SetSever(server);
        op->SetConfig(FindTemplateConfiguration<IQnCfgFileAttribute>());
        op->SetGiDevice(GetGiDevice());
        {
            ScopedTransaction step(*this);
            if (step.Begun() && AddViewportOperation(step) == Qarn::ERR_OK && step.AddOperation(op) == Qarn::ERR_OK)
                (void)step.Commit();
        }
        return Done();
    }
};

// ---- switch --------------------------------------------------------------------------------
class CQnChangePaper : public CSheetCommand {
public:
    Qarn::ERR OnExecute() override {
        ClearSelectionAndHighlights();
        IQnDbDraft* draft = GetDbDraft();
        ComPtr<IQnDbObject> target, left;
        if (!draft || FAILED(ReadObjects(GetInitVariantParam(), target, left))) return Done();
        const LONG oldTab = static_cast<LONG>(GetInitLParam());
        ComPtr<IQnDbObjMgr> sheets;
        draft->GetPaperMgr(&sheets);
        CursorOff();
        {
            ScopedTransaction step(*this);
            if (step.Begun() && AddViewportOperation(step) == Qarn::ERR_OK) {
                AppResourcesGuard guard;
                qn::Bstr name;
                if (auto sheet = QueryTo<IQnDbPaper>(target.Get())) sheet->get_Name(name.Out());
                const std::wstring shown = PromptDisplayName(name.Str(), qn::ui::LoadResString(kStrModelName));
                PromptComment(FormatWithName(qn::ui::LoadResString(kStrSheetCurrent), shown).c_str(), 1, 0);
                auto op = MakeSheetOperation<IQnDbOptPaper>(CLSID_QnDftOptChangePaper);
                if (op) {
                    op->put_DataBase(draft);
                    op->SetMgr(sheets);
                    op->SetOldObj(left);
                    op->SetNewObj(target);
                    op->SetOldTabIndex(oldTab);
                    if (step.AddOperation(op) == Qarn::ERR_OK && step.Commit() == Qarn::ERR_OK) Update3DElements();
                }
            }
        }
        FinishCommand(0, -1);
        CursorOn();
        return Qarn::ERR_OK;
    }

private:
    // Asks the host, at once, to bring the 3-D elements up to date.
    void Update3DElements() {
        ComPtr<IQnMessage> run, envelope;
        if (FAILED(CreateMessage(&run)) || FAILED(CreateMessage(&envelope))) return;
        run->put_Message(MSG_RUN_COMMAND);
        run->put_sParam(qn::Bstr(L"QN_DFT_Update3DElement").Get());
        run->put_wParam(1);
        qn::Variant inner = qn::Variant::FromUnknown(QueryTo<IUnknown>(run.Get()).Get());
        envelope->put_Message(MSG_SEND_ENVELOPE);
        envelope->put_varParam(*inner.Get());
        auto target = QueryTo<IQnTarget>(GetDocumentSession());
        if (!target) return;
        LONG result = QNMSGRET_Ignore;
        qn::cmd::SendMessageTo(target, envelope, target, &result);
    }
};

// ---- rename --------------------------------------------------------------------------------
class CQnChangePaperName : public CSheetCommand {
public:
    Qarn::ERR OnExecute() override {
        IQnDbDraft* draft = GetDbDraft();
        qn::Bstr oldName, newName;
        if (!draft || FAILED(ReadNames(GetInitVariantParam(), &oldName, &newName))) return Done();
        if (const unsigned message = RenameMarkerMessage(newName.Str())) {
            AppResourcesGuard guard;
            qn::ui::MessageBoxById(message, MB_OK);
            return Done();
        }
        auto op = MakeSheetOperation<IQnDftOptChangePaperName>(CLSID_QnDftOptChangePaperName);
        if (!op) return Done();
        op->put_DataBase(draft);
        op->SetOldPaperName(oldName.Get());
        op->SetNewPaperName(newName.Get());
        {
            ScopedTransaction step(*this);
            if (step.Begun() && step.AddOperation(op) == Qarn::ERR_OK) (void)step.Commit();
        }
        PromptComment(L"", 1, 1);
        return Done();
    }
};

// ---- delete --------------------------------------------------------------------------------
class CQnDeletePaper : public CSheetCommand {
public:
    Qarn::ERR OnExecute() override {
        ClearSelectionAndHighlights();
        IQnDataBase* db = GetDataBase();
        IQnDbDraft* draft = GetDbDraft();
        ComPtr<IQnDbObject> tested, removed;
        if (!db || !draft || FAILED(ReadObjects(GetInitVariantParam(), tested, removed))) return Done();
        // The sheet the drawing was made with (the model sheet) stays: the one removed is
        // element 1, so that is the one tested (element 0 too, as the tab view names it).
        VARIANT_BOOL initial = VARIANT_FALSE, initialRemoved = VARIANT_FALSE;
        if (tested) db->IsInitObj(tested, &initial);
        if (removed) db->IsInitObj(removed, &initialRemoved);
        if (initial == VARIANT_TRUE || initialRemoved == VARIANT_TRUE || !removed) {
            AppResourcesGuard guard;
            qn::ui::MessageBoxById(kStrModelProtected, MB_OK);
            return Done();
        }
        ComPtr<IQnDbObjMgr> sheets;
        draft->GetPaperMgr(&sheets);
        auto op = MakeSheetOperation<IQnDbOptPaper>(CLSID_QnDftOptDeletePaper);
        if (!op) return Done();
        op->put_DataBase(draft);
        op->SetMgr(sheets);
        op->SetOldObj(removed);
        op->SetNewObj(tested);
        {
            ScopedTransaction step(*this);
            if (step.Begun() && AddViewportOperation(step) == Qarn::ERR_OK && step.AddOperation(op) == Qarn::ERR_OK)
                (void)step.Commit();
        }
        return Done();
    }
};

}  // namespace qn::sheets

using qn::sheets::CQnAddPaper;
using qn::sheets::CQnChangePaper;
using qn::sheets::CQnChangePaperName;
using qn::sheets::CQnDeletePaper;
QN_OBJECT_CREATOR(CQnAddPaper)
QN_OBJECT_CREATOR(CQnChangePaper)
QN_OBJECT_CREATOR(CQnChangePaperName)
QN_OBJECT_CREATOR(CQnDeletePaper)
