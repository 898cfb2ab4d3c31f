// Sequence numbers, acknowledgement and frame reject.
#include "ax25/sequence.h"

#include <algorithm>

#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "ax25/round_trip.h"
#include "ax25/state_machine.h"
#include "ax25/timers.h"
#include "ax25/transmit.h"
#include "reports/status_messages.h"

using namespace ax25;

namespace {

// Sequence arithmetic on currentLink's numbering, modulo 8 or 128.
uint8_t mod(int v) { return static_cast<uint8_t>(v & seqMask(*currentLink)); }

uint8_t receivedNr() { return rxNr; }
uint8_t receivedNs() { return rxNs; }

bool isWaitAckState(uint8_t s) {
    return s == WaitAck || s == WaitAckLocalBusy || s == WaitAckRemoteBusy || s == WaitAckBothBusy;
}

// The first n messages of txQueue have been acknowledged: they are the
// link's to free.
void freeAcknowledged(LinkBlock* l, int n) {
    for (int i = 0; i < n && !ListEmpty(&l->txQueue); ++i) {
        FreeMessage(AsMessage(ListUnlink(l->txQueue.next)));
        if (l->txCount != 0) --l->txCount;
    }
}

// How late a copy of a frame may come: by a digipeater, after the direct
// one, it comes once the digipeater has heard the whole frame and waited
// for the channel and its own TXDELAY, seconds at most.
constexpr uint16_t kLateCopyWindow = 300;

bool lately(uint16_t at) { return static_cast<uint16_t>(linkTime() - at) <= kLateCopyWindow; }

// V(A) moved past n within the late-copy window: an N(R) of n is one the
// peer sent before its last acknowledgement reached us.
bool passedLately(const LinkBlock& l, uint8_t n) {
    return (l.recent.passedMask & (1u << n)) && lately(l.recent.passedAt[n]);
}

void notePassed(LinkBlock* l, uint8_t nr) {
    for (uint8_t n = l->va; n != nr; n = mod(n + 1)) {
        l->recent.passedMask = static_cast<uint8_t>(l->recent.passedMask | (1u << n));
        l->recent.passedAt[n] = linkTime();
    }
}

// A late copy came `late` after its original (or at least that long after
// V(A) moved past its N(R)).
void noteCopy(LinkBlock* l, uint16_t late) {
    l->recent.copySeen = 1;
    if (late > l->recent.copyLateness) l->recent.copyLateness = late;
}

// The slot of a frame that is, bit for bit in its control field and role,
// the one received now, its N(R) taken within the late-copy window; -1:
// none. Looked up before the frame itself is noted.
int recentTwin(const LinkBlock& l) {
    uint8_t control = static_cast<uint8_t>(rxControl | (rxPollFinal ? kPollFinal : 0));
    for (int i = 0; i < RecentAcks::kFrames; ++i) {
        const auto& f = l.recent.frames[i];
        if ((l.recent.frameMask & (1u << i)) && f.control == control && f.command == (rxCommand ? 1 : 0) &&
            lately(f.at))
            return i;
    }
    return -1;
}

// The received frame's twin, for processNs after processNr.
int rxTwin = -1;
// The received final answers a poll of ours still unanswered.
bool rxAnswersPoll = false;

uint16_t twinAge(const LinkBlock& l) { return static_cast<uint16_t>(linkTime() - l.recent.frames[rxTwin].at); }

// The twin's N(R) acknowledged frame N(R) - 1; the same N(R) can be new
// only once a frame of that number has gone out again since the twin came
// (the numbers round once). Before that it is certainly the twin's copy.
bool twinsNrOld(const LinkBlock& l, uint8_t nr) {
    uint16_t twinAgo = static_cast<uint16_t>(linkTime() - l.recent.frames[rxTwin].at);
    uint16_t sentAgo = static_cast<uint16_t>(linkTime() - l.recent.sentAt[(nr - 1) & 7]);
    return sentAgo >= twinAgo;
}

// The twin, an I frame taken by its N(S) k, and no N(R) beyond k + 1 sent
// since: the peer's window (seven at most) reaches k + 7, so it cannot
// have numbered a new frame k + 8 the same.
bool twinsNsOld(const LinkBlock& l) {
    const auto& twin = l.recent.frames[rxTwin];
    return twin.inSequence && static_cast<int16_t>(l.recent.ackSentTotal - twin.taken) <= 0;
}

// A twin whose N(R) is no news may still show that copies come: a final
// when we have not polled since its twin came answers nothing; an I frame
// without poll whose twin was taken by its N(S) (twinsNsOld) is sent again
// only once its acknowledgement is overdue, and then with a poll.
void noteHarmlessCopy(LinkBlock* l) {
    if (rxTwin < 0) return;
    uint16_t age = twinAge(*l);
    bool copy = false;
    // Polls sent together (the later ones waiting behind the first at the
    // TNC) get finals together, each the same: only one more is a copy.
    if (!rxCommand && rxPollFinal && !rxAnswersPoll) copy = age < static_cast<uint16_t>(linkTime() - l->recent.pollAt);
    if ((rxControl & 0x01) == 0 && !rxPollFinal) copy = twinsNsOld(*l);
    if (copy) noteCopy(l, age);
}

// An N(R) that acknowledges frames sent for the first time so lately that
// they cannot have been heard yet, let alone answered: a late copy whose
// N(R) the numbers have come round to, with V(S) far enough on to take it
// for an acknowledgement. The peer has heard frame N(R) - 1 at the earliest
// once its first sending has left the air, and a KISS TNC sends what it is
// given in order: that is no sooner than the air time of all the link
// queued from any earlier frame on (the first or the last sending of one
// it acknowledges, repetitions ahead of new frames included) up to it; the
// frame that carries the acknowledgement was started only then, and has
// come once it has been on the air whole, so its own air time adds to that.
// The link clock moves in ticks of 125 ms, so the time since is taken as up
// to a tick longer.
constexpr uint16_t kStampSlack = 13;

// A frame of the link's queued at `at`, with the link's count at `from`,
// no later than `mark`, when the count had reached `upTo`: everything
// queued between goes on the air before the frame queued at `mark` has
// left it. True when that, and the frame received now, cannot have been on
// the air yet.
// Less time has passed since `at` than `bytes` surely take on the air.
bool soonerThanAirTime(const LinkBlock& l, uint16_t at, uint32_t bytes) {
    uint16_t air = leastAirTime(l, bytes);
    uint16_t ago = static_cast<uint16_t>(linkTime() - at);
    return air != 0 && uint32_t{ago} + kStampSlack < air;
}

bool stillGoingOut(const LinkBlock& l, uint16_t at, uint16_t from, uint16_t mark, uint16_t upTo) {
    uint16_t bytes = static_cast<uint16_t>(upTo - from);
    if (bytes == 0 || bytes > 0x7FFF || static_cast<int16_t>(mark - at) < 0) return false;
    return soonerThanAirTime(l, at, uint32_t{bytes} + rxLength);
}

bool ackedTooSoon(const LinkBlock& l, uint8_t nr) {
    const RecentAcks& r = l.recent;
    int acked = mod(nr - l.va);
    uint8_t newest = mod(nr - 1);
    uint16_t at = r.firstSentAt[newest];
    uint16_t upTo = r.firstUpTo[newest];
    for (int i = 0; i < acked; ++i) {
        uint8_t n = mod(l.va + i);
        if (stillGoingOut(l, r.firstSentAt[n], r.firstFrom[n], at, upTo) ||
            stillGoingOut(l, r.sentAt[n], r.lastFrom[n], at, upTo))
            return true;
    }
    return false;
}

// Our one poll out cannot have been heard yet, let alone answered, so a
// final now answers some poll before it: it is a copy, or an answer held up
// behind other frames. The poll is a command and went to the TNC behind
// every frame queued before it, the frames still out among them.
bool pollStillGoingOut(const LinkBlock& l) {
    const RecentAcks& r = l.recent;
    for (uint8_t n = l.va; n != l.vs; n = mod(n + 1)) {
        if (stillGoingOut(l, r.firstSentAt[n], r.firstFrom[n], r.pollAt, r.pollFrom) ||
            stillGoingOut(l, r.sentAt[n], r.lastFrom[n], r.pollAt, r.pollFrom))
            return true;
    }
    return false;
}

// How far back, on a link that has seen late copies, the N(R) of a copy
// still on its way may lie: the latest a copy has come, half as much again
// for the ones not yet seen, and a margin for the peer's turn.
uint16_t copyHorizon(const LinkBlock& l) {
    uint32_t horizon = l.recent.copyLateness + l.recent.copyLateness / 2u + 50u;
    return static_cast<uint16_t>(horizon < kLateCopyWindow ? horizon : kLateCopyWindow);
}

void noteTaken(LinkBlock* l) {
    RecentAcks& r = l->recent;
    auto& f = r.frames[r.next];
    f.control = static_cast<uint8_t>(rxControl | (rxPollFinal ? kPollFinal : 0));
    f.command = rxCommand ? 1 : 0;
    f.inSequence = 0;
    f.at = linkTime();
    f.taken = r.takenTotal;
    r.frameMask = static_cast<uint8_t>(r.frameMask | (1u << r.next));
    r.next = static_cast<uint8_t>((r.next + 1) % RecentAcks::kFrames);
}

}  // namespace

