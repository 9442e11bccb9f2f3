// The spooler: scripted queues beside the scheduler's, and the spooler calls of the print
// dialogs over both.
#include "qn/os/spooler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/os/files.h"
#include "qn/os/pdf.h"
#include "spooler_cups.h"

namespace qn::os::spool {

namespace {

// Keeps scripted print queues in memory and serves the printer calls from them and the scheduler's
// queues together. Lookups try a scripted queue first and ask CUPS only while system printers are
// switched on. A job for a scripted queue becomes a PDF in that queue's folder and is recorded as
// completed. Queues, jobs and the prompt share one state and one mutex, which is released before
// CUPS is asked, a job file is written or the prompt runs. A printer handle stands for a name, so
// capabilities are looked up afresh when a device mode is built or merged.
struct Queue {
    ScriptedQueue def;
    PrinterCaps caps;
};

// Every field below is read and written with the mutex held. Printers, FindPrinter and
// Capabilities take it themselves and std::mutex is not recursive, so they must not be called
// while it is held.
struct State {
    std::mutex mutex;
    std::vector<Queue> queues;
    std::vector<JobInfo> jobs;  // of the scripted queues
    // One counter serves all scripted queues. It knows nothing of the scheduler's numbers, so a
    // scripted job and a system job can carry the same id.
    int nextJob = 1;
    bool system = true;
    // While this is empty, DocumentPropertiesW answers a request for the dialog as if the user had
    // canceled it.
    PropertiesPrompt prompt;
};

State& S() {
    static State* s = new State;  // outlives the statics that close printers at exit
    return *s;
}

constexpr LONG kIdOk = 1, kIdCancel = 2;  // the dialog answers DocumentPropertiesW gives

// The sizes are compared first because std::equal gets no end for b and would otherwise read past
// a shorter one.
bool SameName(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

// The match is exact, unlike the one in AddScriptedQueue. The pointer goes into the vector, so it
// holds only while the mutex is held; adding a queue may move the elements.
Queue* FindQueue(State& s, std::wstring_view name) {
    for (Queue& q : s.queues)
        if (q.def.name == name) return &q;
    return nullptr;
}

// Gives 0 when the file does not open as a PDF, so such a job is still recorded, with no pages.
int PdfPageCount(const std::string& file) {
    FPDF_DOCUMENT doc = FPDF_LoadDocument(file.c_str(), nullptr);
    const int n = doc ? FPDF_GetPageCount(doc) : 0;
    FPDF_CloseDocument(doc);
    return n;
}

}  // namespace

// Measures are portrait, in tenths of a millimetre: A4 is 2100 by 2970. The order matters, since
// AddScriptedQueue takes the first three entries for a queue that names no papers.
const std::vector<PaperInfo>& StandardPapers() {
    static const std::vector<PaperInfo> papers = {
        {L"A4", DMPAPER_A4, 2100, 2970, "iso_a4_210x297mm", {}},
        {L"Letter", DMPAPER_LETTER, 2159, 2794, "na_letter_8.5x11in", {}},
        {L"A3", DMPAPER_A3, 2970, 4200, "iso_a3_297x420mm", {}},
        {L"Legal", DMPAPER_LEGAL, 2159, 3556, "na_legal_8.5x14in", {}},
        {L"A5", DMPAPER_A5, 1480, 2100, "iso_a5_148x210mm", {}},
        {L"Tabloid", DMPAPER_TABLOID, 2794, 4318, "na_ledger_11x17in", {}},
        {L"A2", DMPAPER_A2, 4200, 5940, "iso_a2_420x594mm", {}},
        {L"A1", DMPAPER_USER + 1, 5940, 8410, "iso_a1_594x841mm", {}},
        {L"A0", DMPAPER_USER + 2, 8410, 11890, "iso_a0_841x1189mm", {}},
    };
    return papers;
}

std::optional<PaperInfo> StandardPaper(std::wstring_view name) {
    for (const PaperInfo& p : StandardPapers())
        if (SameName(p.name, name)) return p;
    return std::nullopt;
}

void UseSystemPrinters(bool use) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().system = use;
}

bool SystemPrintersUsed() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().system;
}

