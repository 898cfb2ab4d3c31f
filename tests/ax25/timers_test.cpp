// The link timers driven through runTimers, as the host pass drives them:
// T1 and its retry limit, T2's delayed response, T3, the round-trip
// estimate, and how DAMA and a frame arriving from the TNC hold them.
#include "ax25/timers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/round_trip.h"
#include "ax25/state_machine.h"
#include "ax25/transmit.h"
#include "reports/status_messages.h"
#include "tests/ax25/ax25_fixture.h"

namespace ax25_test {
namespace {

class TimersTest : public LinkLayerTest {
protected:
    // A link we were called on keeps the settings' guess until its first
    // round trip, which replaces it; the tests of how samples are weighed
    // start from an estimate already measured: `srtt`, as one sample.
    void Measured(LinkBlock& l, uint16_t srtt) {
        currentLink = &l;
        l.rttCount = srtt;
        updateRtt();
        ASSERT_EQ(l.srtt, srtt);
    }
    // A frame is half way in from the TNC.
    void FrameArriving(bool arriving) { rxState = arriving ? kRxData : kRxHunt; }
    // The client queues one byte of information for the link; what the
    // transmit step then sends.
    std::vector<Sent> ClientSendsAByte() {
        QueueClientText("x");
        transmitService();
        return Transmitted();
    }
    // The client's seven messages of 200 bytes for currentLink come one by
    // one, each sent as it comes; how many frames went out.
    size_t ClientSendsABurst() {
        size_t sent = 0;
        for (int i = 0; i < 7; ++i) {
            QueueClientText(std::string(200, char('a' + i)));
            transmitService();
            sent += Transmitted().size();
        }
        return sent;
    }
    // The UA comes 340 after the SABM (170 for each of the two turns).
    LinkBlock& ConnectBySabm(int repeats) { return LinkLayerTest::ConnectBySabm(repeats, 339); }
    void Answer(int nr, bool final) {
        Receive(Frame{"MYCALL", "PEER", {}, Role::Response, uint8_t(nr << 5 | (final ? 0x11 : 0x01))});
    }
    void TearDown() override {
        FrameArriving(false);
        LinkLayerTest::TearDown();
    }
};

TEST_F(TimersTest, T1AndT3ExpiryInEveryConnectedState) {
    // What each timer sends (P set, a command) and where the link goes.
    constexpr uint8_t kNone = 0xFF, kRr = 0x01, kRnr = 0x05;
    struct Case {
        uint8_t state;
        uint8_t t1Sends, t1Next;
        uint8_t t3Sends, t3Next;
    } cases[] = {
        {InfoTransfer, kRr, WaitAck, kRr, WaitAck},
        {RejSent, kRr, WaitAck, kRr, WaitAck},
        {WaitAck, kRr, WaitAck, kNone, WaitAck},
        {LocalBusy, kRnr, WaitAckLocalBusy, kRnr, WaitAckLocalBusy},
        {RemoteBusy, kRr, WaitAckRemoteBusy, kRr, WaitAckRemoteBusy},
        {BothBusy, kRnr, WaitAckBothBusy, kRnr, WaitAckBothBusy},
        {WaitAckLocalBusy, kRnr, WaitAckLocalBusy, kNone, WaitAckLocalBusy},
        {WaitAckRemoteBusy, kRr, WaitAckRemoteBusy, kNone, WaitAckRemoteBusy},
        {WaitAckBothBusy, kRnr, WaitAckBothBusy, kNone, WaitAckBothBusy},
        {RejSentLocalBusy, kRnr, WaitAckLocalBusy, kRnr, WaitAckLocalBusy},
        {RejSentRemoteBusy, kRr, WaitAckRemoteBusy, kRr, WaitAckRemoteBusy},
        {RejSentBothBusy, kRnr, WaitAckLocalBusy, kRnr, WaitAckLocalBusy},
    };
    for (const Case& c : cases) {
        for (bool t1 : {true, false}) {
            SCOPED_TRACE(std::string(t1 ? "T1" : "T3") + " in state " + std::to_string(c.state));
            LinkBlock& l = LinkIn(c.state);
            l.vr = 3;
            if (t1) {
                l.t1 = 40;
                l.t3 = 0;
            } else {
                l.t3 = 40;
            }
            runTimers(40);
            uint8_t sends = t1 ? c.t1Sends : c.t3Sends;
            std::vector<Sent> out = Transmitted();
            if (sends == kNone) {
                EXPECT_TRUE(out.empty());
            } else {
                ASSERT_EQ(out.size(), 1u);
                EXPECT_EQ(out[0].control, 3 << 5 | sends);
                EXPECT_TRUE(out[0].command);
                EXPECT_TRUE(out[0].pollFinal);
            }
            EXPECT_EQ(l.state, t1 ? c.t1Next : c.t3Next);
            if (t1) {
                EXPECT_EQ(l.retryCount, 1);
                EXPECT_NE(l.linkFlags & LinkFlag::T1Expired, 0) << "no round-trip sample from this burst";
            } else {
                EXPECT_EQ(l.t3, 0) << "T3 stays stopped until something restarts it";
            }
        }
    }
}

TEST_F(TimersTest, TheRetryLimitEndsTheLinkOnItsLastExpiry) {
    LinkBlock& l = LinkIn(InfoTransfer);
    l.retryLimit = 3;
    for (int expiry = 1; expiry <= 2; ++expiry) {
        l.t1 = 10;
        runTimers(10);
        EXPECT_EQ(l.retryCount, expiry);
        (void)Transmitted();
    }
    l.t1 = 10;
    runTimers(10);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x43) << "DISC";
    EXPECT_EQ(l.state, Disconnected);
    EXPECT_EQ(linksInUse, 0);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"(1) LINK FAILURE with PEER"});
}