void noteQueuedIFrame(RecentAcks& r, uint8_t slot, bool firstTime, uint16_t length) {
    uint16_t from = r.queuedBytes;
    r.queuedBytes = static_cast<uint16_t>(from + length);
    r.lastFrom[slot] = from;
    if (firstTime) {
        r.firstFrom[slot] = from;
        r.firstUpTo[slot] = r.queuedBytes;
    }
}

NrResult processNr() {
    LinkBlock* l = currentLink;
    rxTwin = -1;
    rxAnswersPoll = false;
    if (l->state < InfoTransfer) return NrResult::Taken;

    rxTwin = l->extended ? -1 : recentTwin(*l);
    rxAnswersPoll = l->recent.pollsOut != 0;
    if (!rxCommand && rxPollFinal && !l->extended) {
        // Every poll gets one final. One more is a copy, or an answer held
        // up so long behind other frames that its N(R) may be one V(A) has
        // gone round past: it says nothing the link may rely on.
        // (A link that waits for a final takes the first that comes.)
        if (l->recent.pollsOut == 0 && !isWaitAckState(l->state)) {
            // The same final a moment ago, and no poll since: a copy.
            if (rxTwin >= 0) noteCopy(l, twinAge(*l));
            return NrResult::Stale;
        }
        if (l->recent.pollsOut == 1 && pollStillGoingOut(*l)) {
            noteCopy(l, rxTwin >= 0 ? twinAge(*l) : kLateCopyWindow / 3);
            return NrResult::Stale;
        }
        if (l->recent.pollsOut != 0) --l->recent.pollsOut;
    }
    uint8_t nr = receivedNr();
    uint8_t outstanding = mod(l->vs - l->va);
    uint8_t acked = mod(nr - l->va);
    if (acked != 0 && acked > outstanding) {
        // Behind V(A): a copy of a frame from before the last acknowledgement.
        // Modulo 128, with at most 63 frames out, the half of the numbers
        // behind V(A) can only be old acknowledgements, the rest only errors.
        if (l->extended) {
            if (acked >= 64) return NrResult::Stale;
        } else if (passedLately(*l, nr)) {
            noteCopy(l, static_cast<uint16_t>(linkTime() - l->recent.passedAt[nr]));
            return NrResult::Stale;
        }
        if (outstanding != 0) {
            frameReject(FrmrReason::Z);
            return NrResult::Rejected;
        }
    } else if (acked != 0) {
        // In the window, but the same frame came a moment ago and no frame
        // has been numbered round to it since: its copy, not an
        // acknowledgement of frames the peer never had. Once the numbers
        // have come round it is as well the peer's next acknowledgement (on
        // a fast link every few tenths of a second) as a copy: a link where
        // copies may come keeps them from coming round that fast
        // (lateCopyRoom), so then it is an acknowledgement. Modulo 128 the
        // numbers never come round within a window.
        if (!l->extended && rxTwin >= 0 && twinsNrOld(*l, nr)) {
            noteCopy(l, twinAge(*l));
            return NrResult::Stale;
        }
        if (!l->extended && ackedTooSoon(*l, nr)) {
            // How late it is: at least since V(A) last passed its N(R).
            uint16_t late = passedLately(*l, nr) ? static_cast<uint16_t>(linkTime() - l->recent.passedAt[nr])
                                                 : kLateCopyWindow / 3;
            noteCopy(l, late);
            return NrResult::Stale;
        }
        if (!l->extended) notePassed(l, nr);
        // The acknowledgement reaches into the burst being timed: that
        // is the round trip to measure.
        if (acked <= mod(l->burstMark - l->va)) updateRtt();
        l->va = nr;
        stopT1();
        if (acked == outstanding) {
            l->linkFlags &= static_cast<uint8_t>(~LinkFlag::Recovery);
        } else if (l->linkFlags & LinkFlag::Recovery) {
            // Single-frame recovery: the next unacknowledged frame goes
            // out again on its own.
            l->vs = nr;
        } else {
            startT1();
        }
        freeAcknowledged(l, acked);
    }
    if (!l->extended) {
        if (acked == 0) noteHarmlessCopy(l);
        noteTaken(l);
    }

    if (!rxCommand && rxPollFinal && isWaitAckState(l->state)) {
        // The answer to our poll: it says all the peer has, so whatever is
        // still unacknowledged is sent again, and the exchange gives no
        // round-trip sample. A final that no poll is waiting for (the
        // answer to a repeated poll, after the first answer already sent
        // the link on) acknowledges and no more: the peer gave it before it
        // heard the frames sent since, and T1 watches those.
        stopT1();
        l->rttCount = 0;
        l->linkFlags &= static_cast<uint8_t>(~LinkFlag::T1Expired);
        l->vs = l->va;
        // Only a supervisory answer takes the link out of waiting; after an
        // I frame with F it still waits, and there T3 does nothing. Without
        // T1 the link would wait for good.
        if ((rxControl & 0x01) == 0 && isWaitAckState(l->state)) startT1();
        return NrResult::Taken;
    }
    // Still waiting for the answer to a poll: T1 keeps watching for it.
    if (isWaitAckState(l->state) && l->t1 == 0) startT1();
    return NrResult::Taken;
}

