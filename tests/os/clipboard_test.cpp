// The clipboard: exchange with a second process through the clipboard folder, changes
// seen whole, a writer killed mid-write, damaged files, format names, the folder's
// rights.
#include "qn/os/clipboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "clipboard_pattern.h"
#include "qn/comapi.h"
#include "qn/os/host.h"
#include "qn/os/storage.h"
#include "qn/os/utf16.h"

// posix_spawn hands this environment to the peer, so the QN_CLIPBOARD_DIR set by UseFolder reaches
// the child and both processes work on the same folder.
extern char** environ;

namespace fs = std::filesystem;
using namespace qn::os;

namespace {

// The peer program (clipboard_peer.cpp) as a child with pipes on its input and output.
class Peer {
public:
    // Starts the peer with its input and output on two pipes and keeps the far ends in in_ and
    // out_. If a pipe or the spawn fails, pid_ stays or becomes -1, and Running and Wait then
    // treat the peer as ended.
    explicit Peer(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // The child must not keep the write end of its own input pipe. With a copy still open
        // there, CloseInput here would never give it an end of input.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> all = {QN_CLIPBOARD_PEER};
        all.insert(all.end(), args.begin(), args.end());
        // argv points into the strings of `all`, so `all` must stay unchanged from here until
        // posix_spawn returns. The null pointer ends the list.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The pid is unspecified after a failed spawn, so -1 is put back for the checks on pid_
        // elsewhere.
        if (posix_spawn(&pid_, QN_CLIPBOARD_PEER, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends were closed in this process just before. While a copy of out[1] stayed
        // open here, ReadLine and Finish would wait forever instead of seeing the end of output
        // when the peer exits.
        in_ = in[1];
        out_ = out[0];
    }
    // Also covers a test left early by a failed ASSERT: a peer still waiting or stopped mid-write
    // is killed and reaped, so it cannot go on holding the clipboard.
    ~Peer() {
        CloseInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this blocking wait comes to an end. It also
            // keeps the child from staying behind as a zombie.
            Wait();
        }
        if (out_ >= 0) ::close(out_);
    }

    pid_t pid() const { return pid_; }
    // False once the peer has ended (with its exit status in *status).
    bool Running(int* status = nullptr) {
        int st = 0;
        if (pid_ <= 0) return false;
        // With WNOHANG the result is 0 while the child still runs. Any other result counts as
        // ended, and a child that has exited is reaped by this call.
        if (::waitpid(pid_, &st, WNOHANG) == 0) return true;
        // Once reaped, the pid may be given to another process. Dropping it here keeps the
        // destructor from killing or waiting for a stranger.
        pid_ = -1;
        if (status) *status = st;
        return false;
    }
    // Can be called twice: Finish calls it and the destructor calls it again, and the -1 makes the
    // second call do nothing.
    void CloseInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // The next line of output (without its end); empty at the end of output.
    std::string ReadLine() {
        std::string line;
        // One byte at a time, so nothing after the line end is taken from the pipe. What follows
        // is left for Finish, as with "open" and then "ok" from the holding peer.
        char c;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // The rest of the output, after the peer has ended; its exit status in *status.
    std::string Finish(int* status = nullptr) {
        // Comes before the reading loop, because a peer that waits for the end of its input would
        // otherwise never finish its output, and both sides would wait for each other.
        CloseInput();
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out_, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
        // Waiting comes after the output is drained. A peer with more output than the pipe can
        // hold blocks in its write and would never exit if the wait came first.
        int st = Wait();
        if (status) *status = st;
        return all;
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        // When this returns the process is gone and the system has closed its files, so a test may
        // open the clipboard right after Kill without retrying.
        Wait();
    }

private:
    // Returns the raw wait status, or -1 when there was no child to wait for. The low bits of -1
    // are all set, so WIFEXITED is false for it and RunPeer reports a peer that failed to start as
    // a failure.
    int Wait() {
        int st = -1;
        if (pid_ > 0) ::waitpid(pid_, &st, 0);
        pid_ = -1;
        return st;
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

// Runs the peer to its end; its output.
std::string RunPeer(const std::vector<std::string>& args, pid_t* pid = nullptr) {
    Peer p(args);
    // Taken before Finish, because Wait puts pid_ back to -1.
    if (pid) *pid = p.pid();
    int status = 0;
    std::string out = p.Finish(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return out;
}

// The braces pick the constructor from two iterators, since string iterators do not convert to
// std::uint8_t. Zero bytes inside s are kept.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A failed ASSERT returns from this helper alone: the test is marked as failed but its body goes
// on. The stream was opened for exclusive use and is released on return, so it can be opened again
// afterwards.
void WriteStream(IStorage* stg, const wchar_t* name, const std::string& data) {
    ComPtr<IStream> s;
    ASSERT_EQ(stg->CreateStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &s), S_OK);
    ULONG w = 0;
    ASSERT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), &w), S_OK);
}

// A stream that cannot be opened gives "(none)", which differs from the empty string of a stream
// without data. Since the function returns a value, it has to use EXPECT, as ASSERT works in void
// functions only.
std::string ReadStreamText(IStorage* stg, const wchar_t* name) {
    ComPtr<IStream> s;
    if (FAILED(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s))) return "(none)";
    std::vector<std::uint8_t> b;
    EXPECT_EQ(ReadWholeStream(s, &b), S_OK);
    return std::string(b.begin(), b.end());
}

// A failed read becomes an "error" text with the code in decimal, so a comparison in a test prints
// the code instead of an empty string.
std::string Text(const ClipboardContent& c, UINT f) {
    std::string t;
    HRESULT hr = c.GetText(f, &t);
    return SUCCEEDED(hr) ? t : "error " + std::to_string(static_cast<unsigned>(hr));
}

// Gives each test an empty folder of its own and points the clipboard at it through the
// environment, then restores the environment. The clipboard is shared by all processes that use
// the same folder, so without this the tests would see each other's content.
class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These two variables decide where the clipboard folder is. An unset variable is saved as
        // nullopt, apart from one set to an empty string, so TearDown can unset it again.
        for (const char* v : {"QN_CLIPBOARD_DIR", "XDG_RUNTIME_DIR"}) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        // Named after the running test. Removing it first clears what an earlier run left, so
        // generation numbers start from 1 again.
        root_ = fs::path(::testing::TempDir()) / "clipboard" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The folder itself is not created here; the clipboard code makes it on first use.
        UseFolder(root_ / "cb");
    }
    void TearDown() override {
        // Runs after a failed ASSERT too, so a test that switches folders or unsets variables does
        // not affect the next one.
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // dir_ and the variable have to change together, as the helpers below look in dir_ while the
    // clipboard code follows the variable. Tests also call this midway, and peers started later
    // get the new folder.
    void UseFolder(const fs::path& p) {
        dir_ = p;
        ::setenv("QN_CLIPBOARD_DIR", p.c_str(), 1);
    }
    fs::path GenerationFolder(std::uint64_t g) const {
        // "g" and sixteen hex digits, so generation 4 is g0000000000000004. That is 17 characters
        // and the terminator, which fits the 24.
        char name[24];
        std::snprintf(name, sizeof name, "g%016llx", static_cast<unsigned long long>(g));
        return dir_ / name;
    }
    // The names in the folder that are generation folders or temporary files.
    std::vector<std::string> Leftovers() const {
        // Goes into the generation folders as well. The paths are relative to dir_, so a format
        // file such as g0000000000000004/0001 also begins with 'g' and is listed, while "current"
        // and "formats" are not.
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            std::string rel = fs::relative(e.path(), dir_).string();
            if (rel[0] == 'g' || rel.find(".tmp-") != std::string::npos) found.push_back(rel);
        }
        // Directory iteration has no fixed order, and the tests compare the whole list.
        std::sort(found.begin(), found.end());
        return found;
    }

    // root_ is the test's own folder; dir_ is the clipboard folder in use, usually inside it.
    fs::path root_, dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ClipboardTest, TwoProcessesExchangeTextBitmapAndStorage) {
    const std::string text = "Gr\xc3\xbc\xc3\x9f" "e, 1 \xe2\x82\xac";  // "Grüße, 1 €"
    const std::wstring wide = L"Gr\u00fc\u00dfe, 1 \u20ac";

    // Text from the peer: both text formats, the peer as owner.
    pid_t peer = 0;
    // RunPeer returns after the peer has exited, so the reads that follow also show that the
    // content outlives the process that put it there.
    EXPECT_EQ(RunPeer({"put-text", text}, &peer), "ok\n");
    ClipboardContent c;
    ASSERT_EQ(ReadClipboard(&c), S_OK);
    EXPECT_EQ(c.Generation(), 1u);
    EXPECT_EQ(c.Formats(), (std::vector<UINT>{CF_TEXT, CF_UNICODETEXT}));
    EXPECT_EQ(Text(c, CF_TEXT), text);
    std::wstring w;
    ASSERT_EQ(c.GetUnicodeText(CF_UNICODETEXT, &w), S_OK);
    EXPECT_EQ(w, wide);
    // The raw bytes are compared as well, since GetUnicodeText drops the terminator. The ten
    // characters take 20 bytes and the terminator two more, 22 in all.
    std::vector<std::uint8_t> raw, expected;
    AppendUtf16Le(&expected, wide);
    expected.insert(expected.end(), {0, 0});
    ASSERT_EQ(c.GetBytes(CF_UNICODETEXT, &raw), S_OK);
    EXPECT_EQ(raw, expected) << "held as UTF-16LE with its terminator";
    EXPECT_EQ(c.Owner().processId, static_cast<std::uint32_t>(peer));
    // The peer gives its process id as the window too, so both owner fields can be checked against
    // the pid from the spawn.
    EXPECT_EQ(c.Owner().window, static_cast<std::uint64_t>(peer));
    EXPECT_EQ(c.Owner().hostName, HostName());

    // A bitmap from the peer replaces the text.
    EXPECT_EQ(RunPeer({"put-bitmap", "37", "23", "91"}), "ok\n");
    // The same object is read into again; its earlier formats must not remain.
    ASSERT_EQ(ReadClipboard(&c), S_OK);
    EXPECT_EQ(c.Formats(), std::vector<UINT>{CF_BITMAP});
    ClipBitmap b;
    ASSERT_EQ(c.GetBitmap(CF_BITMAP, &b), S_OK);
    // Width and height differ, so a mix-up of the two would show. The seed 91 is then worked out
    // from the pixels that came back.
    EXPECT_EQ(b.width, 37u);
    EXPECT_EQ(b.height, 23u);
    EXPECT_EQ(qn::testing::PatternSeed(b), 91);

    // A storage under a registered name: the peer registers it first, this process
    // finds the same number.
    EXPECT_EQ(RunPeer({"put-storage", "QarnClipboardData", "native drawing"}), "ok\n");
    const UINT native = RegisterClipboardFormat(L"QarnClipboardData");
    ASSERT_GE(native, QN_CF_REGISTERED_FIRST);
    ASSERT_EQ(ReadClipboard(&c), S_OK);
    EXPECT_EQ(c.Formats(), std::vector<UINT>{native});
    ComPtr<IStorage> stg;
    ASSERT_EQ(c.GetStorage(native, &stg), S_OK);
    EXPECT_EQ(ReadStreamText(stg, L"Contents"), "native drawing");
    ComPtr<IStorage> sub;
    ASSERT_EQ(stg->OpenStorage(L"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
    // The peer stores the text reversed in the inner storage, so data taken from the wrong level
    // would not match.
    EXPECT_EQ(ReadStreamText(sub, L"Data"), "gniward evitan");
    sub = nullptr;
    stg = nullptr;

    // This process puts all media in one change; the peer reads them.
    ComPtr<IStorage> mine, mineSub;
    ASSERT_EQ(CreateMemoryStorage(&mine), S_OK);
    WriteStream(mine, L"Contents", "here");
    ASSERT_EQ(mine->CreateStorage(L"Sub", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &mineSub), S_OK);
    WriteStream(mineSub, L"Data", "ereh");
    // The inner storage was opened for exclusive use, so it is let go before SetStorage has to
    // read the whole tree.
    mineSub = nullptr;
    Clipboard cb;
    ASSERT_EQ(cb.Open(42), S_OK);
    ASSERT_EQ(cb.Empty(), S_OK);
    ASSERT_EQ(cb.SetText(CF_TEXT, text), S_OK);
    ASSERT_EQ(cb.SetUnicodeText(CF_UNICODETEXT, wide), S_OK);
    ASSERT_EQ(cb.SetBitmap(CF_BITMAP, qn::testing::PatternBitmap(5, 4, 200)), S_OK);
    ASSERT_EQ(cb.SetStorage(native, mine), S_OK);
    ASSERT_EQ(cb.SetFileList(CF_HDROP, {L"/home/u/a.DWG", L"/tmp/\u00e9 b.txt"}), S_OK);
    ASSERT_EQ(cb.Close(), S_OK);
    // Generation 4 follows the three changes made by peers. The peer lists the formats in the
    // order they were set, not by number: CF_BITMAP, 2, comes after CF_UNICODETEXT, 13.
    EXPECT_EQ(RunPeer({"read"}), "generation 4 owner " + std::to_string(::getpid()) + "\n" +
                                     "1 - 2 " + text + "\n" +
                                     "13 - 3 " + text + "\n" +
                                     "2 - 4 5x4 pattern=200\n" +
                                     std::to_string(native) + " QarnClipboardData 6 Contents=here Sub/Data=ereh\n" +
                                     "15 - 5 /home/u/a.DWG|/tmp/\xc3\xa9 b.txt\n" +
                                     "ok\n");
    EXPECT_EQ(ClipboardSequenceNumber(), 4u);
    char nativeName[8];
    // A format's file is named by its number in four hex digits: CF_UNICODETEXT, 13, is 000d and
    // CF_HDROP, 15, is 000f.
    std::snprintf(nativeName, sizeof nativeName, "%04x", native);
    std::vector<std::string> kept = {"g0000000000000004", "g0000000000000004/0001", "g0000000000000004/0002",
                                     "g0000000000000004/000d", "g0000000000000004/000f",
                                     std::string("g0000000000000004/") + nativeName};
    // The place of the registered format in the list depends on its number, so the expected list
    // is sorted the way Leftovers sorts.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Leftovers(), kept)
        << "only the current generation is kept";
}

TEST_F(ClipboardTest, ChangesBecomeVisibleWholeAtClose) {
    const UINT a = RegisterClipboardFormat(L"Test A");
    ASSERT_NE(a, 0u);
    Clipboard cb;
    ASSERT_EQ(cb.Open(11), S_OK);
    ASSERT_EQ(cb.Empty(), S_OK);
    ASSERT_EQ(cb.SetText(CF_TEXT, "first"), S_OK);
    ASSERT_EQ(cb.SetBytes(a, "a1", 2), S_OK);
    ClipboardContent during;
    // Reading works while cb is open, as readers need no Open of their own. With no change made
    // yet the result is S_OK and an empty content, not an error.
    ASSERT_EQ(ReadClipboard(&during), S_OK);
    EXPECT_TRUE(during.Formats().empty()) << "nothing is seen before Close";
    EXPECT_EQ(ClipboardSequenceNumber(), 0u);
    ASSERT_EQ(cb.Close(), S_OK);
    EXPECT_EQ(ClipboardSequenceNumber(), 1u);

    // A view taken now stays readable after the next change has removed its files.
    ClipboardContent first;
    ASSERT_EQ(ReadClipboard(&first), S_OK);
    ASSERT_EQ(cb.Open(12), S_OK);
    ASSERT_EQ(cb.Empty(), S_OK);
    // Set in the opposite order to the first change. The list {a, CF_TEXT} below then shows that
    // the order comes from this change, neither from the format numbers nor from the earlier
    // content.
    ASSERT_EQ(cb.SetBytes(a, "a2", 2), S_OK);
    ASSERT_EQ(cb.SetText(CF_TEXT, "second"), S_OK);
    ASSERT_EQ(cb.SetText(CF_TEXT, "second!"), S_OK);  // a format set twice keeps its place
    ASSERT_EQ(cb.Close(), S_OK);
    EXPECT_FALSE(fs::exists(GenerationFolder(1)));
    EXPECT_EQ(Text(first, CF_TEXT), "first");
    EXPECT_EQ(first.Generation(), 1u);
    ClipboardContent second;
    ASSERT_EQ(ReadClipboard(&second), S_OK);
    EXPECT_EQ(second.Generation(), 2u);
    EXPECT_EQ(second.Formats(), (std::vector<UINT>{a, CF_TEXT}));
    EXPECT_EQ(Text(second, CF_TEXT), "second!");
    EXPECT_EQ(second.Owner().window, 12u);

    // Set without Empty adds to the content and keeps its owner.
    ASSERT_EQ(cb.Open(13), S_OK);
    // Without Empty, the new generation starts from the old content: `a` is replaced in its place,
    // CF_TEXT is carried over and CF_BITMAP goes to the end. The owner's window stays 12 although
    // 13 opened the clipboard.
    ASSERT_EQ(cb.SetBytes(a, "a3", 2), S_OK);
    ASSERT_EQ(cb.SetBitmap(CF_BITMAP, qn::testing::PatternBitmap(2, 2, 1)), S_OK);
    ASSERT_EQ(cb.Close(), S_OK);
    ClipboardContent third;
    ASSERT_EQ(ReadClipboard(&third), S_OK);
    EXPECT_EQ(third.Generation(), 3u);
    EXPECT_EQ(third.Formats(), (std::vector<UINT>{a, CF_TEXT, CF_BITMAP}));
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(third.GetBytes(a, &bytes), S_OK);
    EXPECT_EQ(bytes, Bytes("a3"));
    EXPECT_EQ(Text(third, CF_TEXT), "second!");
    EXPECT_EQ(third.Owner().window, 12u);

    // Open and Close alone change nothing; Empty alone is a change to an empty clipboard.
    ASSERT_EQ(cb.Open(14), S_OK);
    ASSERT_EQ(cb.Close(), S_OK);
    EXPECT_EQ(ClipboardSequenceNumber(), 3u);
    ASSERT_EQ(cb.Open(15), S_OK);
    ASSERT_EQ(cb.Empty(), S_OK);
    ASSERT_EQ(cb.Close(), S_OK);
    ClipboardContent empty;
    ASSERT_EQ(ReadClipboard(&empty), S_OK);
    EXPECT_EQ(empty.Generation(), 4u);
    EXPECT_TRUE(empty.Formats().empty());
    EXPECT_EQ(empty.Owner().window, 15u);
    EXPECT_EQ(empty.Owner().processId, GetCurrentProcessId());

    // An opener that goes without Close leaves no trace.
    {
        Clipboard gone;
        ASSERT_EQ(gone.Open(16), S_OK);
        ASSERT_EQ(gone.Empty(), S_OK);
        ASSERT_EQ(gone.SetText(CF_TEXT, "lost"), S_OK);
    }
    EXPECT_EQ(ClipboardSequenceNumber(), 4u);
    // An empty clipboard still has its generation folder, with no format files in it, and nothing
    // of the dropped change is left beside it.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"g0000000000000004"});
}

TEST_F(ClipboardTest, OpenIsExclusiveAndCallsNeedIt) {
    Clipboard one, two;
    EXPECT_EQ(one.Empty(), CLIPBRD_E_CANT_EMPTY);
    EXPECT_EQ(one.SetText(CF_TEXT, "x"), CLIPBRD_E_CANT_SET);
    EXPECT_EQ(one.Close(), CLIPBRD_E_CANT_CLOSE);
    ASSERT_EQ(one.Open(), S_OK);
    EXPECT_TRUE(one.IsOpen());
    EXPECT_EQ(one.Open(), CLIPBRD_E_CANT_OPEN);
    // The hold belongs to the Clipboard object and not to the process. A lock that counts per
    // process, such as a POSIX record lock, would not refuse this second opener.
    EXPECT_EQ(two.Open(), CLIPBRD_E_CANT_OPEN) << "another opener in this process";
    ASSERT_EQ(one.Close(), S_OK);
    EXPECT_FALSE(one.IsOpen());

    // Another process holds it open: refused until it lets go.
    Peer holder({"hold"});
    // Waits until the peer reports that it has the clipboard; without this, the Open below could
    // come first and succeed.
    ASSERT_EQ(holder.ReadLine(), "open");
    EXPECT_EQ(two.Open(), CLIPBRD_E_CANT_OPEN);
    // Finish closes the peer's input, which lets it go on, and returns after it has exited. The
    // next Open therefore has nothing to wait for.
    EXPECT_EQ(holder.Finish(), "ok\n");
    EXPECT_EQ(two.Open(), S_OK);
    EXPECT_EQ(two.Close(), S_OK);
}

TEST_F(ClipboardTest, WriterKilledMidWriteLeavesThePreviousContent) {
    Clipboard cb;
    ASSERT_EQ(cb.Open(), S_OK);
    ASSERT_EQ(cb.Empty(), S_OK);
    ASSERT_EQ(cb.SetText(CF_TEXT, "before"), S_OK);
    ASSERT_EQ(cb.Close(), S_OK);

    Peer writer({"stop-mid-write", "during"});
    // The line tells that the peer has stopped in the middle of the file. It stays there until
    // Kill, so the checks between do not depend on timing.
    ASSERT_EQ(writer.ReadLine(), "mid");
    // The peer is half way through a format file of the next generation.
    bool partial = false;
    for (const auto& e : fs::directory_iterator(GenerationFolder(2)))
        partial = partial || e.path().filename().string().find(".tmp-") != std::string::npos;
    EXPECT_TRUE(partial);
    ClipboardContent c;
    ASSERT_EQ(ReadClipboard(&c), S_OK);
    EXPECT_EQ(c.Generation(), 1u);
    EXPECT_EQ(c.Formats(), std::vector<UINT>{CF_TEXT});
    EXPECT_EQ(Text(c, CF_TEXT), "before");
    // A writer that stands still keeps its hold; readers get the old content meanwhile, but other
    // writers are refused.
    EXPECT_EQ(cb.Open(), CLIPBRD_E_CANT_OPEN);

    // SIGKILL gives the peer no chance to tidy up: its unfinished file stays, and its hold has to
    // end with the process itself.
    writer.Kill();
    ASSERT_EQ(ReadClipboard(&c), S_OK);
    EXPECT_EQ(c.Generation(), 1u);
    EXPECT_EQ(Text(c, CF_TEXT), "before");

    // The next writer takes over the abandoned generation and clears what was left.
    ASSERT_EQ(cb.Open(), S_OK);
    ASSERT_EQ(cb.Empty(), S_OK);
    ASSERT_EQ(cb.SetText(CF_TEXT, "after"), S_OK);
    ASSERT_EQ(cb.Close(), S_OK);
    ASSERT_EQ(ReadClipboard(&c), S_OK);
    // The number 2 is used again, because the abandoned generation never became the current one.
    EXPECT_EQ(c.Generation(), 2u);
    EXPECT_EQ(c.Formats(), std::vector<UINT>{CF_TEXT});
    EXPECT_EQ(Text(c, CF_TEXT), "after");
    EXPECT_EQ(Leftovers(), (std::vector<std::string>{"g0000000000000002", "g0000000000000002/0001"}));
}

TEST_F(ClipboardTest, ReadersNeverSeeHalfAChange) {
    // Registering the names here gives the numbers the peer gets for them, since both use the same
    // folder.
    const UINT a = RegisterClipboardFormat(L"Peer A"), b = RegisterClipboardFormat(L"Peer B");
    constexpr int kChanges = 150;
    Peer writer({"cycle", std::to_string(kChanges)});
    int views = 0;
    std::uint64_t last = 0;
    for (;;) {
        int status = 0;
        // Asked before the read, not after it. Once the peer is known to have ended, one more read
        // follows and is sure to see its last change; the other way round that change could be
        // missed and `last` would stop short of 150.
        const bool done = !writer.Running(&status);
        if (done) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ClipboardContent c;
        ASSERT_EQ(ReadClipboard(&c), S_OK);
        // Generation 0 means the peer has not finished its first change, so there are no formats
        // to check yet.
        if (c.Generation() > 0) {
            ++views;
            ASSERT_EQ(c.Formats(), (std::vector<UINT>{a, b})) << "generation " << c.Generation();
            // Both texts come from one view, even if the peer has moved on to a later generation
            // by now.
            const std::string ta = Text(c, a), tb = Text(c, b);
            ASSERT_EQ(ta, tb) << "generation " << c.Generation();
            // The peer counts from 0, so generation 1 holds "gen 0" up to the dot. This also
            // catches two reads that failed alike, whose equal "error" texts pass the comparison
            // above.
            ASSERT_EQ(ta.substr(0, ta.find('.')), "gen " + std::to_string(c.Generation() - 1));
            // The same generation may be read several times in a row, but a later read must not go
            // back to an older one.
            ASSERT_GE(c.Generation(), last);
            last = c.Generation();
        }
        if (done) break;
    }
    EXPECT_GT(views, 0);
    EXPECT_EQ(last, static_cast<std::uint64_t>(kChanges));
}

TEST_F(ClipboardTest, DamagedFilesAreRefused) {
    const UINT s = RegisterClipboardFormat(L"Embed Source");
    using Damage = std::function<void(const fs::path& record, const fs::path& text)>;
    // Reads the whole file, lets `edit` change the bytes in memory and writes them back over the
    // same path.
    auto rewrite = [](const fs::path& p, const std::function<void(std::string&)>& edit) {
        std::ifstream in(p, std::ios::binary);
        std::string b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        in.close();
        edit(b);
        // The stream is a temporary and closes at the end of this statement, so the damage is on
        // disk before the clipboard is read.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << b;
    };
    struct Row {
        const char* name;
        bool recordDamaged;  // else only the text format is
        Damage damage;
    } rows[] = {
        {"record cut short", true, [&](auto& r, auto&) { rewrite(r, [](std::string& b) { b.pop_back(); }); }},
        {"record byte changed", true, [&](auto& r, auto&) { rewrite(r, [](std::string& b) { b[9] ^= 1; }); }},
        {"record with more after it", true, [&](auto& r, auto&) { rewrite(r, [](std::string& b) { b += "xx"; }); }},
        {"record empty", true, [&](auto& r, auto&) { rewrite(r, [](std::string& b) { b.clear(); }); }},
        {"record of a megabyte of junk", true,
         [&](auto& r, auto&) { rewrite(r, [](std::string& b) { b.assign(1 << 20, '\x7f'); }); }},
        {"record not a file", true, [&](auto& r, auto&) { fs::remove(r); fs::create_directory(r); }},
        {"text cut short", false, [&](auto&, auto& t) { rewrite(t, [](std::string& b) { b.pop_back(); }); }},
        {"text longer", false, [&](auto&, auto& t) { rewrite(t, [](std::string& b) { b += "!"; }); }},
        {"text byte changed", false, [&](auto&, auto& t) { rewrite(t, [](std::string& b) { b[26] ^= 0x20; }); }},
        {"text header of another medium", false,
         [&](auto&, auto& t) { rewrite(t, [](std::string& b) { b[20] = 1; }); }},
        {"text header of another generation", false,
         [&](auto&, auto& t) { rewrite(t, [](std::string& b) { b[8] ^= 4; }); }},
        {"text file gone", false, [&](auto&, auto& t) { fs::remove(t); }},
        {"text file a folder", false, [&](auto&, auto& t) { fs::remove(t); fs::create_directory(t); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from an empty folder, so its content is generation 1 again. The
        // registered names go too, so the name is registered anew and must give the same number
        // for `s` to stay valid.
        fs::remove_all(dir_);
        ASSERT_EQ(RegisterClipboardFormat(L"Embed Source"), s);
        ComPtr<IStorage> stg;
        ASSERT_EQ(CreateMemoryStorage(&stg), S_OK);
        WriteStream(stg, L"Contents", "dwg");
        Clipboard cb;
        ASSERT_EQ(cb.Open(), S_OK);
        ASSERT_EQ(cb.Empty(), S_OK);
        ASSERT_EQ(cb.SetText(CF_TEXT, "hello clipboard"), S_OK);
        ASSERT_EQ(cb.SetStorage(s, stg), S_OK);
        ASSERT_EQ(cb.Close(), S_OK);
        // Done after Close, when both files are in place. CF_TEXT has the number 1, so its data is
        // in the file 0001.
        r.damage(dir_ / "current", GenerationFolder(1) / "0001");

        ClipboardContent c;
        if (r.recordDamaged) {
            EXPECT_EQ(ReadClipboard(&c), CLIPBRD_E_BAD_DATA);
            EXPECT_TRUE(c.Formats().empty());
            // With an unreadable record the number falls back to 0, the same as for a clipboard
            // never written.
            EXPECT_EQ(ClipboardSequenceNumber(), 0u);
        } else {
            ASSERT_EQ(ReadClipboard(&c), S_OK);
            EXPECT_EQ(c.Formats(), (std::vector<UINT>{CF_TEXT, s})) << "the damaged format stays listed";
            // Filled beforehand to show that a failed read leaves the caller's string alone.
            std::string t = "untouched";
            EXPECT_EQ(c.GetText(CF_TEXT, &t), CLIPBRD_E_BAD_DATA);
            EXPECT_EQ(t, "untouched");
            ComPtr<IStorage> back;
            ASSERT_EQ(c.GetStorage(s, &back), S_OK) << "the other formats still read";
            EXPECT_EQ(ReadStreamText(back, L"Contents"), "dwg");
        }

        // A writer replaces the damaged content; readers see the new one.
        if (std::string(r.name) == "record not a file") fs::remove(dir_ / "current");
        ASSERT_EQ(cb.Open(), S_OK);
        ASSERT_EQ(cb.Empty(), S_OK);
        ASSERT_EQ(cb.SetText(CF_TEXT, "fresh"), S_OK);
        ASSERT_EQ(cb.Close(), S_OK);
        ASSERT_EQ(ReadClipboard(&c), S_OK);
        EXPECT_EQ(Text(c, CF_TEXT), "fresh");
        // When the record is unreadable the last number is lost and counting may begin again, so
        // anything above 0 will do. When only the text was damaged, the record still gives 1 and
        // the new generation must be higher.
        EXPECT_GT(c.Generation(), r.recordDamaged ? 0u : 1u);
    }
}

TEST_F(ClipboardTest, TypedReadsCheckTheData) {
    const UINT reg = RegisterClipboardFormat(L"Typed");
    // Lowest byte first: 20 becomes the bytes 20, 0, 0, 0.
    auto le32 = [](std::vector<std::uint8_t>* b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Five 32-bit values, 20 bytes, in the layout of DROPFILES. The first is the offset where the
    // names start, so 20 means right after the header and 4 points inside it; the last tells
    // 16-bit names from 8-bit ones.
    auto dropHeader = [&](std::uint32_t first, bool wide) {
        std::vector<std::uint8_t> b;
        for (std::uint32_t v : {first, 0u, 0u, 0u, wide ? 1u : 0u}) le32(&b, v);
        return b;
    };
    // Names, each with its terminator, and the empty name that ends the list when `end`.
    auto wideNames = [&](std::vector<std::uint8_t> b, std::initializer_list<const wchar_t*> names, bool end) {
        for (const wchar_t* n : names) {
            AppendUtf16Le(&b, n);
            b.insert(b.end(), {0, 0});
        }
        // For {L"/a"} the data is the header's 20 bytes, 4 for the name, 2 for its terminator and
        // 2 for the end of the list, 28 in all. An offset of 4000 is therefore far past the end.
        if (end) b.insert(b.end(), {0, 0});
        return b;
    };
    // Seven bytes, one short of the width and height that come first in bitmap data.
    std::vector<std::uint8_t> bmpSmall = {1, 0, 0, 0, 1, 0, 0};
    // Each pixel takes four bytes: 2x2 needs 16, so 15 are too few. The row 40000 wide has its
    // full 160000 bytes, so the width alone is what gets it refused.
    auto bitmap = [&](std::uint32_t w, std::uint32_t h, std::size_t pixelBytes) {
        std::vector<std::uint8_t> b;
        le32(&b, w);
        le32(&b, h);
        b.resize(8 + pixelBytes, 0x5A);
        return b;
    };
    std::vector<std::uint8_t> ansi = dropHeader(20, false);
    // The length 7 is given because the text has zeros inside; without it the string would end
    // after "/a".
    for (char ch : std::string("/a\0/b\0\0", 7)) ansi.push_back(static_cast<std::uint8_t>(ch));

    // Chooses the typed read that a row goes through in the switch below.
    enum Read { Bitmap, Files, Unicode, TextRead, Storage };
    struct Row {
        const char* name;
        UINT format;
        std::vector<std::uint8_t> data;
        Read read;
        HRESULT hr;
        std::string value;  // what a successful read gives, in a printable form
    } rows[] = {
        {"bitmap header cut", CF_BITMAP, bmpSmall, Bitmap, CLIPBRD_E_BAD_DATA, ""},
        {"bitmap of width 0", CF_BITMAP, bitmap(0, 1, 0), Bitmap, CLIPBRD_E_BAD_DATA, ""},
        {"bitmap pixels short", CF_BITMAP, bitmap(2, 2, 15), Bitmap, CLIPBRD_E_BAD_DATA, ""},
        {"bitmap too wide", CF_BITMAP, bitmap(40000, 1, 160000), Bitmap, CLIPBRD_E_BAD_DATA, ""},
        {"bitmap 1x1", CF_BITMAP, bitmap(1, 1, 4), Bitmap, S_OK, "1x1"},
        {"files header cut", CF_HDROP, std::vector<std::uint8_t>(12, 0), Files, CLIPBRD_E_BAD_DATA, ""},
        {"files start inside header", CF_HDROP, wideNames(dropHeader(4, true), {L"/a"}, true), Files,
         CLIPBRD_E_BAD_DATA, ""},
        {"files start past end", CF_HDROP, wideNames(dropHeader(4000, true), {L"/a"}, true), Files,
         CLIPBRD_E_BAD_DATA, ""},
        {"files name unterminated", CF_HDROP, [&] {
             // The name runs up to the last byte with no terminator after it, so a reader that
             // looked for one without checking the length would go past the data.
             auto b = dropHeader(20, true);
             AppendUtf16Le(&b, L"/a");
             return b;
         }(), Files, CLIPBRD_E_BAD_DATA, ""},
        {"files without end of list", CF_HDROP, wideNames(dropHeader(20, true), {L"/a", L"/b"}, false), Files,
         CLIPBRD_E_BAD_DATA, ""},
        {"files wide", CF_HDROP, wideNames(dropHeader(20, true), {L"/a.dwg", L"/b c"}, true), Files, S_OK,
         "/a.dwg|/b c"},
        {"files 8-bit", CF_HDROP, ansi, Files, S_OK, "/a|/b"},
        {"unicode odd length", CF_UNICODETEXT, {'a', 0, 'b'}, Unicode, CLIPBRD_E_BAD_DATA, ""},
        {"unicode without terminator", CF_UNICODETEXT, {'a', 0, 'b', 0}, Unicode, S_OK, "ab"},
        {"unicode stops at terminator", CF_UNICODETEXT, {'a', 0, 0, 0, 'b', 0}, Unicode, S_OK, "a"},
        {"text without terminator", CF_TEXT, Bytes("abc"), TextRead, S_OK, "abc"},
        {"storage of junk", reg, Bytes("not a compound file"), Storage, CLIPBRD_E_BAD_DATA, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Clipboard cb;
        ASSERT_EQ(cb.Open(), S_OK);
        ASSERT_EQ(cb.Empty(), S_OK);
        // SetBytes takes the data as it is, even for standard formats. That is how malformed data
        // gets onto the clipboard; the typed reads are what must refuse it.
        ASSERT_EQ(cb.SetBytes(r.format, r.data.data(), r.data.size()), S_OK);
        ASSERT_EQ(cb.Close(), S_OK);
        ClipboardContent c;
        ASSERT_EQ(ReadClipboard(&c), S_OK);
        std::string got;
        // No row expects this value, so a case that forgets to set hr fails.
        HRESULT hr = E_UNEXPECTED;
        switch (r.read) {
            case Bitmap: {
                ClipBitmap b;
                hr = c.GetBitmap(r.format, &b);
                got = std::to_string(b.width) + "x" + std::to_string(b.height);
                break;
            }
            case Files: {
                std::vector<std::wstring> files;
                hr = c.GetFileList(r.format, &files);
                for (std::size_t i = 0; i < files.size(); ++i) got += (i ? "|" : "") + qn::ToUtf8(files[i]);
                break;
            }
            case Unicode: {
                std::wstring t;
                hr = c.GetUnicodeText(r.format, &t);
                got = qn::ToUtf8(t);
                break;
            }
            case TextRead: hr = c.GetText(r.format, &got); break;
            case Storage: {
                ComPtr<IStorage> stg;
                hr = c.GetStorage(r.format, &stg);
                // The pointer is null exactly when the read failed.
                EXPECT_EQ(stg.Get() == nullptr, FAILED(hr));
                break;
            }
        }
        EXPECT_EQ(hr, r.hr);
        // After an expected failure `got` may still hold something, such as the size of an
        // unfilled bitmap, so it is compared only where the row expects success.
        if (SUCCEEDED(r.hr)) {
            EXPECT_EQ(got, r.value);
        }
    }

    // Media that do not fit the format, or data out of bounds, are refused when set.
    Clipboard cb;
    ASSERT_EQ(cb.Open(), S_OK);
    ASSERT_EQ(cb.Empty(), S_OK);
    // A standard format takes only its own medium through the typed setters: CF_TEXT no wide text,
    // CF_UNICODETEXT no 8-bit text, and neither CF_TEXT nor CF_BITMAP takes another kind of data.
    EXPECT_EQ(cb.SetUnicodeText(CF_TEXT, L"x"), E_INVALIDARG);
    EXPECT_EQ(cb.SetText(CF_UNICODETEXT, "x"), E_INVALIDARG);
    EXPECT_EQ(cb.SetBitmap(CF_TEXT, qn::testing::PatternBitmap(1, 1, 0)), E_INVALIDARG);
    EXPECT_EQ(cb.SetFileList(CF_BITMAP, {L"/a"}), E_INVALIDARG);
    EXPECT_EQ(cb.SetBytes(0, "x", 1), E_INVALIDARG);
    // 0x10000 is the first number that no longer fits 16 bits, and so not the four hex digits of a
    // format's file name either.
    EXPECT_EQ(cb.SetBytes(0x10000, "x", 1), E_INVALIDARG);
    ClipBitmap wrong = qn::testing::PatternBitmap(3, 3, 0);
    // 3x3 pixels need 36 bytes; with 35 the data no longer fits the stated size.
    wrong.bgra.pop_back();
    EXPECT_EQ(cb.SetBitmap(CF_BITMAP, wrong), E_INVALIDARG);
    EXPECT_EQ(cb.SetBitmap(CF_BITMAP, ClipBitmap{}), E_INVALIDARG);
    // An empty name marks the end of a file list, so one among the names would cut the list there
    // for a reader.
    EXPECT_EQ(cb.SetFileList(CF_HDROP, {L"/a", L""}), E_INVALIDARG);
    EXPECT_EQ(cb.SetStorage(reg, nullptr), E_INVALIDARG);
    ASSERT_EQ(cb.SetUnicodeText(reg, L"multi-line text"), S_OK);  // a registered format takes any medium
    ASSERT_EQ(cb.Close(), S_OK);
    ClipboardContent c;
    ASSERT_EQ(ReadClipboard(&c), S_OK);
    EXPECT_EQ(c.Formats(), std::vector<UINT>{reg}) << "refused formats were not set";
    std::string t;
    ClipBitmap bmp;
    ComPtr<IStorage> stg;
    // Two different refusals: DV_E_TYMED when the format is there but holds another medium, here
    // wide text, and DV_E_FORMATETC when the format is not there at all.
    EXPECT_EQ(c.GetText(reg, &t), DV_E_TYMED);
    EXPECT_EQ(c.GetStorage(reg, &stg), DV_E_TYMED);
    EXPECT_EQ(c.GetBitmap(CF_BITMAP, &bmp), DV_E_FORMATETC);
    std::wstring w;
    ASSERT_EQ(c.GetUnicodeText(reg, &w), S_OK);
    EXPECT_EQ(w, L"multi-line text");
}

TEST_F(ClipboardTest, FormatNamesAreSharedAndStable) {
    const UINT embed = RegisterClipboardFormat(L"Embed Source");
    ASSERT_GE(embed, QN_CF_REGISTERED_FIRST);
    ASSERT_LE(embed, QN_CF_REGISTERED_LAST);
    EXPECT_EQ(RegisterClipboardFormatW(L"EMBED source"), embed) << "names are matched without case";
    // Letters outside ASCII are matched without case as well.
    EXPECT_EQ(RegisterClipboardFormat(L"\u00c4rger"), RegisterClipboardFormat(L"\u00e4rger"));
    wchar_t buf[64];
    // The result counts the characters without the terminator, 12 for "Embed Source". The buffer
    // size does include it, so a buffer of 6 gets five characters and the zero.
    EXPECT_EQ(GetClipboardFormatNameW(embed, buf, 64), 12);
    EXPECT_STREQ(buf, L"Embed Source") << "the first spelling is kept";
    EXPECT_EQ(GetClipboardFormatNameW(embed, buf, 6), 5);
    EXPECT_STREQ(buf, L"Embed");
    EXPECT_EQ(GetClipboardFormatNameW(CF_TEXT, buf, 64), 0) << "standard formats have no name";
    EXPECT_EQ(GetClipboardFormatNameW(0xFFFE, buf, 64), 0);
    EXPECT_EQ(RegisterClipboardFormat(L""), 0u);
    // The names are kept one to a line in the "formats" file, so a name with a line break would be
    // read back as two.
    EXPECT_EQ(RegisterClipboardFormat(L"a\nb"), 0u);
    EXPECT_EQ(RegisterClipboardFormat(std::wstring(256, L'n')), 0u);
    // 255 characters is the longest name accepted; the 256 above are refused.
    EXPECT_NE(RegisterClipboardFormat(std::wstring(255, L'n')), 0u);

    // Many names, some of them bound to want the same slot: all numbers differ, and a
    // second process that registers them in the opposite order gets the same numbers.
    std::vector<std::string> names;
    std::vector<UINT> ids;
    for (int i = 0; i < 300; ++i) {
        names.push_back("Foreign.r" + std::to_string(i));
        ids.push_back(RegisterClipboardFormat(qn::FromUtf8(names.back())));
    }
    // Sorted in a copy, so that equal numbers would stand side by side. ids keeps the order of
    // names, which the peer's expected output and the checks by index need.
    std::vector<UINT> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(sorted.front() >= QN_CF_REGISTERED_FIRST && sorted.back() <= QN_CF_REGISTERED_LAST, true);
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    // The first argument is the peer's command; the names follow it in reverse, and the expected
    // numbers are listed in reverse to match.
    reversed.insert(reversed.begin(), "register");
    std::ostringstream expected;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) expected << *it << "\n";
    EXPECT_EQ(RunPeer(reversed), expected.str() + "ok\n");

    // A line left without its end by a writer that died does not move the numbers.
    std::ofstream(dir_ / "formats", std::ios::app) << "Half a na";
    EXPECT_EQ(RegisterClipboardFormat(L"Foreign.r15"), ids[15]);
    // The first new name after the torn line. It must not be joined to the torn piece or get a
    // number already in use; the peer then reads the file on its own and has to find the same
    // number.
    const UINT after = RegisterClipboardFormat(L"After the tear");
    EXPECT_EQ(std::find(ids.begin(), ids.end(), after), ids.end());
    EXPECT_EQ(RunPeer({"register", "After the tear", "Foreign.r299"}),
              std::to_string(after) + "\n" + std::to_string(ids[299]) + "\n" + "ok\n");

    // In another folder a name gets the number its own slot gives when nothing else
    // holds it, whatever was registered before.
    UseFolder(root_ / "other");
    EXPECT_NE(RegisterClipboardFormat(L"QarnClipboardData"), 0u);
    EXPECT_EQ(RegisterClipboardFormat(L"Embed Source"), embed);
}

TEST_F(ClipboardTest, FolderIsPrivate) {
    std::string folder;
    // None of these three folders exists yet. ClipboardFolder has to create the whole path, and
    // the last folder must be open to its owner alone.
    UseFolder(root_ / "deep" / "er" / "cb");
    ASSERT_EQ(ClipboardFolder(&folder), S_OK);
    EXPECT_EQ(folder, (root_ / "deep" / "er" / "cb").string());
    struct stat sb {};
    ASSERT_EQ(::stat(folder.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);

    // Has the right owner and mode, so the link to it can be refused only for being a link.
    const fs::path good = root_ / "good";
    fs::create_directory(good);
    ::chmod(good.c_str(), 0700);
    const fs::path open = root_ / "open";
    // create_directory is subject to the umask, so the mode is set with chmod afterwards;
    // otherwise the folder might not be writable by others at all.
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    const fs::path link = root_ / "link";
    fs::create_directory_symlink(good, link);
    const fs::path file = root_ / "file";
    std::ofstream(file) << "x";
    struct Row {
        const char* name;
        fs::path path;
    } rows[] = {{"writable by others", open}, {"a symbolic link", link}, {"a file", file}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        UseFolder(r.path);
        // Every entry point has to refuse the folder, each in its own way: an error code, a failed
        // Open, or the format number 0.
        EXPECT_EQ(ClipboardFolder(&folder), E_ACCESSDENIED);
        Clipboard cb;
        EXPECT_EQ(cb.Open(), CLIPBRD_E_CANT_OPEN);
        ClipboardContent c;
        EXPECT_EQ(ReadClipboard(&c), E_ACCESSDENIED);
        EXPECT_EQ(RegisterClipboardFormat(L"Embed Source"), 0u);
    }
    // Giving a folder to another user takes root, so this part is skipped for other users. The
    // mode is 0700 here, which leaves the owner as the one thing wrong.
    if (::geteuid() == 0) {
        const fs::path theirs = root_ / "theirs";
        fs::create_directory(theirs);
        ::chmod(theirs.c_str(), 0700);
        ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
        UseFolder(theirs);
        EXPECT_EQ(ClipboardFolder(&folder), E_ACCESSDENIED) << "a folder of another user";
    }

    // The per-user defaults.
    ::unsetenv("QN_CLIPBOARD_DIR");
    ::setenv("XDG_RUNTIME_DIR", (root_ / "xdg").c_str(), 1);
    fs::create_directory(root_ / "xdg");
    ::chmod((root_ / "xdg").c_str(), 0700);
    ASSERT_EQ(ClipboardFolder(&folder), S_OK);
    // Without QN_CLIPBOARD_DIR the folder goes inside the user's runtime folder.
    EXPECT_EQ(folder, (root_ / "xdg" / "qn-clipboard").string());
    ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    // A relative XDG_RUNTIME_DIR is passed over, as it would mean a different folder for each
    // working directory. The fallback in /tmp carries the effective user id, which keeps users
    // apart in a place they share.
    ASSERT_EQ(ClipboardFolder(&folder), S_OK);
    EXPECT_EQ(folder, "/tmp/qn-clipboard-" + std::to_string(::geteuid()));
}

}  // namespace
