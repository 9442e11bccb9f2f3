// Text resources compiled into the module: the registration scripts (type "REGISTRY",
// one per class and 101 for the application identifier) and the type library
// description (type "TYPELIB", 1). They are generated at build time from
// resources/registry/<id>_<name>.rgs and resources/OrvandelLib.tlb.txt.
#pragma once

#include <cstddef>
#include <string_view>

struct ModuleResource {
    const char* type;
    int id;
    const char* text;  // UTF-8
    std::size_t size;
};

extern const ModuleResource kModuleResources[];
extern const std::size_t kModuleResourceCount;

// Null when the module has no such resource.
const ModuleResource* FindModuleResource(std::string_view type, int id);
