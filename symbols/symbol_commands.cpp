// The bar-code command CQnBarCode and the QR-code command CQnQrenCode. Both run the same
// steps: the options dialog; then either a pick of a drawing text or block reference
// whose content becomes the symbol's text (after which the dialog comes back), or a
// point pick with a live outline, after which the symbol is placed as one block and the
// command ends.
#include <string>

#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "symbol_block.h"
#include "symbol_dialogs.h"
#include "symbol_encode.h"
#include "symbol_layout.h"
#include "symbol_rules.h"

namespace qn::symbols {
namespace {

// StringFromGUID2 writes 38 characters plus the terminating null, 39 in all, so the 40-element
// buffer is always large enough.
HRESULT AddFilterIid(IQnIIDFilter* filter, REFIID iid) {
    OLECHAR text[40] = {};
    StringFromGUID2(iid, text, 40);
    return qn::ComGuard([&] { return filter->Add(qn::Bstr(text).Get()); });
}

// The shared steps; each command supplies its dialog, its text reading and its symbol.
class CQnSymbolCommand : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    // The host calls this again for each message of the running service, and m_nStep decides which
    // stage takes it. ShowDialog and StartPick set the step, so a pick can lead back to the dialog
    // and from there to another pick or to the point stage.
    Qarn::ERR OnExecute() override {
        switch (m_nStep) {
            case 0: return StepStart();
            case 1: return StepPicked();
            case 2: return StepPlaced();
            default: return EndSteps();
        }
    }

    // Returns S_OK even when there is no point yet or a helper object cannot be made; the outline
    // is then simply not drawn for that move.
    HRESULT Draw(IQnGiDevice* device) override {
        ComPtr<IXYZ> point;
        if (!m_pPointTool || FAILED(m_pPointTool->GetPoint(&point)) || !point) return S_OK;
        double x = 0, y = 0, z = 0;
        point->GetXYZ(&x, &y, &z);
        // The extent is unscaled. Scale and angle are the same two values that PlaceBlock later
        // gives the block reference, so the preview and the placed symbol agree only as long as
        // both places use the same sources.
        const OutlineCorners c = ComputeSymbolOutline(x, y, OutlineExtent(), SymbolScale(), GetCurrentUcsAngle());
        // The pairs run b-c, c-d, d-a, a-b, so the four separate lines close into one loop.
        const Point3* ends[4][2] = {{&c.b, &c.c}, {&c.c, &c.d}, {&c.d, &c.a}, {&c.a, &c.b}};
        ComPtr<IXYZ> p0, p1;
        if (FAILED(CreateXYZ(&p0)) || FAILED(CreateXYZ(&p1))) return S_OK;
        // Each line gets its ends and is dragged within the same pass, because p0 and p1 are
        // overwritten for the next edge.
        for (int i = 0; i < 4; ++i) {
            auto line = QueryTo<IQnPolyline>(m_pEdge[i].Get());
            if (!line) continue;
            p0->PutXYZ(ends[i][0]->x, ends[i][0]->y, 0);
            p1->PutXYZ(ends[i][1]->x, ends[i][1]->y, 0);
            line->SetStaPt(p0);
            line->SetEndPt(p1);
            m_pEdge[i]->Drag(device);
        }
        return S_OK;
    }

