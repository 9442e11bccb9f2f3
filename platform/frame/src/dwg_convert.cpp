// Foreign CAD drawings read into a drafting database (qn/frame/dwg_convert.h).
#include "qn/frame/dwg_convert.h"

#include <cmath>
#include <map>
#include <unordered_map>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"
#include "qn/utf16.h"

namespace dw = qn::os::drawing;

namespace {

// Builds database objects from a neutral drawing and feeds that step from a text, a stream or a
// file. The CQnDwgConvert methods parse through qn::os::dxf and pass the result to
// DatabaseOfDrawing, which runs one Importer. Run keeps a fixed order: tables, empty block
// definitions, their contents, then the space of the current sheet, because entities find layers,
// styles and blocks through maps that the earlier steps fill. Each geometry type has a Put
// overload that creates the object, sets it up and hands it to Add. Names are matched without
// regard to case.
constexpr double kTwoPi = 6.283185307179586;
// Blocks refer to blocks this deep at most (the reader refuses cycles; this bounds the
// rest).
constexpr int kMaxDepth = 64;

// Asks the class factory list for an object by kind and returns it as the wanted interface. The
// flag chooses between support objects, such as points and vectors, and database objects. Any
// failure, from a missing list to an interface the object lacks, comes back as an empty pointer,
// so callers test the result.
template <class Itf>
ComPtr<Itf> Make(bool support, LONG kind) {
    ComPtr<Itf> out;
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (!list) return out;
    ComPtr<IUnknown> made;
    HRESULT hr = support ? list->CreateSupportObject(kind, nullptr, &made) : list->CreateDbObject(kind, nullptr, &made);
    if (SUCCEEDED(hr) && made) made->QueryInterface(QN_IID(Itf), out.ReleaseAndGetVoid());
    return out;
}

// Makes a new point object on each call, so two database objects are not handed the same one.
ComPtr<IXYZ> Pt(double x, double y, double z = 0) {
    auto p = Make<IXYZ>(true, SupportKindPoint);
    if (p) p->PutXYZ(x, y, z);
    return p;
}
ComPtr<IXYZ> Pt(const dw::Point& p) { return Pt(p.x, p.y, p.z); }

qn::Bstr Wide(const std::string& s) { return qn::Bstr(qn::FromUtf8(s)); }

// The counterpart of ColorOf in the exporter. The mask keeps an RGB value within 0 to 0xFFFFFF,
// the range that ColorOf reads back as RGB.
LONG CodeOf(const dw::Color& c) {
    switch (c.kind) {
        case dw::Color::Kind::ByBlock: return QNCOLOR_BYBLOCK;
        case dw::Color::Kind::ByLayer: return QNCOLOR_BYLAYER;
        case dw::Color::Kind::Foreground: return QNCOLOR_FOREGROUND;
        case dw::Color::Kind::Rgb: return static_cast<LONG>(c.rgb & 0xFFFFFF);
    }
    // Reached only when kind holds a value outside the enumeration.
    return QNCOLOR_BYLAYER;
}

bool Finite(const dw::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The vertices of an arc from a to b of the given bulge, a excluded, b included.
void BulgePoints(const dw::Vertex& a, const dw::Vertex& b, std::vector<dw::Point>& out) {
    // A bulge is the tangent of a quarter of the arc's angle. Close to 0 the segment is straight,
    // and the radius formula below would divide by a sine of nearly zero.
    if (std::fabs(a.bulge) < 1e-12) {
        out.push_back({b.x, b.y, 0});
        return;
    }
    // Bulge 1 from (0,0) to (2,0) gives theta = pi, chord 2, r = 1 and h = 0, so the centre is
    // (1,0) and the start angle pi. The angle then grows to 2 pi, and the arc passes below the
    // chord near (1,-1): a positive bulge runs counterclockwise.
    const double theta = 4 * std::atan(a.bulge);
    const double dx = b.x - a.x, dy = b.y - a.y, chord = std::hypot(dx, dy);
    // Ends that coincide give neither a direction nor a radius, and chord is a divisor further
    // down, so no point is added.
    if (chord < 1e-12) return;
    const double r = chord / (2 * std::sin(std::fabs(theta) / 2));
    const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
    // h is the distance from the middle of the chord to the centre, negated beyond a half turn,
    // where the centre lies on the other side of the chord. The max keeps rounding from handing
    // sqrt a tiny negative number on a half circle.
    const double h = std::sqrt(std::max(0.0, r * r - chord * chord / 4)) * (std::fabs(theta) > M_PI ? -1 : 1);
    const double sign = theta > 0 ? 1 : -1;
    const double cx = mx - sign * h * dy / chord, cy = my + sign * h * dx / chord;
    const double start = std::atan2(a.y - cy, a.x - cx);
    // A full turn is cut at about 64 steps, and even a small arc gets two. An arc of 100 degrees
    // takes 100 / 5.625 = 17.8, rounded down plus 1, so 18 steps.
    const int steps = std::max(2, static_cast<int>(std::fabs(theta) / (kTwoPi / 64)) + 1);
    for (int i = 1; i <= steps; ++i) {
        const double t = start + theta * i / steps;
        out.push_back({cx + r * std::cos(t), cy + r * std::sin(t), 0});
    }
}

// Serves one Run on a borrowed database pointer. The maps hold references to the table members and
// blocks, whether made here or found, under their names in lower case.
class Importer {
public:
    explicit Importer(IQnDbDraft* db) : db_(db) {}

    HRESULT Run(const dw::Drawing& d) {
        ComPtr<IQnDbObjMgr> layers, lineTypes, styles, blocks;
        db_->GetLayerMgr(&layers);
        db_->GetLineTypeMgr(&lineTypes);
        db_->GetTextStyleMgr(&styles);
        db_->GetBlockDefMgr(&blocks);
        // All four managers are tested before anything is written, so this failure leaves the
        // database as it was.
        if (!layers || !lineTypes || !styles || !blocks) return E_UNEXPECTED;
        for (const dw::LineType& t : d.lineTypes) LineType(lineTypes, t);
        for (const dw::Layer& l : d.layers) Layer(layers, l);
        for (const dw::TextStyle& s : d.textStyles) Style(styles, s);
        // Blocks first as empty definitions (references may name a later one), then filled.
        for (const dw::Block& b : d.blocks) {
            auto def = Make<IQnDbBlockDef>(false, DbKindBlockDef);
            if (!def) return E_OUTOFMEMORY;
            def->put_Name(Wide(b.name).Get());
            def->put_BasePoint(Pt(b.basePoint));
            auto obj = QueryTo<IQnDbObject>(def.Get());
            // The live status matters to later readers: walks such as the exporter's ask for live
            // objects and pass over the others.
            obj->SetStatus(QNSTATUS_LIVE);
            blocks->AddTail(obj, nullptr);
            blocks_[Lower(b.name)] = def;
        }
        for (const dw::Block& b : d.blocks) {
            auto mgr = QueryTo<IQnDbObjMgr>(blocks_[Lower(b.name)].Get());
            for (const dw::Entity& e : b.entities) Entity(mgr, e);
        }
        ComPtr<IQnDbPaper> sheet;
        ComPtr<IQnDbBlockDef> space;
        if (SUCCEEDED(db_->GetCurPaper(&sheet)) && sheet) sheet->get_SpaceBlock(&space);
        auto spaceMgr = QueryTo<IQnDbObjMgr>(space.Get());
        // Top-level entities have nowhere to go without a space block. Tables and blocks added up
        // to here stay in the database.
        if (!spaceMgr) return E_UNEXPECTED;
        for (const dw::Entity& e : d.entities) Entity(spaceMgr, e);
        if (d.insertionBase && Finite(*d.insertionBase)) InsertionBase(*d.insertionBase);
        return S_OK;
    }

private:
    static std::string Lower(std::string s) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes of non-ASCII UTF-8 text can be where char is signed.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // A table member of that name, the database's own when it has one.
    template <class Itf>
    ComPtr<Itf> Member(IQnDbObjMgr* mgr, const std::string& name, LONG kind, bool* made) {
        *made = false;
        // Only S_OK together with an object counts as found; another success code leads to a new
        // member. A found member is returned unchanged with *made false, and callers set
        // properties only when it is true, so the database's own definitions win over those of the
        // drawing.
        ComPtr<IQnDbObject> found;
        if (mgr->FindByName(Wide(name).Get(), &found) == S_OK && found) return QueryTo<Itf>(found.Get());
        auto obj = Make<Itf>(false, kind);
        if (!obj) return obj;
        obj->put_Name(Wide(name).Get());
        auto o = QueryTo<IQnDbObject>(obj.Get());
        o->SetStatus(QNSTATUS_LIVE);
        mgr->AddTail(o, nullptr);
        *made = true;
        return obj;
    }

    void LineType(IQnDbObjMgr* mgr, const dw::LineType& t) {
        // By-layer and by-block are not table members. Leaving them out of lineTypes_ also means
        // that Attributes finds nothing under these names and does not touch the entity's line
        // type.
        if (t.name.empty() || dw::SameName(t.name, dw::kLineTypeByLayer) || dw::SameName(t.name, dw::kLineTypeByBlock)) return;
        bool made = false;
        auto lt = Member<IQnLineType>(mgr, t.name, DbKindLineType, &made);
        if (!lt) return;
        lineTypes_[Lower(t.name)] = lt;
        // A line type the database already had keeps its own dashes, and one without dashes needs
        // no array.
        if (!made || t.dashes.empty()) return;
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(t.dashes.size()));
        if (!sa) return;
        double* v = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&v)))) {
            for (std::size_t i = 0; i < t.dashes.size(); ++i) v[i] = t.dashes[i];
            SafeArrayUnaccessData(sa);
            lt->SetDashVals(sa);
        }
        // The array is created and freed here on both paths; it is unlocked before SetDashVals
        // sees it, and a locked array could not be destroyed.
        SafeArrayDestroy(sa);
    }

    void Layer(IQnDbObjMgr* mgr, const dw::Layer& l) {
        if (l.name.empty()) return;
        bool made = false;
        auto layer = Member<IQnLayer>(mgr, l.name, DbKindLayer, &made);
        if (!layer) return;
        layers_[Lower(l.name)] = layer;
        // The layer is entered in the map before this return, so entities still find one that the
        // database already had, with its colour and state unchanged.
        if (!made) return;
        auto c = Make<IQnColor>(false, DbKindColor);
        if (c && SUCCEEDED(c->SetColorCode(CodeOf(l.color)))) layer->put_Color(c);
        // Only an on state is written here, so a frozen layer is folded into it: on and frozen
        // together become off.
        layer->put_LayerOn(l.on && !l.frozen ? VARIANT_TRUE : VARIANT_FALSE);
        layer->put_Lock(l.locked ? VARIANT_TRUE : VARIANT_FALSE);
    }

    void Style(IQnDbObjMgr* mgr, const dw::TextStyle& s) {
        if (s.name.empty()) return;
        bool made = false;
        auto style = Member<IQnTextStyle>(mgr, s.name, DbKindTextStyle, &made);
        if (!style) return;
        styles_[Lower(s.name)] = style;
        if (!made) return;
        if (!s.font.empty()) style->put_FontName(Wide(s.font).Get());
        // A number that fails its test is not written, which leaves the new style with the value
        // it was created with.
        if (std::isfinite(s.height) && s.height >= 0) style->put_Height(s.height);
        if (std::isfinite(s.widthFactor) && s.widthFactor > 0) style->put_WidthFactor(s.widthFactor);
    }

    // Changes the entity's attribute data and hands it back through SetAttData. A layer or line
    // type that is not in the maps is passed over, as is a width or scale that is not positive and
    // finite, so those keep what the new entity came with.
    void Attributes(IQnDbEntity* e, const dw::Attributes& a) {
        ComPtr<IQnAttribData> att;
        if (FAILED(e->GetAttData(&att)) || !att) return;
        if (auto it = layers_.find(Lower(a.layer)); it != layers_.end()) att->put_Layer(it->second);
        if (auto it = lineTypes_.find(Lower(a.lineType)); it != lineTypes_.end()) att->put_LineType(it->second);
        att->put_RGBColor(CodeOf(a.color));
        if (a.lineWidth > 0 && std::isfinite(a.lineWidth)) att->put_LineWidth(a.lineWidth);
        if (a.lineTypeScale > 0 && std::isfinite(a.lineTypeScale)) att->put_LineTypeScale(a.lineTypeScale);
        e->SetAttData(att);
    }

    // The last step for each entity. Geometry must be complete before the call, because Generate
    // runs here, after the attributes are set and before the object is marked live and linked in.
    void Add(IQnDbObjMgr* into, IQnDbEntity* e, const dw::Attributes& a) {
        Attributes(e, a);
        e->Generate();
        auto o = QueryTo<IQnDbObject>(e);
        o->SetStatus(QNSTATUS_LIVE);
        into->AddTail(o, nullptr);
    }

    // Fills the polyline through one interface and returns the same object through another. All
    // vertices get the single height z. Closing is a flag, so the first vertex need not be
    // repeated at the end. Null means it could not be made.
    ComPtr<IQnDbEntity> PolylineEntity(const std::vector<dw::Vertex>& vs, bool closed, double z) {
        auto e = Make<IQnDbEntity>(false, DbKindPolyline);
        auto pl = QueryTo<IQnPolyline>(e.Get());
        if (!pl) return nullptr;
        for (const dw::Vertex& v : vs) pl->AddVertex(Pt(v.x, v.y, z), std::isfinite(v.bulge) ? v.bulge : 0);
        pl->put_Closed(closed ? VARIANT_TRUE : VARIANT_FALSE);
        return e;
    }

    void Text(IQnDbText* t, const dw::Text& s) {
        t->SetString(Wide(s.text).Get(), 1);
        t->put_Position(Pt(s.position));
        if (s.height > 0) t->put_Height(s.height);
        t->put_Rotation(s.rotation);
        if (s.widthFactor > 0) t->put_WidthFactor(s.widthFactor);
        if (s.wrapWidth > 0) t->put_Width(s.wrapWidth);
        // Packs the alignments the way the exporter's TextOf unpacks them, vertical times 3 plus
        // horizontal: middle and right give 1 * 3 + 2 = 5.
        const int h = s.hAlign == dw::HAlign::Left ? 0 : s.hAlign == dw::HAlign::Center ? 1 : 2;
        const int v = s.vAlign == dw::VAlign::Top ? 0 : s.vAlign == dw::VAlign::Middle ? 1 : 2;
        t->put_Mode(v * 3 + h);
        if (auto it = styles_.find(Lower(s.style)); it != styles_.end()) t->put_Style(it->second);
    }

    // A fill of the loops (each a closed support polyline).
    ComPtr<IQnDbEntity> Fill(const std::vector<std::vector<dw::Point>>& loops) {
        // The boundary curves are support objects and not entities, so they do not go through Add.
        // Their bulges are 0, because LoopPoints has already broken arcs into points.
        auto fill = Make<IQnDbFill>(false, DbKindFillEntity);
        auto curves = Make<IQnGeCurveColl>(true, SupportKindCurveColl);
        if (!fill || !curves) return nullptr;
        for (const auto& loop : loops) {
            if (loop.size() < 3) continue;
            auto pl = Make<IQnPolyline>(true, SupportKindPolyline);
            if (!pl) continue;
            for (const dw::Point& p : loop) pl->AddVertex(Pt(p.x, p.y, p.z), 0);
            pl->put_Closed(VARIANT_TRUE);
            curves->AddCurve(QueryTo<IGeCurve>(pl.Get()));
        }
        LONG n = 0;
        curves->GetCount(&n);
        // If no loop had three points, null is returned and the caller adds nothing, so a fill
        // without a boundary does not enter the database.
        if (n == 0) return nullptr;
        fill->put_Boundary(curves);
        return QueryTo<IQnDbEntity>(fill.Get());
    }

    static std::vector<dw::Point> LoopPoints(const dw::HatchLoop& loop) {
        std::vector<dw::Point> pts;
        if (loop.edges.empty()) {
            for (std::size_t i = 0; i < loop.vertices.size(); ++i) {
                // The first point is added once, and each BulgePoints call then adds the end of
                // its segment. The last segment wraps round to vertex 0 and repeats the start,
                // which is removed below: a square yields 1 + 4 - 1 = 4 points.
                if (i == 0) pts.push_back({loop.vertices[0].x, loop.vertices[0].y, 0});
                BulgePoints(loop.vertices[i], loop.vertices[(i + 1) % loop.vertices.size()], pts);
            }
            if (pts.size() > 1) pts.pop_back();   // back at the start
            return pts;
        }
        for (const dw::HatchEdge& e : loop.edges) {
            if (e.kind == dw::HatchEdge::Kind::Line) {
                // Each edge gives its start but not its end, which the start of the next edge
                // supplies. The arcs below stop one step short for the same reason.
                pts.push_back(e.start);
                continue;
            }
            double a0 = e.startAngle, a1 = e.endAngle;
            // A clockwise edge is swapped so that the sweep can be measured upwards, then walked
            // from the top down. From 0 to 3 pi / 2 clockwise, a0 is 3 pi / 2 and a1 is raised
            // from 0 to 2 pi, so t falls from 2 pi to 3 pi / 2, a quarter turn.
            if (!e.counterClockwise) std::swap(a0, a1);
            while (a1 <= a0) a1 += kTwoPi;
            const int steps = 32;
            for (int i = 0; i < steps; ++i) {
                double t = a0 + (a1 - a0) * i / steps;
                if (!e.counterClockwise) t = a1 - (a1 - a0) * i / steps;
                if (e.kind == dw::HatchEdge::Kind::Arc) {
                    pts.push_back({e.center.x + e.radius * std::cos(t), e.center.y + e.radius * std::sin(t), 0});
                } else {
                    // The minor axis is the major one turned a quarter turn left and scaled by the
                    // ratio. With major axis (2,0) and ratio 0.5, t = pi / 2 lands at (0,1) from
                    // the centre.
                    const double mx = e.majorAxis.x, my = e.majorAxis.y;
                    pts.push_back({e.center.x + mx * std::cos(t) - e.ratio * my * std::sin(t),
                                   e.center.y + my * std::cos(t) + e.ratio * mx * std::sin(t), 0});
                }
            }
        }
        return pts;
    }

    // The visit picks the Put overload by the type held in the variant, so a geometry type added
    // to it needs an overload here. Without a target the entity is dropped.
    void Entity(IQnDbObjMgr* into, const dw::Entity& e, int depth = 0) {
        if (!into) return;
        std::visit([&](const auto& g) { Put(into, g, e.attributes, depth); }, e.geometry);
    }

    void Put(IQnDbObjMgr* into, const dw::Line& g, const dw::Attributes& a, int) {
        auto e = Make<IQnDbEntity>(false, DbKindLine);
        auto l = QueryTo<IQnGeLine>(e.Get());
        if (!l) return;
        l->SetStaPt(Pt(g.start));
        l->SetEndPt(Pt(g.end));
        Add(into, e, a);
    }
    void Put(IQnDbObjMgr* into, const dw::Arc& g, const dw::Attributes& a, int) {
        auto e = Make<IQnDbEntity>(false, DbKindArc);
        auto arc = QueryTo<IQnGeArc>(e.Get());
        // Written as a negated comparison so that a NaN radius is refused along with zero and
        // negative ones.
        if (!arc || !(g.radius > 0)) return;
        arc->SetCenter(Pt(g.center));
        arc->put_Radius(g.radius);
        arc->put_StartAngle(g.startAngle);
        arc->put_EndAngle(g.endAngle);
        Add(into, e, a);
    }
    void Put(IQnDbObjMgr* into, const dw::Circle& g, const dw::Attributes& a, int) {
        auto e = Make<IQnDbEntity>(false, DbKindCircle);
        auto c = QueryTo<IQnGeCircle>(e.Get());
        if (!c || !(g.radius > 0)) return;
        c->SetCenter(Pt(g.center));
        c->put_Radius(g.radius);
        Add(into, e, a);
    }
    void Put(IQnDbObjMgr* into, const dw::Ellipse& g, const dw::Attributes& a, int) {
        // Only a full turn of the parameter becomes a true ellipse entity; the small tolerance
        // absorbs rounding in the two ends.
        const bool whole = std::fabs(g.endParam - g.startParam - kTwoPi) < 1e-9;
        if (whole) {
            auto e = Make<IQnDbEntity>(false, DbKindEllipse);
            auto el = QueryTo<IQnGeEllipse>(e.Get());
            auto axis = Make<IVector>(true, SupportKindVector);
            if (!el || !axis) return;
            el->SetCenter(Pt(g.center));
            axis->PutVec(g.majorAxis.x, g.majorAxis.y, g.majorAxis.z);
            el->SetMajorAxis(axis);
            el->put_Ratio(g.ratio);
            Add(into, e, a);
            return;
        }
        // An ellipse arc: the points along it.
        std::vector<dw::Vertex> vs;
        // The end is raised by full turns until it lies past the start: from 3 pi / 2 to pi / 2 it
        // becomes 5 pi / 2, a sweep of pi. Equal ends sweep a whole turn.
        double t1 = g.endParam;
        while (t1 <= g.startParam) t1 += kTwoPi;
        const double mx = g.majorAxis.x, my = g.majorAxis.y;
        for (int i = 0; i <= 64; ++i) {
            const double t = g.startParam + (t1 - g.startParam) * i / 64;
            vs.push_back({g.center.x + mx * std::cos(t) - g.ratio * my * std::sin(t),
                          g.center.y + my * std::cos(t) + g.ratio * mx * std::sin(t), 0});
        }
        if (auto e = PolylineEntity(vs, false, g.center.z)) Add(into, e, a);
    }
    void Put(IQnDbObjMgr* into, const dw::Polyline& g, const dw::Attributes& a, int) {
        if (g.vertices.size() < 2) return;
        if (auto e = PolylineEntity(g.vertices, g.closed, g.elevation)) Add(into, e, a);
    }
    void Put(IQnDbObjMgr* into, const dw::Text& g, const dw::Attributes& a, int) {
        auto e = Make<IQnDbEntity>(false, DbKindText);
        auto t = QueryTo<IQnDbText>(e.Get());
        if (!t) return;
        Text(t, g);
        Add(into, e, a);
    }
    void Put(IQnDbObjMgr* into, const dw::Insert& g, const dw::Attributes& a, int depth) {
        // Blocks were all registered before any content was filled, so a name missing here is
        // defined nowhere in the drawing, and the insert is left out.
        auto it = blocks_.find(Lower(g.block));
        if (it == blocks_.end() || depth > kMaxDepth) return;
        // An insert can stand for a grid, and each cell becomes a reference of its own. The clamp
        // turns a count of 0 or less into 1 and bounds the loops at 1000 by 1000.
        const int columns = std::clamp(g.columns, 1, 1000), rows = std::clamp(g.rows, 1, 1000);
        const double c = std::cos(g.rotation), s = std::sin(g.rotation);
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < columns; ++col) {
                auto ref = Make<IQnDbBlockRef>(false, DbKindBlockRef);
                if (!ref) return;
                ref->put_BlockDef(it->second);
                const double dx = col * g.columnSpacing, dy = row * g.rowSpacing;
                // Grid offsets turn with the insert. At a rotation of 90 degrees with a column
                // spacing of 10, the second column has dx = 10 and dy = 0 and lands 10 above the
                // first, not to its right.
                ref->put_InsertPoint(Pt(g.position.x + dx * c - dy * s, g.position.y + dx * s + dy * c, g.position.z));
                ref->put_XScale(g.xScale);
                ref->put_YScale(g.yScale);
                ref->put_ZScale(g.zScale);
                ref->put_Rotation(g.rotation);
                ComPtr<IQnDbObjColl> attribs;
                // Each grid cell gets its own copies of the attributes. They go into the
                // reference's collection, not into the target space, and before Add generates the
                // reference.
                if (!g.attributes.empty() && SUCCEEDED(ref->GetAttribColl(&attribs)) && attribs)
                    for (const dw::Attribute& at : g.attributes) {
                        auto attrib = Make<IQnDbBlockAttrib>(false, DbKindBlockAttrib);
                        if (!attrib) continue;
                        attrib->put_Tag(Wide(at.tag).Get());
                        Text(attrib, at.text);
                        auto o = QueryTo<IQnDbObject>(attrib.Get());
                        o->SetStatus(QNSTATUS_LIVE);
                        attribs->AddTail(o, nullptr);
                    }
                Add(into, QueryTo<IQnDbEntity>(ref.Get()), a);
            }
    }
    void Put(IQnDbObjMgr* into, const dw::Solid& g, const dw::Attributes& a, int) {
        // A solid becomes a fill with one loop through its corners in the order they are stored.
        if (auto e = Fill({g.corners})) Add(into, e, a);
    }
    void Put(IQnDbObjMgr* into, const dw::Hatch& g, const dw::Attributes& a, int) {
        std::vector<std::vector<dw::Point>> loops;
        for (const dw::HatchLoop& l : g.loops) loops.push_back(LoopPoints(l));
        if (auto e = Fill(loops)) Add(into, e, a);
    }

    // Kept as a named value in the extension data of the database itself, not as an entity, so it
    // does not show up among the drawn objects.
    void InsertionBase(const dw::Point& p) {
        auto value = Make<IQnNamedValue>(false, DbKindNamedData);
        if (!value) return;
        value->put_Name(qn::Bstr(QN_DFT_SYSTEMVALUE_INSBASE).Get());
        value->put_Owner(qn::Bstr(CQnGlobalData::GetQnAppID()).Get());
        value->put_Point(Pt(p));
        if (auto obj = QueryTo<IQnDbObject>(db_)) obj->AddExtDataObj(QueryTo<IQnDbObject>(value.Get()));
    }

    IQnDbDraft* db_;
    std::unordered_map<std::string, ComPtr<IQnLayer>> layers_;
    std::unordered_map<std::string, ComPtr<IQnLineType>> lineTypes_;
    std::unordered_map<std::string, ComPtr<IQnTextStyle>> styles_;
    std::unordered_map<std::string, ComPtr<IQnDbBlockDef>> blocks_;
};

}  // namespace

