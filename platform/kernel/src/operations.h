// Operation nodes of the kernel.
#pragma once

#include "objects.h"

#include <functional>
#include <vector>

namespace qn::kernel::detail {

class NodeCore {
public:
    virtual ~NodeCore() = default;
    virtual void Discard() {}
    void DiscardNode() { Discard(); }
    // The objects the node holds that may have left the drawing and still sit in their
    // collections (PurgeUnheld lets them go once the node is gone).
    virtual void Held(std::vector<ComPtr<IQnDbObject>>&) {}
    QNOPTTYPE type_ = QNOPTTYPE_UNKNOWN;
    std::wstring desc_, combine_;
    LONG flags_ = 0;
    bool first_ = true, update_ = true;
    ComPtr<IQnDataBase> db_;
    ComPtr<IQnGiDevice> device_;
    ComPtr<IQnProgressMeter> meter_;
};

// IQnOperationNode / IQnDbOperation state and the Do/Undo protocol.
template <class Itf>
class NodeBase : public Itf, public NodeCore {
public:
    virtual void FirstDo() = 0;
    virtual void Redo() = 0;
    virtual void UndoIt() = 0;
    HRESULT get_Description(BSTR* t) override { return qn::Bstr::CopyOut(desc_, t); }
    HRESULT put_Description(BSTR t) override {
        return qn::ComGuard([&] { desc_ = wstr(t); });
    }
    HRESULT Do() override {
        if (type_ == QNOPTTYPE_UNDO) return QN_E_OPT_ALREADY_DONE;
        type_ = QNOPTTYPE_UNDO;
        return qn::ComGuard([&] {
            if (first_) {
                FirstDo();
                first_ = false;
            } else {
                Redo();
            }
        });
    }
    HRESULT Undo() override {
        if (type_ == QNOPTTYPE_REDO) return QN_E_OPT_ALREADY_UNDONE;
        type_ = QNOPTTYPE_REDO;
        return qn::ComGuard([&] { UndoIt(); });
    }
    HRESULT get_OperationType(QNOPTTYPE* t) override { return t ? (*t = type_, S_OK) : E_INVALIDARG; }
    HRESULT put_OperationType(QNOPTTYPE t) override { return type_ = t, S_OK; }
    HRESULT GetOperationFlag(LONG mask, LONG* f) override {
        if (!f) return E_INVALIDARG;
        *f = (flags_ & mask) == mask ? mask : 0;
        return S_OK;
    }
    HRESULT SetOperationFlag(LONG f) override {
        if (f == QNOPTFLAG_REVERSE_BEGIN) flags_ = (flags_ | 1) & ~2;
        else if (f == QNOPTFLAG_REVERSE_END) flags_ = (flags_ | 2) & ~1;
        else if (f != QNOPTFLAG_NONE) return E_INVALIDARG;
        return S_OK;
    }
    HRESULT get_CombineType(BSTR* t) override { return qn::Bstr::CopyOut(combine_, t); }
    HRESULT put_CombineType(BSTR t) override {
        return qn::ComGuard([&] { combine_ = wstr(t); });
    }
    // IQnDbOperation (ignored by plain nodes).
    HRESULT put_DataBase(IQnDataBase* d) { return db_ = d, S_OK; }
    HRESULT get_UpdateFlag(VARIANT_BOOL* f) { return f ? (*f = vb(update_), S_OK) : E_POINTER; }
    HRESULT put_UpdateFlag(VARIANT_BOOL f) {
        if (f == VARIANT_TRUE) update_ = true;
        else if (f == 0) update_ = false;
        return S_OK;
    }
    HRESULT SetGiDevice(IQnGiDevice* d) { return device_ = d, S_OK; }
    HRESULT GetProgressMeter(IQnProgressMeter** m) { return give(meter_, m); }
    HRESULT SetProgressMeter(IQnProgressMeter* m) { return meter_ = m, S_OK; }
};

HRESULT NewOperationStack(IQnOperationStack** out);
// Called after every change through the stack (a step done, undone, committed or
// aborted, the stack cleared), before objects of dropped steps are let go.
void SetStackObserver(IQnOperationStack* stack, std::function<void()> changed);
HRESULT NewTransaction(IQnOperationStack* stack, IQnDataBase* db, IQnTransaction** out);
HRESULT CreateOperationKind(LONG kind, IUnknown** out);
// The operations of the image and frame kinds (kinds/images.cpp, kinds/frames.cpp).
HRESULT NewImageDefOperation(IUnknown** out);
HRESULT NewPdfDefOperation(IUnknown** out);   // kinds/pdfs.cpp
HRESULT NewFrameOperation(IUnknown** out);
// The pixels that a removal of the placed images in objs leaves unshown, dropped (null
// when there are none).
HRESULT NewUnloadImageOperation(IQnDataBase* db, IQnDbObjColl* objs, ComPtr<IQnOperationNode>* out);

}  // namespace qn::kernel::detail