bool AddScriptedQueue(ScriptedQueue queue) {
    // The name has to fit dmDeviceName with its terminator: CCHDEVICENAME is 32, so 31 characters
    // are the most.
    if (queue.name.empty() || queue.name.size() >= static_cast<std::size_t>(CCHDEVICENAME)) return false;
    Queue q;
    // The capabilities are filled from the queue before it is moved into q.def below; after the
    // move its lists could be empty.
    q.caps.papers = queue.papers.empty()
                        ? std::vector<PaperInfo>{StandardPapers()[0], StandardPapers()[1], StandardPapers()[2]}
                        : queue.papers;
    q.caps.bins = queue.bins.empty() ? std::vector<BinInfo>{{L"Automatic", DMBIN_AUTO, "auto"},
                                                           {L"Tray 1", DMBIN_USER, "tray-1"},
                                                           {L"Manual feed", DMBIN_MANUAL, "manual"}}
                                     : queue.bins;
    // The range also keeps the value within the SHORT that DefaultDevMode stores it in. A queue
    // asking for 10 gets 72, one asking for 9600 gets 4800.
    q.caps.dpi = std::clamp(queue.dpi, 72, 4800);
    q.def = std::move(queue);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // At most one scripted queue is the default: a new default takes the mark from the others
    // before it is stored.
    if (q.def.isDefault)
        for (Queue& other : s.queues) other.def.isDefault = false;
    for (Queue& other : s.queues)
        if (SameName(other.def.name, q.def.name)) {
            // A queue whose name differs only in case is replaced in place, so it keeps its
            // position in the list and no two scripted queues share a name.
            other = std::move(q);
            return true;
        }
    s.queues.push_back(std::move(q));
    return true;
}

void ClearScriptedQueues() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queues.clear();
    s.jobs.clear();
    // Numbering starts again, so a queue added later with the same name and folder produces the
    // same file names again.
    s.nextJob = 1;
}

std::vector<PrinterInfo> Printers() {
    std::vector<PrinterInfo> out;
    bool system = false;
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const Queue& q : s.queues) {
            PrinterInfo p;
            p.name = q.def.name;
            p.isDefault = q.def.isDefault;
            p.scripted = true;
            p.info = L"Scripted queue";
            p.location = qn::FromUtf8(q.def.folder);
            p.model = L"PDF";
            p.state = L"idle";
            p.accepting = q.def.accepting;
            out.push_back(std::move(p));
        }
        // The flag is copied under the lock so that the CUPS request below, which may wait for a
        // connection, runs without it.
        system = s.system;
    }
    // A scripted queue hides a system printer of exactly the same name.
    if (system)
        for (PrinterInfo& p : cups::Printers())
            if (std::none_of(out.begin(), out.end(), [&](const PrinterInfo& o) { return o.name == p.name; }))
                out.push_back(std::move(p));
    return out;
}

// Builds the whole list for one name, so with system printers on each call with a name asks the
// scheduler.
std::optional<PrinterInfo> FindPrinter(std::wstring_view name) {
    if (name.empty()) return std::nullopt;
    for (PrinterInfo& p : Printers())
        if (p.name == name) return p;
    return std::nullopt;
}

// Scripted queues come first in the list, so a scripted default wins over the scheduler's. With no
// default the first printer is taken, and with no printers the name is empty.
std::wstring DefaultPrinterName() {
    const auto all = Printers();
    for (const PrinterInfo& p : all)
        if (p.isDefault) return p.name;
    return all.empty() ? std::wstring() : all.front().name;
}

std::optional<PrinterCaps> Capabilities(std::wstring_view printer) {
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The capabilities are copied out while the lock is held, so the caller's copy survives a
        // later change of the queue.
        if (Queue* q = FindQueue(s, printer)) return q->caps;
        if (!s.system) return std::nullopt;
    }
    if (!FindPrinter(printer)) return std::nullopt;
    return cups::Capabilities(std::wstring(printer));
}

