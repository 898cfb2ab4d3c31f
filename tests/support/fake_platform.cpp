#include "tests/support/fake_platform.h"

#include <cstring>

#include "shell/display.h"
#include "shell/engine.h"
#include "shell/settings.h"

FakePlatform fake;

std::string FakePlatform::TakePipeTx() {
    std::string out;
    out.swap(pipeTx);
    return out;
}

std::vector<uint8_t> FakePlatform::TakeComTx() {
    std::vector<uint8_t> out;
    out.swap(comTx);
    return out;
}

void FakePlatform::FeedCom(const std::vector<uint8_t>& bytes) {
    comRx.insert(comRx.end(), bytes.begin(), bytes.end());
}

void FakePlatform::FeedPipe(const std::string& bytes) {
    pipeRx.insert(pipeRx.end(), bytes.begin(), bytes.end());
}

void ResetFake() {
    if (EngineRunning()) EngineStop();
    fake = FakePlatform{};
    settings = DefaultSettings();
    ResetDisplay();
    ResetClock();
}

uint16_t ComRxCount() { return static_cast<uint16_t>(fake.comRx.size() > 65535 ? 65535 : fake.comRx.size()); }

uint8_t ComReadByte() {
    if (fake.comRx.empty()) return 0;
    uint8_t b = fake.comRx.front();
    fake.comRx.pop_front();
    return b;
}

int ComWriteByte(uint8_t byte) {
    if (fake.comWriteFails) return 0;
    fake.comTx.push_back(byte);
    return 1;
}

void ComDrain() {
    while (ComRxCount() != 0) ComReadByte();
}

void ComFlush() { ++fake.comFlushes; }

bool ComOutputPending() { return fake.comOutputPending; }

void FlushPass() { ComFlush(); }

int PipeByteAvailable() { return fake.clientAttached && !fake.pipeRx.empty() ? 1 : 0; }

int PipeOutputState() {
    if (!fake.clientAttached) return kPipeNoClient;
    return fake.clientBacklogged ? kPipeOutputBacklogged : kPipeTakesOutput;
}

uint8_t PipeReadByte() {
    if (fake.pipeReadFails || fake.pipeRx.empty()) {
        fake.windowMessages.push_back(WM_PIPE_CLOSED);
        return 0;
    }
    uint8_t b = fake.pipeRx.front();
    fake.pipeRx.pop_front();
    return b;
}

int PipeWriteByte(uint8_t byte) {
    if (pipeCapture != nullptr) {
        pipeCapture->Add(reinterpret_cast<const char*>(&byte), 1);
        return 1;
    }
    fake.pipeTx.push_back(static_cast<char>(byte));
    return 1;
}

int PipeWriteString(const char* text) {
    if (pipeCapture != nullptr) {
        pipeCapture->Add(text, std::strlen(text));
        return 1;
    }
    fake.pipeTx.append(text);
    return 1;
}

int PipeState() { return fake.pipeState; }

void ShowMessage(const char* text, MessageStyle style) { fake.messages.push_back({text, style}); }

void FrontEndRepaint() { ++fake.repaints; }

int FrontEndWindowPosition(uint16_t* x, uint16_t* y) {
    if (!fake.hasWindow) return 0;
    *x = fake.windowX;
    *y = fake.windowY;
    return 1;
}

void PostWindowMessage(int message) { fake.windowMessages.push_back(message); }

void PostQuitRequest() { ++fake.quitRequests; }

void ReadSystemTime(uint8_t stamp[6]) { std::memcpy(stamp, fake.systemTime, 6); }

void SleepMilliseconds(unsigned ms) { fake.sleeps.push_back(ms); }

void FrontEndTimer(bool run) { fake.timerRunning = run; }
