// The paste command's state stream (clipboard/paste_stream.h).
#include "clipboard/paste_stream.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qn::clip {

namespace {

// A short or failed read leaves the value as it was, so a truncated stream keeps the defaults the
// caller put into the state.
template <class T>
void ReadValue(IStream* s, T* value) {
    T v{};
    ULONG got = 0;
    if (SUCCEEDED(s->Read(&v, sizeof v, &got)) && got == sizeof v) *value = v;
}
template <class T>
void WriteValue(IStream* s, const T& value) {
    ULONG written = 0;
    s->Write(&value, sizeof value, &written);
}
LONG Choice(LONG v) { return v != 0 ? 1 : 0; }

// Seeking by zero from the current position moves nothing and reports the offset, which MoveTo can
// later return to.
ULONGLONG Position(IStream* s) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    s->Seek(zero, STREAM_SEEK_CUR, &at);
    return at.QuadPart;
}
void MoveTo(IStream* s, ULONGLONG at) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at);
    s->Seek(to, STREAM_SEEK_SET, nullptr);
}

}  // namespace

double ClampPasteScale(double scale) {
    // NaN compares false with both limits and would pass through min and max unchanged. Infinity
    // also becomes 1.0 here, not kPasteScaleMax.
    if (!std::isfinite(scale)) return 1.0;
    return std::min(std::max(scale, kPasteScaleMin), kPasteScaleMax);
}

// The order of the fields is the format: ReadPasteState takes the same sequence without tags, so
// both must change together.
HRESULT WritePasteState(IStream* s, const PasteStreamState& st) {
    if (!s) return E_POINTER;
    WriteValue(s, st.regionFill);
    WriteValue(s, st.asBlock);
    WriteValue(s, st.blockFollows);
    WriteValue(s, st.scale);
    WriteValue(s, st.lastPoint[0]);
    WriteValue(s, st.lastPoint[1]);
    WriteValue(s, st.keepFrame);
    WriteValue(s, st.lastScale);
    WriteValue(s, st.imageChoice);
    WriteValue(s, st.reserved);
    // Counted in bytes with the two-byte terminator: "AB" gives (2 + 1) * 2 = 6, an empty name 0
    // with nothing after it.
    const ULONG count = st.lastName.empty() ? 0 : static_cast<ULONG>((st.lastName.size() + 1) * 2);
    WriteValue(s, count);
    if (count) {
        std::vector<BYTE> bytes;
        for (wchar_t c : st.lastName) bytes.push_back(static_cast<BYTE>(c & 0xFF)), bytes.push_back(static_cast<BYTE>((c >> 8) & 0xFF));
        bytes.push_back(0), bytes.push_back(0);
        ULONG written = 0;
        s->Write(bytes.data(), count, &written);
    }
    return S_OK;
}

void ReadPasteState(IStream* s, PasteStreamState* st) {
    if (!s || !st) return;
    ReadValue(s, &st->regionFill);
    ReadValue(s, &st->asBlock);
    ReadValue(s, &st->blockFollows);
    ReadValue(s, &st->scale);
    ReadValue(s, &st->lastPoint[0]);
    ReadValue(s, &st->lastPoint[1]);
    ReadValue(s, &st->keepFrame);
    ReadValue(s, &st->lastScale);
    ReadValue(s, &st->imageChoice);
    ReadValue(s, &st->reserved);
    st->lastName.clear();
    // Remembered so that an unusable name can be undone: the stream is then left just before the
    // count.
    const ULONGLONG at = Position(s);
    ULONG count = 0, got = 0;
    if (SUCCEEDED(s->Read(&count, sizeof count, &got)) && got == sizeof count && count != 0) {
        bool ok = count >= 2 && count <= kPasteStateNameLimit && count % 2 == 0;
        std::vector<BYTE> bytes;
        if (ok) {
            bytes.resize(count);
            ok = SUCCEEDED(s->Read(bytes.data(), count, &got)) && got == count && bytes[count - 2] == 0 &&
                 bytes[count - 1] == 0;
        }
        if (ok) {
            // Stops short of the terminator: with count 6, i takes 0 and 2, giving two characters.
            for (ULONG i = 0; i + 2 < count; i += 2)
                st->lastName.push_back(static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8)));
        } else {
            MoveTo(s, at);
        }
    } else if (got != sizeof count) {
        MoveTo(s, at);
    }
    // Stored values can be anything, so they are brought into range once all are read.
    st->regionFill = Choice(st->regionFill);
    st->blockFollows = Choice(st->blockFollows);
    st->keepFrame = Choice(st->keepFrame);
    st->imageChoice = st->imageChoice >= 0 && st->imageChoice <= 2 ? st->imageChoice : 0;
    st->scale = ClampPasteScale(st->scale);
    st->lastScale = ClampPasteScale(st->lastScale);
    for (double& v : st->lastPoint)
        if (!std::isfinite(v)) v = 0;
    // The stored value is read only to keep the stream in step; each load ends with 0.
    st->asBlock = 0;
}

}  // namespace qn::clip
