// The names of a collection's members, indexed: a manager finds a member by name (folded
// the way the kernel compares names, without regard to case) and MakeDifferent finds the
// first free numbered form of a base ("*U", "*U1", "*U2" ...); named data is found by its
// owner key and name. Lookups and changes cost what a hash lookup costs, so that a table
// of thousands of layers or blocks, or an object with thousands of named values, is made
// and read in linear time.
//
// The index is made on the first lookup and then follows the collection's changes (its
// hooks report members coming and going) and the renames of its members: every change of
// an indexed name or key goes into a log (NoteRename) that an index reads when next asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct QnPositionNode;

namespace qn::kernel::detail {

class DbCore;

// The name or named-data key of c changed (names of the named kinds, owner and name of
// named data): the indexes that hold c take the new one when next asked.
void NoteRename(const DbCore* c) noexcept;

// A name as the kernel compares names: each letter in lower case.
std::wstring FoldName(std::wstring_view name);

// The key a collection indexes a member under; false for a member it cannot index.
using MemberKey = bool (*)(const DbCore& c, std::wstring* key);
// The folded name (managers of named kinds).
bool FoldedNameKey(const DbCore& c, std::wstring* key);

class MemberNames {
public:
    explicit MemberNames(MemberKey key = &FoldedNameKey) : key_(key) {}
    MemberNames(const MemberNames&) = delete;
    MemberNames& operator=(const MemberNames&) = delete;

    // The first member (in the order of members) under key, other than except, live when
    // liveOnly; null for none. Members the index cannot key are not looked at (Unkeyed).
    DbCore* Find(const std::wstring& key, bool liveOnly, const DbCore* except, const QnPositionNode* members);
    // Members the index cannot key (objects of other implementations).
    std::size_t Unkeyed(const QnPositionNode* members);
    // The first free form of base among the live members other than self: base itself,
    // else base + 1, base + 2 ... (no leading zeros), compared without regard to case.
    std::wstring FreeName(const std::wstring& base, const DbCore* self, const QnPositionNode* members);
    // A member came in (c: its kernel core, null for an object of another implementation)
    // or left.
    void Added(DbCore* c);
    void Removed(DbCore* c);
    // Made again from the members when next asked.
    void Forget() { valid_ = false; }

private:
    struct Entry {
        std::wstring key;
        std::uint32_t count = 0;   // times the member is in the collection
        bool keyed = false;
    };
    void Ready(const QnPositionNode* members);
    void Build(const QnPositionNode* members);
    void Rekey(const DbCore* c);
    void Link(DbCore* c, const std::wstring& key);
    void Unlink(DbCore* c, const std::wstring& key);
    // The numbered forms of base_ (folded), kept while MakeDifferent asks for that base.
    void NoteForm(DbCore* c, const std::wstring& key);
    void DropForm(DbCore* c, const std::wstring& key);
    void BuildForms(const std::wstring& base);
    bool TakenBy(std::size_t k, const DbCore* self) const;

    MemberKey key_;
    bool valid_ = false;
    std::uint64_t epoch_ = 0;   // the renames read so far
    std::size_t unkeyed_ = 0;
    std::unordered_map<const DbCore*, Entry> members_;
    std::unordered_map<std::wstring, std::vector<DbCore*>> byKey_;
    bool forms_ = false;
    std::wstring base_;
    std::vector<DbCore*> first_;                           // the first member named base + k
    std::unordered_multimap<std::size_t, DbCore*> more_;   // other members named base + k
};

}  // namespace qn::kernel::detail
