// Running the module's commands: "run" creates and starts a command through the command
// framework's host driver; the input lines feed the innermost running service.
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "qn/comapi.h"
#include "session/commands.h"
#include "session/hresult.h"
#include "session/session.h"
#include "qn/cmdkernel/host.h"
#include "qn/frame/frame.h"
#include "qn/os/dataobject.h"

namespace qn::host {

namespace {

// Degrees to radians. The "angle" item is the one input scaled by it: "angle 90" is fed as about
// 1.5708, while points, lengths and option values go in as written.
constexpr double kRad = std::numbers::pi / 180.0;

// Registrations live longer than the host that uses them: accounts_ and editObjects_ are replayed
// by Ensure into a new host_ when the session's document changes. Run, Input and Act check their
// words, drive the host one step and finish in AfterStep, which raises print faults, records the
// end state and starts the commands that were asked for. The code after a Fail call relies on Fail
// not returning.
class FrameworkRunner : public CommandRunner {
public:
    explicit FrameworkRunner(Session& s) : s_(s) {}
    // Finish also takes the close-preview callback off the main frame. That callback captures
    // this, so leaving it set would let the frame call into a destroyed runner.
    ~FrameworkRunner() override { Finish(); }

    void Register(const Statement& st) override {
        std::string key, cls, caption;
        for (const auto& a : st.args) {
            if (a.key == "caption") caption = a.value;
            else if (!a.key.empty()) s_.Fail(st, fmt::format("unknown option \"{}=\"", a.key));
            else if (key.empty()) key = a.value;
            else if (cls.empty()) cls = a.value;
            else s_.Fail(st, "command KEY CLASS [caption=TEXT]");
        }
        // A word reaches cls only after key is filled, so this one test catches both a missing
        // class and a missing key.
        if (cls.empty()) s_.Fail(st, "command KEY CLASS [caption=TEXT]");
        // The entry is stored in the account and called whenever a command object is made later,
        // including by hosts that Ensure builds after this line.
        auto entry = s_.Module(st);
        Account acc;
        acc.key = qn::FromUtf8(key);
        acc.caption = qn::FromUtf8(caption);
        std::wstring wcls = qn::FromUtf8(cls);
        // A leading brace selects the class-id form; other text is looked up as a ProgID. The
        // ProgID is stored in the second case alone, so an account given by class id is registered
        // with an empty one.
        if (!cls.empty() && cls[0] == '{') {
            if (!qn::ParseGuid(wcls, &acc.clsid)) s_.Fail(st, fmt::format("\"{}\" is not a class id", cls));
        } else {
            if (FAILED(CLSIDFromProgID(wcls.c_str(), &acc.clsid)))
                s_.Fail(st, fmt::format("no class has the ProgID \"{}\"", cls));
            acc.progid = wcls;
        }
        acc.entry = entry;
        accounts_.push_back(acc);
        // Without a host the account just waits in accounts_, and Ensure applies it when it builds
        // one.
        if (host_) Apply(st, acc);
    }

