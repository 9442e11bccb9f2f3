// Copy, copy with base point and cut: the objects of the preselection or of the select
// service, extended by their drawing-frame objects, go to the clipboard; a single OLE
// object copies its own client item instead; cut then deletes the user's objects in one
// undoable step.
#include "clipboard/edit_copy.h"

#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/kernel/walk.h"
#include "qn/ui/service.h"

namespace {

using qn::clip::Point3;

constexpr UINT kIdsSelectObjects = 5605;
constexpr UINT kIdsBasePoint = 6030;
constexpr UINT kIdsLargeSelection = 6755;   // asked after the select service
constexpr UINT kIdsLargeCopy = 6882;

LONG CountOf(IQnDbObjColl* c) {
    LONG n = 0;
    if (c) c->GetCount(&n);
    return n;
}

// The OLE entity that is the only object of a collection, else null.
ComPtr<IQnDbOleEntity> LoneOleEntity(IQnDbObjColl* c) {
    if (CountOf(c) != 1) return nullptr;
    ComPtr<IQnDbObject> head;
    c->GetHead(&head);
    return QueryTo<IQnDbOleEntity>(head.Get());
}

// The entity's client item copies itself to the clipboard, without its link.
HRESULT CopyOleEntity(IQnDbOleEntity* entity) {
    ComPtr<IQnOleClientItem> item;
    HRESULT hr = entity->GetClientItem(&item);
    if (FAILED(hr) || !item) return FAILED(hr) ? hr : E_FAIL;
    return qn::frame::CopyOleItemToClipboard(item, FALSE);
}

// Whether a copy of `count` objects goes on: above the limit only when the user answers
// No to the question whether to stop.
bool LargeCopyGoesOn(LONG count, UINT question) {
    if (!qn::clip::AsksLargeCopyQuestion(count)) return true;
    AppResourcesGuard guard;
    return qn::ui::MessageBoxById(question, MB_YESNO) == IDNO;
}

// The state of the service that ended last: its execute state.
LONG ServiceState(CQnCmdImplSeries& command) {
    LONG state = QNEXESTATE_END_NORMAL;
    if (IQnCommand* service = command.GetCurrentService()) service->GetExecuteState(&state);
    return state;
}

}  // namespace

// ---- copy ---------------------------------------------------------------------------
class CQnEditCopy : public IQnEditCopyImpl {
public:
    HRESULT FinalConstruct() { return CreateDbObjColl(&m_pObjColl); }

