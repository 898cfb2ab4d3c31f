// The round-trip and air-time estimator behind T1 and T2: what a link has
// learnt of how long its peer takes to answer and of how long our own
// frames keep the air. The countdowns themselves and what their expiries
// do are in timers.cpp; it asks this file how much of the time elapsed
// counts, what T1 becomes when it runs out and what T2 is for a link.
#include "ax25/round_trip.h"

#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "shell/settings.h"

using namespace ax25;

namespace {

// The sample range of the round-trip estimate: 100 ms to about 41 s.
constexpr uint32_t kRttMin = 10;
constexpr uint32_t kRttMax = 4095;
// One tick of the front end's timer, the resolution of every time here.
constexpr uint16_t kTick = 13;
// The shortest transmission worth learning the air time from, and the
// slowest air time believed: 40 ms a byte (200 bit/s).
constexpr uint32_t kAirSampleBytes = 200;
constexpr uint32_t kAirPerByteMax = 4u << 16;
// The slowest a channel is presumed to be until its air time is learnt:
// 1200 bit/s, the usual packet channel, 2/3 of a clock unit a byte. What
// the peer's frames take to arrive is timed by it (a T2 that waits too long
// costs little, one that waits too short splits a burst), and our own long
// transmissions at worst.
constexpr uint32_t kPresumedAirPerByte = (2u << 16) / 3u;
// The first presumption for our own long transmissions: 9600 bit/s, with an
// eighth more for the flags and the stuffed bits, 9/1200 s a byte. A poll
// then goes soon after the end of the transmission on a fast channel; on a
// slow one it waits behind the transmission at the TNC, costs the few
// bytes of a short frame there, and its late answer teaches the rate.
constexpr uint32_t kFastAirPerByte = (3u << 16) / 32u;
// What the TNC adds to a frame on the air: two flags and the checksum.
constexpr uint32_t kTncFraming = 4;
// An S frame as the TNC sends it: two addresses, control, the framing.
constexpr uint32_t kPollBytes = 15 + kTncFraming;

// What the timers learn about a link beyond its block: the round trip of a
// poll and its final, the T1 of information while a poll's own T1 is
// loaded, when the last I frame came in and how far apart the frames of the
// peer's bursts arrive, and how long our own frames keep the air. Kept per
// channel and for one peer: a link to another station starts from nothing.
//
// A KISS TNC takes a burst at once and sends it over many seconds on a slow
// channel; the peer can answer only once it has all heard it. So T1 and the
// round trip are counted from when the burst has left the air, by an
// estimate: the air time per byte, learnt from the acknowledgements of
// bursts against the round trip of short frames (a poll and its final, a
// SABM and its UA). Until it is learnt, a transmission long enough to
// matter is presumed to take what it would at 9600 bit/s (or what a late
// final showed, or less where an acknowledgement came sooner than that
// allows); short frames count from the handing over.
struct LinkTiming {
    Callsign peer;
    uint16_t pollRtt;     // poll to final (or SABM to UA), 0 = not measured yet
    uint8_t pollsOut;     // polls sent since the last final
    uint16_t pollSentAt;  // linkClock when the last of them left the air
    bool pollTimed;       // ... known then, not guessed
    bool pollRttSure;     // pollRtt from a SABM or a poll timed from the air's end
    bool polling;         // t1Reload holds the poll's T1 (pollT1) ...
    uint32_t pollT1;
    uint32_t infoT1;      // ... and this the T1 of information
    bool pollOnly;        // T1 ran out on the burst timed, only polls followed
    uint16_t lastInfoAt;  // linkClock when the last I frame arrived
    uint16_t burstGap;    // time between two frames of one of the peer's bursts
    // The peer's frames taken in sequence one after the other, with nothing
    // of ours handed over between them: when the first came, the V(R) the
    // next would follow, what came after the first, and the least air time
    // per byte such runs have shown (0: none long enough yet).
    bool inRun;
    uint8_t runVr;
    uint16_t runFrom;
    uint32_t runBytes;
    uint32_t runAirPerByte;
    uint32_t heardAirPerByte;
    uint32_t airPerByte;  // our air time, 1/65536 clock units a byte; 0 = not learnt
    uint32_t airBound;    // ... at most this, as acknowledgements showed; 0 = no bound yet
    bool onAir;           // our frames handed over are still going out ...
    uint16_t airUntil;    // ... until about then
    uint16_t lastHanded;  // linkClock when the last frame was handed over
    uint16_t sendingFrom;   // the transmission under way: when it began ...
    uint32_t sendingBytes;  // ... and what it carries so far
    uint16_t timedFrom;     // the transmission of the burst being timed ...
    uint32_t timedBytes;    // ... up to its last frame
    bool srttFromAir;       // srtt counts from the end of the transmission
    bool srttGuessed;       // srtt is the settings' guess: no round trip seen yet
    // Until the air time is learnt: the rate presumed for our long
    // transmissions (0: the first, kFastAirPerByte), and the last of them
    // whose end was presumed, until the peer shows it has heard it.
    uint32_t presumedAir;
    uint16_t presumedFrom;
    uint32_t presumedBytes;
    // The polls since the last final: when the last was handed over, and how
    // much of the presumed transmission had been before the first.
    uint16_t lastPollAt;
    uint32_t bytesBeforePoll;
    // The estimate is still the one the SABM's round trip gave: no burst
    // has given a sample yet, and the peer has not shown that it holds
    // back its answer to a full window (an acknowledgement without F that
    // came only after our T1 ran out). Lost bursts and lost answers, which
    // a poll's final shows, leave it so.
    bool setupOnly;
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

// Frames and tests may carry a link that is not one of the table's.
bool inLinkTable(const LinkBlock* l) { return l != nullptr && l >= linkTable && l < linkTable + kLinkTableSize; }

// What timingOf would give, without starting afresh: nullptr when `l` is no
// block of the table or what is kept belongs to an earlier peer.
const LinkTiming* keptTiming(const LinkBlock& l) {
    if (!inLinkTable(&l)) return nullptr;
    const LinkTiming& t = timing[channelOf(&l) - 1];
    return callsEqual(t.peer, l.peerCall) ? &t : nullptr;
}


// A poll's T1 is in force while t1Reload still holds it: a link set up anew
// since has computed its own.
bool pollTimerLoaded(const LinkTiming& t, const LinkBlock* l) { return t.polling && l->t1Reload == t.pollT1; }

uint32_t clampRtt(uint32_t sample) { return sample < kRttMin ? kRttMin : sample > kRttMax ? kRttMax : sample; }

uint16_t airTimeAt(uint32_t perByte, uint32_t bytes) {
    uint64_t units = (uint64_t{bytes} * perByte) >> 16;
    return static_cast<uint16_t>(units > 30000 ? 30000 : units);
}

uint16_t airTime(const LinkTiming& t, uint32_t bytes) { return airTimeAt(t.airPerByte, bytes); }

// The air time per byte presumed for the peer's frames while none is
// learnt: the slowest believed, no slower than acknowledgements showed.
uint32_t presumedAirPerByte(const LinkTiming& t) {
    return t.airBound != 0 && t.airBound < kPresumedAirPerByte ? t.airBound : kPresumedAirPerByte;
}

// ... and for our own long transmissions: the rate reached so far from the
// fast one, held to the same.
uint32_t presumedSendAir(const LinkTiming& t) {
    uint32_t presumed = t.presumedAir != 0 ? t.presumedAir : kFastAirPerByte;
    uint32_t slowest = presumedAirPerByte(t);
    return presumed < slowest ? presumed : slowest;
}

// When the link's poll, queued now, goes on the air: after what was handed
// over before it.
uint16_t airFreeAt(const LinkTiming& t) { return t.onAir ? t.airUntil : linkClock; }

// How long from now until our last long transmission, whose end is only
// presumed, has surely left the air even at the slowest rate believed: with
// an eighth for the flags and stuffed bits, and the TNC's wait for the
// channel and its TXDELAY (half a short round trip). 0: it has, or the air
// time is learnt. `margin` false: the plain air time at that rate.
uint16_t slowestEndAhead(const LinkTiming& t, bool margin) {
    if (t.airPerByte != 0 || t.presumedBytes < kAirSampleBytes) return 0;
    uint32_t slowest = presumedAirPerByte(t);
    uint32_t start = margin && t.pollRttSure ? t.pollRtt / 2u : 0u;
    uint32_t perByte = margin ? slowest + slowest / 8u : slowest;
    uint32_t end = t.presumedFrom + start + airTimeAt(perByte, t.presumedBytes);
    int16_t ahead = static_cast<int16_t>(static_cast<uint16_t>(end) - linkClock);
    return static_cast<uint16_t>(ahead > 0 ? ahead : 0);
}

// Of `elapsed` clock units up to now, the part after our transmission left
// the air: what T1 and the round trip count.
uint16_t offAirPart(LinkTiming& t, uint16_t elapsed) {
    if (!t.onAir) return elapsed;
    uint16_t stepStart = static_cast<uint16_t>(linkClock - elapsed);
    uint16_t left = static_cast<uint16_t>(t.airUntil - stepStart);
    if (left < elapsed) {
        t.onAir = false;
        return static_cast<uint16_t>(elapsed - left);
    }
    if (left == elapsed) t.onAir = false;
    return 0;
}

// What a poll should take to be answered: what polls (or the SABM) took;
// once the air time is known, at most what an answer takes after the end of
// a transmission, plus the poll's own air time. A SABM answered after a
// first, slow start of the TNC would otherwise set the pace for good.
uint16_t expectedPollRtt(const LinkTiming& t, const LinkBlock* l) {
    if (t.airPerByte == 0 || !t.srttFromAir) return t.pollRtt;
    uint32_t answer = clampRtt(l->srtt + airTime(t, kPollBytes));
    return static_cast<uint16_t>(answer < t.pollRtt ? answer : t.pollRtt);
}

// How long a poll waits for its final, given the round trip such an
// exchange takes: that and half as much again, at least half a second
// more. What varies in a short exchange is the time each side waits for
// the channel; the rest (the TNC's start, the frames' air time, the peer's
// decoding) is the same every time, and doubling it only makes a lost
// poll or final cost more.
uint32_t pollTimeout(uint32_t rtt) {
    constexpr uint32_t kLeastMargin = 50;
    return rtt + (rtt / 2 > kLeastMargin ? rtt / 2 : kLeastMargin);
}

// `bytes` of ours were on the air within `whole` (> 0) clock units: the air
// time per byte is at most that.
void tightenAirBound(LinkTiming& t, int32_t whole, uint32_t bytes) {
    uint64_t bound = (uint64_t{static_cast<uint32_t>(whole)} << 16) / bytes;
    if (bound != 0 && (t.airBound == 0 || bound < t.airBound)) t.airBound = static_cast<uint32_t>(bound);
}

// An acknowledgement of the burst being timed has come: the transmission
// took what the whole exchange took less the answer. A short round trip is
// two such turns, ours and the peer's, each the time to get the channel and
// send a short frame: the answer is taken to be half of it. Where the two
// turns differ, the estimated end moves by half the difference, and T1,
// which counts the answer's time twice, still covers it.
void learnAirTime(LinkTiming& t) {
    if (t.timedBytes < kAirSampleBytes) return;
    // Whatever else is known, the burst took no longer than the exchange.
    int32_t whole = static_cast<int16_t>(linkClock - t.timedFrom);
    if (whole > 0) tightenAirBound(t, whole, t.timedBytes);
    if (!t.pollRttSure) return;
    int32_t span = whole - int32_t{t.pollRtt} / 2;
    if (span <= 0) return;
    uint64_t sample = (uint64_t{static_cast<uint32_t>(span)} << 16) / t.timedBytes;
    if (sample > kAirPerByteMax) sample = kAirPerByteMax;
    t.airPerByte = t.airPerByte == 0 ? static_cast<uint32_t>(sample)
                                     : static_cast<uint32_t>((3u * uint64_t{t.airPerByte} + sample) / 4u);
    // A sample holds whatever the peer waited before it answered (its T2
    // where the burst left room in its window, the end of a T1 of ours),
    // and on a short burst that is many times its air time a byte: a few
    // such would have a long burst presumed on the air for many seconds
    // after its end, and T1 count only from then. No exchange has shown the
    // channel slower than its quickest (on a shared channel the peer answers
    // only once the whole transmission is over).
    if (!settings.fullDuplex && t.airBound != 0 && t.airPerByte > t.airBound) t.airPerByte = t.airBound;
}

// T1 has run out on a connected link: the next T1 is longer (Karn's rule:
// a timer that was too short is backed off, and stays so until a round
// trip free of repetitions has been measured), except for the poll that
// follows, which asks for one short answer: it gets the round trip that
// such polls have taken and a margin (pollTimeout), so a lost poll or
// final is asked again soon.
// A poll repeats nothing, so the burst's measurement goes on when the
// expiry was the first (`clean`): its acknowledgement still tells the round
// trip. The poll's own measurement starts when it goes out.
bool backOffT1(LinkBlock* l, bool clean) {
    LinkTiming& t = timingOf(l);
    // Twice what the estimate gives, at most: enough for a T1 that was too
    // short to let the next round trip be measured, while on a lossy channel,
    // where clean samples are rare, a lost frame does not cost ever longer.
    uint32_t factor = settings.t1Factor != 0 ? settings.t1Factor : 1;
    uint32_t limit = 2 * l->srtt * factor;
    if (limit > kRttMax * factor) limit = kRttMax * factor;
    // A poll already out and unanswered may wait behind our transmission,
    // still going out at a slower rate than presumed: this one counts as no
    // try of the peer's, and as it repeats nothing, the burst's measurement
    // goes on.
    bool behind = t.pollsOut != 0 && pollTimerLoaded(t, l) && slowestEndAhead(t, true) != 0;
    if (!pollTimerLoaded(t, l)) {
        uint32_t longer = l->t1Reload * 2;
        t.infoT1 = longer > limit ? (l->t1Reload > limit ? l->t1Reload : limit) : longer;
        // Without a learnt air time a poll may wait behind our burst at the
        // TNC for longer than any round trip: only what polls took before
        // (they waited as this one will) says how long it may take, unless
        // by the presumed air time nothing of ours is still going out.
        bool known = t.pollRtt != 0 && (t.airPerByte != 0 || !t.pollRttSure || !t.onAir);
        uint32_t pollT1 = known ? pollTimeout(expectedPollRtt(t, l)) : l->t1Reload;
        l->t1Reload = pollT1 < t.infoT1 ? pollT1 : t.infoT1;
        t.polling = true;
        t.pollOnly = clean;
    } else if (t.pollsOut >= 2) {
        // The poll or its final was lost as well: ask again, a little
        // later. The first repetition keeps the poll's time: a short frame
        // lost on a noisy channel is no sign of a timer that is too short.
        // Polls that may only wait behind our transmission back off faster
        // (each adds a transmission after it, and an answer), up to the end
        // it has at the slowest rate and a poll's time after it: a minute of
        // transmission at 1200 bit/s needs no poll every T1, and one lost
        // with it is asked about as soon as it would have been.
        uint32_t longer = l->t1Reload * (behind ? 3 : 2);
        uint32_t most = t.infoT1;
        if (behind) {
            uint32_t pollT1 = t.pollRtt != 0 ? pollTimeout(t.pollRtt) : l->t1Reload;
            uint32_t untilEnd = uint32_t{slowestEndAhead(t, false)} + pollT1;
            most = untilEnd > most ? untilEnd : most;
        }
        l->t1Reload = longer < most ? longer : most;
    }
    t.pollT1 = l->t1Reload;
    if (t.pollsOut == 0) t.bytesBeforePoll = t.presumedBytes;
    t.lastPollAt = linkClock;
    if (t.pollsOut != UINT8_MAX) ++t.pollsOut;
    // Behind what the TNC still sends of ours: only a learnt air time says
    // when that is, and a link that has one times its polls from then.
    t.pollSentAt = airFreeAt(t);
    t.pollTimed = t.airPerByte != 0;
    if (!clean && !behind) l->rttCount = 0;
    return !behind;
}

// A final has come to polls sent after the long transmission whose end is
// presumed: the peer heard a poll that went out after it, so it took no
// longer than it has been since it was handed over. Where the final came
// later than a poll's round trip after even the last poll, every poll
// waited behind the transmission at the TNC (a prompt answer to a later
// poll after lost ones says nothing of the kind): the rate presumed was too
// fast. The transmission then ended about when the peer's answer began,
// half the round trip of short frames before the final, and that is the
// rate presumed for the next, until an acknowledgement teaches the air time.
// (A final to polls that had to be repeated gives no sample of it.)
void learnFromFinal(LinkTiming& t) {
    uint32_t bytes = t.bytesBeforePoll;
    t.bytesBeforePoll = 0;
    if (t.airPerByte != 0 || bytes < kAirSampleBytes || t.presumedBytes == 0) return;
    t.presumedBytes = 0;
    int32_t whole = static_cast<int16_t>(linkClock - t.presumedFrom);
    if (whole <= 0) return;
    tightenAirBound(t, whole, bytes);
    uint16_t sinceLastPoll = static_cast<uint16_t>(linkClock - t.lastPollAt);
    if (!t.pollRttSure || sinceLastPoll <= pollTimeout(t.pollRtt)) return;
    int32_t span = whole - int32_t{t.pollRtt} / 2;
    if (span <= 0) return;
    uint64_t presumed = (uint64_t{static_cast<uint32_t>(span)} << 16) / bytes;
    t.presumedAir = static_cast<uint32_t>(presumed > kAirPerByteMax ? kAirPerByteMax : presumed == 0 ? 1 : presumed);
}

// A final answers one poll, but not which: only when one poll was sent since
// the last final is the time from it to this one a round trip free of doubt.
// The poll is timed by a clock of its own: the peer's acknowledgement of the
// burst often arrives just ahead of its final (sent before our poll was
// heard), and that ends the burst's measurement and the poll's T1 first.
// A final as prompt as finals are shows that T1 was long enough and the
// burst or its acknowledgement was lost: information gets its T1 back.
void takePollSample(LinkBlock* l) {
    if (rxCommand || !rxPollFinal) return;
    LinkTiming& t = timingOf(l);
    if (t.pollsOut != 0) learnFromFinal(t);
    // A final slower than the T1 of information answers some later poll
    // (one of T3, say) that this count does not know of.
    // Counted from 1, as the round trip of information is.
    int16_t since = static_cast<int16_t>(linkClock - t.pollSentAt);
    uint16_t taken = static_cast<uint16_t>(since < 0 ? 0 : since + 1);
    bool inTime = since >= 0 && taken < t.infoT1;
    if (inTime) {
        // Timed or not, a final within twice the known round trip of the
        // last poll came soon: a count from the handing over is only ever
        // too long. Should it answer an earlier poll, T1 may prove short
        // again, which costs a poll: we poll before we send anything again.
        bool prompt = t.pollRttSure && taken <= 2u * t.pollRtt;
        if (prompt && t.polling) t.infoT1 = l->srtt * (settings.t1Factor != 0 ? settings.t1Factor : 1);
    }
    if (t.pollsOut == 1 && inTime) {
        if (t.pollTimed) {
            t.pollRtt = static_cast<uint16_t>(clampRtt(taken));
            t.pollRttSure = true;
        } else if (!t.pollRttSure) {
            // Timed from the handing over: the best there is until the air
            // time is known.
            t.pollRtt = static_cast<uint16_t>(clampRtt(taken));
        }
    }
    t.pollsOut = 0;
}

// An acknowledgement after an expiry may be the peer's answer to our poll
// rather than to the burst: a peer that holds its acknowledgements back
// until polled sends it with the final, or just before it. Its time is then
// our T1 and the poll's round trip, not the peer's: taken as a sample, the
// whole exchange became air time, and each held-back burst was polled later
// than the last. So where the poll was timed from the end of our
// transmission and the peer may have heard it (half of what a poll takes to
// be answered has passed), the acknowledgement teaches nothing; coming as
// promptly as finals do, it shows T1 long enough, as such a final does, and
// information gets its T1 back. True when it was taken so.
bool tookAsPollAnswer(LinkTiming& t, const LinkBlock* l) {
    if (!(l->linkFlags & LinkFlag::T1Expired) || t.pollsOut == 0 || !t.pollTimed) return false;
    int16_t since = static_cast<int16_t>(linkClock - t.pollSentAt);
    if (since < 0 || static_cast<uint16_t>(since) < expectedPollRtt(t, l) / 2u) return false;
    bool prompt = t.pollRttSure && static_cast<uint16_t>(since) < 2u * t.pollRtt;
    if (prompt && t.polling) t.infoT1 = l->srtt * (settings.t1Factor != 0 ? settings.t1Factor : 1);
    // Not the final: the peer answered on its own, later than our T1, so
    // it does not answer a full window at once.
    if (rxCommand || !rxPollFinal) t.setupOnly = false;
    return true;
}

// The poll has been answered: information is timed with its own T1 again.
void endPoll(LinkBlock* l) {
    LinkTiming& t = timingOf(l);
    if (pollTimerLoaded(t, l)) l->t1Reload = t.infoT1;
    t.polling = false;
}

}  // namespace

uint16_t linkTime() { return linkClock; }

void advanceLinkClock(uint16_t elapsed) { linkClock = static_cast<uint16_t>(linkClock + elapsed); }

uint16_t countingPart(LinkBlock* l, uint16_t elapsed) { return offAirPart(timingOf(l), elapsed); }

bool roundTripOnT1Expiry(LinkBlock* l, bool clean) { return backOffT1(l, clean); }

void roundTripOnT1Stop(LinkBlock* l) {
    takePollSample(l);
    endPoll(l);
    // All we sent has been acknowledged: on a shared channel, what was
    // handed over has left the air, whatever the rate presumed says, and
    // the next frame starts a transmission of its own. (Without this, a
    // channel faster than presumed that is kept busy would see the end
    // presumed ever further ahead, and T1 stand still until then.)
    LinkTiming& t = timingOf(l);
    if (t.airPerByte == 0 && !settings.fullDuplex && l->va == l->vs) {
        t.onAir = false;
        t.sendingBytes = 0;
        t.presumedBytes = 0;
    }
}

// The frames of one of the peer's bursts come one after the other, each
// one air time after the one before; a run of them, over a second or so,
// shows the channel's air time per byte from below: a tick less than the
// run took (the clock stamps arrivals to the tick), and the least of all
// runs (one with a pause in it shows more than the air time). Frames that
// came in one read of the TNC's output come together and show less. A gap
// longer than a frame's air time at the slowest presumed rate (or twice
// what earlier runs showed) ends a run, and so does anything of ours on
// the air: the peer waits for it.
constexpr uint16_t kLeastRun = 4 * kTick;

uint32_t heardAir(const LinkTiming& t) {
    uint32_t least = t.heardAirPerByte;
    if (t.runAirPerByte != 0 && (least == 0 || t.runAirPerByte < least)) least = t.runAirPerByte;
    return least;
}

void noteHeardFrame(LinkTiming& t, const LinkBlock* l, uint32_t bytes, uint16_t gap) {
    uint32_t heard = heardAir(t);
    uint32_t pause = heard != 0 ? 2u * airTimeAt(heard, bytes) : airTimeAt(kPresumedAirPerByte, bytes);
    bool follows = t.inRun && l->vr == static_cast<uint8_t>((t.runVr + 1) & seqMask(*l)) && gap <= pause + kTick;
    if (!follows) {
        if (t.runAirPerByte != 0 && (t.heardAirPerByte == 0 || t.runAirPerByte < t.heardAirPerByte))
            t.heardAirPerByte = t.runAirPerByte;
        t.inRun = true;
        t.runFrom = linkClock;
        t.runBytes = 0;
        t.runAirPerByte = 0;
    } else {
        t.runBytes += bytes;
        uint16_t span = static_cast<uint16_t>(linkClock - t.runFrom);
        uint64_t least = static_cast<uint16_t>(span - kTick);
        if (span >= kLeastRun) t.runAirPerByte = static_cast<uint32_t>((least << 16) / t.runBytes);
    }
    t.runVr = l->vr;
}

uint32_t t2For(LinkBlock* l) {
    uint32_t t2 = settings.t2Time;
    // The peer's frames of one burst come one air time apart: T2 waits at
    // least that long, so that the burst is acknowledged once, after its
    // last frame, and not frame by frame.
    LinkTiming& t = timingOf(l);
    uint16_t gap = static_cast<uint16_t>(linkClock - t.lastInfoAt);
    t.lastInfoAt = linkClock;
    // What a frame as long as this one takes on the air: at the rate learnt
    // for our own frames (the same channel), or the rate presumed until then.
    uint32_t perByte = t.airPerByte != 0 ? t.airPerByte : presumedAirPerByte(t);
    uint32_t frameAir = airTimeAt(perByte, uint32_t{rxLength} + kTncFraming);
    noteHeardFrame(t, l, uint32_t{rxLength} + kTncFraming, gap);
    // Gaps longer than twice T2, and longer than two such frames, are
    // pauses, not a burst; T2 grows no further, well inside the peer's T1.
    // A short T2 setting must not cut a burst of long frames into pieces,
    // each acknowledged on its own.
    uint32_t most = 2u * settings.t2Time;
    if (2u * frameAir + kTick > most) most = 2u * frameAir + kTick;
    if (gap != 0 && gap <= most) t.burstGap = gap;
    // Before a burst has shown it, the gap is the frame's air time.
    uint32_t spacing = t.burstGap;
    if (spacing == 0) spacing = frameAir;
    uint32_t cover = spacing + spacing / 4u + kTick;
    if (cover > most) cover = most;
    if (spacing != 0 && cover > t2) t2 = cover;
    return t2;
}

void updateRtt() {
    LinkBlock* l = currentLink;
    LinkTiming& t = timingOf(l);
    bool afterPoll = tookAsPollAnswer(t, l);
    takePollSample(l);
    bool expired = (l->linkFlags & LinkFlag::T1Expired) != 0;
    // After an expiry only polls went out: an acknowledgement that is not
    // the final still answers the burst itself, unless the peer may have
    // heard the poll first.
    bool usable = l->rttCount != 0 && (!expired || (t.pollOnly && (rxCommand || !rxPollFinal) && !afterPoll));
    // Only the frames up to N(R) - 1 are known to have been heard: an
    // acknowledgement of part of the burst (a copy of an older one, an
    // answer the peer sent while ours were still going out) says nothing of
    // how long the rest took to send, and while they are still going out,
    // nothing of the round trip either.
    bool wholeBurst = rxNr == l->burstMark;
    if (!wholeBurst && t.onAir && t.sendingFrom == t.timedFrom) usable = false;
    if (usable) {
        if (wholeBurst) learnAirTime(t);
        uint32_t sample = l->rttCount;
        bool stillOnAir = t.onAir && t.timedBytes != 0 && t.sendingFrom == t.timedFrom;
        // The peer has heard the whole transmission: it is over, whatever
        // the estimate said.
        if (stillOnAir) t.onAir = false;
        if (t.airPerByte == 0 && stillOnAir) {
            // Sooner than the presumed air time allowed: the channel is
            // faster, and the round trip is all the time since the handing over.
            sample = static_cast<uint16_t>(linkClock - t.timedFrom + 1);
        } else if (t.airPerByte != 0 && t.timedBytes != 0) {
            // From the end of the transmission, by what is known now.
            uint16_t end = static_cast<uint16_t>(t.timedFrom + airTime(t, t.timedBytes));
            int16_t after = static_cast<int16_t>(linkClock - end);
            sample = after > 0 ? static_cast<uint32_t>(after) : 0;
        }
        sample = clampRtt(sample);
        if (t.airPerByte != 0 && !t.srttFromAir) {
            // The first round trip counted from the end of the air time:
            // the estimate so far counted the air time in, and goes.
            l->srtt = sample;
            t.srttFromAir = true;
        } else if (t.srttGuessed) {
            // The first round trip of a link we were called on: the guess
            // from the settings goes, as the caller's goes for its SABM's.
            l->srtt = sample;
        } else {
            l->srtt = t.srttFromAir ? (l->srtt * 3 + sample) / 4 : (l->srtt * 10 + sample) / 11;
        }
        t.srttGuessed = false;
        t.setupOnly = false;
        l->t1Reload = l->srtt * settings.t1Factor;
        // A clean sample ends any back-off.
        t.polling = false;
    }
    l->rttCount = 0;
    t.pollOnly = false;
    t.timedBytes = 0;
    l->linkFlags &= static_cast<uint8_t>(~LinkFlag::T1Expired);
}

void linkFrameOnAir(LinkBlock* link, uint16_t length, bool startsT1) {
    if (!inLinkTable(link)) return;
    LinkTiming& t = timingOf(link);
    uint32_t bytes = uint32_t{length} + kTncFraming;
    // Frames handed over in one go, or while the last are still going out,
    // make one transmission.
    bool joins = t.onAir || static_cast<uint16_t>(linkClock - t.lastHanded) <= kTick;
    if (!joins || t.sendingBytes == 0) {
        t.sendingFrom = linkClock;
        t.sendingBytes = 0;
    }
    if (!t.onAir) t.airUntil = linkClock;
    t.sendingBytes += bytes;
    t.lastHanded = linkClock;
    t.inRun = false;
    if (t.airPerByte != 0) {
        t.airUntil = static_cast<uint16_t>(t.airUntil + airTime(t, bytes));
        t.onAir = t.airUntil != linkClock;
    } else if (t.sendingBytes >= kAirSampleBytes) {
        // Not learnt yet: what the transmission would take at the presumed
        // rate, from its start.
        t.presumedFrom = t.sendingFrom;
        t.presumedBytes = t.sendingBytes;
        uint16_t until = static_cast<uint16_t>(t.sendingFrom + airTimeAt(presumedSendAir(t), t.sendingBytes));
        if (static_cast<int16_t>(until - linkClock) > 0) {
            t.airUntil = until;
            t.onAir = true;
        }
    }
    // The frame that starts the round trip measured: its transmission is
    // the one an acknowledgement answers.
    if (startsT1 && link->rttCount == 0) {
        t.timedFrom = t.sendingFrom;
        t.timedBytes = t.sendingBytes;
    } else if (startsT1 && t.timedBytes != 0 && t.sendingFrom == t.timedFrom &&
               !(link->linkFlags & LinkFlag::T1Expired)) {
        // A frame added to the burst being timed, in its transmission.
        t.timedBytes = t.sendingBytes;
    }
}

bool burstStillForming(const LinkBlock& l) {
    if (l.rttCount == 0 || (l.linkFlags & LinkFlag::T1Expired)) return false;
    const LinkTiming* t = keptTiming(l);
    if (t == nullptr || t->timedBytes == 0 || t->sendingFrom != t->timedFrom) return false;
    // The peer may answer the first frames while we still send on a full-
    // duplex channel; on a shared one it hears the whole transmission first.
    if (t->onAir && !settings.fullDuplex) return true;
    return static_cast<uint16_t>(linkClock - t->lastHanded) <= kTick;
}

uint16_t takeSetupSample() {
    LinkBlock* l = currentLink;
    // A UA to a SABM: the round trip of two short frames, counted from the
    // last SABM sent. Where that SABM was a repetition, the UA may answer an
    // earlier one, but then it took longer than T1 to come, which a link
    // coming up on a clear channel does not: waiting instead for a poll
    // timed with no SABM's help would leave a link whose first UA was lost
    // without an air time for good.
    if (l->rttCount == 0) return 0;
    LinkTiming& t = timingOf(l);
    t.pollRtt = static_cast<uint16_t>(clampRtt(l->rttCount));
    t.pollRttSure = true;
    return t.pollRtt;
}

void startRoundTripGuessed() { timingOf(currentLink).srttGuessed = true; }

void startRoundTripFrom(uint16_t setupRtt) {
    if (setupRtt == 0) return;
    LinkBlock* l = currentLink;
    LinkTiming& t = timingOf(l);
    t.srttGuessed = false;
    t.setupOnly = true;
    // A measurement, where the settings only guess: the first sample
    // stands for the estimate, as round-trip estimators start. What the
    // estimate stands for is the answer once our frames have been sent:
    // the peer's turn, half the round trip of two short frames, and the
    // time it may hold an acknowledgement of information back, its T2,
    // taken to be like ours. T1, twice the estimate, is to cover the turn
    // twice and T2 once: the turn varies with the wait for the channel,
    // T2 is a bound the peer keeps.
    l->srtt = clampRtt(uint32_t{setupRtt} / 2 + settings.t2Time / 2);
    l->t1Reload = l->srtt * settings.t1Factor;
}

uint32_t burstT1(const LinkBlock& l) {
    const LinkTiming* t = keptTiming(l);
    if (t == nullptr || !t->setupOnly || !t->pollRttSure) return l.t1Reload;
    // A poll after an expiry has a T1 of its own.
    if (l.linkFlags & LinkFlag::T1Expired) return l.t1Reload;
    // The estimate from the SABM leaves the peer its T2 to hold an answer
    // back; a burst that fills the peer's window is answered at once. That
    // holds for every such burst until one has been answered: a lost burst
    // or a lost answer, found by a poll, says nothing against it, and with
    // T2 in T1 the next loss was asked about a T2 later. (A peer that waits
    // all the same costs one poll: its late acknowledgement, or the sample
    // it gives, ends this, and the next burst is timed by what it showed.)
    if (((l.vs - l.va) & seqMask(l)) < l.peerWindow) return l.t1Reload;
    uint32_t factor = settings.t1Factor != 0 ? settings.t1Factor : 1;
    uint32_t prompt = clampRtt(uint32_t{t->pollRtt} / 2u) * factor;
    return prompt < l.t1Reload ? prompt : l.t1Reload;
}

void resetLinkTimings() {
    for (LinkTiming& t : timing) t = LinkTiming{};
    linkClock = 0;
}

uint16_t leastAirTime(const LinkBlock& l, uint32_t bytes) {
    const LinkTiming* t = keptTiming(l);
    if (t == nullptr) return 0;
    // Learnt from our own bursts, three quarters of it; shown by the
    // peer's, all of it; never more than an acknowledgement allowed.
    auto bounded = [t](uint32_t perByte) { return t->airBound != 0 && t->airBound < perByte ? t->airBound : perByte; };
    uint32_t learnt = bounded(t->airPerByte);
    learnt -= learnt / 4u;
    uint32_t heard = bounded(heardAir(*t));
    return airTimeAt(learnt > heard ? learnt : heard, bytes);
}