TEST_F(TimersTest, WithoutRetryLimitSabmIsRepeatedForEver) {
    currentLink = &Channel(2);
    Channel(2).peerCall = Call("FAR");
    connectLink();
    LinkBlock& l = Channel(2);
    l.retryLimit = 0;
    ASSERT_EQ(Transmitted().size(), 1u);
    for (int i = 0; i < 300; ++i) {
        ASSERT_NE(l.t1, 0u) << "the SABM's transmission started T1";
        runTimers(static_cast<uint16_t>(l.t1));
        std::vector<Sent> out = Transmitted();
        ASSERT_EQ(out.size(), 1u);
        transmitService();
        FreeQueue(&monitorQueue);
        ASSERT_EQ(out[0].control, 0x2F);
        ASSERT_EQ(l.state, LinkSetup);
    }
    EXPECT_EQ(l.retryCount, 255) << "held at its top, not wrapped";
}

TEST_F(TimersTest, AFrameArrivingHoldsT1AndT2OnAConnectedLinkButNotT3) {
    LinkBlock& l = LinkIn(InfoTransfer);
    l.t1 = 100;
    l.t3 = 100;
    delayAck(PendingAck::Rr);
    l.t2 = 100;
    FrameArriving(true);
    runTimers(30);
    EXPECT_EQ(l.t1, 100u);
    EXPECT_EQ(l.t2, 100);
    EXPECT_EQ(l.t3, 70);
    FrameArriving(false);
    runTimers(30);
    EXPECT_EQ(l.t1, 70u);
    EXPECT_EQ(l.t2, 70);
    EXPECT_EQ(l.t3, 40);

    // Setting up or taking down a link, T1 runs on regardless.
    for (uint8_t state : {LinkSetup, DisconnectRequest}) {
        l.state = state;
        l.t1 = 100;
        FrameArriving(true);
        runTimers(30);
        EXPECT_EQ(l.t1, 70u) << "state " << int{state};
    }
}

TEST_F(TimersTest, DelayedAcknowledgementAfterT2UnlessAnIFrameCarriesIt) {
    LinkBlock& l = LinkIn(InfoTransfer);
    l.vr = 5;
    delayAck(PendingAck::Rr);
    EXPECT_EQ(l.t2, 150);
    runTimers(149);
    EXPECT_TRUE(Transmitted().empty());
    runTimers(1);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 5 << 5 | 0x01) << "RR, N(R) 5";
    EXPECT_FALSE(out[0].command);
    EXPECT_FALSE(out[0].pollFinal);
    EXPECT_EQ(l.pendingAck, 0);

    // An I frame in the meantime acknowledges instead. (Each part on its
    // own: responses 150 apart would be taken for the frames of a burst.)
    resetLinkTimings();
    delayAck(PendingAck::Rr);
    QueueClientText("hi");
    transmitService();
    runTimers(200);
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control & 0x01, 0) << "only the I frame";

    // A receiver that turned busy meanwhile answers RNR.
    l.vs = l.va = 1;
    FreeQueue(&l.txQueue);
    l.txCount = 0;
    resetLinkTimings();
    delayAck(PendingAck::Rr);
    l.linkFlags |= LinkFlag::LocalBusy;
    runTimers(150);
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 5 << 5 | 0x05);
}

TEST_F(TimersTest, UnderDamaT1StandsAndResponsesWaitForThePoll) {
    LinkBlock& l = LinkIn(InfoTransfer);
    damaMode = 1;
    damaHoldSeconds = 255;
    l.linkFlags |= LinkFlag::Dama;
    l.t1 = 20;
    delayAck(PendingAck::Rr);
    runTimers(200);
    EXPECT_EQ(l.t1, 20u) << "stands expired";
    EXPECT_EQ(l.retryCount, 0);
    EXPECT_EQ(l.state, InfoTransfer);
    EXPECT_EQ(l.t2, 0) << "run out, waiting at 0";
    EXPECT_EQ(l.pendingAck, PendingAck::Rr);
    EXPECT_TRUE(TncBytes().empty());

    damaPollFlag = 1;
    runTimers(1);
    EXPECT_EQ(l.pendingAck, 0);
    EXPECT_EQ(QueueLength(&kissTxQueue), 1) << "the RR goes with the poll";
    damaPollFlag = 0;

    // While the link is being taken down, T1 expires as always.
    l.state = DisconnectRequest;
    l.t1 = 20;
    runTimers(20);
    EXPECT_EQ(l.retryCount, 1);
    EXPECT_EQ(l.t1, 0u);
}

TEST_F(TimersTest, T3ExpiryEndsTheDamaServiceOfTheLink) {
    LinkBlock& l = LinkIn(InfoTransfer);
    damaMode = 1;
    damaHoldSeconds = 255;
    l.linkFlags |= LinkFlag::Dama;
    restartT3();
    EXPECT_EQ(l.t3, 18000) << "three minutes under DAMA";
    runTimers(18000);
    EXPECT_EQ(l.linkFlags & LinkFlag::Dama, 0);
    EXPECT_EQ(l.state, WaitAck);
    EXPECT_EQ(QueueLength(&kissTxQueue), 1) << "the link polls on its own again (when the master lets it)";
}

