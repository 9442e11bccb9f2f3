// The host's frame classes: the main window, one child frame per open document, the
// host document object, the layout-tab view of a document with its tab control, and one
// view per layout sheet. The commands reach them the way the class library does: the
// main window (AfxGetMainWnd), its active frame, that frame's active view and document,
// the view's parent windows, run-time class tests (dynamic_cast), and window messages.
//
// Windows (qn/os/window.h):
//
//   CQnMainFrame                 the main window; WM_COMMAND AFX_ID_PREVIEW_CLOSE closes
//     CQnChildFrame              the print preview
//       CQnDraftTabView          one a document: the layout tabs
//         CQnDraftTabWnd         the tab control
//           CQnDraftView         one a tab: shows its sheet through its own graphics device
//
// A frame's active view is the CQnDraftView of its active tab, so the tab view is the
// parent of the active view's parent. The session of the active document draws on the
// active view's device (IQnDftSession::SetGiDevice).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/kernel.h"
#include "qn/os/window.h"

using CWnd = qn::os::Window;

// The window message the sheet chooser posts to the tab view: wParam the chosen sheet's
// IQnDbPaper (not held), lParam 0.
extern const UINT QNMESSAGE_CTAB;
// The class library's close-preview command id (WM_COMMAND to the main window).
constexpr UINT AFX_ID_PREVIEW_CLOSE = 0xE300;

class CView;
class CDocument;
class CQnDocument;
class CQnDraftTabView;
class CQnOleDataSource;
class CQnServerItem;
namespace qn::frame {
struct PreparedCopy;
}

class CFrameWnd : public CWnd {
public:
    virtual CFrameWnd* GetActiveFrame() { return this; }
    virtual CView* GetActiveView() const { return nullptr; }
    virtual CDocument* GetActiveDocument() const { return nullptr; }
};

class CDocument {
public:
    virtual ~CDocument() = default;
    virtual std::wstring GetPathName() const { return {}; }
    // Asks every view of the document to show it again (hint and object for views that
    // care what changed).
    virtual void UpdateAllViews(CView* /*sender*/, LPARAM /*hint*/ = 0, void* /*hintObject*/ = nullptr) {}
};

struct IQnOleClientItem;

// The container side of a document (the class library's OLE document): the client items
// of the OLE objects of its drawing, in the order they came. An OLE entity attached to
// the document (IQnDbOleEntity::AttachDocument with GetOleContainer()) puts its item here;
// detaching it, attaching it elsewhere, or the entity's end takes the item out. An item
// stays while its entity is erased, since the erase can be undone: such an item belongs
// to no live entity. The document holds its items and lets them go when it ends.
class COleDocument : public CDocument {
public:
    COleDocument();
    ~COleDocument() override;
    COleDocument(const COleDocument&) = delete;
    COleDocument& operator=(const COleDocument&) = delete;

    // The items, in order (a copy: the list may change while the caller walks it).
    std::vector<ComPtr<IQnOleClientItem>> GetClientItems() const;
    int GetItemCount() const { return static_cast<int>(items_.size()); }
    bool HasItem(IQnOleClientItem* item) const;
    // Adds an item at the end (nothing when it is there); takes one out (nothing when it
    // is not).
    void AddItem(IQnOleClientItem* item);
    void RemoveItem(IQnOleClientItem* item);
    // What an OLE entity is attached to (answers IQnOleContainer), borrowed.
    IUnknown* GetOleContainer() const;

private:
    std::vector<ComPtr<IQnOleClientItem>> items_;
    ComPtr<IUnknown> container_;
};

class CView : public CWnd {
public:
    virtual CDocument* GetDocument() const { return nullptr; }
};

// The host document object of one open drawing: the kernel document it stands for and
// the class id of its kind of document. The OLE entities of the drawing's sheets and
// blocks are attached to it when it is made (those added later are attached by whoever
// adds them).
class CQnDocument : public COleDocument {
public:
    explicit CQnDocument(IQnDocument* doc);
    ~CQnDocument() override;
    IQnDocument* GetQnDocument() const { return doc_; }
    std::wstring GetPathName() const override;
    // The class id the document keeps (its template's document class id).
    CLSID GetDocClassID() const;
    // Repaints the views of the document's frame.
    void UpdateAllViews(CView* sender, LPARAM hint = 0, void* hintObject = nullptr) override;
    // How often UpdateAllViews was asked.
    LONG UpdateCount() const { return updates_; }

