// PDF insert of a 100-page file: the insert command (created through the module's
// DllGetClassObject, run by the framework's host runner) opens the file, shows its dialog
// with a thumbnail of every page (each row chosen in turn, as a user scrolling through the
// list makes the list ask for its images), then places page 1 at a typed point.
// Beside it, in the same run, Poppler's own open of the same file and render of the same
// 100 pages at the thumbnails' size with its Splash device (counter poppler_ms);
// insert_ms is the command's time, ratio the two's quotient (the target is 1.3 at most).
// The undo after each run is not timed.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <dlfcn.h>

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashTypes.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "module/class_ids.h"
#include "pdf/pdf_rules.h"
#include "qn/cmdkernel/host.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/pdf.h"
#include "qn/kernel/walk.h"
#include "qn/ui/service.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
constexpr int kPages = 100;

GetClassObjectFn ModuleEntry() {
    static GetClassObjectFn fn = [] {
        const char* env = std::getenv("QN_MODULE");
        std::string path = env && *env ? env : QN_BINARY_DIR "/lib/liborvandel.so";
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        return h ? reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject")) : nullptr;
    }();
    return fn;
}

// 100 A4 pages, each with some lines and a filled disc, so that a page has content.
std::filesystem::path MakePdf() {
    auto path = std::filesystem::temp_directory_path() / "qn_pdf_insert_bench.pdf";
    const double w = 595, h = 842;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), w, h);
    cairo_t* cr = cairo_create(surface);
    for (int p = 0; p < kPages; ++p) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 1);
        for (int i = 0; i < 40; ++i) {
            cairo_move_to(cr, 20 + i * 13, 20);
            cairo_line_to(cr, w - 20, h - 20 - i * 19);
        }
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
        cairo_arc(cr, w / 2, h / 2, w / 4, 0, 6.283);
        cairo_fill(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return path;
}

struct Drawing {
    Drawing() {
        qn::kernel::GetServer(&server);
        server->CreateDocument(nullptr, &doc);
        server->SetActiveDocument(doc);
        doc->GetSession(&session);
        session->GetOperationStack(&stack);
        ComPtr<IQnDataBase> base;
        doc->GetDataBase(&base);
        db = QueryTo<IQnDbDraft>(base.Get());
        host = std::make_unique<qn::cmd::Host>(doc);
        ui = qn::ui::Service::Get().UseScript();
        host->RegisterCommand(qn::pdf::kPdfInsertKey, CLSID_QnPDFInsert, {}, {}, [](IQnCommand** out) {
            ComPtr<IClassFactory> f;
            HRESULT hr = ModuleEntry()(CLSID_QnPDFInsert, IID_IClassFactory, f.ReleaseAndGetVoid());
            if (FAILED(hr)) return hr;
            return f->CreateInstance(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out));
        });
    }
    ~Drawing() {
        host.reset();
        ui.reset();
        qn::ui::Service::Get().Reset();
        db.Reset();
        stack.Reset();
        session.Reset();
        doc.Reset();
        server.Reset();
        qn::kernel::ResetServer();
    }
    // Inserts page 1 after every thumbnail was asked for; true when it was placed.
    bool Run(const std::filesystem::path& file) {
        using qn::ui::DialogAction;
        std::vector<DialogAction> a = {{DialogAction::Check, qn::pdf::kIdcPointOnScreen, {}, 0}};
        for (int i = 0; i < kPages; ++i) a.push_back({DialogAction::ChooseRow, qn::pdf::kIdcPageList, {}, i});
        a.push_back({DialogAction::ChooseRow, qn::pdf::kIdcPageList, {}, 0});
        a.push_back({DialogAction::Press, IDOK, {}, 0});
        ui->Push(qn::ui::ScriptedAnswer::File(qn::FromUtf8(file.string())));
        ui->Push(qn::ui::ScriptedAnswer::DialogRun(qn::pdf::kDlgInsert, a));
        host->Run(qn::pdf::kPdfInsertKey);
        host->Finish();
        ComPtr<IQnDbObjMgr> pdfs;
        db->GetPdfDefMgr(&pdfs);
        LONG live = 0;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(pdfs, QNSTATUS_LIVE)) live += o ? 1 : 0;
        return live == 1;
    }
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnSession> session;
    ComPtr<IQnOperationStack> stack;
    ComPtr<IQnDbDraft> db;
    std::unique_ptr<qn::cmd::Host> host;
    std::shared_ptr<qn::ui::ScriptedDriver> ui;
};

// Poppler alone: open, and every page rendered at side × side on white paper.
int PopplerRender(const std::filesystem::path& file, int side) {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    PDFDoc doc(std::make_unique<GooString>(file.string()));
    if (!doc.isOk()) return 0;
    SplashColor white = {255, 255, 255};
    SplashOutputDev out(splashModeRGB8, 4, false, white, true);
    out.startDoc(&doc);
    int rendered = 0;
    for (int p = 1; p <= doc.getNumPages(); ++p) {
        const double h = side * 72.0 / doc.getPageCropWidth(p), v = side * 72.0 / doc.getPageCropHeight(p);
        doc.displayPageSlice(&out, p, h, v, 0, false, true, false, 0, 0, side, side);
        rendered += out.getBitmap() != nullptr;
    }
    return rendered;
}

void BM_PdfInsert100Pages(benchmark::State& state) {
    if (!ModuleEntry()) {
        state.SkipWithError("module not loaded");
        return;
    }
    const auto file = MakePdf();
    const int side = qn::pdf::LayoutThumbnails(qn::pdf::kPageListWidth, qn::pdf::kPageListHeight, kPages,
                                               qn::pdf::kThumbnailSpacing, qn::pdf::kScrollBarWidth)
                         .imageSide;
    Drawing d;
    // One untimed run: the command must really place the page.
    if (!d.Run(file)) {
        state.SkipWithError("the command did not place the page");
        return;
    }
    d.stack->Undo();
    double ours = 0, raw = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(d.Run(file));
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(PopplerRender(file, side));
        auto t2 = Clock::now();
        ours += Ms(t0, t1), raw += Ms(t1, t2);
        state.PauseTiming();
        d.stack->Undo();
        state.ResumeTiming();
    }
    state.counters["insert_ms"] = ours / state.iterations();
    state.counters["poppler_ms"] = raw / state.iterations();
    state.counters["ratio"] = raw > 0 ? ours / raw : 0;
}
BENCHMARK(BM_PdfInsert100Pages)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
