// The host's tool services: point, pick, select, angle, length, point-and-pick and
// grip drag. Each is a command that waits for input items from the host.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "qn/cmdkernel/comimpl.h"
#include "qn/cmdkernel/host.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/group.h"
#include "hit.h"

namespace qn::cmd {

// The object nearest to a point on the drawing's current sheet, within a tolerance.
ComPtr<IQnDbObject> HitTestEntity(IQnDataBase* db, double x, double y, double tol, std::wstring* why) {
    // The way to the objects runs from the drawing to its current sheet, that sheet's block and
    // the block's collection. The test below covers a gap anywhere in this chain, as well as a box
    // that could not be made.
    auto draft = QueryTo<IQnDbDraft>(db);
    ComPtr<IQnDbPaper> paper;
    if (draft) draft->GetCurPaper(&paper);
    ComPtr<IQnDbBlockDef> space;
    if (paper) paper->get_SpaceBlock(&space);
    auto objs = QueryTo<IQnDbObjColl>(space.Get());
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> bu;
    if (list) list->CreateSupportObject(SupportKindBox, nullptr, &bu);
    auto box = QueryTo<IBox>(bu.Get());
    if (!objs || !box) {
        *why = L"the drawing has no current sheet to pick from";
        return nullptr;
    }
    // A square of twice the tolerance around the point, with a height range so large that z does
    // not matter. At x = 10 with tolerance 0.5 it spans 9.5 to 10.5.
    box->SetMinPosCoord(x - tol, y - tol, -1e300);
    box->SetMaxPosCoord(x + tol, y + tol, 1e300);
    ComPtr<IQnDbObject> best;
    double bestDist = 0;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(objs, QNSTATUS_LIVE)) {
        if (!o) break;
        VARIANT_BOOL hit = VARIANT_FALSE;
        // Starts at the tolerance, so an object that reports a hit and leaves the distance alone
        // counts as lying at the edge.
        double d = tol;
        // The comparison is strict, so of two objects at equal distance the earlier one in the
        // collection wins.
        if (SUCCEEDED(o->IsIntWithBox(nullptr, box, &hit, &d)) && hit && (!best || d < bestDist)) {
            best = o;
            bestDist = d;
        }
    }
    if (!best) *why = L"no object lies at the point";
    return best;
}

