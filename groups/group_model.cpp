/*
 * Reads and edits groups, keeps the working copies of a manager run and builds the undo operations
 * that carry changes into the drawing. Edits are meant for a copy from CopyOfGroup: it is changed
 * freely, then ChangeGroupOperation pairs it with the stored group, and the caller's undo step
 * runs the operation. SelectableFlags is the exception, as it sets flags on stored groups directly
 * and has to be undone by Restore. Membership is reached in two ways, as a plain object collection
 * or through relation objects that each point to one member; code that needs positions or keeps
 * the relations uses the second. PlanManagerApply compares the working copies with the drawing and
 * lists the steps still to be made.
 */
#include "group_model.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"

namespace qn::groups {

namespace {

// Gives 0 for null. The PID serves for ordering and quick lookup only; where identity matters, the
// callers compare pointers as well.
LONG PidOf(IQnDbObject* o) {
    LONG pid = 0;
    if (o) o->GetPID(&pid);
    return pid;
}

// A failed status query counts as not live.
bool Live(IQnDbObject* o) {
    VARIANT_BOOL live = VARIANT_FALSE;
    return o && SUCCEEDED(o->JudgeStatus(kLiveStatus, &live)) && live != VARIANT_FALSE;
}

// The objects of a collection, in order (a null collection has none).
std::vector<ComPtr<IQnDbObject>> ItemsOf(IQnDbObjColl* coll) {
    std::vector<ComPtr<IQnDbObject>> out;
    // Null entries are dropped, so an index in the result can be lower than the item's place in
    // the collection.
    for (const ComPtr<IQnDbObject>& o : qn::Items(coll))
        if (o) out.push_back(o);
    return out;
}

// A collection of the objects given.
ComPtr<IQnDbObjColl> CollectionOf(const std::vector<ComPtr<IQnDbObject>>& objects) {
    // Null means the collection could not be created; an empty list gives an empty collection.
    // SwapGroupMembers relies on that difference.
    ComPtr<IQnDbObjColl> coll = NewObjectCollection();
    if (coll)
        for (const auto& o : objects) coll->AddTail(o, nullptr);
    return coll;
}

}  // namespace

// ---- one group ------------------------------------------------------------------------
GroupProps ReadGroupProps(IQnDbGroup* group) {
    GroupProps p;
    if (!group) return p;
    qn::Bstr name, description;
    group->get_Name(name.Out());
    group->get_Description(description.Out());
    // These values stand if a getter fails: named and selectable. IsSelectable differs, since
    // there a failed read counts as not selectable.
    VARIANT_BOOL unnamed = VARIANT_FALSE, selectable = VARIANT_TRUE;
    group->get_Unnamed(&unnamed);
    group->get_Selectable(&selectable);
    p.name = name.Str();
    p.description = description.Str();
    p.unnamed = unnamed != VARIANT_FALSE;
    p.selectable = selectable != VARIANT_FALSE;
    return p;
}

// Stops at the first setter that fails and leaves the earlier ones in effect. Callers therefore
// write to a copy or a new group, which they can drop on failure.
HRESULT WriteGroupProps(IQnDbGroup* group, const GroupProps& props) {
    if (!group) return E_POINTER;
    return qn::ComGuard([&] {
        HRESULT hr = group->put_Name(qn::Bstr(props.name).Get());
        if (SUCCEEDED(hr)) hr = group->put_Description(qn::Bstr(props.description).Get());
        if (SUCCEEDED(hr)) hr = group->put_Unnamed(props.unnamed ? VARIANT_TRUE : VARIANT_FALSE);
        if (SUCCEEDED(hr)) hr = group->put_Selectable(props.selectable ? VARIANT_TRUE : VARIANT_FALSE);
        return hr;
    });
}

std::wstring GroupName(IQnDbGroup* group) {
    qn::Bstr name;
    if (group) group->get_Name(name.Out());
    return name.Str();
}

bool IsSelectable(IQnDbGroup* group) {
    VARIANT_BOOL v = VARIANT_FALSE;
    return group && SUCCEEDED(group->get_Selectable(&v)) && v != VARIANT_FALSE;
}

ComPtr<IQnDbGroup> NewGroup() {
    ComPtr<IQnDbGroup> group;
    if (FAILED(CreateKernelObject<IQnDbGroup>(QNKINDLIST_DRAFT, DbKindGroup, nullptr, group.ReleaseAndGetAddressOf())))
        return nullptr;
    return group;
}

// Returns a full copy or null: a group whose CopyFrom failed is released here and not handed out.
ComPtr<IQnDbGroup> CopyOfGroup(IQnDbGroup* group) {
    if (!group) return nullptr;
    ComPtr<IQnDbGroup> copy = NewGroup();
    if (!copy || FAILED(copy->CopyFrom(group))) return nullptr;
    return copy;
}

ComPtr<IQnDbObjColl> NewObjectCollection() {
    ComPtr<IQnDbObjColl> coll;
    if (FAILED(CreateDbObjColl(coll.ReleaseAndGetAddressOf()))) return nullptr;
    return coll;
}

ComPtr<IQnDbObjColl> MembersOf(IQnDbGroup* group) {
    ComPtr<IQnDbObjColl> members;
    // The result can be null, for a null group or a failed getter, so callers test it before use.
    if (group) group->get_Members(&members);
    return members;
}

std::vector<ComPtr<IQnDbObject>> LiveMembers(IQnDbGroup* group) {
    std::vector<ComPtr<IQnDbObject>> out;
    ComPtr<IQnDbObjColl> members = MembersOf(group);
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(members, kLiveStatus))
        if (o) out.push_back(o);
    return out;
}

