// Information on a connected link, both ways: bursts of maxFrame I frames
// and what releases the next one, long messages split at 256 bytes, REJ
// recovery, the pool's reserves, and the per-link service that hands
// received information to the client and turns the receiver busy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/state_machine.h"
#include "ax25/transmit.h"
#include "reports/status_messages.h"
#include "tests/ax25/ax25_fixture.h"

namespace ax25_test {
namespace {

uint8_t Ns(const Sent& s) { return (s.control >> 1) & 0x07; }

class FlowControlTest : public LinkLayerTest {
protected:
    void SetUp() override {
        LinkLayerTest::SetUp();
        Connect("PEER");
        currentLink = &Channel(1);
    }
    void ClientSends(const std::string& text) {
        currentLink = &Channel(1);
        QueueClientText(text);
    }
    // The peer acknowledges up to N(R) with an RR response.
    void PeerAcknowledges(int nr) { Receive(Frame{"MYCALL", "PEER", {}, Role::Response, uint8_t(nr << 5 | 0x01)}); }
    // The peer's I frame with N(S) ns, N(R) nr.
    void PeerSends(int ns, int nr, const Bytes& info) {
        Receive(Frame{"MYCALL", "PEER", {}, Role::Command, uint8_t(nr << 5 | ns << 1), info});
    }
    std::vector<Sent> Pass() {
        transmitService();
        return Transmitted();
    }
    void HoldUntilFree(ListHead& hold, uint16_t target) {
        ListInit(&hold);
        while (freeCount > target) ListAppend(&hold, AllocBlock());
        while (freeCount < target) ReleaseBlock(ListUnlink(hold.next));
    }
};

TEST_F(FlowControlTest, TheWindowIsToppedUpAsAcknowledgementsMakeRoom) {
    Channel(1).maxFrame = 2;
    for (const char* text : {"one", "two", "three", "four", "five"}) ClientSends(text);

    transmitService();
    ASSERT_EQ(QueueLength(&kissTxQueue), 2);
    EXPECT_EQ(AsMessage(kissTxQueue.next)->flags, 0) << "the first frame starts no timer";
    EXPECT_EQ(AsMessage(kissTxQueue.prev)->flags, 1) << "the last of the burst starts T1";
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Ns(out[0]), 0);
    EXPECT_EQ(Ns(out[1]), 1);
    EXPECT_TRUE(out[0].command);
    EXPECT_FALSE(out[0].pollFinal);
    EXPECT_EQ(out[1].rest, Info("two"));
    EXPECT_NE(Channel(1).t1, 0u);

    EXPECT_TRUE(Pass().empty()) << "two outstanding: the window is full";
    PeerAcknowledges(1);
    EXPECT_EQ(Channel(1).txCount, 4);
    out = Pass();
    ASSERT_EQ(out.size(), 1u) << "one acknowledged, room for one";
    EXPECT_EQ(Ns(out[0]), 2);
    EXPECT_EQ(out[0].rest, Info("three"));
    EXPECT_NE(Channel(1).t1, 0u);
    EXPECT_TRUE(Pass().empty());
    PeerAcknowledges(3);
    out = Pass();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].rest, Info("four"));
    EXPECT_EQ(out[1].rest, Info("five"));
    EXPECT_EQ(Ns(out[1]), 4);
    PeerAcknowledges(5);
    EXPECT_TRUE(Pass().empty());
    EXPECT_EQ(Channel(1).txCount, 0);
    EXPECT_EQ(QueueLength(&kissTxQueue), 0);
}

TEST_F(FlowControlTest, InformationQueuedAfterAFrameWentOutJoinsItsWindow) {
    // The first message of a transfer goes out alone as soon as it is
    // queued; what the client queues right after must not wait for its
    // acknowledgement.
    Channel(1).maxFrame = 7;
    ClientSends("first");
    ASSERT_EQ(Pass().size(), 1u);
    for (const char* text : {"a", "b", "c", "d", "e", "f", "g"}) ClientSends(text);
    std::vector<Sent> out = Pass();
    ASSERT_EQ(out.size(), 6u) << "seven outstanding at most";
    EXPECT_EQ(Ns(out[0]), 1);
    EXPECT_EQ(out[5].rest, Info("f"));
    EXPECT_EQ(Channel(1).vs, 7);
    EXPECT_TRUE(Pass().empty());
    // The acknowledgement of all seven lets the last message go.
    PeerAcknowledges(7);
    out = Pass();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rest, Info("g"));
}

