// Content fields of the drafting kinds. A kind lists its fields once, in the order the
// native file holds them:
//
//     class CLayer : public KObjectRoot, public FieldKind<CLayer, DbObjectImpl<IQnLayer>> {
//     public:
//         static constexpr LONG kKind = DbKindLayer;
//         std::wstring name;
//         bool on = true;
//         static constexpr auto Fields() { return std::tuple{Field{"name", &CLayer::name}, Field{"on", &CLayer::on}}; }
//     };
//
// and FieldKind makes Kind, NewEmpty, CopyContent, SameContent, Write and Read from that
// list, and the walk over the fields that tests use (FieldCount, FieldName, VaryField).
// A kind with more content than its fields (members, inline attributes) overrides those
// and calls the field parts (CopyFields, SameFields, WriteFields, ReadFields). NamedKind
// adds the name methods of a kind whose field `name` names it.
//
// The class may define, hiding FieldKind's:
//   void ContentChanged()      after its fields were copied or read (default: the box
//                              is computed again);
//   bool ContentValid() const  after a read: false rejects the record (default: true);
//   const char* ContentFault() const   the same with the reason (null: valid; default:
//                              ContentValid's answer as a general reason).
//
// Every number a record holds (coordinates, sizes, angles, bulges) must be finite.
//
// A field's type says how it is copied, compared, written, read and varied (FieldIo):
// bool, LONG, DWORD, double, std::wstring, V3, std::vector<double>, PolyGeom, a vector of
// PolyGeom, qn::Variant (a named value), ComPtr<I> (a reference to another record: the
// same object, not a copy), Since<V, T> (a T that files before version V lack), and any
// struct with its own Fields() (its fields in turn).
#pragma once

#include "geom_core.h"
#include "objects.h"
#include "serial.h"