    // The options are read in full before the host is asked to start anything, so a bad option
    // leaves no half-started command. AfterStep then settles the start itself: a command that
    // ended during Run is closed again before the next script line.
    void Run(const Statement& st) override {
        s_.Module(st);
        Ensure(st);
        std::string name;
        qn::cmd::InitParams params;
        // Declared outside the loop because params.v is a plain copy of the VARIANT structure. A
        // string, array or object in it still belongs to this variable and has to last until
        // host_->Run has returned.
        qn::Variant variant;
        for (const auto& a : st.args) {
            if (a.key.empty()) {
                if (!name.empty()) s_.Fail(st, "run COMMAND [s=TEXT] [w=N] [l=N] [v=VALUE]");
                name = a.value;
            } else if (a.key == "s") {
                params.s = qn::FromUtf8(a.value);
                // Cleared for empty text too, so s="" passes an empty string and not a null one.
                params.sNull = false;
            } else if (a.key == "w") {
                // The value is parsed as a signed number and then cast, so w=-1 passes a value
                // with all bits set.
                params.w = static_cast<WPARAM>(ParseInteger(a.value));
            } else if (a.key == "l") {
                params.l = static_cast<LPARAM>(ParseInteger(a.value));
            } else if (a.key == "v") {
                variant = InitVariant(st, a);
                params.v = *variant.Get();   // the command copies it; variant keeps it alive
            } else {
                s_.Fail(st, fmt::format("unknown option \"{}=\"", a.key));
            }
        }
        if (name.empty()) s_.Fail(st, "run COMMAND [s=TEXT] [w=N] [l=N] [v=VALUE]");
        if (Running()) s_.Fail(st, "a command is running already; end it first (esc)");
        // A command can have ended and still be held by the host, for example when a print fault
        // left AfterStep before its Finish. It is closed here so that the new one starts on an
        // empty host.
        if (host_->Command()) host_->Finish();
        HRESULT hr = host_->Run(qn::FromUtf8(name), params);
        if (FAILED(hr))
            s_.Fail(st, fmt::format("cannot run \"{}\" ({})", name, DescribeHresult(hr)));
        AfterStep(st);
    }

    // Each verb checks its word count and builds one Input; the single Feed at the end sends it.
    // This method does not create a host, so input before the first run is a fault, except for
    // "move".
    void Input(const Statement& st) override {
        if (st.verb == "move" && (!host_ || !host_->Running())) {
            // The cursor moves over a drawing where nothing follows it.
            if (st.args.size() != 1) s_.Fail(st, "move X,Y");
            // The point is parsed and dropped, so that malformed coordinates are still reported
            // when no command follows the cursor.
            ParsePoint(st.args[0].value);
            return;
        }
        if (!host_ || !host_->Running()) s_.Fail(st, "no command is running to take the input");
        qn::cmd::Input in;
        const auto& a = st.args;
        for (const auto& arg : a)
            if (!arg.key.empty()) s_.Fail(st, fmt::format("unknown option \"{}=\"", arg.key));
        // The form text doubles as the error message, so it has to show the full syntax of the
        // verb.
        auto need = [&](std::size_t n, const char* form) {
            if (a.size() != n) s_.Fail(st, form);
        };
        const std::string& v = st.verb;
        if (v == "point") {
            need(1, "point X,Y[,Z]");
            auto p = ParsePoint(a[0].value);
            in = qn::cmd::Input::At(p.x, p.y, p.z);
        } else if (v == "pick") {
            need(1, "pick NAME or pick X,Y");
            // Coordinates win over names: an entity whose script name reads like a point cannot be
            // picked by that name here.
            if (LooksLikePoint(a[0].value)) {
                auto p = ParsePoint(a[0].value);
                in = qn::cmd::Input::PickPoint(p.x, p.y);
            } else {
                in = qn::cmd::Input::Pick(s_.Named(st, a[0].value));
            }
        } else if (v == "selection") {
            if (a.empty()) s_.Fail(st, "selection NAME ...");
            std::vector<ComPtr<IQnDbObject>> objs;
            for (const auto& arg : a) objs.emplace_back(s_.Named(st, arg.value));
            in = qn::cmd::Input::Objects(std::move(objs));
        } else if (v == "angle") {
            need(1, "angle DEG");
            in = qn::cmd::Input::AngleValue(ParseNumber(a[0].value) * kRad);
        } else if (v == "length") {
            need(1, "length L");
            in = qn::cmd::Input::LengthValue(ParseNumber(a[0].value));
        } else if (v == "option") {
            need(2, "option ID VALUE or option ID \"TEXT\"");
            auto id = ParseIdName(a[0].value);
            // The range is tested on the wide integer before the cast to UINT: 4294967295 passes,
            // while 4294967296 would wrap to 0. After that the quotes choose the form: option 5
            // "2" sends the text 2, and option 5 2 sends the number.
            if (!id || *id < 0 || *id > 0xFFFFFFFFll) s_.Fail(st, fmt::format("\"{}\" is not an option id", a[0].value));
            in = a[1].quoted ? qn::cmd::Input::ChooseText(static_cast<UINT>(*id), qn::FromUtf8(a[1].value))
                             : qn::cmd::Input::Choose(static_cast<UINT>(*id), ParseNumber(a[1].value));
        } else if (v == "type") {
            need(1, "type \"TEXT\"");
            in.kind = qn::cmd::Input::Text;
            in.text = qn::FromUtf8(a[0].value);
        } else if (v == "enter") {
            need(0, "enter");
            in.kind = qn::cmd::Input::Enter;
        } else if (v == "space") {
            need(0, "space");
            in = qn::cmd::Input::SpaceKey();
        } else if (v == "move") {
            need(1, "move X,Y");
            auto p = ParsePoint(a[0].value);
            in = qn::cmd::Input::MoveTo(p.x, p.y, p.z);
        } else if (v == "esc") {
            need(0, "esc");
            in = qn::cmd::Input::Escape();
        } else if (v == "interrupt") {
            need(0, "interrupt");
            in = qn::cmd::Input::Interruption();
        } else {
            s_.Fail(st, "not an input item");
        }
        std::wstring error;
        HRESULT hr = host_->Feed(in, &error);
        if (FAILED(hr)) {
            std::string why = qn::ToUtf8(error);
            // The service's own message is preferred; the HRESULT is described only when the
            // service gave no text.
            if (why.empty()) why = fmt::format("the running service cannot take it ({})", DescribeHresult(hr));
            s_.Fail(st, why);
        }
        AfterStep(st);
    }

