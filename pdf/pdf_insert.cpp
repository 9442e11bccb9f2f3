// The PDF insert command CQnPDFInsert: a PDF file chosen and checked, the insert dialog
// (pages, placement), the pages measured, then on screen whatever the dialog left open
// (insertion point, scale, angle) with an outline of the page following the cursor. Each
// page goes into the drawing as a definition (reused for the same file and page) and a
// reference, one transaction a page, all of one run sharing a combine type so that the
// run undoes as one step.
#include <cmath>
#include <numbers>
#include <string>

#include "framework/command_impl.h"
#include "images/image_helpers.h"
#include "module/class_creators.h"
#include "pdf/pdf_documents.h"
#include "pdf/pdf_insert_dlg.h"
#include "pdf/pdf_rules.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/pdf.h"
#include "qn/os/paths.h"

namespace qn::pdf {
namespace {

// Radians in one degree: m_dAngle is kept in degrees, while the device and the reference take
// radians, so 90 becomes pi/2.
constexpr double kDeg = std::numbers::pi / 180;
constexpr LONG kEditModeInBlock = 3;   // the drafting database's edit mode whose points are transformed

}  // namespace

// A state machine over m_nStep: 0 chooses the file and settings, 1 asks for the insertion point, 2
// for the scale, 3 for the angle. m_pages is the queue of pages still to place, its front being
// the current one. Draw and the steps share the point, scale and angle members: Draw follows the
// cursor with them, and a step fixes the value when its tool ends. The values left in them when a
// page's last question is answered are those PlacePage uses.
class CQnPDFInsert : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnPDFInsert, IQnDragObj)

    HRESULT FinalConstruct() {
        // One fresh GUID text for each command object, used as the combine type of its
        // transactions. The text takes 38 characters and a terminator, so 64 is enough, and
        // StringFromGUID2 returns 0 only when the buffer is too small.
        GUID g{};
        if (FAILED(CoCreateGuid(&g))) return E_FAIL;
        wchar_t text[64] = {};
        if (StringFromGUID2(g, text, 64) == 0) return E_FAIL;
        m_combineType = qn::Bstr(text);
        return m_combineType.Get() ? S_OK : E_OUTOFMEMORY;
    }

    // Called again while a tool runs. StartLength and StartAngle move m_nStep on, so the next call
    // lands in the step that reads the tool just started.
    Qarn::ERR OnExecute() override {
        switch (m_nStep) {
            case 0: return StepChoose();
            case 1: return StepPoint();
            case 2: return StepScale();
            case 3: return StepAngle();
            default: return End(true);
        }
    }

    Qarn::ERR OnLoadState(IStream* stream) override {
        if (!stream) return Qarn::ERR_OK;
        std::uint8_t bytes[kInsertStateBytes] = {};
        // Starts at 0, so a read that delivers nothing is decoded as an empty state.
        ULONG got = 0;
        stream->Read(bytes, sizeof bytes, &got);
        // A state that is short or makes no sense (NaN, a scale of 0) keeps the defaults.
        if (auto s = DecodeInsertState(bytes, got)) {
            m_nPointOnScreen = s->pointOnScreen;
            m_nScaleOnScreen = s->scaleOnScreen;
            m_nAngleOnScreen = s->angleOnScreen;
            m_x = s->x, m_y = s->y;
            m_dScale = s->scale;
            m_dAngle = s->angle;
        }
        return Qarn::ERR_OK;
    }

    Qarn::ERR OnSaveState(IStream* stream) override {
        if (!stream) return Qarn::ERR_OK;
        InsertState s;
        s.pointOnScreen = m_nPointOnScreen ? 1 : 0;
        s.scaleOnScreen = m_nScaleOnScreen ? 1 : 0;
        s.angleOnScreen = m_nAngleOnScreen ? 1 : 0;
        s.x = m_x, s.y = m_y;
        // A typed point of edit mode 3 was transformed: the state keeps what was typed.
        LONG mode = 0;
        if (IQnDbDraft* d = GetDbDraft()) d->get_EditMode(&mode);
        if (!m_nPointOnScreen && mode == kEditModeInBlock) s.x = m_dlg.m_dX, s.y = m_dlg.m_dY;
        // The same kind of values that loading would refuse are replaced before they are written:
        // a scale that is not finite or not above 0 becomes kTrueScale, and an angle that is not
        // finite becomes 0.
        s.scale = std::isfinite(m_dScale) && m_dScale > 0 ? m_dScale : kTrueScale;
        s.angle = std::isfinite(m_dAngle) ? m_dAngle : 0;
        // Comes after the typed point was put in, so that both sources are tested. One bad
        // coordinate resets both, since half a point is of no use.
        if (!std::isfinite(s.x) || !std::isfinite(s.y)) s.x = s.y = 0;
        const auto bytes = EncodeInsertState(s);
        ULONG written = 0;
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        return Qarn::ERR_OK;
    }

    // The outline of the page where the cursor puts it.
    HRESULT Draw(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        return qn::ComGuard([&] {
            m_cursor = nullptr;
            if (m_nStep == 1 && m_pLengthTool) {
                m_pLengthTool->GetCurrentPoint(&m_cursor);
                if (m_cursor) {
                    ReadXY(m_cursor, &m_x, &m_y);
                    // The second point starts on the insertion point, so the line drawn first in
                    // the scale step has no length.
                    m_secondX = m_x, m_secondY = m_y;
                }
            } else if (m_nStep == 2 && m_pLengthTool) {
                m_pLengthTool->GetCurrentPoint(&m_cursor);
                if (m_cursor) {
                    ReadXY(m_cursor, &m_secondX, &m_secondY);
                    // With the insertion point at (2, 3) and the cursor at (5, 7) the distance is
                    // 5, which is set against the page width in inches. When no scale comes of it,
                    // as with the cursor on the insertion point, the last good one stays.
                    if (auto s = ScaleFromDistance(std::hypot(m_secondX - m_x, m_secondY - m_y), FirstWidth()))
                        m_dScale = *s;
                }
                // A line from the insertion point to the cursor shows the distance being measured.
                // Erase repeats it from the same four members.
                device->DrawLine(m_secondX, m_secondY, m_x, m_y);
            } else if (m_nStep == 3 && m_pAngleTool) {
                m_pAngleTool->GetCurrentPoint(&m_cursor);
                double px = 0, py = 0;
                if (m_cursor) {
                    ReadXY(m_cursor, &px, &py);
                    m_dAngle = AngleDegreesTo(m_x, m_y, px, py);
                }
            }
            // DrawOutline works in page inches from (0, 0), so this matrix puts the page's origin
            // corner on the insertion point. The rotation is the same sum that PlacePage gives the
            // reference, which keeps the outline and the placed page in agreement.
            device->PushTransMatrix();
            device->AddTranslate(m_x, m_y, 0);
            device->AddRotate(m_dAngle * kDeg + GetCurrentUcsAngle());
            device->AddScale(m_dScale, m_dScale, 1.0);
            // Kept for Erase, which has to hit exactly the lines drawn now.
            device->GetTransMatrix(m_preview);
            DrawOutline(device);
            device->PopTransMatrix();
        });
    }

    // Goes over the lines of the last Draw again. It takes the matrix kept there instead of
    // building one, because the point, scale or angle may have changed since.
    HRESULT Erase(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        if (m_nStep == 2) device->DrawLine(m_secondX, m_secondY, m_x, m_y);
        device->PushTransMatrix();
        device->SetTransMatrix(m_preview);
        DrawOutline(device);
        device->PopTransMatrix();
        return S_OK;
    }

