// Entities and their attributes: colour, layer, line type, text style, attribute data;
// text, fill, block definitions and references with attributes, point curves, lines,
// arcs, circles, ellipses; the text reader.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/object.h"
#include "qn/kernel/geometry.h"

// Colour codes passed as one 32-bit value.
constexpr LONG QNCOLOR_BYBLOCK = -1;
constexpr LONG QNCOLOR_BYLAYER = -2;
constexpr LONG QNCOLOR_FOREGROUND = -4;

// Fill flag of a fill entity's background role.
constexpr DWORD QNFILL_BACKGROUND = 0x80000000u;

// Colour (drafting kind 116): by block, by layer, foreground or an RGB value
// (0x00BBGGRR). A new colour is by layer.
struct IQnColor : IDispatch {
    virtual HRESULT SetByBlock() = 0;
    virtual HRESULT SetByLayer() = 0;
    virtual HRESULT SetForeground() = 0;
    virtual HRESULT SetRGB(LONG rgb) = 0;             // E_INVALIDARG outside 0..0xFFFFFF
    virtual HRESULT GetRGB(LONG* rgb) = 0;            // S_FALSE and 0 when not an RGB colour
    virtual HRESULT IsByBlock(VARIANT_BOOL* v) = 0;
    virtual HRESULT IsByLayer(VARIANT_BOOL* v) = 0;
    virtual HRESULT IsForeground(VARIANT_BOOL* v) = 0;
    virtual HRESULT GetColorCode(LONG* code) = 0;     // -1, -2, -4 or RGB
    virtual HRESULT SetColorCode(LONG code) = 0;      // E_INVALIDARG for other negatives
    virtual HRESULT Clone(IQnColor** copy) = 0;
};
QN_DEFINE_IID(IQnColor, "{1A08A226-CF87-4F33-981A-F33DA78E6708}")

