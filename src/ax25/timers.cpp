// The link timers and the round-trip measurement.
//
// Each active link, in the order of the table, once per pass in which the
// clock has moved: T1 first (its expiry may poll or end the link), then the
// round-trip counter, then the delayed response of T2, then T3.
#include "ax25/timers.h"

#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "ax25/state_machine.h"
#include "ax25/transmit.h"
#include "kiss/kiss.h"
#include "reports/status_messages.h"
#include "shell/settings.h"

using namespace ax25;

namespace {

// The sample range of the round-trip estimate: 100 ms to about 41 s.
constexpr uint32_t kRttMin = 10;
constexpr uint32_t kRttMax = 4095;
// One tick of the front end's timer, the resolution of every time here.
constexpr uint16_t kTick = 13;

// What the timers learn about a link beyond its block: the round trip of a
// poll and its final, the T1 of information while a poll's own T1 is
// loaded, and when the last I frame came in and how far apart the frames
// of the peer's bursts arrive. Kept per channel and for one peer: a link to
// another station starts from nothing.
struct LinkTiming {
    Callsign peer;
    uint16_t pollRtt;     // poll to final, 0 = not measured yet
    uint8_t pollsOut;     // polls sent since the last final
    uint16_t pollSentAt;  // linkClock when the last of them was sent
    bool polling;         // t1Reload holds the poll's T1 (pollT1) ...
    uint32_t pollT1;
    uint32_t infoT1;      // ... and this the T1 of information
    uint16_t lastInfoAt;  // linkClock when the last I frame arrived
    uint16_t burstGap;    // time between two frames of one of the peer's bursts
};
LinkTiming timing[kLinkTableSize];
// Time as the timers see it: the sum of the elapsed times they were given.
uint16_t linkClock = 0;

LinkTiming& timingOf(const LinkBlock* l) {
    LinkTiming& t = timing[channelOf(l) - 1];
    if (!callsEqual(t.peer, l->peerCall)) {
        t = LinkTiming{};
        copyCall(l->peerCall, t.peer);
    }
    return t;
}

bool settingUpOrDown(const LinkBlock* l) { return l->state == LinkSetup || l->state == DisconnectRequest; }

// A poll's T1 is in force while t1Reload still holds it: a link set up anew
// since has computed its own.
bool pollTimerLoaded(const LinkTiming& t, const LinkBlock* l) { return t.polling && l->t1Reload == t.pollT1; }

uint32_t clampRtt(uint32_t sample) { return sample < kRttMin ? kRttMin : sample > kRttMax ? kRttMax : sample; }

// T1 has run out on a connected link: the next T1 is longer (Karn's rule:
// a timer that was too short is backed off, and stays so until a round
// trip free of repetitions has been measured), except for the poll that
// follows, which asks for one short answer: it gets twice the round trip
// that such polls have taken, so a lost poll or final is asked again soon.
// The measurement of the burst ends; the poll's own starts when it goes out.
void backOffT1(LinkBlock* l) {
    LinkTiming& t = timingOf(l);
    // Twice what the estimate gives, at most: enough for a T1 that was too
    // short to let the next round trip be measured, while on a lossy channel,
    // where clean samples are rare, a lost frame does not cost ever longer.
    uint32_t factor = settings.t1Factor != 0 ? settings.t1Factor : 1;
    uint32_t limit = 2 * l->srtt * factor;
    if (limit > kRttMax * factor) limit = kRttMax * factor;
    if (!pollTimerLoaded(t, l)) {
        uint32_t longer = l->t1Reload * 2;
        t.infoT1 = longer > limit ? (l->t1Reload > limit ? l->t1Reload : limit) : longer;
        uint32_t pollT1 = t.pollRtt != 0 ? uint32_t{t.pollRtt} * 2 : l->t1Reload;
        l->t1Reload = pollT1 < t.infoT1 ? pollT1 : t.infoT1;
        t.polling = true;
    } else {
        // The poll or its final was lost as well: ask again, a little later.
        uint32_t longer = l->t1Reload * 2;
        l->t1Reload = longer < t.infoT1 ? longer : t.infoT1;
    }
    t.pollT1 = l->t1Reload;
    if (t.pollsOut != UINT8_MAX) ++t.pollsOut;
    t.pollSentAt = linkClock;
    l->rttCount = 0;
}

// A final answers one poll, but not which: only when one poll was sent since
// the last final is the time from it to this one a round trip free of doubt.
// The poll is timed by a clock of its own: the peer's acknowledgement of the
// burst often arrives just ahead of its final (sent before our poll was
// heard), and that ends the burst's measurement and the poll's T1 first.
void takePollSample(LinkBlock* l) {
    if (rxCommand || !rxPollFinal) return;
    LinkTiming& t = timingOf(l);
    // A final slower than the T1 of information answers some later poll
    // (one of T3, say) that this count does not know of.
    // Counted from 1, as the round trip of information is.
    uint16_t taken = static_cast<uint16_t>(linkClock - t.pollSentAt + 1);
    if (t.pollsOut == 1 && taken < t.infoT1) t.pollRtt = static_cast<uint16_t>(clampRtt(taken));
    t.pollsOut = 0;
}

// The poll has been answered: information is timed with its own T1 again.
void endPoll(LinkBlock* l) {
    LinkTiming& t = timingOf(l);
    if (pollTimerLoaded(t, l)) l->t1Reload = t.infoT1;
    t.polling = false;
}

// T1 has run out: poll, repeat, or give up after retryLimit tries. Returns
// false when the link has ended.
bool t1Expired(LinkBlock* l) {
    l->t1 = 0;
    l->linkFlags |= LinkFlag::T1Expired;
    restartT3();
    // With no retry limit the count goes on for ever; held at its top it
    // still tells the poll that the peer has missed several tries.
    if (l->retryCount != UINT8_MAX) ++l->retryCount;
    if (l->state >= InfoTransfer) backOffT1(l);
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
    return l->state != Disconnected;
}

// Returns false when the link has ended.
bool runT1(LinkBlock* l, uint16_t elapsed) {
    if (l->t1 == 0) return true;
    if (elapsed >= l->t1) {
        // A DAMA master polls a connected link when it sees fit; our own
        // repetitions would only collide with its schedule. T1 stands
        // expired until the master is gone (the DAMA bit cleared).
        if ((l->linkFlags & LinkFlag::Dama) && !settingUpOrDown(l)) return true;
        return t1Expired(l);
    }
    // While a frame is arriving the peer is still talking, and its answer
    // may be in it: T1 waits, except while we call or hang up, where the
    // traffic is most likely somebody else's.
    if (!KissRxBusy() || settingUpOrDown(l)) l->t1 -= elapsed;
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
    if (!runT1(l, elapsed)) return;
    if (l->rttCount != 0) {
        uint32_t count = uint32_t{l->rttCount} + elapsed;
        l->rttCount = static_cast<uint16_t>(count > UINT16_MAX ? UINT16_MAX : count);
    }
    runT2(l, elapsed, flags);
    if (l->state == Disconnected) return;
    runT3(l, elapsed);
}

}  // namespace

