// The coordinate-system icon's shape: two arms with their letters, as arrows (style 0) or
// as lines with a square in the corner (style 1). Everything is drawn in lines.
#include "qn/kernel/gi.h"

#include <cmath>

namespace qn::gi {

namespace {

struct Frame {
    double x, y;     // the corner
    double ux, uy;   // X arm direction (unit)
    double vx, vy;   // Y arm direction (unit, a quarter turn on)
    double arm;
    // The point a along X and b along Y from the corner.
    void At(double a, double b, double* px, double* py) const {
        *px = x + a * ux + b * vx;
        *py = y + a * uy + b * vy;
    }
};

void Segment(IQnGiDevice* d, const Frame& f, double a0, double b0, double a1, double b1) {
    double x0, y0, x1, y1;
    f.At(a0, b0, &x0, &y0);
    f.At(a1, b1, &x1, &y1);
    d->DrawLine(x0, y0, x1, y1);
}

// The arm's letter, upright on the view (not turned with the arms), drawn in strokes
// about its centre (x, y): an X, or a Y.
void Letter(IQnGiDevice* d, const Frame& f, bool y, double a, double b) {
    double cx, cy;
    f.At(a, b, &cx, &cy);
    const double h = 0.11 * f.arm;   // half the letter's height
    if (!y) {
        d->DrawLine(cx - 0.7 * h, cy - h, cx + 0.7 * h, cy + h);
        d->DrawLine(cx - 0.7 * h, cy + h, cx + 0.7 * h, cy - h);
    } else {
        d->DrawLine(cx - 0.7 * h, cy + h, cx, cy);
        d->DrawLine(cx + 0.7 * h, cy + h, cx, cy);
        d->DrawLine(cx, cy, cx, cy - h);
    }
}

// One arm (X when y is false): the line, the arrowhead of style 0, and the letter.
void Arm(IQnGiDevice* d, const Frame& f, bool y, LONG style) {
    const double L = f.arm;
    auto seg = [&](double a0, double b0, double a1, double b1) {
        if (y) Segment(d, f, b0, a0, b1, a1);
        else Segment(d, f, a0, b0, a1, b1);
    };
    seg(0.0, 0.0, L, 0.0);
    if (style == 0) {
        seg(L, 0.0, 0.8 * L, 0.07 * L);
        seg(L, 0.0, 0.8 * L, -0.07 * L);
    }
    if (y) Letter(d, f, true, 0.0, 1.2 * L);
    else Letter(d, f, false, 1.2 * L, 0.0);
}

}  // namespace

HRESULT DrawUcsIconShape(IQnGiDevice* device, double x, double y, double xAxisX, double xAxisY, double arm,
                         LONG style, const COLORREF* colours, double pixelWidth) {
    if (!device) return E_POINTER;
    const double len = std::hypot(xAxisX, xAxisY);
    if (!std::isfinite(arm) || arm <= 0 || !std::isfinite(len) || len <= 0 || !std::isfinite(x) || !std::isfinite(y))
        return E_INVALIDARG;
    Frame f{x, y, xAxisX / len, xAxisY / len, -xAxisY / len, xAxisX / len, arm};
    const bool ownPens = colours != nullptr;
    auto pen = [&](COLORREF c) {
        if (!ownPens) return;
        device->SetPenColor(c);
        device->SetPenDash(0, nullptr);
        device->SetPenPixelWidth(pixelWidth > 0 && std::isfinite(pixelWidth) ? pixelWidth : 1.0);
    };
    if (ownPens) device->PushPen();
    pen(colours ? colours[0] : 0);
    Arm(device, f, false, style);
    if (style == 1) {
        // The corner square, in the X arm's colour.
        Segment(device, f, 0.2 * arm, 0.0, 0.2 * arm, 0.2 * arm);
        Segment(device, f, 0.2 * arm, 0.2 * arm, 0.0, 0.2 * arm);
    }
    pen(colours ? colours[1] : 0);
    Arm(device, f, true, style);
    if (ownPens) device->PopPen();
    return S_OK;
}

}  // namespace qn::gi
