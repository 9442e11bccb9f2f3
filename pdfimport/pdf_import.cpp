/*
 * Runs the import command as a state machine: OnExecute dispatches on m_nStep, from the file
 * choice and options dialog through the engine's conversion of a page to the picked insertion
 * point. StepConvert fills m_pResult; PlaceAndAdvance passes it to ConvertPdfPage, takes the page
 * off m_dlg.m_aChosenPages and makes an engine for the next one. With picking on, control goes
 * back to the framework after each conversion and returns through StepPicked; otherwise
 * StepConvert loops, with m_fXOffset moving the pages apart. Draw must run before Erase, which
 * reuses its m_aPreviewMatrix.
 */
#include "pdf_import.h"

#include <cmath>
#include <cstring>
#include <cwctype>

#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/config.h"
#include "qn/os/paths.h"
#include "qn/ui/service.h"
#include "qn/ui/winconst.h"

namespace qn::pdfimport {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Exactly 1 counts as on; any other number gives VARIANT_FALSE. An int option cannot be passed on
// as it is, because VARIANT_TRUE is -1.
VARIANT_BOOL Vb(int on) { return on == 1 ? VARIANT_TRUE : VARIANT_FALSE; }
}  // namespace

CQnPDFImport::CQnPDFImport() { CommandCtor(*this); }

CQnPDFImport::~CQnPDFImport() = default;

HRESULT CQnPDFImport::FinalConstruct() {
    MakeEngine();
    m_nPagesLeft = 0;
    m_fXOffset = 0;
    m_nCurrentPage = 0;
    GUID id{};
    CoCreateGuid(&id);
    // StringFromGUID2 needs 39 characters including the terminator, so 64 is enough.
    OLECHAR text[64] = {};
    StringFromGUID2(id, text, 64);
    m_bstrCombineType = qn::Bstr(text);
    return S_OK;
}

// The result is not checked here: StepConvert tests the engine it queries and ends the command
// when there is none.
void CQnPDFImport::MakeEngine() {
    m_pEngine = nullptr;
    CreatePdfImportEngine(CLSID_QnPdfImportEngine, &m_pEngine);
}

Qarn::ERR CQnPDFImport::OnExecute() {
    AppResourcesGuard guard;
    switch (m_nStep) {
        case 0: return StepStart();
        case 1: return StepConvert();
        case 2: return StepPicked();
        default: return EndWithDrag();
    }
}

// The drag object is unregistered before the command finishes. The test lets this run as well when
// no page ever reached the picking step.
Qarn::ERR CQnPDFImport::EndWithDrag() {
    if (m_pDragObj) {
        UnregisterDragObject(m_pDragObj);
        m_pDragObj = nullptr;
    }
    FinishCommand(0, -1);
    return Qarn::ERR_OK;
}

void CQnPDFImport::ExchangeOptions(bool toDialog) {
    // Pairs each int option of the command with its twin in the dialog, so both directions share
    // one table and a new int option needs one new entry.
    const std::pair<int*, int*> flags[] = {
        {&m_nPickPoint, &m_dlg.m_nPickPoint}, {&m_nOptionA, &m_dlg.m_nOptionA},       {&m_nOptionB, &m_dlg.m_nOptionB},
        {&m_nOptionC, &m_dlg.m_nOptionC},     {&m_nOptionD, &m_dlg.m_nOptionD},       {&m_nOptionE, &m_dlg.m_nOptionE},
        {&m_nAsBlock, &m_dlg.m_nAsBlock},     {&m_nJoinCurves, &m_dlg.m_nJoinCurves}, {&m_nOptionG, &m_dlg.m_nOptionG},
        {&m_nMergeDashes, &m_dlg.m_nMergeDashes}, {&m_nOutputChoice, &m_dlg.m_nOutputChoice}};
    for (const auto& [mine, shown] : flags) (toDialog ? *shown : *mine) = toDialog ? *mine : *shown;
    if (toDialog) {
        m_dlg.m_fRotation = m_fRotation;
        m_dlg.m_fScale = m_fScale;
    } else {
        m_fRotation = m_dlg.m_fRotation;
        // The command keeps the scale as a float, so the dialog's value is narrowed on the way
        // back.
        m_fScale = static_cast<float>(m_dlg.m_fScale);
    }
}

