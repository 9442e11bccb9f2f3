// Coordinate systems in a session: set-up lines (`ucs`, `ucsicon`), their checks (`expect
// ucs`, `expect icon`), and the coordinate-system icon of a render as a view shows it.
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "qn/comapi.h"
#include "session/hresult.h"
#include "session/session.h"

namespace qn::host {

namespace {

constexpr double kRadPerDeg = std::numbers::pi / 180.0;

// Relies on Fail not returning: no value follows it, so a word other than on or off, such as yes
// or ON, has to leave through Fail.
bool OnOff(const Session& s, const Statement& st, const Arg& a) {
    if (a.value == "on") return true;
    if (a.value == "off") return false;
    s.Fail(st, fmt::format("{}= takes on or off", a.key));
}

// Walks the template's configurations by position and returns the first that answers to the icon
// interface. A null document, a missing template or a list without such an entry gives null, so
// callers test the result before using it.
ComPtr<IQnCfgUcsIcon> TemplateIconConfig(IQnDocument* doc) {
    ComPtr<IQnTemplate> tmpl;
    ComPtr<IQnCfgColl> configs;
    if (!doc || FAILED(doc->GetTemplate(&tmpl)) || !tmpl || FAILED(tmpl->GetConfigurations(&configs)) || !configs)
        return nullptr;
    POSITION pos = nullptr;
    configs->GetHeadPosition(&pos);
    while (pos) {
        ComPtr<IUnknown> item;
        // GetNext is what moves pos on, so a failed call ends the walk instead of risking the same
        // position forever.
        if (FAILED(configs->GetNext(&pos, &item))) break;
        if (auto cfg = QueryTo<IQnCfgUcsIcon>(item.Get())) return cfg;
    }
    return nullptr;
}

}  // namespace

// Picks the holder of the coordinate systems. A sheet other than the current one answers for
// itself. For the current sheet, or a null one, the active viewport comes first and the current
// sheet is the fallback. DoUcs passes null, so it writes to the space that `expect ucs` reads
// without sheet=.
ComPtr<IQnUcsSpace> UcsSpaceOf(IQnDbDraft* db, IQnDbPaper* sheet) {
    ComPtr<IQnDbPaper> current;
    if (db) db->GetCurPaper(&current);
    if (sheet && Identity(sheet) != Identity(current.Get())) return QueryTo<IQnUcsSpace>(sheet);
    ComPtr<IQnDbViewport> viewport;
    if (db && SUCCEEDED(db->GetActiveViewport(&viewport)) && viewport) return QueryTo<IQnUcsSpace>(viewport.Get());
    return QueryTo<IQnUcsSpace>(current.Get());
}

// Gives the device the coordinate system first and then the look. A device without the icon
// interface, a missing space or a failed ApplyUcs is an error; a missing template configuration is
// not, and SetIconLook is then skipped.
HRESULT ShowViewIcon(IQnDocument* doc, IQnDbDraft* db, IQnDbPaper* sheet, IQnGiDevice* device) {
    auto icon = QueryTo<IQnGiUcsIcon>(device);
    ComPtr<IQnUcsSpace> space = UcsSpaceOf(db, sheet);
    if (!icon || !space) return E_NOINTERFACE;
    HRESULT hr = space->ApplyUcs(device);
    if (FAILED(hr)) return hr;
    if (auto cfg = TemplateIconConfig(doc)) {
        // The getters' results are not checked, so these values stand where a getter writes
        // nothing. What is read is clamped below: a size of 200 reaches the device as 95, a size
        // of 2 as 5.
        LONG style = 1, size = 5, width = 1;
        COLORREF first = 0, second = 0;
        cfg->get_Style(&style);
        cfg->get_Size(&size);
        cfg->get_LineWidth(&width);
        cfg->get_FirstColor(&first);
        cfg->get_SecondColor(&second);
        // A configuration written past its ranges by name shows at the nearer ends.
        icon->SetIconLook(std::clamp<LONG>(style, 0, 1), std::clamp<LONG>(size, 5, 95), first, second,
                          std::clamp<LONG>(width, 1, 3));
    }
    return S_OK;
}

// ucs NAME X,Y [rot=DEG] [current]
void Session::DoUcs(const Statement& st) {
    std::vector<const Arg*> plain;
    double rot = 0;
    for (const auto& a : st.args) {
        if (a.key.empty()) plain.push_back(&a);
        else if (a.key == "rot") rot = ParseNumber(a.value);
        else Fail(st, fmt::format("unknown option \"{}=\"", a.key));
    }
    const bool current = plain.size() == 3 && plain[2]->value == "current";
    // Must come before plain[0] and plain[1] are read. Two plain words pass, or three ending in
    // `current`; `ucs A 0,0 now` stops here.
    if (plain.size() != 2 && !current) Fail(st, "ucs NAME X,Y [rot=DEG] [current]");
    const std::string& name = plain[0]->value;
    const Point3 origin = ParsePoint(plain[1]->value);
    ComPtr<IQnUcsSpace> space = UcsSpaceOf(db_, nullptr);
    if (!space) Fail(st, "the drawing has no space to hold a coordinate system");
    ComPtr<ICoord> found;
    space->FindUcsByName(Utf8Bstr(name).Get(), &found);
    if (found) Fail(st, fmt::format("a coordinate system named \"{}\" is here already", name));
    auto coord = MakeDb<ICoord>(DbKindCoord);
    if (!coord) Fail(st, "the kernel cannot make a coordinate system");
    coord->put_Name(Utf8Bstr(name).Get());
    coord->SetOrigin(MakePoint(origin.x, origin.y, origin.z));
    // The angle goes in as radians: rot=90 becomes 90 * pi / 180, about 1.5708, and a line without
    // rot= passes 0.
    coord->RotRndZ(rot * kRadPerDeg);
    ComPtr<IQnDbObjMgr> list;
    space->GetUcsMgr(&list);
    HRESULT hr = AddDirect(db_, list, QueryTo<IQnDbObject>(coord.Get()));
    if (FAILED(hr)) Fail(st, fmt::format("adding the coordinate system failed ({})", DescribeHresult(hr)));
    // Reached only after AddDirect succeeded, so the manager is not asked to make current an
    // object that it failed to take in.
    if (current) list->SetCurrentObj(QueryTo<IQnDbObject>(coord.Get()));
}

// ucsicon [show=on|off] [origin=on|off] [style=0|1] [size=N] [width=N] [colors=C1;C2]
void Session::DoUcsIcon(const Statement& st) {
    if (st.args.empty()) Fail(st, "ucsicon [show=on|off] [origin=on|off] [style=S] [size=N] [width=N] [colors=C1;C2]");
    ComPtr<IQnDbPaper> sheet;
    db_->GetCurPaper(&sheet);
    // The options have two homes: show and origin go to the current sheet, the others to the
    // template's configuration. A null configuration is therefore no error yet, and show=on works
    // without one.
    ComPtr<IQnCfgUcsIcon> cfg = TemplateIconConfig(doc_);
    auto put = [&](HRESULT hr, const Arg& a) {
        // Tested before the general failure because E_INVALIDARG is a failure code too, and the
        // message below would otherwise replace this one.
        if (hr == E_INVALIDARG) Fail(st, fmt::format("{}={} is out of range", a.key, a.value));
        if (FAILED(hr)) Fail(st, fmt::format("setting {}= failed ({})", a.key, DescribeHresult(hr)));
    };
    for (const auto& a : st.args) {
        if (a.key == "show") {
            sheet->put_ShowIconFlag(OnOff(*this, st, a) ? -1 : 0);
        } else if (a.key == "origin") {
            sheet->put_IconAtOriginFlag(OnOff(*this, st, a) ? -1 : 0);
        } else if (a.key == "style" || a.key == "size" || a.key == "width" || a.key == "colors") {
            if (!cfg) Fail(st, "the document template has no icon configuration");
            if (a.key == "colors") {
                const auto semi = a.value.find(';');
                if (semi == std::string::npos) Fail(st, "colors=R,G,B;R,G,B");
                put(cfg->put_FirstColor(static_cast<COLORREF>(ParseColorCode(a.value.substr(0, semi)))), a);
                put(cfg->put_SecondColor(static_cast<COLORREF>(ParseColorCode(a.value.substr(semi + 1)))), a);
                continue;
            }
            const auto n = ParseInteger(a.value);
            // Runs before the cast, since a 32-bit LONG would turn 4294967301 into 5. Limits of
            // the configuration itself come back through put as E_INVALIDARG, with the same
            // message.
            if (n < -100000 || n > 100000) Fail(st, fmt::format("{}={} is out of range", a.key, a.value));
            const LONG v = static_cast<LONG>(n);
            put(a.key == "style" ? cfg->put_Style(v) : a.key == "size" ? cfg->put_Size(v) : cfg->put_LineWidth(v), a);
        } else {
            Fail(st, a.key.empty() ? "ucsicon takes options only" : fmt::format("unknown option \"{}=\"", a.key));
        }
    }
}

// expect ucs N [current=NAME|world] [sheet=NAME]; expect icon [show=..] [origin=..] [style=..] [size=..] [width=..]
void Session::ExpectUcs(const Statement& st) {
    // The caller has to pass at least one argument, as args[0] is read unchecked. A first word
    // other than `ucs` is handled as `expect icon`.
    const std::string& what = st.args[0].value;
    if (what == "ucs") {
        ComPtr<IQnDbPaper> sheet;
        std::optional<long long> want;
        std::optional<std::string> current;
        for (std::size_t i = 1; i < st.args.size(); ++i) {
            const Arg& a = st.args[i];
            // Only the first plain argument is the count; a second one, as in `expect ucs 2 3`,
            // falls through to the usage error.
            if (a.key.empty() && !want) want = ParseInteger(a.value);
            else if (a.key == "current") current = a.value;
            else if (a.key == "sheet") {
                ComPtr<IQnDbObjMgr> papers;
                db_->GetPaperMgr(&papers);
                ComPtr<IQnDbObject> found;
                papers->FindByName(Utf8Bstr(a.value).Get(), &found);
                sheet = QueryTo<IQnDbPaper>(found.Get());
                if (!sheet) Fail(st, fmt::format("no sheet named \"{}\"", a.value));
            } else {
                Fail(st, "expect ucs N [current=NAME|world] [sheet=NAME]");
            }
        }
        if (!want) Fail(st, "expect ucs N [current=NAME|world] [sheet=NAME]");
        ComPtr<IQnUcsSpace> space = UcsSpaceOf(db_, sheet);
        if (!space) Fail(st, "the drawing has no space");
        ComPtr<IQnDbObjMgr> list;
        space->GetUcsMgr(&list);
        long long n = 0;
        for (auto& o : Members(list)) n += IsLive(o) ? 1 : 0;
        if (n != *want) Fail(st, fmt::format("expected {} live coordinate systems, found {}", *want, n));
        if (current) {
            ComPtr<ICoord> cur;
            space->GetCurrentUcs(&cur);
            // A space with no current object reads as `world`, which is what makes current=world
            // testable with the same comparison as a name.
            const std::string got = cur ? ObjectName(cur.Get()) : "world";
            if (got != *current) Fail(st, fmt::format("the current coordinate system is \"{}\", not \"{}\"", got, *current));
        }
        return;
    }
    // expect icon
    ComPtr<IQnDbPaper> sheet;
    db_->GetCurPaper(&sheet);
    ComPtr<IQnCfgUcsIcon> cfg = TemplateIconConfig(doc_);
    if (st.args.size() < 2) Fail(st, "expect icon [show=on|off] [origin=on|off] [style=S] [size=N] [width=N]");
    for (std::size_t i = 1; i < st.args.size(); ++i) {
        const Arg& a = st.args[i];
        std::string got;
        if (a.key == "show" || a.key == "origin") {
            LONG flag = 0;
            if (a.key == "show") sheet->get_ShowIconFlag(&flag);
            else sheet->get_IconAtOriginFlag(&flag);
            got = flag != 0 ? "on" : "off";
        } else if (a.key == "style" || a.key == "size" || a.key == "width") {
            if (!cfg) Fail(st, "the document template has no icon configuration");
            LONG v = 0;
            if (a.key == "style") cfg->get_Style(&v);
            else if (a.key == "size") cfg->get_Size(&v);
            else cfg->get_LineWidth(&v);
            got = std::to_string(v);
        } else {
            Fail(st, fmt::format("expect icon cannot check \"{}\"", a.key.empty() ? a.value : a.key));
        }
        // Texts are compared, so size=5 matches a stored 5 and size=05 does not. The value is the
        // stored one, before the clamping in ShowViewIcon: a stored size of 200 is found as 200
        // though it is shown as 95.
        if (got != a.value) Fail(st, fmt::format("expected icon {} {}, found {}", a.key, a.value, got));
    }
}

}  // namespace qn::host
