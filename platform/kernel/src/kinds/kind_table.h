// Kind tables: each family of drafting kinds (kinds/*.cpp) lists the kinds it makes
// beside their classes; CreateDbKind and the native file look kinds up here.
#pragma once

#include "kbase.h"

#include <span>

namespace qn::kernel::detail {

enum KindFlags : unsigned {
    KindStored = 1,   // a native file holds objects of the kind as records
    KindMember = 2,   // a record of the kind may be a member of a block definition
};

struct KindEntry {
    LONG kind;
    HRESULT (*create)(IUnknown** out);   // a new object, answered as its IUnknown
    unsigned flags;
};
using KindTable = std::span<const KindEntry>;

// The families' tables.
KindTable AttributeKinds();
KindTable TableKinds();
KindTable NamedDataKinds();
KindTable CurveKinds();
KindTable TextKinds();
KindTable FillKinds();
KindTable BlockKinds();
KindTable SheetKinds();
KindTable CollectionKinds();
KindTable EntityCollectionKinds();
KindTable ViewportKinds();
KindTable DisplayKinds();

// The entry of a drafting kind, null for a kind no family makes.
const KindEntry* FindDbKind(LONG kind);
// Every kind of every family, in family order.
std::span<const KindEntry* const> AllDbKinds();

// The creator of a kind table entry.
template <class C>
HRESULT CreateKind(IUnknown** out) {
    return make<C>(out);
}

}  // namespace qn::kernel::detail