void noteSetupFrame(bool reset) {
    RecentAcks& r = currentLink->recent;
    r.setupControl = static_cast<uint8_t>(rxControl | (rxPollFinal ? kPollFinal : 0));
    r.setupCommand = rxCommand ? 1 : 0;
    r.setupAt = linkTime();
    r.setupReset = reset ? 1 : 0;
}

bool numberingMayStillCome(const LinkBlock& l) {
    const RecentAcks& r = l.recent;
    bool numbered = l.vs != 0 || l.va != 0 || l.vr != 0 || r.queuedBytes != 0 || r.takenTotal != 0;
    // A reset a moment ago that nothing was numbered after (a repeated
    // SABM, our UA lost): the numbering before it may still come.
    return numbered || (r.setupReset && lately(r.setupAt));
}

bool lateCopyOfSetupFrame() {
    LinkBlock* l = currentLink;
    RecentAcks& r = l->recent;
    if (r.setupControl == 0 || !lately(r.setupAt)) return false;
    if (r.setupControl != static_cast<uint8_t>(rxControl | (rxPollFinal ? kPollFinal : 0)) ||
        r.setupCommand != (rxCommand ? 1 : 0))
        return false;
    uint16_t age = static_cast<uint16_t>(linkTime() - r.setupAt);
    if (rxControl == kControlUa) {
        // Each call we sent gets one UA; the calls repeated before the first
        // UA came are counted on in pollsOut. One more is a copy.
        if (r.pollsOut != 0) {
            --r.pollsOut;
            return false;
        }
        noteCopy(l, age);
        return true;
    }
    // Nothing numbered yet: a repeat of the peer's call (our UA lost) and
    // its copy alike are answered as before, at no cost.
    if (l->vs == 0 && l->va == 0 && l->vr == 0 && ListEmpty(&l->rxQueue)) return false;
    noteCopy(l, age);
    return true;
}

