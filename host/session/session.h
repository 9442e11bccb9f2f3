// A qnhost session: plays a parsed script over the host kernel, the command framework and
// the UI services, and writes what the script asks for (native files, renders, dumps).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "session/main.h"
#include "session/script.h"

namespace qn::ui {
class ScriptedDriver;
struct ScriptedAnswer;
struct DialogAction;
}
class CQnMainFrame;

namespace qn::host {

class CommandRunner;

struct SessionOptions {
    // Loads the module and registers its classes in the process registry (done on the
    // first line that needs the module); answers its DllGetClassObject, or null and the
    // reason in *why.
    SessionModuleLoader loadModule;
    std::filesystem::path outDir;     // save, render, dump and chooser answers
    std::filesystem::path scriptDir;  // open
    std::ostream* out = nullptr;      // echo and notes (null: none)
};

class Session {
public:
    explicit Session(SessionOptions options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Plays every statement; throws ScriptFault at the first fault.
    void Play(const Script& script);

    // --- used by the parts of the player (setup, commands, output) --------------------
    const std::string& File() const { return file_; }
    [[noreturn]] void Fail(const Statement& st, const std::string& what) const;
    [[noreturn]] void Fail(int line, const std::string& what) const;

    IQnDocument* Document() const { return doc_; }
    IQnDbDraft* Database() const { return db_; }
    IQnSession* DocSession() const { return session_; }
    // The name of the current document ("main" for the one a script starts with).
    const std::string& DocumentName() const { return docs_[current_].name; }
    CQnMainFrame* MainFrame() const { return frame_.get(); }
    // The object a script name stands for (a fault naming the line when unknown).
    IQnDbObject* Named(const Statement& st, const std::string& name) const;
    IQnDbObject* FindNamed(const std::string& name) const;
    // The script name of an object ("" when it has none).
    std::string NameOf(IUnknown* obj) const;
    void Name(const Statement& st, const std::string& name, IQnDbObject* obj);

    std::filesystem::path OutPath(const std::string& p) const;
    std::filesystem::path InPath(const std::string& p) const;
    // Replaces the output and script folders in a text by $OUT and $SCRIPT.
    std::string Normalise(const std::string& text) const;

    qn::ui::ScriptedDriver& Answers() const { return *answers_; }
    // Queues an answer, keeping its line for the report of answers left unused.
    void PushAnswer(qn::ui::ScriptedAnswer answer);
    CommandRunner& Commands() const { return *commands_; }
    // The module's entry point, loaded on first use; a fault naming the line on failure.
    ClassObjectEntry Module(const Statement& st);
    // The files handed to the desktop opener, in order: qnhost writes them down instead of
    // starting the desktop's program (absolute native paths).
    const std::vector<std::string>& ShellOpens() const { return shellOpens_; }

private:
    void Do(const Statement& st);
    void NewDrawing();
    void ReleaseDrawing();
    void ReleasePrintBinding();
    void CheckAnswerFaults();
    // Documents (session.cpp).
    void DoDocument(const Statement& st);
    void DoSwitch(const Statement& st);
    void UseDocument(std::size_t index);
    // Template configurations (session_setup.cpp).
    void DoConfig(const Statement& st);
    // The clipboard (session_clipboard.cpp).
    void DoClipboard(const Statement& st);
    void ExpectClipboard(const Statement& st, const std::vector<const Arg*>& plain,
                         std::map<std::string, std::string>& opts);
    // Host menus by name (session_answers.cpp).
    void DoPopup(const Statement& st);

    // Setup (session_setup.cpp).
    void DoLayer(const Statement& st);
    void DoSheet(const Statement& st);
    void DoEntity(const Statement& st, IQnDbObjMgr* container);
    // The entities of images, OLE objects and drawing frames (session_setup.cpp).
    ComPtr<IQnDbEntity> ImageEntity(const Statement& st);
    ComPtr<IQnDbEntity> OleEntity(const Statement& st);
    ComPtr<IQnDbEntity> PdfEntity(const Statement& st);
    ComPtr<IQnDbEntity> FrameEntity(const Statement& st, IQnDbObjMgr* container);
    void DoBlock(const Statement& st);
    void DoNamed(const Statement& st);
    void DoGroup(const Statement& st);
    void DoSelect(const Statement& st);
    void DoErase(const Statement& st);
    void DoActive(const Statement& st);
    void DoMerge(const Statement& st);
    // Coordinate systems (session_ucs.cpp).
    void DoUcs(const Statement& st);
    void DoUcsIcon(const Statement& st);
    void ExpectUcs(const Statement& st);
    // Answers (session_answers.cpp).
    void DoAnswer(const Statement& st);
    // Output and checks (session_output.cpp).
    void DoRender(const Statement& st);
    void DoDump(const Statement& st);
    void DoExpect(const Statement& st);
    void ExpectGroup(const Statement& st, const std::vector<const Arg*>& plain,
                     std::map<std::string, std::string>& opts);
    void DoUndoRedo(const Statement& st);
    // Print dialogs and the print manager (session_print.cpp).
    void DoShow(const Statement& st);
    qn::ui::DialogAction RenderPreviewAction(UINT control, const std::string& path);
    static qn::ui::DialogAction SeePropertyAction(UINT control, std::wstring name, std::wstring value);
    static qn::ui::DialogAction SeeCellAction(UINT control, int row, int col, std::wstring text);
    void ExpectPrint(const Statement& st);
    void DoPrinter(const Statement& st);
    void ExpectJobs(const Statement& st);
    nlohmann::ordered_json PrintJobsJson() const;

public:
    // What the host does with a print request (message 2074) as it is served: the print
    // manager's pages to the virtual printer's plot driver (into `file` when the request
    // names one, else the "printer output" path) or to the printer's queue. Empty when it
    // went out, else why it failed.
    std::string CarryOutPrintRequest(const std::wstring& file = {});

private:
    std::filesystem::path printOutput_;           // "printer output PATH"
    std::vector<std::string> printedFiles_;       // what the plot drivers wrote

    SessionOptions options_;
    std::string file_;
    ComPtr<IQnServer> server_;
    // The open documents; doc_, db_ and session_ are the current one's.
    struct DocState {
        std::string name;
        ComPtr<IQnDocument> doc;
        ComPtr<IQnDbDraft> db;
        ComPtr<IQnSession> session;
    };
    std::vector<DocState> docs_{DocState{"main", nullptr, nullptr, nullptr}};
    std::size_t current_ = 0;
    std::unique_ptr<CQnMainFrame> frame_;
    ComPtr<IQnDocument> doc_;
    ComPtr<IQnDbDraft> db_;
    ComPtr<IQnSession> session_;
    std::map<std::string, ComPtr<IQnDbObject>> names_;
    std::map<std::string, std::size_t> nameDoc_;   // the document each name was given in
    std::map<IUnknown*, std::string> byObject_;
    std::shared_ptr<qn::ui::ScriptedDriver> answers_;
    std::vector<int> answerLines_;
    ClassObjectEntry module_ = nullptr;
    std::unique_ptr<CommandRunner> commands_;
    std::vector<std::string> shellOpens_;
};

// --- helpers shared by the player's parts ------------------------------------------
// A BSTR of script (UTF-8) text, owned for the length of a call.
inline qn::Bstr Utf8Bstr(const std::string& utf8) { return qn::Bstr(qn::FromUtf8(utf8)); }

// A kernel object of a drafting or support kind, queried for Q (null on failure).
template <class Q>
ComPtr<Q> MakeDb(LONG kind);
template <class Q>
ComPtr<Q> MakeSupport(LONG kind);
ComPtr<IUnknown> MakeDbUnknown(LONG kind);
ComPtr<IUnknown> MakeSupportUnknown(LONG kind);
ComPtr<IXYZ> MakePoint(double x, double y, double z = 0);

template <class Q>
ComPtr<Q> MakeDb(LONG kind) {
    auto u = MakeDbUnknown(kind);
    return QueryTo<Q>(u.Get());
}
template <class Q>
ComPtr<Q> MakeSupport(LONG kind) {
    auto u = MakeSupportUnknown(kind);
    return QueryTo<Q>(u.Get());
}

// Walks a collection: every object (new references).
std::vector<ComPtr<IQnDbObject>> Members(IQnDbObjColl* coll);
// The identity of a COM object (its IUnknown pointer, not held).
IUnknown* Identity(IUnknown* p);
// The name of a named table member (layer, block, sheet...): "" when it has none.
std::string ObjectName(IUnknown* obj);
bool IsLive(IQnDbObject* obj);
// Adds an object through the kernel's add operation, done at once and not kept for undo
// (the way a loaded drawing has it).
HRESULT AddDirect(IQnDbDraft* db, IQnDbObjMgr* container, IQnDbObject* obj);
// A colour code of a script: bylayer, byblock, R,G,B or an RGB number (throws
// std::invalid_argument with the reason).
LONG ParseColorCode(const std::string& text);
// The space whose coordinate systems the user works with: a sheet other than the current
// one is its own; on the current sheet, the viewport the user works inside, else the sheet.
ComPtr<IQnUcsSpace> UcsSpaceOf(IQnDbDraft* db, IQnDbPaper* sheet);
// Gives a device the coordinate-system icon a view of the sheet shows: the space's current
// system and the sheet's flags (IQnUcsSpace::ApplyUcs), the look of the document
// template's icon configuration.
HRESULT ShowViewIcon(IQnDocument* doc, IQnDbDraft* db, IQnDbPaper* sheet, IQnGiDevice* device);

}  // namespace qn::host
