// What the other parts of the kernel use of the frame kinds (kinds/frames.cpp): the frame
// holder every sheet has, the operation and the module factory "MechanicalCF".
#pragma once

#include "objects.h"

namespace qn::kernel::detail {

// A new frame holder of a sheet (owned by it, live).
HRESULT NewFrameHolder(IQnDbObject* sheet, IQnDataBase* db, ComPtr<IUnknown>* out);
// The holder mine takes the state of theirs (a sheet taking another sheet's state): a
// kernel holder in place, keeping its identity and its entries' where they match.
HRESULT TakeFrameHolder(ComPtr<IUnknown>& mine, IUnknown* theirs, IQnDbObject* sheet, IQnDataBase* db,
                        MergeCtx& ctx);
bool SameFrameHolder(IUnknown* a, IUnknown* b);
// The frame list of a kernel holder, null for anything else (not held).
IQnFrameList* HolderFrameList(IUnknown* holder);
// The kinds of the module factory "MechanicalCF".
HRESULT CreateMechanicalKind(LONG kind, IUnknown* outer, IUnknown** out);

}  // namespace qn::kernel::detail
