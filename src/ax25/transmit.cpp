// Transmission: I-frame bursts, the hand-over of frames to the KISS
// transmitter and unproto frames. The per-link service that hands received
// information to the client is in link_service.cpp.
#include "ax25/transmit.h"

#include "ax25/dama.h"
#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "ax25/round_trip.h"
#include "ax25/sequence.h"
#include "ax25/state_machine.h"
#include "buffers/buffer_pool.h"
#include "kiss/kiss.h"
#include "reports/status_messages.h"
#include "shell/settings.h"

using namespace ax25;

namespace {

// Modulo 8 allows seven frames outstanding. Modulo 128 would allow 127,
// but a receiver holding frames after a gap (SREJ) can tell new from old
// only while the window is at most half the modulus.
int maxOutstanding(const LinkBlock& l) { return l.extended ? kMaxWindow128 : 7; }

// New I frames go out only where no poll waits for its answer and the peer
// is not busy.
bool maySendNewFrames(uint8_t state) {
    return state == InfoTransfer || state == RejSent || state == LocalBusy || state == RejSentLocalBusy;
}

Message* nextInQueue(const ListHead* queue, Message* m) {
    return m->next == queue ? nullptr : AsMessage(m->next);
}

int outstanding(const LinkBlock& l) { return (l.vs - l.va) & seqMask(l); }

// Modulo 8 the client's O setting; modulo 128 ours beside it, no more than
// the peer takes.
int sendWindow(const LinkBlock& l) {
    int window = l.maxFrame;
    if (l.extended) window = v22Options.window < l.peerWindow ? v22Options.window : l.peerWindow;
    return window < maxOutstanding(l) ? window : maxOutstanding(l);
}

// How many new I frames the link may send now (0 or the room in its window;
// sendIFrames stops at the end of the queue). The window is topped up as soon as
// acknowledgements make room, so that the line never waits for a whole
// burst to be acknowledged, and information the client queues just after
// a frame went out joins it in the same window. In single-frame recovery
// only the next unacknowledged frame, and only once the previous one is
// acknowledged.
int framesToSend(const LinkBlock& l) {
    if (!maySendNewFrames(l.state)) return 0;
    int out = outstanding(l);
    if (l.linkFlags & LinkFlag::Recovery) return out == 0 && l.txCount != 0 ? 1 : 0;
    int window = sendWindow(l);
    int room = window - out;
    int unambiguous = lateCopyRoom(l);
    if (unambiguous < room) room = unambiguous;
    return l.txCount > out && room > 0 ? room : 0;
}

// One link's turn in the transmit step.
void transmitLink(LinkBlock* l) {
    if (!maySendNewFrames(l->state)) return;
    // The master has polled since the last pass: what was queued unpolled
    // has been given its chance, the next poll starts a new round.
    if (damaPollFlag) l->linkFlags &= static_cast<uint8_t>(~(LinkFlag::QueuedUnpolled | LinkFlag::DamaPolled));
    int n = framesToSend(*l);
    if (n == 0) return;
    if (l->linkFlags & LinkFlag::Recovery) {
        // Single-frame recovery: the next unacknowledged frame alone, then
        // back to where numbering had got to.
        sendIFrames(1);
        l->vs = l->savedVs;
    } else {
        sendIFrames(n);
    }
}


// Where the control field starts: behind the address with the end bit.
int controlAt(Message* m) {
    int at = kCallBytes - 1;
    while (at < m->length && !(*MessageByte(m, at) & kExtensionBit)) at += kCallBytes;
    return at + 1;
}

// A response of ours without information of its own (S or U): it answers
// what the peer sent, and need not wait behind I frames queued before it.
// Commands keep their place: a poll or a DISC must follow the frames before
// it.
bool isAnswer(Message* m) {
    if (!(m->flags & kMarkSOrUBit) || m->length <= 2 * kCallBytes) return false;
    return !(*MessageByte(m, kCallBytes - 1) & kCBit) && (*MessageByte(m, 2 * kCallBytes - 1) & kCBit);
}

// Both frames go to the same station from the same call (the C bits and
// the reserved bits aside).
bool sameAddresses(Message* a, Message* b) {
    for (int i = 0; i < 2 * kCallBytes; ++i) {
        uint8_t mask = i % kCallBytes == kCallBytes - 1 ? kSsidMask : 0xFF;
        if ((*MessageByte(a, i) ^ *MessageByte(b, i)) & mask) return false;
    }
    return true;
}

// An S answer went ahead of the frames behind it: those of its link that
// carry N(R) (I frames, polls) were numbered before it and would tell the
// peer an older N(R) than the one it has just had. They go out with V(R)
// instead, which is what a frame built now would carry.
void renumberBehind(Message* answer) {
    LinkBlock* l = answer->link;
    for (ListHead* p = answer->next; p != &kissTxQueue; p = p->next) {
        Message* m = AsMessage(p);
        if (m->link != l || !sameAddresses(m, answer)) continue;
        int at = controlAt(m);
        if (at >= m->length) continue;
        uint8_t* control = MessageByte(m, at);
        if ((*control & 0x03) == 0x03) continue;  // U frames carry none
        if (l->extended) {
            if (at + 1 >= m->length) continue;
            uint8_t* second = MessageByte(m, at + 1);
            *second = static_cast<uint8_t>(l->vr << 1 | (*second & 0x01));
        } else {
            *control = static_cast<uint8_t>((l->vr & 7) << 5 | (*control & 0x1F));
        }
    }
    l->lastNr = l->vr;
    l->recent.ackSentTotal = l->recent.takenTotal;
}

// A UA or DM went ahead of the frames behind it: it ends the link's
// numbering (the answer to a SABM, a DISC) or says there is none. Its I and
// S frames still queued belong to that numbering; sent after it, a peer
// that has just started a new one would take old information for new.
void dropNumberedBehind(Message* answer) {
    for (ListHead* p = answer->next; p != &kissTxQueue;) {
        Message* m = AsMessage(p);
        p = p->next;
        if (m->link != answer->link || !sameAddresses(m, answer)) continue;
        int at = controlAt(m);
        if (at >= m->length || (*MessageByte(m, at) & 0x03) == 0x03) continue;
        ListUnlink(m);
        FreeMessage(m);
    }
}

// Puts a frame on kissTxQueue: at the end, or an answer behind the answers
// already queued and ahead of every other frame not yet handed to the TNC
// (what the TNC has is sent in its order). Frames keep their order among
// themselves either way.
void enqueueForTnc(Message* frame) {
    bool answer = isAnswer(frame);
    ListHead* place = kissTxQueue.prev;
    if (answer) {
        place = &kissTxQueue;
        while (place->next != &kissTxQueue && isAnswer(AsMessage(place->next))) place = place->next;
    }
    ListInsertAfter(place, frame);
    if (!answer || frame->next == &kissTxQueue || frame->link == nullptr) return;
    int at = controlAt(frame);
    if (at >= frame->length) return;
    uint8_t control = *MessageByte(frame, at);
    if ((control & 0x03) == 0x01) {
        renumberBehind(frame);
    } else {
        uint8_t u = static_cast<uint8_t>(control & ~kPollFinal);
        if (u == kControlUa || u == kControlDm) dropNumberedBehind(frame);
    }
}

}  // namespace

