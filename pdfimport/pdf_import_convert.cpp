// ConvertPdfPage: moves the engine's new objects of one page into place and stores them in
// one transaction: the placement steps (pdf_import_rules.h) as matrices on every entity,
// the engine's table records and image definitions, then either one block of the page or
// the entities themselves after the optional dash merging and curve joining.
#include <filesystem>

#include "images/image_helpers.h"
#include "pdf_import.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"

namespace qn::pdfimport {

namespace {

const wchar_t kImportLineTypeName[] = L"PDF IMPORT";

std::wstring NameOf(IQnLineType* lt) {
    qn::Bstr name;
    if (lt) lt->get_Name(name.Out());
    return name.Str();
}

// Copies colour, line type name, layer name, width and line type scale into a plain value that the
// merging and joining rules can compare without COM objects. An object that is no entity, or has
// no attribute data, gives a default CurveAttr.
CurveAttr AttributesOf(IUnknown* entity) {
    CurveAttr a;
    auto e = QueryTo<IQnDbEntity>(entity);
    ComPtr<IQnAttribData> data;
    if (!e || FAILED(e->GetAttData(&data)) || !data) return a;
    LONG rgb = 0;
    data->get_RGBColor(&rgb);
    a.rgb = rgb;
    ComPtr<IQnLineType> lt;
    if (SUCCEEDED(data->get_LineType(&lt)) && lt) a.lineType = NameOf(lt);
    ComPtr<IQnLayer> layer;
    if (SUCCEEDED(data->get_Layer(&layer)) && layer) {
        qn::Bstr name;
        layer->get_Name(name.Out());
        a.layer = name.Str();
    }
    data->get_LineWidth(&a.width);
    data->get_LineTypeScale(&a.lineTypeScale);
    return a;
}

// A null point gives a default Pt; ConvertPdfPage relies on this when no cursor point was picked.
Pt PointOf(IXYZ* p) {
    Pt r;
    if (p) p->GetXYZ(&r.x, &r.y, &r.z);
    return r;
}

// The vertices of a point curve, with their bulges.
std::vector<Vtx> VerticesOf(IQnPointCurve* c) {
    std::vector<Vtx> v;
    LONG n = 0;
    c->get_VertexCount(&n);
    // A negative count is raised to 0 first, since cast to size_t it would become an enormous
    // reservation.
    v.reserve(static_cast<std::size_t>(std::max<LONG>(n, 0)));
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IXYZ> p;
        Vtx x;
        // A vertex that cannot be read keeps the default point and is still added, so list
        // positions match the curve's vertex numbers.
        if (SUCCEEDED(c->GetVertex(i, &p))) x.p = PointOf(p);
        c->GetBulge(i, &x.bulge);
        v.push_back(x);
    }
    return v;
}

// Replaces the whole shape of a curve. The points go in first because each bulge is set by vertex
// index and needs its vertex to exist; the closed state follows last.
HRESULT SetVertices(IQnPointCurve* c, const std::vector<Vtx>& v, bool closed) {
    ComPtr<IXYZArray> array;
    HRESULT hr = CreateXYZArray(&array);
    if (FAILED(hr)) return hr;
    array->SetXYZArraySize(static_cast<LONG>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) array->SetCoord(static_cast<LONG>(i), v[i].p.x, v[i].p.y, v[i].p.z);
    if (FAILED(hr = c->SetFromArray(array))) return hr;
    for (std::size_t i = 0; i < v.size(); ++i) c->SetBulge(static_cast<LONG>(i), v[i].bulge);
    return c->put_Closed(closed ? VARIANT_TRUE : VARIANT_FALSE);
}

bool IsClosedCurve(IQnPointCurve* c) {
    VARIANT_BOOL closed = VARIANT_FALSE;
    c->IsClosed(&closed);
    return closed != VARIANT_FALSE;
}

// Takes a snapshot that holds references, so callers can remove or add items in the collection
// while they walk the list. A null collection gives an empty list.
std::vector<ComPtr<IQnDbObject>> ItemsOf(IQnDbObjColl* coll) {
    std::vector<ComPtr<IQnDbObject>> out;
    if (coll)
        for (const ComPtr<IQnDbObject>& o : qn::Items(coll)) out.push_back(o);
    return out;
}

// The open point curves of the items as plain curves; id: the position among the items.
std::vector<JoinCurve> OpenCurvesOf(const std::vector<ComPtr<IQnDbObject>>& items) {
    std::vector<JoinCurve> open;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto c = QueryTo<IQnPointCurve>(items[i].Get());
        if (!c || IsClosedCurve(c)) continue;
        JoinCurve j;
        j.v = VerticesOf(c);
        j.attr = AttributesOf(items[i].Get());
        j.id = i;
        open.push_back(std::move(j));
    }
    return open;
}

