// The content fields of the drafting kinds, as the kernel's kind tables describe them:
// for tests that walk every kind (change a field, compare, save and load) and for dumps.
// A field is content the kind copies, compares and saves: not the object's identity,
// status, owner, named data or members.
#pragma once

#include <string>
#include <vector>

#include "qn/kernel/database.h"

namespace qn::kernel {

// Every drafting kind of the kernel's kind tables, and whether a native file stores it.
std::vector<LONG> DraftingKinds();
bool IsStoredKind(LONG kind);

// The number of content fields of a database object (-1 when it is not a kernel
// database object) and the name of one ("attr.color"; empty past the end).
LONG ContentFieldCount(IQnDbObject* object);
std::string ContentFieldName(IQnDbObject* object, LONG field);
// Changes one field to another valid value. A reference field takes another object of
// db's tables (layers, line types, text styles, block definitions) that answers its
// interface, or none. E_INVALIDARG past the end or for a foreign object.
HRESULT VaryContentField(IQnDbObject* object, LONG field, IQnDbDraft* db);

}  // namespace qn::kernel
