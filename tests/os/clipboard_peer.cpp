// A second process for the clipboard tests: puts content on the clipboard of
// QN_CLIPBOARD_DIR, reads it back, registers names, or stops in the middle of a write.
//
//   put-text TEXT                 CF_TEXT and CF_UNICODETEXT (TEXT is UTF-8)
//   put-bitmap W H SEED           CF_BITMAP with the test pattern
//   put-storage NAME PAYLOAD      a storage under format NAME: stream "Contents" = PAYLOAD,
//                                 storage "Sub" with stream "Data" = PAYLOAD reversed
//   read                          prints each format, one a line (see PrintContent)
//   register NAME...              prints the number of each name
//   hold                          opens the clipboard, says "open", closes at end of input
//   stop-mid-write TEXT           empties, sets CF_TEXT, then starts a 4 MiB format from a
//                                 stream that says "mid" halfway and waits to be killed
//   cycle N                       N changes, each "A" and "B" formats holding "gen K"
// Prints "ok" last when the command worked; exits 1 otherwise.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clipboard_pattern.h"
#include "qn/comapi.h"
#include "qn/os/clipboard.h"
#include "qn/os/storage.h"

using namespace qn::os;

namespace {

// A stream that gives `total` bytes, announces the half and then waits for its end.
struct StallingStream : IStream {
    std::uint64_t total, given = 0;
    bool announced = false;
    explicit StallingStream(std::uint64_t n) : total(n) {}
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        if (given >= total / 2 && !announced) {
            announced = true;
            std::printf("mid\n");
            std::fflush(stdout);
            for (;;) ::pause();
        }
        ULONG n = static_cast<ULONG>(std::min<std::uint64_t>(cb, total - given));
        std::memset(pv, 'x', n);
        given += n;
        if (read) *read = n;
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
    HRESULT GetSize(ULARGE_INTEGER*) override { return E_NOTIMPL; }
};

bool Check(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return true;
    std::printf("failed %s 0x%08x\n", what, static_cast<unsigned>(hr));
    return false;
}

std::string StreamText(IStorage* stg, const wchar_t* name) {
    ComPtr<IStream> s;
    if (FAILED(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s))) return "(none)";
    std::vector<std::uint8_t> b;
    if (FAILED(ReadWholeStream(s, &b))) return "(bad)";
    return std::string(b.begin(), b.end());
}

