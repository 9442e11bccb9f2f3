// The system's printers through the CUPS client library: the scheduler's queues
// (CUPS-Get-Printers), a queue's papers, sources and resolution (Get-Printer-Attributes),
// jobs submitted as PDF files and the scheduler's job list. Every request opens its own
// connection with a short timeout, so that a missing scheduler costs little.
#include "spooler_cups.h"

#include <cups/cups.h>
#include <cups/pwg.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "qn/comapi.h"
#include "qn/comtypes.h"

namespace qn::os::spool::cups {

namespace {

// Translates between CUPS and the printer, capability and job records of the spooler. A public
// function connects, sends its request and copies the strings and numbers it needs before the
// response and connection are released. Nothing is kept between calls. A failed connection or
// request comes back as an empty list or name, as nullopt or as E_FAIL, so callers can carry on
// with the scripted queues alone.
constexpr int kConnectMs = 3000;

struct HttpCloser {
    void operator()(http_t* h) const { httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
struct IppDeleter {
    void operator()(ipp_t* p) const { ippDelete(p); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// The result is null when no connection is made within the time limit, and callers test for that
// before sending anything.
Http Connect() {
    return Http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr));
}

std::wstring W(const char* s) { return s ? qn::FromUtf8(s) : std::wstring(); }

// The coding flag escapes characters that a URI cannot carry, so a space in the queue's name
// becomes %20.
std::string PrinterUri(const std::string& name) {
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     name.c_str());
    return uri;
}

// The text belongs to the response, so it must be copied before that is released. A missing
// attribute gives null, which W turns into an empty string.
const char* Text(ipp_t* response, const char* name) {
    ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO);
    return a ? ippGetString(a, 0, nullptr) : nullptr;
}

// Any value other than idle or processing reads as stopped, including a number not known here.
std::wstring StateName(int state) {
    switch (state) {
        case IPP_PSTATE_IDLE: return L"idle";
        case IPP_PSTATE_PROCESSING: return L"printing";
        default: return L"stopped";
    }
}

std::wstring JobStateName(ipp_jstate_t state) {
    switch (state) {
        case IPP_JSTATE_PENDING: return L"pending";
        case IPP_JSTATE_HELD: return L"held";
        case IPP_JSTATE_PROCESSING: return L"processing";
        case IPP_JSTATE_STOPPED: return L"stopped";
        case IPP_JSTATE_CANCELED: return L"canceled";
        case IPP_JSTATE_ABORTED: return L"aborted";
        default: return L"completed";
    }
}

// A paper from a media name: the size the name describes, the standard paper's number and
// name when there is one of that size.
std::optional<PaperInfo> PaperOfMedia(const char* key, std::size_t index) {
    // Null for a name that cannot be read as a size; the caller then leaves that medium out.
    pwg_media_t* m = key ? pwgMediaForPWG(key) : nullptr;
    if (!m || m->width <= 0 || m->length <= 0) return std::nullopt;
    PaperInfo p;
    p.key = key;
    // For na_letter_8.5x11in the library gives 21590 by 27940, which becomes 2159 by 2794 and so
    // matches Letter in the standard list.
    p.width = static_cast<int>(std::lround(m->width / 10.0));   // 1/100 mm to 1/10 mm
    p.height = static_cast<int>(std::lround(m->length / 10.0));
    for (const PaperInfo& s : StandardPapers())
        if (std::abs(s.width - p.width) <= 2 && std::abs(s.height - p.height) <= 2) {
            p.name = s.name;
            p.id = s.id;
        }
    // A size without a standard paper gets the library's PPD name, or failing that the key itself.
    // The number comes from the position in the list, capped so that it stays within a SHORT: 256
    // + 30000 = 30256.
    if (p.name.empty()) {
        p.name = m->ppd ? W(m->ppd) : W(key);
        p.id = static_cast<SHORT>(DMPAPER_USER + static_cast<int>(std::min<std::size_t>(index, 30000)));
    }
    return p;
}

// Builds a readable name from the keyword: tray-1 becomes Tray 1, since a dash or underscore turns
// into a space and the character after it is raised.
std::wstring SourceName(const std::string& key) {
    if (key == "auto") return L"Automatic";
    if (key == "manual") return L"Manual feed";
    std::wstring out;
    bool up = true;
    for (char c : key) {
        if (c == '-' || c == '_') {
            out += L' ';
            up = true;
            continue;
        }
        out += up ? static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c))) : static_cast<wchar_t>(c);
        up = false;
    }
    return out;
}

// Keywords with a Windows counterpart get that number. Others are numbered by position, so a tray
// at index 2 gets DMBIN_USER + 2.
SHORT SourceId(const std::string& key, std::size_t index) {
    if (key == "auto") return DMBIN_AUTO;
    if (key == "manual") return DMBIN_MANUAL;
    if (key == "top" || key == "upper") return DMBIN_UPPER;
    if (key == "bottom" || key == "lower") return DMBIN_LOWER;
    return static_cast<SHORT>(DMBIN_USER + static_cast<int>(std::min<std::size_t>(index, 30000)));
}

}  // namespace