TEST_F(TimersTest, RoundTripEstimate) {
    LinkBlock& l = LinkIn(InfoTransfer);
    Measured(l, 500);
    struct Case {
        uint32_t srtt;
        uint16_t sample;
        uint32_t srttAfter;
    } cases[] = {
        {500, 5, 455},     // the sample is held to 10 at least
        {500, 5000, 826},  // and to 4095 at most
        {500, 500, 500},
    };
    for (const Case& c : cases) {
        l.srtt = c.srtt;
        l.rttCount = c.sample;
        updateRtt();
        EXPECT_EQ(l.srtt, c.srttAfter);
        EXPECT_EQ(l.t1Reload, c.srttAfter * 2);
        EXPECT_EQ(l.rttCount, 0);
    }
    // No sample once T1 has expired during the measurement.
    l.rttCount = 50;
    l.linkFlags |= LinkFlag::T1Expired;
    updateRtt();
    EXPECT_EQ(l.srtt, 500u);
    EXPECT_EQ(l.linkFlags & LinkFlag::T1Expired, 0);

    // The counter runs while a measurement does, and does not wrap.
    l.rttCount = 1;
    runTimers(12);
    EXPECT_EQ(l.rttCount, 13);
    l.rttCount = 65530;
    runTimers(100);
    EXPECT_EQ(l.rttCount, 65535);
}

// The station that was called has timed nothing when the link comes up: its
// first round trip replaces the settings' guess (500 here) at once, where
// weighed in at a tenth it took minutes to come down. Later samples are
// weighed as ever.
TEST_F(TimersTest, TheCalledSideTakesItsFirstRoundTripForTheEstimate) {
    LinkBlock& l = LinkIn(InfoTransfer);
    ASSERT_EQ(l.srtt, 500u);
    ASSERT_EQ(ClientSendsAByte().size(), 1u);
    runTimers(199);
    Answer(1, false);
    EXPECT_EQ(l.srtt, 200u);
    EXPECT_EQ(l.t1Reload, 400u);
    ASSERT_EQ(ClientSendsAByte().size(), 1u);
    runTimers(299);
    Answer(2, false);
    EXPECT_EQ(l.srtt, (200u * 10 + 300) / 11);
}

TEST_F(TimersTest, TheMeasurementRunsFromTransmissionToAcknowledgement) {
    LinkBlock& l = LinkIn(InfoTransfer);
    Measured(l, 500);
    l.srtt = 500;
    QueueClientText("x");
    transmitService();
    EXPECT_EQ(l.rttCount, 0) << "not before the frame has gone out";
    (void)Transmitted();
    EXPECT_EQ(l.rttCount, 1);
    EXPECT_EQ(l.t1, l.t1Reload);
    runTimers(99);
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0x21});  // RR, N(R) 1
    EXPECT_EQ(l.srtt, (500u * 10 + 100) / 11);
    EXPECT_EQ(l.txCount, 0);
    EXPECT_EQ(l.t1, 0u);
}

// The peer's I frames, one air time apart, and what the station answers.
class AcknowledgementTest : public TimersTest {
protected:
    void PeerSends(int ns) {
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, uint8_t(ns << 1), Info("x")});
        linkService();
    }
    static Bytes Rr(int nr) { return Encode(Frame{"PEER", "MYCALL", {}, Role::Response, uint8_t(nr << 5 | 0x01)}); }
    static std::vector<Bytes> BytesOf(const std::vector<Sent>& sent) {
        std::vector<Bytes> out;
        for (const Sent& s : sent) out.push_back(s.bytes);
        return out;
    }
};

TEST_F(AcknowledgementTest, ABurstSlowerThanT2IsAcknowledgedOnceAfterItsLastFrame) {
    // 1.9 s of air time a frame, T2 1.5 s: once the station has seen how
    // far apart the frames come, T2 waits longer than that.
    LinkIn(InfoTransfer);
    PeerSends(0);
    runTimers(150);
    EXPECT_EQ(BytesOf(Transmitted()), std::vector<Bytes>{Rr(1)}) << "nothing learnt yet: T2 as set";
    runTimers(40);
    for (int ns = 1; ns <= 3; ++ns) {
        PeerSends(ns);
        runTimers(190);
        EXPECT_TRUE(Transmitted().empty()) << "between frames " << ns << " and " << ns + 1;
    }
    // The last frame came 190 ago; the answer follows the gap and a margin.
    runTimers(60);
    EXPECT_EQ(BytesOf(Transmitted()), std::vector<Bytes>{Rr(4)});

    // Frames 2.9 s apart: T2 grows to twice its setting, no further.
    runTimers(40);
    PeerSends(4);
    runTimers(290);
    PeerSends(5);
    runTimers(299);
    EXPECT_TRUE(Transmitted().empty());
    runTimers(1);
    EXPECT_EQ(BytesOf(Transmitted()), std::vector<Bytes>{Rr(6)});
}

