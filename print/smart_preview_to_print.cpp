// CQnSmartPreviewToPrint: prints, after a smart-plot preview, every frame the print
// manager keeps: one job per frame restricted to its window (each to its own output file
// with a virtual printer), or one combined job when the option is on and the printer is
// the PDF virtual printer.
#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "print/print_manager_access.h"
#include "print/print_run.h"
#include "print/smart_plot_frames.h"
#include "qn/comtypes.h"

namespace qn::print {

class CQnSmartPreviewToPrint : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    // The frames of the finished run are forgotten with the object.
    void FinalRelease() {
        if (auto pm = GetPrintManagerInterface()) StoreFramesInPrintManager(pm, {});
    }

    Qarn::ERR OnExecute() override {
        if (m_nStep != 0) return Qarn::ERR_OK;
        m_nStep = 1;
        auto pm = GetPrintManagerInterface();
        std::vector<FrameRect> frames;
        if (!pm || LoadFramesFromPrintManager(pm, frames) != S_OK) {
            // No frames array, a count that is not a multiple of 4, or not VT_R8.
            FinishCommand(0, -1);
            return Qarn::ERR_OK;
        }
        IQnDbDraft* draft = GetDbDraft();
        pm->PutSmartPreviewState(-1);
        if (IsCombinedPdfJob(pm)) {
            pm->PutDataBase(GetDataBase());
            ComPtr<IQnDbObjColl> sheets = CurrentSheetTimes(draft, frames.size());
            pm->PutSheetColl(sheets);
            pm->PutMode(2);
            qn::Variant carried = qn::Variant::FromUnknown(sheets.Get());
            if (ComPtr<IQnMessage> print = GenMessage(kMsgPrint, 0, 0, nullptr, carried.Get())) {
                LONG result = 1;
                SendMessageOut(print, nullptr, &result);
            }
        } else {
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const FrameRect& f = frames[i];
                // A name part that is not a plain file name is refused: nothing is written.
                SendWindowJob(*this, pm, CurrentSheetTimes(draft, 1), f.minX, f.minY, f.maxX, f.maxY,
                              [&] { return AskOutputFileName(pm, static_cast<int>(i) + 1); });
            }
        }
        pm->PutSmartPreviewState(0);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

private:
    static constexpr LONG kMsgPrint = 2074;

    LONG m_nStep = 0;
};

}  // namespace qn::print

using qn::print::CQnSmartPreviewToPrint;
QN_OBJECT_CREATOR(CQnSmartPreviewToPrint)
