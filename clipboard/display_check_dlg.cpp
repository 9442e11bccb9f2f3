/*
 * Finds pasted display definitions that differ from the drawing's definitions they met and lets
 * the user recolour the latter. CheckChangedDisplayData builds two parallel collections, one of
 * pasted objects and one of met definitions, and ends the merge's check before it opens the
 * dialog. In the dialog a list row indexes both collections, so each selection fills the two
 * previews with a pair. The choices are read from the dialog object after DoModal and recorded in
 * one transaction. The apply flag is reached through DisplayApplyFlag(), outside the dialog
 * object, so the dialog and the check read the same value.
 */
#include "clipboard/display_check_dlg.h"

#include "clipboard/display_check.h"
#include "framework/command_helpers.h"
#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"
#include "qn/ui/resources.h"

namespace qn::clip {

namespace {

// Answers null for a null collection, a negative index or one past the end. Callers can therefore
// pass a list's current row unchecked, including the -1 of a list without a selection.
ComPtr<IQnDbObject> At(IQnDbObjColl* coll, int index) {
    ComPtr<IQnDbObject> o;
    POSITION pos = nullptr;
    if (coll && index >= 0 && coll->FindIndex(index, &pos) == S_OK && pos) coll->GetAt(pos, &o);
    return o;
}

ComPtr<IQnDbObject> Head(IQnDbObjColl* coll) {
    ComPtr<IQnDbObject> o;
    if (coll) coll->GetHead(&o);
    return o;
}

// A picture control's rectangle in dialog coordinates: the controls of our dialogs have
// no place of their own, so the rectangle is the control's client area.
RECT PreviewRect(qn::ui::PictureControl* p) {
    RECT r{0, 0, 0, 0};
    if (p) p->GetClientRect(&r);
    return r;
}

}  // namespace

// The colour object and both preview controls are made here, not in OnInitDialog, because SetColor
// and the preview accessors use them before the dialog has a window. The preview windows are
// created later, when the picture controls exist to hold them.
CheckDispDataChangeDlg::CheckDispDataChangeDlg(qn::ui::Dialog* parent) : qn::ui::Dialog(IDD, parent) {
    CreateColorObject(&color_);
    AddListBox(IDC_LIST);
    Add<qn::ui::CQnColorCombo>(IDC_COLOR);
    AddCheck(IDC_APPLY);
    AddCheck(IDC_STOP);
    AddPicture(IDC_PASTED_PREVIEW);
    AddPicture(IDC_EXISTING_PREVIEW);
    AddButton(IDOK);
    AddButton(IDCANCEL);
    for (auto& p : previews_) p = std::make_unique<CQnPrevControl>(-50, -50, 100, 100);
    On(IDC_LIST, LBN_SELCHANGE, [this] { OnSelChange(); });
    On(IDC_LIST, LBN_DBLCLK, [this] { OnDoubleClick(); });
    On(IDC_APPLY, BN_CLICKED, [this] { OnApplyClicked(); });
    On(IDC_COLOR, CBN_SELCHANGE, [this] { OnColorChange(); });
}

CheckDispDataChangeDlg::~CheckDispDataChangeDlg() = default;

// Only the colour code is carried over, so the caller keeps its own object and may release or
// change it afterwards.
void CheckDispDataChangeDlg::SetColor(IQnColor* color) {
    if (color && color_) color_->SetColorCode(GetColorCode(color));
}

void CheckDispDataChangeDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Check(IDC_APPLY, DisplayApplyFlag());
    dx.Check(IDC_STOP, stop_);
}

// Keeps the combo's colour and index as members, so that ColorValue() and ColorIndex() can answer
// after DoModal, without asking the control.
void CheckDispDataChangeDlg::ReadCombo() {
    auto* combo = Item<qn::ui::CQnColorCombo>(IDC_COLOR);
    if (!combo) return;
    colorValue_ = combo->GetCurColor();
    colorIndex_ = combo->GetCurSel();
}

