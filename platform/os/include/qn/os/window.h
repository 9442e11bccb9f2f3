// Windows of the host's user interface, as the commands meet them: every window has a
// handle (HWND) that stays safe to use after the window is gone (calls on it then fail
// or do nothing), a parent, a client area, messages sent at once or posted to the queue
// that the host's loop delivers after each call, the keyboard focus, and the surface a
// window shows: what a graphics device attached to it (DefaultInitialize) presented
// last.
//
// Handles are numbers, never reused within a process; a device context (HDC) is the
// handle of the window it draws on.
#pragma once

#include <cstddef>

#include "qn/com.h"

using HDC = void*;

struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
    LONG x = 0, y = 0;
};

// Window messages the host and the commands use.
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_USER = 0x0400;

namespace qn::os {

class Window {
public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND GetSafeHwnd() const { return handle_; }
    // The window of a handle; null for a handle of no live window (or null).
    static Window* FromHandle(HWND handle);

    Window* GetParent() const;
    void SetParent(Window* parent);

    // What the window does with a message (sent, or posted and now delivered); 0 unless
    // a class answers otherwise.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return WindowProc(message, wParam, lParam); }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // The client area (pixels, origin at the top left).
    void SetClientSize(LONG width, LONG height);
    void GetClientRect(RECT* rect) const;
    LONG ClientWidth() const { return width_; }
    LONG ClientHeight() const { return height_; }
    // The window's rectangle in its parent's client coordinates.
    void SetWindowRect(const RECT& rect);
    void GetWindowRect(RECT* rect) const;

    // Keyboard focus (one window of the process has it, or none).
    void SetFocus();
    static Window* GetFocus();

    // What a device presented in the window last (an IQnGiImage), and how often one did.
    virtual void Present(IUnknown* image);
    IUnknown* Presented() const { return presented_; }
    LONG PresentCount() const { return presents_; }
    // Asks for a repaint: WM_PAINT is posted once until it is delivered.
    void Invalidate();

private:
    friend int DispatchWindowMessages();
    friend void ClearWindowMessages();
    HWND handle_;
    HWND parent_ = nullptr;
    LONG width_ = 0, height_ = 0;
    RECT rect_{};
    IUnknown* presented_ = nullptr;  // held
    LONG presents_ = 0;
    bool paintPosted_ = false;
};

// Delivers the posted window messages in order, also those posted while delivering;
// messages of windows gone meanwhile are dropped. Returns how many were delivered.
int DispatchWindowMessages();
std::size_t PendingWindowMessages();
void ClearWindowMessages();

}  // namespace qn::os

// The user32 spellings on handles.
BOOL IsWindow(HWND window);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetParent(HWND window);
BOOL GetClientRect(HWND window, RECT* rect);
HWND SetFocus(HWND window);   // the window that had the focus
HWND GetFocus();
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
HDC GetDC(HWND window);       // null for a handle of no window
int ReleaseDC(HWND window, HDC dc);
HWND WindowFromDC(HDC dc);