void transmitService() {
    forEachActiveLink(transmitLink);
    if (damaMode) damaAfterTransmitStep();
    // Sent frames go on to the monitor only while the pool can spare them.
    while (Message* m = FirstMessageOf(&sentQueue)) {
        ListUnlink(m);
        if (freeCount > kReserveMonitor) {
            ListAppend(&monitorQueue, m);
        } else {
            FreeMessage(m);
        }
    }
}

void queueFrame(Message* frame) {
    if (frame == nullptr) return;
    // The last blocks are kept for reception and the client: a frame that
    // would eat into them never goes on the air (nor into the monitor).
    if (freeCount <= kReserveTransmit) {
        // A frame that was to start T1 counts as lost on the air: T1 runs
        // as if it had been sent, and its expiry repeats it once blocks are
        // back. Otherwise the link would wait for an answer to a frame
        // nobody heard, with no timer left to end the wait.
        if ((frame->flags & kMarkStartT1Bit) != 0 && frame->link != nullptr) linkFrameSent(frame->link);
        ListAppend(&sentQueue, frame);
        return;
    }
    Rewind(frame);
    enqueueForTnc(frame);
    // A DAMA master decides when we may send: hold the queue until it polls.
    if (!damaMode || damaPollFlag) {
        startKissTransmitter();
    } else {
        txDeferred = 1;
    }
}

void sendUnproto(Message* m, const Callsign& source, const Callsign& destination,
                 const CallsignList& path) {
    copyCall(source, txSource);
    copyCall(destination, txDest);
    copyPath(path, txPath);
    txVersion2 = 1;
    txCommand = kCommand;
    txPollFinal = settings.uiPoll ? kPollFinal : 0;
    txControl = kControlUi;
    Message* frame = buildFrame(kMarkNone);
    if (frame == nullptr) return;
    // Unproto frames belong to no link: nothing to time once sent.
    frame->link = nullptr;
    PutByte(frame, m->flags);
    ReadPosition saved = SaveReadPosition(m);
    while (m->readCount < m->length) PutByte(frame, GetByte(m));
    RestoreReadPosition(m, saved);
    queueFrame(frame);
}

