// The paste variants of their own menu entries: paste as block, paste at the original
// coordinates and fast paste start the paste engine ("QN_DFT_paste") as a service with
// the init parameters that choose the variant, and end quietly once it has ended.
#include "framework/command_impl.h"
#include "framework/kernel_objects.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"

namespace {

constexpr const wchar_t* kPasteKey = L"QN_DFT_paste";

// Starts the engine with the variant's parameters; the service (borrowed), null when it
// cannot be started.
IQnCommand* StartPaste(CQnCmdImplSeries& command, WPARAM w, const VARIANT& v) {
    IQnCommand* service = command.RegService(kPasteKey);
    if (service) service->SetInitParam(nullptr, w, 0, v);
    return service;
}

// Paste as block: the engine's option 6024 starts at 1. The launcher's own state stream
// mirrors the engine's first four values (its second value always 1).
class CQnEditPasteBlock : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnEditPasteBlock, IQnDragObj)

    Qarn::ERR OnExecute() override {
        if (m_nStep == 0) {
            qn::Variant empty;
            StartPaste(*this, 1, *empty);
            m_nStep = 1;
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
class CQnEditPasteOrignalCoord : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnEditPasteOrignalCoord, IQnDragObj)

    Qarn::ERR OnExecute() override {
        if (m_nStep == 0) {
            qn::Variant text = qn::Variant::FromString(L"");
            service_ = StartPaste(*this, 0, *text);
            if (!service_) {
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
class CQnEditPastFast : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    QN_COMMAND_MAP(CQnEditPastFast)

    Qarn::ERR OnExecute() override {
        if (m_nStep == 0) {
            qn::Variant one = qn::Variant::FromLong(1);
            if (!StartPaste(*this, 0, *one)) {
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