Qarn::ERR CQnPDFImport::StepStart() {
    qn::ui::FileRequest request;
    request.open = true;
    request.defaultExt = L"pdf(*.pdf)|*.pdf";
    request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    request.filter = L"PDF File(*.pdf)|*.pdf||";
    request.title = qn::ui::LoadResString(kStrPdfImportTitle);
    qn::ui::FileResult chosen;
    if (!qn::ui::ChooseFile(request, &chosen) || chosen.paths.empty()) {
        FinishCommand(0, -1);
        return static_cast<Qarn::ERR>(2);
    }
    const std::wstring path = chosen.paths.front();
    std::wstring ext = qn::os::PathFindExtensionW(path);
    // Upper-casing the extension lets ".pdf" and ".Pdf" pass the comparison with ".PDF" below.
    for (auto& c : ext) c = static_cast<wchar_t>(std::towupper(c));
    if (path.empty() || !qn::os::PathFileExistsW(path) || ext != L".PDF") {
        qn::ui::MessageBoxById(kStrNotPdfFile, MB_OK);
        FinishCommand(0, -1);
        return static_cast<Qarn::ERR>(2);
    }
    // Set before DoModal so that the dialog has the file while it is open; StepConvert later reads
    // the path from the same member.
    m_dlg.m_strPath = path;
    ExchangeOptions(true);
    if (m_dlg.DoModal() != IDOK) {
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    PromptComment(kStrImportingPages, 1, 1);
    // Options come back only after OK, so a cancelled dialog leaves the command's own values
    // untouched.
    ExchangeOptions(false);
    m_nStep = 1;
    return StepConvert();
}

// Converts pages one after another (a loop, not nested calls) until a page waits for its
// insertion point, the pages run out, or the engine fails.
Qarn::ERR CQnPDFImport::StepConvert() {
    for (;;) {
        // Queried again on each pass, because PlaceAndAdvance has replaced the engine since the
        // last page.
        auto engine = QueryTo<IQnPdfImportEngine>(m_pEngine.Get());
        if (!engine) {
            FinishCommand(0, -1);
            return Qarn::ERR_OK;
        }
        qn::Bstr path;
        if (!m_dlg.m_strPath.empty()) path = qn::Bstr(m_dlg.m_strPath);
        engine->put_FilePath(path.Get());
        engine->put_TargetDatabase(GetDataBase());
        engine->put_ModeSwitch(-1);
        // The front of the list is the current page until PlaceAndAdvance erases it: with pages 3
        // and 5 chosen, the first pass converts 3 and the second 5. An empty list keeps the 0 from
        // FinalConstruct and gives a single pass.
        if (!m_dlg.m_aChosenPages.empty()) m_nCurrentPage = m_dlg.m_aChosenPages.front();
        engine->put_Page(m_nCurrentPage);
        engine->put_Vectors(Vb(m_nOptionA));
        engine->put_ArcFitting(Vb(m_nOptionB));
        engine->put_Fills(Vb(m_nOptionC));
        engine->put_Text(Vb(m_nOptionD));
        engine->put_Images(Vb(m_nOptionE));
        engine->put_JoinCurves(Vb(m_nJoinCurves));
        engine->put_LineWidths(Vb(m_nOptionG));
        engine->put_MergeDashes(Vb(m_nMergeDashes));
        engine->put_ColourMode(m_nOutputChoice);

        // The view's background: the coordinate-system icon settings' background colour of
        // the current space (a colour not set there counts as white, the views' own).
        LONG flag = -1;
        // The flag becomes 0 in model space and 1 on another paper; it stays -1 when there is no
        // draft or current paper, and the test below treats that like 1.
        if (IQnDbDraft* draft = GetDbDraft()) {
            ComPtr<IQnDbPaper> sheet, model;
            if (SUCCEEDED(draft->GetCurPaper(&sheet)) && sheet) {
                draft->GetModelPaper(&model);
                flag = sheet.Get() == model.Get() ? 0 : 1;
            }
        }
        LONG colour = 0xFFFFFF;
        if (auto icon = FindTemplateConfiguration<IQnCfgUcsIcon>()) {
            LONG value = 0;
            if (icon->GetValue(qn::Bstr(flag != 0 ? L"FirstBackgroundColor" : L"SecondBackgroundColor").Get(), &value) == S_OK)
                colour = value;
        }
        // The mask ignores the top byte. Only full white is reported to the engine; 0xFEFFFF, for
        // example, is not.
        if ((colour & 0xFFFFFF) == 0xFFFFFF) engine->put_WhiteBackground(0xFFFFFF);

        LONG ready = 0;
        // Two conditions must hold: the call succeeds and it sets a nonzero ready value.
        if (FAILED(engine->Convert(&ready)) || !ready) {
            FinishCommand(0, -1);
            return Qarn::ERR_OK;
        }
        // The page size feeds both the outline drawn during picking and the offset step in
        // PlaceAndAdvance.
        engine->get_PageHeight(&m_fPageHeight);
        engine->get_PageWidth(&m_fPageWidth);
        for (auto& r : m_pResult) r = nullptr;
        // The slots have fixed meanings that ConvertPdfPage depends on: 0 entities, 1 fills, 2
        // image definitions, 3 curves, 4 arcs, 5 text styles, 6 layers.
        engine->get_Entities(&m_pResult[0]);
        engine->get_ImageDefinitions(&m_pResult[2]);
        engine->get_Fills(&m_pResult[1]);
        engine->get_Arcs(&m_pResult[4]);
        engine->get_Curves(&m_pResult[3]);
        engine->get_TextStyles(&m_pResult[5]);
        engine->get_Layers(&m_pResult[6]);

        // Picking cannot finish inside this call: step 2 is set and control returns, so that the
        // next OnExecute lands in StepPicked with the results still held.
        if (m_nPickPoint == 1) {
            Redraw(0);
            m_nStep = 2;
            m_pPointTool = nullptr;
            m_pPointTool = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
            // Registered once and kept for the following pages; EndWithDrag unregisters it.
            if (!m_pDragObj) {
                m_pDragObj = QueryTo<IQnDragObj>(GetUnknown());
                if (m_pDragObj) RegisterDragObject(m_pDragObj);
            }
            PromptComment(kStrInsertionPoint, 1, 1);
            return Qarn::ERR_OK;
        }
        if (!PlaceAndAdvance()) {
            FinishCommand(0, -1);
            return Qarn::ERR_OK;
        }
    }
}

Qarn::ERR CQnPDFImport::StepPicked() {
    // Calls for any other message leave the step as it is and keep waiting.
    if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
    LONG state = QNEXESTATE_END_NORMAL;
    if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&state);
    // Escape or an interrupt drops the current page and those after it. Pages placed before stay,
    // since each had its own transaction.
    if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) {
        EndWithDrag();
        PromptComment(L"", 1, 1);
        return Qarn::ERR_OK;
    }
    m_pCursorPoint = nullptr;
    if (m_pPointTool) m_pPointTool->GetPoint(&m_pCursorPoint);
    if (!PlaceAndAdvance()) {
        PromptComment(L"", 1, 1);
        return EndWithDrag();
    }
    if (IQnCmdContext* context = GetCmdContext()) context->InvalidatePolarBase();
    return StepConvert();
}