#include "qn/comtypes.h"

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qn::kernel::detail {

// What a walk that changes fields needs: for a reference field, another object that
// answers its interface.
struct VaryContext {
    virtual ~VaryContext() = default;
    // An object answering iid other than current, or null when there is none.
    virtual ComPtr<IUnknown> Other(REFIID iid, IUnknown* current) = 0;
};

// A field: its name and its member (declared in the class or in a base of it).
template <class C, class T>
struct Field {
    using Type = T;
    const char* name;
    T C::*member;
    template <class O>
    T& Of(O& o) const {
        return o.*member;
    }
    template <class O>
    const T& Of(const O& o) const {
        return o.*member;
    }
};
template <class C, class T>
Field(const char*, T C::*) -> Field<C, T>;

// A field of an object the class holds (and owns): (*(o.*holder)).*member.
template <class C, class H, class S, class T>
struct HeldField {
    using Type = T;
    const char* name;
    H C::*holder;
    T S::*member;
    template <class O>
    T& Of(O& o) const {
        return (*(o.*holder)).*member;
    }
    template <class O>
    const T& Of(const O& o) const {
        return (*(o.*holder)).*member;
    }
};
template <class C, class H, class S, class T>
HeldField(const char*, H C::*, T S::*) -> HeldField<C, H, S, T>;

template <class T>
concept HasFields = requires { T::Fields(); };

// ---------------------------------------------------------------------------
// How each field type is copied, compared, written, read and varied.
template <class T>
struct FieldIo;

template <class T>
struct PlainIo {
    static void Copy(T& d, const T& s) { d = s; }
    static bool Same(const T& a, const T& b) { return a == b; }
};

template <>
struct FieldIo<bool> : PlainIo<bool> {
    static void Write(Writer& w, bool v) { w.u8(v ? 1 : 0); }
    static void Read(Reader& r, bool& v) { v = r.u8() != 0; }
    static void Vary(bool& v, VaryContext&) { v = !v; }
};
template <>
struct FieldIo<LONG> : PlainIo<LONG> {
    static void Write(Writer& w, LONG v) { w.i32(v); }
    static void Read(Reader& r, LONG& v) { v = r.i32(); }
    static void Vary(LONG& v, VaryContext&) { v = v == 1 ? 2 : 1; }
};
template <>
struct FieldIo<DWORD> : PlainIo<DWORD> {
    static void Write(Writer& w, DWORD v) { w.u32(v); }
    static void Read(Reader& r, DWORD& v) { v = r.u32(); }
    static void Vary(DWORD& v, VaryContext&) { v ^= 1u; }
};
template <>
struct FieldIo<double> : PlainIo<double> {
    static void Write(Writer& w, double v) { w.f64(v); }
    static void Read(Reader& r, double& v) { v = r.finite(); }
    static void Vary(double& v, VaryContext&) { v = v == 0.75 ? 0.5 : 0.75; }
};
template <>
struct FieldIo<std::wstring> : PlainIo<std::wstring> {
    static void Write(Writer& w, const std::wstring& v) { w.str(v); }
    static void Read(Reader& r, std::wstring& v) { v = r.str(); }
    // A letter and a character beyond U+FFFF (two UTF-16 units in a file).
    static void Vary(std::wstring& v, VaryContext&) { v += L"x\U0001F600"; }
};
template <>
struct FieldIo<V3> : PlainIo<V3> {
    static void Write(Writer& w, const V3& v) {
        w.f64(v.x);
        w.f64(v.y);
        w.f64(v.z);
    }
    static void Read(Reader& r, V3& v) {
        v.x = r.finite();
        v.y = r.finite();
        v.z = r.finite();
    }
    static void Vary(V3& v, VaryContext&) {
        v.x += 0.25;
        v.y += 0.5;
        v.z += 0.75;
    }
};
// A count (u32) and the values.
template <>
struct FieldIo<std::vector<double>> : PlainIo<std::vector<double>> {
    static void Write(Writer& w, const std::vector<double>& v) {
        w.u32(static_cast<std::uint32_t>(v.size()));
        for (double d : v) w.f64(d);
    }
    static void Read(Reader& r, std::vector<double>& v) {
        v.resize(r.count(8));
        for (double& d : v) d = r.finite();
    }
    static void Vary(std::vector<double>& v, VaryContext&) { v.push_back(0.5); }
};
// Raw bytes (embedded images, OLE data): a count (u32, bounded by the bytes left and by
// kMaxFieldBytes) and the bytes.
constexpr std::uint32_t kMaxFieldBytes = 256u << 20;
template <>
struct FieldIo<std::vector<std::uint8_t>> : PlainIo<std::vector<std::uint8_t>> {
    static void Write(Writer& w, const std::vector<std::uint8_t>& v) {
        w.u32(static_cast<std::uint32_t>(v.size()));
        w.buf.insert(w.buf.end(), v.begin(), v.end());
    }
    static void Read(Reader& r, std::vector<std::uint8_t>& v) {
        std::uint32_t n = r.count(1);
        if (n > kMaxFieldBytes) {
            r.fail();
            return;
        }
        v.resize(n);
        for (auto& b : v) b = r.u8();
    }
    static void Vary(std::vector<std::uint8_t>& v, VaryContext&) { v.push_back(0x5A); }
};
// A count (u32), then x, y, z and the bulge of each vertex, then the closed flag (u8).
template <>
struct FieldIo<PolyGeom> : PlainIo<PolyGeom> {
    static void Write(Writer& w, const PolyGeom& g) {
        w.u32(static_cast<std::uint32_t>(g.v.size()));
        for (size_t i = 0; i < g.v.size(); ++i) {
            w.f64(g.v[i].x);
            w.f64(g.v[i].y);
            w.f64(g.v[i].z);
            w.f64(i < g.bulge.size() ? g.bulge[i] : 0.0);
        }
        w.u8(g.closed ? 1 : 0);
    }
    static void Read(Reader& r, PolyGeom& g) {
        std::uint32_t n = r.count(32);
        g.v.resize(n);
        g.bulge.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            g.v[i].x = r.finite();
            g.v[i].y = r.finite();
            g.v[i].z = r.finite();
            g.bulge[i] = r.finite();
        }
        g.closed = r.u8() != 0;
    }
    // A vertex more (every coordinate and its bulge set) and the closed flag flipped.
    static void Vary(PolyGeom& g, VaryContext&) {
        g.v.push_back({1.5, 2.5, 3.5});
        g.bulge.resize(g.v.size() - 1, 0.0);
        g.bulge.push_back(0.25);
        g.closed = !g.closed;
    }
};
// A count (u32, each loop at least 5 bytes) and the loops.
template <>
struct FieldIo<std::vector<PolyGeom>> : PlainIo<std::vector<PolyGeom>> {
    static void Write(Writer& w, const std::vector<PolyGeom>& v) {
        w.u32(static_cast<std::uint32_t>(v.size()));
        for (const PolyGeom& g : v) FieldIo<PolyGeom>::Write(w, g);
    }
    static void Read(Reader& r, std::vector<PolyGeom>& v) {
        v.resize(r.count(5));
        for (PolyGeom& g : v) {
            if (!r.ok()) return;
            FieldIo<PolyGeom>::Read(r, g);
        }
    }
    static void Vary(std::vector<PolyGeom>& v, VaryContext& ctx) {
        PolyGeom g;
        FieldIo<PolyGeom>::Vary(g, ctx);
        v.push_back(std::move(g));
    }
};
// A reference to another record: the same object (not a copy) is kept; written as its
// record number, read back as the object of that record, which must answer I.
template <class I>
struct FieldIo<ComPtr<I>> {
    static void Copy(ComPtr<I>& d, const ComPtr<I>& s) { d = s; }
    static bool Same(const ComPtr<I>& a, const ComPtr<I>& b) { return a.Get() == b.Get(); }
    static void Write(Writer& w, const ComPtr<I>& v) { w.ref(v.Get()); }
    static void Read(Reader& r, ComPtr<I>& v) {
        IQnDbObject* o = r.ref();
        v = o ? QueryTo<I>(o) : nullptr;
        if (o && !v) r.fail("a reference names a record of another kind");
    }
    static void Vary(ComPtr<I>& v, VaryContext& ctx) {
        ComPtr<IUnknown> o = ctx.Other(QN_IID(I), v.Get());
        v = o ? QueryTo<I>(o.Get()) : nullptr;
    }
};
// A reference that does not hold its object (an object that names what holds it, such
// as a frame naming its sheet, would otherwise never be freed): the object's identifier,
// looked up while it lives. Written and read as a record reference, like ComPtr<I>.
template <class I>
struct WeakRef {
    LONG pid = 0;
    ComPtr<I> Get() const {
        DbCore* c = pid ? FindPID(pid) : nullptr;
        return c ? QueryTo<I>(c->Self()) : nullptr;
    }
    void Set(IUnknown* o) {
        DbCore* c = Core(o);
        pid = c ? c->pid_ : 0;
    }
    bool operator==(const WeakRef& o) const { return pid == o.pid; }
};
template <class I>
struct FieldIo<WeakRef<I>> : PlainIo<WeakRef<I>> {
    static void Write(Writer& w, const WeakRef<I>& v) {
        ComPtr<I> o = v.Get();
        w.ref(o ? QueryTo<IQnDbObject>(o.Get()).Get() : nullptr);
    }
    static void Read(Reader& r, WeakRef<I>& v) {
        IQnDbObject* o = r.ref();
        v.pid = 0;
        if (!o) return;
        if (!QueryTo<I>(o)) {
            r.fail();
            return;
        }
        v.Set(o);
    }
    static void Vary(WeakRef<I>& v, VaryContext& ctx) {
        ComPtr<I> cur = v.Get();
        ComPtr<IUnknown> o = ctx.Other(QN_IID(I), cur.Get());
        v.Set(o.Get());
    }
};
// A field that files of versions before V lack: written always, read only from a file of
// version V or later (a record of an earlier file keeps the value the class starts with).
// A read outside a file (no load context) reads it.
template <std::uint32_t V, class T>
struct Since {
    T value{};
    bool operator==(const Since&) const = default;
};
template <std::uint32_t V, class T>
struct FieldIo<Since<V, T>> : PlainIo<Since<V, T>> {
    static void Write(Writer& w, const Since<V, T>& v) { FieldIo<T>::Write(w, v.value); }
    static void Read(Reader& r, Since<V, T>& v) {
        if (!r.ctx || r.ctx->version >= V) FieldIo<T>::Read(r, v.value);
    }
    static void Vary(Since<V, T>& v, VaryContext& ctx) { FieldIo<T>::Vary(v.value, ctx); }
};

