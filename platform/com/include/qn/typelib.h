// Type libraries as text descriptions, and their registration.
//
//     # comment
//     library OrvandelLib
//     uuid {42E10AED-68D1-4C42-B167-101468E9C475}
//     version 1.0
//     lcid 0x409
//     helpstring "Orvandel 1.0 Type Library"
//     interface IQnCommand {6E1B7F02-3C51-4B7D-9A0B-2F3C8D6E1A05} dual
//     coclass QnEditCopy {9BACD945-0B17-4737-B79E-ACC0A4368458} IQnCommand IQnTarget
//     enum QNEDITMODE QNEDITMODE_POPMENU=0 QNEDITMODE_DCLICK=1
//
// Registering writes, under HKEY_CLASSES_ROOT:
//     TypeLib\{LIBID}\<major.minor>            = help string
//     TypeLib\{LIBID}\<major.minor>\FLAGS      = "0"
//     TypeLib\{LIBID}\<major.minor>\HELPDIR    = help folder
//     TypeLib\{LIBID}\<major.minor>\<lcid hex>\linux64 = path of the library holding it
//     Interface\{IID} = name, with TypeLib = LIBID ("Version" = major.minor) and, for
//     dual interfaces, ProxyStubClsid32 = the automation marshaller's class identifier.
// Unregistering removes those keys (and TypeLib\{LIBID} when no version is left).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qn/com.h"
#include "qn/registry.h"

namespace qn {

struct TypeLibInfo {
    struct Interface {
        std::wstring name;
        IID iid{};
        bool dual = false;
    };
    struct CoClass {
        std::wstring name;
        CLSID clsid{};
        std::vector<std::wstring> interfaces;
    };
    struct Enum {
        std::wstring name;
        std::vector<std::pair<std::wstring, LONG>> members;
    };
    std::wstring name;
    GUID libid{};
    WORD major = 1, minor = 0;
    LCID lcid = 0;
    std::wstring helpString;
    std::vector<Interface> interfaces;
    std::vector<CoClass> coclasses;
    std::vector<Enum> enums;

    const CoClass* FindCoClass(REFCLSID clsid) const;
    std::wstring Version() const;  // "1.0"
};

// A malformed line is E_INVALIDARG with *error naming its line number.
HRESULT ParseTypeLibText(const std::string& text, TypeLibInfo* out, std::string* error = nullptr);
HRESULT RegisterTypeLibInfo(const TypeLibInfo& lib, const std::wstring& path, const std::wstring& helpDir,
                            Registry& registry = Registry::ClassesRoot());
HRESULT UnRegisterTypeLibInfo(const TypeLibInfo& lib, Registry& registry = Registry::ClassesRoot());

}  // namespace qn
