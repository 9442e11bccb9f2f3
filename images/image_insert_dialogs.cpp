/*
 * Shows the dialogs of the image insert and keeps the state that they and the command share for a
 * document. The chooser previews the selected file and leaves the definitions it loaded in that
 * state, where the command picks them up. The name dialog appears when a name cannot be taken over
 * unasked. The definition dialog lists the drawing's definitions and the new ones, and edits a
 * private copy of their settings. On OK it hands back the chosen definition and the values, and
 * the command applies them.
 */
#include "image_insert_dialogs.h"

#include <cmath>
#include <cwctype>
#include <filesystem>
#include <map>
#include <memory>

#include "framework/resource_guard.h"
#include "image_helpers.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/os/paths.h"
#include "qn/ui/resources.h"

namespace qn::images {

namespace {

// The error-code form does not throw; a path that is missing or cannot be read counts as no
// folder.
bool IsFolder(const std::wstring& path) {
    std::error_code ec;
    return std::filesystem::is_directory(qn::os::NativePath(path), ec);
}


}  // namespace

// --- messages ---------------------------------------------------------------------------
std::wstring ImageString(UINT id) {
    // The guard has to live until the string is loaded, as it makes the application's resources
    // current.
    AppResourcesGuard guard;
    return qn::ui::LoadResString(id);
}

int ShowImageMessage(UINT id, UINT type) { return ShowImageMessage(id, {}, type); }

int ShowImageMessage(UINT id, const std::vector<std::wstring>& args, UINT type) {
    AppResourcesGuard guard;
    std::wstring text = qn::ui::LoadResString(id);
    // A missing text still gives a box, with the number of the message in it.
    if (text.empty()) text = std::to_wstring(id);
    return qn::ui::MessageBoxIdText(id, FormatMessageText(text, args), {}, type);
}

// --- shared state -------------------------------------------------------------------------
ImageInsertSharedState& ImageInsertSharedState::Of(IQnDocument* document) {
    // A map keeps its elements in place when others are added, so callers may hold the reference
    // while further documents come in. The first request for a document creates an empty state.
    static std::map<IQnDocument*, ImageInsertSharedState> states;
    return states[document];
}

// The fresh definition stays, since the command may still be placing it as a separate copy.
void ImageInsertSharedState::ReleaseManagerAndCurrent() {
    manager = nullptr;
    current = nullptr;
}

// The preview setting and the selected file are left as they are; the references to kernel objects
// all go.
void ImageInsertSharedState::ReleaseAll() {
    ReleaseManagerAndCurrent();
    fresh = nullptr;
    exists = false;
}

// --- the file chooser -----------------------------------------------------------------------
CImagePreviewDlg::CImagePreviewDlg(ImageInsertSharedState& state, DWORD flags) : state_(state) {
    request_.open = true;
    // The template and hook flags make the chooser use templateId and hook below, so they are
    // added whatever the caller passes.
    request_.flags = flags | OFN_HIDEREADONLY | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_EXPLORER;
    request_.templateId = IDD;
    // The chooser calls back into this object, which must therefore outlive the DoModal call.
    request_.hook = this;
    request_.filter = ImageFileFilter(ImageString(kStrAllImages));
    // A file selected in an earlier run must not be previewed before the user selects one.
    state_.selectedFile.clear();
}

INT_PTR CImagePreviewDlg::DoModal() {
    AppResourcesGuard guard;
    qn::ui::FileResult result;
    // A failed chooser and an empty result both count as cancelled; of several paths the first is
    // taken. It comes from the result and not from selectedFile, which follows the selection for
    // the preview.
    if (!qn::ui::ChooseFile(request_, &result) || result.paths.empty()) return IDCANCEL;
    path_ = result.paths.front();
    return IDOK;
}

void CImagePreviewDlg::OnInitDialog(qn::ui::Dialog& templ) {
    // The template's controls, when the resource library's template lacks them.
    if (!templ.GetDlgItem(IDC_PREVIEW_CHECK)) templ.AddCheck(IDC_PREVIEW_CHECK);
    if (!templ.GetDlgItem(IDC_PREVIEW)) templ.AddPicture(IDC_PREVIEW);
    templ.CheckDlgButton(IDC_PREVIEW_CHECK, state_.preview ? 1 : 0);
}

void CImagePreviewDlg::OnCommand(qn::ui::Dialog& templ, UINT id, UINT code) {
    if (id != IDC_PREVIEW_CHECK || code != BN_CLICKED) return;
    state_.preview = templ.IsDlgButtonChecked(IDC_PREVIEW_CHECK) ? 1 : 0;
    // With the check off, OnPaint empties the picture and forgets the current definition; with it
    // on, the last selected file appears at once.
    OnPaint(templ);
}

// A folder is refused by TakePath, so moving through folders keeps the last selected file.
void CImagePreviewDlg::OnFolderChange(qn::ui::Dialog& templ, const std::wstring& folder) { TakePath(templ, folder); }
void CImagePreviewDlg::OnSelChange(qn::ui::Dialog& templ, const std::wstring& path) { TakePath(templ, path); }

void CImagePreviewDlg::TakePath(qn::ui::Dialog& templ, const std::wstring& path) {
    // What the chooser's buffer cannot hold, and folders, are not the selected file.
    if (path.empty() || path.size() >= kPathBuffer || IsFolder(path)) return;
    state_.selectedFile = path;
    if (state_.preview) OnPaint(templ);
}

// Looks for the file among the drawing's definitions. The result is written only when one is
// found, and without a manager none is.
bool CImagePreviewDlg::FindPreviewDefinition(ComPtr<IQnDbImage>* result) const {
    if (!state_.manager) return false;
    auto found = FindDefinitionByPath(state_.manager, state_.selectedFile);
    if (!found) return false;
    *result = found;
    return true;
}

void CImagePreviewDlg::OnPaint(qn::ui::Dialog& templ) {
    auto* picture = templ.Picture(IDC_PREVIEW);
    const std::wstring& file = state_.selectedFile;
    // The current definition goes together with the picture, so that the command does not take
    // over one whose preview failed.
    auto clear = [&] {
        state_.current = nullptr;
        state_.exists = false;
        if (picture && preview_.Attach(picture)) preview_.Clear();
    };
    if (!picture || !state_.preview || !IsImageFile(file)) return clear();
    if (!preview_.Attach(picture)) return;
    // A repaint of the same file keeps its definition and so avoids another search or load.
    if (!state_.current || !EqualNoCase(DefinitionPath(state_.current), file)) {
        ComPtr<IQnDbImage> found;
        // The address of the smart pointer itself is wanted here; a plain & on it gives the raw
        // interface pointer's address, as in the creator calls.
        if (FindPreviewDefinition(std::addressof(found))) {
            state_.current = found;
            state_.exists = true;
        } else {
            ComPtr<IQnDbImage> made;
            if (FAILED(CreateImageDefinition(&made))) return clear();
            made->put_Path(qn::Bstr(file).Get());
            state_.current = made;
            state_.exists = false;
        }
    }
    // Pixels already in memory are not loaded again, which matters for a large image and for one
    // of the drawing.
    VARIANT_BOOL inMemory = VARIANT_FALSE;
    state_.current->IsImageExist(&inMemory);
    if (!inMemory && FAILED(state_.current->LoadImage())) return clear();
    // The picture is drawn from this separate definition, which reads the file as it is now. It is
    // stored after a successful load, so a failure does not leave a half-made one behind.
    if (!state_.fresh || DefinitionPath(state_.fresh) != file) {
        ComPtr<IQnDbImage> fresh;
        if (FAILED(CreateImageDefinition(&fresh))) return clear();
        fresh->put_Path(qn::Bstr(file).Get());
        if (FAILED(fresh->LoadImage())) return clear();
        state_.fresh = fresh;
    }
    LONG w = 0, h = 0;
    // The pixels come from the fresh definition, but the size comes from the current one, so an
    // image the drawing has resampled is shown with its resampled dimensions.
    RasterSize(state_.current, &w, &h);
    preview_.Draw(state_.fresh, w, h);
}

// The picture control goes with the chooser, so the preview must let go of it here.
void CImagePreviewDlg::OnEnd(qn::ui::Dialog&, bool) { preview_.Detach(); }

// --- the name dialog ------------------------------------------------------------------------
CQnDlgImageGetName::CQnDlgImageGetName(qn::ui::Dialog* parent) : Dialog(IDD, parent) { AddEdit(IDC_NAME); }

// New definitions of the definition dialog are not in the manager yet, so their names come in
// through moreTaken_.
std::vector<DefinitionEntry> CQnDlgImageGetName::Taken() const {
    std::vector<DefinitionEntry> all = DefinitionEntries(manager_);
    all.insert(all.end(), moreTaken_.begin(), moreTaken_.end());
    return all;
}

bool CQnDlgImageGetName::CheckImageName(std::wstring* stem, int* counter) const {
    // Without a manager there is nothing to compare with: the file's stem is offered, the counter
    // stays, and false makes the dialog appear.
    if (!manager_) {
        *stem = FileStem(imagePath_);
        return false;
    }
    // The qualified name is needed because this method hides the free function of the same name,
    // which holds the rule.
    NameCheck check = qn::images::CheckImageName(Taken(), imagePath_, *counter);
    *stem = check.stem;
    *counter = check.counter;
    // True means the stem can be used without asking.
    return check.keep;
}

BOOL CQnDlgImageGetName::OnInitDialog() {
    if (!GetDlgItem(IDC_LABEL)) AddStatic(IDC_LABEL);
    // The path is added behind the label's own text, so the user sees which file is being named.
    SetDlgItemText(IDC_LABEL, GetDlgItemText(IDC_LABEL) + imagePath_);
    Dialog::OnInitDialog();
    GotoDlgCtrl(IDC_NAME);
    // FALSE because the focus was set by hand; TRUE would let the dialog move it to its first
    // control.
    return FALSE;
}

void CQnDlgImageGetName::DoDataExchange(qn::ui::DataExchange& dx) { dx.Text(IDC_NAME, m_strName); }

void CQnDlgImageGetName::OnOK() {
    if (!UpdateData(TRUE)) return;
    // Names as well as the stems of the files are taken: two definitions never share one.
    if (UINT refusal = RefuseImageName(m_strName, Taken())) {
        // A refusal is the number of its message. The dialog stays open with the typed text, ready
        // for correction.
        ShowImageMessage(refusal);
        GotoDlgCtrl(IDC_NAME);
        return;
    }
    m_strName = TrimName(m_strName);
    EndDialog(IDOK);
}

// Gives the name either straight from the check or from the dialog. On cancel it answers false and
// leaves *name untouched.
bool AskImageName(IQnDbObjMgr* manager, const std::wstring& imagePath, const std::vector<DefinitionEntry>& moreTaken,
                  std::wstring* name) {
    AppResourcesGuard guard;
    CQnDlgImageGetName dlg;
    dlg.SetDefinitionManager(manager);
    dlg.SetImagePath(imagePath);
    dlg.SetMoreTaken(moreTaken);
    std::wstring stem;
    int counter = 0;
    if (dlg.CheckImageName(&stem, &counter)) {
        *name = stem;
        return true;
    }
    // The stem and the counter from the check become the suggestion, so that accepting it
    // unchanged is the usual way out of a clash.
    dlg.SetName(SuggestedImageName(stem, counter));
    if (dlg.DoModal() != IDOK) return false;
    *name = dlg.GetName();
    return true;
}

// --- the definition dialog --------------------------------------------------------------------
CImageInsertDefineDlg::CImageInsertDefineDlg(ImageInsertSharedState& state, qn::ui::Dialog* parent)
    : Dialog(IDD, parent), state_(state) {
    AddCombo(IDC_DEFINITIONS);
    AddEdit(IDC_PATH).SetReadOnly(true);
    AddEdit(IDC_RELATIVE_PATH).SetReadOnly(true);
    AddButton(IDC_BROWSE);
    AddCheck(IDC_POINT_ON_SCREEN);
    AddCheck(IDC_SCALE_ON_SCREEN);
    AddCheck(IDC_ANGLE_ON_SCREEN);
    AddCheck(IDC_RELATIVE);
    AddCheck(IDC_EMBED);
    AddEdit(IDC_X);
    AddEdit(IDC_Y);
    AddEdit(IDC_SCALE);
    AddEdit(IDC_ANGLE);
    AddCheck(IDC_RESAMPLE);
    AddCheck(IDC_NEW_COPY);
    auto& picture = AddPicture(IDC_PREVIEW);
    picture.SetSize(240, 180);
    picture.onPaint = [this](qn::ui::PictureControl&) { OnPaintPreview(); };
    // These placeholder texts stand until a row is selected. OnOK has to strip the relative one
    // again, so that it is not taken for a path.
    m_strShownPath = ImageString(kStrNoImage);
    m_strShownRelativePath = ImageString(kStrNoRelativePath);
    On(IDC_DEFINITIONS, CBN_SELCHANGE, [this] { OnSelChange(); });
    On(IDC_EMBED, BN_CLICKED, [this] { OnEmbed(); });
    On(IDC_RELATIVE, BN_CLICKED, [this] { OnRelative(); });
    On(IDC_BROWSE, BN_CLICKED, [this] { OnBrowse(); });
    // One handler serves the three checks and reads them all, so the members agree with the
    // controls before ApplyOnScreenChecks runs.
    for (UINT id : {IDC_POINT_ON_SCREEN, IDC_SCALE_ON_SCREEN, IDC_ANGLE_ON_SCREEN})
        On(id, BN_CLICKED, [this] {
            m_bPointOnScreen = IsDlgButtonChecked(IDC_POINT_ON_SCREEN);
            m_bScaleOnScreen = IsDlgButtonChecked(IDC_SCALE_ON_SCREEN);
            m_bAngleOnScreen = IsDlgButtonChecked(IDC_ANGLE_ON_SCREEN);
            ApplyOnScreenChecks();
        });
}

CImageInsertDefineDlg::~CImageInsertDefineDlg() {
    // The callback captures this object, so it is removed first; a late paint then cannot reach a
    // dialog that is being destroyed.
    if (auto* picture = Picture(IDC_PREVIEW)) picture->onPaint = nullptr;
    preview_.Detach();
}

// Null and a definition already in the list are ignored, so callers may add the same one again.
// Definitions meant for the opening list must be added before DoModal, since OnInitDialog reads
// it.
void CImageInsertDefineDlg::AddNewDefinition(IQnDbImage* definition) {
    if (!definition) return;
    for (const auto& d : newDefinitions_)
        if (d.Get() == definition) return;
    newDefinitions_.emplace_back(definition);
}

void CImageInsertDefineDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Check(IDC_POINT_ON_SCREEN, m_bPointOnScreen);
    dx.Check(IDC_SCALE_ON_SCREEN, m_bScaleOnScreen);
    dx.Check(IDC_ANGLE_ON_SCREEN, m_bAngleOnScreen);
    dx.Check(IDC_RELATIVE, m_bRelative);
    dx.Check(IDC_EMBED, m_bEmbed);
    dx.Check(IDC_RESAMPLE, m_bResample);
    dx.Check(IDC_NEW_COPY, m_bNewCopy);
    dx.Text(IDC_X, m_dX);
    dx.Text(IDC_Y, m_dY);
    dx.Text(IDC_SCALE, m_dScale);
    dx.Text(IDC_ANGLE, m_dAngle);
    dx.Text(IDC_PATH, m_strShownPath);
    dx.Text(IDC_RELATIVE_PATH, m_strShownRelativePath);
}

