// Entities and the attribute objects. The kinds are split by family under kinds/, each
// family with its kind table beside it (kinds/kind_table.h).
#pragma once

#include "curve_impl.h"
#include "kinds/fields.h"
#include "objects.h"

#include <tuple>

namespace qn::kernel::detail {

// Attribute values of an entity (Fields() gives the order the native file holds them).
struct Attr {
    ComPtr<IQnLayer> layer;
    ComPtr<IQnLineType> lineType;
    double lineWidth = 0;
    double ltScale = 1.0;
    LONG color = QNCOLOR_BYLAYER;
    LONG lineWidthFlag = 0;
    static constexpr auto Fields() {
        return std::tuple{Field{"layer", &Attr::layer},         Field{"lineType", &Attr::lineType},
                          Field{"color", &Attr::color},         Field{"lineWidth", &Attr::lineWidth},
                          Field{"lineWidthFlag", &Attr::lineWidthFlag}, Field{"ltScale", &Attr::ltScale}};
    }
};

HRESULT NewColor(LONG code, IQnColor** out);
LONG ReadColor(IQnColor* c);
HRESULT NewAttribData(const Attr& a, IQnAttribData** out);
Attr ReadAttribData(IQnAttribData* d);
COLORREF ResolveColor(const Attr& a);
void ApplyPen(IQnGiDevice* d, const Attr& a);
// Whether the entity's layer is switched off.
bool LayerHidden(const Attr& a);

// A new entity collection (drafting kind 99).
HRESULT NewEntColl(ComPtr<IQnDbEntColl>* out);
// A grip of an entity at a point (kinds/collections.cpp).
HRESULT NewGrip(IQnDbObject* owner, LONG index, const V3& at, IQnGrip** out);
// Appends a grip for each point to the collection.
HRESULT AppendGrips(IQnDbObject* owner, const std::vector<V3>& points, IQnGripColl* grips);

// IQnDbEntity over DbCore with an Attr.
template <class Itf>
class EntityImpl : public DbObjectImpl<Itf> {
public:
    Attr attr_;
    HRESULT GetAttData(IQnAttribData** d) override { return NewAttribData(attr_, d); }
    HRESULT SetAttData(IQnAttribData* d) override {
        if (!d) return E_POINTER;
        return qn::ComGuard([&] { attr_ = ReadAttribData(d); });
    }
    HRESULT Move(IVector* v) override {
        if (!v) return E_POINTER;
        V3 d = ReadVector(v);
        return qn::ComGuard([&] { return TransformBy(M4::translate(d.x, d.y, d.z)); });
    }
    HRESULT Scale(IXYZ* base, double f) override {
        if (!base) return E_POINTER;
        V3 b = ReadPoint(base);
        return qn::ComGuard(
            [&] { return TransformBy(M4::translate(b.x, b.y, b.z) * M4::scale(f, f, f) * M4::translate(-b.x, -b.y, -b.z)); });
    }
    HRESULT Trans(IMatrix* m) override {
        if (!m) return E_POINTER;
        return qn::ComGuard([&] { return TransformBy(ReadMatrix(m)); });
    }
    HRESULT Generate() override {
        this->Changed();
        return S_OK;
    }
    HRESULT Explode(IQnDbObjColl*) override { return S_FALSE; }
    HRESULT GetDispData(IUnknown** d) override {
        if (!d) return E_POINTER;
        *d = nullptr;
        return S_OK;
    }
    HRESULT ClearDispData() override {
        this->Changed();
        return S_OK;
    }
    HRESULT GetGrips(IUnknown*, IQnGripColl* grips) override {
        if (!grips) return E_POINTER;
        return qn::ComGuard([&] { return AppendGrips(this, this->GripPoints(), grips); });
    }
    bool Shown() const override { return !LayerHidden(attr_); }
    virtual HRESULT TransformBy(const M4& m) = 0;
};

HRESULT CreateDbKind(LONG kind, IUnknown** out);
// The live entities of a block definition drawn on a device (depth bounds nesting).
void DrawBlockContent(IQnDbBlockDef* def, IQnGiDevice* d, int depth);
Box3 BlockContentBox(IQnDbBlockDef* def, int depth);
constexpr int kMaxBlockDepth = 32;
// The space block of a sheet, null for anything else.
IQnDbBlockDef* PaperSpace(IQnDbObject* paper);

}  // namespace qn::kernel::detail