namespace {

ComPtr<IXYZ> MakePoint(double x, double y, double z) {
    // Points come from the class factory. The result is null when the factory or the object is not
    // to be had, and the tools test for that before they accept an input.
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (!list) return nullptr;
    ComPtr<IUnknown> u;
    if (FAILED(list->CreateSupportObject(SupportKindPoint, nullptr, &u)) || !u) return nullptr;
    auto p = QueryTo<IXYZ>(u.Get());
    if (p) p->PutXYZ(x, y, z);
    return p;
}
HRESULT CopyPoint(IXYZ* src, IXYZ** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // No point yet is S_FALSE with a null out pointer, which SUCCEEDED lets through, so callers
    // have to look at the pointer. Otherwise they get a clone and cannot alter the tool's own
    // point.
    if (!src) return S_FALSE;
    return src->Clone(out);
}
// A list of interface ids in registry form.
class CIIDFilter : public ComObjectRoot, public IQnIIDFilter {
public:
    QN_BEGIN_INTERFACE_MAP(CIIDFilter)
        QN_INTERFACE_ENTRY(IQnIIDFilter)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT Add(BSTR iid) override {
        IID id;
        // The text is parsed when it is added, so a malformed id is refused here and Matches works
        // on binary ids.
        if (!iid || FAILED(IIDFromString(iid, &id))) return E_INVALIDARG;
        return qn::ComGuard([&] { ids.push_back(id); });
    }
    HRESULT GetCount(LONG* n) override { return n ? (*n = static_cast<LONG>(ids.size()), S_OK) : E_POINTER; }
    HRESULT GetAt(LONG i, BSTR* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (i < 0 || static_cast<std::size_t>(i) >= ids.size()) return E_INVALIDARG;
        return qn::ComGuard([&] { return qn::Bstr::CopyOut(GuidToString(ids[static_cast<std::size_t>(i)]), out); });
    }
    HRESULT RemoveAll() override {
        ids.clear();
        return S_OK;
    }
    // True when the object answers one of the ids.
    bool Matches(IUnknown* obj) const {
        // A match means that QueryInterface succeeds, so a base interface's id covers objects of
        // many kinds. An empty list or a null object matches nothing.
        for (const IID& id : ids) {
            ComPtr<IUnknown> q;
            if (obj && SUCCEEDED(obj->QueryInterface(id, q.ReleaseAndGetVoid())) && q) return true;
        }
        return false;
    }
    std::vector<IID> ids;
};

ComPtr<ComObject<CIIDFilter>> NewFilter() {
    ComObject<CIIDFilter>* f = nullptr;
    // A failed creation gives null: GetFilter then reports E_OUTOFMEMORY and PassesFilters treats
    // the list as absent.
    if (FAILED(CreateComObject(&f))) return nullptr;
    return ComPtr<ComObject<CIIDFilter>>::Adopt(f);
}

// Accepted (when that list is on and not empty) and not refused (when that list is on).
bool PassesFilters(IUnknown* obj, CIIDFilter* accept, bool acceptOn, CIIDFilter* refuse, bool refuseOn,
                   std::wstring* why) {
    // An empty accept list accepts everything. The refuse list is tested afterwards, so an object
    // on both lists is refused.
    if (acceptOn && accept && !accept->ids.empty() && !accept->Matches(obj)) {
        *why = L"the object is none of the kinds the service accepts";
        return false;
    }
    if (refuseOn && refuse && refuse->Matches(obj)) {
        *why = L"the object is of a kind the service refuses";
        return false;
    }
    return true;
}

// Where along a curve (its parameter, 0 at the start to 1 at the end, as GetPtAtParam
// takes it) the point nearest to (x, y) lies: the curve sampled at its parameters, the
// nearest place on the sampled polyline, its parameter interpolated. 0.0 when the curve
// gives no points.
double CurveParamAt(IGeCurve* curve, double x, double y) {
    constexpr int kSamples = 256;
    ComPtr<IXYZ> at = MakePoint(x, y, 0), foot;
    double fx = x, fy = y, z = 0;
    // The curve's own perpendicular point is the better place to search from; when the curve gives
    // none, the picked point itself stays in use.
    if (at && SUCCEEDED(curve->GetPerpPt(at, &foot)) && foot) foot->GetXYZ(&fx, &fy, &z);
    double best = 0.0, bestDist = HUGE_VAL, px = 0, py = 0;
    for (int i = 0; i <= kSamples; ++i) {
        ComPtr<IXYZ> p;
        double qx = 0, qy = 0;
        // One sample that fails gives up the whole search, since a gap would join two points that
        // are not neighbours on the curve.
        if (FAILED(curve->GetPtAtParam(static_cast<double>(i) / kSamples, &p)) || !p) return 0.0;
        p->GetXYZ(&qx, &qy, &z);
        if (i > 0) {
            const double dx = qx - px, dy = qy - py, len2 = dx * dx + dy * dy;
            // The foot projected on the span as a fraction of its length: for a span from (0, 0)
            // to (10, 0) and a foot at (4, 3) it is 40 / 100 = 0.4. Two samples at one place give
            // length 0 and are taken at their start.
            double s = len2 > 0 ? ((fx - px) * dx + (fy - py) * dy) / len2 : 0.0;
            // Held to the span's ends, so that the distance is to the span and not to the endless
            // line through it.
            s = std::clamp(s, 0.0, 1.0);
            const double d = std::hypot(px + s * dx - fx, py + s * dy - fy);
            // Span i runs from sample i - 1 to sample i. With i = 65 and s = 0.5 the parameter is
            // 64.5 / 256, about 0.252. On equal distances the earlier span is kept.
            if (d < bestDist) bestDist = d, best = (i - 1 + s) / kSamples;
        }
        px = qx, py = qy;
    }
    return best;
}

// Common part of every tool service.
template <class Itf>
class ToolBase : public ComObjectRoot, public CQnCmdImplStd, public IQnCommand, public IQnTarget, public Itf,
                 public IQnToolInput {
public:
    QN_CMD_FORWARD_COMMAND(CQnCmdImplStd)
    Qarn::ERR OnExecute() override { return Qarn::ERR_OK; }  // waits for input

    HRESULT TakeInput(const Input* in, BSTR* error) override {
        if (!in) return E_POINTER;
        // The input path crosses a COM boundary, so exceptions from a tool's code, such as failed
        // allocations, are turned into an HRESULT here.
        return qn::ComGuard([&] { return TakeOne(in, error); });
    }
    HRESULT TakeOne(const Input* in, BSTR* error) {
        // The checks go from general to particular: an ended service refuses everything, Esc and
        // interrupt end any tool, a move is passed to Track, and what is left goes to the tool's
        // Take. A refused input does not end the service, so the host can offer another.
        if (!IsRunning()) return Fail(error, L"the service has ended");
        if (in->kind == Input::Esc) {
            FinishWith(QNEXESTATE_END_ESC, 0);
            return S_OK;
        }
        if (in->kind == Input::Interrupt) {
            FinishWith(QNEXESTATE_END_INTERRUPT, 0);
            return S_OK;
        }
        if (in->kind == Input::Move) {   // the service goes on waiting
            Track(*in);
            return S_OK;
        }
        std::wstring why;
        // A tool may refuse without giving a reason, and the sentence is then built from its
        // names: "the pick service takes a pick, not a length".
        if (!Take(*in, &why)) {
            if (why.empty())
                why = std::wstring(L"the ") + Name() + L" takes " + Accepts() + L", not " + InputKindName(in->kind);
            return Fail(error, why);
        }
        // Finishing comes after Take has stored the result, so whoever hears of the end can read
        // it through the getters.
        FinishWith(QNEXESTATE_END_NORMAL, 0);
        return S_OK;
    }
    HRESULT GetAcceptedInput(BSTR* text) override { return qn::Bstr::CopyOut(Accepts(), text); }

protected:
    // Returns true once the input is accepted and stored, which ends the service. On false, a
    // reason left in why is passed on; an empty one gets the general sentence from TakeOne.
    virtual bool Take(const Input& in, std::wstring* why) = 0;
    // The cursor moved (Input::Move); services that show no drag let it pass.
    virtual void Track(const Input&) {}
    virtual const wchar_t* Name() const = 0;
    virtual const wchar_t* Accepts() const = 0;
    static HRESULT Fail(BSTR* error, const std::wstring& why) {
        if (error) qn::Bstr::CopyOut(why, error);  // E_INVALIDARG whether or not the words fit in memory
        return E_INVALIDARG;
    }
    IQnDataBase* Db() { return GetDataBase(); }
};

// The interface map shared by the tools. IDispatch can be reached through more than one base, so
// the entry names IQnCommand as the path to take.
#define QN_TOOL_MAP(Class, Itf)                          \
    QN_BEGIN_INTERFACE_MAP(Class)                        \
        QN_INTERFACE_ENTRY(IQnCommand)                   \
        QN_INTERFACE_ENTRY(IQnTarget)                    \
        QN_INTERFACE_ENTRY(Itf)                          \
        QN_INTERFACE_ENTRY(IQnToolInput)                 \
        QN_INTERFACE_ENTRY2(IDispatch, IQnCommand)       \
    QN_END_INTERFACE_MAP()

// --- point -------------------------------------------------------------------------
class CPointTool : public ToolBase<IQnPointTool> {
public:
    QN_TOOL_MAP(CPointTool, IQnPointTool)
    HRESULT GetPoint(IXYZ** p) override { return CopyPoint(point_, p); }
    HRESULT SetInputOption(LONG o) override { option_ = o; return S_OK; }
    HRESULT GetInputOption(LONG* o) override { return o ? (*o = option_, S_OK) : E_POINTER; }
    // The tool keeps a clone, so later changes to the caller's point have no effect on it; null
    // removes the base point.
    HRESULT SetBasePoint(IXYZ* b) override { return b ? b->Clone(&base_) : (base_ = nullptr, S_OK); }
    HRESULT GetBasePoint(IXYZ** b) override { return CopyPoint(base_, b); }

protected:
    bool Take(const Input& in, std::wstring*) override {
        if (in.kind != Input::Point) return false;
        point_ = MakePoint(in.x, in.y, in.z);
        return point_ != nullptr;
    }
    // While the user drags, the point getter gives the cursor point.
    void Track(const Input& in) override { point_ = MakePoint(in.x, in.y, in.z); }
    const wchar_t* Name() const override { return L"point service"; }
    const wchar_t* Accepts() const override { return L"a point"; }

private:
    ComPtr<IXYZ> point_, base_;
    LONG option_ = 1;
};

// --- pick --------------------------------------------------------------------------
class CPickTool : public ToolBase<IQnPickTool> {
public:
    QN_TOOL_MAP(CPickTool, IQnPickTool)
    CPickTool() : accept_(NewFilter()), refuse_(NewFilter()) {}
    HRESULT GetFilter(LONG list, IQnIIDFilter** f) override {
        if (!f) return E_POINTER;
        *f = nullptr;
        // The caller gets the live filter with a reference of its own: ids added to it later take
        // part in the next Take.
        if (list == QNPICKFILTER_ACCEPT) return accept_ ? (*f = accept_.Get(), (*f)->AddRef(), S_OK) : E_OUTOFMEMORY;
        if (list == QNPICKFILTER_REFUSE) return refuse_ ? (*f = refuse_.Get(), (*f)->AddRef(), S_OK) : E_OUTOFMEMORY;
        return E_INVALIDARG;
    }
    HRESULT SetFilterSwitch(LONG list, LONG on) override {
        if (list == QNPICKFILTER_ACCEPT) acceptOn_ = on != 0;
        else if (list == QNPICKFILTER_REFUSE) refuseOn_ = on != 0;
        else return E_INVALIDARG;
        return S_OK;
    }
    HRESULT SetActive(LONG on) override { active_ = on != 0; return S_OK; }
    HRESULT GetPickedObject(IQnOptPath*, IQnDbObject** o) override { return picked_.CopyTo(o); }
    HRESULT GetPickedObjects(IQnDbObjColl** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> u;
        // A new collection is made for each call, holding the picked object or nothing, so the
        // caller may change it freely.
        if (!list || FAILED(list->CreateDbObject(DbKindObjColl, nullptr, &u)) || !u) return E_UNEXPECTED;
        auto c = QueryTo<IQnDbObjColl>(u.Get());
        if (!c) return E_NOINTERFACE;
        if (picked_) c->AddTail(picked_, nullptr);
        *out = c.Detach();
        return S_OK;
    }
    HRESULT GetPickPoint(IXYZ** p) override { return CopyPoint(point_, p); }
    HRESULT GetPickParam(double* v) override { return v ? (*v = param_, S_OK) : E_POINTER; }
    HRESULT GetMatrix(IMatrix** m) override {
        if (!m) return E_POINTER;
        *m = nullptr;
        // A pick carries no matrix: the out pointer is null and the code is S_FALSE, not an error.
        return S_FALSE;
    }
    // Half the side of the hit-test box, in drawing units; used for picks at a point and not for
    // objects handed over directly.
    double tolerance = 0.5;

protected:
    bool Take(const Input& in, std::wstring* why) override {
        if (in.kind != Input::PickObject && in.kind != Input::PickAt) return false;
        // An inactive service refuses the pick but goes on running, so it can be switched on
        // again.
        if (!active_) {
            *why = L"the pick service is not active";
            return false;
        }
        ComPtr<IQnDbObject> obj = in.object;
        // Stays null when the object was handed over directly; such a pick has no point, and its
        // parameter stays 0.
        ComPtr<IXYZ> at;
        if (in.kind == Input::PickAt) {
            obj = HitTestEntity(Db(), in.x, in.y, tolerance, why);
            if (!obj) return false;
            at = MakePoint(in.x, in.y, 0);
        }
        if (!obj) {
            *why = L"no object given";
            return false;
        }
        // The filters see the nearest object alone: when it is refused, the pick fails, and an
        // acceptable object a little further off is not tried.
        if (!PassesFilters(obj, accept_.Get(), acceptOn_, refuse_.Get(), refuseOn_, why)) return false;
        // Stored after the last refusal, so a refused pick leaves the earlier result in place.
        picked_ = obj;
        point_ = at;
        // A curve picked at a point: where along it the pick lies.
        param_ = 0.0;
        if (auto curve = QueryTo<IGeCurve>(obj.Get()); curve && at) param_ = CurveParamAt(curve, in.x, in.y);
        return true;
    }
    const wchar_t* Name() const override { return L"pick service"; }
    const wchar_t* Accepts() const override { return L"a pick"; }

private:
    ComPtr<ComObject<CIIDFilter>> accept_, refuse_;
    bool acceptOn_ = true, refuseOn_ = true, active_ = true;
    ComPtr<IQnDbObject> picked_;
    ComPtr<IXYZ> point_;
    double param_ = 0.0;
};

// --- select ------------------------------------------------------------------------
class CSelectEntry : public ComObjectRoot, public IQnSelectFilterEntry {
public:
    QN_BEGIN_INTERFACE_MAP(CSelectEntry)
        QN_INTERFACE_ENTRY(IQnSelectFilterEntry)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT put_AcceptedIID(BSTR s) override { return Set(s, &accepted, &hasAccepted); }
    HRESULT put_ExcludedIID(BSTR s) override { return Set(s, &excluded, &hasExcluded); }
    HRESULT put_OptionD(VARIANT_BOOL v) override { optionD = v; return S_OK; }
    HRESULT put_OptionE(VARIANT_BOOL v) override { optionE = v; return S_OK; }
    HRESULT get_Kind(LONG* k) override { return k ? (*k = kind, S_OK) : E_POINTER; }
    HRESULT get_AcceptedIID(BSTR* s) override { return Get(accepted, hasAccepted, s); }
    HRESULT get_ExcludedIID(BSTR* s) override { return Get(excluded, hasExcluded, s); }
    LONG kind = 1;
    IID accepted{}, excluded{};
    // These tell an id that was set from one that was not; Passes skips the ones that were not
    // set.
    bool hasAccepted = false, hasExcluded = false;
    VARIANT_BOOL optionD = VARIANT_FALSE, optionE = VARIANT_FALSE;

private:
    static HRESULT Set(BSTR s, IID* id, bool* has) {
        IID v;
        // Parsed into a local, so malformed text leaves the id set earlier and its flag untouched.
        if (!s || FAILED(IIDFromString(s, &v))) return E_INVALIDARG;
        *id = v;
        *has = true;
        return S_OK;
    }
    static HRESULT Get(const IID& id, bool has, BSTR* s) {
        if (!s) return E_POINTER;
        *s = nullptr;
        // An id that was not set is reported as success with a null string.
        if (!has) return S_OK;
        return qn::ComGuard([&] { return qn::Bstr::CopyOut(GuidToString(id), s); });
    }
};

class CSelectConfig : public ComObjectRoot, public IQnSelectToolConfig {
public:
    QN_BEGIN_INTERFACE_MAP(CSelectConfig)
        QN_INTERFACE_ENTRY(IQnSelectToolConfig)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_Option(LONG* v) override { return v ? (*v = value, S_OK) : E_POINTER; }
    HRESULT put_Option(LONG v) override { value = v; return S_OK; }
    LONG value = 1;
};

class CSelectTool : public ToolBase<IQnSelectTool> {
public:
    QN_TOOL_MAP(CSelectTool, IQnSelectTool)
    CSelectTool() {
        for (auto& c : configs_) {
            ComObject<CSelectConfig>* p = nullptr;
            // A configuration that could not be created leaves its slot null, and GetConfiguration
            // then answers for it as for an index out of range.
            if (SUCCEEDED(CreateComObject(&p))) c = ComPtr<ComObject<CSelectConfig>>::Adopt(p);
        }
    }
    HRESULT AddFilterEntry(LONG kind, IQnSelectFilterEntry** entry) override {
        if (!entry) return E_POINTER;
        *entry = nullptr;
        if (kind != 1 && kind != 2) return E_INVALIDARG;
        ComObject<CSelectEntry>* e = nullptr;
        HRESULT hr = CreateComObject(&e);
        if (FAILED(hr)) return hr;
        auto held = ComPtr<ComObject<CSelectEntry>>::Adopt(e);
        e->kind = kind;
        // The list takes a reference of its own and Detach hands the first one to the caller, so
        // ids the caller sets later on the entry are seen by Passes. A new entry has no ids and so
        // restricts nothing.
        hr = qn::ComGuard([&] { entries_.push_back(held); });
        if (FAILED(hr)) return hr;
        *entry = held.Detach();
        return S_OK;
    }
    HRESULT put_OptionA(VARIANT_BOOL v) override { optionA = v; return S_OK; }
    // The collection belongs to the caller: Take empties and refills it when a selection is
    // accepted. Null means that no list of objects is wanted.
    HRESULT SetResultColl(IQnDbObjColl* c) override { result_ = c; return S_OK; }
    HRESULT put_OptionB(LONG v) override { optionB = v; return S_OK; }
    HRESULT put_OptionC(VARIANT_BOOL v) override { optionC = v; return S_OK; }
    HRESULT SetGroupColl(IQnDbObjColl* c) override { groups_ = c; return S_OK; }
    HRESULT GetConfiguration(LONG i, IQnSelectToolConfig** c) override {
        if (!c) return E_POINTER;
        *c = nullptr;
        if (i < 0 || i > 1 || !configs_[i]) return E_INVALIDARG;
        *c = configs_[i].Get();
        (*c)->AddRef();
        return S_OK;
    }
    HRESULT GetResultColl(IQnDbObjColl** c) override { return result_.CopyTo(c); }
    VARIANT_BOOL optionA = VARIANT_FALSE, optionC = VARIANT_FALSE;
    LONG optionB = 0;

protected:
    bool Take(const Input& in, std::wstring* why) override {
        if (in.kind != Input::Select && in.kind != Input::PickObject) return false;
        // A single picked object is added to the list, so that both kinds of input go through the
        // same filter.
        std::vector<ComPtr<IQnDbObject>> objs = in.objects;
        if (in.kind == Input::PickObject && in.object) objs.push_back(in.object);
        // Reading the groups walks the members of all of them, so it is done only when the group
        // list is wanted or option C lets a group decide.
        const bool wantGroups = groups_ || optionC != VARIANT_FALSE;
        const GroupIndex index = wantGroups ? IndexGroups() : GroupIndex{};
        // An object outside any group needs a list for the reference below to bind to; this shared
        // empty one serves and avoids a copy.
        static const std::vector<ComPtr<IQnDbObject>> kNone;
        std::vector<ComPtr<IQnDbObject>> taken, groupsTaken;
        std::unordered_set<IQnDbObject*> groupsSeen;
        for (auto& o : objs) {
            if (!o) continue;
            auto found = index.find(o.Get());
            const auto& groups = found == index.end() ? kNone : found->second;
            if (!Passes(o, groups)) continue;
            taken.push_back(o);
            // Each group is listed once, in the order first met: with A in G1 and B in G1 and G2,
            // the list is G1, G2. Groups of refused objects are not added.
            for (auto& g : groups)
                if (groupsSeen.insert(g.Get()).second) groupsTaken.push_back(g);
        }
        // A selection with no objects at all is accepted and empties the collections; one whose
        // objects were all refused is an error, and the service goes on waiting.
        if (!objs.empty() && taken.empty()) {
            *why = L"the select service's filter refuses every object given";
            return false;
        }
        // The caller's collections are cleared only past the refusal above, so a refused selection
        // leaves their earlier contents.
        if (result_) {
            result_->RemoveAll();
            for (auto& o : taken) result_->AddTail(o, nullptr);
        }
        if (groups_) {
            groups_->RemoveAll();
            for (auto& g : groupsTaken) groups_->AddTail(g, nullptr);
        }
        return true;
    }
    const wchar_t* Name() const override { return L"select service"; }
    const wchar_t* Accepts() const override { return L"a selection"; }

private:
    static bool Answers(IUnknown* o, const IID& id) {
        ComPtr<IUnknown> q;
        return o && SUCCEEDED(o->QueryInterface(id, q.ReleaseAndGetVoid())) && q;
    }
    // An object passes when it answers none of the excluded ids and, when entries accept
    // ids, answers one of them (with option C, or through one of its groups).
    bool Passes(IQnDbObject* o, const std::vector<ComPtr<IQnDbObject>>& groups) const {
        // The loop does not stop at the first acceptance, since a later entry may still exclude
        // the object. If entry 1 accepts it and entry 2 excludes it, the object is refused.
        bool accepting = false, accepted = false;
        for (auto& e : entries_) {
            if (e->hasExcluded && Answers(o, e->excluded)) return false;
            if (!e->hasAccepted) continue;
            accepting = true;
            if (Answers(o, e->accepted)) accepted = true;
            // Groups can help an object to be accepted, but an excluded id is tested on the object
            // alone.
            if (optionC != VARIANT_FALSE)
                for (auto& g : groups) accepted = accepted || Answers(g, e->accepted);
        }
        // When no entry names an accepted id, whatever was not excluded passes.
        return !accepting || accepted;
    }
    // Every member of a live group of the drawing's group manager, with the groups that
    // list it in the manager's order: read once a selection, so that a pick costs the
    // members of all groups once rather than once an object.
    using GroupIndex = std::unordered_map<IQnDbObject*, std::vector<ComPtr<IQnDbObject>>>;
    GroupIndex IndexGroups() {
        GroupIndex index;
        auto draft = QueryTo<IQnDbDraft>(Db());
        ComPtr<IQnDbObjMgr> mgr;
        // A drawing without a group manager gives an empty index, and its objects then count as
        // being in no group.
        if (!draft || FAILED(draft->GetGroupMgr(&mgr)) || !mgr) return index;
        for (const ComPtr<IQnDbObject>& g : qn::StatusItems(mgr, QNSTATUS_LIVE)) {
            auto group = QueryTo<IQnDbGroup>(g.Get());
            ComPtr<IQnDbObjColl> members;
            if (!group || FAILED(group->get_Members(&members)) || !members) continue;
            for (const ComPtr<IQnDbObject>& m : qn::Items(members)) {
                auto& listed = index[m.Get()];
                // One group's members are read together, so looking at the last listed group is
                // enough to keep a member named twice from listing it twice.
                if (listed.empty() || listed.back().Get() != g.Get()) listed.push_back(g);
            }
        }
        return index;
    }
    std::vector<ComPtr<ComObject<CSelectEntry>>> entries_;
    ComPtr<IQnDbObjColl> result_, groups_;
    ComPtr<ComObject<CSelectConfig>> configs_[2];
};

// --- angle -------------------------------------------------------------------------
class CAngleTool : public ToolBase<IQnAngleTool> {
public:
    QN_TOOL_MAP(CAngleTool, IQnAngleTool)
    HRESULT GetCurrentPoint(IXYZ** p) override { return CopyPoint(point_, p); }
    HRESULT SetBasePoint(IXYZ* b) override { return b ? b->Clone(&base_) : (base_ = nullptr, S_OK); }
    HRESULT GetInputKind(LONG* k) override { return k ? (*k = kind_, S_OK) : E_POINTER; }
    HRESULT GetAngle(double* a) override { return a ? (*a = angle_, S_OK) : E_POINTER; }

protected:
    bool Take(const Input& in, std::wstring*) override {
        if (in.kind == Input::Angle) {
            // The kind tells the caller where the angle came from: 1 for a value given directly, 2
            // for one measured to a point, 0 while nothing has been accepted.
            kind_ = 1;
            angle_ = in.value;
            return true;
        }
        if (in.kind == Input::Point) {
            kind_ = 2;
            point_ = MakePoint(in.x, in.y, in.z);
            double bx = 0, by = 0, bz = 0;
            if (base_) base_->GetXYZ(&bx, &by, &bz);
            // Measured in the xy plane from the base point, or from the origin without one, in
            // radians from -pi to pi. Base (1, 1) and point (1, 3) give atan2(2, 0), about 1.571.
            angle_ = std::atan2(in.y - by, in.x - bx);
            return point_ != nullptr;
        }
        return false;
    }
    // While the user drags, the current point is the cursor's.
    void Track(const Input& in) override { point_ = MakePoint(in.x, in.y, in.z); }
    const wchar_t* Name() const override { return L"angle service"; }
    const wchar_t* Accepts() const override { return L"an angle or a point"; }

private:
    ComPtr<IXYZ> point_, base_;
    LONG kind_ = 0;
    double angle_ = 0;
};

// --- length ------------------------------------------------------------------------
class CLengthTool : public ToolBase<IQnLengthTool> {
public:
    QN_TOOL_MAP(CLengthTool, IQnLengthTool)
    HRESULT GetCurrentPoint(IXYZ** p) override { return CopyPoint(point_, p); }
    HRESULT GetInputKind(LONG* k) override { return k ? (*k = kind_, S_OK) : E_POINTER; }
    HRESULT GetLength(double* v) override { return v ? (*v = length_, S_OK) : E_POINTER; }
    HRESULT SetSwitch1(LONG on) override { switches[0] = on; return S_OK; }
    HRESULT SetSwitch2(LONG on) override { switches[1] = on; return S_OK; }
    HRESULT SetSwitch3(LONG on) override { switches[2] = on; return S_OK; }
    HRESULT SetBasePoint(IXYZ* b) override { return b ? b->Clone(&base_) : (base_ = nullptr, S_OK); }
    LONG switches[3] = {1, 1, 1};

protected:
    bool Take(const Input& in, std::wstring*) override {
        if (in.kind == Input::Length) {
            // As in the angle service: 1 for a value given directly, 2 for a distance to a point,
            // 0 before either.
            kind_ = 1;
            length_ = in.value;
            return true;
        }
        if (in.kind == Input::Point) {
            kind_ = 2;
            point_ = MakePoint(in.x, in.y, in.z);
            double bx = 0, by = 0, bz = 0;
            if (base_) base_->GetXYZ(&bx, &by, &bz);
            // The distance in the xy plane from the base point, or from the origin when there is
            // none; z is left out. Base (1, 1) and point (4, 5) give 5.
            length_ = std::hypot(in.x - bx, in.y - by);
            return point_ != nullptr;
        }
        return false;
    }
    const wchar_t* Name() const override { return L"length service"; }
    const wchar_t* Accepts() const override { return L"a length or a point"; }

private:
    ComPtr<IXYZ> point_, base_;
    LONG kind_ = 0;
    double length_ = 0;
};

// --- point and pick ----------------------------------------------------------------
class CPointAndPickTool : public ToolBase<IQnPointAndPickTool> {
public:
    QN_TOOL_MAP(CPointAndPickTool, IQnPointAndPickTool)
    CPointAndPickTool() : accept_(NewFilter()), refuse_(NewFilter()) {}
    HRESULT GetInputKind(LONG* k) override { return k ? (*k = kind_, S_OK) : E_POINTER; }
    HRESULT GetPoint(IXYZ** p) override { return CopyPoint(point_, p); }
    HRESULT GetPickedObject(IQnDbObject** o) override { return picked_.CopyTo(o); }
    HRESULT GetFilter(LONG list, IQnIIDFilter** f) override {
        if (!f) return E_POINTER;
        *f = nullptr;
        // Any number other than the accept one binds to the refuse list here, so the range test on
        // the next line has to come before the list is used.
        auto& src = list == QNPICKFILTER_ACCEPT ? accept_ : refuse_;
        if (list != QNPICKFILTER_ACCEPT && list != QNPICKFILTER_REFUSE) return E_INVALIDARG;
        if (!src) return E_OUTOFMEMORY;
        *f = src.Get();
        (*f)->AddRef();
        return S_OK;
    }

protected:
    bool Take(const Input& in, std::wstring* why) override {
        if (in.kind == Input::Point) {
            // The kind says which getter holds this input: 1 for the point, 2 for the picked
            // object. A point is taken as it is, with no search for an object under it.
            kind_ = 1;
            point_ = MakePoint(in.x, in.y, in.z);
            return point_ != nullptr;
        }
        if (in.kind == Input::PickObject || in.kind == Input::PickAt) {
            ComPtr<IQnDbObject> obj = in.object;
            if (in.kind == Input::PickAt) obj = HitTestEntity(Db(), in.x, in.y, 0.5, why);
            if (!obj) {
                // A failed hit test has already given its reason; this one is for a direct pick
                // that came without an object.
                if (why->empty()) *why = L"no object given";
                return false;
            }
            // Both lists are permanently on here, as this service has no switches; an empty list
            // has no effect.
            if (!PassesFilters(obj, accept_.Get(), true, refuse_.Get(), true, why)) return false;
            kind_ = 2;
            picked_ = obj;
            return true;
        }
        return false;
    }
    const wchar_t* Name() const override { return L"point-and-pick service"; }
    const wchar_t* Accepts() const override { return L"a point or a pick"; }

private:
    ComPtr<ComObject<CIIDFilter>> accept_, refuse_;
    ComPtr<IXYZ> point_;
    ComPtr<IQnDbObject> picked_;
    LONG kind_ = 0;
};

// --- grip drag ---------------------------------------------------------------------
class CDragGripTool : public ToolBase<IQnDragGripTool> {
public:
    QN_TOOL_MAP(CDragGripTool, IQnDragGripTool)
    HRESULT SetGripColl(IQnDbObjColl* g) override { grips_ = g; return S_OK; }
    HRESULT SetGripPosition(IXYZ* p) override { return p ? p->Clone(&start_) : (start_ = nullptr, S_OK); }
    // Until a point has been accepted, this is the position the grip started from; afterwards it
    // is the one it was dropped at.
    HRESULT GetGripPosition(IXYZ** p) override { return CopyPoint(point_ ? point_ : start_, p); }

protected:
    bool Take(const Input& in, std::wstring*) override {
        if (in.kind != Input::Point) return false;
        point_ = MakePoint(in.x, in.y, in.z);
        return point_ != nullptr;
    }
    const wchar_t* Name() const override { return L"grip service"; }
    const wchar_t* Accepts() const override { return L"a point"; }

private:
    ComPtr<IQnDbObjColl> grips_;
    ComPtr<IXYZ> start_, point_;
};

// Gives the tools' creators one plain function type, so that the table below can hold their
// addresses.
template <class T>
HRESULT Make(IQnCommand** out) {
    return CreateComInstance<T>(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out));
}

