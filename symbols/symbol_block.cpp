/*
 * Builds the database objects of a symbol: filled rectangles, a bar-code label and the block that
 * holds them. SymbolEntityBuilder turns rectangles into fills and gathers them in a collection;
 * PrepareSymbolBlock wraps such a collection in a block definition, a reference to it and the
 * operation that adds the definition. Objects come from the host's class factory list through
 * Make. Each step returns at the first failing HRESULT, and finished results reach the caller only
 * at the end.
 */
#include "symbol_block.h"

#include "qn/comtypes.h"
#include "symbol_text.h"

namespace qn::symbols {

namespace {

// A host object by kind from one of the factory list's lists, queried as Q.
template <class Q>
HRESULT Make(IQnClassFactoryList* cfl, QNKINDLIST list, LONG kind, Q** out) {
    *out = nullptr;
    if (!cfl) return E_UNEXPECTED;
    ComPtr<IUnknown> unk;
    // Any list other than the drafting one is served by the support factory.
    HRESULT hr = list == QNKINDLIST_DRAFT ? cfl->CreateDbObject(kind, nullptr, &unk)
                                          : cfl->CreateSupportObject(kind, nullptr, &unk);
    if (FAILED(hr)) return hr;
    if (!unk) return E_OUTOFMEMORY;
    // QueryInterface gives the caller its own reference, while unk releases the one from the
    // factory. A kind that does not answer Q fails here and not later at its first use.
    return unk->QueryInterface(QN_IID(Q), reinterpret_cast<void**>(out));
}

template <class Q>
HRESULT MakeDb(IQnClassFactoryList* cfl, LONG kind, Q** out) {
    return Make(cfl, QNKINDLIST_DRAFT, kind, out);
}

template <class Q>
HRESULT MakeSupport(IQnClassFactoryList* cfl, LONG kind, Q** out) {
    return Make(cfl, QNKINDLIST_SUPPORT, kind, out);
}

HRESULT MakePoint(IQnClassFactoryList* cfl, const Point3& p, IXYZ** out) {
    HRESULT hr = MakeSupport(cfl, SupportKindPoint, out);
    if (FAILED(hr)) return hr;
    // If setting the coordinates fails, *out still holds the new point, so the caller has to own
    // it even then.
    return (*out)->PutXYZ(p.x, p.y, p.z);
}

HRESULT PutAttributes(IQnDbEntity* entity, IQnColor* colour, IQnLayer* layer, IQnLineType* lineType) {
    ComPtr<IQnAttribData> att;
    HRESULT hr = entity->GetAttData(&att);
    if (FAILED(hr)) return hr;
    if (!att) return E_FAIL;
    if (FAILED(hr = att->put_Color(colour))) return hr;
    if (FAILED(hr = att->put_Layer(layer))) return hr;
    if (FAILED(hr = att->put_LineType(lineType))) return hr;
    // The data goes back to the entity only after all three values are set; a failure before that
    // returns without calling SetAttData.
    return entity->SetAttData(att);
}

}  // namespace

SymbolEntityBuilder::SymbolEntityBuilder(IQnClassFactoryList* cfl, IQnDbDraft* draft)
    : cfl_(cfl), draft_(draft) {}

// Runs on the first rectangle and then keeps the layer, line type, colours and scratch point for
// the rest, so later changes of the current layer do not affect this builder. prepared_ is set
// last, which makes a failed attempt start over on the next call.
HRESULT SymbolEntityBuilder::Prepare() {
    if (prepared_) return S_OK;
    if (!cfl_) return E_UNEXPECTED;
    if (!draft_) return E_POINTER;
    HRESULT hr = draft_->GetCurLayer(&layer_);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = draft_->GetCurLineType(&lineType_))) return hr;
    // The order matters: AppendRect picks colour 0 for the background and colour 1 for every other
    // role.
    const FillRole roles[2] = {FillRole::Background, FillRole::Dark};
    for (int i = 0; i < 2; ++i) {
        if (FAILED(hr = MakeDb(cfl_, DbKindColor, &colour_[i]))) return hr;
        if (FAILED(hr = colour_[i]->SetRGB(static_cast<LONG>(FillRoleRgb(roles[i]))))) return hr;
    }
    if (FAILED(hr = MakeSupport(cfl_, SupportKindPoint, &scratch_))) return hr;
    prepared_ = true;
    return S_OK;
}