// The entry takes a copy of the flags and the relative path. The handlers change this copy, so
// cancelling leaves the definition as it was.
void CImageInsertDefineDlg::AddEntry(IQnDbImage* d) {
    auto e = std::make_unique<Entry>();
    e->definition = d;
    e->path = DefinitionPath(d);
    e->text = DefinitionName(d);
    if (e->text.empty()) e->text = FileStem(e->path);
    e->embed = EmbedFlag(d);
    e->relative = RelativeFlag(d);
    e->relativePath = DefinitionRelativePath(d);
    auto* combo = Combo(IDC_DEFINITIONS);
    const int row = combo->AddString(e->text);
    // The row carries the address of its entry. Entries are allocated one by one, so the address
    // holds while entries_ grows.
    combo->SetItemData(row, reinterpret_cast<UINT_PTR>(e.get()));
    entries_.push_back(std::move(e));
}

// The data is compared with the known entries and not simply cast, so a row with other data gives
// null.
CImageInsertDefineDlg::Entry* CImageInsertDefineDlg::EntryOf(UINT_PTR data) {
    for (auto& e : entries_)
        if (reinterpret_cast<UINT_PTR>(e.get()) == data) return e.get();
    return nullptr;
}

CImageInsertDefineDlg::Entry* CImageInsertDefineDlg::Selected() {
    auto* combo = Combo(IDC_DEFINITIONS);
    const int row = combo->GetCurSel();
    return row < 0 ? nullptr : EntryOf(combo->GetItemData(row));
}