    // Recomputes nothing: the edges are dragged again as the last Draw left them, even if the
    // point tool has moved on since.
    HRESULT Erase(IQnGiDevice* device) override {
        for (auto& edge : m_pEdge)
            if (edge) edge->Drag(device);
        return S_OK;
    }

protected:
    // Both commands call this from FinalConstruct and pass a failure on. Draw and Erase then only
    // reuse these four entities instead of creating new ones for every mouse move.
    HRESULT MakeOutlineEdges() {
        for (auto& edge : m_pEdge) {
            HRESULT hr = CreateDbEntity(DbKindPolyline, nullptr, &edge);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

    // What each command adds.
    virtual double& SymbolScale() = 0;               // size or module size
    // Both overrides leave the command's fields untouched on cancel. A true result covers OK as
    // well as the pick button; m_bPick tells them apart.
    virtual bool RunDialog() = 0;                    // fills, shows, reads back; false: cancelled
    virtual std::wstring ReadTextString(IQnDbText* text) = 0;
    virtual unsigned ApplyPicked(const std::wstring& picked) = 0;  // message to show, or 0
    // Encodes the text once, when the point stage starts, and keeps only the count. OutlineExtent
    // works from that stored count, so Draw does not encode again on every mouse move.
    virtual void MeasureExtent() = 0;
    virtual SymbolExtent OutlineExtent() = 0;
    // Called by StepPlaced only when m_pInsertPoint is set.
    virtual void PlaceSymbol() = 0;

    // Gathers the content into a new block at the insertion point, with the given
    // scale and the current coordinate system's rotation, as one undoable step. When a
    // step of it fails nothing is placed, and the user is told.
    void PlaceBlock(IQnClassFactoryList* cfl, IQnDbObjColl* content, const Point3& p, double scale) {
        if (!RecordBlock(cfl, content, p, scale)) ShowSymbolMessage(kStrBarCodeNotEncoded);
    }
    bool RecordBlock(IQnClassFactoryList* cfl, IQnDbObjColl* content, const Point3& p, double scale) {
        SymbolPlacement placed;
        // Prepared before the transaction begins, so a failure here has nothing to roll back.
        if (FAILED(PrepareSymbolBlock(cfl, GetDbDraft(), content, p, scale, GetCurrentUcsAngle(), &placed)))
            return false;
        ScopedTransaction step(*this, 0);
        // The operation that adds the definition goes in first, then the reference is tied to that
        // definition, and only then is the reference added. Each early return leaves the
        // transaction uncommitted.
        if (!step.Begun() || step.AddOperation(placed.operation, 0) != Qarn::ERR_OK) return false;
        placed.reference->put_BlockDef(placed.definition);
        if (step.AddDbObject(placed.reference, 0, -1) != Qarn::ERR_OK || step.Commit(0) != Qarn::ERR_OK)
            return false;
        // Drawn only after a successful commit, so a symbol that was not recorded never appears on
        // screen.
        DrawDbObject(placed.reference);
        return true;
    }

    Point3 InsertionPoint() const {
        Point3 p;
        if (m_pInsertPoint) m_pInsertPoint->GetXYZ(&p.x, &p.y, &p.z);
        return p;
    }

    // Survives the round trip through a pick: the dialog is filled from it, ApplyPicked changes
    // it, and the next dialog shows the result.
    std::wstring m_strText;
    // Non-zero when the dialog was closed by its pick button; ShowDialog then starts a pick
    // instead of the point stage.
    unsigned char m_bPick = 0;
    ComPtr<IQnPointTool> m_pPointTool;
    ComPtr<IQnPickTool> m_pPickTool;
    ComPtr<IXYZ> m_pInsertPoint;
    ComPtr<IQnDbEntity> m_pEdge[4];

private:
    Qarn::ERR EndSteps() {
        PromptComment(L"", 1, 1);
        ClearSelectionAndHighlights();
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepStart() {
        ClearSelectionAndHighlights();
        // Stays 1.0 when there is no drafting database or current paper. The result replaces the
        // size set in FinalConstruct. This runs only at step 0; after a pick the command re-enters
        // at ShowDialog, so a size the user typed is not reset to the paper scale.
        double scale = 1.0;
        if (auto draft = QueryTo<IQnDbDraft>(GetDataBase())) {
            ComPtr<IQnDbPaper> paper;
            if (SUCCEEDED(draft->GetCurPaper(&paper)) && paper) paper->get_Scale(&scale);
        }
        SymbolScale() = NormaliseSymbolSize(scale);
        return ShowDialog();
    }

    Qarn::ERR ShowDialog() {
        AppResourcesGuard guard;
        // Cancelling ends the whole command, also when the dialog came back after a pick.
        if (!RunDialog()) {
            ClearSelectionAndHighlights();
            PromptComment(L"", 1, 1);
            FinishCommand(0, -1);
            return Qarn::ERR_OK;
        }
        if (m_bPick) return StartPick();
        PromptComment(kStrInsertPointPrompt, 1, 1);
        m_pPointTool = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
        if (!m_pPointTool) return EndSteps();
        // Set only once the point tool is there, so that the next OnExecute goes to StepPlaced.
        // Without the tool the command ends at once instead of waiting for a point that cannot
        // come.
        m_nStep = 2;
        if (auto drag = QueryTo<IQnDragObj>(GetUnknown())) RegisterDragObject(drag);
        MeasureExtent();
        return Qarn::ERR_OK;
    }

    // Reached from the dialog's pick button and again from StepPicked when a pick gave nothing to
    // work with.
    Qarn::ERR StartPick() {
        m_pPickTool = QueryTo<IQnPickTool>(RegService(L"QN_DFT_PickTool"));
        if (!m_pPickTool) return EndSteps();
        ComPtr<IQnIIDFilter> filter;
        // A missing filter does not stop the pick: StepPicked queries the picked object for the
        // same two interfaces and ignores anything else.
        if (SUCCEEDED(m_pPickTool->GetFilter(QNPICKFILTER_ACCEPT, &filter)) && filter) {
            AddFilterIid(filter, QN_IID(IQnDbText));
            AddFilterIid(filter, QN_IID(IQnDbBlockRef));
        }
        m_nStep = 1;
        PromptComment(kStrPickTextPrompt, 1, 1);
        return Qarn::ERR_OK;
    }

    Qarn::ERR StepPicked() {
        PromptComment(L"", 1, 1);
        // Messages that arrive while the pick is still running leave the step unchanged.
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&state);
        if (state == QNEXESTATE_END_ESC) {
            PromptComment(L"", 1, 1);
            ClearSelectionAndHighlights();
            FinishCommand(0, -1);
            return Qarn::ERR_OK;
        }
        unsigned message = 0;
        // An interrupted pick skips the object and returns to the dialog with the text as it was;
        // only Escape, handled above, ends the command.
        if (state != QNEXESTATE_END_INTERRUPT) {
            ComPtr<IQnDbObject> picked;
            if (m_pPickTool) m_pPickTool->GetPickedObject(GetDbOptPath(), &picked);
            if (auto text = QueryTo<IQnDbText>(picked.Get())) message = ApplyPicked(ReadTextString(text));
            if (auto ref = QueryTo<IQnDbBlockRef>(picked.Get())) {
                std::wstring found;
                if (FindAttribute(ref, &found)) message = ApplyPicked(found);
            }
            // The test is on the command's text, not on what was picked. With no text so far, a
            // click that finds nothing starts the pick again; with "ABC" already entered, the same
            // click brings the dialog back still showing "ABC". A pending message also leads back
            // to the dialog.
            if (m_strText.empty() && message == 0) {
                ClearSelectionAndHighlights();
                return StartPick();
            }
        }
        ClearSelectionAndHighlights();
        if (message) ShowSymbolMessage(message);
        return ShowDialog();
    }

    Qarn::ERR StepPlaced() {
        // Only the end of the point service places; a drag or other message does not.
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        // Done before the state is examined, so the outline is detached after Escape or an
        // interruption as well as before a placement.
        if (auto drag = QueryTo<IQnDragObj>(GetUnknown())) UnregisterDragObject(drag);
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&state);
        if (state != QNEXESTATE_END_ESC && state != QNEXESTATE_END_INTERRUPT && m_pPointTool) {
            // Cleared first, so that a failing GetPoint leaves null and nothing is placed, rather
            // than an earlier point being used again.
            m_pInsertPoint = nullptr;
            m_pPointTool->GetPoint(&m_pInsertPoint);
            if (m_pInsertPoint) PlaceSymbol();
        }
        // Reached whether or not a symbol was placed, so one run of the command places at most one
        // symbol.
        return EndSteps();
    }

    // The first attribute of a block reference with a non-empty value that the pick box
    // hits (any such attribute when the pick had no point).
    bool FindAttribute(IQnDbBlockRef* ref, std::wstring* found) {
        ComPtr<IXYZ> pickPoint;
        if (m_pPickTool) m_pPickTool->GetPickPoint(&pickPoint);
        ComPtr<IBox> box;
        // Needed even without a pick point, because the loop below refers to it; a failure
        // therefore means no attribute is found.
        if (FAILED(CreateBox(&box))) return false;
        if (pickPoint) {
            LONG configured = -1;
            if (auto select = QueryTo<IQnCfgSelect>(GetSelectConfiguration())) select->get_PickBoxSize(&configured);
            // configured is still -1 here when the selection settings could not be read;
            // PickBoxPixels gets that value as it is.
            const int pixels = PickBoxPixels(configured, CQnGlobalData::GetDPIScale());
            double d = 0, scale = 1.0;
            IQnGiDevice* device = GetGiDevice();
            if (device) device->DPToWPX(pixels, &d);
            if (IQnOptPath* path = GetDbOptPath()) {
                ComPtr<IMatrix> m;
                if (SUCCEEDED(path->GetMatrixWCS2OCS(&m)) && m) m->GetScale(&scale);
            }
            // d is the full side of the box, converted from pixels to drawing units and then
            // multiplied by the scale of the picked object's path. It is halved below: with d = 4
            // around (10, 20) the box runs from (8, 18) to (12, 22).
            d *= scale;
            double x = 0, y = 0, z = 0;
            pickPoint->GetXYZ(&x, &y, &z);
            // Without a graphics device the pick point is already a drawing point (and
            // the box has no pixel size to grow by): it is taken as it stands.
            double wx = x, wy = y;
            if (device) device->UPToWP(x, y, &wx, &wy);
            box->SetMinPosCoord(wx - d / 2, wy - d / 2, z);
            box->SetMaxPosCoord(wx + d / 2, wy + d / 2, z);
        }
        ComPtr<IQnDbObjColl> attributes;
        if (FAILED(ref->GetAttribColl(&attributes)) || !attributes) return false;
        // The first match in collection order wins, not the one nearest to the pick point, and the
        // remaining attributes are not looked at.
        for (const ComPtr<IQnDbObject>& item : qn::Items(attributes)) {
            auto attribute = QueryTo<IQnDbBlockAttrib>(item.Get());
            if (!attribute) continue;
            qn::Bstr b;
            attribute->get_Tag(b.Out());
            // Copied out now because b is used again for the value.
            const std::wstring tag = b.Str();
            attribute->get_Value(b.Out());
            std::wstring value = b.Str();
            ComPtr<IQnDbText> probe;
            // The value is passed through a temporary text entity and the command's own
            // ReadTextString, so an attribute is read the same way as a picked drawing text. If
            // the entity cannot be made, the raw value stands. An empty read-back replaces the
            // value too, and the attribute is then skipped.
            if (SUCCEEDED(CreateTextEntity(&probe))) {
                probe->put_Height(3.5);
                probe->SetString(qn::Bstr(value).Get(), 0);
                const std::wstring readBack = ReadTextString(probe);
                if (readBack != value) value = readBack;
            }
            if (value.empty()) continue;
            VARIANT_BOOL hit = VARIANT_FALSE;
            double distance = 0;
            if (pickPoint) item->IsIntWithBox(nullptr, box, &hit, &distance);
            // Without a pick point the hit test is not run and the first attribute with a value is
            // taken.
            if (hit == VARIANT_TRUE || !pickPoint) {
                *found = AttributeText(tag, value);
                return true;
            }
        }
        return false;
    }

    // 0 shows the first dialog, 1 waits for a pick, 2 waits for the insertion point; other values
    // end the command.
    LONG m_nStep = 0;
};

}  // namespace

// ---- bar code ---------------------------------------------------------------------

class CQnBarCode : public CQnSymbolCommand {
public:
    QN_COMMAND_MAP_THIRD(CQnBarCode, IQnDragObj)

