/*
 * Finds the rectangular frames in a set of drawing objects, puts them in plot order, and prepares
 * their markers, sheets and output names. Objects pass from FindDrawingFrames through
 * CollectFrameObject, which sorts them by the interfaces they answer and feeds boxes or straight
 * segments to a FrameFinder; block references are exploded and their pieces take the same path.
 * The finder then builds rectangles from the segments gathered from all objects. The resulting
 * list is shared through the module state and copied to and from the print manager as an array of
 * doubles. Ordering has to come before markers and jobs, because a frame's number is its place in
 * the list.
 */
#include "print/smart_plot_frames.h"

#include <cmath>
#include <cwctype>
#include <filesystem>

#include "framework/kernel_objects.h"
#include "qn/cmdkernel/interfaces.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/frame.h"
#include "qn/kernel/walk.h"
#include "qn/os/devmode.h"
#include "qn/os/globalmem.h"
#include "qn/os/paths.h"
#include "framework/resource_guard.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"
#include "print/paper_tables.h"
#include "print/print_text.h"

namespace qn::print {

// One state for the module, made on the first call and returned by reference, so that a change by
// one caller is seen by the others.
SmartPlotModuleState& ModuleSmartPlot() {
    static SmartPlotModuleState state;
    return state;
}

// ---- detection -------------------------------------------------------------------------

namespace {

// Asks the object itself through QueryInterface. The pointer is tested too, so success with a null
// result counts as no, and the reference gained is released on return.
template <class Itf>
bool Answers(IUnknown* o) {
    if (!o) return false;
    ComPtr<Itf> itf;
    return SUCCEEDED(o->QueryInterface(QN_IID(Itf), itf.ReleaseAndGetVoid())) && itf;
}

// For interfaces known by the text of their IID alone. Text that does not parse counts as not
// answered.
bool Answers(IUnknown* o, const wchar_t* iidText) {
    IID iid{};
    if (!o || FAILED(IIDFromString(iidText, &iid))) return false;
    ComPtr<IUnknown> itf;
    return SUCCEEDED(o->QueryInterface(iid, itf.ReleaseAndGetVoid())) && itf;
}

// Where the layer cannot be read, the object counts as not locked and stays a candidate.
bool OnLockedLayer(IQnDbEntity* entity) {
    ComPtr<IQnAttribData> att;
    if (FAILED(entity->GetAttData(&att)) || !att) return false;
    ComPtr<IQnLayer> layer;
    if (FAILED(att->get_Layer(&layer)) || !layer) return false;
    VARIANT_BOOL locked = VARIANT_FALSE;
    return SUCCEEDED(layer->get_Lock(&locked)) && locked != VARIANT_FALSE;
}

// Takes the two end points alone and drops z, so it suits straight curves; an arc passed here
// would be offered as its chord.
void OfferCurve(FrameFinder& finder, IGeCurve* curve) {
    double x1 = 0, y1 = 0, z = 0, x2 = 0, y2 = 0;
    if (FAILED(curve->GetStaXYZ(&x1, &y1, &z)) || FAILED(curve->GetEndXYZ(&x2, &y2, &z))) return;
    finder.AddSegment(x1, y1, x2, y2);
}

// The straight pieces of a polyline: segment i runs from vertex i to i + 1 (and the last
// back to the first when closed); a piece with a bulge is an arc and is not offered.
void OfferPolyline(FrameFinder& finder, IQnPolyline* poly) {
    LONG n = 0;
    if (FAILED(poly->get_VertexCount(&n)) || n < 2) return;
    VARIANT_BOOL closed = VARIANT_FALSE;
    poly->get_Closed(&closed);
    // A closed polyline with 4 vertices has 4 pieces, an open one 3.
    const LONG pieces = closed != VARIANT_FALSE ? n : n - 1;
    for (LONG i = 0; i < pieces; ++i) {
        double bulge = 0;
        // A bulge that cannot be read skips the piece as well, since it might be an arc.
        if (FAILED(poly->GetBulge(i, &bulge)) || bulge != 0) continue;
        ComPtr<IXYZ> a, b;
        poly->GetVertex(i, &a);
        // The remainder closes the ring: with 4 vertices, piece 3 runs from vertex 3 back to
        // vertex 0.
        poly->GetVertex((i + 1) % n, &b);
        if (!a || !b) continue;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0, z = 0;
        a->GetXYZ(&x1, &y1, &z);
        b->GetXYZ(&x2, &y2, &z);
        finder.AddSegment(x1, y1, x2, y2);
    }
}

// A point curve's segments are all straight: vertex i to i + 1, and back when closed.
void OfferPointCurve(FrameFinder& finder, IQnPointCurve* curve) {
    LONG n = 0;
    if (FAILED(curve->get_VertexCount(&n)) || n < 2) return;
    VARIANT_BOOL closed = VARIANT_FALSE;
    curve->get_Closed(&closed);
    // Counted as for a polyline, but with no bulge to test.
    const LONG pieces = closed != VARIANT_FALSE ? n : n - 1;
    for (LONG i = 0; i < pieces; ++i) {
        ComPtr<IXYZ> a, b;
        curve->GetVertex(i, &a);
        curve->GetVertex((i + 1) % n, &b);
        if (!a || !b) continue;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0, z = 0;
        a->GetXYZ(&x1, &y1, &z);
        b->GetXYZ(&x2, &y2, &z);
        finder.AddSegment(x1, y1, x2, y2);
    }
}

// The block's pieces as the reference places them; its definition and the drawing are
// never changed.
void CollectExplodedBlock(FrameFinder& finder, IQnDbBlockRef* ref, int depth) {
    // A temporary collection receives the pieces and goes away with this call, after the finder
    // has taken their coordinates.
    ComPtr<IQnDbObjColl> pieces;
    if (FAILED(CreateDbObjColl(&pieces)) || !pieces) return;
    if (FAILED(ref->Explode(pieces))) return;
    for (const ComPtr<IQnDbObject>& piece : qn::Items(pieces))
        if (piece) CollectFrameObject(finder, piece, depth + 1);
}

}  // namespace

// Gathers the facts and decides nothing: IsFrameCandidate and ClassifyFrameObject judge the set. A
// null object gives an empty set.
FrameInterfaces FrameInterfacesOf(IUnknown* o) {
    FrameInterfaces answers;
    if (!o) return answers;
    if (Answers<IQnDbEntity>(o)) answers.Add(FrameInterface::DbEntity);
    // Kernel lines share the polyline's mark, which is why the Line case of CollectFrameObject has
    // to try both interfaces.
    if (Answers<IQnPolyline>(o) || Answers<IQnGeLine>(o)) answers.Add(FrameInterface::Polyline);
    if (Answers<IQnDbPointCurve>(o)) answers.Add(FrameInterface::PointCurve);
    if (Answers<IQnDbBlockRef>(o)) answers.Add(FrameInterface::BlockRef);
    if (Answers<IQnFrameObject>(o)) answers.Add(FrameInterface::FrameObject);
    if (Answers(o, FrameInterfaceIid(FrameInterface::RefusedA))) answers.Add(FrameInterface::RefusedA);
    if (Answers(o, FrameInterfaceIid(FrameInterface::RefusedB))) answers.Add(FrameInterface::RefusedB);
    return answers;
}

// Anything that is not a drawing entity is refused before its layer is looked at.
bool IsFrameCandidateObject(IQnDbObject* object) {
    auto entity = QueryTo<IQnDbEntity>(object);
    if (!entity) return false;
    return IsFrameCandidate(FrameInterfacesOf(object), OnLockedLayer(entity));
}

// Hands one object's geometry to the finder. The depth counts the blocks around the object, and
// beyond kMaxBlockDepth it is ignored, which bounds the recursion through CollectExplodedBlock.
void CollectFrameObject(FrameFinder& finder, IQnDbObject* object, int depth) {
    if (!object || depth > kMaxBlockDepth) return;
    switch (ClassifyFrameObject(FrameInterfacesOf(object))) {
        case FrameObjectClass::FrameObject: {
            ComPtr<IBox> box;
            if (FAILED(object->GetBox(&box)) || !box) return;
            VARIANT_BOOL empty = VARIANT_TRUE;
            // An empty box has no usable corners, so such a frame object adds nothing.
            if (FAILED(box->IsEmpty(&empty)) || empty != VARIANT_FALSE) return;
            double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
            // A frame object is a ready rectangle: its box goes in directly, without z, and needs
            // no search among the segments.
            if (SUCCEEDED(box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1))) finder.AddFrameObject({x0, y0, x1, y1});
            return;
        }
        case FrameObjectClass::Line:
            if (auto poly = QueryTo<IQnPolyline>(object)) OfferPolyline(finder, poly);
            else if (auto line = QueryTo<IQnGeLine>(object)) OfferCurve(finder, line);
            return;
        case FrameObjectClass::PointCurve:
            if (auto curve = QueryTo<IQnDbPointCurve>(object)) OfferPointCurve(finder, curve);
            return;
        case FrameObjectClass::BlockRef:
            // The kernel's block definitions keep their content in the drawing itself
            // (none carries a drawing database of its own), so a reference is read
            // through its exploded pieces.
            if (auto ref = QueryTo<IQnDbBlockRef>(object)) CollectExplodedBlock(finder, ref, depth);
            return;
        case FrameObjectClass::Ignored: return;
    }
}

