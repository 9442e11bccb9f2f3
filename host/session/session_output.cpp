// What a session writes and checks: the JSON dump, renders, undo and redo, expect lines.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <regex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qn/comapi.h"
#include "qn/frame/frame.h"
#include "qn/kernel/group.h"
#include "qn/cmdkernel/host.h"
#include "qn/kernel/render.h"
#include "qn/kernel/walk.h"
#include "qn/os/image.h"
#include "qn/ui/service.h"
#include "session/commands.h"
#include "session/hresult.h"
#include "session/session.h"
#include "qn/cmdkernel/cmdkernel.h"

namespace qn::host {

using Json = nlohmann::ordered_json;

namespace {

// Radians to degrees. The drawing's angles are turned into degrees with it just before they are
// rounded for the dump.
constexpr double kDeg = 180.0 / std::numbers::pi;

// Rounded to 9 significant digits (and no negative zero), so that the last bits of a
// computation do not change the dump. A number that is not finite stays what it is: the
// dump writes it as null, never as a number it is not.
double Round(double v) {
    // For example 0.30000000000000004 becomes 0.3 and 1234567.891234 becomes 1234567.89, while
    // infinities and NaN pass through untouched.
    if (!std::isfinite(v)) return v;
    // strtod, not stod: a value below the normal range reads back without an exception.
    double r = std::strtod(fmt::format("{:.9g}", v).c_str(), nullptr);
    // Negative zero compares equal to 0, so it leaves here as plain 0.0 and the dump does not
    // switch between "-0.0" and "0.0".
    return r == 0 ? 0.0 : r;
}

// A null point is written as [0, 0, 0], so the reader of the dump finds three numbers in each
// case.
Json PointJson(IXYZ* p) {
    double x = 0, y = 0, z = 0;
    if (p) p->GetXYZ(&x, &y, &z);
    return Json::array({Round(x), Round(y), Round(z)});
}

// The six display-definition kinds share the name "annotation"; AnnotationKindName tells them
// apart in the geometry. A kind that is not listed reads "other", and the entity's "kindNumber"
// still holds its number.
const char* KindName(LONG kind) {
    switch (kind) {
        case DbKindLine: return "line";
        case DbKindArc: return "arc";
        case DbKindCircle: return "circle";
        case DbKindEllipse: return "ellipse";
        case DbKindPolyline: return "polyline";
        case DbKindPointCurve: return "pointCurve";
        case DbKindText: return "text";
        case DbKindBlockRef: return "blockReference";
        case DbKindBlockAttrib: return "attribute";
        case DbKindFillEntity: return "fill";
        case DbKindViewport: return "viewport";
        case DbKindImageReference: return "imageReference";
        case DbKindPdfReference: return "pdfReference";
        case DbKindOleEntity: return "ole";
        case DbKindGroup: return "group";
        case DbKindBlockDef: return "blockDefinition";
        case DbKindDispDef7232:
        case DbKindDispDef6612:
        case DbKindDispDef6614:
        case DbKindDispDef6613:
        case DbKindDispDef6615:
        case DbKindDispDef7229: return "annotation";
        case DbKindPaper: return "sheet";
        case DbKindImageDefinition: return "imageDefinition";
        case DbKindMechFrame: return "frameObject";
        case DbKindDrawingFrame: return "drawingFrame";
    }
    return "other";
}

std::string Hex(DWORD v) { return fmt::format("0x{:08X}", v); }

// The number that names a display-definition kind (its resource string).
std::string AnnotationKindName(LONG kind) {
    // Kinds outside these six give an empty string, which is then what the dump shows as
    // "annotationKind".
    switch (kind) {
        case DbKindDispDef7232: return "7232";
        case DbKindDispDef6612: return "6612";
        case DbKindDispDef6614: return "6614";
        case DbKindDispDef6613: return "6613";
        case DbKindDispDef6615: return "6615";
        case DbKindDispDef7229: return "7229";
    }
    return "";
}

std::string Utf8(const std::wstring& w) { return qn::ToUtf8(w); }

// Names made of a prefix and a generated id ("C$" or "stem_" and 32 hex digits) become
// stable placeholders in order of appearance.
class GuidNames {
public:
    // The first id after "C$" becomes "C$#1", a different one "C$#2", and a repeat of the first is
    // "C$#1" again. "stem_" counts on its own, so its first id is "stem_#1". The text around the
    // matches is copied unchanged.
    std::string Apply(const std::string& s) {
        // Static, so the pattern is compiled once and not for each text of a large dump.
        static const std::regex re("(C\\$|stem_)([0-9A-Fa-f]{32})");
        std::string out;
        auto begin = std::sregex_iterator(s.begin(), s.end(), re);
        std::size_t last = 0;
        for (auto it = begin; it != std::sregex_iterator(); ++it) {
            const auto& m = *it;
            out += s.substr(last, static_cast<std::size_t>(m.position()) - last);
            auto key = m.str(0);
            auto found = seen_.find(key);
            // The key is the whole match as spelled, so the same digits in another letter case
            // count as a new name. A new counter starts at 0 and is raised before use, which makes
            // the first number 1.
            if (found == seen_.end()) found = seen_.emplace(key, ++count_[m.str(1)]).first;
            out += m.str(1) + "#" + std::to_string(found->second);
            last = static_cast<std::size_t>(m.position() + m.length());
        }
        out += s.substr(last);
        return out;
    }

private:
    // Both maps last as long as the object, so a name keeps its number across the texts of one
    // dump and the numbering starts afresh in the next.
    std::map<std::string, int> seen_;
    std::map<std::string, int> count_;
};

// An empty variant becomes null. Types without a case are not converted but named by number, so a
// VT_UNKNOWN value, for instance, is written as "<vt 13>".
Json VariantJson(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY: return nullptr;
        case VT_I2: return v.iVal;
        case VT_I4: return v.lVal;
        case VT_R8: return Round(v.dblVal);
        case VT_BOOL: return v.boolVal != VARIANT_FALSE;
        case VT_BSTR: return qn::ToUtf8(qn::BstrView(v.bstrVal));
    }
    return fmt::format("<vt {}>", v.vt);
}

// A message parameter: small values as they are; what can only be an address is left out.
Json ParamJson(long long v) {
    // The kept range covers what fits in 32 bits, signed or unsigned: -2147483648 and 4294967295
    // stay numbers, and 4294967296 becomes "<address>". Addresses differ from run to run and would
    // make two equal sessions dump differently.
    if (v > 0xFFFFFFFFll || v < -0x80000000ll) return "<address>";
    return v;
}


// The layout tabs of a drawing's frame, in order: label, shown, active.
struct TabState {
    std::string label;
    bool shown = true;
    bool active = false;
};
// A missing main window, frame or tab view gives an empty list, not a fault. The caller then
// writes an empty array or compares with an empty text.
std::vector<TabState> TabsOf(CQnMainFrame* main, IQnDocument* doc) {
    std::vector<TabState> out;
    CQnChildFrame* frame = main ? main->FindFrame(doc) : nullptr;
    CQnDraftTabView* tabs = frame ? frame->GetTabView() : nullptr;
    for (int i = 0; tabs && i < tabs->GetTabNums(); ++i)
        out.push_back({qn::ToUtf8(tabs->GetTabLabel(i)), tabs->IsTabShown(i), tabs->GetActTab() == i});
    return out;
}
}  // namespace

// --- the dump --------------------------------------------------------------------------
namespace {

// Writes JSON as it goes, laid out exactly as Json::dump(2) lays out the whole value:
// containers are opened and closed here, and each value in them is dumped on its own.
class JsonStream {
public:
    explicit JsonStream(std::ostream& out) : out_(out) {}

    // Writes just the bracket. Inside another container the caller has to call Key or Item first,
    // since those write the comma, the line break and the indentation; the outermost container
    // needs neither.
    void Open(char bracket) {
        out_ << bracket;
        empty_.push_back(true);
    }
    // A container with nothing in it closes on the same line, as "[]" or "{}". Otherwise the level
    // is popped before the indentation is written, so that the bracket lines up with the line that
    // opened the container.
    void Close(char bracket) {
        const bool empty = empty_.back();
        empty_.pop_back();
        if (!empty) {
            out_ << '\n';
            Indent();
        }
        out_ << bracket;
    }
    // The next member of an object, or the next element of an array.
    void Key(const std::string& key) {
        Next();
        // The key goes through Json so that it is quoted and escaped in the same way as the
        // values.
        out_ << Json(key).dump() << ": ";
    }
    // Starts an array element and writes nothing of it, so an Open or a Value has to follow.
    void Item() { Next(); }
    // The value is laid out as if it stood alone, and the indentation of the open containers is
    // then added after each of its line breaks. With two containers open, a line that dump(2)
    // indents by two spaces ends up with six.
    void Value(const Json& value) {
        const std::string text = value.dump(2);  // strings hold no raw line breaks
        std::size_t from = 0;
        for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
            out_.write(text.data() + from, static_cast<std::streamsize>(nl + 1 - from));
            Indent();
            from = nl + 1;
        }
        out_.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
    }
    void Member(const std::string& key, const Json& value) {
        Key(key);
        Value(value);
    }
    // An array of values, each made and written in turn.
    template <class Range, class F>
    void Array(const std::string& key, const Range& items, F&& value) {
        Key(key);
        Open('[');
        for (const auto& item : items) {
            Json v = value(item);
            // A discarded value is how the callback says "skip this one". It is tested before
            // Item, because Item would already have written the comma.
            if (v.is_discarded()) continue;
            Item();
            Value(v);
        }
        Close(']');
    }

private:
    // The first entry of a container gets no comma; clearing the flag here makes the later ones
    // get it. The flag belongs to the innermost open container, so one must be open when this
    // runs.
    void Next() {
        if (!empty_.back()) out_ << ',';
        empty_.back() = false;
        out_ << '\n';
        Indent();
    }
    // Two spaces for each open container, so the depth is the size of the stack and needs no
    // counter of its own.
    void Indent() {
        for (std::size_t i = 0; i < empty_.size(); ++i) out_ << "  ";
    }

