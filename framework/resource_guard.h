// Scope guard that makes a resource module current for one user-interface call: both
// the registrar module's resource instance and the class library's resource handle
// are switched to the given module and restored when the guard ends. Guards nest and
// restore in reverse order.
#pragma once

#include "qn/com.h"

class ResourceSwitchGuard {
public:
    explicit ResourceSwitchGuard(HMODULE module);
    ~ResourceSwitchGuard();
    ResourceSwitchGuard(const ResourceSwitchGuard&) = delete;
    ResourceSwitchGuard& operator=(const ResourceSwitchGuard&) = delete;

private:
    HMODULE savedInstance_;
    HINSTANCE savedHandle_;
};

// The handle of the module's resource library ("AppResources.dll").
HMODULE AppResourcesModule();

// A guard on the resource library itself: what every entry point that shows a message
// box, loads a string or opens a dialog opens first.
class AppResourcesGuard : public ResourceSwitchGuard {
public:
    AppResourcesGuard() : ResourceSwitchGuard(AppResourcesModule()) {}
};
