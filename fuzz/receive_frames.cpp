// Arbitrary frames from the air into the pass over received frames, with the
// links in every state.
//
// Input: a setup block, then frames.
//   byte 0      settings: bit 0 digipeat, bit 1 callCheck, bits 2..3 connect
//               filter mode, bit 4 a DAMA master is heard, bits 5..7
//               maxConnects
//   byte 1      blocks held back from the pool, x 2 (memory pressure)
//   bytes 2..5  channels 1..4: bits 0..3 state, bits 4..5 peer, bits 6..7
//               own callsign (tables below)
//   bytes 6..9  channels 1..4: bits 0..2 V(A), bits 3..5 frames outstanding
//               (V(S) - V(A)), bits 6..7 messages waiting in rxQueue
//   bytes 10..13 channels 1..4: linkFlags
//   then frames, each introduced by a byte h:
//     h < 0x80: h raw bytes follow (any content);
//     h >= 0x80: a frame from the tables: byte a (bits 0..1 destination,
//       2..3 source, 4..6 number of digipeaters, bit 7 source is a DAMA
//       master), byte b (bits 0..1 command/response/version 1, bits 2..7 H
//       bits of the first six digipeaters), byte c (bits 0..1 of each pair
//       pick the digipeaters' calls), the control byte, a length byte n and
//       n bytes of PID and information.
//
// Checked after every frame: the table's invariants; a frame that is not
// addressed to us and not due to be repeated by us changes no link, raises
// no report and is not answered; a repeated frame goes out as it came except
// for our H bit. Checked at the end: once every queue is drained, every
// block of the pool is free again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ax25/frame.h"
#include "ax25/link_service.h"
#include "ax25/link_table.h"
#include "ax25/reception.h"
#include "ax25/transmit.h"
#include "buffers/buffer_pool.h"
#include "host/client_queues.h"
#include "kiss/kiss.h"
#include "shell/engine.h"
#include "shell/settings.h"
#include "tests/support/ax25_frames.h"
#include "tests/support/engine_drain.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fuzz_support.h"
#include "tests/support/message_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

using ax25_frames::Call;
using ax25_frames::PutAddress;

const Callsign kCalls[4] = {Call("MYCALL"), Call("MYCALL-1"), Call("PEER"), Call("NODE-7")};
const Callsign kDigis[4] = {Call("MYCALL"), Call("DIGI"), Call("OTHER-3"), Call("MYCALL-1")};

using fuzz_support::Input;

Bytes TableFrame(Input& in) {
    uint8_t a = in.Next(), b = in.Next(), c = in.Next();
    int hops = (a >> 4) & 0x07;
    Bytes out;
    uint8_t role = b & 0x03;
    PutAddress(out, kCalls[a & 3], role == 0 ? 0x80 : role == 2 ? 0x80 : 0);
    PutAddress(out, kCalls[(a >> 2) & 3], role == 1 ? 0x80 : role == 2 ? 0x80 : 0);
    if (a & 0x80) out.back() = static_cast<uint8_t>(out.back() & ~0x20);
    for (int i = 0; i < hops; ++i) {
        uint8_t h = (i < 6 && (b >> (2 + i)) & 1) ? 0x80 : 0;
        PutAddress(out, kDigis[(c >> (2 * (i & 3))) & 3], h);
    }
    out.back() = static_cast<uint8_t>(out.back() | 0x01);
    out.push_back(in.Next());
    int n = in.Next();
    for (int i = 0; i < n && in.More(); ++i) out.push_back(in.Next());
    return out;
}

int QueueLength(const ListHead* head) {
    int n = 0;
    for (const ListHead* p = head->next; p != head; p = p->next) ++n;
    return n;
}

int FramesOut() { return QueueLength(&kissTxQueue) + QueueLength(&sentQueue); }

int Reports() {
    int n = QueueLength(&statusQueue);
    for (int c = 1; c <= channelCount; ++c) n += QueueLength(&channelQueue[c]);
    return n;
}

// The frame queued last: on kissTxQueue, or on sentQueue when the pool was
// too low to send it.
Message* LastFrameOut(int txBefore) {
    if (QueueLength(&kissTxQueue) > txBefore) return AsMessage(kissTxQueue.prev);
    return AsMessage(sentQueue.prev);
}

void AddMessages(ListHead* queue, int n, uint8_t pid) {
    static const uint8_t text[] = "some information";
    for (int i = 0; i < n; ++i) {
        Message* m = MessageFromBytes(text, sizeof text - 1);
        if (m == nullptr) return;
        m->flags = pid;
        m->kind = 0;
        ListAppend(queue, m);
    }
}

