// Pixels and bytes shared by the kinds that show rasters (placed images, OLE pictures).
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/os/image.h"

#include <algorithm>
#include <cstdint>
#include <vector>

struct IQnGeCurveColl;

namespace qn::kernel::detail {

struct PolyGeom;
// The clip boundary of a raster kind as it is handed out: a new curve collection with one
// closed point curve (drafting kind 130) through the ring's vertices (kinds/images.cpp).
HRESULT ClipCurvesOf(const PolyGeom& ring, IQnGeCurveColl** out);
// The vertices of a boundary collection's first curve (a point curve or a polyline), a
// repeated last vertex dropped, closed, without bulges; E_INVALIDARG when it has none or
// a coordinate is not finite.
HRESULT ClipRingOf(IQnGeCurveColl* boundary, PolyGeom* out);

// Straight BGRA pixels to cairo's premultiplied layout (the same byte order on
// little-endian), in place.
inline void PremultiplyBgra(std::vector<std::uint8_t>& px) {
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        for (int k = 0; k < 3; ++k) px[i + k] = static_cast<std::uint8_t>((px[i + k] * a + 127) / 255);
    }
}
inline void Premultiply(qn::os::RasterImage* r) {
    if (r->layout != qn::os::PixelLayout::Bgra8) return;
    PremultiplyBgra(r->pixels);
    r->layout = qn::os::PixelLayout::Bgra8Premultiplied;
}

// A copy of the bytes as a VT_UI1 vector; null for none.
inline HRESULT ByteArray(const std::vector<std::uint8_t>& bytes, SAFEARRAY** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (bytes.empty()) return S_OK;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!sa) return E_OUTOFMEMORY;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &data))) {
        SafeArrayDestroy(sa);
        return E_FAIL;
    }
    std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(data));
    SafeArrayUnaccessData(sa);
    *out = sa;
    return S_OK;
}

}  // namespace qn::kernel::detail