// T2 set to 100 ms on a 1200 bit/s channel: long frames come 1.8 s apart,
// far more than T2, and the burst is still acknowledged once, after its last
// frame, not after every frame the short T2 outlasted.
TEST_F(AcknowledgementTest, AShortT2DoesNotCutABurstOfLongFramesIntoPieces) {
    settings.t2Time = 10;
    LinkIn(InfoTransfer);
    auto longFrame = [&](int ns) {
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, uint8_t(ns << 1), Info(std::string(256, 'x'))});
        linkService();
    };
    for (int ns = 0; ns < 5; ++ns) {
        longFrame(ns);
        if (ns < 4) {
            runTimers(180);
            std::vector<Sent> out = Transmitted();
            if (ns > 0) {
                EXPECT_TRUE(out.empty()) << "between frames " << ns << " and " << ns + 1;
            }
        }
    }
    runTimers(240);
    EXPECT_EQ(BytesOf(Transmitted()), std::vector<Bytes>{Rr(5)});
}

TEST_F(AcknowledgementTest, BeforeABurstIsSeenALongFrameIsTakenToTakeItsAirTimeAt1200BitPerSecond) {
    // 272 bytes and the TNC's 4: 1.84 s at 1200 bit/s. The next frame of a
    // burst may come that much later, and T2 (1.5 s) waits for it.
    LinkIn(InfoTransfer);
    Receive(Frame{"MYCALL", "PEER", {}, Role::Command, 0x00, Info(std::string(256, 'y'))});
    linkService();
    runTimers(240);
    EXPECT_TRUE(Transmitted().empty());
    runTimers(5);
    EXPECT_EQ(BytesOf(Transmitted()), std::vector<Bytes>{Rr(1)});
}

TEST_F(AcknowledgementTest, AFullWindowIsAnsweredAtOnceWithoutWaitingForTheClock) {
    LinkIn(InfoTransfer);
    for (int ns = 0; ns < 6; ++ns) PeerSends(ns);
    EXPECT_TRUE(Transmitted().empty()) << "six outstanding: the peer may send one more";
    PeerSends(6);
    EXPECT_EQ(BytesOf(Transmitted()), std::vector<Bytes>{Rr(7)}) << "seven: the peer can send no more";
    EXPECT_EQ(Channel(1).pendingAck, 0);
    runTimers(500);
    EXPECT_TRUE(Transmitted().empty()) << "answered once";

    // The same under a DAMA master: it decides when we speak.
    LinkBlock& l = LinkIn(InfoTransfer);
    damaMode = 1;
    damaHoldSeconds = 255;
    l.linkFlags |= LinkFlag::Dama;
    for (int ns = 0; ns < 7; ++ns) PeerSends(ns);
    EXPECT_TRUE(TncBytes().empty());
    EXPECT_EQ(l.pendingAck, PendingAck::Rr);
    damaMode = 0;
}

// Two polls went out (the second after the first's T1, both waiting behind
// a long transmission at the TNC, say) and the peer answers both, with the
// same final twice: the second answers the second poll and is no late copy,
// so the window stays open for what the client sends next.
TEST_F(TimersTest, TheSameFinalToEachOfTwoPollsIsNoLateCopy) {
    LinkBlock& l = LinkIn(InfoTransfer);
    Measured(l, 100);
    ASSERT_EQ(ClientSendsAByte().size(), 1u);
    runTimers(static_cast<uint16_t>(l.t1));
    ASSERT_EQ(Transmitted().size(), 1u) << "the first poll";
    runTimers(static_cast<uint16_t>(l.t1));
    ASSERT_EQ(Transmitted().size(), 1u) << "the second";
    runTimers(50);
    Answer(1, true);
    Answer(1, true);
    EXPECT_EQ(l.recent.copySeen, 0);
    l.maxFrame = 7;
    EXPECT_EQ(ClientSendsABurst(), 7u);
}

TEST_F(TimersTest, T1BacksOffUntilACleanRoundTripAndPollsAreTimedByTheirOwn) {
    LinkBlock& l = LinkIn(InfoTransfer);
    Measured(l, 500);
    ASSERT_EQ(l.t1Reload, 1000u);

    ASSERT_EQ(ClientSendsAByte().size(), 1u);
    EXPECT_EQ(l.t1, 1000u);
    runTimers(1000);
    std::vector<Sent> poll = Transmitted();
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_EQ(poll[0].bytes, Encode(Frame{"PEER", "MYCALL", {}, Role::Command, 0x10, Info("x")}))
        << "the short frame again, with P";
    EXPECT_EQ(l.t1, 1000u) << "no poll measured yet: the poll waits as long as the frame did";
    runTimers(299);  // the count started at 1: a round trip of 300
    Answer(1, true);
    EXPECT_EQ(l.srtt, 500u) << "no sample from a burst whose T1 ran out";
    EXPECT_EQ(l.t1Reload, 2000u) << "backed off, and so it stays";

    ASSERT_EQ(ClientSendsAByte().size(), 1u);
    EXPECT_EQ(l.t1, 2000u);
    runTimers(2000);
    ASSERT_EQ(Transmitted().size(), 1u);
    EXPECT_EQ(l.t1, 450u) << "the 300 the first poll took to be answered, and half again";
    // That poll is lost: asked again as soon once (a short frame lost is no
    // sign of a timer too short), then later, never beyond the burst's T1.
    runTimers(450);
    ASSERT_EQ(Transmitted().size(), 1u);
    EXPECT_EQ(l.retryCount, 2);
    EXPECT_EQ(l.t1, 450u);
    runTimers(450);
    ASSERT_EQ(Transmitted().size(), 1u);
    EXPECT_EQ(l.t1, 900u);
    runTimers(900);
    ASSERT_EQ(Transmitted().size(), 1u);
    EXPECT_EQ(l.t1, 1800u);
    runTimers(1800);
    ASSERT_EQ(Transmitted().size(), 1u);
    EXPECT_EQ(l.t1, 2000u) << "no longer than the burst's backed-off T1";
    runTimers(100);
    Answer(2, true);
    EXPECT_EQ(l.t1Reload, 2000u) << "backed off to twice the estimate, no further";

    // The next burst is answered in time: a clean sample ends the back-off.
    ASSERT_EQ(ClientSendsAByte().size(), 1u);
    EXPECT_EQ(l.t1, 2000u);
    runTimers(699);
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 0x61});  // RR, N(R) 3
    EXPECT_EQ(l.srtt, (500u * 10 + 700) / 11);
    EXPECT_EQ(l.t1Reload, l.srtt * 2);

    // After two polls the final may answer either: the poll's figure stays.
    ASSERT_EQ(ClientSendsAByte().size(), 1u);
    runTimers(static_cast<uint16_t>(l.t1));
    (void)Transmitted();
    EXPECT_EQ(l.t1, 450u) << "the poll's round trip from the one clean poll exchange";
}

