// The image grip-edit command CQnEditImageGrips: edits a placed image through the
// session's current grip, with an option as its init string (any case):
//   "ImageGripOptionAdjustClip"  image-grip mode 1: the grip-drag service takes the drop
//                                point; a corner of a rectangular boundary (or of the
//                                frame) makes the rectangle from the opposite corner to
//                                it, a polygon vertex moves, kept inside the frame;
//   "ImageGripOptionScale"       image-grip mode 0: the image scales about the corner
//                                opposite the grip;
//   "ImageGripOptionCreateClip"  the command drags a rectangle from the corner opposite
//                                the grip and makes it the image's clip boundary.
// The centre grip moves the image in every mode. Each edit is one undo step; the grips
// are shown again afterwards (not those of objects on locked layers), and the drafting
// configuration's image-grip mode is put back when the command ends.
#include <cmath>
#include <cwctype>
#include <optional>

#include "framework/command_impl.h"
#include "image_edit_shared.h"
#include "image_rules.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"
#include "qn/kernel/config.h"
#include "qn/kernel/walk.h"

namespace qn::images {

namespace {
constexpr wchar_t kCfgImageGripMode[] = L"ImageGripMode";
constexpr wchar_t kOptionAdjustClip[] = L"ImageGripOptionAdjustClip";
constexpr wchar_t kOptionScale[] = L"ImageGripOptionScale";
constexpr wchar_t kOptionCreateClip[] = L"ImageGripOptionCreateClip";
constexpr LONG kModeScale = 0, kModeAdjustClip = 1;

clip::Point2 PointOf(IXYZ* p) {
    clip::Point2 v;
    double z = 0;
    if (p) p->GetXYZ(&v.x, &v.y, &z);
    return v;
}

// The corners the grips of an image stand on (the kernel's order: the boundary's corners
// while it clips, else the frame's; the centre of their box comes last).
clip::Ring GripCorners(IQnDbImageRef* image) {
    const ImageBoundary b = BoundaryOfImage(image);
    if (b.Exists() && b.on && b.ring.size() >= 3) return b.ring;
    return FrameOfImage(image).AsRing();
}
clip::Point2 BoxCentre(const clip::Ring& ring) {
    const qn::os::Bounds2 box = qn::os::BoundsOf({ring});
    return {(box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2};
}

// Whether an entity is on a locked layer.
bool OnLockedLayer(IQnDbEntity* entity) {
    ComPtr<IQnAttribData> att;
    if (!entity || FAILED(entity->GetAttData(&att)) || !att) return false;
    ComPtr<IQnLayer> layer;
    att->get_Layer(&layer);
    VARIANT_BOOL locked = VARIANT_FALSE;
    if (layer) layer->get_Lock(&locked);
    return locked == VARIANT_TRUE;
}
}  // namespace

class CQnEditImageGrips : public DraftModeOffCommand<IQnDftCommandImpl<CQnCmdImplStd>>,
                          public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnEditImageGrips, IQnDragObj)

    Qarn::ERR OnTerminate() override {
        RestoreGripMode();
        DropDrag();
        return DraftModeOffCommand::OnTerminate();
    }

    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        switch (m_nStep) {
            case 0: return StepStart();
            case 1: return StepDragged();
            case 2: return StepCreateClip();
            default: return FinishCommand(0, -1);
        }
    }

    // The create-clip preview: the rectangle from the fixed corner to the cursor.
    HRESULT Draw(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        if (!m_bCreateClip || !m_state.hasFrame || !m_pPointTool) return S_OK;
        return qn::ComGuard([&] {
            ComPtr<IXYZ> p;
            m_pPointTool->GetPoint(&p);
            if (!p) return;
            // A cursor on the fixed corner's line draws nothing and keeps the last one.
            const auto r = clip::RectangleOnFrame(m_state.frame, m_fixed, PointOf(p));
            if (!r) return;
            m_state.p0 = r->p0, m_state.p1 = r->p1, m_state.p2 = r->p2, m_state.p3 = r->p3;
            m_bDrawn = true;
            DrawClipRectangle(device, m_state);
        });
    }
    HRESULT Erase(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        if (m_bDrawn) DrawClipRectangle(device, m_state);
        return S_OK;
    }

