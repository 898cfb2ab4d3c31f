// KISS framing and checksums: the engine's only path to the TNC.
//
// Every frame travels on KISS port 0, optionally protected by the SMACK or
// RMNC checksum (checksum.h) chosen in settings.crcMode. A configured
// checksum is not taken for granted: the receiver listens first, the
// transmitter then sends one checksummed probe, and checksums are used only
// after the TNC has answered with a good checksummed frame.
//
// Both directions run inside ServiceTick: KissTransmit, then KissReceive,
// between the link layer's transmit step and its frame reception.
//   kiss_receive.cpp   bytes from the serial port -> frames on kissRxQueue
//   kiss_transmit.cpp  kissTxQueue -> bytes, parameter frames, exit frame
//   kiss.cpp           shared state, negotiation reset, banner, CrcUpdate
#pragma once

#include <cstdint>

#include "buffers/buffer_pool.h"
#include "kiss/checksum.h"
#include "shell/settings.h"

// KISS special bytes.
constexpr uint8_t kFend = 0xC0;   // frame delimiter
constexpr uint8_t kFesc = 0xDB;   // escape
constexpr uint8_t kTfend = 0xDC;  // after FESC: stands for FEND
constexpr uint8_t kTfesc = 0xDD;  // after FESC: stands for FESC

// Command byte of the exit frame that takes the TNC out of KISS mode.
constexpr uint8_t kKissExitCommand = 0xFF;

// A received frame may hold this many stored bytes (checksum included); the
// next byte abandons it.
constexpr uint16_t kMaxKissFrame = 328;

// Receiver states (rxState).
constexpr uint16_t kRxHunt = 0;     // waiting for FEND
constexpr uint16_t kRxCommand = 1;  // after FEND, expecting the command byte
constexpr uint16_t kRxData = 2;
constexpr uint16_t kRxEscape = 3;   // after FESC

// KISS parameter commands (pendingKissParam); 0 is none.
constexpr uint16_t kParamTxDelay = 1;
constexpr uint16_t kParamPersistence = 2;
constexpr uint16_t kParamSlotTime = 3;
constexpr uint16_t kParamFullDuplex = 5;

// settings.crcMode names a checksum (any other value counts as none).
inline bool ChecksumConfigured() { return settings.crcMode == kCrcSmack || settings.crcMode == kCrcRmnc; }
// The configured checksum's command-byte bit, register start and the
// register value a good received frame leaves.
inline uint8_t ChecksumBit() { return settings.crcMode == kCrcSmack ? kSmackBit : kRmncBit; }
inline uint16_t ChecksumStart() { return settings.crcMode == kCrcSmack ? kSmackStart : kRmncStart; }
inline uint16_t ChecksumGood() { return settings.crcMode == kCrcSmack ? kSmackGood : kRmncGood; }

// --- Receiver -------------------------------------------------------------
extern uint16_t rxState;
// The frame being received; owned by the receiver until it is appended to
// kissRxQueue. Only ever set while rxState is Data or Escape.
extern Message* rxFrame;
extern uint16_t rxCrc;

// --- Transmitter ----------------------------------------------------------
// There is work for the transmitter (set by the link layer, recomputed by
// the transmitter after each frame).
extern uint16_t txPending;
// The frame written in the previous pass; owned by the transmitter until
// the next pass hands it on to sentQueue.
extern Message* txFrame;
extern uint16_t txCrc;
// KISS parameter command for the next pass: 0 none, 1, 2, 3 or 5.
extern uint16_t pendingKissParam;

// --- Checksum negotiation -------------------------------------------------
// The checksum bit in use (0, 0x80 SMACK, 0x20 RMNC) and the probe state
// (0 finished, 1 listening, 2 probe next, 3..5 probe sent, counting).
extern uint8_t checksumFlag;
extern uint8_t checksumProbe;

// Engine (re)build: no frame in reception or transmission, no pending
// parameter. The old pool is gone, so nothing is freed. The receiver state
// and txPending are left as they were.
void KissInit();

// Reads every byte waiting on the serial port now and decodes it; each good
// frame is appended to kissRxQueue (rewound), which then owns it.
void KissReceive();

// One step of the transmitter: a parameter frame, or handing the previous
// frame on to sentQueue, or writing the next frame of kissTxQueue. An I
// frame waits while the line has not taken what was written before it (up
// to 5 s; a line that takes nothing longer counts as stalled until it has
// caught up, and frames go to it as they come).
void KissTransmit();
// Forgets an I frame's wait for the line (KissInit).
void KissTransmitReset();

// Writes one byte of frame content, escaping FEND and FESC.
void KissSendEscaped(uint8_t byte);

// True while the receiver is inside a frame (the link layer holds its
// timers meanwhile).
int KissRxBusy();

// Sends the exit frame (FEND 0xFF FEND) with the port drained before and
// after, and restarts checksum negotiation. Safe outside a pass.
void KissExit();

// "ZORVAN/2 v<version> - CRC <checksum> " (trailing blank included).
const char* VersionBanner();
// "SMACK" or "RMNC" once that checksum is in use, "NONE" otherwise.
const char* ChecksumName();

// One step of the configured checksum (settings.crcMode) over one byte.
uint16_t CrcUpdate(uint16_t reg, uint8_t byte);
