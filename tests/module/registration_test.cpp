/*
 * Registers and unregisters the loaded module and compares the resulting registry keys with the
 * class table, then checks the resource files in the source tree against that same table. The
 * fixture tests share the registry returned by ClassesRoot and one registrar script hook, so both
 * are reset around each test. Each of them calls DllRegisterServer first and then reads keys built
 * from the table's CLSIDs and names. The two ModuleResources tests need neither the registry nor
 * the loaded module: they parse the type library text and open the script files directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <locale.h>
#include <map>
#include <set>
#include <sstream>

#include "module_classes.h"
#include "qn/comapi.h"
#include "qn/registrar.h"
#include "qn/registry.h"
#include "qn/testing/module.h"
#include "qn/typelib.h"

namespace {

using qn::testing::OrvandelModule;

std::wstring Key(REFCLSID c) { return L"CLSID\\" + qn::GuidToString(c); }
// Expects a name that starts with "CQn". Callers put the "Qn" back where a key or a title needs
// it, as in "Orvandel.Qn" + "EditCopy".
std::wstring Name(const TableClass& c) { return c.name.substr(3); }  // CQnEditCopy -> EditCopy

class Registration : public ::testing::Test {
protected:
    // The registry is emptied here as well as in TearDown, because tests outside this fixture may
    // have left keys in it. The assertions stop a test before it calls a missing export or
    // compares against an empty path.
    void SetUp() override {
        reg.Clear();
        ASSERT_NE(m.DllRegisterServer, nullptr);
        char buf[PATH_MAX];
        // The registry is expected to hold the resolved absolute path, so a relative path or a
        // symbolic link in m.path must be resolved before comparing. realpath needs a buffer of
        // PATH_MAX bytes when one is passed in.
        ASSERT_NE(realpath(m.path.c_str(), buf), nullptr);
        modulePath = qn::FromUtf8(buf);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so a hook that damages scripts cannot reach
        // the next test.
        qn::SetRegistrarScriptHook(nullptr);
        reg.Clear();
    }
    const qn::testing::ModuleExports& m = OrvandelModule();
    qn::Registry& reg = qn::Registry::ClassesRoot();
    std::wstring modulePath;
};

TEST_F(Registration, RegistersEveryClassProgIDAndTheTypeLibrary) {
    LCID lcidBefore = GetThreadLocale();
    // Passing a zero locale to uselocale only asks for the current one and changes nothing.
    locale_t localeBefore = uselocale(static_cast<locale_t>(0));
    ASSERT_EQ(m.DllRegisterServer(), S_OK) << qn::LastRegistrarError();
    EXPECT_EQ(GetThreadLocale(), lcidBefore);
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), localeBefore) << "the thread locale is restored";

    const std::wstring libid = qn::GuidToString(LIBID_OrvandelLib);
    const std::wstring appid = qn::GuidToString(APPID_Orvandel);
    EXPECT_EQ(reg.GetValue(L"AppID\\" + appid), L"Orvandel");
    EXPECT_EQ(reg.GetValue(L"AppID\\Orvandel.DLL", L"AppID"), appid);

    int progids = 0;
    for (const auto& c : TableClasses()) {
        SCOPED_TRACE(qn::ToUtf8(c.name));
        const std::wstring key = Key(c.clsid);
        ASSERT_TRUE(reg.KeyExists(key));
        EXPECT_EQ(reg.GetValue(key + L"\\InprocServer32"), modulePath);
        EXPECT_EQ(reg.GetValue(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
        EXPECT_EQ(reg.GetValue(key + L"\\TypeLib"), libid);
        EXPECT_TRUE(reg.KeyExists(key + L"\\Programmable"));
        // A class without a ProgID carries its version under its own key and has no name to look
        // up, so the remaining checks are skipped and it is not counted.
        if (!c.progid) {
            EXPECT_EQ(reg.GetValue(key + L"\\Version"), L"1.0");
            EXPECT_FALSE(reg.KeyExists(key + L"\\ProgID"));
            continue;
        }
        ++progids;
        // For CQnEditCopy, vi is Orvandel.QnEditCopy and vd is Orvandel.QnEditCopy.1. The class
        // key points to both, CurVer leads from vi to vd, and either must resolve to the class's
        // CLSID.
        const std::wstring vi = L"Orvandel.Qn" + Name(c), vd = vi + L".1";
        EXPECT_EQ(reg.GetValue(key), L"Qn" + Name(c) + L" Class");
        EXPECT_EQ(reg.GetValue(key + L"\\ProgID"), vd);
        EXPECT_EQ(reg.GetValue(key + L"\\VersionIndependentProgID"), vi);
        EXPECT_EQ(reg.GetValue(vi + L"\\CurVer"), vd);
        for (const auto& progid : {vi, vd}) {
            CLSID found{};
            ASSERT_EQ(CLSIDFromProgID(progid.c_str(), &found), S_OK) << qn::ToUtf8(progid);
            EXPECT_EQ(found, c.clsid);
        }
        // One class is registered differently: its version-independent name has no CLSID subkey,
        // its class key has no AppID value, and it has a Version key although it has a ProgID. The
        // three comparisons below therefore flip for this class alone.
        const bool special = c.name == L"CQnEditPasteOrignalCoord";
        EXPECT_EQ(reg.KeyExists(vi + L"\\CLSID"), !special);
        EXPECT_EQ(reg.GetValue(key, L"AppID").has_value(), !special);
        EXPECT_EQ(reg.GetValue(key + L"\\Version").has_value(), special);
    }
    EXPECT_EQ(progids, 51);
    // With no CLSID subkey under the version-independent name, the lookup has to go on through
    // CurVer to the name ending in .1.
    CLSID viaCurVer{};
    ASSERT_EQ(CLSIDFromProgID(L"Orvandel.QnEditPasteOrignalCoord", &viaCurVer), S_OK);
    EXPECT_EQ(viaCurVer, CLSID_QnEditPasteOrignalCoord);
    // This identifier is declared in the type library but is not in the class table, so
    // registration must not write a key for it.
    EXPECT_FALSE(reg.KeyExists(Key(CLSID_QnEditDelObj)));

    const std::wstring tl = L"TypeLib\\" + libid + L"\\1.0";
    EXPECT_EQ(reg.GetValue(tl), L"Orvandel 1.0 Type Library");
    // The type library is registered under the module's own path, not under that of a separate
    // file.
    EXPECT_EQ(reg.GetValue(tl + L"\\409\\linux64"), modulePath);

    // The registry survives its text file.
    std::string file = ::testing::TempDir() + "/qn_module_registry.reg";
    ASSERT_EQ(reg.SaveToFile(file), S_OK);
    qn::Registry back;
    ASSERT_EQ(back.LoadFromFile(file), S_OK);
    // Comparing the full text catches a lost or altered key or value that single lookups would
    // miss.
    EXPECT_EQ(back.ToText(), reg.ToText());
    std::remove(file.c_str());
}

TEST_F(Registration, ActivationThroughTheRegistryReachesTheSameModule) {
    ASSERT_EQ(m.DllRegisterServer(), S_OK);
    ComPtr<IClassFactory> direct, viaRegistry;
    ASSERT_EQ(m.DllGetClassObject(CLSID_QnEditCopy, IID_IClassFactory, direct.ReleaseAndGetVoid()), S_OK);
    ASSERT_EQ(CoGetClassObject(CLSID_QnEditCopy, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               viaRegistry.ReleaseAndGetVoid()),
              S_OK);
    // Equal pointers show that the path stored in InprocServer32 led back to the module already
    // loaded. A second copy would have its own factory cache and return another pointer.
    EXPECT_EQ(direct.Get(), viaRegistry.Get());
    CLSID c{};
    ASSERT_EQ(CLSIDFromString(L"Orvandel.QnEditCopy", &c), S_OK);
    EXPECT_EQ(c, CLSID_QnEditCopy);
    ComPtr<IUnknown> obj;
    HRESULT hr = CoCreateInstance(CLSID_QnEditCopy, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.ReleaseAndGetVoid());
    // Both outcomes are accepted because this test is about reaching the module; which classes
    // create objects is pinned in the server tests.
    EXPECT_TRUE(hr == E_NOTIMPL || (SUCCEEDED(hr) && obj)) << std::hex << hr;
}

TEST_F(Registration, UnregisterLeavesAppIDAndCLSIDThemselves) {
    ASSERT_EQ(m.DllRegisterServer(), S_OK);
    // A foreign key under CLSID reveals an unregister that deletes the whole CLSID branch instead
    // of the module's own entries.
    reg.SetValue(L"CLSID\\{00000000-1111-2222-3333-444444444444}", L"", L"another server");
    ASSERT_EQ(m.DllUnregisterServer(), S_OK);
    EXPECT_TRUE(reg.KeyExists(L"AppID"));
    EXPECT_TRUE(reg.KeyExists(L"CLSID"));
    EXPECT_TRUE(reg.KeyExists(L"CLSID\\{00000000-1111-2222-3333-444444444444}"));
    EXPECT_FALSE(reg.KeyExists(L"AppID\\" + qn::GuidToString(APPID_Orvandel)));
    EXPECT_FALSE(reg.KeyExists(L"AppID\\Orvandel.DLL"));
    EXPECT_FALSE(reg.KeyExists(L"TypeLib\\" + qn::GuidToString(LIBID_OrvandelLib)));
    for (const auto& c : TableClasses()) {
        EXPECT_FALSE(reg.KeyExists(Key(c.clsid))) << qn::ToUtf8(c.name);
        EXPECT_FALSE(reg.KeyExists(L"Orvandel.Qn" + Name(c)));
        EXPECT_FALSE(reg.KeyExists(L"Orvandel.Qn" + Name(c) + L".1"));
    }
    // Unregistering again finds nothing to remove and still succeeds.
    EXPECT_EQ(m.DllUnregisterServer(), S_OK);
}

TEST_F(Registration, FirstFailingScriptStopsRegistration) {
    // The tenth class's script is damaged: the nine before it stay, nothing after it
    // (nor the type library) is written, and the failure is what DllRegisterServer answers.
    const auto& t = TableClasses();
    const std::wstring damaged = qn::GuidToString(t[9].clsid);
    // The hook may edit each script before it is run. Returning S_OK lets the damaged text
    // through, so the error comes from the script parser and names a line.
    qn::SetRegistrarScriptHook([damaged](std::wstring& script, bool) -> HRESULT {
        if (script.find(damaged) != std::wstring::npos) script += L"\n}\n";  // unbalanced brace
        return S_OK;
    });
    EXPECT_EQ(m.DllRegisterServer(), DISP_E_EXCEPTION);
    EXPECT_NE(qn::LastRegistrarError().find("line "), std::string::npos) << qn::LastRegistrarError();
    // This relies on classes being registered in table order: indexes 0 to 8 have keys, while
    // index 9, the damaged one, and those after it have none.
    for (std::size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(reg.KeyExists(Key(t[i].clsid)), i < 9) << qn::ToUtf8(t[i].name);
    EXPECT_FALSE(reg.KeyExists(L"TypeLib\\" + qn::GuidToString(LIBID_OrvandelLib)));

    // A refused application-identifier script stops before any class.
    reg.Clear();
    // Here the hook itself returns the failure, which must come out of DllRegisterServer
    // unchanged. The empty registry afterwards shows that this script runs before anything else is
    // written.
    qn::SetRegistrarScriptHook([](std::wstring& script, bool) -> HRESULT {
        return script.find(L"Orvandel.DLL") != std::wstring::npos ? E_ACCESSDENIED : S_OK;
    });
    EXPECT_EQ(m.DllRegisterServer(), E_ACCESSDENIED);
    EXPECT_TRUE(reg.Empty());
}

TEST(ModuleResources, TypeLibraryAndScriptsAgreeWithTheClassTable) {
    std::ifstream in(QN_SOURCE_DIR "/resources/OrvandelLib.tlb.txt");
    ASSERT_TRUE(in);
    std::stringstream ss;
    ss << in.rdbuf();
    qn::TypeLibInfo lib;
    std::string error;
    ASSERT_EQ(qn::ParseTypeLibText(ss.str(), &lib, &error), S_OK) << error;
    EXPECT_EQ(lib.libid, LIBID_OrvandelLib);
    EXPECT_EQ(lib.helpString, L"Orvandel 1.0 Type Library");
    // The library holds the 70 table classes in table order, then QnEditDelObj at index 70. This
    // has to be an ASSERT because the code below indexes the vector.
    ASSERT_EQ(lib.coclasses.size(), 71u);
    const auto& t = TableClasses();
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Library names lack the leading C: CQnEditCopy is listed as QnEditCopy.
        EXPECT_EQ(lib.coclasses[i].name, t[i].name.substr(1));
        EXPECT_EQ(lib.coclasses[i].clsid, t[i].clsid) << qn::ToUtf8(t[i].name);
    }
    EXPECT_EQ(lib.coclasses[70].name, L"QnEditDelObj");
    EXPECT_EQ(lib.coclasses[70].clsid, CLSID_QnEditDelObj);
    // The sheet undo objects' interfaces are the library's, with their fixed identifiers.
    std::map<std::wstring, IID> declared;
    // Looking up a missing name with [] inserts a value-initialised IID, so a lost interface shows
    // up as a failed comparison and not as an exception.
    for (const auto& itf : lib.interfaces) declared[itf.name] = itf.iid;
    EXPECT_EQ(declared[L"IQnDbOptPaper"], qn::guid("{695BDA0D-3BB4-406D-A9FE-421F42DF418F}"));
    EXPECT_EQ(declared[L"IQnDftOptChangePaperName"], qn::guid("{83CED3D9-1E1B-457D-958F-87E841F7C1D1}"));
}


TEST(ModuleResources, EachClassRunsTheScriptThatCarriesItsOwnIdentifier) {
    // The script ids that are fixed for a class; the others are ours.
    const std::map<std::wstring, int> fixed = {
        {L"CQnEditPaste", 108},        {L"CQnPrint", 115},          {L"CQnPrintClose", 121},
        {L"CQnPrintUpPaper", 122},     {L"CQnPrintDownPaper", 123}, {L"CQnPrintviewDefComd", 124},
        {L"CQnPrintViewToPrint", 125}, {L"CQnEditPasteSpecial", 127}, {L"CQnOleEditObject", 145},
        {L"CQnEditPasteBlock", 149},   {L"CQnEditPastFast", 156},   {L"CQnPrintDefaultShowUI", 160},
        {L"CQnEditPasteOrignalCoord", 163}, {L"CQnQrenCode", 168},  {L"CQnBarCode", 169},
        {L"CQnPDFInsert", 170},        {L"CQnPDFClip", 171},        {L"CQnPDFManager", 172},
        {L"CQnPDFRefEditObject", 173}, {L"CQnPDFImport", 174},      {L"CQnSmartPlot", 175},
        {L"CQnSmartPreviewToPrint", 176}, {L"CQnPDFOSnap", 177},    {L"CQnEditImageGrips", 179},
        {L"CQnGroupGen", 180},         {L"CQnGroupEdit", 181},      {L"CQnGroupDelete", 182},
        {L"CQnGroupMgr", 183},         {L"CQnImageInsert", 1004},   {L"CQnImageManage", 1006},
        {L"CQnImageAdjust", 1007},     {L"CQnImageClip", 1008},     {L"CQnImageRefEditObject", 1009},
    };
    // Starting with 101 in the set makes a class that uses this id fail as a duplicate.
    std::set<int> ids = {101};
    for (const auto& c : TableClasses()) {
        SCOPED_TRACE(qn::ToUtf8(c.name));
        auto f = fixed.find(c.name);
        if (f != fixed.end()) {
            EXPECT_EQ(c.script, f->second);
        }
        EXPECT_TRUE(ids.insert(c.script).second) << "script " << c.script << " is used twice";
        // File names join the script id and the class name without its C, for example
        // 108_QnEditPaste.rgs. A changed id therefore needs its file renamed too.
        std::ifstream in(QN_SOURCE_DIR "/resources/registry/" + std::to_string(c.script) + "_" +
                         qn::ToUtf8(c.name.substr(1)) + ".rgs");
        ASSERT_TRUE(in) << "no script file for " << c.script;
        std::stringstream ss;
        ss << in.rdbuf();
        // Finding the CLSID inside the text catches a script copied from another class whose
        // identifier was not changed.
        EXPECT_NE(ss.str().find(qn::GuidToUtf8(c.clsid)), std::string::npos);
    }
}

}  // namespace
