// Generic operations, transactions and the operation stack.
#include "operations.h"

#include "database_impl.h"
#include "kinds/ucs_space.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace qn::kernel::detail {

IQnDbBlockDef* PaperSpace(IQnDbObject* paper);

// Appends the objects of a collection to an operation's items (each as {object}).
template <class Item>
static HRESULT AppendObjects(IQnDbObjColl* c, std::vector<Item>& items) {
    // A null collection is refused here. Inside the guard, n starts at 0, so a GetCount that
    // writes nothing reserves no extra room and the loop still appends what it finds.
    if (!c) return E_POINTER;
    return qn::ComGuard([&] {
        LONG n = 0;
        c->GetCount(&n);
        items.reserve(items.size() + n);
        // The braces set just the first member, obj; the other fields of an Item keep their
        // defaults until FirstDo fills them. An item type used here must therefore have its object
        // first.
        for (const ComPtr<IQnDbObject>& o : qn::Items(c)) items.push_back({o});
    });
}

// Add.
class COptAdd : public KObjectRoot, public NodeBase<IQnDbOptAdd> {
public:
    // What one added object needs for undo and redo: the manager it went to, its status around the
    // add, and linked, which is true only when this operation itself put it in mgr. Discard relies
    // on linked so as not to remove an object that was a member beforehand.
    struct Item {
        ComPtr<IQnDbObject> obj;
        ComPtr<IQnDbObjMgr> mgr;
        DWORD before = 0, after = 0;
        bool linked = false;
    };
    // When set, it takes all the items; when null, the database picks a manager for each object.
    ComPtr<IQnDbObjMgr> container;
    std::vector<Item> items;
    LONG cfgValue = 0;
    std::vector<std::pair<GUID, std::wstring>> cfgEntries;
    QN_BEGIN_INTERFACE_MAP(COptAdd)
        QN_INTERFACE_ENTRY(IQnDbOptAdd)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptAdd)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetContainer(IQnDbObjMgr* c) override { return container = c, S_OK; }
    HRESULT SetObject(IQnDbObject* o) override {
        if (!o) return E_POINTER;
        return qn::ComGuard([&] { items.push_back({o, nullptr}); });
    }
    HRESULT SetObjColl(IQnDbObjColl* c) override { return AppendObjects(c, items); }
    HRESULT SetCfgValue(LONG v) override { return cfgValue = v, S_OK; }
    HRESULT AddCfgEntry(REFGUID id, BSTR name) override {
        return qn::ComGuard([&] { cfgEntries.emplace_back(id, wstr(name)); });
    }
    void FirstDo() override {
        auto* db = dynamic_cast<CDraftDatabase*>(db_.Get());
        // With neither a container nor a CDraftDatabase, mgr stays null: the object is then marked
        // live but joins no collection.
        for (auto& it : items) {
            it.mgr = container ? container.Get() : (db ? db->ContainerFor(it.obj) : nullptr);
            DbCore* c = Core(it.obj.Get());
            if (it.mgr) {
                // A fresh object has no owner and cannot be a member yet: no lookup.
                POSITION pos = nullptr;
                // The lookup also runs for an object without a core, since its owner cannot be
                // read. A skipped lookup leaves pos null, which leads to the same append as a
                // search that finds nothing.
                if (!c || c->owner_) it.mgr->Find(it.obj, &pos);
                if (!pos) {
                    it.mgr->AddTail(it.obj, nullptr);
                    it.linked = true;
                    // Reached for newly linked objects only; one that was already a member is not
                    // given the current layer.
                    if (db) db->GiveCurrentLayer(it.obj);
                }
            }
            if (c) {
                // Taken before the live bit is set, so UndoIt can go back to it. An object that
                // was live already has the bit in before as well as in after.
                it.before = c->status_;
                c->status_ |= QNSTATUS_LIVE;
                if (db) {
                    c->db_ = static_cast<IQnDbDraft*>(db);
                    // A sheet's space block goes with its sheet (a copied sheet has its own).
                    if (IQnDbBlockDef* s = PaperSpace(it.obj))
                        if (DbCore* sc = Core(s)) sc->db_ = c->db_;
                }
                it.after = c->status_;
            }
        }
    }
    void Redo() override {
        // Undo leaves the objects in their managers and changes only their status, so a redo has
        // nothing to append again. RestoredStatus gets the saved and the current status, here as
        // in the other operations.
        for (auto& it : items)
            if (DbCore* c = Core(it.obj.Get())) c->status_ = RestoredStatus(it.after, c->status_);
    }
    void UndoIt() override {
        // Reverse order matters when an object is listed twice. If it was not live, its first item
        // saved a status without the live bit and its second one with it; going backwards, the
        // first item's status is applied last.
        for (size_t i = items.size(); i-- > 0;)
            if (DbCore* c = Core(items[i].obj.Get())) c->status_ = RestoredStatus(items[i].before, c->status_);
    }
    void Discard() override {
        if (type_ != QNOPTTYPE_REDO) return;  // only an undone add leaves the drawing
        // Items that were members before the add stay where they are. The items themselves are not
        // cleared, because DropRedo and Abort call Held after the discard.
        for (auto& it : items)
            if (it.linked && it.mgr) it.mgr->RemoveItem(it.obj);
    }
    void Held(std::vector<ComPtr<IQnDbObject>>& out) override {
        for (auto& it : items) out.push_back(it.obj);
    }
};