BOOL CheckDispDataChangeDlg::OnInitDialog() {
    qn::ui::Dialog::OnInitDialog();
    auto* list = List(IDC_LIST);
    if (existing_)
        for (const ComPtr<IQnDbObject>& d : qn::Items(existing_)) {
            const std::wstring text = DescribeDefinition(d.Get());
            if (!text.empty()) list->AddString(text);
        }
    // Setting the row from code sends no LBN_SELCHANGE, which is why the first pair is shown
    // explicitly at the end of this method.
    list->SetCurSel(0);
    auto* combo = Item<qn::ui::CQnColorCombo>(IDC_COLOR);
    combo->Init();
    combo->SetCurColor(GetColorCode(color_));
    // Reads back the preset at once, so a user who presses OK without touching the combo still
    // returns a matching colour and index.
    ReadCombo();
    combo->EnableWindow(DisplayApplyFlag() != 0);
    const UINT ids[2] = {IDC_PASTED_PREVIEW, IDC_EXISTING_PREVIEW};
    for (int i = 0; i < 2; ++i) {
        qn::ui::PictureControl* over = Picture(ids[i]);
        // The rectangles are kept because each later selection fits its boxes to the same preview
        // areas.
        previewRects_[i] = PreviewRect(over);
        previews_[i]->Create(over, 0x5000010E, 100);
        previews_[i]->SetBackColor(0);
    }
    ShowDefinitionPreviews(Head(pasted_), Head(existing_));
    return TRUE;
}

// Either argument may be null: that pane is cleared and repainted empty, so nothing of the
// previous row remains in it.
void CheckDispDataChangeDlg::ShowDefinitionPreviews(IQnDbObject* pasted, IQnDbObject* existing) {
    IQnDbObject* shown[2] = {pasted, existing};
    for (int i = 0; i < 2; ++i) {
        CQnPrevControl& p = *previews_[i];
        p.ClearPrevData();
        if (shown[i]) {
            ComPtr<IBox> box;
            shown[i]->GetBox(&box);
            if (box) {
                FitBoxToAspect(previewRects_[i], box);
                double x0, y0, z0, x1, y1, z1;
                box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
                // The coordinates are read after FitBoxToAspect, so the view follows the fitted
                // box, with 5 units of margin on each side. A box from 0 to 20 in x gives a start
                // of -5 and a width of 30. An inverted box sets no view plane.
                if (x0 <= x1 && y0 <= y1) p.SetViewPlane(x0 - 5, y0 - 5, x1 - x0 + 10, y1 - y0 + 10);
            }
            p.AddPrevData(shown[i]);
        }
        p.Invalidate();
    }
}

void CheckDispDataChangeDlg::OnSelChange() {
    const int row = List(IDC_LIST)->GetCurSel();
    ShowDefinitionPreviews(At(pasted_, row), At(existing_, row));
}

// Shows the selected row's existing definition in the drawing itself: the old highlight goes, the
// new object is highlighted and the camera moves to it. A row without a definition leaves the
// earlier highlight as it is.
void CheckDispDataChangeDlg::OnDoubleClick() {
    const int row = List(IDC_LIST)->GetCurSel();
    ComPtr<IQnDbObject> def = At(existing_, row);
    if (!def) return;
    // The highlight is taken off while the object is still held; after a placed paste this may be
    // a clone that nothing else in the dialog keeps.
    if (highlighted_) {
        if (command_) command_->HighlightDbObject(highlighted_, 0);
        highlighted_ = nullptr;
    }
    // With a placement the definition lies in block coordinates. A clone is moved to where the
    // block shows it, so the drawing's own definition keeps its position.
    if (placement_) {
        ComPtr<IQnDbObject> copy;
        def->Clone(&copy);
        if (auto e = QueryTo<IQnDbEntity>(copy.Get())) e->Trans(placement_);
        highlighted_ = copy;
    } else {
        highlighted_ = def;
    }
    ComPtr<IBox> box;
    if (highlighted_) highlighted_->GetBox(&box);
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    // A box without both width and height cannot give a view window, so there is neither highlight
    // nor zoom for it.
    if (!box || FAILED(box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1)) || !(x0 < x1 && y0 < y1)) return;
    if (!command_) return;
    command_->HighlightDbObject(highlighted_, 1);
    const double w = x1 - x0, h = y1 - y0;
    if (IQnGiDevice* device = command_->GetGiDevice()) {
        ComPtr<IQnGiCamera> camera;
        device->GetActiveCamera(&camera);
        // The extents passed are five times the box. For a box from (0, 0) to (10, 4) the
        // arguments are -5, -10, 50 and 20.
        if (camera) camera->SetOrtho2D(x0 - 0.5 * w, y0 - 2.5 * h, 5 * w, 5 * h);
    }
    command_->Redraw(0);
}