// The peer's acknowledgement of the burst, sent before it heard our poll,
// arrives just ahead of its final: the final still times the poll, so the
// next lost transmission is asked about again after that and half again,
// not after the information's whole T1.
TEST_F(TimersTest, AnAcknowledgementAheadOfTheFinalStillLetsThePollBeTimed) {
    LinkBlock& l = LinkIn(InfoTransfer);
    ASSERT_EQ(l.t1Reload, 1000u);
    ASSERT_EQ(ClientSendsAByte().size(), 1u);
    runTimers(1000);
    ASSERT_EQ(Transmitted().size(), 1u) << "the poll";
    runTimers(249);
    Answer(1, false);
    Answer(1, true);
    EXPECT_EQ(l.t1, 0u);

    ASSERT_EQ(ClientSendsAByte().size(), 1u);
    runTimers(static_cast<uint16_t>(l.t1));
    ASSERT_EQ(Transmitted().size(), 1u) << "the burst's T1 ran out: a poll";
    EXPECT_EQ(l.t1, 375u) << "the 250 the first poll took to be answered, and half again";
}

TEST_F(TimersTest, FramesAddedToAnOccupiedWindowGiveNoRoundTripSample) {
    LinkBlock& l = LinkIn(InfoTransfer);
    Measured(l, 500);
    l.maxFrame = 7;
    l.srtt = 500;
    auto clientSends = [&](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) QueueClientText(text);
        transmitService();
        return Transmitted().size();
    };
    auto rr = [&](int nr) { Receive(Frame{"MYCALL", "PEER", {}, Role::Response, uint8_t(nr << 5 | 0x01)}); };

    ASSERT_EQ(clientSends({"a", "b"}), 2u);
    runTimers(100);
    rr(1);
    EXPECT_EQ(l.srtt, (500u * 10 + 101) / 11) << "the burst's first acknowledgement";
    // "c" joins "b" in the window. The acknowledgement of "b" that follows
    // at once says nothing about the round trip of "c".
    ASSERT_EQ(clientSends({"c"}), 1u);
    runTimers(2);
    rr(2);
    rr(3);
    EXPECT_EQ(l.srtt, 463u);
    // A burst into the empty window is timed again.
    ASSERT_EQ(clientSends({"d"}), 1u);
    runTimers(300);
    rr(4);
    EXPECT_EQ(l.srtt, (463u * 10 + 301) / 11);
}

// A KISS TNC takes a burst of seven frames (1540 bytes with its framing) at
// once and sends it in its own time: 11 s at 1200 bit/s, 1.7 s at 9600
// bit/s. The round trip of the SABM (340) tells what a turn of short frames
// takes (half of it); T1 after the burst is 490. Until an acknowledgement
// has taught the air time, the burst is first presumed to go at 9600 bit/s
// (144 with an eighth for flags and stuffing), so that a loss on a fast
// channel is asked about soon after the end; a poll left unanswered may be
// waiting behind the burst at the TNC, and the slower rates are presumed in
// turn. The clock runs in steps of 10, as the host pass drives it.
class AirTimeTest : public TimersTest, public ::testing::WithParamInterface<bool> {
protected:
    // 9600 bit/s: the first burst is acknowledged 350 after the handing
    // over, which teaches the air time.
    LinkBlock& LearntFromAPromptAnswer() {
        LinkBlock& l = ConnectBySabm(GetParam() ? 1 : 0);
        EXPECT_EQ(ClientSendsABurst(), 7u);
        EXPECT_EQ(SendTimes(340), std::vector<int>{});
        runTimers(10);
        Answer(7, false);
        return l;
    }
    // When (from the start of this run of `units`) the station sent each frame.
    std::vector<int> SendTimes(int units) {
        std::vector<int> at;
        for (int t = 10; t <= units; t += 10) {
            runTimers(10);
            at.insert(at.end(), Transmitted().size(), t);
        }
        return at;
    }
};