bool CQnPDFImport::PlaceAndAdvance() {
    bool empty = true;
    // Text styles and layers (5 and 6) do not count, so a page with nothing else is reported as
    // empty. A null collection keeps the preset VARIANT_TRUE and counts as empty too.
    for (int i : {0, 2, 1, 3, 4}) {
        VARIANT_BOOL e = VARIANT_TRUE;
        if (m_pResult[i]) m_pResult[i]->IsEmpty(&e);
        if (e != VARIANT_TRUE) empty = false;
    }
    if (empty) qn::ui::MessageBoxById(kStrPageEmpty, MB_OK);
    else ConvertPdfPage();

    if (!m_dlg.m_aChosenPages.empty()) m_dlg.m_aChosenPages.erase(m_dlg.m_aChosenPages.begin());
    m_nPagesLeft = static_cast<int>(m_dlg.m_aChosenPages.size());
    // The offset grows for an empty page as well, which leaves its place free. A page 210 wide at
    // scale 2 moves the next one by 420.
    m_fXOffset = m_fXOffset + m_fPageWidth * m_fScale;
    // The engine may be released only after ConvertPdfPage, which still asks it for the page
    // rotation.
    m_pEngine = nullptr;
    for (auto& r : m_pResult) r = nullptr;
    if (m_nPagesLeft == 0) return false;
    MakeEngine();
    m_nStep = 1;
    return true;
}

