// The host's print renderer: what a page looks like. The page's content and the watermark's
// text are drawn through the graphics device; the paper, the clip to the printable area, the
// black-and-white and grey styles, the watermark's image and transparency and the marks are
// drawn on the device's cairo context in paper millimetres.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "qn/comobj.h"
#include "qn/print/print_manager.h"

namespace qn::print {

namespace detail {
extern std::atomic<long> g_live;
using PrintRoot = qn::ComObjectRootEx<qn::LiveCountPolicy<g_live>>;
}  // namespace detail

// The watermark text with its fields replaced by the page's values (field names are the
// resource library's strings 33906 .. 33912 between "<" and ">"; a name the library does not
// have is read in English). Text that is no field stays as it is.
std::wstring ExpandWatermarkFields(std::wstring_view text, const QnPrintPage& page);

// Where a preset places the watermark: the fraction of the printable area's width and
// height (from its lower left corner) of the anchor, which is also the point of the
// watermark's own box that lies on it. Presets outside 0 .. 8 read as 0 (the centre).
struct Anchor {
    double fx, fy;
};
Anchor WatermarkAnchor(long preset);

}  // namespace qn::print