// 1200 bit/s: the burst leaves the air at 1100 and the peer's RR comes 170
// later. The polls sent before then waited behind the burst at the TNC: no
// tries of the peer's, and the burst stays timed, so the RR still teaches
// the air time, and from then on T1 counts from the end of the
// transmission. Where the first UA was lost, the UA to the repeated SABM
// tells the same.
TEST_P(AirTimeTest, OnceTheAirTimeIsKnownT1CountsFromTheEndOfTheTransmission) {
    LinkBlock& l = ConnectBySabm(GetParam() ? 1 : 0);
    EXPECT_EQ(l.t1Reload, (340u / 2 + 150u / 2) * 2) << "from the SABM's round trip and T2, not the settings' 1000";

    // The client's messages come one by one, each sent as it comes: the
    // seven still make one burst, timed as one.
    ASSERT_EQ(ClientSendsABurst(), 7u);
    // T1 runs out 340 after 144 and polls (the burst fills the peer's
    // window, so the first T1 is the SABM's round trip, without the peer's
    // T2); the poll's own T1 (the 340 of the SABM and half again) runs out
    // at 1000, before 1200 bit/s would have sent the burst with its
    // TXDELAY: that poll counts as no try.
    EXPECT_EQ(SendTimes(1270), (std::vector<int>{490, 1000}));
    EXPECT_EQ(l.retryCount, 1);
    Answer(7, false);
    EXPECT_GE(l.srtt, 160u) << "the round trip after the transmission, not with it";
    EXPECT_LE(l.srtt, 180u);
    uint32_t t1 = l.t1Reload;
    EXPECT_EQ(t1, l.srtt * 2);
    Answer(7, true);
    Answer(7, true);
    EXPECT_TRUE(Transmitted().empty()) << "the finals to the two polls: nothing is outstanding";

    // Second burst, lost: T1 waits out the 11 s of air time, then only its
    // own time passes before the poll.
    ASSERT_EQ(ClientSendsABurst(), 7u) << "the second final, the same as the first, answered a poll: no late copy";
    runTimers(1100 - 40);
    EXPECT_TRUE(Transmitted().empty()) << "still on the air";
    runTimers(static_cast<uint16_t>(t1));
    EXPECT_TRUE(Transmitted().empty());
    runTimers(80);
    std::vector<Sent> poll = Transmitted();
    ASSERT_EQ(poll.size(), 1u) << "asked soon after the end of the transmission";
    EXPECT_EQ(poll[0].control, 0x01) << "RR";
    EXPECT_TRUE(poll[0].command && poll[0].pollFinal);

    // Its final, as prompt as the UA was, acknowledges nothing: the burst
    // was lost, T1 was not too short, and it keeps its length.
    runTimers(170);
    Answer(7, true);
    EXPECT_EQ(l.t1Reload, t1) << "no back-off for a loss the poll has shown";
}

// 9600 bit/s: the first burst is lost before anything has taught the air
// time. The poll goes a T1 after the end the burst has at 9600 bit/s (484:
// the burst fills the peer's window, so that T1 is the SABM's round trip
// without the peer's T2), not after the 1026 it would take at 1200 bit/s,
// nor at the 634 T2 would add; lost as well, it is asked
// again after its round trip and half again. The final says nothing
// arrived, the burst goes again, and its acknowledgement, 170 after its end
// at 9600 bit/s, teaches the air time.
TEST_P(AirTimeTest, AFirstLossOnAFastChannelIsAskedAboutSoonAfterTheEnd) {
    LinkBlock& l = ConnectBySabm(GetParam() ? 1 : 0);
    ASSERT_EQ(ClientSendsABurst(), 7u);
    EXPECT_EQ(SendTimes(490), std::vector<int>{490});
    EXPECT_EQ(l.retryCount, 1);
    EXPECT_EQ(SendTimes(510), std::vector<int>{510}) << "the lost poll asked again";
    runTimers(170);
    Answer(0, true);
    transmitService();
    EXPECT_EQ(Transmitted().size(), 7u) << "the burst again";
    EXPECT_EQ(l.t1Reload, 490u) << "not backed off";
    EXPECT_EQ(l.t1, 340u) << "the burst fills the window again: nothing the peer did shows it holds its answer back";
    EXPECT_EQ(l.retryCount, 0);

    // Acknowledged in time.
    EXPECT_TRUE(SendTimes(340).empty());
    Answer(7, false);
    EXPECT_EQ(l.va, 7);
    EXPECT_NEAR(l.srtt, 170u, 2) << "170 after the end of the air time as learnt: the measurement counts from there";

    // Learnt: the next burst, lost, is polled a T1 after its end.
    ASSERT_EQ(ClientSendsABurst(), 7u);
    std::vector<int> polls = SendTimes(600);
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0], 510);
}

// 9600 bit/s, the air time learnt: a peer that holds its acknowledgement
// back until it is polled sends it, as an RR without F, along with the
// final. That RR comes a T1 and a poll's round trip after the burst, all of
// it our own waiting: taken as a sample, the whole exchange became air time
// and each burst's poll went later than the one before (520, 730, 1000,
// 1310 after the handing over). It teaches nothing, and every burst is
// polled as soon after its end as the first.
TEST_P(AirTimeTest, AnAcknowledgementHeldBackUntilPolledDoesNotStretchT1) {
    LinkBlock& l = LearntFromAPromptAnswer();
    ASSERT_EQ(l.va, 7);
    uint32_t srtt = l.srtt;
    for (int burst = 0; burst < 4; ++burst) {
        SCOPED_TRACE("held-back burst " + std::to_string(burst));
        ASSERT_EQ(ClientSendsABurst(), 7u);
        EXPECT_EQ(SendTimes(600), std::vector<int>{520}) << "the poll, a T1 after the end";
        runTimers(70);  // answered 150 after it
        Answer(l.vs, false);
        Answer(l.vs, true);
        EXPECT_EQ(l.va, l.vs);
        EXPECT_EQ(l.srtt, srtt);
        EXPECT_TRUE(Transmitted().empty());
    }
    // An RR right behind the poll left the peer before it could have heard
    // the poll: the peer took longer than T1 on its own, and that counts.
    ASSERT_EQ(ClientSendsABurst(), 7u);
    EXPECT_EQ(SendTimes(530), std::vector<int>{520});
    runTimers(30);
    Answer(l.vs, false);
    EXPECT_GT(l.srtt, srtt);
}

