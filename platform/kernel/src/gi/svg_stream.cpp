// The SVG stream of the graphics device (see svg_stream.h).
#include "gi/svg_stream.h"

#include <fmt/format.h>

#include <cmath>

namespace qn::gi::detail {

namespace {

// Text gathers in buf_ until it reaches 65536 bytes; an unforced Flush below that size does
// nothing.
constexpr std::size_t kFlushBytes = 1 << 16;

}  // namespace

// The result of Finish is lost here, so a caller who needs to know whether the writes succeeded
// calls Finish itself first.
SvgStream::~SvgStream() { Finish(); }

HRESULT SvgStream::Open(const std::string& path, LONG width, LONG height) {
    // Ends a document still open, so one object can write several files in turn. The counters
    // below restart, and the ids in each file begin at clip1.
    Finish();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return STG_E_WRITEFAULT;
    path_ = path;
    failed_ = false;
    clips_ = 0;
    nextId_ = 0;
    // The viewBox repeats the size in points, so one user unit is one point and path coordinates
    // go out unscaled.
    buf_ = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}pt\" height=\"{1}pt\" viewBox=\"0 0 {0} {1}\" "
        "version=\"1.1\">\n",
        width, height);
    Flush(true);
    return failed_ ? STG_E_WRITEFAULT : S_OK;
}

void SvgStream::Number(double v) {
    // Hundredths of a point, the shortest form that reads back to them.
    double r = std::round(v * 100) / 100;
    // Negative zero compares equal to zero, so this replaces it: -0.004 rounds to -0 and is
    // written as 0.
    if (r == 0) r = 0;  // no "-0"
    fmt::format_to(std::back_inserter(buf_), "{}", r);
}

void SvgStream::Colour(COLORREF c) { fmt::format_to(std::back_inserter(buf_), "#{:02x}{:02x}{:02x}", QnGetR(c), QnGetG(c), QnGetB(c)); }

// Writes the whole d attribute, leading space and closing quote included, but leaves the tag open
// for the caller to end. A path cairo reports as failed gives an empty d.
void SvgStream::PathData(cairo_t* cr) {
    cairo_path_t* path = cairo_copy_path(cr);
    buf_ += " d=\"";
    if (path && path->status == CAIRO_STATUS_SUCCESS) {
        // header.length counts the header and its points, so a curve advances by 4 and its points
        // are d[1] to d[3].
        for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
            const cairo_path_data_t* d = &path->data[i];
            auto point = [&](int k) {
                Number(d[k].point.x);
                buf_ += ' ';
                Number(d[k].point.y);
            };
            switch (d->header.type) {
                case CAIRO_PATH_MOVE_TO:
                    // The break leaves only the switch. cairo adds a move after each closed
                    // subpath, and when that is the last element it is dropped here.
                    if (i + d->header.length >= path->num_data) break;  // a move that starts nothing
                    buf_ += 'M';
                    point(1);
                    break;
                case CAIRO_PATH_LINE_TO: buf_ += 'L'; point(1); break;
                case CAIRO_PATH_CURVE_TO:
                    buf_ += 'C';
                    point(1);
                    buf_ += ' ';
                    point(2);
                    buf_ += ' ';
                    point(3);
                    break;
                case CAIRO_PATH_CLOSE_PATH: buf_ += 'Z'; break;
            }
        }
    }
    buf_ += '"';
    cairo_path_destroy(path);
}

void SvgStream::Stroke(cairo_t* cr, COLORREF color, double width, const std::vector<double>& dash) {
    if (!file_) return;
    buf_ += "<path fill=\"none\" stroke=\"";
    Colour(color);
    buf_ += "\" stroke-width=\"";
    Number(width);
    // The miter limit must be spelled out because SVG's own default is 4.
    buf_ += "\" stroke-linecap=\"butt\" stroke-linejoin=\"miter\" stroke-miterlimit=\"10\"";
    if (!dash.empty()) {
        buf_ += " stroke-dasharray=\"";
        for (std::size_t i = 0; i < dash.size(); ++i) {
            if (i) buf_ += ',';
            Number(dash[i]);
        }
        buf_ += '"';
    }
    PathData(cr);
    buf_ += "/>\n";
    Flush(false);
}

void SvgStream::Fill(cairo_t* cr, COLORREF color, bool evenOdd) {
    if (!file_) return;
    buf_ += "<path fill=\"";
    Colour(color);
    // SVG fills by the nonzero rule unless told otherwise, so only even-odd is named.
    buf_ += evenOdd ? "\" fill-rule=\"evenodd\"" : "\"";
    PathData(cr);
    buf_ += "/>\n";
    Flush(false);
}

void SvgStream::PushClip(cairo_t* cr, bool empty) {
    if (!file_) return;
    const long long id = ++nextId_;
    fmt::format_to(std::back_inserter(buf_), "<clipPath id=\"clip{}\">", id);
    if (empty) {
        // A rectangle without area lets nothing through, so the group's content stays hidden.
        buf_ += "<rect width=\"0\" height=\"0\"/>";
    } else {
        buf_ += "<path clip-rule=\"evenodd\"";
        PathData(cr);
        buf_ += "/>";
    }
    // The group stays open after this call. A clip pushed inside it is a nested group, so the two
    // clips intersect.
    fmt::format_to(std::back_inserter(buf_), "</clipPath>\n<g clip-path=\"url(#clip{})\">\n", id);
    ++clips_;
    Flush(false);
}

void SvgStream::PopClip() {
    // A pop without an open group is ignored; an extra end tag would break the nesting.
    if (!file_ || clips_ == 0) return;
    buf_ += "</g>\n";
    --clips_;
    Flush(false);
}

void SvgStream::Flush(bool force) {
    if (!file_ || (!force && buf_.size() < kFlushBytes)) return;
    // A short write marks the stream as failed until the next Open. The buffer is emptied even
    // then, so it cannot grow without limit.
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) failed_ = true;
    buf_.clear();
}

HRESULT SvgStream::Finish() {
    if (!file_) return S_OK;
    // Groups must end before the root element does.
    for (; clips_ > 0; --clips_) buf_ += "</g>\n";
    buf_ += "</svg>\n";
    Flush(true);
    // Closing writes out what stdio still holds, so an error can first show here.
    if (std::fclose(file_) != 0) failed_ = true;
    // From here drawing calls do nothing and another Finish returns S_OK, so the first result is
    // the one to keep.
    file_ = nullptr;
    return failed_ ? STG_E_WRITEFAULT : S_OK;
}

}  // namespace qn::gi::detail