// Layer (a member of the database's layer table).
struct IQnLayer : IQnDbObject {
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_LayerOn(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_LayerOn(VARIANT_BOOL on) = 0;
    virtual HRESULT get_Lock(VARIANT_BOOL* locked) = 0;
    virtual HRESULT put_Lock(VARIANT_BOOL locked) = 0;
    virtual HRESULT get_Color(IQnColor** color) = 0;  // a copy
    virtual HRESULT put_Color(IQnColor* color) = 0;   // copied
};
QN_DEFINE_IID(IQnLayer, "{25EDA4A3-62F4-42A3-AE3A-7E307FEAC3FD}")

// Line type (a member of the line-type table): name and dash pattern (lengths, positive
// drawn, negative gaps; empty = continuous).
struct IQnLineType : IQnDbObject {
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT GetDashVals(SAFEARRAY** values) = 0;  // VT_R8 vector, caller destroys
    virtual HRESULT SetDashVals(SAFEARRAY* values) = 0;   // VT_R8 vector (null: continuous)
};
QN_DEFINE_IID(IQnLineType, "{4937F26E-DDD6-45E8-A602-865DFBC382BE}")

// Text style.
struct IQnTextStyle : IQnDbObject {
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_FontName(BSTR* font) = 0;
    virtual HRESULT put_FontName(BSTR font) = 0;
    virtual HRESULT get_Height(double* h) = 0;        // 0: the text gives its height
    virtual HRESULT put_Height(double h) = 0;
    virtual HRESULT get_WidthFactor(double* f) = 0;
    virtual HRESULT put_WidthFactor(double f) = 0;
};
QN_DEFINE_IID(IQnTextStyle, "{34211C44-4FF7-4629-93C3-FBCFE83B4D2B}")

// Attribute record of an entity: a value object. GetAttData hands out a copy and
// SetAttData copies it back in.
struct IQnAttribData : IDispatch {
    virtual HRESULT get_Layer(IQnLayer** layer) = 0;      // the table's layer itself, or null
    virtual HRESULT put_Layer(IQnLayer* layer) = 0;
    virtual HRESULT get_LineType(IQnLineType** lt) = 0;   // the table's line type, or null
    virtual HRESULT put_LineType(IQnLineType* lt) = 0;
    virtual HRESULT get_Color(IQnColor** color) = 0;      // a copy
    virtual HRESULT put_Color(IQnColor* color) = 0;       // copied
    virtual HRESULT get_RGBColor(LONG* code) = 0;         // the colour as one code
    virtual HRESULT put_RGBColor(LONG code) = 0;
    virtual HRESULT get_LineWidth(double* w) = 0;
    virtual HRESULT put_LineWidth(double w) = 0;
    virtual HRESULT get_LineWidthFlag(LONG* flag) = 0;
    virtual HRESULT put_LineWidthFlag(LONG flag) = 0;
    virtual HRESULT get_LineTypeScale(double* s) = 0;
    virtual HRESULT put_LineTypeScale(double s) = 0;
    virtual HRESULT Clone(IQnAttribData** copy) = 0;
};
QN_DEFINE_IID(IQnAttribData, "{8EA9A2DA-8824-46FC-9442-6F62BCDD7A2B}")

struct IQnDbObjColl;
struct IQnGripColl;
struct IQnDbEntColl;

// An entity: a database object with attributes and geometry.
struct IQnDbEntity : IQnDbObject {
    virtual HRESULT GetAttData(IQnAttribData** data) = 0;   // a copy
    virtual HRESULT SetAttData(IQnAttribData* data) = 0;    // copied
    virtual HRESULT Move(IVector* offset) = 0;
    virtual HRESULT Scale(IXYZ* base, double factor) = 0;
    virtual HRESULT Trans(IMatrix* matrix) = 0;
    // Rebuilds derived data (display data, boxes) after a change.
    virtual HRESULT Generate() = 0;
    // Appends simpler entities equivalent to this one (S_FALSE when it cannot explode).
    virtual HRESULT Explode(IQnDbObjColl* pieces) = 0;
    virtual HRESULT GetDispData(IUnknown** data) = 0;       // null when none
    virtual HRESULT ClearDispData() = 0;
    // Appends the entity's grips (IQnGrip: its characteristic points, in world
    // coordinates) to the collection; coord (the current coordinate object) may be null.
    virtual HRESULT GetGrips(IUnknown* coord, IQnGripColl* grips) = 0;
};
QN_DEFINE_IID(IQnDbEntity, "{A92842C6-F59A-4A3A-98D2-65DE5718FBB0}")

// Text (drafting kind 38). The string is stored as given (option 0); "%%", "%{", "%}"
// and "%\" are the escapes of "%", "{", "}" and "\"; option 1 reads and writes plain
// text (escapes resolved / added).
struct IQnDbText : IQnDbEntity {
    virtual HRESULT GetString(LONG option, BSTR* text) = 0;
    virtual HRESULT SetString(BSTR text, LONG option) = 0;
    virtual HRESULT get_Height(double* h) = 0;
    virtual HRESULT put_Height(double h) = 0;
    virtual HRESULT get_Position(IXYZ** p) = 0;       // a copy
    virtual HRESULT put_Position(IXYZ* p) = 0;        // copied
    virtual HRESULT get_Rotation(double* a) = 0;      // radians
    virtual HRESULT put_Rotation(double a) = 0;
    virtual HRESULT get_Style(IQnTextStyle** style) = 0;
    virtual HRESULT put_Style(IQnTextStyle* style) = 0;
    // Where the position lies on the text: 0 top left, 1 top centre, 2 top right, 3 to 5
    // the same at mid-height, 6 to 8 on the baseline; other values count as 0.
    virtual HRESULT get_Mode(LONG* mode) = 0;
    virtual HRESULT put_Mode(LONG mode) = 0;
    virtual HRESULT get_WidthFactor(double* f) = 0;
    virtual HRESULT put_WidthFactor(double f) = 0;
    virtual HRESULT get_Width(double* w) = 0;         // 0: one line, no wrapping
    virtual HRESULT put_Width(double w) = 0;
    virtual HRESULT get_Margin(double* m) = 0;
    virtual HRESULT put_Margin(double m) = 0;
    // The plain text split at line breaks ("\P" or "\n"), as a VT_BSTR vector.
    virtual HRESULT GetPieces(SAFEARRAY** pieces) = 0;
    // The same as a new entity collection of texts, one a line, each placed where the
    // line shows (same height, rotation, style and attributes; the anchor at the line's
    // top left).
    virtual HRESULT GetPieceColl(IQnDbEntColl** pieces) = 0;
};
QN_DEFINE_IID(IQnDbText, "{8DA95426-75A0-4EED-ADAB-3550991A9033}")

// Text reader (support kind 47): the plain string of a text entity.
struct IQnTextReader : IDispatch {
    virtual HRESULT GetString(IQnDbText* text, BSTR* plain) = 0;
};
QN_DEFINE_IID(IQnTextReader, "{FE9C8D3B-9DB3-404B-8054-B9597D38A7D0}")

// Fill entity (drafting kind 102): a region bounded by a curve collection.
struct IQnDbFill : IQnDbEntity {
    virtual HRESULT put_Boundary(IQnGeCurveColl* boundary) = 0;   // held (copied deep)
    virtual HRESULT get_Boundary(IQnGeCurveColl** boundary) = 0;
    virtual HRESULT put_FillFlag(DWORD flag) = 0;
    virtual HRESULT get_FillFlag(DWORD* flag) = 0;
};
QN_DEFINE_IID(IQnDbFill, "{C3AE1E57-FB5B-4913-AEB5-D54AD0770723}")
using IQnFillEntity = IQnDbFill;

// Block definition (drafting kind 2): name, base point, flags; the same object is the
// object manager (IQnDbObjMgr) of its content.
struct IQnDbBlockDef : IQnDbObject {
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_BasePoint(IXYZ** p) = 0;
    virtual HRESULT put_BasePoint(IXYZ* p) = 0;
    virtual HRESULT get_Flags(LONG* flags) = 0;
    virtual HRESULT put_Flags(LONG flags) = 0;
    virtual HRESULT Init() = 0;                        // empties it, resets name and base
};
QN_DEFINE_IID(IQnDbBlockDef, "{53656CE8-D470-4873-93E6-E669A954CBD9}")

// Block reference (drafting kind 3): places a block definition. Its matrix is
// translate(insert) * rotateZ(rotation) * scale(x, y, z) * translate(-base).
struct IQnDbBlockRef : IQnDbEntity {
    virtual HRESULT get_InsertPoint(IXYZ** p) = 0;
    virtual HRESULT put_InsertPoint(IXYZ* p) = 0;
    virtual HRESULT get_XScale(double* s) = 0;
    virtual HRESULT put_XScale(double s) = 0;
    virtual HRESULT get_YScale(double* s) = 0;
    virtual HRESULT put_YScale(double s) = 0;
    virtual HRESULT get_ZScale(double* s) = 0;
    virtual HRESULT put_ZScale(double s) = 0;
    virtual HRESULT get_Rotation(double* a) = 0;       // radians
    virtual HRESULT put_Rotation(double a) = 0;
    virtual HRESULT get_BlockDef(IQnDbBlockDef** def) = 0;
    virtual HRESULT put_BlockDef(IQnDbBlockDef* def) = 0;   // held
    // The reference's attributes (IQnDbBlockAttrib members), live.
    virtual HRESULT GetAttribColl(IQnDbObjColl** attribs) = 0;
    virtual HRESULT GetMatrix(IMatrix** matrix) = 0;
};
QN_DEFINE_IID(IQnDbBlockRef, "{7403580E-CB2F-4A11-B3F6-F649F277562E}")

// Block attribute: a tagged text of a block reference.
struct IQnDbBlockAttrib : IQnDbText {
    virtual HRESULT get_Tag(BSTR* tag) = 0;
    virtual HRESULT put_Tag(BSTR tag) = 0;
    virtual HRESULT get_Value(BSTR* value) = 0;        // the string (option 0)
    virtual HRESULT put_Value(BSTR value) = 0;
};
QN_DEFINE_IID(IQnDbBlockAttrib, "{554E0B70-149E-4C75-9B46-89D66AA8D2F9}")

// Point-curve entity (drafting kind 130); the entity also answers IQnPointCurve,
// IGeCurve and IQnDbEntity.
struct IQnDbPointCurve : IQnPointCurve {};
QN_DEFINE_IID(IQnDbPointCurve, "{D86C5DFB-DDE8-4CD0-83AE-2C40FE5D674D}")

// Curve entities: the polyline entity (124) answers IQnPolyline, the line, arc, circle
// and ellipse entities answer IQnGeLine, IQnGeArc, IQnGeCircle, IQnGeEllipse; every one
// answers IGeCurve and IQnDbEntity.

// Entity collection (drafting kind 99): an object collection of entities with the
// operations on all of them.
struct IQnDbEntColl : IQnDbObjColl {
    // The union of the boxes of the entities (an empty box when there is none).
    virtual HRESULT GetEntBox(IBox** box) = 0;
    // Transforms every entity.
    virtual HRESULT TransAll(IMatrix* matrix) = 0;
    // Draws every live entity on the device.
    virtual HRESULT DrawAll(IQnGiDevice* device) = 0;
};
QN_DEFINE_IID(IQnDbEntColl, "{B2DE27AF-7EF2-41A2-9CAC-B52C09148B53}")

// A grip: a characteristic point of an entity that the user can drag. It draws itself
// as a small square (a magnetised grip filled) of the pixel size of its configuration.
struct IQnGrip : IQnDisplay {
    virtual HRESULT get_Position(IXYZ** point) = 0;     // a copy
    virtual HRESULT put_Position(IXYZ* point) = 0;      // copied
    virtual HRESULT get_Object(IQnDbObject** obj) = 0;  // the entity the grip belongs to
    virtual HRESULT get_Index(LONG* index) = 0;         // which of the entity's grips
    virtual HRESULT Magnet(VARIANT_BOOL on) = 0;        // the grip the cursor snaps to
    virtual HRESULT IsMagnet(VARIANT_BOOL* on) = 0;
    // The select configuration (IQnCfgSelect: pick box size) the grip draws with.
    virtual HRESULT SetConfiguration(IUnknown* config) = 0;
    virtual HRESULT GetConfiguration(IUnknown** config) = 0;
};
QN_DEFINE_IID(IQnGrip, "{6E0F7F4D-3B52-4C1E-9A8D-2F61B7C90E14}")

// Grip collection (drafting kind 107): grips in order (held).
struct IQnGripColl : IDispatch {
    virtual HRESULT AddTail(IQnGrip* grip) = 0;
    virtual HRESULT AddTailColl(IQnGripColl* other) = 0;
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetAt(LONG index, IQnGrip** grip) = 0;   // E_INVALIDARG out of range
    virtual HRESULT RemoveAt(LONG index) = 0;
    virtual HRESULT RemoveAll() = 0;
};
QN_DEFINE_IID(IQnGripColl, "{A4C3D1B0-5E7F-4A62-8B19-0D3E5F7A2C86}")