TEST_F(FlowControlTest, NoNewFramesWhileAPollWaitsOrThePeerIsBusy) {
    ClientSends("x");
    for (uint8_t state : {WaitAck, RemoteBusy, BothBusy, WaitAckLocalBusy, RejSentRemoteBusy, FrameReject}) {
        Channel(1).state = state;
        EXPECT_TRUE(Pass().empty()) << "state " << int{state};
    }
    for (uint8_t state : {RejSent, LocalBusy, RejSentLocalBusy}) {
        Channel(1).state = state;
        Channel(1).vs = Channel(1).va = 0;
        EXPECT_EQ(Pass().size(), 1u) << "state " << int{state};
    }
}

TEST_F(FlowControlTest, A300ByteMessageGoesOutAs256And44) {
    std::string text(300, 'a');
    text[256] = 'B';
    ClientSends(text);
    std::vector<Sent> out = Pass();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].rest.size(), 257u) << "PID and 256 bytes";
    ASSERT_EQ(out[1].rest.size(), 45u);
    EXPECT_EQ(out[1].rest[0], 0xF0);
    EXPECT_EQ(out[1].rest[1], 'B');
    EXPECT_EQ(Channel(1).txCount, 2);
    EXPECT_EQ(Channel(1).vs, 2);
    PeerAcknowledges(2);
    EXPECT_EQ(Channel(1).txCount, 0);
    transmitService();
    FreeQueue(&monitorQueue);
    EXPECT_EQ(freeCount, startFree);
}

// Go back N: a REJ sends everything from its N(R) on again in one burst,
// where frame by frame each waited a round trip for its acknowledgement.
TEST_F(FlowControlTest, RejResendsTheWindowFromItsNr) {
    Channel(1).maxFrame = 3;
    for (const char* text : {"a", "b", "c"}) ClientSends(text);
    ASSERT_EQ(Pass().size(), 3u);
    // The peer missed "b": REJ with N(R) 1.
    Receive(Frame{"MYCALL", "PEER", {}, Role::Response, 1 << 5 | 0x09});
    EXPECT_EQ(Channel(1).va, 1);
    std::vector<Sent> out = Pass();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Ns(out[0]), 1);
    EXPECT_EQ(out[0].rest, Info("b"));
    EXPECT_EQ(Ns(out[1]), 2);
    EXPECT_EQ(out[1].rest, Info("c"));
    EXPECT_EQ(Channel(1).vs, 3);
    PeerAcknowledges(3);
    EXPECT_EQ(Channel(1).txCount, 0);
    ClientSends("d");
    ClientSends("e");
    EXPECT_EQ(Pass().size(), 2u) << "bursts on";
}

TEST_F(FlowControlTest, WithFewBlocksFramesAreDroppedButTheLinkStillRecovers) {
    ListHead hold;
    HoldUntilFree(hold, 32);
    currentLink = &Channel(2);
    Channel(2).peerCall = Call("FAR");
    connectLink();
    EXPECT_TRUE(ListEmpty(&kissTxQueue));
    transmitService();
    EXPECT_TRUE(ListEmpty(&sentQueue));
    EXPECT_TRUE(ListEmpty(&monitorQueue)) << "not on the air, not in the monitor";
    EXPECT_TRUE(TncBytes().empty());
    // The SABM counts as lost: T1 runs and repeats it once blocks are back.
    ASSERT_NE(Channel(2).t1, 0u);
    FreeQueue(&hold);
    runTimers(static_cast<uint16_t>(Channel(2).t1));
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x2F);
    EXPECT_EQ(out[0].dest, "FAR");
}

TEST_F(FlowControlTest, ReceivedInformationReachesTheClientOnlyWithPidF0) {
    PeerSends(0, 0, Info("hello"));
    PeerSends(1, 0, Info("other protocol", 0xCF));
    EXPECT_EQ(Channel(1).vr, 2) << "both taken in sequence";
    EXPECT_EQ(Channel(1).pendingAck, PendingAck::Rr);
    linkService();
    ASSERT_EQ(QueueLength(&channelQueue[1]), 1);
    Message* m = FirstMessageOf(&channelQueue[1]);
    EXPECT_EQ(m->kind, 0);
    EXPECT_EQ(pendingBytes[1], m->length) << "the whole frame counts";
    Bytes rest;
    while (m->readCount < m->length) rest.push_back(GetByte(m));
    EXPECT_EQ(rest, Bytes({'h', 'e', 'l', 'l', 'o'}));
    runTimers(150);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 2 << 5 | 0x01) << "both acknowledged";
}

