/*
 * Keeps one process-wide list of dialog launchers, looked up by name without regard to case.
 * Registering a name again replaces its entry in place, so the list holds no duplicates and keeps
 * its order; DialogLaunchers hands out a copy of names and template ids, and RunDialogLauncher
 * calls the matching entry.
 */
#include "qn/ui/launchers.h"

#include <cwctype>

namespace qn::ui {

namespace {

std::vector<DialogLauncher>& Entries() {
    // Built on first use, so static initialisers in other files can register before main.
    static std::vector<DialogLauncher> entries;
    return entries;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

}  // namespace

void RegisterDialogLauncher(DialogLauncher launcher) {
    for (auto& e : Entries())
        if (SameName(e.name, launcher.name)) {
            e = std::move(launcher);
            return;
        }
    Entries().push_back(std::move(launcher));
}

void UnregisterDialogLauncher(const std::wstring& name) {
    auto& entries = Entries();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (SameName(it->name, name)) {
            entries.erase(it);
            return;
        }
}

std::vector<std::pair<std::wstring, UINT>> DialogLaunchers() {
    std::vector<std::pair<std::wstring, UINT>> out;
    for (const auto& e : Entries()) out.emplace_back(e.name, e.templateId);
    return out;
}

bool RunDialogLauncher(const std::wstring& name, INT_PTR* result) {
    for (const auto& e : Entries())
        if (SameName(e.name, name)) {
            const auto run = e.run;  // the dialog may register or remove entries
            // An entry with an empty run still counts as found: the result is -1 and the return
            // true.
            const INT_PTR r = run ? run() : -1;
            if (result) *result = r;
            return true;
        }
    return false;
}

}  // namespace qn::ui
