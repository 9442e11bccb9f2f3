// The host's converter of foreign CAD drawings (CQnDwgConvertEx): the foreign-CAD form a
// copy puts under "Embed Source" (its "Contents" stream, DXF text, qn/os/dxf.h) read into
// a drafting database. The DXF is checked whole before anything is made (binary DXF,
// damaged or truncated data and input beyond the limits are refused); a refused read
// leaves the database as it was.
//
// What the drawing model holds becomes the kernel's objects: layers, line types and text
// styles (a member of a name the database has already is the database's), block
// definitions with their content, and the model space's entities in the current sheet's
// space; lines, arcs, circles, whole ellipses, polylines with bulges, texts, block
// references with their attributes, solids and hatches (as fills of their loops). An
// ellipse arc is written as the polyline of points along it. The drawing's insertion base
// ($INSBASE) becomes the database's named data "QN_DFT_SYSTEMVALUE_INSBASE" (owner
// CQnGlobalData::GetQnAppID), a point.
#pragma once

#include <string>

#include "qn/com.h"
#include "qn/kernel/kernel.h"
#include "qn/os/drawing.h"
#include "qn/os/dxf.h"

// The name of the insertion base's named data.
constexpr const wchar_t* QN_DFT_SYSTEMVALUE_INSBASE = L"QN_DFT_SYSTEMVALUE_INSBASE";

class CQnDwgConvert {
public:
    // path: the file the converter reads with ReadDwgFile (empty for a stream read);
    // db: the database it fills (held).
    CQnDwgConvert(const std::wstring& path, IQnDbDraft* db);
    virtual ~CQnDwgConvert();

    // The DWG configuration, the server's path manager and the file-path configuration
    // (kept: they decide nothing in a DXF read).
    void SetDwgCfg(IUnknown* cfg) { dwgCfg_ = cfg; }
    void SetPathMng(IUnknown* paths) { paths_ = paths; }
    void SetFilePathCfg(IUnknown* cfg) { filePathCfg_ = cfg; }

    // Reads the whole stream (at most the DXF limit) as DXF text into the database.
    // S_OK when read; E_FAIL with the reason in LastError for refused data.
    HRESULT ReadDwgFileByStream(IStream* stream, LONG flags = 0);
    HRESULT ReadDwgFile();
    // Takes out what a drawing plane cannot show (the reader leaves such entities out
    // already; the count of what it left out stays in Skipped).
    HRESULT ClearUnknow3DEntity();

    const std::string& LastError() const { return error_; }
    std::size_t Skipped() const { return skipped_; }

protected:
    HRESULT ReadText(const std::string& text);

    std::wstring path_;
    ComPtr<IQnDbDraft> db_;
    ComPtr<IUnknown> dwgCfg_, paths_, filePathCfg_;
    std::string error_;
    std::size_t skipped_ = 0;
};

class CQnDwgConvertEx : public CQnDwgConvert {
public:
    using CQnDwgConvert::CQnDwgConvert;
};

namespace qn::frame {

// Fills the drafting database with the drawing (tables, blocks, the model space into the
// current sheet's space, the insertion base). E_POINTER for a null database.
HRESULT DatabaseOfDrawing(const qn::os::drawing::Drawing& drawing, IQnDbDraft* db);

}  // namespace qn::frame
