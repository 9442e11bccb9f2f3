// The PDF clip command CQnPDFClip: gives a placed PDF underlay a clip boundary (a
// rectangle of two corners, a polygon vertex by vertex, or a closed curve of the drawing
// cut down to the underlay's frame), removes it, or switches clipping on or off. Points
// outside the frame are moved onto its nearest edge; a rectangle follows the frame's
// edges, also for a turned underlay. Every change of the underlay is one undo step; a
// boundary removed to make room for a new one comes back when the new one is not made.
#include <cmath>
#include <cstdint>
#include <optional>

#include "framework/command_impl.h"
#include "images/clip_boundary.h"
#include "images/image_edit_shared.h"
#include "module/class_creators.h"
#include "pdf/pdf_rules.h"
#include "qn/comtypes.h"
#include "qn/kernel/pdf.h"
#include "qn/ui/service.h"

namespace qn::pdf {

namespace clip = qn::images::clip;
using qn::images::kBoundaryCurve;
using qn::images::kBoundaryPolygon;
using qn::images::kBoundaryRectangle;
using qn::images::kClipDelete;
using qn::images::kClipNew;
using qn::images::kClipOff;
using qn::images::kClipOn;

namespace {

// The frame of a placed underlay: corners 0 (lower left), 1 (lower right), 2 (upper
// right) and the fourth, 0 + 2 − 1.
clip::ClipFrame FrameOfUnderlay(IQnDbPdfRef* ref) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (ref) ref->GetFrameCorners(&x0, &y0, &x1, &y1, &x2, &y2);
    return clip::ClipFrame::FromCorners(x0, y0, x1, y1, x2, y2);
}

// The boundary an underlay has and whether clipping is on.
struct UnderlayBoundary {
    clip::Ring ring;
    bool on = false;
    bool Exists() const { return ring.size() >= 3; }
};
UnderlayBoundary BoundaryOfUnderlay(IQnDbPdfRef* ref) {
    UnderlayBoundary b;
    if (!ref) return b;
    ComPtr<IQnGeCurveColl> curves;
    LONG held = 0;
    ref->GetClipBoundary(&curves, &held);
    if (held) b.ring = clip::BoundaryRing(curves);
    VARIANT_BOOL on = VARIANT_FALSE;
    ref->GetClipEnabled(&on);
    b.on = on != VARIANT_FALSE;
    return b;
}

// A new boundary (clipping switched on with it), or none for an empty ring.
HRESULT SetUnderlayBoundary(IQnDbPdfRef* ref, const clip::Ring& ring) {
    if (ring.empty()) return ref->SetClipBoundary(nullptr, 0);
    ComPtr<IQnGeCurveColl> curves;
    HRESULT hr = clip::MakeBoundaryCurves(ring, &curves);
    return FAILED(hr) ? hr : ref->SetClipBoundary(curves, 1);
}

// One undo step: a copy of the underlay gets the change and replaces it.
template <class Command, class Change>
bool ModifyUnderlay(Command& command, IQnDbObject* underlay, Change&& change) {
    if (!underlay) return false;
    ComPtr<IQnDbObject> copy;
    if (FAILED(underlay->Clone(&copy)) || !copy) return false;
    auto ref = QueryTo<IQnDbPdfRef>(copy.Get());
    if (!ref || FAILED(change(ref.Get()))) return false;
    ScopedTransaction step(command, 0);
    if (!step.Begun()) return false;
    if (step.ModifyDbObject(copy, underlay, 0) != Qarn::ERR_OK) return false;
    return step.Commit() == Qarn::ERR_OK;
}

}  // namespace

