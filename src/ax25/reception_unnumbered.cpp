// Reception of unnumbered frames and of UI frames for a link (see
// reception_unnumbered.h); the rest of the reception pass is in
// reception.cpp.
#include "ax25/reception_unnumbered.h"

#include "ax25/link_service.h"
#include "ax25/link_table.h"
#include "ax25/round_trip.h"
#include "ax25/sequence.h"
#include "ax25/state_machine.h"
#include "ax25/timers.h"
#include "ax25/transmit.h"
#include "ax25/xid.h"
#include "reports/callsign_text.h"
#include "reports/status_messages.h"
#include "shell/settings.h"

namespace ax25::reception {

namespace {

// An incoming SABM takes over currentLink with the caller's addresses.
void adoptCaller() {
    LinkBlock* l = currentLink;
    resetLinkVariables();
    copyCall(txSource, l->ownCall);
    copyCall(txDest, l->peerCall);
    copyPath(txPath, l->path);
    // A block that has never timed a round trip would load T1 with 0 and
    // never repeat a lost frame: start it as an outgoing connect would.
    if (l->t1Reload == 0) computeT1();
    startRoundTripGuessed();
}

bool callerAcceptable() {
    if (rxSource.bytes[0] == ' ') return false;
    if (settings.callCheck && CallsignPlausible(rxSource, 1) != 1) return false;
    return true;
}

// A peer that does not speak AX.25 2.2 answers our SABME with DM or FRMR:
// the call goes on at once with SABM, as if the SABME had not been sent.
bool fallBackToSabm() {
    LinkBlock* l = currentLink;
    if (!l->callExtended) return false;
    l->callExtended = 0;
    retryCallWithSabm();
    return true;
}

void receiveFrmr(Message* m, uint8_t s0) {
    LinkBlock* l = currentLink;
    if (s0 == LinkSetup && fallBackToSabm()) return;
    if (s0 >= InfoTransfer || s0 == FrameReject) {
        uint8_t info[sizeof l->frmrInfo];
        int length = l->extended ? 5 : 3;
        for (int i = 0; i < length; ++i) info[i] = remaining(m) > 0 ? GetByte(m) : 0;
        // The FRMR our reset answered, again: the link goes on.
        if (s0 >= InfoTransfer && lateCopyOfFrmr(info, length)) return;
        l->frmrLength = static_cast<uint8_t>(length);
        for (int i = 0; i < length; ++i) l->frmrInfo[i] = info[i];
        ReportStatus(StatusCode::FrameRejectFrom);
    }
    dispatchEvent(LinkEvent::RxFrmr);
}

void receiveDm(uint8_t s0) {
    if (s0 == LinkSetup && fallBackToSabm()) return;
    if (s0 == LinkSetup) {
        ReportStatus(StatusCode::Busy);
        clearLink();
    } else if (s0 >= FrameReject) {
        reportDisconnected();
    }
    dispatchEvent(LinkEvent::RxDm);
}

// A SABM (extended: a SABME) from the peer.
void receiveSabm(uint8_t s0, bool extended) {
    LinkBlock* l = currentLink;
    switch (s0) {
        case Disconnected:
            if (!callerAcceptable() || linksInUse >= settings.maxConnects || freeCount <= kReserveConnect ||
                !rxVersion2) {
                ReportStatus(StatusCode::ConnectRequest);
                SendDm();
                return;
            }
            adoptCaller();
            enterNumbering(l, extended);
            ++linksInUse;
            ReportStatus(StatusCode::Connected);
            break;
        case LinkSetup: {
            // Both sides called at once: go on if it is the same link.
            const CallsignList& theirs = callsEqual(rxSource, l->ownCall) ? rxPath : txPath;
            if (pathsEqual(l->path, theirs) && rxVersion2) {
                // A SABME crossing our SABM is left unanswered: a UA would
                // tell the peer modulo 128 while ours says 8, and if our SABM
                // is lost it never learns otherwise. Unanswered, it falls
                // back to SABM after one T1, and SABM meets SABM.
                if (extended && !l->callExtended) return;
                resetLinkVariables();
                // Our call and theirs crossed; the UA to ours is yet to come.
                // Both ends take the lower of the two modes, whichever call
                // they answer, so they cannot end up apart.
                enterNumbering(l, extended && l->callExtended);
                copyCall(txDest, l->peerCall);
                ReportStatus(StatusCode::Connected);
                break;
            }
            ReportStatus(StatusCode::Busy);
            clearLink();
            SendDm();
            l->state = Disconnected;
            return;
        }
        case DisconnectRequest:
            // Answered with DM by the table; our DISC still ends the link.
            break;
        default:
            // The peer starts the numbering anew, in the mode it asks for.
            adoptCaller();
            enterNumbering(l, extended);
            ReportStatus(StatusCode::LinkResetFrom);
            break;
    }
    dispatchEvent(LinkEvent::RxSabm);
}

void receiveDisc(uint8_t s0) {
    if (s0 == Disconnected) {
        if (isCommandWithPoll()) {
            SendDm();
        } else {
            SendUa();
        }
        return;
    }
    if (s0 == LinkSetup) {
        ReportStatus(StatusCode::Busy);
        clearLink();
    } else {
        // The peer ends the link: whatever it sent reaches the client first.
        deliverReceived(true);
        reportDisconnected();
    }
    dispatchEvent(LinkEvent::RxDisc);
}

void receiveUa(uint8_t s0) {
    LinkBlock* l = currentLink;
    if (s0 >= RejSent) {
        resetLinkVariables();
        ReportStatus(StatusCode::LinkResetTo);
    } else if (s0 == LinkSetup) {
        uint16_t setupRtt = takeSetupSample();
        // Calls repeated before this UA came may still be answered.
        uint8_t callsOut = l->recent.pollsOut;
        resetLinkVariables();
        l->recent.pollsOut = callsOut > 0 ? static_cast<uint8_t>(callsOut - 1) : 0;
        // The UA answers the last call we sent: a SABME's, a SABM's.
        enterNumbering(l, l->callExtended);
        startRoundTripFrom(setupRtt);
        copyCall(txDest, l->peerCall);
        ReportStatus(StatusCode::Connected);
    } else if (s0 == DisconnectRequest) {
        reportDisconnected();
    }
    dispatchEvent(LinkEvent::RxUa);
    // A 2.2 link we set up: the parameters are asked for at once. Lost, or
    // answered with FRMR, the defaults stand.
    if (s0 == LinkSetup && l->extended && l->state == InfoTransfer) sendXidCommand();
}

// A U frame the program does not take: a type it does not handle (SABME of
// an AX.25 2.2 station, XID, TEST) or one with an information field. On a
// link it is a protocol error; on a free channel a command with P still
// asks for an answer, and DM makes a 2.2 caller fall back to SABM at once
// instead of repeating SABME until it gives up on it.
void refuseUFrame(uint8_t s0, uint8_t bits) {
    if (s0 == Disconnected) {
        if (isCommandWithPoll()) SendDm();
        return;
    }
    frameReject(bits);
}

// XID: the peer offers its parameters (AX.25 2.2). A command is answered
// with what both can do, F = P; on a link that numbers modulo 128 the
// window and I-field length agreed apply from now on. What a free channel
// hears is answered but not kept: a SABME that follows starts from the
// defaults, and the caller may ask again once connected.
void receiveXid(Message* m, uint8_t s0) {
    LinkBlock* l = currentLink;
    // Room for every parameter we know and a good many we skip.
    uint8_t info[256];
    size_t n = 0;
    while (remaining(m) > 0 && n < sizeof info) info[n++] = GetByte(m);
    XidParameters theirs;
    if (remaining(m) > 0 || !decodeXid(info, n, &theirs)) {
        refuseUFrame(s0, FrmrReason::W | FrmrReason::X);
        return;
    }
    bool extended = s0 == Disconnected ? theirs.modulo128 : l->extended != 0;
    XidParameters agreed = negotiateXid(ourXid(*l, extended), theirs);
    if (s0 >= InfoTransfer && l->extended) {
        applyXid(l, agreed);
        // Both know what was agreed: ours need not be asked again.
        l->srej.xidTries = 0;
    }
    if (rxCommand) sendXid(agreed);
}

// TEST (AX.25 2.2, and our XID says we take it): a command comes back as
// a response, F = P, with its information, in any state of the link. One
// longer than an I field we take comes back without it.
void receiveTest(Message* m) {
    if (!rxCommand) return;
    txControl = kControlTest;
    Message* frame = buildFrame(kMarkSOrUNone);
    if (frame == nullptr) return;
    if (remaining(m) <= kMaxInfo) {
        while (remaining(m) > 0) {
            if (!PutByte(frame, GetByte(m))) {
                FreeMessage(frame);
                return;
            }
        }
    }
    queueFrame(frame);
}

}  // namespace

void receiveUFrame(Message* m, uint8_t s0) {
    if (rxControl == kControlFrmr) {
        receiveFrmr(m, s0);
        return;
    }
    if (rxControl == kControlTest && v22Options.allowed && rxVersion2) {
        receiveTest(m);
        return;
    }
    if (rxControl == kControlXid && v22Options.allowed && rxVersion2) {
        receiveXid(m, s0);
        return;
    }
    if (remaining(m) > 0) {
        refuseUFrame(s0, FrmrReason::W | FrmrReason::X);
        return;
    }
    if ((rxControl == kControlSabm || rxControl == kControlSabme || rxControl == kControlUa) &&
        s0 >= InfoTransfer && lateCopyOfSetupFrame())
        return;
    // A SABM(E) on a link in use, or the UA to our SABM after frames were
    // numbered, ends a numbering whose frames may still come late. (Calls
    // that cross are no such reset: the peer numbers anew once it has
    // answered ours, before it hears our UA.)
    bool reset = numberingMayStillCome(*currentLink) && (rxControl == kControlUa || s0 != LinkSetup);
    switch (rxControl) {
        case kControlDm: receiveDm(s0); break;
        case kControlSabm: receiveSabm(s0, false); break;
        case kControlSabme:
            if (v22Options.allowed && rxVersion2) {
                receiveSabm(s0, true);
            } else {
                refuseUFrame(s0, FrmrReason::W);
            }
            break;
        case kControlDisc: receiveDisc(s0); break;
        case kControlUa: receiveUa(s0); break;
        default: refuseUFrame(s0, FrmrReason::W); break;
    }
    // A SABM(E) taken, or a UA that ended our call or reset, starts the
    // numbering.
    bool starts = rxControl == kControlSabm || rxControl == kControlSabme ||
                  (rxControl == kControlUa && (s0 == LinkSetup || s0 >= RejSent));
    if (starts && currentLink->state >= InfoTransfer) noteSetupFrame(reset);
}

void receiveUiFrame() {
    if (isCommandWithPoll()) SendDm();
}

}  // namespace ax25::reception
