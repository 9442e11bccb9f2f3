// The image-insert command CQnImageInsert: the file chooser with its preview, the name
// and definition dialogs, then on screen whatever the dialog left open (the insertion
// point, a second point for the scale, the rotation angle) with a drag preview of the
// frame; the placed image and, where needed, its definition go into the drawing as one
// undo step.
#include <cmath>
#include <cwctype>
#include <filesystem>
#include <numbers>
#include <string>

#include "framework/command_impl.h"
#include "image_helpers.h"
#include "image_insert_dialogs.h"
#include "image_rules.h"
#include "module/class_creators.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/config.h"
#include "qn/os/paths.h"

namespace qn::images {
namespace {

// The starting flags of the chooser. CImagePreviewDlg adds the template, hook and explorer flags
// itself, so they are not listed here.
constexpr DWORD kChooserFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
// Radians per degree. m_dAngle is kept in degrees and multiplied by this where the device or the
// frame computation takes radians: 90 becomes about 1.5708.
constexpr double kDeg = std::numbers::pi / 180;


// Loads the definition's pixels; a failure is told with what the decoder said.
bool LoadOrTell(IQnDbImage* d, const std::wstring& path) {
    // When false comes back the message has already been shown, so callers leave without telling
    // the user again.
    if (SUCCEEDED(d->LoadImage())) return true;
    qn::Bstr why;
    d->GetLoadMessage(why.Out());
    ShowImageMessage(kStrImageUnreadable, {path, why.Str()});
    return false;
}

}  // namespace

// m_nStep drives the command: 0 shows the dialogs, 1 takes the insertion point, 2 the scale point,
// 3 the angle. What the dialog left open is asked in that order and the rest is skipped: with
// point and angle open the path is 0, 1, 3. The undo step is opened from Place alone, so leaving
// earlier has nothing to undo. The object is also its own drag object, which is why Draw and Erase
// read the members that the steps write.
class CQnImageInsert : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnImageInsert, IQnDragObj)

    ~CQnImageInsert() override { ReleaseShared(); }

    // The host calls this again while a service runs, so a call goes to the handler of the current
    // step; an unknown step ends the command.
    Qarn::ERR OnExecute() override {
        switch (m_nStep) {
            case 0: return StepDialogs();
            case 1:
            case 2: return StepPoint();
            case 3: return StepAngle();
            default: return Stop();
        }
    }

    Qarn::ERR OnLoadState(IStream* stream) override {
        if (!stream) return Qarn::ERR_OK;
        // One byte more than a state needs, so a stream that is too long gives a count other than
        // kInsertStateBytes instead of looking like a whole state.
        std::uint8_t bytes[kInsertStateBytes + 1] = {};
        ULONG got = 0;
        stream->Read(bytes, sizeof bytes, &got);
        InsertState s;
        // A state that is not whole or makes no sense is not taken: the defaults stay.
        if (!DecodeInsertState(bytes, got, &s)) return Qarn::ERR_OK;
        m_nResample = s.resample;
        m_nPointOnScreen = s.pointOnScreen;
        m_nScaleOnScreen = s.scaleOnScreen;
        m_nAngleOnScreen = s.angleOnScreen;
        m_ins = {s.x, s.y};
        m_dScale = s.scale;
        m_dAngle = s.angle;
        m_nPreview = s.preview;
        m_nNewCopy = s.newCopy;
        // Saved settings win over the template: with this set, StepDialogs does not read the
        // resampling default from the configuration.
        m_bStateLoaded = 1;
        return Qarn::ERR_OK;
    }

    // Writes the members as they stand, values picked on screen included. A scale that cannot
    // place an image is stored as 1.0 and an angle that is not finite as 0, so a bad pick is not
    // carried into a later run.
    Qarn::ERR OnSaveState(IStream* stream) override {
        if (!stream) return Qarn::ERR_OK;
        InsertState s;
        s.resample = m_nResample ? 1 : 0;
        s.pointOnScreen = m_nPointOnScreen ? 1 : 0;
        s.scaleOnScreen = m_nScaleOnScreen ? 1 : 0;
        s.angleOnScreen = m_nAngleOnScreen ? 1 : 0;
        s.x = m_ins.x;
        s.y = m_ins.y;
        s.scale = IsPlaceableSize(m_dScale) ? m_dScale : 1.0;
        s.angle = std::isfinite(m_dAngle) ? m_dAngle : 0;
        s.preview = m_nPreview ? 1 : 0;
        s.newCopy = m_nNewCopy ? 1 : 0;
        const auto bytes = EncodeInsertState(s);
        ULONG written = 0;
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        return Qarn::ERR_OK;
    }

    // The drag preview: the frame of the image where the pointer puts it.
    HRESULT Draw(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        return qn::ComGuard([&] {
            // The pointer is read first, so that the line, the matrix and the frame below all use
            // the same position.
            TrackPointer();
            if (m_nStep == 2) device->DrawLine(m_second.x, m_second.y, m_ins.x, m_ins.y);
            // DrawFrame works in the image's own coordinates with its upper left corner at the
            // origin. The matrix puts that corner on the insertion point, turns the frame by
            // m_dAngle plus GetCurrentUcsAngle, and scales it.
            device->PushTransMatrix();
            device->AddTranslate(m_ins.x, m_ins.y, 0);
            device->AddRotate(m_dAngle * kDeg + GetCurrentUcsAngle());
            device->AddScale(m_dScale, m_dScale, 1.0);
            // Kept for Erase, which must hit the frame where it was drawn even when scale or angle
            // have changed since.
            device->GetTransMatrix(m_previewTransform);
            DrawFrame(device);
            device->PopTransMatrix();
            m_frame = ComputeImageFrame(m_ins, m_dWidth, m_dHeight, m_dScale, m_dAngle * kDeg + GetCurrentUcsAngle());
        });
    }

    HRESULT Erase(IQnGiDevice* device) override {
        if (!device) return E_POINTER;
        // Repeats the line and frame of the last Draw. The pointer is not read here, because a new
        // position would miss the lines that are on the screen.
        if (m_nStep == 2) device->DrawLine(m_second.x, m_second.y, m_ins.x, m_ins.y);
        device->PushTransMatrix();
        device->SetTransMatrix(m_previewTransform);
        DrawFrame(device);
        device->PopTransMatrix();
        return S_OK;
    }

