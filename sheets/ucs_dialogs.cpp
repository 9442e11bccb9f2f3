/*
 * Runs the coordinate-system dialogs on top of the command's transactions and the icon
 * configuration. In the manager a row is known only by its text: the handlers look the member up
 * again by name, put an operation into a ScopedTransaction, and then bring the list and
 * m_strCurName into line. In-place edits and the rename dialog meet in RecordRename. m_strCurName
 * holds the displayed form of the current name, and UpdateData(FALSE) must follow a change of it
 * before the user sees it. The icon settings dialog only holds two flags for its caller, while the
 * appearance dialog writes to the configuration itself when OK is pressed and then notifies the
 * frame.
 */
#include "ucs_dialogs.h"

#include "qn/os/window.h"

#include "ucs_rules.h"
#include "ucs_space.h"

namespace qn::sheets {

namespace {

constexpr UINT kKeyReturn = 0x0D;
// The message the icon dialog sends the frame when the icon's look changed.
constexpr LONG kIconChangedState = 5;

// Loads the string, puts the name into it and shows it in a box without a caption of its own; the
// result is the button pressed.
int FormattedBox(UINT id, const std::wstring& name, UINT type) {
    return qn::ui::MessageBoxText(FormatWithName(qn::ui::LoadResString(id), name), {}, type);
}

}  // namespace

// --- the manager --------------------------------------------------------------------------
CDftUCSMngDlg::CDftUCSMngDlg(IQnUcsSpace* space, CQnCmdImplVisual& command)
    : Dialog(IDD), m_pSpace(space), m_cmd(command) {
    // Column 0 is the only column, and its text is the key by which the handlers find a row's
    // system.
    AddListView(IDC_LIST).InsertColumn(0, L"", 200);
    AddEdit(IDC_CURRENT_NAME).SetReadOnly(true);
    AddButton(IDC_SET_CURRENT);
    AddButton(IDC_RENAME);
    AddButton(IDC_DELETE);
    On(IDC_SET_CURRENT, BN_CLICKED, [this] { OnSetCurrent(); });
    // Each action has two ids, the button's IDC_ one and an ID_ command, and both must lead to the
    // same handler.
    On(ID_SET_CURRENT, BN_CLICKED, [this] { OnSetCurrent(); });
    On(IDC_RENAME, BN_CLICKED, [this] { OnRename(); });
    On(ID_RENAME, BN_CLICKED, [this] { OnRename(); });
    On(IDC_DELETE, BN_CLICKED, [this] { OnDelete(); });
    On(ID_DELETE, BN_CLICKED, [this] { OnDelete(); });
    On(IDC_LIST, NM_DBLCLK, [this] { OnDoubleClickRow(List().HitItem()); });
    // The handler sets the row's text itself (the notification answers 0): the list does
    // not take the edited text.
    On(IDC_LIST, LVN_ENDLABELEDIT, [this] {
        auto& list = List();
        // The text is copied before the handler runs, so it stays valid while message boxes open
        // and the row is rewritten.
        const std::wstring text = list.EditedText();
        OnEndLabelEdit(list.EditedItem(), &text);
        list.RejectLabelEdit();
    });
}

// The order matters: FillUCSList sets m_strCurName, which the row selection and the UpdateData
// that fills the name field then use.
BOOL CDftUCSMngDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    FillUCSList();
    SelectRowByName(m_strCurName);
    UpdateData(FALSE);
    return TRUE;
}

void CDftUCSMngDlg::DoDataExchange(qn::ui::DataExchange& dx) { dx.Text(IDC_CURRENT_NAME, m_strCurName); }

// Position in the result equals the row number, which lets SelectRowByName use the index it finds
// as a row.
std::vector<std::wstring> CDftUCSMngDlg::RowTexts() const {
    std::vector<std::wstring> rows;
    auto* list = ListView(IDC_LIST);
    for (int i = 0; i < list->GetItemCount(); ++i) rows.push_back(list->GetItemText(i, 0));
    return rows;
}

