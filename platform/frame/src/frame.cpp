// The host's frame classes: main window, document frames, tab views and sheet views.
#include "qn/frame/frame.h"
#include "qn/frame/clipboard.h"

#include <algorithm>

#include "qn/comtypes.h"
#include "qn/cmdkernel/host.h"
#include "qn/frame/ole.h"
#include "qn/kernel/render.h"

// Ties open documents to windows: one main frame owns a child frame per document, a child frame
// owns its document wrapper and a tab view, and the tab view owns one view per tab, normally one
// per sheet. Activating a frame makes its document the server's active one, brings the tabs into
// line with the sheet table and hands the active view's device to the document's session. Picking
// a tab also makes its sheet the drawing's current one. Code without a window pointer finds its
// frame through the shared main frame pointer, which is null while no main frame is registered.
const UINT QNMESSAGE_CTAB = WM_USER + 0x0651;

namespace {

// Hands out a reference, so that the main frame's constructor and destructor can assign through
// it. Users must allow for null, which it holds before the first main frame exists and after that
// one is gone.
CQnMainFrame*& TheMainFrame() {
    static CQnMainFrame* main = nullptr;
    return main;
}

// Goes from the document to its database and asks that for the draft interface. SetActiveView and
// SyncWithSheets test the result, as a document may have no draft to give.
ComPtr<IQnDbDraft> DraftOf(IQnDocument* doc) {
    ComPtr<IQnDataBase> db;
    if (doc) doc->GetDataBase(&db);
    return QueryTo<IQnDbDraft>(db.Get());
}

ComPtr<IQnDftSession> DftSessionOf(IQnDocument* doc) {
    ComPtr<IQnSession> s;
    if (doc) doc->GetSession(&s);
    return QueryTo<IQnDftSession>(s.Get());
}

std::wstring SheetName(IQnDbPaper* sheet) {
    qn::Bstr name;
    if (sheet) sheet->get_Name(name.Out());
    return name.Str();
}

// COM promises equal pointers for one object only when both are asked for IUnknown; pointers to
// two of its other interfaces may differ. Two nulls count as the same, a null and an object do
// not.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) return a == b;
    return QueryTo<IUnknown>(a).Get() == QueryTo<IUnknown>(b).Get();
}

}  // namespace

CWnd* AfxGetMainWnd() { return TheMainFrame(); }

CWinApp* AfxGetApp() {
    static CWinApp app;
    return &app;
}

// --- CQnDocument ---------------------------------------------------------------------------
CQnDocument::CQnDocument(IQnDocument* doc) : doc_(doc) { qn::frame::AttachOleEntities(*this, DraftOf(doc)); }
CQnDocument::~CQnDocument() = default;

// The three arguments are ignored: the views of all tabs are invalidated, hidden tabs included.
// The counter goes up first, so it also counts calls made while the document has no frame.
void CQnDocument::UpdateAllViews(CView*, LPARAM, void*) {
    ++updates_;
    auto* main = TheMainFrame();
    CQnChildFrame* frame = main ? main->FindFrame(doc_) : nullptr;
    CQnDraftTabView* tabs = frame ? frame->GetTabView() : nullptr;
    if (!tabs) return;
    for (int i = 0; i < tabs->GetTabNums(); ++i)
        if (CQnDraftView* v = tabs->GetView(i)) v->Invalidate();
}

std::wstring CQnDocument::GetPathName() const {
    qn::Bstr p;
    if (doc_) doc_->GetPathName(p.Out());
    return p.Str();
}

CLSID CQnDocument::GetDocClassID() const {
    // Zeroed at the start, so a missing document or template yields GUID_NULL rather than stray
    // bytes.
    CLSID c{};
    ComPtr<IQnTemplate> t;
    if (doc_) doc_->GetTemplate(&t);
    if (t) t->get_DocCLSID(&c);
    return c;
}

