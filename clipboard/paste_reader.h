// Reading what a paste inserts: which kind of content the clipboard (or a data object the
// caller hands over) holds, and the drawing it carries loaded into a temporary drafting
// database of its own.
//
// The content, tried in this order:
//   1. the native storage "QarnClipboardData" (docs/clipboard.md), with its identification
//      record "*QARNCF_IDINFO" (the source process and the base point);
//   2. an embedded document under "Embed Source": a storage of one of the application's
//      own document classes (read as a native drawing), or the foreign-CAD form (its
//      "Contents" stream as DXF through the host's converter) when a foreign CAD format
//      name is on the clipboard; its "OLECOPY_PARAMETERS" give the source and base point;
//   3. a list of dropped files: a drawing file among them is not pasted (it is opened,
//      not inserted);
//   4. a bitmap, an OLE object or text (the paste command's own step).
//
// Every storage and stream is opened for reading only, and every record read is checked
// against its length: damaged data is no drawing, never a crash, and the document is not
// touched. A drawing whose root space refers to the block being edited (directly or
// through the blocks it places) is refused unless the drafting configuration allows it.
#pragma once

#include <string_view>

#include "clipboard/paste_content.h"
#include "clipboard/paste_placement.h"
#include "qn/com.h"
#include "qn/cmdkernel/cfidinfo.h"
#include "qn/kernel/kernel.h"
#include "qn/os/dataobject.h"
#include "qn/os/storage.h"

namespace qn::clip {

// The foreign CAD format names (exact, case-sensitive).
bool IsForeignFormatName(std::wstring_view name);

// The named values of the drafting configuration the readers read.
constexpr const wchar_t* kAllowRecursionSetting = L"AllowRecursion";

// The "OLECOPY_PARAMETERS" record: process id (4 bytes), database id (4), 8 unused bytes,
// the base point (3 doubles), little-endian. False (and nothing read) when the stream is
// absent, shorter than 40 bytes, or holds a base point that is not finite.
bool ReadOleCopyParameters(IStorage* storage, LONG* process, LONG* database, double base[3]);

// The native storage "QarnClipboardData" as a new drafting database, with the
// identification record of its "*QARNCF_IDINFO" stream when it has a readable one. A
// storage the loader refuses gives no database (E_FAIL); the meter, when given, shows the
// load.
HRESULT ReadNativeStorage(IStorage* storage, IQnProgressMeter* meter, IQnDataBase** database, IQnCFIDInfo** info);

// The reader of one paste, on the paste command's state: what it reads becomes the
// state's temporary drawing (with its box, base point and source), or the pending entity
// of a bitmap, an OLE object or text (clipboard/paste_content.h).
class PasteReader {
public:
    // source: the document, its drafting database, the data object to read instead of the
    // clipboard (null: the clipboard) and the view's device.
    PasteReader(PasteState& state, const PasteSource& source) : state_(state), source_(source) {}

    // True when there is something to paste; loads it into the state.
    bool CanPaste();

    // The format scan: the storage of an embedded document (the caller's reference), its
    // class, whether a drawing file was dropped and whether a foreign CAD format is there.
    void DetectClipboardSource(IStorage** storage, CLSID* clsid, bool* dropped, bool* foreign);
    // False when the pasted drawing would place the block being edited inside itself.
    bool CheckPasteRecursion(IQnDbDraft* pasted, IQnDbDraft* target);
    // The native storage as a new drafting database and its identification record; both
    // stay null when the format is absent or its drawing cannot be read.
    void ReadNativeClipboardStorage(IQnDataBase** database, IQnCFIDInfo** info);
    // False when the embedded drawing read was refused by the recursion check.
    bool ReadEmbeddedDocument(IStorage* storage, REFCLSID clsid, bool foreign);
    // Whether the class is one of the application's own document classes.
    bool IsOwnDocumentClass(REFCLSID clsid) const;

    void SetProgressMeter(IQnProgressMeter* meter) { meter_ = meter; }

private:
    // The drawing accepted as the temporary drawing: the recursion check, the fit, the
    // explode step for a document in editing mode, the box.
    bool Accept(IQnDataBase* database);
    void TakeBox();
    // The data object to read: the given one, else the clipboard's.
    bool Attach(COleDataObject& data);

    PasteState& state_;
    PasteSource source_;
    ComPtr<IQnProgressMeter> meter_;
};

}  // namespace qn::clip