// Adds the frames found to the list and keeps what it already holds. The result tells whether the
// list is non-empty afterwards, so a caller that wants to know about new frames has to pass an
// empty one.
bool FindDrawingFrames(IQnDbObjColl* candidates, std::vector<FrameRect>& frames) {
    FrameFinder finder;
    ComPtr<IQnDbObjColl> scanned;
    // The scan walks a copy of the collection, so the caller's own is not the one being iterated.
    if (candidates && SUCCEEDED(CreateDbObjColl(&scanned)) && scanned) scanned->AddTailColl(candidates);
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (scanned && SUCCEEDED(scanned->IsEmpty(&empty)) && empty == VARIANT_FALSE)
        for (const ComPtr<IQnDbObject>& o : qn::Items(scanned))
            if (o) CollectFrameObject(finder, o);
    // Runs after the last object, because the four sides of one rectangle may come from different
    // lines or blocks.
    finder.FindRectanglesFromLines();
    for (const FrameRect& r : finder.Rectangles()) frames.push_back(r);
    return !frames.empty();
}

// ---- the print manager's frames array ----------------------------------------------------

HRESULT StoreFramesInPrintManager(IQnPrintManager* pm, const std::vector<FrameRect>& frames) {
    // Replaces the manager's frames. For an empty list the variant stays without an array, which
    // is how the callers clear the stored frames.
    if (!pm) return E_POINTER;
    qn::Variant v;
    if (!frames.empty()) {
        const std::vector<double> values = FramesToArray(frames);
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
        if (!sa) return E_OUTOFMEMORY;
        double* data = nullptr;
        if (FAILED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)))) {
            // The variant does not hold the array yet, so it has to be destroyed by hand on this
            // path.
            SafeArrayDestroy(sa);
            return E_FAIL;
        }
        std::copy(values.begin(), values.end(), data);
        SafeArrayUnaccessData(sa);
        // Type and pointer are set together once the data is complete and unlocked; from here the
        // variant holds the array.
        v->vt = VT_ARRAY | VT_R8;
        v->parray = sa;
    }
    return pm->PutFrames(*v.Get());
}

