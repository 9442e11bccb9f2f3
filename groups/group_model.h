// The group commands' work on the host's objects: a group's properties, the walks over
// the group manager and a group's members and relations, the selectable flags of a run,
// the current-space test, the split of a pick by groups, the manager's working copies and
// their apply, and the undo operations. Everything goes through the host's interfaces
// (qn/kernel/group.h); the rules come from group_rules.h.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "group_rules.h"
#include "qn/com.h"
#include "qn/kernel/group.h"
#include "qn/kernel/kernel.h"

namespace qn::groups {

// Status filters of the walks: groups and members (live objects), relations.
inline constexpr DWORD kLiveStatus = QNSTATUS_LIVE;
inline constexpr DWORD kRelationStatus = QNSTATUS_MEMBER_RELATION;

// ---- one group ------------------------------------------------------------------------
struct GroupProps {
    std::wstring name, description;
    bool unnamed = false, selectable = true;
    bool operator==(const GroupProps&) const = default;
};
GroupProps ReadGroupProps(IQnDbGroup* group);
// Puts name, description, unnamed flag and selectable flag, in this order.
HRESULT WriteGroupProps(IQnDbGroup* group, const GroupProps& props);
std::wstring GroupName(IQnDbGroup* group);
bool IsSelectable(IQnDbGroup* group);

// A new group (drafting kind 227), and a working copy: a new group given CopyFrom of one.
// Null when the host makes none.
ComPtr<IQnDbGroup> NewGroup();
ComPtr<IQnDbGroup> CopyOfGroup(IQnDbGroup* group);
// A new object collection (drafting kind 32), null when the host makes none.
ComPtr<IQnDbObjColl> NewObjectCollection();

// The group's members (a new collection), and those of them that are live, in order.
ComPtr<IQnDbObjColl> MembersOf(IQnDbGroup* group);
std::vector<ComPtr<IQnDbObject>> LiveMembers(IQnDbGroup* group);
// The group's relation collection (live), null when it has none.
ComPtr<IQnDbObjColl> RelationsOf(IQnDbGroup* group);
// Calls visit with the object each relation of the group names (relations walked with
// status 0x800000; a relation naming nothing is skipped).
void ForEachRelated(IQnDbGroup* group, const std::function<void(IQnDbObject* related, POSITION at)>& visit);

// ---- the group manager ----------------------------------------------------------------
ComPtr<IQnDbObjMgr> GroupManager(IQnDbDraft* db);
// Every live group of the manager, in its order.
std::vector<ComPtr<IQnDbGroup>> AllGroups(IQnDbDraft* db);
// The names of all groups, in manager order.
std::vector<std::wstring> CollectGroupNames(IQnDbDraft* db);

// The selectable flags of a run (delete and edit): every group selectable while the
// command runs, and afterwards false again on exactly the groups that were not.
class SelectableFlags {
public:
    void MakeAllSelectable(IQnDbDraft* db);
    // Takes the group out of the set; true when it was in it (its flag is then put back
    // to false at once).
    bool Withdraw(IQnDbGroup* group);
    void Restore();
    std::size_t Count() const { return turnedOn_.size(); }

private:
    std::map<LONG, ComPtr<IQnDbGroup>> turnedOn_;   // by the groups' identifiers
};

// Whether the object lies in the space the user works in (the active viewport's shown
// block, else the current sheet's space), and whether the group's first member does.
bool IsInCurrentSpace(IQnDbDraft* db, IQnDbObject* object);
bool IsGroupInCurrentSpace(IQnDbDraft* db, IQnDbGroup* group);

// The split of a pick by the selectable groups that hold its objects (their relations'
// live objects). The create command asks when `AllGrouped`.
struct PickSplit {
    std::size_t groups = 0, members = 0, free = 0;
    bool AllGrouped() const { return groups > 0 && free == 0; }
};
PickSplit SplitPickedByGroups(IQnDbDraft* db, IQnDbObjColl* picked);

// ---- the manager's working copies -------------------------------------------------------
// One group the manager shows: the stored group and its working copy. A group made in the
// manager is `created` (its working copy is what is added on OK; the stored group is the
// one first made).
struct WorkingEntry {
    ComPtr<IQnDbGroup> stored, copy;
    bool created = false;
};
// The entries in the order of the stored groups' identifiers (the order groups were made).
class WorkingMap {
public:
    const std::vector<WorkingEntry>& Entries() const { return entries_; }
    std::size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    // Enters a group (replacing an entry of the same stored group).
    void Put(WorkingEntry entry);
    // Takes the entry of the stored group out; false when there is none.
    bool Erase(IQnDbGroup* stored);
    const WorkingEntry* Find(IQnDbGroup* stored) const;
    void Clear() { entries_.clear(); }

private:
    std::vector<WorkingEntry> entries_;
};
// A working copy of every live group.
WorkingMap LoadWorkingCopies(IQnDbDraft* db);
// New copies of the working copies (the order dialog edits its own).
WorkingMap CopyWorkingCopies(const WorkingMap& map);
// The working copies' names, in map order.
std::vector<std::wstring> WorkingNames(const WorkingMap& map);
// The name of every working copy that holds a picked object, once for each such object.
std::vector<std::wstring> NamesOfGroupsHolding(const WorkingMap& map, IQnDbObjColl* picked);

// Members added to a group: a relation for every live picked object the group does not
// hold yet. Taken out: the relations whose object is in `removal`.
HRESULT AddMembersToGroup(IQnDbGroup* group, IQnDbObjColl* picked);
HRESULT RemoveMembersFromGroup(IQnDbGroup* group, IQnDbObjColl* removal);
// The member order: reversed, or the swaps of a plan applied.
HRESULT ReverseGroupMembers(IQnDbGroup* group);
HRESULT SwapGroupMembers(IQnDbGroup* group, const SwapPlan& plan);

// ---- undo operations --------------------------------------------------------------------
// Add a group to the group manager (with makeDifferent, the manager names it first).
ComPtr<IQnDbOptAdd> AddGroupOperation(IQnDbDraft* db, IQnDbGroup* group, bool makeDifferent);
// Change a group: the pair (stored, copy).
ComPtr<IQnDbOptModify> ChangeGroupOperation(IQnDbDraft* db, IQnDbGroup* stored, IQnDbGroup* copy);
// Delete groups: a collection of them, or one.
ComPtr<IQnDbOptRemove> RemoveGroupsOperation(IQnDbDraft* db, IQnDbObjColl* groups);
ComPtr<IQnDbOptRemove> RemoveGroupOperation(IQnDbDraft* db, IQnDbGroup* group);

// What the manager's OK records, in order: the groups dropped (removed), then for each
// entry in map order the group made in the manager (added) or the changed copy (changed;
// an entry whose copy is the same as its group records nothing).
struct ApplyStep {
    enum Kind { Remove, Add, Change } kind = Change;
    ComPtr<IQnDbGroup> group, copy;
};
std::vector<ApplyStep> PlanManagerApply(IQnDbDraft* db, const WorkingMap& map);

}  // namespace qn::groups
