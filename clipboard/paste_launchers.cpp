// The paste variants of their own menu entries: paste as block, paste at the original
// coordinates and fast paste start the paste engine ("QN_DFT_paste") as a service with
// the init parameters that choose the variant, and end quietly once it has ended.
#include <cwctype>

#include "clipboard/paste_content.h"
#include "clipboard/paste_placement.h"
#include "framework/command_impl.h"
#include "framework/kernel_objects.h"
#include "framework/resource_guard.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/frame/ole.h"
#include "qn/os/dataobject.h"
#include "qn/os/paths.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace {

constexpr const wchar_t* kPasteKey = L"QN_DFT_paste";

// A launcher: its OnServiceStart hands the engine the variant's parameters before the
// engine starts (the framework starts a service inside RegService, so parameters set
// after it would come too late for the engine's first step).
template <class Base>
class PasteLauncher : public Base {
protected:
    // Starts the engine; the service (borrowed), null when it cannot be started.
    IQnCommand* StartPaste(WPARAM w, const VARIANT& v) {
        w_ = w;
        v_ = qn::Variant();
        VariantCopy(v_.Get(), &v);
        return this->RegService(kPasteKey);
    }
    Qarn::ERR OnServiceStart(IQnCommand* service) override {
        if (service) service->SetInitParam(nullptr, w_, 0, *v_);
        return Qarn::ERR_OK;
    }

    // Whether the service has ended already (it may end inside its own start).
    static bool Ended(IQnCommand* service) {
        LONG state = QNEXESTATE_RUNNING;
        if (service) service->GetExecuteState(&state);
        return state != QNEXESTATE_RUNNING;
    }

private:
    WPARAM w_ = 0;
    qn::Variant v_;
};

// Paste as block: the engine's option 6024 starts at 1. The launcher's own state stream
// mirrors the engine's first four values (its second value always 1).
class CQnEditPasteBlock : public PasteLauncher<IQnDftCommandImpl<CQnCmdImplStd>>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnEditPasteBlock, IQnDragObj)

    Qarn::ERR OnExecute() override {
        if (m_nStep == 0) {
            qn::Variant empty;
            IQnCommand* service = StartPaste(1, *empty);
            m_nStep = 1;
            if (service && Ended(service)) FinishCommand(0, -1);
            return Qarn::ERR_OK;
        }
        // Ends once the engine has: it is the child service, so its end comes first.
        if (m_nStep == 1 && GetMsgState() == QNMSGSTATE_SERVICE_END) FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnLoadState(IStream* stream) override {
        if (!stream) return Qarn::ERR_OK;
        ULONG got = 0;
        stream->Read(&regionFill_, 4, &got);
        stream->Read(&asBlock_, 4, &got);
        stream->Read(&blockFollows_, 4, &got);
        stream->Read(&scale_, 8, &got);
        asBlock_ = 1;
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnSaveState(IStream* stream) override {
        if (!stream) return Qarn::ERR_OK;
        ULONG written = 0;
        stream->Write(&regionFill_, 4, &written);
        stream->Write(&asBlock_, 4, &written);
        stream->Write(&blockFollows_, 4, &written);
        stream->Write(&scale_, 8, &written);
        return Qarn::ERR_OK;
    }
    // Never registered as a drag object: the engine draws the preview.
    HRESULT Draw(IQnGiDevice*) override { return S_OK; }
    HRESULT Erase(IQnGiDevice*) override { return S_OK; }

private:
    LONG m_nStep = 0;
    LONG regionFill_ = 0, asBlock_ = 1, blockFollows_ = 0;
    double scale_ = 1.0;
};

// Paste at the original coordinates: an empty (not null) string.
class CQnEditPasteOrignalCoord : public PasteLauncher<IQnDftCommandImpl<CQnCmdImplStd>>,
                                 public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnEditPasteOrignalCoord, IQnDragObj)

    Qarn::ERR OnExecute() override {
        if (m_nStep == 0) {
            qn::Variant text = qn::Variant::FromString(L"");
            service_ = StartPaste(0, *text);
            if (!service_ || Ended(service_)) {
                FinishCommand(0, -1);
                return Qarn::ERR_OK;
            }
            m_nStep = 1;
            return Qarn::ERR_OK;
        }
        if (m_nStep == 1 && GetMsgState() == QNMSGSTATE_SERVICE_END) FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnLoadState(IStream*) override { return Qarn::ERR_OK; }
    Qarn::ERR OnSaveState(IStream*) override { return Qarn::ERR_OK; }
    HRESULT Draw(IQnGiDevice*) override { return S_OK; }
    HRESULT Erase(IQnGiDevice*) override { return S_OK; }

private:
    LONG m_nStep = 0;
    ComPtr<IQnCommand> service_;
};

