// Sequence numbers on a connected link: what N(R) acknowledges, what N(S)
// lets in, the hold queue, and the frame reject a peer earns by breaking
// the protocol. Frames from the peer go in as bytes; what the station
// answers is read back from the TNC line.
#include "ax25/sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/round_trip.h"
#include "ax25/state_machine.h"
#include "ax25/timers.h"
#include "ax25/transmit.h"
#include "reports/status_messages.h"
#include "tests/ax25/ax25_fixture.h"

namespace ax25_test {
namespace {

constexpr uint8_t kSabmP = 0x3F;

// An I frame from the peer: N(R), N(S), P.
uint8_t IControl(int nr, int ns, bool poll = false) {
    return static_cast<uint8_t>(nr << 5 | ns << 1 | (poll ? 0x10 : 0));
}
// An RR: N(R), P/F.
uint8_t RrControl(int nr, bool pf = false) { return static_cast<uint8_t>(nr << 5 | 0x01 | (pf ? 0x10 : 0)); }

class SequenceTest : public LinkLayerTest {
protected:
    // Channel 1 connected to PEER (through the digipeaters `via`, each
    // marked repeated, "DIGI*"), with `outstanding` messages sent from V(A)
    // `va` on and `unsent` more waiting behind them.
    LinkBlock& Link(int va = 0, int outstanding = 0, int unsent = 0, std::vector<std::string> via = {}) {
        DrainEverything();
        peerVia = via;
        Connect("PEER", "MYCALL", via);
        LinkBlock& l = Channel(1);
        currentLink = &l;
        for (int i = 0; i < outstanding + unsent; ++i) QueueClientText("msg" + std::to_string(i));
        l.va = static_cast<uint8_t>(va);
        l.vs = static_cast<uint8_t>((va + outstanding) & 7);
        l.burstMark = l.vs;
        l.lastNr = l.vr;
        return l;
    }

    void FromPeer(uint8_t control, const Bytes& rest = {}, Role role = Role::Command, bool dama = false) {
        Receive(Frame{"MYCALL", "PEER", peerVia, role, control, rest, dama});
    }
    std::vector<std::string> peerVia;
    // What the station sends once a DAMA master's poll has released it.
    std::vector<Sent> ReleasedByPoll() {
        transmitService();
        return Transmitted();
    }

    std::vector<std::string> Received() { return ReceivedOn(1); }

    // The link layer's clock moves on by `units` (10 ms), timers included.
    void Tick(LinkBlock& l, uint16_t units) {
        currentLink = &l;
        runTimers(units);
    }

    // Called PEER, with no poll while the clock runs on; a first burst of
    // seven frames of 250 bytes, acknowledged at once by RR 7 after 1.7 s:
    // the air time learnt is about 9600 bit/s. V(A) = V(S) = 7. Nothing is
    // kept from an earlier link to PEER.
    LinkBlock& LinkWithAirTimeLearnt() {
        resetLinkTimings();
        LinkBlock& l = ConnectBySabm(0, 20);
        l.t1Reload = 60000;
        for (int i = 0; i < 7; ++i) QueueClientText(std::string(250, 'x'));
        transmitService();
        EXPECT_EQ(Transmitted().size(), 7u);
        Tick(l, 170);
        FromPeer(RrControl(7), {}, Role::Response);
        EXPECT_EQ(l.va, 7);
        EXPECT_NE(leastAirTime(l, 1000), 0) << "the air time is learnt";
        l.t1Reload = 60000;  // the round trip learnt set it
        return l;
    }

    // An N(R) in the window was taken as an acknowledgement (V(A) moved to
    // it) or as a copy (V(A) stays, a copy is counted); either way the link
    // goes on, with no frame reject.
    void ExpectTakenOrCopy(const LinkBlock& l, int vaAfter, bool copySeen) {
        EXPECT_EQ(l.va, vaAfter);
        EXPECT_EQ(l.recent.copySeen != 0, copySeen);
        EXPECT_EQ(l.state, InfoTransfer);
        for (const Sent& s : Transmitted()) EXPECT_NE(s.control, 0x87) << "no FRMR";
        (void)StatusTexts();
    }

    std::string FirstUnacknowledged() {
        Message* m = FirstMessageOf(&Channel(1).txQueue);
        return m == nullptr ? "" : Text(m);
    }
};

// --- N(R) ---------------------------------------------------------------------------

TEST_F(SequenceTest, AnAcknowledgementFreesWhatItCoversAndNoMore) {
    struct Case {
        int nr;
        int freed;
        int vaAfter;
        bool t1Running;  // frames still outstanding: T1 again for them
    } cases[] = {
        {5, 0, 5, false},  // acknowledges nothing new
        {6, 1, 6, true},
        {7, 2, 7, true},
        {0, 3, 0, false},  // everything: T1 stops, T3 runs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nr);
        LinkBlock& l = Link(5, 3, 1);
        l.t1Reload = 1234;
        l.t1 = 77;
        FromPeer(RrControl(c.nr), {}, Role::Response);
        EXPECT_EQ(l.txCount, 4 - c.freed);
        EXPECT_EQ(l.va, c.vaAfter);
        EXPECT_EQ(l.vs, 0);
        EXPECT_EQ(FirstUnacknowledged(), "msg" + std::to_string(c.freed));
        if (c.freed == 0) {
            EXPECT_EQ(l.t1, 77u) << "T1 goes on";
        } else if (c.t1Running) {
            EXPECT_EQ(l.t1, 1234u);
            EXPECT_EQ(l.t3, 0);
        } else {
            EXPECT_EQ(l.t1, 0u);
            EXPECT_EQ(l.t3, settings.t3Time);
        }
        EXPECT_EQ(l.state, InfoTransfer);
        EXPECT_TRUE(Transmitted().empty());
        EXPECT_TRUE(linkInvariantsHold());
    }
}

TEST_F(SequenceTest, AnAcknowledgementOfFramesNeverSentIsRejected) {
    // Three outstanding from V(A) 5; N(R) 1 would acknowledge four.
    LinkBlock& l = Link(5, 3);
    l.vr = 3;
    FromPeer(RrControl(1), {}, Role::Response);
    EXPECT_EQ(l.state, FrameReject);
    EXPECT_EQ(l.txCount, 3) << "nothing acknowledged";
    EXPECT_EQ(l.va, 5);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x87);
    EXPECT_FALSE(out[0].command);
    EXPECT_FALSE(out[0].pollFinal) << "F = P of the rejected frame";
    EXPECT_EQ(out[0].rest, (Bytes{0x21, 0x70, 0x08}));
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) FRAME REJECT to PEER (217008)"});
    EXPECT_EQ(l.t1, l.t1Reload) << "the FRMR's transmission starts T1, whose expiry repeats it";
}

