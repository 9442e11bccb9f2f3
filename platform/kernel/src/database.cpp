/*
 * Builds a draft database and answers questions about it: it makes the object tables, fills a new
 * drawing with its starting members, and finds objects, their containers and what depends on them.
 * The operation path is shared state behind several of these answers: SetCurPaper restarts it at a
 * sheet, and its last object decides the active viewport and the block that new entities go into.
 * The constructor makes the path before anything else runs, since Clear and the path queries
 * dereference it directly. Clear empties the content but keeps the tables, which lets InitContent
 * run again on the same object. Dependents are found by scanning the lists of the sheets' spaces
 * and of the block definitions.
 */
#include "database_impl.h"

#include "entities.h"
#include "qn/kernel/pdf.h"

#include <new>

namespace qn::kernel::detail {

// Callers here treat the result as borrowed and test it for null, so an object that is not a sheet
// may be passed too, as AddMember does with layers.
IQnDbBlockDef* PaperSpace(IQnDbObject* paper);

// ---------------------------------------------------------------------------
static HRESULT Null(IQnDbObject** o) {
    if (!o) return E_POINTER;
    *o = nullptr;
    return S_OK;
}

// The chain of objects the user has entered, outermost first. Push and Pop work at the tail, and
// the tail is what the database asks about when it looks for the active viewport or the current
// block.
class COptPath : public KObjectRoot, public IQnOptPath {
public:
    // The head is items.front(), the tail items.back(). The ComPtrs hold the objects, which is why
    // the database can hand out borrowed pointers to them.
    std::vector<ComPtr<IQnDbObject>> items;
    QN_BEGIN_INTERFACE_MAP(COptPath)
        QN_INTERFACE_ENTRY(IQnOptPath)
        QN_INTERFACE_ENTRY2(IDispatch, IQnOptPath)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT RemoveAll() override { return items.clear(), S_OK; }
    HRESULT Push(IQnDbObject* o) override {
        if (!o) return E_POINTER;
        // Growing the vector can throw, so the call runs under ComGuard.
        return qn::ComGuard([&] { items.emplace_back(o); });
    }
    // An empty path is no error: S_FALSE tells a caller that pops in a loop when to stop.
    HRESULT Pop() override {
        if (items.empty()) return S_FALSE;
        items.pop_back();
        return S_OK;
    }
    HRESULT Top(IQnDbObject** o) override { return items.empty() ? Null(o) : give(items.back(), o); }
    HRESULT GetHead(IQnDbObject** o) override { return items.empty() ? Null(o) : give(items.front(), o); }
    HRESULT GetTail(IQnDbObject** o) override { return Top(o); }
    HRESULT GetCount(LONG* n) override { return n ? (*n = static_cast<LONG>(items.size()), S_OK) : E_POINTER; }
    // Indexes count from the outermost object. With two items 0 and 1 are accepted, while 2 and -1
    // give E_INVALIDARG and leave o unwritten.
    HRESULT GetAt(LONG i, IQnDbObject** o) override {
        if (i < 0 || i >= static_cast<LONG>(items.size())) return E_INVALIDARG;
        return give(items[i], o);
    }
    // Multiplies the matrices of the block references from the outermost to the innermost, so the
    // order of the path matters. For a path of sheet, reference A, reference B the result is M4()
    // * A * B, the sheet being skipped.
    M4 Ocs2Wcs() const {
        M4 m;
        for (auto& it : items) {
            // Sheets and viewports place nothing: inside them the user works in their
            // space's own coordinates.
            if (QueryTo<IQnDbPaper>(it.Get()) || QueryTo<IQnDbViewport>(it.Get())) continue;
            if (auto br = QueryTo<IQnDbBlockRef>(it.Get())) {
                ComPtr<IMatrix> mm;
                br->GetMatrix(&mm);
                m = m * ReadMatrix(mm);
            }
        }
        return m;
    }
    HRESULT GetMatrixOCS2WCS(IMatrix** m) override { return MakeMatrix(Ocs2Wcs(), m); }
    // Fails with E_FAIL when the combined matrix has no inverse, for example when a reference
    // flattens one axis to zero scale; m is not written then.
    HRESULT GetMatrixWCS2OCS(IMatrix** m) override {
        M4 inv;
        if (!Ocs2Wcs().invert(&inv)) return E_FAIL;
        return MakeMatrix(inv, m);
    }
};

// The current coordinate system: that of the space the user works in when it has one,
// else the one set here.
class CCurCoord : public KObjectRoot, public IQnCurCoord {
public:
    // Used only while the space offers no coordinate system of its own.
    ComPtr<ICoord> coord;
    CDraftDatabase* owner = nullptr;   // not held: the database holds this object
    QN_BEGIN_INTERFACE_MAP(CCurCoord)
        QN_INTERFACE_ENTRY(IQnCurCoord)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCurCoord)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    ComPtr<ICoord> SpaceCurrent() {
        // The owner is null once the database is destroyed, as this object can outlive it; from
        // then on only coord counts.
        if (!owner) return nullptr;
        IQnDbObject* space = owner->CurPaper();
        // An active viewport takes precedence over its sheet. The raw pointer outlives the
        // temporary that QueryTo returns because the path still holds the viewport.
        if (IQnDbViewport* vp = owner->ActiveViewport()) space = QueryTo<IQnDbObject>(vp).Get();
        auto ucs = QueryTo<IQnUcsSpace>(space);
        ComPtr<ICoord> c;
        if (ucs) ucs->GetCurrentUcs(&c);
        return c;
    }
    HRESULT GetCoord(ICoord** c) override {
        if (ComPtr<ICoord> s = SpaceCurrent()) return give(s, c);
        return give(coord, c);
    }
    // A system set here shows through GetCoord only while the space has none of its own. Null asks
    // for the world system again.
    HRESULT SetCoord(ICoord* c) override {
        if (c) {
            coord = c;
            return S_OK;
        }
        return qn::ComGuard([&] { return ResetWorld(); });
    }
    // Makes a new object instead of changing the old one, so whoever still holds the previous
    // coordinate system sees no change. If creation fails, coord keeps its value.
    HRESULT ResetWorld() {
        ComPtr<IUnknown> u;
        HRESULT hr = CreateDbKind(DbKindCoord, &u);
        if (FAILED(hr)) return hr;
        coord = QueryTo<ICoord>(u.Get());
        coord->put_Name(qn::Bstr(L"World").Get());
        return S_OK;
    }
    // Tries the space's system, then coord, and falls back to the Z axis (0, 0, 1) when neither
    // exists.
    HRESULT GetCurCoordPlnNorm(IVector** n) override {
        ComPtr<ICoord> c = SpaceCurrent();
        if (!c) c = coord;
        if (!c) return MakeVector({0, 0, 1}, n);
        return c->GetCurCoordPlnNorm(n);
    }
};

