// Rendering a sheet of a drawing through the graphics device.
#include "qn/kernel/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <unordered_set>
#include <vector>

#include "qn/kernel/database.h"
#include "qn/kernel/entity.h"
#include "qn/kernel/geometry.h"
#include "qn/kernel/kinds.h"
#include "qn/kernel/object.h"
#include "qn/kernel/walk.h"

namespace qn::gi {

namespace {

// The live entities of the sheet's space (the space block manages them).
ComPtr<IQnDbObjColl> SpaceContent(IQnDbPaper* sheet) {
    ComPtr<IQnDbBlockDef> block;
    if (FAILED(sheet->get_SpaceBlock(&block)) || !block) return nullptr;
    return QueryTo<IQnDbObjColl>(block.Get());
}

// References are drawn this deep (a reference in the sheet is at depth 0), as the kernel
// draws them.
constexpr int kMaxNesting = 32;
// Drawing an entity inside a block, or entering a reference inside one, is one unit of
// nested work. One render does at most kNestedPerStored units for every entity the
// drawing stores (in the sheet and in the definitions it reaches, each counted once), and
// never fewer than kMinNestedWork. What the sheet holds itself is always drawn, so the
// bound meets only definitions that share their content many times over (each level
// referring twice to the one below doubles the work).
constexpr long long kMinNestedWork = 1 << 17;
constexpr long long kNestedPerStored = 8;

IUnknown* IdentityOf(IUnknown* p) {
    ComPtr<IUnknown> u;
    if (p) p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u));
    return u.Get();  // the identity lives as long as the object
}

// A definition's content placed on the device: the definition, where its origin lands
// (to 1/64 pixel) and where its unit vectors point (in single precision), so that two
// placements reached by different sums of the same steps compare equal.
struct Placement {
    IUnknown* def;
    std::array<double, 6> at;
    bool operator==(const Placement&) const = default;
};
struct PlacementHash {
    std::size_t operator()(const Placement& p) const {
        std::size_t h = std::hash<const void*>()(p.def);
        for (double v : p.at) h = h * 1000003u ^ std::hash<double>()(v);
        return h;
    }
};

// Draws the content of a sheet: entities through their own Draw; block references
// walked here, so that what a reference would draw off the device or below one pixel is
// not walked at all, a definition placed again exactly where it was drawn already is not
// drawn again, and the nested work is bounded (above). Past the bound, each reference
// still met is drawn as the outline of its box.
class SheetPainter {
public:
    SheetPainter(IQnGiDevice* device, IQnDbObjColl* content) : d_(device), content_(content) {
        LONG w = 0, h = 0;
        d_->GetSize(&w, &h);
        w_ = w, h_ = h;
    }

    void Draw(IQnDbObject* obj, int depth) {
        if (!obj) return;
        LONG kind = 0;
        if (SUCCEEDED(obj->GetKind(&kind)) && kind == DbKindBlockRef) {
            if (auto ref = QueryTo<IQnDbBlockRef>(obj)) return Reference(ref, obj, depth);
        }
        if (depth > 0 && !Spend()) return;
        Pen([&] { obj->Draw(d_); });  // one entity that cannot draw does not stop the others
    }

    bool Cut() const { return cut_; }

private:
    // One unit of nested work; false once the bound is spent.
    bool Spend() {
        if (cut_) return false;
        if (++work_ == kMinNestedWork) limit_ = std::max(kMinNestedWork, kNestedPerStored * Stored());
        if (work_ > limit_) cut_ = true;
        return !cut_;
    }

