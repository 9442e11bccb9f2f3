// Compound-file storages: round trips on disk and in memory, names, modes, damaged input.
#include "qn/os/storage.h"

#include "qn/comtypes.h"

#include <gsf/gsf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exercises compound-file storages on disk and in memory: nested trees, names, access modes,
// moving and copying, stream positions and damaged input. BuildSample lays down a fixed tree and
// CheckSample verifies it, so a round trip is a build, a save, a reopen and a check. StorageTest
// compares the number of live storage objects before and after the test body, so a reference still
// held then counts as a leak. DamagedStorageTest keeps the sample's image in good_, and its tests
// pass altered images to Probe, which demands a storage error or reads whatever opened.
constexpr CLSID kRootClass = qn::guid("{8088EEDC-CF5C-437C-96E3-33C33D836D5A}");
constexpr CLSID kSubClass = qn::guid("{B45F4E61-C19A-4617-9243-3C502D33D09D}");
constexpr DWORD kRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRWCreate = kRW | STGM_CREATE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The same length and seed give the same bytes, since the standard fixes the output of mt19937. A
// test can therefore build the expected data anew instead of keeping it.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// Replaces a stream of the same name because of STGM_CREATE. A failed ASSERT leaves only this
// helper; the calling test goes on.
void WriteStream(IStorage* stg, const wchar_t* name, const std::vector<std::uint8_t>& data) {
    ComPtr<IStream> s;
    ASSERT_EQ(stg->CreateStream(name, kRWCreate, 0, 0, &s), S_OK);
    ULONG w = 0;
    // An empty stream is only created; w then stays 0, which still matches the size.
    if (!data.empty()) {
        ASSERT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), &w), S_OK);
    }
    ASSERT_EQ(w, data.size());
}

// Without hr, a stream that cannot be opened looks the same as an empty one: both give an empty
// vector. Callers that must tell them apart pass hr.
std::vector<std::uint8_t> ReadStream(IStorage* stg, const wchar_t* name, HRESULT* hr = nullptr) {
    ComPtr<IStream> s;
    HRESULT h = stg->OpenStream(name, nullptr, kRead, 0, &s);
    if (hr) *hr = h;
    std::vector<std::uint8_t> out;
    if (SUCCEEDED(h)) {
        EXPECT_EQ(qn::os::ReadWholeStream(s, &out), S_OK);
    }
    return out;
}

// A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A baseline rather than zero, so objects alive before the test are not blamed on it.
        live_ = qn::os::LiveStorageObjects();
        dir_ = fs::path(::testing::TempDir()) / "storage" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run may have left, since nothing is removed after the test.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { EXPECT_EQ(qn::os::LiveStorageObjects(), live_) << "storage objects leaked"; }

    std::wstring Path(const std::string& leaf) const { return (dir_ / leaf).wstring(); }

    // Root: class kRootClass, stream "Contents", storage "Sub" (kSubClass) with stream
    // "Data" (64 KiB + 3, beyond the small-block limit) and storage "Deep"/"Deeper" with
    // an empty stream and an empty storage.
    static void BuildSample(IStorage* root) {
        ASSERT_EQ(WriteClassStg(root, kRootClass), S_OK);
        WriteStream(root, L"Contents", Bytes("hello, storage"));
        ComPtr<IStorage> sub;
        ASSERT_EQ(root->CreateStorage(L"Sub", kRWCreate, 0, 0, &sub), S_OK);
        ASSERT_EQ(sub->SetClass(kSubClass), S_OK);
        // 65539 = 128 * 512 + 3, so the data does not end on a 512-byte boundary. Length and seed
        // must agree with CheckSample.
        WriteStream(sub, L"Data", Pattern(65539, 7));
        ComPtr<IStorage> deep, deeper, empty;
        ASSERT_EQ(sub->CreateStorage(L"Deep", kRWCreate, 0, 0, &deep), S_OK);
        ASSERT_EQ(deep->CreateStorage(L"Deeper", kRWCreate, 0, 0, &deeper), S_OK);
        // The literal is split because a hex escape takes every hex digit that follows: in
        // "\x01Empty" the E would become part of the character code.
        WriteStream(deeper, L"\x01" L"Empty", {});
        WriteStream(deeper, L"Small", Bytes("x"));
        ASSERT_EQ(deeper->CreateStorage(L"Nothing", kRWCreate, 0, 0, &empty), S_OK);
    }

    // Opens everything for reading only, so it also works on a root opened with kRead. It looks up
    // the names it knows and ignores additional elements in the root, which lets a copy merged
    // into an existing storage pass.
    static void CheckSample(IStorage* root) {
        CLSID id{};
        ASSERT_EQ(ReadClassStg(root, &id), S_OK);
        EXPECT_EQ(id, kRootClass);
        EXPECT_EQ(ReadStream(root, L"Contents"), Bytes("hello, storage"));
        ComPtr<IStorage> sub, deep, deeper, empty;
        ASSERT_EQ(root->OpenStorage(L"Sub", nullptr, kRead, nullptr, 0, &sub), S_OK);
        ASSERT_EQ(ReadClassStg(sub, &id), S_OK);
        EXPECT_EQ(id, kSubClass);
        EXPECT_EQ(ReadStream(sub, L"Data"), Pattern(65539, 7));
        ASSERT_EQ(sub->OpenStorage(L"Deep", nullptr, kRead, nullptr, 0, &deep), S_OK);
        ASSERT_EQ(deep->OpenStorage(L"Deeper", nullptr, kRead, nullptr, 0, &deeper), S_OK);
        // Starts as a failure so that the S_OK below proves the empty stream was really found and
        // opened.
        HRESULT hr = E_FAIL;
        EXPECT_TRUE(ReadStream(deeper, L"\x01" L"Empty", &hr).empty());
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(ReadStream(deeper, L"Small"), Bytes("x"));
        ASSERT_EQ(deeper->OpenStorage(L"Nothing", nullptr, kRead, nullptr, 0, &empty), S_OK);
        std::vector<qn::os::StorageElement> els;
        ASSERT_EQ(qn::os::ListElements(empty, &els), S_OK);
        EXPECT_TRUE(els.empty());
        ASSERT_EQ(qn::os::ListElements(deeper, &els), S_OK);
        ASSERT_EQ(els.size(), 3u);
        int streams = 0, storages = 0;
        // The conditional yields one of the two counters itself, which is then incremented.
        for (const auto& e : els) (e.type == STGTY_STREAM ? streams : storages)++;
        EXPECT_EQ(streams, 2);
        EXPECT_EQ(storages, 1);
    }

    long live_ = 0;
    fs::path dir_;
};