class CMergeSettings : public KObjectRoot, public IQnMergeSettings {
public:
    // Stored and returned as given, with no range check.
    LONG a = 0, b = 0, c = 0;
    QN_BEGIN_INTERFACE_MAP(CMergeSettings)
        QN_INTERFACE_ENTRY(IQnMergeSettings)
        QN_INTERFACE_ENTRY2(IDispatch, IQnMergeSettings)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_ValueA(LONG* v) override { return v ? (*v = a, S_OK) : E_POINTER; }
    HRESULT put_ValueA(LONG v) override { return a = v, S_OK; }
    HRESULT get_ValueB(LONG* v) override { return v ? (*v = b, S_OK) : E_POINTER; }
    HRESULT put_ValueB(LONG v) override { return b = v, S_OK; }
    HRESULT get_ValueC(LONG* v) override { return v ? (*v = c, S_OK) : E_POINTER; }
    HRESULT put_ValueC(LONG v) override { return c = v, S_OK; }
};

// ---------------------------------------------------------------------------
CDraftDatabase::CDraftDatabase() {
    // These objects are made once; Clear and InitContent empty and refill them without replacing
    // them.
    path_ = NewObject<COptPath>();
    curCoord_ = NewObject<CCurCoord>();
    static_cast<CCurCoord*>(curCoord_.Get())->ResetWorld();
    static_cast<CCurCoord*>(curCoord_.Get())->owner = this;
    merge_ = NewObject<CMergeSettings>();
    MakeManagers();
}

