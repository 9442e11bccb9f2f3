/*
 * Answers name lookups and picks free numbered names for one collection, from hash maps brought up
 * to date only when asked. NoteRename appends to one log shared by all indexes. Ready, run at the
 * start of Find and Unkeyed, replays the log entries past the index's own epoch_, or rebuilds from
 * the member list. Outside a rebuild's clearing, byKey_ changes through Link and Unlink, which
 * also carry the change into the numbered forms when those are kept.
 */
#include "names.h"

#include "objects.h"

#include <algorithm>
#include <cwctype>
#include <unordered_set>

namespace qn::kernel::detail {

namespace {

// The renames since the log was last emptied: entry j is rename number start + j + 1.
// An index that read up to a rename before start makes itself again.
struct RenameLog {
    static constexpr std::size_t kMax = 1u << 14;
    std::vector<const DbCore*> entries;
    std::uint64_t start = 0;
    // Counts all renames ever logged. Emptying moves start up to this value first, so the count
    // never goes back.
    std::uint64_t epoch() const { return start + entries.size(); }
};
RenameLog& Log() {
    static RenameLog log;
    return log;
}

// 0 for base itself, k for base followed by the number k (no leading zero), -1 else
// (both folded).
long long FormOf(const std::wstring& base, const std::wstring& a) {
    if (a.size() < base.size() || a.compare(0, base.size(), base) != 0) return -1;
    if (a.size() == base.size()) return 0;
    // At most 18 digits, so k cannot overflow a long long. With base "*u", "*u12" gives 12, while
    // "*u012" and "*u0" give -1.
    if (a[base.size()] == L'0' || a.size() - base.size() > 18) return -1;
    long long k = 0;
    for (std::size_t i = base.size(); i < a.size(); ++i) {
        if (a[i] < L'0' || a[i] > L'9') return -1;
        k = k * 10 + (a[i] - L'0');
    }
    return k;
}

}  // namespace

void NoteRename(const DbCore* c) noexcept {
    RenameLog& log = Log();
    if (log.entries.size() >= RenameLog::kMax) {
        // start must be set before the clear, since epoch() counts the entries. With 16384 entries
        // from start 0, an index at 16384 reads on from entry 0, and one at 16000 rebuilds.
        log.start = log.epoch();
        log.entries.clear();
    }
    try {
        log.entries.push_back(c);
    } catch (...) {
        // Without room for the entry every index makes itself again.
        log.start = log.epoch() + 1;
        // The extra 1 puts start past the epoch of even an index that was up to date.
        log.entries.clear();
    }
}

std::wstring FoldName(std::wstring_view name) {
    std::wstring out(name);
    for (wchar_t& ch : out) {
        if (ch < 0x80) {
            if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch + 32);
        } else {
            ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
        }
    }
    return out;
}

bool FoldedNameKey(const DbCore& c, std::wstring* key) {
    *key = FoldName(c.Name());
    return true;
}

void MemberNames::Build(const QnPositionNode* members) {
    members_.clear();
    byKey_.clear();
    forms_ = false;
    unkeyed_ = 0;
    // Set before the loop, because Added ignores calls on an invalid index.
    valid_ = true;
    epoch_ = Log().epoch();
    for (auto* n = members; n; n = n->next) Added(n->core ? n->core : Core(n->obj));
}

void MemberNames::Ready(const QnPositionNode* members) {
    const RenameLog& log = Log();
    if (!valid_ || epoch_ < log.start) {
        Build(members);
        return;
    }
    if (epoch_ == log.epoch()) return;
    // Renames of objects that are no members cost a lookup; a pointer met again names the
    // member that lives there now (keying it again is harmless).
    for (std::size_t j = static_cast<std::size_t>(epoch_ - log.start); j < log.entries.size(); ++j) Rekey(log.entries[j]);
    epoch_ = log.epoch();
}

void MemberNames::Link(DbCore* c, const std::wstring& key) {
    // Holders stand in the order they were linked, which need not be the collection's order; Find
    // settles that.
    byKey_[key].push_back(c);
    if (forms_) NoteForm(c, key);
}

void MemberNames::Unlink(DbCore* c, const std::wstring& key) {
    auto it = byKey_.find(key);
    if (it != byKey_.end()) {
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), c), v.end());
        if (v.empty()) byKey_.erase(it);
    }
    if (forms_) DropForm(c, key);
}

void MemberNames::Rekey(const DbCore* c) {
    // Only the address is used until members_ knows it, as the logged object may be gone.
    auto it = members_.find(c);
    if (it == members_.end() || !it->second.keyed) return;
    std::wstring key;
    if (!key_(*c, &key) || key == it->second.key) return;
    auto* m = const_cast<DbCore*>(c);
    // Must come before the stored key is overwritten: it is the only record of where the member is
    // filed.
    Unlink(m, it->second.key);
    it->second.key = std::move(key);
    Link(m, it->second.key);
}

