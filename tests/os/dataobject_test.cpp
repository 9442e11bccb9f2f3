// The clipboard as the commands reach it: global blocks and bitmap handles, the user32
// calls, data objects over the clipboard and data sources put on it; window handles and
// posted messages.
#include "qn/os/dataobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qn/comapi.h"
#include "qn/os/host.h"
#include "qn/os/utf16.h"
#include "qn/os/window.h"

using namespace qn::os;

namespace {

// Fills w * h pixels of four bytes each, three of them taken from the pixel index times 1, 3 and 7
// and the fourth fixed at 255, so swapped channels, rows or pixels change the bytes. Pixel 2 gives
// 2, 6, 14, 255; larger products wrap at 256.
ClipBitmap Pattern(std::uint32_t w, std::uint32_t h) {
    ClipBitmap b;
    b.width = w;
    b.height = h;
    for (std::uint32_t i = 0; i < w * h; ++i) {
        b.bgra.push_back(static_cast<std::uint8_t>(i));
        b.bgra.push_back(static_cast<std::uint8_t>(i * 3));
        b.bgra.push_back(static_cast<std::uint8_t>(i * 7));
        b.bgra.push_back(255);
    }
    return b;
}

// Copies n bytes into a new moveable block. The caller owns the handle and has to free it or hand
// it over, since the fixture counts the handles left at the end of each test.
HGLOBAL BlockOf(const void* data, std::size_t n) {
    HGLOBAL h = GlobalAlloc(GHND, n);
    std::memcpy(GlobalLock(h), data, n);
    GlobalUnlock(h);
    return h;
}

std::vector<std::uint8_t> BlockBytes(HGLOBAL h) {
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
    std::vector<std::uint8_t> out(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return out;
}

// A memory storage with one stream.
ComPtr<IStorage> StorageWith(const wchar_t* stream, const std::string& payload) {
    ComPtr<IStorage> stg;
    EXPECT_EQ(CreateMemoryStorage(&stg), S_OK);
    ComPtr<IStream> s;
    EXPECT_EQ(stg->CreateStream(stream, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &s), S_OK);
    ULONG w = 0;
    s->Write(payload.data(), static_cast<ULONG>(payload.size()), &w);
    return stg;
}

// A stream that cannot be opened gives "(none)", so a comparison fails with a readable value and
// no null stream is read.
std::string StreamText(IStorage* stg, const wchar_t* name) {
    ComPtr<IStream> s;
    if (FAILED(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s))) return "(none)";
    std::vector<std::uint8_t> b;
    ReadWholeStream(s, &b);
    return std::string(b.begin(), b.end());
}

// Ends each of its tests with a check that no global block or bitmap handle is left, so a test
// must free what it allocated or pass it to an owner that does.
class DataObjectTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(LiveClipboardHandles(), 0) << "a global block or bitmap handle was left";
        EXPECT_EQ(GetOpenClipboardWindow(), nullptr);
        // Closes the clipboard even after a failed ASSERT left it open; with one opener at a time,
        // the next test could not open it otherwise.
        CloseClipboard();
    }
};

