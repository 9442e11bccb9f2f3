/*
 * Compares display definitions by the texts they show and recolours those the caller picks. A
 * definition is first matched against a fixed table of kinds; its display data then fills a list
 * of texts, which is split into pieces, cleared of blanks, ordered by position and compared as
 * strings. Recolouring uses the same table to find a style's colour parts and hands the change to
 * one of two undo operations. Separate helpers translate colour codes, describe definitions, fit a
 * box to a rectangle and index definitions by identifier. Apart from constant tables, the only
 * state kept between calls is the apply flag.
 */
#include "clipboard/display_check.h"

#include <algorithm>
#include <cmath>

#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"
#include "qn/ui/resources.h"

namespace qn::clip {

namespace {

// The kind table stores the addresses of these constants, so they need static storage and cannot
// become locals.
constexpr GUID kIid7232 = QN_IID(IQnDbDispDef7232);
constexpr GUID kIid6612 = QN_IID(IQnDbDispDef6612);
constexpr GUID kIid6614 = QN_IID(IQnDbDispDef6614);
constexpr GUID kIid6613 = QN_IID(IQnDbDispDef6613);
constexpr GUID kIid6615 = QN_IID(IQnDbDispDef6615);
constexpr GUID kIid7229 = QN_IID(IQnDbDispDef7229);

// A successful query adds a reference, which is released at once: the answer is only yes or no and
// the caller's ownership does not change.
bool Answers(IUnknown* obj, const GUID& iid) {
    if (!obj) return false;
    IUnknown* p = nullptr;
    if (FAILED(obj->QueryInterface(iid, reinterpret_cast<void**>(&p))) || !p) return false;
    p->Release();
    return true;
}

std::wstring NameOf(IUnknown* obj) {
    qn::Bstr name;
    if (auto def = QueryTo<IQnDbDisplayDef>(obj)) def->get_Name(name.Out());
    return name.Str();
}

// The text must not be null; the callers test their query result first.
std::wstring TextString(IQnDbText* text) {
    qn::Bstr s;
    text->GetString(1, s.Out());
    return s.Str();
}

void AppendPieces(IQnDbText* text, IQnDbEntColl* pieces) {
    // The whole text is tested before its pieces are fetched, so an empty text contributes nothing
    // to the piece count that is compared later.
    if (TextString(text).empty()) return;
    ComPtr<IQnDbEntColl> own;
    if (SUCCEEDED(text->GetPieceColl(&own)) && own) pieces->AddTailColl(own);
}

// Only spaces and tabs are dropped before the test, so " - " counts as a dash, while "--" or "-5"
// is real text.
bool BlankOrDash(const std::wstring& s) {
    std::wstring t;
    for (wchar_t c : s)
        if (c != L' ' && c != L'\t') t += c;
    return t.empty() || t == L"-";
}

}  // namespace

const std::array<DisplayKindInfo, 6>& DisplayKinds() {
    // Row order decides the kind of an object that answers several of the interfaces. Only the
    // first parts entries of partProps are meaningful; the zeros after them are filler that the
    // recolouring loop does not reach.
    static const std::array<DisplayKindInfo, 6> kinds = {{
        {7232, &kIid7232, 3, {22, 19, 20, 0}, true},
        {6612, &kIid6612, 4, {2, 34, 3, 4}, false},
        {6614, &kIid6614, 4, {2, 24, 21, 3}, false},
        {6613, &kIid6613, 2, {2, 3, 0, 0}, true},
        {6615, &kIid6615, 4, {13, 2, 6, 9}, true},
        {7229, &kIid7229, 3, {2, 14, 13, 0}, false},
    }};
    return kinds;
}

int DisplayKindOf(IUnknown* obj) {
    const auto& kinds = DisplayKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (Answers(obj, *kinds[i].iid)) return static_cast<int>(i);
    return -1;
}

HRESULT CollectDisplayDefinitions(IQnDbObjColl* in, IQnDbObjColl** out) {
    // The result is cleared before anything can fail, so the caller finds null after a failed
    // creation. A null input is no error and gives an empty collection.
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IQnDbObjColl> found;
    HRESULT hr = CreateDbObjColl(&found);
    if (FAILED(hr)) return hr;
    if (in) {
        for (const ComPtr<IQnDbObject>& o : qn::Items(in))
            if (DisplayKindOf(o.Get()) >= 0) found->AddTail(o.Get(), nullptr);
    }
    *out = found.Detach();
    return S_OK;
}

// Null comes back only when the collection cannot be created; the other early exits return an
// empty list, which SameDisplayTexts takes as nothing to compare.
ComPtr<IQnDbObjColl> GetDisplayList(IQnDbEntity* entity) {
    ComPtr<IQnDbObjColl> list;
    if (FAILED(CreateDbObjColl(&list))) return nullptr;
    if (!entity || DisplayKindOf(entity) < 0) return list;
    ComPtr<IUnknown> data;
    if (SUCCEEDED(entity->GetDispData(&data)) && data)
        if (auto filler = QueryTo<IQnDispDataList>(data.Get())) filler->Fill(list);
    return list;
}

// Works in two passes: gather the pieces, then filter. The filter starts at the head of the whole
// collection, so blank pieces the caller had put in beforehand are removed too.
HRESULT CollectTextPieces(IQnDbObjColl* display, IQnDbEntColl* pieces) {
    if (!pieces) return E_POINTER;
    if (display) {
        for (const ComPtr<IQnDbObject>& item : qn::Items(display)) {
            if (auto text = QueryTo<IQnDbText>(item.Get())) {
                AppendPieces(text.Get(), pieces);
            } else if (auto ref = QueryTo<IQnDbBlockRef>(item.Get())) {
                ComPtr<IQnDbObjColl> inner;
                if (SUCCEEDED(ref->GetAttribColl(&inner)) && inner)
                    for (const ComPtr<IQnDbObject>& o : qn::Items(inner))
                        if (auto t = QueryTo<IQnDbText>(o.Get())) AppendPieces(t.Get(), pieces);
            }
        }
    }
    // Blank pieces and lone dashes say nothing about what the definition shows.
    POSITION pos = nullptr;
    pieces->GetHeadPosition(&pos);
    while (pos) {
        // The position is saved before GetNext moves on, so the removal hits the piece just read
        // while pos already stands on its successor.
        const POSITION at = pos;
        ComPtr<IQnDbObject> o;
        pieces->GetNext(&pos, &o);
        auto t = QueryTo<IQnDbText>(o.Get());
        if (t && BlankOrDash(TextString(t.Get()))) pieces->RemoveAt(at);
    }
    return S_OK;
}

std::vector<std::wstring> SortedTextStrings(IQnDbObjColl* texts) {
    struct Record {
        double x, y, z;
        std::wstring text;
    };
    std::vector<Record> records;
    if (texts) {
        for (const ComPtr<IQnDbObject>& o : qn::Items(texts)) {
            auto t = QueryTo<IQnDbText>(o.Get());
            if (!t) continue;
            // The corner starts at the origin, and a text without a box keeps it and is sorted
            // there.
            Record r{0, 0, 0, TextString(t.Get())};
            ComPtr<IBox> box;
            if (SUCCEEDED(t->GetBox(&box)) && box) box->GetMaxPosCoord(&r.x, &r.y, &r.z);
            records.push_back(std::move(r));
        }
    }
    // The same order as a bubble sort on (x descending, then y descending within the
    // tolerance) gives, but stable and n log n.
    std::vector<std::size_t> order(records.size());
    // Indices are sorted instead of records, which keeps the records in collection order for the
    // matching pass below.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Record &ra = records[a], &rb = records[b];
        if (std::fabs(ra.x - rb.x) >= 1e-10) return ra.x > rb.x;
        return ra.y > rb.y;
    });
    const double tol = CMT::GetTol();
    std::vector<std::wstring> out;
    for (std::size_t k : order) {
        const Record& key = records[k];
        // Each sorted text emits every text at its corner, itself included. Two texts A and B at
        // one corner therefore give A, B, A, B, and three give nine strings. Both sides of a
        // comparison are expanded alike.
        for (const Record& r : records)
            if (std::fabs(r.x - key.x) < tol && std::fabs(r.y - key.y) < tol && std::fabs(r.z - key.z) < tol)
                out.push_back(r.text);
    }
    return out;
}

