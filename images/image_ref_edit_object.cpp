// The image reference edit object CQnImageRefEditObject: how the host edits a placed image
// on the drawing. Its right-click menu is the host's "CMENU_DEFAULT_IMAGEREF"; a grip of
// the image (or of its rectangular clip boundary) other than the centre gets the float
// menu "CMENU_DEFAULT_IMAGEREFFLOATMENU", or "CMENU_DEFAULT_IMAGEREFCLIPFLOATMENU" when
// the image has a boundary; a double-click asks the host to run the image adjust command.
// It is not a command.
#include <algorithm>
#include <cmath>

#include "framework/command_helpers.h"
#include "framework/edit_object.h"
#include "image_edit_shared.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"
#include "qn/kernel/image.h"

namespace qn::images {

namespace {
constexpr wchar_t kMenuName[] = L"CMENU_DEFAULT_IMAGEREF";
constexpr wchar_t kFloatMenu[] = L"CMENU_DEFAULT_IMAGEREFFLOATMENU";
constexpr wchar_t kClipFloatMenu[] = L"CMENU_DEFAULT_IMAGEREFCLIPFLOATMENU";

// Which float menu a grip at `grip` of an image gets: none (nullptr) for a polygon
// boundary, a boundary switched off, or the centre of the boundary's (else the frame's)
// box.
const wchar_t* ImageGripFloatMenu(const ImageBoundary& boundary, const clip::ClipFrame& frame, clip::Point2 grip) {
    if (boundary.Exists() && boundary.kind == QNCLIP_POLYGON) return nullptr;
    if (boundary.Exists() && !boundary.on) return nullptr;
    qn::os::Bounds2 box = boundary.Exists() ? qn::os::BoundsOf({boundary.ring}) : qn::os::BoundsOf({frame.AsRing()});
    const clip::Point2 centre{(box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2};
    const double size = std::max({1.0, box.Width(), box.Height()});
    if (qn::os::Distance(grip, centre) <= 1e-9 * size) return nullptr;
    return boundary.Exists() ? kClipFloatMenu : kFloatMenu;
}

}  // namespace

class CQnImageRefEditObject : public qn::ComObjectRoot, public IQnEditObjectContextImpl<IQnEditObject> {
public:
    QN_BEGIN_INTERFACE_MAP(CQnImageRefEditObject)
        QN_INTERFACE_ENTRY(IQnEditObject)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    // No menu item is handed out; the answer says whether a context is held.
    HRESULT GetContexualMenu(IUnknown**) override {
        AppResourcesGuard guard;
        return context_ ? S_OK : E_FAIL;
    }
    HRESULT SetChoiceMenuID(BSTR id) override {
        if (!id) return E_INVALIDARG;
        return qn::ComGuard([&] {
            menuId_ = qn::Bstr::Copy(id).Str();
            EditObject();
        });
    }
    HRESULT GetRKeyEditMenu(BSTR* name) override { return qn::Bstr::CopyOut(kMenuName, name); }

    HRESULT GetGripFloatMenu(IQnGrip* grip, BSTR* name) override {
        if (!grip || !name) return E_INVALIDARG;
        return qn::ComGuard([&]() -> HRESULT {
            ComPtr<IQnDbObject> object;
            grip->get_Object(&object);
            auto image = QueryTo<IQnDbImageRef>(object.Get());
            if (!image) return S_FALSE;   // a grip of something else: no menu of ours
            ComPtr<IXYZ> at;
            if (FAILED(grip->get_Position(&at)) || !at) return S_FALSE;
            clip::Point2 p;
            double z = 0;
            at->GetXYZ(&p.x, &p.y, &z);
            const wchar_t* menu = ImageGripFloatMenu(BoundaryOfImage(image), FrameOfImage(image), p);
            if (!menu) return S_FALSE;
            return qn::Bstr::CopyOut(menu, name);
        });
    }

    // A double-click asks the host to run image adjust, delivered at once.
    HRESULT EditObject() override {
        if (mode_ == QNEDITMODE_POPMENU) return S_OK;
        if (mode_ != QNEDITMODE_DCLICK) return E_FAIL;
        return qn::ComGuard([&]() -> HRESULT {
            if (!context_) return E_FAIL;
            return AskHostToRunCommand(context_, kImageAdjustKey);
        });
    }

private:
    std::wstring menuId_;   // the last id SetChoiceMenuID was given
};

}  // namespace qn::images

using qn::images::CQnImageRefEditObject;
QN_OBJECT_CREATOR(CQnImageRefEditObject)
