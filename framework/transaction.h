// ScopedTransaction: one undo step of a command, recorded through the framework's
// transaction calls and kept balanced on every path.
//
//     ScopedTransaction step(*this);                        // TransactionBegin(0)
//     if (!step.Begun()) return ...;                        // nothing was recorded
//     if (step.AddOperation(op) != Qarn::ERR_OK) return ...;   // aborted on the way out
//     if (step.AddDbObject(ref) != Qarn::ERR_OK) return ...;
//     if (step.Commit() != Qarn::ERR_OK) return ...;        // one undo step
//
// It begins in its constructor and commits only when told; its destructor aborts a step
// that was begun and not committed, so an early return (a failed addition, a refusal, an
// exception caught further out) leaves the drawing and the undo stack as they were. A
// step that could not begin (the command has a transaction open already: one step at a
// time) records nothing and aborts nothing. Every result says whether the call did what
// it asked and must be looked at.
#pragma once

#include "qn/cmdkernel/cmdkernel.h"

class [[nodiscard]] ScopedTransaction {
public:
    explicit ScopedTransaction(CQnCmdImplGeneral& command, LONG flags = 0);
    ~ScopedTransaction();
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    // Whether the constructor's TransactionBegin succeeded (and what it answered).
    [[nodiscard]] bool Begun() const { return begun_ == Qarn::ERR_OK; }
    [[nodiscard]] Qarn::ERR BeginResult() const { return begun_; }
    // Open: begun and neither committed nor aborted.
    [[nodiscard]] bool Open() const { return Begun() && !closed_; }

    // The framework's transaction calls; ERR_NOTREADY once the step is closed or when it
    // never began.
    [[nodiscard]] Qarn::ERR AddDbObject(IQnDbObject* obj, LONG flags = 0, SHORT where = -1);
    [[nodiscard]] Qarn::ERR AddDbObjects(IQnDbObjColl* objs, LONG flags = 0);
    [[nodiscard]] Qarn::ERR RemoveDbObject(IQnDbObject* obj, LONG flags = 0);
    [[nodiscard]] Qarn::ERR RemoveDbObjects(IQnDbObjColl* objs, LONG flags = 0);
    [[nodiscard]] Qarn::ERR ModifyDbObject(IQnDbObject* copy, IQnDbObject* stored, LONG flags = 0);
    [[nodiscard]] Qarn::ERR UnLoadImage(IQnDbObjColl* objs, LONG flags = 0);
    [[nodiscard]] Qarn::ERR AddOperation(IQnOperationNode* node, LONG flags = 0);
    [[nodiscard]] Qarn::ERR SetCombineType(BSTR type, LONG flags = 0);

    // Closes the step as one undo step. A failed commit leaves nothing recorded.
    [[nodiscard]] Qarn::ERR Commit(LONG flags = 0);
    // Undoes what was recorded and closes the step (the destructor does this too).
    Qarn::ERR Abort();

private:
    template <class Call>
    Qarn::ERR IfOpen(Call&& call) {
        return Open() ? call() : Qarn::ERR_NOTREADY;
    }

    CQnCmdImplGeneral& command_;
    Qarn::ERR begun_;
    bool closed_ = false;
};