    // The entities the drawing stores: the sheet's and those of every definition it
    // reaches, each definition counted once.
    long long Stored() {
        long long n = 0;
        std::unordered_set<IUnknown*> seen;
        std::vector<ComPtr<IQnDbObjColl>> todo{content_};
        while (!todo.empty()) {
            ComPtr<IQnDbObjColl> coll = std::move(todo.back());
            todo.pop_back();
            for (const ComPtr<IQnDbObject>& o : qn::StatusItems(coll, QNSTATUS_LIVE)) {
                ++n;
                auto ref = QueryTo<IQnDbBlockRef>(o.Get());
                ComPtr<IQnDbBlockDef> def;
                if (ref) ref->get_BlockDef(&def);
                if (def && seen.insert(IdentityOf(def.Get())).second) todo.push_back(QueryTo<IQnDbObjColl>(def.Get()));
            }
        }
        return n;
    }

    static bool LayerOff(IQnDbObject* obj) {
        auto ent = QueryTo<IQnDbEntity>(obj);
        ComPtr<IQnAttribData> att;
        ComPtr<IQnLayer> layer;
        if (ent) ent->GetAttData(&att);
        if (att) att->get_Layer(&layer);
        VARIANT_BOOL on = VARIANT_TRUE;
        return layer && SUCCEEDED(layer->get_LayerOn(&on)) && !on;
    }

    // Where the point (x, y) under the model matrix m lands on the device.
    void ToDevice(const double m[16], double x, double y, double* ux, double* uy) {
        d_->WPToUP(m[0] * x + m[1] * y + m[3], m[4] * x + m[5] * y + m[7], ux, uy);
    }

    // The device rectangle of a world box under the current transform; false when the
    // box is empty or not finite.
    bool DeviceBox(IBox* box, double* x0, double* y0, double* x1, double* y1) {
        VARIANT_BOOL empty = VARIANT_TRUE;
        double bx0, by0, bz0, bx1, by1, bz1;
        if (!box || FAILED(box->IsEmpty(&empty)) || empty ||
            FAILED(box->GetBoxCoord(&bx0, &by0, &bz0, &bx1, &by1, &bz1)))
            return false;
        double m[16];
        if (FAILED(d_->GetTransMatrix(m))) return false;
        *x0 = *y0 = HUGE_VAL;
        *x1 = *y1 = -HUGE_VAL;
        for (double x : {bx0, bx1})
            for (double y : {by0, by1}) {
                double ux, uy;
                ToDevice(m, x, y, &ux, &uy);
                *x0 = std::min(*x0, ux), *x1 = std::max(*x1, ux);
                *y0 = std::min(*y0, uy), *y1 = std::max(*y1, uy);
            }
        return std::isfinite(*x0) && std::isfinite(*y0) && std::isfinite(*x1) && std::isfinite(*y1);
    }

