// The paste command's state stream: its options and the last paste as block, from one run
// to the next (little-endian, no header):
//   option 6023, 6024, 6025 (4 bytes each), the scale (8), the last block point (16),
//   option 7061 (4), the last block scale (8), option 7224 (4), a reserved value (4),
//   the last block name's byte count (4: its UTF-16 bytes plus 2 for the terminator, 0
//   without a name) and, when the count is not 0, the name with its terminator.
// What is read is kept inside its domain (choices 0 or 1, the bitmap form 0 to 2, scales
// 0.001 to 10000); a damaged name is no name and leaves the stream at its count. Paste as
// block is never taken from the stream.
#pragma once

#include <string>

#include "qn/com.h"

namespace qn::clip {

// The scale option's range (option 6026), both ends included.
constexpr double kPasteScaleMin = 0.001;
constexpr double kPasteScaleMax = 10000.0;
// The longest block name count the stream accepts (bytes).
constexpr ULONG kPasteStateNameLimit = 0x100000;

struct PasteStreamState {
    LONG regionFill = 0;     // 6023
    LONG asBlock = 0;        // 6024
    LONG blockFollows = 0;   // 6025
    double scale = 1.0;      // 6026
    double lastPoint[2] = {0, 0};
    LONG keepFrame = 1;      // 7061
    double lastScale = 1.0;
    LONG imageChoice = 0;    // 7224
    LONG reserved = 0;
    std::wstring lastName;
};

// A scale inside the option's range (not finite: 1).
double ClampPasteScale(double scale);
HRESULT WritePasteState(IStream* stream, const PasteStreamState& state);
// Reads into `state` what the stream holds (fields not there keep their values), then
// clamps; asBlock is 0 afterwards.
void ReadPasteState(IStream* stream, PasteStreamState* state);

}  // namespace qn::clip
