// The names of a manager's members in the numbered forms of one base ("*U", "*U1", "*U2"
// ...), kept so that MakeDifferent does not read every member's name each time (a
// drawing with thousands of unnamed blocks names each new one this way).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct QnPositionNode;

namespace qn::kernel::detail {

class DbCore;

// Bumped whenever the name of an object of a named kind changes (NamedKind): every note
// made before is stale then.
extern std::uint64_t g_nameEpoch;

// Whether two names are the same letters without regard to case (a is at least as long
// as b; only b's length is compared).
bool SameLettersPrefix(const std::wstring& b, const std::wstring& a);

class MemberNames {
public:
    // The first free form of base among the live members other than self: base itself,
    // else base + 1, base + 2 ... (no leading zeros), compared without regard to case.
    std::wstring FreeName(const std::wstring& base, const DbCore* self, const QnPositionNode* members);
    // A member came in (its name is noted when the note is current).
    void Added(DbCore* c);
    // Members left, or came in unnoted: the note is made again when next asked for.
    void Forget() { valid_ = false; }
    // The note stays current after self, about to be named by MakeDifferent, was renamed
    // (a member or not: member tells).
    void AfterOwnRename(DbCore* self, bool member);

private:
    void Build(const std::wstring& base, const QnPositionNode* members);
    void Note(DbCore* c);
    void Drop(DbCore* c);
    bool Current() const { return valid_ && epoch_ == g_nameEpoch; }
    bool TakenBy(std::size_t k, const DbCore* self) const;

    bool valid_ = false;
    std::uint64_t epoch_ = 0;
    std::wstring base_;
    std::vector<DbCore*> exact_;                         // members named base
    std::vector<DbCore*> first_;                         // the first member named base + k
    std::unordered_multimap<std::size_t, DbCore*> more_;   // other members named base + k
};

}  // namespace qn::kernel::detail
