// IQnEditCopyImpl: the abstract base of the copy commands (copy, copy with base point) and
// of the sheet move-or-copy command. It adds no hook (OnExecute stays the command's) and
// carries the copy helpers as members; the cut command, a plain drafting command, calls
// the same rules (clipboard/copy_set.h) directly.
#pragma once

#include "clipboard/clipboard_writer.h"
#include "clipboard/copy_set.h"
#include "framework/command_impl.h"

class IQnEditCopyImpl : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    // A new collection of the objects of source that the drawing's editing mode keeps.
    HRESULT BuildCopySet(IQnDbObjColl* source, IQnDbObjColl** out) {
        return qn::clip::BuildCopySet(GetDbDraft(), source, out);
    }
    // Appends the drawing-frame objects the copy set's objects belong to; how many.
    LONG AddRelatedObjects(IQnDbDraft* db, IQnDbObjColl* copySet) { return qn::clip::AddRelatedObjects(db, copySet); }
    static LONG CountObjectsDeep(IQnDbBlockRef* ref) { return qn::clip::CountObjectsDeep(ref); }
    // Borrowed.
    static IQnDbPaper* GetFrameSheet(IQnDbDraft* db) { return qn::clip::GetFrameSheet(db); }
};
