// The KISS transmitter: frames of kissTxQueue to bytes for the TNC, the
// KISS parameter frames and the exit frame.
//
// One piece of work per pass: a pending parameter frame, or handing the
// frame written in the previous pass on to sentQueue, or writing the next
// frame whole (an I frame only once the device has taken what went before,
// see HoldIFrame). A data frame therefore leaves at most every second pass,
// and a parameter frame takes a pass of its own before the next data frame.
//
// Ownership: the transmitter takes the first frame off kissTxQueue and owns
// it (as txFrame) until the next pass appends it to sentQueue. Its read
// position is left as it came, so the monitor sees the frame unchanged.
#include <cstdint>

#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "ax25/round_trip.h"
#include "ax25/timers.h"
#include "buffers/buffer_pool.h"
#include "kiss/kiss.h"
#include "shell/display.h"
#include "shell/pass_state.h"
#include "shell/platform.h"
#include "shell/settings.h"

namespace {

// The parameter frame: FEND, command number, value, FEND. The TNC takes
// parameters unchecksummed whatever the mode, so none is added.
void SendParameter() {
    uint16_t command = pendingKissParam;
    pendingKissParam = 0;
    uint8_t value;
    switch (command) {
    case kParamTxDelay:
        value = settings.txDelay;
        break;
    case kParamPersistence:
        value = settings.persistence;
        break;
    case kParamSlotTime:
        value = settings.slotTime;
        break;
    case kParamFullDuplex:
        value = settings.fullDuplex;
        break;
    default:
        return;  // no such parameter: nothing the TNC could make sense of
    }
    ComWriteByte(kFend);
    ComWriteByte(static_cast<uint8_t>(command));
    KissSendEscaped(value);
    ComWriteByte(kFend);
}

// The command byte of the next data frame: the probe carries the checksum
// bit once, after the TNC has been heard; otherwise the bit in use, which
// while negotiation runs follows the last command byte heard.
uint8_t NextCommandByte() {
    if (!ChecksumConfigured()) return 0x00;
    if (checksumProbe == 2) {
        checksumProbe = 3;
        return ChecksumBit();
    }
    return checksumFlag;
}

void SendFrame(Message* frame) {
    if (ChecksumConfigured()) txCrc = ChecksumStart();
    ComWriteByte(kFend);
    uint8_t command = NextCommandByte();
    if (ChecksumConfigured()) txCrc = CrcUpdate(txCrc, command);
    KissSendEscaped(command);

    ReadPosition start = SaveReadPosition(frame);
    while (frame->readCount < frame->length) {
        uint8_t b = GetByte(frame);
        if (ChecksumConfigured()) txCrc = CrcUpdate(txCrc, b);
        KissSendEscaped(b);
    }
    RestoreReadPosition(frame, start);

    if (command != 0) {
        uint8_t low = static_cast<uint8_t>(txCrc & 0xFF);
        uint8_t high = static_cast<uint8_t>(txCrc >> 8);
        if (settings.crcMode == kCrcSmack) {
            KissSendEscaped(low);
            KissSendEscaped(high);
        } else {
            KissSendEscaped(high);
            KissSendEscaped(low);
        }
    }
    ComWriteByte(kFend);
}

// An I frame waits in kissTxQueue while the line has not taken the frames
// written before it: there an answer queued meanwhile still goes ahead of
// it (queueFrame), in the device's queue it could not. Other frames go on
// as they come. The wait is bounded: longer than a frame takes on a 1200
// baud line (273 bytes, 2.3 s) or behind a TNC that holds off while its
// buffer drains at 1200 bit/s; a line that takes nothing for longer counts
// as stalled, and until it has caught up frames go to the device's queue as
// they come, which drops them whole when full and says so, and the link's
// timers run as they would.
constexpr uint16_t kHoldLimit = 500;  // 5 s
bool holding = false;                 // the I frame first in kissTxQueue waits
uint16_t holdSince = 0;
bool lineStalled = false;

bool HoldIFrame(const Message* next) {
    if (!ComOutputPending()) {
        holding = lineStalled = false;
        return false;
    }
    if (lineStalled || next->link == nullptr || (next->flags & ax25::kMarkSOrUBit)) return false;
    if (!holding) {
        holding = true;
        holdSince = linkTime();
        return true;
    }
    if (static_cast<uint16_t>(linkTime() - holdSince) < kHoldLimit) return true;
    holding = false;
    lineStalled = true;
    return false;
}

}  // namespace

void KissTransmitReset() { holding = lineStalled = false; }

void KissSendEscaped(uint8_t byte) {
    if (byte == kFend) {
        ComWriteByte(kFesc);
        ComWriteByte(kTfend);
    } else if (byte == kFesc) {
        ComWriteByte(kFesc);
        ComWriteByte(kTfesc);
    } else {
        ComWriteByte(byte);
    }
}

void KissTransmit() {
    if (pendingKissParam != 0) {
        SendParameter();
        return;
    }
    if (txFrame != nullptr) {
        ListAppend(&sentQueue, txFrame);
        txFrame = nullptr;
        txPending = ListEmpty(&kissTxQueue) ? 0 : 1;
        return;
    }
    // A stalled line that has caught up since is held to again.
    if (lineStalled && !ComOutputPending()) lineStalled = false;
    // The link layer may set txPending after the queue has drained (its
    // deferred start), and a rebuild empties the queue without clearing it.
    if (txPending != 0 && ListEmpty(&kissTxQueue)) txPending = 0;
    SetXmtLamp(txPending != 0);
    if (txPending == 0) return;

    if (HoldIFrame(AsMessage(kissTxQueue.next))) return;
    txFrame = AsMessage(ListUnlink(kissTxQueue.next));
    SendFrame(txFrame);
    // Retransmission timing starts when the frame has really gone to the
    // TNC, not when the link layer queued it, and counts once it has left
    // the air.
    bool startsT1 = (txFrame->flags & ax25::kMarkStartT1Bit) != 0;
    linkFrameOnAir(txFrame->link, txFrame->length, startsT1);
    if (startsT1 && txFrame->link != nullptr) linkFrameSent(txFrame->link);
}

void KissExit() {
    if (ChecksumConfigured()) {
        checksumFlag = 0;
        checksumProbe = 1;
    }
    // What the TNC said before is of no interest, nor is its answer to
    // leaving KISS mode (a prompt or a banner in its own command language).
    ComDrain();
    ComWriteByte(kFend);
    ComWriteByte(kKissExitCommand);
    ComWriteByte(kFend);
    // Outside a pass nobody else pushes the gathered bytes out; inside one,
    // ServiceTick does at its end.
    if (!inPass) ComFlush();
    ComDrain();
}
