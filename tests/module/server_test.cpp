/*
 * Drives the module through its exported entry points as a host would, covering symbols, class
 * factories, object creation and unloading. The tests share one loaded module, and DllCanUnloadNow
 * answers for all of it, so a test has to release each factory, object and server lock it takes or
 * a later one fails. Most requests go from DllGetClassObject to a class factory and then to
 * CreateInstance. The list of available classes is compared both with what the factories create
 * and with what the README says.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "module_classes.h"
#include "qn/comapi.h"
#include "qn/kernel/command.h"
#include "qn/testing/module.h"

namespace {

using qn::testing::OrvandelModule;

// The symbol looked up at the end is the mangled form of COrvandelModule::Lock(), a member that
// should stay hidden inside the module.
TEST(ModuleServer, LoadsWithDlopenAndExportsTheFourEntryPoints) {
    const auto& m = OrvandelModule();
    ASSERT_NE(m.handle, nullptr);
    EXPECT_NE(m.DllGetClassObject, nullptr);
    EXPECT_NE(m.DllCanUnloadNow, nullptr);
    EXPECT_NE(m.DllRegisterServer, nullptr);
    EXPECT_NE(m.DllUnregisterServer, nullptr);
    // Nothing else of the module leaks into the global symbol space.
    EXPECT_EQ(dlsym(m.handle, "_ZN15COrvandelModule4LockEv"), nullptr);
}

// The module's dynamic symbol table, as the binary tools read it: only the four entry
// points are defined there (no class, helper or template instance of the standard
// library that a host could bind to by accident).
TEST(ModuleServer, DefinesNoDynamicSymbolButTheFourEntryPoints) {
    const auto& m = OrvandelModule();
    ASSERT_NE(m.handle, nullptr);
    // The posix format puts the symbol name first on each line, followed by a space and the other
    // fields. The quotes keep a module path with spaces in one piece.
    const std::string cmd = std::string(QN_NM) + " -D --defined-only --format=posix '" + m.path + "'";
    std::set<std::string> names;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string name(line);
        name = name.substr(0, name.find(' '));
        if (!name.empty()) names.insert(name);
    }
    // The exit status is checked before the names, so a tool that is missing or fails is reported
    // as such and not as a wrong set of symbols.
    ASSERT_EQ(pclose(p), 0) << cmd;
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}));
}

TEST(ModuleServer, TableHasSeventyDistinctClassesOfWhich51HaveProgIDs) {
    const auto& t = TableClasses();
    ASSERT_EQ(t.size(), 70u);
    std::set<std::wstring> ids;
    int progids = 0;
    for (const auto& c : t) {
        ids.insert(qn::GuidToString(c.clsid));
        // The bool adds 1 for a class with a ProgID and 0 otherwise; 51 of the 70 have one.
        progids += c.progid;
    }
    // A set drops duplicates, so two classes sharing a CLSID would bring the size below 70.
    EXPECT_EQ(ids.size(), 70u);
    EXPECT_EQ(progids, 51);
    // The first and last names help to pin the table order, which the registration and type
    // library tests rely on when they index the table.
    EXPECT_EQ(t.front().name, L"CQnAddPaper");
    EXPECT_EQ(t.back().name, L"CQnPrintDefaultShowUI");
    EXPECT_EQ(qn::GuidToString(CLSID_QnEditCopy), L"{9BACD945-0B17-4737-B79E-ACC0A4368458}");
}

TEST(ModuleServer, EveryClassHasOneCachedFactory) {
    const auto& m = OrvandelModule();
    ASSERT_NE(m.DllGetClassObject, nullptr);
    for (const auto& c : TableClasses()) {
        SCOPED_TRACE(qn::ToUtf8(c.name));
        EXPECT_EQ(m.DllGetClassObject(c.clsid, IID_IClassFactory, nullptr), E_POINTER);
        ComPtr<IClassFactory> f1, f2;
        ASSERT_EQ(m.DllGetClassObject(c.clsid, IID_IClassFactory, f1.ReleaseAndGetVoid()), S_OK);
        ASSERT_TRUE(f1);
        ASSERT_EQ(m.DllGetClassObject(c.clsid, IID_IClassFactory, f2.ReleaseAndGetVoid()), S_OK);
        EXPECT_EQ(f1.Get(), f2.Get()) << "the second request must return the cached factory";
        ComPtr<IUnknown> unk;
        ASSERT_EQ(m.DllGetClassObject(c.clsid, IID_IUnknown, unk.ReleaseAndGetVoid()), S_OK);
        // COM identifies an object by its IUnknown pointer, so asking for IUnknown directly and
        // querying the factory for it must give the same address.
        EXPECT_EQ(unk.Get(), QueryTo<IUnknown>(f1.Get()).Get());
        // The pointer starts as a non-null dummy, so the check after the call proves that a failed
        // request clears it.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(m.DllGetClassObject(c.clsid, IID_IDispatch, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);

        // The factory's own rules, before any class code runs.
        EXPECT_EQ(f1->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
        p = reinterpret_cast<void*>(1);
        // A non-null outer object is allowed only together with IID_IUnknown. Asking for another
        // interface must be refused by the factory itself; unk serves here merely as some valid
        // outer pointer.
        EXPECT_EQ(f1->CreateInstance(unk.Get(), IID_IClassFactory, &p), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(p, nullptr);
    }
}

TEST(ModuleServer, UnknownClassesAreNotAvailable) {
    const auto& m = OrvandelModule();
    ASSERT_NE(m.DllGetClassObject, nullptr);
    // Covers an identifier that the type library declares but the table lacks, the null
    // identifier, one that names a library and not a class, and a freshly generated one.
    for (CLSID c : {CLSID_QnEditDelObj, GUID_NULL, LIBID_OrvandelLib, qn::NewGuid()}) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(m.DllGetClassObject(c, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(p, nullptr);
    }
    // E_POINTER for an unknown class shows that the null output pointer takes precedence over the
    // class lookup.
    EXPECT_EQ(m.DllGetClassObject(CLSID_QnEditDelObj, IID_IClassFactory, nullptr), E_POINTER);
}

TEST(ModuleServer, CanUnloadOnlyWhenNothingHoldsTheModule) {
    const auto& m = OrvandelModule();
    ASSERT_NE(m.DllCanUnloadNow, nullptr);
    // This holds only if the tests before it have released everything they took from the module.
    EXPECT_EQ(m.DllCanUnloadNow(), S_OK) << "the factory cache alone holds no lock";
    {
        ComPtr<IClassFactory> f;
        ASSERT_EQ(m.DllGetClassObject(CLSID_QnEditCopy, IID_IClassFactory, f.ReleaseAndGetVoid()), S_OK);
        EXPECT_EQ(m.DllCanUnloadNow(), S_FALSE) << "a host holds a factory";
        // The factory is released at the end of this block, so afterwards the server lock alone
        // keeps the module in use.
        ASSERT_EQ(f->LockServer(TRUE), S_OK);
    }
    EXPECT_EQ(m.DllCanUnloadNow(), S_FALSE) << "LockServer keeps the module loaded";
    ComPtr<IClassFactory> f;
    // The lock is taken through one class's factory and dropped through another's, which works
    // because the count belongs to the module and not to a single factory.
    ASSERT_EQ(m.DllGetClassObject(CLSID_QnEditUndo, IID_IClassFactory, f.ReleaseAndGetVoid()), S_OK);
    ASSERT_EQ(f->LockServer(FALSE), S_OK);
    // The factory reference has to go first, since holding it would make the next answer S_FALSE
    // even with the lock gone.
    f.Reset();
    EXPECT_EQ(m.DllCanUnloadNow(), S_OK);
}

// A minimal controlling object for aggregation tests: it keeps the inner object's
// non-delegating IUnknown and forwards queries it does not answer itself.
class TestOuter : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The outer must answer IUnknown itself; if the inner object did, the aggregate would show
        // two identities. While inner is still null, as during creation, other queries get
        // E_NOINTERFACE.
        if (IsEqualIID(riid, IID_IUnknown)) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }  // lives on the stack
    // Written by CreateInstance and holding one reference, which the test has to release by hand
    // because this class has no destructor to do it.
    IUnknown* inner = nullptr;
    // Starts at 1 for the stack variable itself, so a return to 1 means that each added reference
    // was released.
    long refs = 1;
};

TEST(ModuleServer, LiveCommandObjectKeepsTheModuleLoaded) {
    const auto& m = OrvandelModule();
    ASSERT_NE(m.DllGetClassObject, nullptr);
    ComPtr<IClassFactory> f;
    ASSERT_EQ(m.DllGetClassObject(CLSID_QnEditUndo, IID_IClassFactory, f.ReleaseAndGetVoid()), S_OK);
    ComPtr<IUnknown> plain;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, plain.ReleaseAndGetVoid()), S_OK);
    TestOuter outer;
    // Aggregation has to ask for IID_IUnknown: the pointer returned is the inner object's own
    // IUnknown, the only one that controls its lifetime.
    ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    ASSERT_NE(outer.inner, nullptr);
    EXPECT_NE(outer.inner, static_cast<IUnknown*>(&outer)) << "the aggregated form has its own IUnknown";
    {
        // An interface of the inner object counts on, and answers IUnknown as, the outer.
        ComPtr<IQnCommand> cmd = QueryTo<IQnCommand>(static_cast<IUnknown*>(&outer));
        ASSERT_TRUE(cmd);
        EXPECT_EQ(outer.refs, 2);
        EXPECT_EQ(QueryTo<IUnknown>(cmd.Get()).Get(), static_cast<IUnknown*>(&outer));
    }
    f.Reset();  // only the objects hold the module now
    EXPECT_EQ(m.DllCanUnloadNow(), S_FALSE);
    plain.Reset();
    EXPECT_EQ(m.DllCanUnloadNow(), S_FALSE) << "the aggregated object is still alive";
    // exchange clears inner before the release, so the outer cannot forward a query to an object
    // that is gone. Release must answer 0, as this was the last reference to the inner object.
    EXPECT_EQ(std::exchange(outer.inner, nullptr)->Release(), 0u);
    // Still 1 after the inner object has gone, so it neither kept a reference on the outer nor
    // released one too many.
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(m.DllCanUnloadNow(), S_OK);
}

// The classes written so far. A class that lands adds its name here and leaves the
// README's list of classes not yet available; a creator that is misspelt (or not linked
// into the module) leaves its class on the weak default, answering E_NOTIMPL, and fails
// this test.
const std::set<std::wstring>& AvailableClasses() {
    // Order has no effect here because the set sorts its names. It holds 70 names, as many as the
    // table has classes.
    static const std::set<std::wstring> names = {
        L"CQnAddPaper",
        L"CQnBarCode",
        L"CQnChangeImageQuality",
        L"CQnChangeInteractStyle",
        L"CQnChangePaper",
        L"CQnChangePaperName",
        L"CQnChangeTab",
        L"CQnChangeUiStyle",
        L"CQnChangeUiStyleClassic",
        L"CQnChangeUiStyleFluent",
        L"CQnClearAll",
        L"CQnCreateObjectCS",
        L"CQnCreateUCS",
        L"CQnCustomUI",
        L"CQnDeletePaper",
        L"CQnDftDocActive",
        L"CQnDftOptAddPaper",
        L"CQnDftOptChangePaper",
        L"CQnDftOptChangePaperName",
        L"CQnDftOptDeletePaper",
        L"CQnEditCopy",
        L"CQnEditCopyBase",
        L"CQnEditCut",
        L"CQnEditImageGrips",
        L"CQnEditPaste",
        L"CQnEditPasteBlock",
        L"CQnEditPasteOrignalCoord",
        L"CQnEditPasteSpecial",
        L"CQnEditPastFast",
        L"CQnEditRedo",
        L"CQnEditUndo",
        L"CQnGroupDelete",
        L"CQnGroupEdit",
        L"CQnGroupGen",
        L"CQnGroupMgr",
        L"CQnImageAdjust",
        L"CQnImageClip",
        L"CQnImageInsert",
        L"CQnImageManage",
        L"CQnInsPaperFromFile",
        L"CQnMoveOrCopyPaper",
        L"CQnImageRefEditObject",
        L"CQnOleConvert",
        L"CQnOleEditObject",
        L"CQnOleInsert",
        L"CQnOleLinks",
        L"CQnOleOpen",
        L"CQnOleProperties",
        L"CQnPDFClip",
        L"CQnPDFImport",
        L"CQnPDFInsert",
        L"CQnPDFManager",
        L"CQnPDFOSnap",
        L"CQnPDFRefEditObject",
        L"CQnPrint",
        L"CQnPrintClose",
        L"CQnPrintDefaultShowUI",
        L"CQnPrintDownPaper",
        L"CQnPrintUpPaper",
        L"CQnPrintViewToPrint",
        L"CQnPrintviewDefComd",
        L"CQnQrenCode",
        L"CQnSmartPlot",
        L"CQnSmartPreviewToPrint",
        L"CQnUCSChange",
        L"CQnUCSIconSet",
        L"CQnUCSManage",
        L"CQnUiLoad",
        L"CQnUiRestore",
        L"CQnUiSave",
    };
    return names;
}

TEST(ModuleServer, ExactlyTheWrittenClassesCreateObjects) {
    // A class that is not built yet answers E_NOTIMPL and hands out nothing; a built one
    // gives an object that releases to zero (the listener checks the lock count).
    const auto& m = OrvandelModule();
    ASSERT_NE(m.DllGetClassObject, nullptr);
    std::set<std::wstring> available;
    for (const auto& c : TableClasses()) {
        SCOPED_TRACE(qn::ToUtf8(c.name));
        ComPtr<IClassFactory> f;
        ASSERT_EQ(m.DllGetClassObject(c.clsid, IID_IClassFactory, f.ReleaseAndGetVoid()), S_OK);
        ComPtr<IUnknown> obj;
        // Even a class that is not available has a factory, so a missing creator shows up here and
        // not in DllGetClassObject.
        HRESULT hr = f->CreateInstance(nullptr, IID_IUnknown, obj.ReleaseAndGetVoid());
        // While the set covers the whole table, each class takes the first branch; the other one
        // serves a class added to the table before its creator is written.
        if (AvailableClasses().count(c.name)) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(obj);
            available.insert(c.name);
        } else {
            EXPECT_EQ(hr, E_NOTIMPL);
            EXPECT_FALSE(obj);
        }
    }
    // Only names met in the table were collected, so a misspelt name in AvailableClasses is left
    // over and makes the two sets differ.
    EXPECT_EQ(available, AvailableClasses()) << "a pinned name that is no class of the table";
}

// The README names every class that is not available yet, and no other.
TEST(ModuleServer, ReadmeListsTheClassesNotYetAvailable) {
    std::ifstream in(QN_SOURCE_DIR "/README.md");
    ASSERT_TRUE(in);
    std::set<std::wstring> listed;
    bool inSection = false;
    // The first group captures the name without its backquotes; a class name written without them
    // is not picked up.
    const std::regex name("`(CQn[A-Za-z0-9]+)`");
    for (std::string line; std::getline(in, line);) {
        // Each "## " heading opens or closes the section, and only the exact title opens it. A
        // "### " heading does not match this prefix, so subsections stay inside.
        if (line.rfind("## ", 0) == 0) inSection = line == "## Classes not yet available";
        if (!inSection) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it)
            listed.insert(qn::FromUtf8((*it)[1].str()));
    }
    // With all 70 classes available this set is empty, and the README section must then name no
    // class. Comparing whole sets catches both a forgotten entry and a stale one.
    std::set<std::wstring> missing;
    for (const auto& c : TableClasses())
        if (!AvailableClasses().count(c.name)) missing.insert(c.name);
    EXPECT_EQ(listed, missing);
}

}  // namespace
