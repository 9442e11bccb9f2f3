// What the four group commands share: the command template with the view the dialogs
// highlight through, the group-selection switch saved and restored around a run, the
// select tool's start and filter entries, the end of a run and the 4-byte values of the
// state stream.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/command_impl.h"
#include "group_dialogs.h"
#include "group_model.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/group.h"

namespace qn::groups {

// The interface ids the create and manager picks exclude (kinds of the host's).
inline constexpr const wchar_t* kExcludedIidA = L"{57BBF2C8-8EB1-459D-9D41-6C1DEE84716F}";
inline constexpr const wchar_t* kExcludedIidB = L"{6CC7FA94-7ABD-4F17-A045-E58247240F91}";

// The registry form of an interface id ("{...}").
inline std::wstring IidText(REFIID iid) {
    OLECHAR text[40] = {};
    StringFromGUID2(iid, text, 40);
    return text;
}

// The 4-byte values of a state stream, little-endian: written in order, read in order
// (as many as the stream holds; the others keep their values).
void WriteStateValues(IStream* stream, std::initializer_list<LONG> values);
void ReadStateValues(IStream* stream, std::initializer_list<LONG*> values);

class CQnGroupCommand : public IQnDftCommandImpl<CQnCmdImplStd>, public GroupView {
public:
    // GroupView: the command's drawing and visual layers.
    IQnDbDraft* Drawing() override { return QueryDbDraft(); }
    void Highlight(IQnDbObject* object, bool on) override {
        if (object) HighlightDbObject(object, on ? 1 : 0);
    }
    void HighlightAll(IQnDbObjColl* objects, bool on) override {
        if (objects) HighlightDbObjects(objects, on ? 1 : 0);
    }
    void ClearTemporary() override { ClearVisualObject(1); }
    void RedrawAll() override { Redraw(1); }

protected:
    // The group-selection switch of the document template (null when it has none).
    ComPtr<IQnCfgGroupSelect> SelectionSwitch() { return FindTemplateConfiguration<IQnCfgGroupSelect>(); }
    // The switch's value kept at the start (false without a switch).
    void SaveSwitch() {
        VARIANT_BOOL v = VARIANT_FALSE;
        ComPtr<IQnCfgGroupSelect> s = SelectionSwitch();
        m_nSavedSwitch = s && SUCCEEDED(s->get_Value(&v)) && v != VARIANT_FALSE ? 1 : 0;
    }
    void PutSwitch(bool on) {
        if (ComPtr<IQnCfgGroupSelect> s = SelectionSwitch()) s->put_Value(on ? VARIANT_TRUE : VARIANT_FALSE);
    }
    void RestoreSwitch() {
        if (ComPtr<IQnCfgGroupSelect> s = SelectionSwitch()) s->put_Value(m_nSavedSwitch ? VARIANT_TRUE : VARIANT_FALSE);
    }

    // Starts the select tool with the result collection and option A (every group pick
    // sets it); the tool is kept. Null when the host has none.
    IQnSelectTool* StartSelectTool(IQnDbObjColl* result) {
        m_pSelectTool = QueryTo<IQnSelectTool>(RegService(L"QN_DFT_SelectTool"));
        if (!m_pSelectTool) return nullptr;
        m_pSelectTool->SetResultColl(result);
        m_pSelectTool->put_OptionA(VARIANT_TRUE);
        return m_pSelectTool;
    }
    // A filter entry of the running select tool: kind 1 or 2, an accepted and an
    // excluded interface id (null: none), options D and E.
    void AddFilterEntry(LONG kind, const wchar_t* accepted, const wchar_t* excluded, bool optionD, bool optionE);
    // The group collection of the running select tool, emptied first.
    void GiveGroupCollection(IQnDbObjColl* groups) {
        if (!m_pSelectTool || !groups) return;
        groups->RemoveAll();
        m_pSelectTool->SetGroupColl(groups);
    }
    // How the service that ended last ended (QNEXESTATE_...).
    LONG ServiceState() {
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&state);
        return state;
    }
    static bool Empty(IQnDbObjColl* coll) {
        VARIANT_BOOL empty = VARIANT_TRUE;
        return !coll || FAILED(coll->IsEmpty(&empty)) || empty != VARIANT_FALSE;
    }
    // The selection set's change notification.
    void NotifySelection() {
        if (IQnSelectionSet* set = GetPreselection()) set->SelectionChanged();
    }
    // The end of every run: selection and highlights cleared, the prompt emptied, the
    // command ended (with the notification when `notify`).
    void EndRun(bool notify) {
        ClearSelectionAndHighlights();
        if (notify) NotifySelection();
        PromptComment(L"", 1, 1);
        FinishCommand(0, -1);
    }
    // The command's own collections (drafting kind 32), made when it is created.
    static HRESULT MakeCollections(std::initializer_list<std::reference_wrapper<ComPtr<IQnDbObjColl>>> collections) {
        for (ComPtr<IQnDbObjColl>& c : collections)
            if (HRESULT hr = CreateDbObjColl(c.ReleaseAndGetAddressOf()); FAILED(hr)) return hr;
        return S_OK;
    }
    // One undo step of the operations given (null ones fail it); false when it failed and
    // nothing was recorded.
    bool RecordStep(std::initializer_list<IQnOperationNode*> operations) {
        ScopedTransaction step(*this, 0);
        if (!step.Begun()) return false;
        for (IQnOperationNode* op : operations)
            if (!op || step.AddOperation(op, 0) != Qarn::ERR_OK) return false;
        return step.Commit(0) == Qarn::ERR_OK;
    }

    LONG m_nStep = 0;
    int m_nSavedSwitch = 1;
    ComPtr<IQnSelectTool> m_pSelectTool;
};

}  // namespace qn::groups
