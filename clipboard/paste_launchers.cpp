// The paste variants of their own menu entries: paste as block, paste at the original
// coordinates and fast paste start the paste engine ("QN_DFT_paste") as a service with
// the init parameters that choose the variant, and end quietly once it has ended.
#include "framework/command_impl.h"
#include "framework/kernel_objects.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"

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

}  // namespace

QN_OBJECT_CREATOR(CQnEditPasteBlock)
QN_OBJECT_CREATOR(CQnEditPasteOrignalCoord)
QN_OBJECT_CREATOR(CQnEditPastFast)