// A named value: the type (u32) and the value. Values a file cannot hold (objects,
// arrays) are written empty, so that the file still loads.
template <>
struct FieldIo<qn::Variant> {
    static void Copy(qn::Variant& d, const qn::Variant& s) { d = s; }
    static bool Same(const qn::Variant& a, const qn::Variant& b);
    static void Write(Writer& w, const qn::Variant& v);
    static void Read(Reader& r, qn::Variant& v);
    static void Vary(qn::Variant& v, VaryContext&);
};

// ---------------------------------------------------------------------------
// Walks over a field list. A field whose type has its own fields counts as its fields.
template <class T>
constexpr std::size_t LeafCount() {
    if constexpr (HasFields<T>) {
        return std::apply([](auto... f) { return (std::size_t{0} + ... + LeafCount<typename decltype(f)::Type>()); },
                          T::Fields());
    } else {
        return 1;
    }
}

template <class T>
void CopyValue(T& d, const T& s) {
    if constexpr (HasFields<T>)
        std::apply([&](auto... f) { (CopyValue(f.Of(d), f.Of(s)), ...); }, T::Fields());
    else
        FieldIo<T>::Copy(d, s);
}
template <class T>
bool SameValue(const T& a, const T& b) {
    if constexpr (HasFields<T>)
        return std::apply([&](auto... f) { return (SameValue(f.Of(a), f.Of(b)) && ...); }, T::Fields());
    else
        return FieldIo<T>::Same(a, b);
}
template <class T>
void WriteValue(Writer& w, const T& v) {
    if constexpr (HasFields<T>)
        std::apply([&](auto... f) { (WriteValue(w, f.Of(v)), ...); }, T::Fields());
    else
        FieldIo<T>::Write(w, v);
}
// A failed read names the field it failed in (Reader::where).
template <class T>
void ReadValue(Reader& r, T& v) {
    if constexpr (HasFields<T>)
        std::apply(
            [&](auto... f) {
                auto one = [&](auto fd) {
                    if (!r.ok()) return;
                    ReadValue(r, fd.Of(v));
                    if (!r.ok()) r.within(fd.name);
                };
                (one(f), ...);
            },
            T::Fields());
    else
        FieldIo<T>::Read(r, v);
}

