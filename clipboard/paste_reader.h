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

// What reading the clipboard fills in the paste command.
struct PasteSource {
    ComPtr<IQnDataBase> drawing;       // the temporary drawing (null: none)
    double base[3] = {0, 0, 0};        // the source point that lands on the insertion point
    LONG sourceProcess = -1;           // -1: none
    LONG sourceDatabase = 0;
    ComPtr<IBox> box;                  // the box of the drawing's current sheet
    double width = 0, height = 0;
    bool bitmap = false;               // a bitmap was found (offered as an option)
    bool text = false;                 // text is on the clipboard
};

// The "OLECOPY_PARAMETERS" record: process id (4 bytes), database id (4), 8 unused bytes,
// the base point (3 doubles), little-endian. False (and nothing read) when the stream is
// absent, shorter than 40 bytes, or holds a base point that is not finite.
bool ReadOleCopyParameters(IStorage* storage, LONG* process, LONG* database, double base[3]);

// The reader of one paste. The paste command derives from it and answers the steps that
// prepare a drawing for the document and the other kinds of content.
class PasteReader {
public:
    // document: where the paste goes; given: the data object to read instead of the
    // clipboard (null: the clipboard); asBlock: the paste-as-block option.
    PasteReader(IQnDocument* document, PasteSource& source, IDataObject* given, LONG asBlock);
    virtual ~PasteReader();
    PasteReader(const PasteReader&) = delete;
    PasteReader& operator=(const PasteReader&) = delete;

    // True when there is something to paste; loads it into the source.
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

protected:
    // The paste command's steps: preparing a drawing read for the document, and the other
    // kinds of content.
    virtual void FitPastedDrawing(IQnDocument* document, IQnDbDraft* target, IQnDbDraft* pasted, LONG asBlock) = 0;
    virtual void ExplodeSpecialObjects(IQnDbDraft* pasted) = 0;
    // A bitmap, an OLE object or text; true when one was prepared.
    virtual bool PasteBitmapOrText() = 0;

    IQnDocument* Document() const { return document_; }
    IQnDbDraft* TargetDb() const;

private:
    // The drawing accepted as the temporary drawing: the recursion check, the fit, the
    // explode step for a document in editing mode, the box.
    bool Accept(IQnDataBase* database);
    void TakeBox();
    // The data object to read: the given one, else the clipboard's.
    bool Attach(COleDataObject& data);

    IQnDocument* document_;
    PasteSource& source_;
    ComPtr<IDataObject> given_;
    LONG asBlock_;
    ComPtr<IQnProgressMeter> meter_;
};

}  // namespace qn::clip
