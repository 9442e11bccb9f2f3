// The spooler: the printers a print can go to, their papers and paper sources, the device
// mode a printer starts from, and print jobs.
//
// Two kinds of queue sit side by side:
//   - the system's printers: the queues of the CUPS scheduler (cupsd) that the client
//     library reaches (CUPS_SERVER or the default socket). With no scheduler running the
//     list is empty, which the print dialogs take as "no printer";
//   - scripted queues that a host defines (qnhost's `printer` verb, tests): named printers
//     with the papers and bins they are given, whose jobs are PDF files written into the
//     queue's folder and recorded as completed.
// A job is a PDF document (the pages as the printer should print them) handed over with
// its options; the scheduler's own filters turn it into what the device takes.
//
// On top sit the spooler calls of the print dialogs (OpenPrinterW, DocumentPropertiesW,
// DeviceCapabilitiesW), with their Windows meaning: paper sizes in tenths of a millimetre,
// papers and bins named by numbers (DMPAPER_*, DMBIN_*) and by fixed-width names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn/com.h"
#include "qn/os/devmode.h"
#include "qn/os/window.h"  // POINT

using HANDLE = void*;

namespace qn::os::spool {

struct PaperInfo {
    std::wstring name;      // as the dialogs show it ("A4")
    SHORT id = 0;           // DMPAPER_* number, DMPAPER_USER + n for papers without one
    int width = 0;          // tenths of a millimetre, portrait
    int height = 0;
    std::string key;        // the scheduler's media name ("iso_a4_210x297mm")
    double margins[4] = {}; // unprintable edges in mm: left, bottom, right, top
};

struct BinInfo {
    std::wstring name;      // "Automatic", "Tray 1"
    SHORT id = 0;           // DMBIN_* number, DMBIN_USER + n for other sources
    std::string key;        // the scheduler's media-source name ("auto", "tray-1")
};

struct PrinterInfo {
    std::wstring name;
    bool isDefault = false;
    bool scripted = false;
    std::wstring info;      // comment
    std::wstring location;
    std::wstring model;
    std::wstring state;     // "idle", "printing", "stopped"
    bool accepting = true;
};

struct PrinterCaps {
    std::vector<PaperInfo> papers;  // never empty
    std::vector<BinInfo> bins;      // never empty
    std::size_t defaultPaper = 0;   // index into papers
    std::size_t defaultBin = 0;
    int dpi = 600;
    bool color = true;
    int maxCopies = 999;
};

struct JobRequest {
    std::wstring printer;
    std::wstring title;
    std::string file;         // the PDF to print (read before Submit returns)
    int copies = 1;
    std::string media;        // PaperInfo::key; empty: the printer's default
    std::string source;       // BinInfo::key; empty: the printer's default
    bool landscape = false;
    bool monochrome = false;
    bool collate = false;
};

struct JobInfo {
    int id = 0;
    std::wstring printer;
    std::wstring title;
    std::wstring state;       // "pending", "held", "processing", "stopped", "canceled", "aborted", "completed"
    int copies = 1;
    int pages = 0;            // pages of the document handed over
    std::string media;
    std::string file;         // scripted queues: the PDF written
};

// --- queues --------------------------------------------------------------------------------

// Whether the system's printers are offered (on by default). Hosts that must not see the
// machine's printers (a scripted session, most tests) turn it off.
void UseSystemPrinters(bool use);
bool SystemPrintersUsed();

// A scripted queue: papers and bins by name from the standard list (StandardPapers) or as
// given; jobs are written as "<folder>/<printer>-<job id>.pdf". Replaces a queue of the
// same name (case-insensitive). False for an empty name or one longer than 31 characters.
struct ScriptedQueue {
    std::wstring name;
    std::vector<PaperInfo> papers;   // empty: A4, Letter, A3
    std::vector<BinInfo> bins;       // empty: Automatic, Tray 1, Manual feed
    std::string folder;              // where its jobs go (made when missing)
    bool isDefault = false;
    bool accepting = true;           // false: StartDoc and Submit are refused
    int dpi = 600;
};
bool AddScriptedQueue(ScriptedQueue queue);
void ClearScriptedQueues();

// The standard papers the scripted queues and queues without a media list offer.
const std::vector<PaperInfo>& StandardPapers();
std::optional<PaperInfo> StandardPaper(std::wstring_view name);

// Every printer: the scripted queues first (in the order added), then the system's.
std::vector<PrinterInfo> Printers();
std::optional<PrinterInfo> FindPrinter(std::wstring_view name);  // exact name
// The default printer's name: the scripted default, else the scheduler's, else the first.
std::wstring DefaultPrinterName();
std::optional<PrinterCaps> Capabilities(std::wstring_view printer);

// Submits a job. S_OK with the job's id; the scheduler's error (E_FAIL, with *error
// saying why) otherwise; E_INVALIDARG for an unknown printer or a file that cannot be read.
HRESULT Submit(const JobRequest& job, int* jobId, std::wstring* error = nullptr);
// Jobs of one printer (all when empty), the completed ones too when asked, oldest first.
std::vector<JobInfo> Jobs(std::wstring_view printer = {}, bool completedToo = true);

// The device mode a printer starts from: its name, its default paper (DM_PAPERSIZE,
// dmPaperWidth/Length in tenths of a mm, form name), portrait, one copy, its default
// bin, its resolution, colour.
bool DefaultDevMode(std::wstring_view printer, DEVMODEW* out);

// The paper and bin a device mode names on a printer: the paper by dmPaperSize, else by
// form name, else by size; the bin by dmDefaultSource. The defaults when none matches.
const PaperInfo& PaperOf(const PrinterCaps& caps, const DEVMODEW& dm);
const BinInfo& BinOf(const PrinterCaps& caps, const DEVMODEW& dm);

// What DocumentPropertiesW shows for DM_IN_PROMPT: the printer's properties dialog, which
// edits the device mode in place; true for OK. The UI services install it; without it the
// prompt is answered as cancelled.
using PropertiesPrompt = std::function<bool(const std::wstring& printer, const PrinterCaps& caps, DEVMODEW& dm)>;
void SetPropertiesPrompt(PropertiesPrompt prompt);

}  // namespace qn::os::spool

