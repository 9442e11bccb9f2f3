// The drafting database object.
#pragma once

#include "objects.h"

namespace qn::kernel::detail {

// The drawing is both the COM database and an object in its own tree. Through DbObjectImpl it can
// be the last owner in the chain that Retrieve climbs, and through IQnDbDraft it serves callers.
// The public members are used directly by the kernel code that creates, clears and scans drawings.
class CDraftDatabase : public KObjectRoot, public IQnDbDraft, public DbObjectImpl<IQnDbObject> {
public:
    CDraftDatabase();
    ~CDraftDatabase() override;
    QN_BEGIN_INTERFACE_MAP(CDraftDatabase)
        QN_INTERFACE_ENTRY(IQnDbDraft)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDataBase)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbDraft)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    // DbCore
    LONG Kind() const override { return DbKindDraftDatabase; }
    // The new database has empty tables only: no layer, line type or sheet exists in it until Init
    // runs or content is copied in.
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override {
        *out = static_cast<IQnDbObject*>(NewObject<CDraftDatabase>());
        return S_OK;
    }
    HRESULT CopyContent(DbCore& src) override;
    // False for whatever is compared, the database itself included, so no two drawings count as
    // equal by content.
    bool SameContent(DbCore&) override { return false; }

    // helpers
    void MakeManagers();
    void Clear();
    IQnDbBlockDef* CurrentSpace();
    // Gives a borrowed table; the choice depends on the operation path as well as on the object.
    IQnDbObjMgr* ContainerFor(IQnDbObject* obj);
    // An entity that enters the drawing without a layer goes on the current layer.
    void GiveCurrentLayer(IQnDbObject* obj);
    // Borrowed, and null when no sheet is current.
    IQnDbObject* CurPaper();
    // The viewport at the tail of the operation path (borrowed), or null.
    IQnDbViewport* ActiveViewport();
    // Objects must come in this way to be marked live and tied to this database; Retrieve by
    // identifier ignores an object that is not live.
    HRESULT AddMember(IQnDbObjMgr* mgr, IQnDbObject* o);
    HRESULT InitContent();
    // Appends to out without clearing it first, so results of several calls can be gathered in one
    // list.
    void CollectDependents(IQnDbObject* obj, DWORD status, IQnDbObjColl* out);
    HRESULT MemoryCopy(IQnDataBase** out);
    HRESULT SaveTo(IStorage* stg);
    HRESULT SaveRecords(IStorage* stg);
    HRESULT LoadFrom(IStorage* stg);   // replaces the content only on success
    HRESULT LoadRecords(IStorage* stg);
    void SwapContent(CDraftDatabase& other);

    // IQnDataBase
    HRESULT GetOptPath(IQnOptPath** p) override { return give(path_, p); }
    HRESULT get_ModifyFlag(VARIANT_BOOL* v) override { return v ? (*v = vb(modified_), S_OK) : E_POINTER; }
    // Any nonzero value counts as true, so a caller that passes 1 instead of VARIANT_TRUE, which
    // is -1, still sets the flag.
    HRESULT put_ModifyFlag(VARIANT_BOOL v) override { return modified_ = v != 0, S_OK; }
    HRESULT get_RedrawFlag(VARIANT_BOOL* v) override { return v ? (*v = vb(redraw_), S_OK) : E_POINTER; }
    HRESULT put_RedrawFlag(VARIANT_BOOL v) override { return redraw_ = v != 0, S_OK; }
    // Only marks the object as changed and asks for a redraw. The overload for collections does
    // something else: it takes its objects out of the drawing.
    HRESULT Invalidate(IQnDbObject* o) override {
        if (DbCore* c = Core(o)) c->Changed();
        redraw_ = true;
        return S_OK;
    }
    HRESULT Invalidate(IQnDbObjColl* objs, IQnDbObjColl* related, VARIANT_BOOL withRelated) override;
    HRESULT Retrieve(LONG pid, IQnDbObject** obj) override;
    // Shares its name with the lookup above but brings erased objects back by setting their live
    // bit.
    HRESULT Retrieve(IQnDbObjColl* objs) override;
    HRESULT IsInitObj(IQnDbObject* obj, VARIANT_BOOL* v) override;
    HRESULT Init() override;
    HRESULT Load(BSTR path) override;
    HRESULT Save(BSTR path) override;
    HRESULT LoadFromStorage(IStorage* s) override {
        if (!s) return E_POINTER;
        return qn::ComGuard([&] { return LoadFrom(s); });
    }
    HRESULT SaveToStorage(IStorage* s) override {
        if (!s) return E_POINTER;
        return qn::ComGuard([&] { return SaveTo(s); });
    }
    HRESULT Copy(IQnDbObjColl* objs, IQnDataBase** out) override;
    HRESULT get_FilePath(BSTR* p) override { return qn::Bstr::CopyOut(filePath_, p); }
    // Only stores the text; no file is opened or renamed.
    HRESULT put_FilePath(BSTR p) override {
        return qn::ComGuard([&] { filePath_ = wstr(p); });
    }
    HRESULT GetProgressMeter(IQnProgressMeter** m) override { return give(meter_, m); }
    // Null is accepted and removes the meter.
    HRESULT SetProgressMeter(IQnProgressMeter* m) override { return meter_ = m, S_OK; }

    // IQnDbDraft
    HRESULT GetPaperMgr(IQnDbObjMgr** m) override { return give(papers_, m); }
    HRESULT GetCurPaper(IQnDbPaper** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        // CurPaper is borrowed, so QueryInterface is what gives the caller a reference to release.
        // With no current sheet the answer is S_OK and null.
        if (IQnDbObject* c = CurPaper()) return c->QueryInterface(QN_IID(IQnDbPaper), reinterpret_cast<void**>(p));
        return S_OK;
    }
    HRESULT SetCurPaper(IQnDbPaper* p) override;
    HRESULT GetModelPaper(IQnDbPaper** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        // model_ is null before Init and after Clear; the caller then gets S_OK with null.
        if (model_) return model_->QueryInterface(QN_IID(IQnDbPaper), reinterpret_cast<void**>(p));
        return S_OK;
    }
    HRESULT GetActiveViewport(IQnDbViewport** v) override;
    HRESULT GetBlockDefMgr(IQnDbObjMgr** m) override { return give(blocks_, m); }
    HRESULT GetLayerMgr(IQnDbObjMgr** m) override { return give(layers_, m); }
    HRESULT GetLineTypeMgr(IQnDbObjMgr** m) override { return give(lineTypes_, m); }
    HRESULT GetTextStyleMgr(IQnDbObjMgr** m) override { return give(textStyles_, m); }
    HRESULT GetImageDefMgr(IQnDbObjMgr** m) override { return give(images_, m); }
    HRESULT GetPdfDefMgr(IQnDbObjMgr** m) override { return give(pdfs_, m); }
    HRESULT GetGroupMgr(IQnDbObjMgr** m) override { return give(groups_, m); }
    HRESULT GetDefaultMgr(IQnDbObjMgr** m) override { return give(default_, m); }
    // An unknown name gives S_FALSE with a null result, so testing with SUCCEEDED alone does not
    // tell whether the line type exists.
    HRESULT FindLineTypeByName(BSTR n, IQnLineType** lt) override {
        if (!lt) return E_POINTER;
        ComPtr<IQnDbObject> o;
        lineTypes_->FindByName(n, &o);
        *lt = QueryTo<IQnLineType>(o.Get()).Detach();
        return *lt ? S_OK : S_FALSE;
    }
    // Reports a missing name by S_FALSE, like FindLineTypeByName; a block found is returned with a
    // reference the caller must release.
    HRESULT FindBlockDefByName(BSTR n, IQnDbBlockDef** d) override {
        if (!d) return E_POINTER;
        ComPtr<IQnDbObject> o;
        blocks_->FindByName(n, &o);
        *d = QueryTo<IQnDbBlockDef>(o.Get()).Detach();
        return *d ? S_OK : S_FALSE;
    }
    HRESULT GetCurLayer(IQnLayer** l) override { return give(curLayer_, l); }
    // Membership in layers_ is not checked. With null there is no current layer, and
    // GiveCurrentLayer leaves entities as they are.
    HRESULT SetCurLayer(IQnLayer* l) override { return curLayer_ = l, S_OK; }
    HRESULT GetCurLineType(IQnLineType** l) override { return give(curLineType_, l); }
    HRESULT SetCurLineType(IQnLineType* l) override { return curLineType_ = l, S_OK; }
    HRESULT GetCurColor(IQnColor** c) override;
    HRESULT SetCurColor(IQnColor* c) override;
    // Kept as double but passed as float. A scale of 0.1f is widened when set and narrows back to
    // the same 0.1f here, whereas a finer double would be rounded.
    HRESULT get_CurLineTypeScale(float* s) override { return s ? (*s = static_cast<float>(curLtScale_), S_OK) : E_POINTER; }
    HRESULT put_CurLineTypeScale(float s) override { return curLtScale_ = s, S_OK; }
    HRESULT get_CurLineWidth(double* w) override { return w ? (*w = curLineWidth_, S_OK) : E_POINTER; }
    HRESULT put_CurLineWidth(double w) override { return curLineWidth_ = w, S_OK; }
    HRESULT get_CurLineWidthFlag(LONG* f) override { return f ? (*f = curLineWidthFlag_, S_OK) : E_POINTER; }
    HRESULT put_CurLineWidthFlag(LONG f) override { return curLineWidthFlag_ = f, S_OK; }
    HRESULT GetCurTextStyle(IQnTextStyle** s) override { return give(curTextStyle_, s); }
    HRESULT SetCurTextStyle(IQnTextStyle* s) override { return curTextStyle_ = s, S_OK; }
    HRESULT get_CurTextHeight(double* h) override { return h ? (*h = curTextHeight_, S_OK) : E_POINTER; }
    HRESULT put_CurTextHeight(double h) override { return curTextHeight_ = h, S_OK; }
    HRESULT GetCurAttData(IQnAttribData** d) override;
    HRESULT GetCurCoord(IQnCurCoord** c) override { return give(curCoord_, c); }
    // The modes from here to the view state are plain stored values: setting one neither marks the
    // drawing modified nor asks for a redraw.
    HRESULT get_EditMode(LONG* m) override { return m ? (*m = editMode_, S_OK) : E_POINTER; }
    HRESULT put_EditMode(LONG m) override { return editMode_ = m, S_OK; }
    HRESULT GetDraftModeFlag(VARIANT_BOOL* v) override { return v ? (*v = vb(draftMode_), S_OK) : E_POINTER; }
    HRESULT SetDraftModeFlag(VARIANT_BOOL v) override { return draftMode_ = v != 0, S_OK; }
    HRESULT get_InsideViewport(VARIANT_BOOL* v) override { return v ? (*v = vb(insideVp_), S_OK) : E_POINTER; }
    HRESULT put_InsideViewport(VARIANT_BOOL v) override { return insideVp_ = v != 0, S_OK; }
    HRESULT get_ViewportOptFlag(LONG* v) override { return v ? (*v = vpOpt_, S_OK) : E_POINTER; }
    HRESULT put_ViewportOptFlag(LONG v) override { return vpOpt_ = v, S_OK; }
    HRESULT get_ViewState(LONG* v) override { return v ? (*v = viewState_, S_OK) : E_POINTER; }
    HRESULT put_ViewState(LONG v) override { return viewState_ = v, S_OK; }
    HRESULT GetMergeSettings(IQnMergeSettings** m) override { return give(merge_, m); }
    HRESULT GetExtents(IBox** b) override;
    HRESULT FillDependents(IQnDbObject* obj, DWORD status, IQnDbObjColl* out) override;

    ComPtr<IQnOptPath> path_;
    ComPtr<IQnCurCoord> curCoord_;
    ComPtr<IQnMergeSettings> merge_;
    // MakeManagers creates these tables and Clear empties them, each from its own written-out
    // list, so a new table has to be added to both.
    ComPtr<IQnDbObjMgr> papers_, blocks_, layers_, lineTypes_, textStyles_, images_, pdfs_, groups_, default_;
    IQnDbObject* model_ = nullptr;  // a member of papers_
    // Held references: a layer, line type or text style stays usable while it is current even if
    // its table drops it. Clear sets all three to null.
    ComPtr<IQnLayer> curLayer_;
    ComPtr<IQnLineType> curLineType_;
    ComPtr<IQnTextStyle> curTextStyle_;
    ComPtr<IQnProgressMeter> meter_;
    // Clear and InitContent do not reset the colour, scale, widths and text height, so running
    // Init on a used database keeps the values last set.
    LONG curColor_ = QNCOLOR_BYLAYER;
    double curLtScale_ = 1.0, curLineWidth_ = 0, curTextHeight_ = 2.5;
    LONG curLineWidthFlag_ = 0, editMode_ = 0, vpOpt_ = 0, viewState_ = 0;
    // Clear lowers initialised_ and InitContent raises it as its last step, so a failed start
    // leaves it false.
    bool modified_ = false, redraw_ = false, draftMode_ = true, insideVp_ = false, initialised_ = false;
    std::wstring filePath_;
    std::string loadFault_;   // what was wrong with the last file refused (UTF-8), empty after a load
};

HRESULT NewDraftDatabase(IUnknown** out);
// The copy of a collection into a new database (merge.cpp).
HRESULT CopyObjectsToNewDatabase(CDraftDatabase& from, IQnDbObjColl* objs, IQnDataBase** out);

}  // namespace qn::kernel::detail