private:
    // The document's shared state, kept from the first step on (the document pointer is
    // gone once the command is terminated).
    ImageInsertSharedState& Shared() {
        // The document is asked for on the first call alone; ReleaseShared then works from the
        // kept pointer, also when the destructor calls it.
        if (!m_pShared) m_pShared = &ImageInsertSharedState::Of(GetQnDocument());
        return *m_pShared;
    }
    void ReleaseShared() {
        // Does nothing when no state was fetched, and a second call finds the members already
        // empty, so Stop and the destructor may both run it.
        if (m_pShared) m_pShared->ReleaseAll();
    }

    // Ends the command: the drag object goes, the shared definitions are let go.
    Qarn::ERR Stop() {
        // Registration happens late in StepDialogs, so an early exit has nothing to unregister;
        // clearing the flag keeps a second call from doing it twice.
        if (m_bDragRegistered) {
            if (auto drag = QueryTo<IQnDragObj>(GetUnknown())) UnregisterDragObject(drag);
            m_bDragRegistered = false;
        }
        m_pPointTool = nullptr;
        m_pAngleTool = nullptr;
        ReleaseShared();
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    // Escape or an interruption ends here. No reference has been made yet, so dropping the
    // definition and emptying the prompt is enough before the normal end.
    Qarn::ERR Cancelled() {
        m_pDef = nullptr;
        PromptComment(L"", 1, 1);
        return Stop();
    }

    void DrawFrame(IQnGiDevice* device) {
        // The image hangs below the origin, hence the negative height: 100 by 50 gives the corners
        // (0, 0), (100, 0), (100, -50) and (0, -50).
        const double w = m_dWidth, h = m_dHeight;
        device->DrawLine(0, 0, w, 0);
        device->DrawLine(w, 0, w, -h);
        device->DrawLine(w, -h, 0, -h);
        device->DrawLine(0, -h, 0, 0);
    }

    // What the pointer sets in each step (also read once more when a service ends).
    void TrackPointer() {
        ComPtr<IXYZ> p;
        if (m_nStep == 1 || m_nStep == 2) {
            if (m_pPointTool) m_pPointTool->GetPoint(&p);
        } else if (m_nStep == 3 && m_pAngleTool) {
            m_pAngleTool->GetCurrentPoint(&p);
        }
        // Without a tool or a point the values stay as they are, and the preview keeps its last
        // shape.
        if (!p) return;
        Point2 at;
        double z = 0;
        p->GetXYZ(&at.x, &at.y, &z);
        if (m_nStep == 1) {
            // Both points move together, so the scale line of step 2 starts with no length.
            m_ins = m_second = at;
        } else if (m_nStep == 2) {
            m_second = at;
            // m_dWidth is still the unscaled width here; ComputeImageCorners, which may scale it,
            // runs after the last pick.
            m_dScale = ScaleFromPoint(m_ins, m_second, m_dWidth);
        } else if (m_nStep == 3) {
            m_dAngle = AngleDegreesTo(m_ins, at);
        }
    }

    bool StartPointService(UINT prompt, LONG step) {
        // The tool of step 2 replaces that of step 1 in the same member. The step number changes
        // last, so on false it is as before, and the callers stop.
        m_pPointTool = QueryTo<IQnPointTool>(RegService(L"QN_DFT_PointTool"));
        if (!m_pPointTool) return false;
        m_pPointTool->SetInputOption(0);
        PromptComment(prompt, 1, 1);
        m_nStep = step;
        return true;
    }

    bool StartAngleService() {
        m_pAngleTool = QueryTo<IQnAngleTool>(RegService(L"QN_DFT_AngleTool"));
        if (!m_pAngleTool) return false;
        // The insertion point is the vertex of the angle. When the point object cannot be made the
        // service still starts, with no base point set here.
        ComPtr<IXYZ> base;
        if (SUCCEEDED(CreateXYZ(&base))) {
            base->PutXYZ(m_ins.x, m_ins.y, 0);
            m_pAngleTool->SetBasePoint(base);
        }
        PromptComment(kStrAnglePrompt, 1, 1);
        m_nStep = 3;
        return true;
    }

    Qarn::ERR Place() {
        // Corners first: CreateImageReference reads the frame, the sizes and the resample pixels
        // worked out there. The command ends the same way whether or not the reference was made.
        ComputeImageCorners();
        CreateImageReference();
        return Stop();
    }

    // --- step 0: the dialogs ---------------------------------------------------------------
    Qarn::ERR StepDialogs() {
        // The path may come in as the start parameter. The chooser is then skipped, but the file
        // is checked like a chosen one.
        const VARIANT& init = GetInitVariantParam();
        if (init.vt == VT_BSTR && init.bstrVal) m_strImagePath = qn::Bstr::Copy(init.bstrVal).Str();
        ClearSelectionAndHighlights();
        // The memory this machine has left for the image.
        if (auto available = AvailableMemoryBytes(); available && IsLowOnMemory(*available))
            if (ShowImageMessage(kStrLowMemory, MB_YESNO | MB_ICONQUESTION) != IDYES) return Stop();

        IQnDbDraft* draft = GetDbDraft();
        if (!draft) return Stop();
        ImageInsertSharedState& shared = Shared();
        ComPtr<IQnDbObjMgr> manager;
        draft->GetImageDefMgr(&manager);
        if (!manager) return Stop();
        // The command keeps its own reference, since the shared one is released before the picking
        // on screen and CreateImageReference needs the manager afterwards.
        m_pManager = manager;
        shared.manager = manager;
        // Leftovers of an earlier run in this document must not pass for this file's definition.
        // The chooser's preview can fill both again.
        shared.current = nullptr;
        shared.exists = false;

        if (m_strImagePath.empty()) {
            // The preview setting travels through the shared state and is taken back after OK, so
            // cancelling leaves the remembered setting alone.
            shared.preview = m_nPreview;
            CImagePreviewDlg chooser(shared, kChooserFlags);
            if (chooser.DoModal() != IDOK) return Stop();
            m_strImagePath = chooser.GetPathName();
            m_nPreview = shared.preview;
        }
        if (!IsImageFile(m_strImagePath)) {
            AppResourcesGuard guard;
            qn::ui::MessageBoxIdText(kStrImageNotFound,
                                     ImageNotFoundText(qn::ui::LoadResString(kStrImageNotFound), m_strImagePath));
            return Stop();
        }
        // Without a saved state the template decides on resampling. A value that is not a Boolean
        // is ignored and m_nResample stays as it is.
        if (!m_bStateLoaded && GetQnDocument()) {
            if (auto cfg = FindTemplateConfiguration<IQnCfgDraft>()) {
                qn::Variant v;
                cfg->GetValue(qn::Bstr(kCfgImageResample).Get(), v.Out());
                if (v.Type() == VT_BOOL) m_nResample = v->boolVal == VARIANT_TRUE ? 1 : 0;
            }
        }

        std::wstring name;
        if (!AskImageName(manager, m_strImagePath, {}, &name)) return Stop();

        CImageInsertDefineDlg dlg(shared);
        dlg.m_bNewCopy = m_nNewCopy;

        // The definition of the file: the drawing's own, else a new one; and a second new
        // one (previews, a separate copy).
        if (shared.current && !EqualNoCase(DefinitionPath(shared.current), m_strImagePath)) {
            // The last previewed file need not be the chosen one, for instance when a name was
            // typed instead of selected.
            shared.current = nullptr;
            shared.exists = false;
        }
        // A definition that the preview made or found for this file is used again. Otherwise the
        // drawing's own comes first, so that the same file does not get a second definition
        // unasked.
        if (!shared.current) {
            if (auto own = FindDefinitionByPath(manager, m_strImagePath)) {
                shared.current = own;
                shared.exists = true;
            } else {
                ComPtr<IQnDbImage> made;
                if (FAILED(CreateImageDefinition(&made))) return Stop();
                made->put_Path(qn::Bstr(m_strImagePath).Get());
                shared.current = made;
                shared.exists = false;
            }
        }
        if (!LoadOrTell(shared.current, m_strImagePath)) return Stop();
        // This one stands apart from the drawing's definition, so a preview or a copy made from it
        // leaves the drawing's alone. It is taken over from the chooser when its path is exactly
        // the same text, and replaced once the new one has loaded.
        if (!shared.fresh || DefinitionPath(shared.fresh) != m_strImagePath) {
            ComPtr<IQnDbImage> fresh;
            if (FAILED(CreateImageDefinition(&fresh))) return Stop();
            fresh->put_Path(qn::Bstr(m_strImagePath).Get());
            if (!LoadOrTell(fresh, m_strImagePath)) return Stop();
            shared.fresh = fresh;
        }
        // A definition of the drawing keeps its own settings. A new one starts embedded, with its
        // full path as relative path, until the dialog says otherwise.
        if (!shared.exists) {
            shared.current->put_EmbedFlag(VARIANT_TRUE);
            shared.current->put_RelativePath(qn::Bstr(DefinitionPath(shared.current)).Get());
            shared.current->SetName(qn::Bstr(name).Get());
            dlg.AddNewDefinition(shared.current);
        }

        // Tells the dialog to select the drawing's own row and to leave the new definition out of
        // the list.
        const bool samePath = FindDefinitionByPath(manager, m_strImagePath) != nullptr;
        dlg.m_strName = name;
        dlg.m_bSamePathExists = samePath ? 1 : 0;
        const std::wstring drawingPath = GetDrawingFilePath(GetQnDocument());
        // A relative path needs a drawing that has a file on disk; without one the dialog's
        // drawing path stays empty.
        dlg.m_bDrawingHasFile = !drawingPath.empty() && qn::os::PathFileExists(drawingPath) ? 1 : 0;
        if (dlg.m_bDrawingHasFile) dlg.m_strDrawingPath = drawingPath;
        dlg.m_strNewFilePath = m_strImagePath;
        dlg.m_pDefinitionManager = manager;
        dlg.m_addedPaths.push_back(m_strImagePath);
        dlg.m_dX = m_ins.x;
        dlg.m_dY = m_ins.y;
        dlg.m_dScale = m_dScale;
        dlg.m_dAngle = m_dAngle;
        dlg.m_bPointOnScreen = m_nPointOnScreen;
        dlg.m_bScaleOnScreen = m_nScaleOnScreen;
        dlg.m_bAngleOnScreen = m_nAngleOnScreen;
        dlg.m_bResample = m_nResample;
        // On OK the dialog replaces m_strName with the text of the chosen row, so comparing with
        // this name tells whether the row is still the one of this name.
        const std::wstring rememberedName = name;
        {
            AppResourcesGuard guard;
            if (dlg.DoModal() != IDOK) return Stop();
        }

        m_nNewCopy = dlg.m_bNewCopy;
        // With the embed check off, or another row chosen, the chosen definition is used and the
        // copy check has no effect.
        if (samePath && dlg.GetEmbedCheck() && dlg.m_bNewCopy && dlg.m_strName == rememberedName) {
            // A separate embedded copy of a file the drawing holds: the fresh definition,
            // renamed when it is added.
            m_pDef = shared.fresh;
            shared.exists = false;
            m_bRename = 1;
        } else {
            m_pDef = dlg.GetChosenDefinition();
        }
        // Null when no row was selected in the dialog.
        if (!m_pDef) return Stop();

        // Decides the branch in ComputeImageSize: a definition outside the drawing gets the
        // dialog's settings at once, one of the drawing waits for the undo step.
        m_bDefInDrawing = IsInDrawing(m_pDef);
        m_strRelativePath = dlg.GetShownRelativePath();
        m_strImagePath = DefinitionPath(m_pDef);
        if (m_strRelativePath.empty()) m_strRelativePath = m_strImagePath;
        m_nResample = dlg.m_bResample;
        m_nRelative = dlg.GetRelativeCheck();
        m_nEmbed = dlg.GetEmbedCheck();
        // The size comes before the drag object is registered, because Draw needs width and height
        // for its frame.
        if (!ComputeImageSize()) return Stop();
        if (auto drag = QueryTo<IQnDragObj>(GetUnknown())) {
            RegisterDragObject(drag);
            m_bDragRegistered = true;
        }
        m_nPointOnScreen = dlg.m_bPointOnScreen;
        m_nScaleOnScreen = dlg.m_bScaleOnScreen;
        m_nAngleOnScreen = dlg.m_bAngleOnScreen;
        m_ins = {dlg.m_dX, dlg.m_dY};
        m_dScale = dlg.m_dScale;
        m_dAngle = dlg.m_dAngle;
        // m_pDef and m_pManager hold references of their own by now; the fresh definition stays
        // shared until Stop.
        shared.ReleaseManagerAndCurrent();

        // The first open question starts its service and control goes back to the host; StepPoint
        // moves on to the next. With nothing open the image is placed at once from the dialog's
        // values.
        if (m_nPointOnScreen) {
            if (!StartPointService(kStrInsertPointPrompt, 1)) return Stop();
            return Qarn::ERR_OK;
        }
        if (m_nScaleOnScreen) {
            m_dScale = 1.0;
            if (!StartPointService(kStrScalePrompt, 2)) return Stop();
            return Qarn::ERR_OK;
        }
        if (m_nAngleOnScreen) {
            m_dAngle = 0;
            if (!StartAngleService()) return Stop();
            return Qarn::ERR_OK;
        }
        return Place();
    }

    // --- steps 1 and 2: the insertion point and the scale point ---------------------------
    Qarn::ERR StepPoint() {
        // Other messages during the service need no action, as Draw moves the preview.
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        // A service that cannot be asked counts as ended normally.
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&state);
        if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) return Cancelled();
        TrackPointer();   // the point the service ended with
        if (m_nStep == 2 && !IsPlaceableSize(m_dScale)) {
            // A second point on the insertion point makes the image vanish: ask again.
            m_dScale = 1.0;
            if (!StartPointService(kStrScalePrompt, 2)) return Stop();
            return Qarn::ERR_OK;
        }
        if (m_nStep == 1 && m_nScaleOnScreen) {
            m_dScale = 1.0;
            if (!StartPointService(kStrScalePrompt, 2)) return Stop();
            return Qarn::ERR_OK;
        }
        if (!m_nAngleOnScreen) return Place();
        m_pPointTool = nullptr;
        if (!StartAngleService()) return Stop();
        return Qarn::ERR_OK;
    }

    // --- step 3: the angle -----------------------------------------------------------------
    Qarn::ERR StepAngle() {
        // Only the end of the angle service places the image.
        if (GetMsgState() != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;
        LONG state = QNEXESTATE_END_NORMAL;
        if (IQnCommand* service = GetCurrentService()) service->GetExecuteState(&state);
        if (state == QNEXESTATE_END_ESC || state == QNEXESTATE_END_INTERRUPT) return Cancelled();
        // Kind 1 takes the angle the tool reports and kind 2 reads the pointer once more. With
        // other kinds m_dAngle keeps the value the preview last set.
        LONG kind = 0;
        if (m_pAngleTool) m_pAngleTool->GetInputKind(&kind);
        if (kind == 1) {
            double radians = 0;
            m_pAngleTool->GetAngle(&radians);
            if (std::isfinite(radians)) m_dAngle = radians * 180 / std::numbers::pi;
        } else if (kind == 2) {
            TrackPointer();
        }
        return Place();
    }

    // --- sizes, corners, the reference ----------------------------------------------------
    // The image's width and height in millimetres at its resolution; false (told) when it
    // cannot be read or has no size.
    bool ComputeImageSize() {
        IQnDbImage* d = m_pDef;
        LONG px = 0, py = 0;
        if (m_bDefInDrawing) {
            // The drawing's definition, read anew from its source.
            if (!LoadOrTell(d, m_strImagePath)) return false;
            d->CalResample(&px, &py);
            LONG rx = 0, ry = 0;
            // A resample size above 0 in both directions wins over the source size: with a source
            // of 4000 by 3000 and a resample size of 800 by 600 the image is measured as 800 by
            // 600 pixels.
            d->GetResampleSize(&rx, &ry);
            if (rx > 0 && ry > 0) px = rx, py = ry;
            else d->GetSrcSize(&px, &py);
        } else {
            // This definition is not in the drawing, so its settings can be written directly,
            // without an undo operation.
            d->put_Path(qn::Bstr(m_strImagePath).Get());
            d->put_RelativePath(qn::Bstr(m_strRelativePath).Get());
            // The embed flag before the load: the load then takes the file's bytes.
            d->put_EmbedFlag(m_nEmbed ? VARIANT_TRUE : VARIANT_FALSE);
            d->put_RelativeFlag(m_nRelative ? VARIANT_TRUE : VARIANT_FALSE);
            if (!LoadOrTell(d, m_strImagePath)) return false;
            d->put_LoadedFlag(VARIANT_TRUE);
            d->CalResample(&px, &py);
        }
        double dpiX = 0, dpiY = 0;
        d->GetXDPI(&dpiX);
        d->GetYDPI(&dpiY);
        // Pixels over dots per inch give inches, at 25.4 mm each: 600 pixels at 300 dpi are 50.8
        // mm. The two directions have their own resolution.
        m_dWidth = PixelsToMm(px, dpiX);
        m_dHeight = PixelsToMm(py, dpiY);
        if (!IsPlaceableSize(m_dWidth) || !IsPlaceableSize(m_dHeight)) {
            ShowImageMessage(kStrImageNoSize, {m_strImagePath});
            return false;
        }
        return true;
    }

    void ComputeImageCorners() {
        const double w = m_dWidth, h = m_dHeight, s = m_dScale;
        m_frame = ComputeImageFrame(m_ins, w, h, s, m_dAngle * kDeg + GetCurrentUcsAngle());
        if (!m_nResample) return;
        // From here on the members hold the scaled size, 100 mm at scale 0.5 becoming 50, and the
        // reference gets that as its width. Without resampling they stay unscaled and only the
        // frame carries the scale. Running this twice would scale twice.
        m_dWidth = s * w;
        m_dHeight = s * h;
        double dpiX = 0, dpiY = 0, pixelX = 0, pixelY = 0, mmX = s * w, mmY = s * h;
        m_pDef->GetXDPI(&dpiX);
        m_pDef->GetYDPI(&dpiY);
        // The millimetres go in and the pixels come out: mmX and mmY are filled beforehand, and
        // the pixel results are what is used below.
        m_pDef->PixelToMM(DpiOrDefault(dpiX), VARIANT_FALSE, &pixelX, &mmX);
        m_pDef->PixelToMM(DpiOrDefault(dpiY), VARIANT_FALSE, &pixelY, &mmY);
        LONG srcX = 0, srcY = 0;
        m_pDef->GetSrcSize(&srcX, &srcY);
        m_resampleX = ResamplePixels(pixelX, srcX);
        m_resampleY = ResamplePixels(pixelY, srcY);
    }

    void CreateImageReference() {
        IQnDbDraft* draft = GetDbDraft();
        ComPtr<IQnDbImageRef> ref;
        if (!draft || FAILED(CreateImageRefEntity(&ref))) return;
        ref->SetImageDefinition(m_pDef);
        // Pixels smaller than the size the image is to have are read again at that size.
        LONG rx = 0, ry = 0, w = 0, h = 0;
        m_pDef->GetResampleSize(&rx, &ry);
        if (rx == 0 || ry == 0) m_pDef->GetSrcSize(&rx, &ry);
        m_pDef->GetRasterWidth(&w);
        m_pDef->GetRasterHeight(&h);
        if (w < rx || h < ry) m_pDef->LoadImage();
        // Three corners fix the frame, rotation included; the fourth follows from them.
        if (FAILED(ref->SetFrameCorners(m_frame.lowerLeft.x, m_frame.lowerLeft.y, m_frame.upperLeft.x,
                                        m_frame.upperLeft.y, m_frame.upperRight.x, m_frame.upperRight.y)))
            return;
        ref->put_ImageWidth(m_dWidth);
        ref->put_ImageHeight(m_dHeight);

        // The reference is complete before the step opens. The returns below leave before Commit,
        // so a failure in between does not commit a part of the insert.
        ScopedTransaction step(*this, 0);
        if (!step.Begun()) return;
        // The renaming comes before the add, so that the copy enters the manager with its own name
        // and path.
        if (m_bRename) RegisterImageDefinition(m_pDef, m_pManager);
        // The definition goes in ahead of the reference that points to it. One already in the
        // drawing is not added again, but gets its changed flags recorded.
        if (!IsInDrawing(m_pDef)) {
            ComPtr<IQnDbOptAdd> add;
            if (FAILED(CreateAddOperation(&add))) return;
            add->put_DataBase(draft);
            add->SetContainer(m_pManager);
            add->SetObject(QueryTo<IQnDbObject>(m_pDef.Get()));
            if (step.AddOperation(add, 0) != Qarn::ERR_OK) return;
        } else if (!RecordDefinitionStates(step, draft)) {
            return;
        }
        if (m_nResample) {
            // The resampling belongs to this undo step.
            DefinitionChange change;
            change.resample = true;
            change.x = m_resampleX;
            change.y = m_resampleY;
            // Images already placed from this definition are handed over to be regenerated, since
            // they share the resampled pixels.
            ComPtr<IQnDbObjColl> shown = PlacementsOf(draft, m_pDef);
            change.references = shown;
            ComPtr<IQnDbOptImageDef> op;
            if (FAILED(MakeDefinitionChange(draft, m_pDef, change, &op)) || step.AddOperation(op, 0) != Qarn::ERR_OK)
                return;
        }
        if (step.AddDbObject(QueryTo<IQnDbObject>(ref.Get()), 0, -1) != Qarn::ERR_OK) return;
        if (step.Commit(0) != Qarn::ERR_OK) return;
        Redraw(0);
    }

    // The embed and relative states the definition dialog showed for a definition of the
    // drawing, recorded in the insert's undo step (the dialog changes nothing itself).
    bool RecordDefinitionStates(ScopedTransaction& step, IQnDbDraft* draft) {
        DefinitionChange change;
        // The flags mean "switch", not "set", so they are true just where the dialog and the
        // definition differ. Embedded in both gives false, and with no difference at all no
        // operation is made.
        change.changeEmbed = (m_nEmbed != 0) != EmbedFlag(m_pDef);
        change.changeRelative = (m_nRelative != 0) != RelativeFlag(m_pDef);
        if (!change.changeEmbed && !change.changeRelative) return true;
        if (change.changeRelative) m_pDef->put_RelativePath(qn::Bstr(m_strRelativePath).Get());
        ComPtr<IQnDbOptImageDef> op;
        return SUCCEEDED(MakeDefinitionChange(draft, m_pDef, change, &op)) && step.AddOperation(op, 0) == Qarn::ERR_OK;
    }

    std::wstring m_strImagePath;
    std::wstring m_strRelativePath;
    // Millimetres, unscaled until ComputeImageCorners runs with resampling on.
    double m_dHeight = 0, m_dWidth = 0;
    ComPtr<IQnPointTool> m_pPointTool;
    ComPtr<IQnDbImage> m_pDef;
    ComPtr<IQnDbObjMgr> m_pManager;
    int m_nRelative = 0, m_nEmbed = 0;
    // The three on-screen flags come from the dialog and choose the steps that follow it.
    int m_nPointOnScreen = 1;
    int m_nScaleOnScreen = 0;
    int m_nAngleOnScreen = 0;
    int m_nResample = 0;
    int m_bStateLoaded = 0;
    int m_nPreview = 1;
    Point2 m_ins;
    double m_dScale = 1.0;
    double m_dAngle = 0;
    Point2 m_second;
    // The matrix of the last Draw, row after row; the identity until then.
    double m_previewTransform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ImageFrame m_frame;
    ComPtr<IQnAngleTool> m_pAngleTool;
    int m_nNewCopy = 0;
    // Set when the fresh copy was chosen; RegisterImageDefinition then gives it a name and path of
    // its own.
    int m_bRename = 0;
    bool m_bDefInDrawing = false;
    bool m_bDragRegistered = false;
    ImageInsertSharedState* m_pShared = nullptr;
    // The pixel size for the resampling operation; filled only when m_nResample is set.
    LONG m_resampleX = 0, m_resampleY = 0;
    LONG m_nStep = 0;
};

}  // namespace qn::images

using qn::images::CQnImageInsert;
QN_OBJECT_CREATOR(CQnImageInsert)