// Adds every record of a collection to a container of the drafting database.
bool AddRecords(ScopedTransaction& step, IQnDbDraft* draft, IQnDbObjMgr* container, IQnDbObjColl* records) {
    // Having nothing to add, or nowhere to add it, counts as success; false is kept for an
    // operation that failed, on which ConvertPdfPage returns before its commit.
    if (!records || !container) return true;
    for (const ComPtr<IQnDbObject>& record : ItemsOf(records)) {
        ComPtr<IQnDbOptAdd> add;
        if (FAILED(CreateAddOperation(&add))) return false;
        add->put_DataBase(draft);
        add->SetContainer(container);
        add->SetObject(record);
        if (step.AddOperation(add, 0) != Qarn::ERR_OK) return false;
    }
    return true;
}

}  // namespace

void CQnPDFImport::ApplyToResults(IMatrix* matrix) {
    // Image definitions, text styles and layers (2, 5 and 6) are left out, as they are table
    // records and not placed geometry.
    for (int i : {0, 1, 3, 4}) {
        if (!m_pResult[i]) continue;
        for (const ComPtr<IQnDbObject>& o : qn::Items(m_pResult[i]))
            if (auto e = QueryTo<IQnDbEntity>(o.Get())) e->Trans(matrix);
    }
}

// Works in a fixed order: place the entities, begin the transaction, add the table records and
// image definitions, then store the geometry. Each early return comes before Commit. The caller
// must still hold the engine and its results.
void CQnPDFImport::ConvertPdfPage() {
    IQnDbDraft* draft = GetDbDraft();
    if (!draft) return;
    m_pImportLineType = nullptr;
    m_aCreatedLineTypes.clear();

    LONG m = 0;
    if (auto engine = QueryTo<IQnPdfImportEngine>(m_pEngine.Get())) engine->get_PageRotation(&m);
    PlacementInput in;
    in.scale = m_fScale;
    in.rotationDegrees = m_fRotation;
    in.pageWidth = m_fPageWidth;
    in.pageHeight = m_fPageHeight;
    in.pickPoint = m_nPickPoint == 1;
    in.pick = PointOf(m_pCursorPoint);
    // Picked pages ignore the running offset. Otherwise, after one page 210 wide at scale 1, the
    // second starts at x = 210.
    in.xOffset = in.pickPoint ? 0 : m_fXOffset;
    in.pageRotation = static_cast<int>(m);
    in.ucsAngle = GetCurrentUcsAngle();
    ComPtr<IQnCurCoord> coord;
    ComPtr<IVector> normal;
    // If any of these calls fails, the normal keeps the default from PlacementInput.
    if (SUCCEEDED(draft->GetCurCoord(&coord)) && coord && SUCCEEDED(coord->GetCurCoordPlnNorm(&normal)) && normal)
        normal->GetVec(&in.normal.x, &in.normal.y, &in.normal.z);
    LONG mode = 0;
    draft->get_EditMode(&mode);
    // While a block is being edited, the unpicked page's start point (xOffset, 0, 0) is taken
    // through the edit path's matrix and handed over as the base for scaling. Without a path or
    // matrix, hasScaleBase is left unset.
    if (!in.pickPoint && mode == QNEDITMODE_BLOCKOCS) {
        ComPtr<IXYZ> base;
        ComPtr<IMatrix> toObject;
        IQnOptPath* path = GetDbOptPath();
        if (path && SUCCEEDED(CreateXYZ(&base)) && SUCCEEDED(path->GetMatrixWCS2OCS(&toObject)) && toObject) {
            base->PutXYZ(in.xOffset, 0, 0);
            base->Trans(toObject);
            in.hasScaleBase = true;
            in.scaleBase = PointOf(base);
        }
    }
    // Each step gets its own matrix and is applied at once, so the order from PlacementSteps
    // matters. Turning (1, 0) by 90 degrees about the origin and then moving it 10 in x gives (10,
    // 1); the other way round gives (0, 11).
    for (const PlacementStep& s : PlacementSteps(in)) {
        ComPtr<IMatrix> matrix;
        // A failure here ends the page before the transaction begins, so nothing of it is stored.
        if (FAILED(CreateMatrix(&matrix))) return;
        if (s.kind == PlacementStep::Scale) {
            matrix->Scale(s.value);
            matrix->Translate(s.at.x, s.at.y, s.at.z);
        } else if (s.kind == PlacementStep::Translate) {
            matrix->Translate(s.move.x, s.move.y, s.move.z);
        } else {
            // Rotation needs a full axis line, built from the step's point and direction.
            ComPtr<ILine> axis;
            ComPtr<IXYZ> at;
            ComPtr<IVector> dir;
            if (FAILED(CreateLine(&axis)) || FAILED(CreateXYZ(&at)) || FAILED(CreateVector(&dir))) return;
            at->PutXYZ(s.at.x, s.at.y, s.at.z);
            dir->PutVec(s.axis.x, s.axis.y, s.axis.z);
            axis->SetPt(at);
            axis->SetDir(dir);
            matrix->Rotate(s.value, axis);
        }
        ApplyToResults(matrix);
    }

    // Begun only after placement: the moved entities are new and not in the database yet, so their
    // moves need no transaction.
    ScopedTransaction step(*this, 0);
    if (!step.Begun()) return;
    ComPtr<IQnDbObjMgr> styles, layers, images;
    draft->GetTextStyleMgr(&styles);
    draft->GetLayerMgr(&layers);
    // Styles and layers go in ahead of the entities that may refer to them.
    if (!AddRecords(step, draft, styles, m_pResult[5]) || !AddRecords(step, draft, layers, m_pResult[6])) return;

    draft->GetImageDefMgr(&images);
    if (m_pResult[2] && images) {
        for (const ComPtr<IQnDbObject>& o : ItemsOf(m_pResult[2])) {
            auto def = QueryTo<IQnDbImage>(o.Get());
            if (!def) continue;
            ComPtr<IQnDbOptAdd> add;
            if (FAILED(CreateAddOperation(&add))) return;
            add->put_DataBase(draft);
            add->SetContainer(images);
            // Read before registration, which can give the definition a new path; the old one is
            // then needed as the source of the copy.
            const std::wstring before = qn::images::DefinitionPath(def);
            // A definition of the same file is in the drawing already: this one gets a name
            // and a file of its own, and the file is made (a copy of the picture).
            if (qn::images::RegisterImageDefinition(def, images)) {
                // With an error code, copy_file reports a failure without throwing, and
                // skip_existing leaves a file that is already there alone. The definition is added
                // in either case.
                std::error_code ec;
                std::filesystem::copy_file(qn::ToUtf8(before), qn::ToUtf8(qn::images::DefinitionPath(def)),
                                           std::filesystem::copy_options::skip_existing, ec);
            }
            add->SetObject(o);
            if (step.AddOperation(add, 0) != Qarn::ERR_OK) return;
        }
    }

    if (m_nAsBlock == 1) {
        ComPtr<IQnDbBlockRef> ref;
        ComPtr<IXYZ> q;
        ComPtr<IQnDbOptAddBlockDef> op;
        ComPtr<IQnDbObjColl> content;
        ComPtr<IQnDbBlockDef> def;
        if (FAILED(CreateBlockRef(&ref)) || FAILED(CreateXYZ(&q))) return;
        // This point serves as both insertion point and base point of the block, so the content
        // shows where it was placed. With (50, 20), an entity at (60, 20) lies 10 to the right of
        // the base and appears at (60, 20) again.
        if (in.pickPoint) q->PutXYZ(in.pick.x, in.pick.y, 0);
        else q->PutXYZ(m_fXOffset, 0, 0);
        ref->put_InsertPoint(q);
        // The placement steps have already scaled the entities, so the reference must not scale
        // them a second time.
        ref->put_XScale(1.0);
        ref->put_YScale(1.0);
        // The entities are turned by the coordinate system's angle already: the reference
        // is not turned again.
        ref->put_Rotation(0.0);
        if (FAILED(CreateKernelObject<IQnDbOptAddBlockDef>(QNKINDLIST_DRAFT, DbKindOptAddBlockDef, nullptr, &op))) return;
        op->put_DataBase(draft);
        if (FAILED(CreateDbObjColl(&content)) || FAILED(CreateBlockDef(&def))) return;
        // Gathers curves and arcs behind the entities, so that the loop below needs only two
        // collections. Fills go in first, as they do when no block is made.
        if (m_pResult[0]) {
            m_pResult[0]->AddTailColl(m_pResult[3]);
            m_pResult[0]->AddTailColl(m_pResult[4]);
        }
        for (int i : {1, 0})
            for (const ComPtr<IQnDbObject>& o : ItemsOf(m_pResult[i])) content->AddTail(o, nullptr);
        op->SetBlockDefContent(def, content);
        op->SetFirstFlag(1);
        op->SetSecondFlag(0);
        op->SetBasePoint(q);
        if (step.AddOperation(op, 0) != Qarn::ERR_OK) return;
        // The reference is linked and added after the definition's own operation, so it never
        // points to a block the transaction lacks.
        ref->put_BlockDef(def);
        if (step.AddDbObject(ref, 0, -1) != Qarn::ERR_OK) return;
    } else {
        // Fills are stored on their own and take no part in merging or joining.
        if (m_pResult[1] && step.AddDbObjects(m_pResult[1], 0) != Qarn::ERR_OK) return;
        // Merging must come before joining: it looks for single segments, and dashes already
        // joined into longer curves would fail its vertex count test.
        if (m_nMergeDashes == 1 && m_pResult[3]) MergeDashedSegments(m_pResult[3], step);
        if (m_nJoinCurves == 1 && m_pResult[3]) {
            JoinOpenCurves(m_pResult[3]);
            VARIANT_BOOL noArcs = VARIANT_TRUE;
            if (m_pResult[4]) m_pResult[4]->IsEmpty(&noArcs);
            // A null arc collection keeps the preset VARIANT_TRUE and skips this part.
            if (noArcs != VARIANT_TRUE) {
                LONG before = 0, after = 0;
                m_pResult[4]->GetCount(&before);
                AbsorbArcs(m_pResult[3], m_pResult[4]);
                m_pResult[4]->GetCount(&after);
                // A curve that has taken in an arc ends at a new point, which may now meet another
                // curve, so joining runs again. With no arc absorbed, a second run would have
                // nothing new to find.
                if (after != before) JoinOpenCurves(m_pResult[3]);
            }
        }
        // Appended only now, so that the collections as left by merging and joining are what gets
        // stored.
        if (m_pResult[0]) {
            m_pResult[0]->AddTailColl(m_pResult[3]);
            m_pResult[0]->AddTailColl(m_pResult[4]);
            if (step.AddDbObjects(m_pResult[0], 0) != Qarn::ERR_OK) return;
        }
    }
    if (step.SetCombineType(m_bstrCombineType.Get(), 0) != Qarn::ERR_OK) return;
    // The screen is redrawn only when the commit has succeeded.
    if (step.Commit(0) != Qarn::ERR_OK) return;
    Redraw(0);
}