HRESULT SymbolEntityBuilder::AppendRect(IQnDbObjColl* coll, const FillRect& rect) {
    if (!coll) return E_POINTER;
    HRESULT hr = Prepare();
    if (FAILED(hr)) return hr;

    ComPtr<IQnPointCurve> curve;
    if (FAILED(hr = MakeSupport(cfl_, SupportKindPointCurve, &curve))) return hr;
    if (FAILED(hr = curve->put_VertexCount(4))) return hr;
    const auto vertices = FillRectVertices(rect);
    for (LONG i = 0; i < 4; ++i) {
        const Point3& v = vertices[static_cast<std::size_t>(i)];
        // One scratch point carries all four corners in turn, so it must be refilled before each
        // SetVertex.
        if (FAILED(hr = scratch_->PutXYZ(v.x, v.y, v.z))) return hr;
        if (FAILED(hr = curve->SetVertex(i, scratch_))) return hr;
    }
    // Closing the curve supplies the fourth side, from the last corner back to the first.
    if (FAILED(hr = curve->put_Closed(VARIANT_TRUE))) return hr;

    ComPtr<IQnGeCurveColl> boundary;
    if (FAILED(hr = MakeSupport(cfl_, SupportKindCurveColl, &boundary))) return hr;
    if (FAILED(hr = boundary->AddCurve(curve))) return hr;

    ComPtr<IQnDbFill> fill;
    if (FAILED(hr = MakeDb(cfl_, DbKindFillEntity, &fill))) return hr;
    if (FAILED(hr = fill->put_Boundary(boundary))) return hr;
    // Only background fills have the flag set; others keep the value a new fill starts with.
    if (rect.role == FillRole::Background && FAILED(hr = fill->put_FillFlag(FillRoleFlag(rect.role)))) return hr;
    IQnColor* colour = colour_[rect.role == FillRole::Background ? 0 : 1];
    if (FAILED(hr = PutAttributes(fill, colour, layer_, lineType_))) return hr;
    // The fill joins the collection last, so a failure in an earlier step leaves no half-built
    // entity in it.
    return coll->AddTail(fill, nullptr);
}

HRESULT SymbolEntityBuilder::BuildContent(const std::vector<FillRect>& rects, IQnDbObject* afterBackground,
                                          IQnDbObjColl** content) {
    if (!content) return E_POINTER;
    *content = nullptr;
    // An empty list must be refused here because rects.front() below is undefined on an empty
    // vector.
    if (rects.empty()) return E_INVALIDARG;
    ComPtr<IQnDbObjColl> coll;
    HRESULT hr = MakeDb(cfl_, DbKindObjColl, &coll);
    if (FAILED(hr)) return hr;
    // The first rectangle is taken as the background, and the optional object goes directly behind
    // it: rectangles r0, r1, r2 with a label give r0, label, r1, r2. Callers must therefore put
    // the background first.
    if (FAILED(hr = AppendRect(coll, rects.front()))) return hr;
    if (afterBackground && FAILED(hr = coll->AddTail(afterBackground, nullptr))) return hr;
    for (std::size_t i = 1; i < rects.size(); ++i)
        if (FAILED(hr = AppendRect(coll, rects[i]))) return hr;
    *content = coll.Detach();
    return S_OK;
}

