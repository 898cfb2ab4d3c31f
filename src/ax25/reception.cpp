// Frame reception: the pass over every frame the TNC has delivered.
//
// For each frame, in this order: decode it (a broken frame leaves no trace,
// not even in the monitor); copy it for the monitor while the pool can
// spare it; repeat it if this station is its next digipeater; apply the
// connect filter; find its link; note a DAMA master; then the frame's own
// handling by type (UI, I, S, U), which raises the events of the state
// machine. The stage ends early after an I frame for a link that holds
// more than two messages for the client (before or after that frame), so
// the client side can catch up before more information is taken in; what is
// left waits for the next pass.
//
// I and S frames are handled here with the pass; the U frames (setup,
// teardown, FRMR, XID and TEST) and UI frames for a link are in
// reception_unnumbered.cpp. Every handler reads the frame the pass has just
// decoded (rx*, currentLink, the state the link was found in).
#include "ax25/reception.h"

#include "ax25/dama.h"
#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "ax25/reception_unnumbered.h"
#include "ax25/selective_reject.h"
#include "ax25/sequence.h"
#include "ax25/state_machine.h"
#include "ax25/timers.h"
#include "ax25/transmit.h"
#include "buffers/buffer_pool.h"
#include "reports/callsign_text.h"
#include "reports/status_messages.h"
#include "shell/settings.h"

using namespace ax25;