CDraftDatabase::~CDraftDatabase() {
    static_cast<CCurCoord*>(curCoord_.Get())->owner = nullptr;   // someone may still hold it
    // Called here because releasing the tables alone would not free definitions that refer to
    // themselves.
    Clear();
}

void CDraftDatabase::MakeManagers() {
    // The class reaches IQnDbObject and IQnDataBase through different bases, so the casts say
    // which one is meant. Retrieve compares owner_ with this same IQnDbObject pointer, so both
    // casts must stay alike.
    IQnDbObject* self = static_cast<DbObjectImpl<IQnDbObject>*>(this);
    IQnDataBase* db = static_cast<IQnDbDraft*>(this);
    for (auto* m : {std::addressof(papers_), std::addressof(blocks_), std::addressof(layers_), std::addressof(lineTypes_), std::addressof(textStyles_), std::addressof(images_), std::addressof(pdfs_), std::addressof(groups_), std::addressof(default_)})
        NewObjMgr(self, db, m);  // m: ComPtr*
}

// Works in a fixed order: collect the definitions, empty the tables, then empty the definitions.
// Once the tables are empty there is no list left from which a self-holding definition could be
// reached.
void CDraftDatabase::Clear() {
    path_.As<IQnOptPath>()->RemoveAll();
    // A block definition can hold a reference to itself, directly or through other
    // definitions; the content of the drawing's definitions goes with the drawing so
    // that such cycles are freed. Definitions that moved to another database keep theirs.
    std::vector<ComPtr<IQnDbObjMgr>> defs;
    IQnDataBase* self = static_cast<IQnDbDraft*>(this);
    auto collect = [&](IQnDbObject* o) {
        DbCore* c = Core(o);
        if (c && c->db_ == self)
            if (auto m = QueryTo<IQnDbObjMgr>(o)) defs.push_back(m);
    };
    if (blocks_)
        for (auto* n = static_cast<CObjMgr*>(blocks_.Get())->list_.head(); n; n = n->next) collect(n->obj);
    // A sheet's space is reached through the sheet, not through the block table, so the sheets are
    // searched as well.
    if (papers_)
        for (auto* n = static_cast<CObjMgr*>(papers_.Get())->list_.head(); n; n = n->next)
            if (IQnDbBlockDef* s = PaperSpace(n->obj)) collect(QueryTo<IQnDbObject>(s).Get());
    for (auto* m : {std::addressof(papers_), std::addressof(blocks_), std::addressof(layers_), std::addressof(lineTypes_), std::addressof(textStyles_), std::addressof(images_), std::addressof(pdfs_), std::addressof(groups_), std::addressof(default_)})
        if (*m) (*m)->RemoveAll();
    // The references in defs kept the definitions alive while their tables let go. If definition A
    // contains a reference to A, each holds the other; emptying A's list breaks that ring.
    for (auto& d : defs) d->RemoveAll();
    // A plain pointer into papers_, which no longer holds the sheet.
    model_ = nullptr;
    curLayer_ = nullptr;
    curLineType_ = nullptr;
    curTextStyle_ = nullptr;
    initialised_ = false;
}