TEST_F(SequenceTest, DuringRecoveryEachPartialAcknowledgementSendsTheNextFrameAlone) {
    LinkBlock& l = Link(0, 3);
    l.linkFlags |= LinkFlag::Recovery;
    l.savedVs = 3;
    FromPeer(RrControl(1), {}, Role::Response);
    EXPECT_EQ(l.va, 1);
    EXPECT_EQ(l.vs, 1) << "the next one again";
    EXPECT_TRUE(l.linkFlags & LinkFlag::Recovery);
    transmitService();
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control & 0x0F, 1 << 1) << "N(S) 1";
    EXPECT_EQ(l.vs, 3) << "back to where numbering had got";
    FromPeer(RrControl(3), {}, Role::Response);
    EXPECT_FALSE(l.linkFlags & LinkFlag::Recovery);
    EXPECT_EQ(l.txCount, 0);
}

TEST_F(SequenceTest, AFinalResponseSendsEverythingUnacknowledgedAgain) {
    LinkBlock& l = Link(0, 2);
    l.state = WaitAck;
    l.t1 = 50;
    l.rttCount = 40;
    l.linkFlags |= LinkFlag::T1Expired;
    FromPeer(RrControl(0, true), {}, Role::Response);
    EXPECT_EQ(l.vs, 0);
    EXPECT_EQ(l.t1, 0u);
    EXPECT_EQ(l.rttCount, 0);
    EXPECT_FALSE(l.linkFlags & LinkFlag::T1Expired);
    EXPECT_EQ(l.state, InfoTransfer);
    transmitService();
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 2u) << "maxFrame 2: both again";
    EXPECT_EQ(out[0].rest, Info("msg0"));
    EXPECT_EQ(out[1].rest, Info("msg1"));
}

// Two polls went out; the answer to the first sent the link on, and three
// new frames followed. The answer to the second was given before the peer
// heard them: sent again now, they would reach it twice.
TEST_F(SequenceTest, AFinalNoPollWaitsForOnlyAcknowledges) {
    for (int nr : {0, 1}) {
        SCOPED_TRACE(nr);
        LinkBlock& l = Link(0, 3);
        l.t1Reload = 1234;
        l.t1 = 77;
        l.rttCount = 40;
        l.recent.pollsOut = 1;  // the second poll's
        FromPeer(RrControl(nr, true), {}, Role::Response);
        EXPECT_EQ(l.state, InfoTransfer);
        EXPECT_EQ(l.va, nr);
        EXPECT_EQ(l.vs, 3) << "nothing is sent again";
        if (nr == 0) {
            EXPECT_EQ(l.t1, 77u) << "T1 and the round trip go on";
            EXPECT_EQ(l.rttCount, 40);
        } else {
            EXPECT_EQ(l.t1, l.t1Reload) << "T1 again for the two still out";
            EXPECT_NE(l.t1, 0u);
        }
        transmitService();
        EXPECT_TRUE(Transmitted().empty());
        EXPECT_TRUE(linkInvariantsHold());
    }
}

TEST_F(SequenceTest, WhileWaitingForAPollAnswerT1IsKeptRunning) {
    LinkBlock& l = Link(0, 1);
    l.state = WaitAck;
    l.t1 = 0;
    l.t1Reload = 900;
    FromPeer(RrControl(0), {}, Role::Command);
    EXPECT_EQ(l.t1, 900u);
    EXPECT_EQ(l.state, WaitAck);
}

// --- N(S) ---------------------------------------------------------------------------

// A peer with a window of 7 misses our acknowledgement of its seven frames
// and repeats the oldest: its N(S) 0 is V(R) + 1 here. Taken as the frame
// after a gap, it would reach the client a second time once frame 7 comes.
TEST_F(SequenceTest, AnOldRepeatBeyondAGapIsNeverTakenAsNew) {
    LinkBlock& l = Link();
    std::vector<std::string> sent;
    for (int ns = 0; ns <= 6; ++ns) {
        sent.push_back("D" + std::to_string(ns));
        FromPeer(IControl(0, ns, ns == 6), Info(sent.back()));
    }
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, Encode(Frame{"PEER", "MYCALL", {}, Role::Response, RrControl(7, true)}))
        << "RR N(R) 7, F: the answer the peer misses";

    FromPeer(IControl(0, 0, true), Info("D0"));  // its T1 poll: the oldest frame again
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, Encode(Frame{"PEER", "MYCALL", {}, Role::Response, 7 << 5 | 0x19}))
        << "REJ N(R) 7, F: everything up to 6 is here";
    EXPECT_EQ(l.vr, 7);

    sent.push_back("D7");
    FromPeer(IControl(0, 7), Info("D7"));
    EXPECT_EQ(Received(), sent) << "each frame once, in order";
    EXPECT_EQ(l.vr, 0);
    EXPECT_TRUE(linkInvariantsHold());
}