    void Reference(IQnDbBlockRef* ref, IQnDbObject* obj, int depth) {
        if (depth > kMaxNesting || LayerOff(obj)) return;
        if (depth > 0 && !Spend()) return Outline(obj);
        ComPtr<IBox> box;
        obj->GetBox(&box);
        double x0, y0, x1, y1;
        if (!DeviceBox(box, &x0, &y0, &x1, &y1)) return;
        // Boxes of texts are estimates: the test leaves each box its own size around it.
        const double mx = (x1 - x0) + 2, my = (y1 - y0) + 2;
        if (x1 + mx < 0 || y1 + my < 0 || x0 - mx > w_ || y0 - my > h_) return;  // off the device
        if (x1 - x0 < 1 && y1 - y0 < 1) {
            // Below one pixel: a dot where it is.
            double wx, wy;
            d_->UPToWP((x0 + x1) / 2, (y0 + y1) / 2, &wx, &wy);
            Pen([&] { DotAt(wx, wy); });
            return;
        }
        ComPtr<IQnDbBlockDef> def;
        ref->get_BlockDef(&def);
        IUnknown* id = IdentityOf(def.Get());
        ComPtr<IMatrix> placed;
        double m[16], cur[16];
        if (def && std::find(open_.begin(), open_.end(), id) == open_.end() && SUCCEEDED(ref->GetMatrix(&placed)) &&
            placed && SUCCEEDED(placed->GetData(m)) && SUCCEEDED(d_->GetTransMatrix(cur))) {
            double r[16];
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    double v = 0;
                    for (int k = 0; k < 4; ++k) v += cur[i * 4 + k] * m[k * 4 + j];
                    r[i * 4 + j] = v;
                }
            if (FirstTimeAt(id, r)) {
                d_->PushTransMatrix();
                if (SUCCEEDED(d_->SetTransMatrix(r))) {
                    open_.push_back(id);  // a definition met inside itself is drawn once
                    for (const ComPtr<IQnDbObject>& c :
                         qn::StatusItems(QueryTo<IQnDbObjColl>(def.Get()), QNSTATUS_LIVE))
                        Draw(c, depth + 1);
                    open_.pop_back();
                }
                d_->PopTransMatrix();
            }
        }
        ComPtr<IQnDbObjColl> attribs;
        ref->GetAttribColl(&attribs);
        for (const ComPtr<IQnDbObject>& a : qn::Items(attribs)) Draw(a, depth + 1);
    }

    // True the first time the definition is drawn at this place on the device: drawn
    // again there it would only draw the same strokes over themselves.
    bool FirstTimeAt(IUnknown* def, const double m[16]) {
        double ox, oy, ax, ay, bx, by;
        ToDevice(m, 0, 0, &ox, &oy);
        ToDevice(m, 1, 0, &ax, &ay);
        ToDevice(m, 0, 1, &bx, &by);
        auto grid = [](double v) { return std::nearbyint(v * 64) / 64; };
        auto single = [](double v) { return double(float(v)); };
        Placement p{def, {grid(ox), grid(oy), single(ax - ox), single(ay - oy), single(bx - ox), single(by - oy)}};
        return drawn_.insert(p).second;
    }

    // A reference the bound left undrawn: the outline of its box.
    void Outline(IQnDbObject* obj) {
        ComPtr<IBox> box;
        obj->GetBox(&box);
        VARIANT_BOOL empty = VARIANT_TRUE;
        double x0, y0, z0, x1, y1, z1;
        if (!box || FAILED(box->IsEmpty(&empty)) || empty || FAILED(box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1)))
            return;
        const double xy[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
        Pen([&] { d_->DrawPolyline(4, xy, TRUE); });
    }

    void DotAt(double wx, double wy) {
        // The point is in world coordinates: drawn without the model transform.
        static constexpr double kUnit[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        d_->PushTransMatrix();
        d_->SetTransMatrix(kUnit);
        d_->DrawPoint(wx, wy);
        d_->PopTransMatrix();
    }

    template <class F>
    void Pen(F&& draw) {
        d_->PushPen();
        d_->SetDefaultPen();
        draw();
        d_->PopPen();
    }

    IQnGiDevice* d_;
    IQnDbObjColl* content_;
    double w_ = 0, h_ = 0;
    long long work_ = 0;
    long long limit_ = kMinNestedWork;
    bool cut_ = false;
    std::vector<IUnknown*> open_;  // definitions being drawn, outermost first
    std::unordered_set<Placement, PlacementHash> drawn_;
};

}  // namespace