// Remove.
class COptRemove : public KObjectRoot, public NodeBase<IQnDbOptRemove> {
public:
    // A remove does not take the object out of its collection; it only changes the status, so the
    // place in the collection survives an undo. The object leaves the collection in PurgeUnheld,
    // once no step can bring it back.
    struct Item {
        ComPtr<IQnDbObject> obj;
        DWORD before = 0;
    };
    std::vector<Item> items;
    QN_BEGIN_INTERFACE_MAP(COptRemove)
        QN_INTERFACE_ENTRY(IQnDbOptRemove)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptRemove)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetObject(IQnDbObject* o) override {
        if (!o) return E_POINTER;
        return qn::ComGuard([&] { items.push_back({o}); });
    }
    HRESULT SetObjColl(IQnDbObjColl* c) override { return AppendObjects(c, items); }
    void FirstDo() override {
        for (auto& it : items)
            if (DbCore* c = Core(it.obj.Get())) {
                // Must be saved before LeftStatus changes it, as both UndoIt and Redo start from
                // this value.
                it.before = c->status_;
                c->status_ = LeftStatus(c->status_);
            }
    }
    void Redo() override {
        // The status from before the removal is restored first and the leaving applied on top, so
        // a redo takes the same path as the first do.
        for (auto& it : items)
            if (DbCore* c = Core(it.obj.Get())) c->status_ = LeftStatus(RestoredStatus(it.before, c->status_));
    }
    void UndoIt() override {
        for (size_t i = items.size(); i-- > 0;)
            if (DbCore* c = Core(items[i].obj.Get())) c->status_ = RestoredStatus(items[i].before, c->status_);
    }
    void Held(std::vector<ComPtr<IQnDbObject>>& out) override {
        for (auto& it : items) out.push_back(it.obj);
    }
};

