// The registrar: runs a registration script against a registry, to register or to
// remove what it describes.
//
// The script language (the subset the module's scripts use):
//
//     HKCR
//     {
//         NoRemove CLSID
//         {
//             ForceRemove {9BACD945-0B17-4737-B79E-ACC0A4368458} = s 'QnEditCopy Class'
//             {
//                 InprocServer32 = s '%MODULE%'
//                 {
//                     val ThreadingModel = s 'Apartment'
//                 }
//             }
//         }
//     }
//
// Root key HKCR or HKEY_CLASSES_ROOT. A key is a bare word or a quoted 'name'
// (doubled '' inside quotes), optionally "= s 'default value'" and a { body } of
// subkeys and "val name = s 'value'" lines. NoRemove: the key is kept when removing
// (its body is still removed). ForceRemove: the key is deleted with everything below
// before it is written, and deleted whole when removing. %NAME% is replaced from the
// replacement map (%% is a literal %); an unknown name is an error.
//
// Removal deletes named values the script writes, removes keys that are left without
// subkeys (and are not NoRemove), and deletes ForceRemove keys whole.
//
// The whole script is parsed before anything is written: a syntax error changes
// nothing and is reported with its line number (DISP_E_EXCEPTION).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "qn/com.h"
#include "qn/registry.h"

namespace qn {

using RegistrarReplacements = std::map<std::wstring, std::wstring>;

struct RegistrarResult {
    HRESULT hr = S_OK;
    std::string error;  // "line N: ..." for a syntax error
};

RegistrarResult RunRegistrationScript(const std::wstring& script, const RegistrarReplacements& replacements,
                                      bool doRegister, Registry& registry = Registry::ClassesRoot());

// The text of the last failure of RunRegistrationScript on this thread ("" after success).
const std::string& LastRegistrarError();

// Test hook: called with every script before it runs; it may change the script or
// answer a failure, which is then the script's result. Null removes the hook.
using RegistrarScriptHook = std::function<HRESULT(std::wstring& script, bool doRegister)>;
void SetRegistrarScriptHook(RegistrarScriptHook hook);

}  // namespace qn