    // Handles gestures on the drawing while no command runs. A gesture may itself start a command,
    // so it ends in AfterStep as Run does, and that command may still be running when this
    // returns.
    void Act(const Statement& st) override {
        // The module makes the edit objects (through the registry, as the host does).
        s_.Module(st);
        Ensure(st);
        if (Running()) s_.Fail(st, "a command is running; end it first (esc)");
        for (const auto& arg : st.args)
            if (!arg.key.empty()) s_.Fail(st, fmt::format("unknown option \"{}=\"", arg.key));
        const auto& a = st.args;
        std::wstring why;
        HRESULT hr = E_INVALIDARG;
        if (st.verb == "dblclick" || st.verb == "rclick") {
            if (a.size() != 1) s_.Fail(st, st.verb + " X,Y");
            auto p = ParsePoint(a[0].value);
            hr = st.verb == "dblclick" ? host_->DoubleClick(p.x, p.y, &why) : host_->RightClick(p.x, p.y, &why);
        } else {
            // This branch takes whatever verb is neither "dblclick" nor "rclick" and reads it as a
            // grip drag. The grip number is limited before it is narrowed to LONG.
            if (a.size() != 3) s_.Fail(st, "grip NAME N X,Y");
            long long n = ParseInteger(a[1].value);
            if (n < 0 || n > 100000) s_.Fail(st, "a grip number goes from 0");
            auto p = ParsePoint(a[2].value);
            hr = host_->DragGrip(s_.Named(st, a[0].value), static_cast<LONG>(n), p.x, p.y, &why);
        }
        if (FAILED(hr)) s_.Fail(st, why.empty() ? DescribeHresult(hr) : qn::ToUtf8(why));
        AfterStep(st);
    }