// The corners only order the strings and are not compared themselves, so two displays that differ
// by a plain shift can still match. If either piece collection cannot be created, the answer is
// false, meaning different.
bool SameTextPieces(IQnDbObjColl* a, IQnDbObjColl* b) {
    auto piecesOf = [](IQnDbObjColl* display) {
        ComPtr<IQnDbEntColl> pieces;
        CreateKernelObject<IQnDbEntColl>(QNKINDLIST_DRAFT, DbKindEntityColl, nullptr, &pieces);
        if (pieces) CollectTextPieces(display, pieces);
        return pieces;
    };
    ComPtr<IQnDbEntColl> pa = piecesOf(a), pb = piecesOf(b);
    if (!pa || !pb) return false;
    LONG na = 0, nb = 0;
    pa->GetCount(&na);
    pb->GetCount(&nb);
    // The counts are taken after blanks and dashes are dropped, and unequal counts spare the
    // sorting.
    if (na != nb) return false;
    return SortedTextStrings(pa) == SortedTextStrings(pb);
}

bool SameDisplayTexts(IQnDbObject* a, IQnDbObject* b) {
    ComPtr<IQnDbObjColl> la = GetDisplayList(QueryTo<IQnDbEntity>(a).Get());
    LONG n = 0;
    if (la) la->GetCount(&n);
    // The test is one-sided: an empty a matches whatever b shows, so swapping the arguments can
    // change the answer.
    if (n == 0) return true;
    ComPtr<IQnDbObjColl> lb = GetDisplayList(QueryTo<IQnDbEntity>(b).Get());
    return SameTextPieces(la, lb);
}