// S_OK means that the list was replaced. S_FALSE means that there was nothing usable, and
// E_INVALIDARG an array of another type; in both cases the list is left untouched.
HRESULT LoadFramesFromPrintManager(IQnPrintManager* pm, std::vector<FrameRect>& frames) {
    if (!pm) return E_POINTER;
    qn::Variant v;
    if (FAILED(pm->GetFrames(v.Out())) || !(v->vt & VT_ARRAY) || !v->parray) return S_FALSE;
    VARTYPE vt = VT_EMPTY;
    // The data is read as raw doubles below, so the element type has to be checked before the
    // access.
    if (FAILED(SafeArrayGetVartype(v->parray, &vt)) || vt != VT_R8) return E_INVALIDARG;
    LONG lo = 0, hi = -1;
    if (SafeArrayGetDim(v->parray) != 1 || FAILED(SafeArrayGetLBound(v->parray, 1, &lo)) ||
        FAILED(SafeArrayGetUBound(v->parray, 1, &hi)) || hi < lo)
        return S_FALSE;
    double* data = nullptr;
    if (FAILED(SafeArrayAccessData(v->parray, reinterpret_cast<void**>(&data)))) return S_FALSE;
    // Both bounds are inclusive, hence the added 1: bounds 0 and 7 give 8 values.
    auto loaded = FramesFromArray(std::span<const double>(data, static_cast<std::size_t>(hi - lo) + 1));
    // Unlocked before the result is tested, so the early return below does not leave the array
    // locked.
    SafeArrayUnaccessData(v->parray);
    if (!loaded) return S_FALSE;
    frames = std::move(*loaded);
    return S_OK;
}