// 9600 bit/s, the air time learnt from a burst answered at once: single
// frames that the peer answers only after holding the acknowledgement back
// (its T2, the window not full) show a peer that takes its time, not a
// slower channel. T1 grows by the wait (the poll of the next long burst,
// lost, goes at 840); averaged into the air time a byte, the wait had that
// burst presumed on the air far past its end, and polled at 1250.
TEST_P(AirTimeTest, AnswersHeldBackOnShortBurstsDoNotStretchTheAirTime) {
    LinkBlock& l = LearntFromAPromptAnswer();
    for (int burst = 0; burst < 4; ++burst) {
        QueueClientText(std::string(200, 'a'));
        transmitService();
        ASSERT_EQ(Transmitted().size(), 1u);
        EXPECT_EQ(SendTimes(330), std::vector<int>{});
        Answer(l.vs, false);
    }
    ASSERT_EQ(ClientSendsABurst(), 7u);
    EXPECT_EQ(SendTimes(900), std::vector<int>{840});
}

// 9600 bit/s, the air time learnt: an acknowledgement of only the first
// frame of the next burst comes while the rest are still going out (a copy
// of an older one whose N(R) the numbers have come round to, or an answer
// the peer sent before it heard our transmission out). It says how long
// that one frame took, not the burst: taken for the burst, the air time
// became a sixth of the channel's, and the next burst's presumed end with
// it, so T1 ran out and polled while our frames still waited at the TNC.
TEST_P(AirTimeTest, AnAcknowledgementOfPartOfABurstTeachesNoAirTime) {
    LinkBlock& l = LearntFromAPromptAnswer();
    ASSERT_EQ(l.va, 7);
    uint32_t srtt = l.srtt;
    uint16_t air = leastAirTime(l, 1540);
    ASSERT_NE(air, 0);

    ASSERT_EQ(ClientSendsABurst(), 7u);
    runTimers(30);
    Answer(0, false);
    ASSERT_EQ(l.va, 0) << "the first frame acknowledged";
    EXPECT_EQ(leastAirTime(l, 1540), air);
    EXPECT_EQ(l.srtt, srtt);
    // The rest lost: the poll a T1 after the burst's end.
    EXPECT_EQ(SendTimes(600), std::vector<int>{520 - 30});
}

// 9600 bit/s: the first burst and the poll after it are lost; the second
// poll is answered as promptly as the UA was. That final says nothing of
// polls waiting behind the burst at the TNC (the first was lost, or it
// would have been answered long before), so the burst sent again, lost as
// well, is still presumed to go at 9600 bit/s and polled the SABM's round
// trip after that end (484), not after 11 s.
TEST_P(AirTimeTest, APromptFinalToARepeatedPollLeavesTheRatePresumed) {
    LinkBlock& l = ConnectBySabm(GetParam() ? 1 : 0);
    ASSERT_EQ(ClientSendsABurst(), 7u);
    EXPECT_EQ(SendTimes(1000), (std::vector<int>{490, 1000}));
    runTimers(170);
    Answer(0, true);
    transmitService();
    ASSERT_EQ(Transmitted().size(), 7u) << "the burst again";
    EXPECT_EQ(SendTimes(640), std::vector<int>{490});
    EXPECT_EQ(l.retryCount, 1);
}

// After our call a burst that fills the peer's window is polled the SABM's
// round trip after its end, without the peer's T2 (it answers a full window
// at once), for as long as nothing the peer did says otherwise. The first
// burst's RR is lost and the poll's final, as prompt as the UA, acknowledges
// it all: the next burst, lost, is polled at 490 again (at 640, a T2 later,
// when the first expiry ended the rule), or, with the air time learnt on an
// earlier link to the same peer, at 430 from the end it gives (670). A peer
// that answered the first burst on its own only after our poll had gone (an
// RR without F: it waited its T2) ends the rule: its RR gives a sample (920
// by the round trip and air time it shows), or, taken for the answer to the
// poll, no sample, and the peer's T2 is in T1 again (670; 410 when the rule
// held on, a poll for every burst of a peer that waits).
TEST_P(AirTimeTest, AFullWindowIsPolledWithoutThePeersT2UntilThePeerShowsItWaits) {
    struct Case {
        const char* name;
        bool learntBefore;  // the air time kept from an earlier link to the peer
        bool heldBack;      // the peer's RR without F, 150 after the poll
        int nextPoll;       // when the next burst, lost, is polled
    };
    const Case cases[] = {
        {"the RR lost, the final acknowledges all", false, false, 490},
        {"the RR held back, a sample", false, true, 920},
        {"the RR lost, air time learnt before", true, false, 430},
        {"the RR held back, air time learnt before", true, true, 670},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetLinkTimings();
        if (c.learntBefore) {
            LearntFromAPromptAnswer();
            ASSERT_NE(leastAirTime(Channel(1), 1540), 0);
        }
        LinkBlock& l = ConnectBySabm(GetParam() && !c.learntBefore ? 1 : 0);
        ASSERT_EQ(ClientSendsABurst(), 7u);
        std::vector<int> polls = SendTimes(600);
        ASSERT_EQ(polls.size(), 1u);
        if (c.heldBack) {
            runTimers(150);
            Answer(7, false);
        } else {
            runTimers(170);
        }
        Answer(7, true);
        ASSERT_EQ(l.va, 7);
        EXPECT_TRUE(Transmitted().empty());
        ASSERT_EQ(ClientSendsABurst(), 7u);
        EXPECT_EQ(SendTimes(c.nextPoll), std::vector<int>{c.nextPoll});
    }
}

