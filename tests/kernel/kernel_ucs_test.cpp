// Coordinate systems of the kernel: the system's own turns, resets and copies, the spaces
// (sheets and viewports) with their lists and current systems, the set-current operation
// and its undo, the drafting database's current system, the icon on the graphics device
// and the sheet's icon flags in the native file.
#include "kernel_fixture.h"

#include "qn/kernel/gi.h"
#include "qn/kernel/render.h"

#include <cmath>
#include <numbers>

using namespace kt;

namespace {

constexpr double kPi = std::numbers::pi;

ComPtr<ICoord> NewCoord(const wchar_t* name, double ox, double oy, double angle) {
    auto c = Db<ICoord>(DbKindCoord);
    c->put_Name(qn::Bstr(name).Get());
    c->SetOrigin(Pt(ox, oy));
    c->RotRndZ(angle);
    return c;
}

double XAngle(ICoord* c) {
    ComPtr<IVector> x;
    c->GetXAxis(&x);
    double vx = 0, vy = 0, vz = 0;
    x->GetVec(&vx, &vy, &vz);
    return std::atan2(vy, vx);
}

std::wstring NameOf(ICoord* c) {
    qn::Bstr n;
    if (c) c->get_Name(n.Out());
    return n.Str();
}

class KernelUcs : public KernelTest {
protected:
    ComPtr<IQnDbPaper> Sheet() {
        ComPtr<IQnDbPaper> p;
        db->GetCurPaper(&p);
        return p;
    }
    static ComPtr<IQnDbObjMgr> List(IUnknown* space) {
        ComPtr<IQnDbObjMgr> l;
        QueryTo<IQnUcsSpace>(space)->GetUcsMgr(&l);
        return l;
    }
    ComPtr<ICoord> Current() {
        ComPtr<IQnCurCoord> cur;
        db->GetCurCoord(&cur);
        ComPtr<ICoord> c;
        cur->GetCoord(&c);
        return c;
    }
    ComPtr<IQnDbOptSetCurrentUcs> SetCurrentOp(IQnDbObjMgr* list, ICoord* coord, IQnGiDevice* device = nullptr) {
        auto op = Db<IQnDbOptSetCurrentUcs>(DbKindOptSetCurrentUcs);
        op->put_DataBase(db);
        op->SetUcsMgr(list);
        op->SetUcs(QueryTo<IQnDbObject>(coord).Get());
        if (device) op->SetGiDevice(device);
        return op;
    }
};

TEST_F(KernelUcs, ASystemTurnsAboutZGoesBackToTheWorldAndTakesAnothersContent) {
    auto c = NewCoord(L"A", 3, 4, kPi / 2);
    c->RotRndZ(kPi / 4);
    EXPECT_NEAR(XAngle(c), 3 * kPi / 4, 1e-12);
    ComPtr<IXYZ> o;
    c->GetOrigin(&o);
    double x = 0, y = 0, z = 0;
    o->GetXYZ(&x, &y, &z);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4) << "a turn keeps the origin";
    ComPtr<IXYZ> p = Pt(1, 0);
    c->UCSToWCS(p);
    p->GetXYZ(&x, &y, &z);
    EXPECT_NEAR(x, 3 - std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(y, 4 + std::sqrt(0.5), 1e-12);

    c->put_IconSize(9);
    auto copy = Db<ICoord>(DbKindCoord);
    ASSERT_EQ(copy->PutByICoord(c), S_OK);
    VARIANT_BOOL same = VARIANT_FALSE;
    QueryTo<IQnDbObject>(copy.Get())->JudgeSame(QueryTo<IQnDbObject>(c.Get()), &same);
    EXPECT_EQ(same, VARIANT_TRUE) << "name, origin, axes and icon values";
    EXPECT_EQ(copy->PutByICoord(nullptr), E_POINTER);

    ASSERT_EQ(c->Init(), S_OK);
    EXPECT_NEAR(XAngle(c), 0, 1e-15);
    c->GetOrigin(o.ReleaseAndGetAddressOf());
    o->GetXYZ(&x, &y, &z);
    EXPECT_EQ(std::vector<double>({x, y, z}), std::vector<double>({0, 0, 0}));
    EXPECT_EQ(NameOf(c), L"A") << "the name stays";
    EXPECT_EQ(c->RotRndZ(std::nan("")), E_INVALIDARG);
}

// A space finds its live members by name without regard to case and hands out its live
// current one; the drafting database's current system follows the space the user works
// in.
TEST_F(KernelUcs, TheCurrentSystemIsTheSpacesLiveCurrentMemberElseTheOneSet) {
    auto sheet = Sheet();
    auto space = QueryTo<IQnUcsSpace>(sheet.Get());
    ASSERT_TRUE(space);
    auto list = List(sheet);
    auto a = Put(list.Get(), NewCoord(L"Front", 1, 0, 0.5));
    auto b = Put(list.Get(), NewCoord(L"Side", 2, 0, 1.0));
    ComPtr<ICoord> found;
    EXPECT_EQ(space->FindUcsByName(qn::Bstr(L"SIDE").Get(), &found), S_OK);
    EXPECT_EQ(found.Get(), b.Get());
    EXPECT_EQ(space->GetCurrentUcs(found.ReleaseAndGetAddressOf()), S_FALSE);
    EXPECT_FALSE(found);
    EXPECT_EQ(NameOf(Current()), L"World");

    list->SetCurrentObj(QueryTo<IQnDbObject>(b.Get()));
    EXPECT_EQ(Current().Get(), b.Get());
    // Another sheet has a current system of its own (none): the world system is current there.
    auto layout = SheetNamed(db, L"Layout1");
    db->SetCurPaper(layout);
    EXPECT_EQ(NameOf(Current()), L"World");
    db->SetCurPaper(sheet);
    EXPECT_EQ(Current().Get(), b.Get());

    // A removed member is found no more and is current no more.
    auto t = Begin();
    t->RemoveDbObject(QueryTo<IQnDbObject>(b.Get()), 0);
    t->Commit(0);
    EXPECT_EQ(space->FindUcsByName(qn::Bstr(L"Side").Get(), &found), S_FALSE);
    EXPECT_EQ(space->GetCurrentUcs(&found), S_FALSE);
    EXPECT_EQ(NameOf(Current()), L"World");
    stack->Undo();
    EXPECT_EQ(Current().Get(), b.Get());
    (void)a;
}

TEST_F(KernelUcs, InsideAViewportItsOwnSystemsAreCurrentAndShowThroughItsView) {
    auto layout = SheetNamed(db, L"Layout1");
    auto vp = Put(SheetSpace(layout).Get(), Db<IQnDbViewport>(DbKindViewport));
    vp->put_Scale(2);
    vp->put_ViewOffset(Pt(10, 20));
    auto vpList = List(vp);
    auto inside = Put(vpList.Get(), NewCoord(L"Inside", 3, 4, kPi / 2));
    vpList->SetCurrentObj(QueryTo<IQnDbObject>(inside.Get()));
    db->SetCurPaper(layout);
    EXPECT_EQ(NameOf(Current()), L"World") << "on the sheet, not inside";
    ComPtr<IQnOptPath> path;
    db->GetOptPath(&path);
    path->Push(QueryTo<IQnDbObject>(vp.Get()));
    EXPECT_EQ(Current().Get(), inside.Get());

    ComPtr<IQnGiDevice> device;
    ASSERT_EQ(qn::gi::CreateImageDevice(100, 100, &device), S_OK);
    layout->put_ShowIconFlag(-1);
    layout->put_IconAtOriginFlag(0);
    ASSERT_EQ(QueryTo<IQnUcsSpace>(vp.Get())->ApplyUcs(device), S_OK);
    auto icon = QueryTo<IQnGiUcsIcon>(device.Get());
    double ox = 0, oy = 0, ax = 0, ay = 0;
    icon->GetIconCoord(&ox, &oy, &ax, &ay);
    EXPECT_NEAR(ox, 10 + 2 * 3, 1e-12);
    EXPECT_NEAR(oy, 20 + 2 * 4, 1e-12);
    EXPECT_NEAR(std::atan2(ay, ax), kPi / 2, 1e-12);
    BOOL show = FALSE, atOrigin = TRUE;
    icon->GetIconFlags(&show, &atOrigin);
    EXPECT_TRUE(show) << "the flags of the sheet that holds the viewport";
    EXPECT_FALSE(atOrigin);
    EXPECT_EQ(QueryTo<IQnUcsSpace>(vp.Get())->ApplyUcs(nullptr), E_POINTER);
}

// Set current: one undoable operation; it refuses what is not a live member of its list
// and keeps the device it is given in step with the list on every change.
TEST_F(KernelUcs, TheSetCurrentOperationIsUndoneAndRedoneAndAppliesTheSpaceToItsDevice) {
    auto sheet = Sheet();
    auto list = List(sheet);
    auto a = Put(list.Get(), NewCoord(L"A", 5, 6, kPi / 6));
    auto b = Put(list.Get(), NewCoord(L"B", 7, 8, kPi / 3));
    list->SetCurrentObj(QueryTo<IQnDbObject>(a.Get()));
    ComPtr<IQnGiDevice> device;
    ASSERT_EQ(qn::gi::CreateImageDevice(200, 200, &device), S_OK);
    auto icon = QueryTo<IQnGiUcsIcon>(device.Get());
    auto origin = [&] {
        double ox = 0, oy = 0, ax = 0, ay = 0;
        icon->GetIconCoord(&ox, &oy, &ax, &ay);
        return std::vector<double>({ox, oy});
    };

    auto t = Begin();
    ASSERT_EQ(t->AddOperation(SetCurrentOp(list, b, device), 0), S_OK);
    t->Commit(0);
    EXPECT_EQ(Current().Get(), b.Get());
    EXPECT_EQ(origin(), std::vector<double>({7, 8}));
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), 1);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(Current().Get(), a.Get());
    EXPECT_EQ(origin(), std::vector<double>({5, 6}));
    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_EQ(Current().Get(), b.Get());
    // To the world system and back.
    t = Begin();
    ASSERT_EQ(t->AddOperation(SetCurrentOp(list, nullptr, device), 0), S_OK);
    t->Commit(0);
    EXPECT_EQ(NameOf(Current()), L"World");
    EXPECT_EQ(origin(), std::vector<double>({0, 0}));
    stack->Undo();
    EXPECT_EQ(Current().Get(), b.Get());

    // Refused: a system of another list, a dead member, no list at all.
    auto stranger = NewCoord(L"C", 0, 0, 0);
    auto dead = Put(list.Get(), NewCoord(L"D", 0, 0, 0));
    QueryTo<IQnDbObject>(dead.Get())->ClearStatus(QNSTATUS_LIVE);
    t = Begin();
    EXPECT_EQ(t->AddOperation(SetCurrentOp(list, stranger), 0), E_INVALIDARG);
    EXPECT_EQ(t->AddOperation(SetCurrentOp(list, dead), 0), E_INVALIDARG);
    EXPECT_EQ(t->AddOperation(SetCurrentOp(nullptr, a), 0), E_UNEXPECTED);
    LONG kept = -1;
    t->GetOperationCount(&kept);
    EXPECT_EQ(kept, 0);
    t->Commit(0);
    EXPECT_EQ(Current().Get(), b.Get());
}

