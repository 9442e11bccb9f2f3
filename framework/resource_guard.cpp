/*
 * Switches both current resource settings on construction and puts the saved pair back on
 * destruction.
 */
#include "resource_guard.h"

#include "qn/ui/resources.h"

// The old handle is read here, before the body overwrites it.
ResourceSwitchGuard::ResourceSwitchGuard(HMODULE module)
    : savedInstance_(qn::ui::ExchangeAtlResourceInstance(module)), savedHandle_(AfxGetResourceHandle()) {
    AfxSetResourceHandle(module);
}

ResourceSwitchGuard::~ResourceSwitchGuard() {
    qn::ui::ExchangeAtlResourceInstance(savedInstance_);
    AfxSetResourceHandle(savedHandle_);
}

HMODULE AppResourcesModule() { return QnGetResHandleW(L"AppResources.dll"); }
