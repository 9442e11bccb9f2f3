// A drafting database mapped onto the neutral drawing model of the drawing converters
// (qn/frame/clipboard.h: DrawingOfDatabase).
#include <cmath>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/kernel/walk.h"

namespace qn::frame {

namespace dw = qn::os::drawing;

namespace {

// Walks the live objects of a drafting database through its COM interfaces and copies them into
// plain drawing values. DrawingOfDatabase runs one Exporter over the name tables, then the block
// definitions, then the space of the current sheet. Entity turns one object into geometry and
// attributes; a block reference there calls Block, which fills the definition by calling Entity
// again, so the two recurse into each other. Names and blocks are remembered by interface pointer,
// and held_ keeps those pointers alive. Entities that cannot be expressed are counted by kind in
// the drawing instead of failing the export.
constexpr double kTwoPi = 6.283185307179586;
// Block references inside blocks are followed this deep at most (a deeper nesting, or a
// cycle, leaves the reference out).
constexpr int kMaxDepth = 64;

std::string Utf8(BSTR b) { return qn::ToUtf8(qn::BstrView(b)); }

// The symbolic codes are matched before the range test, since what is left is taken as a packed
// 24-bit RGB number and kept as it is, with no swapping of bytes. 0xFFFFFF is the last value taken
// so; 0x1000000 or an unknown negative code falls back to by-layer.
dw::Color ColorOf(LONG code) {
    switch (code) {
        case QNCOLOR_BYBLOCK: return dw::Color::ByBlock();
        case QNCOLOR_BYLAYER: return dw::Color::ByLayer();
        case QNCOLOR_FOREGROUND: return dw::Color::Foreground();
        default:
            if (code < 0 || code > 0xFFFFFF) return dw::Color::ByLayer();
            return dw::Color{dw::Color::Kind::Rgb, static_cast<std::uint32_t>(code)};
    }
}

// A null object gives an empty name, and the methods below read an empty name as one that cannot
// be used.
template <class Named>
std::string NameOf(Named* obj) {
    qn::Bstr n;
    if (obj) obj->get_Name(n.Out());
    return Utf8(n.Get());
}

// One Exporter serves one export. It borrows the drawing and the meter, which must outlive it, and
// the meter may be null. Cached names hold for the whole run, so members must not be renamed while
// it works.
class Exporter {
public:
    Exporter(dw::Drawing& out, IQnProgressMeter* meter) : out_(out), meter_(meter) {}