// Makes a 3 by 2 bitmap, reads its size and bits back, then goes on using the handle after its
// deletion: each call has to report failure by its return value.
TEST_F(DataObjectTest, BitmapsAreCheckedHandles) {
    const ClipBitmap px = Pattern(3, 2);
    HBITMAP bm = CreateBitmap(3, 2, 1, 32, px.bgra.data());
    ASSERT_NE(bm, nullptr);
    BITMAP info;
    ASSERT_EQ(GetObjectW(bm, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 3);
    EXPECT_EQ(info.bmHeight, 2);
    std::vector<std::uint8_t> bits(24);
    EXPECT_EQ(GetBitmapBits(bm, 24, bits.data()), 24);
    EXPECT_EQ(bits, px.bgra);
    EXPECT_EQ(DeleteObject(bm), TRUE);
    EXPECT_EQ(DeleteObject(bm), FALSE);
    EXPECT_EQ(GetObjectW(bm, sizeof info, &info), 0);
    EXPECT_EQ(CreateBitmap(3, 2, 1, 24, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(0, 2, 1, 32, nullptr), nullptr);
    HGLOBAL h = GlobalAlloc(GHND, 5);
    EXPECT_EQ(GetObjectW(h, sizeof info, &info), 0);   // a block is no bitmap
    // The refused delete leaves the block alive, so it still needs its own GlobalFree.
    EXPECT_EQ(DeleteObject(h), FALSE);
    GlobalFree(h);
}

TEST_F(DataObjectTest, User32CallsWriteAndReadTheSharedClipboard) {
    ASSERT_EQ(OpenClipboard(nullptr), TRUE);
    EXPECT_EQ(OpenClipboard(nullptr), FALSE);   // one opener at a time
    ASSERT_EQ(EmptyClipboard(), TRUE);
    const char text[] = "plain";
    // A successful SetClipboardData takes over the block, so the handle is not freed here. sizeof
    // text counts the closing zero: 6 bytes.
    ASSERT_NE(SetClipboardData(CF_TEXT, BlockOf(text, sizeof text)), nullptr);
    std::vector<std::uint8_t> drop;
    ASSERT_EQ(EncodeDropFiles({L"/d/a.nqf", L"/d/b.txt"}, &drop), S_OK);
    ASSERT_NE(SetClipboardData(CF_HDROP, BlockOf(drop.data(), drop.size())), nullptr);
    ASSERT_NE(SetClipboardData(CF_BITMAP, BitmapFromPixels(Pattern(2, 2))), nullptr);
    // A handle that is no block or bitmap is refused.
    int notAHandle = 0;
    EXPECT_EQ(SetClipboardData(CF_DIB, &notAHandle), nullptr);
    ASSERT_EQ(CloseClipboard(), TRUE);

    ClipboardContent c;
    ASSERT_EQ(ReadClipboard(&c), S_OK);
    // Only the formats that were set are listed. CF_UNICODETEXT is missing here although the next
    // check finds it available, as it is derived from CF_TEXT.
    EXPECT_EQ(c.Formats(), (std::vector<UINT>{CF_TEXT, CF_HDROP, CF_BITMAP}));
    EXPECT_EQ(IsClipboardFormatAvailable(CF_UNICODETEXT), TRUE);   // offered for CF_TEXT
    EXPECT_EQ(IsClipboardFormatAvailable(CF_DIB), FALSE);

    ASSERT_EQ(OpenClipboard(nullptr), TRUE);
    std::vector<UINT> order;
    // 0 asks for the first format, each answer is the key to the next, and 0 ends the walk. The
    // derived CF_UNICODETEXT comes after the stored ones.
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) order.push_back(f);
    EXPECT_EQ(order, (std::vector<UINT>{CF_TEXT, CF_HDROP, CF_BITMAP, CF_UNICODETEXT}));
    // This block belongs to the clipboard: it must not be freed here and is valid only until
    // CloseClipboard, as the checks at the end show.
    HGLOBAL u = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(u, nullptr);
    auto ub = BlockBytes(u);
    EXPECT_EQ(DecodeUtf16Le(ub.data(), ub.size(), true), L"plain");
    HDROP files = GetClipboardData(CF_HDROP);
    EXPECT_EQ(DragQueryFileW(files, 0xFFFFFFFFu, nullptr, 0), 2u);
    wchar_t path[260];
    // The length returned leaves out the closing zero: "/d/b.txt" has 8 characters. With room for
    // 4, the call for file 0 copies 3 and the zero.
    EXPECT_EQ(DragQueryFileW(files, 1, path, 260), 8u);
    EXPECT_EQ(std::wstring(path), L"/d/b.txt");
    EXPECT_EQ(DragQueryFileW(files, 0, path, 4), 3u);   // cut to the buffer
    EXPECT_EQ(std::wstring(path), L"/d/");
    EXPECT_EQ(DragQueryFileW(files, 2, path, 260), 0u);
    auto* bm = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    ClipBitmap got;
    ASSERT_EQ(BitmapPixels(bm, &got), S_OK);
    EXPECT_EQ(got.bgra, Pattern(2, 2).bgra);
    EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
    ASSERT_EQ(CloseClipboard(), TRUE);
    // The clipboard's handles went with the close.
    EXPECT_EQ(GlobalSize(u), 0u);
    EXPECT_EQ(BitmapPixels(bm, &got), E_HANDLE);
}

TEST_F(DataObjectTest, DataSourceAndDataObjectCarryEveryMedium) {
    const UINT native = RegisterClipboardFormat(L"QarnClipboardData");
    const UINT embed = RegisterClipboardFormat(L"Embed Source");
    {
        // The source ends with this scope, before the clipboard is read, so the content below has
        // to outlive it.
        COleDataSource source;
        const char text[] = "hello";
        source.CacheGlobalData(CF_TEXT, BlockOf(text, sizeof text));
        STGMEDIUM m;
        m.tymed = TYMED_ISTORAGE;
        // Detach hands the reference to the medium. Without it the temporary pointer would release
        // the storage while m still points to it.
        m.pstg = StorageWith(L"Contents", "dwg bytes").Detach();
        source.CacheData(static_cast<CLIPFORMAT>(embed), &m);
        EXPECT_EQ(m.tymed, TYMED_NULL);   // the source took it
        m.tymed = TYMED_ISTORAGE;
        m.pstg = StorageWith(L"*QARNCF_IDINFO", "id").Detach();
        source.CacheData(static_cast<CLIPFORMAT>(native), &m);
        m.tymed = TYMED_GDI;
        m.hBitmap = BitmapFromPixels(Pattern(4, 3));
        source.CacheData(CF_BITMAP, &m);
        ASSERT_EQ(source.SetClipboard(), S_OK);
    }

    COleDataObject data;
    ASSERT_EQ(data.AttachClipboard(), TRUE);
    // Each format in its medium, and only there.
    struct Row {
        // Each row asks for one format in one medium. The native storage is also offered as a
        // global block, while CF_BITMAP is refused as one.
        UINT format;
        DWORD tymed;
        bool available;
    } rows[] = {
        {native, TYMED_ISTORAGE, true},  {native, TYMED_HGLOBAL, true}, {native, TYMED_GDI, false},
        {embed, TYMED_ISTORAGE, true},   {CF_BITMAP, TYMED_GDI, true},  {CF_BITMAP, TYMED_HGLOBAL, false},
        {CF_TEXT, TYMED_HGLOBAL, true},  {CF_TEXT, TYMED_ISTORAGE, false},
        {CF_UNICODETEXT, TYMED_HGLOBAL, true}, {CF_HDROP, TYMED_HGLOBAL, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "format " << r.format << " tymed " << r.tymed);
        FORMATETC f;
        f.tymed = r.tymed;
        EXPECT_EQ(data.IsDataAvailable(static_cast<CLIPFORMAT>(r.format), &f), r.available ? TRUE : FALSE);
    }
    FORMATETC ask;
    ask.tymed = TYMED_ISTORAGE;
    STGMEDIUM m;
    // GetData gives the caller a medium to release; ReleaseStgMedium drops the storage and resets
    // tymed to TYMED_NULL.
    ASSERT_EQ(data.GetData(static_cast<CLIPFORMAT>(embed), &m, &ask), TRUE);
    ASSERT_EQ(m.tymed, TYMED_ISTORAGE);
    EXPECT_EQ(StreamText(m.pstg, L"Contents"), "dwg bytes");
    ReleaseStgMedium(&m);
    EXPECT_EQ(m.tymed, TYMED_NULL);
    // Unlike the block from GetClipboardData, this one belongs to the caller and needs GlobalFree.
    HGLOBAL t = data.GetGlobalData(CF_TEXT);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(t)), "hello");
    GlobalUnlock(t);
    GlobalFree(t);
    // The data object keeps its view when the clipboard changes.
    {
        COleDataSource other;
        const char x[] = "x";
        other.CacheGlobalData(CF_TEXT, BlockOf(x, sizeof x));
        ASSERT_EQ(other.SetClipboard(), S_OK);
    }
    EXPECT_EQ(data.IsDataAvailable(static_cast<CLIPFORMAT>(native)), TRUE);
    std::vector<CLIPFORMAT> formats;
    // Starts the walk that GetNextFormat continues. The formats come in the order they were
    // cached, followed by the derived CF_UNICODETEXT.
    data.BeginEnumFormats();
    FORMATETC f;
    while (data.GetNextFormat(&f)) formats.push_back(f.cfFormat);
    EXPECT_EQ(formats, (std::vector<CLIPFORMAT>{CF_TEXT, static_cast<CLIPFORMAT>(embed),
                                                static_cast<CLIPFORMAT>(native), CF_BITMAP, CF_UNICODETEXT}));
    ASSERT_EQ(data.AttachClipboard(), TRUE);
    EXPECT_EQ(data.IsDataAvailable(static_cast<CLIPFORMAT>(native)), FALSE);
}

