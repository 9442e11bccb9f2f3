// The clipboard lines: putting content on the clipboard (the clipboard folder shared with
// other processes), saving what it holds, and checking it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "qn/comapi.h"
#include "qn/os/clipboard.h"
#include "qn/os/image.h"
#include "qn/os/storage.h"
#include "session/hresult.h"
#include "session/session.h"

namespace qn::host {

namespace {

// A stream over a file read as it comes (a named pipe works too: the clipboard takes the
// data while the other end writes it).
class FileReadStream : public IStream {
public:
    // Takes over the descriptor: the destructor closes it, so the caller must not close it as
    // well.
    explicit FileReadStream(int fd) : fd_(fd) {}
    ~FileReadStream() {
        if (fd_ >= 0) ::close(fd_);
    }
    // No interface is handed out, not even IUnknown, so a consumer has to work with the IStream
    // pointer it was given.
    HRESULT QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // References are not counted because the object lives on the stack of DoClipboard. Release
    // never frees it, and holding a reference doesn't extend its life, so a consumer must be done
    // with it before the call returns.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Keeps reading until cb bytes have arrived or the data ends, since a pipe may deliver less at
    // a time. For cb = 100, chunks of 40 and 60 give 100 bytes and S_OK, while 40 followed by the
    // end gives 40 and S_FALSE.
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        ULONG total = 0;
        while (total < cb) {
            ssize_t n = ::read(fd_, static_cast<char*>(pv) + total, cb - total);
            // A signal that interrupts the read is not an error, so the same read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return STG_E_READFAULT;
            if (n == 0) break;
            total += static_cast<ULONG>(n);
        }
        // The count pointer is optional, as in any IStream.
        if (read) *read = total;
        return total < cb ? S_FALSE : S_OK;
    }
    // Only forward reading is offered. A pipe can't be rewound and has no known size, so these
    // calls report E_NOTIMPL and the consumer has to take the data in one pass.
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
    HRESULT GetSize(ULARGE_INTEGER*) override { return E_NOTIMPL; }

private:
    int fd_;
};

// The clipboard format a script names: text, unicode, bitmap, files, or a registered name.
UINT FormatOf(const Session& s, const Statement& st, const std::string& name) {
    // The four short names are matched before registration, so a registered format called "text"
    // can't be reached from a script.
    if (name == "text") return CF_TEXT;
    if (name == "unicode") return CF_UNICODETEXT;
    if (name == "bitmap") return CF_BITMAP;
    if (name == "files") return CF_HDROP;
    UINT f = qn::os::RegisterClipboardFormat(qn::FromUtf8(name));
    if (!f) s.Fail(st, fmt::format("\"{}\" cannot name a clipboard format", name));
    return f;
}

// The reverse of FormatOf, used for messages. A format with neither a short name nor a registered
// one is shown as its number.
std::string FormatName(UINT f) {
    switch (f) {
        case CF_TEXT: return "text";
        case CF_UNICODETEXT: return "unicode";
        case CF_BITMAP: return "bitmap";
        case CF_HDROP: return "files";
    }
    std::wstring n;
    if (qn::os::ClipboardFormatName(f, &n)) return qn::ToUtf8(n);
    return std::to_string(f);
}

}  // namespace

