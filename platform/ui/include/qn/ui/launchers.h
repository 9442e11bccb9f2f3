// Dialogs a module offers to the host outside its commands: each under a name, with the
// function that runs it the way the module's own caller of that dialog does (reading and
// writing the settings it edits). The host's script verb "show" runs them. A module
// registers its entries when it is loaded and removes them before it is unloaded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/ui/winconst.h"

namespace qn::ui {

struct DialogLauncher {
    std::wstring name;
    UINT templateId = 0;
    std::function<INT_PTR()> run;  // the dialog's result (IDOK, IDCANCEL ...), -1 when it could not run
};

// Adds (or replaces) the entry of that name; the name is compared without regard to case.
void RegisterDialogLauncher(DialogLauncher launcher);
void UnregisterDialogLauncher(const std::wstring& name);
// The entries' names and templates, in the order they were registered.
std::vector<std::pair<std::wstring, UINT>> DialogLaunchers();
// Runs the entry; false (and *result untouched) when there is none of that name.
bool RunDialogLauncher(const std::wstring& name, INT_PTR* result);

}  // namespace qn::ui