TEST_F(SequenceTest, FramesBeyondAGapAreDroppedAndTheGapGetsOneReject) {
    LinkBlock& l = Link();
    l.vr = 2;
    l.lastNr = 2;
    FromPeer(IControl(0, 3), Info("three"));
    FromPeer(IControl(0, 4), Info("four"));
    EXPECT_EQ(l.rxCount, 0);
    EXPECT_EQ(l.vr, 2);
    EXPECT_EQ(l.state, RejSent);
    EXPECT_EQ(l.pendingAck, PendingAck::Rej) << "one REJ, with T2";
    FromPeer(IControl(0, 5, true), Info("five"));
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 2 << 5 | 0x09) << "a poll beyond the gap is answered with REJ at once";

    // The peer goes back to N(S) 2 and sends the rest again.
    for (int ns : {2, 3, 4}) FromPeer(IControl(0, ns), Info(std::to_string(ns)));
    EXPECT_EQ(Received(), (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(l.vr, 5);
    EXPECT_EQ(l.state, InfoTransfer);
    EXPECT_TRUE(linkInvariantsHold());
}

// A gap while the client is slow: REJ, then the receiver turns busy
// (RejSentLocalBusy). The missing frame ends the REJ condition, so the
// next real gap gets its REJ again.
TEST_F(SequenceTest, TheMissingFrameEndsTheRejConditionAlsoWhileBusy) {
    LinkBlock& l = Link();
    FromPeer(IControl(0, 1), Info("one"));  // 0 lost
    EXPECT_EQ(l.state, RejSent);
    currentLink = &l;
    loadLinkTemplate();
    runTimers(settings.t2Time);  // the delayed REJ goes out
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, Encode(Frame{"PEER", "MYCALL", {}, Role::Response, 0 << 5 | 0x09}));

    l.linkFlags |= LinkFlag::LocalBusy;
    dispatchEvent(LinkEvent::LocalBusyOn);
    ASSERT_EQ(l.state, RejSentLocalBusy);
    FromPeer(IControl(0, 0), Info("zero"));
    FromPeer(IControl(0, 1), Info("one"));
    EXPECT_EQ(l.state, LocalBusy);
    EXPECT_EQ(Received(), (std::vector<std::string>{"zero", "one"}));

    // The client has caught up: RR with P, and the link is plain InfoTransfer.
    FreeQueue(&l.rxQueue);
    l.rxCount = 0;
    linkService();
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, Encode(Frame{"PEER", "MYCALL", {}, Role::Command, RrControl(2, true)}));
    EXPECT_EQ(l.state, InfoTransfer);
    FromPeer(RrControl(0, true), {}, Role::Response);

    // A later gap is rejected again.
    FromPeer(IControl(0, 3), Info("three"));  // 2 lost
    EXPECT_EQ(l.state, RejSent);
    EXPECT_EQ(l.pendingAck, PendingAck::Rej);
}

TEST_F(SequenceTest, DroppedInformationIsStillNumberedUnlessThePoolIsLow) {
    // PID other than text, or a link being ended: V(R) moves, nothing kept.
    for (bool quit : {false, true}) {
        LinkBlock& l = Link();
        if (quit) l.linkFlags |= LinkFlag::Quit;
        FromPeer(IControl(0, 0, true), quit ? Info("x") : Info("x", 0xCF));
        EXPECT_EQ(l.vr, 1);
        EXPECT_EQ(l.rxCount, 0);
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, 1 << 5 | 0x01) << "RR with the new N(R)";
    }

    // 60 blocks or fewer once the frame has arrived: not taken, not
    // acknowledged; the peer sends it again.
    LinkBlock& l = Link();
    ListHead hold;
    ListInit(&hold);
    int frameBlocks = BlocksFor(static_cast<int>(Encode(Frame{"MYCALL", "PEER", {}, Role::Command, 0, Info("x")}).size()));
    while (freeCount > 60 + frameBlocks) ListAppend(&hold, AllocBlock());
    FromPeer(IControl(0, 0, true), Info("x"));
    EXPECT_EQ(l.vr, 0);
    EXPECT_EQ(l.rxCount, 0);
    std::vector<Sent> out = Transmitted();
    FreeQueue(&hold);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control & 0xE0, 0) << "the old N(R)";
}

// --- a peer that breaks the protocol ----------------------------------------------------

