// zorvand: the station without a window.
//
// The same start-up, close request and client-link handling as the window
// program (shell/os/station.h), driven by one event loop in place of a
// window's message loop:
//
//   - a timerfd of 125 ms drives the engine clock (TimerStep);
//   - SIGINT and SIGTERM, taken through a signalfd, are the close request;
//     SIGHUP reads ZORVAN2.PORTS again and reopens the TNC (ComReopen);
//   - an eventfd wakes the loop for the window messages the client-link
//     threads post and for a quit request;
//   - the serial port's descriptor, watched for input, runs a pass as soon
//     as the TNC sends, so frames are handled at once rather than at the
//     next tick;
//   - after every pass of its own the loop runs further passes for as long
//     as frames wait to be handled or sent (pass_runner.h), so that a fast
//     line is kept busy between ticks.
//
// The station works in its directory (--directory, default the current
// one): ZORVAN2.CFG and ZORVAN2.PORTS are read and written there.
//
// The loop sleeps in epoll_wait() whenever nothing happens. Messages for the user
// go to standard error, one line each: "ERROR !" or "WARNING !", a blank,
// the text. Exit status 0 after an orderly close, 1 when the station quit
// without one (start-up failed), 2 when the options or the loop itself could
// not be set up.
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ax25/link_table.h"
#include "reports/operator_monitor.h"
#include "reports/status_messages.h"
#include "shell/config.h"
#include "shell/engine.h"
#include "shell/os/client_link.h"
#include "shell/os/event_wake.h"
#include "shell/os/os_notice.h"
#include "shell/os/ports_file.h"
#include "shell/os/pass_runner.h"
#include "shell/os/serial_port.h"
#include "shell/os/station.h"
#include "shell/os/wait_set.h"
#include "shell/platform.h"
#include "shell/settings_keys.h"

