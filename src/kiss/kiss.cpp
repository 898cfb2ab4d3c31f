// KISS layer state shared by both directions, the engine rebuild, the
// checksum step and the texts that name the checksum in use.
#include "kiss/kiss.h"

#include <cstdio>

#include "shell/settings.h"

#ifndef ZORVAN_VERSION
#error "the build defines ZORVAN_VERSION"
#endif

uint16_t rxState = kRxHunt;
Message* rxFrame = nullptr;
uint16_t rxCrc = 0;

uint16_t txPending = 0;
Message* txFrame = nullptr;
uint16_t txCrc = 0;
uint16_t pendingKissParam = 0;

uint8_t checksumFlag = 0;
uint8_t checksumProbe = 1;

void KissInit() {
    // The messages these pointed to lived in the pool that a rebuild gives
    // back whole; they are forgotten, not freed. rxState is kept: bytes of a
    // frame that was arriving still belong to it and end at its FEND.
    rxFrame = nullptr;
    txFrame = nullptr;
    pendingKissParam = 0;
    KissTransmitReset();
}

int KissRxBusy() { return rxState == kRxData || rxState == kRxEscape ? 1 : 0; }

uint16_t CrcUpdate(uint16_t reg, uint8_t byte) {
    switch (settings.crcMode) {
    case kCrcSmack:
        return SmackStep(reg, byte);
    case kCrcRmnc:
        return RmncStep(reg, byte);
    default:
        return reg;
    }
}

const char* ChecksumName() {
    // While negotiation runs checksumFlag is normally 0, so the name stays
    // "NONE" until the TNC has answered with a good checksummed frame or
    // the client has forced checksums on.
    if (checksumFlag != 0) {
        if (settings.crcMode == kCrcSmack) return "SMACK";
        if (settings.crcMode == kCrcRmnc) return "RMNC";
    }
    return "NONE";
}

const char* VersionBanner() {
    // The About dialog (window thread) and the V command (in a pass, maybe
    // on the client thread) may ask at the same time: one buffer a thread.
    thread_local char banner[64];
    std::snprintf(banner, sizeof banner, "%s v%s - CRC %s ", "ZORVAN/2", ZORVAN_VERSION, ChecksumName());
    return banner;
}
