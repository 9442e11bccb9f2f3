// The image clip command CQnImageClip: gives a placed image a clip boundary (a rectangle
// of two corners, a polygon vertex by vertex, or a closed curve of the drawing cut down to
// the image's frame), deletes it, or switches clipping on or off. Points outside the
// frame are moved onto its nearest edge; a rectangle follows the frame's edges, also for
// a turned image. Every change of the image is one undo step.
#include <cmath>
#include <cstdint>
#include <optional>

#include "framework/command_impl.h"
#include "image_edit_shared.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"
#include "qn/ui/service.h"
#include "qn/kernel/image.h"

namespace qn::images {

// The draft-mode flag is off from initialisation to termination.
class CQnImageClip : public DraftModeOffCommand<IQnDftCommandImpl<CQnCmdImplStd>>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnImageClip, IQnDragObj)
    // The boundary type chosen last is offered again (4 bytes); the action always starts
    // at a new boundary.
    Qarn::ERR OnLoadState(IStream* stream) override {
        if (!stream) return Qarn::ERR_OK;
        std::int32_t type = 0;
        ULONG got = 0;
        stream->Read(&type, sizeof type, &got);
        if (got == sizeof type && type >= kBoundaryRectangle && type <= kBoundaryCurve) m_nBoundaryType = type;
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnSaveState(IStream* stream) override {
        if (!stream) return Qarn::ERR_OK;
        const std::int32_t type = static_cast<std::int32_t>(m_nBoundaryType);
        ULONG written = 0;
        stream->Write(&type, sizeof type, &written);
        return Qarn::ERR_OK;
    }

    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        // A choice beyond the menus' entries is none of theirs: the defaults stand.
        if (m_nAction < kClipNew || m_nAction > kClipOff) m_nAction = kClipNew;
        if (m_nBoundaryType < kBoundaryRectangle || m_nBoundaryType > kBoundaryCurve)
            m_nBoundaryType = kBoundaryRectangle;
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
            if (m_nBoundaryType == kBoundaryRectangle && m_bFirstCorner && cursor) {
                const auto r = clip::RectangleOnFrame(m_state.frame, m_first, *cursor);
                m_bDrawn = r.has_value();
                if (!r) return;
                m_state.p0 = r->p0, m_state.p1 = r->p1, m_state.p2 = r->p2, m_state.p3 = r->p3;
                DrawClipRectangle(device, m_state);
            } else if (m_nBoundaryType == kBoundaryPolygon && !m_vertices.empty()) {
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
        if (m_nBoundaryType == kBoundaryRectangle) DrawClipRectangle(device, m_state);
        else if (m_nBoundaryType == kBoundaryPolygon)
            device->DrawLine(m_state.p1.x, m_state.p1.y, m_state.p0.x, m_state.p0.y);
        return S_OK;
    }

private:
    // Bound to the immediate menus 6551 and 844.
    LONG m_nAction = kClipNew;
    LONG m_nBoundaryType = kBoundaryRectangle;
    static constexpr DWORD kServiceEnded = 0xCCCCCCD0;

    bool ServiceEnded() { return GetMsgState() == kServiceEnded; }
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
        return m_pPickTool && SUCCEEDED(AddPickFilterIid(m_pPickTool, filter));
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
        ModChoice(kMenuClipAction, &m_nAction);
        if (m_nAction == kClipNew) ModChoice(kMenuClipBoundary, &m_nBoundaryType);
    }

    // The image chosen: its frame, then the options and the point tool.
    Qarn::ERR Chosen() {
        m_state = {};
        m_state.frame = FrameOfImage(QueryTo<IQnDbImageRef>(m_pImage.Get()));
        m_state.hasFrame = true;
        ShowOptions();
        if (!RestartPointTool()) return End();
        PromptComment(kStrClipFirstCorner, 1, 1);
        m_nStep = 2;
        return Qarn::ERR_OK;
    }

    // --- step 0: the preselected image, else a pick ----------------------------------------
    Qarn::ERR StepStart() {
        m_pImage = nullptr;
        auto candidate = SinglePreselected(GetPreselection());
        if (QueryTo<IQnDbImageRef>(candidate.Get())) {
            m_pImage = candidate;
            return Chosen();
        }
        if (!RestartPickTool(QN_IID(IQnDbImageRef))) return End();
        PromptComment(kStrPickImage, 1, 1);
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    // --- step 1: the image picked ------------------------------------------------------------
    Qarn::ERR StepPicked() {
        if (!ServiceEnded()) return Qarn::ERR_OK;
        const LONG state = ServiceState();
        if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) return End();
        ComPtr<IQnDbObject> picked;
        if (m_pPickTool) m_pPickTool->GetPickedObject(nullptr, &picked);
        auto image = QueryTo<IQnDbImageRef>(picked.Get());
        if (!image) {
            ClearSelectionAndHighlights();
            if (!RestartPickTool(QN_IID(IQnDbImageRef))) return End();
            PromptComment(kStrPickImage, 1, 1);
            return Qarn::ERR_OK;
        }
        // An image whose raster is not loaded cannot be clipped.
        ComPtr<IQnDbImage> def;
        image->GetImageDefinition(&def);
        const void* raster = nullptr;
        if (def) def->GetQnImage(&raster);
        if (!raster) return End();
        m_pImage = picked;
        return Chosen();
    }

    // --- step 2: options shown; a point (or the action) ---------------------------------
    Qarn::ERR StepOptions() {
        if (m_nBoundaryType != kBoundaryCurve || m_nAction != kClipNew) ShowOptions();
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
            ModifyPlacedImage(*this, m_pImage, [action](IQnDbImageRef* copy) -> HRESULT {
                if (action == kClipDelete) return copy->SetClipBoundary(nullptr, QNCLIP_NONE);
                return copy->SetClipEnabled(action == kClipOn ? VARIANT_TRUE : VARIANT_FALSE);
            });
            ClearPrompt();
            return End(true);
        }
        if (state == QNEXESTATE_END_INTERRUPT) return End();   // no point was given

        // A new boundary: an existing one is removed first, once the user agrees.
        auto image = QueryTo<IQnDbImageRef>(m_pImage.Get());
        m_old = BoundaryOfImage(image);
        if (m_old.Exists()) {
            if (qn::ui::MessageBoxById(kStrRemoveBoundary, MB_YESNO) != IDYES) return End();
            ModifyPlacedImage(*this, m_pImage, [](IQnDbImageRef* copy) -> HRESULT {
                HRESULT hr = copy->SetClipBoundary(nullptr, QNCLIP_NONE);
                return FAILED(hr) ? hr : copy->SetClipEnabled(VARIANT_FALSE);
            });
            m_bOldRemoved = true;
            ClearGripsOnShow();
            ClearSelectionAndHighlights();
            Redraw(1);
        }
        const auto point = ToolPoint();
        switch (m_nBoundaryType) {
            case kBoundaryRectangle:
                if (!point) return Cancel();
                m_first = clip::IsPointInBoundary(m_state.frame, *point).point;
                m_state.p0 = m_first;
                m_bFirstCorner = true;
                if (!RestartPointTool()) return Cancel();
                PromptComment(kStrOppositeCorner, 1, 1);
                m_nStep = 3;
                RegisterDrag();
                break;
            case kBoundaryPolygon:
                if (!point) return Cancel();
                m_vertices.clear();
                m_vertices.push_back(clip::IsPointInBoundary(m_state.frame, *point).point);
                m_state.p0 = m_vertices.back();
                Redraw(0);
                PromptComment(kStrNextVertex, 1, 1);
                m_nStep = 3;
                RegisterDrag();
                if (!RestartPointTool()) return Cancel();
                SetPolarBase();
                break;
            default:
                // A point curve, or a polyline (closed, straight segments).
                if (!RestartPickTool(QN_IID(IQnPointCurve)) || FAILED(AddPickFilterIid(m_pPickTool, QN_IID(IQnPolyline))))
                    return Cancel();
                PromptComment(kStrPickClosedCurve, 1, 1);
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
        if (m_nBoundaryType == kBoundaryRectangle) {
            DropDrag();
            // The rectangle of the point the service ended with (not the last preview).
            const auto r = point ? clip::RectangleOnFrame(m_state.frame, m_first, *point) : std::nullopt;
            if (!r) return Cancel();
            m_state.p0 = r->p0, m_state.p1 = r->p1, m_state.p2 = r->p2, m_state.p3 = r->p3;
            ApplyBoundary(r->Vertices(), QNCLIP_RECTANGLE);
            return End(true);
        }
        if (m_nBoundaryType == kBoundaryPolygon) {
            if (!point) return Cancel();
            AddVertex(*point);
            m_nStep = 4;
            return Qarn::ERR_OK;
        }
        ComPtr<IQnDbObject> picked;
        if (m_pPickTool) m_pPickTool->GetPickedObject(nullptr, &picked);
        auto curve = QueryTo<IGeCurve>(picked.Get());
        const auto ring = clip::ClosedCurveRing(curve);
        if (!ring) {
            // A miss: the options and the point tool again.
            ClearSelectionAndHighlights();
            ShowOptions();
            if (!RestartPointTool()) return Cancel();
            PromptComment(kStrClipFirstCorner, 1, 1);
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
            // Finished: a polygon of three vertices or more becomes the boundary.
            DropDrag();
            if (!clip::PolygonVertexCount(m_vertices.size())) return Cancel();
            ApplyBoundary(m_vertices, QNCLIP_POLYGON);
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
        // The same vertex twice adds nothing.
        if (m_vertices.empty() || qn::os::Distance(m_vertices.back(), v) > clip::kClipTolerance) {
            m_vertices.push_back(v);
            Redraw(0);
        }
        RestartPointTool();
        m_state.p0 = m_vertices.back();
        SetPolarBase();
        PromptComment(kStrNextVertex, 1, 1);
    }
    // The point tool's base and the polar direction: the last polygon edge.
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

    // The boundary becomes the image's, clipping on: one undo step.
    void ApplyBoundary(const clip::Ring& ring, LONG kind) {
        ModifyPlacedImage(*this, m_pImage, [&](IQnDbImageRef* copy) -> HRESULT {
            HRESULT hr = SetImageBoundary(copy, ring, kind);
            return FAILED(hr) ? hr : copy->SetClipEnabled(VARIANT_TRUE);
        });
        m_bOldRemoved = false;
    }

    // A picked closed curve cut down to the frame becomes a polygon boundary; a curve that
    // holds the whole frame, or misses it, changes nothing (a removed boundary comes back).
    void ValidateClipBoundary(const clip::Ring& curve) {
        const auto ring = clip::ClipCurveToFrame(m_state.frame, curve);
        if (!ring) {
            PutBackOldBoundary();
            return;
        }
        ApplyBoundary(*ring, QNCLIP_POLYGON);
    }

    void PutBackOldBoundary() {
        if (!m_bOldRemoved || !m_old.Exists()) return;
        const ImageBoundary old = m_old;
        ModifyPlacedImage(*this, m_pImage, [&old](IQnDbImageRef* copy) -> HRESULT {
            HRESULT hr = SetImageBoundary(copy, old.ring, old.kind);
            return FAILED(hr) ? hr : copy->SetClipEnabled(VARIANT_TRUE);
        });
        m_bOldRemoved = false;
    }

    // Cancel, or an end with nothing to apply: the boundary removed after Yes is put back.
    Qarn::ERR Cancel() {
        DropDrag();
        m_vertices.clear();
        PutBackOldBoundary();
        ClearPrompt();
        return End(true);
    }

    // The grips on show belong to the image as it was.
    void ClearGripsOnShow() {
        if (auto session = QueryTo<IQnDftSession>(GetDocumentSession())) {
            ComPtr<IQnDbObjColl> shown;
            session->GetHighlightColl(&shown);
            if (shown) shown->RemoveAll();
        }
        if (IQnVisualManager* vis = GetVisManager()) vis->ClearVisualObj(2);
    }


    LONG m_nStep = 0;
    ComPtr<IQnPickTool> m_pPickTool;
    ComPtr<IQnPointTool> m_pPointTool;
    ComPtr<IQnDbObject> m_pImage;
    clip::ClipFrameState m_state;
    clip::Point2 m_first;
    bool m_bFirstCorner = false;
    std::vector<clip::Point2> m_vertices;
    ImageBoundary m_old;
    bool m_bOldRemoved = false;
    bool m_bDragRegistered = false;
    bool m_bDrawn = false;
};

}  // namespace qn::images

using qn::images::CQnImageClip;
QN_OBJECT_CREATOR(CQnImageClip)