// The first argument selects the action. folder, save and clear finish in their own blocks and
// return; what remains is put or add, which share the code at the end.
void Session::DoClipboard(const Statement& st) {
    if (st.args.empty()) Fail(st, "clipboard put|add|clear|save|folder ...");
    const std::string what = st.args[0].value;
    std::vector<const Arg*> plain;
    std::map<std::string, std::string> opts;
    // Starts at 1 because argument 0 is the action. A repeated option keeps its last value.
    for (std::size_t i = 1; i < st.args.size(); ++i) {
        if (st.args[i].key.empty()) plain.push_back(&st.args[i]);
        else opts[st.args[i].key] = st.args[i].value;
    }
    // format= passes this test for every action, but only put and add read it.
    for (auto& [k, v] : opts)
        if (k != "format") Fail(st, fmt::format("unknown option \"{}=\"", k));
    // Turns a failed HRESULT into a script fault, so the code after each check runs only on
    // success. A clipboard held elsewhere gets its own message because the cause lies outside the
    // script.
    auto check = [&](HRESULT hr, const char* doing) {
        if (hr == CLIPBRD_E_CANT_OPEN) Fail(st, "the clipboard is open in another process (or its folder cannot be used)");
        if (FAILED(hr)) Fail(st, fmt::format("{}: {}", doing, DescribeHresult(hr)));
    };

    if (what == "folder") {
        if (plain.size() != 1) Fail(st, "clipboard folder PATH");
        const auto dir = OutPath(plain[0]->value).lexically_normal();
        // The setting goes into the process environment and replaces an earlier value, so it holds
        // for later clipboard lines and is inherited by programs started afterwards.
        if (::setenv("QN_CLIPBOARD_DIR", dir.c_str(), 1) != 0) Fail(st, "cannot set the clipboard folder");
        std::string folder;
        // Asking for the folder at once makes an unusable path fault on this line instead of at
        // the next clipboard access. The returned name is not needed.
        check(qn::os::ClipboardFolder(&folder), "the clipboard folder cannot be used");
        return;
    }
    if (what == "save") {
        if (plain.size() != 2) Fail(st, "clipboard save FORMAT PATH");
        const UINT f = FormatOf(*this, st, plain[0]->value);
        qn::os::ClipboardContent c;
        check(qn::os::ReadClipboard(&c), "cannot read the clipboard");
        if (!c.Has(f)) Fail(st, fmt::format("the clipboard holds no {}", plain[0]->value));
        const auto path = OutPath(plain[1]->value);
        std::error_code ec;
        // An error here is ignored on purpose of the later step: if the folder is missing, writing
        // the file fails and reports the path.
        std::filesystem::create_directories(path.parent_path(), ec);
        std::vector<std::uint8_t> bytes;
        // A bitmap is written as an image file by the encoder and returns early. The other formats
        // end up in bytes and share the writing code below.
        if (f == CF_BITMAP) {
            qn::os::ClipBitmap b;
            check(c.GetBitmap(f, &b), "cannot read the bitmap");
            qn::os::RasterImage img;
            img.width = static_cast<int>(b.width);
            img.height = static_cast<int>(b.height);
            // Pixels are four bytes each with no padding between rows, so a width of 10 gives a
            // stride of 40. Widening before the multiplication keeps a large width from
            // overflowing 32 bits.
            img.stride = std::size_t{b.width} * 4;
            img.pixels = b.bgra;
            auto r = qn::os::EncodeImageFile(img, {}, path.string());
            if (!r.ok()) Fail(st, r.message);
            return;
        }
        if (f == CF_TEXT) {
            std::string t;
            check(c.GetText(f, &t), "cannot read the text");
            // Plain text is saved byte for byte, whereas Unicode text is converted to UTF-8 in the
            // next branch.
            bytes.assign(t.begin(), t.end());
        } else if (f == CF_UNICODETEXT) {
            std::wstring t;
            check(c.GetUnicodeText(f, &t), "cannot read the text");
            std::string u = qn::ToUtf8(t);
            bytes.assign(u.begin(), u.end());
        } else if (f == CF_HDROP) {
            std::vector<std::wstring> files;
            check(c.GetFileList(f, &files), "cannot read the file list");
            std::string lines;
            // One path per line, and the last line ends with a newline too.
            for (auto& p : files) lines += qn::ToUtf8(p) + "\n";
            bytes.assign(lines.begin(), lines.end());
        } else {
            check(c.GetBytes(f, &bytes), "cannot read the format");
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) Fail(st, fmt::format("cannot write \"{}\"", path.string()));
        return;
    }
    if (what == "clear") {
        if (!plain.empty()) Fail(st, "clipboard clear");
        // The order matters: the clipboard is opened before it can be emptied, and closing is what
        // publishes the change.
        qn::os::Clipboard cb;
        check(cb.Open(), "cannot open the clipboard");
        check(cb.Empty(), "cannot empty the clipboard");
        check(cb.Close(), "cannot close the clipboard");
        return;
    }
    if (what != "put" && what != "add") Fail(st, fmt::format("clipboard {}: put, add, clear, save or folder", what));
    if (plain.empty()) Fail(st, "clipboard put text|unicode|bitmap|files|storage|bytes ...");
    const std::string kind = plain[0]->value;
    // The kind is taken off the front, so rest holds just the arguments that belong to it.
    std::vector<const Arg*> rest(plain.begin() + 1, plain.end());
    qn::os::Clipboard cb;
    check(cb.Open(), "cannot open the clipboard");
    // This is the one difference between put and add. After "put text A", "add unicode B" leaves
    // both formats, while "put unicode B" leaves only the second.
    if (what == "put") check(cb.Empty(), "cannot empty the clipboard");
    HRESULT hr = S_OK;
    // FormatOf faults rather than return 0, so 0 can stand for "no format given" and select the
    // default of the kind.
    const UINT named = opts.count("format") ? FormatOf(*this, st, opts["format"]) : 0;
    if (kind == "text" || kind == "unicode") {
        if (rest.size() != 1) Fail(st, fmt::format("clipboard {} {} \"TEXT\" [format=NAME]", what, kind));
        if (kind == "text") hr = cb.SetText(named ? named : CF_TEXT, rest[0]->value);
        else hr = cb.SetUnicodeText(named ? named : CF_UNICODETEXT, qn::FromUtf8(rest[0]->value));
    } else if (kind == "bitmap") {
        if (rest.size() != 1) Fail(st, fmt::format("clipboard {} bitmap IMAGE [format=NAME]", what));
        qn::os::RasterImage img;
        auto r = qn::os::DecodeImage(InPath(rest[0]->value).string(), {}, &img);
        if (!r.ok()) Fail(st, r.message);
        qn::os::ClipBitmap b;
        b.width = static_cast<std::uint32_t>(img.width);
        b.height = static_cast<std::uint32_t>(img.height);
        // The pixels are moved out of img, so its size has to be copied first and img must not be
        // used afterwards.
        b.bgra = std::move(img.pixels);
        hr = cb.SetBitmap(named ? named : CF_BITMAP, b);
    } else if (kind == "files") {
        if (rest.empty()) Fail(st, fmt::format("clipboard {} files PATH ...", what));
        std::vector<std::wstring> files;
        // Paths go on the clipboard as the script writes them, without being resolved against the
        // script or output folder.
        for (auto* a : rest) files.push_back(qn::FromUtf8(a->value));
        hr = cb.SetFileList(named ? named : CF_HDROP, files);
    } else if (kind == "storage" || kind == "bytes") {
        if (rest.size() != 2) Fail(st, fmt::format("clipboard {} {} NAME PATH", what, kind));
        // storage and bytes have no natural default format, so the name is a required argument
        // here and format= has no effect on them.
        const UINT f = FormatOf(*this, st, rest[0]->value);
        const auto path = InPath(rest[1]->value);
        if (kind == "storage") {
            ComPtr<IStorage> stg;
            // Opened for reading with writers shut out, so the content can't change while it is
            // copied. The storage is released at the end of this block, after SetStorage has used
            // it.
            HRESULT open = StgOpenStorage(path.wstring().c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr,
                                          0, &stg);
            if (FAILED(open)) Fail(st, fmt::format("\"{}\" is no compound file ({})", path.string(), DescribeHresult(open)));
            hr = cb.SetStorage(f, stg);
        } else {
            // Opening a named pipe waits here until another process opens it for writing.
            // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) Fail(st, fmt::format("cannot read \"{}\"", path.string()));
            // From here the stream owns fd and closes it when the block ends, also when a fault is
            // thrown.
            FileReadStream in(fd);
            hr = cb.SetStreamData(f, &in);
        }
    } else {
        Fail(st, fmt::format("clipboard {} {}: text, unicode, bitmap, files, storage or bytes", what, kind));
    }
    // All kinds leave their result in hr and are checked once, before Close, so refused content is
    // not published by the line below.
    check(hr, "the clipboard refuses the content");
    check(cb.Close(), "cannot publish the change");
}

