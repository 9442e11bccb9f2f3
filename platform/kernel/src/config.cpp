/*
 * Holds the host's settings as small in-memory COM objects, which the Create functions at the end
 * hand out through make. A setter changes members of its own object and does nothing more, so a
 * command sees a new value when it next asks the same object. Getters check the out pointer before
 * they write to it, and code that can allocate mostly runs inside ComGuard, which keeps exceptions
 * from crossing the COM boundary. Values with free names live in maps or a VariantTable, where an
 * unknown name answers S_FALSE rather than an error. The ordered collections share one list
 * template whose positions are addresses of list elements.
 */
#include "configs.h"
#include "objects.h"

#include "qn/comapi.h"

#include <list>
#include <map>

namespace qn::kernel::detail {

// An ordered list of COM objects: the configuration collection (IQnCfgColl) and the
// menu collection (IQnMenu, which is a list of the same shape).
template <class Itf>
class CObjList : public KObjectRoot, public Itf {
public:
    // Each element owns one reference, and AddTail refuses null, so a walk does not meet an empty
    // element.
    std::list<ComPtr<IUnknown>> items;  // nodes stay put: positions are list nodes
    // The second entry answers IQnCfgColl with the Itf pointer. For a menu list the caller then
    // goes through the slots of IQnMenu, so the two interfaces must keep the same methods in the
    // same order.
    QN_BEGIN_INTERFACE_MAP(CObjList)
        QN_INTERFACE_ENTRY(Itf)
        QN_INTERFACE_ENTRY_IID(QN_IID(IQnCfgColl), Itf)
        QN_INTERFACE_ENTRY2(IDispatch, Itf)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    using It = std::list<ComPtr<IUnknown>>::iterator;
    std::vector<std::pair<POSITION, It>> map;  // small lists: linear search
    // A position is the address of the ComPtr inside its node. It stays the same while other
    // elements come and go, which a vector would not give. std::addressof is needed because a
    // plain & on a ComPtr is its out-parameter form.
    static POSITION Key(It it) { return reinterpret_cast<POSITION>(std::addressof(*it)); }
    HRESULT GetCount(LONG* n) override { return n ? (*n = static_cast<LONG>(items.size()), S_OK) : E_POINTER; }
    HRESULT GetHeadPosition(POSITION* p) override {
        // An empty list is a success with a null position, which ends the caller's loop before its
        // first step.
        if (!p) return E_POINTER;
        *p = items.empty() ? nullptr : Key(items.begin());
        return S_OK;
    }
    // Compares addresses and does not dereference p, so a null or unknown position gives end() and
    // the callers turn that into E_INVALIDARG. The search starts at the head each time: walking
    // 100 elements with GetNext takes 1 + 2 + ... + 100 = 5050 comparisons.
    It Find(POSITION p) {
        for (auto it = items.begin(); it != items.end(); ++it)
            if (Key(it) == p) return it;
        return items.end();
    }
    HRESULT GetNext(POSITION* p, IUnknown** out) override {
        if (!p || !out) return E_POINTER;
        auto it = Find(*p);
        if (it == items.end()) return E_INVALIDARG;
        *out = it->Get();
        // The caller receives its own reference, so the object outlives a RemoveAt of this element
        // during the walk.
        if (*out) (*out)->AddRef();
        HRESULT hr = S_OK;
        // The position moves on before the caller works with the element. At the tail it becomes
        // null, while the call that hands out the last element still returns S_OK; passing that
        // null back in gives E_INVALIDARG.
        ++it;
        *p = it == items.end() ? nullptr : Key(it);
        return hr;
    }
    HRESULT AddTail(IUnknown* u, POSITION* p) override {
        if (!u) return E_POINTER;
        return qn::ComGuard([&] {
            // The position is read after the insertion, as it is the address of the new node. The
            // same object may be added twice and then has two positions.
            items.emplace_back(u);
            if (p) *p = Key(std::prev(items.end()));
        });
    }
    HRESULT RemoveAt(POSITION p) override {
        auto it = Find(p);
        if (it == items.end()) return E_INVALIDARG;
        // Erasing drops the list's reference and ends this position only; positions of other
        // elements remain valid.
        items.erase(it);
        return S_OK;
    }
    HRESULT RemoveAll() override { return items.clear(), S_OK; }
};
using CCfgColl = CObjList<IQnCfgColl>;
using CMenuColl = CObjList<IQnMenu>;

// Hands out a copy that the caller destroys, so the stored array cannot be changed from outside.
// No stored array gives null and S_FALSE.
static HRESULT CopyArray(SAFEARRAY* src, SAFEARRAY** dst) {
    if (!dst) return E_POINTER;
    *dst = nullptr;
    if (!src) return S_FALSE;
    return SafeArrayCopy(src, dst);
}

class CCfgDraft : public KObjectRoot, public IQnCfgDraft {
public:
    LONG value = 0;
    // Kept in the order of AddEntry, and duplicates are kept too: GetEntry finds entries by index,
    // not by identifier.
    std::vector<std::pair<GUID, std::wstring>> entries;
    VariantTable values;
    QN_BEGIN_INTERFACE_MAP(CCfgDraft)
        QN_INTERFACE_ENTRY(IQnCfgDraft)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCfgDraft)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_SettingValue(LONG* v) override { return v ? (*v = value, S_OK) : E_POINTER; }
    HRESULT put_SettingValue(LONG v) override { return value = v, S_OK; }
    HRESULT GetEntryCount(LONG* n) override { return n ? (*n = static_cast<LONG>(entries.size()), S_OK) : E_POINTER; }
    HRESULT GetEntry(LONG i, GUID* id, BSTR* name) override {
        if (!id || !name) return E_POINTER;
        // Valid indexes run from 0 to count - 1, so with 3 entries index 3 is refused. Neither out
        // value has been written at that point.
        if (i < 0 || i >= static_cast<LONG>(entries.size())) return E_INVALIDARG;
        *id = entries[i].first;
        return qn::Bstr::CopyOut(entries[i].second, name);
    }
    HRESULT AddEntry(REFGUID id, BSTR name) override {
        return qn::ComGuard([&] { entries.emplace_back(id, wstr(name)); });
    }
    HRESULT GetValue(BSTR n, VARIANT* v) override { return values.Get(n, v); }
    HRESULT PutValue(BSTR n, VARIANT v) override { return values.Put(n, v); }
};

