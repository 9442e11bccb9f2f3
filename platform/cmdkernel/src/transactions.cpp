// The framework's transaction calls: one TransactionBegin..TransactionCommit of a
// command is one undo step, recorded through the operations the undo-option hooks make.
#include "qn/cmdkernel/cmdkernel.h"
#include "qn/kernel/kernel.h"

namespace {
template <class Itf>
BOOL MakeDbKind(LONG kind, Itf** out) {
    if (!out) return FALSE;
    *out = nullptr;
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (!list) return FALSE;
    ComPtr<IUnknown> obj;
    if (FAILED(list->CreateDbObject(kind, nullptr, &obj)) || !obj) return FALSE;
    return SUCCEEDED(obj->QueryInterface(QN_IID(Itf), reinterpret_cast<void**>(out))) && *out ? TRUE : FALSE;
}
}  // namespace

BOOL CQnCmdImplGeneral::GenerateAddOption(IQnDbOptAdd** op) { return MakeDbKind(DbKindOptAdd, op); }
BOOL CQnCmdImplGeneral::GenerateRemoveOption(IQnDbOptRemove** op) { return MakeDbKind(DbKindOptRemove, op); }
BOOL CQnCmdImplGeneral::GenerateModifyOption(IQnDbOptModify** op) { return MakeDbKind(DbKindOptModify, op); }

// --- transactions --------------------------------------------------------------------
bool CQnCmdImplGeneral::InTransaction() const {
    if (!trans_) return false;
    VARIANT_BOOL a = VARIANT_FALSE;
    trans_->IsActive(&a);
    return a != VARIANT_FALSE;
}

Qarn::ERR CQnCmdImplGeneral::TransactionBegin(LONG flags) {
    if (terminated_) return Qarn::ERR_NOTREADY;
    if (InTransaction()) return Qarn::ERR_FAIL;  // one step at a time
    if (trans_ && SUCCEEDED(trans_->Begin(flags))) return Qarn::ERR_OK;
    // No transaction from the host, or one that cannot begin again: a new one of the session.
    ComPtr<IQnSession> session;
    if (!doc_ || FAILED(doc_->GetSession(&session)) || !session) return Qarn::ERR_NOTREADY;
    ComPtr<IQnTransaction> t;
    if (FAILED(session->CreateTransaction(&t)) || !t || FAILED(t->Begin(flags))) return Qarn::ERR_FAIL;
    trans_ = t;
    return Qarn::ERR_OK;
}

Qarn::ERR CQnCmdImplGeneral::TransactionAddDbObject(IQnDbObject* obj, LONG flags, SHORT where) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    if (where == -1) {
        ComPtr<IQnDbOptAdd> op;
        if (CallHook([&] { return GenerateAddOption(&op); }) && op) {
            op->put_DataBase(db_);
            op->SetObject(obj);
            return SUCCEEDED(trans_->AddOperation(op, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
        }
    }
    return SUCCEEDED(trans_->AddDbObject(obj, flags, where)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

Qarn::ERR CQnCmdImplGeneral::TransactionAddDbObjects(IQnDbObjColl* objs, LONG flags) {
    if (!objs) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptAdd> op;
    if (CallHook([&] { return GenerateAddOption(&op); }) && op) {
        op->put_DataBase(db_);
        op->SetObjColl(objs);
        return SUCCEEDED(trans_->AddOperation(op, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
    return SUCCEEDED(trans_->AddDbObjects(objs, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

Qarn::ERR CQnCmdImplGeneral::TransactionRemoveDbObject(IQnDbObject* obj, LONG flags) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptRemove> op;
    if (CallHook([&] { return GenerateRemoveOption(&op); }) && op) {
        op->put_DataBase(db_);
        op->SetObject(obj);
        return SUCCEEDED(trans_->AddOperation(op, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
    return SUCCEEDED(trans_->RemoveDbObject(obj, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

Qarn::ERR CQnCmdImplGeneral::TransactionRemoveDbObjects(IQnDbObjColl* objs, LONG flags) {
    if (!objs) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptRemove> op;
    if (CallHook([&] { return GenerateRemoveOption(&op); }) && op) {
        op->put_DataBase(db_);
        op->SetObjColl(objs);
        return SUCCEEDED(trans_->AddOperation(op, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
    return SUCCEEDED(trans_->RemoveDbObjects(objs, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

Qarn::ERR CQnCmdImplGeneral::TransactionModifyDbObject(IQnDbObject* copy, IQnDbObject* stored, LONG flags) {
    if (!copy || !stored) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptModify> op;
    if (CallHook([&] { return GenerateModifyOption(&op); }) && op) {
        op->put_DataBase(db_);
        op->AddPair(stored, copy);
        return SUCCEEDED(trans_->AddOperation(op, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
    return SUCCEEDED(trans_->ModifyDbObject(copy, stored, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

Qarn::ERR CQnCmdImplGeneral::TransactionUnLoadImage(IQnDbObjColl* objs, LONG flags) {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(trans_->UnLoadImage(objs, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
Qarn::ERR CQnCmdImplGeneral::TransactionAddOperation(IQnOperationNode* node, LONG flags) {
    if (!node) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(trans_->AddOperation(node, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
Qarn::ERR CQnCmdImplGeneral::TransactionSetCombineType(BSTR type, LONG flags) {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(trans_->SetCombineType(type, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
Qarn::ERR CQnCmdImplGeneral::TransactionCommit(LONG flags) {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(trans_->Commit(flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
Qarn::ERR CQnCmdImplGeneral::TransactionAbort() {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(trans_->Abort()) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