namespace {

int timerFd = -1;
int signalFd = -1;
int wakeFd = -1;

std::mutex postMutex;
std::deque<int> postedMessages;
bool quitRequested = false;

// How many missed ticks are made up at once. A pass that paused (the one
// host command that waits 500 ms) costs a few ticks, which are run so that
// Clock10ms keeps real time; after a long stall the clock simply moves on.
constexpr uint64_t kMaxCatchUpTicks = 40;


bool TakeQuit() {
    std::lock_guard<std::mutex> hold(postMutex);
    return quitRequested;
}

void HandlePosted() {
    ClearWakeEvent(wakeFd);
    for (;;) {
        int message;
        {
            std::lock_guard<std::mutex> hold(postMutex);
            if (postedMessages.empty() || quitRequested) return;
            message = postedMessages.front();
            postedMessages.pop_front();
        }
        StationHandleWindowMessage(message);
    }
}

void HandleTimer() {
    uint64_t expirations = 0;
    if (read(timerFd, &expirations, sizeof expirations) != sizeof expirations) return;
    if (expirations > kMaxCatchUpTicks) expirations = kMaxCatchUpTicks;
    for (uint64_t i = 0; i < expirations; ++i) TimerStep();
}

void HandleSignals() {
    signalfd_siginfo info;
    bool close = false, reopen = false;
    while (read(signalFd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGHUP)
            reopen = true;
        else
            close = true;
    }
    // A hang-up is how daemons are told to read their configuration again;
    // for the station that is the ports file, and the TNC is reopened by it.
    // Never after the close: the station is on its way out.
    if (reopen && !close && !StationClosedInOrder()) StationReopenTnc();
    if (close) StationCloseRequest();
}

// What the loop sleeps on: the timer, the signals and the wake-up,
// watched from the start, and the TNC's descriptor, watched anew when the
// port is opened anew (a reopened device may come back behind the same
// number).
WaitSet loopWaits;
int watchedTncFd = -1;
uint64_t watchedTncOpening = 0;

// What to watch on the TNC's descriptor `fd` (-1: none) of the port as
// opened `opening`; no events: not at all, not even for a hang-up.
void WatchTnc(int fd, uint64_t opening, uint32_t events) {
    if (fd != watchedTncFd || opening != watchedTncOpening) {
        // The old descriptor went with its device; a new one starts unwatched.
        if (watchedTncFd >= 0) loopWaits.Forget(watchedTncFd);
        watchedTncFd = fd;
        watchedTncOpening = opening;
    }
    loopWaits.Watch(fd, events);
}

void RunLoop() {
    // Set when the TNC's descriptor reported input that no pass could take
    // (another thread was in a pass, or nothing was there after all): the
    // descriptor is left out until the next tick instead of waking the loop
    // over and over.
    bool comWatchPaused = false;
    while (!TakeQuit()) {
        uint64_t opened = 0;
        int comFd = ComWatchFd(&opened);
        uint32_t events = 0;
        if (comFd >= 0) {
            if (EngineRunning() && !comWatchPaused) events |= EPOLLIN;
            if (ComOutputPending()) events |= EPOLLOUT;
        }
        WatchTnc(comFd, opened, events);
        if (!loopWaits.Wait(-1)) {
            std::fprintf(stderr, "zorvand: epoll_wait: %s\n", std::strerror(errno));
            return;
        }
        if (loopWaits.Events(signalFd) & EPOLLIN) HandleSignals();
        if (loopWaits.Events(wakeFd) & EPOLLIN) HandlePosted();
        bool ranPass = false;
        if (loopWaits.Events(timerFd) & EPOLLIN) {
            comWatchPaused = false;
            HandleTimer();
            ranPass = true;
        }
        uint32_t revents = comFd >= 0 && events != 0 ? loopWaits.Events(comFd) : 0;
        if (revents != 0) {
            if (revents & EPOLLIN) {
                if (RunPassForTncInput())
                    ranPass = true;
                else
                    comWatchPaused = true;
            }
            if (revents & EPOLLOUT) {
                SendWaitingToTnc();
                ranPass = true;  // the line has room again: more may go
            }
            // The poll flags and the epoll flags are the same bits.
            ComNoticeEvents(static_cast<short>(revents & (EPOLLIN | EPOLLOUT | EPOLLHUP | EPOLLERR)));
        }
        if (ranPass) RunPassesWhileWorkWaits();
    }
}

bool SetUpLoop() {
    // The close request comes through the signalfd; the signals must be
    // blocked before any thread exists, so that every thread inherits the
    // mask and none of them takes the signal itself.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &mask, nullptr) != 0) return false;
    // A client or TCP peer that has gone must not kill the station.
    signal(SIGPIPE, SIG_IGN);
    signalFd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    wakeFd = MakeWakeEvent();
    return signalFd >= 0 && timerFd >= 0 && wakeFd >= 0 && loopWaits.Ready() &&
           loopWaits.Watch(timerFd, EPOLLIN) && loopWaits.Watch(signalFd, EPOLLIN) &&
           loopWaits.Watch(wakeFd, EPOLLIN);
}

}  // namespace

// --- Front-end hooks of shell/platform.h ------------------------------------

void ShowMessage(const char* text, MessageStyle style) {
    std::fprintf(stderr, "%s %s\n", style == MessageStyle::Error ? "ERROR !" : "WARNING !", text);
}

void FrontEndRepaint() {}

int FrontEndWindowPosition(uint16_t*, uint16_t*) { return 0; }

void PostWindowMessage(int message) {
    {
        std::lock_guard<std::mutex> hold(postMutex);
        postedMessages.push_back(message);
    }
    WakeEvent(wakeFd);
}

void PostQuitRequest() {
    {
        std::lock_guard<std::mutex> hold(postMutex);
        quitRequested = true;
    }
    WakeEvent(wakeFd);
}

void SleepMilliseconds(unsigned ms) { StationSleep(ms); }

void FrontEndTimer(bool run) {
    itimerspec period{};
    if (run) {
        period.it_interval.tv_nsec = 125 * 1000000L;
        period.it_value.tv_nsec = 125 * 1000000L;
    }
    timerfd_settime(timerFd, 0, &period, nullptr);
}

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: zorvand [--directory DIR]\n"
                 "       zorvand [--directory DIR] --set KEY=VALUE [--set KEY=VALUE ...] [--show]\n"
                 "       zorvand [--directory DIR] --show\n"
                 "Runs the ZORVAN/2 packet-radio station without a window: a KISS TNC on the\n"
                 "port ZORVAN2.PORTS names, a client on the socket ZORVAN in $XDG_RUNTIME_DIR.\n"
                 "\n"
                 "  -C, --directory DIR  work in DIR, where ZORVAN2.CFG and ZORVAN2.PORTS are\n"
                 "                       (default: the current directory)\n"
                 "  --set KEY=VALUE      change a setting in ZORVAN2.CFG and exit (no station\n"
                 "                       starts); for instance --set mycall=N0CALL-1\n"
                 "  --show               print every setting as KEY=VALUE and exit\n"
                 "  --monitor[=FILE]     write every frame heard or sent, with the time, to\n"
                 "                       standard error (or append it to FILE)\n"
                 "  -h, --help           show this text and exit\n"
                 "  -V, --version        show the version and exit\n"
                 "\n"
                 "SIGTERM and SIGINT close the station in order; SIGHUP reads ZORVAN2.PORTS\n"
                 "again and reopens the TNC. The keys are listed in zorvand(1).\n");
}

