// The host's frame classes: documents in frames of the main window, the active one
// switched, the layout tabs of a document, the sheet chooser's window message, and the
// paths the commands take to reach them.
#include "qn/frame/frame.h"

#include <gtest/gtest.h>

#include "qn/comtypes.h"

namespace {

// Each test gets a fresh kernel server with two documents, a and b, and one main window without
// any frame. Tests open the frames they need, and the static helpers read results from the
// document side, so a tab change is checked against the drawing as well as the tab control.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The message queue outlives a test, so it is emptied before anything is built. Otherwise
        // a later DispatchWindowMessages could deliver a message posted to a window of an earlier
        // test.
        qn::os::ClearWindowMessages();
        ASSERT_EQ(qn::kernel::GetServer(&server), S_OK);
        ASSERT_EQ(server->CreateDocument(nullptr, &a), S_OK);
        ASSERT_EQ(server->CreateDocument(nullptr, &b), S_OK);
        main = std::make_unique<CQnMainFrame>();
    }
    void TearDown() override {
        // The main window goes first, while the documents its frames show and the server still
        // exist. The queue is cleared after that, the document and server references are dropped
        // next, and only then is the server reset, so the fixture holds no object across the
        // reset.
        main.reset();
        qn::os::ClearWindowMessages();
        a = b = nullptr;
        server = nullptr;
        qn::kernel::ResetServer();
    }
    static ComPtr<IQnDbDraft> Draft(IQnDocument* d) {
        ComPtr<IQnDataBase> db;
        d->GetDataBase(&db);
        return QueryTo<IQnDbDraft>(db.Get());
    }
    // Reads the name of the document's own current paper, not a tab label. A test that compares it
    // with a label therefore proves that the switch reached the drawing.
    static std::wstring CurrentSheet(IQnDocument* d) {
        ComPtr<IQnDbPaper> p;
        Draft(d)->GetCurPaper(&p);
        qn::Bstr n;
        p->get_Name(n.Out());
        return n.Str();
    }
    // Returns a null pointer when the session has no device. The first test relies on that after
    // closing a frame.
    static ComPtr<IQnGiDevice> SessionDevice(IQnDocument* d) {
        ComPtr<IQnSession> s;
        d->GetSession(&s);
        ComPtr<IQnGiDevice> dev;
        QueryTo<IQnDftSession>(s.Get())->GetGiDevice(&dev);
        return dev;
    }
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> a, b;
    std::unique_ptr<CQnMainFrame> main;
};

TEST_F(FrameTest, DocumentsInFramesOneActive) {
    EXPECT_EQ(AfxGetMainWnd(), main.get());
    ComPtr<IUnknown> app;
    server->GetExternalApp(&app);
    HWND mainWnd = nullptr;
    QueryTo<IQnExternalApp>(app.Get())->GetMainWnd(&mainWnd);
    EXPECT_EQ(mainWnd, main->GetSafeHwnd());

    CQnChildFrame* fa = main->OpenFrame(a);
    CQnChildFrame* fb = main->OpenFrame(b);
    ComPtr<IQnDocument> active;
    server->GetActiveDocument(&active);
    // The frame opened last is the active one, so b is expected although a was opened first.
    EXPECT_EQ(active.Get(), b.Get());
    EXPECT_EQ(main->GetActiveFrame(), fb);
    // The session of the active document draws on its active view's device.
    auto* view = dynamic_cast<CQnDraftView*>(main->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(SessionDevice(b).Get(), view->GetGiDevice());
    ASSERT_TRUE(main->ActivateFrame(fa));
    server->GetActiveDocument(&active);
    EXPECT_EQ(active.Get(), a.Get());
    auto* doc = dynamic_cast<CQnDocument*>(main->GetActiveDocument());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetQnDocument(), a.Get());
    // The frame being closed is the active one. Activation must pass to the frame that remains,
    // and the closed document's session must let go of the view's device.
    main->CloseFrame(a);
    EXPECT_EQ(main->GetActiveFrame(), fb);
    EXPECT_FALSE(SessionDevice(a));
}

