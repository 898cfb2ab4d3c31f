// Sequence numbers, acknowledgement and frame reject, for the I and S frames
// that reception (reception.cpp) hands over on currentLink, before it raises
// the frame's event. N(R) is bits 7..5 and N(S) bits 3..1 of rxControl; all
// sequence numbers and their differences are modulo 8.
//
// Only the frame N(S) = V(R) is taken; every other I frame is dropped and
// the first one of a gap is answered with REJ (go-back-N). Keeping frames
// that arrive beyond a gap cannot be done safely with modulo-8 numbers: a
// frame with N(S) = V(R) + d is either new (the peer's window is at least
// d + 1) or a repeat of the old frame V(R) - (8 - d) whose acknowledgement
// the peer missed (window at least 8 - d). With d = 1 and a window of 7,
// both are possible, nothing in the frame tells them apart, and the peer's
// window is not known here; a kept repeat would reach the client as new
// information.
#pragma once

#include <cstdint>

#include "buffers/buffer_pool.h"

struct LinkBlock;
struct RecentAcks;

// What processNs decides for an I frame.
enum class NsResult : uint8_t { Discard, Accept };

// FRMR reason bits (third information byte).
namespace FrmrReason {
constexpr uint8_t W = 0x01;  // control field invalid or not implemented
constexpr uint8_t X = 0x02;  // information not permitted (always with W)
constexpr uint8_t Y = 0x04;  // I field longer than we take
constexpr uint8_t Z = 0x08;  // invalid N(R)
}  // namespace FrmrReason

// What processNr decides for the N(R) of an I or S frame.
enum class NrResult : uint8_t {
    Rejected,  // acknowledges frames never sent: FRMR has gone, the frame ends
    Taken,     // acknowledgement taken; the frame goes on
    Stale,     // a late copy of a frame the link has had: its N(R) is ignored
};

// Takes the acknowledgement carried by N(R): acknowledged information leaves
// txQueue (and is freed), T1 and the round-trip measurement follow. A final
// response to our poll sets V(S) back to V(A), so that everything
// unacknowledged is sent again. Below InfoTransfer every frame is Taken.
//
// Two digipeaters, or a digipeater and the direct path, bring the peer's
// frames twice, the second copy up to seconds late: by then the peer may
// have acknowledged more, and the copy's N(R) lies behind V(A). Such an
// N(R) is Stale, not an error worth a reset, when V(A) moved past it within
// the last few seconds: the peer really sent it. An N(R) beyond V(S) that
// V(A) never held lately still earns FRMR. With 7 frames outstanding every
// N(R) lies in the window, and V(A) - 1 reads as an acknowledgement of all
// seven; see lateCopyRoom for how a link where copies may come keeps that
// from being a copy's. Every poll of ours gets one final: a final
// with none outstanding (a copy, or an answer held up behind other frames
// for so long that V(A) may have gone round past its N(R)) is Stale as
// well, unless the link waits for one. Ignoring an N(R) frees nothing and
// resends nothing, so no rule here can lose data.
NrResult processNr();

// With more than a few frames out a copy, coming after a newer frame of
// the peer's, has nothing in it to tell it from an acknowledgement (that
// the same control field came a moment ago tells nothing: on a fast link
// the numbers come round that soon). The numbers stay
// unambiguous while no N(R) a copy still on its way may carry lies seven or
// more behind V(S): so on a link where copies may come, new frames go out
// only while V(S) stays within seven of every V(A) the link held within
// the time copies have been seen to take (half as long again, and a
// margin; the margin alone before the first). Copies come by a second
// path, so a link through digipeaters keeps this bound from its start,
// before any copy has shown: the first copy's timing cannot always tell
// it (the TNC may hold our frames back for the channel, the clock moves in
// ticks). A direct link keeps it once a copy has come. The cost is a wait
// of up to the horizon after a window acknowledged at once.
// The same bound keeps the peer from taking a late copy of one of our I
// frames for a new one. After a reset such a link numbers nothing until
// copies of the numbering the reset ended can no longer come: until then
// an N(R) beyond every frame sent tells a copy (lateCopyOfEndedNumbering).
// How many new frames currentLink-like `l` may number now by these rules
// (modulo 128, and on a direct link before any copy: the whole window).
int lateCopyRoom(const LinkBlock& l);