class CCfgInteractStyle : public KObjectRoot, public IQnCfgInteractStyle {
public:
    LONG flag = 0, applied = 0;
    QN_BEGIN_INTERFACE_MAP(CCfgInteractStyle)
        QN_INTERFACE_ENTRY(IQnCfgInteractStyle)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCfgInteractStyle)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_ViewFlag(LONG* f) override { return f ? (*f = flag, S_OK) : E_POINTER; }
    HRESULT put_ViewFlag(LONG f) override { return flag = f, S_OK; }
    // Applying only raises the counter. A caller can compare GetApplyCount before and after to
    // learn whether an Apply took place.
    HRESULT Apply() override { return ++applied, S_OK; }
    HRESULT GetApplyCount(LONG* n) override { return n ? (*n = applied, S_OK) : E_POINTER; }
};

// The host's default lists make clear all useful: list A names the entity interface
// (every entity of the space is a candidate), lists B and C are empty arrays of their
// element types.
class CCfgSwitch : public KObjectRoot, public IQnCfgSwitch {
public:
    // Slots 0, 1 and 2 are the clear, exclude and block type lists in the order the getters and
    // setters below use. The object owns the arrays, and a slot may be null.
    SAFEARRAY* a[3] = {nullptr, nullptr, nullptr};
    CCfgSwitch() {
        a[0] = SafeArrayCreateVector(VT_BSTR, 0, 1);
        a[1] = SafeArrayCreateVector(VT_BSTR, 0, 0);
        a[2] = SafeArrayCreateVector(VT_I4, 0, 0);
        if (a[0]) {
            // A GUID in registry form is 38 characters, braces included, and needs a terminator,
            // so 40 is enough.
            OLECHAR text[40] = {};
            StringFromGUID2(QN_IID(IQnDbEntity), text, 40);
            qn::Bstr entity(text);
            LONG first = 0;
            // SafeArrayPutElement stores its own copy of the string, so entity can free its BSTR
            // at the end of the block.
            SafeArrayPutElement(a[0], &first, entity.Get());
        }
    }
    ~CCfgSwitch() {
        for (auto* p : a)
            if (p) SafeArrayDestroy(p);
    }
    QN_BEGIN_INTERFACE_MAP(CCfgSwitch)
        QN_INTERFACE_ENTRY(IQnCfgSwitch)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCfgSwitch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT Set(int i, SAFEARRAY* s) {
        // The copy is made before the old array is destroyed, so when it fails the slot keeps its
        // former list. A null argument is allowed: c stays null, the slot is emptied, and the
        // matching getter then answers S_FALSE.
        SAFEARRAY* c = nullptr;
        if (s) {
            HRESULT hr = SafeArrayCopy(s, &c);
            if (FAILED(hr)) return hr;
        }
        if (a[i]) SafeArrayDestroy(a[i]);
        a[i] = c;
        return S_OK;
    }
    HRESULT GetClearIIDs(SAFEARRAY** o) override { return CopyArray(a[0], o); }
    HRESULT GetExcludeIIDs(SAFEARRAY** o) override { return CopyArray(a[1], o); }
    HRESULT GetBlockTypes(SAFEARRAY** o) override { return CopyArray(a[2], o); }
    HRESULT SetClearIIDs(SAFEARRAY* s) override { return Set(0, s); }
    HRESULT SetExcludeIIDs(SAFEARRAY* s) override { return Set(1, s); }
    HRESULT SetBlockTypes(SAFEARRAY* s) override { return Set(2, s); }
};

