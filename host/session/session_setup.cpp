// Setting up the drawing: sheets, layers, entities, blocks and references, named data and
// the selection. Objects go straight into the drawing (outside the undo stack) through the
// kernel's add operation, live, the way a loaded drawing has them.
#include <algorithm>
#include <cmath>
#include <cwctype>
#include <numbers>

#include <fmt/format.h>

#include "qn/comapi.h"
#include "qn/frame/frame.h"
#include "qn/kernel/group.h"
#include "qn/kernel/pdf.h"
#include "qn/os/files.h"
#include "qn/os/image.h"
#include "qn/os/paths.h"
#include "session/hresult.h"
#include "session/session.h"

namespace qn::host {

namespace {

// Scripts write angles in degrees and the kernel calls here take radians: 90 * kDeg is about
// 1.5708.
constexpr double kDeg = std::numbers::pi / 180.0;

// Gives the first argument with this key, or null when the option was not written. A repeated
// option is therefore read from its first occurrence; attrib= is the exception, since DoEntity
// walks st.args itself to collect them. The pointer refers into the statement and stays good as
// long as its argument list is unchanged.
const Arg* Option(const Statement& st, const char* key) {
    for (const auto& a : st.args)
        if (a.key == key) return &a;
    return nullptr;
}

// Collects the arguments without a key, quoted or not, in script order. Options may thus stand
// between the plain words without shifting them: in "circle C 0,0 color=255 5" the radius is still
// plain[2]. Like Option, it hands out pointers into the statement.
std::vector<const Arg*> Plain(const Statement& st) {
    std::vector<const Arg*> out;
    for (const auto& a : st.args)
        if (a.key.empty()) out.push_back(&a);
    return out;
}

// Option() just returns null for a key it does not find, so without this test a misspelt
// "colour=255" would be dropped silently. The key list must also name the shared options layer,
// color and width wherever DoEntity is to read them afterwards.
void OnlyOptions(const Session& s, const Statement& st, std::initializer_list<const char*> keys) {
    for (const auto& a : st.args) {
        if (a.key.empty()) continue;
        bool ok = false;
        for (auto* k : keys) ok = ok || a.key == k;
        if (!ok) s.Fail(st, fmt::format("unknown option \"{}=\"", a.key));
    }
}

// A colour code: bylayer, byblock, R,G,B or an RGB number.
LONG ParseColor(const std::string& v) {
    // The two keywords are matched exactly, in lower case, and return the kernel's own codes, past
    // the range test at the end.
    if (v == "bylayer") return QNCOLOR_BYLAYER;
    if (v == "byblock") return QNCOLOR_BYBLOCK;
    if (v.find(',') != std::string::npos) {
        long rgb[3];
        std::size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            auto comma = v.find(',', start);
            // The first two parts must end in a comma and the third must not. "1,2" fails at i = 1
            // and "1,2,3,4" at i = 2. After the third part comma is npos and start wraps to 0,
            // which does not matter as the loop ends there.
            if ((i < 2) != (comma != std::string::npos))
                throw std::invalid_argument(fmt::format("colour \"{}\" is not R,G,B", v));
            rgb[i] = static_cast<long>(ParseInteger(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            if (rgb[i] < 0 || rgb[i] > 255) throw std::invalid_argument(fmt::format("colour \"{}\": parts go from 0 to 255", v));
            start = comma + 1;
        }
        // Red sits in the low byte, then green, then blue: "255,128,0" gives 255 + 128 * 256 + 0 =
        // 33023. A colour written as a single number has to use the same order.
        return static_cast<LONG>(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16));
    }
    long long n = ParseInteger(v);
    // The upper bound is three full bytes, 16777215. The test is made on the wide integer, before
    // the cast to LONG could cut it.
    if (n < 0 || n > 0xFFFFFF) throw std::invalid_argument(fmt::format("colour \"{}\" is out of range", v));
    return static_cast<LONG>(n);
}

// Turns a failed HRESULT into a script error that names the step and describes the code. Success
// codes other than S_OK, such as S_FALSE, pass, so a caller to whom the difference matters
// compares with S_OK itself, as PdfEntity does on OpenFile.
void Check(const Session& s, const Statement& st, HRESULT hr, const char* what) {
    if (FAILED(hr)) s.Fail(st, fmt::format("{} failed ({})", what, DescribeHresult(hr)));
}

}  // namespace

LONG ParseColorCode(const std::string& text) { return ParseColor(text); }

// Adds objects through the kernel's add operation, done at once and not kept for undo.
HRESULT AddDirect(IQnDbDraft* db, IQnDbObjMgr* container, IQnDbObject* obj) {
    // Container, object and database are set before Do, which runs the operation at once with no
    // transaction around it. If the operation cannot be made the result is E_UNEXPECTED, so the
    // return value has to be tested; the callers here pass it to Check.
    auto op = MakeDb<IQnDbOptAdd>(DbKindOptAdd);
    if (!op) return E_UNEXPECTED;
    if (container) op->SetContainer(container);
    op->SetObject(obj);
    op->put_DataBase(db);
    return op->Do();
}

// The display-definition kind a script names by its number (7232, 6612, ...), 0 if none.
static LONG AnnotationKind(const std::string& name) {
    static const std::pair<const char*, LONG> kinds[] = {{"7232", DbKindDispDef7232}, {"6612", DbKindDispDef6612},
                                                         {"6614", DbKindDispDef6614}, {"6613", DbKindDispDef6613},
                                                         {"6615", DbKindDispDef6615}, {"7229", DbKindDispDef7229}};
    // The whole text has to match. DoEntity uses the 0 to refuse an unknown kind before it asks
    // the kernel for an object.
    for (const auto& [n, k] : kinds)
        if (name == n) return k;
    return 0;
}

// Switches to the named sheet and makes it first if the drawing has none of that name. Later
// entities outside a block go to the current sheet's space unless a viewport is active, so the
// order of sheet and entity statements in a script decides where things land.
void Session::DoSheet(const Statement& st) {
    if (st.args.size() != 1 || !st.args[0].key.empty()) Fail(st, "sheet NAME");
    ComPtr<IQnDbObjMgr> papers;
    db_->GetPaperMgr(&papers);
    ComPtr<IQnDbObject> found;
    // The search is judged by the object it yields: found stays null when nothing matches, the
    // query then gives no paper, and that leads into the creation branch.
    papers->FindByName(Utf8Bstr(st.args[0].value).Get(), &found);
    auto paper = QueryTo<IQnDbPaper>(found.Get());
    if (!paper) {
        paper = MakeDb<IQnDbPaper>(DbKindPaper);
        if (!paper) Fail(st, "the kernel cannot make a sheet");
        // The sheet is initialised, then named, and joins the paper manager last, so the manager
        // receives an object that already has its name.
        paper->Init();
        paper->put_Name(Utf8Bstr(st.args[0].value).Get());
        Check(*this, st, AddDirect(db_, papers, QueryTo<IQnDbObject>(paper.Get())), "adding the sheet");
    }
    Check(*this, st, db_->SetCurPaper(paper), "making the sheet current");
    db_->put_InsideViewport(VARIANT_FALSE);   // a viewport the user worked inside is left
}

// Finds or makes a layer and applies the words after its name from left to right, so "layer A on
// off" ends with the layer off. An existing layer is changed in place. A new one is added once its
// words and colour have been accepted, so a statement that fails earlier leaves no new layer
// behind.
void Session::DoLayer(const Statement& st) {
    OnlyOptions(*this, st, {"color"});
    auto plain = Plain(st);
    if (plain.empty()) Fail(st, "layer NAME [on|off] [lock|unlock] [color=C] [current]");
    const std::string& name = plain[0]->value;
    ComPtr<IQnDbObjMgr> layers;
    db_->GetLayerMgr(&layers);
    ComPtr<IQnDbObject> found;
    layers->FindByName(Utf8Bstr(name).Get(), &found);
    auto layer = QueryTo<IQnLayer>(found.Get());
    bool isNew = !layer;
    if (isNew) {
        layer = MakeDb<IQnLayer>(DbKindLayer);
        if (!layer) Fail(st, "the kernel cannot make a layer");
        layer->put_Name(Utf8Bstr(name).Get());
    }
    // "current" is noted here and carried out at the end, because a new layer is not part of the
    // drawing until AddDirect has run.
    bool current = false;
    for (std::size_t i = 1; i < plain.size(); ++i) {
        const std::string& w = plain[i]->value;
        if (w == "on") layer->put_LayerOn(VARIANT_TRUE);
        else if (w == "off") layer->put_LayerOn(VARIANT_FALSE);
        else if (w == "lock") layer->put_Lock(VARIANT_TRUE);
        else if (w == "unlock") layer->put_Lock(VARIANT_FALSE);
        else if (w == "current") current = true;
        else Fail(st, fmt::format("\"{}\": expected on, off, lock, unlock or current", w));
    }
    if (auto* c = Option(st, "color")) {
        auto color = MakeDb<IQnColor>(DbKindColor);
        if (!color) Fail(st, "the kernel cannot make a colour");
        Check(*this, st, color->SetColorCode(ParseColor(c->value)), "setting the colour");
        layer->put_Color(color);
    }
    if (isNew) Check(*this, st, AddDirect(db_, layers, QueryTo<IQnDbObject>(layer.Get())), "adding the layer");
    if (current) Check(*this, st, db_->SetCurLayer(layer), "making the layer current");
}

// Makes one entity in stages: the branch for the verb builds it, the current attributes and the
// shared options are put on it, Generate is called, and it is named for the script and added to a
// space. container is the block's content when DoBlock calls; when it is null the space follows
// from the drawing's state. The image and pdf branches may add a definition to the drawing before
// the entity itself is added.
void Session::DoEntity(const Statement& st, IQnDbObjMgr* container) {
    auto plain = Plain(st);
    const std::string& v = st.verb;
    // Has to run before a branch indexes plain, which has no bounds check. n counts the NAME too,
    // hence 3 for a line with its two points. The branches depend on Fail not returning: the code
    // after it uses the tested value straight away.
    auto need = [&](std::size_t n, const char* form) {
        if (plain.size() != n) Fail(st, form);
    };
    // i counts the plain words with the NAME at 0, so point(1) is the first word after the name.
    // The z part goes to the kernel as well, whereas viewport and clip corners use x and y alone.
    auto point = [&](std::size_t i) {
        auto p = ParsePoint(plain[i]->value);
        return MakePoint(p.x, p.y, p.z);
    };
    ComPtr<IQnDbEntity> entity;
    if (v == "line") {
        OnlyOptions(*this, st, {"layer", "color", "width"});
        need(3, "line NAME X1,Y1 X2,Y2");
        auto line = MakeDb<IQnGeLine>(DbKindLine);
        if (!line) Fail(st, "the kernel cannot make a line");
        line->SetStaPt(point(1));
        line->SetEndPt(point(2));
        entity = QueryTo<IQnDbEntity>(line.Get());
    } else if (v == "circle") {
        OnlyOptions(*this, st, {"layer", "color", "width"});
        need(3, "circle NAME CX,CY R");
        auto circle = MakeDb<IQnGeCircle>(DbKindCircle);
        if (!circle) Fail(st, "the kernel cannot make a circle");
        double r = ParseNumber(plain[2]->value);
        if (r <= 0) Fail(st, "the radius must be positive");
        circle->SetCenter(point(1));
        circle->put_Radius(r);
        entity = QueryTo<IQnDbEntity>(circle.Get());
    } else if (v == "arc") {
        OnlyOptions(*this, st, {"layer", "color", "width"});
        need(5, "arc NAME CX,CY R START END");
        auto arc = MakeDb<IQnGeArc>(DbKindArc);
        if (!arc) Fail(st, "the kernel cannot make an arc");
        double r = ParseNumber(plain[2]->value);
        if (r <= 0) Fail(st, "the radius must be positive");
        arc->SetCenter(point(1));
        arc->put_Radius(r);
        // START and END are neither ordered nor brought into one turn here: 270 and 90 reach the
        // kernel as about 4.712 and 1.571.
        arc->put_StartAngle(ParseNumber(plain[3]->value) * kDeg);
        arc->put_EndAngle(ParseNumber(plain[4]->value) * kDeg);
        entity = QueryTo<IQnDbEntity>(arc.Get());
    } else if (v == "polyline") {
        OnlyOptions(*this, st, {"layer", "color", "width", "bulges"});
        bool closed = false;
        std::vector<Point3> pts;
        for (std::size_t i = 1; i < plain.size(); ++i) {
            // The first "closed" is taken as the flag wherever it stands among the points; a
            // second one goes to ParsePoint like a coordinate. The minimum of two counts points
            // alone, so "polyline P closed 0,0" is refused.
            if (plain[i]->value == "closed" && !closed) closed = true;
            else pts.push_back(ParsePoint(plain[i]->value));
        }
        if (plain.empty() || pts.size() < 2) Fail(st, "polyline NAME [closed] P1 P2 ... (two vertices at least)");
        // One bulge for each vertex, 0 unless given. A short list is filled up with zeros:
        // bulges=0,1 on three vertices gives 0, 1, 0. A longer list is an error, tested before the
        // write so that the vector is not overrun.
        std::vector<double> bulges(pts.size(), 0.0);
        if (auto* b = Option(st, "bulges")) {
            std::size_t start = 0, i = 0;
            while (true) {
                if (i >= pts.size()) Fail(st, "more bulges than vertices");
                auto comma = b->value.find(',', start);
                bulges[i++] = ParseNumber(b->value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        auto poly = MakeDb<IQnPolyline>(DbKindPolyline);
        if (!poly) Fail(st, "the kernel cannot make a polyline");
        for (std::size_t i = 0; i < pts.size(); ++i) poly->AddVertex(MakePoint(pts[i].x, pts[i].y, pts[i].z), bulges[i]);
        poly->put_Closed(closed ? VARIANT_TRUE : VARIANT_FALSE);
        entity = QueryTo<IQnDbEntity>(poly.Get());
    } else if (v == "text") {
        OnlyOptions(*this, st, {"layer", "color", "width", "rot", "mode"});
        need(4, "text NAME X,Y HEIGHT \"STRING\" [rot=DEG] [mode=0..8]");
        auto text = MakeDb<IQnDbText>(DbKindText);
        if (!text) Fail(st, "the kernel cannot make a text");
        double h = ParseNumber(plain[2]->value);
        if (h <= 0) Fail(st, "the height must be positive");
        text->put_Position(point(1));
        text->put_Height(h);
        Check(*this, st, text->SetString(Utf8Bstr(plain[3]->value).Get(), 1), "setting the text");
        if (auto* r = Option(st, "rot")) text->put_Rotation(ParseNumber(r->value) * kDeg);
        if (auto* m = Option(st, "mode")) {
            const double mode = ParseNumber(m->value);
            // The value is read as a number and compared with its whole part: 2.5 casts to 2 and
            // is refused, while 8 passes.
            if (mode < 0 || mode > 8 || mode != static_cast<double>(static_cast<LONG>(mode)))
                Fail(st, "the mode is a whole number from 0 to 8");
            text->put_Mode(static_cast<LONG>(mode));
        }
        entity = QueryTo<IQnDbEntity>(text.Get());
    } else if (v == "insert") {
        OnlyOptions(*this, st, {"layer", "color", "width", "rot", "scale", "attrib"});
        need(3, "insert NAME BLOCK X,Y [scale=S|SX,SY] [rot=DEG] [attrib=TAG:VALUE]...");
        ComPtr<IQnDbBlockDef> def;
        db_->FindBlockDefByName(Utf8Bstr(plain[1]->value).Get(), &def);
        if (!def) Fail(st, fmt::format("no block named \"{}\"", plain[1]->value));
        // DoBlock adds a block to the drawing before it runs the body, so the lookup above can
        // find the very block being filled. The two pointers are of different interfaces and may
        // differ even for one object, which is why their identities are compared and not the
        // pointers.
        if (container && Identity(def.Get()) == Identity(container))
            Fail(st, fmt::format("the block \"{}\" cannot hold a reference to itself", plain[1]->value));
        auto ref = MakeDb<IQnDbBlockRef>(DbKindBlockRef);
        if (!ref) Fail(st, "the kernel cannot make a block reference");
        ref->put_BlockDef(def);
        ref->put_InsertPoint(point(2));
        if (auto* s = Option(st, "scale")) {
            double sx, sy;
            // "2,3" scales x by 2 and y by 3; a lone "2" serves for both. Negative factors pass,
            // and 0 is refused in either direction.
            if (s->value.find(',') != std::string::npos) {
                auto p = ParsePoint(s->value);
                sx = p.x, sy = p.y;
            } else {
                sx = sy = ParseNumber(s->value);
            }
            if (sx == 0 || sy == 0) Fail(st, "a scale cannot be 0");
            ref->put_XScale(sx);
            ref->put_YScale(sy);
        }
        if (auto* r = Option(st, "rot")) ref->put_Rotation(ParseNumber(r->value) * kDeg);
        ComPtr<IQnDbObjColl> attribs;
        ref->GetAttribColl(&attribs);
        // Walks st.args and not Option because attrib may be repeated. The first colon divides tag
        // from value, so attrib=REF:A:1 gives the tag REF and the value A:1. An empty value is
        // accepted, an empty tag is not. The attribute is placed at the insertion point of the
        // reference.
        for (const auto& a : st.args) {
            if (a.key != "attrib") continue;
            auto colon = a.value.find(':');
            if (colon == std::string::npos || colon == 0) Fail(st, "attrib=TAG:VALUE");
            auto attrib = MakeDb<IQnDbBlockAttrib>(DbKindBlockAttrib);
            if (!attrib || !attribs) Fail(st, "the kernel cannot make a block attribute");
            attrib->put_Tag(Utf8Bstr(a.value.substr(0, colon)).Get());
            attrib->put_Value(Utf8Bstr(a.value.substr(colon + 1)).Get());
            attrib->put_Position(point(2));
            attribs->AddTail(QueryTo<IQnDbObject>(attrib.Get()), nullptr);
        }
        entity = QueryTo<IQnDbEntity>(ref.Get());
    } else if (v == "image") {
        entity = ImageEntity(st);
    } else if (v == "ole") {
        entity = OleEntity(st);
    } else if (v == "pdf") {
        entity = PdfEntity(st);
    } else if (v == "frame") {
        entity = FrameEntity(st, container);
    } else if (v == "viewport") {
        OnlyOptions(*this, st, {"layer", "color", "width", "scale", "view"});
        const char* form = "viewport NAME X1,Y1 X2,Y2 [off] [scale=S] [view=X,Y]";
        if (plain.size() < 3 || plain.size() > 4 || (plain.size() == 4 && plain[3]->value != "off")) Fail(st, form);
        if (container) Fail(st, "a viewport belongs on a sheet, not in a block");
        auto a = ParsePoint(plain[1]->value), b = ParsePoint(plain[2]->value);
        // The corners may come in either order: the size is taken from absolute differences and
        // the centre from the mean. 10,10 and 110,60 make a viewport 100 by 50 centred on 60,35.
        const double w = std::fabs(b.x - a.x), h = std::fabs(b.y - a.y);
        if (w == 0 || h == 0) Fail(st, "a viewport needs a width and a height");
        auto vp = MakeDb<IQnDbViewport>(DbKindViewport);
        if (!vp) Fail(st, "the kernel cannot make a viewport");
        const double cx = (a.x + b.x) / 2, cy = (a.y + b.y) / 2;
        vp->SetCenterSize(cx, cy, w, h);
        ComPtr<IQnDbPaper> model;
        db_->GetModelPaper(&model);
        ComPtr<IQnDbBlockDef> modelSpace;
        if (model) model->get_SpaceBlock(&modelSpace);
        vp->put_ShownBlock(modelSpace);
        double scale = 1;
        if (auto* sc = Option(st, "scale")) {
            scale = ParseNumber(sc->value);
            // Written as !(scale > 0) so that a NaN is refused along with 0 and negative values;
            // infinity gets past that and needs the second test.
            if (!(scale > 0) || !std::isfinite(scale)) Fail(st, "the scale must be above 0");
        }
        vp->put_Scale(scale);
        // The model point the viewport shows at its centre (the model origin at the sheet's
        // unless given).
        if (auto* view = Option(st, "view")) {
            auto p = ParsePoint(view->value);
            // With a model point m landing on the sheet at scale * m + offset, the offset that
            // brings p to the centre is centre - scale * p. For the centre 60,35, scale 0.5 and
            // view=200,100 it is 60 - 100 = -40 and 35 - 50 = -15, and 200,100 lands on 60,35
            // again.
            vp->put_ViewOffset(MakePoint(cx - scale * p.x, cy - scale * p.y));
        }
        if (plain.size() == 4) vp->put_On(VARIANT_FALSE);
        entity = QueryTo<IQnDbEntity>(vp.Get());
    } else if (v == "annotation") {
        OnlyOptions(*this, st, {"layer", "color", "width", "value", "decimals", "colors", "scale", "title"});
        need(5, "annotation NAME KIND X,Y HEIGHT \"TEXT\" [value=V] [decimals=D] [colors=C1;C2...] [scale=S] [title=T]");
        const LONG kind = AnnotationKind(plain[1]->value);
        if (!kind) Fail(st, fmt::format("\"{}\": the kinds are 7232, 6612, 6614, 6613, 6615 and 7229", plain[1]->value));
        auto def = MakeDb<IQnDbDisplayDef>(kind);
        if (!def) Fail(st, "the kernel cannot make the annotation");
        def->put_Position(point(2));
        const double h = ParseNumber(plain[3]->value);
        if (!(h > 0)) Fail(st, "the height must be positive");
        def->put_Height(h);
        def->SetString(Utf8Bstr(plain[4]->value).Get());
        if (auto* val = Option(st, "value")) Check(*this, st, def->put_Value(ParseNumber(val->value)), "setting the value");
        if (auto* t = Option(st, "title")) def->put_Name(Utf8Bstr(t->value).Get());
        ComPtr<IQnDbSubObject> sub;
        // Decimals, scale and part colours belong to the annotation's style and are set through
        // this sub-object; position, height, text, value and title are set on the definition
        // itself.
        def->GetStyle(&sub);
        auto style = QueryTo<IQnDispStyle>(sub.Get());
        if (!style) Fail(st, "the annotation has no style");
        if (auto* d = Option(st, "decimals")) {
            long long n = ParseInteger(d->value);
            if (n < 0 || n > 8) Fail(st, "decimals go from 0 to 8");
            style->put_Decimals(static_cast<LONG>(n));
        }
        if (auto* sc = Option(st, "scale")) Check(*this, st, style->put_Scale(ParseNumber(sc->value)), "setting the scale");
        if (auto* c = Option(st, "colors")) {
            LONG parts = 0, i = 0;
            style->GetPartCount(&parts);
            std::size_t start = 0;
            while (true) {
                // Semicolons part the codes because a colour may contain commas:
                // colors=255,0,0;bylayer is two codes. They go to the style's colour parts in
                // order, and a short list leaves the remaining parts untouched. The count is
                // tested before a part is set; parts starts at 0, so a style that reports no count
                // refuses the first code.
                auto semi = c->value.find(';', start);
                if (i >= parts) Fail(st, fmt::format("this kind has {} colour parts", parts));
                auto color = MakeDb<IQnColor>(DbKindColor);
                if (!color) Fail(st, "the kernel cannot make a colour");
                Check(*this, st, color->SetColorCode(ParseColor(c->value.substr(start, semi == std::string::npos ? std::string::npos : semi - start))),
                      "setting a colour part");
                style->SetColorPart(i++, color);
                if (semi == std::string::npos) break;
                start = semi + 1;
            }
        }
        entity = QueryTo<IQnDbEntity>(def.Get());
    } else {
        Fail(st, "not an entity");
    }
    // plain[0] is read below as the script's name for the entity, so it has to exist by here.
    if (plain.empty()) Fail(st, "needs a NAME");
    if (!entity) Fail(st, "the kernel's entity has no entity interface");

    // Attributes: the current ones, changed by the options.
    ComPtr<IQnAttribData> att;
    // Starting from the current attributes means that a script writes just what differs. The layer
    // option looks for an existing layer and does not make one, so a layer statement has to come
    // before the entities that use it unless the drawing has the layer already.
    db_->GetCurAttData(&att);
    if (att) {
        if (auto* l = Option(st, "layer")) {
            ComPtr<IQnDbObjMgr> layers;
            db_->GetLayerMgr(&layers);
            ComPtr<IQnDbObject> found;
            layers->FindByName(Utf8Bstr(l->value).Get(), &found);
            auto layer = QueryTo<IQnLayer>(found.Get());
            if (!layer) Fail(st, fmt::format("no layer named \"{}\"", l->value));
            att->put_Layer(layer);
        }
        if (auto* c = Option(st, "color")) att->put_RGBColor(ParseColor(c->value));
        if (auto* w = Option(st, "width")) {
            double width = ParseNumber(w->value);
            if (width < 0) Fail(st, "a line width cannot be negative");
            att->put_LineWidth(width);
        }
        entity->SetAttData(att);
    }
    // Called once geometry and attributes are both in place, and before the entity enters the
    // drawing.
    entity->Generate();
    auto obj = QueryTo<IQnDbObject>(entity.Get());
    ComPtr<IQnDbObjMgr> space = container;
    if (!space) {
        // Inside a viewport the model space it shows, else the current sheet's space.
        ComPtr<IQnDbViewport> active;
        db_->GetActiveViewport(&active);
        ComPtr<IQnDbPaper> paper;
        db_->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> block;
        // A new viewport skips the active one: it belongs on the sheet and goes to the sheet's
        // space even while the user works inside another viewport. Whichever block is chosen, it
        // is then used through its object manager interface, as a block's content is in DoBlock.
        if (active && v != "viewport") active->get_ShownBlock(&block);
        else if (paper) paper->get_SpaceBlock(&block);
        space = QueryTo<IQnDbObjMgr>(block.Get());
        if (!space) Fail(st, "the current sheet has no space");
    }
    Name(st, plain[0]->value, obj);
    Check(*this, st, AddDirect(db_, space, obj), "adding the entity");
}

// Defines a block and runs its body with the definition as container. The definition joins the
// drawing ahead of its content, so body entities are added to a block that is already there. A
// name in use is refused and not reopened, so a script cannot extend an earlier block by repeating
// the statement.
void Session::DoBlock(const Statement& st) {
    OnlyOptions(*this, st, {"base"});
    auto plain = Plain(st);
    if (plain.size() != 1) Fail(st, "block NAME [base=X,Y] ... end");
    ComPtr<IQnDbBlockDef> existing;
    db_->FindBlockDefByName(Utf8Bstr(plain[0]->value).Get(), &existing);
    if (existing) Fail(st, fmt::format("a block named \"{}\" exists already", plain[0]->value));
    auto def = MakeDb<IQnDbBlockDef>(DbKindBlockDef);
    if (!def) Fail(st, "the kernel cannot make a block definition");
    def->put_Name(Utf8Bstr(plain[0]->value).Get());
    if (auto* b = Option(st, "base")) {
        auto p = ParsePoint(b->value);
        def->put_BasePoint(MakePoint(p.x, p.y, p.z));
    }
    ComPtr<IQnDbObjMgr> blocks;
    db_->GetBlockDefMgr(&blocks);
    Check(*this, st, AddDirect(db_, blocks, QueryTo<IQnDbObject>(def.Get())), "adding the block");
    auto content = QueryTo<IQnDbObjMgr>(def.Get());
    if (!content) Fail(st, "the block definition holds no content");
    for (const auto& inner : st.body) {
        try {
            // Besides entities a body may hold named statements. These find their object by its
            // script name and need no container. Other verbs go to DoEntity, which refuses those
            // that are not entities.
            if (inner.verb == "named") DoNamed(inner);
            else DoEntity(inner, content);
        } catch (const ScriptFault&) {
            // This is already a script error with its own statement, so it is passed on as it is.
            throw;
        } catch (const std::exception& e) {
            // ParseColor, for one, reports a bad value with std::invalid_argument, which knows
            // nothing of statements. Converting it here ties the message to the statement in the
            // body and not to the block around it.
            Fail(inner, e.what());
        }
    }
}

// A named group of entities: the group NAME with the members in order, at once, in the
// drawing's group manager (outside the undo stack); the script knows it by NAME too.
void Session::DoGroup(const Statement& st) {
    const std::string form = "group NAME MEMBER ... [unnamed] [unselectable] [description=TEXT]";
    OnlyOptions(*this, st, {"description"});
    auto plain = Plain(st);
    if (plain.empty() || plain[0]->quoted) Fail(st, form);
    auto group = MakeDb<IQnDbGroup>(DbKindGroup);
    auto members = MakeDb<IQnDbObjColl>(DbKindObjColl);
    if (!group || !members) Fail(st, "the kernel cannot make a group");
    bool unnamed = false, selectable = true;
    for (std::size_t i = 1; i < plain.size(); ++i) {
        const Arg& a = *plain[i];
        // Quotes tell names from flags: a bare unnamed or unselectable is a flag, while "unnamed"
        // in quotes is looked up as a member of that name. Flags may stand among the members,
        // whose order is kept.
        if (!a.quoted && a.value == "unnamed") unnamed = true;
        else if (!a.quoted && a.value == "unselectable") selectable = false;
        else members->AddTail(Named(st, a.value), nullptr);
    }
    group->put_Name(Utf8Bstr(plain[0]->value).Get());
    if (auto* d = Option(st, "description")) group->put_Description(Utf8Bstr(d->value).Get());
    group->put_Unnamed(unnamed ? VARIANT_TRUE : VARIANT_FALSE);
    group->put_Selectable(selectable ? VARIANT_TRUE : VARIANT_FALSE);
    // The kernel can refuse the members, and this is checked while the group is still outside the
    // drawing, so a refused list leaves no half-made group in the manager. The script name is
    // bound last, when the add has succeeded.
    Check(*this, st, group->put_Members(members), "giving the group its members (a group is no member)");
    ComPtr<IQnDbObjMgr> groups;
    db_->GetGroupMgr(&groups);
    auto obj = QueryTo<IQnDbObject>(group.Get());
    Check(*this, st, AddDirect(db_, groups, obj), "adding the group");
    Name(st, plain[0]->value, obj);
}

// Attaches one owner, key and value to an object the script has named before. The stored type
// follows from how the value is written, tried in this order: quoted text, point, 32-bit integer,
// double. So "42" in quotes stays text, 42 becomes a long and 42.5 a double. The data hangs on the
// object itself, so AddDirect and the managers are not involved.
void Session::DoNamed(const Statement& st) {
    if (st.args.size() != 4) Fail(st, "named NAME OWNER KEY VALUE");
    auto* obj = Named(st, st.args[0].value);
    auto data = MakeDb<IQnNamedValue>(DbKindNamedData);
    if (!data) Fail(st, "the kernel cannot make named data");
    data->put_Owner(Utf8Bstr(st.args[1].value).Get());
    data->put_Name(Utf8Bstr(st.args[2].value).Get());
    const Arg& val = st.args[3];
    if (val.quoted) {
        data->put_Value(*qn::Variant::FromString(qn::FromUtf8(val.value)));
    } else if (LooksLikePoint(val.value)) {
        auto p = ParsePoint(val.value);
        data->put_Point(MakePoint(p.x, p.y, p.z));
    } else {
        qn::Variant var;
        try {
            long long n = ParseInteger(val.value);
            // This throw is meant for the handler just below, the same one that catches a value
            // ParseInteger does not take. 3000000000 is above 2147483647 and is therefore stored
            // as a double.
            if (n < INT32_MIN || n > INT32_MAX) throw std::invalid_argument("too large");
            var = qn::Variant::FromLong(static_cast<LONG>(n));
        } catch (const std::invalid_argument&) {
            var = qn::Variant::FromDouble(ParseNumber(val.value));
        }
        data->put_Value(*var);
    }
    Check(*this, st, obj->AddExtDataObj(QueryTo<IQnDbObject>(data.Get())), "attaching the named data");
}

// Replaces the selection. Two records have to agree, the session's collection of selected objects
// and the QNSTATUS_SELECTED bit on the objects, so both are cleared and both are set here.
// SelectionChanged is called once, after they match again.
void Session::DoSelect(const Statement& st) {
    if (st.args.empty()) Fail(st, "select NAME ... or select none");
    auto dft = QueryTo<IQnDftSession>(session_.Get());
    ComPtr<IQnSelectionSet> set;
    if (dft) dft->GetSelectionSet(&set);
    ComPtr<IQnDbObjColl> coll;
    if (set) set->GetObjColl(&coll);
    if (!coll) Fail(st, "the session has no selection set");
    std::vector<IQnDbObject*> chosen;
    // "none" is the keyword when it stands alone; in a longer list it is looked up as a name.
    // Names are resolved before the old selection is touched, so a lookup that fails ends the
    // statement with the selection as it was.
    bool none = st.args.size() == 1 && st.args[0].value == "none";
    if (!none)
        for (const auto& a : st.args) chosen.push_back(Named(st, a.value));
    // The bits are cleared through the old members, so this has to come before RemoveAll;
    // afterwards the collection could no longer tell which objects carry the bit.
    for (auto& o : Members(coll)) o->ClearStatus(QNSTATUS_SELECTED);
    coll->RemoveAll();
    for (auto* o : chosen) {
        POSITION at = nullptr;
        // A name written twice gives the same object, and this test keeps it from entering the
        // collection a second time.
        if (coll->Find(o, &at) == S_OK) continue;
        coll->AddTail(o, nullptr);
        o->SetStatus(QNSTATUS_SELECTED);
    }
    set->SelectionChanged();
}

// The user works inside a viewport of the current sheet: the operation path ends with it.
void Session::DoActive(const Statement& st) {
    if (st.args.size() != 1 || !st.args[0].key.empty()) Fail(st, "active VIEWPORT");
    auto vp = QueryTo<IQnDbViewport>(Named(st, st.args[0].value));
    if (!vp) Fail(st, fmt::format("\"{}\" is not a viewport", st.args[0].value));
    ComPtr<IQnDbPaper> paper;
    db_->GetCurPaper(&paper);
    ComPtr<IQnDbBlockDef> space;
    if (paper) paper->get_SpaceBlock(&space);
    POSITION at = nullptr;
    // The viewport has to be a member of the current sheet's own space; one on another sheet is
    // refused. A missing sheet or space ends in the same error, as members is then null.
    auto members = QueryTo<IQnDbObjColl>(space.Get());
    if (!members || members->Find(QueryTo<IQnDbObject>(vp.Get()), &at) != S_OK)
        Fail(st, fmt::format("\"{}\" is not on the current sheet", st.args[0].value));
    ComPtr<IQnOptPath> path;
    db_->GetOptPath(&path);
    Check(*this, st, db_->SetCurPaper(paper), "making the sheet current");
    Check(*this, st, path->Push(QueryTo<IQnDbObject>(vp.Get())), "entering the viewport");
    // Set after both steps above have succeeded, so a failure there leaves the flag as it was.
    // DoSheet clears it when the script moves to a sheet.
    db_->put_InsideViewport(VARIANT_TRUE);
}

// The host's merge of a drawing file into the drawing: one undoable step.
void Session::DoMerge(const Statement& st) {
    auto plain = Plain(st);
    OnlyOptions(*this, st, {});
    if (plain.empty() || plain.size() > 2 || (plain.size() == 2 && plain[1]->value != "content"))
        Fail(st, "merge PATH [content]");
    auto path = InPath(plain[0]->value);
    auto source = MakeDb<IQnDbDraft>(DbKindDraftDatabase);
    if (!source) Fail(st, "the kernel cannot make a database");
    // The source is loaded into a database of its own before the transaction begins, so a file
    // that cannot be read ends the statement with no transaction open.
    HRESULT hr = source->Load(Utf8Bstr(path.string()).Get());
    if (FAILED(hr)) Fail(st, fmt::format("cannot open \"{}\" ({})", path.string(), DescribeHresult(hr)));
    auto op = MakeDb<IQnDbOptMerge>(DbKindOptMerge);
    if (!op) Fail(st, "the kernel cannot make the merge operation");
    op->put_DataBase(db_);
    op->SetSourceDataBase(source);
    // A second plain word can be nothing but "content" after the test at the top, so the count is
    // enough here.
    op->put_ContentOnly(plain.size() == 2 ? VARIANT_TRUE : VARIANT_FALSE);
    ComPtr<IQnTransaction> tr;
    session_->CreateTransaction(&tr);
    if (!tr) Fail(st, "the session cannot make a transaction");
    Check(*this, st, tr->Begin(0), "beginning the transaction");
    hr = tr->AddOperation(op, 0);
    if (FAILED(hr)) {
        // Check leaves the function on a failed code, so the abort has to come first or the
        // transaction would stay open. hr keeps the merge's own error for the message.
        tr->Abort();
        Check(*this, st, hr, "merging");
    }
    Check(*this, st, tr->Commit(0), "committing the transaction");
}

// The host's own erase: one undoable step through a transaction of the session.
void Session::DoErase(const Statement& st) {
    if (st.args.empty()) Fail(st, "erase NAME ...");
    // The list is resolved and tested before the transaction starts, so an unknown option or an
    // object erased earlier stops the statement with nothing removed. The removals then share one
    // transaction, which makes them a single undo step.
    std::vector<IQnDbObject*> objs;
    for (const auto& a : st.args) {
        if (!a.key.empty()) Fail(st, fmt::format("unknown option \"{}=\"", a.key));
        auto* o = Named(st, a.value);
        if (!IsLive(o)) Fail(st, fmt::format("\"{}\" is erased already", a.value));
        objs.push_back(o);
    }
    ComPtr<IQnTransaction> tr;
    session_->CreateTransaction(&tr);
    if (!tr) Fail(st, "the session cannot make a transaction");
    Check(*this, st, tr->Begin(0), "beginning the transaction");
    for (auto* o : objs) {
        HRESULT hr = tr->RemoveDbObject(o, 0);
        // One failed removal aborts the transaction, so the removals made before it are not
        // committed. As in DoMerge, the abort comes ahead of Check.
        if (FAILED(hr)) {
            tr->Abort();
            Check(*this, st, hr, "removing the entity");
        }
    }
    Check(*this, st, tr->Commit(0), "committing the transaction");
}

// --- images, OLE objects and drawing frames ---------------------------------------------

namespace {

// Compares without regard to case, character by character. The sizes are tested first because
// std::equal reads as many characters from b as a has.
bool SameText(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// "X1,Y1;X2,Y2;...": the points of a clip boundary.
std::vector<Point3> ParsePoints(const std::string& text) {
    std::vector<Point3> out;
    std::size_t start = 0;
    // "0,0;10,5" gives two points, and text without a semicolon is still parsed as one. The caller
    // therefore tests the count against the minimum it needs.
    while (true) {
        auto semi = text.find(';', start);
        out.push_back(ParsePoint(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start)));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return out;
}

// A picture for an OLE item: the image file's pixels, straight BGRA.
qn::os::RasterImage Picture(const Session& s, const Statement& st, const std::filesystem::path& file) {
    qn::os::RasterImage r;
    qn::os::DecodeRequest req;
    // The item calls that take this picture receive width, height and a pixel pointer but no
    // layout, so the layout has to be fixed here.
    req.layout = qn::os::PixelLayout::Bgra8;
    auto res = qn::os::DecodeImage(file.string(), req, &r);
    if (!res.ok()) s.Fail(st, fmt::format("cannot read \"{}\": {}", file.string(), res.message));
    return r;
}

// A clip=... option: two corners of a rectangle (its four vertices, kind rectangle) or the
// vertices of a polygon, as a boundary collection of one closed point curve.
ComPtr<IQnGeCurveColl> ClipBoundaryOption(Session& s, const Statement& st, const std::string& value, LONG* kind) {
    auto pts = ParsePoints(value);
    if (pts.size() < 2) s.Fail(st, "clip=X1,Y1;X2,Y2 (two corners) or three points or more (a polygon)");
    *kind = QNCLIP_POLYGON;
    if (pts.size() == 2) {
        *kind = QNCLIP_RECTANGLE;
        // Two opposite corners become four vertices in order round the rectangle: 0,0 and 10,5
        // give 0,0 then 10,0 then 10,5 then 0,5. The list copies the corners before the vector is
        // replaced, so the right side may read pts.
        pts = {pts[0], {pts[1].x, pts[0].y, 0}, pts[1], {pts[0].x, pts[1].y, 0}};
    }
    auto curve = MakeDb<IQnPointCurve>(DbKindPointCurve);
    auto coll = MakeSupport<IQnGeCurveColl>(SupportKindCurveColl);
    if (!curve || !coll) s.Fail(st, "the kernel cannot make a clip boundary");
    // The count is set before the vertices are written by index. Their z is left out, and closing
    // the curve joins the last vertex to the first, so the script does not repeat its first point.
    curve->put_VertexCount(static_cast<LONG>(pts.size()));
    for (std::size_t i = 0; i < pts.size(); ++i) curve->SetVertex(static_cast<LONG>(i), MakePoint(pts[i].x, pts[i].y));
    curve->put_Closed(VARIANT_TRUE);
    coll->AddCurve(QueryTo<IGeCurve>(curve.Get()));
    return coll;
}

}  // namespace

// Builds an image reference and, when the drawing does not know the file yet, its definition. The
// reference is returned without being added: DoEntity puts the attributes on it and places it in a
// space.
ComPtr<IQnDbEntity> Session::ImageEntity(const Statement& st) {
    OnlyOptions(*this, st, {"layer", "color", "width", "size", "rot", "clip", "brightness", "contrast"});
    const char* form =
        "image NAME PATH X,Y [embed] [relative] [size=W,H] [rot=DEG] [clip=X1,Y1;X2,Y2...] [brightness=N] [contrast=N]";
    bool embed = false, relative = false;
    std::vector<const Arg*> words;
    for (const Arg* a : Plain(st)) {
        // embed and relative count as flags once three words are taken, so an image or a file may
        // itself be called "embed". Quoted, they are not flags at that place either; such a word
        // becomes a fourth one and is refused by the count below.
        if (words.size() >= 3 && !a->quoted && a->value == "embed") embed = true;
        else if (words.size() >= 3 && !a->quoted && a->value == "relative") relative = true;
        else words.push_back(a);
    }
    if (words.size() != 3) Fail(st, form);
    const auto file = InPath(words[1]->value);
    const std::wstring path = qn::FromUtf8(file.string());

    // The drawing's definition of the same file, else a new one (named after the file).
    ComPtr<IQnDbObjMgr> images;
    db_->GetImageDefMgr(&images);
    ComPtr<IQnDbImage> def;
    // Images of one file share a definition. Definitions that are erased but still listed in the
    // manager are passed over, since a reference to one of them would have no live definition
    // behind it.
    for (auto& o : Members(images)) {
        auto d = QueryTo<IQnDbImage>(o.Get());
        qn::Bstr p;
        if (d && IsLive(o)) d->get_Path(p.Out());
        if (d && IsLive(o) && SameText(p.View(), path)) {
            def = d;
            break;
        }
    }
    const bool isNew = !def;
    if (isNew) {
        def = MakeDb<IQnDbImage>(DbKindImageDefinition);
        if (!def) Fail(st, "the kernel cannot make an image definition");
        def->put_Path(qn::Bstr(path).Get());
        // Both paths begin as the full path; with the relative flag the second one is replaced
        // below by the path from the drawing's file.
        def->put_RelativePath(qn::Bstr(path).Get());
        std::wstring stem = qn::os::PathFindFileName(path);
        // Cuts the extension off the file name: "plan.png" has 8 characters and ".png" has 4,
        // which leaves "plan".
        stem.resize(stem.size() - qn::os::PathFindExtension(stem).size());
        def->SetName(qn::Bstr(stem).Get());
        def->put_EmbedFlag(embed ? VARIANT_TRUE : VARIANT_FALSE);
        if (relative) {
            qn::Bstr drawing;
            doc_->GetPathName(drawing.Out());
            std::wstring rel;
            if (drawing.View().empty() ||
                !qn::os::PathRelativePathTo(&rel, drawing.View(), FILE_ATTRIBUTE_NORMAL, path, FILE_ATTRIBUTE_NORMAL))
                Fail(st, "relative: the drawing has no file yet to be relative to (save it first)");
            def->put_RelativePath(qn::Bstr(rel).Get());
            def->put_RelativeFlag(VARIANT_TRUE);
        }
        // Paths and flags are set before the load. The definition is not in the drawing yet, so a
        // file that cannot be read leaves nothing behind there.
        if (FAILED(def->LoadImage())) {
            qn::Bstr why;
            def->GetLoadMessage(why.Out());
            Fail(st, fmt::format("cannot read \"{}\": {}", words[1]->value, qn::ToUtf8(why.View())));
        }
    } else if (embed || relative) {
        // The two flags are set when a definition is made. On a shared one they would alter the
        // images already placed from it, so the statement is refused.
        Fail(st, fmt::format("\"{}\" has a definition already: embed and relative belong to its first image", words[1]->value));
    }
    // The placed size at the image's resolution (150 dots an inch when it stores none),
    // unless given; the insertion point is the upper left corner.
    LONG px = 0, py = 0;
    def->CalResample(&px, &py);
    double dx = 0, dy = 0;
    def->GetXDPI(&dx);
    def->GetYDPI(&dy);
    // Pixels divided by dots an inch, times 25.4 millimetres an inch: 600 pixels at 300 give 50.8,
    // and 300 pixels without a stored resolution also give 300 / 150 * 25.4 = 50.8. The two axes
    // are worked out apart, as their resolutions may differ.
    double w = px / (dx > 0 ? dx : 150) * 25.4, h = py / (dy > 0 ? dy : 150) * 25.4;
    if (auto* sz = Option(st, "size")) {
        auto p = ParsePoint(sz->value);
        if (!(p.x > 0) || !(p.y > 0)) Fail(st, "size=W,H: both above 0");
        w = p.x, h = p.y;
    }
    const double rot = Option(st, "rot") ? ParseNumber(Option(st, "rot")->value) * kDeg : 0;
    const auto at = ParsePoint(words[2]->value);
    const double c = std::cos(rot), sn = std::sin(rot);
    auto ref = MakeDb<IQnDbImageRef>(DbKindImageReference);
    if (!ref) Fail(st, "the kernel cannot make an image reference");
    ref->SetImageDefinition(def);
    // The three corners are lower left, upper left and upper right, turned about the upper left by
    // rot. For an image 40 by 20 at 0,0 without rotation they are 0,-20 then 0,0 then 40,0; turned
    // by 90 degrees they are 20,0 then 0,0 then 0,40.
    Check(*this, st, ref->SetFrameCorners(at.x + h * sn, at.y - h * c, at.x, at.y, at.x + w * c, at.y + w * sn),
          "placing the image");
    ref->put_ImageWidth(w);
    ref->put_ImageHeight(h);
    if (auto* cl = Option(st, "clip")) {
        LONG kind = QNCLIP_NONE;
        auto coll = ClipBoundaryOption(*this, st, cl->value, &kind);
        Check(*this, st, ref->SetClipBoundary(coll, kind), "setting the clip boundary");
        ref->SetClipEnabled(VARIANT_TRUE);
    }
    // Both options share one path: the pair holds the option's name and the setter to call through
    // a member pointer. The range is tested before the cast to LONG, and a refusal by the setter
    // gives the same message.
    for (auto [key, put] : {std::pair{"brightness", &IQnDbImageRef::put_Brightness}, std::pair{"contrast", &IQnDbImageRef::put_Contrast}})
        if (auto* o = Option(st, key)) {
            long long v = ParseInteger(o->value);
            if (v < 0 || v > 100 || FAILED((ref.Get()->*put)(static_cast<LONG>(v))))
                Fail(st, fmt::format("{} goes from 0 to 100", key));
        }
    if (isNew) {
        // The definition enters the drawing last, after the options have been accepted, and still
        // ahead of the reference that DoEntity adds. Two files of the same name in different
        // folders give the same stem, so MakeDifferent is called before the add.
        images->MakeDifferent(QueryTo<IQnDbObject>(def.Get()));
        Check(*this, st, AddDirect(db_, images, QueryTo<IQnDbObject>(def.Get())), "adding the image definition");
    }
    return QueryTo<IQnDbEntity>(ref.Get());
}

// Works like ImageEntity: a shared definition, a reference to it, and the add of the reference
// left to DoEntity. Here a definition stands for one page, so two pages of one file have two
// definitions.
ComPtr<IQnDbEntity> Session::PdfEntity(const Statement& st) {
    OnlyOptions(*this, st, {"layer", "color", "width", "page", "scale", "rot", "clip"});
    const char* form = "pdf NAME PATH X,Y [page=N] [scale=S] [rot=DEG] [clip=X1,Y1;X2,Y2...]";
    auto words = Plain(st);
    if (words.size() != 3) Fail(st, form);
    const std::wstring path = qn::FromUtf8(InPath(words[1]->value).string());
    long long page = Option(st, "page") ? ParseInteger(Option(st, "page")->value) : 1;
    if (page < 1 || page > 100000) Fail(st, "page=N: a page number from 1");
    // The number is parsed and written out again, so the text compared with existing definitions
    // and stored in a new one has a single form.
    const std::wstring pageText = std::to_wstring(page);
    // The drawing's definition of the same file and page, else a new one.
    ComPtr<IQnDbObjMgr> pdfs;
    db_->GetPdfDefMgr(&pdfs);
    ComPtr<IQnDbPdfDef> def;
    for (auto& o : Members(pdfs)) {
        auto d = QueryTo<IQnDbPdfDef>(o.Get());
        qn::Bstr p, pg;
        if (!d || !IsLive(o)) continue;
        d->get_Path(p.Out());
        d->get_PageText(pg.Out());
        if (p.View() == path && pg.View() == pageText) {
            def = d;
            break;
        }
    }
    const bool isNew = !def;
    if (isNew) {
        def = MakeDb<IQnDbPdfDef>(DbKindPdfDefinition);
        if (!def) Fail(st, "the kernel cannot make a PDF definition");
        def->put_Path(qn::Bstr(path).Get());
        def->put_PageText(qn::Bstr(pageText).Get());
        def->put_LoadedFlag(VARIANT_TRUE);
        // Stricter than Check: a success code other than S_OK counts as a failure too. The
        // definition is still outside the drawing at this point.
        if (def->OpenFile() != S_OK) {
            qn::Bstr why;
            def->GetLoadMessage(why.Out());
            Fail(st, fmt::format("cannot open page {} of \"{}\": {}", page, words[1]->value, qn::ToUtf8(why.View())));
        }
    }
    // A given scale replaces this default and does not multiply it: scale=50 sets 50 and not 50 *
    // 25.4. The same value goes to the three axes.
    double scale = 25.4;
    if (auto* sc = Option(st, "scale")) {
        scale = ParseNumber(sc->value);
        if (!(scale > 0)) Fail(st, "scale=S: above 0");
    }
    const double rot = Option(st, "rot") ? ParseNumber(Option(st, "rot")->value) * kDeg : 0;
    auto ref = MakeDb<IQnDbPdfRef>(DbKindPdfReference);
    if (!ref) Fail(st, "the kernel cannot make a PDF reference");
    ref->SetDefinition(def);
    const auto at = ParsePoint(words[2]->value);
    ref->SetInsertionPoint(MakePoint(at.x, at.y));
    ref->SetRotation(rot);
    ref->SetScale(scale, scale, scale);
    if (auto* cl = Option(st, "clip")) {
        LONG kind = QNCLIP_NONE;
        auto coll = ClipBoundaryOption(*this, st, cl->value, &kind);
        Check(*this, st, ref->SetClipBoundary(coll, 1), "setting the clip boundary");
    }
    // Added after the options have been read and the clip accepted, so a statement that fails in
    // this method leaves no unused definition in the drawing.
    if (isNew) Check(*this, st, AddDirect(db_, pdfs, QueryTo<IQnDbObject>(def.Get())), "adding the PDF definition");
    return QueryTo<IQnDbEntity>(ref.Get());
}

// PATH is used in three ways: static decodes it as an image into pixels, embedded reads its bytes
// into the item, and linked hands over the path without opening the file here. picture= can then
// give the item an image in each of the three cases.
ComPtr<IQnDbEntity> Session::OleEntity(const Statement& st) {
    OnlyOptions(*this, st, {"layer", "color", "width", "clsid", "picture"});
    auto plain = Plain(st);
    if (plain.size() != 5)
        Fail(st, "ole NAME X1,Y1 X2,Y2 static|embedded|linked PATH [clsid={...}] [picture=IMAGE]");
    const auto a = ParsePoint(plain[1]->value), b = ParsePoint(plain[2]->value);
    const std::string& kind = plain[3]->value;
    const auto file = InPath(plain[4]->value);
    auto e = MakeDb<IQnDbOleEntity>(DbKindOleEntity);
    if (!e) Fail(st, "the kernel cannot make an OLE entity");
    e->SetClientItemClass(qn::Bstr(L"CQnDftOleClientItem").Get());
    ComPtr<IQnOleClientItem> item;
    e->GetClientItem(&item);
    // The packager's class unless another is given.
    CLSID clsid = qn::guid("{0003000C-0000-0000-C000-000000000046}");
    // Without the option the test stops at the null pointer and the default class stays. With it,
    // CLSIDFromString writes over the default, and text it cannot read ends the statement.
    if (auto* c = Option(st, "clsid"); c && FAILED(CLSIDFromString(qn::FromUtf8(c->value).c_str(), &clsid)))
        Fail(st, fmt::format("\"{}\" is not a class id", c->value));
    // The extent in HIMETRIC: the rectangle in millimetres.
    const LONG cx = static_cast<LONG>(std::lround(std::fabs(b.x - a.x) * 100));
    const LONG cy = static_cast<LONG>(std::lround(std::fabs(b.y - a.y) * 100));
    if (kind == "static") {
        auto pic = Picture(*this, st, file);
        Check(*this, st, item->CreateStatic(pic.width, pic.height, pic.pixels.data()), "making the static item");
    } else if (kind == "embedded") {
        std::vector<std::uint8_t> data;
        HRESULT hr = qn::os::ReadFileBounded(file.string(), QNOLE_MAX_BYTES, &data);
        if (FAILED(hr)) Fail(st, fmt::format("cannot read \"{}\" ({})", file.string(), DescribeHresult(hr)));
        Check(*this, st, item->CreateEmbedded(clsid, data.data(), static_cast<ULONG>(data.size()), cx, cy),
              "making the embedded item");
    } else if (kind == "linked") {
        Check(*this, st, item->CreateLinked(clsid, Utf8Bstr(file.string()).Get(), cx, cy), "making the linked item");
    } else {
        Fail(st, fmt::format("\"{}\": expected static, embedded or linked", kind));
    }
    if (auto* p = Option(st, "picture")) {
        auto pic = Picture(*this, st, InPath(p->value));
        Check(*this, st, item->SetPicture(pic.width, pic.height, pic.pixels.data()), "setting the picture");
    }
    // The order is left, top, right, bottom with y growing upwards, so the top is the larger y.
    // The corners 60,20 and 10,50 give 10, 50, 60, 20.
    Check(*this, st, e->SetItemRect(std::min(a.x, b.x), std::max(a.y, b.y), std::max(a.x, b.x), std::min(a.y, b.y)),
          "placing the OLE object");
    // Its item belongs to the drawing's OLE document, as the host's own additions do.
    if (CQnChildFrame* f = MainFrame() ? MainFrame()->FindFrame(doc_) : nullptr)
        e->AttachDocument(f->GetQnDocument()->GetOleContainer());
    return QueryTo<IQnDbEntity>(e.Get());
}

// Works on two objects: the current sheet's frame holder, which takes paper and scale, and a frame
// made by the mechanical module, which takes position, factor and rotation. paper and scale thus
// change the sheet's own holder as soon as they are read, before the frame exists.
ComPtr<IQnDbEntity> Session::FrameEntity(const Statement& st, IQnDbObjMgr* container) {
    if (container) Fail(st, "a drawing frame belongs to a sheet, not to a block");
    OnlyOptions(*this, st, {"layer", "color", "width", "paper", "scale", "factor", "rot"});
    auto plain = Plain(st);
    if (plain.size() != 2) Fail(st, "frame NAME X,Y [paper=A0..A4|W,H] [scale=S] [factor=F] [rot=DEG]");
    ComPtr<IQnDbPaper> sheet;
    db_->GetCurPaper(&sheet);
    ComPtr<IUnknown> h;
    if (sheet) sheet->GetFrameHolder(&h);
    auto holder = QueryTo<IQnDrawingFrame>(h.Get());
    if (!holder) Fail(st, "the current sheet has no frame holder");
    if (auto* p = Option(st, "paper")) {
        static const std::map<std::string, std::pair<double, double>> kPapers = {
            {"A0", {1189, 841}}, {"A1", {841, 594}}, {"A2", {594, 420}}, {"A3", {420, 297}}, {"A4", {297, 210}}};
        std::pair<double, double> size;
        if (auto it = kPapers.find(p->value); it != kPapers.end()) {
            size = it->second;
        } else {
            auto wh = ParsePoint(p->value);
            if (!(wh.x > 0) || !(wh.y > 0)) Fail(st, "paper=A0..A4 or W,H (millimetres, above 0)");
            size = {wh.x, wh.y};
        }
        // The named papers have the long side first, so A4 sets 297 and 210. For an upright sheet
        // the script writes the sizes itself, as in paper=210,297.
        holder->put_FirstOffset(size.first);
        holder->put_SecondOffset(size.second);
    }
    if (auto* s = Option(st, "scale")) {
        // The holder's setter does the range check, and its failure is reported as a bad scale.
        // HasScale is raised just when the option is given; otherwise the holder keeps what it
        // had.
        if (FAILED(holder->put_Scale(ParseNumber(s->value)))) Fail(st, "the scale must be above 0");
        holder->put_HasScale(VARIANT_TRUE);
    }
    ComPtr<IQnClassFactoryList> factories;
    // Attach takes over the reference that the call returns and adds none of its own, so the smart
    // pointer's release balances it.
    factories.Attach(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> made;
    if (factories)
        factories->CreateModuleObject(qn::Bstr(QN_MECHANICAL_FACTORY).Get(), MechKindFrameObject, nullptr, &made);
    auto frame = QueryTo<IQnMechFrame>(made.Get());
    if (!frame) Fail(st, "the mechanical module cannot make a frame object");
    // The frame is fitted after paper and scale have reached the holder; done earlier it would be
    // fitted to the old values.
    frame->FitToFrame(holder);
    auto at = ParsePoint(plain[1]->value);
    frame->SetBasePoint(MakePoint(at.x, at.y, at.z));
    if (auto* f = Option(st, "factor"); f && FAILED(frame->put_ScaleFactor(ParseNumber(f->value))))
        Fail(st, "the factor must be above 0");
    if (auto* r = Option(st, "rot")) frame->put_Rotation(ParseNumber(r->value) * kDeg);
    frame->SetSheet(sheet);
    // Ties the objects together in both directions: the frame learns its sheet and the holder's
    // frame list, and the holder learns its frame.
    ComPtr<IQnFrameList> list;
    holder->GetFrameList(&list);
    frame->SetFrameList(list);
    holder->SetMechFrame(frame);
    return QueryTo<IQnDbEntity>(frame.Get());
}

}  // namespace qn::host

// --- template configurations ----------------------------------------------------------
namespace qn::host {

namespace {

// A configuration value as the script writes it: true/false, an integer, a number, or a
// quoted text.
qn::Variant ConfigValue(const Arg& a) {
    // Quotes settle the type first: "true" or "12" in quotes is text, while the bare words become
    // a boolean and an integer.
    if (a.quoted) return qn::Variant::FromString(qn::FromUtf8(a.value));
    qn::Variant v;
    if (a.value == "true" || a.value == "false") {
        v.Get()->vt = VT_BOOL;
        v.Get()->boolVal = a.value == "true" ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    }
    try {
        long long n = ParseInteger(a.value);
        // An integer outside 32 bits is not an error here: it falls through to the double below,
        // just like a number with a fraction. Text that is no number at all ends in ParseNumber.
        if (n >= INT32_MIN && n <= INT32_MAX) {
            v.Get()->vt = VT_I4;
            v.Get()->lVal = static_cast<LONG>(n);
            return v;
        }
    } catch (const std::invalid_argument&) {
    }
    v.Get()->vt = VT_R8;
    v.Get()->dblVal = ParseNumber(a.value);
    return v;
}

// Gives the integer for settings that take one. A boolean is accepted as well, with true as -1,
// the value of VARIANT_TRUE; a double or a text fails.
LONG AsLong(const Session& s, const Statement& st, const qn::Variant& v) {
    switch (v.Get()->vt) {
        case VT_I4: return v.Get()->lVal;
        case VT_BOOL: return v.Get()->boolVal ? -1 : 0;
        default: s.Fail(st, "this value is an integer");
    }
}

}  // namespace

// "config NAME KEY VALUE": a value of one of the document template's configurations
// (draft, select, ucsicon, fileattribute, groupselect, codepage, interactstyle), of the
// internal options (internal) or of the template's extra data (extra).
void Session::DoConfig(const Statement& st) {
    if (st.args.size() != 3) Fail(st, "config NAME KEY VALUE");
    for (const auto& a : st.args)
        if (!a.key.empty()) Fail(st, fmt::format("unknown option \"{}=\"", a.key));
    const std::string& name = st.args[0].value;
    const qn::Bstr key = Utf8Bstr(st.args[1].value);
    const std::string& keyText = st.args[1].value;
    const qn::Variant value = ConfigValue(st.args[2]);
    ComPtr<IQnTemplate> tmpl;
    doc_->GetTemplate(&tmpl);
    if (!tmpl) Fail(st, "the document has no template");
    // Returns the first configuration of the template that answers to the interface asked for, so
    // the type and not a name picks it. It fails when there is none, which lets the callers use
    // the result without a null test.
    auto find = [&](REFIID iid) {
        ComPtr<IQnCfgColl> cfgs;
        tmpl->GetConfigurations(&cfgs);
        ComPtr<IUnknown> cfg;
        for (const ComPtr<IUnknown>& c : qn::Items(cfgs)) {
            ComPtr<IUnknown> q;
            if (c && SUCCEEDED(c->QueryInterface(iid, q.ReleaseAndGetVoid())) && q) {
                cfg = q;
                break;
            }
        }
        if (!cfg) Fail(st, fmt::format("the template has no {} configuration", name));
        return cfg;
    };
    auto check = [&](HRESULT hr) {
        if (FAILED(hr)) Fail(st, fmt::format("the {} configuration refuses {} ({})", name, keyText, DescribeHresult(hr)));
    };
    if (name == "draft") {
        auto cfg = QueryTo<IQnCfgDraft>(find(QN_IID(IQnCfgDraft)).Get());
        // SettingValue has a setter of its own that takes an integer; other keys go through
        // PutValue with the type the script gave them.
        if (keyText == "SettingValue") check(cfg->put_SettingValue(AsLong(*this, st, value)));
        else check(cfg->PutValue(key.Get(), *value.Get()));
    } else if (name == "fileattribute") {
        check(QueryTo<IQnCfgFileAttribute>(find(QN_IID(IQnCfgFileAttribute)).Get())->PutValue(key.Get(), *value.Get()));
    } else if (name == "ucsicon") {
        check(QueryTo<IQnCfgUcsIcon>(find(QN_IID(IQnCfgUcsIcon)).Get())->PutValue(key.Get(), AsLong(*this, st, value)));
    } else if (name == "select") {
        if (keyText != "PickBoxSize") Fail(st, "the select configuration has PickBoxSize");
        check(QueryTo<IQnCfgSelect>(find(QN_IID(IQnCfgSelect)).Get())->put_PickBoxSize(AsLong(*this, st, value)));
    } else if (name == "groupselect") {
        if (keyText != "Value") Fail(st, "the groupselect configuration has Value");
        // Any integer other than 0 turns the setting on, so true, 1 and -1 have the same effect.
        check(QueryTo<IQnCfgGroupSelect>(find(QN_IID(IQnCfgGroupSelect)).Get())
                  ->put_Value(AsLong(*this, st, value) ? VARIANT_TRUE : VARIANT_FALSE));
    } else if (name == "codepage") {
        if (keyText != "CodePage") Fail(st, "the codepage configuration has CodePage");
        check(QueryTo<IQnCfgCodePage>(find(QN_IID(IQnCfgCodePage)).Get())->put_CodePage(AsLong(*this, st, value)));
    } else if (name == "interactstyle") {
        if (keyText != "ViewFlag") Fail(st, "the interactstyle configuration has ViewFlag");
        check(QueryTo<IQnCfgInteractStyle>(find(QN_IID(IQnCfgInteractStyle)).Get())
                  ->put_ViewFlag(AsLong(*this, st, value)));
    } else if (name == "internal") {
        // Bare true, false, fractions and integers beyond 32 bits are refused, since ConfigValue
        // does not give VT_I4 for them. In quotes they pass as text.
        if (!st.args[2].quoted && value.Get()->vt != VT_I4) Fail(st, "an internal option is a text or integer");
        auto options = ComPtr<IQnCfgInternalOption>::Adopt(CQnGlobalData::GetCfgInternalOption());
        if (!options) Fail(st, "the host has no internal options");
        // Options are stored as text. An integer is passed on as the script wrote it and not
        // formatted again from the parsed value.
        const qn::Bstr text = st.args[2].quoted ? qn::Bstr(value.Get()->bstrVal) : Utf8Bstr(st.args[2].value);
        check(options->SetOption(key.Get(), text.Get()));
    } else if (name == "extra") {
        // Goes to the template itself, so no configuration is looked up, and the value keeps the
        // type the script gave it.
        check(tmpl->PutExtraData(key.Get(), *value.Get()));
    } else {
        Fail(st, fmt::format("\"{}\" is no configuration (draft, select, ucsicon, fileattribute, groupselect, "
                             "codepage, interactstyle, internal, extra)",
                             name));
    }
}

}  // namespace qn::host
