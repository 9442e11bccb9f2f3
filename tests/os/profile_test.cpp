// Profile files: reading with the Windows rules, rewrites that keep the rest of the file,
// encodings, and bounded reading of damaged or huge files.
#include "qn/os/profile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qn/os/files.h"

namespace fs = std::filesystem;
using qn::os::ProfileFile;

namespace {

// Binary mode keeps CR LF pairs and zero bytes as they are on disk, so the tests compare exact
// bytes. A file that can't be opened reads as an empty string.
std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The stream writes the string by its length, so the UTF-16 cases with embedded zero bytes arrive
// whole. Truncation drops whatever an earlier table row left in the same file.
void WriteText(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << s;
}

// Gives each test a folder named after it. Two tests with the same name would share one folder and
// wipe each other's files.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / "profile" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Leftovers of an earlier run must go first: later checks rely on a file being absent, or
        // count the files in the folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    fs::path File(const char* name = "setup.ini") const { return dir_ / name; }
    fs::path dir_;
};

// A user paper file as the print dialog leaves it, with a comment, a blank line, text
// before the first section, a duplicate section and a duplicate key.
const char kPapers[] =
    "; written by the paper editor\r\n"
    "stray=before any section\r\n"
    "[NQF To PDF.drv]\r\n"
    "Num=2\r\n"
    "UserDefine0=Plan,100;200\r\n"
    "  UserDefine1 =  \"Wide, long\" ,300;50  \r\n"
    "UserDefine0=second copy\r\n"
    "\r\n"
    "[Setup Infomation]\r\n"
    "LinuxPrint = 1\r\n"
    "Quoted='  padded  '\r\n"
    "Empty=\r\n"
    "NoEquals line\r\n"
    "# hash comment=not a key\r\n"
    "[nqf to pdf.DRV]\r\n"
    "Num=99\r\n";

TEST_F(ProfileTest, ReadsWithWindowsRules) {
    WriteText(File(), kPapers);
    ProfileFile p(File().wstring());
    ASSERT_EQ(p.Load(), S_OK);
    // Each row is looked up in kPapers twice, once without a default and once with one, so a
    // missing key and an empty value can be told apart.
    struct Row {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;  // null: missing
    } rows[] = {
        {L"NQF To PDF.drv", L"Num", L"2"},
        {L"nqf to pdf.drv", L"NUM", L"2"},  // the first of two equal sections, without case
        {L" NQF To PDF.drv ", L" Num ", L"2"},
        {L"NQF To PDF.drv", L"UserDefine0", L"Plan,100;200"},  // the first of two equal keys
        {L"NQF To PDF.drv", L"userdefine1", L"\"Wide, long\" ,300;50"},  // quotes only when enclosing
        {L"Setup Infomation", L"LinuxPrint", L"1"},
        {L"Setup Infomation", L"Quoted", L"  padded  "},
        {L"Setup Infomation", L"Empty", L""},
        {L"Setup Infomation", L"NoEquals line", nullptr},
        {L"Setup Infomation", L"# hash comment", nullptr},
        {L"NQF To PDF.drv", L"stray", nullptr},
        {L"Missing", L"Num", nullptr},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << n++ << ": [" << r.section << "] " << r.key);
        auto v = p.GetString(r.section, r.key);
        // Asserted rather than expected, because the next step dereferences v for each row that
        // has a value.
        ASSERT_EQ(v.has_value(), r.value != nullptr);
        if (r.value) {
            EXPECT_EQ(*v, r.value);
        }
        // The default stands in only for a missing key: the row "Empty" must give an empty string
        // here, not "dflt".
        EXPECT_EQ(p.GetString(r.section, r.key, L"dflt"), r.value ? r.value : L"dflt");
    }
    // Equal sections are listed once, in file order and with the spelling of the first header, so
    // "nqf to pdf.DRV" does not appear.
    EXPECT_EQ(p.Sections(), (std::vector<std::wstring>{L"NQF To PDF.drv", L"Setup Infomation"}));
    EXPECT_EQ(p.Keys(L"nqf to pdf.drv"), (std::vector<std::wstring>{L"Num", L"UserDefine0", L"UserDefine1"}));
    // The line without an equals sign and the hash line are not keys, although both survive a
    // rewrite of the file.
    EXPECT_EQ(p.Keys(L"Setup Infomation"), (std::vector<std::wstring>{L"LinuxPrint", L"Quoted", L"Empty"}));

    // The one-call forms read the same file; a buffer of n characters holds n - 1.
    const std::wstring path = File().wstring();
    EXPECT_EQ(qn::os::GetPrivateProfileInt(L"Setup Infomation", L"LinuxPrint", 0, path), 1);
    EXPECT_EQ(qn::os::GetPrivateProfileString(L"NQF To PDF.drv", L"UserDefine0", L"", path), L"Plan,100;200");
    // Size 5 leaves room for four characters and the terminator, so "Plan,100;200" is cut to
    // "Plan".
    EXPECT_EQ(qn::os::GetPrivateProfileString(L"NQF To PDF.drv", L"UserDefine0", L"", path, 5), L"Plan");
    EXPECT_EQ(qn::os::GetPrivateProfileString(L"NQF To PDF.drv", L"Gone", L"d", path), L"d");
    EXPECT_EQ(qn::os::GetPrivateProfileString(L"S", L"K", L"d", (dir_ / "none.ini").wstring()), L"d");
}

