// Resource modules: string tables, menus and dialog templates looked up by numeric id,
// the resource library "AppResources.dll", and the two "current resource module" slots
// that the UI entry points consult (the class library's resource handle and the
// registrar module's resource instance).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/ui/winconst.h"

namespace qn::ui {

class Menu;

// One control of a dialog template: kind, id and initial text.
enum class ControlKind { Static, Edit, Button, Check, Radio, Combo, ListBox, ListView, Slider, Spin, Picture, Group, Grid };

struct TemplateControl {
    ControlKind kind = ControlKind::Static;
    UINT id = 0;
    std::wstring text;
    bool groupStart = false;  // first radio button of a group
    bool editable = false;    // a combo box with an edit field
};

struct DialogTemplate {
    UINT id = 0;
    std::wstring caption;
    std::vector<TemplateControl> controls;
};

// A resource module: what an HMODULE returned by QnGetResHandleW points to.
class ResourceModule {
public:
    explicit ResourceModule(std::wstring name) : name_(std::move(name)) {}
    const std::wstring& Name() const { return name_; }

    void AddString(UINT id, std::wstring text) { strings_[id] = std::move(text); }
    const std::wstring* FindString(UINT id) const;
    std::size_t StringCount() const { return strings_.size(); }

    void AddMenu(UINT id, std::shared_ptr<const Menu> menu) { menus_[id] = std::move(menu); }
    std::shared_ptr<const Menu> FindMenu(UINT id) const;

    void AddDialog(DialogTemplate t) { dialogs_[t.id] = std::move(t); }
    const DialogTemplate* FindDialog(UINT id) const;

    HMODULE Handle() { return static_cast<HMODULE>(this); }

private:
    std::wstring name_;
    std::map<UINT, std::wstring> strings_;
    std::map<UINT, std::shared_ptr<const Menu>> menus_;
    std::map<UINT, DialogTemplate> dialogs_;
};

// The module behind a handle; null for a handle that is not a registered resource module.
ResourceModule* ModuleFromHandle(HMODULE h);

// Registers another resource module under a library name ("Other.dll"): tests and hosts
// use it to make a second module current. Replaces a module of the same name
// (case-insensitive). Returns its handle. The module lives until the process ends.
HMODULE RegisterResourceModule(const std::wstring& name);

// The resource library that holds the module's strings, dialogs and menus.
HMODULE AppResourcesHandle();

// The module that is current when nothing has switched: the host program's own.
HMODULE HostResourceHandle();

// The registrar module's resource instance, exchanged atomically; returns the old value.
HMODULE ExchangeAtlResourceInstance(HMODULE h);
HMODULE GetAtlResourceInstance();

// True when both current-module slots name the AppResources library.
bool AppResourcesCurrent();

// Text of a string id in a module (the current class-library module when h is null).
std::optional<std::wstring> FindResString(HMODULE h, UINT id);
// Text of a string id in the current module, empty when it has none.
std::wstring LoadResString(UINT id);

// Switches both slots to a module for a scope and restores them (in reverse order
// when nested). The module's own guard does the same; this one is for host code and tests.
class ScopedResourceModule {
public:
    explicit ScopedResourceModule(HMODULE h);
    ~ScopedResourceModule();
    ScopedResourceModule(const ScopedResourceModule&) = delete;
    ScopedResourceModule& operator=(const ScopedResourceModule&) = delete;

private:
    HMODULE savedAtl_;
    HMODULE savedAfx_;
};

}  // namespace qn::ui

// The language-support lookup of a resource library by file name ("AppResources.dll",
// case-insensitive); null for a library that is not known.
HMODULE QnGetResHandleW(const wchar_t* name);

// The class library's current resource handle.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE h);

// Windows-style string load: copies at most max-1 characters and a terminator, returns
// the number copied (0 when the id is missing). max 0 hands out a pointer to the
// read-only text in *reinterpret_cast<const wchar_t**>(buffer) and returns its length.
int LoadStringW(HINSTANCE h, UINT id, wchar_t* buffer, int max);