// The line type "PDF IMPORT": the drawing's (any letter case), else one this page made,
// else a new one: a copy of the table's last line type (a new line type when the table
// is empty) with the dash pattern 0.8 drawn, 0.2 gap, under a name no record has yet.
ComPtr<IQnLineType> CQnPDFImport::ImportLineType(ScopedTransaction& step) {
    // A page with many merged lines searches the table once, and all its lines share one record.
    if (m_pImportLineType) return m_pImportLineType;
    IQnDbDraft* draft = GetDbDraft();
    ComPtr<IQnDbObjMgr> table;
    if (!draft || FAILED(draft->GetLineTypeMgr(&table)) || !table) return nullptr;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(table, QNSTATUS_LIVE)) {
        auto lt = QueryTo<IQnLineType>(o.Get());
        if (lt && qn::images::EqualNoCase(NameOf(lt), kImportLineTypeName)) return m_pImportLineType = lt;
    }
    ComPtr<IQnDbObject> made;
    ComPtr<IQnDbObject> last;
    if (SUCCEEDED(table->GetTail(&last)) && last) last->Clone(&made);
    // Reached with an empty table and also when the last record could not be cloned.
    if (!made) CreateKernelObject<IQnDbObject>(QNKINDLIST_DRAFT, DbKindLineType, nullptr, &made);
    auto lt = QueryTo<IQnLineType>(made.Get());
    if (!lt) return nullptr;
    SAFEARRAY* dashes = SafeArrayCreateVector(VT_R8, 0, 2);
    if (!dashes) return nullptr;
    double* values = nullptr;
    SafeArrayAccessData(dashes, reinterpret_cast<void**>(&values));
    // A positive value is a drawn length and a negative one a gap. The pattern is 1.0 long in
    // total, so a line type scale of 5 gives dashes of 4 and gaps of 1.
    values[0] = 0.8;
    values[1] = -0.2;
    SafeArrayUnaccessData(dashes);
    lt->SetDashVals(dashes);
    SafeArrayDestroy(dashes);
    std::wstring name = kImportLineTypeName;
    // Tries the plain name first, then "PDF IMPORT0", "PDF IMPORT1" and so on. The table is
    // finite, so a free name is reached.
    for (int counter = 0;;) {
        bool taken = false;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(table, QNSTATUS_LIVE))
            if (auto other = QueryTo<IQnLineType>(o.Get()); other && NameOf(other) == name) taken = true;
        if (!taken) break;
        name = std::wstring(kImportLineTypeName) + std::to_wstring(counter++);
    }
    lt->put_Name(qn::Bstr(name).Get());
    m_aCreatedLineTypes.push_back(name);
    ComPtr<IQnDbOptAdd> add;
    if (FAILED(CreateAddOperation(&add))) return nullptr;
    add->put_DataBase(draft);
    add->SetContainer(table);
    add->SetObject(made);
    // The new type joins the page's own transaction before any line uses it, and is cached only
    // once that has worked. On failure the caller gets null and stops merging.
    if (step.AddOperation(add, 0) != Qarn::ERR_OK) return nullptr;
    return m_pImportLineType = lt;
}