// Points the reference fields of v (and of the fields of its fields) where the mapper says.
template <class T>
struct IsRefField : std::false_type {};
template <class I>
struct IsRefField<ComPtr<I>> : std::true_type {
    using Itf = I;
};
template <class T>
void MapValue(T& v, RefMapper& m) {
    if constexpr (HasFields<T>) {
        std::apply([&](auto... f) { (MapValue(f.Of(v), m), ...); }, T::Fields());
    } else if constexpr (IsRefField<T>::value) {
        DbCore* c = v ? Core(v.Get()) : nullptr;
        DbCore* to = c ? m.Map(*c) : nullptr;
        if (to && to != c) {
            auto replaced = QueryTo<typename IsRefField<T>::Itf>(to->Self());
            if (replaced) v = replaced;
        }
    }
}

// Field `index` of the leaves of v's fields (fields is v's field list): its name
// (joined with '.') into name, and, with vary, a new value. False past the end.
template <class V, class List>
bool VisitLeaf(V& v, const List& fields, std::size_t& index, std::string* name, VaryContext* vary) {
    return std::apply(
        [&](auto... f) {
            bool found = false;
            auto one = [&](auto fd) {
                if (found) return;
                using T = typename decltype(fd)::Type;
                constexpr std::size_t n = LeafCount<T>();
                if (index >= n) {
                    index -= n;
                    return;
                }
                found = true;
                if (name) *name += fd.name;
                if constexpr (HasFields<T>) {
                    if (name) *name += '.';
                    VisitLeaf(fd.Of(v), T::Fields(), index, name, vary);
                } else if (vary) {
                    FieldIo<T>::Vary(fd.Of(v), *vary);
                }
            };
            (one(f), ...);
            return found;
        },
        fields);
}

