// Running the module's commands: "run" creates and starts a command through the command
// framework's host driver; the input lines feed the innermost running service.
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "qn/comapi.h"
#include "session/commands.h"
#include "session/hresult.h"
#include "session/session.h"
#include "qn/cmdkernel/host.h"

namespace qn::host {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

class FrameworkRunner : public CommandRunner {
public:
    explicit FrameworkRunner(Session& s) : s_(s) {}
    ~FrameworkRunner() override { Finish(); }

    void Register(const Statement& st) override {
        std::string key, cls, caption;
        for (const auto& a : st.args) {
            if (a.key == "caption") caption = a.value;
            else if (!a.key.empty()) s_.Fail(st, fmt::format("unknown option \"{}=\"", a.key));
            else if (key.empty()) key = a.value;
            else if (cls.empty()) cls = a.value;
            else s_.Fail(st, "command KEY CLASS [caption=TEXT]");
        }
        if (cls.empty()) s_.Fail(st, "command KEY CLASS [caption=TEXT]");
        auto entry = s_.Module(st);
        Account acc;
        acc.key = qn::FromUtf8(key);
        acc.caption = qn::FromUtf8(caption);
        std::wstring wcls = qn::FromUtf8(cls);
        if (!cls.empty() && cls[0] == '{') {
            if (!qn::ParseGuid(wcls, &acc.clsid)) s_.Fail(st, fmt::format("\"{}\" is not a class id", cls));
        } else {
            if (FAILED(CLSIDFromProgID(wcls.c_str(), &acc.clsid)))
                s_.Fail(st, fmt::format("no class has the ProgID \"{}\"", cls));
            acc.progid = wcls;
        }
        acc.entry = entry;
        accounts_.push_back(acc);
        if (host_) Apply(st, acc);
    }

    void Run(const Statement& st) override {
        s_.Module(st);
        Ensure(st);
        std::string name;
        qn::cmd::InitParams params;
        for (const auto& a : st.args) {
            if (a.key.empty()) {
                if (!name.empty()) s_.Fail(st, "run COMMAND [s=TEXT] [w=N] [l=N]");
                name = a.value;
            } else if (a.key == "s") {
                params.s = qn::FromUtf8(a.value);
                params.sNull = false;
            } else if (a.key == "w") {
                params.w = static_cast<WPARAM>(ParseInteger(a.value));
            } else if (a.key == "l") {
                params.l = static_cast<LPARAM>(ParseInteger(a.value));
            } else {
                s_.Fail(st, fmt::format("unknown option \"{}=\"", a.key));
            }
        }
        if (name.empty()) s_.Fail(st, "run COMMAND [s=TEXT] [w=N] [l=N]");
        if (Running()) s_.Fail(st, "a command is running already; end it first (esc)");
        if (host_->Command()) host_->Finish();
        HRESULT hr = host_->Run(qn::FromUtf8(name), params);
        if (FAILED(hr))
            s_.Fail(st, fmt::format("cannot run \"{}\" ({})", name, DescribeHresult(hr)));
        AfterStep(st);
    }

