// An SVG file written element by element as a device draws: every stroke, fill and clip
// goes to the file when it is drawn, so memory stays the same whatever the drawing holds.
// Paths come from cairo (cairo_copy_path in device coordinates), so what the stream shows
// is what cairo would have drawn: the same arcs, the same glyph outlines.
#pragma once

#include <cairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/kernel/gi.h"

namespace qn::gi::detail {

class SvgStream {
public:
    SvgStream() = default;
    ~SvgStream();
    SvgStream(const SvgStream&) = delete;
    SvgStream& operator=(const SvgStream&) = delete;

    // Starts the file (width x height points); STG_E_WRITEFAULT when it cannot be made.
    HRESULT Open(const std::string& path, LONG width, LONG height);
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }

    // The path of `cr` (its current path read in device space; the caller has set the
    // identity matrix) stroked or filled with a flat colour.
    void Stroke(cairo_t* cr, COLORREF color, double width, const std::vector<double>& dash);
    void Fill(cairo_t* cr, COLORREF color, bool evenOdd);
    // Clips what follows to the path of `cr` (even-odd), or to nothing when `empty`;
    // clips nest until PopClip.
    void PushClip(cairo_t* cr, bool empty);
    void PopClip();

    // Closes the open clips and the document; STG_E_WRITEFAULT when any write failed.
    // Nothing more is written after it.
    HRESULT Finish();

private:
    void PathData(cairo_t* cr);
    void Number(double v);
    void Colour(COLORREF c);
    void Flush(bool force);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string buf_;
    bool failed_ = false;
    int clips_ = 0;        // open clip groups
    long long nextId_ = 0;  // clip path ids
};

}  // namespace qn::gi::detail
