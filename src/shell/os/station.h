// The station's start-up, close request and client-link messages.
//
// Both front ends -- the window program zorvan and the headless zorvand --
// drive the station through these few calls, on one thread of their own
// (the "front end's thread": the window thread, or zorvand's event loop):
//
//   SetStationFrontEnd(hooks);        // front_end.h, optional
//   StationStart();                   // as the window is created
//   ... run the loop: TimerStep() every 125 ms while FrontEndTimer(true),
//       StationHandleWindowMessage(m) for each PostWindowMessage(m),
//       StationCloseRequest() when the user (or SIGTERM) asks to close,
//       leave the loop on PostQuitRequest() ...
//   StationExit();                    // after the loop, before returning
//
// The serial port (serial_port.h), the KISS ON/OFF switching (kiss_on.h) and
// the client link (client_link.h) are the pieces these calls put together;
// the window program's menu calls SetupComPort, KissOnStart and KissOff
// directly.
#pragma once

#include <string>

// Start-up, in this order: load ZORVAN2.CFG; open the serial port (with the
// RS232 dialog when no configuration was loaded); set the menu's check marks;
// discard what the TNC has sent so far; create the client socket; send the
// KISS ON sequence when autoKiss is set; listen for a client; take
// dottedDates from the locale; start the engine.
//
// When the serial port cannot be opened and the user cancels, a quit request
// is posted and the remaining steps still run: the loop ends when it takes
// the request. When the socket cannot be created, "Pipe could not be
// created." is shown, a quit request is posted and the start-up ends there.
// Returns 1 when every step succeeded, 0 when a quit request was posted.
int StationStart();

// The first step of the start-up: ZORVAN2.CFG into `settings`. A file that
// is there but cannot be used is named with the reason and set aside (unless
// `setAside` is false: a look that changes nothing); the values of a file it
// read are held to their limits, and those replaced are named. Returns 1
// when a file was read.
int StationLoadSettings(bool setAside = true);
// After a ConfigLoad: the values it replaced for being out of range, named
// in a warning; returns how many (0: none, and nothing said).
int StationWarnReplacedSettings();
// What StationLoadSettings found, for the start-up summary: "ZORVAN2.CFG
// read", "no ZORVAN2.CFG, the defaults", ...
const char* StationSettingsNote();

// The names of the settings changed since ZORVAN2.CFG was last read or
// written that no save will keep (Auto Save off), or nullptr. The text is
// valid until the next call.
const char* UnsavedSettings();

// The close request. If PendingDataReason names something, the front end is
// asked (or, without a window, warned) first; a refusal returns 0 and
// everything keeps running. Otherwise: KissOff when autoKiss is set, stop
// the client and connect threads, disconnect the client, remove the socket,
// EngineStop (which saves ZORVAN2.CFG when autoSave is set), post the quit
// request; returns 1.
int StationCloseRequest();

// Handles WM_PIPE_CONNECTED, WM_PIPE_FAILED and WM_PIPE_CLOSED (platform.h)
// on the front end's thread; any other value is ignored.
void StationHandleWindowMessage(int message);

// Chooses and opens the serial port: tries the configured port (or, unless
// `skipDialog`, first asks with the RS232 dialog); on failure shows "Unable
// to open COM port" and asks again. When no port is open in the end the
// front end is asked to quit.
void SetupComPort(bool skipDialog);

// 1 after SetupComPort opened the port, 0 after it failed.
int ComOpenFlag();

// zorvand's SIGHUP: ComReopen, and with autoKiss the KISS ON sequence once
// the port is open. Returns what ComReopen returned.
int StationReopenTnc();

// After the front end's loop has ended: stops client-link threads that an
// orderly close has not stopped (a start-up that failed) and removes the
// socket file. Nothing else: a station that did not close in order saves
// nothing.
void StationExit();

// True once StationCloseRequest has gone through. zorvand's exit status is 0
// then and 1 otherwise.
bool StationClosedInOrder();

// Why closing (or rebuilding the engine) now would lose something, or
// nullptr. In order: a client attached; a monitor frame half delivered or
// reports not yet fetched; per channel 1..channelCount an active link or
// information not yet fetched. The channel texts live in one buffer that is
// valid until the next call.
const char* PendingDataReason();

// dottedDates from a locale name such as "de_DE.UTF-8": 1 when its territory
// is Germany (DE), else 0. DottedDatesFromEnvironment applies it to the
// locale that governs dates: LC_ALL, else LC_TIME, else LANG.
int DottedDatesFromLocale(const char* localeName);
int DottedDatesFromEnvironment();

// What a front end's SleepMilliseconds should do: inside a pass the bytes
// gathered for the TNC and the client go out before the pause (FlushPass) (the one host command that
// pauses does so to let the TNC answer what it was just sent), then the
// calling thread sleeps.
void StationSleep(unsigned milliseconds);

// The station directory of the user unit zorvand.service:
// $XDG_CONFIG_HOME/zorvan, or ~/.config/zorvan. Made (mode 0700) when it is
// missing. False, after a line on standard error, when there is no home or
// it cannot be made.
bool StationUserDirectory(std::string* path);