// Rebuilds the rows and m_strCurName from the space. Names are gathered before any is inserted,
// because only a full walk tells whether a member already bears the reserved name. Members A and B
// give the rows reserved, A, B; members A and one with the reserved name give just those two, in
// the order of the space.
void CDftUCSMngDlg::FillUCSList() {
    auto& list = List();
    if (list.GetItemCount() > 0) list.DeleteAllItems();
    const std::wstring reserved = ReservedUcsName();
    std::vector<std::wstring> names;
    bool reservedMember = false;
    ComPtr<IQnDbObjMgr> members = UcsList(m_pSpace);
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(members, QNSTATUS_LIVE)) {
        auto coord = QueryTo<ICoord>(o.Get());
        if (!coord) continue;
        names.push_back(UcsName(coord));
        if (SameNameExact(names.back(), reserved)) reservedMember = true;
    }
    // The world system stands first, as the reserved row.
    if (!reservedMember) list.InsertItem(list.GetItemCount(), reserved);
    for (const std::wstring& n : names) list.InsertItem(list.GetItemCount(), n);
    ComPtr<ICoord> current = CurrentUcs(m_pSpace);
    // No current object means that the world system is current, so the reserved name is displayed.
    m_strCurName = ShownUcsName(current ? UcsName(current) : reserved);
}

