// The dialog base and its control models. A dialog class adds its controls (or gets them
// from its template in the current resource module), fills them in OnInitDialog, reacts
// to notifications through handlers, and exchanges member values with DoDataExchange.
// DoModal hands the dialog to the UI service's driver.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qn/ui/resources.h"
#include "qn/ui/service.h"
#include "qn/os/window.h"

namespace qn::ui {

class Dialog;
class GridControl;

class Control {
public:
    Control(ControlKind kind, UINT id) : kind_(kind), id_(id) {}
    virtual ~Control() = default;
    ControlKind Kind() const { return kind_; }
    UINT Id() const { return id_; }
    virtual std::wstring GetWindowText() const { return text_; }
    virtual void SetWindowText(const std::wstring& t) { text_ = t; }
    bool IsEnabled() const { return enabled_; }
    void EnableWindow(bool e = true) { enabled_ = e; }
    bool IsVisible() const { return visible_; }
    void ShowWindow(bool s) { visible_ = s; }
    Dialog* Owner() const { return owner_; }

protected:
    friend class Dialog;
    ControlKind kind_;
    UINT id_;
    std::wstring text_;
    bool enabled_ = true;
    bool visible_ = true;
    Dialog* owner_ = nullptr;
};

class StaticControl : public Control {
public:
    explicit StaticControl(UINT id) : Control(ControlKind::Static, id) {}
};

class EditControl : public Control {
public:
    explicit EditControl(UINT id) : Control(ControlKind::Edit, id) {}
    void SetWindowText(const std::wstring& t) override;
    // The most UTF-16 units the edit keeps (0: no limit); a longer text is cut before the
    // character that would pass it.
    void SetLimitText(int n) { limit_ = n; }
    int GetLimitText() const { return limit_; }
    void SetSel(int start, int end) { selStart_ = start, selEnd_ = end; }
    std::pair<int, int> GetSel() const { return {selStart_, selEnd_}; }
    void SetReadOnly(bool r) { readOnly_ = r; }
    bool IsReadOnly() const { return readOnly_; }
    void ShowBalloonTip(const std::wstring& title, const std::wstring& text) { balloon_ = title + L": " + text; }
    const std::wstring& BalloonTip() const { return balloon_; }

private:
    int limit_ = 0;  // 0 = no limit
    int selStart_ = 0, selEnd_ = 0;
    bool readOnly_ = false;
    std::wstring balloon_;
};

// Push button, check box or radio button.
class ButtonControl : public Control {
public:
    ButtonControl(UINT id, ControlKind kind) : Control(kind, id) {}
    int GetCheck() const { return check_; }
    void SetCheck(int c) { check_ = c; }
    bool groupStart = false;  // radio: first of its group
    bool split = false;       // a split button (its drop-down arrow sends BCN_DROPDOWN)

private:
    int check_ = BST_UNCHECKED;
};

struct ListRow {
    std::wstring text;
    UINT_PTR data = 0;
};

class ComboBoxControl : public Control {
public:
    explicit ComboBoxControl(UINT id, bool editable = false) : Control(ControlKind::Combo, id), editable_(editable) {}
    int AddString(const std::wstring& s);
    int InsertString(int index, const std::wstring& s);  // -1 appends
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const { return static_cast<int>(rows_.size()); }
    int GetCurSel() const { return cur_; }
    int SetCurSel(int i);  // -1 clears; CB_ERR for an index out of range
    std::wstring GetLBText(int i) const;
    UINT_PTR GetItemData(int i) const;
    int SetItemData(int i, UINT_PTR d);
    int FindString(int after, const std::wstring& prefix) const;       // case-insensitive prefix
    int FindStringExact(int after, const std::wstring& text) const;    // case-insensitive
    int SelectString(int after, const std::wstring& prefix);
    bool IsEditable() const { return editable_; }
    // The edit text: the selected row's text, or what was typed into an editable combo.
    std::wstring GetWindowText() const override;
    void SetWindowText(const std::wstring& t) override;

private:
    std::vector<ListRow> rows_;
    int cur_ = -1;
    bool editable_;
};

class ListBoxControl : public Control {
public:
    explicit ListBoxControl(UINT id, bool multi = false) : Control(ControlKind::ListBox, id), multi_(multi) {}
    int AddString(const std::wstring& s);
    int InsertString(int index, const std::wstring& s);
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const { return static_cast<int>(rows_.size()); }
    int GetCurSel() const { return cur_; }
    int SetCurSel(int i);
    std::wstring GetText(int i) const;
    UINT_PTR GetItemData(int i) const;
    int SetItemData(int i, UINT_PTR d);
    bool GetSel(int i) const;
    int SetSel(int i, bool sel = true);  // multi-selection lists
    int GetSelCount() const;
    std::vector<int> GetSelItems() const;
    int FindString(int after, const std::wstring& prefix) const;
    bool IsMulti() const { return multi_; }

private:
    std::vector<ListRow> rows_;
    std::vector<bool> sel_;
    int cur_ = -1;
    bool multi_;
};

struct ListViewColumn {
    std::wstring title;
    int width = 100;
};

class ListViewControl : public Control {
public:
    explicit ListViewControl(UINT id) : Control(ControlKind::ListView, id) {}
    int InsertColumn(int index, const std::wstring& title, int width = 100);
    bool DeleteColumn(int index);
    int GetColumnCount() const { return static_cast<int>(columns_.size()); }
    const ListViewColumn& GetColumn(int i) const { return columns_.at(static_cast<std::size_t>(i)); }
    int InsertItem(int index, const std::wstring& text);  // returns the index, -1 on failure
    bool SetItemText(int item, int sub, const std::wstring& text);
    std::wstring GetItemText(int item, int sub) const;
    bool SetItemData(int item, UINT_PTR d);
    UINT_PTR GetItemData(int item) const;
    bool SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    bool DeleteItem(int item);
    bool DeleteAllItems();
    int GetItemCount() const { return static_cast<int>(rows_.size()); }
    int GetNextSelected(int after) const;  // -1 when none
    int GetSelectedCount() const;
    int GetSelectionMark() const { return mark_; }
    int SetSelectionMark(int i) { int o = mark_; mark_ = i; return o; }
    bool GetCheck(int item) const;
    bool SetCheck(int item, bool check);
    void SetCheckBoxes(bool on) { checkBoxes_ = on; }
    bool HasCheckBoxes() const { return checkBoxes_; }
    void SetIconSpacing(int cx, int cy) { iconSpacing_ = {cx, cy}; }
    std::pair<int, int> GetIconSpacing() const { return iconSpacing_; }
    void SetImageList(void* list) { imageList_ = list; }
    void* GetImageList() const { return imageList_; }
    // Selects exactly one row (the user's click); -1 clears.
    bool SelectOnly(int item);
    int FindItemByData(UINT_PTR d) const;
    // The row the user's last click, double-click or right-click hit (-1: none).
    int HitItem() const { return hit_; }
    void SetHitItem(int item) { hit_ = item; }
    // In-place label editing: while LVN_ENDLABELEDIT is delivered, the row and the text
    // the user typed; a handler that refuses the text calls RejectLabelEdit (otherwise the
    // row takes it).
    int EditedItem() const { return editItem_; }
    const std::wstring& EditedText() const { return editText_; }
    void RejectLabelEdit() { editAccepted_ = false; }
    bool BeginLabelEdit(int item, const std::wstring& text);
    bool EndLabelEdit();   // true when the row took the text

private:
    struct Row {
        std::vector<std::wstring> texts;
        UINT_PTR data = 0;
        UINT state = 0;
        bool checked = false;
    };
    std::vector<ListViewColumn> columns_;
    std::vector<Row> rows_;
    int mark_ = -1;
    int hit_ = -1;
    int editItem_ = -1;
    std::wstring editText_;
    bool editAccepted_ = true;
    bool checkBoxes_ = false;
    std::pair<int, int> iconSpacing_{0, 0};
    void* imageList_ = nullptr;
};

// Slider (track bar) and spin (up-down) controls: a position in a range.
class RangeControl : public Control {
public:
    RangeControl(UINT id, ControlKind kind) : Control(kind, id) {}
    void SetRange(int lo, int hi) { lo_ = lo, hi_ = hi; SetPos(pos_); }
    std::pair<int, int> GetRange() const { return {lo_, hi_}; }
    int GetPos() const { return pos_; }
    void SetPos(int p);  // clamped to the range
    int GetRangeMin() const { return lo_; }
    int GetRangeMax() const { return hi_; }
    UINT buddy = 0;  // spin: the edit control that shows the position

private:
    int lo_ = 0, hi_ = 100, pos_ = 0;
};

// Picture / preview control: a surface the dialog draws on. It is a window of its own
// (qn/os/window.h): a graphics device attached to it with DefaultInitialize (its DC and
// window) takes its size, and every frame the device presents shows in it (Presented,
// and bitmap below). A dialog that makes its preview image itself sets bitmap.
class PictureControl : public Control, public qn::os::Window {
public:
    explicit PictureControl(UINT id) : Control(ControlKind::Picture, id) { SetClientSize(width, height); }
    // The control's size in pixels (the client area of its window).
    void SetSize(int w, int h) {
        width = w;
        height = h;
        SetClientSize(w, h);
    }
    void Present(IUnknown* image) override {
        qn::os::Window::Present(image);
        bitmap = image;
    }
    void Invalidate() { ++paints_; if (onPaint) onPaint(*this); }
    int PaintCount() const { return paints_; }
    std::function<void(PictureControl&)> onPaint;
    // What the dialog last put into the control: the IUnknown of the platform's image
    // (IQnGiImage) of its last preview frame, borrowed (the dialog, or for a presented
    // frame the window, holds it); null for none.
    void* bitmap = nullptr;
    int width = 200, height = 150;

private:
    int paints_ = 0;
};

// Data exchange between controls and members (save true: controls to members).
class DataExchange {
public:
    DataExchange(Dialog& d, bool save) : dlg_(d), save_(save) {}
    bool Saving() const { return save_; }
    bool Failed() const { return failed_; }
    UINT FailedControl() const { return failedId_; }
    Dialog& Dlg() { return dlg_; }