// ---- order and numbers -------------------------------------------------------------------

std::optional<FrameRect> CurrentSheetBox(IQnDbDraft* db) {
    // Gives the sheet's box in x and y, or nothing when there is no sheet or its box is empty or
    // infinite.
    ComPtr<IQnDbPaper> sheet;
    if (!db || FAILED(db->GetCurPaper(&sheet)) || !sheet) return std::nullopt;
    ComPtr<IBox> box;
    if (FAILED(sheet->GetBox(&box)) || !box) return std::nullopt;
    // Both flags start as true, so an answer that was not written leads to no box instead of a
    // wrong one.
    VARIANT_BOOL empty = VARIANT_TRUE, infinite = VARIANT_TRUE;
    if (FAILED(box->IsEmpty(&empty)) || empty != VARIANT_FALSE) return std::nullopt;
    if (FAILED(box->IsInfinityBox(&infinite)) || infinite != VARIANT_FALSE) return std::nullopt;
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    box->GetMinPosCoord(&x0, &y0, &z0);
    box->GetMaxPosCoord(&x1, &y1, &z1);
    return FrameRect{x0, y0, x1, y1};
}

// Looks up the active document's current sheet and passes its box to the overload with three
// arguments, which does the sorting. If a step of the lookup fails, the sorting runs without a
// box.
void OrderFramesForPlot(std::vector<FrameRect>& frames, int order) {
    if (frames.empty()) return;
    ComPtr<IQnServer> server;
    qn::kernel::GetServer(&server);
    ComPtr<IQnDocument> active;
    if (server) server->GetActiveDocument(&active);
    ComPtr<IQnDataBase> base;
    if (active) active->GetDataBase(&base);
    qn::print::OrderFramesForPlot(frames, order, CurrentSheetBox(QueryTo<IQnDbDraft>(base.Get())));
}

namespace {

// Sets the colour and, when given, the line width flag. The attributes are read, changed and
// written back with SetAttData. A colour object that cannot be made leaves the old colour and is
// not reported as an error.
HRESULT MarkerColour(IQnDbEntity* entity, LONG colour, const LONG* widthFlag) {
    ComPtr<IQnAttribData> att;
    HRESULT hr = entity->GetAttData(&att);
    if (FAILED(hr) || !att) return FAILED(hr) ? hr : E_UNEXPECTED;
    ComPtr<IQnColor> c;
    if (SUCCEEDED(CreateColorObject(&c)) && c) {
        c->SetRGB(colour);
        att->put_Color(c);
    }
    if (widthFlag) att->put_LineWidthFlag(*widthFlag);
    return entity->SetAttData(att);
}

// Puts one entity into both collections, the display list and the list for the visual manager.
// Either may be null and is then left out.
HRESULT AddMarker(IQnDbEntity* entity, IQnDisplayColl* markers, IQnDbObjColl* shown) {
    auto display = QueryTo<IQnDisplay>(entity);
    if (!display) return E_NOINTERFACE;
    HRESULT hr = markers ? markers->Add(display) : S_OK;
    if (SUCCEEDED(hr) && shown) hr = shown->AddTail(QueryTo<IQnDbObject>(entity), nullptr);
    return hr;
}

}  // namespace