// Modify.
class COptModify : public KObjectRoot, public NodeBase<IQnDbOptModify> {
public:
    // stored is the object in the drawing and keeps its identity; copy holds the new state and
    // backup the old one. backup is null until FirstDo clones stored.
    struct Pair {
        ComPtr<IQnDbObject> stored, copy, backup;
    };
    std::vector<Pair> pairs;
    // pendOld and pendNew hold a half-given pair until the other half arrives.
    ComPtr<IQnDbObject> single, pendOld, pendNew;
    LONG flag = 0;
    QN_BEGIN_INTERFACE_MAP(COptModify)
        QN_INTERFACE_ENTRY(IQnDbOptModify)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptModify)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    void TryPair() {
        // The two halves may come in either order, and setting the same half twice before the
        // other replaces it. Both are cleared only after the push, so the next pair starts empty
        // and a lone half never becomes a pair.
        if (pendOld && pendNew) {
            pairs.push_back({pendOld, pendNew, nullptr});
            pendOld = nullptr;
            pendNew = nullptr;
        }
    }
    HRESULT SetObject(IQnDbObject* o) override { return single = o, S_OK; }
    HRESULT put_Flag(LONG f) override { return flag = f, S_OK; }
    HRESULT get_Flag(LONG* f) override { return f ? (*f = flag, S_OK) : E_POINTER; }
    HRESULT SetOldObj(IQnDbObject* o) override {
        if (!o) return E_POINTER;
        pendOld = o;
        return qn::ComGuard([&] { TryPair(); });
    }
    HRESULT SetNewObj(IQnDbObject* o) override {
        if (!o) return E_POINTER;
        pendNew = o;
        return qn::ComGuard([&] { TryPair(); });
    }
    HRESULT AddPair(IQnDbObject* stored, IQnDbObject* copy) override {
        if (!stored || !copy) return E_POINTER;
        return qn::ComGuard([&] { pairs.push_back({stored, copy, nullptr}); });
    }
    // Members that a Do or a redo brought into the stored objects (they leave again when
    // an undone modify is discarded).
    std::vector<std::pair<ComPtr<IQnDbObjColl>, ComPtr<IQnDbObject>>> added;
    // Named data the merges dropped (brought back, the same objects, by the next merge
    // that has copies of them), and the members they left behind no longer live (held
    // while this modify can bring them back).
    HeldById spare, kept;
    // The stored object takes from's state. Its members keep their identity: a member of
    // from that is a copy of a stored member (the backup's, the caller's clone's) updates
    // that member in place, so undo steps and references that hold the members stay
    // right; stored members from lacks leave the drawing but stay with their owner.
    void Apply(IQnDbObject* stored, IQnDbObject* from) {
        DbCore* d = Core(stored);
        DbCore* s = Core(from);
        // Without two cores of the same kind there is no member-by-member merge, and the object's
        // own CopyFrom does the work.
        if (!d || !s || d->Kind() != s->Kind()) {
            stored->CopyFrom(from);
            return;
        }
        // The context points at lists owned by this operation, not by the call. All pairs and
        // every later undo or redo share them, which is how a merge can find again what an earlier
        // one dropped.
        MergeCtx ctx;
        ctx.keepLeavers = true;
        ctx.added = &added;
        ctx.spare = &spare;
        ctx.kept = &kept;
        d->TakeState(*s, ctx, false);
    }
    void FirstDo() override {
        for (auto& p : pairs) {
            ComPtr<IQnDbObject> frozen;
            // The backup has to be cloned before Apply, or an undo would bring back the new state.
            p.stored->Clone(&p.backup);
            // Later changes of the caller's copy do not reach the redo; the stored object
            // takes the frozen copy so that a redo finds the members it brought in.
            if (SUCCEEDED(p.copy->Clone(&frozen)) && frozen) {
                Apply(p.stored, frozen);
                p.copy = frozen;
            } else {
                // Without a frozen clone, p.copy remains the caller's own object and is also what
                // a redo reads.
                Apply(p.stored, p.copy);
            }
        }
    }
    void Redo() override {
        // Same order as the first do, so that with two pairs for one stored object the later pair
        // wins again.
        for (auto& p : pairs)
            if (p.copy) Apply(p.stored, p.copy);
    }
    void UndoIt() override {
        // Backwards, because a later backup may already contain an earlier change. If one object
        // went from A to B to C through two pairs, the backups are A and B; undo applies B, then
        // A. Pairs without a backup are passed over.
        for (size_t i = pairs.size(); i-- > 0;)
            if (pairs[i].backup) Apply(pairs[i].stored, pairs[i].backup);
    }
    void Discard() override {
        if (type_ != QNOPTTYPE_REDO) return;
        for (auto& [coll, obj] : added) {
            DbCore* c = Core(obj.Get());
            // A member that is live again is in use by the drawing and stays. Only those the undo
            // left not live go out of their collection.
            if (c && !c->live()) coll->RemoveItem(obj);
        }
        // Lets go of the references to members and collections, which would otherwise count
        // against the objects for as long as the node exists.
        added.clear();
    }
    void Held(std::vector<ComPtr<IQnDbObject>>& out) override {
        // Reports the members the merges left behind. They lose this operation's own reference
        // only when the node is destroyed, so a purge has to come after that.
        for (auto& [pid, obj] : kept) out.push_back(obj);
    }
};