struct Options {
    std::vector<std::string> sets;  // KEY=VALUE, in the order given
    bool show = false;
};

// The operator's monitor: standard error, or the file --monitor=FILE names.
bool monitorOn = false;
std::FILE* monitorFile = nullptr;

void LogMonitor(const char* text) {
    if (monitorFile != nullptr) {
        std::fprintf(monitorFile, "%s\n", text);
        std::fflush(monitorFile);
    } else {
        std::fprintf(stderr, "zorvand: monitor %s\n", text);
    }
}

// The options; false (after a message) when they are not understood.
// Sets *exitNow for --help and --version.
bool TakeOptions(int argc, char** argv, Options* options, bool* exitNow) {
    const char* directory = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            Usage(stdout);
            *exitNow = true;
            return true;
        }
        if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
            std::printf("zorvand %s\n", ZORVAN_VERSION);
            *exitNow = true;
            return true;
        }
        if (std::strcmp(arg, "-C") == 0 || std::strcmp(arg, "--directory") == 0 ||
            std::strcmp(arg, "--set") == 0) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "zorvand: %s needs %s\n", arg,
                             arg[2] == 's' ? "KEY=VALUE" : "a directory");
                return false;
            }
            if (arg[2] == 's')
                options->sets.emplace_back(argv[++i]);
            else
                directory = argv[++i];
        } else if (std::strncmp(arg, "--directory=", 12) == 0) {
            directory = arg + 12;
        } else if (std::strncmp(arg, "--set=", 6) == 0) {
            options->sets.emplace_back(arg + 6);
        } else if (std::strcmp(arg, "--show") == 0) {
            options->show = true;
        } else if (std::strcmp(arg, "--monitor") == 0) {
            monitorOn = true;
        } else if (std::strncmp(arg, "--monitor=", 10) == 0) {
            monitorOn = true;
            // Opened before --directory takes effect: a relative name is
            // where the command was typed, as the user expects.
            if (std::strcmp(arg + 10, "-") != 0) {
                monitorFile = std::fopen(arg + 10, "ae");
                if (monitorFile == nullptr) {
                    std::fprintf(stderr, "zorvand: cannot write the monitor to %s: %s\n", arg + 10,
                                 std::strerror(errno));
                    return false;
                }
            }
        } else {
            std::fprintf(stderr, "zorvand: unknown option %s\n", arg);
            Usage(stderr);
            return false;
        }
    }
    for (const std::string& set : options->sets) {
        if (set.find('=') == std::string::npos) {
            std::fprintf(stderr, "zorvand: --set %s: KEY=VALUE is wanted\n", set.c_str());
            return false;
        }
    }
    if (directory != nullptr && chdir(directory) != 0) {
        std::fprintf(stderr, "zorvand: cannot work in %s: %s\n", directory, std::strerror(errno));
        return false;
    }
    return true;
}

