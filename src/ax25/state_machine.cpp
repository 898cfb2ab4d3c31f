// The link state machine: event dispatch, the actions of the tables, and
// link control (connect, disconnect, the start and the report of a
// disconnection). The tables are in state_tables.cpp; reception, sequence
// handling, selective reject, the timers, the per-link service and DAMA
// raise the events (reception.cpp, sequence.cpp, selective_reject.cpp,
// timers.cpp, link_service.cpp, dama.cpp).
#include "ax25/state_machine.h"

#include <cstdint>

#include "ax25/frame.h"
#include "ax25/link_table.h"
#include "ax25/selective_reject.h"
#include "ax25/transmit.h"
#include "buffers/buffer_pool.h"
#include "reports/status_messages.h"
#include "shell/settings.h"

using namespace ax25;

namespace {

// The states in which our own receiver is busy (RNR instead of RR).
constexpr bool isLocalBusyState(uint8_t s) {
    return s == LocalBusy || s == BothBusy || s == WaitAckLocalBusy || s == WaitAckBothBusy ||
           s == RejSentLocalBusy || s == RejSentBothBusy;
}

// SABM and DISC: the link's addresses, a command. Under DAMA without P: the
// master's poll, not ours, decides when the link is answered.
void sendLinkCommand(uint8_t control) {
    loadLinkHeader();
    txCommand = kCommand;
    txPollFinal = damaMode ? 0 : kPollFinal;
    txControl = control;
    queueFrame(buildFrame(kMarkSOrUStartT1));
}

// An S command with P on the link's addresses.
void sendPoll(uint8_t kind) {
    loadLinkHeader();
    txCommand = kCommand;
    txPollFinal = kPollFinal;
    sendSupervisory(kind);
}

// A U frame on the template as found; no T1 (DM and UA answer, they ask
// for nothing).
void sendUResponse(uint8_t control) {
    txControl = control;
    queueFrame(buildFrame(kMarkSOrUNone));
}

}  // namespace

void dispatchEvent(LinkEvent event) {
    LinkBlock* l = currentLink;
    // Under DAMA with this the only link, beginDisconnect sent no DISC but
    // waits for the master: its poll is answered with DM and ends the link.
    if ((l->linkFlags & LinkFlag::DamaPolled) && l->state == DisconnectRequest) {
        SendDm();
        l->state = Disconnected;
        reportDisconnected();
        return;
    }
    if (l->state >= kLinkStateCount || static_cast<int>(event) >= kLinkEventCount) return;
    const StateCell& c = stateCell(event, l->state);
    runLinkAction(c.action);
    l->state = c.next;
    // A link reset (SABM) clears linkFlags but leaves a busy link in a
    // local-busy state. The per-link service announces the end of the busy
    // condition only when it sees the local-busy bit; without it the link
    // would answer RNR for ever and the peer would never send again.
    if (isLocalBusyState(c.next)) l->linkFlags |= LinkFlag::LocalBusy;
}

void runLinkAction(LinkAction action) {
    switch (action) {
        case LinkAction::NoAction: break;
        case LinkAction::DelayRr: DelayRr(); break;
        case LinkAction::DelayRnr: DelayRnr(); break;
        case LinkAction::DelayRej: DelayRej(); break;
        case LinkAction::SendRr: SendRr(); break;
        case LinkAction::SendRnr: SendRnr(); break;
        case LinkAction::SendRej: SendRej(); break;
        case LinkAction::PollRr: PollRr(); break;
        case LinkAction::PollRnr: PollRnr(); break;
        case LinkAction::SendDm: SendDm(); break;
        case LinkAction::SendUa: SendUa(); break;
        case LinkAction::SendSabm: SendSabm(); break;
        case LinkAction::SendDisc: SendDisc(); break;
        case LinkAction::SendFrmr: SendFrmr(); break;
        case LinkAction::PollOnT1: PollOnT1(); break;
    }
}

