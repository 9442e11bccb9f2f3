// The table kinds: layers, line types and text styles (members of the drawing's tables,
// named without regard to case).
#pragma once

#include "entities.h"

namespace qn::kernel::detail {

// A layer holds its own visibility, lock and colour.
class CLayer : public KObjectRoot, public NamedKind<CLayer, DbObjectImpl<IQnLayer>> {
public:
    static constexpr LONG kKind = DbKindLayer;
    std::wstring name;
    bool on = true, locked = false;
    LONG color = 0;  // black/foreground RGB
    // The base class works through this list of members, so a new stored member has to be added
    // here as well as declared.
    static constexpr auto Fields() {
        return std::tuple{Field{"name", &CLayer::name}, Field{"on", &CLayer::on}, Field{"locked", &CLayer::locked},
                          Field{"color", &CLayer::color}};
    }
    QN_BEGIN_INTERFACE_MAP(CLayer)
        QN_INTERFACE_ENTRY(IQnLayer)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnLayer)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_LayerOn(VARIANT_BOOL* v) override { return v ? (*v = vb(on), S_OK) : E_POINTER; }
    // Any nonzero value counts as true, not just VARIANT_TRUE; the getter passes the flag through
    // vb to give a VARIANT_BOOL back.
    HRESULT put_LayerOn(VARIANT_BOOL v) override { return on = v != 0, S_OK; }
    HRESULT get_Lock(VARIANT_BOOL* v) override { return v ? (*v = vb(locked), S_OK) : E_POINTER; }
    HRESULT put_Lock(VARIANT_BOOL v) override { return locked = v != 0, S_OK; }
    // The caller gets a colour object made from the stored number, not a live link: to change the
    // layer, the colour has to go back through put_Color.
    HRESULT get_Color(IQnColor** c) override { return NewColor(color, c); }
    HRESULT put_Color(IQnColor* c) override { return c ? (color = ReadColor(c), S_OK) : E_POINTER; }
};

class CLineType : public KObjectRoot, public NamedKind<CLineType, DbObjectImpl<IQnLineType>> {
public:
    static constexpr LONG kKind = DbKindLineType;
    std::wstring name;
    // The dash pattern as doubles, in the order the caller gave; empty when none is set.
    // SetDashVals checks the array's type and dimension, not the values in it.
    std::vector<double> dashes;
    static constexpr auto Fields() {
        return std::tuple{Field{"name", &CLineType::name}, Field{"dashes", &CLineType::dashes}};
    }
    QN_BEGIN_INTERFACE_MAP(CLineType)
        QN_INTERFACE_ENTRY(IQnLineType)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnLineType)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetDashVals(SAFEARRAY** out) override;
    HRESULT SetDashVals(SAFEARRAY* v) override;
};

// Texts hold a reference to their style and look the font up at each drawing, so a new font shows
// in existing texts when they are next drawn.
class CTextStyle : public KObjectRoot, public NamedKind<CTextStyle, DbObjectImpl<IQnTextStyle>> {
public:
    static constexpr LONG kKind = DbKindTextStyle;
    std::wstring name, font;
    // A text drawn with this style uses its own height and width factor; of the style it takes the
    // font alone.
    double height = 0, widthFactor = 1;
    static constexpr auto Fields() {
        return std::tuple{Field{"name", &CTextStyle::name}, Field{"font", &CTextStyle::font},
                          Field{"height", &CTextStyle::height}, Field{"widthFactor", &CTextStyle::widthFactor}};
    }
    QN_BEGIN_INTERFACE_MAP(CTextStyle)
        QN_INTERFACE_ENTRY(IQnTextStyle)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnTextStyle)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_FontName(BSTR* b) override { return qn::Bstr::CopyOut(font, b); }
    // Copying the name can run out of memory; the guard turns that exception into an error code.
    HRESULT put_FontName(BSTR b) override { return qn::ComGuard([&] { font = qn::ToWString(b); }); }
    HRESULT get_Height(double* h) override { return h ? (*h = height, S_OK) : E_POINTER; }
    HRESULT put_Height(double h) override { return height = h, S_OK; }
    HRESULT get_WidthFactor(double* f) override { return f ? (*f = widthFactor, S_OK) : E_POINTER; }
    HRESULT put_WidthFactor(double f) override { return widthFactor = f, S_OK; }
};

}  // namespace qn::kernel::detail
