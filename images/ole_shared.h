// What the OLE commands and the OLE edit object share: the one selected OLE entity, and
// the application's own documents as OLE sees them: the class ids of its three drawing-
// document servers (product configuration: the first is the native drawing, the class id
// a native drawing file's root storage carries) and the files of its own formats. OLE
// insert leaves these classes out of its list and refuses these files; a double-click on
// an object of one of these classes is left to the host, which opens its own drawings.
#pragma once

#include <array>
#include <string_view>

#include "qn/com.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/ole.h"

// The OLE entity that is the whole of a selection set (exactly one object, answering
// IQnDbOleEntity); null otherwise.
ComPtr<IQnDbOleEntity> SingleSelectedOleEntity(IQnSelectionSet* selection);

// The three document-server class ids in registry form, the native drawing's first.
const std::array<const wchar_t*, 3>& OwnDocumentServerClassIds();

// Whether a class id is one of the three.
bool IsOwnDocumentServerClass(REFCLSID clsid);

// Whether a file is one of the application's own: by its extension (".nqf", ".qnp",
// ".jvk", without regard to case) or by its content, whatever its name: a compound file
// whose root carries one of the own class ids, or that holds the native drawing's header
// stream.
bool IsOwnDocumentFile(std::wstring_view path);
