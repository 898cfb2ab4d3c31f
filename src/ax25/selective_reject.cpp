// Selective reject: the frames held after a gap, the SREJs that ask for the
// missing ones, and the resending of a frame an SREJ asks for.
#include "ax25/selective_reject.h"

#include "ax25/frame.h"
#include "ax25/round_trip.h"
#include "ax25/sequence.h"
#include "ax25/state_machine.h"
#include "ax25/timers.h"
#include "ax25/transmit.h"

using namespace ax25;

namespace {

uint8_t mod(int v) { return static_cast<uint8_t>(v & 0x7F); }

bool has(const uint8_t* set, uint8_t n) { return (set[n >> 3] >> (n & 7)) & 1; }
void add(uint8_t* set, uint8_t n) { set[n >> 3] = static_cast<uint8_t>(set[n >> 3] | (1u << (n & 7))); }
void remove(uint8_t* set, uint8_t n) { set[n >> 3] = static_cast<uint8_t>(set[n >> 3] & ~(1u << (n & 7))); }

int remaining(const Message* m) { return m->length - m->readCount; }

// Our receiver is ready and no REJ condition stands: the states in which a
// frame beyond a gap is held. A busy receiver goes on answering RNR, as on
// any link.
bool holdsInState(uint8_t s) {
    return s == InfoTransfer || s == WaitAck || s == RemoteBusy || s == WaitAckRemoteBusy;
}

bool isWaitAckState(uint8_t s) {
    return s == WaitAck || s == WaitAckLocalBusy || s == WaitAckRemoteBusy || s == WaitAckBothBusy;
}

// One SREJ from the template as it stands (the caller's response, F or
// not) for list[0], and list[1..count) in its information field, N(R) x 2
// each as in the second control byte.
void queueSrej(const uint8_t* list, int count) {
    setTxSupervisory(kControlSrej, list[0]);
    Message* frame = buildFrame(kMarkSOrUNone);
    if (frame == nullptr) return;
    for (int i = 1; i < count; ++i) PutByte(frame, static_cast<uint8_t>(list[i] << 1));
    queueFrame(frame);
}

// The SREJs for list[0..count), the first with the template's F: one each,
// or, where multi-SREJ is agreed, as few as the peer's longest information
// field allows. Without F an SREJ acknowledges nothing, so the delayed RR
// (if one waits) still goes.
void sendSrejs(const uint8_t* list, int count) {
    const LinkBlock& l = *currentLink;
    int perFrame = l.srej.multi ? 1 + maxInfoOf(l) : 1;
    for (int at = 0; at < count; at += perFrame) {
        queueSrej(list + at, count - at < perFrame ? count - at : perFrame);
        txPollFinal = 0;
    }
}

// The highest N(S) held, or V(R) when nothing is.
uint8_t highestHeld(const LinkBlock& l) {
    uint8_t top = l.vr;
    for (uint8_t d = 1; d < kMaxWindow128; ++d) {
        uint8_t n = mod(l.vr + d);
        if (has(l.srej.held, n)) top = n;
    }
    return top;
}

// n is named in an SREJ now: asked for, and later than every frame named
// before it.
void markAsked(uint8_t n) {
    SelectiveReject& s = currentLink->srej;
    add(s.asked, n);
    s.askedAs[n] = ++s.asks;
}

// Every N(S) from V(R) up to the highest held frame that is neither held
// nor asked for yet is asked for, after list[0..count) (already marked as
// asked), with the template loaded.
void askForMissingAfter(uint8_t* list, int count) {
    LinkBlock* l = currentLink;
    uint8_t top = highestHeld(*l);
    for (uint8_t n = l->vr; n != top; n = mod(n + 1)) {
        if (has(l->srej.held, n) || has(l->srej.asked, n)) continue;
        markAsked(n);
        list[count++] = n;
    }
    if (count > 0) sendSrejs(list, count);
}

// The same without a first frame: SREJs with F clear.
void askForMissing() {
    uint8_t list[kMaxWindow128];
    loadLinkTemplate();
    askForMissingAfter(list, 0);
}

// Frame ns has come, and was one we asked for. The peer answers SREJs in
// the order they reach it, and one SREJ's frames in the order of their
// N(S); so every frame named before ns and still missing was sent before
// it and lost (or its SREJ was). Those count as not asked for, so that the
// SREJ that follows asks for them again now, rather than after the peer's
// T1 and poll. A resend lost again is found the same way by the next frame
// resent behind it.
void forgetAskedBefore(uint8_t ns) {
    SelectiveReject& s = currentLink->srej;
    uint16_t stamp = s.askedAs[ns];
    for (uint8_t d = 0; d < kMaxWindow128; ++d) {
        uint8_t n = mod(currentLink->vr + d);
        if (n == ns || !has(s.asked, n) || has(s.held, n)) continue;
        if (static_cast<int16_t>(s.askedAs[n] - stamp) < 0) remove(s.asked, n);
    }
}

// Frame ns has come: if we had asked for it, it is asked for no longer,
// and nor are the frames named before it and still missing. True when it
// had been asked for.
bool answeredAsk(uint8_t ns) {
    SelectiveReject& s = currentLink->srej;
    if (!has(s.asked, ns)) return false;
    forgetAskedBefore(ns);
    remove(s.asked, ns);
    return true;
}

// m joins heldQueue in the order of N(S) from V(R) on.
void hold(Message* m, uint8_t ns) {
    LinkBlock* l = currentLink;
    int before = 0;
    for (uint8_t n = mod(l->vr + 1); n != ns; n = mod(n + 1))
        if (has(l->srej.held, n)) ++before;
    ListHead* at = &l->srej.heldQueue;
    for (int i = 0; i < before; ++i) at = at->next;
    m->link = l;
    ListInsertAfter(at, m);
    add(l->srej.held, ns);
    ++l->srej.heldCount;
}

// A held frame whose turn has come: to the client like any frame taken in
// sequence (acceptInSequence), except that it already has its blocks, so a
// low pool is no reason to let it go now.
void deliverHeld(Message* m) {
    LinkBlock* l = currentLink;
    if ((l->linkFlags & LinkFlag::Quit) || m->flags != kPidText) {
        FreeMessage(m);
        return;
    }
    ListAppend(&l->rxQueue, m);
    ++l->rxCount;
}

// The frames resent for an SREJ count from our last poll on: a poll built
// since makes them history.
void noteResent(uint8_t ns) {
    SelectiveReject& s = currentLink->srej;
    if (s.resentPoll != currentLink->recent.pollAt) {
        for (int i = 0; i < 16; ++i) s.resent[i] = 0;
        s.resentPoll = currentLink->recent.pollAt;
    }
    add(s.resent, ns);
}

// Frame ns went again for an SREJ after our last poll was built, so after
// it on the air too (resends and polls keep their order at the TNC).
bool resentSincePoll(const LinkBlock& l, uint8_t ns) {
    return l.srej.resentPoll == l.recent.pollAt && has(l.srej.resent, ns);
}

// Sends frame ns of txQueue (outstanding, counted from V(A)) once more on
// its own, V(S) unchanged.
void resendFrame(uint8_t ns) {
    LinkBlock* l = currentLink;
    int index = mod(ns - l->va);
    Message* m = FirstMessageOf(&l->txQueue);
    for (int i = 0; m != nullptr && i < index; ++i)
        m = m->next == &l->txQueue ? nullptr : AsMessage(m->next);
    if (m == nullptr) return;
    loadLinkHeader();
    txVersion2 = 1;
    txCommand = kCommand;
    txPollFinal = 0;
    setTxInformation(l->vr, ns);
    l->lastNr = l->vr;
    Message* frame = buildFrame(kMarkStartT1);
    if (frame == nullptr) return;
    PutByte(frame, m->flags);
    if (copyInfo(m, frame, maxInfoOf(*l))) ++l->txCount;
    queueFrame(frame);
    noteResent(ns);
    cancelDelayedAck();
    stopT3();
    // As after a REJ: the measurement running was disturbed, and the next
    // one starts with this frame, which the acknowledgement will answer.
    l->rttCount = 0;
}

// The frames a multi-SREJ's information field names, into `set`: a byte
// each, N(R) x 2; two bytes in a row with bit 0 set name the frames from
// the first to the second (a span). A byte with bit 0 set and no partner
// names its own frame.
void readNamedFrames(Message* m, uint8_t* set) {
    int spanStart = -1;
    while (remaining(m) > 0) {
        uint8_t b = GetByte(m);
        uint8_t n = mod(b >> 1);
        if ((b & 1) == 0) {
            if (spanStart >= 0) add(set, static_cast<uint8_t>(spanStart));
            spanStart = -1;
            add(set, n);
        } else if (spanStart < 0) {
            spanStart = n;
        } else {
            for (uint8_t k = static_cast<uint8_t>(spanStart);; k = mod(k + 1)) {
                add(set, k);
                if (k == n) break;
            }
            spanStart = -1;
        }
    }
    if (spanStart >= 0) add(set, static_cast<uint8_t>(spanStart));
}

// One past the highest N(S) the peer has sent us: past the highest frame
// held, or V(R) when nothing is.
uint8_t heardEnd(const LinkBlock& l) { return l.srej.heldCount == 0 ? l.vr : mod(highestHeld(l) + 1); }

// Where the peer's window starts: where it was when the peer used it whole,
// until it shows it heard our answer; our last N(R) otherwise.
uint8_t windowBase(const LinkBlock& l) { return l.srej.windowUsed ? l.srej.usedBase : l.lastNr; }

// Frame ns has come from the peer: one beyond the window it had used shows
// that it has heard a later N(R) of ours.
void noteFromPeer(uint8_t ns) {
    SelectiveReject& s = currentLink->srej;
    if (s.windowUsed && mod(ns - s.usedBase) >= v22Options.window) s.windowUsed = 0;
}

bool anyOutstanding(const LinkBlock& l, const uint8_t* set) {
    for (uint8_t n = l.va; n != l.vs; n = mod(n + 1))
        if (has(set, n)) return true;
    return false;
}

}  // namespace