// The icon a device shows: at the origin when asked and it fits there, else in the
// viewport's lower-left corner; nothing while hidden. The render draws it over the sheet.
TEST_F(KernelUcs, TheDeviceDrawsTheIconAtTheOriginOrInTheCornerAndHidesItWhenAsked) {
    ComPtr<IQnGiDevice> device;
    ASSERT_EQ(qn::gi::CreateImageDevice(400, 400, &device), S_OK);
    device->SetOrtho2D(0, 400, 0, 400);   // a pixel a unit
    auto icon = QueryTo<IQnGiUcsIcon>(device.Get());
    ASSERT_TRUE(icon);
    double x = 0, y = 0;
    EXPECT_EQ(icon->GetIconPlace(&x, &y), S_FALSE) << "a new device shows none";
    EXPECT_EQ(icon->DrawUcsIcon(), S_FALSE);
    ASSERT_EQ(icon->SetIconLook(1, 10, QnRGB(255, 0, 0), QnRGB(0, 0, 255), 2), S_OK);
    EXPECT_EQ(icon->SetIconLook(2, 10, 0, 0, 1), E_INVALIDARG);
    EXPECT_EQ(icon->SetIconLook(1, 96, 0, 0, 1), E_INVALIDARG);
    EXPECT_EQ(icon->SetIconLook(1, 10, 0, 0, 0), E_INVALIDARG);
    ASSERT_EQ(icon->SetIconCoord(200, 150, 0, 1), S_OK);   // turned a quarter
    icon->SetIconFlags(TRUE, TRUE);
    ASSERT_EQ(icon->GetIconPlace(&x, &y), S_OK);
    EXPECT_EQ(std::vector<double>({x, y}), std::vector<double>({200, 150}));
    device->SetBackgroundColor(QnRGB(255, 255, 255));
    device->Clear();
    ASSERT_EQ(icon->DrawUcsIcon(), S_OK);
    ComPtr<IQnGiImage> image;
    device->MakeBitmap2(0, 0, &image);
    auto pixel = [&](double wx, double wy) {
        double ux = 0, uy = 0;
        device->WPToUP(wx, wy, &ux, &uy);
        COLORREF c = 0;
        image->GetPixel(static_cast<LONG>(ux), static_cast<LONG>(uy), &c);
        return c;
    };
    const double arm = qn::gi::kUcsIconPixelsPerSize * 10;
    // The X arm (first colour) points up, the Y arm (second colour) to the left.
    EXPECT_EQ(pixel(200, 150 + arm * 0.6), QnRGB(255, 0, 0));
    EXPECT_EQ(pixel(200 - arm * 0.6, 150), QnRGB(0, 0, 255));
    EXPECT_EQ(pixel(200 + arm * 0.6, 150), QnRGB(255, 255, 255));

    // An origin out of view, or at-origin off: the lower-left corner.
    icon->SetIconCoord(-1000, 50, 1, 0);
    icon->GetIconPlace(&x, &y);
    EXPECT_LT(x, 200);
    EXPECT_GT(x, 0);
    EXPECT_GT(y, 0);
    EXPECT_LT(y, 200);
    icon->SetIconCoord(200, 200, 1, 0);
    icon->SetIconFlags(TRUE, FALSE);
    double cx = 0, cy = 0;
    icon->GetIconPlace(&cx, &cy);
    EXPECT_EQ(std::vector<double>({cx, cy}), std::vector<double>({x, y}));

    // RenderSheetToDevice draws what the device shows.
    auto sheet = Sheet();
    auto space = QueryTo<IQnUcsSpace>(sheet.Get());
    auto list = List(sheet);
    auto a = Put(list.Get(), NewCoord(L"A", 0, 0, 0));
    list->SetCurrentObj(QueryTo<IQnDbObject>(a.Get()));
    Put(SheetSpace(sheet).Get(), Line(-100, -100, 100, 100));
    for (LONG show : {0, 1}) {
        SCOPED_TRACE(show);
        sheet->put_ShowIconFlag(show);
        ASSERT_EQ(space->ApplyUcs(device), S_OK);
        device->SetBackgroundColor(QnRGB(255, 255, 255));
        ASSERT_EQ(qn::gi::RenderSheetToDevice(db, sheet, device), S_OK);
        image = nullptr;
        device->MakeBitmap2(0, 0, &image);
        double along = 0;
        device->DPToWPX(arm * 0.6, &along);
        EXPECT_EQ(pixel(along, 0) == QnRGB(255, 0, 0), show == 1);
    }
}