ComPtr<IQnDbObjColl> RelationsOf(IQnDbGroup* group) {
    ComPtr<IQnDbObjColl> relations;
    if (group) group->get_Relations(&relations);
    return relations;
}

// Visits the member behind each relation that passes kRelationStatus, in order. The position given
// is that of the relation, not of the member, so it fits RemoveAt on the relations collection. The
// object pointer is lent for the call; a visitor that keeps it must see to its lifetime. Relations
// without an object are skipped, and a failed read ends the walk.
void ForEachRelated(IQnDbGroup* group, const std::function<void(IQnDbObject*, POSITION)>& visit) {
    ComPtr<IQnDbObjColl> relations = RelationsOf(group);
    if (!relations) return;
    POSITION pos = nullptr;
    relations->GetHeadStatusPosition(kRelationStatus, &pos);
    while (pos) {
        // Taken before GetStatusNext moves pos on to the next relation; afterwards pos would name
        // the wrong one.
        const POSITION at = pos;
        ComPtr<IQnDbObject> item;
        if (FAILED(relations->GetStatusNext(&pos, kRelationStatus, &item))) break;
        auto relation = QueryTo<IQnDbMemberRelation>(item.Get());
        ComPtr<IQnDbObject> related;
        if (relation) relation->GetRelatedObject(&related);
        if (related) visit(related.Get(), at);
    }
}

// ---- the group manager ----------------------------------------------------------------
ComPtr<IQnDbObjMgr> GroupManager(IQnDbDraft* db) {
    ComPtr<IQnDbObjMgr> mgr;
    if (db) db->GetGroupMgr(&mgr);
    return mgr;
}

// The list holds its own references and is complete before the caller sees it, so groups can be
// changed while looping over it. Objects of the manager that are not groups are passed over.
std::vector<ComPtr<IQnDbGroup>> AllGroups(IQnDbDraft* db) {
    std::vector<ComPtr<IQnDbGroup>> out;
    ComPtr<IQnDbObjMgr> mgr = GroupManager(db);
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(mgr, kLiveStatus))
        if (auto g = QueryTo<IQnDbGroup>(o.Get())) out.push_back(g);
    return out;
}

std::vector<std::wstring> CollectGroupNames(IQnDbDraft* db) {
    std::vector<std::wstring> names;
    for (const auto& g : AllGroups(db)) names.push_back(GroupName(g));
    return names;
}

// Notes the groups whose flag is off, then turns all on. Call Restore before calling this again: a
// second call clears the notes and finds every flag already on, so the original state would be
// forgotten.
void SelectableFlags::MakeAllSelectable(IQnDbDraft* db) {
    turnedOn_.clear();
    const auto groups = AllGroups(db);
    // The flags are read here, before the loop below overwrites them.
    for (const auto& g : groups)
        if (!IsSelectable(g)) turnedOn_[PidOf(g.Get())] = g;
    for (const auto& g : groups) g->put_Selectable(VARIANT_TRUE);
}