TEST_F(SequenceTest, APeerThatBreaksTheProtocolGetsFrmrAndTheLinkRecovers) {
    struct Case {
        const char* what;
        int outstanding;
        uint8_t lastNr;
        Role role;
        uint8_t control;
        Bytes rest;
        Bytes frmr;  // information of the FRMR sent
    } cases[] = {
        {"N(R) beyond what was sent, in an I frame", 1, 0, Role::Command, IControl(3, 0, true), Info("x"),
         {0x70, 0x02, 0x08}},
        {"an eighth frame without acknowledgement", 0, 1, Role::Command, IControl(0, 0), Info("x"),
         {0x00, 0x00, 0x01}},
        {"an S frame of type 3", 0, 0, Role::Command, 0x0D, {}, {0x0D, 0x00, 0x01}},
        {"an RR with an information field", 0, 0, Role::Response, RrControl(0, true), {0x55}, {0x11, 0x10, 0x03}},
        {"a UA with an information field", 0, 0, Role::Response, 0x63, {0x01}, {0x63, 0x10, 0x03}},
        {"an I frame of 257 bytes (not taken: V(R) stays)", 0, 0, Role::Command, IControl(0, 0),
         Info(std::string(257, 'a')), {0x00, 0x00, 0x04}},
        {"an I frame of 257 bytes, out of sequence, with P", 0, 0, Role::Command, IControl(0, 3, true),
         Info(std::string(257, 'a')), {0x16, 0x00, 0x04}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = Link(0, c.outstanding);
        l.lastNr = c.lastNr;
        l.recent.pollsOut = 1;  // a final answers a poll of ours
        FromPeer(c.control, c.rest, c.role);
        EXPECT_EQ(l.state, FrameReject);
        EXPECT_EQ(l.rxCount, 0);
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, 0x87);
        EXPECT_EQ(out[0].rest, c.frmr);
        EXPECT_EQ(StatusTexts().size(), 1u);

        // Further errors are not answered again; polls and T1 get the FRMR.
        FromPeer(0x0D, {}, Role::Command);
        EXPECT_TRUE(Transmitted().empty());
        currentLink = &l;
        loadLinkTemplate();
        dispatchEvent(LinkEvent::T1Expiry);
        out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].rest, c.frmr);

        // The peer resets the link and it carries information again.
        FromPeer(kSabmP);
        out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, 0x63);
        EXPECT_EQ(l.state, InfoTransfer);
        EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) LINK RESET fm PEER"});
        FromPeer(IControl(0, 0), Info("again"));
        EXPECT_EQ(Received(), std::vector<std::string>{"again"});
        EXPECT_TRUE(linkInvariantsHold());
    }
    DrainEverything();
    EXPECT_EQ(freeCount, startFree);
}

// Our T1 ran out in the middle of the peer's burst, and our poll waits for
// its answer: the gap in that burst still gets its REJ (after T2, once), so
// that the peer resends from it without waiting for its own T1.
TEST_F(SequenceTest, AGapWhileOurPollWaitsGetsOneReject) {
    LinkBlock& l = Link(0, 1);
    l.state = WaitAck;
    FromPeer(IControl(0, 1), Info("b"));
    EXPECT_EQ(l.pendingAck, PendingAck::Rej);
    currentLink = &l;
    sendDelayedResponse(false);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, RrControl(0) | 0x08) << "REJ 0";
    FromPeer(IControl(0, 2), Info("c"));
    EXPECT_EQ(l.pendingAck, PendingAck::None) << "the same gap: no second REJ";
    EXPECT_EQ(l.state, WaitAck);
    FromPeer(IControl(0, 0), Info("a"));
    EXPECT_EQ(Received(), std::vector<std::string>{"a"});
    FromPeer(IControl(0, 2), Info("c"));
    EXPECT_EQ(l.pendingAck, PendingAck::Rej) << "a new gap";
    (void)Transmitted();
}

// --- late copies ------------------------------------------------------------
//
// A digipeater and the direct path bring the peer's frames twice, the copy
// up to seconds late. Frame by frame as it went on the air: the copy of an
// RR after the next one, of an I frame after the RR that followed it, and of
// an RR just before the numbers came round.

TEST_F(SequenceTest, ALateCopyIsIgnoredAndCostsNeitherResetNorData) {
    LinkBlock& l = Link(0, 3);
    FromPeer(IControl(1, 0), Info("a"));
    FromPeer(RrControl(2), {}, Role::Response);
    ASSERT_EQ(l.va, 2);
    (void)Transmitted();
    FromPeer(RrControl(1), {}, Role::Response);   // the RR's copy
    FromPeer(IControl(1, 0), Info("a"));         // the I frame's copy
    EXPECT_EQ(l.state == InfoTransfer || l.state == RejSent, true) << "state " << int(l.state);
    EXPECT_EQ(l.va, 2);
    EXPECT_EQ(l.txCount, 1) << "nothing freed, nothing lost";
    EXPECT_EQ(Received(), std::vector<std::string>{"a"});
    for (const Sent& s : Transmitted()) EXPECT_NE(s.control, 0x87) << "no FRMR";
    for (const std::string& t : StatusTexts()) EXPECT_EQ(t.find("FRAME REJECT"), std::string::npos) << t;

    // The last acknowledgement is still what counts.
    FromPeer(RrControl(3), {}, Role::Response);
    EXPECT_EQ(l.va, 3);
    EXPECT_EQ(l.txCount, 0);
    EXPECT_TRUE(linkInvariantsHold());
}

TEST_F(SequenceTest, AnOldNrLongAfterItWasPassedStillEarnsFrmr) {
    LinkBlock& l = Link(0, 3);
    l.t1Reload = 60000;  // no poll while the clock runs on
    FromPeer(RrControl(1), {}, Role::Response);
    FromPeer(RrControl(2), {}, Role::Response);
    Tick(l, 301);
    FromPeer(RrControl(1), {}, Role::Response);
    EXPECT_EQ(l.state, FrameReject);
    EXPECT_EQ(l.txCount, 1);
}

