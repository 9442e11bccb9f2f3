/*
 * Forwards each recording call to the command's transaction while the step is open and answers
 * ERR_NOTREADY otherwise. The constructor's result and closed_ together decide that, so a step
 * closes at most once, through Commit, Abort or the destructor.
 */
#include "transaction.h"

ScopedTransaction::ScopedTransaction(CQnCmdImplGeneral& command, LONG flags)
    : command_(command), begun_(command.TransactionBegin(flags)) {}

ScopedTransaction::~ScopedTransaction() {
    // Not open when the begin failed, so a transaction the command already had open is left alone.
    if (Open()) Abort();
}

Qarn::ERR ScopedTransaction::AddDbObject(IQnDbObject* obj, LONG flags, SHORT where) {
    return IfOpen([&] { return command_.TransactionAddDbObject(obj, flags, where); });
}
Qarn::ERR ScopedTransaction::AddDbObjects(IQnDbObjColl* objs, LONG flags) {
    return IfOpen([&] { return command_.TransactionAddDbObjects(objs, flags); });
}
Qarn::ERR ScopedTransaction::RemoveDbObject(IQnDbObject* obj, LONG flags) {
    return IfOpen([&] { return command_.TransactionRemoveDbObject(obj, flags); });
}
Qarn::ERR ScopedTransaction::RemoveDbObjects(IQnDbObjColl* objs, LONG flags) {
    return IfOpen([&] { return command_.TransactionRemoveDbObjects(objs, flags); });
}
Qarn::ERR ScopedTransaction::ModifyDbObject(IQnDbObject* copy, IQnDbObject* stored, LONG flags) {
    return IfOpen([&] { return command_.TransactionModifyDbObject(copy, stored, flags); });
}
Qarn::ERR ScopedTransaction::UnLoadImage(IQnDbObjColl* objs, LONG flags) {
    return IfOpen([&] { return command_.TransactionUnLoadImage(objs, flags); });
}
Qarn::ERR ScopedTransaction::AddOperation(IQnOperationNode* node, LONG flags) {
    return IfOpen([&] { return command_.TransactionAddOperation(node, flags); });
}
Qarn::ERR ScopedTransaction::SetCombineType(BSTR type, LONG flags) {
    return IfOpen([&] { return command_.TransactionSetCombineType(type, flags); });
}

Qarn::ERR ScopedTransaction::Commit(LONG flags) {
    if (!Open()) return Qarn::ERR_NOTREADY;
    Qarn::ERR e = command_.TransactionCommit(flags);
    // The abort must happen here, since closed_ keeps the destructor from doing it; the caller
    // still gets the commit's error.
    if (e != Qarn::ERR_OK && command_.InTransaction()) command_.TransactionAbort();
    closed_ = true;
    return e;
}

Qarn::ERR ScopedTransaction::Abort() {
    if (!Open()) return Qarn::ERR_NOTREADY;
    // Set before the call, so the step counts as closed even if the abort fails.
    closed_ = true;
    return command_.TransactionAbort();
}