TEST_F(StorageTest, NestedRoundTripThroughFileAndMemory) {
    const std::wstring path = dir_.wstring() + L"/sample-\u00e9.nqf";  // a non-ASCII file name
    {
        // The block ends the exclusive hold on the file before it is opened again below.
        ComPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(path.c_str(), kRWCreate, 0, &root), S_OK);
        EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK);  // exists at once
        BuildSample(root);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    std::vector<std::uint8_t> image;
    {
        ComPtr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kRead, nullptr, 0, &root), S_OK);
        CheckSample(root);
        ASSERT_EQ(qn::os::GetStorageBytes(root, &image), S_OK);
    }
    // The same tree through memory, and a sub-storage's image as a file of its own.
    EXPECT_TRUE(qn::os::IsStorageBytes(image.data(), image.size()));
    ComPtr<IStorage> mem;
    // Opened for writing, yet CheckSample's read-only opens must work beneath it.
    ASSERT_EQ(qn::os::OpenMemoryStorage(image.data(), image.size(), kRW, &mem), S_OK);
    CheckSample(mem);
    ComPtr<IStorage> sub;
    ASSERT_EQ(mem->OpenStorage(L"Sub", nullptr, kRead, nullptr, 0, &sub), S_OK);
    std::vector<std::uint8_t> subImage;
    // The image taken of a sub-storage has that storage as its root, so its class is kSubClass and
    // Data sits at the top level.
    ASSERT_EQ(qn::os::GetStorageBytes(sub, &subImage), S_OK);
    ComPtr<IStorage> subRoot;
    ASSERT_EQ(qn::os::OpenMemoryStorage(subImage.data(), subImage.size(), kRead, &subRoot), S_OK);
    CLSID id{};
    ASSERT_EQ(ReadClassStg(subRoot, &id), S_OK);
    EXPECT_EQ(id, kSubClass);
    EXPECT_EQ(ReadStream(subRoot, L"Data"), Pattern(65539, 7));
}

TEST_F(StorageTest, DirectModeWritesOnFinalReleaseTransactedOnlyOnCommit) {
    const std::wstring direct = Path("direct.nqf"), trans = Path("trans.nqf");
    {
        ComPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(direct.c_str(), kRWCreate, 0, &root), S_OK);
        // The root's release at the end of the block must be enough to bring this stream to disk.
        WriteStream(root, L"A", Bytes("direct"));
    }  // no Commit
    {
        ComPtr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(direct.c_str(), nullptr, kRead, nullptr, 0, &root), S_OK);
        EXPECT_EQ(ReadStream(root, L"A"), Bytes("direct"));
    }
    {
        ComPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(trans.c_str(), kRWCreate | STGM_TRANSACTED, 0, &root), S_OK);
        WriteStream(root, L"Kept", Bytes("1"));
        // Sets the state that Revert goes back to: Kept is in it, Reverted is not.
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        WriteStream(root, L"Reverted", Bytes("2"));
        ASSERT_EQ(root->Revert(), S_OK);
        HRESULT hr = S_OK;
        ReadStream(root, L"Reverted", &hr);
        EXPECT_EQ(hr, STG_E_FILENOTFOUND);
        EXPECT_EQ(ReadStream(root, L"Kept"), Bytes("1"));
        // Written after the last commit, so it must be missing when the file is opened again.
        WriteStream(root, L"Dropped", Bytes("3"));
    }  // released without Commit
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(trans.c_str(), nullptr, kRead, nullptr, 0, &root), S_OK);
    std::vector<qn::os::StorageElement> els;
    ASSERT_EQ(qn::os::ListElements(root, &els), S_OK);
    ASSERT_EQ(els.size(), 1u);
    // Only the committed stream reached the file; the reverted and the dropped one did not.
    EXPECT_EQ(els[0].name, L"Kept");
}

TEST_F(StorageTest, NamesMatchWithoutCaseAndKeepTheirSpelling) {
    ComPtr<IStorage> root;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&root), S_OK);
    WriteStream(root, L"Embed Source", Bytes("e"));
    ComPtr<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(L"QarnClipboardData", kRW, 0, 0, &sub), S_OK);
    // Accented letters, read back below with the case of each letter swapped, so case folding has
    // to reach beyond ASCII.
    WriteStream(sub, L"\u00c9t\u00e9", Bytes("accented"));
    sub.Reset();

    ComPtr<IStream> s;
    // Without STGM_CREATE a name that differs only in case collides instead of replacing the
    // element.
    EXPECT_EQ(root->CreateStream(L"EMBED SOURCE", kRW, 0, 0, &s), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->CreateStorage(L"qarnclipboarddata", kRW, 0, 0, &sub), STG_E_FILEALREADYEXISTS);

    std::vector<std::uint8_t> image;
    ASSERT_EQ(qn::os::GetStorageBytes(root, &image), S_OK);
    ComPtr<IStorage> back;
    ASSERT_EQ(qn::os::OpenMemoryStorage(image.data(), image.size(), kRead, &back), S_OK);
    // The lookup has to ignore case in a reopened image too, not just in the storage that created
    // the name.
    EXPECT_EQ(ReadStream(back, L"embed source"), Bytes("e"));
    ASSERT_EQ(back->OpenStorage(L"QARNCLIPBOARDDATA", nullptr, kRead, nullptr, 0, &sub), S_OK);
    EXPECT_EQ(ReadStream(sub, L"\u00e9T\u00c9"), Bytes("accented"));
    std::vector<qn::os::StorageElement> els;
    ASSERT_EQ(qn::os::ListElements(back, &els), S_OK);
    std::vector<std::wstring> names;
    for (const auto& e : els) names.push_back(e.name);
    // Sorted so that the check does not depend on the order of enumeration.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Embed Source", L"QarnClipboardData"}));
    // A stream is not found as a storage, nor a storage as a stream.
    EXPECT_EQ(back->OpenStorage(L"Embed Source", nullptr, kRead, nullptr, 0, &sub), STG_E_FILENOTFOUND);
    HRESULT hr = S_OK;
    ReadStream(back, L"QarnClipboardData", &hr);
    EXPECT_EQ(hr, STG_E_FILENOTFOUND);
}