// The draft-mode flag is off from initialisation to termination.
class CQnPDFClip : public qn::images::DraftModeOffCommand<IQnDftCommandImpl<CQnCmdImplStd>>,
                   public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnPDFClip, IQnDragObj)
    // The boundary kind chosen last is offered again (4 bytes); the action always starts at
    // a new boundary.
    Qarn::ERR OnLoadState(IStream* stream) override {
        if (!stream) return Qarn::ERR_OK;
        std::int32_t kind = 0;
        ULONG got = 0;
        stream->Read(&kind, sizeof kind, &got);
        if (got == sizeof kind && kind >= kBoundaryRectangle && kind <= kBoundaryCurve) m_nBoundaryKind = kind;
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnSaveState(IStream* stream) override {
        if (!stream) return Qarn::ERR_OK;
        const std::int32_t kind = static_cast<std::int32_t>(m_nBoundaryKind);
        ULONG written = 0;
        stream->Write(&kind, sizeof kind, &written);
        return Qarn::ERR_OK;
    }

    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        if (m_nAction < kClipNew || m_nAction > kClipOff) m_nAction = kClipNew;
        if (m_nBoundaryKind < kBoundaryRectangle || m_nBoundaryKind > kBoundaryCurve) m_nBoundaryKind = kBoundaryRectangle;
        switch (m_nStep) {
            case 0: return StepStart();
            case 1: return StepPicked();
            case 2: return StepOptions();
            case 3: return StepSecond();
            case 4: return StepNextVertex();
            default: return End();
        }
    }

    // The drag preview: the rectangle from the first corner to the cursor, or the polygon
    // so far and its next edge.
    HRESULT Draw(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        if (m_nAction != kClipNew || !m_state.hasFrame) return S_OK;
        return qn::ComGuard([&] {
            const auto cursor = ToolPoint();
            if (m_nBoundaryKind == kBoundaryRectangle && m_bFirstCorner && cursor) {
                const auto r = clip::RectangleOnFrame(m_state.frame, m_first, *cursor);
                m_bDrawn = r.has_value();
                if (!r) return;
                m_state.p0 = r->p0, m_state.p1 = r->p1, m_state.p2 = r->p2, m_state.p3 = r->p3;
                qn::images::DrawClipRectangle(device, m_state);
            } else if (m_nBoundaryKind == kBoundaryPolygon && !m_vertices.empty()) {
                clip::IsPointInBoundary(m_state, m_vertices.back(), m_state.p0);
                for (std::size_t i = 1; i < m_vertices.size(); ++i)
                    device->DrawLine(m_vertices[i - 1].x, m_vertices[i - 1].y, m_vertices[i].x, m_vertices[i].y);
                m_bDrawn = cursor.has_value();
                if (!cursor) return;
                clip::IsPointInBoundary(m_state, *cursor, m_state.p1);
                device->DrawLine(m_state.p0.x, m_state.p0.y, m_state.p1.x, m_state.p1.y);
            }
        });
    }
    HRESULT Erase(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        if (m_nAction != kClipNew || !m_bDrawn) return S_OK;
        if (m_nBoundaryKind == kBoundaryRectangle) qn::images::DrawClipRectangle(device, m_state);
        else if (m_nBoundaryKind == kBoundaryPolygon) device->DrawLine(m_state.p1.x, m_state.p1.y, m_state.p0.x, m_state.p0.y);
        return S_OK;
    }