void CheckDispDataChangeDlg::OnApplyClicked() {
    // The flag is written at the click, not only by the data exchange, because the colour combo is
    // enabled by it immediately.
    DisplayApplyFlag() = Button(IDC_APPLY)->GetCheck();
    if (auto* combo = Combo(IDC_COLOR)) combo->EnableWindow(DisplayApplyFlag() != 0);
}

void CheckDispDataChangeDlg::OnColorChange() {
    auto* combo = Item<qn::ui::CQnColorCombo>(IDC_COLOR);
    if (!combo || !color_) return;
    const LONG chosen = combo->GetCurColor();
    if (chosen == GetColorCode(color_)) return;
    // The colour object and the cached value and index are updated together, so Color() and
    // ColorValue() keep describing the same choice.
    SetColorFromCode(color_, chosen);
    ReadCombo();
}

// ---------------------------------------------------------------------------

void SetDraftConfigValue(IQnDocument* document, LONG value) {
    ComPtr<IQnTemplate> tmpl;
    // A document without a template, or a template without configurations, is passed over
    // silently; the caller gets no result to test.
    if (!document || FAILED(document->GetTemplate(&tmpl)) || !tmpl) return;
    ComPtr<IQnCfgColl> configs;
    if (FAILED(tmpl->GetConfigurations(&configs)) || !configs) return;
    for (const ComPtr<IUnknown>& item : qn::Items(configs))
        if (auto draft = QueryTo<IQnCfgDraft>(item.Get()))
            draft->PutValue(qn::Bstr(kDisplayCheckSetting).Get(), *qn::Variant::FromLong(value));
}