// With seven out, V(A) - 1 acknowledges all seven, unless the same RR came
// a moment before V(A) moved and no frame has gone out since under the
// number it would acknowledge: then it is that RR's copy. Once such a frame
// has gone out, the numbers have come round and it is an acknowledgement
// (on a fast link they come round that soon; a link that has seen copies
// never gets that far ahead of a V(A) held so lately, next test).
TEST_F(SequenceTest, WithSevenOutAnOldCopyIsNoAcknowledgementOfAllSeven) {
    struct Case {
        const char* what;
        bool sawTheOriginal;  // RR 0 taken a moment before
        bool roundSent;       // frame 7 went out after it
        int vaAfter;
        int txAfter;
    } cases[] = {
        {"the copy of RR 0, which came before RR 1", true, false, 1, 7},
        {"RR 0 never seen lately: all seven acknowledged", false, false, 0, 0},
        {"RR 0 again once frame 7 went out: all seven acknowledged", true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = Link(0, 7, 1);
        l.maxFrame = 7;
        l.t1Reload = 60000;
        Tick(l, 5);
        if (c.sawTheOriginal) FromPeer(RrControl(0), {}, Role::Response);
        Tick(l, 5);
        FromPeer(RrControl(1), {}, Role::Response);
        ASSERT_EQ(l.va, 1);
        if (c.roundSent) {
            transmitService();  // the frame the acknowledgement made room for
            ASSERT_EQ(l.vs, 0);
        } else {
            l.vs = 0;  // numbered, not yet gone out
        }
        Tick(l, 5);
        FromPeer(RrControl(0), {}, Role::Response);
        EXPECT_EQ(l.va, c.vaAfter);
        EXPECT_EQ(l.txCount, c.txAfter);
        EXPECT_EQ(l.state, InfoTransfer);
        (void)Transmitted();
        (void)StatusTexts();
    }
}

// Where copies may come, an acknowledgement makes room only as far as no
// N(R) a copy may still carry could be read as acknowledging the new
// frames: V(S) stays within seven of every V(A) held lately. Here an I
// frame of the peer's comes twice, the second time without a poll though it
// was taken (a copy), then RR 3 frees three: without copies all seven go,
// with them only 3..6, until the time copies take has passed. A link
// through a digipeater holds back so before any copy has shown.
TEST_F(SequenceTest, WhereCopiesMayComeNoFrameGoesOutThatAnOldNrCouldAcknowledge) {
    struct Case {
        const char* what;
        bool copies;
        std::vector<std::string> via;
        int vsAfterAck;
    } cases[] = {
        {"direct, no copy seen: the window fills", false, {}, 2},
        {"direct, an I frame twice: frames 3..6 only", true, {}, 7},
        {"through a digipeater, no copy seen: frames 3..6 only", false, {"DIGI*"}, 7},
        {"through two, an I frame twice: frames 3..6 only", true, {"DIGI1*", "DIGI2*"}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = Link(0, 3, 8, c.via);
        l.maxFrame = 7;
        l.t1Reload = 60000;
        Tick(l, 5);
        if (c.copies) {
            FromPeer(IControl(0, 0), Info("x"));
            FromPeer(IControl(0, 0), Info("x"));
        }
        FromPeer(RrControl(3), {}, Role::Response);
        transmitService();
        EXPECT_EQ(l.va, 3);
        EXPECT_EQ(l.vs, c.vsAfterAck);
        Tick(l, 60);
        transmitService();
        EXPECT_EQ(l.vs, 2) << "seven out once the copies' time is over";
        EXPECT_EQ(l.state, InfoTransfer);
        (void)Transmitted();
        (void)StatusTexts();
    }
}

// A copy of an old RR comes while the numbers have come round, with frames
// out again under the numbers it acknowledges, before any copy was seen on
// the link (so nothing held V(S) back): nothing in the frame tells it from
// an acknowledgement, but those frames were handed to the TNC a moment ago
// and cannot have been on the air yet. Once the air time learnt for them
// has passed, the same N(R) is an acknowledgement.
TEST_F(SequenceTest, AnAcknowledgementOfFramesStillGoingOutIsACopy) {
    struct Case {
        const char* what;
        uint16_t after;  // since the four frames were handed over
        int vaAfter;
        bool copySeen;
    } cases[] = {
        {"at once: a copy", 0, 7, true},
        {"once their air time has passed: an acknowledgement", 150, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = LinkWithAirTimeLearnt();
        const std::string text(250, 'x');
        // Four more go: 7, 0, 1, 2. RR 3 would acknowledge them all.
        for (int i = 0; i < 4; ++i) QueueClientText(text);
        transmitService();
        ASSERT_EQ(Transmitted().size(), 4u);
        ASSERT_EQ(l.vs, 3);
        Tick(l, c.after);
        FromPeer(RrControl(3), {}, Role::Response);
        ExpectTakenOrCopy(l, c.vaAfter, c.copySeen);
    }
}

// A frame short enough to be on the air within a tick goes out, and in that
// tick a copy of an old RR comes whose N(R) the numbers have come round to:
// by the clock alone the frame could have been heard, but the frame that
// acknowledges it can only have been started after it and has been on the
// air whole too. A tick later it is an acknowledgement.
TEST_F(SequenceTest, TheAcknowledgementsOwnAirTimeTellsACopyWithinATick) {
    struct Case {
        const char* what;
        uint16_t after;  // since the frame was handed over
        int vaAfter;
        bool copySeen;
    } cases[] = {
        {"in the same tick: a copy", 0, 7, true},
        {"a tick later: an acknowledgement", 13, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = LinkWithAirTimeLearnt();
        // Frame 7: 200 bytes of information, 216 in all.
        ASSERT_LE(leastAirTime(l, 216), 13) << "alone, the frame is on the air within a tick";
        QueueClientText(std::string(200, 'y'));
        transmitService();
        ASSERT_EQ(Transmitted().size(), 1u);
        ASSERT_EQ(l.vs, 0);
        Tick(l, c.after);
        FromPeer(RrControl(0), {}, Role::Response);
        ExpectTakenOrCopy(l, c.vaAfter, c.copySeen);
    }
}

// The link polled while three of our frames were still going out (T1
// counts from their presumed end, which an estimate of the air time that
// is too short puts too early), and the poll went to the TNC behind them.
// A final that comes before they and the poll can have been on the air
// answers some earlier poll: taken, a copy of an old final would
// acknowledge frames lost on the air, and the peer's real answer would
// then lie behind V(A). Once they can have gone, it is the answer.
TEST_F(SequenceTest, AFinalBeforeOurPollCanHaveGoneAnswersNothing) {
    struct Case {
        const char* what;
        uint16_t after;  // since the poll
        int vaAfter;
        uint8_t stateAfter;
        bool copySeen;
    } cases[] = {
        {"once the first frame can have gone, not the poll: a copy", 30, 7, WaitAck, true},
        {"once the frames and the poll can have gone: the answer", 100, 0, InfoTransfer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = LinkWithAirTimeLearnt();
        const std::string text(250, 'x');
        // Frames 7, 0 and 1, and the poll at once.
        for (int i = 0; i < 3; ++i) QueueClientText(text);
        transmitService();
        ASSERT_EQ(Transmitted().size(), 3u);
        currentLink = &l;
        l.state = WaitAck;
        PollRr();
        transmitService();
        std::vector<Sent> poll = Transmitted();
        ASSERT_EQ(poll.size(), 1u);
        ASSERT_TRUE(poll[0].control == 0x01 && poll[0].command && poll[0].pollFinal) << "RR 0 P";
        ASSERT_EQ(l.state, WaitAck);
        Tick(l, c.after);
        // RR 0 F: frame 7 heard, 0 and 1 not (or a copy of an old final).
        FromPeer(RrControl(0, true), {}, Role::Response);
        EXPECT_EQ(l.va, c.vaAfter);
        EXPECT_EQ(l.state, c.stateAfter);
        EXPECT_EQ(l.recent.copySeen != 0, c.copySeen);
        transmitService();
        for (const Sent& s : Transmitted()) EXPECT_NE(s.control, 0x87) << "no FRMR";
        (void)StatusTexts();
    }
}

// The same on the side that was called, which has timed no poll of its
// own and so has learnt no air time: the peer's burst showed the channel's
// rate. And the frames the copy would acknowledge went out behind the ones
// a REJ asked for again, which the TNC sends first.
TEST_F(SequenceTest, ACopyComingRoundBehindRepeatsIsKnownByThePeersBurst) {
    struct Case {
        const char* what;
        uint16_t after;  // since the REJ
        int vaAfter;
        bool copySeen;
    } cases[] = {
        {"0.4 s after the REJ: a copy", 40, 1, true},
        {"once all of them can have gone: an acknowledgement", 250, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = Link();
        l.maxFrame = 7;
        l.t1Reload = 60000;
        // Five frames of 200 bytes, 0.18 s apart: about 9600 bit/s.
        const std::string theirs(200, 'p');
        for (int ns = 0; ns < 5; ++ns) {
            if (ns != 0) Tick(l, 18);
            FromPeer(IControl(0, ns), Info(theirs));
        }
        ASSERT_NE(leastAirTime(l, 1000), 0) << "the peer's burst showed the rate";
        // Seven of ours, 0..6; REJ 1 sends 1..6 again and 7 behind them.
        const std::string ours(250, 'x');
        for (int i = 0; i < 8; ++i) QueueClientText(ours);
        transmitService();
        ASSERT_EQ(Transmitted().size(), 7u);
        Tick(l, 200);
        FromPeer(static_cast<uint8_t>(1 << 5 | 0x09), {}, Role::Response);
        transmitService();
        ASSERT_EQ(Transmitted().size(), 7u);
        ASSERT_EQ(l.va, 1);
        ASSERT_EQ(l.vs, 0);
        // RR 0: a copy from before frame 0 was heard, or all seven heard.
        Tick(l, c.after);
        FromPeer(RrControl(0), {}, Role::Response);
        ExpectTakenOrCopy(l, c.vaAfter, c.copySeen);
        (void)Received();
    }
}

// The frame that started the numbering comes again a moment later: before
// anything was numbered it is answered as ever (the peer may have missed
// our UA); once frames are numbered it is a copy, and a reset would lose
// what is under way. Seconds later it is the peer's own reset again.
TEST_F(SequenceTest, ALateCopyOfTheCallIsNoResetOnceFramesAreNumbered) {
    struct Case {
        const char* what;
        bool framesNumbered;
        uint16_t after;  // link clock units between the call and its copy
        bool reset;
    } cases[] = {
        {"nothing numbered yet: UA, the link starts again", false, 20, true},
        {"an I frame taken since: the copy is ignored", true, 20, false},
        {"the same SABM four seconds on: the peer's reset", true, 400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBlock& l = Link();
        l.t1Reload = 60000;
        if (c.framesNumbered) FromPeer(IControl(0, 0), Info("a"));
        Tick(l, c.after);
        (void)Transmitted();
        FromPeer(kSabmP);
        std::vector<Sent> out = Transmitted();
        EXPECT_EQ(l.state, InfoTransfer);
        if (c.reset) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].control, 0x63);
            EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) LINK RESET fm PEER"});
            EXPECT_EQ(l.vr, 0);
        } else {
            EXPECT_TRUE(out.empty());
            EXPECT_TRUE(StatusTexts().empty());
            EXPECT_EQ(l.vr, 1);
        }
        (void)Received();
    }
}

// --- late copies across a reset --------------------------------------------
//
// The link is reset, by the peer's SABM or by ours after the peer's FRMR,
// and a copy of a frame of the numbering that ended comes a moment later:
// its N(S) and N(R) count in the old numbering and mean something else in
// the new one. Both sides, frame by frame, on a channel of about 1200 bit/s
// whose air time the link has learnt.
enum class ResetBy { Peer, Us };

class ResetCopyTest : public SequenceTest {
protected:
    // The old numbering: our burst of seven acknowledged after 14 s (the
    // air time learnt), our frame 7 ('o') taken by the peer, the peer's
    // frames 0 and 1 ('a', 'b', 200 bytes each, N(R) 0) taken, our frame 0
    // ('p') still out. T1 stays quiet throughout: the answers come in time.
    // Then the reset (`by` whom): our 'p' goes again as frame 0 of the new
    // numbering, unless copies have come on the link (`copyLateness` the
    // latest): then it waits.
    LinkBlock& ResetWithOneFrameOut(ResetBy by, uint16_t copyLateness = 0) {
        resetLinkTimings();
        LinkBlock& l = ConnectBySabm(0, 20);
        l.t1Reload = 60000;
        auto send = [&](int frames, char text) {
            for (int i = 0; i < frames; ++i) QueueClientText(std::string(frames == 1 ? 200 : 250, text));
            transmitService();
            (void)Transmitted();
            l.t1 = 0;
        };
        send(7, 'x');
        Tick(l, 1400);
        FromPeer(RrControl(7), {}, Role::Response);
        EXPECT_GT(leastAirTime(l, 200), 100) << "about 1200 bit/s";
        send(1, 'o');
        Tick(l, 400);
        FromPeer(IControl(0, 0), Info(std::string(200, 'a')));
        FromPeer(IControl(0, 1), Info(std::string(200, 'b')));
        send(1, 'p');
        EXPECT_EQ(l.va, 0);
        EXPECT_EQ(l.vs, 1);
        EXPECT_EQ(l.vr, 2);
        Tick(l, 400);
        FreeQueue(&l.rxQueue);
        l.rxCount = 0;
        (void)Transmitted();
        l.recent.copySeen = copyLateness != 0;
        l.recent.copyLateness = copyLateness;
        if (by == ResetBy::Peer) {
            FromPeer(kSabmP);
            EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) LINK RESET fm PEER"});
        } else {
            // FRMR: our frame 0 rejected, the peer's V(S) 2 and V(R) 0, Z.
            FromPeer(0x87 | 0x10, {0x00, 0x04, 0x08}, Role::Response);
            std::vector<Sent> sabm = Transmitted();
            EXPECT_TRUE(sabm.size() == 1 && sabm[0].control == ax25::kControlSabm) << "our SABM";
            Tick(l, 20);
            FromPeer(0x73, {}, Role::Response);  // UA, F
            (void)StatusTexts();
        }
        EXPECT_EQ(l.state, InfoTransfer);
        transmitService();
        std::vector<Sent> out = Transmitted();
        l.t1 = 0;
        if (copyLateness == 0) {
            EXPECT_FALSE(out.empty());
            EXPECT_EQ(out.back().control, 0x00) << "'p' again as frame 0";
        }
        EXPECT_EQ(l.vs, copyLateness == 0 ? 1 : 0);
        EXPECT_EQ(l.va, 0);
        EXPECT_EQ(l.vr, 0);
        return l;
    }
};

TEST_F(ResetCopyTest, ACopyOfTheEndedNumberingCostsNeitherResetNorData) {
    const std::string a(200, 'a'), b(200, 'b');
    struct Case {
        const char* what;
        Role role;
        uint8_t control;
        std::string text;  // an I frame's information; empty: none
        uint16_t after;    // since the frame that reset the link (UA or SABM)
        bool delivered;    // the frame's information reaches the client
        bool weResetOnly = false;
    } cases[] = {
        {"RR 7, an N(R) this numbering has not sent: ignored", Role::Response, RrControl(7), "", 20, false},
        {"I 7 0 at 2.5 s: N(R) not sent, N(S) the new V(R): dropped", Role::Command, IControl(7, 0), a, 250, false},
        {"I 0 0 at 0.2 s, sooner than a new frame can come: dropped", Role::Command, IControl(0, 0), a, 20, false},
        {"I 0 0 at 2 s: nothing tells it from the new frame 0, taken", Role::Command, IControl(0, 0), a, 200, true},
        {"RR 1 at 0.2 s, before our frame 0 can have been heard: ignored", Role::Response, RrControl(1), "", 20,
         false},
        {"RR 0 F with no poll of ours out: ignored", Role::Response, RrControl(0, true), "", 20, false},
        {"I 0 1, not the new V(R), at 0.2 s: dropped", Role::Command, IControl(0, 1), b, 20, false},
        {"the FRMR our reset answered, at 0.2 s: ignored", Role::Response, 0x87 | 0x10, "", 20, false, true},
    };
    for (ResetBy by : {ResetBy::Peer, ResetBy::Us}) {
        for (const Case& c : cases) {
            if (c.weResetOnly && by == ResetBy::Peer) continue;
            SCOPED_TRACE(std::string(by == ResetBy::Peer ? "the peer reset: " : "we reset: ") + c.what);
            LinkBlock& l = ResetWithOneFrameOut(by);
            Tick(l, c.after);
            Bytes rest = c.control == 0x97 ? Bytes{0x00, 0x04, 0x08} : c.text.empty() ? Bytes{} : Info(c.text);
            FromPeer(c.control, rest, c.role);
            EXPECT_EQ(Received(), c.delivered ? std::vector<std::string>{c.text} : std::vector<std::string>{});
            EXPECT_EQ(l.va, 0);
            EXPECT_EQ(l.txCount, 1) << "'p' is kept until the peer acknowledges it";
            EXPECT_GE(l.state, InfoTransfer);
            transmitService();
            for (const Sent& s : Transmitted()) {
                EXPECT_NE(s.control, 0x87) << "no FRMR";
                EXPECT_NE(s.control, ax25::kControlSabm) << "no reset";
            }
            EXPECT_TRUE(StatusTexts().empty());
            EXPECT_TRUE(linkInvariantsHold());
        }
    }
}

// Copies have come on the link, 1.5 s late at most. After the reset our
// frame waits until a copy of the ended numbering can no longer come: sent
// at once, an old RR 1 two seconds on, once 'p' could have been heard,
// would read as its acknowledgement, and 'p' would be freed unheard.
// Held, the N(R) acknowledges nothing sent, and is known for a copy; the
// wait ends once the time copies take (the latest now 2 s) is over.
TEST_F(ResetCopyTest, AfterAResetOurFramesWaitWhileOldCopiesMayStillCome) {
    for (ResetBy by : {ResetBy::Peer, ResetBy::Us}) {
        SCOPED_TRACE(by == ResetBy::Peer ? "the peer reset" : "we reset");
        LinkBlock& l = ResetWithOneFrameOut(by, 150);
        Tick(l, 200);
        transmitService();
        EXPECT_TRUE(Transmitted().empty()) << "'p' waits";
        FromPeer(RrControl(1), {}, Role::Response);
        EXPECT_EQ(l.va, 0);
        EXPECT_EQ(l.txCount, 1);
        // The copy came 2 s after the reset at least: so late may others.
        Tick(l, 100);
        transmitService();
        EXPECT_TRUE(Transmitted().empty()) << "'p' still waits";
        Tick(l, 50);
        transmitService();
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].control, 0x00) << "'p' as frame 0 once the copies' time is over";
        EXPECT_EQ(l.state, InfoTransfer);
        EXPECT_TRUE(StatusTexts().empty());
    }
}