private:
    static void ReadXY(IXYZ* p, double* x, double* y) {
        double z = 0;
        p->GetXYZ(x, y, &z);
    }
    // Width in inches of the page to be placed next. It is also copied to m_pageWidth, which
    // answers once the queue is empty.
    double FirstWidth() {
        if (!m_pages.empty()) m_pageWidth = m_pages.front().width;
        return m_pageWidth;
    }
    // Draws the four sides of the front page's box. The size is remembered in the members, so an
    // outline can still be drawn after the last page has left m_pages.
    void DrawOutline(IQnGiDevice* d) {
        double w = m_pageWidth, h = m_pageHeight;
        if (!m_pages.empty()) {
            w = m_pageWidth = m_pages.front().width;
            h = m_pageHeight = m_pages.front().height;
        }
        d->DrawLine(0, 0, w, 0);
        d->DrawLine(w, 0, w, h);
        d->DrawLine(w, h, 0, h);
        d->DrawLine(0, h, 0, 0);
    }

    // Ends the command: the drag object goes; redraws when asked.
    Qarn::ERR End(bool redraw) {
        if (m_pDrag) {
            UnregisterDragObject(m_pDrag);
            m_pDrag = nullptr;
        }
        m_pLengthTool = nullptr;
        m_pAngleTool = nullptr;
        if (redraw) Redraw(0);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    Qarn::ERR Cancelled() {
        PromptComment(L"", 1, 1);
        return End(true);
    }
    // Any earlier registration is taken back first, so that the command is never registered twice.
    void RegisterDrag() {
        if (m_pDrag) UnregisterDragObject(m_pDrag);
        m_pDrag = QueryTo<IQnDragObj>(GetUnknown());
        if (m_pDrag) RegisterDragObject(m_pDrag);
    }

    // Starts the length tool for a point (scale false) or for a scale (scale true). For a scale
    // the insertion point becomes the tool's base point, so m_x and m_y must be final by then.
    // m_nStep changes last, so a tool that does not start leaves the step as it was, and callers
    // end the command on false.
    bool StartLength(UINT prompt, LONG step, bool scale) {
        m_pLengthTool = nullptr;
        m_pLengthTool = QueryTo<IQnLengthTool>(RegService(L"QN_DFT_LengthTool"));
        if (!m_pLengthTool) return false;
        m_pLengthTool->SetSwitch1(0);
        if (scale) {
            m_pLengthTool->SetSwitch3(0);
            m_pLengthTool->SetSwitch2(0);
            ComPtr<IXYZ> base;
            if (SUCCEEDED(CreateXYZ(&base))) {
                base->PutXYZ(m_x, m_y, 0);
                m_pLengthTool->SetBasePoint(base);
            }
        }
        PromptComment(prompt, 1, 1);
        m_nStep = step;
        return true;
    }
    // The counterpart of StartLength for step 3, measuring around the insertion point. The length
    // tool is released first, since the two steps do not share a tool.
    bool StartAngle() {
        m_pLengthTool = nullptr;
        m_pAngleTool = QueryTo<IQnAngleTool>(RegService(L"QN_DFT_AngleTool"));
        if (!m_pAngleTool) return false;
        ComPtr<IXYZ> base;
        if (SUCCEEDED(CreateXYZ(&base))) {
            base->PutXYZ(m_x, m_y, 0);
            m_pAngleTool->SetBasePoint(base);
        }
        PromptComment(kStrAngle, 1, 1);
        m_nStep = 3;
        return true;
    }
    // The next page's insertion point, or the end when no page is left.
    Qarn::ERR NextPageOrEnd() {
        if (m_pages.empty()) return End(true);
        if (!StartLength(kStrInsertPoint, 1, false)) return End(true);
        return Qarn::ERR_OK;
    }
    // Whether the service that just ended was ended by Esc (or an interrupt).
    bool ServiceCancelled() {
        // Without a current service the answer is a normal end, so the step goes on with what it
        // has.
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&state);
        return state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT;
    }

    // --- step 0 ---------------------------------------------------------------------------
    Qarn::ERR StepChoose() {
        // The messages and the dialog of this step take their texts from the application's
        // resources, so the guard has to last for the whole step.
        AppResourcesGuard guard;
        ClearSelectionAndHighlights();
        IQnDbDraft* draft = GetDbDraft();
        if (!draft) return End(false);
        // Cleared first, as the address of the pointer is handed out for a new reference. The
        // manager is kept for the whole run: the dialog uses it, and so does each PlacePage.
        m_pManager = nullptr;
        draft->GetPdfDefMgr(&m_pManager);
        if (!m_pManager) return End(false);

        std::wstring path = ChoosePdfFile();
        if (path.empty()) return End(false);
        if (!IsExistingPdfFile(path)) {
            qn::ui::MessageBoxById(kStrNotPdf, MB_OK);
            return End(false);
        }
        // A file that does not open brings the file choice back, until one opens or the choice
        // comes back empty, which ends the command.
        while (!CheckPdfFileOpens(path)) {
            path = ChoosePdfFile();
            if (path.empty()) return End(false);
        }

        // The dialog starts from the members, that is, from the loaded state or the defaults, and
        // they are read back only after OK. A cancelled dialog therefore leaves the remembered
        // settings unchanged.
        m_dlg.m_bPointOnScreen = m_nPointOnScreen;
        m_dlg.m_bScaleOnScreen = m_nScaleOnScreen;
        m_dlg.m_bAngleOnScreen = m_nAngleOnScreen;
        m_dlg.m_dX = m_x;
        m_dlg.m_dY = m_y;
        m_dlg.m_dScale = m_dScale;
        m_dlg.m_dAngle = m_dAngle;
        m_dlg.m_strCurrentPath = path;
        m_dlg.m_strStoredPath = path;
        m_dlg.m_pDefinitionManager = m_pManager;
        const std::wstring drawing = qn::images::GetDrawingFilePath(GetQnDocument());
        // A drawing counts as saved only if its file exists on disk. A drawing with a name but no
        // file is handed to the dialog as unsaved, with an empty path.
        m_dlg.m_bDrawingSaved = !drawing.empty() && qn::os::PathFileExists(drawing) ? 1 : 0;
        m_dlg.m_strDrawingPath = m_dlg.m_bDrawingSaved ? drawing : std::wstring();
        if (m_dlg.DoModal() != IDOK) return End(false);

        m_nPointOnScreen = m_dlg.m_bPointOnScreen;
        m_nScaleOnScreen = m_dlg.m_bScaleOnScreen;
        m_nAngleOnScreen = m_dlg.m_bAngleOnScreen;
        m_x = m_dlg.m_dX, m_y = m_dlg.m_dY;
        m_dScale = m_dlg.m_dScale;
        m_dAngle = m_dlg.m_dAngle;
        m_pages = m_dlg.m_pages;
        m_strStoredPath = m_dlg.m_strStoredPath;
        // Two paths are kept: the stored one is written into the definition, and this one is used
        // to open the file here. When the dialog names no path to open, the current one serves.
        m_strOpenPath = m_dlg.m_strOpenPath.empty() ? m_dlg.m_strCurrentPath : m_dlg.m_strOpenPath;
        RegisterDrag();

        // The pages measured; a page that does not load is not placed.
        {
            // The inner block closes the document before any page is placed.
            PdfDocument doc;
            if (!OpenPdfDocument(m_strOpenPath, false, &doc)) return End(false);
            std::vector<PageItem> measured;
            // Each item is a copy, and only measured copies go into the new list. If pages 1, 2
            // and 3 were chosen and 2 does not load, the run places 1 and 3.
            for (PageItem item : m_pages)
                if (MeasurePage(doc.Get(), &item)) {
                    m_pageWidth = item.width, m_pageHeight = item.height;
                    measured.push_back(item);
                }
            m_pages = std::move(measured);
        }
        if (m_pages.empty()) return End(false);

        if (m_nPointOnScreen) {
            if (!StartLength(kStrInsertPoint, 1, false)) return End(false);
            return Qarn::ERR_OK;
        }
        // From here on the point was typed in the dialog, so step 1 is skipped and all pages of
        // the run share this point.
        ComPtr<IXYZ> at;
        if (FAILED(CreateXYZ(&at))) return End(false);
        at->PutXYZ(m_x, m_y, 0);
        LONG mode = 0;
        draft->get_EditMode(&mode);
        // In this edit mode the typed point is carried over by the matrix and the result replaces
        // m_x and m_y. The dialog's members still hold the typed numbers, which OnSaveState relies
        // on.
        if (mode == kEditModeInBlock) {
            ComPtr<IMatrix> toObject;
            if (IQnOptPath* path = GetDbOptPath()) path->GetMatrixWCS2OCS(&toObject);
            if (toObject) at->Trans(toObject);
            double z = 0;
            at->GetXYZ(&m_x, &m_y, &z);
        }
        if (IQnCmdContext* ctx = GetCmdContext()) ctx->SetPolarBase(at, 0);
        // The typed scale is set aside so that a scale asked for on screen starts from kTrueScale.
        // If it is not asked for, the typed value comes back. The angle is treated the same way
        // below, starting from 0.
        const double typedScale = m_dScale;
        m_dScale = kTrueScale;
        if (m_nScaleOnScreen) {
            if (!StartLength(kStrScale, 2, true)) return End(false);
            return Qarn::ERR_OK;
        }
        m_dScale = typedScale;
        const double typedAngle = m_dAngle;
        m_dAngle = 0;
        if (m_nAngleOnScreen) {
            if (!StartAngle()) return End(false);
            return Qarn::ERR_OK;
        }
        // Nothing is left to ask, so all pages are placed in one go with the same point, scale and
        // angle.
        m_dAngle = typedAngle;
        while (!m_pages.empty()) InsertPdfUnderlay();
        return End(true);
    }

    // --- step 1: the insertion point -------------------------------------------------------
    Qarn::ERR StepPoint() {
        // The step is also entered while the tool is still running. Only the end of the service
        // means that there is an answer to read.
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        if (ServiceCancelled()) return Cancelled();
        m_cursor = nullptr;
        if (m_pLengthTool) m_pLengthTool->GetCurrentPoint(&m_cursor);
        // Without a point from the tool, the last position that Draw took from the cursor stays.
        if (m_cursor) ReadXY(m_cursor, &m_x, &m_y);
        Redraw(0);
        if (IQnCmdContext* ctx = GetCmdContext(); ctx && m_cursor) ctx->SetPolarBase(m_cursor, 0);
        // Questions are asked in the order point, scale, angle, each only if left open. The page
        // is placed as soon as none remains for it.
        if (m_nScaleOnScreen) {
            if (!StartLength(kStrScale, 2, true)) return End(true);
            return Qarn::ERR_OK;
        }
        if (m_nAngleOnScreen) {
            if (!StartAngle()) return End(true);
            return Qarn::ERR_OK;
        }
        InsertPdfUnderlay();
        return NextPageOrEnd();
    }

    // --- step 2: the scale -----------------------------------------------------------------
    Qarn::ERR StepScale() {
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        if (ServiceCancelled()) return Cancelled();
        LONG kind = 0;
        if (m_pLengthTool) m_pLengthTool->GetInputKind(&kind);
        // Kind 1 is a typed number, which is the scale itself. Otherwise the scale comes from the
        // distance between the second point and the insertion point.
        if (kind == 1) {
            double typed = 0;
            m_pLengthTool->GetLength(&typed);
            m_dScale = TypedScale(typed, CMT::GetTol());
        } else {
            m_cursor = nullptr;
            if (m_pLengthTool) m_pLengthTool->GetCurrentPoint(&m_cursor);
            // Starting from the insertion point makes a missing cursor point a distance of 0,
            // which is handled like a second point on the first.
            double cx = m_x, cy = m_y;
            if (m_cursor) ReadXY(m_cursor, &cx, &cy);
            auto s = ScaleFromDistance(std::hypot(cx - m_x, cy - m_y), FirstWidth());
            if (!s) {
                // A second point on the insertion point gives no page: ask again.
                if (!StartLength(kStrScale, 2, true)) return End(true);
                return Qarn::ERR_OK;
            }
            m_dScale = *s;
        }
        if (m_nAngleOnScreen) {
            if (!StartAngle()) return End(true);
            RegisterDrag();
            return Qarn::ERR_OK;
        }
        InsertPdfUnderlay();
        if (m_pages.empty()) return End(true);
        // The next page starts again at the first open question: the point if it is picked on
        // screen, else the scale, at the same insertion point.
        if (!StartLength(m_nPointOnScreen ? kStrInsertPoint : kStrScale, m_nPointOnScreen ? 1 : 2, !m_nPointOnScreen))
            return End(true);
        return Qarn::ERR_OK;
    }

    // --- step 3: the angle -----------------------------------------------------------------
    Qarn::ERR StepAngle() {
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        if (ServiceCancelled()) return Cancelled();
        LONG kind = 0;
        if (m_pAngleTool) m_pAngleTool->GetInputKind(&kind);
        if (kind == 1) {
            double radians = 0;
            m_pAngleTool->GetAngle(&radians);
            // The tool answers in radians and m_dAngle holds degrees, so pi/2 becomes 90. A value
            // that is not finite leaves the angle as it was.
            if (std::isfinite(radians)) m_dAngle = radians * 180 / std::numbers::pi;
        } else {
            ComPtr<IXYZ> p;
            if (m_pAngleTool) m_pAngleTool->GetCurrentPoint(&p);
            double px = 0, py = 0;
            if (p) {
                ReadXY(p, &px, &py);
                // A point exactly on the insertion point has no direction, so the previous angle
                // is kept.
                if (px != m_x || py != m_y) m_dAngle = AngleDegreesTo(m_x, m_y, px, py);
            }
        }
        InsertPdfUnderlay();
        if (m_pages.empty()) return End(true);
        if (m_nPointOnScreen) {
            // The next page's outline follows the cursor unturned until its own angle is asked
            // for.
            m_dAngle = 0;
            m_pAngleTool = nullptr;
            if (!StartLength(kStrInsertPoint, 1, false)) return End(true);
            return Qarn::ERR_OK;
        }
        // With a typed point only the angle is asked again. The scale stays as it was for the
        // first page, even if it was picked on screen.
        if (!StartAngle()) return End(true);
        RegisterDrag();
        return Qarn::ERR_OK;
    }

    // --- one page into the drawing ---------------------------------------------------------
    void InsertPdfUnderlay() {
        if (m_pages.empty()) return;
        const PageItem item = m_pages.front();
        // The page leaves the queue before it is placed, so the loops that run until m_pages is
        // empty also end when placing a page fails.
        m_pages.erase(m_pages.begin());
        qn::ComGuard([&] { PlacePage(item); });
        Redraw(0);
    }

    // Puts one page into the drawing. The objects are created and filled first, then added in a
    // transaction, and a new definition is loaded only after the commit. The failures before the
    // transaction begins leave the drawing as it was.
    HRESULT PlacePage(const PageItem& item) {
        IQnDbDraft* draft = GetDbDraft();
        if (!draft) return E_UNEXPECTED;
        // Holds the definition this call adds, if any. It stays empty when an existing one is
        // reused, and then the loading loop at the end has nothing to do.
        ComPtr<IQnDbObjColl> created;
        ComPtr<IQnDbPdfDef> def;
        ComPtr<IQnDbPdfRef> ref;
        ComPtr<IXYZ> at;
        HRESULT hr = CreateDbObjColl(&created);
        if (SUCCEEDED(hr)) hr = CreatePdfDefinition(&def);
        if (SUCCEEDED(hr)) hr = CreatePdfReference(&ref);
        if (SUCCEEDED(hr)) hr = CreateXYZ(&at);
        if (FAILED(hr)) return hr;
        const std::wstring page = PageText(item.index);
        def->put_Path(qn::Bstr(m_strStoredPath).Get());
        def->put_PageText(qn::Bstr(page).Get());

        at->PutXYZ(m_x, m_y, 0);
        if (!m_nPointOnScreen) {
            // A typed point is in the current coordinate system.
            ComPtr<IQnCurCoord> cur;
            ComPtr<ICoord> coord;
            draft->GetCurCoord(&cur);
            if (cur) cur->GetCoord(&coord);
            if (coord) coord->UCSToWCS(at);
        }
        ref->SetInsertionPoint(at);
        // Both parts are radians: an angle of 30 degrees in a coordinate system turned by pi/6
        // gives pi/3.
        ref->SetRotation(m_dAngle * kDeg + GetCurrentUcsAngle());
        if (FAILED(ref->SetScale(m_dScale, m_dScale, m_dScale))) return E_INVALIDARG;

        qn::Bstr dbPath;
        draft->get_FilePath(dbPath.Out());
        // Looked up anew for each page, so a definition added earlier in the same run can be found
        // as well.
        ComPtr<IQnDbPdfDef> same = FindSamePdfDefinition(m_pManager, dbPath.Str(), m_strStoredPath, page);

        ScopedTransaction step(*this, 0);
        if (!step.Begun()) return E_FAIL;
        if (same) {
            ref->SetDefinition(same);
        } else {
            ComPtr<IQnDbOptAdd> add;
            hr = CreateAddOperation(&add);
            if (FAILED(hr)) return hr;
            add->put_DataBase(draft);
            // The definition goes into the manager that FindSamePdfDefinition searches, and its
            // add operation comes before the reference that points to it.
            add->SetContainer(m_pManager);
            ref->SetDefinition(def);
            add->SetObject(QueryTo<IQnDbObject>(def.Get()));
            if (step.AddOperation(add, 0) != Qarn::ERR_OK) return E_FAIL;
            created->AddTail(QueryTo<IQnDbObject>(def.Get()), nullptr);
        }
        if (step.AddDbObject(QueryTo<IQnDbObject>(ref.Get()), 0, -1) != Qarn::ERR_OK) return E_FAIL;
        if (step.SetCombineType(m_combineType.Get(), 0) != Qarn::ERR_OK) return E_FAIL;
        if (step.Commit(0) != Qarn::ERR_OK) return E_FAIL;

        // A new definition is marked as loaded and its file opened, then the live references
        // showing it are updated, since they were added before its content was there.
        for (const ComPtr<IQnDbObject>& o : qn::Items(created)) {
            auto d = QueryTo<IQnDbPdfDef>(o.Get());
            if (!d) continue;
            d->put_LoadedFlag(VARIANT_TRUE);
            d->OpenFile();
            if (auto users = PdfReferencesOf(draft, d))
                for (const ComPtr<IQnDbObject>& u : qn::StatusItems(users, QNSTATUS_LIVE))
                    if (auto r = QueryTo<IQnDbPdfRef>(u.Get())) r->Update();
        }
        return S_OK;
    }

    ComPtr<IQnLengthTool> m_pLengthTool;
    ComPtr<IQnDragObj> m_pDrag;
    int m_nPointOnScreen = 1;
    int m_nScaleOnScreen = 0;
    int m_nAngleOnScreen = 0;
    // The insertion point, moved along with the cursor during step 1 and fixed from step 2 on.
    double m_x = 0, m_y = 0;
    double m_dScale = kTrueScale;
    double m_dAngle = 0;
    // Pages still to be placed, sizes in inches. The front one is outlined and placed next.
    std::vector<PageItem> m_pages;
    std::wstring m_strStoredPath;
    std::wstring m_strOpenPath;
    // The cursor end of the line shown in step 2.
    double m_secondX = 0, m_secondY = 0;
    double m_pageHeight = kPlaceholderHeight, m_pageWidth = kPlaceholderWidth;
    ComPtr<IQnAngleTool> m_pAngleTool;
    ComPtr<IXYZ> m_cursor;
    // The matrix of the last drawn outline, the identity until Draw has run.
    double m_preview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    qn::Bstr m_combineType;
    // Lives as long as the command, because saving the state may need the typed point after the
    // dialog has closed.
    PDFInsertDlg m_dlg;
    ComPtr<IQnDbObjMgr> m_pManager;
    LONG m_nStep = 0;
};

}  // namespace qn::pdf

using qn::pdf::CQnPDFInsert;
QN_OBJECT_CREATOR(CQnPDFInsert)
