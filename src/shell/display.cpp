// Status text, lamps and the repaint rule of the station's window.
#include "shell/display.h"

#include <atomic>

#include "shell/platform.h"

const char kStatusWaiting[] = "Waiting for client application...";
const char kStatusConnected[] = "Connected to Client";
const char kStatusPipeNotAvailable[] = "Pipe not available";
const char kStatusKissOn[] = "Switching KISS mode on";
const char kStatusKissOff[] = "Switching KISS mode off";
const char kStatusLoading[] = "Loading config";
const char kStatusSaving[] = "Saving config";
// Shown while the TNC's device is lost and being opened again.
const char kStatusTncLost[] = "TNC not available";

namespace {

// Single words shared by the pass threads, the KISS-ON thread and the window
// thread. Relaxed atomics give the "one word, no lock" behaviour without a
// data race.
std::atomic<const char*> statusText{nullptr};
std::atomic<uint32_t> xmtLamp{0}, rcvLamp{0}, conLamp{0}, staLamp{0};

struct Painted {
    const char* text;
    uint32_t xmt, rcv, con, sta;
    bool valid;
};
Painted lastPainted{};
std::atomic_flag paintLock = ATOMIC_FLAG_INIT;

}  // namespace

const char* StatusText() { return statusText.load(std::memory_order_relaxed); }

void SetStatusText(const char* text) { statusText.store(text, std::memory_order_relaxed); }

LampState Lamps() {
    return {xmtLamp.load(std::memory_order_relaxed), rcvLamp.load(std::memory_order_relaxed),
            conLamp.load(std::memory_order_relaxed), staLamp.load(std::memory_order_relaxed)};
}

// XMT and RCV are never lit together: switching one on puts the other off in
// the same repaint. Switching one off waits for the next repaint, so a lamp
// lit for a single pass stays visible until the once-a-second repaint.
namespace {

void SwitchExclusiveLamp(std::atomic<uint32_t>& lamp, std::atomic<uint32_t>& other, int on) {
    if (on) {
        if (lamp.load(std::memory_order_relaxed)) return;
        lamp.store(1, std::memory_order_relaxed);
        other.store(0, std::memory_order_relaxed);
        RequestRepaint();
    } else {
        lamp.store(0, std::memory_order_relaxed);
    }
}

}  // namespace

void SetXmtLamp(int on) { SwitchExclusiveLamp(xmtLamp, rcvLamp, on); }

void SetRcvLamp(int on) { SwitchExclusiveLamp(rcvLamp, xmtLamp, on); }

void SetConLamp(uint32_t value) {
    if (conLamp.load(std::memory_order_relaxed) == value) return;
    conLamp.store(value, std::memory_order_relaxed);
    RequestRepaint();
}

void SetStaLamp(uint32_t value) {
    if (staLamp.load(std::memory_order_relaxed) == value) return;
    staLamp.store(value, std::memory_order_relaxed);
    RequestRepaint();
}

void RequestRepaint() {
    // Called from pass threads and the window thread; the comparison and the
    // update of the last painted state must not interleave.
    while (paintLock.test_and_set(std::memory_order_acquire)) {
    }
    LampState l = Lamps();
    const char* text = StatusText();
    bool changed = !lastPainted.valid || lastPainted.text != text || lastPainted.xmt != l.xmt ||
                   lastPainted.rcv != l.rcv || lastPainted.con != l.con || lastPainted.sta != l.sta;
    if (changed) lastPainted = {text, l.xmt, l.rcv, l.con, l.sta, true};
    paintLock.clear(std::memory_order_release);
    if (changed) FrontEndRepaint();
}

void ResetDisplay() {
    statusText.store(nullptr);
    xmtLamp.store(0);
    rcvLamp.store(0);
    conLamp.store(0);
    staLamp.store(0);
    lastPainted = {};
}