TEST_F(StorageTest, NamesAreValidatedBeforeAnythingIsWritten) {
    struct Case {
        std::wstring name;
        HRESULT expected;
    };
    const std::wstring astral = L"\U0001F600";  // two UTF-16 units
    // The limit counts UTF-16 units, not characters: fifteen of these take 30 units and leave room
    // for one more letter, while sixteen take 32 and are too long.
    std::wstring fifteenAstral, sixteenAstral;
    for (int i = 0; i < 15; ++i) fifteenAstral += astral;
    sixteenAstral = fifteenAstral + astral;
    // A directory entry has 64 bytes for the name with its terminator, so 31 units fit: 31 * 2 + 2
    // = 64. The control character in front of SummaryInformation is allowed, while the slash,
    // backslash, colon and exclamation mark are not.
    const Case cases[] = {
        {std::wstring(31, L'n'), S_OK},
        {std::wstring(32, L'n'), STG_E_INVALIDNAME},
        {fifteenAstral + L"x", S_OK},  // 31 units
        {sixteenAstral, STG_E_INVALIDNAME},  // 16 characters, 32 units
        {L"", STG_E_INVALIDNAME},
        {L"a/b", STG_E_INVALIDNAME},
        {L"a\\b", STG_E_INVALIDNAME},
        {L"a:b", STG_E_INVALIDNAME},
        {L"a!b", STG_E_INVALIDNAME},
        {L"\x05SummaryInformation", S_OK},
    };
    ComPtr<IStorage> root;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&root), S_OK);
    std::size_t good = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "name length " << c.name.size());
        ComPtr<IStream> s;
        ComPtr<IStorage> g;
        EXPECT_EQ(root->CreateStream(c.name.c_str(), kRW, 0, 0, &s), c.expected);
        // With STGM_CREATE the storage takes the place of the stream made one line above, although
        // it is an element of another type.
        EXPECT_EQ(root->CreateStorage((c.name + L"").c_str(), kRWCreate, 0, 0, &g), c.expected);  // replaces it
        // An accepted name now belongs to a storage, so no stream is found. A refused name is
        // reported as invalid rather than missing, which means it is checked before the lookup.
        EXPECT_EQ(root->OpenStream(c.name.c_str(), nullptr, kRead, 0, &s),
                  c.expected == S_OK ? STG_E_FILENOTFOUND : STG_E_INVALIDNAME);
        if (c.expected == S_OK) ++good;
    }
    EXPECT_EQ(root->OpenStream(nullptr, nullptr, kRead, 0, nullptr), STG_E_INVALIDPOINTER);
    // Every accepted name survives the file with its full spelling.
    std::vector<std::uint8_t> image;
    ASSERT_EQ(qn::os::GetStorageBytes(root, &image), S_OK);
    ComPtr<IStorage> back;
    ASSERT_EQ(qn::os::OpenMemoryStorage(image.data(), image.size(), kRead, &back), S_OK);
    for (const auto& c : cases) {
        if (c.expected != S_OK) continue;
        SCOPED_TRACE(testing::Message() << "name length " << c.name.size());
        ComPtr<IStorage> g;
        // Opened as storages, because those replaced the streams of the same names.
        EXPECT_EQ(back->OpenStorage(c.name.c_str(), nullptr, kRead, nullptr, 0, &g), S_OK);
    }
    std::vector<qn::os::StorageElement> els;
    ASSERT_EQ(qn::os::ListElements(back, &els), S_OK);
    // Also shows that the refused names left nothing behind: three of the ten cases are accepted,
    // so three elements are listed.
    EXPECT_EQ(els.size(), good);
}

TEST_F(StorageTest, ReadOnlyStoragesRefuseChanges) {
    const std::wstring path = Path("ro.nqf");
    {
        // The block releases the root, which writes the sample, before the file's bytes are taken
        // as the reference.
        ComPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(path.c_str(), kRWCreate, 0, &root), S_OK);
        BuildSample(root);
    }
    const auto before = ReadFile(path);
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kRead, nullptr, 0, &root), S_OK);
    ComPtr<IStream> s;
    ComPtr<IStorage> sub;
    EXPECT_EQ(root->CreateStream(L"New", kRW, 0, 0, &s), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->OpenStream(L"Contents", nullptr, kRW, 0, &s), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->DestroyElement(L"Contents"), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->RenameElement(L"Contents", L"Other"), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->SetClass(kSubClass), STG_E_ACCESSDENIED);
    ASSERT_EQ(root->OpenStream(L"Contents", nullptr, kRead, 0, &s), S_OK);
    // Preset to a value other than zero, so the check below proves that a refused write resets the
    // count.
    ULONG w = 7;
    EXPECT_EQ(s->Write("x", 1, &w), STG_E_ACCESSDENIED);
    EXPECT_EQ(w, 0u);
    ASSERT_EQ(root->OpenStorage(L"Sub", nullptr, kRead, nullptr, 0, &sub), S_OK);
    // The sub-storage was opened for reading, so the refusal applies below the root as well.
    EXPECT_EQ(sub->CreateStream(L"New", kRW, 0, 0, &s), STG_E_ACCESSDENIED);
    // Opening for writing under a read-only parent fails too.
    EXPECT_EQ(root->OpenStorage(L"Sub", nullptr, kRW, nullptr, 0, &sub), STG_E_ACCESSDENIED);
    // A direct-mode storage writes on its final release, so the handles must go before the file is
    // compared with its earlier bytes.
    root.Reset();
    sub.Reset();
    s.Reset();
    EXPECT_EQ(ReadFile(path), before);
}