// Add block definition.
class COptAddBlockDef : public KObjectRoot, public NodeBase<IQnDbOptAddBlockDef> {
public:
    ComPtr<IQnDbBlockDef> def;
    ComPtr<IQnDbObjColl> content;
    LONG first = 0, second = 0;
    bool hasBase = false;
    // Meaningful only when hasBase is true; otherwise the definition keeps its own base point.
    V3 base;
    DWORD before = 0, after = 0;
    bool linked = false;
    ComPtr<IQnDbObjMgr> mgr;
    QN_BEGIN_INTERFACE_MAP(COptAddBlockDef)
        QN_INTERFACE_ENTRY(IQnDbOptAddBlockDef)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptAddBlockDef)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetBlockDefContent(IQnDbBlockDef* d, IQnDbObjColl* c) override {
        // The definition is required, while a null content means that no objects are moved into
        // it.
        if (!d) return E_POINTER;
        def = d;
        content = c;
        return S_OK;
    }
    HRESULT SetFirstFlag(LONG f) override { return first = f, S_OK; }
    HRESULT SetSecondFlag(LONG f) override { return second = f, S_OK; }
    HRESULT SetBasePoint(IXYZ* p) override {
        if (!p) return E_POINTER;
        hasBase = true;
        base = ReadPoint(p);
        return S_OK;
    }
    void FirstDo() override {
        // Without a definition the operation does nothing and still counts as done.
        if (!def) return;
        auto* db = dynamic_cast<CDraftDatabase*>(db_.Get());
        if (hasBase) {
            ComPtr<IXYZ> p;
            MakePoint(base, &p);
            def->put_BasePoint(p);
        }
        auto dm = QueryTo<IQnDbObjMgr>(def.Get());
        if (content && dm) {
            // The content is appended and marked live once. Undo and redo then switch only the
            // definition's status and leave its members in place.
            for (const ComPtr<IQnDbObject>& o : qn::Items(content)) {
                dm->AddTail(o, nullptr);
                if (DbCore* c = Core(o.Get())) c->status_ |= QNSTATUS_LIVE;
            }
        }
        DbCore* c = Core(def.Get());
        if (db && c) {
            mgr = db->blocks_;
            POSITION pos = nullptr;
            ComPtr<IQnDbObject> o = QueryTo<IQnDbObject>(def.Get());
            mgr->Find(o, &pos);
            // MakeDifferent is called only for a definition about to join the block collection,
            // and before the append. One that is already a member is not changed or linked again.
            if (!pos) {
                mgr->MakeDifferent(o);
                mgr->AddTail(o, nullptr);
                linked = true;
            }
            c->db_ = static_cast<IQnDbDraft*>(db);
        }
        if (c) {
            // Taken after the definition has joined the collection and just before the live bit is
            // set; only these two values are needed to undo and redo the add.
            before = c->status_;
            c->status_ |= QNSTATUS_LIVE;
            after = c->status_;
        }
    }
    void Redo() override {
        if (DbCore* c = Core(def.Get())) c->status_ = RestoredStatus(after, c->status_);
    }
    void UndoIt() override {
        if (DbCore* c = Core(def.Get())) c->status_ = RestoredStatus(before, c->status_);
    }
    void Held(std::vector<ComPtr<IQnDbObject>>& out) override {
        if (auto o = QueryTo<IQnDbObject>(def.Get())) out.push_back(o);
    }
    void Discard() override {
        // As for COptAdd, only an undone add takes its definition out, and only if this operation
        // linked it.
        if (type_ == QNOPTTYPE_REDO && linked && mgr) mgr->RemoveItem(QueryTo<IQnDbObject>(def.Get()));
    }
};

// ---------------------------------------------------------------------------
// One undo step: nodes done in order, undone in reverse.
class CStep : public KObjectRoot, public NodeBase<IQnOperationNode> {
public:
    // In the order they were done. Nodes of a later transaction with the same combine type are
    // appended at the end, see CommitNodes.
    std::vector<ComPtr<IQnOperationNode>> nodes;
    QN_BEGIN_INTERFACE_MAP(CStep)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnOperationNode)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    void FirstDo() override {}  // the nodes ran as they were recorded
    void Redo() override {
        // Each node was undone with the step, so its own type lets it run again; a node that still
        // counts as done would refuse.
        for (auto& n : nodes) n->Do();
    }
    void UndoIt() override {
        for (size_t i = nodes.size(); i-- > 0;) nodes[i]->Undo();
    }
    void Discard() override {
        // Each node decides by its own type whether it was undone. Nodes that do not derive from
        // NodeCore have nothing to discard.
        for (size_t i = nodes.size(); i-- > 0;)
            if (auto* b = dynamic_cast<NodeCore*>(nodes[i].Get())) b->DiscardNode();
    }
    void Held(std::vector<ComPtr<IQnDbObject>>& out) override {
        for (auto& n : nodes)
            if (auto* b = dynamic_cast<NodeCore*>(n.Get())) b->Held(out);
    }
};

