// What the coordinate-system command tests share: the module's commands run by the
// framework's host runner on a kernel document, coordinate systems put straight into a
// space, and readers of what the commands left.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "../framework/module_command_host.h"
#include "qn/comtypes.h"
#include "qn/ui/dialog.h"

namespace ucs_test {

using qn::cmd::Input;
using qn::ui::CallKind;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;

constexpr double kPi = std::numbers::pi;

// Dialog templates and controls.
constexpr UINT kMngDlg = 314, kMngCurrent = 2248, kMngSetCurrent = 2245, kMngList = 2484, kMngRename = 2492,
               kMngDelete = 2493;
constexpr UINT kRenameDlg = 3800, kRenameName = 2495;
constexpr UINT kIconSetDlg = 3901, kIconShow = 2354, kIconAtOrigin = 2412, kIconAppearance = 2602;
constexpr UINT kIconDlg = 3903, kIconFirst = 2893, kIconSecond = 2129, kIconWidth = 1896, kIconSlider = 2892,
               kIconSize = 2517, kIconStyle0 = 2894, kIconStyle1 = 2895, kIconPreview = 2896;

// The four aggregate values are kind, control id, text and number. The last slot changes meaning
// with the kind: a row for Choose, a check state for Check, a position for SetPos.
inline DialogAction SetText(UINT id, std::wstring text) { return {DialogAction::SetText, id, std::move(text), 0}; }
inline DialogAction Choose(UINT id, int row) { return {DialogAction::ChooseRow, id, {}, row}; }
inline DialogAction Check(UINT id, int on) { return {DialogAction::Check, id, {}, on}; }
inline DialogAction Press(UINT id) { return {DialogAction::Press, id, {}, 0}; }
inline DialogAction SetPos(UINT id, int pos) { return {DialogAction::SetPos, id, {}, pos}; }
// A step of the test's own on the open dialog (what the script language has no word for).
inline DialogAction Do(std::function<void(qn::ui::Dialog&)> step) {
    DialogAction a;
    a.kind = DialogAction::Custom;
    // The step is captured by value, so it outlives this call. Whatever the step itself captures
    // by reference must still exist when the dialog runs.
    a.run = [step](qn::ui::Dialog& d) -> std::wstring {
        step(d);
        return {};
    };
    return a;
}

// Tests derive from this to run a command against the current sheet and then read back the result.
// Helpers taking a space fall back to that sheet when given null, and they query the kernel on
// every call, so nothing read before a command or an undo goes stale.
class UcsCommandTest : public qn::testing::ModuleCommandTest {
protected:
    // The base set-up has to come first because db is used right after it. A missing sheet is a
    // fatal failure here, so the test body does not run.
    void SetUp() override {
        ModuleCommandTest::SetUp();
        db->GetCurPaper(&sheet);
        ASSERT_TRUE(sheet);
    }
    // The DPI scale is global and would carry over into the next test. The sheet is released
    // before the base class tears down its own state.
    void TearDown() override {
        CQnGlobalData::SetDPIScale(1.0);
        sheet.Reset();
        ModuleCommandTest::TearDown();
    }

    HRESULT Run(REFCLSID clsid) { return RunCommand(L"QN_DFT_ucs_test", clsid); }
    // Runs a command whose work is done in one step and checks that it ended.
    void RunToEnd(REFCLSID clsid) {
        // A fatal failure leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_EQ(Run(clsid), S_OK);
        EXPECT_FALSE(host->Running());
        host->Finish();
    }