    std::ostream& out_;
    std::vector<bool> empty_;  // per open container: nothing in it yet
};

// The state of one dump. Placeholders for generated names and "~N" ids are given out as objects
// and texts first appear, so moving a section of the dump changes the numbers in the sections
// after it.
struct Dumper {
    const Session& s;
    GuidNames guids;
    // The keys are bare identity pointers that hold no reference. They mean something only while
    // the drawing keeps its objects, so the map must not be carried over to another dump.
    std::unordered_map<IUnknown*, int> unnamedIds;  // the numbers of the unnamed objects
    int unnamed = 0;

    // The session's own normalising runs first, and generated ids are replaced in its result.
    // Names, paths and captions from the drawing pass through here so that dumps of two runs can
    // be compared.
    std::string Text(const std::string& t) { return guids.Apply(s.Normalise(t)); }

    // A space's live coordinate systems: name, origin and the angle of the X axis in
    // degrees; and the name of its current one (null: the world system).
    Json UcsList(IQnUcsSpace* space) {
        // A null space, as from a query that found no such interface, gives an empty list. Deleted
        // systems are left out here, although deleted entities do appear in the dump.
        Json list = Json::array();
        ComPtr<IQnDbObjMgr> members;
        if (space) space->GetUcsMgr(&members);
        for (auto& o : Members(members)) {
            auto c = QueryTo<ICoord>(o.Get());
            if (!c || !IsLive(o)) continue;
            ComPtr<IXYZ> origin;
            ComPtr<IVector> x;
            c->GetOrigin(&origin);
            c->GetXAxis(&x);
            // Starts as the world X axis, so a system that hands out no axis is written with angle
            // 0.
            double vx = 1, vy = 0, vz = 0;
            if (x) x->GetVec(&vx, &vy, &vz);
            // atan2 gives -180 to 180 degrees, and negative results are moved up by a full turn:
            // an axis of (0, -1) gives -90 and is written as 270. The Z part of the axis does not
            // enter the angle.
            double deg = std::atan2(vy, vx) * kDeg;
            if (deg < 0) deg += 360;
            list.push_back({{"name", Text(ObjectName(c.Get()))}, {"origin", PointJson(origin)}, {"angle", Round(deg)}});
        }
        return list;
    }
    Json CurrentUcs(IQnUcsSpace* space) {
        ComPtr<ICoord> cur;
        if (space) space->GetCurrentUcs(&cur);
        return cur ? Json(Text(ObjectName(cur.Get()))) : Json(nullptr);
    }

    // An object's id: its script name, or "~N" in order of first appearance (only the
    // numbers are kept, so that the dump of a large drawing stays small in memory).
    std::string IdOf(IUnknown* obj) {
        // A script name wins and uses up no number. Otherwise the object's identity is looked up,
        // so that two interface pointers to one object get the same "~N".
        std::string name = s.NameOf(obj);
        if (!name.empty()) return name;
        // The next number is offered and taken up only if the object is new, and the counter moves
        // only then. The first unnamed object is "~1", stays "~1" when met again, and the next new
        // one is "~2".
        auto [it, added] = unnamedIds.emplace(Identity(obj), unnamed + 1);
        if (added) ++unnamed;
        return "~" + std::to_string(it->second);
    }

    // The first branch that fits decides which members are written, so the order matters. Branches
    // that also test kind let an object of another kind that answers the same interface go on to a
    // later branch. Getter results are not checked; the variables start with defaults so that
    // there is a defined value to write. What fits no branch is described by its box.
    Json Geometry(IQnDbObject* o, LONG kind) {
        Json g = Json::object();
        if (auto line = QueryTo<IQnGeLine>(o); line && kind == DbKindLine) {
            ComPtr<IXYZ> a, b;
            line->GetStaPt(&a);
            line->GetEndPt(&b);
            g["start"] = PointJson(a);
            g["end"] = PointJson(b);
        } else if (auto arc = QueryTo<IQnGeArc>(o); arc && kind == DbKindArc) {
            ComPtr<IXYZ> c;
            double r = 0, a0 = 0, a1 = 0;
            arc->GetCenter(&c);
            arc->get_Radius(&r);
            arc->get_StartAngle(&a0);
            arc->get_EndAngle(&a1);
            g["center"] = PointJson(c);
            g["radius"] = Round(r);
            // The stored angles are in radians, the dump gives degrees: a quarter circle from 0 to
            // 1.5707963 is written as 0 to about 90.
            g["startAngle"] = Round(a0 * kDeg);
            g["endAngle"] = Round(a1 * kDeg);
        } else if (auto circle = QueryTo<IQnGeCircle>(o)) {
            ComPtr<IXYZ> c;
            double r = 0;
            circle->GetCenter(&c);
            circle->get_Radius(&r);
            g["center"] = PointJson(c);
            g["radius"] = Round(r);
        } else if (auto poly = QueryTo<IQnPolyline>(o)) {
            LONG n = 0;
            poly->get_VertexCount(&n);
            // Two arrays filled in step: entry i of "bulges" belongs to vertex i, so both have as
            // many entries as the polyline has vertices.
            Json vs = Json::array(), bs = Json::array();
            for (LONG i = 0; i < n; ++i) {
                ComPtr<IXYZ> p;
                double b = 0;
                poly->GetVertex(i, &p);
                poly->GetBulge(i, &b);
                vs.push_back(PointJson(p));
                bs.push_back(Round(b));
            }
            VARIANT_BOOL closed = VARIANT_FALSE;
            poly->get_Closed(&closed);
            g["vertices"] = vs;
            g["bulges"] = bs;
            g["closed"] = closed != VARIANT_FALSE;
        } else if (auto ref = QueryTo<IQnDbBlockRef>(o); ref && kind == DbKindBlockRef) {
            ComPtr<IQnDbBlockDef> def;
            ref->get_BlockDef(&def);
            ComPtr<IXYZ> ins;
            ref->get_InsertPoint(&ins);
            double sx = 1, sy = 1, sz = 1, rot = 0;
            ref->get_XScale(&sx);
            ref->get_YScale(&sy);
            ref->get_ZScale(&sz);
            ref->get_Rotation(&rot);
            g["block"] = Text(ObjectName(def.Get()));
            g["insert"] = PointJson(ins);
            g["scale"] = Json::array({Round(sx), Round(sy), Round(sz)});
            g["rotation"] = Round(rot * kDeg);
            ComPtr<IQnDbObjColl> attribs;
            ref->GetAttribColl(&attribs);
            Json as = Json::array();
            for (auto& a : Members(attribs)) {
                auto at = QueryTo<IQnDbBlockAttrib>(a.Get());
                // Members that are not attributes are passed over without leaving a gap in the
                // array.
                if (!at) continue;
                qn::Bstr tag, value;
                at->get_Tag(tag.Out());
                at->get_Value(value.Out());
                as.push_back({{"tag", Text(qn::ToUtf8(tag.View()))}, {"value", Text(qn::ToUtf8(value.View()))}});
            }
            g["attributes"] = as;
        } else if (auto vp = QueryTo<IQnDbViewport>(o); vp && kind == DbKindViewport) {
            double cx = 0, cy = 0, w = 0, h = 0, scale = 1;
            vp->GetCenterSize(&cx, &cy, &w, &h);
            vp->get_Scale(&scale);
            ComPtr<IXYZ> offset;
            vp->get_ViewOffset(&offset);
            VARIANT_BOOL on = VARIANT_TRUE;
            vp->get_On(&on);
            ComPtr<IQnDbBlockDef> shown;
            vp->get_ShownBlock(&shown);
            // GetCenterSize gives no Z, so a constant 0 is written to give the centre three
            // numbers like the other points.
            g["center"] = Json::array({Round(cx), Round(cy), 0});
            g["size"] = Json::array({Round(w), Round(h)});
            g["scale"] = Round(scale);
            g["offset"] = PointJson(offset);
            g["on"] = on != VARIANT_FALSE;
            // SpaceName turns the space block of a sheet into the sheet's name, so the dump says
            // which sheet is shown. Null means that the viewport names no block.
            g["shows"] = shown ? Json(Text(SpaceName(shown.Get()))) : Json(nullptr);
            // The viewport is asked for coordinate systems of its own through the same two helpers
            // as a sheet. If it does not answer the interface, the list is empty and the current
            // one is null.
            g["ucs"] = UcsList(QueryTo<IQnUcsSpace>(vp.Get()));
            g["currentUcs"] = CurrentUcs(QueryTo<IQnUcsSpace>(vp.Get()));
        } else if (auto def = QueryTo<IQnDbDisplayDef>(o)) {
            qn::Bstr str, shown, name;
            def->GetString(str.Out());
            def->GetShownString(shown.Out());
            def->get_Name(name.Out());
            ComPtr<IXYZ> p;
            def->get_Position(&p);
            double h = 0, value = 0;
            def->get_Height(&h);
            def->get_Value(&value);
            g["annotationKind"] = AnnotationKindName(kind);
            g["title"] = Text(qn::ToUtf8(name.View()));
            g["text"] = Text(qn::ToUtf8(str.View()));
            // Both strings are kept: "text" is what GetString gives and "shown" what
            // GetShownString gives, so a difference between the two can be seen in the dump.
            g["shown"] = Text(qn::ToUtf8(shown.View()));
            g["position"] = PointJson(p);
            g["height"] = Round(h);
            g["value"] = Round(value);
            ComPtr<IQnDbSubObject> sub;
            def->GetStyle(&sub);
            // Without a style of this interface the members "colors", "scale" and "decimals" are
            // absent, not null.
            if (auto style = QueryTo<IQnDispStyle>(sub.Get())) {
                LONG parts = 0, decimals = 0;
                double scale = 1;
                style->GetPartCount(&parts);
                Json colors = Json::array();
                for (LONG i = 0; i < parts; ++i) {
                    ComPtr<IQnColor> c;
                    LONG code = 0;
                    // A part whose colour cannot be read is written as 0 and not skipped, so that
                    // the position in "colors" stays the part's index.
                    if (SUCCEEDED(style->GetColorPart(i, &c)) && c) c->GetColorCode(&code);
                    colors.push_back(code);
                }
                style->get_Scale(&scale);
                style->get_Decimals(&decimals);
                g["colors"] = colors;
                g["scale"] = Round(scale);
                g["decimals"] = decimals;
            }
        } else if (auto text = QueryTo<IQnDbText>(o)) {
            qn::Bstr str;
            text->GetString(1, str.Out());
            ComPtr<IXYZ> p;
            text->get_Position(&p);
            double h = 0, rot = 0;
            text->get_Height(&h);
            text->get_Rotation(&rot);
            g["text"] = Text(qn::ToUtf8(str.View()));
            g["position"] = PointJson(p);
            g["height"] = Round(h);
            g["rotation"] = Round(rot * kDeg);
            LONG mode = 0;
            text->get_Mode(&mode);
            g["mode"] = mode;
        } else if (auto img = QueryTo<IQnDbImageRef>(o); img && kind == DbKindImageReference) {
            // The helper's result replaces the empty object made above, so this branch cannot add
            // members of its own before the call.
            g = ImageGeometry(img);
        } else if (auto ole = QueryTo<IQnDbOleEntity>(o); ole && kind == DbKindOleEntity) {
            g = OleGeometry(ole);
        } else if (auto frame = QueryTo<IQnMechFrame>(o); frame && kind == DbKindMechFrame) {
            g = FrameGeometry(frame);
        } else {
            ComPtr<IBox> box;
            o->CalBox();
            o->GetBox(&box);
            VARIANT_BOOL empty = VARIANT_TRUE;
            if (box) box->IsEmpty(&empty);
            // The six coordinates start uninitialised, so they are read only for a box that exists
            // and says it is not empty. In the other cases "box" is null, which keeps "no extent"
            // apart from a box at the origin.
            if (box && empty == VARIANT_FALSE) {
                double x0, y0, z0, x1, y1, z1;
                box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
                g["box"] = Json::array({Json::array({Round(x0), Round(y0), Round(z0)}),
                                        Json::array({Round(x1), Round(y1), Round(z1)})});
            } else {
                g["box"] = nullptr;
            }
        }
        return g;
    }

