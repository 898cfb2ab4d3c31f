// Start-up, close request and the client link's window messages, shared by
// the window program and zorvand.
//
// The order of the start-up matters: the settings decide which port to
// open; the TNC's chatter from before we came is dropped before anything
// listens to it; the socket exists before a client is invited; the KISS ON
// sequence starts before the engine so that the TNC is switching while the
// buffers are being built; the engine's timer comes last, when everything it
// drives is there.
#include "shell/os/station.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ax25/link_table.h"
#include "ax25/state_machine.h"
#include "ax25/transmit.h"
#include "shell/config.h"
#include "shell/display.h"
#include "shell/engine.h"
#include "shell/os/client_link.h"
#include "shell/os/front_end.h"
#include "shell/os/kiss_on.h"
#include "shell/os/os_notice.h"
#include "shell/os/serial_port.h"
#include "shell/os/v22_settings.h"
#include "shell/pass_state.h"
#include "shell/platform.h"
#include "shell/settings.h"
#include "shell/settings_keys.h"

namespace {

bool closedInOrder = false;
int comOpenFlag = 0;

// While the TNC is away the status line says so; what it said before comes
// back with the TNC, unless someone has shown another text since. These run
// on the port's retry thread.
const char* statusBeforeLoss = nullptr;

void TncLost() {
    statusBeforeLoss = StatusText();
    SetStatusText(kStatusTncLost);
    RequestRepaint();
}

void TncAvailable() {
    if (StatusText() == kStatusTncLost) SetStatusText(statusBeforeLoss);
    RequestRepaint();
}

void TncReopened() {
    // A TNC that lost its power with the adapter has forgotten KISS mode:
    // switch it on again as at start.
    if (settings.autoKiss) KissOnStart();
}

// How long an orderly stop waits for the peers to answer its DISC: a UA
// takes a round trip, a few seconds on a slow channel; a peer that is gone
// must not hold the stop up for the full retry cycle.
constexpr long kLinkEndWaitMs = 4000;

long MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Every link that is up, or on its way up, is asked to end (DISC, with the
// information it still holds sent first), and passes run until the peers
// have answered (UA or DM) or the wait is over. Otherwise the peer would go
// on polling a station that has gone, and report a link failure minutes
// later. The front end's own timer does not run while we wait here, so the
// clock is stepped as it would: one step every 125 ms.
void EndLinks() {
    if (!EngineRunning() || linksInUse == 0) return;
    int asked = linksInUse;
    {
        EngineHold hold;
        forEachActiveLink([](LinkBlock*) { disconnectLink(); });
    }
    long start = MonotonicMs(), lastStep = start;
    while (linksInUse != 0 && MonotonicMs() - start < kLinkEndWaitMs) {
        StationSleep(5);
        if (MonotonicMs() - lastStep >= 125) {
            lastStep += 125;
            TimerStep();
        } else {
            ServiceTick();
        }
    }
    if (linksInUse != 0)
        OsNotice("stopping: %d of %d links did not answer their disconnect; ending them", linksInUse, asked);
}

void Beep(unsigned hertz, unsigned ms) {
    if (StationFrontEndHooks().beep != nullptr) StationFrontEndHooks().beep(hertz, ms);
}

void Minimize(bool minimize) {
    if (settings.autoMinimize && StationFrontEndHooks().minimizeWindow != nullptr)
        StationFrontEndHooks().minimizeWindow(minimize);
}

}  // namespace

namespace {
char settingsNote[160] = "";
}  // namespace

const char* StationSettingsNote() { return settingsNote; }

int StationLoadSettings(bool setAside) {
    char why[128];
    int loaded = ConfigLoad(why, sizeof why);
    char text[600];
    std::snprintf(settingsNote, sizeof settingsNote, "%s", loaded ? "ZORVAN2.CFG read" : "no ZORVAN2.CFG, the defaults");
    if (loaded == 0 && why[0] != 0) {
        // A file we cannot read may still be somebody's only copy of their
        // settings: it goes out of the way of the next save, not under it.
        char asideName[96];
        if (setAside && ConfigSetAside(asideName, sizeof asideName))
            std::snprintf(text, sizeof text, "%s cannot be used (%s): set aside as %s, running on the defaults.",
                          kConfigFileName, why, asideName);
        else
            std::snprintf(text, sizeof text, "%s cannot be used (%s): running on the defaults.", kConfigFileName,
                          why);
        ShowMessage(text, MessageStyle::Warning);
        std::snprintf(settingsNote, sizeof settingsNote, "%s cannot be used, the defaults", kConfigFileName);
    } else if (loaded != 0) {
        if (int count = StationWarnReplacedSettings(); count != 0)
            std::snprintf(settingsNote, sizeof settingsNote, "%s read, %d value%s replaced by the default",
                          kConfigFileName, count, count == 1 ? "" : "s");
    }
    return loaded;
}

int StationWarnReplacedSettings() {
    const char* replaced = nullptr;
    int count = ConfigLoadReplaced(&replaced);
    if (count != 0) {
        char text[600];
        std::snprintf(text, sizeof text, "%s: out of range, the defaults are used for %s.", kConfigFileName,
                      replaced);
        ShowMessage(text, MessageStyle::Warning);
    }
    return count;
}

const char* UnsavedSettings() {
    if (settings.autoSave) return nullptr;
    // What the file holds, as this run took it: with the values it had out
    // of range replaced the same way, so that only real changes count.
    Settings stored = ConfigLastStored();
    char ignored[8];
    SettingsCheckLoaded(stored, ignored, sizeof ignored);
    static char names[600];
    SettingsChangedNames(stored, settings, names, sizeof names);
    return names[0] != 0 ? names : nullptr;
}

int StationStart() {
    int ok = 1;
    closedInOrder = false;
    TncLossHooks loss;
    loss.lost = TncLost;
    loss.reopened = TncReopened;
    loss.available = TncAvailable;
    SetTncLossHooks(loss);
    int loaded = StationLoadSettings();
    SetupComPort(loaded == 1);
    if (ComOpenFlag() == 0) ok = 0;
    if (StationFrontEndHooks().setCheckMarks != nullptr) StationFrontEndHooks().setCheckMarks();
    ComDrain();
    if (!CreatePipe()) {
        ShowMessage("Pipe could not be created.", MessageStyle::Error);
        PostQuitRequest();
        return 0;
    }
    if (settings.autoKiss) KissOnStart();
    StartListening();
    dottedDates = static_cast<uint8_t>(DottedDatesFromEnvironment());
    LoadV22Settings();
    if (!EngineStart()) ok = 0;
    return ok;
}

int StationCloseRequest() {
    if (closedInOrder) return 1;
    if (const char* reason = PendingDataReason()) {
        const StationFrontEnd& frontEnd = StationFrontEndHooks();
        if (frontEnd.confirmClose != nullptr) {
            char question[160];
            std::snprintf(question, sizeof question,
                          "%s\nAll pending data will be lost. Do You really want to quit ?", reason);
            if (!frontEnd.confirmClose(question)) return 0;
        } else {
            ShowMessage(reason, MessageStyle::Warning);
        }
    }
    // Only a station without a window says it: the window has its menu to
    // save with, and a message box while it closes would stand in the way.
    if (StationFrontEndHooks().confirmClose == nullptr) {
        if (const char* names = UnsavedSettings()) {
            char text[700];
            std::snprintf(text, sizeof text, "Not saved (Auto Save is off): %s.", names);
            ShowMessage(text, MessageStyle::Warning);
        }
    }
    EndLinks();
    if (settings.autoKiss) KissOff();
    StopLinkThreads();
    DisconnectPipe();
    DestroyPipe();
    EngineStop();
    closedInOrder = true;
    PostQuitRequest();
    return 1;
}

void StationHandleWindowMessage(int message) {
    // After the close the link is gone; a message still in the queue from
    // before is of no concern any more.
    if (closedInOrder) return;
    switch (message) {
        case WM_PIPE_CONNECTED:
            Beep(2000, 50);
            SetStatusText(kStatusConnected);
            RequestRepaint();
            StartClientThread();
            Minimize(true);
            break;
        case WM_PIPE_FAILED:
            ShowMessage("Pipe not available", MessageStyle::Error);
            break;
        case WM_PIPE_CLOSED:
            StopClientThread();
            Minimize(false);
            if (DisconnectPipe()) {
                Beep(500, 50);
                StartListening();
            } else {
                SetStatusText(kStatusPipeNotAvailable);
            }
            RequestRepaint();
            break;
        default:
            break;
    }
}

void StationExit() {
    StopLinkThreads();
    DisconnectPipe();
    DestroyPipe();
}

bool StationClosedInOrder() { return closedInOrder; }

void SetupComPort(bool skipDialog) {
    const StationFrontEnd& frontEnd = StationFrontEndHooks();
    uint16_t port = settings.comPort;
    uint32_t rate = settings.baudRate;
    // Without a dialog there is nobody to choose: the configured port is
    // tried as if the dialog had been confirmed.
    int answer = kDialogOk;
    if (!skipDialog && frontEnd.rs232Dialog != nullptr) answer = frontEnd.rs232Dialog(&port, &rate);
    while (answer == kDialogOk) {
        ComClose();
        OsNoticeForget();
        if (ComOpen(port, rate)) {
            comOpenFlag = 1;
            break;
        }
        // The reason went to standard error; a window's user sees a box
        // instead, and it says the device and the reason too.
        char text[600];
        if (frontEnd.rs232Dialog != nullptr && OsLastNotice()[0] != 0)
            std::snprintf(text, sizeof text, "Unable to open COM port\n%s", OsLastNotice());
        else
            std::snprintf(text, sizeof text, "Unable to open COM port");
        ShowMessage(text, MessageStyle::Error);
        comOpenFlag = 0;
        answer = frontEnd.rs232Dialog != nullptr ? frontEnd.rs232Dialog(&port, &rate) : kDialogCancel;
    }
    if (comOpenFlag == 0) PostQuitRequest();
}

int ComOpenFlag() { return comOpenFlag; }


int StationReopenTnc() {
    if (!ComReopen()) return 0;
    if (settings.autoKiss) KissOnStart();
    return 1;
}

int DottedDatesFromLocale(const char* name) {
    // language[_territory][.codeset][@modifier]; Germany is the country that
    // writes day.month.year in this program's tradition (country code 49).
    if (name == nullptr) return 0;
    const char* territory = std::strchr(name, '_');
    if (territory == nullptr) return 0;
    ++territory;
    size_t length = std::strcspn(territory, ".@");
    return length == 2 && territory[0] == 'D' && territory[1] == 'E' ? 1 : 0;
}

int DottedDatesFromEnvironment() {
    // The variable that decides how dates are written, in POSIX precedence.
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != 0) return DottedDatesFromLocale(value);
    }
    return 0;
}

void StationSleep(unsigned ms) {
    if (inPass) FlushPass();
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

bool StationUserDirectory(std::string* path) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == 0) {
            OsNotice("no home directory (HOME is not set)");
            return false;
        }
        base = std::string(home) + "/.config";
    }
    *path = base + "/zorvan";
    // The parent as a user's tools make it, the station directory private:
    // ZORVAN2.CFG holds the callsign and texts of its owner.
    mkdir(base.c_str(), 0755);
    if (mkdir(path->c_str(), 0700) != 0 && errno != EEXIST) {
        OsNotice("cannot make %s: %s", path->c_str(), std::strerror(errno));
        return false;
    }
    return true;
}
