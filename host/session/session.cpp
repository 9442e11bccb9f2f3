// The session player: the statement loop, the drawing it works on, script names.
#include "session/session.h"
#include "qn/os/spooler.h"

#include <ostream>

#include <fmt/format.h>

#include "qn/comapi.h"
#include "qn/frame/frame.h"
#include "qn/kernel/gi.h"
#include "qn/os/shell.h"
#include "qn/ui/service.h"
#include "qn/print/print_manager.h"
#include "session/commands.h"
#include "session/hresult.h"

namespace qn::host {

// --- helpers ---------------------------------------------------------------------------
ComPtr<IUnknown> MakeDbUnknown(LONG kind) {
    // The pointer stays null when there is no factory list. The HRESULT of the creation is
    // dropped, so callers have to test the pointer.
    ComPtr<IUnknown> u;
    auto list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (list) list->CreateDbObject(kind, nullptr, &u);
    return u;
}
ComPtr<IUnknown> MakeSupportUnknown(LONG kind) {
    ComPtr<IUnknown> u;
    auto list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (list) list->CreateSupportObject(kind, nullptr, &u);
    return u;
}
// Gives null when the point object cannot be made.
ComPtr<IXYZ> MakePoint(double x, double y, double z) {
    auto p = MakeSupport<IXYZ>(SupportKindPoint);
    if (p) p->PutXYZ(x, y, z);
    return p;
}

// Takes a snapshot without the null entries, so a caller can change the collection while going
// through the result.
std::vector<ComPtr<IQnDbObject>> Members(IQnDbObjColl* coll) {
    std::vector<ComPtr<IQnDbObject>> out;
    for (const ComPtr<IQnDbObject>& o : qn::Items(coll))
        if (o) out.push_back(o);
    return out;
}

// COM gives the same IUnknown pointer for an object whichever interface was asked, so the result
// can serve as a map key. It stays valid only while someone else holds the object.
IUnknown* Identity(IUnknown* p) {
    auto u = QueryTo<IUnknown>(p);
    return u.Get();  // the object keeps its own reference; callers hold the object
}

// Tries the interfaces in order and asks the first one the object supports. An object with none of
// them gives an empty string.
std::string ObjectName(IUnknown* obj) {
    qn::Bstr name;
    if (auto l = QueryTo<IQnLayer>(obj)) l->get_Name(name.Out());
    else if (auto b = QueryTo<IQnDbBlockDef>(obj)) b->get_Name(name.Out());
    else if (auto p = QueryTo<IQnDbPaper>(obj)) p->get_Name(name.Out());
    else if (auto t = QueryTo<IQnTextStyle>(obj)) t->get_Name(name.Out());
    else if (auto lt = QueryTo<IQnLineType>(obj)) lt->get_Name(name.Out());
    else if (auto c = QueryTo<ICoord>(obj)) c->get_Name(name.Out());
    return qn::ToUtf8(name.View());
}

// obj must not be null. The flag starts as false, so a query that leaves it untouched reads as not
// live.
bool IsLive(IQnDbObject* obj) {
    VARIANT_BOOL live = VARIANT_FALSE;
    obj->JudgeStatus(QNSTATUS_LIVE, &live);
    return live != VARIANT_FALSE;
}

// --- the session -----------------------------------------------------------------------
Session::Session(SessionOptions options) : options_(std::move(options)) {
    // Absolute folders: relative paths resolve against them and Normalise replaces them.
    std::error_code ec;
    // An empty folder means the current one. "." made absolute and normalised ends in a slash,
    // which Normalise takes off before it searches.
    options_.outDir = std::filesystem::absolute(options_.outDir.empty() ? "." : options_.outDir, ec).lexically_normal();
    options_.scriptDir = std::filesystem::absolute(options_.scriptDir.empty() ? "." : options_.scriptDir, ec).lexically_normal();
    answers_ = qn::ui::Service::Get().UseScript();
    frame_ = std::make_unique<CQnMainFrame>();
    // No program is started for a file opened with the desktop: the call is written down
    // (expect shell-open) and named on the output.
    qn::os::SetDesktopOpener([this](const std::string& path) {
        shellOpens_.push_back(path);
        if (options_.out) *options_.out << "shell-open " << Normalise(path) << " (recorded, not started)\n";
        return S_OK;
    });
    qn::print::InstallPrintServices();
    // The machine's printers only when the script asks for them ("printer cups").
    qn::os::spool::UseSystemPrinters(false);
    // The queues do not belong to this object, so those an earlier session scripted are cleared.
    qn::os::spool::ClearScriptedQueues();
    printOutput_ = options_.outDir / "print.pdf";
    // Made last, because the runner is handed this session and should find the members above set.
    commands_ = MakeCommandRunner(*this);
}

Session::~Session() {
    // Commands end first, while the documents they work on are still open.
    if (commands_) commands_->Finish();
    for (std::size_t i = 0; i < docs_.size(); ++i) {
        // ReleaseDrawing works on the current document only, so each one is made current in turn.
        UseDocument(i);
        ReleaseDrawing();
    }
    frame_.reset();
    // The opener captured this session in its lambda and must not outlive it.
    qn::os::SetDesktopOpener(nullptr);
    qn::ui::ClearNamedMenus();
    qn::ui::Service::Get().SetDriver(nullptr);
}

// Puts the verb before the reason, as in "save: save PATH". Both forms throw, so code after a call
// to Fail does not run.
void Session::Fail(const Statement& st, const std::string& what) const { Fail(st.line, st.verb + ": " + what); }
// file_ is set by Play, so the fault names the script being played.
void Session::Fail(int line, const std::string& what) const { throw ScriptFault(file_, line, what); }

// Lets go of the current document and leaves the others alone. docs_[current_] must exist, but its
// pointers may be null, as they are for a document just added. The frame and the print binding go
// before the document is closed.
void Session::ReleaseDrawing() {
    // The names given in this document go with it.
    for (auto it = nameDoc_.begin(); it != nameDoc_.end();) {
        if (it->second != current_) {
            ++it;
            continue;
        }
        auto n = names_.find(it->first);
        if (n != names_.end()) {
            // Must come before the erase from names_, since Identity needs the pointer held there.
            byObject_.erase(Identity(n->second.Get()));
            names_.erase(n);
        }
        it = nameDoc_.erase(it);
    }
    ReleasePrintBinding();
    if (doc_ && frame_) frame_->CloseFrame(doc_);
    session_ = nullptr;
    db_ = nullptr;
    if (doc_ && server_) server_->CloseDocument(doc_);
    doc_ = nullptr;
    // The slot stays in docs_, so its pointers are cleared too; otherwise UseDocument would bring
    // back a closed document.
    docs_[current_].doc = nullptr;
    docs_[current_].db = nullptr;
    docs_[current_].session = nullptr;
}

// Only copies the slot into the working members: index is not checked, and the frame is not
// activated. DoSwitch does that itself.
void Session::UseDocument(std::size_t index) {
    current_ = index;
    doc_ = docs_[index].doc;
    db_ = docs_[index].db;
    session_ = docs_[index].session;
}

// Replaces the current document with an empty one. The members and the slot in docs_ hold the same
// three pointers and have to be set together, or a later UseDocument restores stale ones.
void Session::NewDrawing() {
    if (commands_) commands_->Finish();
    ReleaseDrawing();
    // The server is fetched once and kept for later drawings.
    if (!server_ && FAILED(qn::kernel::GetServer(&server_)))
        throw std::runtime_error("the host kernel has no application server");
    if (FAILED(server_->CreateDocument(nullptr, &doc_)) || !doc_)
        throw std::runtime_error("the host kernel cannot make a document");
    server_->SetActiveDocument(doc_);
    ComPtr<IQnDataBase> db;
    doc_->GetDataBase(&db);
    db_ = QueryTo<IQnDbDraft>(db.Get());
    doc_->GetSession(&session_);
    if (!db_ || !session_) throw std::runtime_error("the new document has no drafting database or session");
    docs_[current_].doc = doc_;
    docs_[current_].db = db_;
    docs_[current_].session = session_;
    // Opened last, when the document has its database and session.
    frame_->OpenFrame(doc_);
}

// "document NAME": a further drawing, made current. "switch NAME": another open one made
// current (the host activates its frame; its undo stack is its own).
void Session::DoDocument(const Statement& st) {
    if (st.args.size() != 1 || !st.args[0].key.empty()) Fail(st, "document NAME");
    const std::string& name = st.args[0].value;
    for (const auto& d : docs_)
        if (d.name == name) Fail(st, fmt::format("a document named \"{}\" is open already", name));
    // Refused because NewDrawing calls Finish, which would end the running command without a word.
    if (Commands().Running()) Fail(st, "a command is running; end it first (esc)");
    // The new slot is empty and made current first, so the release inside NewDrawing finds nothing
    // to close and the previous document stays open.
    docs_.push_back(DocState{name, nullptr, nullptr, nullptr});
    UseDocument(docs_.size() - 1);
    NewDrawing();
}

void Session::DoSwitch(const Statement& st) {
    if (st.args.size() != 1 || !st.args[0].key.empty()) Fail(st, "switch NAME");
    if (Commands().Running()) Fail(st, "a command is running; end it first (esc)");
    // DoDocument refuses duplicate names, so the first match among the added documents is the one
    // meant.
    for (std::size_t i = 0; i < docs_.size(); ++i)
        if (docs_[i].name == st.args[0].value) {
            UseDocument(i);
            // Comes after UseDocument, as doc_ must already be the new document.
            frame_->ActivateFrame(frame_->FindFrame(doc_));
            return;
        }
    Fail(st, fmt::format("no document named \"{}\"", st.args[0].value));
}

void Session::Play(const Script& script) {
    file_ = script.file;
    // A script need not begin with "new". With a document already open, playing goes on in it.
    if (!doc_) NewDrawing();
    for (const auto& st : script.statements) {
        try {
            Do(st);
            // The tabs follow the sheets the line added or removed.
            if (auto* f = frame_->FindFrame(doc_)) f->GetTabView()->SyncWithSheets();
        } catch (const ScriptFault&) {
            // ScriptFault is a std::exception too. Without this earlier catch it would be wrapped
            // again, with the verb in the message twice.
            throw;
        } catch (const std::exception& e) {
            // Whatever went wrong while playing a line is reported with that line.
            Fail(st, e.what());
        }
        // A wrong answer is recorded by the service and not thrown, so it is looked for after each
        // line.
        CheckAnswerFaults();
    }
    if (answers_->Pending() > 0) {
        // Answers are used from the front: the unused ones are the last pushed.
        auto left = answers_->Pending();
        answers_->ClearPending();
        int line = left <= answerLines_.size() ? answerLines_[answerLines_.size() - left]
                                               : (script.statements.empty() ? 1 : script.statements.back().line);
        Fail(line, fmt::format("answer unused at the end of the script ({} left)", left));
    }
}

void Session::CheckAnswerFaults() {
    const auto& errors = answers_->Errors();
    if (errors.empty()) return;
    // A copy, since errors refers to the service's own list, which ClearErrors empties. Only the
    // first error is reported, with the line it carries.
    auto e = errors.front();
    answers_->ClearErrors();
    Fail(e.line, qn::ToUtf8(e.what));
}

// Sends each statement to its handler by verb. Inner lines of a block or dialog do not come here;
// they travel in the body of their group's statement.
void Session::Do(const Statement& st) {
    const std::string& v = st.verb;
    if (v == "new") {
        if (!st.args.empty()) Fail(st, "takes no arguments");
        NewDrawing();
    } else if (v == "open") {
        if (st.args.size() != 1) Fail(st, "open PATH");
        // Relative paths start at the script's folder here, but at the output folder for "save".
        auto path = InPath(st.args[0].value);
        NewDrawing();
        HRESULT hr = doc_->Open(Utf8Bstr(path.string()).Get());
        // Fetched before the test for failure, because LoadFault reads the reason from the
        // database.
        ComPtr<IQnDataBase> db;
        doc_->GetDataBase(&db);
        if (FAILED(hr)) {
            const std::string why = qn::kernel::LoadFault(db.Get());
            Fail(st, fmt::format("cannot open \"{}\" ({}){}", path.string(), DescribeHresult(hr), why.empty() ? "" : ": " + why));
        }
        // db_ and the slot still hold the database from NewDrawing, so both are set to the one the
        // document has after Open.
        db_ = QueryTo<IQnDbDraft>(db.Get());
        docs_[current_].db = db_;
        // The tabs of the drawing read: the frame is made anew.
        frame_->CloseFrame(doc_);
        frame_->OpenFrame(doc_);
    } else if (v == "save") {
        if (st.args.size() != 1) Fail(st, "save PATH");
        auto path = OutPath(st.args[0].value);
        // The error code is not looked at; the result of SaveAs decides whether the line fails.
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        HRESULT hr = doc_->SaveAs(Utf8Bstr(path.string()).Get());
        if (FAILED(hr)) Fail(st, fmt::format("cannot save \"{}\" ({})", path.string(), DescribeHresult(hr)));
    } else if (v == "sheet") {
        DoSheet(st);
    } else if (v == "layer") {
        DoLayer(st);
    } else if (v == "line" || v == "polyline" || v == "circle" || v == "arc" || v == "text" || v == "insert" ||
               v == "image" || v == "ole" || v == "frame" || v == "viewport" || v == "annotation") {
        DoEntity(st, nullptr);
    } else if (v == "active") {
        DoActive(st);
    } else if (v == "merge") {
        DoMerge(st);
    } else if (v == "ucs") {
        DoUcs(st);
    } else if (v == "ucsicon") {
        DoUcsIcon(st);
    } else if (v == "block") {
        DoBlock(st);
    } else if (v == "named") {
        DoNamed(st);
    } else if (v == "group") {
        DoGroup(st);
    } else if (v == "select") {
        DoSelect(st);
    } else if (v == "erase") {
        DoErase(st);
    } else if (v == "run") {
        commands_->Run(st);
    } else if (v == "command") {
        commands_->Register(st);
    } else if (v == "editobject") {
        commands_->RegisterEditObject(st);
    } else if (v == "point" || v == "pick" || v == "selection" || v == "angle" || v == "length" ||
               v == "option" || v == "esc" || v == "interrupt" || v == "type" || v == "enter" || v == "space" ||
               v == "move") {
        commands_->Input(st);
    } else if (v == "dblclick" || v == "rclick" || v == "grip") {
        commands_->Act(st);
    } else if (v == "box" || v == "file" || v == "folder" || v == "dialog" || v == "menu") {
        DoAnswer(st);
    } else if (v == "popup") {
        DoPopup(st);
    } else if (v == "document") {
        DoDocument(st);
    } else if (v == "switch") {
        DoSwitch(st);
    } else if (v == "config") {
        DoConfig(st);
    } else if (v == "clipboard") {
        DoClipboard(st);
    } else if (v == "undo" || v == "redo") {
        DoUndoRedo(st);
    } else if (v == "show") {
        DoShow(st);
    } else if (v == "printer") {
        DoPrinter(st);
    } else if (v == "render") {
        DoRender(st);
    } else if (v == "dump") {
        DoDump(st);
    } else if (v == "expect") {
        DoExpect(st);
    } else if (v == "echo") {
        if (options_.out) {
            std::string line;
            // Joins the words with single blanks. Quotes are gone and keys are in lower case by
            // now: echo A=1 "b c" prints a=1 b c.
            for (const auto& a : st.args) line += (line.empty() ? "" : " ") + (a.key.empty() ? a.value : a.key + "=" + a.value);
            *options_.out << line << '\n';
        }
    } else {
        // ParseScript refuses unknown verbs, so this catches a verb listed in kTopVerbs that has
        // no branch above.
        Fail(st, "unknown verb");
    }
}

ClassObjectEntry Session::Module(const Statement& st) {
    if (module_) return module_;
    // The text that stands when there is no loader; otherwise the loader can put its own reason
    // here.
    std::string why = "qnhost was started without a module";
    // Loaded on first use and kept, so scripts that do not need the module run without it.
    if (options_.loadModule) module_ = options_.loadModule(&why);
    if (!module_) Fail(st, "cannot load the module: " + why);
    return module_;
}

// Gives a pointer without a reference of its own, good while the name exists, that is, until its
// document is released.
IQnDbObject* Session::FindNamed(const std::string& name) const {
    auto it = names_.find(name);
    return it == names_.end() ? nullptr : it->second.Get();
}

IQnDbObject* Session::Named(const Statement& st, const std::string& name) const {
    auto* o = FindNamed(name);
    if (!o) Fail(st, fmt::format("no entity named \"{}\"", name));
    return o;
}

// Looks up by identity, so any interface pointer of the object finds its name. An object without a
// name gives an empty string.
std::string Session::NameOf(IUnknown* obj) const {
    auto it = byObject_.find(Identity(obj));
    return it == byObject_.end() ? std::string() : it->second;
}

// Keeps three maps in step: name to object, name to document index, and identity to name.
// ReleaseDrawing uses the second to find what to drop from the others.
void Session::Name(const Statement& st, const std::string& name, IQnDbObject* obj) {
    if (name.empty()) Fail(st, "an entity needs a name");
    // Refused so that a script argument such as 1,2 cannot mean both a point and an entity.
    if (LooksLikePoint(name)) Fail(st, fmt::format("\"{}\" looks like a point, not a name", name));
    // There is one map for all open documents, so a name used in one cannot be given again in
    // another.
    if (names_.count(name)) Fail(st, fmt::format("the name \"{}\" is given already", name));
    names_[name] = obj;
    nameDoc_[name] = current_;
    byObject_[Identity(obj)] = name;
}

static std::filesystem::path Resolve(const std::filesystem::path& base, const std::string& p,
                                     const SessionOptions& o) {
    // The prefixes work whichever base applies: "$OUT/a/b" gives a/b under outDir, as substr(5)
    // drops "$OUT/". The 8 below is the length of "$SCRIPT/".
    if (p.rfind("$OUT/", 0) == 0) return o.outDir / p.substr(5);
    if (p.rfind("$SCRIPT/", 0) == 0) return o.scriptDir / p.substr(8);
    std::filesystem::path path(p);
    return path.is_absolute() ? path : base / path;
}

std::filesystem::path Session::OutPath(const std::string& p) const { return Resolve(options_.outDir, p, options_); }
std::filesystem::path Session::InPath(const std::string& p) const { return Resolve(options_.scriptDir, p, options_); }

// Replaces the two folders by $OUT and $SCRIPT, so that the output does not depend on where the
// session runs.
std::string Session::Normalise(const std::string& text) const {
    std::string s = text;
    auto replaceAll = [&](std::string from, const std::string& to) {
        if (from.empty()) return;
        while (from.size() > 1 && from.back() == '/') from.pop_back();
        // The search goes on behind the inserted text, so a replacement is not searched again.
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
    };
    // The longer folder first, so that one inside the other is replaced whole.
    std::string out = options_.outDir.lexically_normal().string();
    std::string scr = options_.scriptDir.lexically_normal().string();
    // With /w/s as script folder and /w/s/out as output folder, /w/s/out/a becomes $OUT/a; the
    // other order would give $SCRIPT/out/a. When both are the same folder, $OUT wins.
    if (out.size() >= scr.size()) {
        replaceAll(out, "$OUT");
        replaceAll(scr, "$SCRIPT");
    } else {
        replaceAll(scr, "$SCRIPT");
        replaceAll(out, "$OUT");
    }
    return s;
}

}  // namespace qn::host