    // A placed image: its definition (by name), frame corners, placed size, clip boundary
    // and display values.
    Json ImageGeometry(IQnDbImageRef* img) {
        Json g = Json::object();
        ComPtr<IQnDbImage> def;
        img->GetImageDefinition(&def);
        qn::Bstr name;
        if (def) def->GetName(name.Out());
        // Null marks an image without a definition; an empty text would mean a definition whose
        // name is empty.
        g["definition"] = def ? Json(Text(Utf8(name.Str()))) : Json(nullptr);
        // Three corners as X,Y pairs: entries 0 and 1 are the first, 2 and 3 the second, 4 and 5
        // the third.
        double c[6] = {};
        img->GetFrameCorners(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
        g["corners"] = Json::array({Json::array({Round(c[0]), Round(c[1])}), Json::array({Round(c[2]), Round(c[3])}),
                                    Json::array({Round(c[4]), Round(c[5])})});
        double w = 0, h = 0;
        img->get_ImageWidth(&w);
        img->get_ImageHeight(&h);
        g["size"] = Json::array({Round(w), Round(h)});
        ComPtr<IQnGeCurveColl> clip;
        LONG kind = QNCLIP_NONE;
        img->GetClipBoundary(&clip, &kind);
        VARIANT_BOOL on = VARIANT_FALSE;
        img->GetClipEnabled(&on);
        Json vs = Json::array();
        ComPtr<IGeCurve> curve;
        // Only the first curve of the boundary is read. If there is none, or it is not a point
        // curve, the vertices stay an empty array.
        if (clip) clip->GetAt(0, &curve);
        if (auto pc = QueryTo<IQnPointCurve>(curve.Get())) {
            LONG n = 0;
            pc->get_VertexCount(&n);
            for (LONG i = 0; i < n; ++i) {
                ComPtr<IXYZ> p;
                pc->GetVertex(i, &p);
                vs.push_back(PointJson(p));
            }
        }
        // Kind, switch and vertices are independent of each other: a boundary that is switched off
        // still lists its shape with "on" false. A kind other than rectangle or polygon is written
        // as "none".
        g["clip"] = {{"kind", kind == QNCLIP_RECTANGLE ? "rectangle" : kind == QNCLIP_POLYGON ? "polygon" : "none"},
                     {"on", on != VARIANT_FALSE},
                     {"vertices", vs}};
        LONG b = 0, k = 0;
        img->get_Brightness(&b);
        img->get_Contrast(&k);
        g["brightness"] = b;
        g["contrast"] = k;
        return g;
    }
    // An OLE object: what its item holds and its rectangle.
    Json OleGeometry(IQnDbOleEntity* ole) {
        Json g = Json::object();
        ComPtr<IQnOleClientItem> item;
        ole->GetClientItem(&item);
        LONG type = QNOLEITEM_NONE;
        if (item) item->GetItemType(&type);
        static const char* const kTypes[] = {"none", "embedded", "linked", "static"};
        // The number is checked before it indexes the table, and a value outside 0 to 3 reads
        // "none", as does an object without an item.
        g["item"] = type >= 0 && type <= 3 ? kTypes[type] : "none";
        CLSID c{};
        ole->GetItemClassID(&c);
        // The null class id is written as null and not as a row of zeros.
        g["classId"] = c == GUID_NULL ? Json(nullptr) : Json(qn::GuidToUtf8(c));
        qn::Bstr link;
        if (item) item->get_LinkPath(link.Out());
        g["link"] = Text(Utf8(link.Str()));
        SAFEARRAY* data = nullptr;
        if (item) item->GetNativeData(&data);
        // These bounds make an absent array count as 0 bytes, since -1 - 0 + 1 is 0. A real array
        // with bounds 0 and 99 gives 100.
        LONG lo = 0, hi = -1;
        if (data) {
            SafeArrayGetLBound(data, 1, &lo);
            SafeArrayGetUBound(data, 1, &hi);
            // The array is the caller's to free, and just its length is dumped, so it goes as soon
            // as the bounds are read.
            SafeArrayDestroy(data);
        }
        g["dataBytes"] = hi - lo + 1;
        LONG pw = 0, ph = 0;
        SAFEARRAY* pic = nullptr;
        if (item) item->GetPicture(&pw, &ph, &pic);
        // The picture is fetched for its width and height; the pixels are freed unread and do not
        // enter the dump.
        if (pic) SafeArrayDestroy(pic);
        g["picture"] = Json::array({pw, ph});
        double l = 0, t = 0, r = 0, bt = 0;
        ole->GetItemRect(&l, &t, &r, &bt);
        g["rect"] = Json::array({Round(l), Round(t), Round(r), Round(bt)});
        LONG verbs = 0, last = 0;
        if (item) item->GetVerbLog(&verbs, &last);
        g["verbs"] = verbs;
        return g;
    }
    // A frame object: where and how large it is drawn.
    Json FrameGeometry(IQnMechFrame* f) {
        Json g = Json::object();
        ComPtr<IXYZ> base;
        f->GetBasePoint(&base);
        double w = 0, h = 0, factor = 1, rot = 0, scale = 1;
        f->get_PaperWidth(&w);
        f->get_PaperHeight(&h);
        f->get_ScaleFactor(&factor);
        f->get_Rotation(&rot);
        f->get_Scale(&scale);
        LONG q = 0;
        f->get_Quadrant(&q);
        g["base"] = PointJson(base);
        g["paper"] = Json::array({Round(w), Round(h)});
        g["factor"] = Round(factor);
        // The rotation is the one angle among these values and is turned into degrees; the other
        // numbers are written in the drawing's own units.
        g["rotation"] = Round(rot * kDeg);
        g["scale"] = Round(scale);
        g["quadrant"] = q;
        return g;
    }
    // A sheet's frame holder: its settings, the frame object it names, its entries.
    Json Holder(IQnDbPaper* sheet) {
        ComPtr<IUnknown> h;
        sheet->GetFrameHolder(&h);
        // A sheet without a holder, or with one that does not answer this interface, gets null for
        // its whole "frame" member.
        auto holder = QueryTo<IQnDrawingFrame>(h.Get());
        if (!holder) return nullptr;
        double scale = 1, w = 0, hh = 0;
        VARIANT_BOOL has = VARIANT_FALSE;
        LONG mode = 0, entries = 0;
        holder->get_Scale(&scale);
        holder->get_HasScale(&has);
        // The two offsets are what the dump writes as the pair "paper", in this order.
        holder->get_FirstOffset(&w);
        holder->get_SecondOffset(&hh);
        holder->get_FrameMode(&mode);
        ComPtr<IQnMechFrame> frame;
        holder->GetMechFrame(&frame);
        ComPtr<IQnFrameList> list;
        holder->GetFrameList(&list);
        // Only live entries are counted, and without a list the count stays 0.
        if (list) list->GetStatusCount(QNSTATUS_LIVE, &entries);
        return {{"scale", Round(scale)},
                {"hasScale", has != VARIANT_FALSE},
                {"paper", Json::array({Round(w), Round(hh)})},
                {"mode", mode},
                {"frameObject", frame ? Json(IdOf(frame.Get())) : Json(nullptr)},
                {"entries", entries}};
    }
    // The name of the sheet whose space a block is, else the block's own name.
    std::string SpaceName(IQnDbBlockDef* block) {
        // Compares identities, because the block and a sheet's space may be held through different
        // interface pointers. The sheets are walked anew on each call, so this is meant for the
        // few viewports and not for each entity.
        ComPtr<IQnDbObjMgr> papers;
        s.Database()->GetPaperMgr(&papers);
        for (auto& p : Members(papers)) {
            ComPtr<IQnDbBlockDef> space;
            if (auto paper = QueryTo<IQnDbPaper>(p.Get())) paper->get_SpaceBlock(&space);
            if (space && Identity(space.Get()) == Identity(block)) return ObjectName(p.Get());
        }
        return ObjectName(block);
    }

    Json NamedData(IQnDbObject* o) {
        Json out = Json::array();
        ComPtr<IQnDbObjColl> coll;
        o->GetExtDataColl(&coll);
        for (auto& d : Members(coll)) {
            auto nv = QueryTo<IQnNamedValue>(d.Get());
            if (!nv) continue;
            qn::Bstr owner, name;
            nv->get_Owner(owner.Out());
            nv->get_Name(name.Out());
            Json value;
            ComPtr<IXYZ> p;
            // A point is tried first and counts only with S_OK and a pointer; a success code such
            // as S_FALSE falls through to the plain value.
            if (nv->get_Point(&p) == S_OK && p) {
                value = PointJson(p);
            } else {
                qn::Variant v;
                nv->get_Value(v.Out());
                value = VariantJson(*v);
                // String values can hold paths or generated ids, so they get the same replacements
                // as the owner and the name.
                if (value.is_string()) value = Text(value.get<std::string>());
            }
            out.push_back(
                {{"owner", Text(qn::ToUtf8(owner.View()))}, {"name", Text(qn::ToUtf8(name.View()))}, {"value", value}});
        }
        return out;
    }

    Json Entity(IQnDbObject* o) {
        Json e = Json::object();
        std::string name = s.NameOf(o);
        std::string id = IdOf(o);
        // An entity has either "name" or "id", so a reader can tell script names from numbered
        // ones without looking at the text.
        if (!name.empty()) e["name"] = name;
        else e["id"] = id;
        LONG kind = 0;
        o->GetKind(&kind);
        DWORD status = 0;
        o->GetStatus(&status);
        e["kind"] = KindName(kind);
        e["kindNumber"] = kind;
        // Deleted entities are dumped too, which lets a dump show what an undo could bring back.
        // This flag is taken from the live bit of the status.
        e["live"] = (status & QNSTATUS_LIVE) != 0;
        e["status"] = Hex(status);
        if (auto ent = QueryTo<IQnDbEntity>(o)) {
            ComPtr<IQnAttribData> att;
            ent->GetAttData(&att);
            // Objects that are no entities, or that have no attribute data, have no "layer",
            // "color" and "lineWidth" members at all.
            if (att) {
                ComPtr<IQnLayer> layer;
                att->get_Layer(&layer);
                LONG color = 0;
                att->get_RGBColor(&color);
                double width = 0;
                att->get_LineWidth(&width);
                e["layer"] = layer ? Json(Text(ObjectName(layer.Get()))) : Json(nullptr);
                e["color"] = color;
                e["lineWidth"] = Round(width);
            }
        }
        e["geometry"] = Geometry(o, kind);
        e["named"] = NamedData(o);
        return e;
    }

    // The entities of a collection as an array, one at a time.
    void Entities(JsonStream& out, IQnDbObjColl* coll) {
        // The caller has written the key already. Null entries are passed over before Item, so
        // they leave neither a comma nor an empty element.
        out.Open('[');
        for (const ComPtr<IQnDbObject>& o : qn::Items(coll)) {
            if (!o) continue;
            out.Item();
            out.Value(Entity(o));
        }
        out.Close(']');
    }
};

}  // namespace