namespace qn::frame {

// Writes straight into the given database, so whatever was added before an error stays there. Only
// the database pointer is tested here.
HRESULT DatabaseOfDrawing(const dw::Drawing& drawing, IQnDbDraft* db) {
    if (!db) return E_POINTER;
    return qn::ComGuard([&] { return Importer(db).Run(drawing); });
}

}  // namespace qn::frame

// The path is used by ReadDwgFile alone; ReadText and ReadDwgFileByStream take their input as an
// argument and need just the database.
CQnDwgConvert::CQnDwgConvert(const std::wstring& path, IQnDbDraft* db) : path_(path), db_(db) {}
CQnDwgConvert::~CQnDwgConvert() = default;

HRESULT CQnDwgConvert::ReadText(const std::string& text) {
    if (!db_) return E_POINTER;
    dw::Drawing d;
    qn::os::dxf::Status st = qn::os::dxf::Read(text, &d);
    if (!st) {
        error_ = st.message;
        return E_FAIL;
    }
    skipped_ = 0;
    // The reader counts what it left out per kind of object; the sum over all kinds is kept.
    for (const auto& [what, n] : d.skipped) skipped_ += n;
    return qn::frame::DatabaseOfDrawing(d, db_);
}

HRESULT CQnDwgConvert::ReadDwgFileByStream(IStream* stream, LONG) {
    if (!stream) return E_POINTER;
    // The limit is the reader's own default, applied while collecting, so an oversized stream is
    // refused before it is all in memory. A drawing of exactly this size still passes.
    const std::size_t limit = qn::os::dxf::Limits{}.maxBytes;
    std::string text;
    char buffer[65536];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
        if (FAILED(hr)) {
            error_ = "the stream cannot be read";
            return hr;
        }
        if (got == 0) break;
        if (text.size() + got > limit) {
            error_ = "the drawing is larger than the reader takes";
            return E_FAIL;
        }
        text.append(buffer, got);
        // A read that does not fill the buffer is taken as the end. 150000 bytes arrive as 65536,
        // 65536 and 18928, and the third read ends the loop; at exactly 131072 bytes a third read
        // returns 0 and ends it above.
        if (got < sizeof buffer) break;
    }
    return ReadText(text);
}

HRESULT CQnDwgConvert::ReadDwgFile() {
    dw::Drawing d;
    qn::os::dxf::Status st = qn::os::dxf::ReadFile(qn::ToUtf8(path_), &d);
    // A parse error is reported first, with its message kept in error_; a null database shows only
    // once the file has been read.
    if (!st) {
        error_ = st.message;
        return E_FAIL;
    }
    return db_ ? qn::frame::DatabaseOfDrawing(d, db_) : E_POINTER;
}

HRESULT CQnDwgConvert::ClearUnknow3DEntity() { return S_OK; }
