// Transmission: the link layer's transmit step (stage 1 of ServiceTick)
// and the building blocks
// that reception, the state machine and sequence handling send with.
//
// Client information waits in a link's txQueue: first the frames sent and
// not yet acknowledged, then the unsent ones. The transmit step cuts the
// unsent ones into I frames of at most 256 bytes, as many as the window of
// maxFrame outstanding frames has room for, topping it up as soon as an
// acknowledgement makes room; the KISS transmitter (kiss/kiss.h) writes
// them and starts T1 on the last one.
// Received information goes the other way in the per-link service
// (link_service.h).
//
// The link timers are in timers.h; everything that concerns a link acts on
// currentLink.
#pragma once

#include <cstdint>

#include "ax25/link_table.h"
#include "ax25/timers.h"
#include "buffers/buffer_pool.h"
#include "shell/settings.h"


// Stage 1: I-frame bursts of the connected links, frames held back for a
// DAMA master, and every frame the KISS transmitter has finished with: to
// the monitor while more than 128 blocks are free, otherwise freed.
void transmitService();

// Hands a built frame to the KISS transmitter; ownership passes with it.
// With 32 or fewer free blocks the frame is not sent: it goes straight to
// sentQueue (and is freed there, not monitored). While a DAMA master is
// heard and has not polled, the frame waits in kissTxQueue. A nullptr frame
// (the pool was exhausted) is ignored. An S or U response (an answer to
// the peer) goes ahead of the other frames in kissTxQueue, behind the
// answers already there; the frames of its link that it passes carry
// N(R) = V(R) from then on, and behind a UA or DM the link's I and S frames
// are dropped (they belong to the numbering it ends).
void queueFrame(Message* frame);

// A UI frame from `source` to `destination` via `path` carrying m's PID
// (flags) and its bytes from the read position to the end. The caller keeps
// m (its read position is unchanged) and frees it.
void sendUnproto(Message* m, const Callsign& source, const Callsign& destination,
                 const CallsignList& path);

// Up to n new I frames of currentLink from the first message of its
// txQueue not yet sent (the (vs - va) outstanding ones come first), each
// with N(S) = vs (vs advancing), commands with P clear; the last of the
// burst asks the KISS transmitter to start T1. Never more than 7 outstanding,
// the most modulo-8 numbering allows.
void sendIFrames(int n);
// Copies at most `limit` bytes of m from its read position into `frame`;
// the rest of m becomes a new message right behind it in txQueue (same
// PID), and m is cut to what was copied. Returns true when m was split; the
// caller counts the new message into txCount. m's read position is
// restored, so that it can be sent again from its start.
bool copyInfo(Message* m, Message* frame, int limit);
// After a REJ on a connected link: V(S) goes back to V(A), and the transmit
// step sends the window from there again (go back N).
void resendAfterRej();

// True when a pass run now would move frames without waiting for anything
// else: frames from the TNC wait to be handled, the KISS transmitter has a
// frame to write or to hand on, sent frames wait for the monitor, or a
// connected link may send new I frames. The station uses it to run passes
// back to back while there is such work, so that a fast line is kept busy
// between timer ticks. Only to be called while holding the engine (inside
// a pass, or with the busy flag taken).
bool linkWorkWaiting();
