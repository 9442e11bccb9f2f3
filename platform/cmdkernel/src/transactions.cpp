// The framework's transaction calls: one TransactionBegin..TransactionCommit of a
// command is one undo step, recorded through the operations the undo-option hooks make.
#include "qn/cmdkernel/cmdkernel.h"
#include "qn/kernel/kernel.h"

namespace {
// Creates a database object of the given kind through the global class factory list and hands it
// out as Itf. *out is cleared before anything can fail, so a FALSE return from the early checks
// leaves it null. On success the caller owns the reference that QueryInterface added.
template <class Itf>
BOOL MakeDbKind(LONG kind, Itf** out) {
    if (!out) return FALSE;
    *out = nullptr;
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (!list) return FALSE;
    ComPtr<IUnknown> obj;
    if (FAILED(list->CreateDbObject(kind, nullptr, &obj)) || !obj) return FALSE;
    // The conditional applies to the whole && expression, so a successful query that yields a null
    // pointer still gives FALSE.
    return SUCCEEDED(obj->QueryInterface(QN_IID(Itf), reinterpret_cast<void**>(out))) && *out ? TRUE : FALSE;
}

// Folds every failure code into ERR_FAIL; a success code other than S_OK, such as S_FALSE, counts
// as ERR_OK.
Qarn::ERR Result(HRESULT hr) { return SUCCEEDED(hr) ? Qarn::ERR_OK : Qarn::ERR_FAIL; }

// Records a change through the operation the command's undo-option hook made (given the
// database, then filled), or through the transaction's own call when the hook made none.
template <class Op, class Fill, class Direct>
Qarn::ERR Record(const ComPtr<Op>& op, IQnDataBase* db, IQnTransaction* trans, LONG flags, Fill fill, Direct direct) {
    // Exactly one path runs: recording both the operation and the direct call would enter the same
    // change twice.
    if (!op) return Result(direct());
    op->put_DataBase(db);
    fill(op.Get());
    return Result(trans->AddOperation(op, flags));
}
}  // namespace

// These three make the stock operation objects. A hook that returns FALSE sends the change to the
// transaction's own call instead.
BOOL CQnCmdImplGeneral::GenerateAddOption(IQnDbOptAdd** op) { return MakeDbKind(DbKindOptAdd, op); }
BOOL CQnCmdImplGeneral::GenerateRemoveOption(IQnDbOptRemove** op) { return MakeDbKind(DbKindOptRemove, op); }
BOOL CQnCmdImplGeneral::GenerateModifyOption(IQnDbOptModify** op) { return MakeDbKind(DbKindOptModify, op); }

// --- transactions --------------------------------------------------------------------
bool CQnCmdImplGeneral::InTransaction() const {
    // Holding a transaction is not enough, since trans_ stays set after a commit or abort; its
    // active state is asked for on each call. The flag starts as false, so a failed query that
    // writes nothing reads as inactive.
    if (!trans_) return false;
    VARIANT_BOOL a = VARIANT_FALSE;
    trans_->IsActive(&a);
    return a != VARIANT_FALSE;
}

Qarn::ERR CQnCmdImplGeneral::TransactionBegin(LONG flags) {
    if (terminated_) return Qarn::ERR_NOTREADY;
    if (InTransaction()) return Qarn::ERR_FAIL;  // one step at a time
    // A transaction left over from an earlier step is tried first; if its Begin fails, control
    // falls through to the session.
    if (trans_ && SUCCEEDED(trans_->Begin(flags))) return Qarn::ERR_OK;
    // No transaction from the host, or one that cannot begin again: a new one of the session.
    ComPtr<IQnSession> session;
    if (!doc_ || FAILED(doc_->GetSession(&session)) || !session) return Qarn::ERR_NOTREADY;
    ComPtr<IQnTransaction> t;
    if (FAILED(session->CreateTransaction(&t)) || !t || FAILED(t->Begin(flags))) return Qarn::ERR_FAIL;
    // Stored only once Begin has succeeded, so a failed attempt leaves the previous trans_ in
    // place.
    trans_ = t;
    return Qarn::ERR_OK;
}