// ---------------------------------------------------------------------------
// Kind, NewEmpty, content copy, comparison, serialisation and the field walk of class C
// (the final class, whose Fields() lists its content) over Base (DbObjectImpl or
// EntityImpl of its interface).
template <class C, class Base>
class FieldKind : public Base {
public:
    LONG Kind() const override { return C::kKind; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override {
        return qn::ComGuard([&] { *out = NewObject<C>()->Self(); });
    }
    HRESULT CopyContent(DbCore& src) override {
        return qn::ComGuard([&] { CopyFields(static_cast<C&>(src)); });
    }
    bool SameContent(DbCore& other) override { return SameFields(static_cast<C&>(other)); }
    void Write(Writer& w, SaveContext&) override { WriteFields(w); }
    bool Read(Reader& r, LoadContext&) override { return ReadFields(r); }

    void MapRefs(RefMapper& m) override {
        MapValue(Me(), m);
        this->Changed();
    }

    std::size_t FieldCount() const override { return LeafCount<C>(); }
    std::string FieldName(std::size_t i) const override {
        std::string name;
        VisitLeaf(const_cast<C&>(Me()), C::Fields(), i, &name, nullptr);
        return name;
    }
    bool VaryField(std::size_t i, VaryContext& ctx) override {
        if (!VisitLeaf(Me(), C::Fields(), i, nullptr, &ctx)) return false;
        Me().ContentChanged();
        return true;
    }

    void ContentChanged() { this->Changed(); }
    bool ContentValid() const { return true; }
    const char* ContentFault() const { return Me().ContentValid() ? nullptr : "a value is out of its range"; }

protected:
    C& Me() { return static_cast<C&>(*this); }
    const C& Me() const { return static_cast<const C&>(*this); }
    void CopyFields(const C& src) {
        CopyValue(Me(), src);
        Me().ContentChanged();
    }
    bool SameFields(const C& other) const { return SameValue(Me(), other); }
    void WriteFields(Writer& w) const { WriteValue(w, Me()); }
    bool ReadFields(Reader& r) {
        ReadValue(r, Me());
        if (!r.ok()) return false;
        if (const char* fault = Me().ContentFault()) {
            r.fail(fault);
            return false;
        }
        Me().ContentChanged();
        return true;
    }
};

// A kind named by its field `name` (tables, block definitions, sheets, coordinate
// systems; managers find their members by it without regard to case). Every change of the
// name tells the managers' name indexes (names.h).
template <class C, class Base>
class NamedKind : public FieldKind<C, Base> {
public:
    const std::wstring& Name() const override { return this->Me().name; }
    void SetName(const std::wstring& n) override {
        this->Me().name = n;
        NoteRename(this);
    }
    HRESULT get_Name(BSTR* b) override { return qn::Bstr::CopyOut(this->Me().name, b); }
    HRESULT put_Name(BSTR b) override {
        return qn::ComGuard([&] {
            this->Me().name = qn::ToWString(b);
            NoteRename(this);
        });
    }
    // The fields were copied, read or changed: the name may be another.
    void ContentChanged() {
        NoteRename(this);
        FieldKind<C, Base>::ContentChanged();
    }
};

}  // namespace qn::kernel::detail
