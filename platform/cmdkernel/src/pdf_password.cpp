// The PDF password manager's question goes through the UI service: the scripted driver
// answers it in tests and qnhost scripts, the headless one declines.
#include "qn/kernel/support.h"
#include "qn/ui/service.h"

namespace {

struct InstallPdfPasswordPrompt {
    InstallPdfPasswordPrompt() {
        qn::kernel::SetPdfPasswordPrompt([](const std::wstring& path, int attempt, std::wstring* password) {
            qn::ui::PasswordRequest r;
            r.file = path;
            r.attempt = attempt;
            return qn::ui::AskPdfPassword(r, password);
        });
    }
} const installPdfPasswordPrompt;

}  // namespace