// The icon-at-origin flag and each sheet's current coordinate system survive the file;
// a file whose sheet names a place where no system stands is refused.
TEST_F(KernelUcs, TheSheetsIconFlagsAndCurrentSystemSurviveTheFile) {
    auto sheet = Sheet();
    auto list = List(sheet);
    Put(list.Get(), NewCoord(L"A", 1, 0, 0));
    auto gone = Put(list.Get(), NewCoord(L"Gone", 2, 0, 0));
    auto b = Put(list.Get(), NewCoord(L"B", 3, 0, 0.25));
    QueryTo<IQnDbObject>(gone.Get())->ClearStatus(QNSTATUS_LIVE);
    list->SetCurrentObj(QueryTo<IQnDbObject>(b.Get()));
    sheet->put_IconAtOriginFlag(0);
    sheet->put_ShowIconFlag(-1);

    ComPtr<IStorage> stg;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&stg), S_OK);
    ASSERT_EQ(db->SaveToStorage(stg), S_OK);
    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->LoadFromStorage(stg), S_OK);
    ComPtr<IQnDbPaper> ls;
    loaded->GetCurPaper(&ls);
    LONG show = 0, atOrigin = 7;
    ls->get_ShowIconFlag(&show);
    ls->get_IconAtOriginFlag(&atOrigin);
    EXPECT_EQ(show, -1);
    EXPECT_EQ(atOrigin, 0);
    ComPtr<ICoord> cur;
    EXPECT_EQ(QueryTo<IQnUcsSpace>(ls.Get())->GetCurrentUcs(&cur), S_OK);
    EXPECT_EQ(NameOf(cur), L"B");
    ComPtr<IQnCurCoord> lc;
    loaded->GetCurCoord(&lc);
    ComPtr<ICoord> dbCur;
    lc->GetCoord(&dbCur);
    EXPECT_EQ(dbCur.Get(), cur.Get());

    // The place of the current system points past the live ones.
    auto body = StreamBytes(stg, L"QnObjects");
    bool patched = false;
    for (std::size_t at = 0; at + 24 <= body.size(); at += 24 + U32At(&body[at + 20]))
        if (U32At(&body[at]) == static_cast<std::uint32_t>(DbKindPaper) && U32At(&body[at + 24 + U32At(&body[at + 20]) - 8]) == 1) {
            PutU32At(&body[at + 24 + U32At(&body[at + 20]) - 8], 2);
            patched = true;
        }
    ASSERT_TRUE(patched);
    WriteStreamBytes(stg, L"QnObjects", body);
    auto refused = Db<IQnDbDraft>(DbKindDraftDatabase);
    EXPECT_EQ(refused->LoadFromStorage(stg), STG_E_DOCFILECORRUPT);
}