class CCfgSelect : public KObjectRoot, public IQnCfgSelect {
public:
    LONG size = 10;
    QN_BEGIN_INTERFACE_MAP(CCfgSelect)
        QN_INTERFACE_ENTRY(IQnCfgSelect)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCfgSelect)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_PickBoxSize(LONG* v) override { return v ? (*v = size, S_OK) : E_POINTER; }
    // Zero and negative sizes are refused and the former size stays, so the value read back is at
    // least 1.
    HRESULT put_PickBoxSize(LONG v) override { return v <= 0 ? E_INVALIDARG : (size = v, S_OK); }
};

class CCfgUcsIcon : public KObjectRoot, public IQnCfgUcsIcon {
public:
    // One map serves both the named access and the typed properties. After put_Size(20), GetValue
    // of "Size" gives 20. A property not yet set has no entry: get_Style then answers its default
    // 1, while GetValue of "Style" answers 0 with S_FALSE.
    std::map<std::wstring, LONG> values;
    QN_BEGIN_INTERFACE_MAP(CCfgUcsIcon)
        QN_INTERFACE_ENTRY(IQnCfgUcsIcon)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCfgUcsIcon)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetValue(BSTR n, LONG* v) override {
        if (!v) return E_POINTER;
        *v = 0;
        return qn::ComGuard([&] {
            auto it = values.find(wstr(n));
            if (it == values.end()) return S_FALSE;
            *v = it->second;
            return S_OK;
        });
    }
    HRESULT PutValue(BSTR n, LONG v) override {
        return qn::ComGuard([&] { values[wstr(n)] = v; });
    }
    // The icon's five values, over the named ones.
    HRESULT Get(const wchar_t* n, LONG def, LONG* v) {
        if (!v) return E_POINTER;
        // The default is returned but not stored, so reading a property does not create an entry
        // that GetValue would then find.
        return qn::ComGuard([&] {
            auto it = values.find(n);
            *v = it == values.end() ? def : it->second;
        });
    }
    HRESULT Put(const wchar_t* n, LONG v, LONG lo, LONG hi) {
        // Both bounds are included: a line width of 1, 2 or 3 is taken, 0 and 4 are refused and
        // the stored value stays.
        if (v < lo || v > hi) return E_INVALIDARG;
        return qn::ComGuard([&] { values[n] = v; });
    }
    HRESULT GetColor(const wchar_t* n, COLORREF def, COLORREF* c) {
        if (!c) return E_POINTER;
        LONG v = 0;
        HRESULT hr = Get(n, static_cast<LONG>(def), &v);
        *c = static_cast<COLORREF>(v);
        return hr;
    }
    HRESULT PutColor(const wchar_t* n, COLORREF c) {
        // Colours have no range check. The cast to LONG keeps all 32 bits, and GetColor casts them
        // back.
        return qn::ComGuard([&] { values[n] = static_cast<LONG>(c); });
    }
    HRESULT get_FirstColor(COLORREF* c) override { return GetColor(L"FirstColor", QnRGB(0, 0, 160), c); }
    HRESULT put_FirstColor(COLORREF c) override { return PutColor(L"FirstColor", c); }
    HRESULT get_SecondColor(COLORREF* c) override { return GetColor(L"SecondColor", QnRGB(0, 128, 0), c); }
    HRESULT put_SecondColor(COLORREF c) override { return PutColor(L"SecondColor", c); }
    HRESULT get_Style(LONG* v) override { return Get(L"Style", 1, v); }
    HRESULT put_Style(LONG v) override { return Put(L"Style", v, 0, 1); }
    HRESULT get_LineWidth(LONG* v) override { return Get(L"LineWidth", 1, v); }
    HRESULT put_LineWidth(LONG v) override { return Put(L"LineWidth", v, 1, 3); }
    HRESULT get_Size(LONG* v) override { return Get(L"Size", 5, v); }
    HRESULT put_Size(LONG v) override { return Put(L"Size", v, 5, 95); }
};

