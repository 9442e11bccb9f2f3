// The block kinds: block definitions (an object and the manager of its content) and
// block references (with their attributes).
#pragma once

#include "entities.h"

namespace qn::kernel::detail {

// Members kept inline in their carrier's record (a block reference's attributes, a
// viewport's coordinate systems): a count, then each one's status, payload and named
// data. Reading makes objects of the kind given (each at least minSize bytes).
void WriteInlineMembers(Writer& w, IQnDbObjColl* members);
bool ReadInlineMembers(Reader& r, LoadContext& ctx, IQnDbObjColl* into, LONG kind, std::size_t minSize,
                       bool withNamedData);

// ---------------------------------------------------------------------------
// Block definition: an object and the manager of its content.
class CBlockDef : public KObjectRoot,
                  public NamedKind<CBlockDef, DbObjectImpl<IQnDbBlockDef>>,
                  public MgrMethods<IQnDbObjMgr> {
public:
    static constexpr LONG kKind = DbKindBlockDef;
    std::wstring name;
    V3 base;
    LONG flags = 0;
    // The tuple names the plain data of a definition. The members of the content are not in it,
    // which is why copying and comparing below handle them in a second step; drawing_ is a passing
    // state and stays out too.
    static constexpr auto Fields() {
        return std::tuple{Field{"name", &CBlockDef::name}, Field{"base", &CBlockDef::base},
                          Field{"flags", &CBlockDef::flags}};
    }
    bool drawing_ = false;   // its content is being drawn
    // The manager half needs to know which object owns its members. The cast picks one base
    // explicitly, since the object carries several interfaces.
    CBlockDef() { mgrOwner_ = static_cast<IQnDbBlockDef*>(this); }
    QN_BEGIN_INTERFACE_MAP(CBlockDef)
        QN_INTERFACE_ENTRY(IQnDbBlockDef)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY(IQnDbObjMgr)
        QN_INTERFACE_ENTRY(IQnDbObjColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbBlockDef)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    void OnAdded(QnPositionNode* n) override {
        // The object half and the manager half each keep a database pointer. The manager's is set
        // first, so that its own OnAdded already finds it.
        mgrDb_ = db_;
        MgrMethods<IQnDbObjMgr>::OnAdded(n);
        Changed();
    }
    // The content is the fields and the members (each member its own record in a file).
    HRESULT CopyContent(DbCore& s) override {
        // A plain copy is a merge that starts with an empty context.
        MergeCtx ctx;
        return TakeContent(s, ctx);
    }
    // The caller must pass another CBlockDef, as the cast is unchecked. The fields go first under
    // a guard, because copying the name can allocate and throw; if that fails the members are left
    // as they were.
    HRESULT TakeContent(DbCore& s, MergeCtx& ctx) override {
        auto& o = static_cast<CBlockDef&>(s);
        HRESULT hr = qn::ComGuard([&] { CopyFields(o); });
        if (FAILED(hr)) return hr;
        return MergeMembers(static_cast<IQnDbObjMgr*>(this), static_cast<IQnDbObjMgr*>(&o), ctx, true);
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CBlockDef&>(s);
        // The fields are compared first, so a difference there saves the walk over the members.
        return SameFields(o) && SameMembers(static_cast<IQnDbObjMgr*>(&o), static_cast<IQnDbObjMgr*>(this));
    }
    // Members without a core are passed over. The next node is read after f returns, so f must not
    // remove the member it is given.
    void ForEachSub(const std::function<void(DbCore&)>& f) override {
        for (auto* n = list_.head(); n; n = n->next)
            if (DbCore* c = Core(n->obj)) f(*c);
    }
    Box3 ComputeBox() override { return BlockContentBox(this, 0); }
    void DrawOn(IQnGiDevice* d, int depth) override { DrawBlockContent(this, d, depth); }
    HRESULT get_BasePoint(IXYZ** p) override { return MakePoint(base, p); }
    HRESULT put_BasePoint(IXYZ* p) override { return p ? (base = ReadPoint(p), S_OK) : E_POINTER; }
    HRESULT get_Flags(LONG* f) override { return f ? (*f = flags, S_OK) : E_POINTER; }
    HRESULT put_Flags(LONG f) override { return flags = f, S_OK; }
    // Puts the definition back to no members, an empty name, a base point at the origin and no
    // flags. current_ is cleared along with the members, and Changed comes last so that it reports
    // the finished state.
    HRESULT Init() override {
        RemoveAll();
        current_ = nullptr;
        SetName({});
        base = {};
        flags = 0;
        Changed();
        return S_OK;
    }
};

// Block reference.
class CBlockRef : public KObjectRoot, public FieldKind<CBlockRef, EntityImpl<IQnDbBlockRef>> {
public:
    static constexpr LONG kKind = DbKindBlockRef;
    V3 insert;
    // Scale factors along the definition's axes and the turn about z in radians. The defaults
    // leave the content at its own size and direction.
    double sx = 1, sy = 1, sz = 1, rot = 0;
    // Held, and may be null: then nothing but the attributes is drawn or measured, and Matrix
    // takes the origin as base point.
    ComPtr<IQnDbBlockDef> def;
    // The attributes are not listed here, so each method that copies, compares or maps the content
    // has to deal with attribs separately.
    static constexpr auto Fields() {
        return std::tuple{Field{"attr", &CBlockRef::attr_}, Field{"insert", &CBlockRef::insert},
                          Field{"sx", &CBlockRef::sx},      Field{"sy", &CBlockRef::sy},
                          Field{"sz", &CBlockRef::sz},      Field{"rot", &CBlockRef::rot},
                          Field{"def", &CBlockRef::def}};
    }
    ComPtr<IQnDbObjColl> attribs;
    IQnDbObject* facade = nullptr;  // the sheet or viewport this reference stands for (not held)
    CBlockRef() { NewObjColl(std::addressof(attribs)); }
    QN_BEGIN_INTERFACE_MAP(CBlockRef)
        QN_INTERFACE_ENTRY(IQnDbBlockRef)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY_FUNC(QN_IID(IQnDbPaper), QueryFacade)
        QN_INTERFACE_ENTRY_FUNC(QN_IID(IQnDbViewport), QueryFacade)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbBlockRef)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    // The sheet or viewport this reference stands for answers for it.
    HRESULT QueryFacade(REFIID riid, void** ppv) { return facade ? facade->QueryInterface(riid, ppv) : S_FALSE; }
    // The factors act from right to left: the base point moves to the origin, then come scale,
    // rotation and the move to insert. The base point therefore lands on insert. With base (1, 0),
    // scale 2, a quarter turn and insert (10, 5), the point (3, 0) becomes (2, 0), (4, 0), (0, 4)
    // and at last (10, 9).
    M4 Matrix() const {
        V3 b;
        if (def) b = static_cast<CBlockDef*>(def.Get())->base;
        return M4::translate(insert.x, insert.y, insert.z) * M4::rotZ(rot) * M4::scale(sx, sy, sz) *
               M4::translate(-b.x, -b.y, -b.z);
    }
    // The content is the fields and the attributes (written inline after the fields).
    HRESULT CopyContent(DbCore& s) override {
        MergeCtx ctx;
        return TakeContent(s, ctx);
    }
    HRESULT TakeContent(DbCore& s, MergeCtx& ctx) override {
        auto& o = static_cast<CBlockRef&>(s);
        HRESULT hr = qn::ComGuard([&] { CopyFields(o); });
        if (FAILED(hr)) return hr;
        return MergeMembers(attribs, o.attribs, ctx, true);
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CBlockRef&>(s);
        return SameFields(o) && SameMembers(attribs, o.attribs);
    }
    // The attributes lie outside Fields, so the call to the base does not reach them and each one
    // maps its own references here.
    void MapRefs(RefMapper& m) override {
        FieldKind::MapRefs(m);
        for (const ComPtr<IQnDbObject>& o : qn::Items(attribs))
            if (DbCore* c = Core(o.Get())) c->MapRefs(m);
    }
    std::vector<V3> GripPoints() override { return {insert}; }
    // The definition's live content as copies placed by the reference (nested references
    // stay references), then the attributes as texts. Pieces coloured by block take the
    // reference's colour.
    HRESULT Explode(IQnDbObjColl* pieces) override;
    // GetNext moves p on before f is called, and o holds the attribute during the call. An empty
    // collection leaves p null and the loop does not run.
    void ForEachSub(const std::function<void(DbCore&)>& f) override {
        POSITION p = nullptr;
        attribs->GetHeadPosition(&p);
        while (p) {
            ComPtr<IQnDbObject> o;
            attribs->GetNext(&p, &o);
            if (DbCore* c = Core(o.Get())) f(*c);
        }
    }
    Box3 ComputeBox() override {
        Box3 b;
        // The content box is in the definition's coordinates and has to go through Matrix. The
        // attributes' boxes are added below as they are, since attributes already have their
        // coordinates outside the definition.
        if (def) b = BlockContentBox(def, 1).transformed(Matrix());
        POSITION p = nullptr;
        attribs->GetHeadPosition(&p);
        while (p) {
            ComPtr<IQnDbObject> o;
            attribs->GetNext(&p, &o);
            if (DbCore* c = Core(o.Get())) b.add(c->box());
        }
        return b;
    }
    void DrawOn(IQnGiDevice* d, int depth) override {
        // Both tests also suppress the attributes. The depth limit ends the recursion when
        // definitions refer to each other in a ring; a reference exactly at kMaxBlockDepth is
        // still drawn.
        if (LayerHidden(attr_) || depth > kMaxBlockDepth) return;
        if (def) {
            // The device's matrix is saved before it is read and replaced, so the pop below gives
            // the next entity the matrix it had.
            d->PushTransMatrix();
            M4 m = Matrix();
            double cur[16];
            d->GetTransMatrix(cur);
            M4 c;
            for (int i = 0; i < 16; ++i) c.m[i] = cur[i];
            // The device's matrix stands on the left, so a point passes through this reference
            // first and then through the outer ones. Inside an outer reference of scale 2 with its
            // base point and insert at the origin, an inner insert of (3, 0) is drawn at (6, 0).
            M4 r = c * m;
            d->SetTransMatrix(r.m);
            static_cast<CBlockDef*>(def.Get())->DrawOn(d, depth + 1);
            d->PopTransMatrix();
        }
        // Attributes are drawn after the pop: under the reference's matrix they would be placed a
        // second time.
        POSITION p = nullptr;
        attribs->GetHeadPosition(&p);
        while (p) {
            ComPtr<IQnDbObject> o;
            attribs->GetNext(&p, &o);
            if (DbCore* c = Core(o.Get())) c->DrawOn(d, depth + 1);
        }
    }
    void Write(Writer& w, SaveContext& ctx) override;
    bool Read(Reader& r, LoadContext& ctx) override;
    // The reference stores no matrix, so m is split into what the fields can hold: a moved insert,
    // one scale factor for the three axes and a turn read from the first column. A quarter turn
    // about the origin has m[0] = 0 and m[4] = 1, which adds pi / 2 to rot and takes an insert of
    // (2, 0) to (0, 2).
    HRESULT TransformBy(const M4& m) override {
        insert = m.apply(insert);
        double s = m.uniformScale();
        sx *= s, sy *= s, sz *= s;
        rot += std::atan2(m.m[4], m.m[0]);
        POSITION p = nullptr;
        attribs->GetHeadPosition(&p);
        while (p) {
            ComPtr<IQnDbObject> o;
            attribs->GetNext(&p, &o);
            // Attributes keep their own coordinates and would stay behind if only the reference's
            // fields changed, so each gets the same transform.
            if (auto e = QueryTo<IQnDbEntity>(o.Get())) {
                ComPtr<IMatrix> mm;
                MakeMatrix(m, &mm);
                e->Trans(mm);
            }
        }
        Changed();
        return S_OK;
    }
    HRESULT get_InsertPoint(IXYZ** p) override { return MakePoint(insert, p); }
    HRESULT put_InsertPoint(IXYZ* p) override { return p ? (insert = ReadPoint(p), Changed(), S_OK) : E_POINTER; }
    HRESULT get_XScale(double* s) override { return s ? (*s = sx, S_OK) : E_POINTER; }
    HRESULT put_XScale(double s) override { return sx = s, Changed(), S_OK; }
    HRESULT get_YScale(double* s) override { return s ? (*s = sy, S_OK) : E_POINTER; }
    HRESULT put_YScale(double s) override { return sy = s, Changed(), S_OK; }
    HRESULT get_ZScale(double* s) override { return s ? (*s = sz, S_OK) : E_POINTER; }
    HRESULT put_ZScale(double s) override { return sz = s, Changed(), S_OK; }
    HRESULT get_Rotation(double* a) override { return a ? (*a = rot, S_OK) : E_POINTER; }
    HRESULT put_Rotation(double a) override { return rot = a, Changed(), S_OK; }
    HRESULT get_BlockDef(IQnDbBlockDef** d) override { return give(def, d); }
    HRESULT put_BlockDef(IQnDbBlockDef* d) override {
        // Matrix and DrawOn cast def to CBlockDef without a check, so another implementation of
        // the interface is refused here. Null is accepted and detaches the definition.
        if (d && !dynamic_cast<CBlockDef*>(d)) return E_INVALIDARG;
        def = d;
        Changed();
        return S_OK;
    }
    HRESULT GetAttribColl(IQnDbObjColl** c) override { return give(attribs, c); }
    // Made anew from the current fields at each call, so it also follows a change of the
    // definition's base point; the caller's matrix does not change afterwards with the reference.
    HRESULT GetMatrix(IMatrix** m) override { return MakeMatrix(Matrix(), m); }
};

}  // namespace qn::kernel::detail