// A link the peer set up has no round trip of short frames to learn the air
// time by; the first acknowledgement, sooner than the rate first presumed
// allows (19200 bit/s), shows a faster channel, and T1 holds no longer than
// that for the next burst.
TEST_F(TimersTest, TheFirstAcknowledgementBoundsThePresumedAirTime) {
    LinkBlock& l = LinkIn(InfoTransfer);
    Measured(l, 500);
    l.maxFrame = 7;
    uint32_t srtt = l.srtt;
    ASSERT_EQ(ClientSendsABurst(), 7u);
    runTimers(80);
    Answer(7, false);
    EXPECT_EQ(l.srtt, (srtt * 10 + 81) / 11) << "timed from the handing over";
    uint16_t t1 = static_cast<uint16_t>(l.t1Reload);

    // The next burst is lost.
    ASSERT_EQ(ClientSendsABurst(), 7u);
    runTimers(static_cast<uint16_t>(t1 + 70));
    EXPECT_TRUE(Transmitted().empty()) << "T1 waits out the burst's air time as the channel showed it";
    runTimers(20);
    std::vector<Sent> poll = Transmitted();
    ASSERT_EQ(poll.size(), 1u) << "not held for the 1.4 s the burst takes at 9600 bit/s";
    EXPECT_TRUE(poll[0].command && poll[0].pollFinal);
}

// A channel faster than presumed, kept busy. Six long frames (1320 bytes,
// presumed to go out until 123 after their handing over) join a window that
// a short frame still occupies, so they are not timed; the peer
// acknowledges all at 50 after them. They have left the air: the next
// burst, handed over at once and lost, is presumed to go from its own start
// (1540 bytes, 144) and polled a T1 (182) later, not from the end the whole
// would have had (268), further and further ahead the longer such traffic
// keeps up.
TEST_F(TimersTest, AnAcknowledgementOfAllWeSentEndsWhatIsPresumedStillGoingOut) {
    LinkBlock& l = LinkIn(InfoTransfer);
    Measured(l, 100);
    l.maxFrame = 7;
    auto clientSends = [&](int count, size_t length) {
        for (int i = 0; i < count; ++i) {
            std::string text(length, char('a' + i));
            Message* m = MessageFromBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            m->flags = 0xF0;
            QueueInfo(m);
        }
        transmitService();
        return Transmitted().size();
    };
    ASSERT_EQ(clientSends(2, 1), 2u);
    runTimers(10);
    Answer(1, false);
    ASSERT_EQ(l.srtt, (100u * 10 + 11) / 11);
    ASSERT_EQ(clientSends(6, 200), 6u);
    runTimers(50);
    Answer(0, false);  // all eight
    ASSERT_EQ(l.va, l.vs);
    ASSERT_EQ(ClientSendsABurst(), 7u);
    runTimers(320);
    EXPECT_TRUE(Transmitted().empty());
    runTimers(10);
    std::vector<Sent> poll = Transmitted();
    ASSERT_EQ(poll.size(), 1u) << "polled a T1 after the burst's own presumed end";
    EXPECT_TRUE(poll[0].command && poll[0].pollFinal);
}

// The acknowledgement of the first burst is lost before the air time is
// learnt: the poll's final, as prompt as the UA was, shows that T1 was long
// enough, though the poll could not be timed from the end of the burst.
TEST_F(TimersTest, APromptFinalBeforeTheAirTimeIsLearntLeavesT1AsItWas) {
    LinkBlock& l = ConnectBySabm(0);
    uint32_t t1 = l.t1Reload;
    ASSERT_EQ(ClientSendsABurst(), 7u);
    // The SABM's round trip after what the burst takes at 9600 bit/s (144):
    // the burst fills the window, and the first T1 leaves the peer's T2 out.
    runTimers(static_cast<uint16_t>(144 + 340 - 10));
    EXPECT_TRUE(Transmitted().empty());
    runTimers(20);
    ASSERT_EQ(Transmitted().size(), 1u) << "the poll";
    runTimers(340);
    Answer(7, true);
    EXPECT_EQ(l.va, 7);
    EXPECT_EQ(l.t1Reload, t1) << "not backed off";
}

INSTANTIATE_TEST_SUITE_P(FirstUa, AirTimeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ToTheRepeatedSabm" : "ToTheFirstSabm";
                         });

TEST_F(TimersTest, ALinkSetUpAnewWhileAPollWaitedKeepsItsOwnT1) {
    LinkBlock& l = LinkIn(InfoTransfer);
    l.t1 = 10;
    runTimers(10);
    (void)Transmitted();
    ASSERT_EQ(l.state, WaitAck);
    // The link is reset before the poll is answered: its T1 comes from
    // the settings again, not from the back-off of the old numbering.
    l.frack = 300;
    computeT1();
    stopT1();
    EXPECT_EQ(l.t1Reload, 600u);
}

}  // namespace
}  // namespace ax25_test