TEST_F(FrameTest, TabsFollowTheSheets) {
    main->OpenFrame(a);
    CQnDraftTabView* tabs = qn::frame::FindDraftTabView();   // the active view's parent's parent
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->GetTabNums(), 2);
    EXPECT_EQ(tabs->GetTabLabel(0), L"model");
    EXPECT_EQ(tabs->GetTabLabel(1), L"Layout1");
    EXPECT_EQ(tabs->GetActTab(), 0);
    ASSERT_TRUE(tabs->SetActiveView(1));
    EXPECT_EQ(CurrentSheet(a), L"Layout1");
    // Hiding the active tab activates its neighbour.
    tabs->ShowTab(1, 0);
    EXPECT_EQ(tabs->GetActTab(), 0);
    EXPECT_FALSE(tabs->IsTabShown(1));
    EXPECT_EQ(CurrentSheet(a), L"model");
    // A new sheet gets its tab when the view looks at the drawing again.
    auto paper = QueryTo<IQnDbPaper>(ComPtr<IUnknown>([] {
                                          ComPtr<IQnClassFactoryList> f =
                                              ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
                                          ComPtr<IUnknown> u;
                                          f->CreateDbObject(DbKindPaper, nullptr, &u);
                                          return u;
                                      }()).Get());
    // The paper is initialised, named and marked live before it joins the drawing's paper list, so
    // the synchronisation finds a complete sheet with a label to show.
    paper->Init();
    paper->put_Name(qn::Bstr(L"Plan").Get());
    paper->SetStatus(QNSTATUS_LIVE);
    ComPtr<IQnDbObjMgr> sheets;
    Draft(a)->GetPaperMgr(&sheets);
    sheets->AddTail(paper, nullptr);
    tabs->SyncWithSheets();
    // Layout1 is still hidden here and still counts: the tabs are model, Layout1 and Plan, so the
    // new one has index 2. Hiding a tab does not renumber the others.
    ASSERT_EQ(tabs->GetTabNums(), 3);
    EXPECT_EQ(tabs->GetTabLabel(2), L"Plan");
    // Moving index 2 to 0 turns model, Layout1, Plan into Plan, model, Layout1. The active model
    // tab goes from index 0 to 1 without a sheet switch.
    ASSERT_TRUE(tabs->GetTabControl()->MoveTab(2, 0));
    EXPECT_EQ(tabs->GetTabLabel(0), L"Plan");
    EXPECT_EQ(tabs->GetActTab(), 1);   // the active tab moved with its neighbours
    EXPECT_EQ(tabs->GetViewFromPaper(paper), tabs->GetView(0));
    CQnDraftView* added = tabs->AddDraftView(L"Paper3", 1, paper, false);
    EXPECT_EQ(added, tabs->GetView(1));
    EXPECT_EQ(tabs->GetTabLabel(1), L"Paper3");
}

TEST_F(FrameTest, SheetChooserMessageSwitchesTheTab) {
    main->OpenFrame(a);
    CQnDraftTabView* tabs = qn::frame::FindDraftTabView();
    ASSERT_NE(tabs, nullptr);
    // The message carries the sheet itself as a pointer in WPARAM, not a tab index, so the window
    // has to look up the tab that shows this paper.
    IQnDbPaper* layout = tabs->GetView(1)->GetQnDbPaper();
    ASSERT_EQ(PostMessageW(tabs->GetSafeHwnd(), QNMESSAGE_CTAB, reinterpret_cast<WPARAM>(layout), 0), TRUE);
    EXPECT_EQ(tabs->GetActTab(), 0);   // posted: it waits for the host's loop
    qn::os::DispatchWindowMessages();
    EXPECT_EQ(tabs->GetActTab(), 1);
    EXPECT_EQ(CurrentSheet(a), L"Layout1");
    // The host may take the request over (to run its sheet-switch command).
    IQnDbPaper* asked = nullptr;
    tabs->onSwitchRequest = [&](IQnDbPaper* s) {
        asked = s;
        return true;
    };
    IQnDbPaper* model = tabs->GetView(0)->GetQnDbPaper();
    // Sent rather than posted, so the handler has run when the call returns. Because it answers
    // true, the view leaves the tab at 1 even though the model sheet on tab 0 was asked for.
    tabs->SendMessage(QNMESSAGE_CTAB, reinterpret_cast<WPARAM>(model), 0);
    EXPECT_EQ(asked, model);
    EXPECT_EQ(tabs->GetActTab(), 1);
    // A sheet that is none of the drawing's is ignored.
    EXPECT_EQ(tabs->SendMessage(QNMESSAGE_CTAB, 0, 0), 0);
}

TEST_F(FrameTest, ViewsPaintThroughTheirDeviceAndTheMainWindowClosesThePreview) {
    main->OpenFrame(a);
    auto* view = dynamic_cast<CQnDraftView*>(main->GetActiveView());
    ASSERT_NE(view, nullptr);
    // Counted relative to this value, since opening the frame may already have presented.
    // Invalidate only asks for a paint, and the dispatch that follows carries it out.
    const LONG before = view->PresentCount();
    view->Invalidate();
    qn::os::DispatchWindowMessages();
    EXPECT_EQ(view->PresentCount(), before + 1);
    EXPECT_TRUE(view->Presented());
    int closed = 0;
    main->onClosePreview = [&] { ++closed; };
    SendMessageW(main->GetSafeHwnd(), WM_COMMAND, AFX_ID_PREVIEW_CLOSE, 0);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(main->previewCloses, 1);
}

}  // namespace
