// Kind tables: each family of drafting kinds (kinds/*.cpp) lists the kinds it makes
// beside their classes; CreateDbKind and the native file look kinds up here.
#pragma once

#include "kbase.h"
#include "objects.h"

#include <span>
#include <type_traits>

namespace qn::kernel::detail {

enum KindFlags : unsigned {
    KindStored = 1,   // a native file holds objects of the kind as records
    KindMember = 2,   // a record of the kind may be a member of a block definition
};

struct KindEntry {
    LONG kind;
    HRESULT (*create)(IUnknown** out);   // a new object, answered as its IUnknown
    HRESULT (*createCore)(DbCore** out);  // a new database object with one reference (null for others)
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
KindTable ImageKinds();
KindTable PdfKinds();
KindTable OleKinds();
KindTable FrameKinds();
KindTable EntityCollectionKinds();
KindTable ViewportKinds();
KindTable DisplayKinds();
KindTable GroupKinds();

// The entry of a drafting kind, null for a kind no family makes.
const KindEntry* FindDbKind(LONG kind);
// Every kind of every family, in family order.
std::span<const KindEntry* const> AllDbKinds();

// The creators of a kind table entry.
template <class C>
HRESULT CreateKind(IUnknown** out) {
    return make<C>(out);
}
template <class C>
HRESULT CreateKindCore(DbCore** out) {
    auto* p = NewObjectNoThrow<C>();
    if (!p) return E_OUTOFMEMORY;
    p->AddRef();
    *out = p;
    return S_OK;
}
// The table entry of class C for a kind.
template <class C>
constexpr KindEntry KindOf(LONG kind, unsigned flags) {
    if constexpr (std::is_base_of_v<DbCore, C>)
        return {kind, &CreateKind<C>, &CreateKindCore<C>, flags};
    else
        return {kind, &CreateKind<C>, nullptr, flags};
}

}  // namespace qn::kernel::detail