// ---------------------------------------------------------------------------
// Objects of dropped steps that left the drawing and that nothing holds but the
// collection they are still in (no undo or redo step can bring them back): they leave it.
void PurgeUnheld(std::vector<ComPtr<IQnDbObject>>& held) {
    // Duplicates must go before the reference test below: an object reported by two nodes would
    // have two references from held and one from its collection, so 3 instead of 2, and would
    // wrongly count as in use.
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.Get() < b.Get(); });
    held.erase(std::unique(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.Get() == b.Get(); }),
               held.end());
    // The collections to leave, each with the objects leaving it.
    std::unordered_map<IQnDbObjColl*, std::unordered_set<IQnDbObject*>> leave;
    std::vector<ComPtr<IQnDbObjColl>> homes;   // held while the objects leave
    for (const ComPtr<IQnDbObject>& o : held) {
        DbCore* c = Core(o.Get());
        // A live object is part of the drawing, and one without an owner is in no collection to
        // leave.
        if (!c || c->live() || !c->owner_) continue;
        // Held by `held` and by one collection only.
        o->AddRef();
        // The AddRef and Release pair reads the current count. 2 means held and the collection; 3
        // or more means that a step or an outside caller still has the object. Callers must
        // therefore release the dropped nodes before they purge.
        if (o->Release() != 2) continue;
        DbCore* owner = Core(c->owner_);
        const LONG kind = owner ? owner->Kind() : -1;
        auto add = [&](IQnDbObjColl* home) {
            if (!home) return;
            // The count is tested before leave[home] creates the entry, so each collection enters
            // homes once.
            if (!leave.count(home)) homes.emplace_back(home);
            leave[home].insert(o.Get());
        };
        // Where the object sits depends on its owner: a block definition is itself the collection,
        // a paper keeps the object in its UCS manager, and a database picks the container by
        // object.
        if (kind == DbKindBlockDef) {
            // The temporary from QueryTo lasts until the call ends, by which time homes has its
            // own reference to the collection.
            add(QueryTo<IQnDbObjColl>(c->owner_).Get());
        } else if (kind == DbKindPaper) {
            ComPtr<IQnDbObjMgr> ucs;
            if (auto p = QueryTo<IQnDbPaper>(c->owner_)) p->GetUcsMgr(&ucs);
            add(ucs.Get());
        } else if (auto* db = dynamic_cast<CDraftDatabase*>(c->owner_)) {
            if (IQnDbObjMgr* m = db->ContainerFor(o.Get())) add(m);
        }
    }
    for (auto& home : homes) {
        auto& gone = leave[home.Get()];
        auto* list = dynamic_cast<CollMethods<IQnDbObjMgr>*>(home.Get());
        if (!list) continue;
        // One walk per collection handles all its leaving objects and stops once they are gone:
        // with two leavers at places 3 and 5 of a long list, it ends after the fifth node.
        for (QnPositionNode* n = list->list_.head(); n && !gone.empty();) {
            // Read before RemoveAt, after which n may no longer be valid.
            QnPositionNode* next = n->next;
            if (gone.erase(n->obj)) home->RemoveAt(n);
            n = next;
        }
    }
}