    HRESULT FinalConstruct() {
        // One label entity serves the whole command; PlaceSymbol fills and positions it.
        HRESULT hr = CreateTextEntity(&m_pLabel);
        if (FAILED(hr)) return hr;
        m_dSize = 1.0;
        m_nShowText = 1;
        m_strText.clear();
        m_dModuleWidth = 1.0;
        m_nType = 0;
        m_bPick = 0;
        m_dBarHeight = 60.0;
        m_dTextHeight = 7.0;
        if (FAILED(hr = MakeOutlineEdges())) return hr;
        m_nModuleCount = 0;
        return S_OK;
    }

protected:
    // The size is the scale of the finished block, separate from the module width, which goes into
    // the geometry itself. StepStart writes the paper's scale through this reference.
    double& SymbolScale() override { return m_dSize; }

    bool RunDialog() override {
        BarCodeDlg dlg;
        dlg.SetType(m_nType);
        dlg.SetSize(m_dSize);
        dlg.SetModuleWidth(m_dModuleWidth);
        dlg.SetBarHeight(m_dBarHeight);
        dlg.SetTextHeight(m_dTextHeight);
        dlg.SetShowText(m_nShowText != 0);
        dlg.SetText(m_strText);
        if (dlg.DoModal() != IDOK) return false;
        m_nType = dlg.GetType();
        m_dSize = dlg.GetSize();
        m_dModuleWidth = dlg.GetModuleWidth();
        m_dBarHeight = dlg.GetBarHeight();
        m_dTextHeight = dlg.GetTextHeight();
        m_nShowText = dlg.GetShowText() ? 1 : 0;
        m_bPick = dlg.GetPickFlag() ? 1 : 0;
        m_strText = dlg.GetText();
        return true;
    }

