// The undo-operation objects of the layout-sheet commands and the templates they are
// built from.
//
//   IQnOperationNodeImpl<Itf>  the node part: description, operation type (also the
//                              do/undo state), flags, combine type; Do and Undo with the
//                              state machine, calling the hooks of the class;
//   IQnDftOperationImpl<Itf>   the database part: database, graphics device, progress
//                              meter, the first-time and update flags.
//
// Do on a done node answers 0x84000203, Undo on an undone node 0x84000204; both change
// nothing then. A hook that fails is reported by Do or Undo, and the node keeps the state
// it had. A sheet change touches the drawing and the layout tabs of the main window's
// active view (when there is one; without one only the drawing changes, and the sheet the
// user is left on is a live one).
#pragma once

#include <string>

#include "module/class_ids.h"
#include "qn/com.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"

// The sheet operations' interface: add, switch (or tab move) and delete.
struct IQnDbOptPaper : IQnDbOperation {
    virtual HRESULT SetOldObj(IQnDbObject* obj) = 0;
    virtual HRESULT SetNewObj(IQnDbObject* obj) = 0;
    virtual HRESULT SetMgr(IQnDbObjMgr* mgr) = 0;
    virtual HRESULT SetSever(IQnServer* server) = 0;
    virtual HRESULT SetConfig(IQnCfgFileAttribute* config) = 0;
    virtual HRESULT SetOldTabIndex(LONG index) = 0;
};
QN_DEFINE_IID(IQnDbOptPaper, "{695BDA0D-3BB4-406D-A9FE-421F42DF418F}")

// The rename operation.
struct IQnDftOptChangePaperName : IQnDbOperation {
    virtual HRESULT SetOldPaperName(BSTR name) = 0;
    virtual HRESULT SetNewPaperName(BSTR name) = 0;
};
QN_DEFINE_IID(IQnDftOptChangePaperName, "{83CED3D9-1E1B-457D-958F-87E841F7C1D1}")

namespace qn::sheets {

// What the hooks answer when the step cannot be taken (undoing the add of the only tab
// left shown, redoing a delete with one tab).
constexpr HRESULT QN_E_SHEET_LAST_TAB = static_cast<HRESULT>(0x84000210u);

template <class Itf>
class IQnOperationNodeImpl : public Itf {
public:
    HRESULT get_Description(BSTR* text) override { return qn::ComGuard([&] { return Give(m_strDesc, text); }); }
    HRESULT put_Description(BSTR text) override {
        return qn::ComGuard([&] { m_strDesc = text ? std::wstring(text) : std::wstring(); });
    }
    HRESULT Do() override {
        return qn::ComGuard([&]() -> HRESULT {
            if (m_nType == QNOPTTYPE_UNDO) return QN_E_OPT_ALREADY_DONE;
            const QNOPTTYPE before = m_nType;
            m_nType = QNOPTTYPE_UNDO;
            const bool first = FirstTime();
            HRESULT hr = first ? OnFirstDo() : OnRedo();
            if (FAILED(hr)) {
                m_nType = before;
                return hr;
            }
            if (first) FirstDone();
            return S_OK;
        });
    }
    HRESULT Undo() override {
        return qn::ComGuard([&]() -> HRESULT {
            if (m_nType == QNOPTTYPE_REDO) return QN_E_OPT_ALREADY_UNDONE;
            const QNOPTTYPE before = m_nType;
            m_nType = QNOPTTYPE_REDO;
            HRESULT hr = OnUndo();
            if (FAILED(hr)) {
                m_nType = before;
                return hr;
            }
            return S_OK;
        });
    }
    HRESULT get_OperationType(QNOPTTYPE* type) override {
        if (!type) return E_INVALIDARG;
        *type = m_nType;
        return S_OK;
    }
    HRESULT put_OperationType(QNOPTTYPE type) override {
        m_nType = type;
        return S_OK;
    }
    HRESULT GetOperationFlag(LONG mask, LONG* flag) override {
        if (!flag) return E_INVALIDARG;
        *flag = (m_nFlags & mask) == mask ? mask : 0;
        return S_OK;
    }
    HRESULT SetOperationFlag(LONG flag) override {
        switch (flag) {
            case QNOPTFLAG_NONE: return S_OK;
            case QNOPTFLAG_REVERSE_BEGIN: m_nFlags = (m_nFlags | 1) & ~2; return S_OK;
            case QNOPTFLAG_REVERSE_END: m_nFlags = (m_nFlags | 2) & ~1; return S_OK;
            default: return E_INVALIDARG;
        }
    }
    HRESULT get_CombineType(BSTR* type) override { return qn::ComGuard([&] { return Give(m_strCombine, type); }); }
    HRESULT put_CombineType(BSTR type) override {
        return qn::ComGuard([&] { m_strCombine = type ? std::wstring(type) : std::wstring(); });
    }

protected:
    virtual ~IQnOperationNodeImpl() = default;
    // The hooks of a class: the first Do, every later Do, every Undo.
    virtual HRESULT OnFirstDo() = 0;
    virtual HRESULT OnRedo() = 0;
    virtual HRESULT OnUndo() = 0;
    virtual bool FirstTime() const = 0;
    virtual void FirstDone() = 0;