    void Tables(IQnDbDraft* db) {
        ComPtr<IQnDbObjMgr> layers, lineTypes, styles;
        db->GetLayerMgr(&layers);
        db->GetLineTypeMgr(&lineTypes);
        db->GetTextStyleMgr(&styles);
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(layers, QNSTATUS_LIVE))
            if (auto l = QueryTo<IQnLayer>(o.Get())) {
                dw::Layer layer;
                layer.name = LayerName(l);
                ComPtr<IQnColor> c;
                LONG code = QNCOLOR_FOREGROUND;
                if (SUCCEEDED(l->get_Color(&c)) && c) c->GetColorCode(&code);
                // A layer has no layer of its own to take a colour from. A negative code therefore
                // becomes the foreground colour here and never reaches ColorOf, which would turn
                // an unknown one into by-layer.
                layer.color = code >= 0 ? ColorOf(code) : dw::Color::Foreground();
                VARIANT_BOOL on = VARIANT_TRUE, locked = VARIANT_FALSE;
                l->get_LayerOn(&on);
                l->get_Lock(&locked);
                layer.on = on != VARIANT_FALSE;
                layer.locked = locked != VARIANT_FALSE;
                out_.layers.push_back(std::move(layer));
            }
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(lineTypes, QNSTATUS_LIVE))
            if (auto lt = QueryTo<IQnLineType>(o.Get())) {
                dw::LineType t;
                t.name = LineTypeName(lt);
                SAFEARRAY* dashes = nullptr;
                if (SUCCEEDED(lt->GetDashVals(&dashes)) && dashes) {
                    // The bounds start as an empty range, so the loop makes no rounds when they
                    // cannot be read. The data pointer addresses the first element whatever the
                    // lower bound is, hence the count from zero: bounds 1 to 3 read v[0] to v[2].
                    LONG lo = 0, hi = -1;
                    SafeArrayGetLBound(dashes, 1, &lo);
                    SafeArrayGetUBound(dashes, 1, &hi);
                    double* v = nullptr;
                    if (SUCCEEDED(SafeArrayAccessData(dashes, reinterpret_cast<void**>(&v))) && v) {
                        for (LONG i = 0; i <= hi - lo; ++i)
                            if (std::isfinite(v[i])) t.dashes.push_back(v[i]);
                        SafeArrayUnaccessData(dashes);
                    }
                    // The array belongs to this method once GetDashVals has returned it. The
                    // unaccess above has to come first, because SafeArrayDestroy refuses an array
                    // that is still locked.
                    SafeArrayDestroy(dashes);
                }
                out_.lineTypes.push_back(std::move(t));
            }
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(styles, QNSTATUS_LIVE))
            if (auto s = QueryTo<IQnTextStyle>(o.Get())) {
                dw::TextStyle style;
                style.name = StyleName(s);
                qn::Bstr font;
                s->get_FontName(font.Out());
                style.font = Utf8(font.Get());
                s->get_Height(&style.height);
                s->get_WidthFactor(&style.widthFactor);
                // Unusable numbers are replaced, so no NaN or negative size gets into the drawing.
                // A height of 0 is let through, while a width factor of 0 becomes 1, as it would
                // squeeze the text to nothing.
                if (!std::isfinite(style.height) || style.height < 0) style.height = 0;
                if (!std::isfinite(style.widthFactor) || style.widthFactor <= 0) style.widthFactor = 1;
                out_.textStyles.push_back(std::move(style));
            }
    }

    // The live block definitions, each once, with their content.
    void Blocks(IQnDbDraft* db) {
        ComPtr<IQnDbObjMgr> defs;
        db->GetBlockDefMgr(&defs);
        // Each walk starts at depth 0. A definition that was already exported because an earlier
        // one refers to it is found in blocks_ and not written twice.
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(defs, QNSTATUS_LIVE))
            if (auto def = QueryTo<IQnDbBlockDef>(o.Get())) Block(def, 0);
    }

    // Exports the entities of the space block behind the current sheet to the top level of the
    // drawing; other sheets are not visited. The meter's range covers this pass alone, not the
    // tables or blocks.
    void Space(IQnDbDraft* db) {
        ComPtr<IQnDbPaper> sheet;
        ComPtr<IQnDbBlockDef> space;
        if (SUCCEEDED(db->GetCurPaper(&sheet)) && sheet) sheet->get_SpaceBlock(&space);
        auto mgr = QueryTo<IQnDbObjMgr>(space.Get());
        LONG total = 0;
        if (mgr) mgr->GetStatusCount(QNSTATUS_LIVE, &total);
        if (meter_) meter_->SetRange(0, total);
        LONG done = 0;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(mgr, QNSTATUS_LIVE)) {
            Entity(o, out_.entities, 0);
            // Progress is reported at 4096, 8192 and so on, where the low twelve bits of the count
            // are zero, which keeps the calls few. The last position set can therefore lie below
            // the total.
            if (meter_ && (++done & 0xFFF) == 0) meter_->SetPos(done);
        }
    }