private:
    static constexpr DWORD kServiceEnded = 0xCCCCCCD0;

    LONG ServiceState() {
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* s = GetCurrentService()) s->GetExecuteState(&state);
        return state;
    }

    // --- step 0: the option, the grip, the mode ---------------------------------------
    bool ReadImageGripOption() {
        BSTR option = GetInitStringParam();
        const std::wstring text = option ? qn::Bstr::Copy(option).Str() : std::wstring();
        if (text.empty()) return false;
        auto session = QueryTo<IQnDftSession>(GetDocumentSession());
        ComPtr<IUnknown> current;
        if (session) session->GetCurrentGrip(&current);
        m_pGrip = QueryTo<IQnGrip>(current.Get());
        if (!m_pGrip) return false;
        ComPtr<IXYZ> at;
        if (FAILED(m_pGrip->get_Position(&at)) || !at) return false;
        m_gripAt = PointOf(at);
        if (FAILED(CreateKernelObject(QNKINDLIST_DRAFT, DbKindGripColl, nullptr, &m_pGrips))) return false;
        m_pGrips->AddTail(m_pGrip);
        m_pConfig = FindTemplateConfiguration<IQnCfgDraft>();
        if (!m_pConfig) return false;
        m_pConfig->GetValue(qn::Bstr(kCfgImageGripMode).Get(), m_oldMode.Out());
        if (EqualNoCase(text, kOptionAdjustClip)) {
            SetGripMode(kModeAdjustClip);
        } else if (EqualNoCase(text, kOptionScale)) {
            SetGripMode(kModeScale);
        } else if (EqualNoCase(text, kOptionCreateClip)) {
            ComPtr<IQnDbObject> object;
            m_pGrip->get_Object(&object);
            auto image = QueryTo<IQnDbImageRef>(object.Get());
            if (!image) return false;   // the grip is no image's
            m_pImage = object;
            m_bCreateClip = true;
            // The grip mirrored through the centre of the image's box.
            const clip::Point2 centre = BoxCentre(GripCorners(image));
            m_fixed = centre * 2 - m_gripAt;
            SetGripMode(kModeAdjustClip);
        }
        return true;
    }
    void SetGripMode(LONG mode) {
        m_pConfig->PutValue(qn::Bstr(kCfgImageGripMode).Get(), *qn::Variant::FromLong(mode));
        m_bModeSet = true;
    }
    // The mode the configuration had before the command, back.
    void RestoreGripMode() {
        if (!m_bModeSet || !m_pConfig) return;
        m_pConfig->PutValue(qn::Bstr(kCfgImageGripMode).Get(), *m_oldMode);
        m_bModeSet = false;
    }
    LONG GripMode() {
        qn::Variant v;
        if (m_pConfig) m_pConfig->GetValue(qn::Bstr(kCfgImageGripMode).Get(), v.Out());
        if (v.Type() == VT_I4) return v->lVal;
        if (v.Type() == VT_I2) return v->iVal;
        return kModeScale;
    }

    Qarn::ERR StepStart() {
        if (!ReadImageGripOption()) return FinishCommand(0, -1);
        if (m_bCreateClip) {
            m_state = {};
            m_state.frame = FrameOfImage(QueryTo<IQnDbImageRef>(m_pImage.Get()));
            m_state.hasFrame = true;
            m_state.p0 = m_fixed;
            m_pPointTool = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
            if (!m_pPointTool) return FinishCommand(0, -1);
            m_pPointTool->SetInputOption(0);
            PromptComment(kStrOppositeCorner, 1, 1);
            m_nStep = 2;
            if (auto drag = QueryTo<IQnDragObj>(GetUnknown()))
                m_bDragRegistered = RegisterDragObject(drag) == Qarn::ERR_OK;
            return Qarn::ERR_OK;
        }
        PromptComment(kStrDragGrip, 1, 1);
        m_pDragTool = QueryTo<IQnDragGripTool>(RegService(L"QN_DFT_DefCmdDragGripTool"));
        if (!m_pDragTool) return FinishCommand(0, -1);
        m_pDragTool->SetGripColl(QueryTo<IQnDbObjColl>(m_pGrips.Get()));
        ComPtr<IXYZ> at;
        m_pGrip->get_Position(&at);
        m_pDragTool->SetGripPosition(at);
        m_nStep = 1;
        return Qarn::ERR_OK;
    }

    // --- step 1: the grip dropped ---------------------------------------------------------
    Qarn::ERR StepDragged() {
        if (GetMsgState() != kServiceEnded) return Qarn::ERR_OK;
        if (ServiceState() == QNEXESTATE_END_NORMAL && m_pDragTool) {
            ComPtr<IXYZ> to;
            m_pDragTool->GetGripPosition(&to);
            if (to) EditByGrip(PointOf(to));
        }
        ShowGripsAgain();
        HandleGripsOnShow();
        Redraw(0);
        return FinishCommand(0, -1);
    }

    // The drop point applied to the gripped image under the image-grip mode.
    void EditByGrip(clip::Point2 to) {
        ComPtr<IQnDbObject> object;
        m_pGrip->get_Object(&object);
        auto image = QueryTo<IQnDbImageRef>(object.Get());
        if (!image) return;
        LONG index = 0;
        m_pGrip->get_Index(&index);
        const clip::Ring corners = GripCorners(image);
        const clip::Point2 from = m_gripAt;
        if (index < 0 || static_cast<std::size_t>(index) >= corners.size()) {
            // The centre: the image moves.
            ModifyPlacedImage(*this, object, [&](IQnDbImageRef* copy) -> HRESULT {
                ComPtr<IVector> offset;
                HRESULT hr = CreateVector(&offset);
                if (SUCCEEDED(hr)) hr = offset->PutVec(to.x - from.x, to.y - from.y, 0);
                return FAILED(hr) ? hr : QueryTo<IQnDbEntity>(copy)->Move(offset);
            });
            return;
        }
        const clip::Point2 opposite = BoxCentre(corners) * 2 - from;
        if (GripMode() == kModeAdjustClip) {
            const clip::ClipFrame frame = FrameOfImage(image);
            const ImageBoundary b = BoundaryOfImage(image);
            if (b.Exists() && b.on && b.kind == QNCLIP_POLYGON) {
                clip::Ring ring = b.ring;
                ring[static_cast<std::size_t>(index)] = clip::IsPointInBoundary(frame, to).point;
                ring = clip::DropCollinear(ring);
                if (!clip::PolygonVertexCount(ring.size()) || std::fabs(qn::os::SignedArea(ring)) <= 0) return;
                ModifyPlacedImage(*this, object, [&](IQnDbImageRef* copy) { return SetImageBoundary(copy, ring, QNCLIP_POLYGON); });
                return;
            }
            const auto r = clip::RectangleOnFrame(frame, opposite, to);
            if (!r) return;
            ModifyPlacedImage(*this, object, [&](IQnDbImageRef* copy) -> HRESULT {
                HRESULT hr = SetImageBoundary(copy, r->Vertices(), QNCLIP_RECTANGLE);
                return FAILED(hr) ? hr : copy->SetClipEnabled(VARIANT_TRUE);
            });
            return;
        }
        // Scale about the opposite corner by how far the grip went from it.
        const double before = qn::os::Distance(opposite, from), after = qn::os::Distance(opposite, to);
        if (!(before > clip::kClipTolerance) || !(after > clip::kClipTolerance) || !std::isfinite(after / before)) return;
        ModifyPlacedImage(*this, object, [&](IQnDbImageRef* copy) -> HRESULT {
            ComPtr<IXYZ> base;
            HRESULT hr = CreateXYZ(&base);
            if (SUCCEEDED(hr)) hr = base->PutXYZ(opposite.x, opposite.y, 0);
            return FAILED(hr) ? hr : QueryTo<IQnDbEntity>(copy)->Scale(base, after / before);
        });
    }

    // --- step 2: the create-clip rectangle's second corner -------------------------------
    Qarn::ERR StepCreateClip() {
        if (GetMsgState() != kServiceEnded) return Qarn::ERR_OK;
        DropDrag();
        const LONG state = ServiceState();
        if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) {
            PromptComment(L"", 1, 1);
        } else {
            ComPtr<IXYZ> p;
            if (m_pPointTool) m_pPointTool->GetPoint(&p);
            if (p) ApplyGripClip(PointOf(p));
            ShowGripsAgain();
            HandleGripsOnShow();
        }
        FinishCommand(0, -1);
        Redraw(1);
        return Qarn::ERR_OK;
    }

    // The rectangle of the point the service ended with; a degenerate one is not applied.
    int ApplyGripClip(clip::Point2 at) {
        const auto r = clip::RectangleOnFrame(m_state.frame, m_fixed, at);
        if (!r) return 0;
        ModifyPlacedImage(*this, m_pImage, [&](IQnDbImageRef* copy) -> HRESULT {
            HRESULT hr = SetImageBoundary(copy, r->Vertices(), QNCLIP_RECTANGLE);
            return FAILED(hr) ? hr : copy->SetClipEnabled(VARIANT_TRUE);
        });
        return 1;
    }

    // The grips of the selection shown again as the objects now are; objects on locked
    // layers show none.
    void ShowGripsAgain() {
        auto session = QueryTo<IQnDftSession>(GetDocumentSession());
        if (m_pGrip) {
            m_pGrip->Magnet(VARIANT_FALSE);
            if (session) session->SetCurrentGrip(nullptr);
        }
        m_shown.clear();
        IQnSelectionSet* set = GetPreselection();
        ComPtr<IQnDbObjColl> selected;
        if (set) set->GetObjColl(&selected);
        if (selected) {
            for (const ComPtr<IQnDbObject>& o : qn::Items(selected)) {
                auto entity = QueryTo<IQnDbEntity>(o.Get());
                if (!entity || OnLockedLayer(entity)) continue;
                ComPtr<IQnGripColl> grips;
                if (FAILED(CreateKernelObject(QNKINDLIST_DRAFT, DbKindGripColl, nullptr, &grips))) continue;
                entity->GetGrips(nullptr, grips);
                LONG n = 0;
                grips->GetCount(&n);
                for (LONG i = 0; i < n; ++i) {
                    ComPtr<IQnGrip> g;
                    if (SUCCEEDED(grips->GetAt(i, &g)) && g) {
                        g->SetConfiguration(GetSelectConfiguration());
                        m_shown.push_back(g);
                    }
                }
            }
        }
        if (session) {
            ComPtr<IQnDbObjColl> onShow;
            session->GetHighlightColl(&onShow);
            if (onShow) onShow->RemoveAll();
        }
        ClearVisualObject(2);
    }
    void HandleGripsOnShow() {
        for (const auto& g : m_shown) HandleObject(QueryTo<IQnDisplay>(g.Get()), 1);
    }

    void DropDrag() {
        if (!m_bDragRegistered) return;
        if (auto drag = QueryTo<IQnDragObj>(GetUnknown())) UnregisterDragObject(drag);
        m_bDragRegistered = false;
        m_bDrawn = false;
    }

    LONG m_nStep = 0;
    ComPtr<IQnGripColl> m_pGrips;
    ComPtr<IQnGrip> m_pGrip;
    clip::Point2 m_gripAt;
    bool m_bCreateClip = false;
    ComPtr<IQnDbObject> m_pImage;
    clip::Point2 m_fixed;
    clip::ClipFrameState m_state;
    ComPtr<IQnPointTool> m_pPointTool;
    ComPtr<IQnDragGripTool> m_pDragTool;
    ComPtr<IQnCfgDraft> m_pConfig;
    qn::Variant m_oldMode;
    bool m_bModeSet = false;
    bool m_bDragRegistered = false;
    bool m_bDrawn = false;
    std::vector<ComPtr<IQnGrip>> m_shown;
};

}  // namespace qn::images

using qn::images::CQnEditImageGrips;
QN_OBJECT_CREATOR(CQnEditImageGrips)