struct ToolKey {
    const wchar_t* key;
    HRESULT (*make)(IQnCommand**);
};
// The one list of service keys: IsToolServiceKey and CreateToolService both read it, so a tool
// added here is known to both.
constexpr ToolKey kTools[] = {
    {L"QN_DFT_PointTool", &Make<CPointTool>},
    {L"QN_DFT_PickTool", &Make<CPickTool>},
    {L"QN_DFT_SelectTool", &Make<CSelectTool>},
    {L"QN_DFT_AngleTool", &Make<CAngleTool>},
    {L"QN_DFT_LengthTool", &Make<CLengthTool>},
    {L"QN_DFT_PointAndPickTool", &Make<CPointAndPickTool>},
    {L"QN_DFT_DefCmdDragGripTool", &Make<CDragGripTool>},
};

}  // namespace

bool IsToolServiceKey(const std::wstring& key) {
    for (auto& t : kTools)
        if (key == t.key) return true;
    return false;
}

HRESULT CreateToolService(const std::wstring& key, IQnCommand** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (auto& t : kTools)
        if (key == t.key) return t.make(out);
    // An unknown key is answered as an unregistered class, with the out pointer already null.
    return REGDB_E_CLASSNOTREG;
}

const wchar_t* InputKindName(Input::Kind k) {
    // The words carry their article because TakeOne sets them straight after "not". There is no
    // default label, so a compiler can warn when a new kind has no words; a value outside the list
    // gives the question mark.
    switch (k) {
        case Input::Point: return L"a point";
        case Input::PickObject: return L"a pick";
        case Input::PickAt: return L"a pick at a point";
        case Input::Select: return L"a selection";
        case Input::Angle: return L"an angle";
        case Input::Length: return L"a length";
        case Input::Text: return L"a text";
        case Input::Esc: return L"Esc";
        case Input::Interrupt: return L"an interrupt";
        case Input::Option: return L"an option";
        case Input::Enter: return L"Enter";
        case Input::Move: return L"a cursor move";
        case Input::Space: return L"the space bar";
    }
    return L"?";
}

}  // namespace qn::cmd
