/*
 * Reads and changes image definitions, finds their placements in a drawing, and prepares
 * definition changes for a caller to run. The path lookup and the name list both walk the live
 * definitions of an object manager, and the rename on a path clash builds on that lookup. Nothing
 * is cached, so each call reads the database as it stands.
 */
#include "image_helpers.h"

#include <cwctype>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"

namespace qn::images {

namespace {

// Takes the getter as a member pointer so the string readers share one null check; a null
// definition gives an empty string.
template <class Get>
std::wstring Text(IQnDbImage* d, Get get) {
    qn::Bstr s;
    if (d) (d->*get)(s.Out());
    return s.Str();
}

}  // namespace

std::wstring DefinitionPath(IQnDbImage* d) { return Text(d, &IQnDbImage::get_Path); }
std::wstring DefinitionName(IQnDbImage* d) { return Text(d, &IQnDbImage::GetName); }
std::wstring DefinitionRelativePath(IQnDbImage* d) { return Text(d, &IQnDbImage::get_RelativePath); }
// The flag starts false, so a null definition reads as not embedded.
bool EmbedFlag(IQnDbImage* d) {
    VARIANT_BOOL v = VARIANT_FALSE;
    if (d) d->get_EmbedFlag(&v);
    return v == VARIANT_TRUE;
}
bool RelativeFlag(IQnDbImage* d) {
    VARIANT_BOOL v = VARIANT_FALSE;
    if (d) d->get_RelativeFlag(&v);
    return v == VARIANT_TRUE;
}

std::vector<ComPtr<IQnDbImage>> LiveDefinitions(IQnDbObjMgr* mgr) {
    std::vector<ComPtr<IQnDbImage>> out;
    if (!mgr) return out;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(mgr, QNSTATUS_LIVE))
        if (auto d = QueryTo<IQnDbImage>(o.Get())) out.push_back(d);
    return out;
}

std::vector<DefinitionEntry> DefinitionEntries(IQnDbObjMgr* mgr) {
    std::vector<DefinitionEntry> out;
    for (const auto& d : LiveDefinitions(mgr)) out.push_back({DefinitionPath(d.Get()), DefinitionName(d.Get())});
    return out;
}

// Letter case is ignored and the first match wins; null means no live definition has the path.
ComPtr<IQnDbImage> FindDefinitionByPath(IQnDbObjMgr* mgr, const std::wstring& path) {
    for (const auto& d : LiveDefinitions(mgr))
        if (EqualNoCase(DefinitionPath(d.Get()), path)) return d;
    return nullptr;
}

// True means a clash was found and the definition renamed; false covers both no clash and a failed
// GUID. The search does not exclude the definition itself, so one already live in the manager
// matches its own path.
bool RegisterImageDefinition(IQnDbImage* definition, IQnDbObjMgr* mgr) {
    if (!definition || !FindDefinitionByPath(mgr, DefinitionPath(definition))) return false;
    GUID id{};
    if (FAILED(CoCreateGuid(&id))) return false;
    // The old path must be read before the setters run, since the new name derives from it and the
    // new path from both.
    const std::wstring path = DefinitionPath(definition);
    const std::wstring name = UniqueCopyName(path, id);
    const std::wstring renamed = UniqueCopyPath(path, name);
    return SUCCEEDED(qn::ComGuard([&] {
        definition->SetName(qn::Bstr(name).Get());
        definition->put_Path(qn::Bstr(renamed).Get());
        definition->put_RelativePath(qn::Bstr(renamed).Get());
    }));
}

std::wstring GetDrawingFilePath(IQnDocument* document) {
    if (!document) return {};
    qn::Bstr path;
    ComPtr<IQnServer> server;
    ComPtr<IUnknown> app;
    ComPtr<IQnDocument> shown;
    if (SUCCEEDED(document->GetServer(&server)) && server && SUCCEEDED(server->GetExternalApp(&app))) {
        if (auto external = QueryTo<IQnExternalApp>(app.Get())) external->GetActiveDocument(&shown);
    }
    // The main window shows another drawing: its folder is no base for this one's paths.
    IQnDocument* from = shown && shown.Get() == document ? shown.Get() : document;
    from->GetPathName(path.Out());
    return path.Str();
}