// Returns true only if MakeAllSelectable had turned this group on. The pointer test after the PID
// lookup keeps out another group with the same PID, and also null, which looks up PID 0.
bool SelectableFlags::Withdraw(IQnDbGroup* group) {
    auto it = turnedOn_.find(PidOf(group));
    if (it == turnedOn_.end() || it->second.Get() != group) return false;
    group->put_Selectable(VARIANT_FALSE);
    // Without this, Restore would later turn the flag off again, even if the user had meanwhile
    // made the group selectable.
    turnedOn_.erase(it);
    return true;
}

void SelectableFlags::Restore() {
    for (auto& [pid, g] : turnedOn_) g->put_Selectable(VARIANT_FALSE);
    // Emptied so that a second Restore changes nothing.
    turnedOn_.clear();
}

// The current space is the block behind the top object of the option path: a paper's space block,
// the block a viewport shows, or the definition of a block reference. Any other top object gives
// false. Only the direct owner counts, so an object inside a nested block is not in the space.
bool IsInCurrentSpace(IQnDbDraft* db, IQnDbObject* object) {
    if (!db || !object) return false;
    ComPtr<IQnOptPath> path;
    ComPtr<IQnDbObject> active;
    if (FAILED(db->GetOptPath(&path)) || !path || FAILED(path->Top(&active)) || !active) return false;
    ComPtr<IQnDbBlockDef> space;
    if (auto paper = QueryTo<IQnDbPaper>(active.Get())) paper->get_SpaceBlock(&space);
    else if (auto vp = QueryTo<IQnDbViewport>(active.Get())) vp->get_ShownBlock(&space);
    else if (auto ref = QueryTo<IQnDbBlockRef>(active.Get())) ref->get_BlockDef(&space);
    if (!space) return false;
    ComPtr<IQnDbObject> owner;
    object->GetOwner(&owner);
    auto ownerBlock = QueryTo<IQnDbBlockDef>(owner.Get());
    // COM promises equal pointers for one object only through IUnknown, so both sides are queried
    // for it before they are compared.
    return ownerBlock && QueryTo<IUnknown>(ownerBlock.Get()).Get() == QueryTo<IUnknown>(space.Get()).Get();
}

// The first member decides for the whole group. An empty group is in no space.
bool IsGroupInCurrentSpace(IQnDbDraft* db, IQnDbGroup* group) {
    ComPtr<IQnDbObjColl> members = MembersOf(group);
    ComPtr<IQnDbObject> first;
    if (!members || members->GetHead(&first) != S_OK || !first) return false;
    return IsInCurrentSpace(db, first);
}

PickSplit SplitPickedByGroups(IQnDbDraft* db, IQnDbObjColl* picked) {
    // The selectable groups' live members, numbered.
    std::unordered_map<IQnDbObject*, std::size_t> number;
    std::vector<ComPtr<IQnDbObject>> held;   // the numbered objects, kept alive while numbered
    // One list of numbers per selectable group. Groups {A, B} and {B, C} number A 0, B 1 and C 2
    // and give the lists [0, 1] and [1, 2]; a pick of B and an ungrouped D becomes [1, kNoObject].
    std::vector<std::vector<std::size_t>> members;
    for (const auto& g : AllGroups(db)) {
        if (!IsSelectable(g)) continue;
        // The reference is good only until the next emplace_back may move the lists; it is not
        // used beyond this turn of the loop.
        std::vector<std::size_t>& list = members.emplace_back();
        ForEachRelated(g, [&](IQnDbObject* o, POSITION) {
            if (!Live(o)) return;
            // held.size() is the next free number and also the index the object gets in held. An
            // object met in an earlier group keeps its first number.
            auto [it, added] = number.emplace(o, held.size());
            if (added) held.emplace_back(o);
            list.push_back(it->second);
        });
    }
    // One entry per picked item, including null items and those in no selectable group, so
    // SplitByGroups sees the full length of the pick.
    std::vector<std::size_t> pickedNumbers;
    for (const ComPtr<IQnDbObject>& o : qn::Items(picked)) {
        auto it = o ? number.find(o.Get()) : number.end();
        pickedNumbers.push_back(it == number.end() ? kNoObject : it->second);
    }
    const GroupSplit split = SplitByGroups(members, held.size(), pickedNumbers);
    return {split.groups.size(), split.members.size(), split.free.size()};
}

