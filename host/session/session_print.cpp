// The print side of a session: the module's print dialogs shown outside the print command
// ("show"), the preview of an open dialog written to a file (the dialog action "render"),
// and the print manager's settings checked ("expect print").
#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/gi.h"
#include "qn/os/paths.h"
#include "qn/os/plotdriver.h"
#include "qn/os/spooler.h"
#include "qn/print/calibration.h"
#include "qn/print/print_manager.h"
#include "qn/ui/dialog.h"
#include "qn/ui/launchers.h"
#include "qn/ui/service.h"
#include "session/session.h"

namespace qn::host {

namespace {

// Adopt takes over the reference the global getter hands out, so the smart pointer releases it and
// the count stays balanced. The result is null when the host has no manager or the object lacks
// the interface, so callers test it before use.
ComPtr<IQnPrintManager> PrintManager() {
    auto u = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPrintManger());
    return QueryTo<IQnPrintManager>(u.Get());
}

std::string Number(double v) { return fmt::format("{}", v); }

std::string Text(const qn::Bstr& b) { return qn::ToUtf8(b.Str()); }

using Getter = std::function<std::string(IQnPrintManager*)>;

// Turns a member pointer to a one-value getter into a function returning text, so that plain
// settings need just one table line. The value starts at 0, which is what the text shows if the
// call writes nothing.
template <class M>
Getter Long(M method) {
    return [method](IQnPrintManager* pm) {
        LONG v = 0;
        (pm->*method)(&v);
        return std::to_string(v);
    };
}
// The same wrapping for getters that write a double. Number gives the shortest text that reads
// back as the same value, so 2.50 becomes "2.5".
template <class M>
Getter Double(M method) {
    return [method](IQnPrintManager* pm) {
        double v = 0;
        (pm->*method)(&v);
        return Number(v);
    };
}

// The settings "expect print" names, as the print manager gives them (offset Y as it was
// put: the manager's get gives its negation).
const std::map<std::string, Getter>& Getters() {
    using P = IQnPrintManager;
    // Built on the first call and kept for the life of the process. The map is sorted by name,
    // which also sets the order of the names in ExpectPrint's error message. The lambdas below
    // serve getters that return several values at once or need a change of sign.
    static const std::map<std::string, Getter> table = {
        {"copies", Long(&P::GetCopies)},
        {"scaleMode", Long(&P::GetScaleMode)},
        {"customScale", Double(&P::GetCustomScale)},
        {"pageRange", Long(&P::GetPageRange)},
        {"placement", Long(&P::GetPlacement)},
        {"printContent", Long(&P::GetPrintContent)},
        {"blackWhite", Long(&P::GetBlackWhite)},
        {"optionB", Long(&P::GetOptionB)},
        {"optionE", Long(&P::GetOptionE)},
        {"useStyle", Long(&P::GetUseStyle)},
        {"styleChoice", Long(&P::GetStyleChoice)},
        {"offsetX", Double(&P::GetOffsetX)},
        {"offsetY", [](P* pm) {
             double v = 0;
             pm->GetOffsetY(&v);
             // Undoes the manager's negation, so a stored -12.5 is reported as 12.5. Zero is
             // handled apart because negating it would give a negative zero, which prints as "-0".
             return Number(v == 0 ? 0.0 : -v);
         }},
        {"marginsOn", Long(&P::GetMarginsOn)},
        {"margins", [](P* pm) {
             double t = 0, b = 0, l = 0, r = 0;
             pm->GetMargins(&t, &b, &l, &r);
             // SameValue compares lists by position, so a statement has to give the four numbers
             // in this order.
             return fmt::format("{},{},{},{}", t, b, l, r);
         }},
        {"watermark", Long(&P::GetWatermark)},
        {"watermarkKind", Long(&P::GetWatermarkKind)},
        {"watermarkText", [](P* pm) {
             // One call fills text, font and height together. This entry and the next two each
             // make the same call and keep a different part of it.
             qn::Bstr text, font;
             double h = 0;
             pm->GetWatermarkText(text.Out(), font.Out(), &h);
             return Text(text);
         }},
        {"watermarkFont", [](P* pm) {
             qn::Bstr text, font;
             double h = 0;
             pm->GetWatermarkText(text.Out(), font.Out(), &h);
             return Text(font);
         }},
        {"watermarkHeight", [](P* pm) {
             qn::Bstr text, font;
             double h = 0;
             pm->GetWatermarkText(text.Out(), font.Out(), &h);
             return Number(h);
         }},
        {"watermarkImage", [](P* pm) {
             qn::Bstr path;
             double scale = 0;
             pm->GetWatermarkImage(path.Out(), &scale);
             return Text(path);
         }},
        {"watermarkPreset", [](P* pm) {
             LONG preset = 0;
             double x = 0, y = 0;
             pm->GetWatermarkPosition(&preset, &x, &y);
             return std::to_string(preset);
         }},
        {"watermarkShift", [](P* pm) {
             LONG preset = 0;
             double x = 0, y = 0;
             pm->GetWatermarkPosition(&preset, &x, &y);
             // Both shifts form one value, so a statement gives them as a pair such as "5,-3".
             return fmt::format("{},{}", x, y);
         }},
        {"watermarkAngle", [](P* pm) {
             LONG b = 0;
             double angle = 0, t = 0;
             pm->GetWatermarkStyle(&b, &angle, &t);
             return Number(angle);
         }},
        {"watermarkTransparency", [](P* pm) {
             LONG b = 0;
             double angle = 0, t = 0;
             pm->GetWatermarkStyle(&b, &angle, &t);
             return Number(t);
         }},
        {"watermarkChoiceA", Long(&P::GetWatermarkChoiceA)},
        {"watermarkChoiceB", [](P* pm) {
             LONG b = 0;
             double angle = 0, t = 0;
             pm->GetWatermarkStyle(&b, &angle, &t);
             return std::to_string(b);
         }},
    };
    return table;
}

// Numbers (and comma-separated lists of them) compare by value, anything else as text.
bool SameValue(const std::string& want, const std::string& got) {
    // Equal strings match before any parsing, which is how settings holding words, such as a
    // watermark's text or font, can succeed.
    if (want == got) return true;
    auto split = [](const std::string& s) {
        std::vector<std::string> parts;
        std::string cur;
        for (char c : s) {
            // Each comma closes a part, even an empty one: "1,,2" gives three parts, and an empty
            // string gives a single empty part.
            if (c == ',') parts.push_back(cur), cur.clear();
            else cur += c;
        }
        parts.push_back(cur);
        return parts;
    };
    auto a = split(want), b = split(got);
    // Lists of different length never match, so "1,2" is not the same as "1,2,0".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The tolerance hides rounding and differences in spelling: "10,5.0" matches "10,5". A
        // part that ParseNumber rejects by throwing means the value is text, and unequal text was
        // already ruled out as a match above.
        try {
            if (std::fabs(ParseNumber(a[i]) - ParseNumber(b[i])) > 1e-9) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

}  // namespace

void Session::DoShow(const Statement& st) {
    // Takes exactly one plain word; a key=value argument is refused. Like the other statement
    // handlers here, this relies on Fail not returning, since the code after it uses what was just
    // checked.
    if (st.args.size() != 1 || !st.args[0].key.empty()) Fail(st, "show DIALOG");
    Module(st);  // the module offers its dialogs once it is loaded
    const std::wstring name = qn::FromUtf8(st.args[0].value);
    INT_PTR result = 0;
    if (!qn::ui::RunDialogLauncher(name, &result)) {
        std::string offered;
        for (const auto& [n, id] : qn::ui::DialogLaunchers()) offered += (offered.empty() ? "" : ", ") + qn::ToUtf8(n);
        Fail(st, fmt::format("the module offers no dialog \"{}\" (it offers: {})", st.args[0].value,
                             offered.empty() ? "none" : offered));
    }
    // -1 is what the Win32 dialog calls return when a dialog cannot be created. Other results tell
    // how the dialog was closed and are accepted as they are.
    if (result == -1) Fail(st, fmt::format("the dialog \"{}\" could not be shown", st.args[0].value));
}

// Only prepares the action; the picture is looked up and saved when the action runs against an
// open dialog. Its outcome is a message, with an empty string for success.
qn::ui::DialogAction Session::RenderPreviewAction(UINT control, const std::string& path) {
    qn::ui::DialogAction act;
    act.kind = qn::ui::DialogAction::Custom;
    act.control = control;
    // Resolved now and captured by value, as is the control number, so the action does not depend
    // on this Session or on the path argument when it runs later.
    const std::filesystem::path out = OutPath(path);
    act.run = [control, out](qn::ui::Dialog& d) -> std::wstring {
        auto* picture = d.Picture(control);
        if (!picture) return L"control " + std::to_wstring(control) + L" is not a picture";
        // The picture's bitmap handle carries a COM object here, not a GDI bitmap, so it is viewed
        // as IUnknown and asked for its image interface. A null answer is reported as no preview.
        auto image = QueryTo<IQnGiImage>(static_cast<IUnknown*>(picture->bitmap));
        if (!image) return L"picture " + std::to_wstring(control) + L" shows no preview";
        std::error_code ec;
        // The error code overload keeps a failure here from throwing; if the folder is still
        // missing, the save below reports it.
        std::filesystem::create_directories(out.parent_path(), ec);
        HRESULT hr = image->SaveToFile(qn::FromUtf8(out.string()).c_str());
        if (FAILED(hr)) return L"cannot write " + qn::FromUtf8(out.string());
        return {};
    };
    return act;
}

void Session::ExpectPrint(const Statement& st) {
    // The word "print" is itself the first argument, so the setting is args[1] and the value
    // args[2].
    if (st.args.size() != 3) Fail(st, "expect print SETTING VALUE");
    auto pm = PrintManager();
    if (!pm) Fail(st, "the host has no print manager");
    const std::string& name = st.args[1].value;
    auto it = Getters().find(name);
    if (it == Getters().end()) {
        std::string names;
        for (const auto& [n, g] : Getters()) names += (names.empty() ? "" : ", ") + n;
        Fail(st, fmt::format("no print setting \"{}\" (settings: {})", name, names));
    }
    const std::string got = it->second(pm);
    if (!SameValue(st.args[2].value, got))
        Fail(st, fmt::format("expected print {} \"{}\", found \"{}\"", name, st.args[2].value, got));
}

void Session::DoPrinter(const Statement& st) {
    namespace spool = qn::os::spool;
    if (st.args.empty()) Fail(st, "printer NAME [papers=P1,P2] [default] [refuse] | printer cups | printer output PATH");
    const std::string& first = st.args[0].value;
    // The word switches to the system's printers when it stands alone. With further arguments, as
    // in "printer cups default", it falls through and names a scripted queue.
    if (st.args.size() == 1 && first == "cups" && st.args[0].key.empty()) {
        spool::UseSystemPrinters(true);
        return;
    }
    // Unlike "cups", a plain "output" is reserved whatever follows it: a wrong argument count
    // fails and does not define a queue of that name.
    if (first == "output" && st.args[0].key.empty()) {
        if (st.args.size() != 2) Fail(st, "printer output PATH");
        // Kept for later: CarryOutPrintRequest falls back on it when a request names no file.
        printOutput_ = OutPath(st.args[1].value);
        return;
    }
    spool::ScriptedQueue q;
    q.name = qn::FromUtf8(first);
    q.folder = (options_.outDir / "jobs").string();
    for (std::size_t i = 1; i < st.args.size(); ++i) {
        const auto& a = st.args[i];
        if (a.key == "papers") {
            std::string cur;
            auto add = [&] {
                auto paper = spool::StandardPaper(qn::FromUtf8(cur));
                if (!paper) Fail(st, fmt::format("no standard paper \"{}\"", cur));
                q.papers.push_back(*paper);
                cur.clear();
            };
            // The added comma closes the last name, so "A4,A3" is read as "A4,A3," and add runs
            // twice, clearing cur after each paper.
            for (char c : a.value + ",") {
                if (c == ',') add();
                else cur += c;
            }
        } else if (a.key.empty() && a.value == "default") {
            q.isDefault = true;
        } else if (a.key.empty() && a.value == "refuse") {
            q.accepting = false;
        } else {
            Fail(st, fmt::format("unknown option \"{}\"", a.key.empty() ? a.value : a.key + "="));
        }
    }
    // Registered last, once the options have been read, so a statement with a bad option adds no
    // queue.
    if (!spool::AddScriptedQueue(q)) Fail(st, "a printer's name has 1 to 31 characters");
}

// Returns an empty string on success and otherwise the reason, leaving it to the caller to decide
// how to report it.
std::string Session::CarryOutPrintRequest(const std::wstring& file) {
    auto pm = PrintManager();
    if (!pm) return "the host has no print manager";
    qn::print::PrintOutput out;
    // Plot drivers come only from the folder beside the module.
    Dl_info info{};
    // dladdr maps the module's entry point back to the path of the library that holds it, which
    // gives the folder beside it. With no module loaded, or no path found, the driver folder keeps
    // its default.
    if (ClassObjectEntry entry = module_; entry && dladdr(reinterpret_cast<void*>(entry), &info) && info.dli_fname)
        out.plotDriverFolder = qn::os::PlotDriverFolder(
            qn::FromUtf8(std::filesystem::path(info.dli_fname).parent_path().string()));
    out.outputPath = file.empty() ? qn::FromUtf8(printOutput_.string()) : file;
    qn::Bstr drawing;
    if (db_) db_->get_FilePath(drawing.Out());
    // The title is the file name without its folders, or "Drawing" when no database is open or it
    // has no path yet.
    out.title = drawing.Str().empty() ? L"Drawing" : qn::os::PathFindFileName(drawing.View());
    ComPtr<IQnPathMng> paths;
    if (server_) server_->GetPathMng(&paths);
    qn::Bstr folder;
    // The calibration file is set only if the path manager exists and resolves the data folder;
    // otherwise it keeps its default.
    if (paths && SUCCEEDED(paths->GetFullPath(qn::Bstr(L"QnRootLocalAppData").Get(), qn::Bstr(L"QnPathData").Get(),
                                              folder.Out())))
        out.calibrationFile = qn::os::PathCombine(folder.Str(), qn::print::kCalibrationFileName);
    qn::print::PrintResult result;
    const HRESULT hr = qn::print::CarryOutPrint(pm, out, &result);
    // Recorded before the result is checked, so files listed by a print that then failed still
    // appear in PrintJobsJson.
    for (const auto& f : result.files) printedFiles_.push_back(qn::ToUtf8(f));
    if (FAILED(hr)) return fmt::format("the print request failed: {}", qn::ToUtf8(result.error));
    return {};
}

// The print manager outlives the documents: a drawing that closes is let go of when the
// print command left it bound, with its sheets.
void Session::ReleasePrintBinding() {
    auto pm = PrintManager();
    ComPtr<IQnDataBase> bound;
    // Needs db_ to be still set, so it must run before the session lets go of the drawing.
    if (!pm || !db_ || FAILED(pm->GetDataBase(&bound)) || !bound) return;
    // COM promises a stable pointer for an object only through its IUnknown, so both sides are
    // queried for it before comparing. A manager bound to some other drawing is left alone.
    if (QueryTo<IUnknown>(bound.Get()).Get() != QueryTo<IUnknown>(db_.Get()).Get()) return;
    pm->PutSheetColl(nullptr);
    pm->PutDataBase(nullptr);
}

nlohmann::ordered_json Session::PrintJobsJson() const {
    nlohmann::ordered_json j;
    // Made an array explicitly, so that with no files the output is [] and not null. The ordered
    // type keeps keys as inserted, which makes the text comparable between runs.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& f : printedFiles_) files.push_back(Normalise(f));
    j["files"] = files;
    nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
    for (const auto& job : qn::os::spool::Jobs()) {
        nlohmann::ordered_json o;
        o["printer"] = qn::ToUtf8(job.printer);
        o["title"] = qn::ToUtf8(job.title);
        o["state"] = qn::ToUtf8(job.state);
        o["pages"] = job.pages;
        o["copies"] = job.copies;
        o["media"] = job.media;
        o["file"] = Normalise(job.file);
        jobs.push_back(o);
    }
    j["jobs"] = jobs;
    return j;
}

void Session::ExpectJobs(const Statement& st) {
    std::string printer, state;
    // -1 marks the count as not yet given. A second plain argument is therefore refused, and a
    // negative count ends in the usage error below.
    long long want = -1;
    for (std::size_t i = 1; i < st.args.size(); ++i) {
        const auto& a = st.args[i];
        if (a.key == "printer") printer = a.value;
        else if (a.key == "state") state = a.value;
        else if (a.key.empty() && want < 0) want = static_cast<long long>(ParseNumber(a.value));
        else Fail(st, "expect jobs N [printer=NAME] [state=STATE]");
    }
    if (want < 0) Fail(st, "expect jobs N [printer=NAME] [state=STATE]");
    long long n = 0;
    // The conditional binds last, so a job adds 1 if no state was asked for or its state is equal.
    // With three jobs listed, two of them in the state asked for, n ends at 2.
    for (const auto& job : qn::os::spool::Jobs(qn::FromUtf8(printer)))
        n += state.empty() || qn::ToUtf8(job.state) == state ? 1 : 0;
    if (n != want) Fail(st, fmt::format("expected {} print jobs, found {}", want, n));
}

}  // namespace qn::host