    void Input(const Statement& st) override {
        if (!host_ || !host_->Running()) s_.Fail(st, "no command is running to take the input");
        qn::cmd::Input in;
        const auto& a = st.args;
        for (const auto& arg : a)
            if (!arg.key.empty()) s_.Fail(st, fmt::format("unknown option \"{}=\"", arg.key));
        auto need = [&](std::size_t n, const char* form) {
            if (a.size() != n) s_.Fail(st, form);
        };
        const std::string& v = st.verb;
        if (v == "point") {
            need(1, "point X,Y[,Z]");
            auto p = ParsePoint(a[0].value);
            in = qn::cmd::Input::At(p.x, p.y, p.z);
        } else if (v == "pick") {
            need(1, "pick NAME or pick X,Y");
            if (LooksLikePoint(a[0].value)) {
                auto p = ParsePoint(a[0].value);
                in = qn::cmd::Input::PickPoint(p.x, p.y);
            } else {
                in = qn::cmd::Input::Pick(s_.Named(st, a[0].value));
            }
        } else if (v == "selection") {
            if (a.empty()) s_.Fail(st, "selection NAME ...");
            std::vector<ComPtr<IQnDbObject>> objs;
            for (const auto& arg : a) objs.emplace_back(s_.Named(st, arg.value));
            in = qn::cmd::Input::Objects(std::move(objs));
        } else if (v == "angle") {
            need(1, "angle DEG");
            in = qn::cmd::Input::AngleValue(ParseNumber(a[0].value) * kRad);
        } else if (v == "length") {
            need(1, "length L");
            in = qn::cmd::Input::LengthValue(ParseNumber(a[0].value));
        } else if (v == "option") {
            need(2, "option ID VALUE or option ID \"TEXT\"");
            auto id = ParseIdName(a[0].value);
            if (!id || *id < 0 || *id > 0xFFFFFFFFll) s_.Fail(st, fmt::format("\"{}\" is not an option id", a[0].value));
            in = a[1].quoted ? qn::cmd::Input::ChooseText(static_cast<UINT>(*id), qn::FromUtf8(a[1].value))
                             : qn::cmd::Input::Choose(static_cast<UINT>(*id), ParseNumber(a[1].value));
        } else if (v == "type") {
            need(1, "type \"TEXT\"");
            in.kind = qn::cmd::Input::Text;
            in.text = qn::FromUtf8(a[0].value);
        } else if (v == "enter") {
            need(0, "enter");
            in.kind = qn::cmd::Input::Enter;
        } else if (v == "esc") {
            need(0, "esc");
            in = qn::cmd::Input::Escape();
        } else if (v == "interrupt") {
            need(0, "interrupt");
            in = qn::cmd::Input::Interruption();
        } else {
            s_.Fail(st, "not an input item");
        }
        std::wstring error;
        HRESULT hr = host_->Feed(in, &error);
        if (FAILED(hr)) {
            std::string why = qn::ToUtf8(error);
            if (why.empty()) why = fmt::format("the running service cannot take it ({})", DescribeHresult(hr));
            s_.Fail(st, why);
        }
        AfterStep(st);
    }

    bool Running() const override { return host_ && host_->Running(); }

    LONG LastEndState() const override { return lastEnd_; }

    void Finish() override {
        if (!host_) return;
        host_->Finish();
        host_.reset();
    }

private:
    struct Account {
        std::wstring key, caption, progid;
        CLSID clsid{};
        ClassObjectEntry entry = nullptr;
    };

    void Ensure(const Statement& st) {
        if (host_ && host_->Document() == s_.Document()) return;
        Finish();
        host_ = std::make_unique<qn::cmd::Host>(s_.Document());
        for (const auto& a : accounts_) Apply(st, a);
    }

    void Apply(const Statement& st, const Account& a) {
        auto entry = a.entry;
        CLSID clsid = a.clsid;
        // The object is made through the module's own entry point, as the host does.
        auto factory = [entry, clsid](IQnCommand** out) -> HRESULT {
            ComPtr<IClassFactory> cf;
            HRESULT hr = entry(clsid, IID_IClassFactory, cf.ReleaseAndGetVoid());
            if (FAILED(hr)) return hr;
            return cf->CreateInstance(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out));
        };
        HRESULT hr = host_->RegisterCommand(a.key, a.clsid, a.progid, a.caption, factory);
        if (FAILED(hr))
            s_.Fail(st, fmt::format("the host refuses the command key ({})", DescribeHresult(hr)));
    }

    // A command that ended is terminated; commands it asked for (message 2049) start.
    void AfterStep(const Statement& st) {
        for (int guard = 0; guard < 64; ++guard) {
            if (host_->Running()) return;
            lastEnd_ = host_->LastExecuteState();
            host_->Finish();
            if (host_->PendingRuns().empty()) return;
            HRESULT hr = host_->RunPending();
            if (FAILED(hr))
                s_.Fail(st, fmt::format("a command asked for by message 2049 cannot run ({})", DescribeHresult(hr)));
        }
        s_.Fail(st, "commands keep starting each other (more than 64 in a row)");
    }

    Session& s_;
    std::vector<Account> accounts_;
    std::unique_ptr<qn::cmd::Host> host_;
    LONG lastEnd_ = QNEXESTATE_NOTSTART;
};

}  // namespace

std::unique_ptr<CommandRunner> MakeCommandRunner(Session& session) {
    return std::make_unique<FrameworkRunner>(session);
}

}  // namespace qn::host