// ---- the manager's working copies -------------------------------------------------------
void WorkingMap::Put(WorkingEntry entry) {
    // Entries stay sorted by the PID of their stored group, which lower_bound depends on. With
    // PIDs 3, 5 and 9, an entry for 7 goes in before 9, while one for the same stored group as 5
    // replaces it. The pointer decides on replacing, as an equal PID alone does not make it the
    // same group.
    const LONG pid = PidOf(entry.stored.Get());
    auto it = std::lower_bound(entries_.begin(), entries_.end(), pid,
                               [](const WorkingEntry& e, LONG p) { return PidOf(e.stored.Get()) < p; });
    if (it != entries_.end() && it->stored.Get() == entry.stored.Get()) *it = std::move(entry);
    else entries_.insert(it, std::move(entry));
}

bool WorkingMap::Erase(IQnDbGroup* stored) {
    // Searched by pointer from the start rather than by PID, because different groups may share a
    // PID.
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const WorkingEntry& e) { return e.stored.Get() == stored; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

// The result points into the map's own storage, so it must not be kept across a later Put or
// Erase.
const WorkingEntry* WorkingMap::Find(IQnDbGroup* stored) const {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const WorkingEntry& e) { return e.stored.Get() == stored; });
    return it == entries_.end() ? nullptr : &*it;
}

WorkingMap LoadWorkingCopies(IQnDbDraft* db) {
    WorkingMap map;
    std::vector<WorkingEntry> entries;
    for (const auto& g : AllGroups(db))
        if (ComPtr<IQnDbGroup> copy = CopyOfGroup(g)) entries.push_back({g, copy, false});
    // The manager's order is mostly the identifiers' order: sorted once, then entered.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const WorkingEntry& a, const WorkingEntry& b) { return PidOf(a.stored.Get()) < PidOf(b.stored.Get()); });
    // In sorted order, Put finds its place at the end and has no later entries to shift.
    for (auto& e : entries) map.Put(std::move(e));
    return map;
}

// Assigning a WorkingMap shares the group objects, so an edit through one map shows in the other.
// Here each entry gets a new copy of its copy and can be edited apart. The stored pointer is kept,
// since the map identifies an entry by it.
WorkingMap CopyWorkingCopies(const WorkingMap& map) {
    WorkingMap copies;
    for (const WorkingEntry& e : map.Entries())
        if (ComPtr<IQnDbGroup> copy = CopyOfGroup(e.copy)) copies.Put({e.stored, copy, e.created});
    return copies;
}

std::vector<std::wstring> WorkingNames(const WorkingMap& map) {
    std::vector<std::wstring> names;
    // Names come from the working copies, so renamed and newly made groups count before they reach
    // the drawing, unlike in CollectGroupNames.
    for (const WorkingEntry& e : map.Entries()) names.push_back(GroupName(e.copy));
    return names;
}

// The result follows the map's order, and within a group the pick's order. A group's name appears
// once for each picked object it holds: with A and B both picked, a group holding both is listed
// twice.
std::vector<std::wstring> NamesOfGroupsHolding(const WorkingMap& map, IQnDbObjColl* picked) {
    std::vector<std::wstring> names;
    std::vector<IQnDbObject*> objects;
    std::unordered_set<IQnDbObject*> wanted;
    // wanted drops repeated picks, while objects keeps the order of picking. Both hold bare
    // pointers, which the picked collection keeps alive.
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(picked, kLiveStatus))
        if (o && wanted.insert(o.Get()).second) objects.push_back(o.Get());
    if (objects.empty()) return names;
    for (const WorkingEntry& e : map.Entries()) {
        // Each relation read once: the picked objects this copy holds, by hashed lookup.
        std::unordered_set<IQnDbObject*> held;
        ForEachRelated(e.copy, [&](IQnDbObject* o, POSITION) {
            if (wanted.count(o)) held.insert(o);
        });
        if (held.empty()) continue;
        const std::wstring name = GroupName(e.copy);
        for (IQnDbObject* o : objects)
            if (held.count(o)) names.push_back(name);
    }
    return names;
}