void sendIFrames(int n) {
    LinkBlock* l = currentLink;
    // The first unsent message: behind the ones sent and not acknowledged.
    int out = outstanding(*l);
    if (l->txCount <= out || n <= 0) return;
    if (n > maxOutstanding(*l) - out) n = maxOutstanding(*l) - out;
    Message* m = FirstMessageOf(&l->txQueue);
    for (int skip = 0; m != nullptr && skip < out; ++skip) m = nextInQueue(&l->txQueue, m);
    int unsent = l->txCount - out;
    for (int i = 0; m != nullptr && i < unsent && i < n; ++i) {
        loadLinkHeader();
        txVersion2 = 1;
        txCommand = kCommand;
        txPollFinal = 0;
        setTxInformation(l->vr, l->vs);
        // Only the last frame of the burst starts T1: the peer acknowledges
        // a burst as a whole, so timing each frame would only fire early.
        bool last = i == n - 1 || i == unsent - 1;
        Message* frame = buildFrame(last ? kMarkStartT1 : kMarkNone);
        // The pool is exhausted (the reserves keep that from happening):
        // number nothing that was not sent.
        if (frame == nullptr) return;
        l->lastNr = l->vr;
        l->recent.ackSentTotal = l->recent.takenTotal;
        uint8_t slot = l->vs & 7;
        l->recent.sentAt[slot] = linkTime();
        // Frames go out again from V(A) on: one never sent before is the
        // one numbered next after all the others.
        bool firstTime = l->vs == l->recent.nextNew;
        if (firstTime) {
            l->recent.firstSentAt[slot] = linkTime();
            l->recent.nextNew = static_cast<uint8_t>((l->vs + 1) & seqMask(*l));
        }
        l->vs = static_cast<uint8_t>((l->vs + 1) & seqMask(*l));
        if (last) {
            if (out == 0) {
                if (l->rttCount == 0) l->burstMark = l->vs;
            } else if (burstStillForming(*l)) {
                // The frames out were handed over a moment ago, as the client's
                // messages came in one by one: they and this one make one
                // burst, which the peer answers only once it has heard it all.
                l->burstMark = l->vs;
            } else {
                // Frames added to a window that others still occupy: an
                // acknowledgement cannot tell in time which of them it
                // answers, so the measurement running now gives no sample.
                // The next acknowledgement ends it, and a burst sent into an
                // empty window is timed again.
                l->burstMark = l->vs;
                l->linkFlags |= LinkFlag::T1Expired;
            }
        }
        PutByte(frame, m->flags);
        if (copyInfo(m, frame, maxInfoOf(*l))) {
            ++l->txCount;
            ++unsent;
        }
        noteQueuedIFrame(l->recent, slot, firstTime, frame->length);
        queueFrame(frame);
        if (!damaPollFlag) l->linkFlags |= LinkFlag::QueuedUnpolled;
        // The I frame carries N(R): no separate acknowledgement is needed,
        // and a link that sends is not idle.
        cancelDelayedAck();
        stopT3();
        m = nextInQueue(&l->txQueue, m);
    }
}

bool copyInfo(Message* m, Message* frame, int limit) {
    ReadPosition saved = SaveReadPosition(m);
    int n = 0;
    while (m->readCount < m->length && n < limit) {
        PutByte(frame, GetByte(m));
        ++n;
    }
    if (m->readCount >= m->length) {
        RestoreReadPosition(m, saved);
        return false;
    }
    // The rest becomes a message of its own right behind m, so it goes out
    // as the next I frame and is acknowledged on its own.
    Message* rest = AllocBlock();
    if (rest == nullptr) {
        RestoreReadPosition(m, saved);
        return false;
    }
    uint16_t cut = m->readCount;
    while (m->readCount < m->length) PutByte(rest, GetByte(m));
    Rewind(rest);
    rest->flags = m->flags;
    rest->kind = m->kind;
    rest->link = m->link;
    ListInsertAfter(m, rest);
    m->length = cut;
    // Blocks behind the cut hold nothing of m any more.
    int keep = (cut + kBlockPayload - 1) / kBlockPayload;
    ListHead* block = m->chain.next;
    for (int i = 0; i < keep; ++i) block = block->next;
    while (block != &m->chain) {
        ListHead* next = block->next;
        ReleaseBlock(ListUnlink(block));
        block = next;
    }
    RestoreReadPosition(m, saved);
    return true;
}

void resendAfterRej() {
    LinkBlock* l = currentLink;
    // The exchange was disturbed: its round trip says nothing.
    l->rttCount = 0;
    if (l->va == l->vs) return;
    // Go back N: everything from N(R) on goes again, as far as the window
    // reaches, in the transmit step. Resent one at a time, each waiting for
    // its own acknowledgement, a window cost a round trip a frame.
    l->linkFlags &= static_cast<uint8_t>(~LinkFlag::Recovery);
    l->vs = l->va;
}

bool linkWorkWaiting() {
    if (!ListEmpty(&kissRxQueue) || !ListEmpty(&sentQueue)) return true;
    if (txFrame != nullptr || pendingKissParam != 0) return true;
    if (txPending != 0 && !ListEmpty(&kissTxQueue)) return true;
    int left = linksInUse;
    for (int i = 0; i < channelCount && i < kLinkTableSize && left > 0; ++i) {
        const LinkBlock& l = linkTable[i];
        if (l.state == Disconnected) continue;
        --left;
        if (framesToSend(l) != 0) return true;
    }
    return false;
}
