#include "names.h"

#include "objects.h"

#include <algorithm>
#include <cwctype>

namespace qn::kernel::detail {

std::uint64_t g_nameEpoch = 0;

bool SameLettersPrefix(const std::wstring& b, const std::wstring& a) {
    for (std::size_t i = 0; i < b.size(); ++i) {
        const wchar_t x = b[i], y = a[i];
        if (x == y) continue;
        if (x < 0x80 && y < 0x80) {
            const wchar_t lx = (x >= L'A' && x <= L'Z') ? x + 32 : x;
            const wchar_t ly = (y >= L'A' && y <= L'Z') ? y + 32 : y;
            if (lx != ly) return false;
        } else if (std::towlower(x) != std::towlower(y)) {
            return false;
        }
    }
    return true;
}

namespace {

// 0 for base itself, k for base followed by the number k (no leading zero), -1 else.
long long FormOf(const std::wstring& base, const std::wstring& a) {
    if (a.size() < base.size() || !SameLettersPrefix(base, a)) return -1;
    if (a.size() == base.size()) return 0;
    if (a[base.size()] == L'0' || a.size() - base.size() > 18) return -1;
    long long k = 0;
    for (std::size_t i = base.size(); i < a.size(); ++i) {
        if (a[i] < L'0' || a[i] > L'9') return -1;
        k = k * 10 + (a[i] - L'0');
    }
    return k;
}

}  // namespace

void MemberNames::Note(DbCore* c) {
    const long long k = FormOf(base_, c->Name());
    if (k < 0) return;
    if (k == 0) {
        exact_.push_back(c);
        return;
    }
    const auto n = static_cast<std::size_t>(k);
    // Numbers near the members' count are kept in order; others (and a second holder of a
    // number) by number.
    if (n >= first_.size() && n < 2 * first_.size() + 1024) first_.resize(std::max(n + 1, 2 * first_.size()));
    if (n < first_.size() && !first_[n]) first_[n] = c;
    else more_.emplace(n, c);
}

void MemberNames::Drop(DbCore* c) {
    exact_.erase(std::remove(exact_.begin(), exact_.end(), c), exact_.end());
    for (auto& f : first_)
        if (f == c) f = nullptr;
    for (auto it = more_.begin(); it != more_.end();)
        it = it->second == c ? more_.erase(it) : std::next(it);
}

void MemberNames::Build(const std::wstring& base, const QnPositionNode* members) {
    base_ = base;
    exact_.clear();
    first_.clear();
    more_.clear();
    for (auto* n = members; n; n = n->next)
        if (DbCore* c = n->core ? n->core : Core(n->obj)) Note(c);
    valid_ = true;
    epoch_ = g_nameEpoch;
}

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
    if (!Current() || base.size() != base_.size() || !SameLettersPrefix(base_, base)) Build(base, members);
    const bool baseTaken =
        std::any_of(exact_.begin(), exact_.end(), [&](const DbCore* m) { return m != self && m->live(); });
    if (!baseTaken) return base;
    std::size_t k = 1;
    while (TakenBy(k, self)) ++k;
    return base + std::to_wstring(k);
}

void MemberNames::Added(DbCore* c) {
    if (Current()) Note(c);
}

void MemberNames::AfterOwnRename(DbCore* self, bool member) {
    // The note was current before the rename, which was the only change since.
    if (!valid_ || epoch_ + 1 != g_nameEpoch) {
        valid_ = false;
        return;
    }
    epoch_ = g_nameEpoch;
    if (member) {
        Drop(self);
        Note(self);
    }
}

}  // namespace qn::kernel::detail
