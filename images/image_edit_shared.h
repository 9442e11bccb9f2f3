// What the image clip, adjust and grip-edit commands and the image reference edit object
// share: their string ids, the frame of a placed image, the one-undo-step change of a
// placed image through a modified copy, and the pick filter for image references.
#pragma once

#include "framework/command_impl.h"
#include "images/clip_boundary.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/image.h"

namespace qn::images {

constexpr UINT kStrPickImage = 6550;          // clip: select an image
constexpr UINT kMenuClipAction = 6551;        // 0 new boundary, 1 delete, 2 on, 3 off
constexpr UINT kStrClipFirstCorner = 6552;
constexpr UINT kStrRemoveBoundary = 6553;     // yes/no
constexpr UINT kStrOppositeCorner = 6554;
constexpr UINT kStrNextVertex = 5455;
constexpr UINT kMenuClipBoundary = 844;       // 0 rectangle, 1 polygon, 2 closed curve
constexpr UINT kStrPickClosedCurve = 843;
constexpr UINT kStrPickImageToAdjust = 6555;
constexpr UINT kStrDragGrip = 5239;

constexpr UINT kAdjustDlg = 3870;
constexpr UINT kAdjustFirstSlider = 2722, kAdjustFirstEdit = 2509, kAdjustSecondSlider = 2727,
               kAdjustSecondEdit = 2544, kAdjustFileName = 2733, kAdjustPreview = 2754, kAdjustReset = 2595;

// The key the image reference edit object asks the host to run on a double-click.
constexpr wchar_t kImageAdjustKey[] = L"QN_DFT_ImageAdjust";

// The clip actions and boundary types of the immediate menus.
enum ClipAction : LONG { kClipNew = 0, kClipDelete = 1, kClipOn = 2, kClipOff = 3 };
enum ClipBoundaryType : LONG { kBoundaryRectangle = 0, kBoundaryPolygon = 1, kBoundaryCurve = 2 };

// The frame of a placed image (its three corners and the fourth).
inline clip::ClipFrame FrameOfImage(IQnDbImageRef* image) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (image) image->GetFrameCorners(&x0, &y0, &x1, &y1, &x2, &y2);
    return clip::ClipFrame::FromCorners(x0, y0, x1, y1, x2, y2);
}

// The boundary an image has, its kind and whether clipping is on.
struct ImageBoundary {
    clip::Ring ring;
    LONG kind = QNCLIP_NONE;
    bool on = false;
    bool Exists() const { return kind != QNCLIP_NONE && !ring.empty(); }
};
inline ImageBoundary BoundaryOfImage(IQnDbImageRef* image) {
    ImageBoundary b;
    if (!image) return b;
    ComPtr<IQnGeCurveColl> curves;
    image->GetClipBoundary(&curves, &b.kind);
    b.ring = clip::BoundaryRing(curves);
    VARIANT_BOOL on = VARIANT_FALSE;
    image->GetClipEnabled(&on);
    b.on = on != VARIANT_FALSE;
    return b;
}

// Sets a boundary (an empty ring or QNCLIP_NONE removes it) on an image.
inline HRESULT SetImageBoundary(IQnDbImageRef* image, const clip::Ring& ring, LONG kind) {
    if (ring.empty() || kind == QNCLIP_NONE) return image->SetClipBoundary(nullptr, QNCLIP_NONE);
    ComPtr<IQnGeCurveColl> curves;
    HRESULT hr = clip::MakeBoundaryCurves(ring, &curves);
    return FAILED(hr) ? hr : image->SetClipBoundary(curves, kind);
}

// One undo step: a copy of the placed image gets the change and replaces it. False (and
// nothing recorded) when the copy cannot be made, the change fails or the step cannot be
// recorded.
template <class Command, class Change>
bool ModifyPlacedImage(Command& command, IQnDbObject* image, Change&& change) {
    if (!image) return false;
    ComPtr<IQnDbObject> copy;
    if (FAILED(image->Clone(&copy)) || !copy) return false;
    auto ref = QueryTo<IQnDbImageRef>(copy.Get());
    if (!ref || FAILED(change(ref.Get()))) return false;
    ScopedTransaction step(command, 0);
    if (!step.Begun()) return false;
    if (step.ModifyDbObject(copy, image, 0) != Qarn::ERR_OK) return false;
    return step.Commit() == Qarn::ERR_OK;
}

// A pick filter entry: the interface identifier as registry-format text.
inline HRESULT AddPickFilterIid(IQnPickTool* tool, REFIID iid) {
    if (!tool) return E_POINTER;
    ComPtr<IQnIIDFilter> filter;
    HRESULT hr = tool->GetFilter(QNPICKFILTER_ACCEPT, &filter);
    if (FAILED(hr) || !filter) return FAILED(hr) ? hr : E_UNEXPECTED;
    OLECHAR text[40] = {};
    StringFromGUID2(iid, text, 40);
    hr = qn::ComGuard([&] { return filter->Add(qn::Bstr(text).Get()); });
    if (SUCCEEDED(hr)) hr = tool->SetFilterSwitch(QNPICKFILTER_ACCEPT, 1);
    return hr;
}

// The one preselected object, null unless exactly one is preselected.
inline ComPtr<IQnDbObject> SinglePreselected(IQnSelectionSet* set) {
    ComPtr<IQnDbObjColl> coll;
    if (set) set->GetObjColl(&coll);
    LONG n = 0;
    if (coll) coll->GetCount(&n);
    if (n != 1) return nullptr;
    ComPtr<IQnDbObject> head;
    coll->GetHead(&head);
    return head;
}

// Tells the document's session MSG_COMMAND_STATE with lParam 0x10000, the command being the
// source (the draft-mode changes).
template <class Command>
void SendDraftModeState(Command& command) {
    NotifySessionCommandState(command.GetQnDocument(), clip::kDraftModeChanged, static_cast<IQnTarget*>(&command));
}

// The four sides of the state's rectangle: P0 to P2, P2 to P1, P1 to P3, P3 to P0 (z 0).
inline void DrawClipRectangle(IQnGiDevice* d, const clip::ClipFrameState& s) {
    d->DrawLine(s.p0.x, s.p0.y, s.p2.x, s.p2.y);
    d->DrawLine(s.p2.x, s.p2.y, s.p1.x, s.p1.y);
    d->DrawLine(s.p1.x, s.p1.y, s.p3.x, s.p3.y);
    d->DrawLine(s.p3.x, s.p3.y, s.p0.x, s.p0.y);
}

// A command base that has the drafting database's draft-mode flag off from its
// initialisation to its termination (the clip and grip-edit commands).
template <class Base>
class DraftModeOffCommand : public Base {
public:
    Qarn::ERR OnInitialize() override {
        draftMode_.Begin(this->GetDbDraft(), [this] { SendDraftModeState(*this); });
        return Base::OnInitialize();
    }
    Qarn::ERR OnTerminate() override {
        draftMode_.End(this->GetDbDraft(), [this] { SendDraftModeState(*this); });
        return Base::OnTerminate();
    }

private:
    clip::DraftModeSwitch draftMode_;
};

}  // namespace qn::images