HRESULT FitSheet(IQnDbPaper* sheet, IQnGiDevice* device, double margin) {
    if (!sheet || !device) return E_POINTER;
    if (!std::isfinite(margin) || margin < 0 || margin > 10) return E_INVALIDARG;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool have = false;
    ComPtr<IBox> box;
    VARIANT_BOOL empty = VARIANT_TRUE, infinite = VARIANT_FALSE;
    if (SUCCEEDED(sheet->GetExtents(&box)) && box && SUCCEEDED(box->IsEmpty(&empty)) && !empty &&
        SUCCEEDED(box->IsInfinityBox(&infinite)) && !infinite) {
        double z0, z1;
        have = SUCCEEDED(box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1));
    }
    if (!have) {
        double x, y, w, h;
        if (SUCCEEDED(sheet->GetViewWindow(&x, &y, &w, &h)) && w > 0 && h > 0) {
            x0 = x, y0 = y, x1 = x + w, y1 = y + h;
            have = true;
        }
    }
    if (!have || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || x1 < x0 ||
        y1 < y0)
        return S_FALSE;
    double side = std::max(x1 - x0, y1 - y0);
    if (side <= 0) side = 1;  // a single point: a unit square around it
    double m = side * margin;
    if (x1 - x0 < side * 1e-9) x0 -= side / 2, x1 += side / 2;
    if (y1 - y0 < side * 1e-9) y0 -= side / 2, y1 += side / 2;
    LONG w = 0, h = 0;
    HRESULT hr = device->GetSize(&w, &h);
    if (FAILED(hr)) return hr;
    hr = device->SetViewport(0, 0, w, h);
    if (FAILED(hr)) return hr;
    return device->SetOrtho2D(x0 - m, x1 + m, y0 - m, y1 + m);
}

HRESULT DrawSheet(IQnDbPaper* sheet, IQnGiDevice* device) {
    if (!sheet || !device) return E_POINTER;
    ComPtr<IQnDbObjColl> content = SpaceContent(sheet);
    if (!content) return E_UNEXPECTED;
    HRESULT walked = S_OK;
    SheetPainter painter(device, content);
    for (const ComPtr<IQnDbObject>& obj : qn::StatusItems(content, QNSTATUS_LIVE, &walked)) {
        device->PushTransMatrix();
        painter.Draw(obj, 0);
        device->PopTransMatrix();
    }
    if (FAILED(walked)) return walked;
    return painter.Cut() ? S_FALSE : S_OK;
}

HRESULT RenderSheetToDevice(IQnDbDraft* db, IQnDbPaper* sheet, IQnGiDevice* device) {
    if (!device || (!db && !sheet)) return E_POINTER;
    ComPtr<IQnDbPaper> paper(sheet);
    if (!paper) {
        HRESULT hr = db->GetCurPaper(&paper);
        if (FAILED(hr)) return hr;
        if (!paper) return E_UNEXPECTED;
    }
    HRESULT hr = device->BeginScene();
    if (FAILED(hr)) return hr;
    device->Clear();
    device->SetDefaultPen();
    hr = FitSheet(paper, device, 0.05);
    bool cut = false;
    if (SUCCEEDED(hr)) {
        hr = DrawSheet(paper, device);
        cut = hr == S_FALSE;
    }
    // The coordinate-system icon over the drawing, when the device shows one.
    if (SUCCEEDED(hr))
        if (auto icon = QueryTo<IQnGiUcsIcon>(device)) icon->DrawUcsIcon();
    HRESULT end = device->EndScene();
    return FAILED(hr) ? hr : FAILED(end) ? end : cut ? S_FALSE : S_OK;
}

HRESULT RenderSheet(IQnDbDraft* db, IQnDbPaper* sheet, const wchar_t* path, QNGI_FORMAT format, LONG width,
                    LONG height) {
    if (!path || !*path) return E_INVALIDARG;
    if (format != QNGI_FORMAT_PNG && format != QNGI_FORMAT_SVG && format != QNGI_FORMAT_PDF) return E_INVALIDARG;
    // SVG is written as it is drawn; PNG is drawn into an image, PDF recorded first.
    ComPtr<IQnGiDevice> device;
    HRESULT hr = format == QNGI_FORMAT_PNG   ? CreateImageDevice(width, height, &device)
                 : format == QNGI_FORMAT_SVG ? CreateSvgStreamDevice(path, width, height, &device)
                                             : CreateVectorDevice(width, height, &device);
    if (FAILED(hr)) return hr;
    device->SetBackgroundColor(QnRGB(255, 255, 255));
    hr = RenderSheetToDevice(db, sheet, device);
    if (FAILED(hr)) return hr;
    HRESULT saved = device->SaveToFile(path, format);
    return FAILED(saved) ? saved : hr;
}

}  // namespace qn::gi
