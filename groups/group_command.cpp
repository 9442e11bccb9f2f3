/*
 * Moves command state through a stream as bare 4-byte values with no tag or count, so a command's
 * save and load lists have to name the same fields in the same order. It also sets up filter
 * entries on the select tool, which StartSelectTool must have stored first.
 */
#include "group_command.h"

namespace qn::groups {

void WriteStateValues(IStream* stream, std::initializer_list<LONG> values) {
    if (!stream) return;
    for (LONG v : values) {
        // The unsigned shifts fix the byte order on every machine: 258 is stored as 2, 1, 0, 0 and
        // -2 as 254, 255, 255, 255.
        const auto u = static_cast<std::uint32_t>(v);
        const BYTE bytes[4] = {static_cast<BYTE>(u), static_cast<BYTE>(u >> 8), static_cast<BYTE>(u >> 16),
                               static_cast<BYTE>(u >> 24)};
        ULONG written = 0;
        stream->Write(bytes, 4, &written);
    }
}

void ReadStateValues(IStream* stream, std::initializer_list<LONG*> values) {
    if (!stream) return;
    for (LONG* v : values) {
        BYTE bytes[4] = {};
        ULONG read = 0;
        // With 6 bytes left, the first target is set; the second read gets only 2 bytes, so that
        // target stays untouched.
        if (FAILED(stream->Read(bytes, 4, &read)) || read != 4) return;   // a short stream keeps the rest
        *v = static_cast<LONG>(static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                               static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
    }
}

void CQnGroupCommand::AddFilterEntry(LONG kind, const wchar_t* accepted, const wchar_t* excluded, bool optionD,
                                     bool optionE) {
    ComPtr<IQnSelectFilterEntry> entry;
    if (!m_pSelectTool || FAILED(m_pSelectTool->AddFilterEntry(kind, &entry)) || !entry) return;
    qn::ComGuard([&] {
        if (accepted) entry->put_AcceptedIID(qn::Bstr(accepted).Get());
        if (excluded) entry->put_ExcludedIID(qn::Bstr(excluded).Get());
        entry->put_OptionD(optionD ? VARIANT_TRUE : VARIANT_FALSE);
        entry->put_OptionE(optionE ? VARIANT_TRUE : VARIANT_FALSE);
    });
}

}  // namespace qn::groups