TEST_F(StorageTest, CreateAndOpenReportFileConditions) {
    const std::wstring path = Path("exists.nqf");
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kRWCreate, 0, &root), S_OK);
    WriteStream(root, L"A", Bytes("a"));
    root.Reset();
    // The file exists and STGM_CREATE is absent, so it is reported instead of replaced.
    EXPECT_EQ(StgCreateDocfile(path.c_str(), kRW, 0, &root), STG_E_FILEALREADYEXISTS);
    // Creating needs write access: the same flag combined with read access is an invalid mode,
    // even though the file exists.
    EXPECT_EQ(StgCreateDocfile(path.c_str(), kRead | STGM_CREATE, 0, &root), STG_E_INVALIDFLAG);
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kRWCreate, 0, &root), S_OK);  // replaces it
    root.Reset();
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kRead, nullptr, 0, &root), S_OK);
    std::vector<qn::os::StorageElement> els;
    ASSERT_EQ(qn::os::ListElements(root, &els), S_OK);
    // Stream A is gone, so the second creation started from an empty storage.
    EXPECT_TRUE(els.empty());
    root.Reset();

    const std::wstring missing = Path("missing.nqf"), plain = Path("plain.txt");
    WriteFile(plain, Bytes("just text"));
    EXPECT_EQ(StgOpenStorage(missing.c_str(), nullptr, kRead, nullptr, 0, &root), STG_E_FILENOTFOUND);
    EXPECT_EQ(StgIsStorageFile(missing.c_str()), STG_E_FILENOTFOUND);
    // An existing file of another kind is an answer, not an error. S_FALSE passes SUCCEEDED, so
    // callers have to compare with S_OK.
    EXPECT_EQ(StgIsStorageFile(plain.c_str()), S_FALSE);
    EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK);
    EXPECT_EQ(StgOpenStorage(plain.c_str(), nullptr, kRead, nullptr, 0, &root), STG_E_INVALIDHEADER);
    const std::wstring noDir = Path("no/such/dir/x.nqf");
    EXPECT_EQ(StgCreateDocfile(noDir.c_str(), kRWCreate, 0, &root), STG_E_PATHNOTFOUND);
    // The failed calls above left the pointer empty.
    EXPECT_FALSE(root);
}

TEST_F(StorageTest, ElementsDestroyRenameEnumerateAndRevertOpenHandles) {
    ComPtr<IStorage> root;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&root), S_OK);
    BuildSample(root);
    ComPtr<IStream> open;
    // This handle and the two storages below are held across the rename and the removals, to show
    // which of those changes invalidate them.
    ASSERT_EQ(root->OpenStream(L"contents", nullptr, kRW, 0, &open), S_OK);
    ComPtr<IStorage> sub;
    ASSERT_EQ(root->OpenStorage(L"SUB", nullptr, kRW, nullptr, 0, &sub), S_OK);
    ComPtr<IStorage> deep;
    ASSERT_EQ(sub->OpenStorage(L"Deep", nullptr, kRW, nullptr, 0, &deep), S_OK);

    // The new name collides with Sub although the case differs.
    EXPECT_EQ(root->RenameElement(L"Contents", L"SUB"), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->RenameElement(L"Nope", L"X"), STG_E_FILENOTFOUND);
    ASSERT_EQ(root->RenameElement(L"CONTENTS", L"Renamed"), S_OK);
    EXPECT_EQ(ReadStream(root, L"renamed"), Bytes("hello, storage"));
    ULONG got = 0;
    char buf[5] = {};
    EXPECT_EQ(open->Read(buf, 5, &got), S_OK);  // a rename keeps open handles
    EXPECT_EQ(std::string(buf, got), "hello");

    ASSERT_EQ(root->DestroyElement(L"Renamed"), S_OK);
    // Unlike the rename, removal cuts the open handle off; it reports this rather than reading old
    // data.
    EXPECT_EQ(open->Read(buf, 5, &got), STG_E_REVERTED);
    EXPECT_EQ(root->DestroyElement(L"Renamed"), STG_E_FILENOTFOUND);
    ASSERT_EQ(root->DestroyElement(L"sub"), S_OK);  // with everything below it
    ComPtr<IStream> s;
    // Deep lies two levels below the root, so removing Sub has to reach handles on nested storages
    // as well.
    EXPECT_EQ(deep->CreateStream(L"X", kRW, 0, 0, &s), STG_E_REVERTED);
    EXPECT_EQ(sub->SetClass(kRootClass), STG_E_REVERTED);

    WriteStream(root, L"B", Bytes("b"));
    WriteStream(root, L"C", Bytes("cc"));
    ComPtr<IEnumSTATSTG> e;
    ASSERT_EQ(root->EnumElements(0, nullptr, 0, &e), S_OK);
    STATSTG st[3];
    ULONG fetched = 0;
    // Three are asked for and two exist: S_FALSE marks the short batch, but the entries counted in
    // fetched are valid.
    EXPECT_EQ(e->Next(3, st, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    std::vector<qn::Bstr> names;
    // The names returned by Next belong to the caller, so each is adopted by an object that
    // releases it.
    for (ULONG i = 0; i < fetched; ++i) names.push_back(qn::Bstr::Adopt(st[i].pwcsName));
    EXPECT_EQ(names[0].View(), L"B");
    EXPECT_EQ(st[1].cbSize.QuadPart, 2u);
    EXPECT_EQ(st[1].type, STGTY_STREAM);
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(1), S_OK);
    ComPtr<IEnumSTATSTG> e2;
    // The clone takes over the position. After Reset and Skip(1) the next element is C, and after
    // that the clone is at its end.
    ASSERT_EQ(e->Clone(&e2), S_OK);
    ASSERT_EQ(e2->Next(1, st, nullptr), S_OK);
    EXPECT_EQ(qn::Bstr::Adopt(st[0].pwcsName).View(), L"C");
    EXPECT_EQ(e2->Next(1, st, nullptr), S_FALSE);

    // Elements of a released root are reverted.
    ComPtr<IStream> b;
    ASSERT_EQ(root->OpenStream(L"B", nullptr, kRead, 0, &b), S_OK);
    // Holding a stream does not keep its storage usable: once the root's last reference is gone,
    // reads report the revert.
    root.Reset();
    EXPECT_EQ(b->Read(buf, 1, &got), STG_E_REVERTED);
}