Qarn::ERR CQnCmdImplGeneral::TransactionAddDbObject(IQnDbObject* obj, LONG flags, SHORT where) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptAdd> op;
    // The operation is given no position, so a specific one must take the direct call: with where
    // = 0 the hook is skipped and AddDbObject receives the 0, while -1 lets the hook run. Clearing
    // op drops anything a hook set before it reported failure.
    if (where != -1 || !CallHook([&] { return GenerateAddOption(&op); })) op = nullptr;
    return Record(op, db_, trans_, flags, [&](IQnDbOptAdd* o) { o->SetObject(obj); },
                  [&] { return trans_->AddDbObject(obj, flags, where); });
}

Qarn::ERR CQnCmdImplGeneral::TransactionAddDbObjects(IQnDbObjColl* objs, LONG flags) {
    if (!objs) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptAdd> op;
    if (!CallHook([&] { return GenerateAddOption(&op); })) op = nullptr;
    // The whole collection goes into one operation, not one operation per object.
    return Record(op, db_, trans_, flags, [&](IQnDbOptAdd* o) { o->SetObjColl(objs); },
                  [&] { return trans_->AddDbObjects(objs, flags); });
}

Qarn::ERR CQnCmdImplGeneral::TransactionRemoveDbObject(IQnDbObject* obj, LONG flags) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptRemove> op;
    if (!CallHook([&] { return GenerateRemoveOption(&op); })) op = nullptr;
    return Record(op, db_, trans_, flags, [&](IQnDbOptRemove* o) { o->SetObject(obj); },
                  [&] { return trans_->RemoveDbObject(obj, flags); });
}

Qarn::ERR CQnCmdImplGeneral::TransactionRemoveDbObjects(IQnDbObjColl* objs, LONG flags) {
    if (!objs) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptRemove> op;
    if (!CallHook([&] { return GenerateRemoveOption(&op); })) op = nullptr;
    return Record(op, db_, trans_, flags, [&](IQnDbOptRemove* o) { o->SetObjColl(objs); },
                  [&] { return trans_->RemoveDbObjects(objs, flags); });
}

Qarn::ERR CQnCmdImplGeneral::TransactionModifyDbObject(IQnDbObject* copy, IQnDbObject* stored, LONG flags) {
    if (!copy || !stored) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptModify> op;
    if (!CallHook([&] { return GenerateModifyOption(&op); })) op = nullptr;
    // AddPair takes the stored object first, the reverse of this method's own parameters and of
    // the direct ModifyDbObject call.
    return Record(op, db_, trans_, flags, [&](IQnDbOptModify* o) { o->AddPair(stored, copy); },
                  [&] { return trans_->ModifyDbObject(copy, stored, flags); });
}

Qarn::ERR CQnCmdImplGeneral::TransactionUnLoadImage(IQnDbObjColl* objs, LONG flags) {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return Result(trans_->UnLoadImage(objs, flags));
}
// Takes a node the caller has already built, so no hook runs and no database is set on it here.
Qarn::ERR CQnCmdImplGeneral::TransactionAddOperation(IQnOperationNode* node, LONG flags) {
    if (!node) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return Result(trans_->AddOperation(node, flags));
}
Qarn::ERR CQnCmdImplGeneral::TransactionSetCombineType(BSTR type, LONG flags) {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return Result(trans_->SetCombineType(type, flags));
}
// trans_ is kept afterwards, so the next TransactionBegin can try to reuse it.
Qarn::ERR CQnCmdImplGeneral::TransactionCommit(LONG flags) {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return Result(trans_->Commit(flags));
}
Qarn::ERR CQnCmdImplGeneral::TransactionAbort() {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return Result(trans_->Abort());
}