// Being live is not enough: an object without an owner does not count as in the drawing.
bool IsInDrawing(IUnknown* object) {
    auto o = QueryTo<IQnDbObject>(object);
    if (!o) return false;
    VARIANT_BOOL live = VARIANT_FALSE;
    o->JudgeStatus(QNSTATUS_LIVE, &live);
    ComPtr<IQnDbObject> owner;
    o->GetOwner(&owner);
    return live == VARIANT_TRUE && owner;
}

// Null only when the collection cannot be created; a null draft or definition gives an empty one.
ComPtr<IQnDbObjColl> PlacementsOf(IQnDbDraft* draft, IQnDbImage* definition) {
    ComPtr<IQnDbObjColl> users;
    if (FAILED(CreateDbObjColl(&users))) return nullptr;
    if (draft && definition) draft->FillDependents(QueryTo<IQnDbObject>(definition), QNSTATUS_LIVE, users);
    return users;
}

// Appends to the result without clearing it. Only entities directly in a sheet's space block are
// tested, so references nested inside other block definitions are not collected.
HRESULT CollectAllImageReferences(IQnDbDraft* draft, IQnDbObjColl* result) {
    if (!draft || !result) return E_POINTER;
    ComPtr<IQnDbObjMgr> sheets;
    HRESULT hr = draft->GetPaperMgr(&sheets);
    if (FAILED(hr) || !sheets) return FAILED(hr) ? hr : E_FAIL;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE)) {
        auto paper = QueryTo<IQnDbPaper>(o.Get());
        if (!paper) continue;
        ComPtr<IQnDbBlockDef> space;
        paper->get_SpaceBlock(&space);
        auto content = QueryTo<IQnDbObjMgr>(space.Get());
        if (!content) continue;
        for (const ComPtr<IQnDbObject>& e : qn::StatusItems(content, QNSTATUS_LIVE))
            if (QueryTo<IQnDbImageRef>(e.Get())) result->AddTail(e, nullptr);
    }
    return S_OK;
}

// Only builds the operation; running it is left to the caller, who owns the returned reference. On
// failure the out pointer is not written.
HRESULT MakeDefinitionChange(IQnDbDraft* draft, IQnDbImage* definition, const DefinitionChange& change,
                             IQnDbOptImageDef** out) {
    if (!out) return E_POINTER;
    if (!definition) return E_INVALIDARG;
    ComPtr<IQnDbOptImageDef> op;
    HRESULT hr = CreateImageDefOperation(&op);
    if (FAILED(hr)) return hr;
    op->put_DataBase(draft);
    op->SetImageDefinition(definition);
    // Setters are called only for requested changes, so the rest keeps the operation's defaults.
    if (change.changeEmbed) op->SetChangeEmbed(VARIANT_TRUE);
    if (change.changeRelative) op->SetChangeRelative(VARIANT_TRUE);
    if (change.resample) {
        op->SetResample(VARIANT_TRUE);
        hr = op->SetResampleSize(change.x, change.y);
        if (FAILED(hr)) return hr;
    }
    if (change.references) op->SetImageRefs(change.references);
    *out = op.Detach();
    return S_OK;
}

void RasterSize(IQnDbImage* d, LONG* x, LONG* y) {
    *x = *y = 0;
    if (!d) return;
    d->GetRasterWidth(x);
    d->GetRasterHeight(y);
    // One missing side is enough to recompute both: 800 by 0 goes on to CalResample.
    if (*x > 0 && *y > 0) return;
    d->CalResample(x, y);
}

}  // namespace qn::images