bool SameScaledDefinition(IQnDbObject* a, IQnDbObject* b) {
    auto da = QueryTo<IQnDbDispDef7232>(a), db = QueryTo<IQnDbDispDef7232>(b);
    if (!da || !db) return false;
    auto scaleOf = [](IQnDbDispDef7232* d) {
        qn::Variant v;
        // A scale is accepted only with exactly S_OK and a double; any other outcome falls back to
        // 1, which leaves the value as it is.
        if (d->GetProperty(17, v.Out()) == S_OK && v->vt == VT_R8) return v->dblVal;
        return 1.0;
    };
    const double sa = scaleOf(da.Get()), sb = scaleOf(db.Get());
    double va = 0, vb = 0;
    da->get_Value(&va);
    db->get_Value(&vb);
    va = va / sa;
    vb = vb / sb / sa;
    return std::fabs(va - vb) < CMT::GetTol() && SameDisplayTexts(a, b);
}

LONG GetColorCode(IQnColor* color) {
    // A missing colour gives 0, the same code as black, so a caller that must tell them apart has
    // to test for null first.
    if (!color) return 0;
    VARIANT_BOOL v = VARIANT_FALSE;
    if (SUCCEEDED(color->IsByBlock(&v)) && v == VARIANT_TRUE) return -1;
    // The flag is reset before each question so that every test starts from false. The special
    // codes are negative and cannot collide with a 0x00BBGGRR value.
    v = VARIANT_FALSE;
    if (SUCCEEDED(color->IsByLayer(&v)) && v == VARIANT_TRUE) return -2;
    v = VARIANT_FALSE;
    if (SUCCEEDED(color->IsForeground(&v)) && v == VARIANT_TRUE) return -4;
    LONG rgb = 0;
    color->GetRGB(&rgb);
    return rgb;
}

HRESULT SetColorFromCode(IQnColor* color, LONG code) {
    if (!color) return E_POINTER;
    switch (code) {
    case -1: return color->SetByBlock();
    case -2: return color->SetByLayer();
    case -4: return color->SetForeground();
    // Any code without a case of its own, other negative numbers included, is passed on as an RGB
    // value.
    default: return color->SetRGB(code);
    }
}

LONG ColorCodeOfChoice(int index, LONG value) {
    switch (index) {
    case 0: return -2;
    case 1: return -1;
    case 7: return -4;
    // Only these rows use the value: row 3 with 255 gives 255, which is red, while row 7 gives -4
    // whatever the value is.
    default: return value;
    }
}