void agreeSelectiveReject(LinkBlock* l, bool agreed, bool multi, uint8_t ourWindow) {
    l->srej.agreed = agreed && l->extended ? 1 : 0;
    l->srej.multi = l->srej.agreed && multi ? 1 : 0;
    l->srej.window = ourWindow > kMaxWindow128 ? kMaxWindow128 : ourWindow;
    if (!l->srej.agreed) dropHeldFrames(l);
}

bool takeOutOfSequence(Message* m, uint8_t s0) {
    LinkBlock* l = currentLink;
    if (!selectiveRejectAgreed(*l) || !holdsInState(s0)) return false;
    uint8_t ns = rxNs;
    uint8_t ahead = mod(ns - l->vr);
    // See selective_reject.h: 1..W - 1 ahead is new, W or more an old repeat
    // (the peer never has more than W <= 63 frames out).
    bool fresh = ahead >= 1 && ahead < l->srej.window;
    // A poll is answered by one SREJ with F that names every missing frame:
    // asking for the new ones first would name them twice.
    bool poll = rxPollFinal && rxCommand;
    if (fresh && !has(l->srej.held, ns)) {
        if (freeCount <= kReserveInfo) {
            // No room to hold it: neither it nor the others, which the peer
            // sends again once its T1 asks where the link stands.
            dropHeldFrames(l);
            FreeMessage(m);
        } else {
            m->flags = remaining(m) > 0 ? GetByte(m) : 0;
            noteFromPeer(ns);
            hold(m, ns);
            answeredAsk(ns);
            if (!poll) {
                askForMissing();
                // The peer has used its whole window: nothing new can come
                // before it hears from us, so the acknowledgement goes now,
                // with the SREJs and behind them, not after T2 on its own.
                if (peerWindowUsed(l) && (l->pendingAck != PendingAck::None || l->vr != l->lastNr)) {
                    loadLinkTemplate();
                    SendRr();
                }
            }
        }
    } else {
        // An old repeat, or a copy of a frame held already.
        FreeMessage(m);
    }
    if (poll) {
        // The poll asks where we stand.
        loadLinkTemplate();
        txPollFinal = kPollFinal;
        SendRr();
    }
    return true;
}