HRESULT Submit(const JobRequest& job, int* jobId, std::wstring* error) {
    return qn::ComGuard([&]() -> HRESULT {
        std::vector<std::uint8_t> bytes;
        // The read is limited to 2 GiB and an empty document is refused. For a system printer the
        // bytes serve only as this check, because CUPS is given the file's name.
        if (FAILED(ReadFileBounded(job.file, std::size_t{1} << 31, &bytes)) || bytes.empty()) {
            if (error) *error = L"the document to print cannot be read";
            return E_INVALIDARG;
        }
        State& s = S();
        std::unique_lock<std::mutex> lock(s.mutex);
        if (Queue* q = FindQueue(s, job.printer)) {
            if (!q->def.accepting) {
                if (error) *error = L"the printer does not accept jobs";
                return E_FAIL;
            }
            JobInfo info;
            // The number is spent here, so a job whose write fails leaves a gap in the sequence.
            info.id = s.nextJob++;
            info.printer = q->def.name;
            info.title = job.title;
            info.copies = std::max(1, job.copies);
            info.media = job.media;
            std::error_code ec;
            // The error is not looked at; whether the write below succeeds decides the result.
            std::filesystem::create_directories(q->def.folder, ec);
            // Job 3 of a queue named Office becomes Office-3.pdf in the queue's folder.
            info.file = (std::filesystem::path(q->def.folder) /
                         fmt::format("{}-{}.pdf", qn::ToUtf8(q->def.name), info.id))
                            .string();
            // From here on q must not be used, since another thread may change the queues. What
            // the rest needs is already in info.
            lock.unlock();
            HRESULT hr = WriteFileReplacing(info.file, bytes.data(), bytes.size());
            if (FAILED(hr)) {
                if (error) *error = L"the queue's folder cannot be written";
                return hr;
            }
            info.pages = PdfPageCount(info.file);
            info.state = L"completed";
            if (jobId) *jobId = info.id;
            // The lock is taken again just for the append. The job is recorded after its file is
            // written, so a failed write leaves no entry, and two submissions at once may be
            // listed out of number order.
            lock.lock();
            s.jobs.push_back(std::move(info));
            return S_OK;
        }
        const bool system = s.system;
        lock.unlock();
        if (!system || !FindPrinter(job.printer)) {
            if (error) *error = L"no such printer";
            return E_INVALIDARG;
        }
        return cups::Submit(job, jobId, error);
    });
}

// Scripted jobs are recorded as completed, so they show up only when completedToo is set. An empty
// printer name selects the jobs of all printers.
std::vector<JobInfo> Jobs(std::wstring_view printer, bool completedToo) {
    std::vector<JobInfo> out;
    bool system = false;
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const JobInfo& j : s.jobs)
            if ((printer.empty() || j.printer == printer) && (completedToo || j.state != L"completed")) out.push_back(j);
        system = s.system;
        // A scripted queue's name ends the search here, so jobs of a system printer with the same
        // name are not mixed in.
        if (!printer.empty() && FindQueue(s, printer)) return out;
    }
    if (system)
        for (JobInfo& j : cups::Jobs(std::wstring(printer), completedToo)) out.push_back(std::move(j));
    return out;
}

// Tries the paper number, then the form name, then the measures, and falls back to the default
// paper. The result refers into caps, which must outlive it.
const PaperInfo& PaperOf(const PrinterCaps& caps, const DEVMODEW& dm) {
    if (dm.dmFields & DM_PAPERSIZE)
        for (const PaperInfo& p : caps.papers)
            if (p.id == dm.dmPaperSize && dm.dmPaperSize != 0) return p;
    const std::wstring form = FixedFieldText(dm.dmFormName, CCHFORMNAME);
    if (!form.empty())
        for (const PaperInfo& p : caps.papers)
            if (SameName(p.name, form)) return p;
    // One of the two flags is enough, but both measures must be positive. Up to 0.2 mm of
    // difference is accepted, so 2101 by 2969 still finds A4.
    if ((dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)) && dm.dmPaperWidth > 0 && dm.dmPaperLength > 0)
        for (const PaperInfo& p : caps.papers)
            if (std::abs(p.width - dm.dmPaperWidth) <= 2 && std::abs(p.height - dm.dmPaperLength) <= 2) return p;
    // The list must hold at least one paper, or size() - 1 would wrap around; AddScriptedQueue and
    // cups::Capabilities both see to that. The minimum brings a default index past the end back to
    // the last paper.
    return caps.papers[std::min(caps.defaultPaper, caps.papers.size() - 1)];
}

// Works as PaperOf does, with the number as the only key, and needs a non-empty list of bins too.
const BinInfo& BinOf(const PrinterCaps& caps, const DEVMODEW& dm) {
    if (dm.dmFields & DM_DEFAULTSOURCE)
        for (const BinInfo& b : caps.bins)
            if (b.id == dm.dmDefaultSource) return b;
    return caps.bins[std::min(caps.defaultBin, caps.bins.size() - 1)];
}

