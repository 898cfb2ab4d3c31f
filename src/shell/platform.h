// The engine's only doors to the operating system and to the front end.
//
// The engine library (buffers, kiss, ax25, host, reports and the
// platform-free shell pieces) calls nothing but these operations. The OS
// layer (shell/os) implements the serial port and the client link on POSIX;
// each front end (zorvand, zorvan) implements the front-end hooks. Unit tests
// link a fake of both instead (tests/support/fake_platform) and drive the
// engine with bytes in and bytes out.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Serial port: the TNC (shell/os/serial_port.cpp) -----------------------

// Bytes waiting in the receive queue; 0 when the query fails or no port.
uint16_t ComRxCount();
// One byte; 0 when nothing was read. Never blocks.
uint8_t ComReadByte();
// Writes one byte; returns 1 on success, 0 on failure. Bytes written inside
// a pass may be gathered and go out when the pass ends (FlushPass).
int ComWriteByte(uint8_t byte);
// Discards what the TNC has sent: reads while ComRxCount is not 0.
void ComDrain();
// True while the device has not yet taken every whole frame written to it
// (a slow line, a TNC holding off): a frame written now waits behind them.
bool ComOutputPending();
// Pushes out bytes gathered by ComWriteByte (as far as the device takes
// them now); inside a pass the pass also lets go of the port until its next
// byte operation. Writers outside a pass call it themselves, and so does a
// command that wants its bytes at the TNC before the pass ends.
void ComFlush();

// --- The end of a pass -------------------------------------------------------

// The pass on this thread ends, or is about to wait: what it gathered for
// the TNC (ComFlush) and for the client goes out, and it lets go of the
// port's and the client link's state. ServiceTick's last step; a front end's
// SleepMilliseconds calls it before a pause inside a pass.
void FlushPass();

// --- Client link: the socket and the terminal (shell/os/client_bytes.cpp) --
//
// The Pipe names come from the station's first home, where the client spoke
// to it through a named pipe. The link is a Unix socket and a pseudo-terminal
// now; the operations kept their names because the host side and every
// client-facing text ("Pipe not available", WM_PIPE_*) speak of the pipe, and
// one name for one thing across the tree is worth more than the newer word.

// 1 when the client thread runs and the unread count is not zero.
int PipeByteAvailable();
// Reads one byte and lowers the unread count; on a failed read posts
// WM_PIPE_CLOSED and returns 0 without changing the count.
uint8_t PipeReadByte();
// Write one byte / a zero-terminated text; the result code of the write
// (1 written, 0 failed). Callers inside the engine do not act on it.
int PipeWriteByte(uint8_t byte);
int PipeWriteString(const char* text);

// While set on a thread, what that thread writes with PipeWriteByte and
// PipeWriteString goes into this text instead of to the client (cut at its
// size, always zero-terminated): the operator's monitor
// (reports/operator_monitor.h) writes its lines with the very writers of the
// client's monitor. Both implementations of the two writers look at it first.
struct PipeCapture {
    char text[1024] = "";
    size_t used = 0;
    void Add(const char* bytes, size_t length);
};
extern thread_local PipeCapture* pipeCapture;

// Whether the client takes output now: none attached (or its thread not yet
// running); attached and reading; attached but more than half of what the
// link holds for it still waits (it has stopped reading for a while).
// Terminal mode writes what waits for the client only to one that reads;
// otherwise it stays queued, as in host mode until G.
enum PipeOutputValue : int {
    kPipeNoClient = 0,
    kPipeTakesOutput = 1,
    kPipeOutputBacklogged = 2,
};
int PipeOutputState();

// Pipe states, as PipeState returns them.
enum PipeStateValue : int {
    kPipeDisconnected = 1,
    kPipeListening = 2,
    kPipeConnected = 3,
    kPipeClosing = 4,
};
// Refreshes the unread count and returns the state of the client link.
int PipeState();

// --- Front-end hooks (each front end implements them) ----------------------

enum class MessageStyle { Error, Warning };

// A message for the user of the station. The window program shows a modal
// box titled "ERROR !" or "WARNING !"; the headless station writes one line
// to standard error.
void ShowMessage(const char* text, MessageStyle style);

// Asks the front end to repaint the window now (on its own thread). Called
// only by RequestRepaint (shell/display.h) when something visible changed.
void FrontEndRepaint();

// Stores the frame window's current position; returns 0 when there is none.
int FrontEndWindowPosition(uint16_t* x, uint16_t* y);

// Window messages posted by the threads of the client link.
enum WindowMessage : int {
    WM_PIPE_CONNECTED = 0x1000,
    WM_PIPE_FAILED = 0x1001,
    WM_PIPE_CLOSED = 0x1002,
};
// Queues a window message for the front end's thread.
void PostWindowMessage(int message);
// Asks the front end's message loop to end.
void PostQuitRequest();

// The local date and time: second, minute, hour, day, month, year modulo 100.
void ReadSystemTime(uint8_t stamp[6]);

// Sleeps the calling thread (used by the one host command that pauses).
void SleepMilliseconds(unsigned ms);

// Starts or stops the front end's 125 ms engine timer (TimerStep on each
// tick). EngineStart starts it, EngineStop stops it.
void FrontEndTimer(bool run);
