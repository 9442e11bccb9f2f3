// Rendering a sheet of a drawing through the graphics device.
#include "qn/kernel/render.h"

#include <algorithm>
#include <cmath>

#include "qn/kernel/database.h"
#include "qn/kernel/entity.h"
#include "qn/kernel/geometry.h"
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
    for (const ComPtr<IQnDbObject>& obj : qn::StatusItems(content, QNSTATUS_LIVE, &walked)) {
        if (!obj) continue;
        device->PushTransMatrix();
        device->PushPen();
        device->SetDefaultPen();
        obj->Draw(device);  // one entity that cannot draw does not stop the others
        device->PopPen();
        device->PopTransMatrix();
    }
    return walked;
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
    if (SUCCEEDED(hr)) hr = DrawSheet(paper, device);
    // The coordinate-system icon over the drawing, when the device shows one.
    if (SUCCEEDED(hr))
        if (auto icon = QueryTo<IQnGiUcsIcon>(device)) icon->DrawUcsIcon();
    HRESULT end = device->EndScene();
    return FAILED(hr) ? hr : FAILED(end) ? end : S_OK;
}

HRESULT RenderSheet(IQnDbDraft* db, IQnDbPaper* sheet, const wchar_t* path, QNGI_FORMAT format, LONG width,
                    LONG height) {
    if (!path || !*path) return E_INVALIDARG;
    if (format != QNGI_FORMAT_PNG && format != QNGI_FORMAT_SVG && format != QNGI_FORMAT_PDF) return E_INVALIDARG;
    ComPtr<IQnGiDevice> device;
    HRESULT hr = format == QNGI_FORMAT_PNG ? CreateImageDevice(width, height, &device)
                                           : CreateVectorDevice(width, height, &device);
    if (FAILED(hr)) return hr;
    device->SetBackgroundColor(QnRGB(255, 255, 255));
    hr = RenderSheetToDevice(db, sheet, device);
    if (FAILED(hr)) return hr;
    return device->SaveToFile(path, format);
}

}  // namespace qn::gi