// Gives the block the user has entered, or null when the path is empty or ends in something other
// than a block reference, such as a sheet.
IQnDbBlockDef* CDraftDatabase::CurrentSpace() {
    auto* p = static_cast<COptPath*>(path_.Get());
    if (p->items.empty()) return nullptr;
    auto br = QueryTo<IQnDbBlockRef>(p->items.back().Get());
    if (!br) return nullptr;
    ComPtr<IQnDbBlockDef> def;
    br->get_BlockDef(&def);
    return def.Get();  // held by the reference
}

// Picks the table a new object belongs in, by its kind first and by its interface second. The
// result carries no reference of its own.
IQnDbObjMgr* CDraftDatabase::ContainerFor(IQnDbObject* obj) {
    DbCore* c = Core(obj);
    // An object without a core gets -1 and so lands in the default branch.
    LONG k = c ? c->Kind() : -1;
    switch (k) {
        case DbKindBlockDef: return blocks_;
        case DbKindPaper: return papers_;
        case DbKindLayer: return layers_;
        case DbKindLineType: return lineTypes_;
        case DbKindTextStyle: return textStyles_;
        case DbKindGroup: return groups_;
        case DbKindImageDefinition: return images_;
        case DbKindPdfDefinition: return pdfs_;
        // Coordinate systems are kept per space: the active viewport's table comes first, then the
        // current sheet's, then the default table.
        case DbKindCoord: {
            if (IQnDbViewport* vp = ActiveViewport()) {
                ComPtr<IQnDbObjMgr> u;
                vp->GetUcsMgr(&u);
                return u.Get();
            }
            if (auto cur = QueryTo<IQnDbPaper>(CurPaper())) {
                ComPtr<IQnDbObjMgr> u;
                cur->GetUcsMgr(&u);
                return u.Get();
            }
            return default_;
        }
        default: break;
    }
    // Reached by kinds the switch does not name. An entity goes into the block at the tail of the
    // path; without such a block, or for other objects, the default table is used.
    if (QueryTo<IQnDbEntity>(obj)) {
        if (IQnDbBlockDef* space = CurrentSpace()) return QueryTo<IQnDbObjMgr>(space).Get();
    }
    return default_;
}

void CDraftDatabase::GiveCurrentLayer(IQnDbObject* obj) {
    auto entity = QueryTo<IQnDbEntity>(obj);
    ComPtr<IQnAttribData> att;
    if (!entity || !curLayer_ || FAILED(entity->GetAttData(&att)) || !att) return;
    ComPtr<IQnLayer> layer;
    att->get_Layer(&layer);
    // A layer the entity already has is kept; the current one only fills a gap.
    if (layer) return;
    att->put_Layer(curLayer_);
    entity->SetAttData(att);
}

IQnDbObject* CDraftDatabase::CurPaper() {
    // GetCurrentObj hands out a counted reference, which is given back at once; callers must not
    // release the result and must expect null.
    IQnDbObject* cur = nullptr;
    papers_->GetCurrentObj(&cur);
    if (cur) cur->Release();  // a member: the manager holds it
    return cur;
}

static ComPtr<IQnDbObject> NewKind(LONG kind) {
    ComPtr<IUnknown> u;
    if (FAILED(CreateDbKind(kind, &u))) return nullptr;
    return QueryTo<IQnDbObject>(u.Get());
}
static void SetObjName(IQnDbObject* o, const wchar_t* n) {
    if (DbCore* c = Core(o)) c->SetName(n);
}

HRESULT CDraftDatabase::AddMember(IQnDbObjMgr* mgr, IQnDbObject* o) {
    HRESULT hr = mgr->AddTail(o, nullptr);
    if (DbCore* c = Core(o)) {
        c->status_ |= QNSTATUS_LIVE;
        c->db_ = static_cast<IQnDbDraft*>(this);
    }
    // The space block has a core of its own and needs the same mark, since Clear collects only
    // definitions whose db_ is this database.
    if (IQnDbBlockDef* s = PaperSpace(o))
        if (DbCore* c = Core(s)) c->db_ = static_cast<IQnDbDraft*>(this);
    return hr;
}