BOOL CImageInsertDefineDlg::OnInitDialog() {
    for (const auto& d : LiveDefinitions(m_pDefinitionManager)) AddEntry(d);
    // When the drawing has the file already, its own definition is offered and the new ones stay
    // out. Otherwise the last new one gives the name that is selected below.
    if (!m_bSamePathExists && !newDefinitions_.empty()) {
        for (const auto& d : newDefinitions_) AddEntry(d);
        m_strName = entries_.back()->text;
    }
    preview_.Attach(Picture(IDC_PREVIEW));
    Dialog::OnInitDialog();
    ApplyOnScreenChecks();
    auto* combo = Combo(IDC_DEFINITIONS);
    int row = -1;
    if (m_bSamePathExists) {
        // The drawing's own definition of the file.
        for (int i = 0; i < combo->GetCount() && row < 0; ++i)
            if (Entry* e = EntryOf(combo->GetItemData(i)); e && EqualNoCase(e->path, m_strNewFilePath)) row = i;
    } else {
        // The new row is found by its name; -1 when it is not there, and then nothing is selected.
        row = combo->FindStringExact(-1, m_strName);
    }
    Select(row);
    return TRUE;
}

void CImageInsertDefineDlg::Select(int row) {
    Combo(IDC_DEFINITIONS)->SetCurSel(row);
    // Called directly, so the paths, checks and preview follow the row in every case.
    OnSelChange();
}