void SetUpLinks(Input& in) {
    uint8_t stateBytes[4], seqBytes[4], flagBytes[4];
    for (uint8_t& b : stateBytes) b = in.Next();
    for (uint8_t& b : seqBytes) b = in.Next();
    for (uint8_t& b : flagBytes) b = in.Next();
    for (int i = 0; i < 4; ++i) {
        LinkBlock& l = linkTable[i];
        uint8_t state = stateBytes[i] & 0x0F;
        l.ownCall = kCalls[(stateBytes[i] >> 6) & 3];
        l.ownCall.bytes[6] &= 0x7E;
        if (state == Disconnected) continue;
        l.state = state;
        ++linksInUse;
        l.peerCall = kCalls[(stateBytes[i] >> 4) & 3];
        // Channels 2 and 4 run over a digipeater, 1 and 3 direct.
        l.path = CallsignList{};
        if (i & 1) std::memcpy(l.path.bytes, kDigis[1].bytes, 7);
        l.va = seqBytes[i] & 0x07;
        int outstanding = (seqBytes[i] >> 3) & 0x07;
        l.vs = static_cast<uint8_t>((l.va + outstanding) & 0x07);
        l.vr = static_cast<uint8_t>((seqBytes[i] * 5) & 0x07);
        l.lastNr = l.vr;
        l.burstMark = l.vs;
        l.linkFlags = flagBytes[i];
        l.savedVs = l.vs;
        l.t1Reload = 1000;
        AddMessages(&l.txQueue, outstanding + 1, 0xF0);
        l.txCount = static_cast<uint16_t>(QueueLength(&l.txQueue));
        AddMessages(&l.rxQueue, (seqBytes[i] >> 6) & 0x03, 0xF0);
        l.rxCount = static_cast<uint16_t>(QueueLength(&l.rxQueue));
    }
}

bool OursOrDue(const Bytes& frame, bool& due, int& hop) {
    Message* m = MessageFromBytes(frame.data(), frame.size());
    due = false;
    hop = -1;
    if (m == nullptr) return true;  // not even received: nothing to check
    bool decoded = decodeFrame(m);
    FreeMessage(m);
    if (!decoded) return false;
    for (int i = 0; i < pathLength(rxPath); ++i) {
        if (!(pathEntry(rxPath, i).bytes[6] & 0x80)) {
            hop = i;
            due = settings.digipeat == 1 && isMyCall(pathEntry(rxPath, i));
            return due;
        }
    }
    if (isMyCall(rxDest)) return true;
    for (int i = 0; i < channelCount; ++i) {
        if (callsEqual(linkTable[i].ownCall, rxDest)) return true;
    }
    return false;
}

void ReceiveOne(const Bytes& frame) {
    bool due = false;
    int hop = -1;
    bool ours = OursOrDue(frame, due, hop);
    uint8_t states[kLinkTableSize];
    for (int i = 0; i < channelCount; ++i) states[i] = linkTable[i].state;
    int outBefore = FramesOut();
    int txBefore = QueueLength(&kissTxQueue);
    int reportsBefore = Reports();

    Message* m = MessageFromBytes(frame.data(), frame.size());
    if (m == nullptr) return;
    ListAppend(&kissRxQueue, m);
    receiveFrames();
    Check(ListEmpty(&kissRxQueue));
    Check(linkInvariantsHold());

    if (due) {
        // Repeated unchanged but for our H bit, unless the pool was too low
        // to send it (it then went to sentQueue, still one frame).
        Check(FramesOut() == outBefore + 1);
        Bytes expected = frame;
        expected[14 + 7 * hop + 6] |= 0x80;
        Check(message_bytes::Read(LastFrameOut(txBefore)) == expected);
    }
    if (!ours) {
        Check(FramesOut() == outBefore);
        Check(Reports() == reportsBefore);
        for (int i = 0; i < channelCount; ++i) Check(states[i] == linkTable[i].state);
    }
}

int CountFree() {
    int n = 0;
    for (const ListHead* p = freeList.next; p != &freeList; p = p->next) ++n;
    return n;
}

void DrainEverything() {
    FreeQueue(&kissRxQueue);
    engine_drain::RunKissTransmitter();
    FreeQueue(&kissTxQueue);
    fake.comTx.clear();
    transmitService();
    // The transmit step may have sent new I frames of links still up.
    FreeQueue(&kissTxQueue);
    engine_drain::FreeReportQueues();
    engine_drain::FreeChannelQueues();
    engine_drain::ClearLinks();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    ResetFake();
    std::memset(static_cast<void*>(linkTable), 0, sizeof linkTable);
    txPending = 0;
    uint8_t config = in.Next();
    settings.myCall = kCalls[0];
    settings.maxChannels = 4;
    settings.digipeat = config & 0x01;
    settings.callCheck = (config >> 1) & 0x01;
    settings.connectFilterMode = (config >> 2) & 0x03;
    settings.connectFilterList = CallsignList{};
    std::memcpy(settings.connectFilterList.bytes, kCalls[2].bytes, 7);
    settings.maxConnects = static_cast<uint8_t>(config >> 5);
    Check(EngineStart() == 1);
    if (config & 0x10) {
        damaMode = 1;
        damaHoldSeconds = 255;
    }
    int held = in.Next() * 2;
    SetUpLinks(in);
    Check(linkInvariantsHold());

    ListHead hold;
    ListInit(&hold);
    for (int i = 0; i < held && freeCount > 0; ++i) ListAppend(&hold, AllocBlock());

    while (in.More()) {
        uint8_t h = in.Next();
        Bytes frame;
        if (h < 0x80) {
            for (int i = 0; i < h && in.More(); ++i) frame.push_back(in.Next());
        } else {
            frame = TableFrame(in);
        }
        ReceiveOne(frame);
        // Now and then the rest of the link layer's pass: the transmitter
        // takes frames, the transmit step moves them on.
        if (h & 0x40) {
            KissTransmit();
            transmitService();
            linkService();
        }
    }

    FreeQueue(&hold);
    DrainEverything();
    Check(linkInvariantsHold());
    Check(linksInUse == 0);
    Check(freeCount == pool.blockCount);
    Check(CountFree() == freeCount);
    return 0;
}