void loadLinkTemplate() {
    loadLinkHeader();
    txVersion2 = 1;
    txCommand = kResponse;
    txPollFinal = 0;
}

void sendSupervisory(uint8_t kind) {
    LinkBlock* l = currentLink;
    // This frame carries N(R): a delayed response would only repeat it.
    cancelDelayedAck();
    setTxSupervisory(kind, l->vr);
    l->lastNr = l->vr;
    l->recent.ackSentTotal = l->recent.takenTotal;
    // A command asks for an answer: T1 watches for it.
    queueFrame(buildFrame(txCommand == kCommand ? kMarkSOrUStartT1 : kMarkSOrUNone));
}

void SendRr() {
    if (answerPollWithSrej()) return;
    sendSupervisory(kControlRr);
}
void SendRnr() { sendSupervisory(kControlRnr); }
void SendRej() { sendSupervisory(kControlRej); }
void SendDm() { sendUResponse(kControlDm); }
void SendUa() { sendUResponse(kControlUa); }
void SendSabm() { sendLinkCommand(currentLink->callExtended ? kControlSabme : kControlSabm); }
void SendDisc() { sendLinkCommand(kControlDisc); }

void SendFrmr() {
    txControl = kControlFrmr;
    // T1 repeats the FRMR until the peer resets or ends the link.
    Message* frame = buildFrame(kMarkSOrUStartT1);
    if (frame == nullptr) return;
    for (int i = 0; i < frmrBytes(*currentLink); ++i) PutByte(frame, currentLink->frmrInfo[i]);
    queueFrame(frame);
}

void PollRr() {
    // A DAMA master polls the link itself; a poll of ours would only collide
    // with the master's schedule.
    if (currentLink->linkFlags & LinkFlag::Dama) return;
    sendPoll(kControlRr);
}

void PollRnr() { sendPoll(kControlRnr); }

void PollOnT1() {
    LinkBlock* l = currentLink;
    Message* m = FirstMessageOf(&l->txQueue);
    loadLinkHeader();
    // A short frame asks and repeats in one go. Long information is not worth
    // sending again on the chance that it arrives, and a peer that has not
    // answered twice is asked with RR only. With nothing outstanding (T1 ran
    // for a poll of ours) the first message of txQueue has never been sent:
    // sent here under N(S) = V(A) without V(S) moving, it would go out once
    // more as new after the answer, and the peer would take it twice. It
    // waits for the answer to an RR poll instead.
    if (l->txCount == 0 || m == nullptr || l->va == l->vs || m->length >= settings.iPollLength ||
        l->retryCount >= 3) {
        PollRr();
        return;
    }
    txVersion2 = 1;
    txCommand = kCommand;
    txPollFinal = kPollFinal;
    setTxInformation(l->vr, l->va);
    l->lastNr = l->vr;
    l->recent.ackSentTotal = l->recent.takenTotal;
    Message* frame = buildFrame(kMarkStartT1);
    if (frame == nullptr) return;
    PutByte(frame, m->flags);
    if (copyInfo(m, frame, maxInfoOf(*l))) ++l->txCount;
    queueFrame(frame);
    cancelDelayedAck();
    stopT3();
}

void DelayRr() { delayAck(PendingAck::Rr); }
void DelayRnr() { delayAck(PendingAck::Rnr); }
void DelayRej() { delayAck(PendingAck::Rej); }

void connectLink() {
    LinkBlock* l = currentLink;
    resetLinkVariables();
    computeT1();
    l->callExtended = callsWithSabme(l->peerCall) ? 1 : 0;
    txVersion2 = 1;
    SendSabm();
    if (l->state == Disconnected) ++linksInUse;
    l->state = LinkSetup;
}

void retryCallWithSabm() {
    loadLinkHeader();
    txVersion2 = 1;
    SendSabm();
}