// --- CQnDraftView ------------------------------------------------------------------------
CQnDraftView::CQnDraftView(CQnDraftTabView* tabs, IQnDbPaper* sheet, LONG width, LONG height)
    : tabs_(tabs), sheet_(sheet) {
    SetClientSize(width, height);
    if (SUCCEEDED(qn::gi::CreateDefaultDevice(&device_)) && device_) {
        // A device that fails to initialise is dropped at once. The null pointer then makes
        // FitSheet and the painting in WindowProc skip this view.
        if (FAILED(device_->DefaultInitialize(GetDC(GetSafeHwnd()), GetSafeHwnd()))) device_ = nullptr;
    }
    if (device_ && sheet_) qn::gi::FitSheet(sheet_, device_, 0.05);
}

CDocument* CQnDraftView::GetDocument() const { return tabs_ ? tabs_->GetDocument() : nullptr; }

LRESULT CQnDraftView::WindowProc(UINT message, WPARAM, LPARAM) {
    if (message == WM_PAINT && device_ && sheet_ && tabs_ && tabs_->GetQnDocument()) {
        // The drawing as the view shows it (visual layers and drag previews included).
        qn::cmd::RenderView(tabs_->GetQnDocument()->GetQnDocument(), device_, false);
    }
    return 0;
}

// --- CQnDraftTabWnd -------------------------------------------------------------------------
CQnDraftTabWnd::CQnDraftTabWnd(CQnDraftTabView* tabs) : tabs_(tabs) { SetParent(tabs); }

// The target is a position in the finished order, because the tab is taken out before it is put
// back. With tabs A B C D, MoveTab(0, 2) first leaves B C D and then gives B C A D.
bool CQnDraftTabWnd::MoveTab(int from, int to) {
    auto& t = tabs_->tabs_;
    const int n = static_cast<int>(t.size());
    if (from < 0 || from >= n || to < 0 || to >= n) return false;
    if (from == to) return true;
    // The active tab is remembered by its view and not by its index, since the indices shift. The
    // pointer stays good because only the owning unique_ptr moves. In the example above, an active
    // B goes from index 1 to 0.
    CQnDraftView* activeView = tabs_->GetView(tabs_->active_);
    auto moving = std::move(t[static_cast<std::size_t>(from)]);
    t.erase(t.begin() + from);
    t.insert(t.begin() + to, std::move(moving));
    for (int i = 0; i < n; ++i)
        if (t[static_cast<std::size_t>(i)].view.get() == activeView) tabs_->active_ = i;
    return true;
}

// --- CQnDraftTabView -------------------------------------------------------------------------
CQnDraftTabView::CQnDraftTabView(CQnDocument* doc, LONG viewWidth, LONG viewHeight)
    : doc_(doc), tabWnd_(std::make_unique<CQnDraftTabWnd>(this)), viewW_(viewWidth), viewH_(viewHeight) {
    // When OpenFrame builds the frame, it is not in the main frame's list yet, so Activate finds
    // no frame here and leaves the session's device alone. ActivateFrame hands the device over
    // afterwards.
    SyncWithSheets();
}

CQnDraftTabView::~CQnDraftTabView() = default;

bool CQnDraftTabView::IsTabShown(int index) const {
    return index >= 0 && index < GetTabNums() && tabs_[static_cast<std::size_t>(index)].shown;
}

// Hiding the active tab passes the activation to a neighbour. With five tabs and index 2 hidden,
// the order tried is 1, 3, 0, 4. If none of them is shown, the hidden tab stays active. Showing a
// tab does not activate it.
bool CQnDraftTabView::ShowTab(int index, int show) {
    if (index < 0 || index >= GetTabNums()) return false;
    tabs_[static_cast<std::size_t>(index)].shown = show != 0;
    if (!show && index == active_) {
        // The nearest shown tab, to the left first.
        for (int d = 1; d < GetTabNums(); ++d) {
            // The distance may run past either end of the row; IsTabShown answers false for such
            // an index.
            if (IsTabShown(index - d)) return SetActiveView(index - d), true;
            if (IsTabShown(index + d)) return SetActiveView(index + d), true;
        }
    }
    return true;
}

// Sets the active tab without touching the drawing's current sheet or the tab's shown flag, which
// is what SyncWithSheets needs when it follows the drawing. SetActiveView is the call that also
// writes the sheet back.
void CQnDraftTabView::Activate(int index) {
    active_ = index;
    CQnDraftView* view = GetView(index);
    if (!view || !doc_) return;
    IQnDocument* doc = doc_->GetQnDocument();
    // The frame of this document: the session draws on the active view's device.
    if (auto* main = TheMainFrame()) {
        CQnChildFrame* frame = main->FindFrame(doc);
        // A document in the background keeps its session's device as it is; ActivateFrame sets it
        // when that frame comes to the front.
        if (frame && main->GetActiveFrame() == frame)
            if (auto session = DftSessionOf(doc)) session->SetGiDevice(view->GetGiDevice());
    }
}

