// The drafting controls' preview (CQnPrevControl): a child window laid over a dialog's
// picture control that shows drawing objects in a view plane of its own. The objects are
// held until ClearPrevData; each repaint draws them on a graphics device attached to the
// picture control and presents the frame there.
#pragma once

#include <vector>

#include "qn/com.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/object.h"
#include "qn/ui/dialog.h"

class CQnPrevControl {
public:
    // The view plane it starts with (left, bottom, width, height in drawing units).
    CQnPrevControl(double x = -50, double y = -50, double w = 100, double h = 100);
    ~CQnPrevControl();
    CQnPrevControl(const CQnPrevControl&) = delete;
    CQnPrevControl& operator=(const CQnPrevControl&) = delete;

    // Makes the preview window over the picture control (style and id as the dialog asks;
    // kept for the record). False when no graphics device could be made.
    bool Create(qn::ui::PictureControl* over, DWORD style = 0x5000010E, UINT id = 100);
    bool IsCreated() const { return device_ != nullptr; }
    qn::ui::PictureControl* Window() const { return picture_; }

    void SetBackColor(COLORREF color) { background_ = color; }
    COLORREF GetBackColor() const { return background_; }
    // The part of the drawing shown: left, bottom, width, height (a size of 0 or less
    // keeps the one before).
    void SetViewPlane(double x, double y, double w, double h);
    void GetViewPlane(double* x, double* y, double* w, double* h) const;

    void ClearPrevData();
    // Holds the object (drawn as it is at each repaint).
    void AddPrevData(IQnDisplay* obj);
    std::size_t PrevDataCount() const { return objects_.size(); }
    // Redraws the objects in the view plane (widened to the window's shape) and presents
    // the frame in the picture control.
    void Invalidate();
    int PaintCount() const { return paints_; }

private:
    qn::ui::PictureControl* picture_ = nullptr;
    ComPtr<IQnGiDevice> device_;
    std::vector<ComPtr<IQnDisplay>> objects_;
    double x_, y_, w_, h_;
    COLORREF background_ = 0;
    int paints_ = 0;
};