// Each new member gets a relation object of its own at the tail. S_FALSE means there was no
// relations collection to add to. After a failure the relations already added stay in the group.
HRESULT AddMembersToGroup(IQnDbGroup* group, IQnDbObjColl* picked) {
    ComPtr<IQnDbObjColl> relations = RelationsOf(group);
    if (!relations) return S_FALSE;
    return qn::ComGuard([&] {
        std::unordered_set<IQnDbObject*> members;
        ForEachRelated(group, [&](IQnDbObject* o, POSITION) { members.insert(o); });
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(picked, kLiveStatus)) {
            // The insert fails for a present member and for one added earlier in this loop, so
            // neither an existing member nor a repeated pick gets a second relation.
            if (!o || !members.insert(o.Get()).second) continue;
            ComPtr<IQnDbMemberRelation> relation;
            HRESULT hr = CreateKernelObject<IQnDbMemberRelation>(QNKINDLIST_DRAFT, DbKindMemberRelation, nullptr,
                                                                  relation.ReleaseAndGetAddressOf());
            if (SUCCEEDED(hr)) hr = relation->SetRelatedObject(o);
            if (SUCCEEDED(hr)) hr = relations->AddTail(QueryTo<IQnDbObject>(relation.Get()), nullptr);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    });
}

// Takes out the relations that point to the given objects; the objects themselves are not deleted.
// Objects that are not members are ignored, and S_FALSE means there was nothing to work on.
HRESULT RemoveMembersFromGroup(IQnDbGroup* group, IQnDbObjColl* removal) {
    ComPtr<IQnDbObjColl> relations = RelationsOf(group);
    if (!relations || !removal) return S_FALSE;
    return qn::ComGuard([&] {
        std::unordered_set<IQnDbObject*> leaving;
        // Keeps references to the objects while leaving holds only their bare pointers.
        const auto removed = ItemsOf(removal);
        for (const auto& o : removed) leaving.insert(o.Get());
        // The positions are gathered first and taken out after the walk.
        std::vector<POSITION> out;
        ForEachRelated(group, [&](IQnDbObject* o, POSITION at) {
            if (leaving.count(o)) out.push_back(at);
        });
        // Relies on a position staying valid while others are removed.
        for (POSITION at : out) relations->RemoveAt(at);
        return S_OK;
    });
}