bool CQnDraftTabView::SetActiveView(int index) {
    CQnDraftView* view = GetView(index);
    if (!view) return false;
    // An active tab has to be visible, so picking a hidden one shows it again.
    tabs_[static_cast<std::size_t>(index)].shown = true;
    Activate(index);
    // The sheet of the tab becomes the drawing's current sheet.
    ComPtr<IQnDbDraft> draft = DraftOf(doc_ ? doc_->GetQnDocument() : nullptr);
    if (draft && view->GetQnDbPaper()) {
        ComPtr<IQnDbPaper> cur;
        draft->GetCurPaper(&cur);
        // The comparison spares the drawing a SetCurPaper call when the tab's sheet is already the
        // current one.
        if (!SameObject(cur, view->GetQnDbPaper())) draft->SetCurPaper(view->GetQnDbPaper());
    }
    return true;
}

bool CQnDraftTabView::SetActView(IQnDbPaper* sheet) {
    const int i = FindTab(sheet);
    return i >= 0 && SetActiveView(i);
}

std::wstring CQnDraftTabView::GetTabLabel(int index) const {
    return index >= 0 && index < GetTabNums() ? tabs_[static_cast<std::size_t>(index)].label : std::wstring();
}

bool CQnDraftTabView::SetTabLabel(int index, const std::wstring& label) {
    if (index < 0 || index >= GetTabNums()) return false;
    tabs_[static_cast<std::size_t>(index)].label = label;
    return true;
}

// Gives null for an index out of range. Callers rely on this for -1, which stands both for no
// active tab and for a sheet that FindTab did not find.
CQnDraftView* CQnDraftTabView::GetView(int index) const {
    return index >= 0 && index < GetTabNums() ? tabs_[static_cast<std::size_t>(index)].view.get() : nullptr;
}

int CQnDraftTabView::FindTab(IQnDbPaper* sheet) const {
    if (!sheet) return -1;
    for (int i = 0; i < GetTabNums(); ++i)
        if (SameObject(tabs_[static_cast<std::size_t>(i)].view->GetQnDbPaper(), sheet)) return i;
    return -1;
}

CQnDraftView* CQnDraftTabView::GetViewFromPaper(IQnDbPaper* sheet) const { return GetView(FindTab(sheet)); }

// The index is clamped, so a negative one puts the tab first and one past the end appends it. The
// tab view keeps ownership of the returned view, whose address survives later growth of the
// vector.
CQnDraftView* CQnDraftTabView::AddDraftView(const std::wstring& label, int index, IQnDbPaper* sheet, bool activate) {
    Tab t;
    t.label = label;
    t.view = std::make_unique<CQnDraftView>(this, sheet, viewW_, viewH_);
    // FindDraftTabView depends on this chain of parents: view, then tab window, then tab view.
    t.view->SetParent(tabWnd_.get());
    CQnDraftView* view = t.view.get();
    index = std::clamp(index, 0, GetTabNums());
    CQnDraftView* activeView = GetView(active_);
    tabs_.insert(tabs_.begin() + index, std::move(t));
    // The active index is looked up again by view after the insertion. With index 1 active, a tab
    // inserted at 0 makes it 2. If nothing was active, it stays -1.
    active_ = -1;
    for (int i = 0; i < GetTabNums(); ++i)
        if (tabs_[static_cast<std::size_t>(i)].view.get() == activeView) active_ = i;
    if (activate) SetActiveView(index);
    return view;
}