private:
    // Names of table members, looked up once per member.
    std::string LayerName(IQnLayer* l) { return Cached(layerNames_, l); }
    std::string LineTypeName(IQnLineType* l) { return Cached(lineTypeNames_, l); }
    std::string StyleName(IQnTextStyle* s) { return Cached(styleNames_, s); }
    // Returns the stored name if this pointer was seen before and otherwise asks the object once.
    // An empty name is stored too, so a nameless member is not asked again.
    template <class T>
    std::string Cached(std::unordered_map<IUnknown*, std::string>& names, T* obj) {
        if (!obj) return {};
        auto it = names.find(obj);
        if (it != names.end()) return it->second;
        std::string n = NameOf(obj);
        // The map key is a bare address. Holding a reference keeps the object alive, so its
        // address cannot pass to another object that would then be found under this name.
        held_.emplace_back(obj);
        return names.emplace(obj, std::move(n)).first->second;
    }

    // The block of a definition (added once); its name, empty when it cannot be written.
    std::string Block(IQnDbBlockDef* def, int depth) {
        if (!def) return {};
        // A hit has two meanings: a finished block gives its name, one still being filled gives
        // the empty string, which makes Entity drop the reference. With A holding B and B holding
        // A, starting at A, B loses its reference to A while A keeps the one to B.
        if (auto it = blocks_.find(def); it != blocks_.end()) return it->second;
        std::string name = NameOf(def);
        // Neither refusal is recorded in blocks_, so a definition met too deep here can still be
        // exported when Blocks comes to it at depth 0. Depth 64 is still taken, 65 is not.
        if (name.empty() || depth > kMaxDepth) return {};
        blocks_[def] = {};   // a reference to it from inside itself is left out
        held_.emplace_back(def);
        // Built in a local and moved into the drawing at the end: the walk below can append nested
        // blocks to out_.blocks, and growing that vector would break a reference into it.
        dw::Block block;
        block.name = name;
        ComPtr<IXYZ> base;
        if (SUCCEEDED(def->get_BasePoint(&base)) && base) base->GetXYZ(&block.basePoint.x, &block.basePoint.y, &block.basePoint.z);
        auto mgr = QueryTo<IQnDbObjMgr>(def);
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(mgr, QNSTATUS_LIVE)) Entity(o, block.entities, depth + 1);
        // Blocks named by the inserts inside were appended during the walk or earlier, so a
        // definition in the list comes after all those it refers to.
        out_.blocks.push_back(std::move(block));
        blocks_[def] = name;
        return name;
    }

    // Counts under a key made from the kind number, such as "kind 12", which shows what was left
    // out and how often.
    void Skip(LONG kind) { ++out_.skipped["kind " + std::to_string(kind)]; }

    // Without attribute data the defaults of dw::Attributes stand. Otherwise gaps are filled one
    // by one: a missing layer name becomes "0", a missing line type by-layer, and a width or scale
    // that is not positive and finite becomes by-layer or 1.
    dw::Attributes AttributesOf(IQnDbEntity* e) {
        dw::Attributes a;
        ComPtr<IQnAttribData> att;
        if (FAILED(e->GetAttData(&att)) || !att) return a;
        ComPtr<IQnLayer> layer;
        att->get_Layer(&layer);
        if (layer) a.layer = LayerName(layer);
        if (a.layer.empty()) a.layer = "0";
        ComPtr<IQnLineType> lt;
        att->get_LineType(&lt);
        if (lt) a.lineType = LineTypeName(lt);
        if (a.lineType.empty()) a.lineType = dw::kLineTypeByLayer;
        LONG code = QNCOLOR_BYLAYER;
        att->get_RGBColor(&code);
        a.color = ColorOf(code);
        double w = 0;
        att->get_LineWidth(&w);
        a.lineWidth = std::isfinite(w) && w > 0 ? w : dw::kLineWidthByLayer;
        double s = 1;
        att->get_LineTypeScale(&s);
        a.lineTypeScale = std::isfinite(s) && s > 0 ? s : 1.0;
        return a;
    }

    // A null point gives a default dw::Point, so callers can pass on what a getter left without
    // testing it.
    static dw::Point Xyz(IXYZ* p) {
        dw::Point r;
        if (p) p->GetXYZ(&r.x, &r.y, &r.z);
        return r;
    }

    // Serves text entities and block attributes alike. False means that the pieces could not be
    // fetched or that the height is not a positive finite number; *out may be partly filled by
    // then. The style is left to the caller.
    static bool TextOf(IQnDbText* t, dw::Text* out) {
        SAFEARRAY* pieces = nullptr;
        if (FAILED(t->GetPieces(&pieces)) || !pieces) return false;
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(pieces, 1, &lo);
        SafeArrayGetUBound(pieces, 1, &hi);
        BSTR* items = nullptr;
        std::wstring text;
        if (SUCCEEDED(SafeArrayAccessData(pieces, reinterpret_cast<void**>(&items))) && items) {
            for (LONG i = 0; i <= hi - lo; ++i) {
                // The break goes between pieces and not after the last, so two pieces give one
                // break.
                if (i) text += L'\n';
                text += qn::BstrView(items[i]);
            }
            SafeArrayUnaccessData(pieces);
        }
        SafeArrayDestroy(pieces);
        out->text = qn::ToUtf8(text);
        ComPtr<IXYZ> pos;
        t->get_Position(&pos);
        out->position = Xyz(pos);
        t->get_Height(&out->height);
        t->get_Rotation(&out->rotation);
        t->get_WidthFactor(&out->widthFactor);
        if (!std::isfinite(out->widthFactor) || out->widthFactor <= 0) out->widthFactor = 1;
        t->get_Width(&out->wrapWidth);
        if (!std::isfinite(out->wrapWidth) || out->wrapWidth < 0) out->wrapWidth = 0;
        LONG mode = 0;
        t->get_Mode(&mode);
        // The mode packs both alignments as vertical times 3 plus horizontal: 5 gives 5 % 3 = 2,
        // right, and 5 / 3 = 1, middle. A value outside 0 to 8 would index past the tables and is
        // read as 0, top left.
        if (mode < 0 || mode > 8) mode = 0;
        static constexpr dw::HAlign kH[3] = {dw::HAlign::Left, dw::HAlign::Center, dw::HAlign::Right};
        static constexpr dw::VAlign kV[3] = {dw::VAlign::Top, dw::VAlign::Middle, dw::VAlign::Baseline};
        out->hAlign = kH[mode % 3];
        out->vAlign = kV[mode / 3];
        return out->height > 0 && std::isfinite(out->height);
    }

    // The vertices of a polyline (with its bulges) or of a point curve (none).
    template <class Curve>
    static void PolylineOf(Curve* p, dw::Polyline* out) {
        LONG n = 0;
        p->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IXYZ> v;
            p->GetVertex(i, &v);
            dw::Point pt = Xyz(v);
            double bulge = 0;
            // Decided at compile time, so GetBulge is not required of a point curve; its segments
            // stay straight with bulge 0.
            if constexpr (std::is_same_v<Curve, IQnPolyline>) p->GetBulge(i, &bulge);
            // The flat polyline has a single elevation. The height of the first vertex is kept,
            // and those of the others are dropped.
            if (i == 0) out->elevation = pt.z;
            out->vertices.push_back({pt.x, pt.y, std::isfinite(bulge) ? bulge : 0});
        }
        VARIANT_BOOL closed = VARIANT_FALSE;
        p->get_Closed(&closed);
        out->closed = closed != VARIANT_FALSE;
    }

    // A boundary curve of a fill as one loop.
    static bool LoopOf(IGeCurve* c, dw::HatchLoop* loop) {
        // A loop is given by vertices or by edges, not both: a circle becomes one full-turn arc
        // edge, everything else a list of vertices. The closed flag and elevation in poly are
        // dropped, since a fill loop runs back to its start anyway.
        dw::Polyline poly;
        if (auto p = QueryTo<IQnPolyline>(c)) {
            PolylineOf(p.Get(), &poly);
        } else if (auto pc = QueryTo<IQnPointCurve>(c)) {
            PolylineOf(pc.Get(), &poly);
        } else if (auto circle = QueryTo<IQnGeCircle>(c)) {
            ComPtr<IXYZ> centre;
            circle->GetCenter(&centre);
            dw::HatchEdge e;
            e.kind = dw::HatchEdge::Kind::Arc;
            e.center = Xyz(centre);
            circle->get_Radius(&e.radius);
            e.startAngle = 0;
            e.endAngle = kTwoPi;
            loop->edges.push_back(e);
            return e.radius > 0;
        } else {
            // Any other curve as the points along it.
            for (int i = 0; i <= 64; ++i) {
                ComPtr<IXYZ> p;
                // The parameter goes from 0 to 1 in 64 equal steps with both ends included, so 65
                // points result; i = 16 asks for 0.25.
                c->GetPtAtParam(i / 64.0, &p);
                dw::Point pt = Xyz(p);
                poly.vertices.push_back({pt.x, pt.y, 0});
            }
        }
        loop->vertices = std::move(poly.vertices);
        // Fewer than three points enclose no area, so the caller leaves such a loop out.
        return loop->vertices.size() >= 3;
    }

    // Appends one finished entity to into or counts its kind as skipped, so nothing half read gets
    // in. Depth only matters for block references, which pass it to Block. The reference into
    // stays valid during that recursion, because nested calls append to the list of their own
    // block.
    void Entity(IQnDbObject* o, std::vector<dw::Entity>& into, int depth) {
        LONG kind = 0;
        o->GetKind(&kind);
        auto e = QueryTo<IQnDbEntity>(o);
        if (!e) return;   // not an entity: nothing to draw
        dw::Entity out;
        bool ok = true;
        switch (kind) {
            case DbKindLine: {
                auto l = QueryTo<IGeCurve>(o);
                dw::Line line;
                ok = l && SUCCEEDED(l->GetStaXYZ(&line.start.x, &line.start.y, &line.start.z)) &&
                     SUCCEEDED(l->GetEndXYZ(&line.end.x, &line.end.y, &line.end.z));
                out.geometry = line;
                break;
            }
            case DbKindArc: {
                auto a = QueryTo<IQnGeArc>(o);
                dw::Arc arc;
                ComPtr<IXYZ> c;
                ok = a && SUCCEEDED(a->GetCenter(&c));
                if (ok) {
                    arc.center = Xyz(c);
                    a->get_Radius(&arc.radius);
                    a->get_StartAngle(&arc.startAngle);
                    a->get_EndAngle(&arc.endAngle);
                }
                out.geometry = arc;
                break;
            }
            case DbKindCircle: {
                auto a = QueryTo<IQnGeCircle>(o);
                dw::Circle circle;
                ComPtr<IXYZ> c;
                ok = a && SUCCEEDED(a->GetCenter(&c));
                if (ok) {
                    circle.center = Xyz(c);
                    a->get_Radius(&circle.radius);
                }
                out.geometry = circle;
                break;
            }
            case DbKindEllipse: {
                auto a = QueryTo<IQnGeEllipse>(o);
                dw::Ellipse ellipse;
                ComPtr<IXYZ> c;
                ComPtr<IVector> axis;
                ok = a && SUCCEEDED(a->GetCenter(&c)) && SUCCEEDED(a->GetMajorAxis(&axis)) && axis;
                if (ok) {
                    ellipse.center = Xyz(c);
                    axis->GetVec(&ellipse.majorAxis.x, &ellipse.majorAxis.y, &ellipse.majorAxis.z);
                    a->get_Ratio(&ellipse.ratio);
                }
                out.geometry = ellipse;
                break;
            }
            case DbKindPolyline:
            case DbKindPointCurve: {
                dw::Polyline poly;
                // The kind only picks the case; the interface the object answers to decides how
                // its vertices are read. If it answers to neither, poly stays empty and the vertex
                // test below rejects it.
                if (auto p = QueryTo<IQnPolyline>(o)) PolylineOf(p.Get(), &poly);
                else if (auto pc = QueryTo<IQnPointCurve>(o)) PolylineOf(pc.Get(), &poly);
                ok = poly.vertices.size() >= 2;
                out.geometry = std::move(poly);
                break;
            }
            case DbKindText: {
                auto t = QueryTo<IQnDbText>(o);
                dw::Text text;
                ok = t && TextOf(t, &text);
                if (ok) {
                    ComPtr<IQnTextStyle> style;
                    t->get_Style(&style);
                    if (style) text.style = StyleName(style);
                    if (text.style.empty()) text.style = "Standard";
                }
                out.geometry = std::move(text);
                break;
            }
            case DbKindBlockRef: {
                auto r = QueryTo<IQnDbBlockRef>(o);
                ComPtr<IQnDbBlockDef> def;
                ok = r && SUCCEEDED(r->get_BlockDef(&def)) && def;
                dw::Insert ins;
                if (ok) {
                    // This may export a whole definition before the insert is finished, including
                    // one that Blocks has not reached. An empty name means nameless, cyclic or too
                    // deep, and the reference is then counted as skipped.
                    ins.block = Block(def, depth);
                    ok = !ins.block.empty();
                }
                if (ok) {
                    ComPtr<IXYZ> p;
                    r->get_InsertPoint(&p);
                    ins.position = Xyz(p);
                    r->get_XScale(&ins.xScale);
                    r->get_YScale(&ins.yScale);
                    r->get_ZScale(&ins.zScale);
                    r->get_Rotation(&ins.rotation);
                    ComPtr<IQnDbObjColl> attribs;
                    if (SUCCEEDED(r->GetAttribColl(&attribs)) && attribs)
                        for (const ComPtr<IQnDbObject>& a : qn::Items(attribs))
                            if (auto at = QueryTo<IQnDbBlockAttrib>(a.Get())) {
                                dw::Attribute attribute;
                                qn::Bstr tag;
                                at->get_Tag(tag.Out());
                                attribute.tag = Utf8(tag.Get());
                                // An attribute without a tag or usable text is dropped alone; the
                                // insert and its other attributes stay.
                                if (attribute.tag.empty() || !TextOf(at, &attribute.text)) continue;
                                // An attribute holds one line.
                                for (char& ch : attribute.text.text)
                                    if (ch == '\n') ch = ' ';
                                ComPtr<IQnTextStyle> style;
                                at->get_Style(&style);
                                if (style) attribute.text.style = StyleName(style);
                                if (attribute.text.style.empty()) attribute.text.style = "Standard";
                                ins.attributes.push_back(std::move(attribute));
                            }
                }
                out.geometry = std::move(ins);
                break;
            }
            case DbKindFillEntity: {
                auto f = QueryTo<IQnDbFill>(o);
                ComPtr<IQnGeCurveColl> boundary;
                ok = f && SUCCEEDED(f->get_Boundary(&boundary)) && boundary;
                dw::Hatch hatch;
                if (ok) {
                    LONG n = 0;
                    boundary->GetCount(&n);
                    for (LONG i = 0; i < n; ++i) {
                        ComPtr<IGeCurve> c;
                        dw::HatchLoop loop;
                        // Loops are judged one by one: a fill with three loops of which one is
                        // unusable goes out with two. It is skipped when none is left.
                        if (SUCCEEDED(boundary->GetAt(i, &c)) && c && LoopOf(c, &loop)) hatch.loops.push_back(std::move(loop));
                    }
                    ok = !hatch.loops.empty();
                }
                out.geometry = std::move(hatch);
                break;
            }
            default: ok = false; break;
        }
        if (!ok) {
            Skip(kind);
            return;
        }
        out.attributes = AttributesOf(e);
        into.push_back(std::move(out));
    }

    dw::Drawing& out_;
    IQnProgressMeter* meter_;
    std::unordered_map<IUnknown*, std::string> layerNames_, lineTypeNames_, styleNames_, blocks_;
    std::vector<ComPtr<IUnknown>> held_;   // keeps the keys above alive
};

}  // namespace

HRESULT DrawingOfDatabase(IQnDbDraft* db, dw::Drawing* out, IQnProgressMeter* meter) {
    if (!db || !out) return E_POINTER;
    return qn::ComGuard([&] {
        // Collected in a local and moved out at the end, so an exception on the way leaves the
        // caller's drawing as it was. Names and blocks are also fetched on demand, so none of the
        // three passes relies on an earlier one.
        dw::Drawing d;
        Exporter ex(d, meter);
        ex.Tables(db);
        ex.Blocks(db);
        ex.Space(db);
        *out = std::move(d);
    });
}

}  // namespace qn::frame