void CImageInsertDefineDlg::ApplyOnScreenChecks() {
    // A value picked on screen is not typed: its edits are disabled and set to a neutral value, 0
    // for point and angle and 1 for the scale. Member and text are both set, because OnOK reads
    // the texts back into the members.
    auto pair = [&](UINT check, std::initializer_list<UINT> edits, auto zero) {
        const bool on = IsDlgButtonChecked(check) != 0;
        for (UINT id : edits)
            if (auto* e = GetDlgItem(id)) e->EnableWindow(!on);
        if (on) zero();
    };
    pair(IDC_POINT_ON_SCREEN, {IDC_X, IDC_Y}, [&] {
        m_dX = m_dY = 0;
        SetDlgItemText(IDC_X, L"0");
        SetDlgItemText(IDC_Y, L"0");
    });
    pair(IDC_SCALE_ON_SCREEN, {IDC_SCALE}, [&] {
        m_dScale = 1.0;
        SetDlgItemText(IDC_SCALE, L"1");
    });
    pair(IDC_ANGLE_ON_SCREEN, {IDC_ANGLE}, [&] {
        m_dAngle = 0;
        SetDlgItemText(IDC_ANGLE, L"0");
    });
    // A separate copy is possible for an embedded image only, so this check follows the embed
    // check here and in the other handlers.
    if (auto* c = GetDlgItem(IDC_NEW_COPY)) c->EnableWindow(IsDlgButtonChecked(IDC_EMBED) != 0);
}