// --- the numbering a reset ended ---------------------------------------------
//
// Its frames were all on the air before the frame that reset the link (the
// peer's SABM, or its UA to ours): a KISS TNC sends in order, and the peer
// numbers nothing anew before. Their copies come up to the late-copy window
// after them.

namespace {

bool endedNumberingMayCome(const LinkBlock& l) {
    return l.recent.setupReset && l.state >= InfoTransfer && lately(l.recent.setupAt);
}

// Sooner than a frame of the new numbering can have come: the frame that
// reset the link, then (after the peer's SABM) our UA on the air, then the
// frame itself whole.
bool soonerThanTheNewNumbering(const LinkBlock& l) {
    uint32_t bytes = rxLength;
    if (l.recent.setupCommand) bytes += static_cast<uint32_t>(kCallBytes * (2 + pathLength(l.path)) + 1);
    return soonerThanAirTime(l, l.recent.setupAt, bytes);
}

// An N(R) beyond every frame this numbering has sent, that V(A) never
// passed in it. Modulo 128 the half behind V(A) is left to processNr.
bool nrOfNoFrameSent(const LinkBlock& l) {
    uint8_t acked = mod(rxNr - l.va);
    uint8_t sent = mod(l.recent.nextNew - l.va);
    if (acked <= sent) return false;
    if (l.extended) return acked < 64;
    return !(l.recent.passedMask & (1u << rxNr));
}

// Copies come by a second path: a link through digipeaters may have them
// from its first frame on (two answer the same alias, or the peer hears
// us direct as well), a direct link only once one has shown.
bool copiesMayCome(const LinkBlock& l) { return l.recent.copySeen || pathLength(l.path) > 0; }

}  // namespace