HRESULT CDraftDatabase::Init() {
    return qn::ComGuard([&] { return InitContent(); });
}

// Fills an emptied drawing with its starting members. IsInitObj later looks for the names "0",
// "Continuous" and "Standard" again, so a change here must be made there too.
HRESULT CDraftDatabase::InitContent() {
    Clear();
    auto layer = NewKind(DbKindLayer);
    SetObjName(layer, L"0");
    auto lt = NewKind(DbKindLineType);
    SetObjName(lt, L"Continuous");
    auto ts = NewKind(DbKindTextStyle);
    SetObjName(ts, L"Standard");
    auto model = NewKind(DbKindPaper);
    SetObjName(model, L"model");
    auto layout = NewKind(DbKindPaper);
    SetObjName(layout, L"Layout1");
    // Tested before anything enters a table: on failure the drawing is left empty and initialised_
    // stays false.
    if (!layer || !lt || !ts || !model || !layout) return E_OUTOFMEMORY;
    AddMember(layers_, layer);
    AddMember(lineTypes_, lt);
    AddMember(textStyles_, ts);
    AddMember(papers_, model);
    AddMember(papers_, layout);
    curLayer_ = QueryTo<IQnLayer>(layer.Get());
    curLineType_ = QueryTo<IQnLineType>(lt.Get());
    curTextStyle_ = QueryTo<IQnTextStyle>(ts.Get());
    model_ = model.Get();
    // Must follow AddMember, because SetCurPaper refuses a sheet that is not in papers_.
    SetCurPaper(QueryTo<IQnDbPaper>(model.Get()));
    static_cast<CCurCoord*>(curCoord_.Get())->ResetWorld();
    initialised_ = true;
    return S_OK;
}

HRESULT CDraftDatabase::SetCurPaper(IQnDbPaper* p) {
    if (!p) return E_POINTER;
    ComPtr<IQnDbObject> o = QueryTo<IQnDbObject>(p);
    POSITION pos = nullptr;
    papers_->Find(o, &pos);
    // Only a member of papers_ can become current; a sheet of another drawing ends here with the
    // path unchanged.
    if (!pos) return E_INVALIDARG;
    papers_->SetCurrentObj(o);
    auto* path = static_cast<COptPath*>(path_.Get());
    // Whatever was entered belonged to the previous view, so the path starts over. A path of
    // model, A, B becomes just Layout1 when that sheet is made current.
    path->items.clear();
    return qn::ComGuard([&] { path->items.emplace_back(o); });
}

HRESULT CDraftDatabase::Retrieve(LONG pid, IQnDbObject** obj) {
    if (!obj) return E_POINTER;
    *obj = nullptr;
    // Hashed by identifier; the object must be live and belong to this drawing (its
    // chain of owners ends at this database).
    DbCore* c = FindPID(pid);
    if (!c || !c->live()) return S_FALSE;
    IQnDbObject* self = static_cast<DbObjectImpl<IQnDbObject>*>(this);
    DbCore* up = c;
    // Climbs from owner to owner: a direct child of the database matches at depth 0, a member of
    // such a child at depth 1. The limit ends the search even if the owners formed a ring.
    for (int depth = 0; up && depth <= 4 * kMaxBlockDepth; ++depth) {
        if (up->owner_ == self) return give(c->Self(), obj);
        up = Core(up->owner_);
    }
    return S_FALSE;
}

HRESULT CDraftDatabase::Copy(IQnDbObjColl* objs, IQnDataBase** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Without a collection the whole drawing is copied, otherwise the listed objects go to a new
    // database.
    return qn::ComGuard([&] { return objs ? CopyObjectsToNewDatabase(*this, objs, out) : MemoryCopy(out); });
}

