/*
 * Holds the properties of a list control in the order they were added, owns them, and hands out
 * plain pointers found by index or name.
 */
#include "qn/ui/proplist.h"

namespace qn::ui {

void PropertyListControl::EnableHeaderCtrl(bool enable, std::wstring nameTitle, std::wstring valueTitle) {
    header_ = enable;
    headerName_ = std::move(nameTitle);
    headerValue_ = std::move(valueTitle);
}

void PropertyListControl::MarkModifiedProperties(bool mark, bool) { markModified_ = mark; }

// A null property is refused with -1; otherwise the result is the new last index.
int PropertyListControl::AddProperty(std::unique_ptr<Property> property) {
    if (!property) return -1;
    properties_.push_back(std::move(property));
    return static_cast<int>(properties_.size()) - 1;
}

// Destroys the properties, so pointers from GetProperty or FindItemByName dangle afterwards; the
// selection goes too, as its index would point at nothing.
void PropertyListControl::RemoveAll() {
    properties_.clear();
    selected_ = -1;
}

Property* PropertyListControl::GetProperty(int index) const {
    return index >= 0 && index < GetPropertyCount() ? properties_[static_cast<std::size_t>(index)].get() : nullptr;
}

Property* PropertyListControl::FindItemByName(const std::wstring& name) const {
    for (const auto& p : properties_)
        if (p->GetName() == name) return p.get();
    return nullptr;
}

// Accepts -1 as no selection.
bool PropertyListControl::SetCurSel(int index) {
    if (index != -1 && !GetProperty(index)) return false;
    selected_ = index;
    return true;
}

int PropertyListControl::ModifiedCount() const {
    if (!markModified_) return 0;
    int n = 0;
    for (const auto& p : properties_) n += p->IsModified() ? 1 : 0;
    return n;
}

}  // namespace qn::ui
