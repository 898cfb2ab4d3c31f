// Running the FBB BBS (xfbbd) in a test: its programs as children, the
// short link to the station's terminal it needs, the station it drives, and
// its tree of configuration and mail made from the fixture files beside
// this header. Shared by the tests that put a user in front of the BBS.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/radio_support.h"

extern char** environ;

namespace fbb_support {

using radio::NowMs;
using radio::SleepMs;

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string Replace(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

inline bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

inline bool WaitForPath(const std::string& path, int timeoutMs) {
    for (long end = NowMs() + timeoutMs; NowMs() < end; SleepMs(20)) {
        if (access(path.c_str(), F_OK) == 0) return true;
    }
    return access(path.c_str(), F_OK) == 0;
}

inline bool WaitForFileText(const std::string& path, const std::string& needle, int timeoutMs) {
    for (long end = NowMs() + timeoutMs; NowMs() < end; SleepMs(50)) {
        if (ReadText(path).find(needle) != std::string::npos) return true;
    }
    return ReadText(path).find(needle) != std::string::npos;
}

// A program the test started: asked to stop with SIGTERM when it goes out
// of scope, killed if it does not within the grace time.
class Child {
public:
    struct Options {
        std::vector<std::string> argv{};
        std::vector<std::string> env{};  // added to the test's environment
        std::string cwd{};
        int stdinFd = -1;                // /dev/null when -1
        int stdoutFd = -1;               // when -1, outputPath
        std::string outputPath{};        // stdout and stderr; /dev/null when empty
    };

    explicit Child(const Options& o) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.insert(env.end(), o.env.begin(), o.env.end());
        std::vector<std::string> args = o.argv;
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string out = o.outputPath.empty() ? "/dev/null" : o.outputPath;

        pid_ = fork();
        if (pid_ != 0) return;
        // Should the test itself die, its programs go with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int in = o.stdinFd >= 0 ? o.stdinFd : open("/dev/null", O_RDONLY);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || fd < 0 || (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0)) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(o.stdoutFd >= 0 ? o.stdoutFd : fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ~Child() { Stop(10000); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool Running() {
        if (pid_ <= 0 || status_ >= 0) return false;
        int status;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    // SIGTERM, then SIGKILL after `graceMs`; the exit status as
    // Station::WaitExit gives it, -1 when it had to be killed.
    int Stop(int graceMs) {
        if (!Running()) return status_;
        kill(pid_, SIGTERM);
        for (long end = NowMs() + graceMs; NowMs() < end; SleepMs(20)) {
            if (!Running()) return status_;
        }
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        status_ = 128 + SIGKILL;
        return -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// FBB keeps the device's path in 20 bytes and cuts a longer one short, so
// the serial line it opens is a link to `target` in a short directory of
// its own.
class ShortLink {
public:
    explicit ShortLink(const std::string& target) {
        char dir[] = "/tmp/zfbbXXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        if (symlink(target.c_str(), (dir_ + "/tty").c_str()) != 0) path_.clear();
        else path_ = dir_ + "/tty";
    }
    ~ShortLink() {
        if (!path_.empty()) unlink(path_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    ShortLink(const ShortLink&) = delete;
    ShortLink& operator=(const ShortLink&) = delete;

    // Empty when the link could not be made.
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// A station on the channel with no client of the test's: the BBS's.
// `portsLines` go into its ZORVAN2.PORTS after the TNC's.
class BareStation {
public:
    BareStation(const Settings& s, const std::string& device, const std::string& portsLines) {
        dir_.Write("ZORVAN2.CFG", e2e::ConfigFileImage(s));
        dir_.Write("ZORVAN2.PORTS", "COM1=" + device + "\n" + portsLines);
    }
    ~BareStation() {
        if (station_.Running()) {
            station_.Signal(SIGTERM);
            station_.WaitExit(10000);
        }
    }
    bool Start() { return station_.Start() && station_.WaitForSocket(5000); }
    e2e::Station& station() { return station_; }

private:
    e2e::TempDir dir_;
    e2e::Station station_{dir_};
};

// The BBS's tree: configuration from the fixture files beside this test,
// the language texts of the installed package, and every directory
// fbb.conf names, which xfbbd expects to exist.
inline void MakeBbsTree(const e2e::TempDir& root, const std::string& tty) {
    const std::string r = root.path();
    for (const char* d : {"config", "config/lang", "data", "data/wp", "data/sat", "mail", "mail/mail.in",
                          "binmail", "fbbdos", "fbbdos/yapp", "docs", "pg", "filter", "server", "tool"}) {
        mkdir((r + "/" + d).c_str(), 0700);
    }
    for (int i = 0; i < 10; ++i) {
        mkdir((r + "/mail/mail" + std::to_string(i)).c_str(), 0700);
        mkdir((r + "/binmail/mail" + std::to_string(i)).c_str(), 0700);
    }
    const std::string fixture = FBB_FIXTURE_DIR;
    WriteText(r + "/fbb.conf", Replace(ReadText(fixture + "/fbb.conf"), "@ROOT@", r));
    WriteText(r + "/config/port.sys", Replace(ReadText(fixture + "/port.sys"), "@TTY@", tty));
    for (const char* f : {"inittnc1.sys", "langue.sys"}) {
        WriteText(r + "/config/" + f, ReadText(fixture + "/" + f));
    }
    for (const char* f : {"english.txt", "english.hlp", "english.inf"}) {
        WriteText(r + "/config/lang/" + f, ReadText(std::string(FBB_PACKAGE_CONFIG_DIR) + "/lang/" + f));
    }
}

// xfbbd itself, started in the tree MakeBbsTree made under `root`, its
// output in root/xfbbd.txt. The first start asks on standard input whether
// to create each of its files; the answer is always yes. -n: no console
// port, which would clash with other copies of a test running at the same
// time. Line-buffered output, to see it come ready.
class RunningBbs {
public:
    explicit RunningBbs(const e2e::TempDir& root) : log_(root.File("xfbbd.txt")) {
        int answers[2];
        if (pipe2(answers, O_CLOEXEC) != 0) return;
        yes_ = std::make_unique<Child>(Child::Options{.argv = {"/usr/bin/yes", "Y"}, .stdoutFd = answers[1]});
        close(answers[1]);
        bbs_ = std::make_unique<Child>(Child::Options{.argv = {"/usr/bin/stdbuf", "-oL", XFBBD_PATH, "-v", "-n"},
                                                      .env = {"FBBCONF=" + root.File("fbb.conf")},
                                                      .cwd = root.path(),
                                                      .stdinFd = answers[0],
                                                      .outputPath = log_});
        close(answers[0]);
    }
    RunningBbs(const RunningBbs&) = delete;
    RunningBbs& operator=(const RunningBbs&) = delete;

    // True once xfbbd says it is ready, within 30 s.
    bool Ready() const { return bbs_ && WaitForFileText(log_, "xfbbd ready and running", 30000); }
    // What it has written so far.
    std::string Log() const { return ReadText(log_); }
    // Stops xfbbd (SIGTERM, 20 s to shut down) and the answers; xfbbd's
    // exit status as Child::Stop gives it.
    int Stop() {
        int status = bbs_ ? bbs_->Stop(20000) : -1;
        if (yes_) yes_->Stop(1000);
        return status;
    }

private:
    std::string log_;
    std::unique_ptr<Child> yes_, bbs_;
};

// The lines of a text the BBS sent, whatever it ended them with, without
// the empty ones.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace fbb_support