    void Text(UINT id, std::wstring& v);
    void Text(UINT id, int& v);
    void Text(UINT id, double& v);
    void Check(UINT id, int& v);
    void Radio(UINT firstId, int& v);  // index of the checked button of the group, -1 none
    void CBIndex(UINT id, int& v);
    void CBString(UINT id, std::wstring& v);
    void LBIndex(UINT id, int& v);
    void Slider(UINT id, int& v);
    // Range checks after a Text exchange when saving; a value out of range fails the
    // exchange (a message box names the range) and leaves the focus on the control.
    void MinMax(UINT id, int v, int lo, int hi);
    void MinMax(UINT id, double v, double lo, double hi);
    void MaxChars(UINT id, const std::wstring& v, int n);
    void Fail(UINT id) { failed_ = true; failedId_ = id; }

private:
    Dialog& dlg_;
    bool save_;
    bool failed_ = false;
    UINT failedId_ = 0;
};

// A dialog is a window (qn/os/window.h) of the class "#32770": SendMessageW reaches its
// window procedure, which a caller may subclass (SetWindowLongW, GWL_WNDPROC); its class's
// own handling answers WM_COMMAND through OnCommand and WM_NOTIFY through OnNotify.
class Dialog : public qn::os::Window {
public:
    explicit Dialog(UINT templateId, Dialog* parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    UINT TemplateId() const { return templateId_; }
    void SetTemplateId(UINT id) { templateId_ = id; }
    Dialog* Parent() const { return parent_; }

    // Runs the dialog through the UI service: IDOK, IDCANCEL or the EndDialog value;
    // -1 when it could not be shown (AppResources not current).
    INT_PTR DoModal();
    void EndDialog(INT_PTR result);
    bool IsOpen() const { return open_; }
    INT_PTR Result() const { return result_; }

    virtual BOOL OnInitDialog();    // UpdateData(FALSE)
    virtual void OnOK();            // UpdateData(TRUE), then EndDialog(IDOK) when it succeeded
    virtual void OnCancel();        // EndDialog(IDCANCEL)
    virtual void DoDataExchange(DataExchange& dx);
    BOOL UpdateData(BOOL save = TRUE);

    // Controls.
    template <class C, class... A>
    C& Add(UINT id, A&&... args) {
        auto c = std::make_unique<C>(id, std::forward<A>(args)...);
        C& ref = *c;
        Adopt(std::move(c));
        return ref;
    }
    StaticControl& AddStatic(UINT id, std::wstring text = {});
    EditControl& AddEdit(UINT id, std::wstring text = {});
    ButtonControl& AddButton(UINT id, std::wstring text = {});
    ButtonControl& AddCheck(UINT id, std::wstring text = {});
    ButtonControl& AddRadio(UINT id, bool groupStart, std::wstring text = {});
    ComboBoxControl& AddCombo(UINT id, bool editable = false);
    ListBoxControl& AddListBox(UINT id, bool multi = false);
    ListViewControl& AddListView(UINT id);
    RangeControl& AddSlider(UINT id);
    RangeControl& AddSpin(UINT id, UINT buddy = 0);
    PictureControl& AddPicture(UINT id);

    Control* GetDlgItem(UINT id) const;
    template <class C>
    C* Item(UINT id) const { return dynamic_cast<C*>(GetDlgItem(id)); }
    EditControl* Edit(UINT id) const { return Item<EditControl>(id); }
    ButtonControl* Button(UINT id) const { return Item<ButtonControl>(id); }
    ComboBoxControl* Combo(UINT id) const { return Item<ComboBoxControl>(id); }
    ListBoxControl* List(UINT id) const { return Item<ListBoxControl>(id); }
    ListViewControl* ListView(UINT id) const { return Item<ListViewControl>(id); }
    RangeControl* Range(UINT id) const { return Item<RangeControl>(id); }
    PictureControl* Picture(UINT id) const { return Item<PictureControl>(id); }
    std::vector<UINT> ControlIds() const;

    std::wstring GetDlgItemText(UINT id) const;
    void SetDlgItemText(UINT id, const std::wstring& t);
    int IsDlgButtonChecked(UINT id) const;
    void CheckDlgButton(UINT id, int state);
    void CheckRadioButton(UINT first, UINT last, UINT checked);
    int GetCheckedRadioButton(UINT first, UINT last) const;  // 0 when none

    std::wstring GetWindowText() const { return caption_; }
    void SetWindowText(const std::wstring& t) { caption_ = t; }

    // Focus: the control that has it (0 none). Moving it sends the kill-focus
    // notification to the one that loses it and the set-focus one to the new one.
    UINT GetFocusId() const { return focus_; }
    void GotoDlgCtrl(UINT id);

    // Handlers of notifications (BN_CLICKED, EN_CHANGE, CBN_SELCHANGE ...).
    using Handler = std::function<void()>;
    void On(UINT id, UINT code, Handler h) { handlers_[{id, code}] = std::move(h); }
    // Delivers a notification: the registered handler, else the defaults (IDOK and
    // IDCANCEL clicked run OnOK and OnCancel). True when something handled it.
    virtual bool OnCommand(UINT id, UINT code);
    // A control's WM_NOTIFY (a split button's drop-down). False: nobody handled it.
    virtual bool OnNotify(UINT id, UINT code);

    // The dialog's class's handling of a message (what the procedure of a subclassed
    // window passes on to): WM_COMMAND to OnCommand, WM_NOTIFY to OnNotify.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    std::wstring WindowClassName() const override { return L"#32770"; }

    // A key pressed while the dialog has the focus: PreTranslateMessage sees it first
    // (true: it consumed it); else Enter presses the default button and Esc Cancel.
    void KeyDown(UINT key);
    virtual bool PreTranslateMessage(UINT keyDown);
    // The default button (DM_GETDEFID): IDOK unless a dialog names another (0: none).
    virtual UINT GetDefID() const { return static_cast<UINT>(IDOK); }

    // The driver's side: what a user does. Each returns an error text, empty on success.
    std::wstring UserSetText(UINT id, const std::wstring& t);
    std::wstring UserCheck(UINT id, int state);
    std::wstring UserChooseRow(UINT id, int row);
    std::wstring UserSetPos(UINT id, int pos);
    std::wstring UserPress(UINT id);
    std::wstring UserCheckCell(UINT id, int row, bool check);
    std::wstring UserDoubleClick(UINT id, int row);
    std::wstring UserRightClick(UINT id, int row);
    std::wstring UserEditLabel(UINT id, int row, const std::wstring& text);
    // A grid's cell (qn/ui/grid.h) clicked and right-clicked.
    std::wstring UserClickCell(UINT id, int row, int col);
    std::wstring UserRightClickCell(UINT id, int row, int col);
    // The drop-down arrow of a split button (WM_NOTIFY, BCN_DROPDOWN).
    std::wstring UserDropDown(UINT id);

    // Called by the UI service around the driver's run.
    void BeginModal();
    // DoModal's run with or without OnInitDialog (a wizard shows its pages again without
    // initialising them anew).
    INT_PTR RunModal(bool initialise);

private:
    void Adopt(std::unique_ptr<Control> c);
    std::wstring Reach(UINT id, Control** out);  // a control the user can reach
    std::wstring FocusGridCell(UINT id, int row, int col, GridControl** out);

    UINT templateId_;
    Dialog* parent_;
    std::wstring caption_;
    std::vector<std::unique_ptr<Control>> controls_;
    std::map<std::pair<UINT, UINT>, Handler> handlers_;
    bool open_ = false;
    bool initialised_ = false;
    INT_PTR result_ = 0;
    UINT focus_ = 0;
};

// The dialog a window handle is, else null.
Dialog* DialogFromWindow(HWND window);

}  // namespace qn::ui