// Sets both the selection mark and the selected state, since OnRename reads the mark while
// OnSetCurrent and OnDelete go by the selected state. A name without a row leaves the selection as
// it was.
void CDftUCSMngDlg::SelectRowByName(const std::wstring& name) {
    const int row = FindRowByName(RowTexts(), name);
    if (row < 0) return;
    auto& list = List();
    list.SetSelectionMark(row);
    list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Records the switch as one step. A null system is passed on for the world; for another name it
// means that the member is gone, and nothing happens. changed_ and m_strCurName are touched only
// after a successful commit, so a failure leaves the old name standing. The callers refresh the
// name field.
void CDftUCSMngDlg::MakeCurrent(const std::wstring& name) {
    ComPtr<ICoord> coord = FindNamedUcs(m_pSpace, name);
    // Only the reserved row stands for no member: the world system.
    if (!coord && !SameNameExact(name, ReservedUcsName())) return;
    ComPtr<IQnDbOptSetCurrentUcs> op;
    if (FAILED(MakeSetCurrentUcs(UcsList(m_pSpace), coord, m_cmd.GetDataBase(), m_cmd.GetGiDevice(), &op))) return;
    ScopedTransaction step(m_cmd, 0);
    if (!step.Begun() || step.AddOperation(op, 0) != Qarn::ERR_OK || step.Commit(0) != Qarn::ERR_OK) return;
    changed_ = true;
    m_strCurName = ShownUcsName(name);
}

void CDftUCSMngDlg::OnSetCurrent() {
    auto& list = List();
    // With no row or several rows selected there is no single target, so the current system stays.
    if (list.GetSelectedCount() == 1) MakeCurrent(list.GetItemText(list.GetNextSelected(-1), 0));
    UpdateData(FALSE);
}

void CDftUCSMngDlg::OnDoubleClickRow(int row) {
    auto& list = List();
    if (row < 0 || row >= list.GetItemCount()) return;
    const std::wstring name = list.GetItemText(row, 0);
    SelectRowByName(name);
    MakeCurrent(name);
    UpdateData(FALSE);
}

// Removes all selected systems in one undo step, together with the switch to another current
// system if the current one is among them. The reserved name, a cancelled question or a last
// remaining row ends the loop early.
void CDftUCSMngDlg::OnDelete() {
    auto& list = List();
    const std::wstring reserved = ReservedUcsName();
    ScopedTransaction step(m_cmd, 0);
    if (!step.Begun()) return;
    bool currentGone = false;
    // Ending early commits rather than aborts: removals already added to the step are kept,
    // matching the rows already taken off the list.
    auto stop = [&] { (void)step.Commit(0); };
    // The search starts again from the top on each pass because deleting shifts the rows below.
    // With rows 1 and 3 selected, row 1 goes first and the former row 3 is then found as row 2.
    // Each pass must delete its row or leave the method, otherwise the loop would not end.
    for (int row = list.GetNextSelected(-1); row >= 0; row = list.GetNextSelected(-1)) {
        const std::wstring name = list.GetItemText(row, 0);
        if (SameNameExact(name, reserved)) {
            FormattedBox(kStrCannotDelete, name, MB_OK);
            return stop();
        }
        ComPtr<ICoord> coord = FindNamedUcs(m_pSpace, name);
        if (!coord) {   // a row of a system that is gone already
            list.DeleteItem(row);
            continue;
        }
        // The test is on object identity, not on the name, and it has to come before the removal
        // is recorded.
        if (SameObject(coord.Get(), CurrentUcs(m_pSpace).Get())) {
            // The current system needs a row to give its place to.
            if (list.GetItemCount() < 2) {
                FormattedBox(kStrCannotDelete, name, MB_OK);
                return stop();
            }
            if (qn::ui::MessageBoxById(kStrDeleteCurrent, MB_OKCANCEL, 64) != IDOK) return stop();
            currentGone = true;
        }
        ComPtr<IQnDbOptRemove> remove;
        ComPtr<IQnDbObjColl> coll;
        if (FAILED(CreateRemoveOperation(&remove)) || FAILED(CreateDbObjColl(&coll)) ||
            FAILED(coll->AddTail(QueryTo<IQnDbObject>(coord.Get()), nullptr)))
            return;   // the step is aborted: nothing of this press stays
        remove->put_DataBase(m_cmd.GetDataBase());
        remove->SetObjColl(coll);
        if (step.AddOperation(remove, 0) != Qarn::ERR_OK) return;
        list.DeleteItem(row);
        changed_ = true;
    }
    // The first remaining row becomes current. If that is the reserved row without a member, the
    // lookup gives null, which stands for the world as in MakeCurrent. The switch goes into the
    // same step as the removals, so one undo takes back both.
    if (currentGone && list.GetItemCount() > 0) {
        const std::wstring first = list.GetItemText(0, 0);
        ComPtr<IQnDbOptSetCurrentUcs> op;
        if (FAILED(MakeSetCurrentUcs(UcsList(m_pSpace), FindNamedUcs(m_pSpace, first), m_cmd.GetDataBase(),
                                     m_cmd.GetGiDevice(), &op)) ||
            step.AddOperation(op, 0) != Qarn::ERR_OK)
            return;
        m_strCurName = ShownUcsName(first);
    } else {
        ComPtr<ICoord> current = CurrentUcs(m_pSpace);
        m_strCurName = ShownUcsName(current ? UcsName(current) : reserved);
    }
    if (step.Commit(0) != Qarn::ERR_OK) return;
    // FillUCSList overwrites m_strCurName with what it reads from the space, so the name settled
    // above is carried across the refill.
    const std::wstring keep = m_strCurName;
    FillUCSList();
    m_strCurName = keep;
    SelectRowByName(m_strCurName);
    UpdateData(FALSE);
}

// Leaves the existing object unedited: a copy with the new name is made and the pair is handed to
// a modify operation as old and new state. Everything is prepared before the transaction begins,
// so a failure up to there opens no step. The reserved row without a member has no object to copy
// and gives false. The callers check the name and update the row.
bool CDftUCSMngDlg::RecordRename(const std::wstring& oldName, const std::wstring& newName) {
    ComPtr<ICoord> existing = FindNamedUcs(m_pSpace, oldName);
    ComPtr<ICoord> copy;
    if (!existing || FAILED(CreateCoord(&copy)) || FAILED(copy->PutByICoord(existing)) ||
        FAILED(copy->put_Name(qn::Bstr(newName).Get())))
        return false;
    ComPtr<IQnDbOptModify> modify;
    if (FAILED(CreateModifyOperation(&modify))) return false;
    modify->put_DataBase(m_cmd.GetDataBase());
    modify->put_Flag(0);
    modify->SetOldObj(QueryTo<IQnDbObject>(existing.Get()));
    modify->SetNewObj(QueryTo<IQnDbObject>(copy.Get()));
    ScopedTransaction step(m_cmd, 0);
    if (!step.Begun() || step.AddOperation(modify, 0) != Qarn::ERR_OK || step.Commit(0) != Qarn::ERR_OK) return false;
    changed_ = true;
    return true;
}

// The tests run from the cheapest to the lookup in the space, and only a name that passes them all
// is recorded. The row's text changes only after RecordRename succeeded, so a refused edit leaves
// the old label.
LRESULT CDftUCSMngDlg::OnEndLabelEdit(int row, const std::wstring* text) {
    auto& list = List();
    if (!text || row < 0 || row >= list.GetItemCount()) return 0;
    const std::wstring oldName = list.GetItemText(row, 0);
    const std::wstring& newName = *text;
    const std::wstring reserved = ReservedUcsName();
    if (newName.empty()) {
        qn::ui::MessageBoxById(kStrEmptyName, MB_OK | MB_ICONERROR);
    } else if (SameNameExact(oldName, reserved)) {
        // The world system keeps its name, whatever the edit says.
        FormattedBox(kStrReservedName, oldName, MB_OK);
        return 0;
    } else if (SameNameExact(newName, reserved)) {
        FormattedBox(kStrReservedName, newName, MB_OK);
        return 0;
    } else if (UcsNameTaken(m_pSpace, newName)) {
        qn::ui::MessageBoxById(kStrNameExists, MB_OK);
        return 0;
    } else if (RecordRename(oldName, newName)) {
        // Both sides are compared in displayed form because m_strCurName is stored that way; a raw
        // row name might not match it.
        if (SameNameExact(m_strCurName, ShownUcsName(oldName))) m_strCurName = ShownUcsName(newName);
        list.SetItemText(row, 0, newName);
    }
    UpdateData(FALSE);
    return 0;
}

void CDftUCSMngDlg::OnRename() {
    auto& list = List();
    // The target is the row with the selection mark, not the first selected one; several selected
    // rows still mean one rename.
    const int row = list.GetSelectionMark();
    if (row < 0 || row >= list.GetItemCount()) return;
    const std::wstring oldName = list.GetItemText(row, 0);
    if (SameNameNoCase(oldName, ReservedUcsName())) {
        FormattedBox(kStrReservedName, oldName, MB_OK);
        return;
    }
    // The dialog refuses empty and taken names itself, so these tests are not repeated after IDOK.
    CUCSRenameDlg dlg(m_pSpace, oldName, this);
    if (dlg.DoModal() != IDOK) return;
    if (!RecordRename(oldName, dlg.GetName())) return;
    if (SameNameExact(m_strCurName, ShownUcsName(oldName))) {
        m_strCurName = ShownUcsName(dlg.GetName());
        UpdateData(FALSE);
    }
    // The row is rewritten last, after the recorded rename, because its text is the key for later
    // lookups.
    list.SetItemText(row, 0, dlg.GetName());
}

// --- the rename dialog --------------------------------------------------------------------
CUCSRenameDlg::CUCSRenameDlg(IQnUcsSpace* space, const std::wstring& name, qn::ui::Dialog* parent)
    : Dialog(IDD, parent), m_strName(name), m_pSpace(space) {
    AddEdit(IDC_NAME);
}

BOOL CUCSRenameDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    UpdateData(FALSE);
    return TRUE;
}

void CUCSRenameDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Text(IDC_NAME, m_strName);
    // The length check follows the transfer, so when saving it sees the text just typed.
    dx.MaxChars(IDC_NAME, m_strName, kMaxUcsNameLength);
}

// Each refused name returns without EndDialog, which keeps the dialog open for another try.
// m_strName already holds the typed text by then, so GetName is meaningful as a new name only
// after IDOK.
void CUCSRenameDlg::OnOK() {
    if (!UpdateData(TRUE)) return;
    if (m_strName.empty()) {
        qn::ui::MessageBoxById(kStrEmptyName, MB_OK | MB_ICONERROR);
        return;
    }
    if (UcsNameTaken(m_pSpace, m_strName)) {
        qn::ui::MessageBoxById(kStrNameExists, MB_OK);
        return;
    }
    EndDialog(IDOK);
}

bool CUCSRenameDlg::PreTranslateMessage(UINT keyDown) {
    if (keyDown != kKeyReturn || !GetDefID()) return false;
    // Every edit of this dialog is a single-line one.
    qn::ui::Control* focus = GetFocusId() ? GetDlgItem(GetFocusId()) : nullptr;
    // With the focus on anything but an edit, such as the default button, Enter is left to the
    // normal handling.
    if (!focus || focus->Kind() != qn::ui::ControlKind::Edit) return false;
    GotoDlgCtrl(GetDefID());
    return true;
}