    // --- the copy to the clipboard (qn/frame/clipboard.h) ---------------------------
    // What the copy commands set before PrepareCopyAsDWG: the database the objects
    // belong to and the objects, the active view's window rectangle (pixels) and view
    // plane (left x, bottom y, width, height), the base point, the copying process and
    // the document's database.
    ComPtr<IQnDbDraft> m_selectionDb;
    ComPtr<IQnDbObjColl> m_selectionColl;
    RECT m_windowRect{};
    double m_viewPlaneRect[4] = {0, 0, 0, 0};
    double m_basePoint[3] = {0, 0, 0};
    DWORD m_processId = 0;
    ComPtr<IQnDataBase> m_documentDb;
    // The data source the embedded item hands out (GetClipboardData's slot).
    std::unique_ptr<CQnOleDataSource> m_clipboardSource;
    // Prepares the clipboard forms of the selection (copies of the objects, the native
    // storage, the DXF form, the texts) and answers the clipboard format the DWG data goes
    // under ("Embed Source"); 0 when the members name no objects or the copy fails.
    WORD PrepareCopyAsDWG();
    // What the last PrepareCopyAsDWG made (null when none); ReleasePreparedCopy lets it go.
    qn::frame::PreparedCopy* GetPreparedCopy() const { return prepared_.get(); }
    void ReleasePreparedCopy();
    CQnServerItem* GetEmbeddedItem();

private:
    ComPtr<IQnDocument> doc_;
    std::unique_ptr<qn::frame::PreparedCopy> prepared_;
    std::unique_ptr<CQnServerItem> item_;
    LONG updates_ = 0;
};

// The view of one layout sheet: its sheet, its graphics device (a raster device attached
// to the view's window) and the flag that asks its viewports to reset their drawing
// positions the next time it is shown.
class CQnDraftView : public CView {
public:
    CQnDraftView(CQnDraftTabView* tabs, IQnDbPaper* sheet, LONG width, LONG height);
    IQnDbPaper* GetQnDbPaper() const { return sheet_; }
    void SetQnDbPaper(IQnDbPaper* sheet) { sheet_ = sheet; }
    LONG GetResetVPDrawPos() const { return resetVP_; }
    void SetResetVPDrawPos(LONG reset) { resetVP_ = reset; }
    IQnGiDevice* GetGiDevice() const { return device_; }
    CDocument* GetDocument() const override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CQnDraftTabView* tabs_;
    ComPtr<IQnDbPaper> sheet_;
    ComPtr<IQnGiDevice> device_;
    LONG resetVP_ = 0;
};

// The tab control of the tab view. Its state member is non-zero while the user drags a
// tab (the sheet commands refuse to start then); the tab order remembers where the tab
// being moved stands.
class CQnDraftTabWnd : public CWnd {
public:
    explicit CQnDraftTabWnd(CQnDraftTabView* tabs);
    void CancelDragMode() { m_nState = 0; }
    // Moves a tab (with its view) from one place to another; false for an index out of
    // range.
    bool MoveTab(int from, int to);
    // The place of the tab being moved (the tab order's position).
    int GetTabOrderPosition() const { return orderPos_; }
    void SetTabOrderPosition(int pos) { orderPos_ = pos; }
    int m_nState = 0;

private:
    CQnDraftTabView* tabs_;
    int orderPos_ = 0;
};

// The layout tabs of a document: one tab a sheet (label, sheet, view, shown or hidden).
class CQnDraftTabView : public CView {
public:
    CQnDraftTabView(CQnDocument* doc, LONG viewWidth, LONG viewHeight);
    ~CQnDraftTabView() override;