    // A null text reads as an empty string.
    std::wstring ReadTextString(IQnDbText* text) override {
        qn::Bstr b;
        if (text) text->GetString(0, b.Out());
        return b.Str();
    }

    // Always answers 0, so a pick for a bar code shows no message; text that cannot be encoded is
    // reported when the symbol is placed.
    unsigned ApplyPicked(const std::wstring& picked) override {
        m_strText = ApplyPickedBarCodeText(m_strText, picked);
        return 0;
    }

    void MeasureExtent() override {
        const BarCodeResult r = EncodeBarCode(m_nType, m_strText);
        // A refused text keeps the previous count and is not reported here; PlaceSymbol encodes
        // again and shows the reason.
        if (r.ok()) m_nModuleCount = r.raster.moduleCount;
    }

    SymbolExtent OutlineExtent() override { return BarCodeExtent(m_nModuleCount, m_dModuleWidth, m_dBarHeight); }

    void PlaceSymbol() override {
        const BarCodeResult r = EncodeBarCode(m_nType, m_strText);
        if (!r.ok()) {
            ShowSymbolMessage(BarCodeRefusalMessage(r.error));
            return;
        }
        const Point3 p = InsertionPoint();
        ComPtr<IQnClassFactoryList> cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        IQnDbDraft* draft = GetDbDraft();
        const bool show = m_nShowText != 0;
        double labelWidth = 0, labelHeight = 0;
        // The label has to be filled before the layout, because its measured width is an input of
        // LayoutBarCode. Its position is an output of the layout and so can only be set
        // afterwards.
        if (show && FAILED(FillBarCodeLabel(cfl, draft, m_pLabel, m_strText, m_dTextHeight, &labelWidth, &labelHeight)))
            return;
        const BarCodeLayout layout = LayoutBarCode(r.raster, p.x, p.y, m_dModuleWidth, m_dBarHeight, show, labelWidth);
        if (show) {
            ComPtr<IXYZ> at;
            if (FAILED(CreateXYZ(&at))) return;
            at->PutXYZ(layout.labelPosition.x, layout.labelPosition.y, layout.labelPosition.z);
            m_pLabel->put_Position(at);
        }
        SymbolEntityBuilder builder(cfl, draft);
        ComPtr<IQnDbObjColl> content;
        // A null label leaves the content with rectangles only.
        if (FAILED(builder.BuildContent(layout.rects, show ? static_cast<IQnDbObject*>(m_pLabel.Get()) : nullptr,
                                        &content)))
            return;
        // The layout is already in drawing coordinates around p, and p is also the block's base
        // point, so scaling keeps the symbol in place. Module width and size multiply: width 2
        // with size 3 gives modules 6 units wide.
        PlaceBlock(cfl, content, p, m_dSize);
    }

private:
    // Index into the dialog's type list: 0 Code39, 1 Code93, 2 Code128, 3 CodeEan13.
    long m_nType = 0;
    double m_dSize = 1.0;
    double m_dModuleWidth = 1.0;
    double m_dBarHeight = 60.0;
    double m_dTextHeight = 7.0;
    long m_nShowText = 1;
    ComPtr<IQnDbText> m_pLabel;
    long m_nModuleCount = 0;
};

// ---- QR code ----------------------------------------------------------------------

class CQnQrenCode : public CQnSymbolCommand {
public:
    QN_COMMAND_MAP_THIRD(CQnQrenCode, IQnDragObj)

