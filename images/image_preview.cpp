/*
 * Renders one image at a time into a graphics device bound to a picture control. Attach has to
 * succeed first, because Frame returns at once while no device is held. Draw and DrawPlaced each
 * find a raster size and hand Frame a callback; Frame sets the camera, clears the back buffer,
 * runs the callback inside the scene and swaps. The callbacks centre the image on the origin,
 * where Frame centres its view.
 */
#include "image_preview.h"

#include "framework/kernel_objects.h"
#include "image_helpers.h"
#include "qn/os/window.h"

namespace qn::images {

ImagePreview::~ImagePreview() { Detach(); }

bool ImagePreview::Attach(qn::ui::PictureControl* picture) {
    if (device_ && picture == picture_) return true;
    Detach();
    if (!picture) return false;
    ComPtr<IQnGiDevice> device;
    if (FAILED(CreateKernelObject(QNKINDLIST_SUPPORT, SupportKindGiDevice, nullptr, &device))) return false;
    if (FAILED(device->DefaultInitialize(GetDC(picture->GetSafeHwnd()), picture->GetSafeHwnd()))) return false;
    // Stored only after both calls succeeded, so a failed Attach leaves the preview detached.
    device_ = device;
    picture_ = picture;
    return true;
}

void ImagePreview::Detach() {
    device_ = nullptr;
    picture_ = nullptr;
}

void ImagePreview::Draw(IQnDbImage* definition, LONG w, LONG h) {
    if (definition && (w <= 0 || h <= 0)) RasterSize(definition, &w, &h);
    if (!definition) w = h = 0;
    Frame(w, h, [&](double hw, double hh) {
        ComPtr<IQnDbImageRef> ref;
        if (SUCCEEDED(CreateImageRefEntity(&ref))) {
            ref->SetImageDefinition(definition);
            ref->SetFrameCorners(-hw, -hh, -hw, hh, hw, hh);
            if (auto display = QueryTo<IQnDisplay>(ref.Get())) display->Draw(device_);
        }
    });
}

void ImagePreview::DrawPlaced(IQnDbImageRef* placed) {
    LONG w = 0, h = 0;
    ComPtr<IQnDbImage> definition;
    if (placed) placed->GetImageDefinition(&definition);
    if (definition) RasterSize(definition, &w, &h);
    Frame(w, h, [&](double hw, double hh) {
        double c[6] = {};
        // A null placed image never gets here: its size stays 0, and Frame then skips the
        // callback.
        placed->GetFrameCorners(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
        placed->SetFrameCorners(-hw, -hh, -hw, hh, hw, hh);
        if (auto display = QueryTo<IQnDisplay>(placed)) display->Draw(device_);
        placed->SetFrameCorners(c[0], c[1], c[2], c[3], c[4], c[5]);
    });
}

void ImagePreview::Frame(LONG w, LONG h, const std::function<void(double, double)>& draw) {
    if (!device_ || !picture_) return;
    RECT client;
    picture_->GetClientRect(&client);
    const LONG cw = client.right - client.left, ch = client.bottom - client.top;
    ComPtr<IQnGiCamera> camera;
    device_->GetActiveCamera(&camera);
    const bool shown = w > 0 && h > 0 && cw > 0 && ch > 0;
    if (camera) {
        camera->SetViewport(0, 0, cw, ch);
        if (shown) {
            // The raster's rectangle, widened to the control's shape so it is not distorted.
            double vw = w, vh = h;
            // One side grows until the view has the control's proportions. A 200 × 100 raster in a
            // 100 × 100 control takes the else branch: vh becomes 200, so the image fills the
            // width and half the height.
            if (vw * ch < vh * cw) vw = vh * cw / ch;
            else vh = vw * ch / cw;
            camera->SetOrtho2D(-vw / 2, -vh / 2, vw, vh);
        }
    }
    device_->SetBkColor(QnRGB(255, 255, 255));
    device_->SetBuffer(IBUFFER_BACK);
    device_->BeginScene();
    device_->Clear(IBUFFER_COLOR | IBUFFER_DEPTH);
    if (shown) draw(w / 2.0, h / 2.0);
    device_->EndScene();
    device_->SwapBuffer();
    device_->SetBuffer(IBUFFER_FRONT);
}

}  // namespace qn::images