// --- the icon settings --------------------------------------------------------------------
CUCSIconSetDlg::CUCSIconSetDlg() : Dialog(IDD) {
    AddCheck(IDC_SHOW);
    AddCheck(IDC_AT_ORIGIN);
    AddButton(IDC_APPEARANCE);
    On(IDC_SHOW, BN_CLICKED, [this] { OnShow(); });
    On(IDC_APPEARANCE, BN_CLICKED, [this] { OnAppearance(); });
}

void CUCSIconSetDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Check(IDC_SHOW, m_bShow);
    dx.Check(IDC_AT_ORIGIN, m_bAtOrigin);
}

BOOL CUCSIconSetDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    // The origin choice is usable only while the icon is shown; OnShow keeps the same rule after
    // each click.
    GetDlgItem(IDC_AT_ORIGIN)->EnableWindow(m_bShow != 0);
    // The appearance lives in the template's icon configuration: without one there is
    // nothing to edit.
    GetDlgItem(IDC_APPEARANCE)->EnableWindow(m_pCfg != nullptr);
    return TRUE;
}

void CUCSIconSetDlg::OnShow() {
    // The click changed only the control, so m_bShow has to be fetched before it is used.
    // Disabling the origin box does not clear its value, and GetAtOrigin still reports it.
    UpdateData(TRUE);
    GetDlgItem(IDC_AT_ORIGIN)->EnableWindow(m_bShow != 0);
}

// The inner dialog stores its settings on its own OK, so cancelling this dialog afterwards does
// not take them back.
void CUCSIconSetDlg::OnAppearance() {
    if (!m_pCfg) return;
    CUCSIconDlg dlg(m_pCfg, this);
    dlg.DoModal();
}

// --- the icon's appearance ----------------------------------------------------------------
CUCSIconDlg::CUCSIconDlg(IQnCfgUcsIcon* cfg, qn::ui::Dialog* parent) : Dialog(IDD, parent), m_pCfg(cfg) {
    // A coordinate system made just for the preview; OnPaint changes its style and size without
    // touching any system of a space.
    CreateCoord(&m_pPreviewCoord);
    m_pFirstColor = &Add<qn::ui::CQnColorCombo>(IDC_FIRST_COLOR);
    m_pSecondColor = &Add<qn::ui::CQnColorCombo>(IDC_SECOND_COLOR);
    AddCombo(IDC_LINE_WIDTH);
    AddSlider(IDC_SIZE_SLIDER);
    AddEdit(IDC_SIZE);
    AddRadio(IDC_STYLE_0, true);
    AddRadio(IDC_STYLE_1, false);
    auto& preview = AddPicture(IDC_PREVIEW);
    preview.SetSize(180, 180);
    preview.onPaint = [this](qn::ui::PictureControl&) { OnPaint(); };
    On(IDC_STYLE_0, BN_CLICKED, [this] { OnStyle(0); });
    On(IDC_STYLE_1, BN_CLICKED, [this] { OnStyle(1); });
    On(IDC_SIZE, EN_KILLFOCUS, [this] { OnSizeKillFocus(); });
    // The slider is drawn again whenever it moves (the driver reports a move as its
    // thumb position): the size follows it either way.
    On(IDC_SIZE_SLIDER, NM_CUSTOMDRAW, [this] { OnSliderDraw(); });
    On(IDC_SIZE_SLIDER, TB_THUMBPOSITION, [this] { OnSliderDraw(); });
    // The second colour has no such handler because OnPaint draws with the first one only.
    On(IDC_FIRST_COLOR, CBN_SELCHANGE, [this] { Repaint(); });
    On(IDC_LINE_WIDTH, CBN_SELCHANGE, [this] { Repaint(); });
}