HRESULT CheckChangedDisplayData(CQnCmdImplVisual& command, IQnDbObjColl* pasted, IQnDbOptMerge* merge,
                                bool asBlock) {
    if (!merge) return E_POINTER;
    LONG pastedCount = 0;
    if (pasted) pasted->GetCount(&pastedCount);
    // With nothing pasted there is nothing to compare, but the merge's check still has to be
    // ended.
    if (pastedCount == 0) return merge->FinishDisplayCheck();

    // What came in: with a paste as block, the content of the block it became.
    ComPtr<IQnDbObjColl> working;
    merge->GetObjColl(&working);
    ComPtr<IMatrix> placement;
    if (asBlock && working) {
        for (const ComPtr<IQnDbObject>& o : qn::Items(working)) {
            auto ref = QueryTo<IQnDbBlockRef>(o.Get());
            if (!ref) continue;
            ComPtr<IQnDbBlockDef> def;
            ref->get_BlockDef(&def);
            ComPtr<IQnDbObjColl> content;
            CreateDbObjColl(&content);
            if (auto mgr = QueryTo<IQnDbObjMgr>(def.Get()); mgr && content)
                for (const ComPtr<IQnDbObject>& m : qn::StatusItems(mgr.Get(), QNSTATUS_LIVE)) content->AddTail(m.Get(), nullptr);
            ref->GetMatrix(&placement);
            // From here the block's live content is what gets compared. The loop must stop at
            // once, since working no longer names the collection being walked; only the first
            // block reference counts.
            working = content;
            break;
        }
    }
    ComPtr<IQnDbObjColl> definitions, changed, met;
    HRESULT hr = CollectDisplayDefinitions(working, &definitions);
    if (SUCCEEDED(hr)) hr = CreateDbObjColl(&changed);
    if (SUCCEEDED(hr)) hr = CreateDbObjColl(&met);
    // The merge's check is ended on failure too, but the caller gets the error that stopped the
    // comparison, not the result of ending it.
    if (FAILED(hr)) {
        merge->FinishDisplayCheck();
        return hr;
    }
    const DefinitionsById byPid(definitions);
    static const GUID kNotCompared = qn::guid("{D2268B2E-A1E7-4B16-92D8-269105866357}");
    for (const ComPtr<IQnDbObject>& o : qn::Items(pasted)) {
        ComPtr<IQnDbObject> clone;
        if (FAILED(o->Clone(&clone)) || !clone) continue;
        auto entity = QueryTo<IQnDbEntity>(clone.Get());
        if (!entity) continue;
        IUnknown* skip = nullptr;
        if (SUCCEEDED(clone->QueryInterface(kNotCompared, reinterpret_cast<void**>(&skip))) && skip) {
            // Only the presence of the interface matters, so the reference is given back at once
            // and the object is left out of the comparison.
            skip->Release();
            continue;
        }
        // Regenerating a clone shows how the definition would look now, without touching the
        // pasted object. If its texts equal those stored in the original, the display has not
        // changed.
        entity->Generate();
        if (SameDisplayTexts(o.Get(), clone.Get())) continue;
        LONG pid = 0, mapped = 0;
        o->GetPID(&pid);
        if (merge->MapPID(pid, &mapped) != S_OK) mapped = 0;
        for (const ComPtr<IQnDbObject>& x : byPid.Find(mapped)) {
            // Both collections grow together and the loop stops at the first difference. Each
            // pasted object thus adds at most one pair, and equal positions keep belonging
            // together, as the dialog's rows require.
            if (!QueryTo<IQnDbDispDef7232>(o.Get()) || !SameScaledDefinition(o.Get(), x.Get())) {
                met->AddTail(x.Get(), nullptr);
                changed->AddTail(o.Get(), nullptr);
                break;
            }
        }
    }
    const HRESULT finished = merge->FinishDisplayCheck();

    LONG changes = 0;
    changed->GetCount(&changes);
    if (changes > 0) {
        command.Redraw(0);
        CheckDispDataChangeDlg dlg;
        dlg.SetPastedObjects(changed);
        dlg.SetExistingDefinitions(met);
        ComPtr<IQnColor> preset;
        if (SUCCEEDED(CreateColorObject(&preset))) {
            preset->SetRGB(0xffff);
            dlg.SetColor(preset);
        }
        dlg.SetCommand(&command);
        if (placement) dlg.SetPlacement(placement);
        INT_PTR answer = IDCANCEL;
        {
            // The resource module is switched only for the time of the dialog; the inner block
            // ends the switch before the answer is acted on.
            qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
            answer = dlg.DoModal();
        }
        if (answer == IDOK && DisplayApplyFlag() != 0) {
            const LONG code = ColorCodeOfChoice(dlg.ColorIndex(), dlg.ColorValue());
            ComPtr<IQnDbOptDisplayChange> change;
            ComPtr<IQnDbProperty> prop;
            ComPtr<IQnDbOptModify> modify;
            hr = CreateKernelObject<IQnDbOptDisplayChange>(QNKINDLIST_DRAFT, DbKindOptDisplayChange, nullptr, &change);
            if (SUCCEEDED(hr)) hr = CreateKernelObject<IQnDbProperty>(QNKINDLIST_DRAFT, DbKindProperty, nullptr, &prop);
            if (SUCCEEDED(hr)) hr = CreateModifyOperation(&modify);
            // One failed creation skips the others and the transaction, so nothing is recoloured
            // with an incomplete set of operations.
            if (SUCCEEDED(hr) && command.TransactionBegin(0) == Qarn::ERR_OK) {
                change->put_DataBase(command.GetDataBase());
                modify->put_DataBase(command.GetDataBase());
                prop->put_Key(QNPK_BASE_COLORINDEX);
                LONG modifyUsed = 0, changeUsed = 0;
                for (const ComPtr<IQnDbObject>& x : qn::Items(met)) {
                    qn::Variant current;
                    if (auto def = QueryTo<IQnDbDisplayDef>(x.Get())) def->GetProperty(QNPK_BASE_COLORINDEX, current.Out());
                    // The property carries the definition's present colour index, read before the
                    // new one is applied to it.
                    prop->put_PropValue(*current);
                    ApplyColorToDefinition(x.Get(), *qn::Variant::FromLong(code), change, modify, prop, &modifyUsed,
                                           &changeUsed);
                }
                // Only operations that received something are added. If neither did, the
                // transaction is aborted and leaves no empty undo step.
                if (changeUsed) command.TransactionAddOperation(QueryTo<IQnOperationNode>(change.Get()), 0);
                if (modifyUsed) command.TransactionAddOperation(QueryTo<IQnOperationNode>(modify.Get()), 0);
                if (changeUsed || modifyUsed) command.TransactionCommit(0);
                else command.TransactionAbort();
                if (dlg.StopChecking()) SetDraftConfigValue(command.GetQnDocument(), 0);
            }
        }
    }
    ::ClearDocumentSelectionAndHighlights(command.GetQnDocument(), command.GetVisManager(), command.GetGiDevice(),
                                          [&] { command.Redraw(0); });
    // The answer is the merge's own result; cancelling the dialog or failing to recolour does not
    // change it.
    return finished;
}

}  // namespace qn::clip