TEST_F(StorageTest, CopyToAndMoveElementTo) {
    ComPtr<IStorage> src, dst;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&src), S_OK);
    BuildSample(src);
    const std::wstring path = Path("copy.nqf");
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kRWCreate, 0, &dst), S_OK);
    // Differs from the source's Contents only in case, so the copy must replace it instead of
    // adding a second element.
    WriteStream(dst, L"contents", Bytes("to be replaced"));
    WriteStream(dst, L"Other", Bytes("kept"));
    // Copies into what is already there: matching names are replaced, others such as Other stay,
    // and the class id comes along, as CheckSample verifies.
    ASSERT_EQ(src->CopyTo(0, nullptr, nullptr, dst), S_OK);
    ASSERT_EQ(dst->Commit(STGC_DEFAULT), S_OK);
    dst.Reset();
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kRW, nullptr, 0, &dst), S_OK);
    CheckSample(dst);
    EXPECT_EQ(ReadStream(dst, L"Other"), Bytes("kept"));

    // Into itself is refused; exclusions by name and by interface.
    ComPtr<IStorage> sub;
    ASSERT_EQ(src->OpenStorage(L"Sub", nullptr, kRW, nullptr, 0, &sub), S_OK);
    // The destination lies inside the source, so the copy would have to include itself.
    EXPECT_EQ(src->CopyTo(0, nullptr, nullptr, sub), STG_E_ACCESSDENIED);
    ComPtr<IStorage> partial;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&partial), S_OK);
    OLECHAR subName[] = L"SUB";
    // The list of excluded names ends with a null pointer, and its names match without regard to
    // case: SUB leaves out Sub.
    OLECHAR* exclude[] = {subName, nullptr};
    ASSERT_EQ(src->CopyTo(0, nullptr, exclude, partial), S_OK);
    std::vector<qn::os::StorageElement> els;
    ASSERT_EQ(qn::os::ListElements(partial, &els), S_OK);
    ASSERT_EQ(els.size(), 1u);
    EXPECT_EQ(els[0].name, L"Contents");
    ComPtr<IStorage> onlyStorages;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&onlyStorages), S_OK);
    // Excluding the stream interface leaves out the root's own stream, so only the storage
    // arrives.
    ASSERT_EQ(src->CopyTo(1, &IID_IStream, nullptr, onlyStorages), S_OK);
    // The vector still holds the previous listing; a size of 1 below shows that ListElements
    // replaces its content.
    ASSERT_EQ(qn::os::ListElements(onlyStorages, &els), S_OK);
    ASSERT_EQ(els.size(), 1u);
    EXPECT_EQ(els[0].name, L"Sub");

    ASSERT_EQ(src->MoveElementTo(L"Contents", sub, L"Moved", STGMOVE_MOVE), S_OK);
    HRESULT hr = S_OK;
    ReadStream(src, L"Contents", &hr);
    EXPECT_EQ(hr, STG_E_FILENOTFOUND);
    EXPECT_EQ(ReadStream(sub, L"Moved"), Bytes("hello, storage"));
    // The same rule as for CopyTo: a storage cannot be moved into itself.
    EXPECT_EQ(src->MoveElementTo(L"Sub", sub, L"Inside", STGMOVE_MOVE), STG_E_ACCESSDENIED);
    // STGMOVE_COPY leaves the source element in place, so both can be read and compared below.
    ASSERT_EQ(sub->MoveElementTo(L"Moved", src, L"Copied", STGMOVE_COPY), S_OK);
    EXPECT_EQ(ReadStream(src, L"Copied"), ReadStream(sub, L"Moved"));
}