    void RegisterEditObject(const Statement& st) override {
        if (st.args.size() != 2 || !st.args[0].key.empty() || !st.args[1].key.empty())
            s_.Fail(st, "editobject KIND CLASS");
        static const std::pair<const char*, LONG> kinds[] = {
            {"line", DbKindLine},       {"arc", DbKindArc},          {"circle", DbKindCircle},
            {"ellipse", DbKindEllipse}, {"polyline", DbKindPolyline}, {"text", DbKindText},
            {"insert", DbKindBlockRef}, {"image", DbKindImageReference}, {"pdf", DbKindPdfReference},
            {"ole", DbKindOleEntity},
        };
        // -1 means that no name matched, and the word is then tried as a number: "circle" gives
        // DbKindCircle from the table, "12" gives kind 12.
        LONG kind = -1;
        for (auto& [n, k] : kinds)
            if (st.args[0].value == n) kind = k;
        if (kind < 0) {
            try {
                // ParseInteger throws std::invalid_argument for a word that is no number. It is
                // turned into a script fault here so that the message can list the accepted names.
                kind = static_cast<LONG>(ParseInteger(st.args[0].value));
            } catch (const std::invalid_argument&) {
                s_.Fail(st, fmt::format("\"{}\" is no entity kind (line, arc, circle, ellipse, polyline, text, insert, "
                                        "image, pdf, ole or a kind number)",
                                        st.args[0].value));
            }
        }
        const std::string& cls = st.args[1].value;
        std::wstring wcls = qn::FromUtf8(cls);
        EditClass e{kind, {}, s_.Module(st)};
        if (!cls.empty() && cls[0] == '{') {
            if (!qn::ParseGuid(wcls, &e.clsid)) s_.Fail(st, fmt::format("\"{}\" is not a class id", cls));
        } else if (FAILED(CLSIDFromProgID(wcls.c_str(), &e.clsid))) {
            s_.Fail(st, fmt::format("no class has the ProgID \"{}\"", cls));
        }
        // Repeated kinds are not filtered: both entries are kept and registered in the order of
        // the script, now and again for later hosts.
        editObjects_.push_back(e);
        if (host_) ApplyEditObject(e);
    }

    bool Running() const override { return host_ && host_->Running(); }

    LONG LastEndState() const override { return lastEnd_; }

