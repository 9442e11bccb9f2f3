// Entities and the attribute objects.
#pragma once

#include "curve_impl.h"
#include "objects.h"

namespace qn::kernel::detail {

// Attribute values of an entity.
struct Attr {
    ComPtr<IQnLayer> layer;
    ComPtr<IQnLineType> lineType;
    LONG color = QNCOLOR_BYLAYER;
    double lineWidth = 0;
    LONG lineWidthFlag = 0;
    double ltScale = 1.0;
    bool operator==(const Attr& o) const {
        return layer.Get() == o.layer.Get() && lineType.Get() == o.lineType.Get() && color == o.color &&
               lineWidth == o.lineWidth && lineWidthFlag == o.lineWidthFlag && ltScale == o.ltScale;
    }
};

HRESULT NewColor(LONG code, IQnColor** out);
LONG ReadColor(IQnColor* c);
HRESULT NewAttribData(const Attr& a, IQnAttribData** out);
Attr ReadAttribData(IQnAttribData* d);
COLORREF ResolveColor(const Attr& a);

// IQnDbEntity over DbCore with an Attr.
template <class Itf>
class EntityImpl : public DbObjectImpl<Itf> {
public:
    Attr attr_;
    HRESULT GetAttData(IQnAttribData** d) override { return NewAttribData(attr_, d); }
    HRESULT SetAttData(IQnAttribData* d) override {
        if (!d) return E_POINTER;
        attr_ = ReadAttribData(d);
        return S_OK;
    }
    HRESULT Move(IVector* v) override {
        if (!v) return E_POINTER;
        V3 d = ReadVector(v);
        return TransformBy(M4::translate(d.x, d.y, d.z));
    }
    HRESULT Scale(IXYZ* base, double f) override {
        if (!base) return E_POINTER;
        V3 b = ReadPoint(base);
        return TransformBy(M4::translate(b.x, b.y, b.z) * M4::scale(f, f, f) * M4::translate(-b.x, -b.y, -b.z));
    }
    HRESULT Trans(IMatrix* m) override {
        if (!m) return E_POINTER;
        return TransformBy(ReadMatrix(m));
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
    virtual HRESULT TransformBy(const M4& m) = 0;
    void CopyAttr(DbCore& src) {
        if (auto* e = dynamic_cast<EntityImpl*>(&src)) attr_ = e->attr_;
    }
};

void WriteAttr(Writer& w, const Attr& a);
bool ReadAttr(Reader& r, Attr& a);
void ApplyPen(IQnGiDevice* d, const Attr& a);

HRESULT CreateDbKind(LONG kind, IUnknown** out);
// The live entities of a block definition drawn on a device (depth bounds nesting).
void DrawBlockContent(IQnDbBlockDef* def, IQnGiDevice* d, int depth);
Box3 BlockContentBox(IQnDbBlockDef* def, int depth);
constexpr int kMaxBlockDepth = 32;

}  // namespace qn::kernel::detail