void CImageInsertDefineDlg::OnSelChange() {
    Entry* e = Selected();
    // Without a selected row the texts and checks keep what they show.
    if (!e) return;
    m_strShownPath = e->path;
    m_strShownRelativePath = e->relativePath;
    SetDlgItemText(IDC_PATH, m_strShownPath);
    SetDlgItemText(IDC_RELATIVE_PATH, m_strShownRelativePath);
    if (auto* c = GetDlgItem(IDC_RELATIVE))
        c->EnableWindow(CanRelateToDrawing(m_strShownPath, m_strDrawingPath, m_bDrawingHasFile != 0));
    // The checks show the entry's copy, so a change made before switching rows is there again on
    // the way back.
    m_bEmbed = e->embed ? 1 : 0;
    m_bRelative = e->relative ? 1 : 0;
    CheckDlgButton(IDC_EMBED, m_bEmbed);
    CheckDlgButton(IDC_RELATIVE, m_bRelative);
    if (auto* c = GetDlgItem(IDC_NEW_COPY)) c->EnableWindow(m_bEmbed != 0);
    if (auto* picture = Picture(IDC_PREVIEW)) picture->Invalidate();
}

void CImageInsertDefineDlg::OnEmbed() {
    const bool on = IsDlgButtonChecked(IDC_EMBED) != 0;
    // The question is asked when a drawing's definition is embedded, in the entry as well as in
    // the definition itself, and its file no longer exists. Any answer but Yes puts the check back
    // and leaves the entry alone.
    if (Entry* e = Selected()) {
        // A drawing's embedded image whose file is gone would be lost: ask first.
        if (!on && e->embed && EmbedFlag(e->definition) && IsInDrawing(e->definition) && !IsImageFile(e->path) &&
            ShowImageMessage(kStrUnembedLosesImage, {e->path}, MB_YESNO | MB_ICONQUESTION) != IDYES) {
            CheckDlgButton(IDC_EMBED, 1);
            return;
        }
        e->embed = on;
    }
    m_bEmbed = on ? 1 : 0;
    if (auto* c = GetDlgItem(IDC_NEW_COPY)) c->EnableWindow(on);
}