TEST_F(ProfileTest, IntegersReadAsWtoi) {
    // Parsing stops at the first character that is no digit: "42abc" gives 42, "0x10" gives 0.
    // Numbers out of range clamp to the limits of int.
    struct Row {
        const char* value;  // null: key missing
        int expected;
    } rows[] = {
        {"12", 12},       {"  -7", -7},   {"+3", 3},           {"42abc", 42},      {"abc", 0},
        {"", 0},          {"0x10", 0},    {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {nullptr, -5},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << n++ << ": " << (r.value ? r.value : "(missing)"));
        // A null row writes the section header alone, while an empty value still writes "K=". The
        // first must yield the default, the second 0.
        WriteText(File(), r.value ? std::string("[S]\nK=") + r.value + "\n" : "[S]\n");
        ProfileFile p(File().wstring());
        ASSERT_EQ(p.Load(), S_OK);
        // The default -5 is the result of no other row, so a default returned by mistake can't
        // pass for a parsed number.
        EXPECT_EQ(p.GetInt(L"S", L"K", -5), r.expected);
    }
}

TEST_F(ProfileTest, RewriteKeepsOtherContentOrderAndLineEnds) {
    WriteText(File(), kPapers);
    ::chmod(File().c_str(), 0600);
    ProfileFile p(File().wstring());
    ASSERT_EQ(p.Load(), S_OK);
    // Only the first of the two equal sections changes: its line becomes "Num=3", with the old
    // capital, while "Num=99" in the later namesake stays.
    ASSERT_TRUE(p.PutString(L"nqf to pdf.drv", L"num", L"3"));               // existing key, its spelling kept
    // The new line lands behind "UserDefine0=second copy" but before the blank line, so the gap
    // between the sections is kept.
    ASSERT_TRUE(p.PutString(L"NQF To PDF.drv", L"UserDefine2", L"A,1;2"));   // after the section's last key
    ASSERT_TRUE(p.PutInt(L"New Printer", L"Num", -4));                       // a new section at the end
    ASSERT_TRUE(p.PutString(L"New Printer", L"Pad", L" x "));                // quoted, so it reads back
    ASSERT_TRUE(p.DeleteKey(L"setup infomation", L"QUOTED"));
    // A second delete reports false because no such key is left, which also shows that the first
    // one took effect in memory before any save.
    EXPECT_FALSE(p.DeleteKey(L"setup infomation", L"QUOTED"));
    ASSERT_EQ(p.Save(), S_OK);

    // Compares the whole file, so untouched lines must keep even their odd spacing, and added
    // lines must take the CR LF ends of the rest.
    EXPECT_EQ(ReadText(File()),
              "; written by the paper editor\r\n"
              "stray=before any section\r\n"
              "[NQF To PDF.drv]\r\n"
              "Num=3\r\n"
              "UserDefine0=Plan,100;200\r\n"
              "  UserDefine1 =  \"Wide, long\" ,300;50  \r\n"
              "UserDefine0=second copy\r\n"
              "UserDefine2=A,1;2\r\n"
              "\r\n"
              "[Setup Infomation]\r\n"
              "LinuxPrint = 1\r\n"
              "Empty=\r\n"
              "NoEquals line\r\n"
              "# hash comment=not a key\r\n"
              "[nqf to pdf.DRV]\r\n"
              "Num=99\r\n"
              "[New Printer]\r\n"
              "Num=-4\r\n"
              "Pad=\" x \"\r\n");
    struct stat sb {};
    ASSERT_EQ(::stat(File().c_str(), &sb), 0);
    // The mask strips the file type bits from st_mode and leaves the permissions, which were set
    // to 0600 before the load.
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << "the file keeps its mode";

    // A fresh object reads the saved bytes, so these checks don't depend on what p still holds in
    // memory.
    ProfileFile back(File().wstring());
    ASSERT_EQ(back.Load(), S_OK);
    EXPECT_EQ(back.GetString(L"New Printer", L"Pad", L""), L" x ");
    EXPECT_EQ(back.GetInt(L"NQF To PDF.drv", L"Num", 0), 3);

    // Deleting a section takes its equal namesakes and their lines with it.
    ASSERT_TRUE(back.DeleteSection(L"NQF TO PDF.DRV"));
    // False here means that the single call above removed both sections; a surviving namesake
    // would have made this one succeed.
    EXPECT_FALSE(back.DeleteSection(L"NQF TO PDF.DRV"));
    ASSERT_EQ(back.Save(), S_OK);
    EXPECT_EQ(ReadText(File()),
              "; written by the paper editor\r\n"
              "stray=before any section\r\n"
              "[Setup Infomation]\r\n"
              "LinuxPrint = 1\r\n"
              "Empty=\r\n"
              "NoEquals line\r\n"
              "# hash comment=not a key\r\n"
              "[New Printer]\r\n"
              "Num=-4\r\n"
              "Pad=\" x \"\r\n");
    // No temporary file is left beside it.
    int files = 0;
    // Adds 1 for each regular file. After two saves only setup.ini may remain, so the sum is 1.
    for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(ProfileTest, WriteCallsCreateAndDelete) {
    const std::wstring path = File("UserDefinePrinterForm.ini").wstring();
    using qn::os::WritePrivateProfileString;
    // A null key addresses the whole section, a null value just one key. Deleting something absent
    // still counts as success, unlike DeleteKey and DeleteSection, which return false.
    EXPECT_TRUE(WritePrivateProfileString(L"NQF To PNG.drv", nullptr, nullptr, path));  // nothing to delete
    EXPECT_FALSE(fs::exists(File("UserDefinePrinterForm.ini"))) << "a delete does not make the file";
    ASSERT_TRUE(WritePrivateProfileString(L"NQF To PNG.drv", L"UserDefine0", L"Poster,800;600", path));
    ASSERT_TRUE(WritePrivateProfileString(L"NQF To PNG.drv", L"Num", L"1", path));
    ASSERT_TRUE(WritePrivateProfileString(L"NQF To PDF.drv", L"Num", L"0", path));
    // A file made from nothing gets plain LF ends and no byte order mark, and sections follow each
    // other without a blank line.
    EXPECT_EQ(ReadText(File("UserDefinePrinterForm.ini")),
              "[NQF To PNG.drv]\nUserDefine0=Poster,800;600\nNum=1\n[NQF To PDF.drv]\nNum=0\n");
    ASSERT_TRUE(WritePrivateProfileString(L"NQF To PNG.drv", L"UserDefine0", nullptr, path));
    ASSERT_TRUE(WritePrivateProfileString(L"nqf to pdf.drv", nullptr, nullptr, path));
    EXPECT_EQ(ReadText(File("UserDefinePrinterForm.ini")), "[NQF To PNG.drv]\nNum=1\n");
}

TEST_F(ProfileTest, RefusesNamesAndValuesThatWouldBreakLines) {
    ProfileFile p(File().wstring());
    // S_FALSE is itself a success code, so a SUCCEEDED test would not tell a missing file from a
    // loaded one. The exact value is compared for that reason.
    ASSERT_EQ(p.Load(), S_FALSE) << "a missing file is an empty profile";
    struct Row {
        const wchar_t* section;
        const wchar_t* key;
        // A wide string object rather than a pointer, since the last row carries a zero character
        // in the middle that a pointer would end at.
        std::wstring value;
    } rows[] = {
        {L"", L"K", L"v"},        {L"  ", L"K", L"v"},      {L"A]B", L"K", L"v"},     {L"A\nB", L"K", L"v"},
        {L"S", L"", L"v"},        {L"S", L"K=1", L"v"},     {L"S", L"[K", L"v"},      {L"S", L";K", L"v"},
        {L"S", L"#K", L"v"},      {L"S", L"K\r", L"v"},     {L"S", L"K", L"a\nB=1"},  {L"S", L"K", std::wstring(L"a\0b", 3)},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << n++);
        EXPECT_FALSE(p.PutString(r.section, r.key, r.value));
    }
    EXPECT_TRUE(p.Sections().empty()) << "a refused put changes nothing";
    // The characters refused in names are fine inside a value, where only line breaks and zero
    // characters appear among the refused rows.
    EXPECT_TRUE(p.PutString(L"S", L"K", L"a=b;c[d]"));
    EXPECT_EQ(p.GetString(L"S", L"K", L""), L"a=b;c[d]");
}