    Qarn::ERR OnExecute() override {
        switch (m_nStep) {
            case 0: return StepStart();
            case 1: return StepSelected();
            default: return Qarn::ERR_OK;
        }
    }

private:
    Qarn::ERR StepStart() {
        ComPtr<IQnDbObjColl> preselected;
        if (IQnSelectionSet* selection = GetPreselection()) selection->GetObjColl(&preselected);
        ComPtr<IQnDbObjColl> set;
        if (FAILED(BuildCopySet(preselected, &set))) return Finish();
        if (auto ole = LoneOleEntity(set)) {
            CopyOleEntity(ole);
            return Finish();
        }
        if (CountOf(set) > 0) {
            CopySet(set, kIdsLargeCopy);
            return Finish();
        }
        m_pSelectTool = QueryTo<IQnSelectTool>(RegService(L"QN_DFT_SelectTool"));
        if (!m_pSelectTool) return Finish();
        ComPtr<IQnSelectToolConfig> first;
        m_pSelectTool->GetConfiguration(0, &first);
        m_pSelectTool->SetResultColl(m_pObjColl);
        PromptComment(kIdsSelectObjects, 1, 1);
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepSelected() {
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        if (ServiceState(*this) == QNEXESTATE_END_ESC) {
            ClearSelectionAndHighlights();
            return Finish();
        }
        ComPtr<IQnDbObjColl> set;
        if (SUCCEEDED(BuildCopySet(m_pObjColl, &set))) {
            if (auto ole = LoneOleEntity(set)) CopyOleEntity(ole);
            else if (CountOf(set) > 0) CopySet(set, kIdsLargeSelection);
        }
        ClearSelectionAndHighlights();
        return Finish();
    }

    // Related objects, the question for a large copy, the clipboard with the origin as
    // base point.
    void CopySet(IQnDbObjColl* set, UINT question) {
        IQnDbDraft* db = GetDbDraft();
        AddRelatedObjects(db, set);
        if (!LargeCopyGoesOn(CountOf(set), question)) return;
        qn::clip::WriteSelectionToClipboard(*this, set, db, Point3{});
    }

    Qarn::ERR Finish() {
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    LONG m_nStep = 0;
    ComPtr<IQnSelectTool> m_pSelectTool;
    ComPtr<IQnDbObjColl> m_pObjColl;
};
QN_OBJECT_CREATOR(CQnEditCopy)

// ---- copy with base point -------------------------------------------------------------
class CQnEditCopyBase : public IQnEditCopyImpl {
public:
    HRESULT FinalConstruct() {
        m_bPreselected = 0;
        return CreateDbObjColl(&m_pObjColl);
    }

    Qarn::ERR OnExecute() override {
        switch (m_nStep) {
            case 0: return StepStart();
            case 1: return StepSelected();
            case 2: return StepPoint();
            default: return Qarn::ERR_OK;
        }
    }

private:
    Qarn::ERR StepStart() {
        ComPtr<IQnDbObjColl> preselected;
        IQnSelectionSet* selection = GetPreselection();
        if (selection) selection->GetObjColl(&preselected);
        if (CountOf(preselected) > 0) {
            // The preselection itself is the member collection; entities on locked
            // layers leave it (and are no longer selected).
            m_pObjColl = preselected;
            std::vector<ComPtr<IQnDbObject>> locked;
            for (const ComPtr<IQnDbObject>& o : qn::Items(m_pObjColl))
                if (qn::clip::IsOnLockedLayer(o)) locked.push_back(o);
            for (auto& o : locked) {
                m_pObjColl->RemoveItem(o);
                o->ClearStatus(QNSTATUS_SELECTED);
            }
            if (!locked.empty() && selection) selection->SelectionChanged();
            m_bPreselected = 1;
            return StartPoint();
        }
        m_pSelectTool = QueryTo<IQnSelectTool>(RegService(L"QN_DFT_SelectTool"));
        if (!m_pSelectTool) return Finish();
        m_pSelectTool->SetResultColl(m_pObjColl);
        ComPtr<IQnSelectToolConfig> second;
        if (SUCCEEDED(m_pSelectTool->GetConfiguration(1, &second)) && second) second->put_Option(0);
        PromptComment(kIdsSelectObjects, 1, 1);
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    Qarn::ERR StartPoint() {
        m_pPointTool = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
        if (!m_pPointTool) return EndCopy();
        PromptComment(kIdsBasePoint, 1, 1);
        m_nStep = 2;
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepSelected() {
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        if (ServiceState(*this) == QNEXESTATE_END_ESC || CountOf(m_pObjColl) == 0) return Finish();
        return StartPoint();
    }

    Qarn::ERR StepPoint() {
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        const LONG state = ServiceState(*this);
        if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) {
            // Esc at the base point leaves nothing highlighted, preselected or not.
            ClearSelectionAndHighlights();
            return Finish();
        }
        ComPtr<IXYZ> point;
        Point3 picked;
        if (m_pPointTool && SUCCEEDED(m_pPointTool->GetPoint(&point)) && point)
            point->GetXYZ(&picked.x, &picked.y, &picked.z);
        ComPtr<IBox> box;
        if (FAILED(CreateBox(&box))) return EndCopy();
        for (const ComPtr<IQnDbObject>& o : qn::Items(m_pObjColl)) {
            ComPtr<IBox> own;
            if (o && SUCCEEDED(o->GetBox(&own)) && own) box->Union(own);
        }
        if (qn::clip::CountForBasePoint(m_pObjColl) == 0) return Finish();
        m_BasePoint = qn::clip::CopyBasePoint(picked, box);

        if (auto ole = LoneOleEntity(m_pObjColl)) {
            CopyOleEntity(ole);
            return EndCopy();
        }
        ComPtr<IQnDbObjColl> set;
        if (FAILED(CreateDbObjColl(&set))) return EndCopy();
        set->AddTailColl(m_pObjColl);
        IQnDbDraft* db = GetDbDraft();
        AddRelatedObjects(db, set);
        if (LargeCopyGoesOn(CountOf(set), kIdsLargeCopy))
            qn::clip::WriteSelectionToClipboard(*this, set, db, m_BasePoint);
        return EndCopy();
    }

    Qarn::ERR EndCopy() {
        if (m_bPreselected != 1) ClearSelectionAndHighlights();
        return Finish();
    }
    Qarn::ERR Finish() {
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    LONG m_nStep = 0;
    ComPtr<IQnSelectTool> m_pSelectTool;
    ComPtr<IQnDbObjColl> m_pObjColl;
    ComPtr<IQnPointTool> m_pPointTool;
    Point3 m_BasePoint;
    LONG m_bPreselected = 0;
};
QN_OBJECT_CREATOR(CQnEditCopyBase)

// ---- cut ------------------------------------------------------------------------------
class CQnEditCut : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    HRESULT FinalConstruct() { return CreateDbObjColl(&m_pObjColl); }

    Qarn::ERR OnExecute() override {
        switch (m_nStep) {
            case 0: return StepStart();
            case 1: return StepSelected();
            default: return Qarn::ERR_OK;
        }
    }

private:
    // Cut never reads the preselection: the select service, entities only.
    Qarn::ERR StepStart() {
        m_pSelectTool = QueryTo<IQnSelectTool>(RegService(L"QN_DFT_SelectTool"));
        if (!m_pSelectTool) return Finish();
        ComPtr<IQnSelectFilterEntry> entry;
        if (SUCCEEDED(m_pSelectTool->AddFilterEntry(1, &entry)) && entry) {
            LPOLESTR text = nullptr;
            if (SUCCEEDED(StringFromIID(QN_IID(IQnDbEntity), &text)) && text) {
                entry->put_AcceptedIID(qn::Bstr(text).Get());
                CoTaskMemFree(text);
            }
        }
        m_pSelectTool->SetResultColl(m_pObjColl);
        PromptComment(kIdsSelectObjects, 1, 1);
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepSelected() {
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        if (ServiceState(*this) == QNEXESTATE_END_ESC) return Finish();
        IQnDbDraft* db = GetDbDraft();
        // Like copy, cut leaves alone what the editing mode keeps out of a copy
        // (entities on locked layers): they are neither copied nor deleted.
        LONG mode = 0;
        if (db) db->get_EditMode(&mode);
        std::vector<ComPtr<IQnDbObject>> kept;
        for (const ComPtr<IQnDbObject>& o : qn::Items(m_pObjColl))
            if (qn::clip::LeftOutOfCopy(o, mode)) kept.push_back(o);
        for (auto& o : kept) m_pObjColl->RemoveItem(o);

        const LONG n = CountOf(m_pObjColl);
        if (n == 0) {
            ClearSelectionAndHighlights();
            return Finish();
        }
        bool written = true;
        if (auto ole = LoneOleEntity(m_pObjColl)) {
            written = SUCCEEDED(CopyOleEntity(ole));
        } else {
            const LONG appended = qn::clip::AddRelatedObjects(db, m_pObjColl);
            if (!LargeCopyGoesOn(CountOf(m_pObjColl), kIdsLargeCopy)) {
                DropTail(appended);
                ClearSelectionAndHighlights();
                return Finish();
            }
            written = SUCCEEDED(qn::clip::WriteCutToClipboard(*this, m_pObjColl, db));
            // Only the user's objects are deleted, not the related ones.
            DropTail(appended);
        }
        // A cut whose objects could not be put on the clipboard deletes nothing.
        if (written) {
            ScopedTransaction step(*this, 0);
            if (step.Begun() && step.UnLoadImage(m_pObjColl, 0) == Qarn::ERR_OK &&
                step.RemoveDbObjects(m_pObjColl, 0) == Qarn::ERR_OK)
                static_cast<void>(step.Commit(0));
        }
        ClearSelectionAndHighlights();
        Redraw(0);
        return Finish();
    }

    void DropTail(LONG count) {
        for (LONG i = 0; i < count; ++i) {
            POSITION tail = nullptr;
            if (FAILED(m_pObjColl->GetTailPosition(&tail)) || !tail) break;
            m_pObjColl->RemoveAt(tail);
        }
    }
    Qarn::ERR Finish() {
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    LONG m_nStep = 0;
    ComPtr<IQnSelectTool> m_pSelectTool;
    ComPtr<IQnDbObjColl> m_pObjColl;
};
QN_OBJECT_CREATOR(CQnEditCut)
