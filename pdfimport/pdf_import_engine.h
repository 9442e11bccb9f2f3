// The PDF import engine: converts one page of a PDF file into new drawing objects of a
// target database (not stored: the import command stores them), made afresh for every
// page. It opens the file through the host's PDF password manager and walks the page with
// its own output device on the PDF library's interpreter.
//
// What it makes, in drawing units (millimetres at scale 1, the page's lower left corner at
// the origin, the page as it lies in the file before its own turn):
//   result 1     texts (one per run of characters on one baseline) and placed images
//   result 2     fills (drawn under everything else)
//   image defs   one image definition per picture, its pixels written as a PNG file
//   curves       point curves: straight runs of the stroked paths, with the Bézier
//                segments flattened (or, with arc fitting, only those that are no arc);
//                a dashed stroke comes as one curve per dash
//   arcs         arc entities of the Bézier segments that fit a circular arc (arc fitting on)
//   first table  text styles for the fonts of the texts that the drawing does not have yet
//   second table layers for the page's optional-content groups that the drawing does not
//                have yet (the entities drawn in a group are on its layer)
// The page rotation is the page's own turn in clockwise quarter turns; the page size is
// the size of the page as it shows (turned).
//
// The switches (VARIANT_BOOL, -1 on):
//   vectors (A)     stroked paths           arc fitting (B)  Béziers as arcs where they fit
//   fills (C)       filled areas            text (D)         text runs
//   images (E)      pictures                line widths (G)  the paths' widths kept
//   join curves     paths keep each subpath whole (the command joins them further)
//   merge dashes    dashes of a dashed stroke come as separate two-point curves
//   colour mode     0 the file's colours, 1 everything black but white fills
// A white background turns white strokes and texts black (they would not show); white
// fills stay white (they cover what lies under them, as the paper does).
#pragma once

#include "qn/com.h"
#include "qn/comobj.h"
#include "qn/kernel/kernel.h"

struct IQnPdfImportEngine : IUnknown {
    virtual HRESULT put_Vectors(VARIANT_BOOL on) = 0;                 // option A
    virtual HRESULT put_Page(LONG index) = 0;                         // 0-based
    virtual HRESULT get_PageRotation(LONG* quarterTurns) = 0;
    virtual HRESULT put_ModeSwitch(LONG mode) = 0;
    virtual HRESULT put_FilePath(BSTR path) = 0;
    virtual HRESULT put_TargetDatabase(IQnDataBase* database) = 0;
    virtual HRESULT Convert(LONG* ready) = 0;                          // non-zero: results ready
    virtual HRESULT put_ArcFitting(VARIANT_BOOL on) = 0;              // option B
    virtual HRESULT put_Fills(VARIANT_BOOL on) = 0;                   // option C
    virtual HRESULT put_Text(VARIANT_BOOL on) = 0;                    // option D
    virtual HRESULT put_Images(VARIANT_BOOL on) = 0;                  // option E
    virtual HRESULT put_JoinCurves(VARIANT_BOOL on) = 0;
    virtual HRESULT put_LineWidths(VARIANT_BOOL on) = 0;              // option G
    virtual HRESULT put_MergeDashes(VARIANT_BOOL on) = 0;
    virtual HRESULT put_ColourMode(LONG choice) = 0;                  // output choice
    virtual HRESULT get_Entities(IQnDbObjColl** result) = 0;          // result 1
    virtual HRESULT get_Fills(IQnDbObjColl** result) = 0;             // result 2
    virtual HRESULT get_ImageDefinitions(IQnDbObjColl** result) = 0;  // result 3
    virtual HRESULT get_Curves(IQnDbObjColl** result) = 0;            // result 4
    virtual HRESULT get_Arcs(IQnDbObjColl** result) = 0;              // result 5
    virtual HRESULT get_TextStyles(IQnDbObjColl** result) = 0;        // result 6
    virtual HRESULT get_PageWidth(float* width) = 0;
    virtual HRESULT get_PageHeight(float* height) = 0;
    virtual HRESULT get_Layers(IQnDbObjColl** result) = 0;            // result 7
    virtual HRESULT put_WhiteBackground(ULONG colour) = 0;
};
QN_DEFINE_IID(IQnPdfImportEngine, "{4B5E2C71-8D3A-4F09-B6E1-2A7C9D0F3E58}")

// The engine's class id. The engine is part of this module: it is made by this class id
// from the module's own code, never looked up in the registry or loaded from a path.
constexpr CLSID CLSID_QnPdfImportEngine = qn::guid("{9E1D6A43-27B5-4C8F-A0D2-6F3B8E5C1A97}");

namespace qn::pdfimport {

// A new engine for the class id (only CLSID_QnPdfImportEngine is known:
// REGDB_E_CLASSNOTREG for any other), as IUnknown.
HRESULT CreatePdfImportEngine(REFCLSID clsid, IUnknown** engine);

// Limits of one page: objects made at most, and dashes of one stroked path at most (a
// dash pattern finer than that draws the path solid).
constexpr long kMaxPageObjects = 4000000;
constexpr long kMaxDashesPerPath = 100000;

}  // namespace qn::pdfimport