std::vector<PrinterInfo> Printers() {
    std::vector<PrinterInfo> out;
    Http http = Connect();
    if (!http) return out;
    static const char* const kAttrs[] = {"printer-name", "printer-info", "printer-location", "printer-make-and-model",
                                         "printer-state", "printer-is-accepting-jobs"};
    // cupsDoRequest frees the request whether or not it succeeds, which is why it is a plain
    // pointer and not an Ipp.
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttrs)), nullptr, kAttrs);
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    if (!response) return out;
    // This opens a second connection and sends a second request. If it fails the name is empty,
    // and no printer is marked as the default.
    const std::wstring def = DefaultPrinter();
    PrinterInfo cur;
    bool have = false;
    // Finishes the printer collected so far and starts a blank one. Calling it with nothing
    // collected adds nothing, so several attributes outside a printer group in a row do no harm.
    auto flush = [&] {
        if (have && !cur.name.empty()) {
            cur.isDefault = cur.name == def;
            out.push_back(cur);
        }
        cur = PrinterInfo{};
        have = false;
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
        // The answer is one flat list in which attributes outside the printer group separate one
        // printer from the next.
        if (ippGetGroupTag(a) != IPP_TAG_PRINTER) {
            flush();
            continue;
        }
        const char* name = ippGetName(a);
        if (!name) continue;
        have = true;
        if (!std::strcmp(name, "printer-name")) cur.name = W(ippGetString(a, 0, nullptr));
        else if (!std::strcmp(name, "printer-info")) cur.info = W(ippGetString(a, 0, nullptr));
        else if (!std::strcmp(name, "printer-location")) cur.location = W(ippGetString(a, 0, nullptr));
        else if (!std::strcmp(name, "printer-make-and-model")) cur.model = W(ippGetString(a, 0, nullptr));
        else if (!std::strcmp(name, "printer-state")) cur.state = StateName(ippGetInteger(a, 0));
        else if (!std::strcmp(name, "printer-is-accepting-jobs")) cur.accepting = ippGetBoolean(a, 0) != 0;
    }
    // No separator follows the last printer, so without this call it would be lost.
    flush();
    return out;
}

std::wstring DefaultPrinter() {
    Http http = Connect();
    if (!http) return {};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    if (!response) return {};
    return W(Text(response.get(), "printer-name"));
}