void CImageInsertDefineDlg::OnRelative() {
    const bool on = IsDlgButtonChecked(IDC_RELATIVE) != 0;
    m_bRelative = on ? 1 : 0;
    // With the check off the full path stands in for the relative one, so the field is not left
    // empty.
    m_strShownRelativePath = on ? MakeRelativeImagePath(m_strShownPath, m_strDrawingPath) : m_strShownPath;
    SetDlgItemText(IDC_RELATIVE_PATH, m_strShownRelativePath);
    if (Entry* e = Selected()) {
        // Kept in the entry, so that the choice outlasts a change of rows.
        e->relative = on;
        e->relativePath = m_strShownRelativePath;
    }
}

void CImageInsertDefineDlg::OnBrowse() {
    qn::ui::FileRequest request;
    request.open = true;
    request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    qn::ui::FileResult result;
    {
        AppResourcesGuard guard;
        if (!qn::ui::ChooseFile(request, &result) || result.paths.empty()) return;
    }
    const std::wstring path = result.paths.front();
    if (!IsImageFile(path)) return;   // other files are ignored
    auto* combo = Combo(IDC_DEFINITIONS);
    auto selectDefinition = [&](IQnDbImage* d) {
        for (int i = 0; i < combo->GetCount(); ++i)
            if (Entry* e = EntryOf(combo->GetItemData(i)); e && e->definition.Get() == d) return Select(i);
    };
    // A file the drawing already holds is not defined twice: its row is selected, and no name is
    // asked for.
    if (auto own = FindDefinitionByPath(m_pDefinitionManager, path)) {
        selectDefinition(own);
    } else {
        // The manager does not know the new definitions, so their names are passed along to keep
        // the next name different from them.
        std::vector<DefinitionEntry> more;
        for (const auto& d : newDefinitions_) more.push_back({DefinitionPath(d), DefinitionName(d)});
        std::wstring name;
        if (!AskImageName(m_pDefinitionManager, path, more, &name)) return;
        // The command's own new definition is put on the list as well, if it is not there yet.
        if (state_.current && !state_.exists) AddNewDefinition(state_.current);
        // The browsed file comes into the list as a new definition and is chosen.
        ComPtr<IQnDbImage> made;
        if (FAILED(CreateImageDefinition(&made))) return;
        made->put_Path(qn::Bstr(path).Get());
        made->put_RelativePath(qn::Bstr(path).Get());
        made->put_EmbedFlag(VARIANT_TRUE);
        made->SetName(qn::Bstr(name).Get());
        // Loaded before it is listed, so an unreadable file gets a message and no row.
        if (FAILED(made->LoadImage())) {
            qn::Bstr why;
            made->GetLoadMessage(why.Out());
            ShowImageMessage(kStrImageUnreadable, {path, why.Str()});
            return;
        }
        AddNewDefinition(made);
        AddEntry(made);
        // This takes the last row for the new one, so the list must append entries and not sort
        // them.
        Select(combo->GetCount() - 1);
    }
    m_strNewFilePath = path;
    m_addedPaths.push_back(path);
}