    // The callback is cleared before the test for a host, because it must go even when there is
    // none. Calling this twice does no harm. The registrations and lastEnd_ survive, so a new host
    // can be filled and the last end state can still be asked for.
    void Finish() override {
        if (auto* main = s_.MainFrame()) main->onClosePreview = nullptr;
        if (!host_) return;
        host_->Finish();
        host_.reset();
    }

private:
    // The VARIANT init parameter of a run: a plain integer or quoted text, or KIND:VALUE
    // with KIND int, str, strs (texts split at '|'), obj (a named entity or a sheet by
    // name), objs (several, split at '|'), and "clipboard" (a data object over the
    // clipboard's current content).
    qn::Variant InitVariant(const Statement& st, const Arg& a) {
        const std::string& v = a.value;
        // Quotes alone do not make a text: with a colon in it the value still goes through the
        // KIND:VALUE form. The first colon splits it, so "str:a:b" gives the text a:b, while "a:b"
        // fails on the unknown kind a.
        if (a.quoted && v.find(':') == std::string::npos) return qn::Variant::FromString(qn::FromUtf8(v));
        // A quoted "clipboard" has already been returned as text above, so just the bare word
        // reaches the real clipboard.
        if (v == "clipboard") {
            ComPtr<IDataObject> data;
            HRESULT hr = OleGetClipboard(&data);
            if (FAILED(hr)) s_.Fail(st, "cannot read the clipboard: " + DescribeHresult(hr));
            return qn::Variant::FromUnknown(data.Get());
        }
        auto colon = v.find(':');
        if (colon == std::string::npos) {
            long long n = ParseInteger(v);
            if (n < INT32_MIN || n > INT32_MAX) s_.Fail(st, "v= takes a 32-bit integer");
            qn::Variant out;
            out.Get()->vt = VT_I4;
            out.Get()->lVal = static_cast<LONG>(n);
            return out;
        }
        const std::string kind = v.substr(0, colon), rest = v.substr(colon + 1);
        // Empty parts are kept: "a||b" gives a, an empty text and b, and an empty input gives one
        // empty part. The array built from the parts therefore has at least one element.
        auto split = [](const std::string& text) {
            std::vector<std::string> parts;
            std::size_t at = 0;
            for (;;) {
                auto bar = text.find('|', at);
                parts.push_back(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
                if (bar == std::string::npos) return parts;
                at = bar + 1;
            }
        };
        // Script names are looked up before sheets, so an entity hides a sheet of the same name.
        // The result is an owning pointer, which holds the object while the caller passes the bare
        // pointer on.
        auto object = [&](const std::string& name) -> ComPtr<IUnknown> {
            if (auto* o = s_.FindNamed(name)) return ComPtr<IUnknown>(o);
            ComPtr<IQnDbObjMgr> papers;
            s_.Database()->GetPaperMgr(&papers);
            ComPtr<IQnDbObject> sheet;
            if (papers) papers->FindByName(Utf8Bstr(name).Get(), &sheet);
            if (!sheet) s_.Fail(st, fmt::format("no entity or sheet named \"{}\"", name));
            return ComPtr<IUnknown>(sheet.Get());
        };
        if (kind == "int") {
            qn::Variant out;
            out.Get()->vt = VT_I4;
            out.Get()->lVal = static_cast<LONG>(ParseInteger(rest));
            return out;
        }
        if (kind == "str") return qn::Variant::FromString(qn::FromUtf8(rest));
        if (kind == "obj") return qn::Variant::FromUnknown(object(rest).Get());
        if (kind == "strs" || kind == "objs") {
            auto parts = split(rest);
            const bool strings = kind == "strs";
            SAFEARRAY* sa = SafeArrayCreateVector(strings ? VT_BSTR : VT_UNKNOWN, 0, static_cast<ULONG>(parts.size()));
            if (!sa) s_.Fail(st, "no memory for the array");
            qn::Variant out;
            out.Get()->vt = static_cast<VARTYPE>(VT_ARRAY | (strings ? VT_BSTR : VT_UNKNOWN));
            // The array is handed to out before it is filled, so that leaving through Fail finds
            // it owned by out and not by the bare pointer sa.
            out.Get()->parray = sa;
            for (LONG i = 0; i < static_cast<LONG>(parts.size()); ++i) {
                HRESULT hr;
                if (strings) {
                    qn::Bstr b = Utf8Bstr(parts[static_cast<std::size_t>(i)]);
                    // SafeArrayPutElement takes the BSTR or interface pointer itself, not its
                    // address, and stores its own copy or reference. The locals of this loop can
                    // therefore go at the end of each turn.
                    hr = SafeArrayPutElement(sa, &i, b.Get());
                } else {
                    ComPtr<IUnknown> o = object(parts[static_cast<std::size_t>(i)]);
                    hr = SafeArrayPutElement(sa, &i, o.Get());
                }
                if (FAILED(hr)) s_.Fail(st, "cannot fill the array: " + DescribeHresult(hr));
            }
            return out;
        }
        s_.Fail(st, fmt::format("\"{}\" is not a kind of v= value (int, str, strs, obj, objs, clipboard)", kind));
    }

    // What is needed to register a command again with a new host. The progid stays empty when the
    // class was given by id.
    struct Account {
        std::wstring key, caption, progid;
        CLSID clsid{};
        ClassObjectEntry entry = nullptr;
    };

    // Print requests (2074) are carried out as the host serves them (onPrint, from the
    // settings of that moment: smart plot sends one per frame); a failure is the fault of
    // the line that made the command print.
    void ServePrints(const Statement& st) {
        // The fault is emptied as it is raised, so that the next script line is not blamed for it
        // again.
        if (!printFault_.empty()) s_.Fail(st, std::exchange(printFault_, {}));
    }

    // Keeps the host while the session's document is the same. For another document the old host
    // is finished, along with whatever command it still holds, and a new one is filled from the
    // stored registrations.
    void Ensure(const Statement& st) {
        if (host_ && host_->Document() == s_.Document()) return;
        Finish();
        host_ = std::make_unique<qn::cmd::Host>(s_.Document());
        host_->onPrint = [this](IQnMessage* request) {
            qn::Bstr file;
            request->get_sParam(file.Out());
            std::string why = s_.CarryOutPrintRequest(file.Str());
            // The first failure is kept until ServePrints raises it; later ones from the same step
            // are dropped. The callback has no statement at hand to blame.
            if (!why.empty() && printFault_.empty()) printFault_ = std::move(why);
        };
        for (const auto& a : accounts_) Apply(st, a);
        for (const auto& e : editObjects_) ApplyEditObject(e);
        // The main window's close-preview command ends the preview the host serves.
        if (auto* main = s_.MainFrame()) main->onClosePreview = [this] {
            if (host_) host_->ClosePreview();
        };
    }

    struct EditClass {
        LONG kind;
        CLSID clsid;
        ClassObjectEntry entry;
    };
    void ApplyEditObject(const EditClass& e) {
        auto entry = e.entry;
        CLSID clsid = e.clsid;
        // The lambda copies entry and clsid because it outlives e, which may be a local of
        // RegisterEditObject or an element of a vector that later grows.
        host_->RegisterEditObject(e.kind, clsid, [entry, clsid](IQnEditObject** out) -> HRESULT {
            ComPtr<IClassFactory> cf;
            HRESULT hr = entry(clsid, IID_IClassFactory, cf.ReleaseAndGetVoid());
            if (FAILED(hr)) return hr;
            return cf->CreateInstance(nullptr, QN_IID(IQnEditObject), reinterpret_cast<void**>(out));
        });
    }
    std::vector<EditClass> editObjects_;

    // Registers a factory, not an object: the class factory is asked for when the host calls it.
    // It captures copies for the same reason as the edit objects do.
    void Apply(const Statement& st, const Account& a) {
        auto entry = a.entry;
        CLSID clsid = a.clsid;
        // The object is made through the module's own entry point, as the host does.
        auto factory = [entry, clsid](IQnCommand** out) -> HRESULT {
            ComPtr<IClassFactory> cf;
            HRESULT hr = entry(clsid, IID_IClassFactory, cf.ReleaseAndGetVoid());
            if (FAILED(hr)) return hr;
            return cf->CreateInstance(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out));
        };
        HRESULT hr = host_->RegisterCommand(a.key, a.clsid, a.progid, a.caption, factory);
        if (FAILED(hr))
            s_.Fail(st, fmt::format("the host refuses the command key ({})", DescribeHresult(hr)));
    }

