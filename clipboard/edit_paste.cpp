// CQnEditPaste: the paste engine. Its init parameters choose the paste: a drawing handed
// over by a caller (an array of interface pointers), the paste at the original
// coordinates (a string), fast paste (an integer: no angle step) or the interactive
// paste, which reads the clipboard (or a data object the caller gives), offers its
// options, and asks for an insertion point and a rotation angle while the content follows
// the cursor. Placing and recording are the building blocks' (paste_placement.h,
// paste_merge.h); every paste is one undo step, a paste that places nothing none.
#include "clipboard/paste_stream.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "clipboard/paste_content.h"
#include "clipboard/paste_merge.h"
#include "clipboard/paste_placement.h"
#include "clipboard/paste_prepare.h"
#include "clipboard/paste_reader.h"
#include "framework/command_impl.h"
#include "framework/kernel_objects.h"
#include "framework/resource_guard.h"
#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/loops.h"
#include "qn/kernel/walk.h"
#include "qn/os/dataobject.h"
#include "qn/ui/service.h"


namespace {

using qn::clip::PasteState;

// The first two lines name the options of the immediate menu, the third the prompts of the steps,
// the fourth the messages that refuse a paste.
constexpr UINT kIdsRegionFill = 6023, kIdsAsBlock = 6024, kIdsBlockFollows = 6025, kIdsScale = 6026;
constexpr UINT kIdsKeepFrame = 7061, kIdsBitmapForm = 7224;
constexpr UINT kIdsPointPrompt = 6027, kIdsAnglePrompt = 6028, kIdsRegionPrompt = 6029;
constexpr UINT kIdsNoViewports = 679, kIdsIntoItself = 6737;
// The interface of the objects whose sheet may take a pasted frame.
const GUID kFramedObjectIid = qn::guid("{461A9241-B1CD-480E-97BF-DA2BECE43ED6}");

// Tests for an interface without keeping it: the reference gained is released before returning. A
// call that succeeds but yields null counts as no.
bool Answers(IUnknown* obj, REFIID iid) {
    IUnknown* got = nullptr;
    if (!obj || FAILED(obj->QueryInterface(iid, reinterpret_cast<void**>(&got))) || !got) return false;
    got->Release();
    return true;
}

// The object manager of the space block behind the current sheet. A missing drawing, sheet or
// block gives null.
ComPtr<IQnDbObjMgr> CurrentSheetSpace(IQnDbDraft* db) {
    ComPtr<IQnDbPaper> sheet;
    ComPtr<IQnDbBlockDef> block;
    if (!db || FAILED(db->GetCurPaper(&sheet)) || !sheet || FAILED(sheet->get_SpaceBlock(&block)) || !block)
        return nullptr;
    return QueryTo<IQnDbObjMgr>(block.Get());
}

// Looks at live objects of the current sheet only. It is asked before a paste as block, which is
// refused for a drawing whose sheet holds viewports.
bool HoldsViewport(IQnDbDraft* db) {
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(CurrentSheetSpace(db), QNSTATUS_LIVE))
        if (QueryTo<IQnDbViewport>(o.Get())) return true;
    return false;
}

// A frame holder alone is not enough: it must also yield a mechanical frame, otherwise the sheet
// counts as having none.
bool SheetHasFrameObject(IQnDbDraft* db) {
    ComPtr<IQnDbPaper> sheet;
    ComPtr<IUnknown> holder;
    if (!db || FAILED(db->GetCurPaper(&sheet)) || !sheet || FAILED(sheet->GetFrameHolder(&holder)) || !holder)
        return false;
    auto frame = QueryTo<IQnDrawingFrame>(holder.Get());
    ComPtr<IQnMechFrame> mech;
    return frame && SUCCEEDED(frame->GetMechFrame(&mech)) && mech;
}

}  // namespace