// Only the tail counts. Once a block is entered inside the viewport the answer is null, and
// CCurCoord then asks the sheet instead.
IQnDbViewport* CDraftDatabase::ActiveViewport() {
    auto* p = static_cast<COptPath*>(path_.Get());
    if (p->items.empty()) return nullptr;
    return QueryTo<IQnDbViewport>(p->items.back().Get()).Get();   // held by the path
}

HRESULT CDraftDatabase::GetActiveViewport(IQnDbViewport** v) { return give(ActiveViewport(), v); }

HRESULT CDraftDatabase::IsInitObj(IQnDbObject* obj, VARIANT_BOOL* v) {
    if (!v) return E_POINTER;
    *v = VARIANT_FALSE;
    // A null object asks about the drawing itself: whether its starting content is in place.
    if (!obj) return *v = vb(initialised_), S_OK;
    return qn::ComGuard([&] {
        DbCore* c = Core(obj);
        if (!c || c->db_ != static_cast<IQnDbDraft*>(this) || !c->live()) return S_OK;
        if (c->Self() == model_) return *v = VARIANT_TRUE, S_OK;
        // The tables' first members, found by the names a new drawing gives them.
        struct Initial {
            LONG kind;
            IQnDbObjMgr* table;
            const wchar_t* name;
        };
        // The name finds a candidate and identity decides, so a layer "0" that was renamed no
        // longer counts. Layout1 is not listed, and the answer for it is false.
        for (const Initial& i : {Initial{DbKindLayer, layers_.Get(), L"0"},
                                 Initial{DbKindLineType, lineTypes_.Get(), L"Continuous"},
                                 Initial{DbKindTextStyle, textStyles_.Get(), L"Standard"}}) {
            if (c->Kind() != i.kind) continue;
            ComPtr<IQnDbObject> found;
            i.table->FindByName(qn::Bstr(i.name).Get(), &found);
            if (found.Get() == c->Self()) *v = VARIANT_TRUE;
        }
        return S_OK;
    });
}

// Takes objects out of the drawing by clearing their live bit; their lists keep them, so the
// collection form of Retrieve can bring them back.
HRESULT CDraftDatabase::Invalidate(IQnDbObjColl* objs, IQnDbObjColl* related, VARIANT_BOOL withRelated) {
    if (!objs) return E_POINTER;
    return qn::ComGuard([&] {
        std::vector<DbCore*> kill;
        for (const ComPtr<IQnDbObject>& o : qn::Items(objs))
            if (DbCore* c = Core(o.Get())) kill.push_back(c);
        // Without a list for the dependents none are sought, and withRelated has no effect.
        if (related) {
            ComPtr<IQnDbObjColl> deps;
            HRESULT hr = NewObjColl(std::addressof(deps));
            if (FAILED(hr)) return hr;
            // Must run before the live bits are cleared, because the search skips objects that are
            // not live. It goes one level deep: dependents of dependents are not followed.
            for (DbCore* c : kill) CollectDependents(c->Self(), QNSTATUS_LIVE, deps);
            for (const ComPtr<IQnDbObject>& d : qn::Items(deps)) {
                related->AddTail(d, nullptr);
                if (withRelated)
                    if (DbCore* c = Core(d.Get())) kill.push_back(c);
            }
        }
        for (DbCore* c : kill) {
            c->status_ &= ~QNSTATUS_LIVE;
            c->Changed();
        }
        if (DbCore* p = Core(CurPaper())) p->Changed();
        redraw_ = true;
        return S_OK;
    });
}

// Undoes the collection form of Invalidate for the listed objects only; dependents taken out with
// them must be passed as well.
HRESULT CDraftDatabase::Retrieve(IQnDbObjColl* objs) {
    if (!objs) return E_POINTER;
    return qn::ComGuard([&] {
        for (const ComPtr<IQnDbObject>& o : qn::Items(objs))
            if (DbCore* c = Core(o.Get())) {
                c->status_ |= QNSTATUS_LIVE;
                c->Changed();
            }
        if (DbCore* p = Core(CurPaper())) p->Changed();
        redraw_ = true;
        return S_OK;
    });
}