// One line a format: "<number> <name or -> <medium> <content>", content by medium: text
// as it is, Unicode text in UTF-8, a bitmap "WxH pattern=<seed or bad>", files joined
// with "|", a storage "Contents=<text> Sub/Data=<text>".
bool PrintContent() {
    ClipboardContent c;
    if (!Check(ReadClipboard(&c), "read")) return false;
    std::printf("generation %llu owner %u\n", static_cast<unsigned long long>(c.Generation()), c.Owner().processId);
    for (UINT f : c.Formats()) {
        std::wstring name = L"-";
        ClipboardFormatName(f, &name);
        ClipMedium m{};
        c.Medium(f, &m);
        std::string line = std::to_string(f) + " " + qn::ToUtf8(name) + " " + std::to_string(static_cast<int>(m)) + " ";
        switch (m) {
            case ClipMedium::Text: {
                std::string t;
                if (!Check(c.GetText(f, &t), "text")) return false;
                line += t;
                break;
            }
            case ClipMedium::UnicodeText: {
                std::wstring t;
                if (!Check(c.GetUnicodeText(f, &t), "unicode")) return false;
                line += qn::ToUtf8(t);
                break;
            }
            case ClipMedium::Bitmap: {
                ClipBitmap b;
                if (!Check(c.GetBitmap(f, &b), "bitmap")) return false;
                int seed = qn::testing::PatternSeed(b);
                line += std::to_string(b.width) + "x" + std::to_string(b.height) + " pattern=" +
                        (seed < 0 ? std::string("bad") : std::to_string(seed));
                break;
            }
            case ClipMedium::FileList: {
                std::vector<std::wstring> files;
                if (!Check(c.GetFileList(f, &files), "files")) return false;
                for (std::size_t i = 0; i < files.size(); ++i) line += (i ? "|" : "") + qn::ToUtf8(files[i]);
                break;
            }
            case ClipMedium::Storage: {
                ComPtr<IStorage> stg;
                if (!Check(c.GetStorage(f, &stg), "storage")) return false;
                ComPtr<IStorage> sub;
                std::string subText = "(none)";
                if (SUCCEEDED(stg->OpenStorage(L"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub)))
                    subText = StreamText(sub, L"Data");
                line += "Contents=" + StreamText(stg, L"Contents") + " Sub/Data=" + subText;
                break;
            }
            default: {
                std::vector<std::uint8_t> b;
                if (!Check(c.GetBytes(f, &b), "bytes")) return false;
                line += std::string(b.begin(), b.end());
            }
        }
        std::printf("%s\n", line.c_str());
    }
    return true;
}

HRESULT WriteStream(IStorage* stg, const wchar_t* name, const std::string& data) {
    ComPtr<IStream> s;
    HRESULT hr = stg->CreateStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &s);
    ULONG w = 0;
    if (SUCCEEDED(hr)) hr = s->Write(data.data(), static_cast<ULONG>(data.size()), &w);
    return hr;
}

bool Run(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string cmd = argv[1];
    Clipboard cb;
    if (cmd == "read") return PrintContent();
    if (cmd == "register") {
        for (int i = 2; i < argc; ++i) std::printf("%u\n", RegisterClipboardFormat(qn::FromUtf8(argv[i])));
        return true;
    }
    if (cmd == "hold") {
        if (!Check(cb.Open(7), "open")) return false;
        std::printf("open\n");
        std::fflush(stdout);
        char buf[64];
        while (::read(0, buf, sizeof buf) > 0) {
        }
        return Check(cb.Close(), "close");
    }
    if (cmd == "cycle" && argc == 3) {
        const UINT a = RegisterClipboardFormat(L"Peer A"), b = RegisterClipboardFormat(L"Peer B");
        for (int k = 0; k < std::atoi(argv[2]); ++k) {
            const std::string text = "gen " + std::to_string(k) + std::string(static_cast<std::size_t>(k % 7) * 3000, '.');
            while (FAILED(cb.Open())) ::usleep(100);
            if (!Check(cb.Empty(), "empty") || !Check(cb.SetText(a, text), "a") || !Check(cb.SetText(b, text), "b") ||
                !Check(cb.Close(), "close"))
                return false;
        }
        return true;
    }
    if (!Check(cb.Open(::getpid()), "open") || !Check(cb.Empty(), "empty")) return false;
    if (cmd == "put-text" && argc == 3) {
        if (!Check(cb.SetText(CF_TEXT, argv[2]), "text") ||
            !Check(cb.SetUnicodeText(CF_UNICODETEXT, qn::FromUtf8(argv[2])), "unicode"))
            return false;
    } else if (cmd == "put-bitmap" && argc == 5) {
        ClipBitmap b = qn::testing::PatternBitmap(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
        if (!Check(cb.SetBitmap(CF_BITMAP, b), "bitmap")) return false;
    } else if (cmd == "put-storage" && argc == 4) {
        const UINT f = RegisterClipboardFormat(qn::FromUtf8(argv[2]));
        ComPtr<IStorage> stg, sub;
        const std::string payload = argv[3];
        if (!Check(CreateMemoryStorage(&stg), "storage") || !Check(WriteStream(stg, L"Contents", payload), "stream") ||
            !Check(stg->CreateStorage(L"Sub", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &sub), "sub") ||
            !Check(WriteStream(sub, L"Data", std::string(payload.rbegin(), payload.rend())), "data"))
            return false;
        sub = nullptr;
        if (!Check(cb.SetStorage(f, stg), "set storage")) return false;
    } else if (cmd == "stop-mid-write" && argc == 3) {
        if (!Check(cb.SetText(CF_TEXT, argv[2]), "text")) return false;
        StallingStream s(4u << 20);
        cb.SetStreamData(RegisterClipboardFormat(L"Peer Large"), &s);
        return false;  // never reached: the test kills the process in the stream
    } else {
        return false;
    }
    return Check(cb.Close(), "close");
}

}  // namespace

int main(int argc, char** argv) {
    bool ok = Run(argc, argv);
    if (ok) std::printf("ok\n");
    return ok ? 0 : 1;
}