TEST_F(FlowControlTest, TheReceiverTurnsBusyBelow60AndReadyAbove80) {
    LinkBlock& l = Channel(1);
    ListHead hold;
    struct Step {
        uint16_t free;
        bool busyAfter;
        uint8_t sends;  // 0xFF nothing
    } steps[] = {
        {60, false, 0xFF},
        {59, true, 0xFF},  // LocalBusyOn sends nothing; the next response is RNR
        {70, true, 0xFF},
        {80, true, 0xFF},
        {81, false, 0x01},  // LocalBusyOff: RR with P
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.free);
        HoldUntilFree(hold, s.free);
        linkService();
        EXPECT_EQ((l.linkFlags & LinkFlag::LocalBusy) != 0, s.busyAfter);
        EXPECT_EQ(l.state, s.busyAfter ? LocalBusy : InfoTransfer);
        FreeQueue(&hold);
        std::vector<Sent> out = Transmitted();
        if (s.sends == 0xFF) {
            EXPECT_TRUE(out.empty());
        } else {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].control & 0x0F, s.sends);
            EXPECT_TRUE(out[0].command);
            EXPECT_TRUE(out[0].pollFinal);
        }
    }
}

TEST_F(FlowControlTest, AClientThatDoesNotReadKeepsTheReceiverBusy) {
    LinkBlock& l = Channel(1);
    pendingLimit = 10;
    PeerSends(0, 0, Info("first, over the limit"));
    linkService();
    EXPECT_EQ(QueueLength(&channelQueue[1]), 1);
    EXPECT_EQ(l.rxCount, 0);
    PeerSends(1, 0, Info("second"));
    linkService();
    EXPECT_EQ(l.rxCount, 1) << "refused: more than pendingLimit waits";
    EXPECT_EQ(l.state, LocalBusy);
    runTimers(150);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 2 << 5 | 0x05) << "RNR";

    // The client fetches: the rest is delivered, and the receiver is ready.
    FreeQueue(&channelQueue[1]);
    pendingBytes[1] = 0;
    linkService();
    EXPECT_EQ(l.rxCount, 0);
    EXPECT_EQ(QueueLength(&channelQueue[1]), 1);
    linkService();
    EXPECT_EQ(l.state, InfoTransfer);
    out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 2 << 5 | 0x01) << "RR with P: send again";
}

TEST_F(FlowControlTest, AQuitRequestDisconnectsOnceEverythingIsSent) {
    ClientSends("bye");
    Channel(1).linkFlags |= LinkFlag::Quit;
    linkService();
    EXPECT_EQ(Channel(1).state, InfoTransfer);
    ASSERT_EQ(Pass().size(), 1u);
    linkService();
    EXPECT_EQ(Channel(1).state, InfoTransfer) << "not yet acknowledged";
    PeerAcknowledges(1);
    linkService();
    EXPECT_EQ(Channel(1).state, DisconnectRequest);
    std::vector<Sent> out = Transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, 0x43);
}

TEST_F(FlowControlTest, TheWalkVisitsEveryActiveLinkOnceEvenWhenOneEnds) {
    Connect("SECOND");
    Connect("THIRD");
    ASSERT_EQ(linksInUse, 3);
    // The first link fails on its T1, the other two expire too.
    for (int c = 1; c <= 3; ++c) {
        Channel(c).t1 = 10;
        Channel(c).retryLimit = 1;
    }
    runTimers(10);
    EXPECT_EQ(linksInUse, 0);
    EXPECT_EQ(StatusTexts().size(), 3u);
    EXPECT_EQ(Transmitted().size(), 3u) << "a DISC each";
}

TEST_F(FlowControlTest, WorkWaitingMeansAPassWouldMoveFrames) {
    EXPECT_TRUE(linkWorkWaiting()) << "the UA waits to be handed to the monitor";
    transmitService();
    FreeQueue(&monitorQueue);
    EXPECT_FALSE(linkWorkWaiting());
    ClientSends("x");
    EXPECT_TRUE(linkWorkWaiting()) << "a link may send";
    transmitService();
    EXPECT_TRUE(linkWorkWaiting()) << "the transmitter has a frame";
    KissTransmit();
    EXPECT_TRUE(linkWorkWaiting()) << "the frame sent waits to be handed on";
    KissTransmit();
    EXPECT_TRUE(linkWorkWaiting()) << "sent frames wait for the monitor";
    transmitService();
    EXPECT_FALSE(linkWorkWaiting()) << "the frame waits for its acknowledgement";
    (void)fake.TakeComTx();
    FreeQueue(&monitorQueue);

    // Frames held for a DAMA master are no work until it polls.
    PeerAcknowledges(1);
    damaMode = 1;
    damaHoldSeconds = 100;
    ClientSends("y");
    transmitService();
    EXPECT_EQ(txDeferred, 1);
    EXPECT_FALSE(linkWorkWaiting());
}

}  // namespace
}  // namespace ax25_test