// Fills a local record, so later changes to the returned data do not reach the database's current
// settings.
HRESULT CDraftDatabase::GetCurAttData(IQnAttribData** d) {
    Attr a;
    a.layer = curLayer_;
    a.lineType = curLineType_;
    a.color = curColor_;
    a.lineWidth = curLineWidth_;
    a.lineWidthFlag = curLineWidthFlag_;
    a.ltScale = curLtScale_;
    return NewAttribData(a, d);
}

HRESULT CDraftDatabase::GetExtents(IBox** b) {
    IQnDbObject* p = CurPaper();
    // With no current sheet the caller gets a default box, not an error.
    if (!p) return MakeBox({}, b);
    return p->GetBox(b);
}

HRESULT CDraftDatabase::FillDependents(IQnDbObject* obj, DWORD status, IQnDbObjColl* out) {
    if (!obj || !out) return E_POINTER;
    return qn::ComGuard([&] { CollectDependents(obj, status, out); });
}

void CDraftDatabase::CollectDependents(IQnDbObject* obj, DWORD status, IQnDbObjColl* out) {
    // Looks through one list and does not descend into blocks. A nested reference is still found,
    // in the list of the definition that contains it.
    std::function<void(IQnDbObjMgr*, int)> walk = [&](IQnDbObjMgr* mgr, int depth) {
        auto* list = dynamic_cast<CollMethods<IQnDbObjMgr>*>(mgr);
        if (!list || depth > kMaxBlockDepth) return;
        for (auto* n = list->list_.head(); n; n = n->next) {
            DbCore* c = Core(n->obj);
            // All bits asked for must be set: QNSTATUS_LIVE skips erased objects, while 0 accepts
            // erased ones too.
            if (!c || (c->status_ & status) != status) continue;
            bool dep = false;
            if (auto br = QueryTo<IQnDbBlockRef>(n->obj)) {
                ComPtr<IQnDbBlockDef> d;
                br->get_BlockDef(&d);
                // Both sides are compared as IQnDbObject, since pointers to different interfaces
                // of one object need not be equal.
                dep = d && QueryTo<IQnDbObject>(d.Get()).Get() == obj;
            }
            if (auto ir = QueryTo<IQnDbImageRef>(n->obj)) {
                ComPtr<IQnDbImage> d;
                ir->GetImageDefinition(&d);
                dep = dep || (d && QueryTo<IQnDbObject>(d.Get()).Get() == obj);
            }
            if (auto pr = QueryTo<IQnDbPdfRef>(n->obj)) {
                ComPtr<IQnDbPdfDef> d;
                pr->GetDefinition(&d);
                dep = dep || (d && QueryTo<IQnDbObject>(d.Get()).Get() == obj);
            }
            if (auto e = QueryTo<IQnDbEntity>(n->obj)) {
                ComPtr<IQnAttribData> a;
                e->GetAttData(&a);
                Attr at = ReadAttribData(a);
                if ((at.layer && QueryTo<IQnDbObject>(at.layer.Get()).Get() == obj) ||
                    (at.lineType && QueryTo<IQnDbObject>(at.lineType.Get()).Get() == obj))
                    dep = true;
            }
            if (dep) out->AddTail(n->obj, nullptr);
        }
    };
    // Sheets' spaces come first, then the block table, and the results are appended in that order.
    for (auto* n = static_cast<CollMethods<IQnDbObjMgr>*>(static_cast<CObjMgr*>(papers_.Get()))->list_.head(); n;
         n = n->next)
        if (IQnDbBlockDef* s = PaperSpace(n->obj)) walk(QueryTo<IQnDbObjMgr>(s), 0);
    for (auto* n = static_cast<CObjMgr*>(blocks_.Get())->list_.head(); n; n = n->next)
        walk(QueryTo<IQnDbObjMgr>(n->obj), 0);
}

}  // namespace qn::kernel::detail