// Fast paste: the engine asks for the insertion point only.
class CQnEditPastFast : public PasteLauncher<IQnDftCommandImpl<CQnCmdImplStd>> {
public:
    QN_COMMAND_MAP(CQnEditPastFast)

    Qarn::ERR OnExecute() override {
        if (m_nStep == 0) {
            qn::Variant one = qn::Variant::FromLong(1);
            IQnCommand* service = StartPaste(0, *one);
            if (!service || Ended(service)) {
                FinishCommand(0, -1);
                return Qarn::ERR_OK;
            }
            m_nStep = 1;
            return Qarn::ERR_OK;
        }
        if (m_nStep == 1 && GetMsgState() == QNMSGSTATE_SERVICE_END) FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

private:
    LONG m_nStep = 0;
};


// Paste special: asks in the paste-special dialog which form of the clipboard is pasted.
// The application's own drawing goes through the paste engine (its point step, preview
// and merge); a text becomes a text entity (read as Unicode text, escaped as paste does);
// an object or a picture becomes an OLE entity the dialog's item fills. Text and OLE
// entities are placed at a picked point, their lower left corner there, in one undo step.
class CQnEditPasteSpecial : public PasteLauncher<IQnDftCommandImpl<CQnCmdImplStd>>,
                            public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnEditPasteSpecial, IQnDragObj)

    ~CQnEditPasteSpecial() override {
        if (!placed_) qn::clip::ReleasePendingEntity(state_);
    }
    HRESULT FinalConstruct() {
        for (auto& edge : edges_) CreateDbEntity(&edge);
        return S_OK;
    }

    Qarn::ERR OnExecute() override {
        Qarn::ERR result = Qarn::ERR_OK;
        const HRESULT hr = qn::ComGuard([&] {
            if (m_nStep == 0) result = PasteSpecialStart();
            else if (m_nStep == 1) PointStep();
            else if (m_nStep == 2 && GetMsgState() == QNMSGSTATE_SERVICE_END) Finish();
        });
        if (FAILED(hr) && IsRunning()) Finish();
        return result;
    }

    HRESULT Draw(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        return qn::ComGuard([&] { Preview(device); });
    }
    HRESULT Erase(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        return qn::ComGuard([&] {
            for (auto& edge : edges_)
                if (auto d = QueryTo<IQnDisplay>(edge.Get())) d->Drag(device);
        });
    }

