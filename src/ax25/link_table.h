// The link table: one LinkBlock per connected-mode channel, the global
// link-layer state, and the housekeeping that initialises, resets and
// clears a block.
//
// Channel n (1..channelCount) is linkTable[n - 1]; channel 0 has no block.
// Every link operation of the link layer acts on `currentLink`: reception
// sets it to the block of each frame, the walk over the active links
// (forEachActiveLink, below: the transmit step, the timers, the per-link
// service) to each block in turn, the host side to the block of the
// client's channel before it calls a link operation. Nobody relies on its value between passes.
//
// The state machine that drives a block is in state_machine.h, sequence
// numbers and frame reject in sequence.h, the timers in timers.h and the
// estimator behind them in round_trip.h, transmission in transmit.h, the
// delivery of received information in link_service.h, reception in
// reception.h.
#pragma once

#include <cstdint>

#include "buffers/list.h"
#include "shell/settings.h"

// The 16 link states. The numbers are what the client's link-status queries
// report, so they are fixed.
enum LinkState : uint8_t {
    Disconnected = 0,       // block free
    LinkSetup = 1,          // SABM sent, waiting for UA
    FrameReject = 2,        // FRMR sent, waiting for the peer to reset or end
    DisconnectRequest = 3,  // DISC sent (or waiting for the DAMA master)
    InfoTransfer = 4,       // connected
    RejSent = 5,
    WaitAck = 6,            // poll sent, waiting for the final response
    LocalBusy = 7,
    RemoteBusy = 8,
    BothBusy = 9,
    WaitAckLocalBusy = 10,
    WaitAckRemoteBusy = 11,
    WaitAckBothBusy = 12,
    RejSentLocalBusy = 13,
    RejSentRemoteBusy = 14,
    RejSentBothBusy = 15,
};
constexpr int kLinkStateCount = 16;

// linkFlags bits.
namespace LinkFlag {
constexpr uint8_t RejInRecovery = 0x01;   // REJ sent for the gap while our poll waits
constexpr uint8_t T1Expired = 0x02;       // no round-trip sample from this measurement
constexpr uint8_t Recovery = 0x04;        // single-frame recovery, savedVs valid
constexpr uint8_t Dama = 0x08;            // the link is served by a DAMA master
constexpr uint8_t QueuedUnpolled = 0x10;  // I frames queued since the last DAMA poll
constexpr uint8_t DamaPolled = 0x20;      // the DAMA master has polled this link
constexpr uint8_t LocalBusy = 0x40;       // own receiver busy (RNR instead of RR)
constexpr uint8_t Quit = 0x80;            // disconnect once txQueue is empty
}  // namespace LinkFlag

// pendingAck values: the control byte of the delayed response without N(R).
namespace PendingAck {
constexpr uint8_t None = 0x00;
constexpr uint8_t Rr = 0x01;
constexpr uint8_t Rnr = 0x05;
constexpr uint8_t Rej = 0x09;
}  // namespace PendingAck

// The acknowledgements a link has taken lately, by which a late copy of one
// of the peer's frames is known (sequence.cpp). Emptied with every new
// numbering, but for what was learnt of the copies themselves, which is
// kept until the link ends. Times on the link layer's clock (linkTime,
// timers.h).
struct RecentAcks {
    static constexpr int kFrames = 8;
    uint8_t passedMask;     // bit n: V(A) moved past n, at passedAt[n]
    uint8_t frameMask;      // bit i: frames[i] holds a frame
    uint8_t next;           // the slot the next frame takes
    uint8_t copySeen;       // 1: a late copy has come on this link
    uint16_t copyLateness;  // the latest a copy has come after its original
    uint16_t pollAt;        // when our last poll was built
    uint8_t pollsOut;       // polls built that no final has answered yet
    uint16_t pollFrom;      // queuedBytes when our last poll was built
    uint16_t takenTotal;    // the peer's frames taken by N(S) in this numbering
    uint16_t ackSentTotal;  // takenTotal when the last N(R) went into a frame
    uint16_t sentAt[8];     // when an I frame of each N(S) last went to the TNC
    uint16_t firstSentAt[8]; // ... first went, in this round of the numbers
    uint8_t nextNew;        // the N(S) the next frame never sent before gets
    // The bytes of the I frames queued on the link so far, counted round
    // (a difference within a few windows is all that is read): before the
    // frame of each N(S) was queued the first and the last time, and after
    // its first time. The TNC sends in order, so what was queued between two
    // frames goes on the air between them.
    uint16_t queuedBytes;
    uint16_t firstFrom[8];
    uint16_t firstUpTo[8];
    uint16_t lastFrom[8];
    uint8_t setupControl;   // the SABM(E) or UA that started the numbering, P/F included
    uint8_t setupCommand;   // 1: it was a command
    uint16_t setupAt;       // when it came (0 with setupControl 0: none)
    uint8_t setupReset;     // 1: it reset a numbering under way, whose frames may still come
    uint16_t passedAt[8];
    struct {
        uint8_t control;    // as received, P/F included
        uint8_t command;    // 1: a command, 0: a response
        uint8_t inSequence; // 1: an I frame taken by its N(S)
        uint16_t at;
        uint16_t taken;     // takenTotal once it was taken (inSequence)
    } frames[kFrames];      // the last frames whose N(R) was taken
};