class CCfgFileAttribute : public KObjectRoot, public IQnCfgFileAttribute {
public:
    VariantTable values;
    QN_BEGIN_INTERFACE_MAP(CCfgFileAttribute)
        QN_INTERFACE_ENTRY(IQnCfgFileAttribute)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCfgFileAttribute)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetValue(BSTR n, VARIANT* v) override { return values.Get(n, v); }
    HRESULT PutValue(BSTR n, VARIANT v) override { return values.Put(n, v); }
};

class CCfgGroupSelect : public KObjectRoot, public IQnCfgGroupSelect {
public:
    VARIANT_BOOL v = VARIANT_TRUE;
    QN_BEGIN_INTERFACE_MAP(CCfgGroupSelect)
        QN_INTERFACE_ENTRY(IQnCfgGroupSelect)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCfgGroupSelect)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_Value(VARIANT_BOOL* o) override { return o ? (*o = v, S_OK) : E_POINTER; }
    HRESULT put_Value(VARIANT_BOOL i) override { return v = i, S_OK; }
};

class CCfgCodePage : public KObjectRoot, public IQnCfgCodePage {
public:
    LONG cp = 936;
    QN_BEGIN_INTERFACE_MAP(CCfgCodePage)
        QN_INTERFACE_ENTRY(IQnCfgCodePage)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCfgCodePage)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_CodePage(LONG* o) override { return o ? (*o = cp, S_OK) : E_POINTER; }
    HRESULT put_CodePage(LONG i) override { return cp = i, S_OK; }
};

}  // namespace qn::kernel::detail

namespace qn::kernel {
using namespace detail;
HRESULT CreateCfgDraft(IQnCfgDraft** o) { return make<CCfgDraft>(o); }
HRESULT CreateCfgInteractStyle(IQnCfgInteractStyle** o) { return make<CCfgInteractStyle>(o); }
HRESULT CreateCfgSwitch(IQnCfgSwitch** o) { return make<CCfgSwitch>(o); }
HRESULT CreateCfgSelect(IQnCfgSelect** o) { return make<CCfgSelect>(o); }
HRESULT CreateCfgUcsIcon(IQnCfgUcsIcon** o) { return make<CCfgUcsIcon>(o); }
HRESULT CreateCfgFileAttribute(IQnCfgFileAttribute** o) { return make<CCfgFileAttribute>(o); }
HRESULT CreateCfgGroupSelect(IQnCfgGroupSelect** o) { return make<CCfgGroupSelect>(o); }
HRESULT CreateCfgCodePage(IQnCfgCodePage** o) { return make<CCfgCodePage>(o); }
HRESULT CreateCfgColl(IQnCfgColl** o) { return make<CCfgColl>(o); }
HRESULT CreateMenuColl(IQnMenu** o) { return make<CMenuColl>(o); }
}  // namespace qn::kernel
