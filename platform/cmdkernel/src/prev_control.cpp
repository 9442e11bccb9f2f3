/*
 * Draws a list of display objects into a picture control through a graphics device of its own.
 * Create has to succeed first: without a device and a picture, Invalidate does nothing. The view
 * plane and the object list can be set before or after that, and take effect at the next
 * Invalidate, which renders the scene at once and then has the control repaint.
 */
#include "qn/cmdkernel/prev_control.h"

#include "qn/kernel/kernel.h"
#include "qn/kernel/kinds.h"
#include "qn/os/window.h"

CQnPrevControl::CQnPrevControl(double x, double y, double w, double h) : x_(x), y_(y), w_(w), h_(h) {}

CQnPrevControl::~CQnPrevControl() = default;

bool CQnPrevControl::Create(qn::ui::PictureControl* over, DWORD, UINT) {
    device_ = nullptr;
    picture_ = over;
    if (!over) return false;
    IQnClassFactoryList* factories = CQnGlobalData::GetQCFL();
    if (!factories) return false;
    IUnknown* made = nullptr;
    HRESULT hr = factories->CreateSupportObject(SupportKindGiDevice, nullptr, &made);
    factories->Release();
    if (FAILED(hr) || !made) return false;
    ComPtr<IQnGiDevice> device;
    made->QueryInterface(QN_IID(IQnGiDevice), device.ReleaseAndGetVoid());
    made->Release();
    if (!device || FAILED(device->DefaultInitialize(GetDC(over->GetSafeHwnd()), over->GetSafeHwnd()))) return false;
    device_ = device;
    return true;
}

void CQnPrevControl::SetViewPlane(double x, double y, double w, double h) {
    x_ = x;
    y_ = y;
    // A width or height of zero or less keeps the earlier one, so a caller can move the plane
    // without resizing it.
    if (w > 0) w_ = w;
    if (h > 0) h_ = h;
}

void CQnPrevControl::GetViewPlane(double* x, double* y, double* w, double* h) const {
    if (x) *x = x_;
    if (y) *y = y_;
    if (w) *w = w_;
    if (h) *h = h_;
}

void CQnPrevControl::ClearPrevData() { objects_.clear(); }

void CQnPrevControl::AddPrevData(IQnDisplay* obj) {
    if (obj) objects_.emplace_back(obj);
}

void CQnPrevControl::Invalidate() {
    if (!device_ || !picture_) return;
    ++paints_;
    RECT client;
    picture_->GetClientRect(&client);
    const LONG cw = client.right - client.left, ch = client.bottom - client.top;
    ComPtr<IQnGiCamera> camera;
    device_->GetActiveCamera(&camera);
    if (camera && cw > 0 && ch > 0) {
        camera->SetViewport(0, 0, cw, ch);
        // The view plane, widened about its centre to the window's shape.
        double vw = w_, vh = h_;
        // Cross-multiplied to compare shapes without dividing. A 10 by 10 plane in a 200 by 100
        // window has 1000 < 2000, so the width becomes 20 and the height stays 10.
        if (vw * ch < vh * cw) vw = vh * cw / ch;
        else vh = vw * ch / cw;
        camera->SetOrtho2D(x_ + w_ / 2 - vw / 2, y_ + h_ / 2 - vh / 2, vw, vh);
    }
    device_->SetBkColor(background_);
    device_->SetBuffer(IBUFFER_BACK);
    device_->BeginScene();
    device_->Clear(IBUFFER_COLOR | IBUFFER_DEPTH);
    for (const ComPtr<IQnDisplay>& o : objects_) o->Draw(device_);
    device_->EndScene();
    device_->SwapBuffer();
    device_->SetBuffer(IBUFFER_FRONT);
    picture_->Invalidate();
}