// Selective reject on a link numbered modulo 128 whose XID exchange agreed
// it (selective_reject.h). The sets hold one bit per sequence number n,
// byte n / 8, bit n % 8.
struct SelectiveReject {
    uint8_t agreed;      // 1: SREJ in use, both ways
    uint8_t multi;       // 1: one SREJ may name several frames (multi-SREJ agreed too)
    uint8_t window;      // frames the peer may send us unacknowledged, as we offered it (<= 63)
    uint8_t heldCount;   // messages in heldQueue
    uint8_t xidTries;    // our XID commands not answered yet (0: none out)
    uint8_t held[16];    // n: the frame N(S) = n waits in heldQueue
    uint8_t asked[16];   // n: our SREJ for n is out and the frame not yet here
    uint8_t resent[16];  // n: resent for an SREJ since the poll built at resentPoll
    uint16_t resentPoll; // RecentAcks::pollAt when those were resent
    uint8_t windowUsed;       // 1: the peer used its window from usedBase on; it has not heard more
    uint8_t usedBase;         // the N(R) that window began at
    uint8_t filledGap;        // 1: the frame last taken in sequence was one we had asked for
    uint16_t asks;            // frames named in SREJs so far (wraps)
    uint16_t askedAs[128];    // n: the value of asks when n was last named
    ListHead heldQueue;  // frames beyond a gap, in the order of their N(S) from V(R) on
};

// One channel's link. Times in Clock10ms units (10 ms), sequence numbers
// modulo 8, callsigns in storage form with bits 0 and 7 of the SSID byte
// cleared. Owned by the table, never allocated or freed.
struct LinkBlock {
    uint8_t state;            // LinkState
    Callsign ownCall;         // our source address on this link
    Callsign peerCall;        // the remote station
    CallsignList path;        // digipeaters in the order our frames pass them
    uint8_t vr;               // V(R): N(S) expected next
    uint8_t vs;               // V(S): N(S) of the next new I frame
    uint8_t va;               // V(A): oldest N(S) not yet acknowledged
    uint8_t lastNr;           // N(R) put into the last frame built
    uint8_t retryCount;       // consecutive T1 expiries
    uint8_t retryLimit;       // N2; 0 = no limit
    uint8_t maxFrame;         // I frames per burst
    uint8_t pendingAck;       // delayed response waiting for T2 (PendingAck)
    uint8_t frmrInfo[5];      // information of the last FRMR sent or received ...
    uint8_t frmrLength;       // ... 3 bytes modulo 8, 5 modulo 128
    uint8_t linkFlags;        // LinkFlag bits
    uint16_t frack;           // initial smoothed round-trip time per hop
    uint16_t rttCount;        // running round-trip measurement; 0 = none
    uint32_t srtt;            // smoothed round-trip time
    uint32_t t1Reload;        // loaded into t1 when a T1-starting frame goes out
    uint32_t t1;              // remaining T1; 0 = stopped
    uint16_t t2;              // remaining T2 (while pendingAck != 0)
    uint16_t t3;              // remaining T3; 0 = stopped
    uint16_t rxCount;         // messages in rxQueue
    uint16_t txCount;         // messages in txQueue
    ListHead rxQueue;         // received information not yet with the client
    ListHead txQueue;         // client information: unacknowledged, then unsent
    uint8_t savedVs;          // V(S) to return to after single-frame recovery
    uint8_t burstMark;        // V(S) after the burst being timed
    RecentAcks recent;        // what late copies of the peer's frames may carry (sequence.h)
    uint8_t extended;         // 1: AX.25 2.2 numbering modulo 128 (SABME), 0: modulo 8
    uint8_t callExtended;     // 1: our next SABM of this link is a SABME
    uint8_t peerWindow;       // frames the peer takes unacknowledged modulo 128 (XID; else 32)
    uint16_t peerMaxInfo;     // longest I field the peer takes (XID); 0: 256
    SelectiveReject srej;     // modulo 128: frames held after a gap, SREJs out
};

// The numbers of a link go round at 8, or at 128 for AX.25 2.2.
inline uint8_t seqMask(const LinkBlock& l) { return l.extended ? 0x7F : 0x07; }
// The FRMR information of a link: 3 bytes, 5 modulo 128 (0 read as 3).
inline int frmrBytes(const LinkBlock& l) { return l.frmrLength == 5 ? 5 : 3; }