    // A command that ended is terminated; commands it asked for (message 2049) start.
    void AfterStep(const Statement& st) {
        // Each round handles one ended command. If A ends and asks for B, and B ends at once, the
        // first round closes A and starts B, and the second closes B and returns. The limit stops
        // commands that restart each other without end.
        for (int guard = 0; guard < 64; ++guard) {
            // Comes before the return for a running command, so that a print fault is reported on
            // the line that caused it.
            ServePrints(st);
            if (host_->Running()) return;
            // Read before Finish lets go of the command. After a chain it holds the state of the
            // last command that ended.
            lastEnd_ = host_->LastExecuteState();
            host_->Finish();
            if (host_->PendingRuns().empty()) return;
            HRESULT hr = host_->RunPending();
            if (FAILED(hr))
                s_.Fail(st, fmt::format("a command asked for by message 2049 cannot run ({})", DescribeHresult(hr)));
        }
        s_.Fail(st, "commands keep starting each other (more than 64 in a row)");
    }

    Session& s_;
    std::vector<Account> accounts_;
    // Null until the first run or gesture, and again after Finish.
    std::unique_ptr<qn::cmd::Host> host_;
    std::string printFault_;
    // Reads as not started until a first command has ended.
    LONG lastEnd_ = QNEXESTATE_NOTSTART;
};

}  // namespace

// The runner keeps a reference to the session, so the session has to outlive it.
std::unique_ptr<CommandRunner> MakeCommandRunner(Session& session) {
    return std::make_unique<FrameworkRunner>(session);
}

}  // namespace qn::host
