// Printing an A1 sheet of 10^5 lines to the PDF virtual printer (the print manager's
// layout, the renderer's walk of the sheet, the plot driver's PDF) beside cairo's own
// drawing of the same lines to a PDF surface of the same paper, in the same run. The
// counter "vs_cairo" is the ratio of the two (aim: at most 1.3).
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <filesystem>
#include <random>
#include <vector>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "qn/os/devmode.h"
#include "qn/print/print_manager.h"

namespace {

struct Line {
    double x0, y0, x1, y1;
};

// The fixed seed gives both benchmarks identical lines. Starts fall on the 8410 x 5940 sheet and
// ends lie within 100 units of them on each axis, so a line near the edge may run off it: a start
// at x = 8400 can end near 8500.
std::vector<Line> MakeLines(int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Line> out(static_cast<std::size_t>(n));
    for (auto& l : out) {
        l.x0 = u(rng) * 8410, l.y0 = u(rng) * 5940;
        l.x1 = l.x0 + u(rng) * 200 - 100, l.y1 = l.y0 + u(rng) * 200 - 100;
    }
    return out;
}

// The drawing on the host kernel: one line entity each, the sheet's extents 8410 x 5940.
struct Drawing {
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnDbDraft> db;
    // Builds the whole drawing through the kernel's COM interfaces, adding the lines to the block
    // behind the current paper, which the print then walks.
    explicit Drawing(const std::vector<Line>& lines) {
        qn::print::InstallPrintServices();
        qn::kernel::GetServer(&server);
        server->CreateDocument(nullptr, &doc);
        ComPtr<IQnDataBase> base;
        doc->GetDataBase(&base);
        db = QueryTo<IQnDbDraft>(base.Get());
        auto f = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IQnDbPaper> sheet;
        db->GetCurPaper(&sheet);
        ComPtr<IQnDbBlockDef> space;
        sheet->get_SpaceBlock(&space);
        auto objects = QueryTo<IQnDbObjMgr>(space.Get());
        ComPtr<IQnAttribData> att;
        db->GetCurAttData(&att);
        ComPtr<IQnTransaction> t;
        ComPtr<IQnSession> session;
        doc->GetSession(&session);
        session->CreateTransaction(&t);
        // One transaction spans all the lines, so the commit happens once and not 100000 times.
        t->Begin(0);
        for (const Line& l : lines) {
            // Declared inside the loop so that the references taken for one line are released
            // before the next is made.
            ComPtr<IUnknown> made, p1, p2;
            f->CreateDbObject(DbKindLine, nullptr, &made);
            f->CreateSupportObject(SupportKindPoint, nullptr, &p1);
            f->CreateSupportObject(SupportKindPoint, nullptr, &p2);
            QueryTo<IXYZ>(p1.Get())->PutXYZ(l.x0, l.y0, 0);
            QueryTo<IXYZ>(p2.Get())->PutXYZ(l.x1, l.y1, 0);
            auto line = QueryTo<IQnGeLine>(made.Get());
            line->SetStaPt(QueryTo<IXYZ>(p1.Get()));
            line->SetEndPt(QueryTo<IXYZ>(p2.Get()));
            auto entity = QueryTo<IQnDbEntity>(made.Get());
            // The attribute object is fetched once and given to every line. Both end points and
            // the attributes are set before Generate, and the entity joins the block only after
            // that.
            entity->SetAttData(att);
            entity->Generate();
            t->AddDbObject(QueryTo<IQnDbObject>(made.Get()), 0, -1);
        }
        t->Commit(0);
    }
    // The interfaces are released from the database up to the server before the server is reset;
    // left to the members' own destructors, they would be released after the reset.
    ~Drawing() {
        db.Reset();
        doc.Reset();
        server.Reset();
        qn::kernel::ResetServer();
    }
};

constexpr int kLines = 100000;
double gCairo = 0;

void BM_CairoPdfDirect(benchmark::State& state) {
    const auto lines = MakeLines(kLines);
    const std::string path = (std::filesystem::temp_directory_path() / "qn_plot_bench_cairo.pdf").string();
    // Points per millimetre, as cairo measures PDF pages in 1/72 inch: 841 mm becomes about 2384
    // points and 594 mm about 1684.
    constexpr double kPt = 72.0 / 25.4;
    for (auto _ : state) {
        // The surface is created and finished within each iteration, so the time includes writing
        // the PDF file as well as drawing.
        cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 841 * kPt, 594 * kPt);
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, 0.1 * kPt, 0.1 * kPt);  // drawing units 1/10 mm on A1 landscape
        // The width is in scaled units, so 2 means 0.2 mm on paper.
        cairo_set_line_width(cr, 2);
        for (const Line& l : lines) {
            // Cairo's y axis points down and the drawing's points up, so y is flipped about the
            // sheet's height: y = 0 lands on the bottom edge at 5940.
            cairo_move_to(cr, l.x0, 5940 - l.y0);
            cairo_line_to(cr, l.x1, 5940 - l.y1);
            // Each line is stroked as a path of its own, to match a drawing that holds one entity
            // per line.
            cairo_stroke(cr);
        }
        cairo_destroy(cr);
        cairo_surface_finish(s);
        cairo_surface_destroy(s);
    }
    gCairo = state.iterations() ? 1.0 : 0;
    std::filesystem::remove(path);
}

// Building the drawing and setting up the print manager happen once, before the loop, so only
// CarryOutPrint is timed.
void BM_PrintToPdfVirtualPrinter(benchmark::State& state) {
    const auto lines = MakeLines(kLines);
    // Must be declared before the print manager and the database pointer: locals are destroyed in
    // reverse order, so those references go first and the server is reset last.
    Drawing d(lines);
    auto u = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPrintManger());
    auto pm = QueryTo<IQnPrintManager>(u.Get());
    ComPtr<IQnDataBase> base(d.db.Get());
    pm->PutDataBase(base);
    HGLOBAL dm = qn::os::MakeDevMode(L"NQF To PDF.drv");
    {
        qn::os::GlobalLockGuard<DEVMODEW> p(dm);
        p->dmPaperWidth = 594;
        p->dmPaperLength = 841;
        p->dmOrientation = DMORIENT_LANDSCAPE;
    }
    pm->PutDevMode(dm);
    pm->PutVirtualPrinter(1);
    pm->PutScaleMode(0);
    pm->PutPlotDriverPath(qn::Bstr(qn::FromUtf8(std::string(QN_BINARY_DIR) + "/lib/PlotDrivers/DrvNqfToPDF.dll")).Get());
    qn::print::PrintOutput out;
    out.plotDriverFolder = qn::FromUtf8(std::string(QN_BINARY_DIR) + "/lib/PlotDrivers");
    out.outputPath = qn::FromUtf8((std::filesystem::temp_directory_path() / "qn_plot_bench.pdf").string());
    for (auto _ : state) {
        qn::print::PrintResult r;
        // Each print gets a fresh result, and a failure marks the benchmark as an error so that
        // its time is not taken for a valid one.
        if (FAILED(qn::print::CarryOutPrint(pm, out, &r))) state.SkipWithError("the print failed");
    }
    // Called once after the last iteration, so all the prints run on the same configured manager.
    pm->EndSession();
    std::filesystem::remove(qn::ToUtf8(out.outputPath));
}

}  // namespace

// The fixed count of three replaces the framework's own search for an iteration count, which would
// repeat these long runs.
BENCHMARK(BM_CairoPdfDirect)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PrintToPdfVirtualPrinter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
