// Window handles, the posted-message queue, the focus, window procedures and the
// window-creation hooks.
#include "qn/os/window.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "qn/os/host.h"

namespace qn::os {

namespace {

// Holds the handle, not a Window pointer, so a message can outlive its window and be dropped at
// dispatch.
struct Posted {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// State shared by all windows. The live map does not own its entries: constructors add them and
// destructors remove them. Focus and main are kept as handles and looked up on use, so a destroyed
// window reads back as null. No lock guards this state.
struct Windows {
    std::unordered_map<std::uintptr_t, Window*> live;
    std::uintptr_t next = 0x10000;  // handles look unlike small integers
    std::deque<Posted> queue;
    HWND focus = nullptr;
    HWND main = nullptr;
};

Windows& W() {
    static Windows w;
    return w;
}

std::uintptr_t Key(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

// The counter only moves up, in steps of 0x10 (the first handle is 0x10010), so a stale handle
// does not come to name a newer window.
Window::Window() : handle_(reinterpret_cast<HWND>(W().next += 0x10)) { W().live[Key(handle_)] = this; }

Window::~Window() {
    // From here on lookups of this handle fail. Queued messages stay behind and are skipped when
    // their turn comes.
    W().live.erase(Key(handle_));
    if (W().focus == handle_) W().focus = nullptr;
    if (presented_) presented_->Release();
}

Window* Window::FromHandle(HWND handle) {
    auto it = W().live.find(Key(handle));
    return it == W().live.end() ? nullptr : it->second;
}

// The parent is looked up by handle each time, so a parent that was destroyed gives null rather
// than a dangling pointer.
Window* Window::GetParent() const { return FromHandle(parent_); }
void Window::SetParent(Window* parent) { parent_ = parent ? parent->GetSafeHwnd() : nullptr; }

LRESULT Window::WindowProc(UINT, WPARAM, LPARAM) { return 0; }

LRESULT Window::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A subclass procedure replaces WindowProc entirely; the window's own handling then runs only
    // if that procedure chains to DefaultWindowProc.
    if (subclass_) return subclass_(handle_, message, wParam, lParam);
    return WindowProc(message, wParam, lParam);
}

Window* Window::MainWindow() { return FromHandle(W().main); }
void Window::SetMainWindow(Window* window) { W().main = window ? window->handle_ : nullptr; }

BOOL Window::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A failure to grow the queue is reported as FALSE instead of letting the exception out.
    try {
        W().queue.push_back({handle_, message, wParam, lParam});
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

void Window::SetClientSize(LONG width, LONG height) {
    width_ = width > 0 ? width : 0;
    height_ = height > 0 ? height : 0;
}
void Window::GetClientRect(RECT* rect) const {
    if (rect) *rect = {0, 0, width_, height_};
}
void Window::SetWindowRect(const RECT& rect) {
    rect_ = rect;
    // The client area is the full window rectangle, with no allowance for borders; an inverted
    // rectangle gives a size of 0.
    SetClientSize(rect.right - rect.left, rect.bottom - rect.top);
}
void Window::GetWindowRect(RECT* rect) const {
    // A stored rectangle without positive width is replaced by the client size placed at the
    // origin.
    if (rect) *rect = rect_.right > rect_.left ? rect_ : RECT{0, 0, width_, height_};
}

void Window::SetFocus() { W().focus = handle_; }
Window* Window::GetFocus() { return FromHandle(W().focus); }

void Window::Present(IUnknown* image) {
    // The new reference is taken before the old one is released, so presenting the same image
    // again cannot destroy it in between. A null image just drops the current one.
    if (image) image->AddRef();
    if (presented_) presented_->Release();
    presented_ = image;
    ++presents_;
}

void Window::Invalidate() {
    // Repeated calls collapse into one queued WM_PAINT. The flag is set only if posting succeeded,
    // so a failed post can be retried.
    if (paintPosted_) return;
    paintPosted_ = PostMessage(WM_PAINT) != FALSE;
}

int DispatchWindowMessages() {
    int n = 0;
    // Messages posted by handlers during the loop are dispatched in the same call.
    while (!W().queue.empty()) {
        // Copied and popped before sending, because the handler may post more messages or clear
        // the queue.
        Posted p = W().queue.front();
        W().queue.pop_front();
        Window* w = Window::FromHandle(p.window);
        if (!w) continue;
        // Cleared before the handler runs, so an Invalidate made while painting queues another
        // paint.
        if (p.message == WM_PAINT) w->paintPosted_ = false;
        w->SendMessage(p.message, p.wParam, p.lParam);
        ++n;
    }
    return n;
}

std::size_t PendingWindowMessages() { return W().queue.size(); }
void ClearWindowMessages() {
    // Without this reset, windows whose paint is discarded would ignore every later Invalidate.
    for (auto& p : W().queue)
        if (p.message == WM_PAINT)
            if (Window* w = Window::FromHandle(p.window)) w->paintPosted_ = false;
    W().queue.clear();
}

// --- window-creation hooks ------------------------------------------------------------
namespace {

struct Hook {
    HOOKPROC proc;
    DWORD thread;
    std::uintptr_t token;
};
// Hooks from all threads share this list, so access goes through the mutex; each entry records the
// thread it belongs to.
struct Hooks {
    std::mutex mutex;
    std::vector<Hook> list;
    std::uintptr_t next = 0x70000;
};
Hooks& K() {
    static Hooks* h = new Hooks;  // outlives every thread's last unhook
    return *h;
}

}  // namespace

// Tells the current thread's hooks about a new window, newest hook first. The procedures are
// copied under the lock and called after it is released, so a hook can install or remove hooks
// without deadlock. One removed during the round is still called.
void NotifyWindowCreated(Window& window, HWND parent) {
    std::vector<HOOKPROC> procs;
    {
        std::lock_guard<std::mutex> lock(K().mutex);
        const DWORD thread = GetCurrentThreadId();
        for (auto it = K().list.rbegin(); it != K().list.rend(); ++it)
            if (it->thread == thread) procs.push_back(it->proc);
    }
    if (procs.empty()) return;
    // This local string must outlive the calls below, since cs.lpszClass points into it.
    const std::wstring cls = window.WindowClassName();
    CREATESTRUCTW cs;
    cs.hwndParent = parent;
    cs.lpszClass = cls.c_str();
    RECT r;
    window.GetWindowRect(&r);
    cs.x = r.left;
    cs.y = r.top;
    cs.cx = r.right - r.left;
    cs.cy = r.bottom - r.top;
    CBT_CREATEWNDW cbt{&cs, nullptr};
    const HWND handle = window.GetSafeHwnd();
    for (HOOKPROC p : procs) {
        // A hook may end the window's life; the rest are not told then.
        if (!Window::FromHandle(handle)) break;
        // The result is ignored, so a hook cannot veto the window. The structures passed are on
        // this stack and must not be kept.
        p(HCBT_CREATEWND, reinterpret_cast<WPARAM>(handle), reinterpret_cast<LPARAM>(&cbt));
    }
}

}  // namespace qn::os

using qn::os::Window;

LRESULT DefaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Window::FromHandle(window);
    // Calls WindowProc directly; going through SendMessage would re-enter the subclass procedure
    // that chained here, without end.
    return w ? w->WindowProc(message, wParam, lParam) : 0;
}

LONG_PTR SetWindowLongW(HWND window, int index, LONG_PTR value) {
    Window* w = Window::FromHandle(window);
    if (!w || index != GWL_WNDPROC) return 0;
    const LONG_PTR old = GetWindowLongW(window, index);
    auto proc = reinterpret_cast<WNDPROC>(value);
    // The default procedure is stored as null, so putting back the value returned earlier truly
    // removes the subclass.
    w->SetSubclass(proc == &DefaultWindowProc ? nullptr : proc);
    return old;
}

LONG_PTR GetWindowLongW(HWND window, int index) {
    Window* w = Window::FromHandle(window);
    if (!w || index != GWL_WNDPROC) return 0;
    WNDPROC proc = w->Subclass();
    // A window without a subclass reports DefaultWindowProc, which gives callers something they
    // can pass to CallWindowProcW.
    return reinterpret_cast<LONG_PTR>(proc ? proc : &DefaultWindowProc);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

int GetClassNameW(HWND window, wchar_t* buffer, int size) {
    Window* w = Window::FromHandle(window);
    if (!w || !buffer || size <= 0) return 0;
    const std::wstring name = w->WindowClassName();
    // The size includes the terminator: a 10-character name with size 5 copies 4 characters and
    // returns 4.
    const int n = std::min<int>(static_cast<int>(name.size()), size - 1);
    std::copy(name.begin(), name.begin() + n, buffer);
    buffer[n] = 0;
    return n;
}

HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD threadId) {
    const DWORD thread = GetCurrentThreadId();
    // Only WH_CBT hooks on the calling thread are accepted, and a thread id of 0 means that thread
    // too.
    if (kind != WH_CBT || !proc || (threadId != 0 && threadId != thread)) return nullptr;
    try {
        std::lock_guard<std::mutex> lock(qn::os::K().mutex);
        const std::uintptr_t token = qn::os::K().next += 0x10;
        qn::os::K().list.push_back({proc, thread, token});
        return reinterpret_cast<HHOOK>(token);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Matches by token alone, whichever thread calls. An unknown or already removed hook gives FALSE.
BOOL UnhookWindowsHookEx(HHOOK hook) {
    std::lock_guard<std::mutex> lock(qn::os::K().mutex);
    auto& list = qn::os::K().list;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const qn::os::Hook& h) { return h.token == reinterpret_cast<std::uintptr_t>(hook); });
    if (it == list.end()) return FALSE;
    list.erase(it);
    return TRUE;
}

// There is nothing to forward, because NotifyWindowCreated calls each hook in turn itself.
LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

BOOL IsWindow(HWND window) { return Window::FromHandle(window) ? TRUE : FALSE; }

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Window::FromHandle(window);
    return w ? w->PostMessage(message, wParam, lParam) : FALSE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Window::FromHandle(window);
    return w ? w->SendMessage(message, wParam, lParam) : 0;
}

HWND GetParent(HWND window) {
    Window* w = Window::FromHandle(window);
    Window* p = w ? w->GetParent() : nullptr;
    return p ? p->GetSafeHwnd() : nullptr;
}

BOOL GetClientRect(HWND window, RECT* rect) {
    Window* w = Window::FromHandle(window);
    if (!w || !rect) return FALSE;
    w->GetClientRect(rect);
    return TRUE;
}

HWND SetFocus(HWND window) {
    Window* old = Window::GetFocus();
    // A null or unknown handle leaves the focus where it was; the previous holder is returned
    // either way.
    if (Window* w = Window::FromHandle(window)) w->SetFocus();
    return old ? old->GetSafeHwnd() : nullptr;
}

HWND GetFocus() {
    Window* w = Window::GetFocus();
    return w ? w->GetSafeHwnd() : nullptr;
}

// The rectangle and erase flag are ignored: the whole window is marked, and painting waits for
// DispatchWindowMessages.
BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    Window* w = Window::FromHandle(window);
    if (!w) return FALSE;
    w->Invalidate();
    return TRUE;
}

// The device context is the window handle itself, so nothing is allocated, ReleaseDC has nothing
// to free, and WindowFromDC only checks that the window is still live.
HDC GetDC(HWND window) { return Window::FromHandle(window) ? window : nullptr; }
int ReleaseDC(HWND window, HDC dc) { return window == dc && Window::FromHandle(window) ? 1 : 0; }
HWND WindowFromDC(HDC dc) { return Window::FromHandle(dc) ? dc : nullptr; }
