// Windows of the host's user interface, as the commands meet them: every window has a
// handle (HWND) that stays safe to use after the window is gone (calls on it then fail
// or do nothing), a parent, a client area, a window class, messages sent at once or
// posted to the queue that the host's loop delivers after each call, the keyboard focus,
// and the surface a window shows: what a graphics device attached to it
// (DefaultInitialize) presented last.
//
// A message reaches the window's procedure: its class's own handling (WindowProc), or
// the procedure a caller subclassed the window with (SetWindowLongW, GWL_WNDPROC), which
// hands what it does not handle on to the procedure it replaced (CallWindowProcW).
// Window-creation hooks (SetWindowsHookExW, WH_CBT) of a thread hear of the windows made
// on it that tell them (dialogs, when DoModal makes their window), before the window
// gets its first message.
//
// Handles are numbers, never reused within a process; a device context (HDC) is the
// handle of the window it draws on (printer DCs have handles of their own,
// qn/os/printdc.h).
#pragma once

#include <cstddef>
#include <string>

#include "qn/com.h"

using HDC = void*;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
    LONG x = 0, y = 0;
};

// Window messages the host and the commands use.
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_USER = 0x0400;
// A split button's drop-down arrow clicked (WM_NOTIFY code).
constexpr UINT BCN_DROPDOWN = static_cast<UINT>(-1248);

inline WPARAM MAKEWPARAM(UINT low, UINT high) { return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16)); }
inline UINT LOWORD(WPARAM w) { return static_cast<UINT>(w & 0xFFFF); }
inline UINT HIWORD(WPARAM w) { return static_cast<UINT>((w >> 16) & 0xFFFF); }

// The header of a WM_NOTIFY (lParam points to it).
struct NMHDR {
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};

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

    // What the window's class does with a message (sent, or posted and now delivered); 0
    // unless a class answers otherwise.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Delivers a message to the window's procedure now: the subclassing one when there is
    // one, else WindowProc.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // The name of the window's class (GetClassNameW).
    virtual std::wstring WindowClassName() const { return L"QnWindow"; }
    // The procedure that replaced the class's own (null: none); SetWindowLongW's side.
    WNDPROC Subclass() const { return subclass_; }
    void SetSubclass(WNDPROC proc) { subclass_ = proc; }

    // The application's main window: the owner of dialogs made without a parent. The
    // frame's main window sets itself (qn/frame/frame.h, AfxGetMainWnd); null when none
    // was made.
    static Window* MainWindow();
    static void SetMainWindow(Window* window);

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
    WNDPROC subclass_ = nullptr;
};

// Tells the calling thread's window-creation hooks that a window is being made (its
// parent, or null, and its class): HCBT_CREATEWND with a CBT_CREATEWNDW.
void NotifyWindowCreated(Window& window, HWND parent);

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

// Window procedures. GWL_WNDPROC: SetWindowLongW puts a procedure in place of the
// window's and returns the one it replaced (the class's own handling is returned as
// DefaultWindowProc, which calls the window's WindowProc; putting that back ends the
// subclassing). 0 for a handle of no window or another index.
constexpr int GWL_WNDPROC = -4;
LONG_PTR SetWindowLongW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongW(HWND window, int index);
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window's class name; copies at most size - 1 characters and a terminator and
// answers how many were copied (0 for a handle of no window).
int GetClassNameW(HWND window, wchar_t* buffer, int size);

// Window-creation (CBT) hooks of the calling thread: threadId 0 or the calling thread's
// id (GetCurrentThreadId, qn/os/host.h); null for another kind or thread. Every hook of
// the thread is called, newest first, when a window is made (HCBT_CREATEWND, wParam the
// window, lParam a CBT_CREATEWNDW); CallNextHookEx answers 0.
constexpr int WH_CBT = 5;
constexpr int HCBT_CREATEWND = 3;
using HHOOK = void*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);
struct CREATESTRUCTW {
    void* lpCreateParams = nullptr;
    HINSTANCE hInstance = nullptr;
    void* hMenu = nullptr;
    HWND hwndParent = nullptr;
    int cy = 0, cx = 0, y = 0, x = 0;
    LONG style = 0;
    const wchar_t* lpszName = nullptr;
    const wchar_t* lpszClass = nullptr;
    DWORD dwExStyle = 0;
};
struct CBT_CREATEWNDW {
    CREATESTRUCTW* lpcs = nullptr;
    HWND hwndInsertAfter = nullptr;
};
HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