HRESULT ApplyColorToDefinition(IQnDbObject* definition, const VARIANT& newValue, IQnDbOptDisplayChange* change,
                               IQnDbOptModify* modify, IQnDbProperty* colorProp, LONG* modifyUsed,
                               LONG* changeUsed) {
    // Null pointers and a wrong variant type are refused before either operation is given
    // anything. The used flags are written only on success and not cleared here, so the caller
    // must set them to 0 beforehand.
    const int k = DisplayKindOf(definition);
    if (k < 0) return S_FALSE;
    const DisplayKindInfo& kind = DisplayKinds()[static_cast<std::size_t>(k)];
    auto def = QueryTo<IQnDbDisplayDef>(definition);
    if (!def) return S_FALSE;
    ComPtr<IQnDbSubObject> sub;
    def->GetStyle(&sub);
    auto style = QueryTo<IQnDispStyle>(sub.Get());
    if (!style) return E_FAIL;
    std::vector<bool> byBlock(static_cast<std::size_t>(kind.parts), true);
    bool allByBlock = true;
    for (int i = 0; i < kind.parts; ++i) {
        ComPtr<IQnColor> part;
        // Starting from true makes a part whose colour cannot be read count as by block, so the
        // copy keeps that part as it is.
        VARIANT_BOOL v = VARIANT_TRUE;
        if (SUCCEEDED(style->GetColorPart(i, &part)) && part) part->IsByBlock(&v);
        byBlock[static_cast<std::size_t>(i)] = v == VARIANT_TRUE;
        allByBlock = allByBlock && v == VARIANT_TRUE;
    }
    if (newValue.vt != VT_I4) return E_INVALIDARG;
    const LONG code = newValue.lVal;
    if (allByBlock) {
        // The parts follow the definition's own colour: that colour is what changes.
        if (!change || !colorProp) return E_POINTER;
        qn::Variant extended, old;
        colorProp->get_ExtendedData(extended.Out());
        colorProp->get_PropValue(old.Out());
        HRESULT hr = change->SetProperty(colorProp);
        if (SUCCEEDED(hr)) hr = change->AddChange(definition, *old, newValue, *extended, *extended);
        if (FAILED(hr)) return hr;
        if (changeUsed) *changeUsed = 1;
        return S_OK;
    }
    // Each operation is required only on its own path, so a null one is an error only when the
    // definition's parts call for it.
    if (!modify) return E_POINTER;
    ComPtr<IQnDbObject> copy;
    // The colours go onto a clone and the definition itself is not edited; the modify operation
    // receives both as the old and new state.
    HRESULT hr = definition->Clone(&copy);
    if (FAILED(hr)) return hr;
    auto copyDef = QueryTo<IQnDbDisplayDef>(copy.Get());
    ComPtr<IQnColor> color;
    hr = CreateColorObject(&color);
    if (FAILED(hr)) return hr;
    hr = SetColorFromCode(color, code);
    if (FAILED(hr)) return hr;
    qn::Variant colorValue = qn::Variant::FromUnknown(color.Get());
    // For kind 6613, with parts at properties 2 and 3, a style whose first part is by block gets
    // only property 3 set.
    for (int i = 0; i < kind.parts; ++i)
        if (!byBlock[static_cast<std::size_t>(i)]) copyDef->SetProperty(kind.partProps[static_cast<std::size_t>(i)], *colorValue);
    copyDef->ClearDispData();
    ComPtr<IQnAttribData> att;
    if (SUCCEEDED(copyDef->GetAttData(&att)) && att) {
        att->put_RGBColor(code);
        copyDef->SetAttData(att);
    }
    hr = modify->AddPair(definition, copy);
    if (FAILED(hr)) return hr;
    if (modifyUsed) *modifyUsed = 1;
    return S_OK;
}

