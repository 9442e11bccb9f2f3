// The neutral drawing's look-ups.
#include "qn/os/drawing.h"

namespace qn::os::drawing {

namespace {
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// Folds ASCII letters only, so "Wall" matches "WALL" while bytes from 0x80 up must be equal.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// The first match wins. The pointer leads into blocks and is void once that vector grows or is
// replaced.
const Block* Drawing::FindBlock(std::string_view name) const {
    for (const Block& b : blocks)
        if (SameName(b.name, name)) return &b;
    return nullptr;
}

const Layer* Drawing::FindLayer(std::string_view name) const {
    for (const Layer& l : layers)
        if (SameName(l.name, name)) return &l;
    return nullptr;
}

}  // namespace qn::os::drawing
