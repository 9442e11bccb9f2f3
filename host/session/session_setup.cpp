// Setting up the drawing: sheets, layers, entities, blocks and references, named data and
// the selection. Objects go straight into the drawing (outside the undo stack) through the
// kernel's add operation, live, the way a loaded drawing has them.
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "qn/comapi.h"
#include "session/hresult.h"
#include "session/session.h"

namespace qn::host {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

const Arg* Option(const Statement& st, const char* key) {
    for (const auto& a : st.args)
        if (a.key == key) return &a;
    return nullptr;
}

std::vector<const Arg*> Plain(const Statement& st) {
    std::vector<const Arg*> out;
    for (const auto& a : st.args)
        if (a.key.empty()) out.push_back(&a);
    return out;
}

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
    if (v == "bylayer") return QNCOLOR_BYLAYER;
    if (v == "byblock") return QNCOLOR_BYBLOCK;
    if (v.find(',') != std::string::npos) {
        long rgb[3];
        std::size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            auto comma = v.find(',', start);
            if ((i < 2) != (comma != std::string::npos))
                throw std::invalid_argument(fmt::format("colour \"{}\" is not R,G,B", v));
            rgb[i] = static_cast<long>(ParseInteger(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            if (rgb[i] < 0 || rgb[i] > 255) throw std::invalid_argument(fmt::format("colour \"{}\": parts go from 0 to 255", v));
            start = comma + 1;
        }
        return static_cast<LONG>(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16));
    }
    long long n = ParseInteger(v);
    if (n < 0 || n > 0xFFFFFF) throw std::invalid_argument(fmt::format("colour \"{}\" is out of range", v));
    return static_cast<LONG>(n);
}

void Check(const Session& s, const Statement& st, HRESULT hr, const char* what) {
    if (FAILED(hr)) s.Fail(st, fmt::format("{} failed ({})", what, DescribeHresult(hr)));
}

}  // namespace

// Adds objects through the kernel's add operation, done at once and not kept for undo.
static HRESULT AddDirect(IQnDbDraft* db, IQnDbObjMgr* container, IQnDbObject* obj) {
    auto op = MakeDb<IQnDbOptAdd>(DbKindOptAdd);
    if (!op) return E_UNEXPECTED;
    if (container) op->SetContainer(container);
    op->SetObject(obj);
    op->put_DataBase(db);
    return op->Do();
}

void Session::DoSheet(const Statement& st) {
    if (st.args.size() != 1 || !st.args[0].key.empty()) Fail(st, "sheet NAME");
    ComPtr<IQnDbObjMgr> papers;
    db_->GetPaperMgr(&papers);
    ComPtr<IQnDbObject> found;
    papers->FindByName(Utf8Bstr(st.args[0].value).Get(), &found);
    auto paper = QueryTo<IQnDbPaper>(found.Get());
    if (!paper) {
        paper = MakeDb<IQnDbPaper>(DbKindPaper);
        if (!paper) Fail(st, "the kernel cannot make a sheet");
        paper->Init();
        paper->put_Name(Utf8Bstr(st.args[0].value).Get());
        Check(*this, st, AddDirect(db_, papers, QueryTo<IQnDbObject>(paper.Get())), "adding the sheet");
    }
    Check(*this, st, db_->SetCurPaper(paper), "making the sheet current");
}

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