// Writes ten int options, rotation, scale and the output choice, 4 bytes each and without tags.
// OnLoadState relies on this order, so both must change together.
Qarn::ERR CQnPDFImport::OnSaveState(IStream* stream) {
    if (!stream) return Qarn::ERR_OK;
    auto put = [&](const void* v) { stream->Write(v, 4, nullptr); };
    for (const int* v : {&m_nOptionA, &m_nOptionB, &m_nOptionC, &m_nOptionD, &m_nOptionE, &m_nAsBlock, &m_nJoinCurves,
                         &m_nOptionG, &m_nMergeDashes, &m_nPickPoint})
        put(v);
    put(&m_fRotation);
    put(&m_fScale);
    put(&m_nOutputChoice);
    return Qarn::ERR_OK;
}

Qarn::ERR CQnPDFImport::OnLoadState(IStream* stream) {
    if (!stream) return Qarn::ERR_OK;
    // Thirteen 4-byte values; a short or damaged stream leaves the values it did not
    // hold (or those out of range) as they are.
    auto get = [&](void* v) {
        unsigned char bytes[4];
        ULONG read = 0;
        // Read can succeed with fewer bytes than asked for, so the count is tested too.
        if (FAILED(stream->Read(bytes, 4, &read)) || read != 4) return false;
        std::memcpy(v, bytes, 4);
        return true;
    };
    // All thirteen values are read before a member changes: a stream that ends after the twelfth
    // alters nothing.
    int ints[13] = {};
    for (int i = 0; i < 13; ++i)
        if (!get(&ints[i])) return Qarn::ERR_OK;
    int* flags[] = {&m_nOptionA, &m_nOptionB, &m_nOptionC, &m_nOptionD, &m_nOptionE, &m_nAsBlock, &m_nJoinCurves,
                    &m_nOptionG, &m_nMergeDashes, &m_nPickPoint};
    for (int i = 0; i < 10; ++i)
        if (ints[i] == 0 || ints[i] == 1) *flags[i] = ints[i];
    float rotation = 0, scale = 0;
    // The ints hold the raw bits of the floats, so they are copied, not converted: 1.0f is stored
    // as 0x3F800000, which as a number would be 1065353216.
    std::memcpy(&rotation, &ints[10], 4);
    std::memcpy(&scale, &ints[11], 4);
    if (std::isfinite(rotation)) m_fRotation = rotation;
    // A scale of zero or below would collapse or mirror the page, so the current one is kept.
    if (std::isfinite(scale) && scale > 0) m_fScale = scale;
    if (ints[12] == 0 || ints[12] == 1) m_nOutputChoice = ints[12];
    return Qarn::ERR_OK;
}

// Draws the rectangle from (0, 0) to (width, height) in page units; the caller's matrix supplies
// place, angle and scale.
void CQnPDFImport::DrawPdfImportPageOutline(IQnGiDevice* device) {
    const double w = m_fPageWidth, h = m_fPageHeight;
    device->DrawLine(0, 0, w, 0);
    device->DrawLine(w, 0, w, h);
    device->DrawLine(w, h, 0, h);
    device->DrawLine(0, h, 0, 0);
}

HRESULT CQnPDFImport::Draw(IQnGiDevice* device) {
    if (!device) return E_POINTER;
    double x = 0, y = 0, z = 0;
    if (m_nPickPoint == 1) {
        m_pCursorPoint = nullptr;
        if (m_pPointTool) m_pPointTool->GetPoint(&m_pCursorPoint);
        if (m_pCursorPoint) m_pCursorPoint->GetXYZ(&x, &y, &z);
    }
    device->PushTransMatrix();
    device->AddTranslate(x, y, 0);
    // The option is in degrees and is turned into radians before the coordinate system's angle is
    // added: 90 gives about 1.5708.
    device->AddRotate(kPi * m_fRotation / 180.0 + GetCurrentUcsAngle());
    device->AddScale(m_fScale, m_fScale, 1.0);
    // Kept for Erase, because the cursor has moved on by then and the matrix could not be worked
    // out again.
    device->GetTransMatrix(m_aPreviewMatrix);
    DrawPdfImportPageOutline(device);
    device->PopTransMatrix();
    return S_OK;
}

// Repeats the outline with the matrix stored by the last Draw, so it covers exactly the same
// lines.
HRESULT CQnPDFImport::Erase(IQnGiDevice* device) {
    if (!device) return E_POINTER;
    device->PushTransMatrix();
    device->SetTransMatrix(m_aPreviewMatrix);
    DrawPdfImportPageOutline(device);
    device->PopTransMatrix();
    return S_OK;
}

}  // namespace qn::pdfimport

using qn::pdfimport::CQnPDFImport;
QN_OBJECT_CREATOR(CQnPDFImport)