constexpr int kLinkTableSize = 40;
// T3 while a DAMA master is heard: three minutes.
constexpr uint16_t kDamaT3 = 18000;

// AX.25 2.2 on this station, from ZORVAN2.PORTS (the settings record has
// no room for them).
constexpr uint8_t kMaxWindow128 = 63;  // half the modulus: SREJ stays unambiguous
struct V22Options {
    uint8_t allowed = 1;      // a caller's SABME is answered with UA
    uint8_t callAll = 0;      // our connects start with SABME ...
    CallsignList callList{};  // ... or those to these stations (SSID ignored)
    uint8_t window = 32;      // frames outstanding on a link modulo 128 (1..63)
    // SABMEs sent unanswered before our call tries SABM: one costs a peer
    // that ignores SABME a single T1; more keep a lossy channel from
    // settling on modulo 8 because one SABME or its UA was lost.
    uint8_t sabmeTries = 1;
    uint8_t srej = 1;         // our XID offers SREJ, single and multiple, on a link modulo 128
};
extern V22Options v22Options;

extern LinkBlock linkTable[kLinkTableSize];
extern LinkBlock* currentLink;

// Global link-layer state.
extern uint8_t channelCount;      // blocks in use by the table (maxChannels at start)
extern uint8_t linksInUse;        // blocks 1..channelCount not Disconnected
extern uint8_t damaMode;          // a DAMA master was heard within damaHoldSeconds
extern uint16_t damaHoldSeconds;  // seconds until damaMode lapses
// A DAMA master's poll was among the frames processed last; cleared when the
// next frame arrives from the TNC and after the transmit step has used it.
extern uint8_t damaPollFlag;
extern uint8_t txDeferred;        // frames wait in kissTxQueue for a DAMA poll
extern uint8_t damaLinkCount;     // DAMA links in states 4..15, every pass

// Block of channel n (1..channelCount), and the channel of a block.
inline LinkBlock* linkOfChannel(int channel) { return &linkTable[channel - 1]; }
inline int channelOf(const LinkBlock* link) { return static_cast<int>(link - linkTable) + 1; }

// The walk of the per-pass loops: blocks from channel 1 upwards, the
// Disconnected ones skipped, ending after as many active blocks as were in
// use when the walk began (a link cleared on the way does not make it run
// on into the free blocks, nor cut it short). Each visited block becomes
// currentLink.
template <typename Visit>
void forEachActiveLink(Visit visit) {
    int left = linksInUse;
    for (int i = 0; i < channelCount && i < kLinkTableSize && left > 0; ++i) {
        LinkBlock* link = &linkTable[i];
        if (link->state == Disconnected) continue;
        --left;
        currentLink = link;
        visit(link);
    }
}

// Clears the global link-layer counters and flags and the frame registers
// (engine initialisation, before the pool is built).
void linkGlobalsInit();
// Initialises blocks 1..channelCount (last step of EngineInit). Blocks above
// channelCount are not touched; peerCall, path, t1Reload and the other
// carried-over fields keep their values across engine restarts.
void initLinks();

// On currentLink: start of a new numbering.
void resetLinkVariables();
// On currentLink: ownCall, frack, maxFrame and retryLimit from the settings.
void loadLinkDefaults();
// On currentLink: the link ends. Frees its queues and lowers linksInUse;
// the caller sets the state to Disconnected. peerCall and path stay, so the
// report raised around the call still names the station.
void clearLink();
// `l` starts a numbering modulo 128 (`extended`, after a SABME) or 8: its
// window, and the mode of any SABM it sends later to reset the link.
void enterNumbering(LinkBlock* l, bool extended);
// The longest information field of an I frame to the peer of `l`.
inline int maxInfoOf(const LinkBlock& l) { return l.peerMaxInfo != 0 && l.peerMaxInfo < 256 ? l.peerMaxInfo : 256; }
// Whether a connect to `peer` starts with SABME (v22Options).
bool callsWithSabme(const Callsign& peer);
// On currentLink: srtt and t1Reload from frack and the number of hops.
void computeT1();
// loadLinkDefaults on every Disconnected block; currentLink is kept.
void refreshIdleLinks();

// The KISS transmitter has sent a frame that asked for T1: start the link's
// retransmission timing (t1 from t1Reload, rttCount 1 if 0, T3 stopped).
void linkFrameSent(LinkBlock* link);

// The T3 value while the link runs idle: 18000 under DAMA, else t3Time.
uint16_t t3Value();

// Checks the table's invariants: linksInUse equals the blocks in use, and
// every count equals the messages in its queue. For tests and fuzzing.
bool linkInvariantsHold();
