// Selective reject (SREJ) on a link numbered modulo 128, once its XID
// exchange has agreed it; every other link recovers a gap by REJ and goes
// back N (sequence.h), exactly as before.
//
// Receiving: an I frame beyond a gap is held (SelectiveReject in LinkBlock,
// its blocks from the pool like any received frame) and each missing N(S)
// is asked for once with an SREJ response, F clear; where the XID exchange
// agreed multi-SREJ too, the numbers found missing at once go in one SREJ:
// the first in its control field, the others in its information field, one
// byte each, N(R) x 2 as in the second control byte. A frame beyond the gap
// that carries a poll gets no SREJ of its own: the poll's answer (below)
// names every missing frame, the new ones too. A frame asked for once is
// asked for again when one named after it comes first (the peer resends in
// the order it was asked, so the earlier one was lost). When the missing frame
// arrives, it and the held frames that follow it without a further gap go
// to rxQueue in order and V(R) moves past them; the RR that follows
// acknowledges them all, at once where the peer has used its window (held
// frames count), or soon after the last gap is filled. Holding is only safe because the peer's window is
// at most half the modulus (kMaxWindow128 = 63): with at most W frames
// outstanding, every N(S) the peer can send lies in V(R) - W .. V(R) + W - 1,
// so one W or more ahead of V(R) is an old repeat, one 1..W - 1 ahead is
// new. A pool that runs low lets held frames go rather than fail: the peer
// still has them unacknowledged and sends them again.
//
// Sending: an SREJ asks for the one frame N(R) again, not the rest of the
// window, and for each frame its information field names (multi-SREJ):
// those go again in the order of their N(S), each once, the ones not
// outstanding left out; two named bytes in a row with bit 0 set name the
// frames from the one to the other (a span; ours never carry one). With F
// (or P) set it also acknowledges everything before N(R); without, its N(R)
// acknowledges nothing. A poll of ours answered by an SREJ with F ends the
// wait without going back N: the frames after N(R) stand, and a frame it
// names that an SREJ had resent after that poll was built is not sent again
// (the peer answered before it could hear the frame).
// T1 still covers everything: when it runs out the poll's answer makes the
// link go back N from the peer's V(R), and held frames that come again are
// recognised as old.
//
// Every operation acts on currentLink.
#pragma once

#include <cstdint>

#include "ax25/link_table.h"
#include "buffers/buffer_pool.h"

// The link takes SREJ (numbered modulo 128, agreed by XID).
inline bool selectiveRejectAgreed(const LinkBlock& l) { return l.extended && l.srej.agreed; }

// What an XID exchange agreed about SREJ for `l` (modulo 128 only): SREJ
// at all, and SREJs naming several frames. `ourWindow` is the window this
// station offered.
void agreeSelectiveReject(LinkBlock* l, bool agreed, bool multi, uint8_t ourWindow);

// An I frame whose N(S) is not V(R) on a link that holds frames in its
// state s0 (ready, no REJ condition); its N(R) has been taken. Returns true
// when the frame is dealt with here (held or dropped; `m`, read behind its
// control field, is then held or freed), false when the link goes back N
// as on any other link (SREJ not agreed, own receiver busy).
bool takeOutOfSequence(Message* m, uint8_t s0);

// After the in-sequence frame `ns` has been taken (V(R) moved past it): the
// held frames that now follow without a gap go to rxQueue in order, V(R)
// moves past them, and any frame still missing before a held one is asked
// for.
void afterInSequence(uint8_t ns);

// The answer to a poll (the template: a response with F) on a link that
// holds frames after a gap: SREJ with F for V(R), which acknowledges what
// came before it, and every other missing frame asked for again, as the
// poll says that earlier SREJs or their answers may have been lost. Returns
// false, sending nothing, when nothing is held or the template is no such
// answer: the caller sends its RR.
bool answerPollWithSrej();

// An SREJ from the peer on a link numbered modulo 128, in state s0: taken
// even without our agreement, as the peer may have had the answer to an
// XID exchange whose last frame we missed; so is one that names several
// frames. Returns when it has resent the frames asked for (or found
// nothing to resend).
void receiveSelectiveReject(Message* m, uint8_t s0);

// The peer has sent all its window allows since the N(R) it has heard
// from us (frames held beyond a gap count): it can send nothing new until
// it hears from us again, so the answer should go now. The N(R) of an
// answer sent for that counts only once a frame of the peer's shows it
// heard: until then each resend that comes in the same burst answers at
// once too, rather than T2 later.
bool peerWindowUsed(LinkBlock* l);

// How long the answer to the I frame just taken in sequence need wait at
// most (UINT32_MAX: as long as T2 says). Where it was a resend we asked for
// and no gap is left, the peer's answer to our SREJs has come; behind it
// the peer can send only what its window still has room for, each frame
// one air time after the one before, so the acknowledgement waits for
// that, not the whole T2.
uint32_t answerWaitAfterGap(LinkBlock* l);

// Frees every held frame of `l` and forgets the SREJs out (a new numbering,
// the link's end, a pool running low).
void dropHeldFrames(LinkBlock* l);
