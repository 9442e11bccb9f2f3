// Image functions on the host's objects that other commands use too (the image clip and
// grip commands, the PDF commands): making an image definition, giving a copy of a
// definition a name and file of its own, the drawing's file path (the base of relative
// paths), the definitions of a drawing, and the change of one definition as an undoable
// operation.
//
// Results: HRESULT helpers write *out only on success; the others say in their comment
// what they answer when something is missing.
#pragma once

#include <string>
#include <vector>

#include "framework/kernel_objects.h"
#include "image_rules.h"
#include "qn/kernel/image.h"
#include "qn/kernel/kernel.h"

// An image definition (drafting kind 112) made through the host's class-factory list, as
// IQnDbImage; E_UNEXPECTED without the list (the creators' contract, kernel_objects.h).
QN_KERNEL_CREATOR(CreateImageDefinition, QNKINDLIST_DRAFT, DbKindImageDefinition, IQnDbImage)
// A placed image (drafting kind 113).
QN_KERNEL_CREATOR(CreateImageRefEntity, QNKINDLIST_DRAFT, DbKindImageReference, IQnDbImageRef)
QN_KERNEL_CREATOR(CreateImageDefOperation, QNKINDLIST_DRAFT, DbKindOptImageDef, IQnDbOptImageDef)

namespace qn::images {

// When a live definition of the manager has the definition's path (no case): the
// definition gets the name stem "_" 32 hex digits of a new GUID, and the file of that name
// with the old extension in the old folder as its path and relative path; true. False and
// nothing changed otherwise. The definition is not added anywhere.
bool RegisterImageDefinition(IQnDbImage* definition, IQnDbObjMgr* definitionManager);

// The path name of the drawing shown in the application's main window (the server's
// external application, its active document), when that is the given document; else the
// document's own path name. Empty when the drawing has no file yet or there is no document.
std::wstring GetDrawingFilePath(IQnDocument* document);

// The live definitions of a manager, in its order.
std::vector<ComPtr<IQnDbImage>> LiveDefinitions(IQnDbObjMgr* definitionManager);
// Their paths and names (for the name rules).
std::vector<DefinitionEntry> DefinitionEntries(IQnDbObjMgr* definitionManager);
// The first live definition whose path equals path without regard to case; null if none.
ComPtr<IQnDbImage> FindDefinitionByPath(IQnDbObjMgr* definitionManager, const std::wstring& path);

// The definition's path, name, relative path; its flags (-1 read as true).
std::wstring DefinitionPath(IQnDbImage* definition);
std::wstring DefinitionName(IQnDbImage* definition);
std::wstring DefinitionRelativePath(IQnDbImage* definition);
bool EmbedFlag(IQnDbImage* definition);
bool RelativeFlag(IQnDbImage* definition);

// Whether the object is part of a drawing: live, owned, and not marked for the high
// status bit alone (what a new object lacks).
bool IsInDrawing(IUnknown* object);

// The placed images that show the definition (the drafting view's dependents, live).
ComPtr<IQnDbObjColl> PlacementsOf(IQnDbDraft* draft, IQnDbImage* definition);

// Every placed image on every layout sheet (the sheets' spaces), live.
HRESULT CollectAllImageReferences(IQnDbDraft* draft, IQnDbObjColl* result);

// The change of one definition (drafting kind 93) on the drafting view: embed and
// relative switched when asked, resampled to (x, y) when resample; the placed images
// given are regenerated. E_UNEXPECTED without the class-factory list.
struct DefinitionChange {
    bool changeEmbed = false;
    bool changeRelative = false;
    bool resample = false;
    LONG x = 0, y = 0;
    IQnDbObjColl* references = nullptr;
};
HRESULT MakeDefinitionChange(IQnDbDraft* draft, IQnDbImage* definition, const DefinitionChange& change,
                             IQnDbOptImageDef** out);

// The pixels of the raster as loaded, else of the resample size, else of the source.
void RasterSize(IQnDbImage* definition, LONG* x, LONG* y);

}  // namespace qn::images