void runTimers(uint16_t elapsed) {
    if (elapsed == 0) return;
    linkClock = static_cast<uint16_t>(linkClock + elapsed);
    forEachActiveLink([elapsed](LinkBlock* l) { runLinkTimers(l, elapsed); });
}

void updateRtt() {
    LinkBlock* l = currentLink;
    takePollSample(l);
    if (!(l->linkFlags & LinkFlag::T1Expired) && l->rttCount != 0) {
        l->srtt = (l->srtt * 10 + clampRtt(l->rttCount)) / 11;
        l->t1Reload = l->srtt * settings.t1Factor;
        // A clean sample ends any back-off.
        timingOf(l).polling = false;
    }
    l->rttCount = 0;
    l->linkFlags &= static_cast<uint8_t>(~LinkFlag::T1Expired);
}

void startT1() {
    currentLink->t1 = currentLink->t1Reload;
    currentLink->t3 = 0;
}

void stopT1() {
    takePollSample(currentLink);
    endPoll(currentLink);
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
        // An I frame taken in sequence. The peer's frames of one burst come
        // one air time apart: T2 waits at least that long, so that the burst
        // is acknowledged once, after its last frame, and not frame by frame.
        LinkTiming& t = timingOf(l);
        uint16_t gap = static_cast<uint16_t>(linkClock - t.lastInfoAt);
        t.lastInfoAt = linkClock;
        // Gaps longer than twice T2 are pauses, not a burst; and T2 grows to
        // twice its setting at most, well inside the peer's T1.
        uint32_t most = 2u * settings.t2Time;
        if (gap != 0 && gap <= most) t.burstGap = gap;
        uint32_t cover = t.burstGap + t.burstGap / 4u + kTick;
        if (cover > most) cover = most;
        if (t.burstGap != 0 && cover > t2) t2 = cover;
        // Seven frames unacknowledged: the peer can send nothing more until
        // it hears from us, so the answer goes now.
        if (((l->vr - l->lastNr) & 0x07) == 7) t2 = 0;
    }
    l->pendingAck = kind;
    l->t2 = static_cast<uint16_t>(t2 > UINT16_MAX ? UINT16_MAX : t2);
}

void sendDelayedResponse(bool busy) {
    LinkBlock* l = currentLink;
    loadLinkTemplate();
    // A receiver that has turned busy since the response was chosen must
    // say so, whatever was pending.
    uint8_t kind = busy ? PendingAck::Rnr : l->pendingAck;
    txControl = static_cast<uint8_t>(l->vr * 32 + kind);
    l->lastNr = l->vr;
    queueFrame(buildFrame(kMarkUNone));
    l->pendingAck = PendingAck::None;
    l->t2 = 0;
}

bool responseDueNow(const LinkBlock& l) {
    return l.pendingAck != PendingAck::None && l.t2 == 0 && !(l.linkFlags & LinkFlag::Dama);
}

void resetLinkTimings() {
    for (LinkTiming& t : timing) t = LinkTiming{};
    linkClock = 0;
}

void cancelDelayedAck() {
    currentLink->pendingAck = PendingAck::None;
    currentLink->t2 = 0;
}
