// The image previews of the image dialogs: an off-screen graphics device (support kind
// 37) laid over a picture control, an orthographic view of the raster's pixel size
// centred on the origin (widened to the control's shape), white background, a temporary
// placed image of the definition drawn into the back buffer and presented.
#pragma once

#include <functional>

#include "qn/kernel/gi.h"
#include "qn/kernel/image.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/dialog.h"

namespace qn::images {

class ImagePreview {
public:
    ImagePreview() = default;
    ~ImagePreview();
    ImagePreview(const ImagePreview&) = delete;
    ImagePreview& operator=(const ImagePreview&) = delete;

    // Makes the device on the picture control (once); false when it cannot be made.
    bool Attach(qn::ui::PictureControl* picture);
    // Draws the definition at w × h raster pixels (its own raster size when 0); a null
    // definition or an empty size shows the background only.
    void Draw(IQnDbImage* definition, LONG w = 0, LONG h = 0);
    // A placed image as it shows (its display adjustments and clip switch), drawn on the
    // same view of its definition's raster: its corners are set to the view for the draw
    // and put back afterwards.
    void DrawPlaced(IQnDbImageRef* placed);
    // The background only.
    void Clear() { Draw(nullptr); }
    // Releases the device; the control keeps the frame it showed last.
    void Detach();
    bool Attached() const { return device_ != nullptr; }

private:
    // The frame of the view of w × h pixels with `draw` drawing into it.
    void Frame(LONG w, LONG h, const std::function<void(double hw, double hh)>& draw);
    qn::ui::PictureControl* picture_ = nullptr;
    ComPtr<IQnGiDevice> device_;
};

}  // namespace qn::images