// Writes the sections in a fixed order through one Dumper and one JsonStream. The sheets come
// before the blocks because they collect the space blocks that the block section leaves out. Ids
// given to unnamed objects early on are used again by groups and the selection.
void Session::DoDump(const Statement& st) {
    if (st.args.size() != 1) Fail(st, "dump PATH");
    auto path = OutPath(st.args[0].value);
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, opening the file fails
    // next and that is what gets reported.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) Fail(st, fmt::format("cannot write \"{}\"", path.string()));
    // Written as it is read from the drawing: the dump of a large drawing never sits in
    // memory whole (each entity is made into JSON, written and let go in turn).
    Dumper d{*this, {}, {}, 0};
    JsonStream out(f);
    out.Open('{');
    qn::Bstr docPath;
    doc_->GetPathName(docPath.Out());
    ComPtr<IQnDbPaper> cur;
    db_->GetCurPaper(&cur);
    Json document = {{"path", d.Text(qn::ToUtf8(docPath.View()))}, {"currentSheet", d.Text(ObjectName(cur.Get()))}};
    ComPtr<IQnDbViewport> active;
    db_->GetActiveViewport(&active);
    document["activeViewport"] = active ? Json(d.IdOf(active.Get())) : Json(nullptr);
    Json names = Json::array();
    // A session with a single drawing gets neither "documents" nor the document's "name", so its
    // dump does not mention the feature.
    if (docs_.size() > 1) {
        // A script with several drawings: which they are, and which one the dump shows.
        for (const auto& doc : docs_) names.push_back(doc.name);
        document["name"] = DocumentName();
    }
    out.Member("document", document);
    if (docs_.size() > 1) out.Member("documents", names);
    Json tabs = Json::array();
    for (const TabState& t : TabsOf(frame_.get(), doc_))
        tabs.push_back({{"label", d.Text(t.label)}, {"shown", t.shown}, {"active", t.active}});
    out.Member("tabs", tabs);

    ComPtr<IQnDbObjMgr> papers;
    db_->GetPaperMgr(&papers);
    // Filled while the sheets are written and read by the block section: the block behind a sheet
    // is listed there as the sheet's entities and must not appear a second time.
    std::set<IUnknown*> spaces;
    out.Key("sheets");
    out.Open('[');
    for (auto& p : Members(papers)) {
        auto paper = QueryTo<IQnDbPaper>(p.Get());
        if (!paper) continue;
        ComPtr<IQnDbBlockDef> space;
        paper->get_SpaceBlock(&space);
        if (space) spaces.insert(Identity(space.Get()));
        LONG show = 0, atOrigin = 0;
        paper->get_ShowIconFlag(&show);
        paper->get_IconAtOriginFlag(&atOrigin);
        auto ucsSpace = QueryTo<IQnUcsSpace>(paper.Get());
        out.Item();
        out.Open('{');
        out.Member("name", d.Text(ObjectName(paper.Get())));
        out.Key("entities");
        d.Entities(out, QueryTo<IQnDbObjMgr>(space.Get()));
        out.Member("frame", d.Holder(paper));
        out.Member("ucs", d.UcsList(ucsSpace));
        out.Member("currentUcs", d.CurrentUcs(ucsSpace));
        out.Member("showIcon", show != 0);
        out.Member("iconAtOrigin", atOrigin != 0);
        out.Close('}');
    }
    out.Close(']');

    ComPtr<IQnDbObjMgr> blocks;
    db_->GetBlockDefMgr(&blocks);
    out.Key("blocks");
    out.Open('[');
    for (auto& b : Members(blocks)) {
        // Identity is compared because the block manager and the sheet may hand out different
        // interface pointers to one block.
        if (spaces.count(Identity(b.Get()))) continue;
        auto def = QueryTo<IQnDbBlockDef>(b.Get());
        if (!def) continue;
        ComPtr<IXYZ> base;
        def->get_BasePoint(&base);
        LONG flags = 0;
        def->get_Flags(&flags);
        out.Item();
        out.Open('{');
        out.Member("name", d.Text(ObjectName(def.Get())));
        // Deleted blocks stay in the list with "live" false, while "expect blocks" leaves them
        // out. The two counts can differ for that reason.
        out.Member("live", IsLive(b));
        out.Member("base", PointJson(base));
        out.Member("flags", flags);
        out.Key("entities");
        d.Entities(out, QueryTo<IQnDbObjMgr>(def.Get()));
        out.Close('}');
    }
    out.Close(']');

    ComPtr<IQnDbObjMgr> layers;
    db_->GetLayerMgr(&layers);
    out.Array("layers", Members(layers), [&](const ComPtr<IQnDbObject>& l) -> Json {
        auto layer = QueryTo<IQnLayer>(l.Get());
        // The discarded value makes Array leave the element out, comma included.
        if (!layer) return Json(Json::value_t::discarded);
        VARIANT_BOOL on = VARIANT_TRUE, locked = VARIANT_FALSE;
        layer->get_LayerOn(&on);
        layer->get_Lock(&locked);
        ComPtr<IQnColor> color;
        layer->get_Color(&color);
        LONG code = 0;
        if (color) color->GetColorCode(&code);
        return {{"name", d.Text(ObjectName(layer.Get()))},
                {"on", on != VARIANT_FALSE},
                {"locked", locked != VARIANT_FALSE},
                {"color", code}};
    });

    ComPtr<IQnDbObjMgr> images;
    db_->GetImageDefMgr(&images);
    out.Array("images", Members(images), [&](const ComPtr<IQnDbObject>& o) -> Json {
        auto def = QueryTo<IQnDbImage>(o.Get());
        if (!def) return Json(Json::value_t::discarded);
        qn::Bstr name, path, rel;
        def->GetName(name.Out());
        def->get_Path(path.Out());
        def->get_RelativePath(rel.Out());
        VARIANT_BOOL relative = VARIANT_FALSE, embed = VARIANT_FALSE, loaded = VARIANT_FALSE;
        def->get_RelativeFlag(&relative);
        def->get_EmbedFlag(&embed);
        def->get_LoadedFlag(&loaded);
        // The sizes start at 0, so a definition without embedded data or without a resample size
        // is written with zeros and keeps the same members as the others.
        ULONG bytes = 0;
        def->GetEmbeddedSize(&bytes);
        LONG sx = 0, sy = 0, rx = 0, ry = 0;
        def->GetSrcSize(&sx, &sy);
        def->GetResampleSize(&rx, &ry);
        double dx = 0, dy = 0;
        def->GetXDPI(&dx);
        def->GetYDPI(&dy);
        return {{"name", d.Text(Utf8(name.Str()))},
                {"live", IsLive(o)},
                {"path", d.Text(Utf8(path.Str()))},
                {"relativePath", d.Text(Utf8(rel.Str()))},
                {"relative", relative != VARIANT_FALSE},
                {"embedded", embed != VARIANT_FALSE},
                {"embeddedBytes", bytes},
                {"loaded", loaded != VARIANT_FALSE},
                {"size", Json::array({sx, sy})},
                {"resample", Json::array({rx, ry})},
                // 0: the image stores no resolution.
                {"dpi", Json::array({Round(dx), Round(dy)})}};
    });

    // The groups of the group manager (live and deleted), their members by id, in order.
    ComPtr<IQnDbObjMgr> groupMgr;
    db_->GetGroupMgr(&groupMgr);
    out.Array("groups", Members(groupMgr), [&](const ComPtr<IQnDbObject>& o) -> Json {
        auto group = QueryTo<IQnDbGroup>(o.Get());
        if (!group) return Json(Json::value_t::discarded);
        qn::Bstr name, description;
        group->get_Name(name.Out());
        group->get_Description(description.Out());
        VARIANT_BOOL unnamed = VARIANT_FALSE, selectable = VARIANT_TRUE;
        group->get_Unnamed(&unnamed);
        group->get_Selectable(&selectable);
        ComPtr<IQnDbObjColl> members;
        group->get_Members(&members);
        Json ids = Json::array();
        // Runs after the sheets and blocks, so a member that was dumped there is found under its
        // old id. One that first appears here gets the next free number.
        for (auto& m : Members(members)) ids.push_back(d.IdOf(m));
        return {{"name", d.Text(Utf8(name.Str()))},
                {"description", d.Text(Utf8(description.Str()))},
                {"unnamed", unnamed != VARIANT_FALSE},
                {"selectable", selectable != VARIANT_FALSE},
                {"live", IsLive(o)},
                {"members", ids}};
    });

    auto dft = QueryTo<IQnDftSession>(session_.Get());
    ComPtr<IQnSelectionSet> set;
    // Each step may find nothing, and then the selection is an empty array.
    if (dft) dft->GetSelectionSet(&set);
    ComPtr<IQnDbObjColl> coll;
    if (set) set->GetObjColl(&coll);
    out.Array("selection", Members(coll), [&](const ComPtr<IQnDbObject>& o) { return Json(d.IdOf(o)); });

    ComPtr<IQnOperationStack> stack;
    session_->GetOperationStack(&stack);
    // Without an operation stack both counts are written as 0, the same as for a stack with
    // nothing on it.
    LONG undo = 0, redo = 0;
    if (stack) {
        stack->GetOperationCount(QNOPTTYPE_UNDO, &undo);
        stack->GetOperationCount(QNOPTTYPE_REDO, &redo);
    }
    out.Member("undo", undo);
    out.Member("redo", redo);
    out.Member("running", Commands().Running());

    out.Array("messages", qn::cmd::MessageLog(), [&](const auto& m) {
        const char* how = m.how == qn::cmd::Travel::Sent ? "sent" : m.how == qn::cmd::Travel::Posted ? "posted" : "delivered";
        Json mj = {{"number", m.number},
                   {"wParam", ParamJson(static_cast<long long>(m.wParam))},
                   {"lParam", ParamJson(static_cast<long long>(m.lParam))},
                   {"sParam", d.Text(Utf8(m.sParam))},
                   {"how", how},
                   {"from", d.Text(Utf8(m.from))},
                   {"to", d.Text(Utf8(m.to))}};
        // Written only when it is not 0, so that ordinary messages stay short.
        if (m.inner) mj["inner"] = m.inner;
        // Eight hex digits, so failures can be read as usual: S_FALSE is 0x00000001 and E_FAIL is
        // 0x80004005.
        mj["result"] = Hex(static_cast<DWORD>(m.hr));
        return mj;
    });

    out.Array("ui", qn::ui::Service::Get().Log(), [&](const auto& e) {
        Json ej = {{"kind", Utf8(qn::ui::CallKindName(e.kind))}};
        // Both ids and the violation mark are left out when they are 0 or false; the other members
        // are present for each call.
        if (e.stringId) ej["stringId"] = e.stringId;
        if (e.templateId) ej["templateId"] = e.templateId;
        ej["text"] = d.Text(Utf8(e.text));
        ej["type"] = e.boxType;
        ej["result"] = e.result;
        ej["answer"] = d.Text(Utf8(e.answer));
        ej["scripted"] = e.scripted;
        if (e.violation) ej["violation"] = true;
        return ej;
    });
    out.Member("print", PrintJobsJson());
    out.Close('}');
    f << '\n';
    // Flushed before the test, because a write error such as a full disk may show only when the
    // buffered rest goes out. Without it the line could pass with a cut-off file.
    f.flush();
    if (!f) Fail(st, fmt::format("cannot write \"{}\"", path.string()));
}