namespace {

constexpr int kAddressFieldStart = 2 * kCallBytes;  // first digipeater address
constexpr uint16_t kRxBacklog = 2;                  // messages a link may hold and still take more

using reception::isCommandWithPoll;
using reception::remaining;

bool isResponseWithFinal() { return !rxCommand && rxPollFinal; }

bool isIFrame(uint8_t control) { return (control & 0x01) == 0; }
bool isSFrame(uint8_t control) { return (control & 0x03) == 0x01; }

// A copy of the whole frame for the monitor; the original keeps its read
// position.
void copyToMonitor(Message* m) {
    Message* copy = AllocBlock();
    if (copy == nullptr) return;
    ReadPosition saved = SaveReadPosition(m);
    Rewind(m);
    while (m->readCount < m->length) {
        if (!PutByte(copy, GetByte(m))) {
            FreeMessage(copy);
            RestoreReadPosition(m, saved);
            return;
        }
    }
    RestoreReadPosition(m, saved);
    Rewind(copy);
    copy->kind = kKindFrame;
    copy->flags = 0;
    copy->link = nullptr;
    ListAppend(&monitorQueue, copy);
}

// Index of the first digipeater that has not repeated the frame, or -1.
int firstUnrepeated() {
    for (int i = 0; i < kMaxDigipeaters && rxPath.bytes[i * kCallBytes] != 0; ++i) {
        if (!(pathEntry(rxPath, i).bytes[6] & kHBit)) return i;
    }
    return -1;
}

// Digipeating: the frame is repeated unchanged except for our H bit.
// Returns true when the frame was taken (queued or freed): a frame with an
// unrepeated digipeater is never for one of our links.
bool digipeat(Message* m) {
    int hop = firstUnrepeated();
    if (hop < 0) return false;
    if (settings.digipeat == 1 && isMyCall(pathEntry(rxPath, hop))) {
        *MessageByte(m, kAddressFieldStart + hop * kCallBytes + 6) |= kHBit;
        m->flags = kMarkNone;
        m->link = nullptr;
        queueFrame(m);
    } else {
        FreeMessage(m);
    }
    return true;
}

// The connect filter decides who may connect (SABM) or reach us with UI.
bool filterRefuses() {
    if (rxControl != kControlSabm && rxControl != kControlUi) return false;
    bool listed = CallInList(rxSource, settings.connectFilterList);
    switch (settings.connectFilterMode) {
        case 1: return !listed;
        case 2: return listed;
        default: return false;
    }
}

// The link of the frame: the active link with our callsign to this peer, or
// else the lowest free channel that carries the called callsign. Sets
// addressedToUs when an active link carries the destination.
LinkBlock* findLink(bool& addressedToUs) {
    LinkBlock* candidate = nullptr;
    addressedToUs = false;
    for (int i = 0; i < channelCount; ++i) {
        LinkBlock* b = &linkTable[i];
        if (!callsEqual(b->ownCall, rxDest)) continue;
        if (b->state != Disconnected) {
            addressedToUs = true;
            if (callsEqual(b->peerCall, rxSource)) return b;
        } else if (candidate == nullptr) {
            candidate = b;
        }
    }
    return candidate;
}

// The frames a link handles as such; anything else it refuses (FRMR).
bool linkTakes(uint8_t control) {
    if (isIFrame(control)) return true;
    if (isSFrame(control)) return (control & 0x0C) != 0x0C;
    return control == kControlSabm || control == kControlDisc || control == kControlDm || control == kControlUa ||
           control == kControlFrmr;
}


// Outcome of a frame's own handling.
enum class Kept : uint8_t { No, Yes };

Kept receiveIFrame(Message* m, uint8_t s0, bool& backlogStop) {
    LinkBlock* l = currentLink;
    // Numbered before the link was reset: nothing in it counts now.
    if (lateCopyOfEndedNumbering()) return Kept::No;
    // A late copy's information is judged by its N(S) alone.
    if (processNr() == NrResult::Rejected) return Kept::No;
    // Longer than any I field we take: whatever its N(S), the peer must
    // learn why it is never acknowledged.
    if (remaining(m) > 1 + kMaxInfo) {
        frameReject(FrmrReason::Y);
        return Kept::No;
    }
    // Beyond a gap on a link that agreed SREJ: held, or dropped as old.
    if (rxNs != l->vr && s0 >= InfoTransfer && takeOutOfSequence(m, s0)) return Kept::Yes;
    uint8_t vr = l->vr;
    NsResult ns = processNs();
    if (ns == NsResult::Discard) return Kept::No;
    // An I frame without a PID byte carries no information we could hand
    // on: it is numbered and answered like any other, and dropped.
    m->flags = remaining(m) > 0 ? GetByte(m) : 0;
    if (l->rxCount > kRxBacklog) backlogStop = true;
    acceptInSequence(m, s0);
    // Taken: the frames held behind it follow, before the answer is chosen.
    if (l->vr != vr) afterInSequence(vr);
    // The frame that brings the link above the backlog is the last one too:
    // the client gets a pass to fetch before more is taken in.
    if (l->rxCount > kRxBacklog) backlogStop = true;
    dispatchEvent(rxPollFinal ? LinkEvent::RxIPoll : LinkEvent::RxI);
    return Kept::Yes;
}

void receiveSFrame(Message* m, uint8_t s0) {
    if (lateCopyOfEndedNumbering()) return;
    // Modulo 128 an SREJ is answered even where our XID exchange did not
    // agree it: the peer may hold an agreement whose answer we lost.
    if ((rxControl & 0x0F) == kControlSrej && currentLink->extended && s0 >= InfoTransfer) {
        receiveSelectiveReject(m, s0);
        return;
    }
    // A late copy of a supervisory frame says nothing the link has not had.
    if (processNr() != NrResult::Taken) return;
    if (remaining(m) > 0) {
        frameReject(FrmrReason::W | FrmrReason::X);
        return;
    }
    LinkEvent event;
    switch ((rxControl >> 2) & 0x03) {
        case 0:  // RR
        case 2:  // REJ
            event = isCommandWithPoll()     ? LinkEvent::RxRrRejPoll
                    : isResponseWithFinal() ? LinkEvent::RxRrRejFinal
                                            : LinkEvent::RxRrRej;
            break;
        case 1:  // RNR
            event = isCommandWithPoll()     ? LinkEvent::RxRnrPoll
                    : isResponseWithFinal() ? LinkEvent::RxRnrFinal
                                            : LinkEvent::RxRnr;
            break;
        default:
            frameReject(FrmrReason::W);
            return;
    }
    dispatchEvent(event);
    bool rej = (rxControl & 0x0F) == kControlRej;
    if (rej && s0 >= InfoTransfer) resendAfterRej();
}

// One decoded frame; returns true when the frame's message was kept (in a
// link queue or the transmit queue), false when the caller frees it.
bool receiveFrame(Message* m, bool& backlogStop) {
    m->kind = kKindFrame;
    if (freeCount > kReserveMonitor) copyToMonitor(m);

    if (digipeat(m)) return true;
    if (filterRefuses()) return false;

    bool addressedToUs = false;
    LinkBlock* link = findLink(addressedToUs);
    if (link == nullptr) {
        // A poll for one of our callsigns must be answered even without a
        // channel for it, or the caller would retry until it gives up.
        if ((addressedToUs || isMyCall(rxDest)) && isCommandWithPoll()) {
            SendDm();
            if (rxControl == kControlSabm) ReportStatus(StatusCode::ConnectRequest);
        }
        return false;
    }

    currentLink = link;
    if (link->t3 != 0) restartT3();
    uint8_t s0 = link->state;
    // A link numbered modulo 128 has two-byte control fields in I and S frames.
    if (s0 != Disconnected && link->extended && !decodeExtendedControl(m)) return false;

    // Only a frame that one of our links takes may put us under a master; a
    // frame on a free channel waits until its SABM has been accepted (below).
    if (s0 != Disconnected && linkTakes(rxControl) && fromDamaMaster()) {
        noteDamaMaster();
        // A link that waited to be ended under DAMA has been ended by the
        // master's poll (DM sent, reported, cleared). The rest of the frame
        // belongs to a link that no longer exists: handling it by its old
        // state would report and clear the link twice, or take the free
        // block into a connected state without counting it.
        if (link->state == Disconnected) return false;
        // The poll's N(R) acknowledged frames never sent: FRMR has gone and
        // the link waits for the master to reset it. The frame ends here as
        // it would from any peer; taken on by its old state, an I frame's
        // information would reach the client out of order and again after
        // the reset.
        if (link->state == FrameReject && s0 != FrameReject) return false;
    }

    if (rxControl == kControlUi) {
        reception::receiveUiFrame();
        return false;
    }
    if (isIFrame(rxControl)) return receiveIFrame(m, s0, backlogStop) == Kept::Yes;
    if (isSFrame(rxControl)) {
        receiveSFrame(m, s0);
    } else {
        reception::receiveUFrame(m, s0);
        // A master's SABM that we accepted: the new link is served by it
        // from its first frame on, and its poll releases our UA.
        if (s0 == Disconnected && link->state != Disconnected && fromDamaMaster()) noteDamaCaller();
    }
    return false;
}

}  // namespace

void receiveFrames() {
    bool backlogStop = false;
    while (!backlogStop && !ListEmpty(&kissRxQueue)) {
        Message* m = AsMessage(ListUnlink(kissRxQueue.next));
        if (!decodeFrame(m) || !receiveFrame(m, backlogStop)) FreeMessage(m);
    }
}