class COperationStack : public KObjectRoot, public IQnOperationStack {
public:
    // The steps before index done can be undone, those from done on can be redone, and done never
    // exceeds the size. With 5 steps and done at 3, Undo runs steps[2] and Do runs steps[3].
    std::vector<ComPtr<IQnOperationNode>> steps;
    size_t done = 0;
    std::function<void()> changed;   // SetStackObserver
    QN_BEGIN_INTERFACE_MAP(COperationStack)
        QN_INTERFACE_ENTRY(IQnOperationStack)
        QN_INTERFACE_ENTRY2(IDispatch, IQnOperationStack)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    ~COperationStack() { DropRedo(nullptr); }
    // Lets the undone steps go; the objects they held go into held (when given).
    void DropRedo(std::vector<ComPtr<IQnDbObject>>* held) {
        // Newest first, the reverse of the order they were done in. A step's objects are collected
        // before pop_back, which may destroy the step and its references.
        while (steps.size() > done) {
            if (auto* b = dynamic_cast<NodeCore*>(steps.back().Get())) {
                b->DiscardNode();
                if (held) b->Held(*held);
            }
            steps.pop_back();
        }
    }
    // The drawing changed through the stack: the observer is told, then the objects of
    // steps let go that nothing else holds leave their collections.
    void Changed(std::vector<ComPtr<IQnDbObject>>* held) {
        if (changed) changed();
        if (held && !held->empty()) PurgeUnheld(*held);
    }
    HRESULT GetOperationCount(LONG type, LONG* n) override {
        if (!n) return E_POINTER;
        if (type == QNOPTTYPE_UNDO) *n = static_cast<LONG>(done);
        else if (type == QNOPTTYPE_REDO) *n = static_cast<LONG>(steps.size() - done);
        else return E_INVALIDARG;
        return S_OK;
    }
    HRESULT Undo() override {
        if (done == 0) return S_FALSE;
        // The position moves whatever the step returns; the result only goes back to the caller.
        // The same holds in Do.
        --done;
        HRESULT hr = steps[done]->Undo();
        Changed(nullptr);
        return hr;
    }
    HRESULT Do() override {
        if (done == steps.size()) return S_FALSE;
        HRESULT hr = steps[done]->Do();
        ++done;
        Changed(nullptr);
        return hr;
    }
    HRESULT Clear() override {
        return qn::ComGuard([&] {
            std::vector<ComPtr<IQnDbObject>> held;
            // Undone steps are discarded as well as dropped. The steps that remain are still done,
            // so they only report their objects, which stay in the drawing if live.
            DropRedo(&held);
            for (auto& st : steps)
                if (auto* b = dynamic_cast<NodeCore*>(st.Get())) b->Held(held);
            // Must come before Changed, since the steps' references would make every object look
            // held to PurgeUnheld.
            steps.clear();
            done = 0;
            Changed(&held);
        });
    }
    HRESULT Push(IQnOperationNode* n) override {
        if (!n) return E_POINTER;
        return qn::ComGuard([&] {
            std::vector<ComPtr<IQnDbObject>> held;
            // A new step makes the undone ones unreachable. Push does not run n; it records it as
            // a step that is already done.
            DropRedo(&held);
            steps.emplace_back(n);
            done = steps.size();
            Changed(&held);
        });
    }
    HRESULT GetStepDescription(LONG type, BSTR* t) override {
        if (!t) return E_POINTER;
        *t = nullptr;
        if (type == QNOPTTYPE_UNDO && done > 0) return steps[done - 1]->get_Description(t);
        if (type == QNOPTTYPE_REDO && done < steps.size()) return steps[done]->get_Description(t);
        return S_FALSE;
    }
    // The step a transaction with this combine type joins, or null.
    CStep* Joinable(const std::wstring& combine) {
        // An empty combine type never joins. The other tests make sure that there is a last step
        // and that nothing undone lies after it.
        if (combine.empty() || done == 0 || done != steps.size()) return nullptr;
        auto* s = dynamic_cast<CStep*>(steps[done - 1].Get());
        if (!s || s->combine_ != combine) return nullptr;
        return s;
    }
};

HRESULT NewOperationStack(IQnOperationStack** out) { return make<COperationStack>(out); }

void SetStackObserver(IQnOperationStack* stack, std::function<void()> changed) {
    // A stack of another class is ignored. A second call replaces the earlier observer.
    if (auto* s = dynamic_cast<COperationStack*>(stack)) s->changed = std::move(changed);
}

