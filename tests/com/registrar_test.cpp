/*
 * Runs registration scripts against registries that live on each test's stack and checks what a
 * run leaves behind. RunRegistrationScript gets the script text, the replacements for its %NAME%
 * marks, true to register or false to remove, and the registry to work on. Its result carries an
 * HRESULT and an error text. The last error and the script hook lie outside the registry, so a
 * test that installs a hook must clear it again.
 */
#include <gtest/gtest.h>

#include "qn/comapi.h"
#include "qn/registrar.h"

namespace {

// Puts the syntax into one script: a doubled quote stands for one quote ('It''s' names the key
// It's), a doubled percent sign for one percent sign, and val makes a named value where a plain
// name makes a subkey.
const wchar_t kScript[] = LR"(HKCR
{
	Test.Thing.1 = s 'Thing Class'
	{
		CLSID = s '{11111111-2222-3333-4444-555555555555}'
	}
	NoRemove CLSID
	{
		ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
		{
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			val AppID = s '%APPID%'
			'It''s' = s '100%% done'
		}
	}
})";

qn::RegistrarReplacements Repl() { return {{L"MODULE", L"/opt/lib/libthing.so"}, {L"APPID", L"{A}"}}; }

TEST(Registrar, RegistersAndRemovesAScript) {
    qn::Registry r;
    // The neighbour {OTHER} must outlast both runs, while Stale lies inside the ForceRemove key
    // and must vanish on registration.
    r.SetValue(L"CLSID\\{OTHER}", L"", L"someone else's");
    r.SetValue(L"CLSID\\{11111111-2222-3333-4444-555555555555}\\Stale", L"", L"old");
    auto res = qn::RunRegistrationScript(kScript, Repl(), true, r);
    ASSERT_EQ(res.hr, S_OK) << res.error;
    const std::wstring key = L"CLSID\\{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(r.GetValue(key), L"Thing Class");
    EXPECT_FALSE(r.KeyExists(key + L"\\Stale")) << "ForceRemove rewrites the key whole";
    EXPECT_TRUE(r.KeyExists(key + L"\\Programmable"));
    EXPECT_EQ(r.GetValue(key + L"\\InprocServer32"), L"/opt/lib/libthing.so");
    EXPECT_EQ(r.GetValue(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(r.GetValue(key, L"AppID"), L"{A}");
    EXPECT_EQ(r.GetValue(key + L"\\It's"), L"100% done");
    EXPECT_EQ(r.GetValue(L"Test.Thing.1\\CLSID"), L"{11111111-2222-3333-4444-555555555555}");

    res = qn::RunRegistrationScript(kScript, Repl(), false, r);
    ASSERT_EQ(res.hr, S_OK) << res.error;
    EXPECT_FALSE(r.KeyExists(key));
    EXPECT_FALSE(r.KeyExists(L"Test.Thing.1"));
    EXPECT_TRUE(r.KeyExists(L"CLSID")) << "NoRemove";
    EXPECT_EQ(r.GetValue(L"CLSID\\{OTHER}"), L"someone else's");
    // Removing again finds nothing and still succeeds.
    EXPECT_EQ(qn::RunRegistrationScript(kScript, Repl(), false, r).hr, S_OK);
}

TEST(Registrar, RemovalKeepsKeysThatStillHoldOthersSubkeys) {
    qn::Registry r;
    // Shared has no NoRemove, so what keeps it through the removal is the foreign subkey added
    // after registration.
    const wchar_t script[] = L"HKCR { Shared { Mine = s 'x' } }";
    ASSERT_EQ(qn::RunRegistrationScript(script, {}, true, r).hr, S_OK);
    r.SetValue(L"Shared\\Theirs", L"", L"y");
    ASSERT_EQ(qn::RunRegistrationScript(script, {}, false, r).hr, S_OK);
    EXPECT_FALSE(r.KeyExists(L"Shared\\Mine"));
    EXPECT_TRUE(r.KeyExists(L"Shared\\Theirs"));
}

TEST(Registrar, SyntaxErrorsNameTheirLineAndWriteNothing) {
    struct Case {
        const wchar_t* script;
        int line;
    } cases[] = {
        {L"HKLM\n{\n}", 1},
        {L"HKCR\n{\n\tA = s 'x'\n\tB = d '1'\n}", 4},
        {L"HKCR\n{\n\tA = s 'unterminated\n}", 3},
        {L"HKCR\n{\n\tA\n\t{\n", 5},
        {L"HKCR\n{\n\tA = s '%NOPE%'\n}", 3},
        {L"HKCR\n{\n\tval X = s 'y'\n}", 3},
        {L"HKCR\n{\n\tA\n\t{\n\t\tval = s 'y'\n\t}\n}", 5},
        {L"HKCR\n{\n\tNoRemove ForceRemove A\n}", 3},
        {L"HKCR {", 1},
        {L"HKCR\n{\n\tA = s '%MODULE'\n}", 3},
        {L"HKCR\n{\n\t'a\\b'\n}", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qn::ToUtf8(c.script));
        qn::Registry r;
        auto res = qn::RunRegistrationScript(std::wstring(L"HKCR { Before }\n") + c.script, Repl(), true, r);
        EXPECT_EQ(res.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(res.error.rfind("line " + std::to_string(c.line + 1) + ":", 0), 0u) << res.error;
        EXPECT_EQ(qn::LastRegistrarError(), res.error);
        EXPECT_TRUE(r.Empty()) << "nothing is written when the script does not parse";
    }
}

TEST(Registrar, HookCanRefuseOrRewriteAScript) {
    qn::Registry r;
    // The hook gets the script by reference, so it can swap the text before parsing; a failure
    // code it returns becomes the result of the run.
    qn::SetRegistrarScriptHook([](std::wstring& s, bool) -> HRESULT {
        if (s.find(L"Refused") != std::wstring::npos) return E_ACCESSDENIED;
        s = L"HKCR { Rewritten }";
        return S_OK;
    });
    EXPECT_EQ(qn::RunRegistrationScript(L"HKCR { Refused }", {}, true, r).hr, E_ACCESSDENIED);
    EXPECT_EQ(qn::RunRegistrationScript(L"HKCR { Original }", {}, true, r).hr, S_OK);
    // The hook does not belong to r. Left in place, it would rewrite the scripts of later tests
    // too.
    qn::SetRegistrarScriptHook(nullptr);
    EXPECT_TRUE(r.KeyExists(L"Rewritten"));
    EXPECT_FALSE(r.KeyExists(L"Original"));
}

}  // namespace