// --- rendering -------------------------------------------------------------------------
void Session::DoRender(const Statement& st) {
    std::string file;
    LONG width = 800, height = 600;
    std::string sheetName;
    bool icon = false;
    if (!st.args.empty() && st.args[0].key.empty() && st.args[0].value == "dialog") {
        // What a dialog's picture control showed when the dialog closed last.
        std::vector<const Arg*> plain;
        // -1 stands for "no control given", and then the first preview of the dialog is taken.
        long long control = -1;
        for (std::size_t i = 1; i < st.args.size(); ++i) {
            if (st.args[i].key == "control") control = ParseInteger(st.args[i].value);
            else if (st.args[i].key.empty()) plain.push_back(&st.args[i]);
            else Fail(st, fmt::format("unknown option \"{}=\"", st.args[i].key));
        }
        if (plain.size() != 2) Fail(st, "render dialog ID PATH [control=N]");
        auto id = ParseIdName(plain[0]->value);
        // Checked before the cast to UINT, so that an id above 4294967295 does not wrap around to
        // another dialog.
        if (!id || *id < 0 || *id > 0xFFFFFFFFll) Fail(st, fmt::format("\"{}\" is not a dialog template id", plain[0]->value));
        const auto& previews = qn::ui::Service::Get().LastPreviews(static_cast<UINT>(*id));
        const qn::ui::Service::Preview* chosen = nullptr;
        for (const auto& p : previews)
            if (control < 0 || p.control == static_cast<UINT>(control)) {
                chosen = &p;
                break;
            }
        // Covers both a dialog without previews and a control number that none of its previews
        // has.
        if (!chosen) Fail(st, fmt::format("dialog {} showed no preview when it closed last", *id));
        auto path = OutPath(plain[1]->value);
        if (path.extension() != ".png") Fail(st, "a dialog's preview is written as PNG (.png)");
        // An image without the drawing interface and a failed save end in the same fault.
        auto img = QueryTo<IQnGiImage>(chosen->image.Get());
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (!img || FAILED(img->SaveToFile(qn::FromUtf8(path.string()).c_str())))
            Fail(st, fmt::format("cannot write \"{}\"", path.string()));
        return;
    }
    for (const auto& a : st.args) {
        if (a.key.empty()) {
            if (!file.empty()) Fail(st, "render PATH [size=WxH] [sheet=NAME] [icon=on|off]");
            file = a.value;
        } else if (a.key == "icon") {
            if (a.value != "on" && a.value != "off") Fail(st, "icon= takes on or off");
            icon = a.value == "on";
        } else if (a.key == "size") {
            // "1024x768" splits at the first x into 1024 and 768. The limits are tested on the
            // wide integers, before they are narrowed to LONG.
            auto x = a.value.find('x');
            if (x == std::string::npos) Fail(st, "size=WIDTHxHEIGHT");
            long long w = ParseInteger(a.value.substr(0, x)), h = ParseInteger(a.value.substr(x + 1));
            if (w < 1 || h < 1 || w > 8192 || h > 8192) Fail(st, "a render size goes from 1 to 8192 a side");
            width = static_cast<LONG>(w);
            height = static_cast<LONG>(h);
        } else if (a.key == "sheet") {
            sheetName = a.value;
        } else {
            Fail(st, fmt::format("unknown option \"{}=\"", a.key));
        }
    }
    if (file.empty()) Fail(st, "render PATH [size=WxH] [sheet=NAME]");
    auto path = OutPath(file);
    std::string ext = path.extension().string();
    // Lower-cased so that ".PNG" is accepted too. The cast through unsigned char is needed because
    // std::tolower has no defined result for negative values, which a plain char can have.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // JPEG and TIFF are the PNG render encoded again (images for the image commands).
    const bool jpeg = ext == ".jpg" || ext == ".jpeg", tiff = ext == ".tif" || ext == ".tiff";
    if (ext != ".png" && ext != ".svg" && ext != ".pdf" && !jpeg && !tiff)
        Fail(st, "the render file must end in .png, .svg, .pdf, .jpg or .tif");
    // JPEG and TIFF fall to PNG here; their own encoding happens at the end.
    const QNGI_FORMAT format = ext == ".svg" ? QNGI_FORMAT_SVG : ext == ".pdf" ? QNGI_FORMAT_PDF : QNGI_FORMAT_PNG;
    const auto finalPath = path;
    // For "out/a.jpg" the drawing goes to "out/a.jpg.render.png" first, and finalPath keeps the
    // name that was asked for.
    if (jpeg || tiff) path += ".render.png";

    ComPtr<IQnDbPaper> paper;
    if (sheetName.empty()) {
        db_->GetCurPaper(&paper);
    } else {
        ComPtr<IQnDbObjMgr> papers;
        db_->GetPaperMgr(&papers);
        ComPtr<IQnDbObject> found;
        papers->FindByName(Utf8Bstr(sheetName).Get(), &found);
        paper = QueryTo<IQnDbPaper>(found.Get());
        if (!paper) Fail(st, fmt::format("no sheet named \"{}\"", sheetName));
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Fetched even when no sheet was named, since the comparison below decides between the view
    // with its visual layers and the bare sheet.
    ComPtr<IQnDbPaper> current;
    db_->GetCurPaper(&current);
    // The current sheet as the view shows it: the drawing, the visual layers (grips,
    // highlights) and, while a command runs, its drag previews; another sheet alone. With
    // icon=on, with the coordinate-system icon as the view shows it. SVG is written as it
    // is drawn; PDF is recorded first.
    ComPtr<IQnGiDevice> device;
    const std::wstring target = qn::FromUtf8(path.string());
    // The SVG device needs the target name already here; the other two get it when they are saved.
    HRESULT hr = format == QNGI_FORMAT_PNG   ? qn::gi::CreateImageDevice(width, height, &device)
                 : format == QNGI_FORMAT_SVG ? qn::gi::CreateSvgStreamDevice(target.c_str(), width, height, &device)
                                             : qn::gi::CreateVectorDevice(width, height, &device);
    if (SUCCEEDED(hr)) {
        device->SetBackgroundColor(QnRGB(255, 255, 255));
        // The background and the icon are set before anything is drawn. A failure here skips both
        // the drawing and the saving.
        if (icon) hr = ShowViewIcon(doc_, db_, paper, device);
    }
    if (SUCCEEDED(hr))
        hr = Identity(paper.Get()) == Identity(current.Get()) ? qn::cmd::RenderView(doc_, device, true)
                                                              : qn::gi::RenderSheetToDevice(db_, paper, device);
    if (SUCCEEDED(hr)) {
        // Kept apart from hr so that a successful save does not wipe out an S_FALSE from the
        // drawing, which the note below depends on. A failed save does replace it.
        HRESULT saved = device->SaveToFile(target.c_str(), format);
        if (FAILED(saved)) hr = saved;
    }
    if (FAILED(hr)) Fail(st, fmt::format("cannot render to \"{}\" ({})", path.string(), DescribeHresult(hr)));
    // S_FALSE is a success with a remark: the file is written, the script goes on, and the note
    // names the script line.
    if (hr == S_FALSE && options_.out)
        *options_.out << fmt::format("{}:{}: render: the blocks share their content too many times over to draw "
                                     "it all; what was left is drawn as the outlines of its block references\n",
                                     file_, st.line);
    if (jpeg || tiff) {
        qn::os::RasterImage pixels;
        qn::os::DecodeRequest rq;
        rq.layout = qn::os::PixelLayout::Rgb8;
        auto r = qn::os::DecodeImage(path.string(), rq, &pixels);
        // The intermediate PNG is removed before the decoding result is looked at, so it goes away
        // on failure as well. An error in removing it is ignored.
        std::filesystem::remove(path, ec);
        qn::os::EncodeRequest out;
        out.format = jpeg ? qn::os::ImageFormat::Jpeg : qn::os::ImageFormat::Tiff;
        // Encoding runs only after a good decode, so the message below names the first step that
        // failed.
        if (r.ok()) r = qn::os::EncodeImageFile(pixels, out, finalPath.string());
        if (!r.ok()) Fail(st, fmt::format("cannot write \"{}\": {}", finalPath.string(), r.message));
    }
}

// --- undo and redo ---------------------------------------------------------------------
void Session::DoUndoRedo(const Statement& st) {
    if (st.args.size() > 1) Fail(st, st.verb + " [N]");
    long long n = st.args.empty() ? 1 : ParseInteger(st.args[0].value);
    if (n < 1 || n > 100000) Fail(st, "the count goes from 1 to 100000");
    // A running command may have changes of its own under way, so history is moved only while
    // idle.
    if (Commands().Running()) Fail(st, "a command is running; end it first (esc)");
    ComPtr<IQnOperationStack> stack;
    session_->GetOperationStack(&stack);
    if (!stack) Fail(st, "the session has no operation stack");
    for (long long i = 0; i < n; ++i) {
        HRESULT hr = st.verb == "undo" ? stack->Undo() : stack->Do();
        // S_FALSE means that the stack had nothing left. It is a success code, so FAILED would let
        // it pass and the loop would go on.
        if (hr == S_FALSE) Fail(st, fmt::format("nothing to {} (step {} of {})", st.verb, i + 1, n));
        if (FAILED(hr)) Fail(st, fmt::format("{} failed ({})", st.verb, DescribeHresult(hr)));
    }
}

// "expect group NAME [MEMBER ...] [description=T] [selectable=B] [unnamed=B]": a live group
// of that name (as the drawing spells it) with exactly those members in order (by their
// script names; none given: any) and the properties given.
void Session::ExpectGroup(const Statement& st, const std::vector<const Arg*>& plain,
                          std::map<std::string, std::string>& opts) {
    // Options are checked before the group is looked up, so a misspelled option is reported as
    // such even if the group is missing too.
    for (auto& [k, v] : opts)
        if (k != "description" && k != "selectable" && k != "unnamed") Fail(st, fmt::format("unknown option \"{}=\"", k));
    if (plain.empty()) Fail(st, "expect group NAME [MEMBER ...] [description=T] [selectable=B] [unnamed=B]");
    const std::string& name = plain[0]->value;
    ComPtr<IQnDbObjMgr> mgr;
    db_->GetGroupMgr(&mgr);
    std::vector<std::string> names;
    ComPtr<IQnDbGroup> group;
    for (auto& o : Members(mgr)) {
        auto g = QueryTo<IQnDbGroup>(o.Get());
        if (!g || !IsLive(o)) continue;
        qn::Bstr n;
        g->get_Name(n.Out());
        names.push_back(qn::ToUtf8(n.View()));
        // The walk goes on after a match, because the names are also needed for the failure
        // message. The first live group of the name is the one that is checked.
        if (names.back() == name && !group) group = g;
    }
    if (!group) {
        std::string all;
        for (const auto& n : names) all += (all.empty() ? "" : ", ") + n;
        Fail(st, fmt::format("no live group named \"{}\" (the groups: {})", name, all.empty() ? "none" : all));
    }
    // Does nothing unless the option was given. The key is used both for the lookup and as the
    // word in the message, as in: group "A" is not selectable.
    auto flag = [&](const char* key, VARIANT_BOOL value) {
        auto it = opts.find(key);
        if (it == opts.end()) return;
        if (it->second != "true" && it->second != "false") Fail(st, fmt::format("{}= is true or false", key));
        if ((value != VARIANT_FALSE) != (it->second == "true"))
            Fail(st, fmt::format("group \"{}\" is {}{}", name, value != VARIANT_FALSE ? "" : "not ", key));
    };
    VARIANT_BOOL unnamed = VARIANT_FALSE, selectable = VARIANT_TRUE;
    group->get_Unnamed(&unnamed);
    group->get_Selectable(&selectable);
    flag("selectable", selectable);
    flag("unnamed", unnamed);
    if (auto it = opts.find("description"); it != opts.end()) {
        qn::Bstr text;
        group->get_Description(text.Out());
        if (qn::ToUtf8(text.View()) != it->second)
            Fail(st, fmt::format("group \"{}\" is described \"{}\", not \"{}\"", name, qn::ToUtf8(text.View()), it->second));
    }
    // With the name alone the members are left unchecked, so a group cannot be asserted to be
    // empty in this form.
    if (plain.size() == 1) return;
    ComPtr<IQnDbObjColl> members;
    group->get_Members(&members);
    // Both lists are joined with spaces and compared as text, so the order counts: "L1 C1" does
    // not match "C1 L1". A member without a script name shows as "(unnamed)" in the found list.
    std::string got, want;
    for (auto& m : Members(members)) {
        const std::string n = NameOf(m.Get());
        got += (got.empty() ? "" : " ") + (n.empty() ? std::string("(unnamed)") : n);
    }
    for (std::size_t i = 1; i < plain.size(); ++i) want += (want.empty() ? "" : " ") + plain[i]->value;
    if (got != want) Fail(st, fmt::format("group \"{}\" holds {}, not {}", name, got.empty() ? "nothing" : got, want));
}

// --- expect ----------------------------------------------------------------------------
void Session::DoExpect(const Statement& st) {
    if (st.args.empty()) Fail(st, "expect WHAT ...");
    const std::string what = st.args[0].value;
    std::vector<const Arg*> plain;
    std::map<std::string, std::string> opts;
    for (std::size_t i = 1; i < st.args.size(); ++i) {
        // Of a repeated option the last value counts.
        if (st.args[i].key.empty()) plain.push_back(&st.args[i]);
        else opts[st.args[i].key] = st.args[i].value;
    }
    // Exactly one plain word is required, which catches both a missing count and a stray extra
    // word.
    auto number = [&]() -> long long {
        if (plain.size() != 1) Fail(st, fmt::format("expect {} N", what));
        return ParseInteger(plain[0]->value);
    };
    auto compare = [&](long long want, long long got, const std::string& of) {
        if (want != got) Fail(st, fmt::format("expected {} {}, found {}", want, of, got));
    };
    // Takes the options that the branch understands; an empty list refuses them all.
    auto noOptions = [&](std::initializer_list<const char*> allowed) {
        for (auto& [k, v] : opts) {
            bool ok = false;
            for (auto* a : allowed) ok = ok || k == a;
            if (!ok) Fail(st, fmt::format("unknown option \"{}=\"", k));
        }
    };
    // Deleted objects stay in their collections until they are gone for good, so a plain member
    // count would be too high.
    auto countLive = [](IQnDbObjColl* coll) {
        long long n = 0;
        for (auto& o : Members(coll)) n += IsLive(o) ? 1 : 0;
        return n;
    };

    // These helpers get the whole statement and read its words themselves, so neither noOptions
    // nor number is applied here.
    if (what == "print") {
        ExpectPrint(st);
    } else if (what == "ucs" || what == "icon") {
        ExpectUcs(st);
    } else if (what == "jobs") {
        ExpectJobs(st);
    } else if (what == "entities") {
        noOptions({"sheet"});
        long long want = number();
        ComPtr<IQnDbPaper> paper;
        if (opts.count("sheet")) {
            ComPtr<IQnDbObjMgr> papers;
            db_->GetPaperMgr(&papers);
            ComPtr<IQnDbObject> found;
            papers->FindByName(Utf8Bstr(opts["sheet"]).Get(), &found);
            paper = QueryTo<IQnDbPaper>(found.Get());
            if (!paper) Fail(st, fmt::format("no sheet named \"{}\"", opts["sheet"]));
        } else {
            // Without sheet= the count is for the current sheet, so it depends on an earlier
            // change of sheet in the script.
            db_->GetCurPaper(&paper);
        }
        ComPtr<IQnDbBlockDef> space;
        paper->get_SpaceBlock(&space);
        compare(want, countLive(QueryTo<IQnDbObjMgr>(space.Get())), "live entities");
    } else if (what == "blocks" || what == "layers" || what == "sheets" || what == "images" || what == "groups") {
        noOptions({});
        long long want = number();
        ComPtr<IQnDbObjMgr> mgr;
        if (what == "layers") db_->GetLayerMgr(&mgr);
        else if (what == "sheets") db_->GetPaperMgr(&mgr);
        else if (what == "images") db_->GetImageDefMgr(&mgr);
        else if (what == "groups") db_->GetGroupMgr(&mgr);
        else db_->GetBlockDefMgr(&mgr);
        long long n = 0;
        std::set<IUnknown*> spaces;
        // The drawing keeps a space block for a sheet among its block definitions. They are left
        // out here as in the dump: with three live blocks of which two belong to sheets, "expect
        // blocks 1" holds.
        if (what == "blocks") {
            ComPtr<IQnDbObjMgr> papers;
            db_->GetPaperMgr(&papers);
            for (auto& p : Members(papers)) {
                ComPtr<IQnDbBlockDef> space;
                if (auto paper = QueryTo<IQnDbPaper>(p.Get())) paper->get_SpaceBlock(&space);
                if (space) spaces.insert(Identity(space.Get()));
            }
        }
        // For the other four words spaces is empty, so this is a plain count of live members.
        for (auto& o : Members(mgr))
            if (IsLive(o) && !spaces.count(Identity(o.Get()))) ++n;
        compare(want, n, "live " + what);
    } else if (what == "image") {
        // One image definition by name: how it is stored, its resample size, its placements.
        noOptions({"resample", "placed"});
        if (plain.empty()) Fail(st, "expect image NAME [embedded|linked] [relative|absolute] [resample=W,H] [placed=N]");
        ComPtr<IQnDbObjMgr> mgr;
        db_->GetImageDefMgr(&mgr);
        ComPtr<IQnDbImage> def;
        for (auto& o : Members(mgr)) {
            auto d = QueryTo<IQnDbImage>(o.Get());
            qn::Bstr name;
            if (d && IsLive(o)) d->GetName(name.Out());
            // There is no break, so if two live definitions share the name, the last one is
            // checked.
            if (d && IsLive(o) && Utf8(name.Str()) == plain[0]->value) def = d;
        }
        if (!def) Fail(st, fmt::format("no live image definition named \"{}\"", plain[0]->value));
        VARIANT_BOOL embed = VARIANT_FALSE, relative = VARIANT_FALSE;
        def->get_EmbedFlag(&embed);
        def->get_RelativeFlag(&relative);
        // The words may come in any order and number, and each is checked on its own: "embedded
        // relative" asks for both.
        for (std::size_t i = 1; i < plain.size(); ++i) {
            const std::string& w = plain[i]->value;
            if (w == "embedded" || w == "linked") {
                if ((embed == VARIANT_TRUE) != (w == "embedded"))
                    Fail(st, fmt::format("\"{}\" is {}", plain[0]->value, embed == VARIANT_TRUE ? "embedded" : "linked"));
            } else if (w == "relative" || w == "absolute") {
                if ((relative == VARIANT_TRUE) != (w == "relative"))
                    Fail(st, fmt::format("\"{}\" keeps {} path", plain[0]->value, relative == VARIANT_TRUE ? "a relative" : "an absolute"));
            } else {
                Fail(st, fmt::format("\"{}\": embedded, linked, relative or absolute", w));
            }
        }
        if (opts.count("resample")) {
            // W,H has the form of a point, so the point parser reads it, and the result is
            // compared with the integer size.
            const auto p = ParsePoint(opts["resample"]);
            LONG x = 0, y = 0;
            def->GetResampleSize(&x, &y);
            if (p.x != x || p.y != y) Fail(st, fmt::format("expected the resample size {}, found {},{}", opts["resample"], x, y));
        }
        if (opts.count("placed")) {
            ComPtr<IQnDbObjColl> users = MakeDb<IQnDbObjColl>(DbKindObjColl);
            // Asks the database for the live objects that depend on the definition and counts what
            // it filled in, so an image placed twice gives 2.
            if (users) db_->FillDependents(QueryTo<IQnDbObject>(def.Get()), QNSTATUS_LIVE, users);
            LONG n = 0;
            if (users) users->GetCount(&n);
            compare(ParseInteger(opts["placed"]), n, "placed images");
        }
    } else if (what == "placed") {
        // One placed image by its script name: its clip boundary and display values.
        noOptions({"clip", "on", "vertices", "brightness", "contrast"});
        if (plain.size() != 1)
            Fail(st, "expect placed NAME [clip=none|rectangle|polygon] [on=true|false] [vertices=N] [brightness=N] [contrast=N]");
        auto ref = QueryTo<IQnDbImageRef>(Named(st, plain[0]->value));
        if (!ref) Fail(st, fmt::format("\"{}\" is no placed image", plain[0]->value));
        ComPtr<IQnGeCurveColl> boundary;
        LONG kind = QNCLIP_NONE;
        ref->GetClipBoundary(&boundary, &kind);
        static const char* const kKinds[] = {"none", "rectangle", "polygon"};
        // The table is indexed by the clip kind, which relies on none, rectangle and polygon being
        // 0, 1 and 2. The range test comes first so that another value fails the check and does
        // not read past the table.
        if (opts.count("clip") && (kind < 0 || kind > 2 || opts["clip"] != kKinds[kind]))
            Fail(st, fmt::format("\"{}\" has clip {}", plain[0]->value, kind >= 0 && kind <= 2 ? kKinds[kind] : "?"));
        if (opts.count("on")) {
            VARIANT_BOOL on = VARIANT_FALSE;
            ref->GetClipEnabled(&on);
            const std::string is = on != VARIANT_FALSE ? "true" : "false";
            if (opts["on"] != is) Fail(st, fmt::format("\"{}\" has clipping on={}", plain[0]->value, is));
        }
        if (opts.count("vertices")) {
            // Stays 0 if there is no boundary or its first curve is not a point curve, so
            // vertices=0 holds for an unclipped image.
            LONG n = 0;
            ComPtr<IGeCurve> c;
            if (boundary && SUCCEEDED(boundary->GetAt(0, &c)))
                if (auto pc = QueryTo<IQnPointCurve>(c.Get())) pc->get_VertexCount(&n);
            compare(ParseInteger(opts["vertices"]), n, "boundary vertices");
        }
        // The option names serve as keys, as selectors for the getter and as the word in the
        // message. A value that was not given is skipped.
        for (const char* value : {"brightness", "contrast"}) {
            if (!opts.count(value)) continue;
            LONG v = -1;
            if (std::string(value) == "brightness") ref->get_Brightness(&v);
            else ref->get_Contrast(&v);
            compare(ParseInteger(opts[value]), v, value);
        }
    } else if (what == "group") {
        ExpectGroup(st, plain, opts);
    } else if (what == "undo" || what == "redo") {
        noOptions({});
        long long want = number();
        ComPtr<IQnOperationStack> stack;
        session_->GetOperationStack(&stack);
        LONG n = 0;
        if (stack) stack->GetOperationCount(what == "undo" ? QNOPTTYPE_UNDO : QNOPTTYPE_REDO, &n);
        compare(want, n, what + " steps");
    } else if (what == "selected") {
        noOptions({});
        long long want = number();
        auto dft = QueryTo<IQnDftSession>(session_.Get());
        ComPtr<IQnSelectionSet> set;
        if (dft) dft->GetSelectionSet(&set);
        ComPtr<IQnDbObjColl> coll;
        if (set) set->GetObjColl(&coll);
        LONG n = 0;
        if (coll) coll->GetCount(&n);
        compare(want, n, "selected objects");
    } else if (what == "live" || what == "dead") {
        noOptions({});
        if (plain.size() != 1) Fail(st, fmt::format("expect {} NAME", what));
        // Named fails on an unknown name, so "expect dead" needs an object the script once named
        // and cannot pass by a typing error.
        bool live = IsLive(Named(st, plain[0]->value));
        if (live != (what == "live"))
            Fail(st, fmt::format("\"{}\" is {}", plain[0]->value, live ? "live" : "dead"));
    } else if (what == "running" || what == "idle") {
        noOptions({});
        if (!plain.empty()) Fail(st, fmt::format("expect {} takes no more words", what));
        // The two words are opposites, so one comparison serves both: "idle" makes the right side
        // false and fails while a command runs.
        if (Commands().Running() != (what == "running"))
            Fail(st, Commands().Running() ? "a command is still running" : "no command is running");
    } else if (what == "ended") {
        noOptions({});
        if (plain.size() != 1) Fail(st, "expect ended normal|esc|interrupt");
        static const std::map<std::string, LONG> states = {
            {"normal", QNEXESTATE_END_NORMAL}, {"esc", QNEXESTATE_END_ESC}, {"interrupt", QNEXESTATE_END_INTERRUPT}};
        auto it = states.find(plain[0]->value);
        if (it == states.end()) Fail(st, "expect ended normal|esc|interrupt");
        // Tested before the state is read, because the stored state still belongs to the command
        // that ended before this one.
        if (Commands().Running()) Fail(st, "the command is still running");
        LONG got = Commands().LastEndState();
        if (got != it->second) Fail(st, fmt::format("the last command ended with execute state {}, not {} ({})", got, it->second, it->first));
    } else if (what == "messages") {
        noOptions({"number"});
        long long want = number();
        // -1 means no filter; a given number counts just the messages that carry it.
        long long filter = opts.count("number") ? ParseInteger(opts["number"]) : -1;
        long long n = 0;
        // Each message once: a posted message's delivery is the same message again.
        for (const auto& m : qn::cmd::MessageLog())
            n += m.how != qn::cmd::Travel::Delivered && (filter < 0 || m.number == filter) ? 1 : 0;
        compare(want, n, "messages");
    } else if (what == "ui") {
        noOptions({"kind"});
        long long want = number();
        long long n = 0;
        // Without kind= each logged call counts; with it the name is compared exactly as
        // CallKindName spells it.
        for (const auto& e : qn::ui::Service::Get().Log())
            n += (!opts.count("kind") || Utf8(qn::ui::CallKindName(e.kind)) == opts["kind"]) ? 1 : 0;
        compare(want, n, "UI calls");
    } else if (what == "file") {
        noOptions({});
        if (plain.size() != 1) Fail(st, "expect file PATH");
        auto path = OutPath(plain[0]->value);
        std::error_code ec;
        // A folder of that name does not count, and an error while looking is treated as a missing
        // file.
        if (!std::filesystem::is_regular_file(path, ec)) Fail(st, fmt::format("no file \"{}\"", path.string()));
    } else if (what == "clipboard") {
        ExpectClipboard(st, plain, opts);
    } else if (what == "tabs") {
        // The labels of the tabs on show, in order (split at '|'), the active one's, and
        // how many are hidden.
        noOptions({"active", "hidden"});
        if (plain.size() != 1) Fail(st, "expect tabs LABEL|LABEL... [active=LABEL] [hidden=N]");
        // Tabs A, B and C with B hidden and C active give shown "A|C", active "C" and hidden 1. A
        // hidden tab is skipped before the active test, so it cannot be reported as the active
        // one.
        std::string shown, active;
        long long hidden = 0;
        for (const TabState& t : TabsOf(frame_.get(), doc_)) {
            if (!t.shown) {
                ++hidden;
                continue;
            }
            shown += (shown.empty() ? "" : "|") + t.label;
            if (t.active) active = t.label;
        }
        if (shown != plain[0]->value) Fail(st, fmt::format("expected the tabs {}, found {}", plain[0]->value, shown));
        if (opts.count("active") && opts["active"] != active)
            Fail(st, fmt::format("expected the active tab {}, found {}", opts["active"], active));
        if (opts.count("hidden")) compare(ParseInteger(opts["hidden"]), hidden, "hidden tabs");
    } else if (what == "document") {
        noOptions({});
        if (plain.size() != 1) Fail(st, "expect document NAME");
        if (DocumentName() != plain[0]->value)
            Fail(st, fmt::format("the current document is \"{}\", not \"{}\"", DocumentName(), plain[0]->value));
    } else if (what == "pending") {
        noOptions({});
        // Counts the answers that are still waiting, so "expect pending 0" at the end shows that
        // the script's answers were used up.
        compare(number(), static_cast<long long>(Answers().Pending()), "unused answers");
    } else if (what == "ole") {
        // Live OLE objects of the current sheet, of one kind of item when given.
        noOptions({"item"});
        long long want = number();
        static const char* const kTypes[] = {"none", "embedded", "linked", "static"};
        // The kind is checked against the table first, since a misspelled one would otherwise just
        // match nothing and give a count of 0.
        if (opts.count("item") && std::find(std::begin(kTypes), std::end(kTypes), opts["item"]) == std::end(kTypes))
            Fail(st, "item=none|embedded|linked|static");
        ComPtr<IQnDbPaper> paper;
        db_->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> space;
        if (paper) paper->get_SpaceBlock(&space);
        long long n = 0;
        for (auto& o : Members(QueryTo<IQnDbObjMgr>(space.Get()))) {
            auto ole = QueryTo<IQnDbOleEntity>(o.Get());
            if (!ole || !IsLive(o)) continue;
            ComPtr<IQnOleClientItem> item;
            ole->GetClientItem(&item);
            LONG type = QNOLEITEM_NONE;
            if (item) item->GetItemType(&type);
            // An item type outside 0 to 3 matches no kind, but the object still counts when item=
            // is not given.
            n += !opts.count("item") || (type >= 0 && type <= 3 && opts["item"] == kTypes[type]) ? 1 : 0;
        }
        compare(want, n, "OLE objects");
    } else if (what == "shell-opens") {
        noOptions({});
        compare(number(), static_cast<long long>(ShellOpens().size()), "files opened with the desktop");
    } else if (what == "shell-open") {
        // A path with a folder is compared whole; a bare name with the opened file's name
        // (a copy of an embedded file is opened from a temporary folder).
        noOptions({});
        if (plain.size() != 1) Fail(st, "expect shell-open PATH|NAME");
        const std::string& want = plain[0]->value;
        // The slash decides: "a.txt" is compared with the file name part of each opened path,
        // "sub/a.txt" is resolved through OutPath and has to equal the whole path.
        const bool bare = want.find('/') == std::string::npos;
        // Normalised by text alone, so "sub/../a.txt" matches the plain path; nothing is looked up
        // on disk.
        const std::string full = bare ? want : OutPath(want).lexically_normal().string();
        bool found = false;
        for (const auto& p : ShellOpens())
            found = found || (bare ? std::filesystem::path(p).filename().string() == want : p == full);
        if (!found) {
            std::string list;
            // The opened paths pass through Normalise, so the message does not carry folders that
            // differ between runs.
            for (const auto& p : ShellOpens()) list += (list.empty() ? "" : ", ") + Normalise(p);
            Fail(st, fmt::format("\"{}\" was not opened with the desktop (opened: {})", want,
                                 list.empty() ? "nothing" : list));
        }
    } else {
        // An unknown word is a fault, so a misspelled check cannot pass unnoticed.
        Fail(st, fmt::format("cannot check \"{}\"", what));
    }
}

}  // namespace qn::host