// An I frame of `length` bytes numbered `slot` (N(S) & 7) has been queued
// for the TNC, `firstTime` when its number had never gone out before: the
// byte count by which an acknowledgement that comes too soon is known.
void noteQueuedIFrame(RecentAcks& r, uint8_t slot, bool firstTime, uint16_t length);

// The SABM(E) or UA just received started currentLink's numbering
// (`reset`: in place of one whose frames may still come, see
// numberingMayStillCome): a late copy of it is known by noteSetupFrame's
// record, and so are late copies of the numbering it ended
// (lateCopyOfEndedNumbering).
void noteSetupFrame(bool reset);
// Frames have been numbered on `l` since its numbering began, or its
// numbering replaced such a one a moment ago: a SABM(E) or UA now would
// end a numbering whose frames may still come.
bool numberingMayStillCome(const LinkBlock& l);
// The SABM(E) or UA just received, on a link whose numbering it started a
// moment ago, is a late copy of that frame: a SABM(E) once frames have been
// numbered since (taken as new it would reset the link and lose what is
// under way), a UA beyond one for each call we sent. Either shows the link
// that copies come.
bool lateCopyOfSetupFrame();

// The I or S frame just received on currentLink, a moment after a reset,
// belongs to the numbering the reset ended: its N(S) and N(R) count there
// and mean nothing in the new one. Known two ways, each of which a frame of
// the new numbering never meets:
// - it came sooner than a frame of the new numbering can. Where we
//   answered the peer's SABM, the peer numbers nothing new before it has
//   heard our UA; where the peer answered ours, its new frames follow its
//   UA on the air. Either way the frame's own air time (and our UA's)
//   comes first.
// - its N(R) acknowledges frames this numbering has not sent, and V(A) never
//   moved past it: the answer to that is FRMR, and a peer that keeps the
//   protocol never sends it.
// Such a frame is dropped whole, unanswered, and shows that copies come. A
// wrong call drops a frame of a peer that broke the protocol, which it
// would have rejected anyway.
bool lateCopyOfEndedNumbering();
// The FRMR just received, with its `length` bytes of information, a moment
// after our reset answered it, is a late copy of that FRMR (or a
// repetition the peer sent before it heard our SABM): the same bytes. A
// wrong call ignores a real FRMR once, which the peer repeats until the
// copies' time is over; it has taken nothing meanwhile.
bool lateCopyOfFrmr(const uint8_t* info, int length);

// Decides by N(S) whether an I frame is taken in sequence (V(R) advances,
// unless the pool is too low to keep it) or dropped. Out of sequence
// it dispatches RxIOutOfSeq or RxIOutOfSeqPoll itself, on the reply
// template. An eighth frame beyond the last acknowledgement is rejected
// (FRMR) and dropped. A late copy of a frame taken in sequence (the same
// control field a moment later, without a poll) is dropped without REJ or
// FRMR: the peer has nothing to send again.
NsResult processNs();

// An I frame accepted in sequence, its PID already read into flags; s0 is
// the link's state when the frame arrived. The message goes to rxQueue or
// is freed (below InfoTransfer, quit bit set, a PID other than 0xF0, the
// pool low). Either way the link owns or has freed it afterwards.
void acceptInSequence(Message* m, uint8_t s0);

// Protocol error on an established link: frmrInfo from the rejected frame
// and the reason bits, state FrameReject, "FRAME REJECT to", FRMR in reply
// (T1 repeats it). Does nothing below InfoTransfer: in setup, frame reject
// and disconnect states protocol errors are ignored.
void frameReject(uint8_t bits);