// Replaces runs of short segments with single lines that use the dashed line type. The lists
// segments and owners grow together, so the member indexes in a MergedLine also find the objects
// to remove.
void CQnPDFImport::MergeDashedSegments(IQnDbObjColl* curves, ScopedTransaction& step) {
    std::vector<DashSegment> segments;
    std::vector<ComPtr<IQnDbObject>> owners;
    for (const ComPtr<IQnDbObject>& o : ItemsOf(curves)) {
        auto c = QueryTo<IQnPointCurve>(o.Get());
        if (!c) continue;
        LONG n = 0;
        c->get_VertexCount(&n);
        // A dash is either a curve of two vertices or a closed one of five; the closed one is
        // represented by its first edge, from vertex 0 to vertex 1.
        if (!(n == 2 || (n == 5 && IsClosedCurve(c)))) continue;
        ComPtr<IXYZ> p1, p2;
        if (FAILED(c->GetVertex(0, &p1)) || FAILED(c->GetVertex(1, &p2))) continue;
        segments.push_back({PointOf(p1), PointOf(p2), AttributesOf(o.Get())});
        owners.push_back(o);
    }
    const std::vector<MergedLine> lines = qn::pdfimport::MergeDashedSegments(segments, PointOf(m_pCursorPoint), CMT::GetTol());
    for (const MergedLine& line : lines) {
        // Asked for inside the loop, so a page without mergeable dashes adds no line type to the
        // drawing.
        ComPtr<IQnLineType> lt = ImportLineType(step);
        if (!lt) return;
        ComPtr<IQnDbPointCurve> merged;
        if (FAILED(CreateDbPointCurve(&merged))) return;
        if (FAILED(SetVertices(merged, {{line.from, 0}, {line.to, 0}}, false))) return;
        // The first member supplies colour, layer and width; only the line type and its scale are
        // replaced.
        auto first = QueryTo<IQnDbEntity>(owners[line.members.front()].Get());
        ComPtr<IQnAttribData> data;
        if (!first || FAILED(first->GetAttData(&data)) || !data) return;
        data->put_LineType(lt);
        data->put_LineTypeScale(static_cast<float>(line.lineTypeScale));
        auto entity = QueryTo<IQnDbEntity>(merged.Get());
        if (!entity) return;
        entity->SetAttData(data);
        // The old segments leave the collection only when their replacement is complete, so a
        // return further up loses no geometry.
        for (std::size_t i : line.members) curves->RemoveItem(owners[i]);
        curves->AddTail(entity, nullptr);
    }
}

