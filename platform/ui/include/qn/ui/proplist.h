// The property list of the UI kit: a two-column list of named properties (name, value,
// description), an optional header over the columns, a selected property, and values the
// user may edit in place unless a property is made read-only. With marking on, a value
// the user changed shows as modified until it is set back to its original value.
//
// What the user does (Dialog::UserChooseRow, Dialog::UserSetProperty): choosing a property
// selects it and tells the dialog kPropertySelected; editing a value refuses a read-only
// property, otherwise sets the value and tells the dialog kPropertyChanged with the
// property selected. qnhost: `row CTRL N` and `prop CTRL N "TEXT"` inside a dialog group,
// and `see CTRL "NAME" "VALUE"` to check what the list shows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qn/ui/dialog.h"

namespace qn::ui {

class PropertyListControl;

class Property {
public:
    Property(std::wstring name, std::wstring value, std::wstring description = {})
        : name_(std::move(name)), value_(value), original_(std::move(value)), description_(std::move(description)) {}
    const std::wstring& GetName() const { return name_; }
    const std::wstring& GetValue() const { return value_; }
    // Sets the value as the program's own (the original the modified mark compares to).
    void SetOriginalValue(std::wstring v) { value_ = v; original_ = std::move(v); }
    const std::wstring& GetOriginalValue() const { return original_; }
    // Sets the value as an edit would (modified when it differs from the original).
    void SetValue(std::wstring v) { value_ = std::move(v); }
    const std::wstring& GetDescription() const { return description_; }
    void AllowEdit(bool allow = true) { editable_ = allow; }
    bool IsAllowEdit() const { return editable_; }
    bool IsModified() const { return value_ != original_; }
    UINT_PTR GetData() const { return data_; }
    void SetData(UINT_PTR d) { data_ = d; }

private:
    std::wstring name_, value_, original_, description_;
    bool editable_ = true;
    UINT_PTR data_ = 0;
};

class PropertyListControl : public Control {
public:
    // Notifications to the dialog (OnCommand(id, code)).
    static constexpr UINT kPropertySelected = 0x7F01;
    static constexpr UINT kPropertyChanged = 0x7F02;   // the message the kit posts on an edit

    explicit PropertyListControl(UINT id) : Control(ControlKind::PropList, id) {}

    // The header over the two columns and its texts.
    void EnableHeaderCtrl(bool enable, std::wstring nameTitle = L"Property", std::wstring valueTitle = L"Value");
    bool IsHeaderCtrl() const { return header_; }
    const std::wstring& HeaderName() const { return headerName_; }
    const std::wstring& HeaderValue() const { return headerValue_; }
    // Whether values the user changed are shown as modified.
    void MarkModifiedProperties(bool mark = true, bool redraw = true);
    bool IsMarkModifiedProperties() const { return markModified_; }
    // Width of the name column in pixels.
    void SetLeftColumnWidth(int pixels) { leftWidth_ = pixels < 0 ? 0 : pixels; }
    int GetLeftColumnWidth() const { return leftWidth_; }

    // Properties, in the order added. AddProperty returns the index.
    int AddProperty(std::unique_ptr<Property> property);
    void RemoveAll();
    int GetPropertyCount() const { return static_cast<int>(properties_.size()); }
    Property* GetProperty(int index) const;
    // The first property of that name (null when none).
    Property* FindItemByName(const std::wstring& name) const;
    // Index of the selected property (-1: none); SetCurSel refuses an index that is not
    // there (false).
    int GetCurSel() const { return selected_; }
    bool SetCurSel(int index);
    // Lays the rows out again after a change (the count of layouts asked for).
    void AdjustLayout() { ++layouts_; }
    int LayoutCount() const { return layouts_; }
    // The properties whose value the user changed (marking on).
    int ModifiedCount() const;

private:
    std::vector<std::unique_ptr<Property>> properties_;
    bool header_ = true;
    std::wstring headerName_ = L"Property", headerValue_ = L"Value";
    bool markModified_ = false;
    int leftWidth_ = 100;
    int selected_ = -1;
    int layouts_ = 0;
};

}  // namespace qn::ui