bool lateCopyOfEndedNumbering() {
    LinkBlock* l = currentLink;
    if (!endedNumberingMayCome(*l)) return false;
    if (!soonerThanTheNewNumbering(*l) && !nrOfNoFrameSent(*l)) return false;
    noteCopy(l, static_cast<uint16_t>(linkTime() - l->recent.setupAt));
    return true;
}

bool lateCopyOfFrmr(const uint8_t* info, int length) {
    LinkBlock* l = currentLink;
    if (!endedNumberingMayCome(*l) || l->recent.setupCommand) return false;
    bool same = length == frmrBytes(*l) && std::equal(info, info + length, l->frmrInfo);
    if (!same && !soonerThanTheNewNumbering(*l)) return false;
    noteCopy(l, static_cast<uint16_t>(linkTime() - l->recent.setupAt));
    return true;
}

int lateCopyRoom(const LinkBlock& l) {
    if (!copiesMayCome(l)) return kMaxWindow128;
    // Our frames of the new numbering wait while copies of the ended one
    // may still come: an N(R) of theirs is then beyond every frame sent,
    // which tells it from an acknowledgement (lateCopyOfEndedNumbering),
    // where it would otherwise acknowledge frames the peer never had.
    if (endedNumberingMayCome(l) && static_cast<uint16_t>(linkTime() - l.recent.setupAt) <= copyHorizon(l))
        return 0;
    if (l.extended) return kMaxWindow128;
    // The oldest V(A) held within the horizon: V(A) itself, or a number it
    // has passed since.
    uint16_t horizon = copyHorizon(l);
    int back = 0;
    while (back < 7) {
        uint8_t n = static_cast<uint8_t>((l.va - back - 1) & 7);
        if (!(l.recent.passedMask & (1u << n)) || static_cast<uint16_t>(linkTime() - l.recent.passedAt[n]) > horizon)
            break;
        ++back;
    }
    int room = 7 - back - ((l.vs - l.va) & 7);
    return room > 0 ? room : 0;
}