void Session::DoEntity(const Statement& st, IQnDbObjMgr* container) {
    auto plain = Plain(st);
    const std::string& v = st.verb;
    auto need = [&](std::size_t n, const char* form) {
        if (plain.size() != n) Fail(st, form);
    };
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
        arc->put_StartAngle(ParseNumber(plain[3]->value) * kDeg);
        arc->put_EndAngle(ParseNumber(plain[4]->value) * kDeg);
        entity = QueryTo<IQnDbEntity>(arc.Get());
    } else if (v == "polyline") {
        OnlyOptions(*this, st, {"layer", "color", "width", "bulges"});
        bool closed = false;
        std::vector<Point3> pts;
        for (std::size_t i = 1; i < plain.size(); ++i) {
            if (plain[i]->value == "closed" && !closed) closed = true;
            else pts.push_back(ParsePoint(plain[i]->value));
        }
        if (plain.empty() || pts.size() < 2) Fail(st, "polyline NAME [closed] P1 P2 ... (two vertices at least)");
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
        if (container && Identity(def.Get()) == Identity(container))
            Fail(st, fmt::format("the block \"{}\" cannot hold a reference to itself", plain[1]->value));
        auto ref = MakeDb<IQnDbBlockRef>(DbKindBlockRef);
        if (!ref) Fail(st, "the kernel cannot make a block reference");
        ref->put_BlockDef(def);
        ref->put_InsertPoint(point(2));
        if (auto* s = Option(st, "scale")) {
            double sx, sy;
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
    } else {
        Fail(st, "not an entity");
    }
    if (plain.empty()) Fail(st, "needs a NAME");
    if (!entity) Fail(st, "the kernel's entity has no entity interface");

    // Attributes: the current ones, changed by the options.
    ComPtr<IQnAttribData> att;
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
    entity->Generate();
    auto obj = QueryTo<IQnDbObject>(entity.Get());
    ComPtr<IQnDbObjMgr> space = container;
    if (!space) {
        ComPtr<IQnDbPaper> paper;
        db_->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> block;
        if (paper) paper->get_SpaceBlock(&block);
        space = QueryTo<IQnDbObjMgr>(block.Get());
        if (!space) Fail(st, "the current sheet has no space");
    }
    Name(st, plain[0]->value, obj);
    Check(*this, st, AddDirect(db_, space, obj), "adding the entity");
}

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
            if (inner.verb == "named") DoNamed(inner);
            else DoEntity(inner, content);
        } catch (const ScriptFault&) {
            throw;
        } catch (const std::exception& e) {
            Fail(inner, e.what());
        }
    }
}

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
            if (n < INT32_MIN || n > INT32_MAX) throw std::invalid_argument("too large");
            var = qn::Variant::FromLong(static_cast<LONG>(n));
        } catch (const std::invalid_argument&) {
            var = qn::Variant::FromDouble(ParseNumber(val.value));
        }
        data->put_Value(*var);
    }
    Check(*this, st, obj->AddExtDataObj(QueryTo<IQnDbObject>(data.Get())), "attaching the named data");
}

void Session::DoSelect(const Statement& st) {
    if (st.args.empty()) Fail(st, "select NAME ... or select none");
    auto dft = QueryTo<IQnDftSession>(session_.Get());
    ComPtr<IQnSelectionSet> set;
    if (dft) dft->GetSelectionSet(&set);
    ComPtr<IQnDbObjColl> coll;
    if (set) set->GetObjColl(&coll);
    if (!coll) Fail(st, "the session has no selection set");
    std::vector<IQnDbObject*> chosen;
    bool none = st.args.size() == 1 && st.args[0].value == "none";
    if (!none)
        for (const auto& a : st.args) chosen.push_back(Named(st, a.value));
    for (auto& o : Members(coll)) o->ClearStatus(QNSTATUS_SELECTED);
    coll->RemoveAll();
    for (auto* o : chosen) {
        POSITION at = nullptr;
        if (coll->Find(o, &at) == S_OK) continue;
        coll->AddTail(o, nullptr);
        o->SetStatus(QNSTATUS_SELECTED);
    }
    set->SelectionChanged();
}

// The host's own erase: one undoable step through a transaction of the session.
void Session::DoErase(const Statement& st) {
    if (st.args.empty()) Fail(st, "erase NAME ...");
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
        if (FAILED(hr)) {
            tr->Abort();
            Check(*this, st, hr, "removing the entity");
        }
    }
    Check(*this, st, tr->Commit(0), "committing the transaction");
}

}  // namespace qn::host