    // The list of the current sheet (or of another space).
    ComPtr<IQnDbObjMgr> List(IUnknown* space = nullptr) {
        ComPtr<IQnDbObjMgr> l;
        QueryTo<IQnUcsSpace>(space ? space : sheet.Get())->GetUcsMgr(&l);
        return l;
    }
    // A coordinate system put live into the list (drawing set-up, outside undo).
    ComPtr<ICoord> AddUcs(const wchar_t* name, double ox, double oy, double angle, IUnknown* space = nullptr) {
        // Name, origin and rotation (in radians) are set before the object turns live and joins
        // the end of the list, so list order follows the order of the calls.
        auto c = Make<ICoord>(DbKindCoord);
        c->put_Name(qn::Bstr(name).Get());
        c->SetOrigin(Point(ox, oy));
        c->RotRndZ(angle);
        auto o = QueryTo<IQnDbObject>(c.Get());
        o->SetStatus(QNSTATUS_LIVE);
        EXPECT_EQ(List(space)->AddTail(o, nullptr), S_OK);
        return c;
    }
    void MakeCurrent(ICoord* c, IUnknown* space = nullptr) {
        EXPECT_EQ(List(space)->SetCurrentObj(QueryTo<IQnDbObject>(c).Get()), S_OK);
    }
    // Null stands for the world system being current.
    ComPtr<ICoord> Current(IUnknown* space = nullptr) {
        ComPtr<ICoord> c;
        QueryTo<IQnUcsSpace>(space ? space : sheet.Get())->GetCurrentUcs(&c);
        return c;
    }
    // The drafting database's current system (what content placed next lines up with).
    ComPtr<ICoord> DbCurrent() {
        ComPtr<IQnCurCoord> cur;
        db->GetCurCoord(&cur);
        ComPtr<ICoord> c;
        cur->GetCoord(&c);
        return c;
    }
    std::vector<std::wstring> LiveNames(IUnknown* space = nullptr) {
        std::vector<std::wstring> names;
        // Filtering by status keeps list order and drops members whose live flag was cleared,
        // though they are still in the list.
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(List(space), QNSTATUS_LIVE)) names.push_back(Name(QueryTo<ICoord>(o.Get())));
        return names;
    }
    ComPtr<ICoord> Named(const wchar_t* name, IUnknown* space = nullptr) {
        ComPtr<ICoord> c;
        QueryTo<IQnUcsSpace>(space ? space : sheet.Get())->FindUcsByName(qn::Bstr(name).Get(), &c);
        return c;
    }
    static std::wstring Name(ICoord* c) {
        qn::Bstr n;
        if (c) c->get_Name(n.Out());
        return n.Str();
    }
    static std::vector<double> Origin(ICoord* c) {
        ComPtr<IXYZ> o;
        c->GetOrigin(&o);
        double x = 0, y = 0, z = 0;
        o->GetXYZ(&x, &y, &z);
        return {x, y};
    }
    static double XAngle(ICoord* c) {
        ComPtr<IVector> v;
        c->GetXAxis(&v);
        double x = 0, y = 0, z = 0;
        v->GetVec(&x, &y, &z);
        // atan2 gives -pi to pi, and negative results are shifted by a full turn. An axis of (0,
        // -1) gives -pi/2 and is returned as 3*pi/2.
        const double a = std::atan2(y, x);
        return a < 0 ? a + 2 * kPi : a;
    }
    static void ExpectSystem(ICoord* c, double x, double y, double angle) {
        ASSERT_TRUE(c);
        const auto o = Origin(c);
        EXPECT_NEAR(o[0], x, 1e-9);
        EXPECT_NEAR(o[1], y, 1e-9);
        // Angles are compared around the circle. Expecting 0 and reading 2*pi - 1e-9 gives d just
        // under a full turn, and the smaller of d and 2*pi - d is 1e-9, which passes.
        double d = std::fmod(std::fabs(XAngle(c) - angle), 2 * kPi);
        EXPECT_LT(std::min(d, 2 * kPi - d), 1e-6) << XAngle(c) << " for " << angle;
    }
    ComPtr<IQnOperationStack> Stack() {
        ComPtr<IQnOperationStack> s;
        session->GetOperationStack(&s);
        return s;
    }
    ComPtr<IQnCfgUcsIcon> IconConfig() {
        ComPtr<IQnCfgColl> configs;
        tmpl->GetConfigurations(&configs);
        POSITION pos = nullptr;
        // Without a collection pos stays null, so the loop is skipped and null is returned.
        if (configs) configs->GetHeadPosition(&pos);
        while (pos) {
            ComPtr<IUnknown> item;
            configs->GetNext(&pos, &item);
            // The entry is recognised by the interface it answers to, and the first match wins.
            if (auto cfg = QueryTo<IQnCfgUcsIcon>(item.Get())) return cfg;
        }
        return nullptr;
    }

    ComPtr<IQnDbPaper> sheet;
};

}  // namespace ucs_test