// ---------------------------------------------------------------------------
class CTransaction : public KObjectRoot, public IQnTransaction {
public:
    // CommitNodes and Abort cast this to COperationStack without a check; NewTransaction makes
    // that valid by refusing other stacks.
    ComPtr<IQnOperationStack> stack;
    ComPtr<IQnDataBase> db;
    // These have already run: the drawing changes with each call, and a commit only turns them
    // into an undo step.
    std::vector<ComPtr<IQnOperationNode>> nodes;
    std::wstring combine;
    bool active = false;
    QN_BEGIN_INTERFACE_MAP(CTransaction)
        QN_INTERFACE_ENTRY(IQnTransaction)
        QN_INTERFACE_ENTRY2(IDispatch, IQnTransaction)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    ~CTransaction() {
        // A transaction released without a commit undoes its nodes.
        if (active) Abort();
    }
    // Does the node and keeps it for the commit (kept first: a node that was done is
    // never lost to a failing allocation).
    HRESULT Run(IQnOperationNode* n) {
        nodes.emplace_back(n);
        HRESULT hr = n->Do();
        // A node that failed is neither committed nor undone by Abort.
        if (FAILED(hr)) nodes.pop_back();
        return hr;
    }
    template <class C>
    ComPtr<C> New() {
        ComPtr<C> c(NewObject<C>());
        c->put_DataBase(db);
        return c;
    }
    HRESULT Begin(LONG) override {
        // Transactions do not nest on one object: a second Begin fails and leaves the running one
        // as it was.
        if (active) return E_UNEXPECTED;
        active = true;
        nodes.clear();
        combine.clear();
        return S_OK;
    }
    HRESULT IsActive(VARIANT_BOOL* v) override { return v ? (*v = vb(active), S_OK) : E_POINTER; }
    // One new operation of class C, filled by set (its HRESULT), then done.
    template <class C, class Set>
    HRESULT RunNew(Set set) {
        return qn::ComGuard([&] {
            auto op = New<C>();
            HRESULT hr = set(op.Get());
            // An operation that could not be filled is released without being run.
            return FAILED(hr) ? hr : Run(op.Get());
        });
    }
    HRESULT AddDbObject(IQnDbObject* o, LONG, SHORT) override {
        if (!o) return E_POINTER;
        if (!active) return E_UNEXPECTED;
        return RunNew<COptAdd>([&](COptAdd* op) { return op->SetObject(o); });
    }
    HRESULT AddDbObjects(IQnDbObjColl* c, LONG) override {
        if (!c) return E_POINTER;
        if (!active) return E_UNEXPECTED;
        return RunNew<COptAdd>([&](COptAdd* op) { return op->SetObjColl(c); });
    }
    HRESULT RemoveDbObject(IQnDbObject* o, LONG) override {
        if (!o) return E_POINTER;
        if (!active) return E_UNEXPECTED;
        return RunNew<COptRemove>([&](COptRemove* op) { return op->SetObject(o); });
    }
    HRESULT RemoveDbObjects(IQnDbObjColl* c, LONG) override {
        if (!c) return E_POINTER;
        if (!active) return E_UNEXPECTED;
        return RunNew<COptRemove>([&](COptRemove* op) { return op->SetObjColl(c); });
    }
    HRESULT ModifyDbObject(IQnDbObject* copy, IQnDbObject* stored, LONG) override {
        if (!copy || !stored) return E_POINTER;
        if (!active) return E_UNEXPECTED;
        // The arguments change places here: the interface gives the copy first, AddPair takes the
        // stored object first.
        return RunNew<COptModify>([&](COptModify* op) { return op->AddPair(stored, copy); });
    }
    HRESULT UnLoadImage(IQnDbObjColl* objs, LONG) override {
        if (!objs) return E_POINTER;
        if (!active) return E_UNEXPECTED;
        return qn::ComGuard([&] {
            ComPtr<IQnOperationNode> n;
            // addressof passes the ComPtr itself, as the parameter asks for. A success with no
            // node means there is nothing to unload, and no operation is recorded.
            HRESULT hr = NewUnloadImageOperation(db, objs, std::addressof(n));
            return FAILED(hr) || !n ? hr : Run(n);
        });
    }
    HRESULT AddOperation(IQnOperationNode* n, LONG) override {
        if (!n) return E_POINTER;
        if (!active) return E_UNEXPECTED;
        return qn::ComGuard([&] { return Run(n); });
    }
    HRESULT SetCombineType(BSTR t, LONG) override {
        if (!active) return E_UNEXPECTED;
        // Has to be set between Begin, which clears it, and Commit, which compares it with that of
        // the last step.
        return qn::ComGuard([&] { combine = wstr(t); });
    }
    HRESULT Commit(LONG) override {
        if (!active) return E_UNEXPECTED;
        return qn::ComGuard([&] { return CommitNodes(); });
    }
    // A commit that fails (no memory for the step) leaves the transaction active with
    // its nodes, so that an abort still undoes them.
    HRESULT CommitNodes() {
        auto* st = static_cast<COperationStack*>(stack.Get());
        // An empty transaction adds no step, keeps the steps that can be redone and does not set
        // the modify flag, but the observer is still told.
        if (nodes.empty()) {
            active = false;
            st->Changed(nullptr);
            return S_OK;
        }
        std::vector<ComPtr<IQnDbObject>> held;
        // Done before Joinable, which accepts only a stack without undone steps.
        st->DropRedo(&held);
        if (CStep* s = st->Joinable(combine)) {
            // Copied, not moved, so nodes is still whole if the allocation fails. If a step holds
            // A and B and this commit adds C, one undo runs C, B, A.
            s->nodes.insert(s->nodes.end(), nodes.begin(), nodes.end());
        } else {
            ComPtr<CStep> step(NewObject<CStep>());
            step->combine_ = combine;
            step->nodes = std::move(nodes);
            // The nodes have been done, so the step starts as done: it accepts an Undo at once,
            // and with first_ false its first Do goes to Redo and not to the empty FirstDo.
            step->type_ = QNOPTTYPE_UNDO;
            step->first_ = false;
            // A step that finds no room leaves the transaction active with its nodes, so
            // that an abort still undoes them.
            if (HRESULT hr = qn::ComGuard([&] { st->steps.emplace_back(step.Get()); }); FAILED(hr)) {
                nodes = std::move(step->nodes);
                return hr;
            }
            st->done = st->steps.size();
        }
        // The transaction's references go before Changed purges, so that they do not count against
        // the objects.
        nodes.clear();
        active = false;
        if (db) db->put_ModifyFlag(VARIANT_TRUE);
        st->Changed(&held);
        return S_OK;
    }
    HRESULT Abort() override {
        if (!active) return S_FALSE;
        active = false;
        std::vector<ComPtr<IQnDbObject>> held;
        // The last node is undone first. For each one Undo must precede the discard, because an
        // add or modify only cleans up when its type says it was undone.
        for (size_t i = nodes.size(); i-- > 0;) {
            nodes[i]->Undo();
            if (auto* b = dynamic_cast<NodeCore*>(nodes[i].Get())) {
                b->DiscardNode();
                b->Held(held);
            }
        }
        // Releases the nodes before the purge below counts references. The steps on the stack are
        // not touched by an abort.
        nodes.clear();
        return qn::ComGuard([&] { static_cast<COperationStack*>(stack.Get())->Changed(&held); });
    }
    HRESULT GetOperationCount(LONG* n) override { return n ? (*n = static_cast<LONG>(nodes.size()), S_OK) : E_POINTER; }
};