TEST_F(KernelUcs, TheIconConfigurationKeepsItsRangesAndDefaults) {
    ComPtr<IQnCfgUcsIcon> cfg;
    ASSERT_EQ(qn::kernel::CreateCfgUcsIcon(&cfg), S_OK);
    LONG style = 0, size = 0, width = 0;
    COLORREF first = 1, second = 1;
    cfg->get_Style(&style);
    cfg->get_Size(&size);
    cfg->get_LineWidth(&width);
    cfg->get_FirstColor(&first);
    cfg->get_SecondColor(&second);
    EXPECT_EQ(std::vector<LONG>({style, size, width}), std::vector<LONG>({1, 5, 1}));
    EXPECT_NE(first, second);
    struct Case {
        const char* what;
        HRESULT hr;
    };
    for (Case c : {Case{"style 2", cfg->put_Style(2)}, Case{"size 4", cfg->put_Size(4)}, Case{"size 96", cfg->put_Size(96)},
                   Case{"width 0", cfg->put_LineWidth(0)}, Case{"width 4", cfg->put_LineWidth(4)}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.hr, E_INVALIDARG);
    }
    ASSERT_EQ(cfg->put_Size(95), S_OK);
    ASSERT_EQ(cfg->put_FirstColor(QnRGB(1, 2, 3)), S_OK);
    LONG named = 0;
    cfg->GetValue(qn::Bstr(L"Size").Get(), &named);
    EXPECT_EQ(named, 95) << "the accessors and the named values are one store";
    cfg->get_FirstColor(&first);
    EXPECT_EQ(first, QnRGB(1, 2, 3));
}

}  // namespace
