// Small helpers shared by the graphics-device sources.
#pragma once

#include "qn/comapi.h"

#include <string>

namespace qn::gi::detail {

// wchar_t text to UTF-8 (null gives an empty string).
inline std::string ToUtf8(const wchar_t* s) { return s ? qn::ToUtf8(s) : std::string(); }

}  // namespace qn::gi::detail