// Sets bytes that do not match their format and expects the failure on reading, through the data
// object and through user32. Setting them succeeds, so the set calls are no check of the content.
TEST_F(DataObjectTest, DamagedDataIsRefusedNotTrusted) {
    // Bytes under a registered name that claim to be a storage but are not one.
    const UINT name = RegisterClipboardFormat(L"Damaged Storage");
    {
        Clipboard cb;
        ASSERT_EQ(cb.Open(), S_OK);
        ASSERT_EQ(cb.Empty(), S_OK);
        std::vector<std::uint8_t> junk(600, 0xD0);
        ASSERT_EQ(cb.SetStreamData(name, nullptr), E_INVALIDARG);
        ComPtr<IStream> s;
        ASSERT_EQ(CreateMemoryStream(junk.data(), junk.size(), &s), S_OK);
        ASSERT_EQ(cb.SetStreamData(name, s, ClipMedium::Storage), S_OK);
        // Three bytes are too few for the header that a CF_HDROP block starts with.
        std::vector<std::uint8_t> badDrop = {1, 2, 3};
        ASSERT_EQ(cb.SetBytes(CF_HDROP, badDrop.data(), badDrop.size()), S_OK);
        ASSERT_EQ(cb.Close(), S_OK);
    }
    ComPtr<IDataObject> d;
    ASSERT_EQ(OleGetClipboard(&d), S_OK);
    FORMATETC f;
    f.cfFormat = static_cast<CLIPFORMAT>(name);
    f.tymed = TYMED_ISTORAGE;
    STGMEDIUM m;
    EXPECT_EQ(d->GetData(&f, &m), CLIPBRD_E_BAD_DATA);
    EXPECT_EQ(m.tymed, TYMED_NULL);
    f.cfFormat = CF_HDROP;
    f.tymed = TYMED_HGLOBAL;
    EXPECT_TRUE(FAILED(d->GetData(&f, &m)));
    // The format is still the damaged CF_HDROP, but the unsupported aspect is what gets reported.
    f.dwAspect = DVASPECT_ICON;
    EXPECT_EQ(d->GetData(&f, &m), DV_E_DVASPECT);
    ASSERT_EQ(OpenClipboard(nullptr), TRUE);
    EXPECT_EQ(GetClipboardData(CF_HDROP), nullptr);
    EXPECT_EQ(CloseClipboard(), TRUE);
}

