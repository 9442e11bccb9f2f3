// Range helpers for the position walks of the host's collections: object collections and
// managers (IQnDbObjColl) and the generic lists (IQnCfgColl, IQnMenu).
//
//     for (const ComPtr<IQnDbObject>& obj : qn::Items(coll)) ...              // from the head
//     for (const ComPtr<IQnDbObject>& obj : qn::StatusItems(coll, QNSTATUS_LIVE)) ...
//
// stand for the hand-written walk
//
//     POSITION pos = nullptr;
//     coll->GetHeadPosition(&pos);
//     while (pos) {
//         ComPtr<IQnDbObject> obj;
//         if (FAILED(coll->GetNext(&pos, &obj))) break;
//         ...
//     }
//
// Every element is handed out as the collection gives it (with its own reference); the
// walk ends at the tail or at the first step that fails (a failed step never repeats).
// A caller that must tell the two apart passes `failure`: it gets S_OK when the walk
// begins and the HRESULT of the step that failed. A null collection is an empty range. The range holds the collection only by pointer:
// the caller keeps it alive for the walk. Positions stay valid while the collection
// changes (see IQnDbObjColl), so the body may add elements; removing the element just
// handed out is safe, since the position has already moved on.
//
// Position() of an iterator is where its current element was read (for RemoveAt, SetAt,
// InsertBefore); walks over two collections side by side use two iterators.
#pragma once

#include <cstddef>
#include <iterator>

#include "qn/com.h"
#include "qn/kernel/object.h"

namespace qn {

namespace walk_detail {

// The element type T of a collection whose GetNext is (POSITION*, T**).
template <class M>
struct NextItem;
template <class C, class T>
struct NextItem<HRESULT (C::*)(POSITION*, T**)> {
    using type = T;
};

// From the head, every element (GetHeadPosition, GetNext).
template <class Coll>
struct AllOf {
    using Item = typename NextItem<decltype(&Coll::GetNext)>::type;
    Coll* coll;
    HRESULT* failure;
    HRESULT Head(POSITION* pos) const { return coll->GetHeadPosition(pos); }
    HRESULT Next(POSITION* pos, Item** item) const { return coll->GetNext(pos, item); }
};

// From the head, the objects carrying every bit of a status (GetHeadStatusPosition,
// GetStatusNext).
struct WithStatus {
    using Item = IQnDbObject;
    IQnDbObjColl* coll;
    DWORD status;
    HRESULT* failure;
    HRESULT Head(POSITION* pos) const { return coll->GetHeadStatusPosition(status, pos); }
    HRESULT Next(POSITION* pos, Item** item) const { return coll->GetStatusNext(pos, status, item); }
};

}  // namespace walk_detail

template <class Walk>
class PositionRange {
public:
    using Item = typename Walk::Item;

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ComPtr<Item>;
        using difference_type = std::ptrdiff_t;
        using pointer = const ComPtr<Item>*;
        using reference = const ComPtr<Item>&;

        iterator() = default;
        reference operator*() const { return item_; }
        pointer operator->() const { return &item_; }
        iterator& operator++() {
            Step();
            return *this;
        }
        void operator++(int) { Step(); }
        // Both at the end, or both at the same element of the same walk.
        bool operator==(const iterator& o) const { return done_ == o.done_ && (done_ || at_ == o.at_); }
        // Where the current element was read.
        POSITION Position() const { return at_; }

    private:
        friend class PositionRange;
        explicit iterator(const Walk& walk) : walk_(walk), done_(false) {
            if (walk_.failure) *walk_.failure = S_OK;
            if (walk_.coll) {
                if (HRESULT hr = walk_.Head(&next_); FAILED(hr)) {
                    next_ = nullptr;
                    if (walk_.failure) *walk_.failure = hr;
                }
            }
            Step();
        }
        void Step() {
            item_.Reset();
            if (done_ || !next_) {
                done_ = true;
                at_ = nullptr;
                return;
            }
            at_ = next_;
            if (HRESULT hr = walk_.Next(&next_, item_.ReleaseAndGetAddressOf()); FAILED(hr)) {
                if (walk_.failure) *walk_.failure = hr;
                item_.Reset();
                done_ = true;
                at_ = nullptr;
            }
        }
        Walk walk_{};
        POSITION at_ = nullptr, next_ = nullptr;
        ComPtr<Item> item_;
        bool done_ = true;
    };

    explicit PositionRange(Walk walk) : walk_(walk) {}
    iterator begin() const { return iterator(walk_); }
    iterator end() const { return iterator(); }

private:
    Walk walk_;
};

// Every element of a collection, from the head.
template <class Coll>
PositionRange<walk_detail::AllOf<Coll>> Items(Coll* coll, HRESULT* failure = nullptr) {
    return PositionRange<walk_detail::AllOf<Coll>>({coll, failure});
}
template <class Coll>
PositionRange<walk_detail::AllOf<Coll>> Items(const ComPtr<Coll>& coll, HRESULT* failure = nullptr) {
    return Items(coll.Get(), failure);
}

// The objects of a collection that carry every bit of status, from the head.
inline PositionRange<walk_detail::WithStatus> StatusItems(IQnDbObjColl* coll, DWORD status,
                                                          HRESULT* failure = nullptr) {
    return PositionRange<walk_detail::WithStatus>({coll, status, failure});
}

}  // namespace qn