CUCSIconDlg::~CUCSIconDlg() {
    // The callback holds this. Members of this class are destroyed before the base class part, so
    // a paint arriving in between must not reach OnPaint.
    if (auto* preview = Picture(IDC_PREVIEW)) preview->onPaint = nullptr;
}

void CUCSIconDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Text(IDC_SIZE, m_nSize);
    dx.MinMax(IDC_SIZE, m_nSize, kMinIconSize, kMaxIconSize);
    // Any style other than 0 shows as the second button. When saving, a negative value means no
    // button is chosen, and the previous style is kept.
    int radio = m_nStyle == 0 ? 0 : 1;
    dx.Radio(IDC_STYLE_0, radio);
    if (dx.Saving() && radio >= 0) m_nStyle = radio;
}

BOOL CUCSIconDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    COLORREF first = 0, second = 0;
    // These values stand when there is no configuration to read from.
    LONG size = kDefaultIconSize, style = kDefaultIconStyle, width = 1;
    if (m_pCfg) {
        m_pCfg->get_FirstColor(&first);
        m_pCfg->get_SecondColor(&second);
        m_pCfg->get_Size(&size);
        m_pCfg->get_Style(&style);
        m_pCfg->get_LineWidth(&width);
    }
    for (qn::ui::CQnColorCombo* combo : {m_pFirstColor, m_pSecondColor}) {
        combo->SetHasLayerBlock(0);
        combo->SetHasOpposite(0);
        combo->Init();
    }
    m_pFirstColor->SetCurColor(static_cast<LONG>(first));
    m_pSecondColor->SetCurColor(static_cast<LONG>(second));
    auto* slider = Range(IDC_SIZE_SLIDER);
    slider->SetRange(kMinIconSize, kMaxIconSize);
    slider->SetPos(size);
    // The size is read back from the slider, so the field and the slider agree whatever position
    // the slider took for the stored size.
    m_nSize = slider->GetPos();
    m_nStyle = style == 0 ? 0 : 1;
    CheckRadioButton(IDC_STYLE_0, IDC_STYLE_1, m_nStyle == 0 ? IDC_STYLE_0 : IDC_STYLE_1);
    auto* widths = Combo(IDC_LINE_WIDTH);
    // Line width applies to style 1 only; OnStyle repeats this rule on each switch.
    widths->EnableWindow(m_nStyle != 0);
    for (const wchar_t* row : {L"1", L"2", L"3"}) widths->AddString(row);
    widths->SetCurSel(LineWidthRow(width));
    // The preview: a device attached to the picture control, its camera over the whole
    // control.
    auto* preview = Picture(IDC_PREVIEW);
    // The preview is optional: if the device cannot be created or initialised it is dropped,
    // OnPaint returns at once and the settings remain editable.
    if (SUCCEEDED(CreateKernelObject(QNKINDLIST_SUPPORT, SupportKindGiDevice, nullptr, &m_pDevice)) && m_pDevice &&
        SUCCEEDED(m_pDevice->DefaultInitialize(GetDC(preview->GetSafeHwnd()), preview->GetSafeHwnd()))) {
        if (SUCCEEDED(m_pDevice->GetActiveCamera(&m_pCamera)) && m_pCamera) {
            m_pCamera->SetViewport(0, 0, preview->width, preview->height);
            // Only a starting window, as OnPaint sets its own before each frame.
            m_pCamera->SetOrtho2D(-50, -50, 100, 100);
        }
        m_pDevice->Update(IUPDATE_ALL);
    } else {
        m_pDevice = nullptr;
    }
    Repaint();
    UpdateData(FALSE);
    return TRUE;
}

void CUCSIconDlg::OnStyle(int style) {
    m_nStyle = style;
    Combo(IDC_LINE_WIDTH)->EnableWindow(style != 0);
    Repaint();
    UpdateData(FALSE);
}

// The slider is the master of the size: each redraw copies its position into m_nSize and the
// field. Code that sets m_nSize must also move the slider, or the next redraw undoes the change.
void CUCSIconDlg::OnSliderDraw() {
    m_nSize = Range(IDC_SIZE_SLIDER)->GetPos();
    UpdateData(FALSE);
}

