// PDFs for the import tests, written with cairo's PDF surface (cairo's y axis points down:
// a point (x, y) of a drawing call lies at (x, H - y) points on the PDF page).
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace qn::testing {

constexpr double kMmPerPt = 25.4 / 72.0;

// A PDF of one page per drawing function, each page w x h points.
inline bool WritePdf(const std::string& path, double w, double h, const std::vector<std::function<void(cairo_t*)>>& pages) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
    cairo_t* cr = cairo_create(surface);
    for (const auto& draw : pages) {
        cairo_save(cr);
        draw(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

inline void Line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

inline void Dashed(cairo_t* cr, double x0, double y0, double x1, double y1, double on, double off) {
    const double dashes[2] = {on, off};
    cairo_set_dash(cr, dashes, 2, 0);
    Line(cr, x0, y0, x1, y1);
    cairo_set_dash(cr, nullptr, 0, 0);
}

inline void Circle(cairo_t* cr, double cx, double cy, double r) {
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * 3.14159265358979323846);
    cairo_stroke(cr);
}

inline void Box(cairo_t* cr, double x, double y, double w, double h) {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

inline void Text(cairo_t* cr, double x, double y, const char* text, double size = 12) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text);
}

// A 4 x 2 picture painted at (x, y) scaled to w x h points.
inline void Picture(cairo_t* cr, double x, double y, double w, double h) {
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 2);
    cairo_t* ic = cairo_create(img);
    cairo_set_source_rgb(ic, 0, 0.5, 0);
    cairo_paint(ic);
    cairo_destroy(ic);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / 4, h / 2);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
}

// The file with every page turned by a quarter turn clockwise (qpdf); false when qpdf fails.
inline bool TurnPages(const std::string& in, const std::string& out) {
    const std::string cmd = "qpdf '" + in + "' '" + out + "' --rotate=+90 >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace qn::testing
