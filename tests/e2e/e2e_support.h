// Helpers for tests that run the real zorvand: a scratch directory, the
// TNC's end of a pseudo-terminal or of a TCP connection, the station as a
// child process, and a client on its socket. Every wait takes a timeout in
// milliseconds, so a test that goes wrong fails instead of hanging.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shell/settings.h"

namespace e2e {

// A directory of its own under /tmp, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const;
    // The file's bytes, or "" when it does not exist.
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;
    // Size in bytes, -1 when missing.
    long Size(const std::string& name) const;

private:
    std::string path_;
};

// The monotonic clock in milliseconds.
long NowMs();

// Bytes from `fd` until `needle` has arrived (true) or the time is up
// (false); what arrived is appended to `got` either way. A pseudo-terminal
// master whose slave is not (or no longer) open counts as "nothing yet".
bool ReadUntil(int fd, std::string* got, const std::string& needle, int timeoutMs);
// Everything that arrives on `fd` within `ms`.
std::string ReadFor(int fd, int ms);
// True when `fd` reaches end of file (or an error) within `timeoutMs`;
// bytes that arrive before are discarded.
bool WaitForEof(int fd, int timeoutMs);
// Writes all of `bytes` within `timeoutMs`; false when the far end has gone
// or the time is up.
bool WriteAll(int fd, const std::string& bytes, int timeoutMs = 5000);

// The TNC's side of a pseudo-terminal: the test holds the master, the
// station opens the slave.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave() const { return slave_; }
    int master() const { return master_; }
    // Closes the master: for the station, the TNC has gone.
    void Close();

private:
    int master_ = -1;
    std::string slave_;
};

// A software TNC: a TCP socket listening on 127.0.0.1, and the one
// connection the station makes to it.
class TcpTnc {
public:
    TcpTnc();
    ~TcpTnc();
    TcpTnc(const TcpTnc&) = delete;
    TcpTnc& operator=(const TcpTnc&) = delete;

    int port() const { return port_; }
    std::string Device() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    // Waits for the station to connect; true when it did.
    bool Accept(int timeoutMs);
    int connection() const { return connection_; }
    // Closes the connection: for the station, the TNC has gone.
    void CloseConnection();
    // Stops listening, so that connecting to the port is refused.
    void StopListening();

private:
    int listen_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

// The ZORVAN2.CFG bytes of a record: signature, length 562, the record.
std::string ConfigFileImage(const Settings& s);
// ZORVAN2.PORTS with one line, COM1=device.
void WritePorts(const TempDir& dir, const std::string& com1Device);

// zorvand running in `dir` (its current directory), with XDG_RUNTIME_DIR
// at dir/run and standard error in dir/stderr.txt. The destructor kills a
// station that is still running.
// The zorvand that Station starts: this build's, unless a benchmark points
// it at another build to compare the two in one run.
extern std::string stationBinary;

class Station {
public:
    explicit Station(const TempDir& dir);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Starts zorvand; false when the fork or exec failed.
    bool Start();
    // The command-line arguments of the next Start (none by default).
    void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    pid_t pid() const { return pid_; }
    bool Running();
    void Signal(int signal);
    // The exit status after a normal exit, 128+n after signal n, -1 when it
    // was still running after `timeoutMs` (it is then killed).
    int WaitExit(int timeoutMs);

    std::string Stderr() const;
    bool WaitForStderr(const std::string& needle, int timeoutMs) const;

    // Starts the station without XDG_RUNTIME_DIR, so that it uses
    // /tmp/zorvan-<uid>. Call before Start.
    void WithoutRuntimeDirectory();
    // Starts the station as another user (the test must be root). Call
    // before Start.
    void RunAs(uid_t uid, gid_t gid) {
        runAsUid_ = static_cast<int>(uid);
        runAsGid_ = static_cast<int>(gid);
    }

    std::string SocketPath() const { return runDir_ + "/ZORVAN"; }
    const std::string& RunDir() const { return runDir_; }
    // True once the station's socket exists.
    bool WaitForSocket(int timeoutMs) const;

private:
    const TempDir& dir_;
    std::string runDir_;
    bool setRuntimeDir_ = true;
    int runAsUid_ = -1, runAsGid_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::vector<std::string> arguments_;
};

// Connects to the Unix-domain socket at `path`, retrying until `timeoutMs`;
// the descriptor, or -1.
int ConnectClient(const std::string& path, int timeoutMs);

// True when a client on `fd` stays connected (no end of file) for `ms`.
bool StaysConnected(int fd, int ms);

// How often `needle` occurs in `text` (overlapping ones counted).
inline size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace e2e
