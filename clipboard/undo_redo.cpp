// Undo and redo: step the document session's operation stack back or forward by the
// number of steps the init string gives (empty: one).
#include <limits>

#include "framework/command_impl.h"
#include "module/class_creators.h"

namespace {

constexpr UINT kIdsBadUndoCount = 5879;
constexpr UINT kIdsBadRedoCount = 5886;

// The step count of the init string: decimal digits only, empty means 1. A count
// beyond the 32-bit range saturates at the largest LONG. False for any other character.
bool ParseStepCount(BSTR text, LONG* count) {
    UINT length = SysStringLen(text);
    if (length == 0) {
        *count = 1;
        return true;
    }
    // LONG is 32 bits wide here whatever the platform's long is.
    constexpr long long kMax = std::numeric_limits<LONG>::max();
    long long value = 0;
    for (UINT i = 0; i < length; ++i) {
        wchar_t c = text[i];
        if (c < L'0' || c > L'9') return false;
        if (value <= kMax) value = value * 10 + (c - L'0');
    }
    *count = value > kMax ? static_cast<LONG>(kMax) : static_cast<LONG>(value);
    return true;
}

// The whole run of both commands. undo: step back (Undo), else forward (Do).
template <class Cmd>
Qarn::ERR StepOperationStack(Cmd& cmd, ComPtr<IQnOperationStack>& stack, bool undo) {
    cmd.ClearSelectionAndHighlights();
    ComPtr<IQnDocument> document(cmd.GetQnDocument());
    ComPtr<IQnSession> session;
    if (document) document->GetSession(&session);
    if (session) session->GetOperationStack(&stack);
    if (!stack) {
        // No session or no stack: nothing can be stepped; end like every other path.
        cmd.FinishCommand(1, -1);
        return Qarn::ERR_FAIL;
    }

    LONG wanted = 0;
    if (!ParseStepCount(cmd.GetInitStringParam(), &wanted)) {
        AppResourcesGuard guard;
        cmd.PromptComment(undo ? kIdsBadUndoCount : kIdsBadRedoCount, 1, 1);
        cmd.FinishCommand(1, -1);
        return Qarn::ERR_OK;
    }

    LONG available = 0;
    stack->GetOperationCount(undo ? QNOPTTYPE_UNDO : QNOPTTYPE_REDO, &available);
    LONG steps = wanted < available ? wanted : available;
    for (LONG i = 0; i < steps; ++i) {
        // A step that does not replay stops the stepping: the drawing is never stepped
        // past an operation that failed.
        if ((undo ? stack->Undo() : stack->Do()) != S_OK) break;
    }
    if (undo) cmd.ClearSelectionAndHighlights();

    if (auto dft = QueryTo<IQnDftSession>(session.Get())) {
        ComPtr<IQnSelectionSet> selection;
        ComPtr<IQnSessionFlag> flag;
        dft->GetSelectionSet(&selection);
        dft->GetSessionFlag(&flag);
        if (flag) flag->put_Flag(VARIANT_TRUE);
        if (selection) selection->SelectionChanged();
        if (flag) flag->put_Flag(VARIANT_FALSE);
    }
    cmd.Redraw(0);
    cmd.FinishCommand(1, -1);
    return Qarn::ERR_OK;
}

}  // namespace

class CQnEditUndo : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        if (step_ != 0) return Qarn::ERR_OK;
        return StepOperationStack(*this, stack_, true);
    }

private:
    ComPtr<IQnOperationStack> stack_;
    int step_ = 0;
};
QN_OBJECT_CREATOR(CQnEditUndo)

class CQnEditRedo : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        if (step_ != 0) return Qarn::ERR_OK;
        return StepOperationStack(*this, stack_, false);
    }

private:
    ComPtr<IQnOperationStack> stack_;
    int step_ = 0;
};
QN_OBJECT_CREATOR(CQnEditRedo)
