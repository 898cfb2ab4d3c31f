// A fake serial port, client link and front end for unit tests.
//
// Tests put bytes "from the TNC" and "from the client" in, run passes, and
// compare what the engine wrote to either side, byte for byte.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "shell/platform.h"

struct FakePlatform {
    // Serial port.
    std::deque<uint8_t> comRx;     // bytes the TNC has sent, not yet read
    std::vector<uint8_t> comTx;    // bytes written to the TNC
    int comFlushes = 0;
    bool comWriteFails = false;
    bool comOutputPending = false; // the device has not taken what was written

    // Client link.
    bool clientAttached = true;    // the client thread runs
    std::deque<uint8_t> pipeRx;    // bytes the client has sent, not yet read
    std::string pipeTx;            // bytes written to the client
    int pipeState = kPipeConnected;
    bool pipeReadFails = false;
    bool clientBacklogged = false; // attached, but not reading what it was sent

    // Front end.
    struct Shown {
        std::string text;
        MessageStyle style;
    };
    std::vector<Shown> messages;
    std::vector<int> windowMessages;
    int quitRequests = 0;
    int repaints = 0;
    bool timerRunning = false;
    bool hasWindow = true;
    uint16_t windowX = 100, windowY = 200;
    uint8_t systemTime[6] = {0, 0, 12, 22, 12, 26};  // 12:00:00, 22 Dec 2026
    std::vector<unsigned> sleeps;

    // Bytes for the client as a string / TNC bytes, taken out.
    std::string TakePipeTx();
    std::vector<uint8_t> TakeComTx();
    void FeedCom(const std::vector<uint8_t>& bytes);
    void FeedPipe(const std::string& bytes);
};

extern FakePlatform fake;

// Stops the engine if it runs, then resets the fake, the settings record,
// the display and the clock. Tests change settings, then call EngineStart.
void ResetFake();