    HRESULT FinalConstruct() {
        m_nVersion = 1;
        m_dModuleSize = 1.0;
        m_nLevel = 0;
        m_bPick = 0;
        HRESULT hr = MakeOutlineEdges();
        if (FAILED(hr)) return hr;
        m_nWidth = 0;
        return S_OK;
    }

protected:
    // Neither the extent nor the layout of a QR code takes a module size; it takes effect only as
    // the scale of the block and of the outline.
    double& SymbolScale() override { return m_dModuleSize; }

    bool RunDialog() override {
        QrenCodeDlg dlg;
        dlg.SetVersion(m_nVersion);
        dlg.SetLevel(m_nLevel);
        dlg.SetSize(m_dModuleSize);
        dlg.SetText(m_strText);
        dlg.SetPickFlag(false);
        if (dlg.DoModal() != IDOK) return false;
        m_nVersion = dlg.GetVersion();
        m_nLevel = dlg.GetLevel();
        m_dModuleSize = dlg.GetSize();
        m_strText = dlg.GetText();
        m_bPick = dlg.GetPickFlag() ? 1 : 0;
        return true;
    }

    // Reads through a text reader object instead of the entity's own GetString. If the reader
    // cannot be made, the result is empty, which StepPicked passes on like any other text.
    std::wstring ReadTextString(IQnDbText* text) override {
        ComPtr<IQnTextReader> reader;
        qn::Bstr b;
        if (text && SUCCEEDED(CreateTextReader(&reader))) reader->GetString(text, b.Out());
        return b.Str();
    }