void CImageInsertDefineDlg::OnPaintPreview() {
    Entry* e = Selected();
    if (!e) return preview_.Clear();
    IQnDbImage* shown = e->definition;
    // When the drawing already holds the file, the row named after it shows the fresh pixels in
    // place of the stored ones.
    if (m_bSamePathExists && state_.fresh && EqualNoCase(e->text, FileStem(m_strNewFilePath))) shown = state_.fresh;
    preview_.Draw(shown);
}

void CImageInsertDefineDlg::OnOK() {
    // Text that cannot be read as a value keeps the dialog open.
    if (!UpdateData(TRUE)) return;
    if (auto* c = GetDlgItem(IDC_RESAMPLE); c && !c->IsEnabled()) m_bResample = 0;
    // A size of 0 places nothing: the scale must be above 0, the values finite.
    if (!std::isfinite(m_dX) || !std::isfinite(m_dY) || !std::isfinite(m_dAngle) ||
        (!m_bScaleOnScreen && !IsPlaceableSize(m_dScale))) {
        ShowImageMessage(kStrScaleNotPositive);
        GotoDlgCtrl(IDC_SCALE);
        return;
    }
    Entry* e = Selected();
    // Null when no row is selected; the command then stops without placing anything.
    chosen_ = e ? e->definition : nullptr;
    if (e) {
        // The command compares this name with the one it passed in to decide on a separate copy,
        // so it must be the text of the chosen row.
        m_strName = e->text;
        m_bEmbed = e->embed ? 1 : 0;
        m_bRelative = e->relative ? 1 : 0;
    }
    EndDialog(IDOK);
    // Done after the controls were read, as UpdateData would bring the placeholder back. The
    // command uses the image path when the result is empty.
    m_strShownRelativePath = StripNoRelativeMark(m_strShownRelativePath, ImageString(kStrNoRelativePath));
}

}  // namespace qn::images