bool answerPollWithSrej() {
    LinkBlock* l = currentLink;
    if (!selectiveRejectAgreed(*l) || l->srej.heldCount == 0 || !txPollFinal || txCommand != kResponse) return false;
    cancelDelayedAck();
    l->lastNr = l->vr;
    for (int i = 0; i < 16; ++i) l->srej.asked[i] = 0;
    markAsked(l->vr);
    uint8_t list[kMaxWindow128];
    list[0] = l->vr;
    askForMissingAfter(list, 1);
    return true;
}

void afterInSequence(uint8_t ns) {
    LinkBlock* l = currentLink;
    if (!selectiveRejectAgreed(*l)) return;
    noteFromPeer(ns);
    l->srej.filledGap = answeredAsk(ns) ? 1 : 0;
    while (has(l->srej.held, l->vr) && !ListEmpty(&l->srej.heldQueue)) {
        Message* m = AsMessage(ListUnlink(l->srej.heldQueue.next));
        remove(l->srej.held, l->vr);
        remove(l->srej.asked, l->vr);
        --l->srej.heldCount;
        l->vr = mod(l->vr + 1);
        deliverHeld(m);
    }
    // A frame that could not be held when it came is missing now too.
    if (l->srej.heldCount != 0) askForMissing();
}

void receiveSelectiveReject(Message* m, uint8_t s0) {
    LinkBlock* l = currentLink;
    uint8_t nr = rxNr;
    // N(R), and the frames the information field names (multi-SREJ).
    uint8_t wanted[16] = {};
    add(wanted, nr);
    readNamedFrames(m, wanted);
    if (rxPollFinal) {
        // With P/F the SREJ acknowledges everything before N(R). As the
        // answer to our poll it ends the wait, but only N(R) goes again:
        // the frames after it are not known to be lost.
        uint8_t vs = l->vs;
        bool answer = !rxCommand && isWaitAckState(l->state);
        if (processNr() != NrResult::Taken) return;
        if (answer) l->vs = vs;
    } else if (!anyOutstanding(*l, wanted)) {
        // Without F it acknowledges nothing; for frames not outstanding
        // (acknowledged since, or to be sent anyway after going back N) it
        // asks for nothing either.
        return;
    }
    dispatchEvent(rxCommand && rxPollFinal    ? LinkEvent::RxRrRejPoll
                  : !rxCommand && rxPollFinal ? LinkEvent::RxRrRejFinal
                                              : LinkEvent::RxRrRej);
    if (s0 < InfoTransfer || l->state < InfoTransfer) return;
    // A final answers a poll of ours. A frame resent since that poll was
    // built went out behind it, so the peer answered before it could have
    // heard the frame: the SREJ it repeats asks for what is already on its
    // way. Should that be lost as well, T1 runs out, and the answer to the
    // poll it brings comes after the frame and has it resent.
    bool answersEarlierPoll = rxPollFinal && !rxCommand;
    bool skipped = false;
    // In the order of N(S): the receiver can take each as it comes.
    for (uint8_t n = l->va; n != l->vs; n = mod(n + 1)) {
        if (!has(wanted, n)) continue;
        if (answersEarlierPoll && resentSincePoll(*l, n)) {
            skipped = true;
            continue;
        }
        resendFrame(n);
    }
    if (skipped && l->t1 == 0) startT1();
}