NsResult processNs() {
    LinkBlock* l = currentLink;
    if (l->state < InfoTransfer) return NsResult::Accept;

    uint8_t ns = receivedNs();
    if (ns == l->vr) {
        // Seven frames since our last N(R) fill the peer's window; an eighth
        // would make N(R) ambiguous.
        if (ns == mod(l->lastNr - 1)) {
            // Unless it is a late copy of the frame taken eight before.
            if (!l->extended && rxTwin >= 0 && l->recent.frames[rxTwin].inSequence) {
                noteCopy(l, twinAge(*l));
                return NsResult::Discard;
            }
            frameReject(FrmrReason::W);
            return NsResult::Discard;
        }
        // Too little memory to keep it: V(R) stays, the answer carries the
        // old N(R) and the peer sends the frame again later.
        if (freeCount <= kReserveInfo) return NsResult::Accept;
        l->vr = mod(ns + 1);
        l->linkFlags &= static_cast<uint8_t>(~LinkFlag::RejInRecovery);
        if (!l->extended) {
            RecentAcks& r = l->recent;
            ++r.takenTotal;
            auto& f = r.frames[(r.next + RecentAcks::kFrames - 1) % RecentAcks::kFrames];
            f.inSequence = 1;
            f.taken = r.takenTotal;
        }
        return NsResult::Accept;
    }

    // A copy of a frame taken in sequence: the peer has nothing to send
    // again.
    if (rxTwin >= 0 && !rxPollFinal && twinsNsOld(*l)) return NsResult::Discard;

    // While our poll waits, the gap's first frame asks for REJ, no later one.
    if (isWaitAckState(l->state)) {
        if (l->linkFlags & LinkFlag::RejInRecovery) {
            if (!rxPollFinal) return NsResult::Discard;
        } else {
            l->linkFlags |= LinkFlag::RejInRecovery;
        }
    }

    // Out of sequence: new beyond a gap, or an old repeat (see sequence.h).
    // Either way the peer sends it again from V(R) on.
    dispatchEvent(rxPollFinal ? LinkEvent::RxIOutOfSeqPoll : LinkEvent::RxIOutOfSeq);
    return NsResult::Discard;
}

void acceptInSequence(Message* m, uint8_t s0) {
    LinkBlock* l = currentLink;
    if (s0 < InfoTransfer || (l->linkFlags & LinkFlag::Quit) || m->flags != kPidText ||
        freeCount <= kReserveInfo) {
        // Numbered and acknowledged all the same.
        FreeMessage(m);
        return;
    }
    m->link = l;
    ListAppend(&l->rxQueue, m);
    ++l->rxCount;
}

void frameReject(uint8_t bits) {
    LinkBlock* l = currentLink;
    if (l->state < InfoTransfer) return;
    if (l->extended) {
        // Modulo 128: the rejected control field's two bytes, V(S), V(R)
        // with the C/R bit, the reason.
        l->frmrInfo[0] = rxControl;
        l->frmrInfo[1] = static_cast<uint8_t>(rxNr * 2 + (rxPollFinal ? 1 : 0));
        l->frmrInfo[2] = static_cast<uint8_t>(l->vs * 2);
        l->frmrInfo[3] = static_cast<uint8_t>(l->vr * 2 + (rxCommand ? 0 : 1));
        l->frmrInfo[4] = bits;
        l->frmrLength = 5;
    } else {
        l->frmrInfo[0] = static_cast<uint8_t>(rxControl | (rxPollFinal ? kPollFinal : 0));
        l->frmrInfo[1] = static_cast<uint8_t>(l->vr * 32 + (rxCommand ? 0 : 0x10) + l->vs * 2);
        l->frmrInfo[2] = bits;
        l->frmrLength = 3;
    }
    l->state = FrameReject;
    stopT1();
    ReportStatus(StatusCode::FrameRejectTo);
    SendFrmr();
}
