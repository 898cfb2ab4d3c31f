// The round-trip and air-time estimator of the links: what T1 is loaded
// with, how long T2 waits, and how much of the time elapsed counts while our
// own frames still keep the air. The timers (timers.h) count down and act
// on expiry; reception and sequence handling feed the samples; the KISS
// transmitter says when a frame goes on the air. All times in Clock10ms
// units.
//
// How it behaves: the T1 of a connected link backs off when it runs out
// and stays backed off until a round trip without repetitions is measured,
// or a final as
// prompt as earlier ones shows that the frames were lost, not late; the
// poll that follows an expiry is timed by the round trip earlier polls (or
// the SABM) took to be answered, and is repeated once at that pace before
// it backs off. Once the air time of our frames is learnt, T1 and the round
// trip count from the end of our transmission. Until the air time is learnt
// a transmission of 200 bytes or more is first presumed to take what it
// would at 9600 bit/s, or less where acknowledgements showed the channel
// faster; a poll that may only be waiting behind it at the TNC (by 1200
// bit/s it may still be going out) counts as no try and keeps the burst's
// measurement, and a final that came late to such polls sets the rate
// presumed for the next transmissions. An acknowledgement of all we sent
// ends what is presumed to be still going out. The air time learnt a byte
// is never more than the quickest exchange took, and an acknowledgement the
// peer may have sent on hearing our poll teaches nothing: a peer that holds
// its answers back must not have T1 grow by what it waited. T2
// waits at least as long as the peer's frames of a burst come apart (before
// a burst has shown that, the air time of a frame as long as the last one
// heard), and not at all once the peer's window is full.
#pragma once

#include <cstdint>

struct LinkBlock;

// The link layer's clock: the sum of the elapsed times runTimers was given.
uint16_t linkTime();
void advanceLinkClock(uint16_t elapsed);

// Of `elapsed` units up to now, the part after `l`'s own transmission left
// the air: what T1 and the round-trip count run by.
uint16_t countingPart(LinkBlock* l, uint16_t elapsed);

// T1 of the connected link `l` has run out (`clean`: the first expiry of a
// measurement under way): t1Reload backs off, and the poll that follows
// gets the round trip polls take. False when the expiry counts as no try:
// the poll before is taken to wait behind our own transmission, presumed
// slower now (see round_trip.cpp).
bool roundTripOnT1Expiry(LinkBlock* l, bool clean);

// T1 of `l` has stopped on an answer: a final gives the poll's sample, and
// information is timed with its own T1 again.
void roundTripOnT1Stop(LinkBlock* l);

// How long T2 holds the answer to an I frame of `l` taken in sequence: at
// least the spacing of the peer's frames in a burst.
uint32_t t2For(LinkBlock* l);

// A round-trip sample from the acknowledgement of the burst being timed:
// srtt := (10 * srtt + sample) / 11 with the sample held to 10..4095, and
// t1Reload := srtt * t1Factor. No sample when frames were repeated
// meanwhile, or when T1 expired and this is the final of the poll that
// followed, or an acknowledgement the peer may have sent on hearing it. The
// measurement ends either way. The sample also teaches the air time per
// byte (never more than the quickest exchange showed); once that is known,
// samples count from the end of the transmission, the first of them
// replaces the estimate, and later ones weigh a quarter
// (srtt := (3 * srtt + sample) / 4).
void updateRtt();

// A frame of `link` (nullptr: none) of `length` bytes has been handed to
// the TNC; `startsT1` when it starts T1. T1 and the round trip of the link
// stand still while its frames are, by the air time learnt, still going out.
void linkFrameOnAir(LinkBlock* link, uint16_t length, bool startsT1);

// True while the burst being timed on `l` is still being handed to the TNC
// (its first frame went a moment ago, or by the air time learnt it is still
// going out, on a half-duplex channel): frames added now are part of it.
bool burstStillForming(const LinkBlock& l);

// The UA to currentLink's SABM has come: the last SABM sent gives the
// round trip of two short frames, which a poll and its final also take.
// Returns it (0: none).
uint16_t takeSetupSample();

// The link's round-trip estimate starts from `setupRtt` (0: from the
// settings, as it is): half the SABM's round trip, the peer's turn, and
// half of T2, the time a peer may hold its acknowledgement back, so that T1
// (twice the estimate) covers T2 once; t1Reload follows.
void startRoundTripFrom(uint16_t setupRtt);

// What T1 starts from when the last frame of a burst of `l` goes out:
// t1Reload, but after our call, for a burst that fills the peer's window,
// without the time the estimate leaves the peer to hold its answer back:
// until a burst has been answered, or the peer has shown that it holds back
// its answer to a full window.
uint32_t burstT1(const LinkBlock& l);

// currentLink was called (its SABM answered with UA): that exchange timed
// nothing of ours, so the estimate is the settings' guess until the first
// round trip, which then replaces it instead of being weighed against it.
void startRoundTripGuessed();

// Forgets what was learnt about every link (engine start).
void resetLinkTimings();

// A time `bytes` bytes of `l`'s frames surely take on the air: three
// quarters of what the air time learnt gives (what is learnt holds some of
// the peer's turn as well), or what runs of the peer's frames on the same
// channel showed, if more; no more than an acknowledgement allowed. 0
// while neither is known.
uint16_t leastAirTime(const LinkBlock& l, uint32_t bytes);
