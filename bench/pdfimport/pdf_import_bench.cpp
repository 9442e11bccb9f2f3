// The import engine on a generated A1 page (841 x 594 mm) of 2 x 10^5 line segments,
// 2 x 10^4 arcs and 2 x 10^3 strings (the argument scales all three: 1/4, 1/2 and the whole
// page, so the times show how the conversion grows with the page), converted into the
// objects of a drafting database. Beside it, in the same run, `pdftocairo -svg` of the
// same page as a process (counter svg_ms); convert_ms is the engine's time and ratio the
// two's quotient (the target is 2 at most).
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "framework/kernel_objects.h"
#include "pdfimport/pdf_import_engine.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"

// Known leaks of the libraries: fontconfig's caches (cairo's text).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

std::string PagePath(int part) { return "/tmp/qn_pdfimport_bench_" + std::to_string(part) + ".pdf"; }

// The page at 1/part of the full counts.
void WritePage(int part) {
    const double w = 841 / 25.4 * 72, h = 594 / 25.4 * 72;
    cairo_surface_t* s = cairo_pdf_surface_create(PagePath(part).c_str(), w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_line_width(cr, 0.3);
    const int segments = 200000 / part, arcs = 20000 / part, strings = 2000 / part;
    for (int i = 0; i < segments; ++i) {
        const double x = std::fmod(i * 7.31, w - 20), y = std::fmod(i * 3.17, h - 20);
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + 10, y + 5);
        if (i % 100 == 99) cairo_stroke(cr);
    }
    cairo_stroke(cr);
    for (int i = 0; i < arcs; ++i) {
        const double x = std::fmod(i * 11.3, w - 40) + 20, y = std::fmod(i * 5.9, h - 40) + 20;
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, 8, 0, 1.5);
        if (i % 100 == 99) cairo_stroke(cr);
    }
    cairo_stroke(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 8);
    for (int i = 0; i < strings; ++i) {
        cairo_move_to(cr, std::fmod(i * 37.1, w - 100), std::fmod(i * 13.7, h - 20) + 10);
        cairo_show_text(cr, "Part 12-345");
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

void BM_ImportPage(benchmark::State& state) {
    const int part = static_cast<int>(state.range(0));
    WritePage(part);
    ComPtr<IQnDbDraft> db;
    if (FAILED(CreateDbDraft(&db))) {
        state.SkipWithError("no drafting database");
        return;
    }
    db->Init();
    double convert = 0, svg = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ComPtr<IUnknown> unk;
        qn::pdfimport::CreatePdfImportEngine(CLSID_QnPdfImportEngine, &unk);
        auto e = QueryTo<IQnPdfImportEngine>(unk.Get());
        e->put_FilePath(qn::Bstr(qn::FromUtf8(PagePath(part))).Get());
        e->put_TargetDatabase(db);
        e->put_Page(0);
        LONG ready = 0;
        e->Convert(&ready);
        const auto t1 = Clock::now();
        if (!ready) state.SkipWithError("the page did not convert");
        const std::string cmd = "pdftocairo -svg -f 1 -l 1 " + PagePath(part) + " /tmp/qn_pdfimport_bench.svg";
        const auto t2 = Clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("pdftocairo failed");
        const auto t3 = Clock::now();
        convert += Ms(t0, t1);
        svg += Ms(t2, t3);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["convert_ms"] = convert / n;
    state.counters["svg_ms"] = svg / n;
    state.counters["ratio"] = svg > 0 ? convert / svg : 0;
    db.Reset();
    qn::kernel::ResetServer();
}
BENCHMARK(BM_ImportPage)->Arg(4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