HRESULT FillBarCodeLabel(IQnClassFactoryList* cfl, IQnDbDraft* draft, IQnDbText* label,
                         const std::wstring& text, double textHeight, double* width, double* height) {
    if (!label || !draft || !width || !height) return E_POINTER;
    if (!cfl) return E_UNEXPECTED;
    ComPtr<IQnTextStyle> style;
    HRESULT hr = draft->GetCurTextStyle(&style);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = label->put_Style(style))) return hr;
    // Mode 6 is in force only while the height and string are set; it must be back at 0 before the
    // attributes and the measuring.
    if (FAILED(hr = label->put_Mode(6))) return hr;
    if (FAILED(hr = label->put_Height(textHeight))) return hr;
    // The text goes through EscapeLabelText first, and the label receives only the escaped form.
    const std::wstring escaped = EscapeLabelText(text);
    hr = qn::ComGuard([&] { return label->SetString(qn::Bstr(escaped).Get(), 0); });
    if (FAILED(hr)) return hr;
    if (FAILED(hr = label->put_Mode(0))) return hr;

    ComPtr<IQnColor> colour;
    if (FAILED(hr = MakeDb(cfl, DbKindColor, &colour))) return hr;
    if (FAILED(hr = colour->SetByLayer())) return hr;
    ComPtr<IQnLayer> layer;
    ComPtr<IQnLineType> lineType;
    if (FAILED(hr = draft->GetCurLayer(&layer))) return hr;
    if (FAILED(hr = draft->GetCurLineType(&lineType))) return hr;
    if (FAILED(hr = PutAttributes(label, colour, layer, lineType))) return hr;

    // The box is calculated after style, height and string are set, so that the measured size
    // belongs to the finished label.
    if (FAILED(hr = label->CalBox())) return hr;
    ComPtr<IBox> box;
    if (FAILED(hr = label->GetBox(&box))) return hr;
    // The corners start at 0, so a label without a box reports width 0 and height 0. A box from
    // (2,1) to (12,4) gives 10 and 3.
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    if (box && FAILED(hr = box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1))) return hr;
    *width = x1 - x0;
    *height = y1 - y0;
    return S_OK;
}

HRESULT PrepareSymbolBlock(IQnClassFactoryList* cfl, IQnDbDraft* draft, IQnDbObjColl* content,
                           const Point3& insertion, double scale, double rotation,
                           SymbolPlacement* placement) {
    if (!placement || !draft || !content) return E_POINTER;
    if (!cfl) return E_UNEXPECTED;
    // The placement is assembled in a local and moved out at the end, so *placement keeps its old
    // value on failure.
    SymbolPlacement made;
    ComPtr<IXYZ> base;
    HRESULT hr = MakePoint(cfl, insertion, &base);
    if (FAILED(hr)) return hr;

    if (FAILED(hr = MakeDb(cfl, DbKindBlockRef, &made.reference))) return hr;
    // The same point serves as the insertion point and, below, as the definition's base point.
    // Content drawn around it therefore stays in place at scale 1 and rotation 0, and otherwise
    // scales and turns about that point.
    if (FAILED(hr = made.reference->put_InsertPoint(base))) return hr;
    if (FAILED(hr = made.reference->put_XScale(scale))) return hr;
    if (FAILED(hr = made.reference->put_YScale(scale))) return hr;
    if (FAILED(hr = made.reference->put_Rotation(rotation))) return hr;

    if (FAILED(hr = MakeDb(cfl, DbKindOptAddBlockDef, &made.operation))) return hr;
    if (FAILED(hr = made.operation->put_DataBase(draft))) return hr;
    if (FAILED(hr = MakeDb(cfl, DbKindBlockDef, &made.definition))) return hr;
    // The definition receives its content through the operation, so both must exist first. The
    // operation is only prepared here; running it is left to the caller.
    if (FAILED(hr = made.operation->SetBlockDefContent(made.definition, content))) return hr;
    if (FAILED(hr = made.operation->SetFirstFlag(1))) return hr;
    if (FAILED(hr = made.operation->SetSecondFlag(0))) return hr;
    if (FAILED(hr = made.operation->SetBasePoint(base))) return hr;
    *placement = std::move(made);
    return S_OK;
}

}  // namespace qn::symbols