// The peer repeats its SABM (our UA lost) while our frame waits, nothing
// numbered since the first: that reset ends no new numbering, but the one
// before it may still send copies.
TEST_F(ResetCopyTest, ARepeatedResetStillKnowsTheCopiesOfTheNumberingBefore) {
    LinkBlock& l = ResetWithOneFrameOut(ResetBy::Peer, 150);
    Tick(l, 30);
    FromPeer(kSabmP);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) LINK RESET fm PEER"});
    (void)Transmitted();
    Tick(l, 200);
    FromPeer(IControl(7, 0), Info(std::string(200, 'a')));
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(l.vr, 0);
    EXPECT_EQ(l.state, InfoTransfer);
    for (const Sent& s : Transmitted()) EXPECT_NE(s.control, 0x87) << "no FRMR";
    EXPECT_TRUE(StatusTexts().empty());
}

// A DAMA master polls with an I frame whose N(R) acknowledges frames never
// sent: it gets one FRMR, like any peer, and the information waits for the
// link's reset. Taken anyway, it reached the client out of order and, once
// the master had reset the link and sent it again, a second time.
TEST_F(SequenceTest, AMastersPollWithAnInvalidNrDeliversNothingUntilTheReset) {
    LinkBlock& l = Link(0, 2);
    FromPeer(IControl(5, 0, true), Info("first"), Role::Command, true);
    EXPECT_EQ(l.state, FrameReject);
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(l.vr, 0);
    std::vector<Sent> out = ReleasedByPoll();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x87);
    EXPECT_EQ(out[0].rest, (Bytes{0xB0, 0x04, 0x08}));
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) FRAME REJECT to PEER (B00408)"});

    // The master resets the link and sends the frame again: it arrives once.
    FromPeer(kSabmP, {}, Role::Command, true);
    out = ReleasedByPoll();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].control, 0x63) << "UA, then our information again";
    EXPECT_EQ(l.state, InfoTransfer);
    FromPeer(IControl(0, 0, true), Info("first"), Role::Command, true);
    EXPECT_EQ(Received(), std::vector<std::string>{"first"});
    EXPECT_EQ(l.vr, 1);
    EXPECT_TRUE(linkInvariantsHold());
}

TEST_F(SequenceTest, BelowInfoTransferNothingIsCheckedOrRejected) {
    for (uint8_t state : {LinkSetup, FrameReject, DisconnectRequest}) {
        SCOPED_TRACE(static_cast<int>(state));
        LinkBlock& l = Link(0, 1);
        l.state = state;
        FromPeer(RrControl(5), {}, Role::Response);
        FromPeer(0x0D);
        EXPECT_EQ(l.state, state);
        EXPECT_EQ(l.txCount, 1);
        EXPECT_TRUE(Transmitted().empty());
        EXPECT_TRUE(StatusTexts().empty());
    }
}

}  // namespace
}  // namespace ax25_test
