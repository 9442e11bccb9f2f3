// The support services: identifiers of a database's objects, the product folders, the
// PDF password manager.
#include "kernel_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "qn/comapi.h"
#include "qn/comobj.h"
#include "qn/kernel/gi.h"
#include "qn/os/pdf.h"

using namespace kt;
namespace fs = std::filesystem;

namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class SupportTest : public KernelTest {};

TEST_F(SupportTest, PidManagerKnowsTheObjectsOfItsDatabase) {
    auto def = Db<IQnDbBlockDef>(DbKindBlockDef);
    def->put_Name(qn::Bstr(L"B").Get());
    ComPtr<IQnDbObjMgr> blocks;
    db->GetBlockDefMgr(&blocks);
    blocks->AddTail(def, nullptr);
    // MARK1 is the bit the bulk clear below must remove, LIVE the one it must leave alone.
    def->SetStatus(QNSTATUS_LIVE | QNSTATUS_MARK1);
    auto mgr = CPIDManager::GetDbPIDMgr(db);
    ASSERT_TRUE(mgr.IsValid());
    PID self = CPIDManager::GetSelfPID(def);
    EXPECT_GT(self.id, 0);
    EXPECT_TRUE(self.JudgeStatus(QNSTATUS_MARK1));
    auto pids = mgr.GetPIDs();
    EXPECT_TRUE(std::any_of(pids.begin(), pids.end(), [&](const PID& p) { return p.id == self.id; }));
    // Equal neighbours would pass too, so this checks ascending order but not that ids are unique.
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end(), [](const PID& a, const PID& b) { return a.id < b.id; }));
    // Another database's objects are not its own.
    ComPtr<IQnDocument> other;
    ASSERT_EQ(server->CreateDocument(nullptr, &other), S_OK);
    ComPtr<IQnDataBase> otherDb;
    other->GetDataBase(&otherDb);
    ComPtr<IQnDbObjMgr> otherLayers;
    QueryTo<IQnDbDraft>(otherDb.Get())->GetLayerMgr(&otherLayers);
    ComPtr<IQnDbObject> otherLayer;
    // The head is used without a null check, so the test relies on a new document already having a
    // layer.
    otherLayers->GetHead(&otherLayer);
    otherLayer->SetStatus(QNSTATUS_MARK1);
    // Three results follow from this one call: the definition loses MARK1, it keeps LIVE, and the
    // layer marked in the second database keeps its mark.
    mgr.ClearAllStatus(QNSTATUS_MARK1);
    EXPECT_FALSE(self.JudgeStatus(QNSTATUS_MARK1));
    EXPECT_TRUE(self.JudgeStatus(QNSTATUS_LIVE));
    EXPECT_TRUE(CPIDManager::GetSelfPID(otherLayer).JudgeStatus(QNSTATUS_MARK1));
    // A block definition is depended on once a live reference places it.
    EXPECT_FALSE(mgr.IsDependByOtherObjs(def));
    auto ref = Db<IQnDbBlockRef>(DbKindBlockRef);
    ref->put_BlockDef(def);
    ref->SetStatus(QNSTATUS_LIVE);
    Space()->AddTail(ref, nullptr);
    EXPECT_TRUE(mgr.IsDependByOtherObjs(def));
    server->CloseDocument(other);
}

TEST_F(SupportTest, RootAndWorkFolders) {
    const fs::path root = fs::path(::testing::TempDir()) / "qn-support-root";
    // Clears what an earlier run left, so the directory check below can only pass if the folder
    // was made during this test.
    fs::remove_all(root);
    ComPtr<IQnPathMng> paths;
    server->GetPathMng(&paths);
    ASSERT_EQ(paths->SetRootPath(qn::Bstr(qn::FromUtf8(root.string())).Get()), S_OK);
    wchar_t buf[260];
    ASSERT_EQ(QnGetRootPathW(buf, 260), TRUE);
    EXPECT_EQ(qn::ToUtf8(buf), root.string());
    ASSERT_EQ(GetStdWorkPathW(buf, 260), TRUE);
    EXPECT_EQ(qn::ToUtf8(buf), (root / "LocalAppData" / "Work").string());
    EXPECT_TRUE(fs::is_directory(qn::ToUtf8(buf)));
    // The size counts characters: 5 leaves room for four and the terminator, fewer than the path
    // needs.
    EXPECT_EQ(GetStdWorkPathW(buf, 5), FALSE);   // does not fit
    fs::remove_all(root);
}

TEST_F(SupportTest, PasswordManagerOpensPdfFiles) {
    auto pwd = QueryTo<IQnPdfPwdManager>(ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPDFPwdManager()).Get());
    ASSERT_TRUE(pwd);
    const fs::path dir = fs::path(::testing::TempDir()) / "qn-support-pdf";
    fs::create_directories(dir);
    {
        // The inner scope releases the device before the file is opened for reading.
        ComPtr<IQnGiDevice> d;
        ASSERT_EQ(qn::gi::CreateVectorDevice(200, 100, &d), S_OK);
        d->DrawLine(0, 0, 100, 50);
        ASSERT_EQ(d->SaveToFile((dir / "one.pdf").wstring().c_str(), QNGI_FORMAT_PDF), S_OK);
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened below.
    std::ofstream(dir / "text.pdf") << "not a PDF";
    struct Row {
        const char* file;
        bool opens;
    } rows[] = {{"one.pdf", true}, {"text.pdf", false}, {"missing.pdf", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        void* doc = nullptr;
        // The call returns S_OK for all three rows, even the missing file; only a null document
        // tells that opening failed.
        ASSERT_EQ(pwd->OpenDocument(qn::Bstr((dir / r.file).wstring()).Get(), 0, &doc), S_OK);
        EXPECT_EQ(doc != nullptr, r.opens);
        if (doc) {
            EXPECT_EQ(FPDF_GetPageCount(static_cast<FPDF_DOCUMENT>(doc)), 1);
            // The caller closes the handle it received, here before the folder is deleted, since
            // Windows can refuse to remove a file still open.
            FPDF_CloseDocument(static_cast<FPDF_DOCUMENT>(doc));
        }
    }
    fs::remove_all(dir);
}

}  // namespace
