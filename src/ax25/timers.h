// The link timers: T1 (retransmission), T2 (delayed acknowledgement), T3
// (inactivity poll): their countdowns and expiries. How long T1 and T2 are
// comes from the round-trip and air-time estimator (round_trip.h).
//
// All times are in Clock10ms units. runTimers is called by the host pass
// with the time elapsed since its last call; the timer operations below act
// on currentLink and are what reception (reception.h), the state machine
// (state_machine.h) and sequence handling (sequence.h) use to start and stop
// a link's timers. The KISS transmitter starts T1 itself once a frame that
// asks for it has gone out (linkFrameSent, link_table.h). Sending I frames
// is transmit.h, the per-link service link_service.h.
//
// Under a DAMA master the master decides when we speak: on a link it serves,
// T1 expires only while the link is being set up or taken down, and a
// delayed response waits for the master's poll however long T2 has run.
#pragma once

#include <cstdint>

struct LinkBlock;

// Advances T1, T2, T3 and the round-trip measurement of every active link
// by `elapsed` (not 0). T1 and T2 stand still while a frame is arriving
// from the TNC (the peer is still talking), except that T1 keeps running
// while a link is set up or taken down; T1 and the round trip also stand
// still while the link's own frames are, by the air time learnt, still
// going out; T3 always runs.
void runTimers(uint16_t elapsed);

// Timer operations on currentLink.
void startT1();               // t1 := t1Reload, T3 stopped
void stopT1();                // t1 := 0, retryCount := 0, T3 restarted
void restartT3();             // t3 := 18000 under DAMA, else t3Time
void stopT3();                // t3 := 0
void delayAck(uint8_t kind);  // pendingAck := kind, t2 := T2 (t2For, round_trip.h)
void cancelDelayedAck();      // pendingAck := 0, t2 := 0

// The delayed response of currentLink, now: RR, RNR (with `busy`) or REJ.
void sendDelayedResponse(bool busy);
// True when the delayed response is due without waiting for the clock: T2
// was 0 from the start (the peer's window is full) and no DAMA master
// decides when we speak.
bool responseDueNow(const LinkBlock& l);
