/*
 * Turns an HRESULT into message text by way of a fixed table, so that registration, open and save
 * faults all read alike.
 */
#include "session/hresult.h"

#include <fmt/format.h>

namespace qn::host {

// The hexadecimal code comes first, and a row of the table adds the name and meaning: E_FAIL gives
// "0x80004005 E_FAIL: failed". Success codes have rows too, so callers decide with FAILED and use
// this only for the wording.
std::string DescribeHresult(HRESULT hr) {
    // A new code needs just a row here. The scan stops at the first row with an equal code, so a
    // second row for the same code would have no effect.
    struct Name {
        HRESULT hr;
        const char* name;
        const char* meaning;
    } static const names[] = {
        {S_OK, "S_OK", "done"},
        {S_FALSE, "S_FALSE", "done (false)"},
        {E_NOTIMPL, "E_NOTIMPL", "not yet available"},
        {E_NOINTERFACE, "E_NOINTERFACE", "the object has no such interface"},
        {E_POINTER, "E_POINTER", "a pointer is null"},
        {E_ABORT, "E_ABORT", "aborted"},
        {E_FAIL, "E_FAIL", "failed"},
        {E_UNEXPECTED, "E_UNEXPECTED", "not expected at this point"},
        {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
        {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
        {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "the class cannot be aggregated"},
        {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the module has no such class"},
        {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "class not registered"},
        {CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "not a class id or ProgID"},
        {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND", "the class's module cannot be found"},
        {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", "the class's module cannot be loaded"},
        {DISP_E_EXCEPTION, "DISP_E_EXCEPTION", "a registration script error"},
        {STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND", "file not found"},
        {STG_E_PATHNOTFOUND, "STG_E_PATHNOTFOUND", "path not found"},
        {STG_E_ACCESSDENIED, "STG_E_ACCESSDENIED", "access denied"},
        {STG_E_READFAULT, "STG_E_READFAULT", "cannot read"},
        {STG_E_WRITEFAULT, "STG_E_WRITEFAULT", "cannot write"},
        {STG_E_INVALIDHEADER, "STG_E_INVALIDHEADER", "not a drawing file"},
        {STG_E_DOCFILECORRUPT, "STG_E_DOCFILECORRUPT", "the file is damaged"},
    };
    // The cast matters: failure codes are negative as HRESULT and would otherwise be formatted
    // with a minus sign.
    std::string s = fmt::format("0x{:08X}", static_cast<std::uint32_t>(hr));
    for (const auto& n : names)
        if (n.hr == hr) return fmt::format("{} {}: {}", s, n.name, n.meaning);
    return s;
}

}  // namespace qn::host