    unsigned ApplyPicked(const std::wstring& picked) override {
        PickedText result = ApplyPickedQrText(m_strText, picked);
        // The text is replaced even when a message is returned, so the dialog that follows the
        // message shows the new text.
        m_strText = std::move(result.text);
        return result.messageId;
    }

    void MeasureExtent() override {
        const QrResult r = EncodeQrCode(m_strText, m_nVersion, m_nLevel);
        // As with the bar code, a refused text keeps the old width, and the refusal is shown by
        // PlaceSymbol.
        if (r.ok()) m_nWidth = r.symbol.width;
    }

    SymbolExtent OutlineExtent() override { return QrCodeExtent(m_nWidth); }

    void PlaceSymbol() override {
        const QrResult r = EncodeQrCode(m_strText, m_nVersion, m_nLevel);
        if (!r.ok()) {
            ShowSymbolMessage(QrRefusalMessage(r.error));
            return;
        }
        const Point3 p = InsertionPoint();
        ComPtr<IQnClassFactoryList> cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        SymbolEntityBuilder builder(cfl, GetDbDraft());
        ComPtr<IQnDbObjColl> content;
        if (FAILED(builder.BuildContent(LayoutQrCode(r.symbol, p.x, p.y), nullptr, &content))) return;
        PlaceBlock(cfl, content, p, m_dModuleSize);
    }

private:
    long m_nVersion = 1;
    double m_dModuleSize = 1.0;
    // Index into the dialog's level list: 0 is L, 1 is M, 2 is Q and 3 is H.
    long m_nLevel = 0;
    long m_nWidth = 0;
};

}  // namespace qn::symbols

using qn::symbols::CQnBarCode;
using qn::symbols::CQnQrenCode;
// The macros are given unqualified names at global scope, so the using-declarations above must
// stay ahead of them.
QN_OBJECT_CREATOR(CQnBarCode)
QN_OBJECT_CREATOR(CQnQrenCode)