bool peerWindowUsed(LinkBlock* l) {
    SelectiveReject& s = l->srej;
    uint8_t base = windowBase(*l);
    if (mod(heardEnd(*l) - base) < v22Options.window) return false;
    s.windowUsed = 1;
    s.usedBase = base;
    return true;
}

uint32_t answerWaitAfterGap(LinkBlock* l) {
    SelectiveReject& s = l->srej;
    bool filled = s.filledGap != 0;
    s.filledGap = 0;
    if (!filled || s.heldCount != 0) return UINT32_MAX;
    uint8_t base = windowBase(*l);
    uint32_t room = v22Options.window - mod(heardEnd(*l) - base);
    // The least air time a frame surely takes, doubled: the peer's frames
    // come at least that far apart, flags and its modem's gaps included.
    uint32_t frameAir = leastAirTime(*l, rxLength);
    if (frameAir == 0 || room > v22Options.window) return UINT32_MAX;
    return 2u * frameAir * room + 1u;
}

void dropHeldFrames(LinkBlock* l) {
    // A block the table has not initialised yet holds nothing.
    if (l->srej.heldQueue.next == nullptr) ListInit(&l->srej.heldQueue);
    FreeQueue(&l->srej.heldQueue);
    l->srej.heldCount = 0;
    l->srej.windowUsed = 0;
    for (int i = 0; i < 16; ++i) {
        l->srej.held[i] = 0;
        l->srej.asked[i] = 0;
        l->srej.resent[i] = 0;
    }
}