TEST_F(StorageTest, StreamsSeekGrowCloneAndCopy) {
    ComPtr<IStorage> root;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&root), S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(root->CreateStream(L"S", kRW, 0, 0, &s), S_OK);
    LARGE_INTEGER at{};
    at.QuadPart = 4;
    ULARGE_INTEGER pos{};
    // Seeking past the end is allowed and does not fail on an empty stream. The write at 4 then
    // makes the size 4 + 2 = 6.
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, &pos), S_OK);
    ASSERT_EQ(s->Write("ab", 2, nullptr), S_OK);  // the gap reads as zeros
    ULARGE_INTEGER size{};
    ASSERT_EQ(s->GetSize(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 6u);
    std::vector<std::uint8_t> all;
    // The position is at the end after the write, yet all six bytes are returned, so the helper
    // does not start from the current position.
    ASSERT_EQ(qn::os::ReadWholeStream(s, &all), S_OK);
    EXPECT_EQ(all, (std::vector<std::uint8_t>{0, 0, 0, 0, 'a', 'b'}));
    // Seven back from a size of 6 would be position -1, which is refused.
    at.QuadPart = -7;
    EXPECT_EQ(s->Seek(at, STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
    at.QuadPart = -2;
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 4u);
    ComPtr<IStream> c;
    // The clone starts at the original's position, 4, and so reads the two letters; its own reads
    // do not need a seek first.
    ASSERT_EQ(s->Clone(&c), S_OK);
    char two[2] = {};
    ULONG got = 0;
    ASSERT_EQ(c->Read(two, 2, &got), S_OK);
    EXPECT_EQ(std::string(two, got), "ab");
    ASSERT_EQ(c->Read(two, 2, &got), S_OK);  // at the end: nothing, no failure
    EXPECT_EQ(got, 0u);
    ULARGE_INTEGER small{};
    small.QuadPart = 5;
    // Cuts off the b, leaving four zeros and the a.
    ASSERT_EQ(s->SetSize(small), S_OK);
    ASSERT_EQ(c->GetSize(&size), S_OK);  // clones share the data
    EXPECT_EQ(size.QuadPart, 5u);

    ComPtr<IStream> mem;
    ASSERT_EQ(qn::os::CreateMemoryStream(nullptr, 0, &mem), S_OK);
    at.QuadPart = 0;
    // CopyTo starts at the current position, so the stream is rewound to have all of it copied.
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER want{}, r{}, w{};
    want.QuadPart = 100;
    // Asking for more than there is succeeds: of 100 requested, the 5 available bytes are read and
    // written.
    ASSERT_EQ(s->CopyTo(mem, want, &r, &w), S_OK);
    EXPECT_EQ(r.QuadPart, 5u);
    EXPECT_EQ(w.QuadPart, 5u);
    ASSERT_EQ(qn::os::ReadWholeStream(mem, &all), S_OK);
    EXPECT_EQ(all, (std::vector<std::uint8_t>{0, 0, 0, 0, 'a'}));
}

// Streams handed over and read where they are: the bytes become the stream (replacing
// one of that name), survive a file, and a missing stream or a read-only storage fails.
TEST_F(StorageTest, StreamBytesAreHandedOverAndReadInPlace) {
    ComPtr<IStorage> root;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&root), S_OK);
    WriteStream(root, L"Big", Bytes("old content"));
    const auto data = Pattern(70000, 3);
    // The bytes are handed over, so a copy is passed and data stays available for the comparisons.
    ASSERT_EQ(qn::os::WriteStreamBytes(root, L"big", std::vector<std::uint8_t>(data)), S_OK);
    EXPECT_EQ(ReadStream(root, L"Big"), data);
    std::shared_ptr<const std::vector<std::uint8_t>> view;
    ASSERT_EQ(qn::os::ReadStreamBytes(root, L"BIG", &view), S_OK);
    ASSERT_TRUE(view);
    EXPECT_EQ(*view, data);
    std::shared_ptr<const std::vector<std::uint8_t>> none;
    // The pointer stays empty after the failure, as checked below.
    EXPECT_TRUE(FAILED(qn::os::ReadStreamBytes(root, L"Missing", &none)));
    EXPECT_FALSE(none);

    ComPtr<IStorage> file;
    ASSERT_EQ(StgCreateDocfile(Path("bytes.stg").c_str(), kRWCreate, 0, &file), S_OK);
    ASSERT_EQ(qn::os::WriteStreamBytes(file, L"Big", std::vector<std::uint8_t>(data)), S_OK);
    // Releases the storage so that its content is in the file before it is opened again.
    file = nullptr;
    ASSERT_EQ(StgOpenStorage(Path("bytes.stg").c_str(), nullptr, kRead, nullptr, 0, &file), S_OK);
    ASSERT_EQ(qn::os::ReadStreamBytes(file, L"Big", &view), S_OK);
    EXPECT_EQ(*view, data);
    // The file is open for reading only at this point.
    EXPECT_TRUE(FAILED(qn::os::WriteStreamBytes(file, L"Other", Bytes("x"))));
}

// A compound file written by libgsf itself (names in mixed case, class ids) reads back
// through the storage layer, found without regard to case.
TEST_F(StorageTest, ReadsFilesWrittenByLibgsf) {
    gsf_init();
    const fs::path path = dir_ / "gsf.nqf";
    GError* err = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &err);
    ASSERT_NE(sink, nullptr);
    GsfOutfile* ole = gsf_outfile_msole_new(sink);
    // A class id is stored with its first three fields low byte first, so the bytes stand in
    // another order than the digits of kRootClass.
    const guint8 rootId[16] = {0xDC, 0xEE, 0x88, 0x80, 0x5C, 0xCF, 0x7C, 0x43,
                               0x96, 0xE3, 0x33, 0xC3, 0x3D, 0x83, 0x6D, 0x5A};  // kRootClass
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole), rootId);
    GsfOutput* a = gsf_outfile_new_child(ole, "MixedCase", FALSE);
    // 5000 bytes lie above the format's 4096-byte limit for small streams and Inner's 3 bytes
    // below it, so both ways of storing a stream are read.
    const auto big = Pattern(5000, 3);
    gsf_output_write(a, big.size(), big.data());
    // Children are closed before their container, as libgsf requires; closing the outermost one
    // completes the compound file.
    gsf_output_close(a);
    g_object_unref(a);
    GsfOutput* dir = gsf_outfile_new_child(ole, "Folder", TRUE);
    GsfOutput* b = gsf_outfile_new_child(GSF_OUTFILE(dir), "Inner", FALSE);
    gsf_output_write(b, 3, reinterpret_cast<const guint8*>("abc"));
    gsf_output_close(b);
    g_object_unref(b);
    gsf_output_close(dir);
    g_object_unref(dir);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    // Closing the outfile may already have closed the sink, so it is closed here only if still
    // open.
    if (!gsf_output_is_closed(sink)) gsf_output_close(sink);
    g_object_unref(sink);

    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(path.wstring().c_str(), nullptr, kRead, nullptr, 0, &root), S_OK);
    CLSID id{};
    ASSERT_EQ(ReadClassStg(root, &id), S_OK);
    EXPECT_EQ(id, kRootClass);
    EXPECT_EQ(ReadStream(root, L"mixedcase"), big);
    ComPtr<IStorage> folder;
    ASSERT_EQ(root->OpenStorage(L"FOLDER", nullptr, kRead, nullptr, 0, &folder), S_OK);
    EXPECT_EQ(ReadStream(folder, L"inner"), Bytes("abc"));
}

