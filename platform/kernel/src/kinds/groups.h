// The group kinds: groups (227), their relation collections (31) and member relations
// (117). A group holds its member relations in a relation collection of its own; its
// members are read from them. The native file holds a group as one record (kind 227,
// tag "groups") with its relations inline.
#pragma once

#include "objects.h"

#include <cstddef>

namespace qn::kernel::detail {

// How many member relations of a group name an object (had), and how many of those name
// a live object of the database (kept).
struct GroupMemberCount {
    std::size_t had = 0, kept = 0;
};
// Counts the group's members that are live objects of db (zeros for an object that is
// not a group).
GroupMemberCount GroupMembersIn(DbCore& group, IQnDataBase* db);
// Takes out of the group every relation whose object is not a live object of db (a
// merge brings a group with the members that came with it).
void DropGroupMembersOutside(DbCore& group, IQnDataBase* db);

}  // namespace qn::kernel::detail
