// A private CUPS scheduler for a test: cupsd -f inside its own network namespace
// (unshare -n: it reaches nothing but its socket) with a configuration of its own in a
// short folder under /tmp, a world-writable TempDir, a pass-through filter for PDF jobs
// and queues whose device is a file: URI. The client library is pointed at its socket.
// Start() answers why it cannot run (no cupsd, no unshare, not root, ...) so that the test
// can skip with that message.
#pragma once

#include <cups/cups.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace qn::testing {

// Owns one child process and one folder, which Start creates and Stop removes. AddFileQueue needs
// a Start that returned an empty string, because lpadmin talks to the running scheduler through
// its socket.
class CupsScheduler {
public:
    // Stop clears pid_ and dir_ as it goes, so a test may call it early and this second call finds
    // no process and no folder left.
    ~CupsScheduler() { Stop(); }

    // Empty on success, else why the scheduler cannot run here.
    std::string Start() {
        const char* cupsd = "/usr/sbin/cupsd";
        if (access(cupsd, X_OK) != 0) return "cupsd is not installed";
        if (access("/usr/bin/unshare", X_OK) != 0) return "unshare is not installed";
        if (access("/usr/lib/cups/daemon/cups-exec", X_OK) != 0) return "cups-exec is not installed";
        if (geteuid() != 0) return "a private cupsd needs root (it runs its filters as another user)";
        // mkdtemp writes the final name over the X's, so this has to be a writable array. The
        // socket path comes to 28 characters, well below the limit of about 100 for a Unix socket
        // address.
        char tmpl[] = "/tmp/qncups-XXXXXX";
        if (!mkdtemp(tmpl)) return "no folder for the scheduler";
        // From here on Stop has a folder to remove, also when a later step of Start fails.
        dir_ = tmpl;
        namespace fs = std::filesystem;
        for (const char* sub : {"spool", "tmp", "cache", "state", "out", "bin/filter", "bin/backend", "bin/daemon", "ppd"})
            fs::create_directories(dir_ / sub);
        // mkdtemp creates the folder with mode 0700. The filters run as another user and could not
        // reach tmp through it.
        fs::permissions(dir_, fs::perms(0755));
        fs::permissions(dir_ / "tmp", fs::perms(01777));
        fs::permissions(dir_ / "out", fs::perms(01777));
        // ServerBin points at the private bin folder, and cupsd starts its filters through
        // daemon/cups-exec below ServerBin, so the system's helper has to appear there.
        fs::create_symlink("/usr/lib/cups/daemon/cups-exec", dir_ / "bin/daemon/cups-exec");
        // CUPS passes a filter the job file as its sixth argument, or leaves that out and sends
        // the data on standard input. The script copies either one to standard output.
        Write("bin/filter/qnpdfcopy", "#!/bin/sh\nif [ -n \"$6\" ]; then exec cat \"$6\"; else exec cat; fi\n");
        fs::permissions(dir_ / "bin/filter/qnpdfcopy", fs::perms(0755));
        Write("cupsd.conf", "LogLevel warn\nListen " + Socket() +
                                "\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n"
                                "</Policy>\n");
        const std::string d = dir_.string();
        // FileDevice Yes is what lets a queue have a file: URI as its device; AddFileQueue depends
        // on it.
        Write("cups-files.conf", "ServerRoot " + d + "\nServerBin " + d + "/bin\nRequestRoot " + d +
                                     "/spool\nTempDir " + d + "/tmp\nCacheDir " + d + "/cache\nStateDir " + d +
                                     "/state\nErrorLog " + d + "/error_log\nAccessLog " + d + "/access_log\nPageLog " +
                                     d + "/page_log\nFileDevice Yes\nSandboxing Relaxed\n");
        pid_ = fork();
        if (pid_ < 0) return "cannot start the scheduler";
        if (pid_ == 0) {
            const std::string conf = d + "/cupsd.conf", files = d + "/cups-files.conf";
            // unshare without a fork option replaces itself with cupsd, and -f keeps cupsd in the
            // foreground, so pid_ stays the scheduler's own process for waitpid and kill.
            execl("/usr/bin/unshare", "unshare", "-n", cupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit leaves the copied parent's exit handlers and
            // stream buffers alone, and the loop below sees the child end.
            _exit(127);
        }
        // Waits for the socket for about 5 seconds at most: 100 rounds of 50 ms.
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            // WNOHANG gives 0 while the child runs. Once it is reaped here its number may be
            // reused, so pid_ is reset to keep Stop from signalling a stranger.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "the scheduler stopped at once (unshare or cupsd refused to run here)";
            }
            if (fs::exists(Socket())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!fs::exists(Socket())) return "the scheduler did not open its socket";
        setenv("CUPS_SERVER", Socket().c_str(), 1);
        cupsSetServer(Socket().c_str());
        return {};
    }

    // A queue printing PDF jobs into out/<name>.pdf; empty on success.
    std::string AddFileQueue(const std::string& name) {
        const std::string ppd = (dir_ / (name + ".ppd")).string();
        Write(name + ".ppd", kPpd);
        const std::string uri = "file://" + OutputOf(name);
        // After -p, the option -E enables the queue and makes it accept jobs; placed before -p it
        // would ask for encryption instead.
        const std::string cmd = "/usr/sbin/lpadmin -h " + Socket() + " -p " + name + " -E -v " + uri + " -P " + ppd +
                                " > " + (dir_ / "lpadmin.log").string() + " 2>&1";
        if (std::system(cmd.c_str()) != 0) return "lpadmin could not add the queue";
        return {};
    }

    std::string OutputOf(const std::string& name) const { return (dir_ / "out" / (name + ".pdf")).string(); }
    std::string Socket() const { return (dir_ / "cups.sock").string(); }

    // The scheduler is ended and reaped before its folder goes, since it may write logs and state
    // there until it exits.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        unsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);
        if (!dir_.empty()) {
            // With an error code remove_all reports failure without throwing, which matters
            // because the destructor comes through here.
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

private:
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next step uses it.
    void Write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / rel) << text; }

    // The cupsFilter line sends application/pdf jobs to qnpdfcopy, the script Start writes into
    // bin/filter, so the two names must stay the same.
    static constexpr const char* kPpd =
        "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
        "*LanguageEncoding: ISOLatin1\n*PCFileName: \"QNFILE.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(File)\"\n"
        "*ModelName: \"PDF to file\"\n*ShortNickName: \"PDF to file\"\n*NickName: \"PDF to file\"\n"
        "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: True\n*DefaultColorSpace: RGB\n"
        "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
        "*cupsFilter: \"application/pdf 0 qnpdfcopy\"\n"
        "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: A4\n"
        "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
        "*PageSize A3/A3: \"<</PageSize[842 1191]>>setpagedevice\"\n*CloseUI: *PageSize\n"
        "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
        "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
        "*PageRegion A3/A3: \"<</PageSize[842 1191]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
        "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n*ImageableArea A3/A3: \"0 0 842 1191\"\n"
        "*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n*PaperDimension A3/A3: \"842 1191\"\n"
        "*OpenUI *InputSlot/Media Source: PickOne\n*OrderDependency: 10 AnySetup *InputSlot\n*DefaultInputSlot: Auto\n"
        "*InputSlot Auto/Automatic: \"\"\n*InputSlot Tray1/Tray 1: \"\"\n*CloseUI: *InputSlot\n";

    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

}  // namespace qn::testing