void MemberNames::Added(DbCore* c) {
    // Changes to an invalid index can be dropped, since the next Ready reads the whole list.
    if (!valid_) return;
    if (!c) {
        ++unkeyed_;
        return;
    }
    // A member present twice has one entry with count 2 and is linked once, but an unkeyed one
    // adds to unkeyed_ each time.
    auto [it, fresh] = members_.try_emplace(c);
    Entry& e = it->second;
    if (fresh) {
        e.keyed = key_(*c, &e.key);
        if (e.keyed) Link(c, e.key);
    }
    ++e.count;
    if (!e.keyed) ++unkeyed_;
}

void MemberNames::Removed(DbCore* c) {
    if (!valid_) return;
    if (!c) {
        if (unkeyed_) --unkeyed_;
        return;
    }
    auto it = members_.find(c);
    if (it == members_.end()) return;
    Entry& e = it->second;
    if (!e.keyed && unkeyed_) --unkeyed_;
    if (--e.count > 0) return;
    // Uses the stored key, not the present name: a rename still waiting in the log has not moved
    // the member in byKey_.
    if (e.keyed) Unlink(c, e.key);
    members_.erase(it);
}

DbCore* MemberNames::Find(const std::wstring& key, bool liveOnly, const DbCore* except, const QnPositionNode* members) {
    Ready(members);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return nullptr;
    DbCore* found = nullptr;
    std::size_t hits = 0;
    for (DbCore* c : it->second) {
        if (c == except || (liveOnly && !c->live())) continue;
        if (!found) found = c;
        ++hits;
    }
    if (hits <= 1) return found;
    // Several members under one key: the first in the collection's order.
    std::unordered_set<const DbCore*> candidates;
    for (DbCore* c : it->second)
        if (c != except && (!liveOnly || c->live())) candidates.insert(c);
    for (auto* n = members; n; n = n->next)
        if (n->core && candidates.count(n->core)) return n->core;
    // Reached when no node's core matches, as for members that Build took through obj.
    return found;
}

std::size_t MemberNames::Unkeyed(const QnPositionNode* members) {
    Ready(members);
    return unkeyed_;
}

void MemberNames::NoteForm(DbCore* c, const std::wstring& key) {
    const long long k = FormOf(base_, key);
    // The bare base (0) needs no slot, because FreeName checks it through Find.
    if (k <= 0) return;
    const auto n = static_cast<std::size_t>(k);
    // Numbers near the members' count are kept in order; others (and a second holder of a
    // number) by number.
    if (n >= first_.size() && n < 2 * first_.size() + 1024) first_.resize(std::max(n + 1, 2 * first_.size()));
    // From an empty first_, number 5 grows it to 6 slots, while 2000 is not below 1024 and goes to
    // more_, so one large number cannot claim a huge array.
    if (n < first_.size() && !first_[n]) first_[n] = c;
    else more_.emplace(n, c);
}

void MemberNames::DropForm(DbCore* c, const std::wstring& key) {
    const long long k = FormOf(base_, key);
    if (k <= 0) return;
    const auto n = static_cast<std::size_t>(k);
    if (n < first_.size() && first_[n] == c) {
        // No holder moves up from more_; TakenBy looks in both places.
        first_[n] = nullptr;
        return;
    }
    auto range = more_.equal_range(n);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == c) {
            more_.erase(it);
            return;
        }
}

// One base is kept at a time, so asking for another walks all members again.
void MemberNames::BuildForms(const std::wstring& base) {
    base_ = base;
    first_.clear();
    more_.clear();
    forms_ = true;
    for (auto& [c, e] : members_)
        if (e.keyed) NoteForm(const_cast<DbCore*>(c), e.key);
}

// Liveness is read at each call, not stored with the forms.
bool MemberNames::TakenBy(std::size_t k, const DbCore* self) const {
    if (k < first_.size())
        if (const DbCore* f = first_[k]; f && f != self && f->live()) return true;
    if (more_.empty()) return false;
    auto range = more_.equal_range(k);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second != self && it->second->live()) return true;
    return false;
}

std::wstring MemberNames::FreeName(const std::wstring& base, const DbCore* self, const QnPositionNode* members) {
    const std::wstring folded = FoldName(base);
    // Runs before forms_ is tested, because its Ready may rebuild and drop the forms. With live
    // "*U", "*U1" and "*U3", base "*U" is taken, 1 is taken, and the result is "*U2".
    if (!Find(folded, true, self, members)) return base;
    if (!forms_ || base_ != folded) BuildForms(folded);
    std::size_t k = 1;
    while (TakenBy(k, self)) ++k;
    return base + std::to_wstring(k);
}

}  // namespace qn::kernel::detail