// Builds the lines and the number label of each frame as entities that are put into the given
// collections, not into the drawing. The first failure stops the work, and markers added before it
// stay in the collections.
HRESULT BuildFrameMarkers(const std::vector<FrameRect>& frames, IQnDbDraft* db, IQnDisplayColl* markers,
                          IQnDbObjColl* shown) {
    ComPtr<IQnTextStyle> style;
    // The style is optional: without a drawing or a current style the text keeps its own.
    if (db) db->GetCurTextStyle(&style);
    for (const FrameMarker& m : MakeFrameMarkers(frames)) {
        for (const MarkerLine& l : m.lines) {
            ComPtr<IQnDbEntity> entity;
            HRESULT hr = CreateDbEntity(DbKindPolyline, nullptr, &entity);
            auto poly = QueryTo<IQnPolyline>(entity.Get());
            if (FAILED(hr) || !poly) return FAILED(hr) ? hr : E_NOINTERFACE;
            ComPtr<IXYZ> a, b;
            if (FAILED(CreateXYZ(&a)) || FAILED(CreateXYZ(&b))) return E_UNEXPECTED;
            a->PutXYZ(l.x1, l.y1, 0);
            b->PutXYZ(l.x2, l.y2, 0);
            poly->SetStaPt(a);
            poly->SetEndPt(b);
            const LONG width = kMarkerLineWidthFlag;
            // Colour and width are set before Generate. The result is not tested, so a marker with
            // its default look is still shown.
            MarkerColour(entity, kMarkerLineColor, &width);
            entity->Generate();
            if (FAILED(hr = AddMarker(entity, markers, shown))) return hr;
        }
        ComPtr<IQnDbText> text;
        HRESULT hr = CreateTextEntity(&text);
        if (FAILED(hr) || !text) return FAILED(hr) ? hr : E_UNEXPECTED;
        ComPtr<IXYZ> centre;
        if (FAILED(CreateXYZ(&centre))) return E_UNEXPECTED;
        centre->PutXYZ(m.labelX, m.labelY, 0);
        text->put_Position(centre);
        text->SetString(qn::Bstr(m.label).Get(), 0);
        text->put_Mode(4);  // centred on the position
        if (style) text->put_Style(style);
        text->put_Height(m.labelHeight);
        // The null width flag leaves the label's line width alone.
        MarkerColour(text, kMarkerLabelColor, nullptr);
        text->Generate();
        if (FAILED(hr = AddMarker(text, markers, shown))) return hr;
    }
    return S_OK;
}

// ---- names ---------------------------------------------------------------------------------