std::optional<PrinterCaps> Capabilities(const std::wstring& printer) {
    Http http = Connect();
    if (!http) return std::nullopt;
    const std::string name = qn::ToUtf8(printer);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(name).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    // Status codes up to this one are the successful ones, including those that report ignored or
    // conflicting attributes.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return std::nullopt;
    PrinterCaps caps;
    if (ipp_attribute_t* media = ippFindAttribute(response.get(), "media-supported", IPP_TAG_ZERO)) {
        // The number of papers kept so far serves as the index, so skipped media use up no paper
        // number. The list stops at 1000 entries.
        for (int i = 0, n = ippGetCount(media); i < n && caps.papers.size() < 1000; ++i)
            if (auto p = PaperOfMedia(ippGetString(media, i, nullptr), caps.papers.size())) caps.papers.push_back(*p);
    }
    // PaperOf and DefaultDevMode need at least one paper, so a queue that reports none usable gets
    // the standard list.
    if (caps.papers.empty()) caps.papers = StandardPapers();
    // The default is matched by its key. If it is not in the list, defaultPaper keeps its initial
    // value.
    if (const char* def = Text(response.get(), "media-default"))
        for (std::size_t i = 0; i < caps.papers.size(); ++i)
            if (caps.papers[i].key == def) caps.defaultPaper = i;
    // The margins of the default paper's record, in hundredths of a mm.
    if (ipp_attribute_t* col = ippFindAttribute(response.get(), "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
        ipp_t* c = ippGetCollection(col, 0);
        // This order fixes the meaning of margins: left, bottom, right, top. A value of 423 is
        // stored as 4.23 mm and given to every paper in the list, not just the default one.
        const char* names[4] = {"media-left-margin", "media-bottom-margin", "media-right-margin", "media-top-margin"};
        for (int k = 0; k < 4; ++k)
            if (ipp_attribute_t* m = ippFindAttribute(c, names[k], IPP_TAG_INTEGER))
                for (PaperInfo& p : caps.papers) p.margins[k] = ippGetInteger(m, 0) / 100.0;
    }
    if (ipp_attribute_t* src = ippFindAttribute(response.get(), "media-source-supported", IPP_TAG_ZERO)) {
        for (int i = 0, n = ippGetCount(src); i < n && caps.bins.size() < 100; ++i) {
            const char* key = ippGetString(src, i, nullptr);
            if (!key) continue;
            caps.bins.push_back({SourceName(key), SourceId(key, caps.bins.size()), key});
        }
    }
    // BinOf and DefaultDevMode index into this list, so it must not stay empty.
    if (caps.bins.empty()) caps.bins.push_back({L"Automatic", DMBIN_AUTO, "auto"});
    if (const char* def = Text(response.get(), "media-source-default"))
        for (std::size_t i = 0; i < caps.bins.size(); ++i)
            if (caps.bins[i].key == def) caps.defaultBin = i;
    if (ipp_attribute_t* res = ippFindAttribute(response.get(), "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        int y = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int x = ippGetResolution(res, 0, &y, &units);
        // Only the horizontal value is used. 118 dots per centimetre give 299.72, rounded to 300
        // dpi.
        const int dpi = units == IPP_RES_PER_CM ? static_cast<int>(std::lround(x * 2.54)) : x;
        // A value outside the range is dropped and the initial dpi stays; the limits are those
        // AddScriptedQueue clamps to.
        if (dpi >= 72 && dpi <= 4800) caps.dpi = dpi;
    }
    if (ipp_attribute_t* color = ippFindAttribute(response.get(), "color-supported", IPP_TAG_BOOLEAN))
        caps.color = ippGetBoolean(color, 0) != 0;
    if (ipp_attribute_t* copies = ippFindAttribute(response.get(), "copies-supported", IPP_TAG_RANGE)) {
        int upper = 0;
        ippGetRange(copies, 0, &upper);
        // The upper bound is capped at 9999, so that a copy count clamped to it fits the SHORT in
        // the device mode.
        if (upper >= 1) caps.maxCopies = std::min(upper, 9999);
    }
    return caps;
}

HRESULT Submit(const JobRequest& job, int* jobId, std::wstring* error) {
    Http http = Connect();
    if (!http) {
        if (error) *error = L"no print scheduler answers";
        return E_FAIL;
    }
    cups_option_t* options = nullptr;
    int n = 0;
    // Each call returns the new number of options and may move the array, so both n and the
    // pointer have to be carried on to the next call.
    n = cupsAddIntegerOption("copies", std::max(1, job.copies), n, &options);
    if (!job.media.empty()) n = cupsAddOption("media", job.media.c_str(), n, &options);
    if (!job.source.empty()) n = cupsAddOption("media-source", job.source.c_str(), n, &options);
    // IPP numbers the orientations: 3 is portrait and 4 is landscape.
    n = cupsAddOption("orientation-requested", job.landscape ? "4" : "3", n, &options);
    if (job.monochrome) n = cupsAddOption("print-color-mode", "monochrome", n, &options);
    // Collation is sent only for more than one copy, since it makes no difference to a single one.
    if (job.copies > 1)
        n = cupsAddOption("multiple-document-handling",
                          job.collate ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies",
                          n, &options);
    const std::string name = qn::ToUtf8(job.printer), title = qn::ToUtf8(job.title);
    const int id = cupsPrintFile2(http.get(), name.c_str(), job.file.c_str(), title.c_str(), n, options);
    cupsFreeOptions(n, options);
    // Job numbers start at 1, and the library returns 0 when the job was not accepted; its last
    // error then gives the text.
    if (id <= 0) {
        if (error) *error = W(cupsLastErrorString());
        return E_FAIL;
    }
    if (jobId) *jobId = id;
    return S_OK;
}

std::vector<JobInfo> Jobs(const std::wstring& printer, bool completedToo) {
    std::vector<JobInfo> out;
    Http http = Connect();
    if (!http) return out;
    cups_job_t* jobs = nullptr;
    const std::string name = qn::ToUtf8(printer);
    // A null name asks for the jobs of all printers, and the 0 for those of all users. On an error
    // the count is negative, so the loop does not run and the list stays empty.
    const int n = cupsGetJobs2(http.get(), &jobs, printer.empty() ? nullptr : name.c_str(), 0,
                               completedToo ? CUPS_WHICHJOBS_ALL : CUPS_WHICHJOBS_ACTIVE);
    for (int i = 0; i < n; ++i) {
        JobInfo j;
        j.id = jobs[i].id;
        // W copies the text, which has to happen before cupsFreeJobs releases the array.
        j.printer = W(jobs[i].dest);
        j.title = W(jobs[i].title);
        j.state = JobStateName(jobs[i].state);
        out.push_back(std::move(j));
    }
    cupsFreeJobs(n, jobs);
    // Sorted by number, so the oldest job comes first whatever order the scheduler answered in.
    std::sort(out.begin(), out.end(), [](const JobInfo& a, const JobInfo& b) { return a.id < b.id; });
    return out;
}

}  // namespace qn::os::spool::cups