void CUCSIconDlg::OnSizeKillFocus() {
    UpdateData(TRUE);   // a size outside the range is named by the validation message
    // The typed size goes to the slider first and then comes back through OnSliderDraw, so the
    // field ends up showing a position the slider really has.
    Range(IDC_SIZE_SLIDER)->SetPos(m_nSize);
    OnSliderDraw();     // the slider, drawn again at its place, gives the size back
}

void CUCSIconDlg::Repaint() {
    // Only marks the picture as needing a paint; the drawing happens later in OnPaint, which reads
    // the controls afresh.
    if (auto* preview = Picture(IDC_PREVIEW)) preview->Invalidate();
}

// Draws one frame into the back buffer and swaps it in, so a half-drawn icon is not seen. Device,
// camera and sample system can each be missing, and then nothing is drawn.
void CUCSIconDlg::OnPaint() {
    if (!m_pDevice || !m_pCamera || !m_pPreviewCoord) return;
    m_pCamera->SetOrtho2D(-5, -15, 45, 50);
    m_pDevice->SetBkColor(0);
    m_pDevice->SetPenColor(0xFFFFFF);
    m_pDevice->SetBuffer(IBUFFER_BACK);
    m_pDevice->BeginScene();
    m_pDevice->Clear(IBUFFER_DEPTH | IBUFFER_COLOR);
    auto* widths = Combo(IDC_LINE_WIDTH);
    // A disabled width list means style 0, which is drawn one pixel wide whatever row is selected.
    const double width = widths->IsEnabled() ? LineWidthFromRow(widths->GetCurSel(), 1) : 1;
    m_pDevice->SetPenDash(0, nullptr);
    m_pDevice->SetPenPixelWidth(width);
    m_pDevice->SetPenColor(static_cast<COLORREF>(m_pFirstColor->GetCurColor()));
    m_pPreviewCoord->put_IconStyle(m_nStyle);
    // The preview uses a fixed size, so moving the slider changes only the number and needs no
    // repaint.
    m_pPreviewCoord->put_IconSize(10);
    if (auto display = QueryTo<IQnDisplay>(m_pPreviewCoord.Get())) display->Draw(m_pDevice);
    m_pDevice->EndScene();
    m_pDevice->SwapBuffer();   // shows the frame in the picture control
    m_pDevice->SetBuffer(IBUFFER_FRONT);
}

// The only place where the configuration is written, so cancelling leaves it untouched. Failed
// validation keeps the dialog open; without a configuration it closes with nothing stored.
void CUCSIconDlg::OnOK() {
    if (!UpdateData(TRUE)) return;
    if (m_pCfg) {
        LONG width = 1;
        m_pCfg->get_LineWidth(&width);
        m_pCfg->put_FirstColor(static_cast<COLORREF>(m_pFirstColor->GetCurColor()));
        m_pCfg->put_SecondColor(static_cast<COLORREF>(m_pSecondColor->GetCurColor()));
        m_pCfg->put_Style(m_nStyle);
        m_pCfg->put_Size(m_nSize);
        m_pCfg->put_LineWidth(LineWidthFromRow(Combo(IDC_LINE_WIDTH)->GetCurSel(), width));
        // The host hears that the icon's look changed.
        if (IQnTarget* frame = CQnGlobalData::GetQnFrmAssembly()) {
            // Adopt takes over the reference that came with the pointer and releases it at the end
            // of the block.
            ComPtr<IQnTarget> target = ComPtr<IQnTarget>::Adopt(frame);
            ComPtr<IQnMessage> message;
            if (SUCCEEDED(CreateMessage(&message)) && message) {
                message->put_Message(MSG_COMMAND_STATE);
                message->put_lParam(kIconChangedState);
                LONG result = QNMSGRET_Ignore;
                // The answer is not examined: the settings are already stored, and the dialog
                // closes whether or not the frame reacts.
                target->RespondMessage(message, nullptr, &result);
            }
        }
    }
    EndDialog(IDOK);
}

}  // namespace qn::sheets