    int GetTabNums() const { return static_cast<int>(tabs_.size()); }
    int GetActTab() const { return active_; }
    // Shows (1) or hides (0) a tab; hiding the active tab activates the nearest shown one.
    bool ShowTab(int index, int show);
    bool IsTabShown(int index) const;
    // Activates a tab: its view becomes the frame's active view and its sheet the
    // drawing's current sheet.
    bool SetActiveView(int index);
    // Activates the tab of a sheet (none: nothing changes).
    bool SetActView(IQnDbPaper* sheet);
    std::wstring GetTabLabel(int index) const;
    bool SetTabLabel(int index, const std::wstring& label);
    CQnDraftView* GetView(int index) const;
    CQnDraftView* GetViewFromPaper(IQnDbPaper* sheet) const;
    int FindTab(IQnDbPaper* sheet) const;
    CQnDraftTabWnd* GetTabControl() const { return tabWnd_.get(); }
    // A tab for a sheet at an index (clamped to the tabs), activated when `activate`.
    CQnDraftView* AddDraftView(const std::wstring& label, int index, IQnDbPaper* sheet, bool activate);
    // Adds a tab for every live sheet of the drawing that has none (labels: the sheet's
    // name) and drops the tabs of sheets no longer in the drawing's sheet table; the
    // drawing's current sheet gets the active tab.
    void SyncWithSheets();
    CDocument* GetDocument() const override { return doc_; }
    CQnDocument* GetQnDocument() const { return doc_; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // What QNMESSAGE_CTAB asks for: the host may run its sheet-switch command instead
    // (the function returns true when it did); otherwise the tab of the sheet is
    // activated.
    std::function<bool(IQnDbPaper* sheet)> onSwitchRequest;

    BYTE m_bBusy = 0;   // set by the sheet operations around their tab calls

private:
    friend class CQnDraftTabWnd;
    struct Tab {
        std::wstring label;
        std::unique_ptr<CQnDraftView> view;
        bool shown = true;
    };
    void Activate(int index);
    CQnDocument* doc_;
    std::unique_ptr<CQnDraftTabWnd> tabWnd_;
    std::vector<Tab> tabs_;
    int active_ = -1;
    LONG viewW_, viewH_;
};

// The frame of one document.
class CQnChildFrame : public CFrameWnd {
public:
    CQnChildFrame(IQnDocument* doc, LONG viewWidth, LONG viewHeight);
    ~CQnChildFrame() override;
    CView* GetActiveView() const override;
    CDocument* GetActiveDocument() const override { return doc_.get(); }
    CQnDraftTabView* GetTabView() const { return tabView_.get(); }
    CQnDocument* GetQnDocument() const { return doc_.get(); }

private:
    std::unique_ptr<CQnDocument> doc_;
    std::unique_ptr<CQnDraftTabView> tabView_;
};

// The main window: the document frames, one of them active.
class CQnMainFrame : public CFrameWnd {
public:
    CQnMainFrame();
    ~CQnMainFrame() override;
    // A frame for a document (its tabs built from its sheets); made active.
    CQnChildFrame* OpenFrame(IQnDocument* doc, LONG viewWidth = 800, LONG viewHeight = 600);
    void CloseFrame(IQnDocument* doc);
    CQnChildFrame* FindFrame(IQnDocument* doc) const;
    // Makes the document's frame the active one and the document the server's active
    // document; its view's device becomes its session's.
    bool ActivateFrame(CQnChildFrame* frame);
    CFrameWnd* GetActiveFrame() override;
    CView* GetActiveView() const override;
    CDocument* GetActiveDocument() const override;
    const std::vector<std::unique_ptr<CQnChildFrame>>& Frames() const { return frames_; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The print preview was closed (WM_COMMAND AFX_ID_PREVIEW_CLOSE).
    std::function<void()> onClosePreview;
    LONG previewCloses = 0;

private:
    std::vector<std::unique_ptr<CQnChildFrame>> frames_;
    CQnChildFrame* active_ = nullptr;
};

// The main window of this process's application (null when none was made).
CWnd* AfxGetMainWnd();

// A kind of document the application opens; a kind whose documents other programs can
// embed has the class id of its object factory (GUID_NULL: none).
struct CDocTemplate {
    std::wstring name;
    CLSID objectFactory{};
};

// The application object: its document templates, in order, its main window and the
// wait cursor (shown while the count is above zero).
class CWinApp {
public:
    std::vector<CDocTemplate> docTemplates;
    CWnd* GetMainWnd() const { return AfxGetMainWnd(); }
    void BeginWaitCursor() { ++waitCursor_; }
    void EndWaitCursor() {
        if (waitCursor_ > 0) --waitCursor_;
    }
    int WaitCursorCount() const { return waitCursor_; }

private:
    int waitCursor_ = 0;
};
// The application object of this process (one, made on first use).
CWinApp* AfxGetApp();

namespace qn::frame {
// The tab view of the main window's active view (the view itself, or the parent of its
// parent), null when there is none.
CQnDraftTabView* FindDraftTabView();
}  // namespace qn::frame