// Walks the relations from the tail and appends the same relation objects to a new collection, so
// A, B, C becomes C, B, A. The group is given the new order in one call at the end; if an append
// fails before that, its old order stands.
HRESULT ReverseGroupMembers(IQnDbGroup* group) {
    ComPtr<IQnDbObjColl> relations = RelationsOf(group);
    if (!relations) return S_FALSE;
    return qn::ComGuard([&] {
        ComPtr<IQnDbObjColl> reversed;
        // This must be a relation collection, which is why NewObjectCollection is not used.
        HRESULT hr = CreateKernelObject<IQnDbObjColl>(QNKINDLIST_DRAFT, DbKindReltnColl, nullptr,
                                                      reversed.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        POSITION pos = nullptr;
        relations->GetTailPosition(&pos);
        while (pos) {
            ComPtr<IQnDbObject> r;
            if (FAILED(relations->GetPrev(&pos, &r))) break;
            if (FAILED(hr = reversed->AddTail(r, nullptr))) return hr;
        }
        return group->put_Relations(reversed);
    });
}

// Works on the member objects, not on their relations, and hands the whole list back through
// put_Members. The group is not touched until the new collection has been built.
HRESULT SwapGroupMembers(IQnDbGroup* group, const SwapPlan& plan) {
    if (!group) return E_POINTER;
    return qn::ComGuard([&] {
        // Swapped in a list, not by position lookups in the collection (each a walk).
        std::vector<ComPtr<IQnDbObject>> members = ItemsOf(MembersOf(group));
        ApplySwaps(members, plan);
        ComPtr<IQnDbObjColl> coll = CollectionOf(members);
        if (!coll) return E_OUTOFMEMORY;
        return group->put_Members(coll);
    });
}

// ---- undo operations --------------------------------------------------------------------
ComPtr<IQnDbOptAdd> AddGroupOperation(IQnDbDraft* db, IQnDbGroup* group, bool makeDifferent) {
    // The operation is only prepared here; the group enters the drawing when the caller's undo
    // step takes it. Null comes back without a group, a group manager or an accepted object.
    ComPtr<IQnDbOptAdd> op;
    ComPtr<IQnDbObjMgr> mgr = GroupManager(db);
    if (!group || !mgr || FAILED(CreateAddOperation(op.ReleaseAndGetAddressOf()))) return nullptr;
    op->put_DataBase(db);
    op->SetContainer(mgr);
    auto object = QueryTo<IQnDbObject>(group);
    // Has to come before SetObject, so that the operation receives the object as the manager has
    // changed it.
    if (makeDifferent) mgr->MakeDifferent(object);
    if (FAILED(op->SetObject(object))) return nullptr;
    return op;
}

ComPtr<IQnDbOptModify> ChangeGroupOperation(IQnDbDraft* db, IQnDbGroup* stored, IQnDbGroup* copy) {
    ComPtr<IQnDbOptModify> op;
    if (!stored || !copy || FAILED(CreateModifyOperation(op.ReleaseAndGetAddressOf()))) return nullptr;
    op->put_DataBase(db);
    op->SetObject(nullptr);
    op->put_Flag(0);
    // The stored group goes first and the copy with the new content second.
    if (FAILED(op->AddPair(QueryTo<IQnDbObject>(stored), QueryTo<IQnDbObject>(copy)))) return nullptr;
    return op;
}

// For several groups in one operation; RemoveGroupOperation does the same for a single group.
ComPtr<IQnDbOptRemove> RemoveGroupsOperation(IQnDbDraft* db, IQnDbObjColl* groups) {
    ComPtr<IQnDbOptRemove> op;
    if (!groups || FAILED(CreateRemoveOperation(op.ReleaseAndGetAddressOf()))) return nullptr;
    op->put_DataBase(db);
    if (FAILED(op->SetObjColl(groups))) return nullptr;
    return op;
}

ComPtr<IQnDbOptRemove> RemoveGroupOperation(IQnDbDraft* db, IQnDbGroup* group) {
    ComPtr<IQnDbOptRemove> op;
    if (!group || FAILED(CreateRemoveOperation(op.ReleaseAndGetAddressOf()))) return nullptr;
    op->put_DataBase(db);
    if (FAILED(op->SetObject(QueryTo<IQnDbObject>(group)))) return nullptr;
    return op;
}

// Removals come first, then additions and changes in the map's order. If the drawing has G1, G2
// and G3 and the map has G1 untouched, G2 renamed and a new N, the plan is to remove G3, change G2
// and add N, the last two ordered by PID. A group both made and dropped in the manager is in
// neither place and gives no step.
std::vector<ApplyStep> PlanManagerApply(IQnDbDraft* db, const WorkingMap& map) {
    std::vector<ApplyStep> steps;
    std::unordered_set<IQnDbGroup*> kept;
    for (const WorkingEntry& e : map.Entries()) kept.insert(e.stored.Get());
    for (const auto& g : AllGroups(db))
        if (!kept.count(g.Get())) steps.push_back({ApplyStep::Remove, g, nullptr});
    for (const WorkingEntry& e : map.Entries()) {
        if (e.created) {
            // The copy is added, not the stored pointer. For a new group both start as one object,
            // but after CopyWorkingCopies only the copy carries later edits.
            steps.push_back({ApplyStep::Add, e.copy, nullptr});
            continue;
        }
        // Preset to false so that a comparison that yields no answer counts as a change, and an
        // edit is not lost.
        VARIANT_BOOL same = VARIANT_FALSE;
        e.stored->JudgeSame(QueryTo<IQnDbObject>(e.copy.Get()), &same);
        if (same == VARIANT_FALSE) steps.push_back({ApplyStep::Change, e.stored, e.copy});
    }
    return steps;
}

}  // namespace qn::groups
