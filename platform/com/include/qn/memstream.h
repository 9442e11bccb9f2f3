// Streams on memory.
#pragma once

#include <cstddef>
#include <vector>

#include "qn/com.h"

namespace qn {
// An empty, growable stream in memory; clones share its bytes and keep their own
// position, like a stream on a global memory block.
HRESULT CreateMemoryStream(IStream** out);
// A stream holding a copy of the given bytes, positioned at the start.
HRESULT CreateMemoryStreamOn(const void* data, std::size_t size, IStream** out);
// Copies the whole content of a stream made by CreateMemoryStream(On); E_INVALIDARG for
// any other stream (use Seek/Read for those).
HRESULT GetMemoryStreamBytes(IStream* stream, std::vector<BYTE>* out);
}  // namespace qn