HRESULT NewTransaction(IQnOperationStack* stack, IQnDataBase* db, IQnTransaction** out) {
    if (!out) return E_POINTER;
    // Also catches a null stack. A null db is accepted; a commit then sets no modify flag.
    if (!dynamic_cast<COperationStack*>(stack)) return E_INVALIDARG;
    auto* t = NewObjectNoThrow<CTransaction>();
    if (!t) return E_OUTOFMEMORY;
    t->stack = stack;
    t->db = db;
    // This reference belongs to the caller.
    t->AddRef();
    *out = t;
    return S_OK;
}

HRESULT CreateMergeOperation(IUnknown** out);          // merge.cpp
HRESULT CreateViewportOperation(IUnknown** out);       // kinds/viewports.cpp
HRESULT CreateDisplayChangeOperation(IUnknown** out);  // kinds/display_defs.cpp

// Creates an empty operation: the caller sets its database and objects before it is done. An
// unlisted kind fails and leaves out untouched.
HRESULT CreateOperationKind(LONG kind, IUnknown** out) {
    switch (kind) {
        case DbKindOptMerge: return CreateMergeOperation(out);
        case DbKindOptViewport: return CreateViewportOperation(out);
        case DbKindOptDisplayChange: return CreateDisplayChangeOperation(out);
        case DbKindOptAdd: return make<COptAdd>(out);
        case DbKindOptRemove: return make<COptRemove>(out);
        case DbKindOptModify: return make<COptModify>(out);
        case DbKindOptAddBlockDef: return make<COptAddBlockDef>(out);
        case DbKindOptImageDef: return NewImageDefOperation(out);
        case DbKindOptPdfDef: return NewPdfDefOperation(out);
        case DbKindOptFrame: return NewFrameOperation(out);
        case DbKindOptSetCurrentUcs: return CreateSetCurrentUcsOperation(out);
        default: return CLASS_E_CLASSNOTAVAILABLE;
    }
}

}  // namespace qn::kernel::detail