// --- the spooler calls of the print dialogs ------------------------------------------------

constexpr DWORD DM_UPDATE = 1;
constexpr DWORD DM_COPY = 2;
constexpr DWORD DM_PROMPT = 4;
constexpr DWORD DM_MODIFY = 8;
constexpr DWORD DM_OUT_BUFFER = DM_COPY;
constexpr DWORD DM_IN_PROMPT = DM_PROMPT;
constexpr DWORD DM_IN_BUFFER = DM_MODIFY;

constexpr WORD DC_PAPERS = 2;
constexpr WORD DC_PAPERSIZE = 3;
constexpr WORD DC_BINS = 6;
constexpr WORD DC_COPIES = 18;
constexpr WORD DC_BINNAMES = 12;
constexpr WORD DC_PAPERNAMES = 16;
constexpr int kPaperNameChars = 64;  // DC_PAPERNAMES: characters a name
constexpr int kBinNameChars = 24;    // DC_BINNAMES

constexpr SHORT DMBIN_UPPER = 1;
constexpr SHORT DMBIN_LOWER = 2;
constexpr SHORT DMBIN_MANUAL = 4;
constexpr SHORT DMBIN_AUTO = 7;
constexpr SHORT DMBIN_USER = 256;

// Opens a printer by name (scripted or system); FALSE for an unknown one. The handle is
// checked on every call and must be closed.
BOOL OpenPrinterW(const wchar_t* name, HANDLE* printer, void* defaults);
BOOL ClosePrinter(HANDLE printer);

// out null and mode 0: the size of the printer's device mode. Otherwise the device mode
// of the printer, with the fields of `in` (DM_IN_BUFFER, by its dmFields) merged over its
// defaults, then the properties prompt (DM_IN_PROMPT), written to `out` (DM_OUT_BUFFER).
// IDOK, IDCANCEL (the prompt cancelled; `out` is not written), or -1 (bad handle).
LONG DocumentPropertiesW(HWND window, HANDLE printer, const wchar_t* device, DEVMODEW* out, const DEVMODEW* in,
                         DWORD mode);

// The printer's papers (DC_PAPERS: WORD numbers; DC_PAPERNAMES: 64-character names;
// DC_PAPERSIZE: POINT sizes in tenths of a mm), bins (DC_BINS: WORD numbers; DC_BINNAMES:
// 24-character names) or most copies (DC_COPIES). Returns the count (output may be null
// to ask for it), or (DWORD)-1 for an unknown printer or capability.
DWORD DeviceCapabilitiesW(const wchar_t* device, const wchar_t* port, WORD capability, wchar_t* output,
                          const DEVMODEW* devMode);
