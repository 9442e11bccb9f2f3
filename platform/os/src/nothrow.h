// The layer's C-style calls answer a failure value, never an exception: NoThrow runs a
// body and gives the fallback when it throws (out of memory).
#pragma once

namespace qn::os::detail {

template <class T, class F>
T NoThrow(T fallback, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

}  // namespace qn::os::detail