namespace {

// Both kinds of slash count, as Windows accepts either in a path.
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// The file name without folder and extension, or an empty text when there is no path. For example
// C:/jobs/plan.v2.dwg* loses its star, then the folder, then the last extension, which leaves
// plan.v2.
std::wstring GetDrawingBaseName(IQnDocument* document) {
    qn::Bstr path;
    if (!document || FAILED(document->GetPathName(path.Out()))) return {};
    std::wstring name = path.Str();
    if (const auto star = name.rfind(L'*'); star != std::wstring::npos) name.erase(star, 1);
    // The folder goes before the extension, so that a dot in a folder name cannot cut the result
    // short.
    if (const auto sep = name.find_last_of(L"\\/"); sep != std::wstring::npos) name = name.substr(sep + 1);
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name = name.substr(0, dot);
    return name;
}

// Finds the virtual printer whose driver library has this file name, ignoring case and folder. No
// match gives nothing, which differs from a match whose extension is empty.
std::optional<std::wstring> PlotDriverExtension(const std::wstring& libraryPath) {
    const std::wstring file = qn::os::PathFindFileName(libraryPath);
    for (const VirtualPrinterInfo& p : kVirtualPrinters) {
        const std::wstring lib = p.driverLibrary;
        // Entries without a library are skipped, or an empty path would match them. Equal lengths
        // also keep the index below within both texts.
        if (lib.empty() || lib.size() != file.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < lib.size() && same; ++i) same = std::towlower(lib[i]) == std::towlower(file[i]);
        if (same) return std::wstring(p.extension);
    }
    return std::nullopt;
}

std::wstring MakeBackupFileName(const std::wstring& path) {
    std::wstring name = path;
    for (int round = 0; round < 1000 && qn::os::PathFileExists(name); ++round) {
        const std::wstring ext = qn::os::PathFindExtension(name);
        name = name.substr(0, name.size() - ext.size()) + L"_backup" + ext;
    }
    return name;
}

// Joins folder, name part, number and extension: D:/out, plan, 3 and pdf give D:/out/plan_3.pdf. A
// name part that is a dot or two dots, or that contains a slash or a null character, gives no
// name, since it has to be a plain file name.
std::optional<std::wstring> SmartOutputFileName(const std::wstring& folder, const std::wstring& namePart, int number,
                                                const std::wstring& extension) {
    if (namePart == L"." || namePart == L"..") return std::nullopt;
    for (wchar_t c : namePart)
        if (IsSeparator(c) || c == 0) return std::nullopt;
    std::wstring file = folder;
    // A folder that already ends with a slash gets no second one, and an empty folder adds none,
    // so the name stays relative.
    if (!file.empty() && !IsSeparator(file.back())) file += L'/';
    file += namePart + L"_" + std::to_wstring(number) + L"." + extension;
    return file;
}

// ---- jobs ------------------------------------------------------------------------------

ComPtr<IQnDbObjColl> CurrentSheetTimes(IQnDbDraft* db, std::size_t times) {
    // Null means that no collection could be made; without a current sheet the collection is
    // returned empty. Callers that need a sheet have to test for both, as Print does.
    ComPtr<IQnDbObjColl> sheets;
    if (FAILED(CreateDbObjColl(&sheets)) || !sheets) return nullptr;
    ComPtr<IQnDbObjMgr> papers;
    ComPtr<IQnDbObject> sheet;
    if (!db || FAILED(db->GetPaperMgr(&papers)) || !papers || FAILED(papers->GetCurrentObj(&sheet)) || !sheet)
        return sheets;
    // A count of 0 still gives one entry.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, times); ++i) sheets->AddTail(sheet, nullptr);
    return sheets;
}

// Needs both the combined setting and the PDF virtual printer in the device mode. With another
// printer the setting has no effect and the frames are printed one by one.
bool IsCombinedPdfJob(IQnPrintManager* pm) {
    LONG combined = 0;
    if (!pm || FAILED(pm->GetCombinedJob(&combined)) || combined != 1) return false;
    return EqualNoCase(DevModePrinterName(pm), VirtualPrinterFor(VirtualPrinter::Pdf).name);
}

std::wstring DevModePrinterName(IQnPrintManager* pm) {
    HGLOBAL devMode = nullptr;
    if (!pm || FAILED(pm->GetDevMode(&devMode)) || !devMode) return {};
    // The name sits in a field of fixed size, so that size is passed along with it. A device mode
    // that cannot be read gives an empty name, which IsCombinedPdfJob then compares like any
    // other.
    const auto dm = qn::os::ReadDevMode(devMode);
    return dm ? qn::os::FixedFieldText(dm->dmDeviceName, CCHDEVICENAME) : std::wstring();
}

// Builds the file name for one frame and asks the user when that file already exists. No name is
// returned when the name part is refused.
std::optional<std::wstring> AskOutputFileName(IQnPrintManager* pm, int number) {
    qn::Bstr folder, part, driver;
    pm->GetOutputFolder(folder.Out());
    pm->GetFileNamePart(part.Out());
    pm->GetPlotDriverPath(driver.Out());
    const std::wstring extension = PlotDriverExtension(driver.Str()).value_or(L"pdf");
    // Two cases end in pdf: an unknown driver through value_or, and a known one with an empty
    // extension through the test here.
    auto file = SmartOutputFileName(folder.Str(), part.Str(), number, extension.empty() ? L"pdf" : extension);
    if (!file) return std::nullopt;
    if (qn::os::PathFileExists(*file)) {
        AppResourcesGuard guard;
        std::wstring text = qn::ui::LoadResString(33443);
        // The message text comes from the resources; if it has no placeholder, it is shown without
        // the file name.
        if (const auto at = text.find(L"%s"); at != std::wstring::npos) text.replace(at, 2, *file);
        // OK keeps the name of the existing file. Cancel does not stop the job but moves it to a
        // free backup name.
        if (qn::ui::MessageBoxText(text, {}, MB_OKCANCEL) == IDCANCEL) file = MakeBackupFileName(*file);
    }
    return file;
}

}  // namespace qn::print