// An interactive paste runs through m_nStep: 0 reads the content and starts the point tool, 1
// takes the insertion point, 2 takes the angle. The caller's drawing and the paste at original
// coordinates finish within step 0. All paths share state_, which holds either a temporary drawing
// or a single pending image, OLE object or text. The first is merged, the second recorded as one
// entity. While a tool runs, the object is registered as its own drag object, and Draw and Erase
// show state_ under the cursor.
class CQnEditPaste : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnEditPaste, IQnDragObj)

    CQnEditPaste() { state_.options.keepFrame = 1; }
    // Covers a command destroyed without passing through Finish: a pending entity that never
    // reached the drawing is released here.
    ~CQnEditPaste() override {
        if (!placed_) qn::clip::ReleasePendingEntity(state_);
    }

    // Creation results are not turned into an error. The edges and the angle helper serve preview
    // and angle measuring, and the code using them tests for null.
    HRESULT FinalConstruct() {
        for (auto& edge : edges_) CreateDbEntity(&edge);
        CreateAngleHelper(&angleHelper_);
        return S_OK;
    }

    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        const HRESULT hr = qn::ComGuard([&] {
            switch (m_nStep) {
                case 0: PasteStart(); break;
                case 1: PastePointStep(); break;
                case 2: PasteAngleStep(); break;
                default: break;
            }
        });
        // A step that fails must not leave the command waiting for messages. IsRunning() keeps a
        // step that had already finished from being finished twice.
        if (FAILED(hr) && IsRunning()) Finish();
        return Qarn::ERR_OK;
    }

    Qarn::ERR OnLoadState(IStream* stream) override {
        // Starts from the current state, so a field that the reader does not fill keeps its
        // present value instead of becoming a default.
        qn::clip::PasteStreamState s = StreamState();
        qn::clip::ReadPasteState(stream, &s);
        auto& o = state_.options;
        // The as-block choice is written to the stream but not taken from it. It goes to 0 here,
        // and a start parameter of 0 or 1 sets it for the paste at hand.
        o.regionFill = s.regionFill, o.asBlock = 0, o.blockFollows = s.blockFollows, o.keepFrame = s.keepFrame;
        o.imageChoice = s.imageChoice;
        state_.scale = s.scale;
        state_.lastBlockPoint[0] = s.lastPoint[0], state_.lastBlockPoint[1] = s.lastPoint[1];
        state_.lastBlockScale = s.lastScale;
        state_.lastBlockName = s.lastName;
        // Carried from load to save unchanged, so the stream's value survives a round trip.
        reserved_ = s.reserved;
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnSaveState(IStream* stream) override {
        qn::clip::WritePasteState(stream, StreamState());
        return Qarn::ERR_OK;
    }

    HRESULT Draw(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        return qn::ComGuard([&] { DrawPreview(device, false); });
    }
    HRESULT Erase(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        return qn::ComGuard([&] { DrawPreview(device, true); });
    }

    // For tests and the host: what the paste holds.
    const PasteState& State() const { return state_; }

private:
    // Serves both directions: it is what gets saved, and it is the set of starting values for a
    // load.
    qn::clip::PasteStreamState StreamState() const {
        qn::clip::PasteStreamState s;
        const auto& o = state_.options;
        s.regionFill = o.regionFill, s.asBlock = o.asBlock, s.blockFollows = o.blockFollows;
        s.scale = state_.scale, s.keepFrame = o.keepFrame, s.imageChoice = o.imageChoice;
        s.lastPoint[0] = state_.lastBlockPoint[0], s.lastPoint[1] = state_.lastBlockPoint[1];
        s.lastScale = state_.lastBlockScale, s.reserved = reserved_, s.lastName = state_.lastBlockName;
        return s;
    }

    // The data pointer is borrowed from dataObject_ and is null unless the caller gave a data
    // object. PasteStart therefore has to set dataObject_ before it builds a reader.
    qn::clip::PasteSource Source() {
        qn::clip::PasteSource src;
        src.document = GetQnDocument();
        src.db = GetDbDraft();
        src.data = dataObject_.Get();
        src.device = GetGiDevice();
        return src;
    }

    // The common exit of the steps, whether something was placed or not. It may follow a step that
    // has already unregistered the drag object, so the unregistering is repeated here for the
    // paths that have not.
    Qarn::ERR Finish() {
        UnregisterDragObject(QueryTo<IQnDragObj>(GetUnknown()).Get());
        // An entity that was placed belongs to the drawing now; one that was not lets go
        // of the document its item was attached to.
        if (placed_) state_.pending = nullptr;
        qn::clip::ReleasePendingEntity(state_);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    // S_FALSE is a success code but does not count as placed: the entity then stays the command's
    // and Finish releases it.
    void Placed(HRESULT hr) {
        if (hr == S_OK) placed_ = true;
    }

    // --- step 0 ------------------------------------------------------------------------
    Qarn::ERR PasteStart() {
        const WPARAM w = GetInitWParam();
        // Values other than 0 and 1 leave the option as it stands.
        if (w == 0 || w == 1) state_.options.asBlock = static_cast<LONG>(w);
        const LPARAM l = GetInitLParam();
        // The sign of the parameter tells what the variant holds: positive for a data object,
        // negative for an array, zero for neither.
        const bool dataFlag = l > 0, callerArray = l < 0;
        const VARIANT& v = GetInitVariantParam();
        if (callerArray && (v.vt & VT_ARRAY)) {
            PasteCallerDrawing(v);
            return Finish();
        }
        // The type alone chooses this paste; the string's text is not read.
        if (v.vt == VT_BSTR) {
            PasteAtOriginalCoordinates();
            return Finish();
        }
        // A nonzero value makes step 1 insert at once, without going on to the angle.
        if (v.vt == VT_I4) fast_ = v.lVal;
        // The caller's data object is queried for, never used as it came.
        if (dataFlag && v.vt == VT_UNKNOWN && v.punkVal) dataObject_ = QueryTo<IDataObject>(v.punkVal);
        qn::clip::PasteReader reader(state_, Source());
        // The reader works on state_, so what it finds is there for the options, the preview and
        // the insertion. If nothing can be pasted, the command ends before any tool starts.
        if (!reader.CanPaste()) return Finish();
        RegisterOptions();
        ClearSelectionAndHighlights();
        pointTool_ = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
        m_nStep = 1;
        PromptComment(state_.options.regionFill ? kIdsRegionPrompt : kIdsPointPrompt, 1, 1);
        qn::clip::UpdateRapidDragFlag(state_);
        // The rapid-drag flag is worked out and handed on before the registration, so it is
        // already in place when the drag object is registered.
        addAsRapid_ = state_.rapidDrag;
        RegisterDragObject(QueryTo<IQnDragObj>(GetUnknown()).Get());
        return Qarn::ERR_OK;
    }

    // The options of the immediate menu, registered anew for every step (the menu keeps
    // what was registered last).
    void RegisterOptions() {
        // The menu takes a condition as the address of a value, so the negated options need
        // variables of their own. They are members because a local would be gone after this
        // method. With region fill at 1, notRegionFill_ is 0 and the scale is conditioned off.
        notRegionFill_ = state_.options.regionFill ? 0 : 1;
        notAsBlock_ = state_.options.asBlock ? 0 : 1;
        ModInit();
        ModChoice(kIdsRegionFill, &state_.options.regionFill);
        ModChoice(kIdsAsBlock, &state_.options.asBlock);
        ModChoiceCondition(kIdsBlockFollows, &state_.options.blockFollows, &state_.options.asBlock);
        ModDoubleCondition(kIdsScale, &state_.scale, qn::clip::kPasteScaleMin, qn::clip::kPasteScaleMax, &notRegionFill_);
        if (state_.bitmap) ModChoice(kIdsBitmapForm, &state_.options.imageChoice);
        state_.frameTest = PastedFrameOptionApplies() ? 1 : 0;
        // Offered only where a pasted frame could be kept, and conditioned on the paste not being
        // a block.
        if (state_.frameTest == 1) ModChoiceCondition(kIdsKeepFrame, &state_.options.keepFrame, &notAsBlock_);
    }

    // True if the pasted sheet has a live object that can bring a frame and neither that sheet nor
    // the drawing's current one already has a frame.
    bool PastedFrameOptionApplies() {
        IQnDbDraft* temporary = state_.temporary.Get();
        if (!temporary) return false;
        bool framed = false;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(CurrentSheetSpace(temporary), QNSTATUS_LIVE))
            if (Answers(o.Get(), kFramedObjectIid)) framed = true;
        return framed && !SheetHasFrameObject(temporary) && !SheetHasFrameObject(GetDbDraft());
    }

    LONG ServiceState() {
        // Without a current service the end counts as normal, so the step goes on with the values
        // it has.
        LONG s = QNEXESTATE_END_NORMAL;
        if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&s);
        return s;
    }

    // --- step 1 ------------------------------------------------------------------------
    Qarn::ERR PastePointStep() {
        // Options and prompt are renewed on every message, before the message is examined, because
        // a menu choice such as region fill changes what is asked for.
        RegisterOptions();
        PromptComment(state_.options.regionFill ? kIdsRegionPrompt : kIdsPointPrompt, 1, 1);
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        // The preview is withdrawn before anything is inserted or redrawn. The path to the angle
        // step registers it again.
        UnregisterDragObject(QueryTo<IQnDragObj>(GetUnknown()).Get());
        // Here an interrupt cancels just as Esc does; in the angle step an interrupt means angle
        // zero instead.
        if (ServiceState() != QNEXESTATE_END_NORMAL) {
            Redraw(0);
            return Finish();
        }
        ComPtr<IXYZ> p;
        if (pointTool_) pointTool_->GetPoint(&p);
        // If the tool gives no point, the insertion keeps its earlier value.
        if (p) p->GetXYZ(&state_.insertion.x, &state_.insertion.y, &state_.insertion.z);
        // Region fill takes its place and size from the region, and fast paste asks for no angle,
        // so both end here.
        if (state_.options.regionFill || fast_) {
            InsertAtPickedPoint();
            Redraw(0);
            return Finish();
        }
        PromptComment(kIdsAnglePrompt, 1, 1);
        angleTool_ = QueryTo<IQnAngleTool>(RegService(L"QN_DFT_AngleTool"));
        if (angleTool_) {
            ComPtr<IXYZ> base;
            if (SUCCEEDED(CreateXYZ(&base)) && base) {
                // The angle is to be measured from the picked point, so the tool gets it as base
                // before the user moves on.
                base->PutXYZ(state_.insertion.x, state_.insertion.y, state_.insertion.z);
                angleTool_->SetBasePoint(base);
            }
        }
        RegisterDragObject(QueryTo<IQnDragObj>(GetUnknown()).Get());
        m_nStep = 2;
        return Qarn::ERR_OK;
    }

    // True means the paste was refused and the user has been told; the caller then inserts
    // nothing. A paste not made as block passes whatever the sheet holds.
    bool RefuseBlockWithViewports() {
        if (!state_.options.asBlock || !HoldsViewport(state_.temporary.Get())) return false;
        qn::ui::MessageBoxById(kIdsNoViewports, MB_OK);
        return true;
    }

    void InsertAtPickedPoint() {
        if (RefuseBlockWithViewports()) return;
        InsertPastedContent(state_.options.regionFill != 0, state_.options.asBlock != 0);
    }

    // --- step 2 ------------------------------------------------------------------------
    Qarn::ERR PasteAngleStep() {
        RegisterOptions();
        // Region fill may be switched on while the angle is being asked. It needs no angle, so the
        // command returns to step 1 with a new point tool. The drag object stays registered and
        // keeps drawing, now by the rules of step 1.
        if (state_.options.regionFill) {
            PromptComment(kIdsRegionPrompt, 1, 1);
            angleTool_ = nullptr;
            if (IQnCmdContext* ctx = GetCmdContext()) ctx->InvalidatePolarBase();
            pointTool_ = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
            m_nStep = 1;
            return Qarn::ERR_OK;
        }
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        UnregisterDragObject(QueryTo<IQnDragObj>(GetUnknown()).Get());
        const LONG s = ServiceState();
        if (s == QNEXESTATE_END_ESC) {
            PromptComment(L"", 1, 1);
            Redraw(0);
            return Finish();
        }
        // Ending the angle input without a value pastes unrotated; only Esc above gives the paste
        // up.
        if (s == QNEXESTATE_END_INTERRUPT) {
            state_.angle = 0;
        } else if (angleTool_) {
            LONG kind = 0;
            angleTool_->GetInputKind(&kind);
            // Kind 1 reads an angle, kind 2 a point whose direction from the insertion gives the
            // angle. With another kind, or a value that is not finite, state_.angle stays as it
            // was, which may be the angle the preview last took from the cursor.
            if (kind == 1) {
                double a = 0;
                if (SUCCEEDED(angleTool_->GetAngle(&a)) && std::isfinite(a)) state_.angle = a;
            } else if (kind == 2) {
                ComPtr<IXYZ> p;
                angleTool_->GetCurrentPoint(&p);
                if (p) state_.angle = AngleTo(p);
            }
        }
        if (!RefuseBlockWithViewports())
            InsertPastedContent(state_.options.regionFill != 0, state_.options.asBlock != 0);
        Redraw(0);
        return Finish();
    }

    // The angle of the vector from the insertion point to the point, against (1, 0, 0).
    double AngleTo(IXYZ* p) {
        double x = 0, y = 0, z = 0;
        p->GetXYZ(&x, &y, &z);
        ComPtr<IVector> v;
        // The present angle is the fallback. A point exactly on the insertion has no direction, so
        // the length test keeps the previous angle instead of measuring a null vector.
        double angle = state_.angle;
        if (angleHelper_ && SUCCEEDED(CreateVector(&v)) && v) {
            // Only the direction in the plane counts, so z is dropped. With the insertion at (10,
            // 5) and the point at (10, 8) the vector is (0, 3), a quarter turn from the x axis.
            v->PutVec(x - state_.insertion.x, y - state_.insertion.y, 0);
            double length = 0;
            v->GetLength(&length);
            if (length > 0) angleHelper_->GetVecAngleInCoord(v, nullptr, &angle);
        }
        return angle;
    }

    // --- inserting -----------------------------------------------------------------------
    void InsertPastedContent(bool regionFill, bool asBlock) {
        IQnDbDraft* db = GetDbDraft();
        // A drawing is merged as a whole and has no pending entity, so placed_ is not touched on
        // this path.
        if (state_.temporary) {
            qn::clip::MergePastedDrawing(*this, state_, GetQnDocument(), db, regionFill, asBlock);
            return;
        }
        if (!regionFill) {
            // The image step runs before pending is tested, so whatever it leaves there is
            // recorded as well.
            qn::clip::InsertPendingImage(state_, db);
            if (state_.pending) Placed(qn::clip::RecordPastedEntity(*this, state_, db, asBlock));
            return;
        }
        ComPtr<IQnDbObjColl> curves;
        ComPtr<IQnLoopFinder> finder;
        ComPtr<IXYZ> at;
        if (FAILED(CreateDbObjColl(&curves)) || FAILED(CreateLoopFinder(&finder)) || !finder ||
            FAILED(CreateXYZ(&at)) || !at)
            return;
        at->PutXYZ(state_.insertion.x, state_.insertion.y, state_.insertion.z);
        qn::clip::CollectRegionCurves(db, curves);
        finder->SetObjColl(curves);
        ComPtr<IQnGeCurveColl> loop;
        LONG count = 0;
        // Without a closed loop around the point the method returns before the image is inserted,
        // so a click outside any region adds nothing to the drawing.
        if (finder->FindLoop(at, 0, &loop) != S_OK || !loop || FAILED(loop->GetCount(&count)) || count == 0) return;
        ComPtr<IBox> region;
        if (qn::clip::RegionBox(loop, &region) != S_OK || !region) return;
        qn::clip::InsertPendingImage(state_, db);
        // The region's bounding box, not the loop itself, is what the entity is fitted to.
        if (state_.pending) Placed(qn::clip::RecordFittedEntity(*this, state_, db, region, asBlock));
    }

    void PasteAtOriginalCoordinates() {
        qn::clip::PasteReader reader(state_, Source());
        if (!reader.CanPaste()) return;
        // A zero insertion and angle together with the originalCoords flag tell the placing code
        // to leave the content where it was. The as-block option is not consulted here: both calls
        // below pass false.
        state_.insertion = qn::clip::Point3{};
        state_.angle = 0;
        state_.originalCoords = true;
        IQnDbDraft* db = GetDbDraft();
        if (state_.temporary) {
            qn::clip::MergePastedDrawing(*this, state_, GetQnDocument(), db, false, false);
        } else {
            qn::clip::InsertPendingImage(state_, db);
            if (state_.pending) Placed(qn::clip::RecordPastedEntity(*this, state_, db, false));
        }
        Redraw(0);
    }

    // The drawing a caller hands over: element 0 the drawing, element 1 the points (the
    // base point, then the insertion point).
    HRESULT PasteCallerDrawing(const VARIANT& v) {
        SAFEARRAY* given = (v.vt & VT_BYREF) ? nullptr : v.parray;
        // The mask strips the array flag and leaves the element type: 0x200D becomes 0x000D,
        // VT_UNKNOWN. Arrays passed by reference or with other elements are rejected.
        if (!given || (v.vt & 0x0FFF) != VT_UNKNOWN) return E_INVALIDARG;
        if ((given->fFeatures & FADF_HAVEIID) && (given->fFeatures & FADF_DISPATCH)) return E_INVALIDARG;
        SAFEARRAY* copy = nullptr;
        // Works on a copy, so the caller's array is neither locked nor changed. The copy holds its
        // own references to the interfaces.
        if (FAILED(SafeArrayCopy(given, &copy)) || !copy) return E_INVALIDARG;
        struct ArrayGuard {
            SAFEARRAY* a;
            bool locked = false;
            // The order matters: SafeArrayDestroy fails on an array that is still locked. The flag
            // avoids an unlock without a matching lock.
            ~ArrayGuard() {
                if (locked) SafeArrayUnlock(a);
                SafeArrayDestroy(a);
            }
        } guard{copy};
        guard.locked = SUCCEEDED(SafeArrayLock(copy));
        LONG lo = 0, hi = -1;
        // One dimension whose bounds include both 0 and 1 is required. Bounds 0 to 1 pass; 1 to 2
        // fail, because element 0 is missing.
        if (SafeArrayGetDim(copy) != 1 || FAILED(SafeArrayGetLBound(copy, 1, &lo)) ||
            FAILED(SafeArrayGetUBound(copy, 1, &hi)) || lo > 0 || hi < 1)
            return E_INVALIDARG;
        ComPtr<IUnknown> first, second;
        LONG i0 = 0, i1 = 1;
        // SafeArrayGetElement adds a reference to an interface it returns, which the two smart
        // pointers take over. An element that cannot be read leaves its pointer null.
        SafeArrayGetElement(copy, &i0, first.ReleaseAndGetVoid());
        SafeArrayGetElement(copy, &i1, second.ReleaseAndGetVoid());
        state_.temporary = QueryTo<IQnDbDraft>(first.Get());
        IQnDbDraft* db = GetDbDraft();
        if (state_.temporary && db) {
            LONG mode = 0;
            db->get_EditMode(&mode);
            // In these two editing modes a handed drawing that defines the edited block by name is
            // refused, since the block would end up inside itself. The drawing is let go so that
            // nothing later can merge it.
            if ((mode == 2 || mode == 3) && EditsBlockOf(state_.temporary, db)) {
                qn::ui::MessageBoxById(kIdsIntoItself, MB_OK);
                state_.temporary = nullptr;
                return S_FALSE;
            }
        }
        if (state_.options.asBlock && state_.temporary && HoldsViewport(state_.temporary)) {
            qn::ui::MessageBoxById(kIdsNoViewports, MB_OK);
            state_.temporary = nullptr;
            return S_FALSE;
        }
        if (auto points = QueryTo<IXYZArray>(second.Get())) {
            LONG n = 0;
            points->GetCount(&n);
            // A single point sets only the base; the insertion then keeps its value. Further
            // points after the second are ignored.
            if (n > 0) points->GetCoord(0, &state_.base.x, &state_.base.y, &state_.base.z);
            if (n > 1) points->GetCoord(1, &state_.insertion.x, &state_.insertion.y, &state_.insertion.z);
        }
        state_.angle = 0;
        state_.callerDrawing = true;
        if (state_.temporary) {
            // The fitting is done on the handed drawing before the merge, while its objects are
            // still apart from the target's.
            qn::clip::FitPastedDrawing(GetQnDocument(), db, state_.temporary, state_.options.asBlock != 0);
            qn::clip::MergePastedDrawing(*this, state_, GetQnDocument(), db, false, state_.options.asBlock != 0);
        } else {
            qn::clip::InsertPendingImage(state_, db);
            if (state_.pending) Placed(qn::clip::RecordPastedEntity(*this, state_, db, state_.options.asBlock != 0));
        }
        Redraw(0);
        return S_OK;
    }

    // Whether the handed drawing defines a block of the name of the block being edited.
    static bool EditsBlockOf(IQnDbDraft* pasted, IQnDbDraft* db) {
        ComPtr<IQnOptPath> path;
        ComPtr<IQnDbObject> top;
        // The top of the path should be the reference being edited. If any link from there to the
        // block's name is missing, the answer is false and the paste is not held up.
        if (FAILED(db->GetOptPath(&path)) || !path || FAILED(path->Top(&top)) || !top) return false;
        auto ref = QueryTo<IQnDbBlockRef>(top.Get());
        ComPtr<IQnDbBlockDef> edited;
        qn::Bstr name;
        if (!ref || FAILED(ref->get_BlockDef(&edited)) || !edited || FAILED(edited->get_Name(name.Out()))) return false;
        ComPtr<IQnDbObjMgr> defs;
        if (FAILED(pasted->GetBlockDefMgr(&defs)) || !defs) return false;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(defs, QNSTATUS_LIVE)) {
            auto def = QueryTo<IQnDbBlockDef>(o.Get());
            qn::Bstr other;
            // No comparison flags are given, so upper and lower case are distinguished, under the
            // user's locale rules.
            if (def && SUCCEEDED(def->get_Name(other.Out())) && VarBstrCmp(name.Get(), other.Get(), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ)
                return true;
        }
        return false;
    }

    // --- the drag preview -----------------------------------------------------------------
    void DrawPreview(IQnGiDevice* device, bool erase) {
        // Erasing repeats the transform saved by the last drawing instead of computing a new one,
        // because the cursor, the scale or the angle may have changed since.
        if (erase) {
            device->PushTransMatrix();
            device->SetTransMatrix(previewTransform_);
            DragContent(device);
            device->PopTransMatrix();
            return;
        }
        double x = state_.insertion.x, y = state_.insertion.y;
        if (m_nStep == 1 && pointTool_) {
            ComPtr<IXYZ> p;
            pointTool_->GetPoint(&p);
            double z = 0;
            if (p) p->GetXYZ(&x, &y, &z);
        } else if (m_nStep == 2 && angleTool_) {
            ComPtr<IXYZ> p;
            angleTool_->GetCurrentPoint(&p);
            // The angle is stored, not just used for drawing, so the angle step can fall back on
            // what the user last saw.
            if (p) state_.angle = AngleTo(p);
        }
        device->PushTransMatrix();
        // Scale and rotation are both taken about the cursor point, so that point stays fixed
        // while the content grows or turns around it.
        if (!state_.options.regionFill) device->AddScaleAt(state_.scale, state_.scale, x, y);
        if (m_nStep == 2) device->AddRotateAt(state_.angle, x, y);
        if (state_.temporary) {
            ComPtr<IQnDbPaper> sheet;
            state_.temporary->GetCurPaper(&sheet);
            // The box is computed once and kept, since measuring a whole sheet on each cursor move
            // would be repeated work.
            if (!state_.contentBox) qn::clip::ComputeContentBox(sheet, &state_.contentBox);
            double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
            if (state_.contentBox) {
                state_.contentBox->GetMinPosCoord(&lo[0], &lo[1], &lo[2]);
                state_.contentBox->GetMaxPosCoord(&hi[0], &hi[1], &hi[2]);
            }
            // A corner this far out marks a box that encloses nothing. With a base point given,
            // the corner counts as zero and the base alone places the content.
            if (std::fabs(lo[0]) >= 1e20) {
                if (std::fabs(state_.base.x) > 0.001 || std::fabs(state_.base.y) > 0.001) {
                    baseTranslated_ = 1;
                    lo[0] = lo[1] = 0;
                } else {
                    // The box is built once more; a space still without a box places by
                    // the point alone.
                    state_.contentBox = nullptr;
                    qn::clip::ComputeContentBox(sheet, &state_.contentBox);
                    if (state_.contentBox) state_.contentBox->GetMinPosCoord(&lo[0], &lo[1], &lo[2]);
                    if (std::fabs(lo[0]) >= 1e20) lo[0] = lo[1] = 0;
                }
            } else {
                state_.contentWidth = hi[0] - lo[0], state_.contentHeight = hi[1] - lo[1];
            }
            // Moves the content so that its lower corner, offset by the base, lands on the cursor.
            // With the corner at (100, 50), no base and the cursor at (300, 200), the shift is
            // (200, 150).
            device->AddTranslate(x - lo[0] - state_.base.x, y - lo[1] - state_.base.y, 0);
        } else {
            // The size is measured only while the point is being picked; the angle step reuses it.
            if (m_nStep == 1) PendingSize(x, y);
            const double w = state_.contentWidth, h = state_.contentHeight;
            // Left, bottom, right and top edge, with the point as the corner of least x and y. For
            // (10, 20), width 4 and height 3 the right edge runs from (14, 20) to (14, 23). The
            // edges already lie at the point, so no translation is added on this branch.
            const double ends[4][4] = {{x, y, x, y + h}, {x, y, x + w, y}, {x + w, y, x + w, y + h}, {x, y + h, x + w, y + h}};
            for (int i = 0; i < 4; ++i) SetEdge(edges_[i], ends[i]);
        }
        // Taken after the last transform and before the pop, since this is the matrix that Erase
        // has to repeat.
        device->GetTransMatrix(previewTransform_);
        DragContent(device);
        device->PopTransMatrix();
    }

    // Draws under whatever transform the caller has pushed, so drawing and erasing share it. A
    // drawing is dragged as its sheet, anything else as the four edges of its outline.
    void DragContent(IQnGiDevice* device) {
        if (state_.temporary) {
            ComPtr<IQnDbPaper> sheet;
            state_.temporary->GetCurPaper(&sheet);
            if (auto display = QueryTo<IQnDisplay>(sheet.Get())) display->Drag(device);
            return;
        }
        for (auto& edge : edges_)
            if (auto display = QueryTo<IQnDisplay>(edge.Get())) display->Drag(device);
    }

    // The size of what is not a drawing: the image's, else the OLE entity's, else the
    // text's box at the point (the text's scale is set once, not on every frame).
    void PendingSize(double x, double y) {
        // An image is looked for first because its size is known from its definition, whether or
        // not a pending entity exists yet.
        if (state_.imageDef) {
            state_.contentWidth = state_.imageWidth, state_.contentHeight = state_.imageHeight;
            return;
        }
        if (QueryTo<IQnDbOleEntity>(state_.pending.Get())) {
            state_.contentWidth = state_.oleWidth, state_.contentHeight = state_.oleHeight;
            return;
        }
        auto entity = QueryTo<IQnDbEntity>(state_.pending.Get());
        if (!entity || !QueryTo<IQnDbText>(state_.pending.Get())) return;
        ComPtr<IBox> box;
        // The box is recalculated before it is read, so it reflects the text as it is now.
        entity->CalBox();
        if (FAILED(entity->GetBox(&box)) || !box) return;
        double lo[3], hi[3];
        box->GetMinPosCoord(&lo[0], &lo[1], &lo[2]);
        box->GetMaxPosCoord(&hi[0], &hi[1], &hi[2]);
        // An inverted or boundless box is ignored and the previous size stays, so the outline does
        // not jump to a meaningless extent.
        if (hi[0] >= lo[0] && hi[1] >= lo[1] && std::fabs(lo[0]) < 1e20)
            state_.contentWidth = hi[0] - lo[0], state_.contentHeight = hi[1] - lo[1];
        (void)x, (void)y;
    }

    static void SetEdge(IQnDbEntity* edge, const double e[4]) {
        // Edges are reused from frame to frame: the vertices are overwritten in place. The array
        // holds x and y of the start, then x and y of the end.
        auto line = QueryTo<IQnPolyline>(edge);
        if (!line) return;
        line->put_VertexCount(2);
        for (LONG i = 0; i < 2; ++i) {
            ComPtr<IXYZ> p;
            if (FAILED(CreateXYZ(&p)) || !p) return;
            p->PutXYZ(e[2 * i], e[2 * i + 1], 0);
            line->SetVertex(i, p);
        }
        // The vertices have moved, so the stored box is brought up to date before the edge is
        // dragged.
        edge->CalBox();
    }

    PasteState state_;
    ComPtr<IQnPointTool> pointTool_;
    ComPtr<IQnAngleTool> angleTool_;
    ComPtr<IQnDbEntity> edges_[4];
    ComPtr<IQnAngleHelper> angleHelper_;
    ComPtr<IDataObject> dataObject_;
    // An identity matrix until the first drawing, so an Erase that comes before any Draw still has
    // a valid transform.
    double previewTransform_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    LONG m_nStep = 0;
    // Decides who owns the pending entity: once true it belongs to the drawing, and neither Finish
    // nor the destructor releases it.
    bool placed_ = false;
    LONG fast_ = 0;
    LONG baseTranslated_ = 0;
    LONG reserved_ = 0;
    LONG notRegionFill_ = 1;
    LONG notAsBlock_ = 1;
};

QN_OBJECT_CREATOR(CQnEditPaste)