// Works in three passes: drop tabs whose sheet has left the table, append tabs for live sheets
// that have none, then follow the drawing's current sheet. Without a draft or sheet table the tabs
// stay as they are.
void CQnDraftTabView::SyncWithSheets() {
    ComPtr<IQnDbDraft> draft = DraftOf(doc_ ? doc_->GetQnDocument() : nullptr);
    ComPtr<IQnDbObjMgr> sheets;
    if (!draft || FAILED(draft->GetPaperMgr(&sheets)) || !sheets) return;
    // Tabs of sheets gone from the table go (a sheet that is only dead keeps its tab, so
    // that undoing its removal can show it again).
    CQnDraftView* activeView = GetView(active_);
    // Runs from the end, so that an erase does not shift the tabs still to be checked.
    for (int i = GetTabNums() - 1; i >= 0; --i) {
        ComPtr<IQnDbObject> obj = QueryTo<IQnDbObject>(tabs_[static_cast<std::size_t>(i)].view->GetQnDbPaper());
        POSITION pos = nullptr;
        if (!obj || sheets->Find(obj, &pos) != S_OK) {
            // Forget the active view before it is destroyed; the search below then finds no match
            // and leaves the index at -1.
            if (tabs_[static_cast<std::size_t>(i)].view.get() == activeView) activeView = nullptr;
            tabs_.erase(tabs_.begin() + i);
        }
    }
    active_ = -1;
    for (int i = 0; i < GetTabNums(); ++i)
        if (tabs_[static_cast<std::size_t>(i)].view.get() == activeView) active_ = i;
    // New tabs go to the end, which keeps an order made with MoveTab, and they are not activated,
    // as that would change the current sheet in the middle of the pass.
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE)) {
        auto sheet = QueryTo<IQnDbPaper>(o.Get());
        if (sheet && FindTab(sheet) < 0) AddDraftView(SheetName(sheet), GetTabNums(), sheet, false);
    }
    ComPtr<IQnDbPaper> cur;
    draft->GetCurPaper(&cur);
    // If the current sheet has no tab, the tab that was active stays so, and the first one is
    // taken only when none is left active.
    const int i = FindTab(cur);
    if (i >= 0 && i != active_) Activate(i);
    else if (active_ < 0 && GetTabNums() > 0) Activate(0);
}

LRESULT CQnDraftTabView::WindowProc(UINT message, WPARAM wParam, LPARAM) {
    if (message == QNMESSAGE_CTAB) {
        auto* sheet = reinterpret_cast<IQnDbPaper*>(wParam);
        if (FindTab(sheet) < 0) return 0;   // not a sheet of this drawing (or gone)
        // The handler gets the first say. If it returns true, the switch counts as dealt with and
        // the tab is not changed here.
        if (onSwitchRequest && onSwitchRequest(sheet)) return 1;
        return SetActView(sheet) ? 1 : 0;
    }
    return 0;
}

// --- CQnChildFrame ----------------------------------------------------------------------------
CQnChildFrame::CQnChildFrame(IQnDocument* doc, LONG viewWidth, LONG viewHeight)
    : doc_(std::make_unique<CQnDocument>(doc)) {
    // The document wrapper must exist by now: the tab view's constructor reads the sheets through
    // it.
    tabView_ = std::make_unique<CQnDraftTabView>(doc_.get(), viewWidth, viewHeight);
    tabView_->SetParent(this);
}

CQnChildFrame::~CQnChildFrame() = default;

CView* CQnChildFrame::GetActiveView() const { return tabView_ ? tabView_->GetView(tabView_->GetActTab()) : nullptr; }

// --- CQnMainFrame -----------------------------------------------------------------------------
CQnMainFrame::CQnMainFrame() {
    // Only the first main frame registers itself as the shared one; another made while it lives
    // leaves the pointer, the dialog owner and the verb server alone.
    if (!TheMainFrame()) {
        TheMainFrame() = this;
        qn::os::Window::SetMainWindow(this);  // the owner of dialogs made without a parent
        // The application carries out the verbs of its documents' OLE objects.
        qn::kernel::SetOleVerbServer(qn::frame::RunOleVerb);
    }
    qn::kernel::SetMainWindow(GetSafeHwnd());
}

CQnMainFrame::~CQnMainFrame() {
    // The child frames go while this main frame and the verb server are still registered. The
    // registrations are then cleared only by the frame that holds the shared pointer.
    frames_.clear();
    if (TheMainFrame() == this) {
        TheMainFrame() = nullptr;
        qn::kernel::SetMainWindow(nullptr);
        qn::os::Window::SetMainWindow(nullptr);
        qn::kernel::SetOleVerbServer(nullptr);
    }
}