// On failure the caller's structure is left as it was, since the mode is built in a local copy.
bool DefaultDevMode(std::wstring_view printer, DEVMODEW* out) {
    if (!out) return false;
    auto caps = Capabilities(printer);
    if (!caps) return false;
    DEVMODEW dm{};
    SetFixedFieldText(dm.dmDeviceName, CCHDEVICENAME, printer);
    dm.dmSize = sizeof(DEVMODEW);
    dm.dmSpecVersion = 0x0401;
    // Collation is named here while dmCollate keeps its zero, so the default is uncollated.
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES | DM_DEFAULTSOURCE |
                  DM_PRINTQUALITY | DM_YRESOLUTION | DM_COLOR | DM_COLLATE | DM_FORMNAME;
    dm.dmOrientation = DMORIENT_PORTRAIT;
    const PaperInfo& paper = caps->papers[std::min(caps->defaultPaper, caps->papers.size() - 1)];
    dm.dmPaperSize = paper.id;
    // The field is a SHORT, so a roll longer or wider than 3276.7 mm is cut to that instead of
    // wrapping to a negative number.
    dm.dmPaperWidth = static_cast<SHORT>(std::clamp(paper.width, 1, 32767));
    dm.dmPaperLength = static_cast<SHORT>(std::clamp(paper.height, 1, 32767));
    SetFixedFieldText(dm.dmFormName, CCHFORMNAME, paper.name);
    dm.dmCopies = 1;
    dm.dmDefaultSource = caps->bins[std::min(caps->defaultBin, caps->bins.size() - 1)].id;
    dm.dmPrintQuality = static_cast<SHORT>(caps->dpi);
    dm.dmYResolution = static_cast<SHORT>(caps->dpi);
    dm.dmColor = caps->color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    dm.dmScale = 100;
    *out = dm;
    return true;
}

void SetPropertiesPrompt(PropertiesPrompt prompt) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().prompt = std::move(prompt);
}

namespace {

// Open printers: checked handles, as the global memory blocks are.
struct Handles {
    std::mutex mutex;
    // Keyed by the address handed out as the handle; the value is the printer's name.
    std::unordered_map<void*, std::wstring> open;
};
Handles& H() {
    static Handles* h = new Handles;
    return *h;
}

std::optional<std::wstring> PrinterOfHandle(HANDLE h) {
    std::lock_guard<std::mutex> lock(H().mutex);
    auto it = H().open.find(h);
    if (it == H().open.end()) return std::nullopt;
    return it->second;
}

// Copies the fields a device mode names over another (what DM_IN_BUFFER merges).
void MergeFields(DEVMODEW& into, const DEVMODEW& from, const PrinterCaps& caps) {
    // Fields the source does not name keep their value in the target, and the target's own
    // dmFields is not changed.
    const DWORD f = from.dmFields;
    if (f & DM_ORIENTATION) into.dmOrientation = from.dmOrientation == DMORIENT_LANDSCAPE ? DMORIENT_LANDSCAPE
                                                                                         : DMORIENT_PORTRAIT;
    if (f & DM_COPIES) into.dmCopies = static_cast<SHORT>(std::clamp<int>(from.dmCopies, 1, caps.maxCopies));
    if (f & DM_COLOR) into.dmColor = from.dmColor == DMCOLOR_MONOCHROME ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
    if (f & DM_COLLATE) into.dmCollate = from.dmCollate ? 1 : 0;
    // Any one of these flags replaces number, measures and name together, so the four keep
    // describing the same listed paper.
    if (f & (DM_PAPERSIZE | DM_FORMNAME | DM_PAPERWIDTH | DM_PAPERLENGTH)) {
        const PaperInfo& p = PaperOf(caps, from);
        into.dmPaperSize = p.id;
        into.dmPaperWidth = static_cast<SHORT>(std::clamp(p.width, 1, 32767));
        into.dmPaperLength = static_cast<SHORT>(std::clamp(p.height, 1, 32767));
        SetFixedFieldText(into.dmFormName, CCHFORMNAME, p.name);
    }
    if (f & DM_DEFAULTSOURCE) into.dmDefaultSource = BinOf(caps, from).id;
}

}  // namespace

}  // namespace qn::os::spool

using namespace qn::os::spool;