// Copies the open curves into plain values, lets the joining rule shrink that list, and writes the
// survivors back into their original objects, found by id.
void CQnPDFImport::JoinOpenCurves(IQnDbObjColl* curves) {
    const std::vector<ComPtr<IQnDbObject>> items = ItemsOf(curves);
    std::vector<JoinCurve> open = OpenCurvesOf(items);
    const std::size_t before = open.size();
    qn::pdfimport::JoinOpenCurves(open, CMT::GetTol());
    // The joining rule drops a curve that was taken into another, so an unchanged count is read as
    // no join and the collection stays untouched.
    if (open.size() == before) return;
    // Closed curves and other objects stay, while open ones must earn their place by surviving.
    // With open, closed, open, where the third was joined into the first, keep ends as true, true,
    // false.
    std::vector<bool> keep(items.size(), true);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (auto c = QueryTo<IQnPointCurve>(items[i].Get()); c && !IsClosedCurve(c)) keep[i] = false;
    for (const JoinCurve& j : open) {
        keep[j.id] = true;
        if (auto c = QueryTo<IQnPointCurve>(items[j.id].Get())) SetVertices(c, j.v, j.closed);
    }
    // The collection is rebuilt in its old order. The references in items keep the objects alive
    // while it is empty.
    curves->RemoveAll();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (keep[i]) curves->AddTail(items[i], nullptr);
}