CQnChildFrame* CQnMainFrame::OpenFrame(IQnDocument* doc, LONG viewWidth, LONG viewHeight) {
    if (!doc) return nullptr;
    // A document has at most one frame. Opening it again brings the existing frame forward and
    // ignores the view size passed in.
    if (CQnChildFrame* f = FindFrame(doc)) {
        ActivateFrame(f);
        return f;
    }
    // The frame joins the list before it is activated, because Activate looks it up there with
    // FindFrame.
    frames_.push_back(std::make_unique<CQnChildFrame>(doc, viewWidth, viewHeight));
    CQnChildFrame* f = frames_.back().get();
    f->SetParent(this);
    ActivateFrame(f);
    return f;
}

void CQnMainFrame::CloseFrame(IQnDocument* doc) {
    for (auto it = frames_.begin(); it != frames_.end(); ++it)
        if (SameObject((*it)->GetQnDocument()->GetQnDocument(), doc)) {
            // The session lets go of the device before the views that hold it are destroyed with
            // the frame.
            if (auto session = DftSessionOf(doc)) session->SetGiDevice(nullptr);
            // Cleared before the erase, so that no pointer to the destroyed frame remains. The
            // null also tells the last line to activate another frame; closing a background frame
            // leaves the active one in place.
            if (active_ == it->get()) active_ = nullptr;
            frames_.erase(it);
            break;
        }
    if (!active_ && !frames_.empty()) ActivateFrame(frames_.back().get());
}

CQnChildFrame* CQnMainFrame::FindFrame(IQnDocument* doc) const {
    for (auto& f : frames_)
        if (SameObject(f->GetQnDocument()->GetQnDocument(), doc)) return f.get();
    return nullptr;
}

bool CQnMainFrame::ActivateFrame(CQnChildFrame* frame) {
    if (!frame) return false;
    // Set before the tabs are synchronised, since Activate hands over the device only if this is
    // already the active frame.
    active_ = frame;
    IQnDocument* doc = frame->GetQnDocument()->GetQnDocument();
    ComPtr<IQnServer> server;
    if (doc) doc->GetServer(&server);
    if (server) server->SetActiveDocument(doc);
    CQnDraftTabView* tabs = frame->GetTabView();
    tabs->SyncWithSheets();
    // Needed even after SyncWithSheets, which calls Activate only when the active tab changes. On
    // a plain switch between documents the tab is the same, and the session gets its device here.
    if (auto* view = tabs->GetView(tabs->GetActTab()))
        if (auto session = DftSessionOf(doc)) session->SetGiDevice(view->GetGiDevice());
    return true;
}

// Never null: with no child active, the main frame returns itself.
CFrameWnd* CQnMainFrame::GetActiveFrame() { return active_ ? static_cast<CFrameWnd*>(active_) : this; }
CView* CQnMainFrame::GetActiveView() const { return active_ ? active_->GetActiveView() : nullptr; }
CDocument* CQnMainFrame::GetActiveDocument() const { return active_ ? active_->GetActiveDocument() : nullptr; }

LRESULT CQnMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM) {
    // The low word of wParam is the command id; the high word carries the notification code and is
    // masked off.
    if (message == WM_COMMAND && (wParam & 0xFFFF) == AFX_ID_PREVIEW_CLOSE) {
        ++previewCloses;
        if (onClosePreview) onClosePreview();
        return 0;
    }
    return 0;
}

namespace qn::frame {

// Starts at the active view. If that is not itself a tab view, the search goes up two parents,
// past the tab window. A missing link anywhere, or a parent of another type, gives null.
CQnDraftTabView* FindDraftTabView() {
    auto* main = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
    CFrameWnd* frame = main ? main->GetActiveFrame() : nullptr;
    CView* view = frame ? frame->GetActiveView() : nullptr;
    if (!view) return nullptr;
    if (auto* tabs = dynamic_cast<CQnDraftTabView*>(view)) return tabs;
    CWnd* parent = view->GetParent();
    return dynamic_cast<CQnDraftTabView*>(parent ? parent->GetParent() : nullptr);
}

}  // namespace qn::frame
