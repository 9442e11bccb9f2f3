// The host document's side of a copy to the clipboard: the document's clipboard members
// (CQnDocument, qn/frame/frame.h), the DWG preparation of the selection
// (CQnDocument::PrepareCopyAsDWG), the embedded server item that hands out the document's
// OLE data source (CQnServerItem), the data source itself with its DWG cache
// (CQnOleDataSource::CacheDWGData), and an OLE client item's own copy to the clipboard.
//
// What a copy of drawing objects puts on the clipboard:
//
//   "QarnClipboardData"  TYMED_ISTORAGE  the native storage: a drawing database holding
//                                        copies of the objects (IQnDataBase::SaveToStorage
//                                        into the root, docs/native-file.md), and the
//                                        stream "*QARNCF_IDINFO" with the identification
//                                        record (IQnCFIDInfo, qn/cmdkernel/cfidinfo.h):
//                                        address "127.0.0.1" (no machine address leaves
//                                        the host), process id, product name and version,
//                                        base point, window and view-plane rectangles
//   "Embed Source"       TYMED_ISTORAGE  the foreign-CAD form, class CLSID_QnForeignDrawing:
//                                        stream "Contents" the same objects as DXF text
//                                        (qn/os/dxf.h; $INSBASE the base point), stream
//                                        "OLECOPY_PARAMETERS" the copy's parameters
//                                        (OleCopyParameters below)
//   CF_BITMAP            TYMED_GDI       the preview (made by the copy command)
//   CF_UNICODETEXT and CF_TEXT           the strings of the copied texts, one a line
//                                        ("\r\n" between them and between the lines of a
//                                        text), only when the objects hold texts
//
// Every format is set in one clipboard change (COleDataSource::SetClipboard).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "qn/com.h"
#include "qn/frame/frame.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/ole.h"
#include "qn/os/dataobject.h"
#include "qn/os/drawing.h"

// The class id of the foreign-CAD data under "Embed Source".
constexpr CLSID CLSID_QnForeignDrawing = qn::guid("{4075D61F-9632-4BAD-A281-CD64483BD287}");

// The names the copy writes.
constexpr const wchar_t* QN_CLIPFORMAT_NATIVE = L"QarnClipboardData";
constexpr const wchar_t* QN_CLIPFORMAT_EMBED_SOURCE = L"Embed Source";
constexpr const wchar_t* QN_STREAM_IDINFO = L"*QARNCF_IDINFO";
constexpr const wchar_t* QN_STREAM_CONTENTS = L"Contents";
constexpr const wchar_t* QN_STREAM_OLECOPY_PARAMETERS = L"OLECOPY_PARAMETERS";
// The description of an OLE client item copied to the clipboard (beside its "Contents").
constexpr const wchar_t* QN_STREAM_OLE_ITEM = L"QnOleItem";

// The host document's OLE data source: a COleDataSource that knows its document.
class CQnOleDataSource : public COleDataSource {
public:
    explicit CQnOleDataSource(CQnDocument* doc) : doc_(doc) {}
    CQnDocument* GetDocument() const { return doc_; }
    // Caches the foreign-CAD form that the source's document prepared
    // (CQnDocument::PrepareCopyAsDWG) under the format it returned ("Embed Source"),
    // with the text formats of the copied texts. Nothing is cached for format 0 or when
    // nothing was prepared (S_FALSE); E_POINTER without a source.
    static HRESULT CacheDWGData(CQnOleDataSource* source, CLIPFORMAT format);

private:
    CQnDocument* doc_;
};

// The document's embedded server item.
class CQnServerItem {
public:
    explicit CQnServerItem(CQnDocument* doc) : doc_(doc) {}
    // The data source of what the document prepared for the clipboard: a new
    // CQnOleDataSource, kept in `slot` (the document's member; an earlier one goes),
    // holding the native storage "QarnClipboardData" when a copy was prepared. Links and
    // an offset or size are not offered here (includeLink, offset and size are not used).
    // Null when the source cannot be made.
    CQnOleDataSource* GetClipboardData(BOOL includeLink, const POINT* offset, const POINT* size,
                                       std::unique_ptr<CQnOleDataSource>& slot);

private:
    CQnDocument* doc_;
};

namespace qn::frame {

// What CQnDocument::PrepareCopyAsDWG made from the document's clipboard members.
struct PreparedCopy {
    ComPtr<IQnDataBase> database;   // the copies of the objects
    ComPtr<IStorage> native;        // "QarnClipboardData"
    std::string dxf;                // "Contents" (empty when the objects cannot be written as DXF)
    std::wstring texts;             // the copied texts' strings ("\r\n" between them)
    std::array<std::uint8_t, 40> parameters{};   // "OLECOPY_PARAMETERS"
};

// The "OLECOPY_PARAMETERS" record, little-endian: the source process id (4 bytes), the
// source database's identifier (4 bytes: its IQnDbObject::GetPID), 8 bytes of zeros, and
// the base point (3 doubles).
std::array<std::uint8_t, 40> OleCopyParameters(DWORD processId, LONG databaseId, const double base[3]);

// The drawing of a drafting database in the neutral model (qn/os/drawing.h): its layers,
// line types and text styles, its live block definitions, and the live entities of its
// current sheet's space, one for one. Kinds the model has no form for (viewports, images,
// OLE objects, frame objects, annotations, ...) are left out and counted in
// Drawing::skipped by kind number ("kind 12"). The meter, when given, is stepped while
// the entities are walked.
HRESULT DrawingOfDatabase(IQnDbDraft* db, qn::os::drawing::Drawing* out, IQnProgressMeter* meter = nullptr);

// The strings of the texts (IQnDbText) among the objects, in their order, "\r\n" between
// texts and between the lines of one text.
std::wstring TextsOf(IQnDbObjColl* objects);

// An OLE client item copies itself to the clipboard (as the class library's
// COleClientItem::CopyToClipboard): "Embed Source", a storage of the item's class with its
// native data in "Contents" (embedded items) and the stream "QnOleItem" (item type as
// u32, extent cx and cy in HIMETRIC as i32, the link path as a u32 count of UTF-16 units
// and the units: a linked item's path is part of the item), and its picture as CF_BITMAP
// when it has one. No link to the item itself is offered (includeLink is not used: there
// is no "Link Source" here). E_INVALIDARG for an empty item; the clipboard's failures.
HRESULT CopyOleItemToClipboard(IQnOleClientItem* item, BOOL includeLink);

// The other way (as the class library's COleClientItem::CreateFromData and
// CreateStaticFromData): an item made from what CopyOleItemToClipboard put in a data
// object, "Embed Source" with its "QnOleItem" record (an embedded item's data from
// "Contents", a linked item's path), with the CF_BITMAP picture when there is one.
// DV_E_FORMATETC when the data object holds no such item; E_INVALIDARG for a record
// that does not hold (short, lengths beyond the stream, an unknown item type); the item
// is left empty on failure.
HRESULT CreateOleItemFromData(IQnOleClientItem* item, IDataObject* data);
// A static item (a picture, no object behind it) of the data object's CF_BITMAP.
// DV_E_FORMATETC without a bitmap.
HRESULT CreateStaticOleItemFromData(IQnOleClientItem* item, IDataObject* data);

}  // namespace qn::frame