// Damaged images fail with a storage error and never a crash; whatever opens reads back
// exactly what was written.
class DamagedStorageTest : public StorageTest {
protected:
    void SetUp() override {
        // The base part comes first: it takes the object count before this fixture creates
        // storages of its own, and makes the folder.
        StorageTest::SetUp();
        ComPtr<IStorage> root;
        ASSERT_EQ(qn::os::CreateMemoryStorage(&root), S_OK);
        BuildSample(root);
        ASSERT_EQ(qn::os::GetStorageBytes(root, &good_), S_OK);
    }

    // Opens the image and, when it opens, checks it is the sample; returns the result.
    HRESULT Probe(const std::vector<std::uint8_t>& image, bool mustMatch) {
        ComPtr<IStorage> root;
        HRESULT hr = qn::os::OpenMemoryStorage(image.data(), image.size(), kRead, &root);
        if (FAILED(hr)) {
            // Keeps the severity and facility and drops the code, so any error of the storage
            // facility passes: 0x800300FB becomes 0x80030000.
            EXPECT_EQ(HRESULT(static_cast<std::uint32_t>(hr) & 0xFFFF0000u), HRESULT(0x80030000u)) << std::hex << hr;
            EXPECT_FALSE(root);
        } else if (mustMatch) {
            CheckSample(root);
        } else {
            // Changed bytes may lie in names or data, so the content can differ from the sample;
            // it only has to be readable.
            Walk(root, 0);
        }
        return hr;
    }

    // Whatever opened can be walked and read completely.
    static void Walk(IStorage* stg, int depth) {
        // A bound on the recursion, so that a directory whose entries form a loop fails the test
        // instead of exhausting the stack.
        ASSERT_LT(depth, 100);
        std::vector<qn::os::StorageElement> els;
        ASSERT_EQ(qn::os::ListElements(stg, &els), S_OK);
        for (const auto& e : els) {
            if (e.name.empty() || e.name.size() > QN_STG_MAX_NAME) continue;  // not addressable by name
            if (e.type == STGTY_STORAGE) {
                ComPtr<IStorage> sub;
                // A damaged sub-storage may refuse to open; that is accepted, and the walk goes on
                // with the next element.
                if (stg->OpenStorage(e.name.c_str(), nullptr, kRead, nullptr, 0, &sub) == S_OK) Walk(sub, depth + 1);
            } else {
                HRESULT hr = E_FAIL;
                // The result of opening is ignored, but ReadStream still expects a stream that
                // does open to be readable to its end.
                ReadStream(stg, e.name.c_str(), &hr);
            }
        }
    }

    std::vector<std::uint8_t> good_;
};

TEST_F(DamagedStorageTest, TruncatedImagesFailOrReadBackIntact) {
    int failures = 0;
    // The short lengths sit around the 8-byte signature and the 512-byte header; the long ones cut
    // the middle and the very end.
    for (std::size_t len : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{511}, std::size_t{512},
                            std::size_t{1024}, good_.size() / 2, good_.size() - 512, good_.size() - 1}) {
        SCOPED_TRACE(len);
        std::vector<std::uint8_t> cut(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(len));
        if (FAILED(Probe(cut, true))) ++failures;
    }
    // Nine lengths are tried, so at most two may open, and for those Probe has already checked the
    // whole sample.
    EXPECT_GE(failures, 7);  // at least everything cut before the end of the data
    EXPECT_EQ(Probe(good_, true), S_OK);
}

TEST_F(DamagedStorageTest, WrongSignatureZeroedHeaderAndNoiseAreRefused) {
    auto zeroed = good_;
    // The first 512 bytes are the header, signature included; the rest of the image stays intact.
    std::fill(zeroed.begin(), zeroed.begin() + 512, 0);
    EXPECT_EQ(Probe(zeroed, false), STG_E_INVALIDHEADER);
    auto noise = Pattern(good_.size(), 11);
    EXPECT_EQ(Probe(noise, false), STG_E_INVALIDHEADER);
    // The signature followed by noise, and a valid header followed by noise.
    std::copy(good_.begin(), good_.begin() + 8, noise.begin());
    // With the signature in place the image gets past the first check, so the exact error is left
    // open here.
    EXPECT_TRUE(FAILED(Probe(noise, false)));
    auto headerOnly = Pattern(good_.size(), 12);
    std::copy(good_.begin(), good_.begin() + 512, headerOnly.begin());
    EXPECT_TRUE(FAILED(Probe(headerOnly, false)));
    // Through a file as well.
    const fs::path path = dir_ / "zeroed.nqf";
    WriteFile(path, zeroed);
    ComPtr<IStorage> root;
    EXPECT_EQ(StgOpenStorage(path.wstring().c_str(), nullptr, kRead, nullptr, 0, &root), STG_E_INVALIDHEADER);
    // Without the signature the file counts as one of another kind, just like plain text.
    EXPECT_EQ(StgIsStorageFile(path.wstring().c_str()), S_FALSE);
}