private:
    static constexpr UINT kIdsTextFormat = 61591, kIdsPointPrompt = 5885, kIdsNotInserted = 6082;

    // A clipboard that offers only dropped drawing files (no embedded object) is pasted by
    // opening them, not here.
    static bool HasDroppedDrawingFiles() {
        COleDataObject data;
        if (!data.AttachClipboard()) return false;
        if (data.IsDataAvailable(static_cast<CLIPFORMAT>(RegisterClipboardFormatW(QN_CLIPFORMAT_EMBED_SOURCE))))
            return false;
        HGLOBAL drop = data.GetGlobalData(CF_HDROP);
        if (!drop) return false;
        bool found = false;
        const UINT count = DragQueryFileW(static_cast<HDROP>(drop), 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count && !found; ++i) {
            wchar_t path[260] = {};
            DragQueryFileW(static_cast<HDROP>(drop), i, path, 260);
            std::wstring ext = qn::os::PathFindExtensionW(path);
            for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
            found = ext == L".nqf" || ext == L".dxf" || ext == L".dwg";
        }
        GlobalFree(drop);
        return found;
    }

    Qarn::ERR PasteSpecialStart() {
        if (HasDroppedDrawingFiles()) return Finish();
        const auto native = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(QN_CLIPFORMAT_NATIVE));
        AppResourcesGuard resources;
        COlePasteSpecialDialog dlg(PSF_SELECTPASTE);
        dlg.AddFormat(native, TYMED_ISTORAGE, L"Drawing\nInserts the contents of the clipboard as drawing objects.",
                      FALSE, FALSE);
        const std::wstring text = qn::ui::LoadResString(kIdsTextFormat);
        dlg.AddFormat(CF_TEXT, TYMED_HGLOBAL, text + L"\nInserts the text of the clipboard as a drawing text.", FALSE,
                      FALSE);
        dlg.AddStandardFormats(TRUE);
        // The application's own drawings are pasted as a drawing, never as an object of it.
        dlg.SetExcludedClasses({CLSID_QnForeignDrawing});
        if (dlg.DoModal() != IDOK) return Finish();
        if (dlg.GetSelectedFormat() == native) {
            // The paste engine asks for the point (fast paste) and merges in one step.
            qn::Variant one = qn::Variant::FromLong(1);
            IQnCommand* service = StartPaste(0, *one);
            if (!service || Ended(service)) return Finish();
            m_nStep = 2;
            return Qarn::ERR_OK;
        }
        bool made = true;
        if (dlg.GetSelectedFormat() == CF_TEXT) {
            COleDataObject data;
            data.Attach(dlg.GetDataObject(), FALSE);
            // Unicode text (the data object gives it for 8-bit text too).
            HGLOBAL block = data.GetGlobalData(CF_UNICODETEXT);
            const std::wstring read = block ? qn::clip::ReadGlobalText(block) : std::wstring();
            if (block) GlobalFree(block);
            if (!read.empty()) made = SUCCEEDED(qn::clip::PasteText(state_, GetDbDraft(), qn::clip::TrimTrailingSpace(read), false));
        } else {
            made = qn::clip::CreatePendingOleItem(state_, Source(),
                                                  [&](IQnOleClientItem* item) { return dlg.CreateItem(item) != FALSE; });
        }
        if (!made) {
            qn::ui::MessageBoxById(kIdsNotInserted, MB_OK);
            Finish();
            return static_cast<Qarn::ERR>(2);
        }
        pointTool_ = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
        m_nStep = 1;
        PromptComment(kIdsPointPrompt, 1, 1);
        RegisterDragObject(QueryTo<IQnDragObj>(GetUnknown()).Get());
        return Qarn::ERR_OK;
    }

    void PointStep() {
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return;
        UnregisterDragObject(QueryTo<IQnDragObj>(GetUnknown()).Get());
        LONG s = QNEXESTATE_END_NORMAL;
        if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&s);
        if (s == QNEXESTATE_END_ESC || s == QNEXESTATE_END_INTERRUPT) {
            Finish();
            return;
        }
        ComPtr<IXYZ> p;
        if (pointTool_) pointTool_->GetPoint(&p);
        if (p) p->GetXYZ(&state_.insertion.x, &state_.insertion.y, &state_.insertion.z);
        if (qn::clip::RecordPastedEntity(*this, state_, GetDbDraft(), false) == S_OK) placed_ = true;
        ClearSelectionAndHighlights();
        Redraw(0);
        Finish();
    }

    // The rectangle of the pending entity with its lower left corner at the cursor.
    void Preview(IQnGiDevice* device) {
        double x = 0, y = 0, z = 0;
        ComPtr<IXYZ> p;
        if (pointTool_) pointTool_->GetPoint(&p);
        if (p) p->GetXYZ(&x, &y, &z);
        double w = state_.oleWidth, h = state_.oleHeight;
        if (auto entity = QueryTo<IQnDbEntity>(state_.pending.Get()); entity && QueryTo<IQnDbText>(entity.Get())) {
            ComPtr<IBox> box;
            entity->CalBox();
            double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
            if (SUCCEEDED(entity->GetBox(&box)) && box) {
                box->GetMinPosCoord(&lo[0], &lo[1], &lo[2]);
                box->GetMaxPosCoord(&hi[0], &hi[1], &hi[2]);
            }
            w = hi[0] >= lo[0] ? hi[0] - lo[0] : 0, h = hi[1] >= lo[1] ? hi[1] - lo[1] : 0;
        }
        const double ends[4][4] = {{x, y, x, y + h}, {x, y, x + w, y}, {x + w, y, x + w, y + h}, {x, y + h, x + w, y + h}};
        for (int i = 0; i < 4; ++i) {
            auto line = QueryTo<IQnPolyline>(edges_[i].Get());
            if (!line) continue;
            line->put_VertexCount(2);
            for (LONG k = 0; k < 2; ++k) {
                ComPtr<IXYZ> v;
                if (FAILED(CreateXYZ(&v)) || !v) break;
                v->PutXYZ(ends[i][2 * k], ends[i][2 * k + 1], 0);
                line->SetVertex(k, v);
            }
            if (auto d = QueryTo<IQnDisplay>(edges_[i].Get())) d->Drag(device);
        }
    }

    qn::clip::PasteSource Source() {
        qn::clip::PasteSource src;
        src.document = GetQnDocument();
        src.db = GetDbDraft();
        src.device = GetGiDevice();
        return src;
    }

    Qarn::ERR Finish() {
        UnregisterDragObject(QueryTo<IQnDragObj>(GetUnknown()).Get());
        if (placed_) state_.pending = nullptr;
        qn::clip::ReleasePendingEntity(state_);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

    LONG m_nStep = 0;
    qn::clip::PasteState state_;
    bool placed_ = false;
    ComPtr<IQnPointTool> pointTool_;
    ComPtr<IQnDbEntity> edges_[4];
};

}  // namespace

QN_OBJECT_CREATOR(CQnEditPasteBlock)
QN_OBJECT_CREATOR(CQnEditPasteOrignalCoord)
QN_OBJECT_CREATOR(CQnEditPastFast)
QN_OBJECT_CREATOR(CQnEditPasteSpecial)
