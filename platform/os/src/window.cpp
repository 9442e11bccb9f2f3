// Window handles, the posted-message queue and the focus.
#include "qn/os/window.h"

#include <deque>
#include <unordered_map>

namespace qn::os {

namespace {

struct Posted {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct Windows {
    std::unordered_map<std::uintptr_t, Window*> live;
    std::uintptr_t next = 0x10000;  // handles look unlike small integers
    std::deque<Posted> queue;
    HWND focus = nullptr;
};

Windows& W() {
    static Windows w;
    return w;
}

std::uintptr_t Key(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

Window::Window() : handle_(reinterpret_cast<HWND>(W().next += 0x10)) { W().live[Key(handle_)] = this; }

Window::~Window() {
    W().live.erase(Key(handle_));
    if (W().focus == handle_) W().focus = nullptr;
    if (presented_) presented_->Release();
}

Window* Window::FromHandle(HWND handle) {
    auto it = W().live.find(Key(handle));
    return it == W().live.end() ? nullptr : it->second;
}

Window* Window::GetParent() const { return FromHandle(parent_); }
void Window::SetParent(Window* parent) { parent_ = parent ? parent->GetSafeHwnd() : nullptr; }

LRESULT Window::WindowProc(UINT, WPARAM, LPARAM) { return 0; }

BOOL Window::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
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
    SetClientSize(rect.right - rect.left, rect.bottom - rect.top);
}
void Window::GetWindowRect(RECT* rect) const {
    if (rect) *rect = rect_.right > rect_.left ? rect_ : RECT{0, 0, width_, height_};
}

void Window::SetFocus() { W().focus = handle_; }
Window* Window::GetFocus() { return FromHandle(W().focus); }

void Window::Present(IUnknown* image) {
    if (image) image->AddRef();
    if (presented_) presented_->Release();
    presented_ = image;
    ++presents_;
}

void Window::Invalidate() {
    if (paintPosted_) return;
    paintPosted_ = PostMessage(WM_PAINT) != FALSE;
}

int DispatchWindowMessages() {
    int n = 0;
    while (!W().queue.empty()) {
        Posted p = W().queue.front();
        W().queue.pop_front();
        Window* w = Window::FromHandle(p.window);
        if (!w) continue;
        if (p.message == WM_PAINT) w->paintPosted_ = false;
        w->WindowProc(p.message, p.wParam, p.lParam);
        ++n;
    }
    return n;
}

std::size_t PendingWindowMessages() { return W().queue.size(); }
void ClearWindowMessages() {
    for (auto& p : W().queue)
        if (p.message == WM_PAINT)
            if (Window* w = Window::FromHandle(p.window)) w->paintPosted_ = false;
    W().queue.clear();
}

}  // namespace qn::os

using qn::os::Window;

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
    if (Window* w = Window::FromHandle(window)) w->SetFocus();
    return old ? old->GetSafeHwnd() : nullptr;
}

HWND GetFocus() {
    Window* w = Window::GetFocus();
    return w ? w->GetSafeHwnd() : nullptr;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    Window* w = Window::FromHandle(window);
    if (!w) return FALSE;
    w->Invalidate();
    return TRUE;
}

HDC GetDC(HWND window) { return Window::FromHandle(window) ? window : nullptr; }
int ReleaseDC(HWND window, HDC dc) { return window == dc && Window::FromHandle(window) ? 1 : 0; }
HWND WindowFromDC(HDC dc) { return Window::FromHandle(dc) ? dc : nullptr; }