// Directory entries are 128 bytes: the UTF-16 name first, the stream size at offset 120.
TEST_F(DamagedStorageTest, StreamSizesBeyondTheFileAreRefused) {
    const char16_t name[] = u"Data";
    std::vector<std::uint8_t> key;
    // The view is built from a pointer and stops before the terminator, so the key is the eight
    // bytes of the four letters, low byte first.
    for (char16_t c : std::u16string_view(name)) {
        key.push_back(static_cast<std::uint8_t>(c));
        key.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    auto it = std::search(good_.begin(), good_.end(), key.begin(), key.end());
    ASSERT_NE(it, good_.end());
    const std::size_t entry = static_cast<std::size_t>(it - good_.begin());
    // Entries start at multiples of 128 because the header is 512 = 4 * 128 bytes. This makes sure
    // the match is an entry and not a chance find in the data.
    ASSERT_EQ(entry % 128, 0u);
    // Just under 2 GiB, all bits set, and twice the image's length: each is more than the file can
    // hold.
    for (std::uint32_t size : {0x7FFFFFF0u, 0xFFFFFFFFu, static_cast<std::uint32_t>(good_.size() * 2)}) {
        SCOPED_TRACE(size);
        auto bad = good_;
        // Writes the size low byte first, over the four bytes at offset 120.
        for (int i = 0; i < 4; ++i) bad[entry + 120 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        EXPECT_TRUE(FAILED(Probe(bad, false)));
    }
}

// Directory entries that libgsf would take (or choke on) and that make no sound tree: each
// is refused whole, before libgsf sees it, so nothing is printed and nothing is leaked
// (LeakSanitizer checks the latter at exit).
TEST_F(DamagedStorageTest, UnsoundDirectoryEntriesAreRefusedQuietly) {
    // A root holding a stream whose name has 31 units, the most a name may have.
    const std::wstring longest = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde";
    std::vector<std::uint8_t> image;
    {
        ComPtr<IStorage> root;
        ASSERT_EQ(qn::os::CreateMemoryStorage(&root), S_OK);
        WriteStream(root, longest.c_str(), Bytes("kept"));
        WriteStream(root, L"Second", Bytes("too"));
        ASSERT_EQ(qn::os::GetStorageBytes(root, &image), S_OK);
    }
    std::vector<std::uint8_t> key;
    // The name is plain ASCII, so the high byte of each unit is zero.
    for (wchar_t c : longest) key.insert(key.end(), {static_cast<std::uint8_t>(c), 0});
    const auto found = std::search(image.begin(), image.end(), key.begin(), key.end());
    ASSERT_NE(found, image.end());
    const std::size_t entry = static_cast<std::size_t>(found - image.begin());
    ASSERT_EQ(entry % 128, 0u);
    ASSERT_EQ(image[entry + 64], 64);  // 31 units and the terminator
    // The root is the directory's first entry: the one of type 5 in the same sector.
    std::size_t root = entry - entry % 512;
    while (image[root + 66] != 5) root += 128;
    // The search began at the start of the 512-byte sector that holds the entry and stepped by
    // 128; the cases below rely on both entries being close together.
    ASSERT_LT(root, entry + 512);
    auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };

    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // The name fills bytes 0 to 63, its length in bytes is at 64, and the left and right siblings
    // are at 68 and 72. Siblings are entry numbers, so a distance of 256 bytes from the root is
    // entry 2, and 0 is the root itself. A length of 66 means 33 units, 63 is no whole number of
    // units, and 2 is a terminator alone. Offset 2 is the second unit, where D800 and DC00 are
    // surrogates without a partner.
    const Case cases[] = {
        {"32 units, no terminator", [&](auto& b) { b[entry + 62] = 'f'; }},
        {"length past 32 units", [&](auto& b) { b[entry + 64] = 66; }},
        {"odd length", [&](auto& b) { b[entry + 64] = 63; }},
        {"empty name", [&](auto& b) { b[entry] = 0, b[entry + 64] = 2; }},
        {"a zero inside the name", [&](auto& b) { b[entry + 10] = 0; }},
        {"a high surrogate alone", [&](auto& b) { b[entry + 2] = 0x00, b[entry + 3] = 0xD8; }},
        {"a low surrogate alone", [&](auto& b) { b[entry + 2] = 0x00, b[entry + 3] = 0xDC; }},
        {"root with a left sibling", [&](auto& b) { put32(b, root + 68, static_cast<std::uint32_t>((entry - root) / 128)); }},
        {"root with a right sibling", [&](auto& b) { put32(b, root + 72, 1); }},
        {"root as its own sibling", [&](auto& b) { put32(b, root + 72, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a copy, so the faults do not add up and the original can be opened at
        // the end.
        auto bad = image;
        c.damage(bad);
        // libgsf and GLib print their complaints to stderr; capturing it shows whether the image
        // was refused before they reacted.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Probe(bad, false), STG_E_DOCFILECORRUPT);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // The untouched image opens, and the longest name comes back whole.
    ComPtr<IStorage> back;
    ASSERT_EQ(qn::os::OpenMemoryStorage(image.data(), image.size(), kRead, &back), S_OK);
    EXPECT_EQ(ReadStream(back, longest.c_str()), Bytes("kept"));
}

TEST_F(DamagedStorageTest, FlippedBytesNeverCrash) {
    // The fixed seed makes each run flip the same bits, so a failure can be repeated.
    std::mt19937 rng(2024);
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        auto bad = good_;
        // Four bits per round; rounds divisible by 3, 100 of the 300, may hit any byte of the
        // image.
        for (int k = 0; k < 4; ++k) {
            // Mostly the header and directory (the structure), sometimes anywhere.
            std::size_t limit = (round % 3) ? std::min<std::size_t>(bad.size(), 4096) : bad.size();
            bad[rng() % limit] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        }
        // Opening is no failure here: some flips land in data or unused space, and Probe then
        // walks everything it can reach.
        if (SUCCEEDED(Probe(bad, false))) ++opened;
    }
    // Only reported with the test's results, since how many images open is not something the test
    // demands.
    RecordProperty("opened", opened);
}

}  // namespace