// Records each message number and answers 7, so a result of 7 shows that the message reached this
// class.
class Recorder : public Window {
public:
    std::vector<UINT> got;
    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
        got.push_back(message);
        return 7;
    }
};

TEST(Windows, HandlesMessagesAndFocus) {
    // The message queue is shared by the tests, so leftovers would spoil the counts below.
    ClearWindowMessages();
    HWND gone;
    {
        Recorder a;
        Recorder b;
        b.SetParent(&a);
        EXPECT_EQ(GetParent(b.GetSafeHwnd()), a.GetSafeHwnd());
        EXPECT_EQ(SendMessageW(a.GetSafeHwnd(), WM_USER, 0, 0), 7);
        EXPECT_EQ(PostMessageW(b.GetSafeHwnd(), WM_USER + 1, 0, 0), TRUE);
        a.Invalidate();
        a.Invalidate();   // one paint until it is delivered
        // Two messages wait: WM_USER + 1 for b and a single WM_PAINT for a. WM_USER was sent, not
        // posted, so it was handled at once and is not counted.
        EXPECT_EQ(PendingWindowMessages(), 2u);
        EXPECT_EQ(DispatchWindowMessages(), 2);
        EXPECT_EQ(a.got, (std::vector<UINT>{WM_USER, WM_PAINT}));
        EXPECT_EQ(b.got, (std::vector<UINT>{WM_USER + 1}));
        SetFocus(b.GetSafeHwnd());
        EXPECT_EQ(GetFocus(), b.GetSafeHwnd());
        b.SetClientSize(30, 20);
        RECT r;
        ASSERT_EQ(GetClientRect(GetDC(b.GetSafeHwnd()), &r), TRUE);
        EXPECT_EQ(r.right, 30);
        EXPECT_EQ(r.bottom, 20);
        // The handle is copied out, and a message left waiting, before both windows go, to try the
        // handle and the message afterwards.
        gone = b.GetSafeHwnd();
        PostMessageW(gone, WM_USER + 2, 0, 0);
    }
    // A window that went: its handle names nothing, its posted message is dropped.
    EXPECT_EQ(IsWindow(gone), FALSE);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(PostMessageW(gone, WM_USER, 0, 0), FALSE);
    EXPECT_EQ(DispatchWindowMessages(), 0);
    EXPECT_EQ(GetDC(gone), nullptr);
}