std::wstring DescribeDefinition(IUnknown* obj) {
    enum class Name { First, Empty, Kind };
    struct Row {
        GUID iid;
        UINT stringId;
        Name name;
    };
    // The definition and style kinds the list knows, in the order they are asked.
    static const Row rows[] = {
        {qn::guid("{A782EC60-4839-4A0A-A3B9-05168ABC8880}"), 5221, Name::First},
        {qn::guid("{83166ECB-EC3F-41DA-9502-1C63B6FCC8E9}"), 5209, Name::First},
        {qn::guid("{6A152BDB-FF45-44FB-9BFE-4D6EA2047115}"), 6223, Name::First},
        {qn::guid("{4F94EDCB-8B62-4E7F-915A-D65BE2BE0938}"), 5189, Name::First},
        {qn::guid("{62238154-01FB-4385-A4B9-C03FEAACDB7A}"), 5189, Name::First},
        {qn::guid("{52387FA8-63DB-4EE8-8D4B-5D035C3B89DD}"), 6222, Name::First},
        {qn::guid("{BE58F001-F2C0-4121-B66A-CD9BC0ACBD6C}"), 5200, Name::First},
        {kIid6612, 6612, Name::Empty},
        {kIid6614, 6614, Name::Empty},
        {kIid6613, 6613, Name::Kind},
        {kIid6615, 6615, Name::Kind},
        {kIid7229, 7229, Name::Empty},
        {qn::guid("{88bb13fc-2e2d-4600-bbf7-e0ee4af48ebd}"), 5215, Name::Kind},
        {qn::guid("{e7ebbb77-4d0d-4b8d-9b4e-07b55ddcef16}"), 5202, Name::Kind},
        {qn::guid("{B0C74FB2-C96B-4102-B010-789776B2EC82}"), 5222, Name::Kind},
        {qn::guid("{D8BE8241-2D5F-4523-9382-3215E3DB2A5E}"), 5219, Name::Kind},
        {qn::guid("{C88A1E82-F12C-4B56-908F-431658DA9C65}"), 5224, Name::Kind},
        {qn::guid("{B9F0F533-217B-4973-B708-CBCA3B85B7C0}"), 5206, Name::Kind},
        {qn::guid("{AD3DC298-54D3-460D-BD98-11C588A70D83}"), 7230, Name::Kind},
        {qn::guid("{E2368B89-5FA9-4D5A-B227-C8BEE1A1402F}"), 5218, Name::Kind},
        {qn::guid("{2625E87C-DD55-4F06-A845-9169DB4DD7AD}"), 5207, Name::Kind},
        {qn::guid("{D2268B2E-A1E7-4B16-92D8-269105866357}"), 5216, Name::Kind},
        {qn::guid("{B5F6A2DF-B97B-4E2E-9ABE-44A94F2D054C}"), 5208, Name::Kind},
        {qn::guid("{a1aa0633-58b2-437d-9ea8-46c8298eba92}"), 7231, Name::Kind},
        {kIid7232, 7232, Name::Kind},
    };
    // The first interface answered decides the text, so a row for a more general interface must
    // stand after the more specific ones.
    for (const Row& row : rows) {
        if (!Answers(obj, row.iid)) continue;
        std::wstring kindText;
        {
            // The inner block ends the guard's scope as soon as the string is loaded, before the
            // object is asked for its name.
            qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
            kindText = qn::ui::LoadResString(row.stringId);
        }
        // First and Kind both append the name; only Empty leaves it out, giving the kind and a
        // bare colon. For the six display kinds this agrees with listsName in DisplayKinds(),
        // which is not read here, so a change must be made in both places.
        const std::wstring name = row.name == Name::Empty ? std::wstring() : NameOf(obj);
        return kindText + L": " + name;
    }
    return {};
}

bool FitBoxToAspect(const RECT& rect, IBox* box) {
    if (!box) return false;
    double x0, y0, z0, x1, y1, z1;
    if (FAILED(box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1))) return false;
    const double w = x1 - x0, h = y1 - y0;
    if (w < 1e-7 || h < 1e-7) return false;
    // The height is bottom minus top, so the rectangle must have y running downwards; a flipped
    // one is refused like an empty one.
    const double rw = rect.right - rect.left, rh = rect.bottom - rect.top;
    if (rw <= 0 || rh <= 0) return false;
    const double aspect = rw / rh;
    double W, H;
    if (w / h > aspect) {
        W = 1.05 * w;
        H = W / aspect;
    } else {
        H = 1.05 * h;
        W = H * aspect;
    }
    // The growth is split evenly, which keeps the centre. A 100 by 50 box in a square rectangle
    // becomes 105 by 105, with dx 2.5 and dy 27.5; z is unchanged.
    const double dx = (W - w) / 2, dy = (H - h) / 2;
    box->SetMaxPosCoord(x1 + dx, y1 + dy, z1);
    box->SetMinPosCoord(x0 - dx, y0 - dy, z0);
    return true;
}

// The index is a snapshot: it holds a reference to each definition for its own lifetime and does
// not see definitions added to the collection later.
DefinitionsById::DefinitionsById(IQnDbObjColl* definitions) {
    if (!definitions) return;
    for (const ComPtr<IQnDbObject>& d : qn::Items(definitions)) {
        LONG pid = 0;
        d->GetPID(&pid);
        byPid_[pid].push_back(d);
    }
}

const std::vector<ComPtr<IQnDbObject>>& DefinitionsById::Find(LONG pid) const {
    // A shared empty vector lets an unknown identifier return a reference too. A found vector
    // belongs to the index, so the result must not be used after the index is gone.
    static const std::vector<ComPtr<IQnDbObject>> none;
    auto it = byPid_.find(pid);
    return it == byPid_.end() ? none : it->second;
}

// Callers read and write through the reference, so a choice made in one paste holds for the next
// until the process ends.
int& DisplayApplyFlag() {
    static int flag = 1;
    return flag;
}

}  // namespace qn::clip