BOOL OpenPrinterW(const wchar_t* name, HANDLE* printer, void*) {
    if (!printer) return FALSE;
    *printer = nullptr;
    if (!name || !FindPrinter(name)) return FALSE;
    // The byte is allocated for its unique address alone. It belongs to the table until
    // ClosePrinter frees it.
    void* token = new (std::nothrow) char;
    if (!token) return FALSE;
    std::lock_guard<std::mutex> lock(H().mutex);
    H().open.emplace(token, name);
    *printer = token;
    return TRUE;
}

// The table is checked before anything is freed, so closing a handle that is not in it gives FALSE
// and deletes nothing.
BOOL ClosePrinter(HANDLE printer) {
    std::lock_guard<std::mutex> lock(H().mutex);
    auto it = H().open.find(printer);
    if (it == H().open.end()) return FALSE;
    H().open.erase(it);
    delete static_cast<char*>(printer);
    return TRUE;
}

// Starts from the printer's defaults, lays the caller's mode over them, then the user's edits. A
// printer that has gone since the handle was opened gives -1.
LONG DocumentPropertiesW(HWND, HANDLE printer, const wchar_t*, DEVMODEW* out, const DEVMODEW* in, DWORD mode) {
    auto name = PrinterOfHandle(printer);
    if (!name) return -1;
    if (mode == 0 && !out) return static_cast<LONG>(sizeof(DEVMODEW));
    auto caps = Capabilities(*name);
    DEVMODEW dm{};
    if (!caps || !DefaultDevMode(*name, &dm)) return -1;
    if ((mode & DM_IN_BUFFER) && in) MergeFields(dm, *in, *caps);
    if (mode & DM_IN_PROMPT) {
        PropertiesPrompt prompt;
        {
            std::lock_guard<std::mutex> lock(S().mutex);
            prompt = S().prompt;
        }
        // The prompt edits a copy. On cancel the function returns before the output is written, so
        // the caller's mode stays as it was.
        DEVMODEW edited = dm;
        if (!prompt || !prompt(*name, *caps, edited)) return kIdCancel;
        // The prompt may change values without naming them, and MergeFields skips unnamed fields.
        // With DM_PAPERSIZE set, the paper number is what PaperOf tries first.
        edited.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR;
        MergeFields(dm, edited, *caps);
    }
    if ((mode & DM_OUT_BUFFER) && out) *out = dm;
    return kIdOk;
}

DWORD DeviceCapabilitiesW(const wchar_t* device, const wchar_t*, WORD capability, wchar_t* output, const DEVMODEW*) {
    constexpr DWORD kFail = static_cast<DWORD>(-1);
    if (!device) return kFail;
    auto caps = Capabilities(device);
    if (!caps) return kFail;
    const auto& papers = caps->papers;
    const auto& bins = caps->bins;
    // Entries have a fixed width of chars characters, so entry 2 starts at 2 * chars. Without an
    // output buffer only the count is returned, which lets a caller size the buffer first.
    auto fixed = [&](std::size_t count, int chars, auto text) -> DWORD {
        if (output)
            for (std::size_t i = 0; i < count; ++i) qn::os::SetFixedFieldText(output + i * chars, chars, text(i));
        return static_cast<DWORD>(count);
    };
    switch (capability) {
        case DC_PAPERS:
            // The buffer is typed as text but holds packed WORD values here, in the same order as
            // the names from DC_PAPERNAMES.
            if (output)
                for (std::size_t i = 0; i < papers.size(); ++i)
                    reinterpret_cast<WORD*>(output)[i] = static_cast<WORD>(papers[i].id);
            return static_cast<DWORD>(papers.size());
        case DC_PAPERNAMES: return fixed(papers.size(), kPaperNameChars, [&](std::size_t i) { return papers[i].name; });
        // One POINT for each paper, width in x and height in y, in tenths of a millimetre.
        case DC_PAPERSIZE:
            if (output)
                for (std::size_t i = 0; i < papers.size(); ++i)
                    reinterpret_cast<POINT*>(output)[i] = POINT{papers[i].width, papers[i].height};
            return static_cast<DWORD>(papers.size());
        case DC_BINS:
            if (output)
                for (std::size_t i = 0; i < bins.size(); ++i)
                    reinterpret_cast<WORD*>(output)[i] = static_cast<WORD>(bins[i].id);
            return static_cast<DWORD>(bins.size());
        case DC_BINNAMES: return fixed(bins.size(), kBinNameChars, [&](std::size_t i) { return bins[i].name; });
        case DC_COPIES: return static_cast<DWORD>(caps->maxCopies);
        default: return kFail;
    }
}