// The subclassing procedure of the test below: records what it saw, answers WM_USER + 5
// itself and hands the rest to the procedure it replaced.
WNDPROC gKept = nullptr;
// Filled by Subclassing, a plain function without an object to keep state in, hence the globals;
// the test clears it first.
std::vector<UINT> gSubclassed;
LRESULT Subclassing(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    gSubclassed.push_back(message);
    if (message == WM_USER + 5) return 99;
    return CallWindowProcW(gKept, window, message, wParam, lParam);
}

std::vector<std::pair<HWND, HWND>> gCreated;  // window, parent
// At HCBT_CREATEWND wParam is the new window and lParam points to the creation data, from which
// the parent is read. Other codes are only passed on.
LRESULT CreationHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const auto* cbt = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
        gCreated.emplace_back(reinterpret_cast<HWND>(wParam), cbt->lpcs->hwndParent);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(Windows, SubclassingAndCreationHooks) {
    ClearWindowMessages();
    Recorder a;
    gSubclassed.clear();
    // The class's own handling comes back as DefaultWindowProc; putting it back ends the
    // subclassing.
    gKept = reinterpret_cast<WNDPROC>(SetWindowLongW(a.GetSafeHwnd(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclassing)));
    EXPECT_EQ(gKept, &DefaultWindowProc);
    EXPECT_EQ(GetWindowLongW(a.GetSafeHwnd(), GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&Subclassing));
    EXPECT_EQ(SendMessageW(a.GetSafeHwnd(), WM_USER + 5, 0, 0), 99);
    EXPECT_EQ(SendMessageW(a.GetSafeHwnd(), WM_USER, 0, 0), 7);
    a.PostMessage(WM_USER + 1);
    EXPECT_EQ(DispatchWindowMessages(), 1);  // posted ones reach the subclassing procedure too
    EXPECT_EQ(gSubclassed, (std::vector<UINT>{WM_USER + 5, WM_USER, WM_USER + 1}));
    EXPECT_EQ(a.got, (std::vector<UINT>{WM_USER, WM_USER + 1}));
    SetWindowLongW(a.GetSafeHwnd(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(gKept));
    EXPECT_EQ(a.Subclass(), nullptr);
    EXPECT_EQ(SetWindowLongW(a.GetSafeHwnd(), 0, 0), 0);  // no other index is kept
    EXPECT_EQ(SetWindowLongW(nullptr, GWL_WNDPROC, 0), 0);
    wchar_t name[4] = {};
    EXPECT_EQ(GetClassNameW(a.GetSafeHwnd(), name, 4), 3);  // cut to the buffer
    EXPECT_EQ(std::wstring(name), L"QnW");

    // Hooks of this thread only, newest first; none after the unhook.
    EXPECT_EQ(SetWindowsHookExW(WH_CBT, &CreationHook, nullptr, GetCurrentThreadId() + 1), nullptr);
    EXPECT_EQ(SetWindowsHookExW(WH_CBT + 1, &CreationHook, nullptr, 0), nullptr);
    HHOOK hook = SetWindowsHookExW(WH_CBT, &CreationHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    gCreated.clear();
    Recorder b;
    NotifyWindowCreated(b, a.GetSafeHwnd());
    std::thread other([&] { NotifyWindowCreated(b, nullptr); });  // another thread's window
    // Joined before gCreated is read, as the list has no lock. A hook run on the other thread
    // would have added b with a null parent as a second entry.
    other.join();
    EXPECT_EQ(gCreated, (std::vector<std::pair<HWND, HWND>>{{b.GetSafeHwnd(), a.GetSafeHwnd()}}));
    EXPECT_EQ(UnhookWindowsHookEx(hook), TRUE);
    EXPECT_EQ(UnhookWindowsHookEx(hook), FALSE);
    NotifyWindowCreated(b, a.GetSafeHwnd());
    EXPECT_EQ(gCreated.size(), 1u);
}

}  // namespace