// Extends open curves with arcs that fit their ends and takes the used arcs out of their
// collection. Both collections are updated in place, and ConvertPdfPage compares the arc count
// before and after to see whether anything happened.
void CQnPDFImport::AbsorbArcs(IQnDbObjColl* curves, IQnDbObjColl* arcs) {
    const std::vector<ComPtr<IQnDbObject>> items = ItemsOf(curves);
    const std::vector<ComPtr<IQnDbObject>> arcItems = ItemsOf(arcs);
    std::vector<JoinCurve> open = OpenCurvesOf(items);
    std::vector<ArcPiece> pieces;
    for (std::size_t i = 0; i < arcItems.size(); ++i) {
        auto arc = QueryTo<IQnGeArc>(arcItems[i].Get());
        if (!arc) continue;
        ArcPiece p;
        arc->GetStaXYZ(&p.start.x, &p.start.y, &p.start.z);
        arc->GetEndXYZ(&p.end.x, &p.end.y, &p.end.z);
        ComPtr<IXYZ> mid;
        // The midpoint is required, since start and end alone fit many different arcs. An arc
        // without one is not offered and stays as it is.
        if (FAILED(arc->GetMidPt(&mid)) || !mid) continue;
        p.mid = PointOf(mid);
        p.attr = AttributesOf(arcItems[i].Get());
        p.id = i;
        pieces.push_back(p);
    }
    // The vertex counts are noted beforehand because growth is the sign that a curve took an arc.
    // This relies on the list of open curves keeping its order and length during the call.
    std::vector<std::size_t> sizes;
    for (const JoinCurve& j : open) sizes.push_back(j.v.size());
    std::vector<bool> present(arcItems.size(), false);
    for (const ArcPiece& p : pieces) present[p.id] = true;
    if (qn::pdfimport::AbsorbArcs(open, pieces, CMT::GetTol()) == 0) return;
    for (std::size_t k = 0; k < open.size(); ++k)
        if (open[k].v.size() != sizes[k])
            if (auto c = QueryTo<IQnPointCurve>(items[open[k].id].Get())) SetVertices(c, open[k].v, open[k].closed);
    // Pieces that remain were not used. If arc 1 of three had no midpoint and arc 2 was absorbed,
    // present is true, false, true and left is true, false, false, so only arc 2 is removed.
    std::vector<bool> left(arcItems.size(), false);
    for (const ArcPiece& p : pieces) left[p.id] = true;
    for (std::size_t i = 0; i < arcItems.size(); ++i)
        if (present[i] && !left[i]) arcs->RemoveItem(arcItems[i]);
}

}  // namespace qn::pdfimport
