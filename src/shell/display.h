// What the station's window shows: one status text and four lamps.
//
// The engine switches the lamps from inside its passes, on whichever thread
// runs the pass; the values are single words written without a lock. The
// front end reads them when it paints. RequestRepaint asks the front end to
// repaint only when the text or a lamp differs from what was last painted.
#pragma once

#include <cstdint>

// The fixed status texts. The status holds one of these or nothing.
extern const char kStatusWaiting[];         // "Waiting for client application..."
extern const char kStatusConnected[];       // "Connected to Client"
extern const char kStatusPipeNotAvailable[];  // "Pipe not available"
extern const char kStatusKissOn[];          // "Switching KISS mode on"
extern const char kStatusKissOff[];         // "Switching KISS mode off"
extern const char kStatusLoading[];         // "Loading config"
extern const char kStatusSaving[];          // "Saving config"
extern const char kStatusTncLost[];         // "TNC not available"

// Current status text, nullptr when empty.
const char* StatusText();
void SetStatusText(const char* text);

// Lamp values (0 off, non-zero on).
struct LampState {
    uint32_t xmt, rcv, con, sta;
};
LampState Lamps();

void SetXmtLamp(int on);
void SetRcvLamp(int on);
void SetConLamp(uint32_t value);
void SetStaLamp(uint32_t value);

// Repaints through the front end if the status text or a lamp changed since
// the last repaint.
void RequestRepaint();

// Forgets what was painted last and puts everything off (start of a program
// run, and tests).
void ResetDisplay();