private:
    bool ServiceEnded() { return GetMsgState() == QNMSGSTATE_SERVICE_END; }
    LONG ServiceState() {
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* s = GetCurrentService()) s->GetExecuteState(&state);
        return state;
    }
    Qarn::ERR End(bool redraw = false) {
        DropDrag();
        ClearSelectionAndHighlights();
        FinishCommand(0, -1);
        if (redraw) Redraw(1);
        return Qarn::ERR_OK;
    }
    void ClearPrompt() { PromptComment(L"", 1, 1); }
    void DropDrag() {
        if (m_bDragRegistered) {
            if (auto drag = QueryTo<IQnDragObj>(GetUnknown())) UnregisterDragObject(drag);
            m_bDragRegistered = false;
        }
        m_bDrawn = false;
    }
    void RegisterDrag() {
        if (m_bDragRegistered) return;
        if (auto drag = QueryTo<IQnDragObj>(GetUnknown())) m_bDragRegistered = RegisterDragObject(drag) == Qarn::ERR_OK;
    }
    bool RestartPointTool() {
        m_pPickTool = nullptr;
        m_pPointTool = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
        if (!m_pPointTool) return false;
        m_pPointTool->SetInputOption(0);
        return true;
    }
    bool RestartPickTool(REFIID filter) {
        m_pPointTool = nullptr;
        m_pPickTool = QueryTo<IQnPickTool>(RegService(L"QN_DFT_PickTool"));
        return m_pPickTool && SUCCEEDED(qn::images::AddPickFilterIid(m_pPickTool, filter));
    }
    std::optional<clip::Point2> ToolPoint() {
        ComPtr<IXYZ> p;
        if (m_pPointTool) m_pPointTool->GetPoint(&p);
        if (!p) return std::nullopt;
        clip::Point2 v;
        double z = 0;
        p->GetXYZ(&v.x, &v.y, &z);
        return v;
    }
    void ShowOptions() {
        ModInit();
        ModChoice(kStrClipOptions, &m_nAction);
        if (m_nAction == kClipNew) ModChoice(kStrClipBoundaryKinds, &m_nBoundaryKind);
    }
    IQnDbPdfRef* Underlay() const { return m_pRef.Get(); }

    // The underlay chosen: its frame, then the options and the point tool.
    Qarn::ERR Chosen(IQnDbObject* object) {
        m_pObject = object;
        m_pRef = QueryTo<IQnDbPdfRef>(object);
        m_state = {};
        m_state.frame = FrameOfUnderlay(m_pRef.Get());
        m_state.hasFrame = true;
        ShowOptions();
        if (!RestartPointTool()) return End();
        PromptComment(kStrClipFirstPoint, 1, 1);
        m_nStep = 2;
        return Qarn::ERR_OK;
    }

    // --- step 0: the preselected underlay, else a pick ------------------------------------
    Qarn::ERR StepStart() {
        auto candidate = qn::images::SinglePreselected(GetPreselection());
        if (QueryTo<IQnDbPdfRef>(candidate.Get())) return Chosen(candidate.Get());
        if (!RestartPickTool(QN_IID(IQnDbPdfRef))) return End();
        PromptComment(kStrPickUnderlay, 1, 1);
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    // --- step 1: the underlay picked --------------------------------------------------------
    Qarn::ERR StepPicked() {
        if (!ServiceEnded()) return Qarn::ERR_OK;
        const LONG state = ServiceState();
        if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) return End();
        ComPtr<IQnDbObject> picked;
        if (m_pPickTool) m_pPickTool->GetPickedObject(nullptr, &picked);
        if (!QueryTo<IQnDbPdfRef>(picked.Get())) {
            ClearSelectionAndHighlights();
            PromptComment(kStrClipFirstPoint, 1, 1);
            if (!RestartPickTool(QN_IID(IQnDbPdfRef))) return End();
            return Qarn::ERR_OK;
        }
        return Chosen(picked.Get());
    }

    // --- step 2: options shown; a point (or the action) ---------------------------------
    Qarn::ERR StepOptions() {
        if (m_nBoundaryKind != kBoundaryCurve || m_nAction != kClipNew) ShowOptions();
        if (!ServiceEnded()) return Qarn::ERR_OK;   // an option was changed
        const LONG state = ServiceState();
        if (state == QNEXESTATE_END_ESC) return End();
        if (state != QNEXESTATE_END_NORMAL && state != QNEXESTATE_END_INTERRUPT && state != QNEXESTATE_NOTSTART) {
            ModInit();
            return Qarn::ERR_OK;
        }
        if (m_nAction != kClipNew) {
            ModInit();
            const LONG action = m_nAction;
            ModifyUnderlay(*this, m_pObject, [action](IQnDbPdfRef* copy) -> HRESULT {
                if (action == kClipDelete) return copy->SetClipBoundary(nullptr, 0);
                return copy->SetClipEnabled(action == kClipOn ? VARIANT_TRUE : VARIANT_FALSE);
            });
            ClearPrompt();
            return End(true);
        }
        if (state == QNEXESTATE_END_INTERRUPT) return End();   // no point was given

        // A new boundary: an existing one is removed first, once the user agrees.
        m_old = BoundaryOfUnderlay(Underlay());
        if (m_old.Exists()) {
            if (qn::ui::MessageBoxById(kStrClipReplace, MB_YESNO) != IDYES) return End();
            ModifyUnderlay(*this, m_pObject, [](IQnDbPdfRef* copy) -> HRESULT {
                HRESULT hr = copy->SetClipBoundary(nullptr, 0);
                return FAILED(hr) ? hr : copy->SetClipEnabled(VARIANT_FALSE);
            });
            m_bOldRemoved = true;
            ClearGripsOnShow();
            ClearSelectionAndHighlights();
            Redraw(1);
        }
        const auto point = ToolPoint();
        switch (m_nBoundaryKind) {
            case kBoundaryRectangle:
                if (!point) return Cancel();
                m_first = clip::IsPointInBoundary(m_state.frame, *point).point;
                m_state.p0 = m_first;
                m_bFirstCorner = true;
                if (!RestartPointTool()) return Cancel();
                PromptComment(kStrClipSecondCorner, 1, 1);
                m_nStep = 3;
                RegisterDrag();
                break;
            case kBoundaryPolygon:
                if (!point) return Cancel();
                m_vertices.clear();
                m_vertices.push_back(clip::IsPointInBoundary(m_state.frame, *point).point);
                m_state.p0 = m_vertices.back();
                Redraw(0);
                PromptComment(kStrClipNextPoint, 1, 1);
                m_nStep = 3;
                RegisterDrag();
                if (!RestartPointTool()) return Cancel();
                SetPolarBase();
                break;
            default:
                // A point curve, or a closed polyline of straight segments.
                if (!RestartPickTool(QN_IID(IQnPointCurve)) ||
                    FAILED(qn::images::AddPickFilterIid(m_pPickTool, QN_IID(IQnPolyline))))
                    return Cancel();
                PromptComment(kStrClipPickCurve, 1, 1);
                m_nStep = 3;
                break;
        }
        ModInit();
        return Qarn::ERR_OK;
    }

    // --- step 3: the second corner, the second vertex or the picked curve -----------------
    Qarn::ERR StepSecond() {
        if (!ServiceEnded()) return Qarn::ERR_OK;
        const LONG state = ServiceState();
        if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) return Cancel();
        if (m_nAction != kClipNew) return Qarn::ERR_OK;
        const auto point = ToolPoint();
        if (m_nBoundaryKind == kBoundaryRectangle) {
            DropDrag();
            const auto r = point ? clip::RectangleOnFrame(m_state.frame, m_first, *point) : std::nullopt;
            if (!r) return Cancel();   // two corners on one point: nothing changes
            m_state.p0 = r->p0, m_state.p1 = r->p1, m_state.p2 = r->p2, m_state.p3 = r->p3;
            ApplyBoundary(r->Vertices());
            return End(true);
        }
        if (m_nBoundaryKind == kBoundaryPolygon) {
            if (!point) return Cancel();
            AddVertex(*point);
            m_nStep = 4;
            return Qarn::ERR_OK;
        }
        ComPtr<IQnDbObject> picked;
        if (m_pPickTool) m_pPickTool->GetPickedObject(nullptr, &picked);
        const auto ring = clip::ClosedCurveRing(QueryTo<IGeCurve>(picked.Get()));
        if (!ring) {
            // Not a closed curve: back to the options and the first point.
            ClearSelectionAndHighlights();
            ShowOptions();
            if (!RestartPointTool()) return Cancel();
            PromptComment(kStrClipFirstPoint, 1, 1);
            m_nStep = 2;
            return Qarn::ERR_OK;
        }
        ValidateClipBoundary(*ring);
        ClearPrompt();
        return End(true);
    }

    // --- step 4: further polygon vertices ---------------------------------------------------
    Qarn::ERR StepNextVertex() {
        if (!ServiceEnded()) return Qarn::ERR_OK;
        const LONG state = ServiceState();
        if (state == QNEXESTATE_END_ESC) return Cancel();
        if (state == QNEXESTATE_END_INTERRUPT) {
            // Finished: fewer than three vertices apply nothing.
            DropDrag();
            if (!clip::PolygonVertexCount(m_vertices.size())) return Cancel();
            ApplyBoundary(m_vertices);
            m_vertices.clear();
            return End(true);
        }
        const auto point = ToolPoint();
        if (point) AddVertex(*point);
        else if (!RestartPointTool()) return Cancel();
        return Qarn::ERR_OK;
    }

    void AddVertex(clip::Point2 at) {
        const clip::Point2 v = clip::IsPointInBoundary(m_state.frame, at).point;
        if (m_vertices.empty() || qn::os::Distance(m_vertices.back(), v) > clip::kClipTolerance) {
            m_vertices.push_back(v);
            Redraw(0);
        }
        RestartPointTool();
        m_state.p0 = m_vertices.back();
        SetPolarBase();
        PromptComment(kStrClipNextPoint, 1, 1);
    }
    void SetPolarBase() {
        if (m_vertices.empty()) return;
        ComPtr<IXYZ> base;
        if (FAILED(CreateXYZ(&base))) return;
        base->PutXYZ(m_vertices.back().x, m_vertices.back().y, 0);
        if (m_pPointTool) m_pPointTool->SetBasePoint(base);
        double direction = 0;
        if (m_vertices.size() >= 2) {
            const clip::Point2 d = m_vertices.back() - m_vertices[m_vertices.size() - 2];
            direction = std::atan2(d.y, d.x);
        }
        if (IQnCmdContext* ctx = GetCmdContext()) ctx->SetPolarBase(base, direction);
    }

    void ApplyBoundary(const clip::Ring& ring) {
        ModifyUnderlay(*this, m_pObject, [&](IQnDbPdfRef* copy) { return SetUnderlayBoundary(copy, ring); });
        m_bOldRemoved = false;
    }
    // A picked closed curve cut down to the frame becomes the boundary; a curve that holds
    // the whole frame, or misses it, changes nothing (a removed boundary comes back).
    void ValidateClipBoundary(const clip::Ring& curve) {
        const auto ring = clip::ClipCurveToFrame(m_state.frame, curve);
        if (!ring) {
            PutBackOldBoundary();
            return;
        }
        ApplyBoundary(*ring);
    }
    void PutBackOldBoundary() {
        if (!m_bOldRemoved || !m_old.Exists()) return;
        const UnderlayBoundary old = m_old;
        ModifyUnderlay(*this, m_pObject, [&old](IQnDbPdfRef* copy) -> HRESULT {
            HRESULT hr = SetUnderlayBoundary(copy, old.ring);
            return FAILED(hr) ? hr : copy->SetClipEnabled(old.on ? VARIANT_TRUE : VARIANT_FALSE);
        });
        m_bOldRemoved = false;
    }
    // Esc, or an end with nothing to apply: the boundary removed after Yes is put back.
    Qarn::ERR Cancel() {
        DropDrag();
        m_vertices.clear();
        PutBackOldBoundary();
        ClearPrompt();
        return End(true);
    }
    void ClearGripsOnShow() {
        if (auto session = QueryTo<IQnDftSession>(GetDocumentSession())) {
            ComPtr<IQnDbObjColl> shown;
            session->GetHighlightColl(&shown);
            if (shown) shown->RemoveAll();
        }
        if (IQnVisualManager* vis = GetVisManager()) vis->ClearVisualObj(2);
    }

    LONG m_nAction = kClipNew;
    LONG m_nBoundaryKind = kBoundaryRectangle;
    LONG m_nStep = 0;
    ComPtr<IQnPickTool> m_pPickTool;
    ComPtr<IQnPointTool> m_pPointTool;
    ComPtr<IQnDbObject> m_pObject;
    ComPtr<IQnDbPdfRef> m_pRef;
    clip::ClipFrameState m_state;
    clip::Point2 m_first;
    bool m_bFirstCorner = false;
    std::vector<clip::Point2> m_vertices;
    UnderlayBoundary m_old;
    bool m_bOldRemoved = false;
    bool m_bDragRegistered = false;
    bool m_bDrawn = false;
};

}  // namespace qn::pdf

using qn::pdf::CQnPDFClip;
QN_OBJECT_CREATOR(CQnPDFClip)