// What the station is doing, said once at the start, so that a journal
// shows which file, device, callsign and socket a run used; also after a
// start that failed for want of the TNC (`started` false), to show why.
void StartupSummary(bool started) {
    char cwd[512];
    if (getcwd(cwd, sizeof cwd) == nullptr) std::snprintf(cwd, sizeof cwd, "?");
    OsNotice("ZORVAN/2 %s in %s; settings: %s", ZORVAN_VERSION, cwd, StationSettingsNote());

    const char* device = ComDeviceName();
    char defaultDevice[kDeviceSize], named[kDeviceSize];
    PortsTable defaults;
    PortsTableDefaults(&defaults);
    int port = settings.comPort >= 1 && settings.comPort <= kPortCount ? settings.comPort : 1;
    std::snprintf(defaultDevice, sizeof defaultDevice, "%s", defaults.device[port - 1]);
    PortsFileDevice(settings.comPort, named, sizeof named);
    // A port without a line of its own falls back to the serial port of its
    // number, which is rarely the TNC: say so, so that the user sees why.
    bool isDefault = std::strcmp(named, defaultDevice) == 0;
    const char* fallback = isDefault ? " (the default: ZORVAN2.PORTS names no device for it)" : "";
    bool open = ComOpenFlag() != 0 && device[0] != 0;
    if (!open)
        OsNotice("TNC: COM%u (%s%s) is not open", settings.comPort, named,
                 isDefault ? ", the default: ZORVAN2.PORTS names no device for it" : "");
    else if (std::strncmp(device, "tcp:", 4) == 0)
        OsNotice("TNC: COM%u = %s, KISS over TCP%s%s", settings.comPort, device, settings.autoKiss ? ", Auto KISS" : "",
                 fallback);
    else
        OsNotice("TNC: COM%u = %s, %u bit/s%s%s", settings.comPort, device, static_cast<unsigned>(settings.baudRate),
                 settings.autoKiss ? ", Auto KISS" : "", fallback);

    char call[16] = "none";
    if (settings.myCall.bytes[0] != ' ') {
        int length = 0;
        while (length < 6 && settings.myCall.bytes[length] != ' ') ++length;
        int ssid = (settings.myCall.bytes[6] >> 1) & 0x0F;
        if (ssid != 0)
            std::snprintf(call, sizeof call, "%.*s-%d", length, reinterpret_cast<const char*>(settings.myCall.bytes), ssid);
        else
            std::snprintf(call, sizeof call, "%.*s", length, reinterpret_cast<const char*>(settings.myCall.bytes));
    }
    static constexpr const char* kChecksums[] = {"none", "SMACK", "RMNC"};
    OsNotice("callsign %s, %u channels, %u frame buffers, checksum %s, Auto Save %s", call,
             static_cast<unsigned>(channelCount), static_cast<unsigned>(settings.frameBuffers),
             kChecksums[settings.crcMode <= 2 ? settings.crcMode : 0], settings.autoSave ? "on" : "off");

    // A start that failed has taken its socket down again: naming it would
    // send the reader looking for a station that is not there.
    char socket[256];
    if (started && ClientSocketPath(socket, sizeof socket - 4)) {
        std::string terminal = std::string(socket) + ".tty";
        struct stat st;
        if (lstat(terminal.c_str(), &st) == 0)
            OsNotice("client: socket %s, terminal %s", socket, terminal.c_str());
        else
            OsNotice("client: socket %s", socket);
    }
}

// --set and --show: ZORVAN2.CFG read as the station reads it at start (an
// unusable one set aside, values held to their limits), changed, written
// back. Every change is checked before the file is touched, so one typing
// error leaves the file as it was. Exit status as for the options.
int EditSettings(const Options& options) {
    StationLoadSettings(!options.sets.empty());
    Settings edited = settings;
    for (const std::string& set : options.sets) {
        size_t equals = set.find('=');
        std::string key = set.substr(0, equals);
        char why[160];
        if (!SettingsSetByName(edited, key.c_str(), set.c_str() + equals + 1, why, sizeof why)) {
            std::fprintf(stderr, "zorvand: %s; %s not changed\n", why, kConfigFileName);
            return 2;
        }
    }
    if (!options.sets.empty()) {
        settings = edited;
        if (!ConfigSave()) return 1;
        std::fprintf(stderr, "zorvand: %s written\n", kConfigFileName);
    }
    if (options.show) SettingsPrint(settings, stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool exitNow = false;
    Options options;
    if (!TakeOptions(argc, argv, &options, &exitNow)) return 2;
    if (exitNow) return 0;
    if (!options.sets.empty() || options.show) return EditSettings(options);
    if (!SetUpLoop()) {
        std::fprintf(stderr, "zorvand: cannot set up the event loop: %s\n", std::strerror(errno));
        return 2;
    }
    linkStatusLog = [](const char* text) { OsNotice("%s", text); };
    if (monitorOn) operatorMonitorLog = LogMonitor;
    bool started = StationStart();
    if (started || ComOpenFlag() == 0) StartupSummary(started);
    RunLoop();
    StationExit();
    return StationClosedInOrder() ? 0 : 1;
}