TEST_F(ProfileTest, EncodingsRoundTrip) {
    struct Row {
        const char* name;
        // The UTF-16 rows give their length explicitly because the text is full of zero bytes: a
        // 2-byte mark and 13 characters of 2 bytes make 28.
        std::string bytes;
        std::string rewritten;  // after PutString("S", "K", "ß")
    } rows[] = {
        {"utf-8", "[S]\nK=caf\xc3\xa9\n", "[S]\nK=\xc3\x9f\n"},
        {"utf-8 with mark", "\xef\xbb\xbf[S]\r\nK=caf\xc3\xa9\r\n", "\xef\xbb\xbf[S]\r\nK=\xc3\x9f\r\n"},
        {"utf-16le with mark", std::string("\xff\xfe[\0S\0]\0\r\0\n\0K\0=\0c\0a\0f\0\xe9\0\r\0\n\0", 28),
         std::string("\xff\xfe[\0S\0]\0\r\0\n\0K\0=\0\xdf\0\r\0\n\0", 22)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        WriteText(File(), r.bytes);
        ProfileFile p(File().wstring());
        ASSERT_EQ(p.Load(), S_OK);
        EXPECT_EQ(p.GetString(L"S", L"K", L""), L"caf\u00e9");
        ASSERT_TRUE(p.PutString(L"S", L"K", L"\u00df"));
        ASSERT_EQ(p.Save(), S_OK);
        // The rewrite must keep the encoding, the mark or its absence, and the line ends: the
        // UTF-16 row shrinks by three characters, from 28 bytes to 22.
        EXPECT_EQ(ReadText(File()), r.rewritten);
    }
}

TEST_F(ProfileTest, DamagedAndHugeFilesAreBounded) {
    // Binary junk: read without a crash, nothing taken for a key that is not one.
    std::string junk;
    // 7919 is odd, so the low byte runs through all 256 values before it repeats. The junk thus
    // includes zeros, line ends, brackets and equals signs.
    for (int i = 0; i < 5000; ++i) junk += static_cast<char>((i * 7919) % 256);
    junk += "\n[S]\nK=ok\n\xff\xfe\x00[\n=\n[";
    WriteText(File("junk.ini"), junk);
    ProfileFile j(File("junk.ini").wstring());
    ASSERT_EQ(j.Load(), S_OK);
    EXPECT_EQ(j.GetString(L"S", L"K", L""), L"ok");

    // An odd UTF-16 file: the last byte is ignored.
    WriteText(File("odd.ini"), std::string("\xff\xfe[\0S\0]\0\n\0K\0=\0", 14) + std::string("1\0\n", 3));
    // The file has 17 bytes: the mark, seven whole characters ending in "1", and one lone byte
    // that forms no character.
    ProfileFile o(File("odd.ini").wstring());
    ASSERT_EQ(o.Load(), S_OK);
    EXPECT_EQ(o.GetInt(L"S", L"K", 0), 1);

    // Over the bound: refused, and the profile stays empty.
    {
        std::ofstream f(File("huge.ini"), std::ios::binary);
        f << "[S]\nK=1\n";
        // Seeking to the bound and writing one byte makes the file exactly one byte larger than
        // kMaxBytes without writing the gap from here.
        f.seekp(static_cast<std::streamoff>(ProfileFile::kMaxBytes));
        f << "x";
    }
    ProfileFile h(File("huge.ini").wstring());
    EXPECT_EQ(h.Load(), QN_E_FILE_TOO_LARGE);
    EXPECT_TRUE(h.Sections().empty());
    // The huge file starts with a valid "K=1", so getting 7 shows that its beginning was not used
    // either.
    EXPECT_EQ(qn::os::GetPrivateProfileInt(L"S", L"K", 7, File("huge.ini").wstring()), 7);
    EXPECT_FALSE(qn::os::WritePrivateProfileString(L"S", L"K", L"2", File("huge.ini").wstring()))
        << "a file that cannot be read is not overwritten";

    // A folder in place of the file.
    fs::create_directories(File("dir.ini"));
    ProfileFile d(File("dir.ini").wstring());
    // Any failure code will do, but S_FALSE would not pass: a folder must not be taken for a
    // missing file, which loads as an empty profile.
    EXPECT_TRUE(FAILED(d.Load()));
}

}  // namespace
