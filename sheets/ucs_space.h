// What the coordinate-system commands share: the space they work on, the names it holds,
// the recording of a named system, and the set-current operation's creator.
#pragma once

#include <string>

#include "framework/command_impl.h"

// The set-current-UCS operation (drafting kind 88), in the creators' shape.
QN_KERNEL_CREATOR(CreateSetCurrentUcsOperation, QNKINDLIST_DRAFT, DbKindOptSetCurrentUcs, IQnDbOptSetCurrentUcs)

namespace qn::sheets {

// The space whose coordinate systems a command works on: the drafting database's active
// viewport when the operation path ends in a viewport, else its current sheet. Null
// without either.
ComPtr<IQnUcsSpace> FindUcsSpace(IQnDbDraft* database);

// The space's coordinate-system list, null when it has none.
ComPtr<IQnDbObjMgr> UcsList(IQnUcsSpace* space);

// The resource library's texts (each loads under its own resource guard).
std::wstring ReservedUcsName();   // the world system's (string 5993)
std::wstring LoadUcsString(unsigned id);

// The live member of that name (without regard to case); null when none, and for the
// reserved name when no member has it (the world system is not a member).
ComPtr<ICoord> FindNamedUcs(IQnUcsSpace* space, const std::wstring& name);
// Whether the name is taken in the space: by a member, or the reserved name (the world
// system always exists).
bool UcsNameTaken(IQnUcsSpace* space, const std::wstring& name);
// The space's current coordinate system (null: the world system).
ComPtr<ICoord> CurrentUcs(IQnUcsSpace* space);
std::wstring UcsName(ICoord* coord);   // "" for null

// Whether two objects are the same (as IUnknown; two nulls are).
bool SameObject(IUnknown* a, IUnknown* b);

// Records into the open step the system `name` with its X axis at `angle` (radians) and
// its origin: a modify of the live member of that name (it keeps its identity; its content
// becomes the new system's), or an add of a new member to the space's list; then makes it
// current by a set-current operation, always or (alwaysCurrent false) only when it is
// not current already. The operations get the drafting database; the add the command's
// database. Fails (the step then holds what was added before the failure, which the
// caller aborts) when an operation or the new system cannot be made.
HRESULT RecordUcs(ScopedTransaction& step, IQnDbDraft* draft, IQnDataBase* database, IQnUcsSpace* space,
                  const std::wstring& name, IXYZ* origin, double angle, bool alwaysCurrent);

// A set-current operation for the list and the coordinate system (null: the world
// system), with the database and, when given, the device to apply the space to.
HRESULT MakeSetCurrentUcs(IQnDbObjMgr* list, ICoord* coord, IQnDataBase* database, IQnGiDevice* device,
                          IQnDbOptSetCurrentUcs** out);

}  // namespace qn::sheets
