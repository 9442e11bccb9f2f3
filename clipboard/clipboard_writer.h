// Writing a copy set to the clipboard through the host document (qn/frame/clipboard.h):
// the copy's writer, the cut's writer and the preview bitmap.
//
// The writers reach the host document the way the class library does: the document's
// server, its external application's main window, that window's active view and the
// view's document. Everything they change for the write (the database's modified flag
// and file path, the progress meter it is given, the host document's clipboard members
// and what it prepared) is put back when they return, on every path.
#pragma once

#include "clipboard/copy_set.h"
#include "framework/command_impl.h"

class COleDataSource;

namespace qn::clip {

using CopyCommand = IQnDftCommandImpl<CQnCmdImplStd>;

// Puts the copy set on the clipboard (the native storage, the foreign-CAD form, the
// preview bitmap, the texts) with the base point. S_OK when the clipboard was set;
// E_FAIL without a host document (nothing is written); the host's or the clipboard's
// failure otherwise (the clipboard then stays as it was).
HRESULT WriteSelectionToClipboard(CopyCommand& command, IQnDbObjColl* copySet, IQnDbDraft* db, const Point3& base);

// The cut's writer: the same formats without the preview, the rectangles or a base point
// (the base point is the origin and the process id 0).
HRESULT WriteCutToClipboard(CopyCommand& command, IQnDbObjColl* objects, IQnDbDraft* db);

// Renders the objects into a bitmap of the active view's size and caches it in the data
// source as CF_BITMAP; the window and view-plane rectangles are the host document's
// members. S_FALSE (no bitmap) without a view window or device context, when
// the device cannot be made or the drafting configuration switches the preview off
// ("ClipboardPreview" 0). Configuration values read: IQnCfgDraft "ClipboardPreview",
// "ClipboardPreviewFraming" (1: frame the drawing's extents), "ClipboardPreviewWhite"
// (white background, everything in the background-mode pen colour); IQnCfgUcsIcon
// "ModelBackgroundColor" and "LayoutBackgroundColor" (chosen by the current sheet's
// viewport flag; white when unset).
HRESULT RenderClipboardPreviewBitmap(CopyCommand& command, IQnDbObjColl* copySet, COleDataSource* source);

}  // namespace qn::clip
