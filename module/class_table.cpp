// The class table: 70 entries in their fixed order, each with its class identifier, its
// registration script, the cached-factory creator and its object creator.
#include "module/class_creators.h"
#include "module/class_ids.h"
#include "module/orvandel_module.h"

namespace {
// Each script id gets its own instance, so the id is baked into a plain function pointer and the
// table needs no extra field for it.
template <int ScriptId>
HRESULT UpdateRegistry(bool doRegister) {
    return gOrvandelModule.UpdateRegistryFromResource(ScriptId, doRegister);
}
void NoObjectMain(bool) {}
}  // namespace

#define QN_CLASS_ENTRY(Name, clsid, script, progid) \
    {&CLSID_##Name, &UpdateRegistry<script>, &qn::CreateCachedClassFactory, &QnCreateObject_C##Name, {0}, 0, nullptr, nullptr, &NoObjectMain},

// Constant initialisation fills the table before any dynamic initialiser runs, so the module
// object's constructor can already walk it at load.
constinit OrvandelClassEntry gOrvandelClassTable[] = {QN_ORVANDEL_CLASSES(QN_CLASS_ENTRY)};
#undef QN_CLASS_ENTRY

const std::size_t kOrvandelClassTableSize = sizeof(gOrvandelClassTable) / sizeof(gOrvandelClassTable[0]);
static_assert(sizeof(gOrvandelClassTable) / sizeof(gOrvandelClassTable[0]) == kOrvandelClassCount);

// Tries a real creation and drops the object at once. Only E_NOTIMPL means unavailable: a creator
// failing with E_FAIL still yields true, and an identifier outside the table yields false.
bool IsOrvandelClassAvailable(REFCLSID clsid) {
    for (std::size_t i = 0; i < kOrvandelClassTableSize; ++i) {
        const auto& e = gOrvandelClassTable[i];
        if (!IsEqualCLSID(*e.clsid, clsid)) continue;
        IUnknown* obj = nullptr;
        HRESULT hr = e.createInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&obj));
        if (obj) obj->Release();
        return hr != E_NOTIMPL;
    }
    return false;
}