// expect clipboard empty | count N | FORMAT [VALUE ...] [size=N]
void Session::ExpectClipboard(const Statement& st, const std::vector<const Arg*>& plain,
                              std::map<std::string, std::string>& opts) {
    for (auto& [k, v] : opts)
        if (k != "size") Fail(st, fmt::format("unknown option \"{}=\"", k));
    if (plain.empty()) Fail(st, "expect clipboard empty|count N|FORMAT [VALUE]");
    qn::os::ClipboardContent c;
    HRESULT hr = qn::os::ReadClipboard(&c);
    if (FAILED(hr)) Fail(st, "cannot read the clipboard: " + DescribeHresult(hr));
    // Lists the held formats for fault messages, such as "text, unicode", or "nothing" when there
    // are none.
    auto list = [&] {
        std::string names;
        for (UINT f : c.Formats()) names += (names.empty() ? "" : ", ") + FormatName(f);
        return names.empty() ? std::string("nothing") : names;
    };
    const std::string& what = plain[0]->value;
    if (what == "empty") {
        if (!c.Formats().empty()) Fail(st, "the clipboard holds " + list());
        return;
    }
    if (what == "count") {
        if (plain.size() != 2) Fail(st, "expect clipboard count N");
        long long want = ParseInteger(plain[1]->value);
        // Compared as signed numbers, so a negative N simply doesn't match instead of wrapping to
        // a huge count.
        if (static_cast<long long>(c.Formats().size()) != want)
            Fail(st, fmt::format("expected {} clipboard formats, found {} ({})", want, c.Formats().size(), list()));
        return;
    }
    // empty and count were handled above, so formats with those names can't be checked by this
    // statement.
    const UINT f = FormatOf(*this, st, what);
    if (!c.Has(f)) Fail(st, fmt::format("the clipboard holds no {} (it holds {})", what, list()));
    // The size is that of the stored bytes, trailing zero bytes included. Data "ab" followed by
    // two zeros passes with size=4, and its value still compares equal to "ab" below.
    if (opts.count("size")) {
        std::vector<std::uint8_t> bytes;
        hr = c.GetBytes(f, &bytes);
        if (FAILED(hr)) Fail(st, "cannot read it: " + DescribeHresult(hr));
        if (static_cast<long long>(bytes.size()) != ParseInteger(opts["size"]))
            Fail(st, fmt::format("{} holds {} bytes, not {}", what, bytes.size(), opts["size"]));
    }
    // A format without a value only asserts that it is present, with the right size if one was
    // given.
    if (plain.size() == 1) return;
    std::string got;
    if (f == CF_TEXT) {
        hr = c.GetText(f, &got);
    } else if (f == CF_UNICODETEXT) {
        std::wstring t;
        hr = c.GetUnicodeText(f, &t);
        got = qn::ToUtf8(t);
    } else if (f == CF_BITMAP) {
        qn::os::ClipBitmap b;
        hr = c.GetBitmap(f, &b);
        // A bitmap is compared by its dimensions only, written like "640x480"; the pixels are not
        // looked at.
        got = fmt::format("{}x{}", b.width, b.height);
    } else if (f == CF_HDROP) {
        std::vector<std::wstring> files;
        hr = c.GetFileList(f, &files);
        // Joined with single spaces in clipboard order, the same way the expected values are
        // joined below, so the script must list the files in that order.
        for (auto& p : files) got += (got.empty() ? "" : " ") + qn::ToUtf8(p);
    } else {
        std::vector<std::uint8_t> bytes;
        hr = c.GetBytes(f, &bytes);
        got.assign(bytes.begin(), bytes.end());
        while (!got.empty() && got.back() == '\0') got.pop_back();
    }
    // One check serves all branches. After a failure got may be empty or partial, so it must not
    // be compared before this point.
    if (FAILED(hr)) Fail(st, fmt::format("the clipboard's {} cannot be read: {}", what, DescribeHresult(hr)));
    std::string want;
    // Unquoted words are put back together with single spaces: text hello world expects "hello
    // world". Text with other spacing has to be quoted in the script.
    for (std::size_t i = 1; i < plain.size(); ++i) want += (i > 1 ? " " : "") + plain[i]->value;
    if (got != want) Fail(st, fmt::format("the clipboard's {} is \"{}\", not \"{}\"", what, got, want));
}

}  // namespace qn::host
