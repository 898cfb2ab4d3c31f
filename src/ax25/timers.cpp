// The link timers T1, T2 and T3: their countdowns and what their expiries
// do. What T1 and T2 are set to comes from the estimator (round_trip.h).
//
// Each active link, in the order of the table, once per pass in which the
// clock has moved: T1 first (its expiry may poll or end the link), then the
// round-trip counter, then the delayed response of T2, then T3.
#include "ax25/timers.h"

#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "ax25/round_trip.h"
#include "ax25/selective_reject.h"
#include "ax25/state_machine.h"
#include "kiss/kiss.h"
#include "reports/status_messages.h"
#include "shell/settings.h"

using namespace ax25;

namespace {

bool settingUpOrDown(const LinkBlock* l) { return l->state == LinkSetup || l->state == DisconnectRequest; }

// T1 has run out: poll, repeat, or give up after retryLimit tries. Returns
// false when the link has ended.
bool t1Expired(LinkBlock* l) {
    bool clean = !(l->linkFlags & LinkFlag::T1Expired) && l->rttCount != 0;
    l->t1 = 0;
    l->linkFlags |= LinkFlag::T1Expired;
    restartT3();
    // A poll that may only have waited behind our own transmission at the
    // TNC is no try of the peer's.
    bool counts = true;
    if (l->state >= InfoTransfer) {
        counts = roundTripOnT1Expiry(l, clean);
    } else {
        l->rttCount = 0;
    }
    // With no retry limit the count goes on for ever; held at its top it
    // still tells the poll that the peer has missed several tries.
    if (counts && l->retryCount != UINT8_MAX) ++l->retryCount;
    // A SABME that went unanswered may have met a station that ignores
    // what it does not know: after the tries allowed (one by default, so
    // that such a peer costs one T1 and no more) the next is a SABM.
    if (l->state == LinkSetup && l->retryCount >= v22Options.sabmeTries) l->callExtended = 0;
    loadLinkTemplate();
    if (l->retryLimit != 0 && l->retryCount >= l->retryLimit) {
        l->retryCount = 0;
        SendDisc();
        ReportStatus(StatusCode::LinkFailure);
        clearLink();
        l->state = Disconnected;
        return false;
    }
    dispatchEvent(LinkEvent::T1Expiry);
    if (l->state == Disconnected) return false;
    retryXidCommand();
    return true;
}

// Returns false when the link has ended. `running` is the part of the
// elapsed time after our own transmission left the air.
bool runT1(LinkBlock* l, uint16_t running) {
    if (l->t1 == 0) return true;
    if (running >= l->t1) {
        // A DAMA master polls a connected link when it sees fit; our own
        // repetitions would only collide with its schedule. T1 stands
        // expired until the master is gone (the DAMA bit cleared).
        if ((l->linkFlags & LinkFlag::Dama) && !settingUpOrDown(l)) return true;
        return t1Expired(l);
    }
    // While a frame is arriving the peer is still talking, and its answer
    // may be in it: T1 waits, except while we call or hang up, where the
    // traffic is most likely somebody else's.
    if (!KissRxBusy() || settingUpOrDown(l)) l->t1 -= running;
    return true;
}

void runT2(LinkBlock* l, uint16_t elapsed, uint8_t flagsAtStart) {
    if (l->pendingAck == 0) return;
    bool dama = (l->linkFlags & LinkFlag::Dama) != 0;
    if ((l->t2 <= elapsed && !dama) || damaPollFlag) {
        sendDelayedResponse((flagsAtStart & LinkFlag::LocalBusy) != 0);
        return;
    }
    // Under DAMA a run-out T2 simply waits at 0 for the master's poll.
    if (!KissRxBusy()) l->t2 = l->t2 > elapsed ? static_cast<uint16_t>(l->t2 - elapsed) : 0;
}

void runT3(LinkBlock* l, uint16_t elapsed) {
    if (l->t3 == 0) return;
    if (elapsed < l->t3) {
        l->t3 = static_cast<uint16_t>(l->t3 - elapsed);
        return;
    }
    // A link that has been quiet this long is no longer served by the
    // master we heard: it polls on its own again.
    l->linkFlags &= static_cast<uint8_t>(~LinkFlag::Dama);
    stopT3();
    loadLinkTemplate();
    dispatchEvent(LinkEvent::T3Expiry);
}

void runLinkTimers(LinkBlock* l, uint16_t elapsed) {
    uint8_t flags = l->linkFlags;
    uint16_t running = countingPart(l, elapsed);
    if (!runT1(l, running)) return;
    if (l->rttCount != 0) {
        uint32_t count = uint32_t{l->rttCount} + running;
        l->rttCount = static_cast<uint16_t>(count > UINT16_MAX ? UINT16_MAX : count);
    }
    runT2(l, elapsed, flags);
    if (l->state == Disconnected) return;
    runT3(l, elapsed);
}

}  // namespace

void runTimers(uint16_t elapsed) {
    if (elapsed == 0) return;
    advanceLinkClock(elapsed);
    forEachActiveLink([elapsed](LinkBlock* l) { runLinkTimers(l, elapsed); });
}

void startT1() {
    currentLink->t1 = currentLink->t1Reload;
    currentLink->t3 = 0;
}

void stopT1() {
    roundTripOnT1Stop(currentLink);
    currentLink->t1 = 0;
    currentLink->retryCount = 0;
    restartT3();
}

void restartT3() { currentLink->t3 = t3Value(); }

void stopT3() { currentLink->t3 = 0; }

void delayAck(uint8_t kind) {
    LinkBlock* l = currentLink;
    uint32_t t2 = settings.t2Time;
    if (kind != PendingAck::Rej) {
        // An I frame taken in sequence: T2 covers the rest of the peer's burst.
        t2 = t2For(l);
        // The peer's window is full (seven frames modulo 8): it can send
        // nothing more until it hears from us, so the answer goes now.
        // Where SREJ holds frames, see peerWindowUsed.
        if (selectiveRejectAgreed(*l)) {
            if (peerWindowUsed(l)) t2 = 0;
            uint32_t most = answerWaitAfterGap(l);
            if (most < t2) t2 = most;
        } else if (((l->vr - l->lastNr) & seqMask(*l)) >= (l->extended ? v22Options.window : 7)) {
            t2 = 0;
        }
    }
    l->pendingAck = kind;
    l->t2 = static_cast<uint16_t>(t2 > UINT16_MAX ? UINT16_MAX : t2);
}

void sendDelayedResponse(bool busy) {
    loadLinkTemplate();
    // A receiver that has turned busy since the response was chosen must
    // say so, whatever was pending.
    sendSupervisory(busy ? PendingAck::Rnr : currentLink->pendingAck);
}

bool responseDueNow(const LinkBlock& l) {
    return l.pendingAck != PendingAck::None && l.t2 == 0 && !(l.linkFlags & LinkFlag::Dama);
}


void cancelDelayedAck() {
    currentLink->pendingAck = PendingAck::None;
    currentLink->t2 = 0;
}
