// Display quality on a large image: an 8000 × 8000 PNG at 300 dpi, loaded and placed at a
// quarter of its size; the display-quality command (created through the module's
// DllGetClassObject, run by the framework's host runner, the placement given to its
// selection service) resamples the definition to 2000 × 2000 pixels inside its undo step.
// Beside it, in the same run, libvips' own load of the same file, resize by a quarter and
// copy out (counter vips_ms); quality_ms is the command's time, ratio the two's quotient
// (the target is 1.2 at most). The undo after each run is not timed.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <vips/vips8>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "module/class_ids.h"
#include "qn/cmdkernel/host.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/image.h"
#include "qn/kernel/kernel.h"
#include "qn/os/image.h"
#include "qn/ui/service.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

GetClassObjectFn ModuleEntry() {
    static GetClassObjectFn fn = [] {
        const char* env = std::getenv("QN_MODULE");
        std::string path = env && *env ? env : QN_BINARY_DIR "/lib/liborvandel.so";
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        return h ? reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject")) : nullptr;
    }();
    return fn;
}

// The image: a gradient with some noise, so that the PNG does not compress to nothing.
std::filesystem::path MakeImage(int side) {
    auto path = std::filesystem::temp_directory_path() / ("qn_quality_bench_" + std::to_string(side) + ".png");
    if (std::filesystem::exists(path)) return path;
    qn::os::RasterImage r;
    r.width = r.height = side;
    r.layout = qn::os::PixelLayout::Rgb8;
    r.stride = static_cast<std::size_t>(side) * 3;
    r.pixels.resize(r.stride * side);
    std::uint32_t noise = 7;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = &r.pixels[r.stride * y + static_cast<std::size_t>(x) * 3];
            noise = noise * 1664525u + 1013904223u;
            p[0] = static_cast<std::uint8_t>(x * 255 / side), p[1] = static_cast<std::uint8_t>(y * 255 / side);
            p[2] = static_cast<std::uint8_t>(noise >> 24);
        }
    qn::os::EncodeRequest rq;
    rq.resolution = qn::os::ImageResolution{300, 300};
    qn::os::EncodeImageFile(r, rq, path.string());
    return path;
}

struct Drawing {
    explicit Drawing(const std::filesystem::path& file, int side) {
        qn::kernel::GetServer(&server);
        server->CreateDocument(nullptr, &doc);
        server->SetActiveDocument(doc);
        doc->GetSession(&session);
        session->GetOperationStack(&stack);
        ComPtr<IQnDataBase> base;
        doc->GetDataBase(&base);
        auto db = QueryTo<IQnDbDraft>(base.Get());
        auto list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> u;
        list->CreateDbObject(DbKindImageDefinition, nullptr, &u);
        def = QueryTo<IQnDbImage>(u.Get());
        def->put_Path(qn::Bstr(qn::FromUtf8(file.string())).Get());
        def->SetName(qn::Bstr(L"large").Get());
        loaded = SUCCEEDED(def->LoadImage());
        u = nullptr;
        list->CreateDbObject(DbKindImageReference, nullptr, &u);
        ref = QueryTo<IQnDbImageRef>(u.Get());
        ref->SetImageDefinition(def);
        const double quarter = side / 300.0 * 25.4 / 4;   // the natural size's quarter, in mm
        ref->SetFrameCorners(0, -quarter, 0, 0, quarter, 0);
        ComPtr<IQnDbObjMgr> images;
        db->GetImageDefMgr(&images);
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        t->Begin(0);
        u = nullptr;
        list->CreateDbObject(DbKindOptAdd, nullptr, &u);
        auto add = QueryTo<IQnDbOptAdd>(u.Get());
        add->put_DataBase(db);
        add->SetContainer(images);
        add->SetObject(QueryTo<IQnDbObject>(def.Get()));
        t->AddOperation(add, 0);
        t->AddDbObject(QueryTo<IQnDbObject>(ref.Get()), 0, -1);
        t->Commit(0);
        stack->Clear();
        host = std::make_unique<qn::cmd::Host>(doc);
        ui = qn::ui::Service::Get().UseScript();
        host->RegisterCommand(L"QN_DFT_ImageQuality", CLSID_QnChangeImageQuality, {}, {}, [](IQnCommand** out) {
            ComPtr<IClassFactory> f;
            HRESULT hr = ModuleEntry()(CLSID_QnChangeImageQuality, IID_IClassFactory, f.ReleaseAndGetVoid());
            if (FAILED(hr)) return hr;
            return f->CreateInstance(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out));
        });
    }
    ~Drawing() {
        host.reset();
        ui.reset();
        qn::ui::Service::Get().Reset();
        ref.Reset();
        def.Reset();
        stack.Reset();
        session.Reset();
        doc.Reset();
        server.Reset();
        qn::kernel::ResetServer();
    }
    // Runs the command on the placement; true when it resampled.
    bool Run() {
        host->Run(L"QN_DFT_ImageQuality");
        host->Feed(qn::cmd::Input::Objects({QueryTo<IQnDbObject>(ref.Get())}));
        host->Finish();
        LONG x = 0, y = 0;
        def->GetRasterWidth(&x);
        def->GetRasterHeight(&y);
        return x == width / 4 && y == width / 4;
    }
    int width = 0;
    bool loaded = false;
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnSession> session;
    ComPtr<IQnOperationStack> stack;
    ComPtr<IQnDbImage> def;
    ComPtr<IQnDbImageRef> ref;
    std::unique_ptr<qn::cmd::Host> host;
    std::shared_ptr<qn::ui::ScriptedDriver> ui;
};

void BM_ImageQualityCommand(benchmark::State& state) {
    if (!ModuleEntry()) {
        state.SkipWithError("module not loaded");
        return;
    }
    const int side = static_cast<int>(state.range(0));
    const auto file = MakeImage(side);
    Drawing d(file, side);
    d.width = side;
    if (!d.loaded) {
        state.SkipWithError("the image does not load");
        return;
    }
    // One untimed run: the command must really resample, or the figures would time nothing.
    if (!d.Run()) {
        state.SkipWithError("the command did not resample the image");
        return;
    }
    d.stack->Undo();
    double ours = 0, raw = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(d.Run());
        auto t1 = Clock::now();
        vips::VImage im = vips::VImage::new_from_file(file.string().c_str(),
                                                      vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        im = im.resize(0.25);
        std::size_t n = 0;
        void* p = im.write_to_memory(&n);
        benchmark::DoNotOptimize(p);
        g_free(p);
        auto t2 = Clock::now();
        ours += Ms(t0, t1), raw += Ms(t1, t2);
        state.PauseTiming();
        d.stack->Undo();
        state.ResumeTiming();
    }
    state.counters["quality_ms"] = ours / state.iterations();
    state.counters["vips_ms"] = raw / state.iterations();
    state.counters["ratio"] = raw > 0 ? ours / raw : 0;
}
BENCHMARK(BM_ImageQualityCommand)->Arg(8000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