    static HRESULT Give(const std::wstring& s, BSTR* out) {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    QNOPTTYPE m_nType = QNOPTTYPE_UNKNOWN;
    std::wstring m_strDesc;
    LONG m_nFlags = 0;
    std::wstring m_strCombine;
};

template <class Itf>
class IQnDftOperationImpl : public IQnOperationNodeImpl<Itf> {
public:
    HRESULT put_DataBase(IQnDataBase* db) override { return Hold(m_pDataBase, db); }
    HRESULT get_UpdateFlag(VARIANT_BOOL* flag) override {
        if (!flag) return E_POINTER;
        *flag = m_nUpdate == 1 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_UpdateFlag(VARIANT_BOOL flag) override {
        if (flag == VARIANT_TRUE) m_nUpdate = 1;
        else if (flag == VARIANT_FALSE) m_nUpdate = 0;
        return S_OK;
    }
    HRESULT SetGiDevice(IQnGiDevice* device) override { return Hold(m_pDevice, device); }
    HRESULT GetProgressMeter(IQnProgressMeter** meter) override {
        if (!meter) return E_POINTER;
        *meter = m_pMeter.Get();
        if (*meter) (*meter)->AddRef();
        return S_OK;
    }
    HRESULT SetProgressMeter(IQnProgressMeter* meter) override { return Hold(m_pMeter, meter); }

protected:
    bool FirstTime() const override { return m_nFirst == 1; }
    void FirstDone() override { m_nFirst = 0; }

    template <class T>
    static HRESULT Hold(ComPtr<T>& member, T* value) {
        if (member.Get() != value) member = value;
        return S_OK;
    }
    // The drafting view of the database (null without one).
    ComPtr<IQnDbDraft> Draft() const { return QueryTo<IQnDbDraft>(m_pDataBase.Get()); }
    // put_ModifyFlag and put_RedrawFlag (VARIANT_TRUE) on the database.
    void MarkModified() {
        if (!m_pDataBase) return;
        m_pDataBase->put_ModifyFlag(VARIANT_TRUE);
        m_pDataBase->put_RedrawFlag(VARIANT_TRUE);
    }

    ComPtr<IQnDataBase> m_pDataBase;
    ComPtr<IQnGiDevice> m_pDevice;
    ComPtr<IQnProgressMeter> m_pMeter;
    LONG m_nFirst = 1;
    LONG m_nUpdate = 1;
};

// Makes one of the module's sheet operations by class identifier: through the host's
// class-factory list, then CoCreateInstance, then the module's own creator (the module
// need not be registered for its commands to record). *out is written only on success.
HRESULT CreateSheetOperation(REFCLSID clsid, REFIID riid, void** out);
template <class Itf>
ComPtr<Itf> MakeSheetOperation(REFCLSID clsid) {
    ComPtr<Itf> op;
    CreateSheetOperation(clsid, QN_IID(Itf), op.ReleaseAndGetVoid());
    return op;
}

// The tab of a sheet inserted by a merge: an operation recorded after the merge in the
// same transaction. Its first Do adds a tab with the label at the index, bound to what
// the source sheet (by identifier in the merge's source) became; Undo hides the tab,
// redo shows and activates it again. E_FAIL when the merge brought no such sheet.
HRESULT CreateInsertedTabOperation(IQnDbOptMerge* merge, LONG sourceSheetPid, const std::wstring& label,
                                   LONG index, IQnOperationNode** out);

// The scale and plot values of a sheet (the paper's width and height, the plot scale).
struct SheetValues {
    double scale = 1.0, width = 1.0, height = 1.0, plotScale = 1.0;
};
SheetValues ReadSheetValues(IQnDbPaper* sheet);
// An operation that gives a sheet new scale and plot values; undo gives back the values
// it had when the operation was made.
HRESULT CreateSheetValuesOperation(IQnDbPaper* sheet, const SheetValues& values, IQnOperationNode** out);

}  // namespace qn::sheets