ax25::XidParameters ourXid(const LinkBlock& l, bool extended) {
    XidParameters p;
    p.hasClasses = true;
    p.fullDuplex = settings.fullDuplex != 0;
    p.hasFunctions = true;
    p.rej = true;
    // Modulo 128 only: there the window of at most 63 lets a receiver hold
    // the frames beyond a gap.
    p.srej = extended && v22Options.srej;
    // An SREJ of ours may name several frames, and one of the peer's is
    // taken whatever it names.
    p.multiSrej = p.srej;
    p.modulo8 = !extended;
    p.modulo128 = extended;
    p.hasIFieldLength = true;
    p.iFieldLength = kMaxInfo;
    p.hasWindow = true;
    p.window = extended ? v22Options.window : l.maxFrame;
    p.hasT1 = true;
    p.t1Ms = l.t1Reload * 10;
    p.hasRetries = l.retryLimit != 0;
    p.retries = l.retryLimit;
    return p;
}

void applyXid(LinkBlock* l, const XidParameters& agreed) {
    if (agreed.window >= 1) l->peerWindow = static_cast<uint8_t>(agreed.window > kMaxWindow128 ? kMaxWindow128 : agreed.window);
    if (agreed.iFieldLength >= 1 && agreed.iFieldLength <= kMaxInfo)
        l->peerMaxInfo = static_cast<uint16_t>(agreed.iFieldLength);
    agreeSelectiveReject(l, agreed.srej, agreed.multiSrej, v22Options.window);
}

void sendXid(const XidParameters& p) {
    uint8_t info[kXidMaxLength];
    size_t n = encodeXid(p, info, sizeof info);
    txControl = kControlXid;
    Message* frame = buildFrame(kMarkSOrUNone);
    if (frame == nullptr) return;
    for (size_t i = 0; i < n; ++i) PutByte(frame, info[i]);
    queueFrame(frame);
}

void sendXidCommand() {
    LinkBlock* l = currentLink;
    if (l->srej.xidTries != UINT8_MAX) ++l->srej.xidTries;
    loadLinkHeader();
    txVersion2 = 1;
    txCommand = kCommand;
    txPollFinal = kPollFinal;
    sendXid(ourXid(*l, l->extended != 0));
}

void retryXidCommand() {
    LinkBlock* l = currentLink;
    constexpr uint8_t kXidTries = 3;
    if (l->state < InfoTransfer || !l->extended || l->srej.xidTries == 0 || l->srej.xidTries >= kXidTries) return;
    sendXidCommand();
}

void disconnectLink() {
    LinkBlock* l = currentLink;
    loadLinkTemplate();
    // A second request while the first waits for txQueue ends the link now.
    if (l->linkFlags & LinkFlag::Quit) {
        beginDisconnect();
        return;
    }
    if (l->state == LinkSetup) {
        SendDisc();
        reportDisconnected();
        l->state = Disconnected;
        return;
    }
    if (l->state == DisconnectRequest) {
        reportDisconnected();
        l->state = Disconnected;
        return;
    }
    // What the peer sends from now on is not wanted; what the client has
    // given still goes out and is acknowledged before the DISC.
    FreeQueue(&l->rxQueue);
    l->rxCount = 0;
    l->linkFlags |= LinkFlag::Quit;
}

void beginDisconnect() {
    LinkBlock* l = currentLink;
    // Never in reply to a frame: the DISC takes the link's addresses.
    loadLinkTemplate();
    if (!damaMode || damaLinkCount > 1) {
        SendDisc();
        resetLinkVariables();
        l->state = DisconnectRequest;
        return;
    }
    if (linksInUse == 1) {
        // The only link under a DAMA master: a DISC of our own would go out
        // unasked. The master's next poll gets DM (dispatchEvent); if none
        // comes, T3 (three minutes under DAMA) sends the DISC.
        resetLinkVariables();
        l->state = DisconnectRequest;
    }
    // Otherwise other links still need the master: the quit bit stays and
    // the per-link service tries again in the next pass.
}

void reportDisconnected() {
    ReportStatus(StatusCode::Disconnected);
    clearLink();
}
